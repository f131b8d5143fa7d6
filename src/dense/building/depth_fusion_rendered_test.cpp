// Depth maps of a rendered scene (a ring of cameras around textured solids on a ground disc, the
// truth from its own solids), degraded by noise and holes, fused by the dense cloud builder and,
// beside it, by Open3D's TSDF fusion of the same depth maps and poses: accuracy (distance of the
// points to the true surface) and completeness (share of the surface that two views see with a
// point near it) of both.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dense/building/dense_cloud_builder.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/building/testing/synthetic_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_fusion_rendered_test {

using V3 = vector3<double>;
using orb::testing::FusionScore;

// 12 views of 320 x 240 on the ring (about 19 units from the objects, a pixel footprint of about
// 0.07 there); the working box holds the objects and the ground around them.
struct RenderedFusion {
    orb::testing::FusionViews views;
    std::vector<V3> samples;

    explicit RenderedFusion(const orb::testing::DepthDegradation& how) {
        orb::testing::RenderedSceneSpec spec;
        spec.photos = 12;
        spec.width = 320;
        spec.height = 240;
        Region box;
        box.center = V3(0, 0, 2);
        box.size = V3(16, 16, 4.5);
        views = orb::testing::makeFusionViews(spec, box, how);
        samples = orb::testing::seenSamples(views, 0.1);
    }

    // Our builder's cloud; its resolution (point spacing) into `resolution`.
    std::vector<V3> fuse(double& resolution) const {
        orb::testing::FusionFrame f(views.depths);
        DenseCloudBuilder builder;
        builder.region = views.box;
        auto cloud = std::make_shared<DenseCloud>();
        ::orb::testing::LogCapture quiet;
        builder.build(f.frame, f.depthMaps.get(), cloud.get(), ProgressCallback());
        resolution = builder.resolution();
        return orb::testing::leafPositions(*cloud->firstTile()->points);
    }

    FusionScore score(const std::vector<V3>& points, double resolution) const {
        // Outliers lie more than three point spacings off the surface; completeness asks for a
        // point within one and a half.
        return orb::testing::scoreAgainstScene(views, samples, points, 3 * resolution,
                                               1.5 * resolution);
    }
};

std::string describe(const char* who, const FusionScore& s) {
    return std::string(who) + ": " + std::to_string(s.points) + " points, mean " +
           std::to_string(s.meanDistance) + ", p90 " + std::to_string(s.p90Distance) +
           ", outliers " + std::to_string(s.outlierShare) + ", completeness " +
           std::to_string(s.completeness);
}

TEST(DepthFusionRendered, NoisyDepthMapsWithHolesBesideOpen3dTsdf) {
    orb::testing::DepthDegradation how;
    how.noise = 0.5;
    how.holeShare = 0.05;
    const RenderedFusion scene(how);
    ASSERT_TRUE(scene.views.scene.ok()) << scene.views.scene.error;
    ASSERT_EQ(scene.views.depths.size(), 12u);
    ASSERT_GT(scene.samples.size(), 10000u);

    double resolution = 0;
    const auto ours = scene.fuse(resolution);
    const FusionScore s = scene.score(ours, resolution);
    std::printf("resolution %g\n%s\n", resolution, describe("ours", s).c_str());
    EXPECT_GT(resolution, 0.05);
    EXPECT_LT(resolution, 0.09);
    // First run (resolution 0.065): mean 0.0071, p90 0.0177, no outliers, completeness 0.998.
    EXPECT_GT(s.points, 80000u);
    EXPECT_LT(s.meanDistance, 0.15 * resolution);
    EXPECT_LT(s.p90Distance, 0.35 * resolution);
    EXPECT_LT(s.outlierShare, 0.001);
    EXPECT_GT(s.completeness, 0.99);

    orb::testing::TsdfSettings settings;
    settings.voxel = resolution;
    settings.truncation = 5 * resolution;  // Open3D's own examples truncate at about 5 voxels
    settings.depthMax = 100;
    const auto peer =
        orb::testing::open3dTsdfFusion(orb::testing::tsdfViews(scene.views.depths), settings);
    if (peer.unavailable) {
        GTEST_SKIP() << "Open3D comparison skipped: " << peer.error;
    }
    ASSERT_TRUE(peer.ok()) << peer.error;
    const FusionScore o = scene.score(peer.points, resolution);
    std::printf("%s\n", describe("open3d", o).c_str());
    // First run: Open3D mean 0.0086, p90 0.0184, no outliers, completeness 0.99997. Ours is the
    // more accurate, Open3D's surface a little more complete (its volume fills the holes one
    // view leaves; our fusion drops what no second view confirms).
    EXPECT_LE(s.meanDistance, o.meanDistance)
        << "ours is " << 100 * (s.meanDistance / o.meanDistance - 1)
        << " % less accurate than Open3D's TSDF (mean distance)";
    EXPECT_LE(s.p90Distance, 1.05 * o.p90Distance)
        << "ours is " << 100 * (s.p90Distance / o.p90Distance - 1)
        << " % less accurate than Open3D's TSDF (90th percentile)";
    EXPECT_GT(s.completeness, o.completeness - 0.005)
        << "ours is " << 100 * (o.completeness - s.completeness)
        << " points of percent less complete than Open3D's TSDF";
}

}  // namespace depth_fusion_rendered_test
}  // namespace orb
