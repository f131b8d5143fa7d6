#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/testing/dem_scene.h"
#include "ortho/testing/fiji_scene.h"

namespace orb {
namespace dem_georeferenced_test {

using testing::DemScene;
using testing::FijiScene;

// A chunk georeferenced in WGS 84 (its internal frame east-north-up, in metres, at 52.1 N 5.3 E,
// 50 m up) over flat ground at internal height 0, with its DEM in the Dutch national grid,
// whose Bessel datum lies about a hundred metres from WGS 84. Every conversion the test itself
// makes goes through CoordinateSystem::transform, which applies the datum shift.
struct DutchScene {
    DemScene scene{400, 300, 500};
    CoordinateSystem wgs84{"EPSG::4326"};
    CoordinateSystem rd{"EPSG::28992"};
    Matrix4x4 toGeocentric;
    vector3<double> origin;  // internal (0, 0, 0) in the DEM's system
    std::shared_ptr<Camera> camera;

    DutchScene() {
        const vector3<double> site = {5.3, 52.1, 50};
        toGeocentric = inverse(wgs84.localframe(wgs84.unproject(site)));
        ChunkTransform transform;
        transform.setMatrix(toGeocentric);
        scene.chunk->setCrs(wgs84);
        scene.chunk->setTransform(transform);
        origin = CoordinateSystem::transform(site, wgs84, rd);
        // The plane is flat to a millimetre over the DEM: its heights come from three points.
        const double h0 = demHeight(origin.x, origin.y);
        const double hx = demHeight(origin.x + 50, origin.y) - h0;
        const double hy = demHeight(origin.x, origin.y + 50) - h0;
        scene.heightAt = [=, this](double x, double y) {
            return h0 + hx * (x - origin.x) / 50 + hy * (y - origin.y) / 50;
        };
        scene.setDem(800, 800, 0.25, std::floor(origin.x) - 100, std::floor(origin.y) - 100, rd);
        scene.heightAt = [](double, double) { return 0.0; };
        camera = scene.addNadirCamera({0, 0, 60});
        scene.drawPhotoOf(*camera);
    }

    // The DEM height at (x, y): where the internal plane z = 0 meets that vertical.
    double demHeight(double x, double y) const {
        double h = origin.z;
        for (int i = 0; i < 4; ++i) {
            h -= internalOf({x, y, h}).z;
        }
        return h;
    }

