// Self-calibration and depth on a real hand-held sequence with a depth sensor as the yardstick:
// ViSP's castel sequence (visp-images-data, fetched by scripts/fetch-testdata; 30 grey frames of
// 640 x 480 of a small castle model on a table, a camera of known intrinsics, a depth sensor
// beside it; src/alignment/sfm/testing/castel_sequence.h). The frames are copied to a temporary
// folder and go through the tasks a user runs, made by name from parameter maps with their
// defaults: AddPhotos, MatchPhotos, AlignCameras (adaptive fitting: self-calibration) and
// BuildDenseCloud at half size with its depth maps kept. The alignment runs ORB_CB_ALIGN_RUNS times
// (default 3) on the same tie points, each from scratch; its wall times are printed, and the
// calibration of the last run is scored; the initial pair's log gives the pairs that gave a pose
// and those it refined from every start. With ORB_CB_TRUE_CALIBRATION=1 the sensor is given the
// colour camera's calibration as the user's, which alignment keeps: what the depths reach with the
// right camera; ORB_CB_START_F=<pixels> starts self-calibration from that focal length instead of
// AddPhotos' guess (924.5 px: the frames carry no EXIF).
//
// Printed: the focal length and principal point found against the colour camera's (and the
// distortion terms fitted); the wall time of matching, of each alignment and of the dense cloud;
// the depth maps' median relative error against the sensed depths carried into the colour camera
// and their share more than 10 % in front of the sensed surface; the same for the dense cloud's
// points (each against every camera that sees it where the sensor has a depth, the median of its
// ratios). Depths are compared after fitting the scale (the median ratio over the depth maps:
// the alignment is up to a similarity; depths in a camera's own frame need no pose). The sensor
// gives no poses: orientations are not scored. No peer: the sensor is the yardstick. One run of
// the matching and the dense cloud (no rounds). Skips with a message when the data are missing.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment/sfm/testing/castel_sequence.h"
#include "bench_options.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"
#include "tasks/task_registry.h"

