#include "texture/blend/texture_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>

#include "document/components/masks.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "texture/testing/color_scene.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace orb {
namespace texture_renderer_test {

using testing::BlendTriangle;
using testing::ColorScene;
using testing::planeAlbedo;

// The scene: the square [-5, 5]^2 on the plane z = 10, cut into cells of 1, its texture
// coordinates spread over one page (u along x, v up against y), seen by frame cameras of
// 120 x 100 pixels with f = 100 (0.1 units per pixel on the plane) at z = 0.
constexpr float kHalf = 5, kZ = 10;
constexpr std::size_t kPage = 64;
const std::array<float, 4> kFullRect{0, 0, 1, 1};
constexpr std::int32_t kAllModes[] = {AverageBlending, MinBlending, MaxBlending, MosaicBlending,
                                      DisabledBlending};

// The plane's cells; with `split` the half x < 0 lies on page 0 and x >= 0 on page 1, each half
// spread over its whole page.
std::vector<BlendTriangle> planeModel(bool split = false) {
    std::vector<BlendTriangle> triangles;
    const auto uv = [&](float x, float y) -> std::array<float, 2> {
        const float v = 1 - (y + kHalf) / (2 * kHalf);
        if (!split) {
            return {(x + kHalf) / (2 * kHalf), v};
        }
        return {x < 0 ? (x + kHalf) / kHalf : x / kHalf, v};
    };
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const float x0 = -kHalf + i, y0 = -kHalf + j, x1 = x0 + 1, y1 = y0 + 1;
            const std::int32_t page = split && i >= 5 ? 1 : 0;
            const std::array<float, 3> a{x0, y0, kZ}, b{x1, y0, kZ}, c{x1, y1, kZ}, d{x0, y1, kZ};
            // Corners on x = 0 belong to the half of their cell.
            const auto t = [&](const std::array<float, 3>& p) {
                if (split && p[0] == 0) {
                    return std::array<float, 2>{page == 0 ? 1.f : 0.f,
                                                1 - (p[1] + kHalf) / (2 * kHalf)};
                }
                return uv(p[0], p[1]);
            };
            triangles.push_back(BlendTriangle{{a, c, b}, {t(a), t(c), t(b)}, page});
            triangles.push_back(BlendTriangle{{a, d, c}, {t(a), t(d), t(c)}, page});
        }
    }
    return triangles;
}

// Plane position of the centre of texel (c, r) of a page covering x in [x0, x0 + width].
std::array<double, 2> texelPoint(std::size_t c, std::size_t r, double x0 = -kHalf,
                                 double width = 2 * kHalf) {
    return {x0 + width * (c + 0.5) / kPage, -kHalf + 2 * kHalf * (r + 0.5) / kPage};
}

// A photo of the plane for a camera at `centre` with the identity rotation, float or 8-bit,
// with `channels` channels: grey channel 0 of the albedo for one, RGB for three, RGB and a
// constant fourth channel for four. Each value is the albedo times exp(logGain).
template <class T>
typed_image<T> planePhoto(const Calibration& c, const vector3<double>& centre, int channels,
                          double logGain = 0) {
    typed_image<T> image(c.width, c.height, channels);
    for (std::size_t r = 0; r < c.height; ++r) {
        for (std::size_t k = 0; k < c.width; ++k) {
            const vector3<double> d = c.unproject({k + 0.5, r + 0.5});
            const double t = d.z > 0 ? (kZ - centre.z) / d.z : 0;
            const double x = centre.x + t * d.x, y = centre.y + t * d.y;
            for (int ch = 0; ch < channels; ++ch) {
                const double value =
                    ch == 3 ? 0.1 : planeAlbedo(x, y, channels == 1 ? 0 : ch) * std::exp(logGain);
                image.at(k, r, ch) =
                    sizeof(T) == 1 ? static_cast<T>(value * 255 + 0.5) : static_cast<T>(value);
            }
        }
    }
    if (channels == 3) {
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    }
    return image;
}

