#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/testing/dem_scene.h"
#include "ortho/testing/mesh_ortho_scene.h"

namespace orb {
namespace orthoimage_mesh_rectify_test {

using testing::MeshOrthoScene;
using testing::MeshTriangle;

// A renderer whose partition holds exactly these triangles, output offsets = chunk coordinates
// (origin 0), in one leaf.
std::shared_ptr<OrthoimageRendererMesh> rendererOf(const std::vector<MeshTriangle>& triangles) {
    auto renderer = std::make_shared<OrthoimageRendererMesh>();
    renderer->partition.mesh = std::make_shared<RenderMesh>();
    RenderMesh& mesh = *renderer->partition.mesh;
    for (const MeshTriangle& t : triangles) {
        MeshRenderer::UVMeshFace face;
        for (int k = 0; k < 3; ++k) {
            face.idx[k] = static_cast<std::uint32_t>(mesh.vertices.size());
            MeshRenderer::UVMeshVertex v;
            v.x = v.u = static_cast<float>(t[k].x);
            v.y = v.v = static_cast<float>(t[k].y);
            v.z = v.w = static_cast<float>(t[k].z);
            mesh.vertices.push_back(v);
        }
        mesh.faces.push_back(face);
    }
    MeshPartition::build(renderer->partition, Matrix3x3::identity(), 1u << 20);
    return renderer;
}

// The square [x0, x1] x [y0, y1] at height z, normal up.
std::vector<MeshTriangle> square(double x0, double y0, double x1, double y1, double z) {
    return {{vector3<double>(x0, y0, z), vector3<double>(x1, y0, z), vector3<double>(x1, y1, z)},
            {vector3<double>(x0, y0, z), vector3<double>(x1, y1, z), vector3<double>(x0, y1, z)}};
}

typed_image<float> depthOf(const OrthoimageRendererMesh& renderer,
                           const std::shared_ptr<Camera>& camera) {
    const Calibration c = camera->base()->calibration(0);
    typed_image<float> depth(c.width, c.height, 1);
    renderer.renderCameraDepth(camera, 0, depth);
    return depth;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Depth pass

TEST(OrthoimageMeshDepth, NearestSurfaceWinsWhateverTheDrawingOrder) {
    // A nadir camera 10 m above a ground square, a smaller square 4 m above the ground (depth 6)
    // inside it; both depths are exact in single precision.
    MeshOrthoScene scene(64, 64, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    std::vector<MeshTriangle> ground = square(-30, -30, 30, 30, 0);
    std::vector<MeshTriangle> roof = square(-2, -2, 2, 2, 4);
    std::vector<MeshTriangle> groundFirst = ground, roofFirst = roof;
    groundFirst.insert(groundFirst.end(), roof.begin(), roof.end());
    roofFirst.insert(roofFirst.end(), ground.begin(), ground.end());
    for (const auto& order : {groundFirst, roofFirst}) {
        const typed_image<float> depth = depthOf(*rendererOf(order), camera);
        // The roof spans 32 +- 32 * 2 / 6 = 32 +- 10.67 pixels.
        EXPECT_FLOAT_EQ(depth.at(32, 32, 0), 6.f);
        EXPECT_FLOAT_EQ(depth.at(22, 22, 0), 6.f);
        EXPECT_FLOAT_EQ(depth.at(20, 32, 0), 10.f);
        EXPECT_FLOAT_EQ(depth.at(0, 0, 0), 10.f);
        EXPECT_FLOAT_EQ(depth.at(63, 63, 0), 10.f);
    }
}

TEST(OrthoimageMeshDepth, FacesBehindOrOutsideAndUnseenLeavesDrawNothing) {
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    // One corner above the camera: the face would cross the view, but it is dropped whole.
    const MeshTriangle crossing = {vector3<double>(-5, -5, 0), vector3<double>(5, -5, 0),
                                   vector3<double>(0, 5, 12)};
    // Entirely beside the view.
    const std::vector<MeshTriangle> beside = square(100, 100, 110, 110, 0);
    for (const auto& faces : {std::vector<MeshTriangle>{crossing}, beside}) {
        const typed_image<float> depth = depthOf(*rendererOf(faces), camera);
        for (std::size_t r = 0; r < depth.height; ++r) {
            for (std::size_t c = 0; c < depth.width; ++c) {
                ASSERT_EQ(depth.at(c, r, 0), OrthoimageRendererMesh::kNoDepth);
            }
        }
    }
}

TEST(OrthoimageMeshDepth, SphericalCamerasKeepEveryFaceAndMeasureRange) {
    // A spherical camera sees all around: a face above it is drawn, at its distance.
    MeshOrthoScene scene(256, 128, 256 / (2 * M_PI), Calibration::spherical);
    auto camera = scene.addCamera({0, 0, 0}, Matrix3x3::identity());
    const typed_image<float> depth = depthOf(
        *rendererOf(
            {{vector3<double>(-1, -1, 3), vector3<double>(1, -1, 3), vector3<double>(0, 1, 3)}}),
        camera);
    // Straight ahead (camera z) lies the image centre; the range is interpolated between the
    // corners' ranges (3.16 to 3.32), not the camera z of 3.
    EXPECT_GT(depth.at(128, 64, 0), 3.0f);
    EXPECT_LT(depth.at(128, 64, 0), 3.33f);
}

TEST(OrthoimageMeshDepth, FacesSharingEdgesCoverEveryPixelOnce) {
    // A fan and a grid of faces whose corners fall on pixel centres and edge midpoints: drawn one
    // face at a time, every pixel inside their union is covered by exactly one face.
    MeshOrthoScene scene(64, 64, 8);
    auto camera = scene.addCamera({0, 0, 1}, testing::nadirRotation());
    // Pixel position = 32 + 8 x (columns), 32 - 8 y (rows); grid coordinate = that - 0.5.
    std::vector<MeshTriangle> faces;
    const auto p = [](double gx, double gy) {
        return vector3<double>((gx + 0.5 - 32) / 8, -(gy + 0.5 - 32) / 8, 0);
    };
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const double x0 = 10 + 10 * i, y0 = 10 + 10 * j;
            const auto a = p(x0, y0), b = p(x0 + 10, y0), c = p(x0 + 10, y0 + 10),
                       d = p(x0, y0 + 10), m = p(x0 + 5, y0 + 5);
            faces.push_back({a, b, m});
            faces.push_back({b, c, m});
            faces.push_back({c, d, m});
            faces.push_back({d, a, m});
        }
    }
    std::vector<int> counts(64 * 64, 0);
    for (const MeshTriangle& face : faces) {
        const typed_image<float> depth = depthOf(*rendererOf({face}), camera);
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 64; ++c) {
                counts[r * 64 + c] += depth.at(c, r, 0) != OrthoimageRendererMesh::kNoDepth;
            }
        }
    }
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 64; ++c) {
            // The union is the square (10, 50] x (10, 50] of grid points; its outline may move by
            // a rounding error of the camera pose, the edges inside it may not.
            const bool outline = c == 10 || c == 50 || r == 10 || r == 50;
            const bool inside = c > 10 && c < 50 && r > 10 && r < 50;
            if (outline) {
                ASSERT_LE(counts[r * 64 + c], 1) << c << "," << r;
            } else {
                ASSERT_EQ(counts[r * 64 + c], inside ? 1 : 0) << c << "," << r;
            }
        }
    }
}

