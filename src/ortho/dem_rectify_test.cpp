#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>

#include "document/components/masks.h"
#include "document/model/photo.h"
#include "image/core/image.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"
#include "ortho/testing/opencv_remap_oracle.h"

namespace orb {
namespace dem_rectify_test {

using testing::DemScene;

// A camera 60 m over flat ground at height 0, a height patch of 0.5 m cells over
// [-30, 30] x [-25, 25] (north-up) seen everywhere, and a 400 x 300 window of 0.1 m pixels.
struct FlatPatch {
    DemScene scene{400, 300, 500};
    std::shared_ptr<Camera> camera = scene.addNadirCamera({0, 0, 60});
    typed_image<float> heights{120, 100, 1};
    typed_image<unsigned char> visibility{120, 100, 1};
    vector2<double> patchFirst{-30, 25}, patchSecond{30, -25};
    vector2<double> first{-20, 15}, second{20, -15};
    std::uint64_t width = 400, height = 300;

    FlatPatch() {
        for (std::size_t r = 0; r < 100; ++r) {
            for (std::size_t c = 0; c < 120; ++c) {
                heights.at(c, r, 0) = 0;
                visibility.at(c, r, 0) = 255;
            }
        }
    }

    void render(const OrthoimageRendererDem& renderer, Image& image,
                typed_image<unsigned char>& mask) const {
        renderer.renderPlane(camera, 0, heights, visibility, patchFirst, patchSecond, first, second,
                             width, height, ChannelLayout(ChannelLayout::kRGB), image, mask,
                             ImageColorCorrection());
    }

    // The photo position (u, v) of output pixel (c, r)'s ground point, through the camera model.
    vector2<double> photoPosition(std::uint64_t c, std::uint64_t r) const {
        const double x = first.x + (c + 0.5) * (second.x - first.x) / width;
        const double y = first.y + (r + 0.5) * (second.y - first.y) / height;
        vector2<double> uv;
        EXPECT_TRUE(camera->base()->project({x, y, 0, 1}, uv, 0));
        return uv;
    }
};

// Element (x, y, c) of an image of any of the five types, as a double.
double elementOf(const Image& image, std::size_t x, std::size_t y, int c) {
    const std::size_t i = x * image.channels + c;
    const char* row = static_cast<const char*>(image.data) + y * image.stride;
    switch (image.dataType) {
        case ImageDataType::U8:
            return reinterpret_cast<const unsigned char*>(row)[i];
        case ImageDataType::U16:
            return reinterpret_cast<const unsigned short*>(row)[i];
        case ImageDataType::U32:
            return reinterpret_cast<const unsigned int*>(row)[i];
        case ImageDataType::F32:
            return reinterpret_cast<const float*>(row)[i];
        case ImageDataType::F64:
            return reinterpret_cast<const double*>(row)[i];
        default:
            return NAN;
    }
}

typed_image<float> asFloat(const Image& image) {
    typed_image<float> out(image.width, image.height, image.channels);
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < image.channels; ++c) {
                out.at(x, y, c) = static_cast<float>(elementOf(image, x, y, c));
            }
        }
    }
    return out;
}

TEST(DemRectify, SamplesPhotoPixelsAtTheirCentres) {
    // Photo pixel (k, r) holds k in every channel: the sample at photo position u, where pixel
    // k covers [k, k + 1), is u - 0.5 away from the borders.
    FlatPatch patch;
    typed_image<float> ramp(400, 300, 3);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t k = 0; k < 400; ++k) {
            for (int c = 0; c < 3; ++c) {
                ramp.at(k, r, c) = static_cast<float>(k);
            }
        }
    }
    DemScene::setPhoto(*patch.camera, ramp);
    OrthoimageRendererDem renderer;
    renderer.setDataType(7);
    Image image;
    typed_image<unsigned char> mask;
    patch.render(renderer, image, mask);
    ASSERT_EQ(image.dataType, ImageDataType::F32);
    int checked = 0;
    for (std::uint64_t r = 0; r < patch.height; r += 7) {
        for (std::uint64_t c = 0; c < patch.width; c += 3) {
            const vector2<double> uv = patch.photoPosition(c, r);
            if (uv.x < 1 || uv.x > 399 || uv.y < 1 || uv.y > 299) {
                continue;
            }
            ASSERT_EQ(mask.at(c, r, 0), 255);
            ASSERT_NEAR(elementOf(image, c, r, 1), uv.x - 0.5, 2e-3) << c << ", " << r;
            ++checked;
        }
    }
    EXPECT_GT(checked, 4000);
}