namespace {

using namespace orb;

double runTask(const std::string& name, const std::shared_ptr<Chunk>& chunk, const ParamMap& map) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    task->loadParams(map);
    const auto start = std::chrono::steady_clock::now();
    task->applyToChunk(chunk, ProgressCallback());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v ? std::max(0, std::atoi(v)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv);
    std::string missing;
    const testing::CastelSequence sequence = testing::loadCastelSequence(&missing);
    if (!sequence.found()) {
        std::printf("skipped: %s missing: run scripts/fetch-testdata (visp-images-data)\n",
                    missing.c_str());
        return 0;
    }
    const int runs = std::max(1, envInt("ORB_CB_ALIGN_RUNS", 3));
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/castel-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::printf("skipped: no temporary folder\n");
        return 0;
    }
    std::string paths;
    for (const std::string& p : testing::copyCastelFrames(sequence, folder)) {
        paths += p + "\n";
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    std::vector<double> alignSeconds;
    double matchSeconds = 0, denseSeconds = 0;
    std::size_t pairsEvaluated = 0, pairsRefined = 0;  // initial pair candidates, all runs
    {
        testing::LogCapture quiet;
        runTask("AddPhotos", chunk, {{"paths", Variant(paths)}});
        if (const char* f = std::getenv("ORB_CB_START_F"); f != nullptr && std::atof(f) > 0) {
            const std::shared_ptr<Sensor> sensor =
                chunk->frameAt(0)->cameras().front()->base()->sensor();
            Calibration start = sensor->calibration(0);
            start.f = std::atof(f);
            sensor->setCalibration(start, 0);
        }
        if (envInt("ORB_CB_TRUE_CALIBRATION", 0) == 1) {
            chunk->frameAt(0)->cameras().front()->base()->sensor()->setUserCalibration(
                testing::colourCalibration(sequence), 0);
        }
        matchSeconds = runTask("MatchPhotos", chunk, {});
        const std::shared_ptr<PointCloud> matches = chunk->frameAt(0)->pointCloud()->copyCloud();
        for (int r = 0; r < runs; ++r) {
            chunk->frameAt(0)->setPointCloud(matches->copyCloud());
            alignSeconds.push_back(runTask("AlignCameras", chunk, {}));
        }
        const std::string log = quiet.out();
        for (const auto& [text, count] :
             {std::pair<const char*, std::size_t*>{"robust from ", &pairsEvaluated},
              {"from every start", &pairsRefined}}) {
            for (std::size_t at = log.find(text); at != std::string::npos;
                 at = log.find(text, at + 1)) {
                ++*count;
            }
        }
        denseSeconds = runTask("BuildDenseCloud", chunk,
                               {{"downscale", Variant(2)}, {"store_depth", Variant(true)}});
    }
    std::filesystem::remove_all(folder);
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    std::size_t aligned = 0;
    for (const auto& camera : cameras) {
        aligned += camera->base()->hasTransform(0) ? 1 : 0;
    }
    const Calibration truth = testing::colourCalibration(sequence);
    const Calibration found = cameras.front()->base()->sensor()->calibration(0);
    std::printf("castel: %zu frames of 640 x 480, %zu aligned\n", cameras.size(), aligned);
    std::printf("  f   %9.2f  truth %9.2f  %+6.2f %%\n", found.f, truth.f,
                100 * (found.f - truth.f) / truth.f);
    std::printf("  cx  %9.2f  truth %9.2f  %+6.2f px\n", found.cx, truth.cx, found.cx - truth.cx);
    std::printf("  cy  %9.2f  truth %9.2f  %+6.2f px\n", found.cy, truth.cy, found.cy - truth.cy);
    std::printf("  k1 %.5f k2 %.5f k3 %.5f p1 %.6f p2 %.6f b1 %.4f b2 %.4f\n", found.k1, found.k2,
                found.k3, found.p1, found.p2, found.b1, found.b2);
    std::printf("  orientations: not scored (the sensor gives no poses)\n");
    std::printf("  matching %.2f s; alignment", matchSeconds);
    for (const double s : alignSeconds) {
        std::printf(" %.2f", s);
    }
    std::vector<double> sorted = alignSeconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf(" s (median %.2f); dense cloud %.2f s\n", sorted[sorted.size() / 2], denseSeconds);
    std::printf(
        "  initial pair: %zu pairs gave a pose a run, %zu of them refined from every start\n",
        pairsEvaluated / alignSeconds.size(), pairsRefined / alignSeconds.size());
    if (aligned != cameras.size() || !frame->depthMaps() || !frame->denseCloud()) {
        std::printf("  no depth scores: not every frame aligned or no dense cloud\n");
        return 0;
    }
    const testing::SensorScores scores =
        testing::scoreAgainstSensor(sequence, cameras, found, *frame->depthMaps(),
                                    testing::finestLevelPoints(frame->denseCloud()));
    std::printf(
        "  depth maps (%zu cameras, half size): %zu depths compared, scale %.5f, median "
        "error %.2f %%, %.1f %% more than 10 %% in front\n",
        scores.withMaps, scores.maps.samples, scores.maps.scale, 100 * scores.maps.medianError,
        100 * scores.maps.inFrontShare);
    std::printf(
        "  dense cloud: %zu points, %zu seen where the sensor has a depth, median error "
        "%.2f %%, %.1f %% more than 10 %% in front\n",
        scores.points, scores.cloud.samples, 100 * scores.cloud.medianError,
        100 * scores.cloud.inFrontShare);
    std::printf(
        "  away from the sensor's depth edges (%d px): depth maps %zu, median error %.2f "
        "%%, %.1f %% in front; dense cloud %zu, median error %.2f %%, %.1f %% in front\n",
        testing::kEdgeRadius, scores.mapsAwayFromEdges.samples,
        100 * scores.mapsAwayFromEdges.medianError, 100 * scores.mapsAwayFromEdges.inFrontShare,
        scores.cloudAwayFromEdges.samples, 100 * scores.cloudAwayFromEdges.medianError,
        100 * scores.cloudAwayFromEdges.inFrontShare);
    return 0;
}