// Serves photos by camera key.
class MapSource : public TextureRenderer::ImageSource {
  public:
    ImageDataType dataType(EntityKey key) const override {
        if (u8.count(key) != 0) {
            return ImageDataType::U8;
        }
        return f32.count(key) != 0 ? ImageDataType::F32 : ImageDataType::None;
    }
    typed_image<unsigned char> image(EntityKey key) const override { return u8.at(key); }
    typed_image<float> imageFloat(EntityKey key) const override { return f32.at(key); }
    std::map<EntityKey, typed_image<unsigned char>> u8;
    std::map<EntityKey, typed_image<float>> f32;
};

struct PlaneScene : ColorScene {
    explicit PlaneScene(bool split = false, Calibration::Type type = Calibration::frame,
                        std::uint64_t w = 120, std::uint64_t h = 100, double f = 100)
        : ColorScene(type, w, h, f) {
        planeZ = kZ;
        setModel(planeModel(split), 0.1);
    }
    const MeshModel* model() const { return frame->model().get(); }
    std::vector<const Camera*> cameraList() const {
        std::vector<const Camera*> list;
        for (const auto& camera : cameras) {
            list.push_back(camera.get());
        }
        return list;
    }
    // A photo that names a file but is never read (for cameras whose pixels a source delivers).
    void setPlaceholderPhoto(Camera& camera) const {
        auto photo = Photo::create();
        photo->setPath("missing/" + std::to_string(camera.key) + ".tif");
        camera.setPhoto(photo, 0);
    }
    // Five frame cameras whose views cover the plane together.
    void addCoveringCameras() {
        for (const auto& p :
             {vector3<double>{0, 0, 0}, vector3<double>{-2, -1.5, 0}, vector3<double>{2, -1.5, 0},
              vector3<double>{-2, 1.5, 0}, vector3<double>{2, 1.5, 0}}) {
            addCamera(p.x, p.y, p.z);
        }
    }
};

// The largest difference between page texels and the albedo; every texel must be filled.
double worstError(const typed_image<float>* page, int channels = 3, double x0 = -kHalf,
                  double width = 2 * kHalf) {
    EXPECT_NE(page, nullptr);
    if (page == nullptr) {
        return 1e9;
    }
    double worst = 0;
    for (std::size_t r = 0; r < kPage; ++r) {
        for (std::size_t c = 0; c < kPage; ++c) {
            const auto p = texelPoint(c, r, x0, width);
            EXPECT_EQ(page->at(c, r, 3), 1.f) << "texel " << c << ", " << r << " is empty";
            for (int ch = 0; ch < 3; ++ch) {
                const double expected = planeAlbedo(p[0], p[1], channels == 1 ? 0 : ch);
                worst = std::max(worst, std::abs(page->at(c, r, ch) - expected));
            }
        }
    }
    return worst;
}

// Texel colours against the albedo, per mode, from float photos read from the cameras. The
// tolerance covers bilinear sampling of a smooth albedo (0.1 units per photo pixel); mosaic
// blending adds the difference between the cameras' 1/8-resolution colours.
TEST(TextureRenderer, EveryModeReproducesTheKnownTexture) {
    PlaneScene scene;
    scene.addCoveringCameras();
    for (const auto& camera : scene.cameras) {
        scene.setPhoto(*camera, {});
    }
    for (const std::int32_t mode : kAllModes) {
        TextureRenderer renderer;
        renderer.blendingMode = mode;
        testing::LogCapture log;
        renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                       ProgressCallback());
        const double tolerance = mode == MosaicBlending ? 0.02 : 0.001;
        EXPECT_LT(worstError(renderer.page(0)), tolerance) << "mode " << mode;
        EXPECT_EQ(log.out().find("rendering"), std::string::npos) << log.out();
        EXPECT_NE(log.out().find("blending textures... ***** done in "), std::string::npos)
            << log.out();
    }
}

