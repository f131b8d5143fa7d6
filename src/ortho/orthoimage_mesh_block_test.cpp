/*
 * Checks renderBlock and photoChannelLayout of the mesh renderer on synthetic scenes whose right
 * answer can be computed. A scene gets its geometry, then its installed model, then cameras and
 * photos; planarRenderer analyses that model and renderWindow turns a ground rectangle into an
 * image and a mask. The result is held against the ground texture, against visibility traced
 * through the same scene, or against a second render of the same ground. A mask value of 255 marks
 * a drawn pixel. Other cases pin down error messages, an empty window and the channel layouts read
 * from files or held bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/testing/mesh_ortho_scene.h"

namespace orb {
namespace orthoimage_mesh_block_test {

using testing::compareWithTruth;
using testing::MeshOrthoScene;
using testing::OrthoTruthComparison;

// A renderer in planar mode through the identity (output = chunk coordinates), 8-bit gray.
std::shared_ptr<OrthoimageRendererMesh> planarRenderer(MeshOrthoScene& scene) {
    auto renderer = std::make_shared<OrthoimageRendererMesh>();
    renderer->setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    renderer->setDataType(2);
    // With the identity, output x and y are the scene's own metres, so window corners and pixel
    // centres can be compared with the ground texture without a transform.
    renderer->setProjectionMatrix(Matrix4x4::identity());
    // The scene's model has to be installed by now; every test here does so before it asks for a
    // renderer.
    renderer->analyzeMesh(scene.frame, ProgressCallback());
    return renderer;
}

// A rendered window together with the corners it was asked for. Keeping the corners lets a test
// turn a column and row back into ground coordinates: x = first.x + (column + 0.5) * pixel and y =
// first.y - (row + 0.5) * pixel.
struct Rendered {
    Image image;
    typed_image<unsigned char> mask;
    vector2<double> first;
    vector2<double> second;
};

// Renders the camera over the north-up square [x0, x1] x [y0, y1] at `pixel` metres a pixel.
Rendered renderWindow(const OrthoimageRendererMesh& renderer, const std::shared_ptr<Camera>& camera,
                      double x0, double y0, double x1, double y1, double pixel) {
    Rendered out;
    // Row 0 is the north edge, so the first corner takes the larger y. The window -6, -5, 6, 5
    // gives the corners (-6, 5) and (6, -5).
    out.first = vector2<double>(x0, y1);
    out.second = vector2<double>(x1, y0);
    // Rounded, not truncated: a pixel of 0.1 has no exact binary form, and a quotient just under a
    // whole number would otherwise lose a column or a row. 12 / 0.1 has to give 120, not 119.
    const auto w = static_cast<std::uint64_t>(std::lround((x1 - x0) / pixel));
    const auto h = static_cast<std::uint64_t>(std::lround((y1 - y0) / pixel));
    renderer.renderBlock(camera, out.first, out.second, w, h, out.image, out.mask);
    return out;
}

// Runs f and returns the text of the std::exception it throws, or an empty string when it returns
// normally. A call that wrongly succeeds therefore shows up as a mismatch with the expected
// message.
std::string errorOfCall(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Counts the pixels whose mask is exactly 255; any other value counts as not drawn.
std::size_t maskCount(const typed_image<unsigned char>& mask) {
    std::size_t n = 0;
    for (std::size_t r = 0; r < mask.height; ++r) {
        for (std::size_t c = 0; c < mask.width; ++c) {
            n += mask.at(c, r, 0) == 255 ? 1 : 0;
        }
    }
    return n;
}

// The simplest geometry: at 20 m with a focal length of 240 pixels a photo pixel covers 20 / 240 =
// 0.083 m, slightly finer than the 0.1 m output. What error remains comes from rounding and
// resampling, not from relief or occlusion.
TEST(OrthoimageMeshBlock, FlatGroundFromANadirPhotoMatchesTheGroundTexture) {
    MeshOrthoScene scene(240, 200, 240);
    scene.addHeightField(-12, -12, 12, 12, 12, 12, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto camera = scene.addCamera({0.5, -0.3, 20}, testing::nadirRotation());
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
    const auto renderer = planarRenderer(scene);

    // The photo sees x in [-9.5, 10.5] and y in [-8.6, 8.0]; the window lies inside it.
    const Rendered r = renderWindow(*renderer, camera, -6, -5, 6, 5, 0.1);
    // These are fatal because the typed view and the comparison below rely on the size and the
    // type. 12 m by 10 m at 0.1 m a pixel makes 120 columns and 100 rows.
    ASSERT_EQ(r.image.width, 120u);
    ASSERT_EQ(r.image.height, 100u);
    ASSERT_EQ(r.image.dataType, ImageDataType::U8);
    // Flat ground hides nothing and the window lies inside the photo, so all 12000 pixels must be
    // drawn.
    EXPECT_EQ(maskCount(r.mask), 120u * 100u);
    const OrthoTruthComparison cmp =
        compareWithTruth(typed_image<unsigned char>(r.image), r.mask, r.first, r.second);
    // Rounding the photo to 8 bits alone costs a quarter level on average.
    EXPECT_LT(cmp.meanAbs, 0.65);
    // The limits are in output pixels: 0.02 of a 0.1 m pixel is 2 mm. Taking pixel corners for
    // pixel centres would shift the result by half a pixel and fail clearly.
    EXPECT_LT(std::abs(cmp.shiftColumns), 0.02);
    EXPECT_LT(std::abs(cmp.shiftRows), 0.02);
}

TEST(OrthoimageMeshBlock, RollingGroundFromAnObliquePhotoMatchesTheGroundTexture) {
    MeshOrthoScene scene(240, 200, 240);
    // The surface falls or rises by at most about 0.42 m per metre (0.35 along x, 0.24 along y).
    // The flattest rays into the window run about 0.7 m sideways per metre of drop, so the ground
    // would have to fall about 1.4 m per metre to hide behind itself.
    const auto height = [](double x, double y) {
        return 1.2 * std::sin(0.25 * x) * std::cos(0.2 * y) + 0.05 * x;
    };
    scene.addHeightField(-16, -16, 16, 16, 40, 40, height);
    scene.installModel(0.05);
    // The camera stands 6 m south of the origin at height 20, so the ray to the origin runs 0.3 m
    // sideways per metre of drop. Ignoring 1 m of relief there would misplace the texture by 0.3
    // m, three output pixels, far beyond the shift limits below.
    auto camera = scene.addCamera({0, -6, 20}, testing::tiltedRotation(0.25));
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
    const auto renderer = planarRenderer(scene);

    const Rendered r = renderWindow(*renderer, camera, -5, -4, 5, 6, 0.1);
    const std::size_t rendered = maskCount(r.mask);
    EXPECT_GT(rendered, 95u * 100u);  // a gentle surface hides next to nothing
    const OrthoTruthComparison cmp =
        compareWithTruth(typed_image<unsigned char>(r.image), r.mask, r.first, r.second);
    EXPECT_LT(cmp.meanAbs, 0.7);
    EXPECT_LT(std::abs(cmp.shiftColumns), 0.03);
    EXPECT_LT(std::abs(cmp.shiftRows), 0.03);
}

TEST(OrthoimageMeshBlock, AWallHidesTheGroundBehindItAndNothingElse) {
    // A wall 3 m high along y = 2 seen from the south at 30 degrees off nadir hides a band of
    // ground north of it; the rendered mask matches the ray-traced visibility except within a
    // few pixels of the band's edges.
    MeshOrthoScene scene(240, 200, 200);
    scene.addHeightField(-12, -12, 12, 12, 24, 24, [](double, double) { return 0.0; });
    // Both faces of the wall, so that it occludes from either side.
    scene.addQuad({-8, 2, 0}, {8, 2, 0}, {8, 2, 3}, {-8, 2, 3});
    scene.addQuad({-8, 2, 0}, {-8, 2, 3}, {8, 2, 3}, {8, 2, 0});
    scene.installModel(0.05);
    auto camera = scene.addCamera({0, -8, 14}, testing::tiltedRotation(0.5));
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
    const auto renderer = planarRenderer(scene);

    const double pixel = 0.1;
    const Rendered r = renderWindow(*renderer, camera, -4, -2, 4, 6, pixel);
    // The point the visibility rays start from; it has to stay equal to the position given to
    // addCamera above.
    const vector3<double> centre(0, -8, 14);
    std::size_t hidden = 0, disagree = 0, checked = 0;
    for (std::size_t row = 0; row < r.mask.height; ++row) {
        for (std::size_t c = 0; c < r.mask.width; ++c) {
            const double x = r.first.x + (c + 0.5) * pixel, y = r.first.y - (row + 0.5) * pixel;
            const vector3<double> ground(x, y, 0);
            vector3<double> hit;
            const vector3<double> towards = ground - centre;
            // The ground point is seen when the first thing the ray meets is that point itself. A
            // ray stopped by the wall hits at y = 2, so its hit differs from the target by much
            // more than the tolerance, which just absorbs rounding.
            const bool seen = scene.trace(centre, towards, hit) && std::abs(hit.x - x) < 1e-6 &&
                              std::abs(hit.y - y) < 1e-6;
            // The band's edges: within 3 pixels of the wall's foot or of its shadow's end.
            const double shadowEnd = 2 + 3 * (2 - centre.y) / (centre.z - 3);
            // From y = -8 and z = 14 the ray over the wall's top lands at 2 + 3 * 10 / 11 = 4.73.
            // Rows within 0.3 m of 2 or 4.73 are skipped, since a small sampling difference there
            // can flip a pixel between hidden and seen.
            if (std::abs(y - 2) < 3 * pixel || std::abs(y - shadowEnd) < 3 * pixel) {
                continue;
            }
            ++checked;
            hidden += seen ? 0 : 1;
            disagree += (r.mask.at(c, row, 0) == 255) != seen ? 1 : 0;
        }
    }
    // Row centres from 2.35 to 4.35 lie in the shadow and outside the skipped strips: 21 rows of
    // 80 columns, 1680 pixels. Without this bound the agreement below could hold on open ground
    // alone.
    EXPECT_GT(hidden, 1500u);
    EXPECT_EQ(disagree, 0u) << "of " << checked;
}

TEST(OrthoimageMeshBlock, TilesPartitionTheWindowExactly) {
    // A window wider than 3071 pixels is cut into two tile columns; the result is the same as
    // rendering each half on its own.
    MeshOrthoScene scene(160, 120, 160);
    scene.addHeightField(-10, -10, 10, 10, 8, 8, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto camera = scene.addCamera({0, 0, 20}, testing::nadirRotation());
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
    const auto renderer = planarRenderer(scene);

    // 16 / 5000 is 0.0032 m a pixel: 5000 columns for the whole and 2500 for each half, which
    // stays below the width at which tiles are cut. The height of 1 m is rounded alike in all
    // three calls, so a row covers the same strip of ground in each.
    const Rendered whole = renderWindow(*renderer, camera, -8, -0.5, 8, 0.5, 16.0 / 5000);
    ASSERT_EQ(whole.image.width, 5000u);
    const Rendered left = renderWindow(*renderer, camera, -8, -0.5, 0, 0.5, 16.0 / 5000);
    const Rendered right = renderWindow(*renderer, camera, 0, -0.5, 8, 0.5, 16.0 / 5000);
    ASSERT_EQ(left.image.width, 2500u);
    const typed_image<unsigned char> w(whole.image), a(left.image), b(right.image);
    std::size_t differ = 0;
    for (std::size_t r = 0; r < w.height; ++r) {
        for (std::size_t c = 0; c < w.width; ++c) {
            // Column 2500 of the whole is column 0 of the right half, so column 2600 is compared
            // with its column 100.
            const bool inLeft = c < 2500;
            const unsigned char m = inLeft ? left.mask.at(c, r, 0) : right.mask.at(c - 2500, r, 0);
            const unsigned char v = inLeft ? a.at(c, r, 0) : b.at(c - 2500, r, 0);
            // The masks must agree everywhere, but values are compared only where the pixel is
            // drawn. A pixel adds at most one, whichever part differs.
            differ += whole.mask.at(c, r, 0) != m || (m == 255 && w.at(c, r, 0) != v) ? 1 : 0;
        }
    }
    // With every pixel drawn, the comparison covers values over the full width, the border between
    // the tiles included.
    EXPECT_EQ(maskCount(whole.mask), w.width * w.height);
    EXPECT_EQ(differ, 0u);
}

// One renderer and one camera go through the failures in turn, so the order counts: each step
// replaces what the step before left wrong.
TEST(OrthoimageMeshBlock, RefusesMissingCamerasPhotosAndMismatchedSizes) {
    MeshOrthoScene scene(80, 60, 80);
    scene.addHeightField(-5, -5, 5, 5, 2, 2, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = planarRenderer(scene);
    Image image;
    typed_image<unsigned char> mask;
    const auto errorOf = [&](const std::shared_ptr<Camera>& c) {
        // An empty result means the block was rendered without an exception, which fails each
        // comparison below.
        try {
            renderer->renderBlock(c, {-1, 1}, {1, -1}, 10, 10, image, mask);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(errorOf(nullptr), "Null camera");
    // The camera was added without a photo, so this message depends on the check running before
    // the first setPhoto.
    EXPECT_EQ(errorOf(camera), "Null photo");

    // A photo of another size than the sensor (a rotated file, say).
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, typed_image<unsigned char>(60, 80, 1)));
    // 60 x 80 against a sensor of 80 x 60 has the same number of pixels with the sides swapped, so
    // width and height have to be compared separately.
    EXPECT_EQ(errorOf(camera), "Image size mismatch: " + camera->photo(0)->path());

    // A photo that does not decode names its path.
    auto broken = Photo::create();
    broken->setPath("memory/broken.tif");
    // The held bytes are what gets decoded; the path serves only to name the photo in the message,
    // and no file exists there.
    broken->setData("not an image");
    camera->setPhoto(broken, 0);
    EXPECT_EQ(errorOf(camera),
              "Can't load image: memory/broken.tif (not an image file of a known format)");

    // A photo of the right size goes back first, so that the data type is the one thing left to
    // refuse. The type stays set on the renderer, so this case has to come last.
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, typed_image<unsigned char>(80, 60, 1)));
    renderer->setDataType(5);
    EXPECT_EQ(errorOf(camera), "Unsupported orthomosaic data type");
}

TEST(OrthoimageMeshBlock, AWindowOfHeightZeroAllocatesAndDrawsNothing) {
    MeshOrthoScene scene(80, 60, 80);
    scene.addHeightField(-5, -5, 5, 5, 2, 2, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, typed_image<unsigned char>(80, 60, 1)));
    const auto renderer = planarRenderer(scene);
    Image image;
    typed_image<unsigned char> mask;
    // Both corners have y = 1, so the window has 7 columns and no rows. The result still has to
    // carry its width, and the mask its single channel.
    renderer->renderBlock(camera, {-1, 1}, {1, 1}, 7, 0, image, mask);
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(mask.width, 7u);
    EXPECT_EQ(mask.channels, 1);
}

TEST(OrthoimageMeshBlock, PhotoLayoutsComeFromTheFileHeader) {
    ScratchDirectory folder;
    // Writes a small TIFF and returns a photo that holds only its path, so that the layout has to
    // be read from the file.
    const auto write = [&](const std::string& name, int channels, int layoutKind) {
        typed_image<unsigned char> image(4, 3, channels);
        image.clear();
        (void)image.setChannelLayout(ChannelLayout(layoutKind));  // always true
        const std::string path = folder / name;
        // Not ASSERT_TRUE: a fatal assertion needs a function that returns void, and this lambda
        // returns a photo.
        EXPECT_TRUE(writeImageFile(path, ImageFormat::TIFF, Image(image), TagMap()));
        auto photo = Photo::create();
        photo->setPath(path);
        return photo;
    };
    const ChannelLayout rgb =
        OrthoimageRendererMesh::photoChannelLayout(write("rgb.tif", 3, ChannelLayout::kRGB));
    EXPECT_EQ(rgb.count, 3);
    EXPECT_EQ(rgb.R, 0);
    EXPECT_EQ(rgb.B, 2);
    EXPECT_EQ(rgb.A, -1);
    const ChannelLayout rgba =
        OrthoimageRendererMesh::photoChannelLayout(write("rgba.tif", 4, ChannelLayout::kRGBA));
    // The alpha of a four-channel file is left out of the layout, so the count drops to 3. An
    // index of -1 stands for a channel that is not there.
    EXPECT_EQ(rgba.count, 3);
    EXPECT_EQ(rgba.A, -1);
    const ChannelLayout gray =
        OrthoimageRendererMesh::photoChannelLayout(write("gray.tif", 1, ChannelLayout::kGray));
    EXPECT_EQ(gray.count, 1);
    EXPECT_EQ(gray.R, -1);

    auto missing = Photo::create();
    missing->setPath(folder / "missing.tif");
    // With neither bytes nor a file, the error names the path and gives the system's reason.
    EXPECT_EQ(errorOfCall([&] { OrthoimageRendererMesh::photoChannelLayout(missing); }),
              "Can't load image: " + (folder / "missing.tif") + " (No such file or directory)");
    EXPECT_EQ(errorOfCall([&] { OrthoimageRendererMesh::photoChannelLayout(nullptr); }),
              "Null photo");
}

// A photo holding its bytes is loaded from them (Photo::image), so its layout comes from them
// too: the file it names need not exist, and a file of other channels there does not count.
TEST(OrthoimageMeshBlock, PhotoLayoutsComeFromTheBytesAPhotoHolds) {
    ScratchDirectory folder;
    const auto bytesOf = [](int channels, int layoutKind) {
        typed_image<unsigned char> image(4, 3, channels);
        image.clear();
        (void)image.setChannelLayout(ChannelLayout(layoutKind));  // always true
        std::ostringstream out;
        EXPECT_TRUE(writeImage(out, ImageFormat::TIFF, Image(image), TagMap()));
        return out.str();
    };
    auto memoryOnly = Photo::create();
    // Nothing is written at this path, so reading a layout can succeed here only through the held
    // bytes.
    memoryOnly->setPath(folder / "not-written.tif");
    memoryOnly->setData(bytesOf(1, ChannelLayout::kGray));
    const ChannelLayout gray = OrthoimageRendererMesh::photoChannelLayout(memoryOnly);
    EXPECT_EQ(gray.count, 1);
    EXPECT_EQ(gray.R, -1);

    typed_image<unsigned char> onDisk(4, 3, 1);
    onDisk.clear();
    const std::string path = folder / "gray-on-disk.tif";
    ASSERT_TRUE(writeImageFile(path, ImageFormat::TIFF, Image(onDisk), TagMap()));
    auto shadowed = Photo::create();
    shadowed->setPath(path);
    // The file has one channel and the held bytes have three, so a count of 3 below cannot have
    // come from the file.
    shadowed->setData(bytesOf(3, ChannelLayout::kRGB));
    const ChannelLayout rgb = OrthoimageRendererMesh::photoChannelLayout(shadowed);
    EXPECT_EQ(rgb.count, 3);
    EXPECT_EQ(rgb.B, 2);
}

TEST(OrthoimageMeshBlock, AMultiPlaneCameraStacksItsPlanesAndAndsTheirMasks) {
    // Plane 0: a colour photo (value, value / 2, 255 - value); plane 1 looks the same way with a
    // longer lens (f 480 instead of 240), so it sees only the middle of what plane 0 sees. The
    // renderer's layout has four channels: red, green, blue and intensity.
    ScratchDirectory folder;
    MeshOrthoScene scene(240, 200, 240);
    // Plane 1 exists only from here on; its size, calibration and rotation have to be set after
    // this call.
    scene.sensor->setPlaneCount(2);
    scene.sensor->setSize(240, 200, 1);
    Calibration narrow = scene.sensor->initialCalibration(1);
    narrow.type = Calibration::ideal;
    narrow.width = 240;
    narrow.height = 200;
    // At 20 m plane 1 reaches 120 * 20 / 480 = 5 m to either side, half the 10 m of plane 0.
    narrow.f = 480;
    scene.sensor->setCalibration(narrow, 1);
    scene.sensor->setPlaneRotation(Matrix3x3::identity(), 1);
    scene.addHeightField(-12, -12, 12, 12, 12, 12, [](double, double) { return 0.0; });
    scene.installModel(0.05);
    auto camera = scene.addCamera({0, 0, 20}, testing::nadirRotation());
    const typed_image<unsigned char> gray0 = scene.renderPhoto(*camera, 0);
    typed_image<unsigned char> colour(240, 200, 3);
    for (std::size_t i = 0; i < 240 * 200; ++i) {
        const unsigned char v = gray0.data[i];
        // A gray value of 201 becomes (201, 100, 54). The channels differ, so a channel taken from
        // the wrong place gives a wrong value.
        colour.data[3 * i] = v;
        colour.data[3 * i + 1] = static_cast<unsigned char>(v / 2);
        colour.data[3 * i + 2] = static_cast<unsigned char>(255 - v);
    }
    (void)colour.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    // Saves the image as a file and attaches it to one plane. It returns void, which ASSERT_TRUE
    // requires.
    const auto attach = [&](const typed_image<unsigned char>& image, const std::string& name,
                            int plane) {
        const std::string path = folder / name;
        ASSERT_TRUE(writeImageFile(path, ImageFormat::TIFF, Image(image), TagMap()));
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, plane);
    };
    attach(colour, "plane0.tif", 0);
    attach(scene.renderPhoto(*camera, 1), "plane1.tif", 1);

    OrthoimageRendererMesh renderer;
    ChannelLayout four;
    // The planes' channels are stacked in order: the three of plane 0 fill indices 0 to 2, and the
    // single gray channel of plane 1 lands at 3 as intensity.
    four.count = 4;
    four.R = 0;
    four.G = 1;
    four.B = 2;
    four.I = 3;
    renderer.setChannelLayout(four);
    renderer.setProjectionMatrix(Matrix4x4::identity());
    renderer.analyzeMesh(scene.frame, ProgressCallback());
    // Plane 0 sees x in [-10, 10], plane 1 in [-5, 5] (y: -4.2 to 4.2); the window spans 16 m.
    const Rendered r = renderWindow(renderer, camera, -8, -2, 8, 2, 0.1);
    ASSERT_EQ(r.image.channels, 4);
    EXPECT_EQ(r.image.R, 0);
    EXPECT_EQ(r.image.B, 2);
    EXPECT_EQ(r.image.I, 3);
    const typed_image<unsigned char> out(r.image);
    double worst = 0;
    for (std::size_t row = 0; row < r.mask.height; ++row) {
        for (std::size_t c = 0; c < r.mask.width; ++c) {
            const double x = -8 + (c + 0.5) * 0.1, y = 2 - (row + 0.5) * 0.1;
            // Pixels at the rim of plane 1's view, around |x| = 5, are not judged, because
            // rounding may put them on either side.
            const bool bothSee = std::abs(x) < 4.95;
            const bool planeOneMisses = std::abs(x) > 5.05;
            if (bothSee) {
                ASSERT_EQ(r.mask.at(c, row, 0), 255) << x;
                const double truth = 255 * testing::meshGroundAlbedo(x, y);
                // Where the albedo is 0.6 the truth is 153: channel 0 from plane 0 and channel 3
                // from plane 1 should both be near 153, and channel 2 near 102.
                worst = std::max({worst, std::abs(out.at(c, row, 0) - truth),
                                  std::abs(out.at(c, row, 3) - truth),
                                  std::abs(out.at(c, row, 2) - (255 - truth))});
            } else if (planeOneMisses) {
                // Plane 0 still sees this ground, yet the mask must be clear, since a pixel counts
                // only when both planes see it.
                ASSERT_EQ(r.mask.at(c, row, 0), 0) << x;
            }
        }
    }
    // This bounds the single worst pixel, not a mean, so it is looser than the limits of the
    // one-plane tests.
    EXPECT_LT(worst, 6.0);
}

TEST(OrthoimageMeshBlock, CamerasRenderedOnSeveralThreadsAtOnceGiveTheSameOrthophotos) {
    MeshOrthoScene scene(160, 120, 160);
    scene.addHeightField(-12, -12, 12, 12, 12, 12,
                         [](double x, double y) { return 0.3 * std::sin(0.5 * x - 0.2 * y); });
    scene.installModel(0.05);
    std::vector<std::shared_ptr<Camera>> cameras;
    for (int i = 0; i < 4; ++i) {
        auto camera = scene.addCamera({-3.0 + 2.0 * i, 0.5 * i, 18}, testing::nadirRotation());
        ASSERT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
        cameras.push_back(camera);
    }
    const auto renderer = planarRenderer(scene);
    // together gets its full size up front: each thread then writes its own element, and the
    // vector never reallocates while threads run.
    std::vector<Rendered> alone, together(cameras.size());
    for (const auto& camera : cameras) {
        alone.push_back(renderWindow(*renderer, camera, -6, -4, 6, 4, 0.1));
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // i is captured by value because the loop changes it while threads may still be starting;
        // the rest is shared by reference, including the one renderer.
        threads.emplace_back(
            [&, i] { together[i] = renderWindow(*renderer, cameras[i], -6, -4, 6, 4, 0.1); });
    }
    // The results may be read only after every thread has been joined.
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const typed_image<unsigned char> a(alone[i].image), b(together[i].image);
        ASSERT_EQ(a.width, b.width);
        EXPECT_EQ(maskCount(alone[i].mask), maskCount(together[i].mask)) << i;
        // Two empty masks would agree as well, so each camera has to have drawn something.
        EXPECT_GT(maskCount(alone[i].mask), 0u) << i;
        for (std::size_t r = 0; r < a.height; ++r) {
            for (std::size_t c = 0; c < a.width; ++c) {
                ASSERT_EQ(alone[i].mask.at(c, r, 0), together[i].mask.at(c, r, 0));
                // Only drawn pixels have to match in value; elsewhere equal masks are enough.
                if (alone[i].mask.at(c, r, 0) == 255) {
                    ASSERT_EQ(a.at(c, r, 0), b.at(c, r, 0));
                }
            }
        }
    }
}

}  // namespace orthoimage_mesh_block_test
}  // namespace orb