TEST(DemRectify, AFlatPhotoKeepsItsValueEverywhere) {
    // The weighted sum of four equal pixels fell just below their value at about one position in
    // twenty, and truncation stored one level less: a flat photo came out speckled.
    FlatPatch patch;
    typed_image<float> grey(400, 300, 3);
    for (std::size_t i = 0; i < 400 * 300 * 3; ++i) {
        grey.data[i] = 0.4f;
    }
    DemScene::setPhoto(*patch.camera, grey);
    for (const int type : {2, 4, 6}) {
        SCOPED_TRACE("data type " + std::to_string(type));
        OrthoimageRendererDem renderer;
        renderer.setDataType(type);
        Image image;
        typed_image<unsigned char> mask;
        patch.render(renderer, image, mask);
        const Image loaded = patch.camera->photo(0)->image(ChannelLayout(ChannelLayout::kRGB),
                                                           static_cast<ImageDataType>(type));
        const double value = elementOf(loaded, 0, 0, 0);
        ASSERT_GT(value, 0);
        std::size_t covered = 0;
        for (std::uint64_t r = 0; r < patch.height; ++r) {
            for (std::uint64_t c = 0; c < patch.width; ++c) {
                if (mask.at(c, r, 0) == 0) {
                    continue;
                }
                ++covered;
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_EQ(elementOf(image, c, r, ch), value) << c << ", " << r;
                }
            }
        }
        EXPECT_GT(covered, 100000u);
    }
}

TEST(DemRectify, MatchesOpenCvRemapInEveryDataType) {
    if (!opencv_remap_oracle::available()) {
        GTEST_SKIP() << "OpenCV was not found at build time: no remap oracle";
    }
    FlatPatch patch;
    typed_image<float> photo(400, 300, 3);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t k = 0; k < 400; ++k) {
            for (int c = 0; c < 3; ++c) {
                photo.at(k, r, c) = static_cast<float>(0.5 + 0.4 * std::sin(0.3 * k + 0.2 * r + c));
            }
        }
    }
    DemScene::setPhoto(*patch.camera, photo);
    // The oracle's maps: OpenCV puts pixel centres at whole numbers.
    std::vector<float> mapX(patch.width * patch.height), mapY(mapX.size());
    std::vector<bool> inside(mapX.size());
    for (std::uint64_t r = 0; r < patch.height; ++r) {
        for (std::uint64_t c = 0; c < patch.width; ++c) {
            const vector2<double> uv = patch.photoPosition(c, r);
            const std::size_t i = r * patch.width + c;
            mapX[i] = static_cast<float>(uv.x - 0.5);
            mapY[i] = static_cast<float>(uv.y - 0.5);
            inside[i] = uv.x >= 1 && uv.x <= 399 && uv.y >= 1 && uv.y <= 299;
        }
    }
    for (const int type : {2, 4, 6, 7, 10}) {
        SCOPED_TRACE("data type " + std::to_string(type));
        OrthoimageRendererDem renderer;
        renderer.setDataType(type);
        Image image;
        typed_image<unsigned char> mask;
        patch.render(renderer, image, mask);
        ASSERT_EQ(static_cast<int>(image.dataType), type);
        ASSERT_EQ(image.channels, 3);
        // The oracle samples the photo exactly as the kernel loads it.
        const Image loaded = patch.camera->photo(0)->image(ChannelLayout(ChannelLayout::kRGB),
                                                           static_cast<ImageDataType>(type));
        const typed_image<float> source = asFloat(loaded);
        float top = 0;
        for (std::size_t i = 0; i < source.width * source.height * 3; ++i) {
            top = std::max(top, source.data[i]);
        }
        ASSERT_GT(top, 0);
        const typed_image<float> expected = opencv_remap_oracle::remapBilinear(
            source, mapX, mapY, static_cast<int>(patch.width), static_cast<int>(patch.height));
        const bool integral = type == 2 || type == 4 || type == 6;
        double sum = 0, worst = 0;
        std::size_t n = 0;
        for (std::uint64_t r = 0; r < patch.height; ++r) {
            for (std::uint64_t c = 0; c < patch.width; ++c) {
                if (!inside[r * patch.width + c]) {
                    continue;
                }
                ASSERT_EQ(mask.at(c, r, 0), 255);
                for (int ch = 0; ch < 3; ++ch) {
                    const double d = std::abs(elementOf(image, c, r, ch) - expected.at(c, r, ch));
                    sum += d;
                    worst = std::max(worst, d);
                    ++n;
                }
            }
        }
        ASSERT_GT(n, 100000u);
        // OpenCV quantises positions to 1/32 pixel and rounds; the kernel truncates integers.
        EXPECT_LT(worst, 0.01 * top + (integral ? 1 : 0));
        EXPECT_LT(sum / n, 0.002 * top + (integral ? 0.5 : 0));
    }
}