TEST(OrthoimageMeshDepth, RefusesImagesThatDoNotFitThePlane) {
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = rendererOf(square(-1, -1, 1, 1, 0));
    typed_image<float> empty, wrongSize(48, 64, 1), threeChannels(64, 48, 3);
    EXPECT_EQ(errorOf([&] { renderer->renderCameraDepth(nullptr, 0, empty); }), "Null camera");
    EXPECT_EQ(errorOf([&] { renderer->renderCameraDepth(camera, 0, empty); }), "Null image");
    EXPECT_EQ(errorOf([&] { renderer->renderCameraDepth(camera, 0, wrongSize); }),
              "Image size mismatch");
    EXPECT_EQ(errorOf([&] { renderer->renderCameraDepth(camera, 0, threeChannels); }),
              "Image size mismatch");
}

// ---------------------------------------------------------------------------------------------
// Tile kernel

// A photo of the camera's size whose channel k at column c, row r is base + k + step * c + row *
// rowStep: bilinear sampling of a plane is exact, so every rendered pixel is known.
template <class T>
typed_image<T> rampPhoto(std::size_t w, std::size_t h, int channels, double base, double step,
                         double rowStep) {
    typed_image<T> photo(w, h, channels);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            for (int k = 0; k < channels; ++k) {
                photo.at(c, r, k) = static_cast<T>(base + k + step * c + rowStep * r);
            }
        }
    }
    return photo;
}