// 8-bit photo files are read as 8-bit RGB; with downscale 2 a 121 x 101 photo and its calibration
// become 61 x 51 and still land on the right texels.
TEST(TextureRenderer, EightBitPhotoFilesAtFullAndReducedSize) {
    const ScratchDirectory dir;
    const std::filesystem::path folder = dir.path();
    PlaneScene scene(false, Calibration::frame, 121, 101, 100);
    scene.addCoveringCameras();
    for (const auto& camera : scene.cameras) {
        const Calibration c = camera->base()->calibration(0);
        const auto pose = camera->base()->transform(0);
        const auto photo8 = planePhoto<unsigned char>(c, {pose.m[3], pose.m[7], pose.m[11]}, 3);
        const std::string path = (folder / (std::to_string(camera->key) + ".png")).string();
        ASSERT_TRUE(writeImageFile(path, ImageFormat::PNG, Image(photo8), TagMap()));
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }
    for (const int downscale : {1, 2}) {
        for (const std::int32_t mode : {AverageBlending, DisabledBlending}) {
            TextureRenderer renderer;
            renderer.blendingMode = mode;
            renderer.downscale = downscale;
            testing::LogCapture log;
            renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                           ProgressCallback());
            // 8-bit quantisation, and at half size 0.2 units per pixel.
            EXPECT_LT(worstError(renderer.page(0)), downscale == 1 ? 0.004 : 0.008)
                << "downscale " << downscale << ", mode " << mode;
        }
    }
}

// Photos of one and four channels from a source are read without running past their rows: grey
// photos give grey texels, RGBA photos their red, green and blue.
TEST(TextureRenderer, SourcePhotosOfOneAndFourChannels) {
    PlaneScene scene;
    scene.addCoveringCameras();
    for (const int channels : {1, 4}) {
        MapSource source;
        for (const auto& camera : scene.cameras) {
            scene.setPlaceholderPhoto(*camera);
            const Calibration c = camera->base()->calibration(0);
            const auto pose = camera->base()->transform(0);
            source.u8[camera->key] =
                planePhoto<unsigned char>(c, {pose.m[3], pose.m[7], pose.m[11]}, channels);
        }
        for (const std::int32_t mode : kAllModes) {
            TextureRenderer renderer;
            renderer.blendingMode = mode;
            renderer.setImageSource(&source);
            testing::LogCapture log;
            renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                           ProgressCallback());
            EXPECT_LT(worstError(renderer.page(0), channels), mode == MosaicBlending ? 0.02 : 0.004)
                << channels << " channels, mode " << mode;
        }
    }
}

// Each face is blended into its own page: the halves of the plane on pages 0 and 1.
TEST(TextureRenderer, EachFaceIsBlendedIntoItsOwnPage) {
    PlaneScene scene(true);
    scene.addCoveringCameras();
    for (const auto& camera : scene.cameras) {
        scene.setPhoto(*camera, {});
    }
    TextureRenderer renderer;
    renderer.blendingMode = AverageBlending;
    testing::LogCapture log;
    renderer.blend(scene.model(), scene.cameraList(), {0, 1}, kPage, kPage, kFullRect,
                   ProgressCallback());
    EXPECT_LT(worstError(renderer.page(0), 3, -kHalf, kHalf), 0.001);
    EXPECT_LT(worstError(renderer.page(1), 3, 0, kHalf), 0.001);
    EXPECT_NE(log.out().find("rendering 2 pages\n"), std::string::npos) << log.out();

    // Only page 1 asked for: page 0 stays null, page 1 is the same.
    renderer.blend(scene.model(), scene.cameraList(), {1}, kPage, kPage, kFullRect,
                   ProgressCallback());
    EXPECT_EQ(renderer.page(0), nullptr);
    EXPECT_LT(worstError(renderer.page(1), 3, 0, kHalf), 0.001);
}

