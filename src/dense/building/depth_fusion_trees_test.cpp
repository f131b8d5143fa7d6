// Trees over open ground, seen by an aerial survey's nadir and oblique views, the truth ray-cast
// from the scene's own solids (rendered_scene_truth.h). A matcher sees through the gaps between a
// crown's leaves in places, a different few in every view: there the depth map holds the ground
// or the trunk behind the crown, as surely as anywhere else. The crowns are real surfaces that
// most views see; the dense cloud must keep them as it did when only the views' vote decided.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dense/building/dense_cloud_builder.h"
#include "dense/building/internal/fusion_form.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_fusion_trees_test {

using V3 = vector3<double>;
using orb::testing::FusionScore;

// The scene: seven trees (a trunk and a crown of radius 1 to 1.6 on it, up to 5.6 high) within
// 7 of the centre of open ground; 10 nadir views from 18 high and 8 obliques from 14 high on a
// circle of 16, each 160 x 120. In each view a fifth of the crowns' pixels show what lies behind
// the crown, in blobs 3 to 6 pixels across; the noise and holes of the other fusion scenes.
struct Trees {
    orb::testing::FusionViews views;
    std::vector<V3> crowns, ground;  // surface samples that at least two views see

    Trees() {
        orb::testing::RenderedSceneSpec spec;
        spec.path = orb::testing::CameraPath::aerial;
        spec.photos = 10;
        spec.obliques = 8;
        spec.objects = 0;
        spec.trees = 7;
        spec.width = 160;
        spec.height = 120;
        Region box;
        box.center = V3(0, 0, 2.5);
        box.size = V3(18, 18, 6);
        orb::testing::DepthDegradation how;
        how.noise = 0.5;
        how.holeShare = 0.03;
        how.holeRadius = 4;
        how.foliageGapShare = 0.2;
        how.foliageGapRadius = 3;
        views = orb::testing::makeFusionViews(spec, box, how);
        for (const V3& p : orb::testing::seenSamples(views, 0.05)) {
            (onCrown(p) ? crowns : ground).push_back(p);
        }
    }

    bool onCrown(const V3& p) const {
        for (const orb::testing::ScenePrimitive& s : views.scene.primitives) {
            const V3 c(s.base[0], s.base[1], s.base[2] + s.radius);
            if (s.foliage && std::abs((p - c).norm() - s.radius) < 1e-6) {
                return true;
            }
        }
        return false;
    }

    // The cloud's points, fused with or without removing what views see through.
    std::vector<V3> fuse(bool seeThroughRemoval, double& resolution) const {
        const bool was = internal::seeThroughRemoval();
        internal::setSeeThroughRemoval(seeThroughRemoval);
        orb::testing::FusionFrame f(views.depths);
        DenseCloudBuilder builder;
        builder.region = views.box;
        auto cloud = std::make_shared<DenseCloud>();
        {
            ::orb::testing::LogCapture quiet;
            builder.build(f.frame, f.depthMaps.get(), cloud.get(), ProgressCallback());
        }
        internal::setSeeThroughRemoval(was);
        resolution = builder.resolution();
        return orb::testing::leafPositions(*cloud->firstTile()->points);
    }

    FusionScore score(const std::vector<V3>& samples, const std::vector<V3>& points,
                      double resolution) const {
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

TEST(DepthFusionTrees, CrownsThatAFewViewsSeeThroughStayInTheCloud) {
    const Trees trees;
    ASSERT_TRUE(trees.views.scene.ok()) << trees.views.scene.error;
    ASSERT_EQ(trees.views.depths.size(), 18u);
    ASSERT_GT(trees.crowns.size(), 20000u);
    ASSERT_GT(trees.ground.size(), 50000u);
    double r0 = 0, r1 = 0;
    const auto voted = trees.fuse(false, r0);
    const auto ours = trees.fuse(true, r1);
    const FusionScore c0 = trees.score(trees.crowns, voted, r0);
    const FusionScore c1 = trees.score(trees.crowns, ours, r0);
    const FusionScore g0 = trees.score(trees.ground, voted, r0);
    const FusionScore g1 = trees.score(trees.ground, ours, r0);
    std::printf("resolution %g %g\n%s\n%s\n%s\n%s\n", r0, r1,
                describe("crowns by the vote alone", c0).c_str(), describe("crowns", c1).c_str(),
                describe("ground by the vote alone", g0).c_str(), describe("ground", g1).c_str());
    // First run: crowns 0.782 against 0.787 by the vote alone (0.672 while any one reliable view
    // seeing through removed a depth: 0.85 of it, as a real survey's crowns fell from 0.728 to
    // 0.644); the ground 0.998 either way.
    ASSERT_GT(c0.completeness, 0.6);
    EXPECT_GE(c1.completeness, 0.95 * c0.completeness)
        << "crowns that a few views see through are removed";
    EXPECT_GE(g1.completeness, g0.completeness - 0.005);
    EXPECT_LE(c1.meanDistance, 1.1 * c0.meanDistance);
}

}  // namespace depth_fusion_trees_test
}  // namespace orb
