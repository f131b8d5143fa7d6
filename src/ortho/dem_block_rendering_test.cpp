#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace dem_block_rendering_test {

using testing::DemScene;

double sampleOf(const Image& image, std::size_t x, std::size_t y, int c) {
    const char* row = static_cast<const char*>(image.data) + y * image.stride;
    const std::size_t i = x * image.channels + c;
    return image.dataType == ImageDataType::U8 ? reinterpret_cast<const unsigned char*>(row)[i]
                                               : reinterpret_cast<const float*>(row)[i];
}

// How an orthophoto differs from the ground texture resampled at its pixel centres: the mean
// absolute difference over the rendered pixels (in texture units) and the shift, in pixels,
// that best explains the difference to first order (least squares on the texture gradient).
struct Agreement {
    double meanAbs = 0;
    double shiftX = 0, shiftY = 0;
    double covered = 0;  // fraction of rendered pixels
};

Agreement compare(const DemScene& scene, const Image& image, const typed_image<unsigned char>& mask,
                  const vector2<double>& first, const vector2<double>& second, double scale) {
    const double dx = (second.x - first.x) / image.width, dy = (second.y - first.y) / image.height;
    double sum = 0, a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
    std::size_t n = 0, rendered = 0;
    const double h = 1e-4;
    for (std::size_t r = 0; r < image.height; ++r) {
        for (std::size_t c = 0; c < image.width; ++c) {
            if (mask.at(c, r, 0) != 255) {
                continue;
            }
            ++rendered;
            const double x = first.x + (c + 0.5) * dx, y = first.y + (r + 0.5) * dy;
            for (int ch = 0; ch < 3; ++ch) {
                const double truth = scene.texture(x, y, ch);
                const double got = sampleOf(image, c, r, ch) / scale;
                // Gradient per output pixel step.
                const double gx =
                    (scene.texture(x + h, y, ch) - scene.texture(x - h, y, ch)) / (2 * h) * dx;
                const double gy =
                    (scene.texture(x, y + h, ch) - scene.texture(x, y - h, ch)) / (2 * h) * dy;
                const double e = got - truth;
                sum += std::abs(e);
                a11 += gx * gx, a12 += gx * gy, a22 += gy * gy;
                b1 += gx * e, b2 += gy * e;
                ++n;
            }
        }
    }
    Agreement a;
    a.meanAbs = n ? sum / n : 1e9;
    const double det = a11 * a22 - a12 * a12;
    a.shiftX = (a22 * b1 - a12 * b2) / det;
    a.shiftY = (a11 * b2 - a12 * b1) / det;
    a.covered = double(rendered) / (image.width * image.height);
    return a;
}

// Gently rolling terrain (about 3 m of relief) under two cameras 55 and 60 m up, photos of the
// rolling texture at about 0.12 m a pixel.
struct RollingScene {
    DemScene scene{400, 300, 500};
    std::shared_ptr<Camera> high, low;
    RollingScene() {
        scene.heightAt = [](double x, double y) {
            return 1.5 * std::sin(x / 15) * std::cos(y / 20) + 0.02 * x;
        };
        scene.setDem(400, 400, 0.25, -50, -50);
        high = scene.addNadirCamera({0, 0, 60});
        low = scene.addNadirCamera({8, -5, 55});
        scene.drawPhotoOf(*high);
        scene.drawPhotoOf(*low);
    }
    std::shared_ptr<OrthoimageRendererDem> renderer(int dataType) {
        auto r = std::make_shared<OrthoimageRendererDem>();
        r->setDataType(dataType);
        testing::LogCapture quiet;
        r->analyzeDem(scene.frame, ProgressCallback());
        return r;
    }
};