// The colour correction of a camera is applied on the frame path and on the cube-face path: a
// photo twice as bright as the plane with a correction of log gain ln 2 gives the plane's colours,
// without it twice those.
TEST(TextureRenderer, ColourCorrectionIsAppliedToFrameAndSphericalCameras) {
    struct Case {
        Calibration::Type type;
        std::uint64_t width, height;
        double f;
    };
    const Case cases[] = {{Calibration::frame, 120, 100, 100},
                          {Calibration::spherical, 720, 360, 720 / (2 * std::numbers::pi)}};
    for (const Case& k : cases) {
        PlaneScene scene(false, k.type, k.width, k.height, k.f);
        if (k.type == Calibration::frame) {
            scene.addCoveringCameras();
        } else {
            scene.addCamera(0, 0, 0);
        }
        const double logGain = std::log(2.0);
        ImageColorCorrection correction(3);
        for (auto& p : correction) {
            p.coefficients[0] = static_cast<float>(logGain);
        }
        MapSource source;
        for (const auto& camera : scene.cameras) {
            scene.setPlaceholderPhoto(*camera);
            source.f32[camera->key] = planePhoto<float>(
                camera->base()->calibration(0),
                {camera->base()->transform(0).m[3], camera->base()->transform(0).m[7], 0}, 3,
                logGain);
        }
        const float before = source.f32.begin()->second.at(60, 50, 0);
        for (const bool corrected : {false, true}) {
            TextureRenderer renderer;
            renderer.blendingMode = AverageBlending;
            renderer.setImageSource(&source);
            if (corrected) {
                for (const auto& camera : scene.cameras) {
                    renderer.setColorCorrection(camera.get(), correction);
                }
            }
            testing::LogCapture log;
            renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                           ProgressCallback());
            const typed_image<float>* page = renderer.page(0);
            ASSERT_NE(page, nullptr);
            const auto p = texelPoint(20, 30);
            const double expected = planeAlbedo(p[0], p[1], 1) * (corrected ? 1 : 2);
            EXPECT_NEAR(page->at(20, 30, 1), expected, 0.01)
                << "type " << k.type << (corrected ? " corrected" : " uncorrected");
        }
        EXPECT_EQ(source.f32.begin()->second.at(60, 50, 0), before)
            << "the source's own pixels were corrected";
    }
}

// A spherical camera off to the side sees the plane through two cube faces; the photo is warped
// from the reduced calibration when it is reduced (a source delivering a half-size photo). The
// tolerance grows with the pixel size; in mosaic blending a texel seen through two faces takes
// the low frequencies of both and the detail of one.
TEST(TextureRenderer, SphericalCameraThroughCubeFacesAtFullAndHalfSize) {
    const std::uint64_t width = 720, height = 360;
    PlaneScene scene(false, Calibration::spherical, width, height, width / (2 * std::numbers::pi));
    auto camera = scene.addCamera(6, 0, 0);
    scene.setPlaceholderPhoto(*camera);
    const Calibration full = camera->base()->calibration(0);
    for (const int downscale : {1, 2}) {
        MapSource source;
        source.f32[camera->key] =
            planePhoto<float>(reduceCalibration(full, downscale), {6, 0, 0}, 3);
        for (const std::int32_t mode : kAllModes) {
            TextureRenderer renderer;
            renderer.blendingMode = mode;
            renderer.downscale = downscale;
            renderer.setImageSource(&source);
            testing::LogCapture log;
            renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                           ProgressCallback());
            const double tolerance = (mode == MosaicBlending ? 0.03 : 0.002) * downscale;
            EXPECT_LT(worstError(renderer.page(0)), tolerance)
                << "downscale " << downscale << ", mode " << mode;
            EXPECT_NE(log.out().find("blending textures... * done"), std::string::npos);
        }
    }
}