template <class T>
void checkKernelType(double base, double step, double rowStep) {
    SCOPED_TRACE(typeid(T).name());
    // Nadir camera 10 m above a flat square; photo 64 x 48 at f 32: 0.3125 m a photo pixel.
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = rendererOf(square(-20, -20, 20, 20, 0));
    const typed_image<T> photo = rampPhoto<T>(64, 48, 2, base, step, rowStep);
    const typed_image<float> depth = depthOf(*renderer, camera);
    typed_image<T> tile;
    typed_image<unsigned char> mask;
    // A 40 x 30 tile over x in [-6, 6], y in [-4.5, 4.5], north up: 0.3 m pixels.
    renderer->rectifyTile<T>(camera, 0, photo, typed_image<unsigned char>(), depth, {-6, 4.5},
                             {6, -4.5}, 40, 30, tile, mask);
    ASSERT_EQ(tile.width, 40u);
    ASSERT_EQ(tile.channels, 2);
    for (std::size_t r = 0; r < 30; ++r) {
        for (std::size_t c = 0; c < 40; ++c) {
            ASSERT_EQ(mask.at(c, r, 0), 255);
            // Ground point, its photo position (pixels) and the photo's grid position there.
            const double x = -6 + (c + 0.5) * 0.3, y = 4.5 - (r + 0.5) * 0.3;
            const double u = 32 + 3.2 * x, v = 24 - 3.2 * y;
            for (int k = 0; k < 2; ++k) {
                const double exact = base + k + step * (u - 0.5) + rowStep * (v - 0.5);
                const float single = static_cast<float>(exact);
                const T expected = std::is_integral_v<T> ? static_cast<T>(std::trunc(single))
                                                         : static_cast<T>(single);
                if constexpr (std::is_integral_v<T>) {
                    // Truncation after the single-precision rounding; the blend itself may differ
                    // from the exact plane by a rounding error, which can move the result by one
                    // unit or one single-precision step.
                    const double tolerance = std::max(1.0, std::abs(double(expected)) * 0x1p-23);
                    ASSERT_LE(std::abs(double(tile.at(c, r, k)) - double(expected)), tolerance);
                } else {
                    ASSERT_NEAR(double(tile.at(c, r, k)), double(expected),
                                std::abs(double(expected)) * 1e-6);
                }
            }
        }
    }
}

TEST(OrthoimageMeshKernel, EveryDataTypeSamplesThePhotoBilinearly) {
    checkKernelType<unsigned char>(10, 3, 1);
    checkKernelType<unsigned short>(1000, 500, 100);
    checkKernelType<unsigned int>(4e9, 1e6, 1e5);
    checkKernelType<float>(0.25, 0.01, 0.002);
    checkKernelType<double>(1e6, 1.5, 0.25);
}