    // A point of the DEM's system in internal coordinates.
    vector3<double> internalOf(const vector3<double>& p) const {
        const vector3<double> g = wgs84.unproject(CoordinateSystem::transform(p, rd, wgs84));
        const vector3<double> q = transformPoint(inverse(toGeocentric), g);
        return q;
    }
};

TEST(DemGeoreferenced, FootprintLiesWhereTheCameraLooksInTheDemSystem) {
    DutchScene s;
    ASSERT_TRUE(s.rd.isProjected());
    OrthoimageRendererDem renderer;
    {
        testing::LogCapture quiet;
        renderer.analyzeDem(s.scene.frame, ProgressCallback());
    }
    // The camera's view reaches 24 m east and west and 18 m north and south of its nadir.
    const auto f = renderer.cameraFootprint(s.camera);
    ASSERT_FALSE(OrthoimageRendererDem::isEmptyExtent(f));
    EXPECT_LE(f[0], s.origin.x - 24);
    EXPECT_GE(f[2], s.origin.x + 24);
    EXPECT_LE(f[1], s.origin.y - 18);
    EXPECT_GE(f[3], s.origin.y + 18);
    const auto e = renderer.extent();
    EXPECT_LE(e[0], s.origin.x - 24);
    EXPECT_GE(e[3], s.origin.y + 18);
    // The resolution estimate is the photos' ground pixel: 60 m / 500.
    EXPECT_NEAR(renderer.resolution(), 0.12, 0.002);
    testing::LogCapture quiet;
    EXPECT_EQ(renderer
                  .camerasForRegion(s.scene.frame, {s.origin.x - 5, s.origin.y - 5},
                                    {s.origin.x + 5, s.origin.y + 5})
                  .count(s.camera->key),
              1u);
}

TEST(DemGeoreferenced, OrthophotoShowsTheGroundUnderEachDemPosition) {
    DutchScene s;
    OrthoimageRendererDem renderer;
    renderer.setDataType(7);
    {
        testing::LogCapture quiet;
        renderer.analyzeDem(s.scene.frame, ProgressCallback());
    }
    const vector2<double> first = {s.origin.x - 10, s.origin.y + 8};
    const vector2<double> second = {s.origin.x + 10, s.origin.y - 8};
    Image image;
    typed_image<unsigned char> mask;
    renderer.renderBlock(s.camera, first, second, 100, 80, image, mask);
    ASSERT_EQ(image.dataType, ImageDataType::F32);
    typed_image<float> pixels(image);
    double sum = 0;
    std::size_t n = 0, rendered = 0;
    for (std::size_t r = 0; r < 80; ++r) {
        for (std::size_t c = 0; c < 100; ++c) {
            if (mask.at(c, r, 0) != 255) {
                continue;
            }
            ++rendered;
            const double x = first.x + (c + 0.5) * 0.2, y = first.y - (r + 0.5) * 0.2;
            // The DEM's point lies on the internal ground plane; its texture is the truth.
            const vector3<double> onPlane = s.internalOf({x, y, s.demHeight(x, y)});
            for (int ch = 0; ch < 3; ++ch) {
                sum += std::abs(pixels.at(c, r, ch) - s.scene.texture(onPlane.x, onPlane.y, ch));
                ++n;
            }
        }
    }
    EXPECT_GT(rendered, 0.95 * 8000);
    ASSERT_GT(n, 0u);
    EXPECT_LT(sum / n, 0.01);
}

// The DEM renderer and the orthomosaic's plan across 180° E: every footprint and the extent run
// on past 180 as the DEM does, the mosaic is planned over the DEM's 60 m (not over every
// longitude), both cameras see a window across 180, and each renders the ground under it.
TEST(DemGeoreferenced, ASurveyAcrossTheAntimeridianKeepsOneUnbrokenMosaic) {
    FijiScene s;
    const double left = 180 - 30 * FijiScene::kDegree, right = 180 + 30 * FijiScene::kDegree;
    OrthoimageRendererDem renderer;
    renderer.setDataType(7);
    {
        testing::LogCapture quiet;
        renderer.analyzeDem(s.scene.frame, ProgressCallback());
    }
    for (const auto& camera : {s.west, s.east}) {
        const auto f = renderer.cameraFootprint(camera);
        ASSERT_FALSE(OrthoimageRendererDem::isEmptyExtent(f));
        EXPECT_GE(f[0], left - 1e-9);
        EXPECT_LE(f[2], right + 1e-9);
    }
    const auto e = renderer.extent();
    EXPECT_GE(e[0], left - 1e-9);
    EXPECT_LE(e[2], right + 1e-9);
    EXPECT_LT(e[0], 180);
    EXPECT_GT(e[2], 180);
    {
        testing::LogCapture quiet;
        const std::set<int> seen = renderer.camerasForRegion(
            s.scene.frame, {180 - 2 * FijiScene::kDegree, -17.5 - FijiScene::kDegree},
            {180 + 2 * FijiScene::kDegree, -17.5 + FijiScene::kDegree});
        EXPECT_EQ(seen.count(s.west->key), 1u);
        EXPECT_EQ(seen.count(s.east->key), 1u);
    }

    OrthomosaicBuilder builder;
    builder.settings.orthoSurface = OrthomosaicBuilder::kElevationSurface;
    builder.settings.resolution = 0.1;
    builder.settings.levelCount = 2;
    {
        testing::LogCapture quiet;
        builder.initialize(s.scene.frame, ".", ProgressCallback());
    }
    EXPECT_LT(builder.width, 700u);
    EXPECT_LT(builder.topLeft.x, 180);
    EXPECT_GT(builder.bottomRight.x, 180);

    // Each camera's orthophoto of 4 m around the point under it shows the texture there.
    for (const auto& [camera, metres] : {std::pair{s.west, 5.0}, std::pair{s.east, 35.0}}) {
        SCOPED_TRACE(metres);
        const double x = 180 + (metres - 20) * FijiScene::kDegree;
        const double d = 2 * FijiScene::kDegree;
        const vector2<double> first = {x - d, -17.5 + d};
        const vector2<double> second = {x + d, -17.5 - d};
        Image image;
        typed_image<unsigned char> mask;
        renderer.renderBlock(camera, first, second, 40, 40, image, mask);
        ASSERT_EQ(image.dataType, ImageDataType::F32);
        typed_image<float> pixels(image);
        double sum = 0;
        std::size_t n = 0, rendered = 0;
        for (std::size_t r = 0; r < 40; ++r) {
            for (std::size_t c = 0; c < 40; ++c) {
                if (mask.at(c, r, 0) != 255) {
                    continue;
                }
                ++rendered;
                const vector3<double> onPlane =
                    s.internalOf({first.x + (c + 0.5) * (second.x - first.x) / 40,
                                  first.y + (r + 0.5) * (second.y - first.y) / 40, 0});
                for (int ch = 0; ch < 3; ++ch) {
                    sum +=
                        std::abs(pixels.at(c, r, ch) - s.scene.texture(onPlane.x, onPlane.y, ch));
                    ++n;
                }
            }
        }
        EXPECT_GT(rendered, 0.95 * 1600);
        ASSERT_GT(n, 0u);
        EXPECT_LT(sum / n, 0.01);
    }
}

}  // namespace dem_georeferenced_test
}  // namespace orb