TEST(DemBlockRendering, OrthophotoMatchesTheGroundTextureInPlace) {
    RollingScene s;
    const vector2<double> first{-15, 12}, second{15, -12};
    struct Case {
        int dataType;
        double scale;
        double meanAbs;
    };
    for (const Case& c : {Case{7, 1.0, 0.002}, Case{2, 255.0, 0.006}}) {
        const auto renderer = s.renderer(c.dataType);
        for (const auto& camera : {s.high, s.low}) {
            SCOPED_TRACE("type " + std::to_string(c.dataType) + " camera " +
                         std::to_string(camera->key));
            Image image;
            typed_image<unsigned char> mask;
            renderer->renderBlock(camera, first, second, 250, 200, image, mask);
            ASSERT_EQ(image.width, 250u);
            ASSERT_EQ(image.channels, 3);
            EXPECT_EQ(image.R, 0);
            EXPECT_EQ(image.B, 2);
            const Agreement a = compare(s.scene, image, mask, first, second, c.scale);
            EXPECT_GT(a.covered, 0.95);
            EXPECT_LT(a.meanAbs, c.meanAbs);
            // Misregistration in output pixels (0.12 m): a half photo pixel would be ~0.5.
            EXPECT_LT(std::abs(a.shiftX), 0.02);
            EXPECT_LT(std::abs(a.shiftY), 0.02);
        }
    }
}

TEST(DemBlockRendering, ASurfaceSeenFromBelowIsRenderedAsFromAbove) {
    // A DEM laid out in a frame whose height axis points away from the cameras (the internal
    // frame of an unreferenced chunk, often): the same rolling ground photographed from 60 and
    // 55 m below. Its orthophoto covers the window and shows the ground in place, as the one
    // photographed from above does.
    struct Case {
        double side;  // +1 cameras above the ground, -1 below it
    };
    for (const Case& c : {Case{1}, Case{-1}}) {
        SCOPED_TRACE(c.side > 0 ? "from above" : "from below");
        DemScene scene{400, 300, 500};
        scene.heightAt = [](double x, double y) {
            return 1.5 * std::sin(x / 15) * std::cos(y / 20) + 0.02 * x;
        };
        scene.setDem(400, 400, 0.25, -50, -50);
        std::vector<std::shared_ptr<Camera>> cameras;
        for (const vector3<double>& p : {vector3<double>{0, 0, 60}, {8, -5, 55}}) {
            const vector3<double> centre{p.x, p.y, c.side * p.z};
            cameras.push_back(scene.addCamera(c.side > 0 ? testing::nadirPose(centre)
                                                         : testing::upwardPose(centre)));
            scene.drawPhotoOf(*cameras.back());
        }
        OrthoimageRendererDem renderer;
        renderer.setDataType(7);
        {
            testing::LogCapture quiet;
            renderer.analyzeDem(scene.frame, ProgressCallback());
        }
        EXPECT_EQ(renderer.seenFromBelow(), c.side < 0);
        // A window inside both photos' ground.
        const vector2<double> first{-12, 10}, second{12, -10};
        for (const auto& camera : cameras) {
            Image image;
            typed_image<unsigned char> mask;
            renderer.renderBlock(camera, first, second, 240, 200, image, mask);
            const Agreement a = compare(scene, image, mask, first, second, 1.0);
            EXPECT_GT(a.covered, 0.95) << "camera " << camera->key;
            EXPECT_LT(a.meanAbs, 0.002) << "camera " << camera->key;
        }
    }
}

TEST(DemBlockRendering, MostCamerasDecideTheSideTheSurfaceIsSeenFrom) {
    // Cameras over (+1) and under (-1) a flat DEM at height 2: more under than over turns the
    // angles over; as many over as under does not.
    struct Case {
        std::vector<double> sides;
        bool below;
    };
    for (const Case& c : {Case{{-1, -1, 1}, true}, Case{{-1, 1}, false}, Case{{-1}, true}}) {
        DemScene scene;
        scene.heightAt = [](double, double) { return 2.0; };
        scene.setDem(40, 40, 1, -20, -20);
        for (std::size_t i = 0; i < c.sides.size(); ++i) {
            const vector3<double> centre{double(i), 0, 2 + 30 * c.sides[i]};
            scene.addCamera(c.sides[i] > 0 ? testing::nadirPose(centre)
                                           : testing::upwardPose(centre));
        }
        OrthoimageRendererDem renderer;
        testing::LogCapture quiet;
        renderer.estimateTileBounds(scene.frame, scene.dem, ProgressCallback());
        EXPECT_EQ(renderer.seenFromBelow(), c.below) << c.sides.size() << " cameras";
        // A builder restored from its state on another node decides the same from the frame.
        std::stringstream state;
        ASSERT_TRUE(renderer.save(state));
        OrthoimageRendererDem restored;
        ASSERT_TRUE(restored.load(state, scene.frame));
        EXPECT_EQ(restored.seenFromBelow(), c.below) << c.sides.size() << " cameras, restored";
    }
}