TEST(OrthoimageMeshKernel, AFlatMeshAndAFlatDemGiveTheSameTile) {
    // One camera 60 m over flat ground at height 0, seen through a height patch of 0.5 m cells
    // by the DEM kernel and through two triangles at the same height by the mesh kernel. Both
    // read the photo with the one sampler (ortho/internal/photo_sampler.h), so equal positions
    // give equal bytes; the positions themselves agree only to rounding (the mesh rasteriser
    // interpolates in single precision, the DEM kernel through a transform linearised per
    // window), and a blend that lies within that rounding of an integer truncates to either
    // side. So the tiles differ by at most one level, in about one element in 1700; with the two
    // samplers they had before (rounding to float32 first in one, a weighted sum that falls
    // below flat values in the other) one element in 230 differed.
    testing::DemScene scene{400, 300, 500};
    const std::shared_ptr<Camera> camera = scene.addNadirCamera({0, 0, 60});
    typed_image<float> picture(400, 300, 3);
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t k = 0; k < 400; ++k) {
            for (int c = 0; c < 3; ++c) {
                picture.at(k, r, c) =
                    static_cast<float>(0.5 + 0.4 * std::sin(0.3 * k + 0.2 * r + c));
            }
        }
    }
    testing::DemScene::setPhoto(*camera, picture);
    typed_image<float> heights(120, 100, 1);
    typed_image<unsigned char> visibility(120, 100, 1);
    std::fill(heights.data, heights.data + 120 * 100, 0.f);
    std::fill(visibility.data, visibility.data + 120 * 100, static_cast<unsigned char>(255));
    const vector2<double> first{-20, 15}, second{20, -15};
    OrthoimageRendererDem dem;
    Image demTile;
    typed_image<unsigned char> demMask;
    dem.renderPlane(camera, 0, heights, visibility, {-30, 25}, {30, -25}, first, second, 400, 300,
                    ChannelLayout(ChannelLayout::kRGB), demTile, demMask, ImageColorCorrection());
    ASSERT_EQ(demTile.dataType, ImageDataType::U8);
    const typed_image<unsigned char> fromDem(demTile);

    const auto mesh = rendererOf(square(-30, -25, 30, 25, 0));
    const typed_image<float> depth = depthOf(*mesh, camera);
    const typed_image<unsigned char> photo(
        camera->photo(0)->image(ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
    typed_image<unsigned char> fromMesh, meshMask;
    mesh->rectifyTile<unsigned char>(camera, 0, photo, {}, depth, first, second, 400, 300, fromMesh,
                                     meshMask);
    std::size_t both = 0, differ = 0;
    int worst = 0;
    for (std::size_t r = 0; r < 300; ++r) {
        for (std::size_t c = 0; c < 400; ++c) {
            if (demMask.at(c, r, 0) == 0 || meshMask.at(c, r, 0) == 0) {
                continue;
            }
            ++both;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(int(fromDem.at(c, r, k)) - int(fromMesh.at(c, r, k)));
                differ += d != 0;
                worst = std::max(worst, d);
            }
        }
    }
    ASSERT_GT(both, 100000u);
    EXPECT_LE(worst, 1);
    EXPECT_LT(differ, 3 * both / 1000) << "of " << 3 * both << " elements";
}

TEST(OrthoimageMeshKernel, WidePhotosKeepEveryBit) {
    // The mesh kernel rounded every blend to float32: a 32-bit photo lost the low bits of values
    // above 2^24 and a double photo all but single precision.
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = rendererOf(square(-20, -20, 20, 20, 0));
    const typed_image<float> depth = depthOf(*renderer, camera);
    const auto check = [&](auto value) {
        using T = decltype(value);
        const typed_image<T> photo = rampPhoto<T>(64, 48, 1, static_cast<double>(value), 0, 0);
        typed_image<T> tile;
        typed_image<unsigned char> mask;
        renderer->rectifyTile<T>(camera, 0, photo, {}, depth, {-6, 4.5}, {6, -4.5}, 40, 30, tile,
                                 mask);
        for (std::size_t r = 0; r < 30; ++r) {
            for (std::size_t c = 0; c < 40; ++c) {
                ASSERT_EQ(mask.at(c, r, 0), 255);
                ASSERT_EQ(tile.at(c, r, 0), value);
            }
        }
    };
    check((1u << 24) + 1);
    check(1.0 + 1e-12);
}

TEST(OrthoimageMeshKernel, RenderTileDispatchesOnTheDataTypeAndRefusesOthers) {
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = rendererOf(square(-20, -20, 20, 20, 0));
    const typed_image<float> depth = depthOf(*renderer, camera);
    const Image photo8(rampPhoto<unsigned char>(64, 48, 1, 10, 3, 1));
    Image out;
    typed_image<unsigned char> mask;
    const auto render = [&] {
        renderer->renderTile(camera, 0, photo8, {}, depth, {-6, 4.5}, {6, -4.5}, 40, 30, out, mask);
    };
    render();
    EXPECT_EQ(out.dataType, ImageDataType::U8);
    EXPECT_EQ(out.width, 40u);
    renderer->setDataType(7);  // a float renderer given an 8-bit photo
    EXPECT_THROW(render(), std::bad_cast);
    for (int type : {0, 3, 5, 8, 11}) {
        renderer->setDataType(type);
        EXPECT_EQ(errorOf(render), "Unsupported orthomosaic data type") << type;
    }
}