// A cylindrical photo records a limited height: cube-face pixels beyond it have no colour and
// must not blend black into the page. A camera raised above the plane's centre sees its lower
// part outside the photo; those texels stay empty, all others get the albedo.
TEST(TextureRenderer, DirectionsACylindricalPhotoDoesNotRecordStayEmpty) {
    const std::uint64_t width = 720, height = 120;
    PlaneScene scene(false, Calibration::cylindrical, width, height,
                     width / (2 * std::numbers::pi));
    auto camera = scene.addCamera(0, 3, 0);
    scene.setPlaceholderPhoto(*camera);
    MapSource source;
    source.f32[camera->key] = planePhoto<float>(camera->base()->calibration(0), {0, 3, 0}, 3);
    TextureRenderer renderer;
    renderer.blendingMode = AverageBlending;
    renderer.setImageSource(&source);
    testing::LogCapture log;
    renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                   ProgressCallback());
    const typed_image<float>* page = renderer.page(0);
    ASSERT_NE(page, nullptr);
    std::size_t empty = 0, filled = 0;
    double worst = 0;
    for (std::size_t r = 0; r < kPage; ++r) {
        for (std::size_t c = 0; c < kPage; ++c) {
            if (page->at(c, r, 3) == 0) {
                ++empty;
                continue;
            }
            ++filled;
            const auto p = texelPoint(c, r);
            for (int ch = 0; ch < 3; ++ch) {
                worst = std::max(
                    worst, double(std::abs(page->at(c, r, ch) - planeAlbedo(p[0], p[1], ch))));
            }
        }
    }
    EXPECT_GT(empty, kPage * 4);
    EXPECT_GT(filled, kPage * kPage / 2);
    EXPECT_LT(worst, 0.005);
}

// The set of page numbers decides the page slots and the console lines; a camera seeing no face of
// a requested page reports "?" and its photo is never opened (its file does not exist).
TEST(TextureRenderer, PageSetsSlotsAndConsoleLines) {
    PlaneScene scene;
    auto camera = scene.addCamera(0, 0, 0);
    scene.setPlaceholderPhoto(*camera);
    struct Case {
        std::set<std::int32_t> pages;
        std::string rendering;  // the first line, empty when none
        std::vector<std::uint32_t> present, absent;
    };
    const Case cases[] = {{{}, "rendering 0 pages\n", {}, {0, 1}},
                          {{3}, "", {3}, {0, 1, 2, 4}},
                          {{2, 4}, "rendering 2 pages\n", {2, 4}, {0, 1, 3, 5}}};
    for (const Case& c : cases) {
        TextureRenderer renderer;
        testing::LogCapture log;
        renderer.blend(scene.model(), scene.cameraList(), c.pages, 8, 8, kFullRect,
                       ProgressCallback());
        EXPECT_EQ(log.out().rfind(c.rendering + "blending textures... ? done in ", 0), 0u)
            << log.out();
        for (const std::uint32_t p : c.present) {
            ASSERT_NE(renderer.page(p), nullptr) << p;
            EXPECT_EQ(renderer.page(p)->channels, 4);
            EXPECT_EQ(renderer.page(p)->width, 8u);
            EXPECT_EQ(renderer.page(p)->at(3, 3, 3), 0.f);
        }
        for (const std::uint32_t p : c.absent) {
            EXPECT_EQ(renderer.page(p), nullptr) << p;
        }
    }
}

// A blending mode outside 0 to 4 leaves every texel empty.
TEST(TextureRenderer, UnknownModeGivesEmptyPages) {
    PlaneScene scene;
    scene.addCoveringCameras();
    for (const auto& camera : scene.cameras) {
        scene.setPhoto(*camera, {});
    }
    for (const std::int32_t mode : {-1, 5}) {
        TextureRenderer renderer;
        renderer.blendingMode = mode;
        testing::LogCapture log;
        renderer.blend(scene.model(), scene.cameraList(), {0}, 16, 16, kFullRect,
                       ProgressCallback());
        const typed_image<float>* page = renderer.page(0);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(
            std::all_of(page->data, page->data + 16 * 16 * 4, [](float v) { return v == 0; }));
    }
}