// A renderer's state from another node may hold tiles that are not square, in a grid of more
// rows than columns: the tile under a camera is found by its own row height and the grid's
// column count. One tile holds low ground (0 to 1 m) and every other a plateau (100 to 101 m);
// a camera 50 m up over the low tile sees it from above, and is taken to be under the ground
// only when another tile is judged.
TEST(DemBlockRendering, TheSideIsJudgedOnTheTileUnderTheCameraOfNonSquareTiles) {
    DemScene scene;
    scene.heightAt = [](double, double) { return 0.5; };
    scene.setDem(512, 256, 1, 0, 0);  // x 0 to 512, y 0 to 256
    scene.addCamera(testing::nadirPose({256, 128, 50}));
    OrthoimageRendererDem analysed;
    {
        testing::LogCapture quiet;
        analysed.estimateTileBounds(scene.frame, scene.dem, ProgressCallback());
    }
    std::stringstream saved;
    ASSERT_TRUE(analysed.save(saved));
    const std::string bytes = saved.str();
    std::uint32_t systemBytes = 0;
    std::memcpy(&systemBytes, bytes.data(), 4);
    // The system text, W and H, then the tile size, extent, no-data value, tile grid and boxes.
    const std::size_t head = 4 + systemBytes + 2 * 8;
    const std::size_t boxesEnd =
        head + 2 * 4 + 4 * 8 + 4 + 2 * 4 + analysed.tileBoxes().size() * 6 * sizeof(double);
    ASSERT_LT(boxesEnd, bytes.size());

    // Tiles 256 wide and 64 high: 2 columns, 4 rows.
    constexpr std::uint32_t kColumns = 2, kRows = 4;
    struct Case {
        vector3<double> camera;
        std::uint32_t column, row;  // the tile under it
    };
    const Case cases[] = {
        {{100, 256 - 64 * 1.5, 50}, 0, 1},
        {{400, 256 - 64 * 3.5, 50}, 1, 3},
        {{400, 256 - 64 * 0.5, 50}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tile " + std::to_string(c.column) + ", " + std::to_string(c.row));
        DemScene s;
        s.heightAt = [](double, double) { return 0.5; };
        s.setDem(512, 256, 1, 0, 0);
        s.addCamera(testing::nadirPose(c.camera));
        std::string state = bytes.substr(0, head);
        const auto put = [&state](const auto& v) {
            state.append(reinterpret_cast<const char*>(&v), sizeof v);
        };
        put(std::uint32_t{256}), put(std::uint32_t{64});
        put(0.0), put(256.0), put(512.0), put(0.0);
        put(analysed.nodataValue());
        put(kColumns), put(kRows);
        for (std::uint32_t j = 0; j < kRows; ++j) {
            for (std::uint32_t i = 0; i < kColumns; ++i) {
                const bool low = i == c.column && j == c.row;
                const double x0 = 256.0 * i, y1 = 256 - 64.0 * j;
                for (double v : {x0, y1 - 64, low ? 0.0 : 100.0, x0 + 256, y1, low ? 1.0 : 101.0}) {
                    put(v);
                }
            }
        }
        state += bytes.substr(boxesEnd);
        std::stringstream in(state);
        OrthoimageRendererDem restored;
        ASSERT_TRUE(restored.load(in, s.frame));
        ASSERT_EQ(restored.tileBoxes().size(), std::size_t{kColumns * kRows});
        EXPECT_FALSE(restored.seenFromBelow());
    }
}

TEST(DemBlockRendering, EveryRowAndColumnOfAWindowStandsOnTheDem) {
    // Windows well inside the high camera's view whose top-left corner lies on a DEM cell edge
    // and whose bottom and right edges fall on a cell edge, inside a cell, just past one, and
    // past the 256th row of cells (y = -14, where the heights come from the next block): every
    // pixel from the first to the last row and column is rendered, and the outer rows and
    // columns show the ground as the rest of the window does.
    RollingScene s;
    const auto renderer = s.renderer(7);
    struct Case {
        double right, bottom;
    };
    for (const Case& c : {Case{10, -10}, Case{10.1, -10.1}, Case{10.26, -10.26},
                          Case{10.02, -14.05}, Case{9.99, -14.2}}) {
        SCOPED_TRACE("right " + std::to_string(c.right) + " bottom " + std::to_string(c.bottom));
        const vector2<double> first{-10, 5}, second{c.right, c.bottom};
        const auto w = static_cast<std::uint64_t>(std::ceil((second.x - first.x) / 0.1));
        const auto h = static_cast<std::uint64_t>(std::ceil((first.y - second.y) / 0.1));
        Image image;
        typed_image<unsigned char> mask;
        renderer->renderBlock(s.high, first, second, w, h, image, mask);
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        for (std::uint64_t x = 0; x < w; ++x) {
            ASSERT_EQ(mask.at(x, 0, 0), 255) << "first row, column " << x;
            ASSERT_EQ(mask.at(x, h - 1, 0), 255) << "last row, column " << x;
        }
        for (std::uint64_t y = 0; y < h; ++y) {
            ASSERT_EQ(mask.at(0, y, 0), 255) << "first column, row " << y;
            ASSERT_EQ(mask.at(w - 1, y, 0), 255) << "last column, row " << y;
        }
        // The two outer rows and columns on each side alone, against the ground texture.
        typed_image<unsigned char> edges = mask;
        for (std::uint64_t y = 2; y + 2 < h; ++y) {
            for (std::uint64_t x = 2; x + 2 < w; ++x) {
                edges.at(x, y, 0) = 0;
            }
        }
        const Agreement edge = compare(s.scene, image, edges, first, second, 1.0);
        const Agreement whole = compare(s.scene, image, mask, first, second, 1.0);
        EXPECT_LT(edge.meanAbs, 2 * whole.meanAbs + 0.001);
    }
}

TEST(DemBlockRendering, TheDemsOwnFirstRowAndColumnAreRenderedWhole) {
    // A window from the DEM's top-left corner (-50, 50), 0.1 m pixels on 0.25 m cells, under a
    // camera right above it: its first rows and columns lie in the first half of the DEM's
    // first cells, before any cell centre, and are rendered as the far edge is, from the first
    // cells; a row or column whose pixel centres lie beyond the DEM stays empty.
    RollingScene s;
    const auto corner = s.scene.addNadirCamera({-45, 45, 50});
    s.scene.drawPhotoOf(*corner);
    const auto renderer = s.renderer(7);
    struct Case {
        double left, top;
        bool firstRendered;
    };
    for (const Case& c : {Case{-50, 50, true}, Case{-50.1, 50.1, false}}) {
        SCOPED_TRACE("window from (" + std::to_string(c.left) + ", " + std::to_string(c.top) + ")");
        Image image;
        typed_image<unsigned char> mask;
        renderer->renderBlock(corner, {c.left, c.top}, {c.left + 5, c.top - 5}, 50, 50, image,
                              mask);
        ASSERT_EQ(mask.width, 50u);
        for (std::uint64_t i = 1; i < 50; ++i) {
            EXPECT_EQ(mask.at(i, 0, 0), c.firstRendered ? 255 : 0) << "first row, column " << i;
            EXPECT_EQ(mask.at(0, i, 0), c.firstRendered ? 255 : 0) << "first column, row " << i;
            EXPECT_EQ(mask.at(i, 1, 0), 255) << "second row, column " << i;
        }
        const Agreement a =
            compare(s.scene, image, mask, {c.left, c.top}, {c.left + 5, c.top - 5}, 1.0);
        EXPECT_LT(a.meanAbs, 0.003);
    }
}

TEST(DemBlockRendering, WindowBesideTheDemRendersNothing) {
    // The DEM spans x in [-50, 50] in 0.25 m cells. A window whose right edge stops half a cell
    // before the DEM, or far before it, misses it: image and mask stay as they were (empty);
    // one that overlaps the first half cell reads that column.
    RollingScene s;
    const auto renderer = s.renderer(7);
    struct Case {
        double right;
        bool reads;
    };
    for (const Case& c :
         {Case{-50.125, false}, Case{-51.375, false}, Case{-400, false}, Case{-49.875, true}}) {
        SCOPED_TRACE("right edge " + std::to_string(c.right));
        Image image;
        typed_image<unsigned char> mask;
        renderer->renderBlock(s.high, {c.right - 2, 5}, {c.right, -5}, 20, 100, image, mask);
        EXPECT_EQ(!image.empty(), c.reads);
        EXPECT_EQ(!mask.empty(), c.reads);
    }
    // A window beside the DEM zeroes what it is given, keeping its size.
    typed_image<float> old(4, 4, 3);
    typed_image<unsigned char> oldMask(4, 4, 1);
    for (std::size_t i = 0; i < 48; ++i) {
        old.data[i] = 7;
    }
    oldMask.data[5] = 255;
    Image image(old);
    renderer->renderBlock(s.high, {60, 5}, {70, -5}, 4, 4, image, oldMask);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(old.at(3, 3, 2), 0);
    EXPECT_EQ(oldMask.data[5], 0);
}

TEST(DemBlockRendering, CellsAreFlooredThenClamped) {
    struct Case {
        double g;
        std::uint64_t cell;
    };
    const Case cases[] = {{2.7, 2},     {0.0, 0},     {-0.5, 0},    {-1e300, 0},
                          {299.9, 299}, {300.0, 300}, {1e300, 300}, {std::nan(""), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(floorToCell(c.g, 300), c.cell) << c.g;
    }
}

TEST(DemBlockRendering, RefusesAnUnsupportedDataTypeOnlyWhereItRenders) {
    RollingScene s;
    const auto renderer = s.renderer(7);
    renderer->setDataType(3);
    Image image;
    typed_image<unsigned char> mask;
    try {
        renderer->renderBlock(s.high, {-5, 5}, {5, -5}, 10, 10, image, mask);
        ADD_FAILURE() << "expected Unsupported orthomosaic data type";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported orthomosaic data type");
    }
    EXPECT_NO_THROW(renderer->renderBlock(s.high, {60, 5}, {70, -5}, 10, 10, image, mask));
}

TEST(DemBlockRendering, StacksThePlanesOfAMultiPlaneCamera) {
    // Plane 0 photographs the three texture channels, plane 1 (same pose) the first channel
    // alone: the orthophoto has four channels, the last equal to the first, and takes the
    // renderer's roles when it has four channels too.
    RollingScene s;
    auto sensor = s.scene.chunk->addSensor();
    sensor->setPlaneCount(2);
    for (int p = 0; p < 2; ++p) {
        sensor->setSize(400, 300, p);
        Calibration c = sensor->initialCalibration(p);
        c.f = 500;
        sensor->setCalibration(c, p);
    }
    sensor->setPlaneRotation(Matrix3x3::identity(), 1);
    auto camera = s.scene.addNadirCamera({2, 1, 58});
    camera->base()->setSensor(sensor);
    const typed_image<float> colour = s.scene.drawPhoto(*camera);
    typed_image<float> band(400, 300, 1);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t c = 0; c < 400; ++c) {
            band.at(c, r, 0) = colour.at(c, r, 0);
        }
    }
    DemScene::setPhoto(*camera, colour, 0);
    DemScene::setPhoto(*camera, band, 1);
    for (const int count : {4, 3}) {
        SCOPED_TRACE("renderer channels " + std::to_string(count));
        const auto renderer = s.renderer(7);
        ChannelLayout layout(ChannelLayout::kRGB);
        layout.count = count;
        renderer->setChannelLayout(layout);
        Image image;
        typed_image<unsigned char> mask;
        renderer->renderBlock(camera, {-10, 8}, {10, -8}, 100, 80, image, mask);
        ASSERT_EQ(image.channels, 4);
        EXPECT_EQ(image.R, count == 4 ? 0 : -1);
        const typed_image<float> pixels(image);
        int rendered = 0;
        for (std::size_t r = 0; r < 80; ++r) {
            for (std::size_t c = 0; c < 100; ++c) {
                if (mask.at(c, r, 0) == 255) {
                    ++rendered;
                    ASSERT_EQ(pixels.at(c, r, 3), pixels.at(c, r, 0));
                }
            }
        }
        EXPECT_GT(rendered, 7000);
    }
}

}  // namespace dem_block_rendering_test
}  // namespace orb