TEST(OrthoimageMeshKernel, HigherSurfacesWinAndPhotoVisibilityDecidesTheMask) {
    // A roof 4 m above the ground at x in [2, 4] seen by a nadir camera at the origin, 10 m up:
    // from above the roof wins its pixels; the ground just beyond it is hidden from the camera
    // up to x = 4 * 10 / 6 = 6.67 and seen after it.
    MeshOrthoScene scene(400, 100, 40);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    std::vector<MeshTriangle> faces = square(-20, -20, 20, 20, 0);
    for (const MeshTriangle& t : square(2, -1, 4, 1, 4)) {
        faces.push_back(t);
    }
    const auto renderer = rendererOf(faces);
    const typed_image<float> depth = depthOf(*renderer, camera);
    const typed_image<unsigned char> photo = rampPhoto<unsigned char>(400, 100, 1, 0, 0, 0);
    typed_image<unsigned char> tile, mask;
    // One row along y = 0, 0.02 m pixels from x = 0 to 10.
    renderer->rectifyTile<unsigned char>(camera, 0, photo, {}, depth, {0, 0.01}, {10, -0.01}, 500,
                                         1, tile, mask);
    const auto maskAt = [&](double x) { return mask.at(std::size_t(x / 0.02), 0, 0); };
    EXPECT_EQ(maskAt(1.9), 255);  // ground before the roof
    EXPECT_EQ(maskAt(3.0), 255);  // the roof itself
    EXPECT_EQ(maskAt(4.1), 0);    // ground right behind the roof
    // Photo pixels are 0.25 m on the ground; the bilinear depth blurs the edge by one of them.
    EXPECT_EQ(maskAt(6.55), 0);    // just hidden
    EXPECT_EQ(maskAt(6.95), 255);  // just seen
}

TEST(OrthoimageMeshKernel, DepthTestAndPhotoMaskBounds) {
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    const auto renderer = rendererOf(square(-20, -20, 20, 20, 0));
    const typed_image<unsigned char> photo = rampPhoto<unsigned char>(64, 48, 1, 100, 0, 0);
    typed_image<unsigned char> tile, mask;
    const auto centreMask = [&](const typed_image<float>& depth,
                                const typed_image<unsigned char>& photoMask) {
        renderer->rectifyTile<unsigned char>(camera, 0, photo, photoMask, depth, {-0.5, 0.5},
                                             {0.5, -0.5}, 1, 1, tile, mask);
        return mask.at(0, 0, 0);
    };
    // The ground's depth is 10, scaled by 0.999 for the test: a sample equal to or below that
    // hides it, the next single-precision value above lets it through.
    typed_image<float> depth(64, 48, 1);
    const double scaled = 0.999 * 10.0;
    float below = static_cast<float>(scaled);
    if (double(below) > scaled) {
        below = std::nextafter(below, 0.f);
    }
    for (const auto& [sample, expected] : std::vector<std::pair<float, int>>{
             {below, 0}, {std::nextafter(below, 100.f), 255}, {std::nextafter(below, 0.f), 0}}) {
        for (std::size_t r = 0; r < 48; ++r) {
            std::fill(depth.row(r), depth.row(r) + 64, sample);
        }
        EXPECT_EQ(centreMask(depth, {}), expected) << sample;
    }
    // A photo mask of 0 at the nearest pixel refuses the pixel whatever the depth says.
    const typed_image<float> realDepth = depthOf(*renderer, camera);
    typed_image<unsigned char> photoMask(64, 48, 1);
    photoMask.clear();
    EXPECT_EQ(centreMask(realDepth, photoMask), 0);
    std::fill(photoMask.data, photoMask.data + 64 * 48, static_cast<unsigned char>(1));
    EXPECT_EQ(centreMask(realDepth, photoMask), 255);
    EXPECT_EQ(errorOf([&] { centreMask(realDepth, typed_image<unsigned char>(64, 47, 1)); }),
              "Image size mismatch");
}