// A mask value of 0 removes its pixels, at full and at reduced size: the only camera's left half
// is masked, so texels it sees only there stay empty.
TEST(TextureRenderer, MaskRemovesPixelsAtFullAndReducedSize) {
    PlaneScene scene;
    auto camera = scene.addCamera(0, 0, 0);
    scene.setPhoto(*camera, {});
    scene.frame->setMasks(std::make_shared<Masks>());
    typed_image<unsigned char> maskImage(120, 100, 1);
    for (std::size_t y = 0; y < 100; ++y) {
        for (std::size_t x = 0; x < 120; ++x) {
            maskImage.at(x, y, 0) = x < 60 ? 0 : 255;
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(maskImage);
    camera->setMask(mask, 0);
    for (const int downscale : {1, 2}) {
        TextureRenderer renderer;
        renderer.blendingMode = AverageBlending;
        renderer.downscale = downscale;
        testing::LogCapture log;
        renderer.blend(scene.model(), scene.cameraList(), {0}, kPage, kPage, kFullRect,
                       ProgressCallback());
        const typed_image<float>* page = renderer.page(0);
        ASSERT_NE(page, nullptr);
        // Texel column 16 lies at x = -2.4 (pixel 36), column 48 at x = 2.6 (pixel 86).
        EXPECT_EQ(page->at(16, 32, 3), 0.f) << "downscale " << downscale;
        EXPECT_EQ(page->at(48, 32, 3), 1.f) << "downscale " << downscale;
    }
}

// Wrong input fails with its own error and leaves no page behind.
TEST(TextureRenderer, FailuresLeaveNoPage) {
    PlaneScene scene;
    auto camera = scene.addCamera(0, 0, 0);
    scene.setPlaceholderPhoto(*camera);
    auto unequal = testing::blendModel(planeModel());
    unequal->mesh()->texFaces.pop_back();
    MapSource wrongSize, noType;
    wrongSize.f32[camera->key] = typed_image<float>(60, 50, 3);
    struct Case {
        const char* name;
        const MeshModel* model;
        TextureRenderer::ImageSource* source;
        std::set<std::int32_t> pages;
        int downscale;
        std::string message;
    };
    const Case cases[] = {
        {"null model", nullptr, &wrongSize, {0}, 1, "Null model"},
        {"texture faces missing", unequal.get(), &wrongSize, {0}, 1, "Missing uv coordinates"},
        {"photo of another size", scene.model(), &wrongSize, {0}, 1, "Image size mismatch"},
        {"no photo of a usable type", scene.model(), &noType, {0}, 1, "Null image"},
        {"photo file missing", scene.model(), nullptr, {0}, 1, "Can't load image: missing/"},
        {"negative page", scene.model(), &wrongSize, {-1, 0}, 1, "Invalid page number"},
        {"downscale 0", scene.model(), &wrongSize, {0}, 0, "Invalid downscale factor"},
    };
    MapSource good;
    good.f32[camera->key] = planePhoto<float>(camera->base()->calibration(0), {0, 0, 0}, 3);
    for (const Case& c : cases) {
        TextureRenderer renderer;
        renderer.setImageSource(&good);
        testing::LogCapture log;
        renderer.blend(scene.model(), scene.cameraList(), {0}, 8, 8, kFullRect, ProgressCallback());
        ASSERT_NE(renderer.page(0), nullptr) << c.name;
        renderer.setImageSource(c.source);
        renderer.downscale = c.downscale;
        try {
            renderer.blend(c.model, scene.cameraList(), c.pages, 8, 8, kFullRect,
                           ProgressCallback());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
        EXPECT_EQ(renderer.page(0), nullptr) << c.name;
    }
    // A camera without a photo at all (errors of the camera loop come back as runtime errors
    // with their text).
    camera->removePhoto(0);
    TextureRenderer renderer;
    testing::LogCapture log;
    try {
        renderer.blend(scene.model(), scene.cameraList(), {0}, 8, 8, kFullRect, ProgressCallback());
        ADD_FAILURE() << "no error without a photo";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null photo");
    }
    EXPECT_NE(log.out().find("blending textures... ?"), std::string::npos) << log.out();
}

// The first camera's error stops the cameras not yet begun (one thread: the later ones never
// start and print nothing); an abort from the progress callback and a null camera are errors too.
TEST(TextureRenderer, FirstErrorStopsTheCameraLoop) {
    PlaneScene scene;
    scene.addCoveringCameras();
    for (const auto& camera : scene.cameras) {
        scene.setPhoto(*camera, {});
    }
    scene.cameras[0]->removePhoto(0);
#ifdef _OPENMP
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
#endif
    {
        TextureRenderer renderer;
        testing::LogCapture log;
        EXPECT_THROW(renderer.blend(scene.model(), scene.cameraList(), {0}, 8, 8, kFullRect,
                                    ProgressCallback()),
                     std::runtime_error);
        EXPECT_EQ(log.out(), "blending textures... ?");
        EXPECT_EQ(renderer.page(0), nullptr);
    }
#ifdef _OPENMP
    omp_set_num_threads(saved);
#endif
    struct Aborting : ProgressCallback {
        void setProgress(double) const override { throw aborted(); }
    };
    std::vector<const Camera*> cameras = scene.cameraList();
    cameras.erase(cameras.begin());
    TextureRenderer renderer;
    testing::LogCapture log;
    EXPECT_THROW(renderer.blend(scene.model(), cameras, {0}, 8, 8, kFullRect, Aborting()), aborted);
    EXPECT_EQ(renderer.page(0), nullptr);
    cameras.push_back(nullptr);
    try {
        renderer.blend(scene.model(), cameras, {0}, 8, 8, kFullRect, ProgressCallback());
        ADD_FAILURE() << "no error for a null camera";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null camera");
    }
}

// The pages are bit for bit the same on every run and at every thread count: overlapping cameras
// with different gains make every texel's sums depend on the order of their terms, so cameras
// adding into the pages in finishing order would change the last bits from run to run.
TEST(TextureRenderer, PagesAreTheSameOnEveryRunAndThreadCount) {
    PlaneScene scene(true);
    scene.addCoveringCameras();
    for (const auto& p : {vector3<double>{-1, 0, 1}, vector3<double>{1, 0, -1},
                          vector3<double>{0, -1, 0.5}, vector3<double>{0, 1, -0.5}}) {
        scene.addCamera(p.x, p.y, p.z);
    }
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const double g = 0.03 * static_cast<double>(i);
        scene.setPhoto(*scene.cameras[i], {{g, -g, 0.5 * g}, 0.1});
    }
    const auto bytesOf = [](const typed_image<float>* page) {
        std::vector<float> values;
        for (std::size_t r = 0; page != nullptr && r < page->height; ++r) {
            values.insert(values.end(), page->row(r), page->row(r) + page->width * 4);
        }
        return values;
    };
#ifdef _OPENMP
    const int saved = omp_get_max_threads();
#endif
    for (const std::int32_t mode : {AverageBlending, MosaicBlending}) {
        std::vector<float> first[2];
        for (const int threads : {1, 4, 2, 4}) {
#ifdef _OPENMP
            omp_set_num_threads(threads);
#endif
            TextureRenderer renderer;
            renderer.blendingMode = mode;
            renderer.fillHoles = true;
            testing::LogCapture log;
            renderer.blend(scene.model(), scene.cameraList(), {0, 1}, 96, 160, kFullRect,
                           ProgressCallback());
            for (std::uint32_t p = 0; p < 2; ++p) {
                const std::vector<float> values = bytesOf(renderer.page(p));
                ASSERT_EQ(values.size(), 96u * 160 * 4);
                if (first[p].empty()) {
                    first[p] = values;
                    continue;
                }
                EXPECT_EQ(std::memcmp(values.data(), first[p].data(), values.size() * 4), 0)
                    << "mode " << mode << ", " << threads << " threads, page " << p;
            }
        }
    }
#ifdef _OPENMP
    omp_set_num_threads(saved);
#endif
}

// A reduced calibration projects every point to its full-resolution pixel position divided by the
// factor, for frame cameras with every lens term set and for spherical ones.
TEST(TextureRenderer, ReducedCalibrationProjectsToScaledPixels) {
    Calibration frame;
    frame.type = Calibration::frame;
    frame.width = 4001;
    frame.height = 3000;
    frame.f = 3500;
    frame.cx = 12.5;
    frame.cy = -7.25;
    frame.b1 = 3;
    frame.b2 = -2;
    frame.k1 = -0.05;
    frame.k2 = 0.01;
    frame.p1 = 1e-4;
    frame.p2 = -2e-4;
    frame.hasResidualCorrection = true;
    frame.residualBase = 1000;
    double* terms[] = {&frame.a1, &frame.a2, &frame.a3, &frame.a4,  &frame.a5,  &frame.a6,
                       &frame.a7, &frame.a8, &frame.a9, &frame.a10, &frame.a11, &frame.a12};
    for (int i = 0; i < 12; ++i) {
        *terms[i] = 1e-4 * std::pow(1e-3, i / 2 / 2) * (i % 2 ? -1 : 1);
    }
    Calibration sphere;
    sphere.type = Calibration::spherical;
    sphere.width = 5001;
    sphere.height = 2500;
    sphere.f = 5001 / (2 * std::numbers::pi);
    for (const Calibration& full : {frame, sphere}) {
        for (const int d : {1, 2, 3}) {
            const Calibration reduced = reduceCalibration(full, d);
            EXPECT_EQ(reduced.width, (full.width + d - 1) / d);
            EXPECT_EQ(reduced.height, (full.height + d - 1) / d);
            for (const vector3<double> p : {vector3<double>{0.3, -0.2, 1},
                                            {-0.4, 0.25, 2},
                                            {0.01, 0.02, 1},
                                            {1.5, -0.5, 1}}) {
                const vector2<double> a = full.project(p), b = reduced.project(p);
                EXPECT_NEAR(b.x, a.x / d, 1e-6) << "type " << full.type << ", d " << d;
                EXPECT_NEAR(b.y, a.y / d, 1e-6) << "type " << full.type << ", d " << d;
            }
        }
    }
}

// Block means: whole blocks average d x d pixels, the blocks cut by the right and bottom edges
// the pixels they hold; 8-bit means truncate.
TEST(TextureRenderer, BlockReductionAveragesPartialEdgeBlocks) {
    typed_image<unsigned char> image(5, 3, 2);
    for (std::size_t y = 0; y < 3; ++y) {
        for (std::size_t x = 0; x < 5; ++x) {
            image.at(x, y, 0) = static_cast<unsigned char>(10 * x + y);
            image.at(x, y, 1) = 200;
        }
    }
    const typed_image<unsigned char> r = reduceByBlocks(image, 2);
    ASSERT_EQ(r.width, 3u);
    ASSERT_EQ(r.height, 2u);
    ASSERT_EQ(r.channels, 2);
    // Top row: (0 + 10 + 1 + 11) / 4, (20 + 30 + 21 + 31) / 4, (40 + 41) / 2; bottom row: the
    // one row of pixels each block holds.
    const unsigned char expected[2][3] = {{5, 25, 40}, {7, 27, 42}};
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 3; ++x) {
            EXPECT_EQ(r.at(x, y, 0), expected[y][x]) << x << ", " << y;
            EXPECT_EQ(r.at(x, y, 1), 200);
        }
    }
    typed_image<float> f(3, 1, 1);
    f.at(0, 0, 0) = 1;
    f.at(1, 0, 0) = 2;
    f.at(2, 0, 0) = 4;
    const typed_image<float> rf = reduceByBlocks(f, 2);
    ASSERT_EQ(rf.width, 2u);
    EXPECT_EQ(rf.at(0, 0, 0), 1.5f);
    EXPECT_EQ(rf.at(1, 0, 0), 4.f);
    EXPECT_EQ(reduceByBlocks(f, 1).data, f.data);
}

}  // namespace texture_renderer_test
}  // namespace orb
