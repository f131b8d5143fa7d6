#include "dense/depth/single_worker_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dense/depth/camera_depth.h"
#include "dense/depth/camera_pair_selection.h"
#include "dense/depth/depth_resampling.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "document/components/projections_cache.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace single_worker_depth_test {

using orb::testing::SyntheticStereoScene;

// Two or three cameras over a tilted plane with photos on disk and tie points of camera 0's view.
struct TiedScene {
    ScratchDirectory folder;
    SyntheticStereoScene scene;

    explicit TiedScene(const std::vector<vector3<double>>& centres)
        : scene(centres, 160, 120, 160, 10, 0.1) {
        EXPECT_TRUE(scene.writePhotos(folder.path()));
        scene.addTiePoints(scene.surfacePoints(8));
    }
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// One explicit pair: its depth lies in camera A's rectified geometry and, resampled, on the
// plane (within 2 %: at 160 pixels and a disparity near 13, 1 % is an eighth of a pixel); with a
// point threshold above the common points it is refused.
TEST(WorkerBuildPairDepthMap, DepthOfOnePairAndTheThreshold) {
    orb::testing::LogCapture log;
    TiedScene s({{0, 0, 0}, {0.8, 0, 0}});
    DepthWorkerContext worker;
    worker.settings.pointThreshold = 10;
    DepthImage depth(0, 0);
    const auto& cams = s.scene.cameras;
    workerBuildPairDepthMap(worker, s.scene.frame, s.scene.frame->pointCloud(), cams[0], cams[1],
                            depth, ProgressCallback());
    EXPECT_EQ(depth.calibration.type, Calibration::transverse_spherical);
    DepthImage ideal(0, 0);
    ideal.resize(160, 120);
    ideal.calibration = idealCalibration(s.scene.calibration, 1);
    ideal.transform = cams[0]->base()->storedTransform();
    resampleDepth(depth, ideal);
    std::size_t valid = 0, good = 0;
    for (std::uint64_t y = 0; y < 120; ++y) {
        for (std::uint64_t x = 0; x < 160; ++x) {
            if (ideal.at(x, y) != 0) {
                ++valid;
                const double truth = s.scene.trueDepth(0, x + 0.5, y + 0.5);
                good += std::fabs(ideal.at(x, y) - truth) <= 0.02 * truth;
            }
        }
    }
    EXPECT_GT(valid, 160u * 120u / 2);
    EXPECT_GT(double(good) / valid, 0.9);

    // Just inside (the threshold equals the common points) and just outside.
    std::vector<vector3<float>> common;
    ProjectionsCache cache(s.scene.frame->pointCloud(), 2);
    commonTiePoints(cams[0], cams[1], cache, worker.settings, trackPoints(*s.scene.frame), common);
    worker.settings.pointThreshold = static_cast<std::int32_t>(common.size());
    EXPECT_EQ(errorOf([&] {
                  workerBuildPairDepthMap(worker, s.scene.frame, s.scene.frame->pointCloud(),
                                          cams[0], cams[1], depth, ProgressCallback());
              }),
              "");
    worker.settings.pointThreshold = static_cast<std::int32_t>(common.size()) + 1;
    EXPECT_EQ(errorOf([&] {
                  workerBuildPairDepthMap(worker, s.scene.frame, s.scene.frame->pointCloud(),
                                          cams[0], cams[1], depth, ProgressCallback());
              }),
              "Not enough matching points");
}

// A frame of two usable cameras gives one depth map with allCameras set, one per camera without.
TEST(WorkerBuildDepthMaps, TwoCameraFrame) {
    orb::testing::LogCapture log;
    TiedScene s({{0, 0, 0}, {0.8, 0, 0}});
    for (const int all : {1, 0}) {
        DepthWorkerContext worker;
        worker.settings.pointThreshold = 10;
        worker.settings.allCameras = all;
        std::vector<std::shared_ptr<DepthImage>> out;
        workerBuildAllDepthMaps(worker, s.scene.frame, out, ProgressCallback());
        EXPECT_EQ(out.size(), all ? 1u : 2u);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0]->width, 160u);
    }
}

// One camera against candidates: without a candidate pair, "Empty image pairs list".
TEST(WorkerBuildDepthMap, OneCamera) {
    orb::testing::LogCapture log;
    TiedScene s({{0, 0, 0}, {0.8, 0, 0}, {-0.8, 0, 0}});
    DepthWorkerContext worker;
    worker.settings.pointThreshold = 10;
    DepthImage depth(0, 0);
    const auto& cams = s.scene.cameras;
    workerBuildDepthMap(worker, s.scene.frame, cams, cams[0], depth, ProgressCallback());
    EXPECT_EQ(depth.width, 160u);
    EXPECT_GT(countValidDepths(depth), 160 * 120 / 2);
    EXPECT_EQ(errorOf([&] {
                  workerBuildDepthMap(worker, s.scene.frame, {cams[0]}, cams[0], depth,
                                      ProgressCallback());
              }),
              "Empty image pairs list");
}

}  // namespace single_worker_depth_test
}  // namespace orb