TEST(DemRectify, NeedsHalfTheVisibilityWeight) {
    // Cell column 60 seen, 61 hidden: a pixel centred half way between their centres has a
    // visibility of 127.5 and stays empty; one slightly nearer the seen cell is rendered.
    FlatPatch patch;
    for (std::size_t r = 0; r < 100; ++r) {
        for (std::size_t c = 61; c < 120; ++c) {
            patch.visibility.at(c, r, 0) = 0;
        }
    }
    DemScene::setPhoto(*patch.camera, typed_image<float>(400, 300, 3));
    OrthoimageRendererDem renderer;
    const double middle = -30 + 0.5 * 61;  // between the centres of columns 60 and 61
    const double y = 25 - 0.5 * 40.5;      // a cell centre row
    for (const auto& [x, rendered] : {std::pair{middle, false}, std::pair{middle - 0.01, true}}) {
        patch.first = {x - 0.005, y + 0.005};
        patch.second = {x + 0.005, y - 0.005};
        patch.width = patch.height = 1;
        Image image;
        typed_image<unsigned char> mask;
        patch.render(renderer, image, mask);
        EXPECT_EQ(mask.at(0, 0, 0), rendered ? 255 : 0) << "x " << x;
    }
}

TEST(DemRectify, HeightsComeFromTheValidCellsOnly) {
    // A pixel over four no-data cells stays empty; one whose only valid neighbour carries weight
    // takes that cell's height exactly, which moves where it looks in the photo.
    FlatPatch patch;
    typed_image<float> ramp(400, 300, 3);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t k = 0; k < 400; ++k) {
            for (int c = 0; c < 3; ++c) {
                ramp.at(k, r, c) = static_cast<float>(k);
            }
        }
    }
    DemScene::setPhoto(*patch.camera, ramp);
    const float nodata = -32767.0f;
    // Cells (60, 40) .. (61, 41): one valid at height 12 m, three without data.
    patch.heights.at(60, 40, 0) = 12;
    patch.heights.at(61, 40, 0) = nodata;
    patch.heights.at(60, 41, 0) = nodata;
    patch.heights.at(61, 41, 0) = nodata;
    // The same four at (20, 20) .. (21, 21) all without data.
    for (int dr = 0; dr < 2; ++dr) {
        for (int dc = 0; dc < 2; ++dc) {
            patch.heights.at(20 + dc, 20 + dr, 0) = nodata;
        }
    }
    OrthoimageRendererDem renderer;
    renderer.setDataType(7);
    struct Case {
        double x, y;  // ground position of the single pixel's centre
        bool rendered;
        double height;
    };
    // Cell (c, r) has its centre at (-29.75 + 0.5 c, 24.75 - 0.5 r).
    const Case cases[] = {{-29.75 + 30.25, 24.75 - 20.25, true, 12},
                          {-29.75 + 10.25, 24.75 - 10.25, false, 0}};
    for (const Case& c : cases) {
        patch.first = {c.x - 0.005, c.y + 0.005};
        patch.second = {c.x + 0.005, c.y - 0.005};
        patch.width = patch.height = 1;
        Image image;
        typed_image<unsigned char> mask;
        patch.render(renderer, image, mask);
        ASSERT_EQ(mask.at(0, 0, 0), c.rendered ? 255 : 0) << "x " << c.x;
        if (c.rendered) {
            vector2<double> uv;
            ASSERT_TRUE(patch.camera->base()->project({c.x, c.y, c.height, 1}, uv, 0));
            EXPECT_NEAR(elementOf(image, 0, 0, 0), uv.x - 0.5, 2e-3);
        }
    }
}

