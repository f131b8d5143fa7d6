// Depth maps of a scene with a known surface (a ground plane with a box on it), cameras with known
// poses, fused and accumulated into an octree: accuracy and completeness against the true surface.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

#include <memory>
#include <vector>

#include "dense/building/accumulation_grid.h"
#include "dense/building/depth_filter.h"
#include "dense/building/depth_fusion.h"
#include "dense/building/testing/synthetic_scene.h"
#include "dense/storage/dense_points.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_fusion_scene_test {

using V3 = vector3<double>;
using orb::testing::FusionScore;
using orb::testing::SyntheticScene;

constexpr double kCell = 0.1;  // a pixel's footprint on the ground

// Nine cameras 15 above the ground, looking inwards so the box's sides are seen.
std::vector<std::shared_ptr<DepthImage>> renderViews(const SyntheticScene& scene,
                                                     double outlierShare) {
    std::vector<std::shared_ptr<DepthImage>> views;
    unsigned seed = 1;
    for (double y : {-4.0, 0.0, 4.0}) {
        for (double x : {-4.0, 0.0, 4.0}) {
            auto view =
                orb::testing::renderDepth(scene, V3(x, y, 15), V3(x / 2, y / 2, 0), 160, 120, 150);
            if (outlierShare > 0) {
                // Floating blobs a fifth of the way towards the camera.
                orb::testing::addOutliers(*view, seed++, outlierShare, 0.8);
            }
            views.push_back(view);
        }
    }
    return views;
}

// Filters every view against all others (when asked), accumulates and extracts the points.
std::vector<V3> fuseScene(const std::vector<std::shared_ptr<DepthImage>>& views, bool filter) {
    std::vector<WeightedDepth> weighted;
    for (const auto& v : views) {
        weighted.push_back({v, depthWeights(*v)});
    }
    AccumulationInput in;
    for (std::size_t i = 0; i < views.size(); ++i) {
        std::vector<WeightedDepth> others;
        for (std::size_t j = 0; j < views.size(); ++j) {
            if (j != i) {
                others.push_back(weighted[j]);
            }
        }
        in.depthImages.push_back(filter ? filterDepthImage(weighted[i], others) : views[i]);
        in.transforms.push_back(views[i]->transform);
        in.calibrations.push_back(views[i]->calibration);
        in.colourImages.push_back(nullptr);
    }
    Region box;
    box.center = V3(0, 0, 1);
    box.size = V3(20, 20, 4);
    AccumulationGrid grid;
    grid.init(box, kCell);
    in.grid = &grid;
    accumulateDepthImages(in);
    DensePoints octree;
    octree.init({-10, -10, -1, 10, 10, 3}, kCell / 4);
    grid.extractPoints(octree, Matrix4x4::identity());
    return orb::testing::leafPositions(octree);
}

FusionScore score(const SyntheticScene& scene, const std::vector<V3>& points) {
    // Scored on the central part that several cameras see (what one camera alone sees cannot be
    // checked against anything): outliers lie 3 * kCell off the surface; completeness asks for a
    // point within 1.5 cells.
    return orb::testing::scoreFusion(scene, points, 3 * kCell, 1.5 * kCell, 2 * kCell, 6.0);
}

// Bounds set from the first run (clean: mean 0.0125, no outliers, completeness 0.955; with 5 %
// floating outliers: mean 0.026, 0.4 % outliers, completeness 0.954) with some room.
bool accurate(const FusionScore& s) {
    return s.meanDistance < 0.4 * kCell && s.outlierShare < 0.01;
}
bool complete(const FusionScore& s) {
    return s.completeness > 0.94;
}

TEST(DepthFusionScene, CleanDepthMapsGiveAnAccurateCompleteCloud) {
    const SyntheticScene scene;
    ::orb::testing::LogCapture log;
    const FusionScore s = score(scene, fuseScene(renderViews(scene, 0.0), true));
    EXPECT_NE(log.out().find("building point cloud... done in "), std::string::npos);
    EXPECT_GT(s.points, 20000u);
    EXPECT_LT(s.meanDistance, 0.2 * kCell);
    EXPECT_LT(s.outlierShare, 0.001);
    EXPECT_TRUE(complete(s)) << s.completeness;
}

TEST(DepthFusionScene, FilteringRemovesFloatingOutliersThatAccumulationAloneKeeps) {
    const SyntheticScene scene;
    const auto views = renderViews(scene, 0.05);
    const FusionScore filtered = score(scene, fuseScene(views, true));
    EXPECT_TRUE(accurate(filtered)) << filtered.meanDistance << " " << filtered.outlierShare;
    EXPECT_TRUE(complete(filtered)) << filtered.completeness;
    // Without the filter the same depth maps fail the accuracy bounds (mean 0.31, 13 % outliers).
    const FusionScore raw = score(scene, fuseScene(views, false));
    EXPECT_FALSE(accurate(raw)) << raw.meanDistance << " " << raw.outlierShare;
}

TEST(DepthFusionScene, FusedDepthsAreTheSameAtEveryThreadCount) {
    const SyntheticScene scene;
    const auto views = renderViews(scene, 0.05);
    std::vector<WeightedDepth> others;
    for (std::size_t j = 0; j < views.size(); ++j) {
        if (j != 4) {
            others.push_back({views[j], depthWeights(*views[j])});
        }
    }
    const WeightedDepth centre{views[4], depthWeights(*views[4])};
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto one = filterDepthImage(centre, others);
    omp_set_num_threads(4);
    const auto four = filterDepthImage(centre, others);
    omp_set_num_threads(threads);
    ASSERT_EQ(one->pixelCount(), four->pixelCount());
    EXPECT_TRUE(std::equal(one->data, one->data + one->pixelCount(), four->data));
}

}  // namespace depth_fusion_scene_test
}  // namespace orb
