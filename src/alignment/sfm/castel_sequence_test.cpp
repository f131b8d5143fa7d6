// Self-calibration and depth on real hand-held photos, with a depth sensor as the yardstick: ViSP's
// castel sequence (30 grey frames of 640 x 480 of a small castle model on a table, a camera of
// known intrinsics and a depth sensor beside it; alignment/sfm/testing/castel_sequence.h) goes
// through the tasks a user runs, at their defaults: AddPhotos, MatchPhotos, AlignCameras (adaptive
// fitting: the focal length and what the block determines are self-calibrated) and
// BuildDenseCloud at half size with its depth maps kept. The calibration found is held to the
// colour camera's; the depth maps and the dense cloud to the sensed depths carried into the colour
// camera, after fitting the scale (the alignment is up to a similarity; depths in a camera's own
// frame need no pose). The sensor gives no poses, so orientations are not scored here.
// The bounds hold what is reached today with a margin; the figures are printed.
// The data come from visp-images-data (scripts/fetch-testdata); the test skips without them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/castel_sequence.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/task_registry.h"

namespace orb {
namespace castel_sequence_test {

using testing::CastelSequence;

// Today's figures (bench/README.md, "Real hand-held sequence"), with a margin: f 5.1 % long, the
// principal point left at the centre (7.3 and 3.9 pixels off), the depth maps' and the cloud's
// median errors 1.6 % and 2.0 %.
constexpr double kFocalErrorPercent = 6.5;
constexpr double kPrincipalPointPixels = 10.0;
constexpr double kDepthMapMedianError = 0.025;
constexpr double kCloudMedianError = 0.03;
// Shares of the depth maps' and the cloud's depths more than 10 % in front of the sensed surface
// (12.2 % and 18.2 %).
constexpr double kDepthMapInFront = 0.16;
constexpr double kCloudInFront = 0.24;

void runTask(const std::string& name, const std::shared_ptr<Chunk>& chunk, const ParamMap& map) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    ASSERT_TRUE(task) << name;
    task->loadParams(map);
    task->applyToChunk(chunk, ProgressCallback());
}

TEST(CastelSequence, SelfCalibratesAndGivesTheSensedDepths) {
    std::string missing;
    const CastelSequence sequence = testing::loadCastelSequence(&missing);
    if (!sequence.found()) {
        GTEST_SKIP() << missing << " missing: run scripts/fetch-testdata (visp-images-data)";
    }
    const ScratchDirectory scratch;
    const std::vector<std::string> copies = testing::copyCastelFrames(sequence, scratch.path());
    std::string paths;
    for (const std::string& p : copies) {
        paths += p + "\n";
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    testing::LogCapture quiet;
    runTask("AddPhotos", chunk, {{"paths", Variant(paths)}});
    ASSERT_EQ(chunk->cameraCount(), testing::kCastelFrames);
    runTask("MatchPhotos", chunk, {});
    const auto start = std::chrono::steady_clock::now();
    runTask("AlignCameras", chunk, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    std::size_t aligned = 0;
    for (const auto& camera : cameras) {
        aligned += camera->base()->hasTransform(0) ? 1 : 0;
    }
    EXPECT_EQ(aligned, testing::kCastelFrames);

    const Calibration truth = testing::colourCalibration(sequence);
    const Calibration found = cameras.front()->base()->sensor()->calibration(0);
    const double fError = 100 * (found.f - truth.f) / truth.f;
    std::printf(
        "[castel] %zu of %zu aligned in %.1f s; f %.2f (truth %.2f, %+.2f %%), "
        "cx %.2f (%.2f), cy %.2f (%.2f), k1 %.4f k2 %.4f k3 %.4f p1 %.5f p2 %.5f\n",
        aligned, cameras.size(), seconds, found.f, truth.f, fError, found.cx, truth.cx, found.cy,
        truth.cy, found.k1, found.k2, found.k3, found.p1, found.p2);
    EXPECT_LT(std::abs(fError), kFocalErrorPercent);
    EXPECT_LT(std::abs(found.cx - truth.cx), kPrincipalPointPixels);
    EXPECT_LT(std::abs(found.cy - truth.cy), kPrincipalPointPixels);
    if (aligned != cameras.size()) {
        return;
    }

    runTask("BuildDenseCloud", chunk, {{"downscale", Variant(2)}, {"store_depth", Variant(true)}});
    ASSERT_TRUE(frame->depthMaps());
    ASSERT_TRUE(frame->denseCloud());
    const testing::SensorScores scores =
        testing::scoreAgainstSensor(sequence, cameras, found, *frame->depthMaps(),
                                    testing::finestLevelPoints(frame->denseCloud()));
    const testing::DepthScore& mapScore = scores.maps;
    const testing::DepthScore& cloudScore = scores.cloud;
    std::printf(
        "[castel] depth maps of %zu cameras: %zu compared, scale %.4f, median error "
        "%.2f %%, %.1f %% more than 10 %% in front\n",
        scores.withMaps, mapScore.samples, mapScore.scale, 100 * mapScore.medianError,
        100 * mapScore.inFrontShare);
    std::printf(
        "[castel] dense cloud: %zu points, %zu seen with a sensed depth, median error "
        "%.2f %%, %.1f %% more than 10 %% in front\n",
        scores.points, cloudScore.samples, 100 * cloudScore.medianError,
        100 * cloudScore.inFrontShare);
    EXPECT_EQ(scores.withMaps, cameras.size());
    EXPECT_GT(mapScore.samples, 100000u);
    EXPECT_LT(mapScore.medianError, kDepthMapMedianError);
    EXPECT_LT(mapScore.inFrontShare, kDepthMapInFront);
    EXPECT_GT(cloudScore.samples, scores.points / 2);
    EXPECT_LT(cloudScore.medianError, kCloudMedianError);
    EXPECT_LT(cloudScore.inFrontShare, kCloudInFront);
}

}  // namespace castel_sequence_test
}  // namespace orb