TEST(OrthoimageMeshKernel, FacesTurnedAwayFromTheCameraGiveNoColour) {
    MeshOrthoScene scene(64, 48, 32);
    auto camera = scene.addCamera({0, 0, 10}, testing::nadirRotation());
    // The ground square wound clockwise from above: its normal points down, away from the camera.
    std::vector<MeshTriangle> faces;
    for (MeshTriangle t : square(-20, -20, 20, 20, 0)) {
        std::swap(t[1], t[2]);
        faces.push_back(t);
    }
    const auto renderer = rendererOf(faces);
    const typed_image<float> depth = depthOf(*renderer, camera);
    typed_image<unsigned char> tile, mask;
    renderer->rectifyTile<unsigned char>(camera, 0, rampPhoto<unsigned char>(64, 48, 1, 7, 0, 0),
                                         {}, depth, {-2, 2}, {2, -2}, 8, 8, tile, mask);
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 8; ++c) {
            ASSERT_EQ(mask.at(c, r, 0), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Samplers

TEST(OrthoimageMeshSamplers, TheOuterHalfPixelRepeatsTheEdgeInsteadOfLeavingTheRange) {
    // Two pixels 0 and 200 (and a second row): at u = 0.1 the position is -0.3 pixels, where a
    // truncated integer part would extrapolate to -60 and wrap around in an unsigned type.
    const unsigned char bytes[4] = {0, 200, 0, 200};
    unsigned char out = 99;
    sampleBilinear<unsigned char>(bytes, 2, 2, 2, 1, &out, 0.1, 0.5, 1);
    EXPECT_EQ(out, 0);
    sampleBilinear<unsigned char>(bytes, 2, 2, 2, 1, &out, 0.95, 0.5, 1);
    EXPECT_EQ(out, 200);
    sampleBilinear<unsigned char>(bytes, 2, 2, 2, 1, &out, 0.5, 0.5, 1);
    EXPECT_EQ(out, 100);
    // The largest 32-bit value rounds up in single precision; it must stay the largest value.
    const unsigned int big[1] = {std::numeric_limits<unsigned int>::max()};
    unsigned int bigOut = 0;
    sampleBilinear<unsigned int>(big, 1, 1, 1, 1, &bigOut, 0.5, 0.5, 1);
    EXPECT_EQ(bigOut, std::numeric_limits<unsigned int>::max());
    // 254.95 truncates to 254; channels beyond the image give 0.
    const unsigned short pair[2] = {254, 255};
    unsigned short two[2] = {9, 9};
    sampleBilinear<unsigned short>(pair, 2, 1, 2, 1, two, 0.5 + 0.45 / 2, 0.5, 2);
    EXPECT_EQ(two[0], 254);
    EXPECT_EQ(two[1], 0);
    // A double sample carries only single precision.
    const double precise[1] = {1.0 + 1e-12};
    double preciseOut = 0;
    sampleBilinear<double>(precise, 1, 1, 1, 1, &preciseOut, 0.5, 0.5, 1);
    EXPECT_EQ(preciseOut, 1.0);
}

TEST(OrthoimageMeshSamplers, MaskNearestClampsToTheImage) {
    typed_image<unsigned char> mask(4, 2, 1);
    for (int i = 0; i < 8; ++i) {
        mask.data[i] = static_cast<unsigned char>(10 * i);
    }
    unsigned char out[2] = {1, 1};
    struct Case {
        double u, v;
        int expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0.26, 0, 10}, Case{0.999, 0.999, 70}, Case{1, 1, 70},
                          Case{-0.5, 0.6, 40}, Case{2, 0.2, 30}}) {
        sampleMaskNearest(mask, out, 2, c.u, c.v);
        EXPECT_EQ(out[0], c.expected) << c.u << "," << c.v;
        EXPECT_EQ(out[1], 0);
    }
}

}  // namespace orthoimage_mesh_rectify_test
}  // namespace orb