TEST(DemRectify, PhotoMaskExcludesWhatItCovers) {
    // A mask of the photo's size with one zero pixel empties the output pixels that sample it;
    // a mask of another size is ignored.
    FlatPatch patch;
    DemScene::setPhoto(*patch.camera, typed_image<float>(400, 300, 3));
    patch.scene.frame->setMasks(std::make_shared<Masks>());
    OrthoimageRendererDem renderer;
    for (const bool sameSize : {true, false}) {
        typed_image<unsigned char> photoMask(sameSize ? 400 : 200, 300, 1);
        for (std::size_t i = 0; i < photoMask.width * photoMask.height; ++i) {
            photoMask.data[i] = 255;
        }
        photoMask.at(120, 80, 0) = 0;
        auto item = std::make_shared<Mask>();
        item->setImage(photoMask);
        patch.camera->setMask(item, 0);
        ASSERT_TRUE(patch.camera->mask(0));
        Image image;
        typed_image<unsigned char> mask;
        patch.render(renderer, image, mask);
        int empty = 0;
        for (std::uint64_t r = 0; r < patch.height; ++r) {
            for (std::uint64_t c = 0; c < patch.width; ++c) {
                empty += mask.at(c, r, 0) == 0 ? 1 : 0;
            }
        }
        // One photo pixel is sampled by the output pixels within a photo pixel of its centre:
        // about (2 x 1.2)^2 of the 0.1 m output pixels under a 0.12 m photo pixel.
        if (sameSize) {
            EXPECT_GT(empty, 2);
            EXPECT_LT(empty, 12);
        } else {
            EXPECT_EQ(empty, 0);
        }
    }
}

TEST(DemRectify, GivesTheSameOrthophotoOnAnyThreadCount) {
    // Rows are rectified on the worker pool and the photo's TIFF strips decoded there (1.4 MB of
    // floats): uneven heights, cells without data and without sight, and a patterned photo give
    // the same pixels and mask, bit for bit, on one thread and on several.
    FlatPatch patch;
    for (std::size_t r = 0; r < 100; ++r) {
        for (std::size_t c = 0; c < 120; ++c) {
            patch.heights.at(c, r, 0) =
                static_cast<float>(2.0 * std::sin(0.1 * c) * std::cos(0.13 * r));
            patch.visibility.at(c, r, 0) = (c * 7 + r * 3) % 23 == 0 ? 0 : 255;
        }
    }
    patch.heights.at(60, 50, 0) = -32767.0f;  // the renderer's no-data value
    typed_image<float> photo(400, 300, 3);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t k = 0; k < 400; ++k) {
            for (int c = 0; c < 3; ++c) {
                photo.at(k, r, c) =
                    static_cast<float>(0.5 + 0.4 * std::sin(0.21 * k + 0.17 * r + c));
            }
        }
    }
    DemScene::setPhoto(*patch.camera, photo);
    OrthoimageRendererDem renderer;
    renderer.setDataType(7);
    const int before = omp_get_max_threads();
    const auto render = [&](int threads, typed_image<unsigned char>& mask) {
        omp_set_num_threads(threads);
        Image image;
        patch.render(renderer, image, mask);
        omp_set_num_threads(before);
        return asFloat(image);
    };
    typed_image<unsigned char> oneMask;
    const typed_image<float> one = render(1, oneMask);
    ASSERT_FALSE(one.empty());
    std::size_t covered = 0;
    for (std::size_t i = 0; i < oneMask.width * oneMask.height; ++i) {
        covered += oneMask.data[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(covered, 100000u);
    EXPECT_LT(covered, patch.width * patch.height);
    for (const int threads : {2, 4, 7}) {
        typed_image<unsigned char> mask;
        const typed_image<float> many = render(threads, mask);
        ASSERT_EQ(many.width, one.width);
        ASSERT_EQ(many.height, one.height);
        EXPECT_EQ(std::memcmp(many.data, one.data, one.width * one.height * 3 * sizeof(float)), 0)
            << threads << " threads";
        EXPECT_EQ(std::memcmp(mask.data, oneMask.data, one.width * one.height), 0)
            << threads << " threads";
    }
}

}  // namespace dem_rectify_test
}  // namespace orb
