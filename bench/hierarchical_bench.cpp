// The scale of hierarchical alignment: a synthetic aerial block (cameras on a grid of 100 columns,
// 35 m apart, 100 m above the ground, one frame sensor of 1600 x 1200 pixels, tie points already
// matched into tracks with 0.5 pixel noise: no photos) is put into a chunk, and the graph stages
// of hierarchical alignment run on it: `buildMatchGraph`, `partitionCameraGraph`,
// `computeBlockMatchCounts` and `buildCameraBlocks` (on blocks of the partition loaded with their
// true poses, as stage 1 leaves them), then the whole `alignHierarchical` on the raw chunk, once
// at a quarter of the size and once at the full size, with its parts (stage 1, merge refinements,
// final filtering) read from its log.
//
// For every stage the program prints wall and processor time, the most heap held above the stage's
// start (allocation counting of fair_comparison.h), the peak resident set (VmHWM, reset before the
// stage), and the entries and bytes of each table indexed by a pair of cameras or blocks. The
// match graph and the partition also run at a quarter and half the size, under Google Benchmark
// (warm-up calls, then timed calls), so that the growth with the camera count is measured rather
// than assumed; the program prints the exponents and the extrapolation to 50,000 cameras. There is
// no peer: no field library partitions a camera graph this way.
//
// Environment: ORB_HB_CAMERAS (default 5000), ORB_HB_POINTS_PER_CAMERA (tie points per camera of
// the scene, default 50, about 400 observed per photo), ORB_HB_THREADS (default 4), ORB_HB_FULL=0
// skips the whole alignment (minutes at 5,000 cameras), ORB_HB_LOG (the alignment's own log,
// default /tmp/hierarchical_bench.log).

#include <benchmark/benchmark.h>

#include "fair_comparison.h"
#include "sfm_bench_support.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/camera_graph.h"
#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/match_graph.h"
#include "alignment/sfm/point_triangulation.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

const int kCameras = envInt("ORB_HB_CAMERAS", 5000);
const int kPointsPerCamera = envInt("ORB_HB_POINTS_PER_CAMERA", 50);
const int kThreads = envInt("ORB_HB_THREADS", 4);
constexpr int kColumns = 100;
constexpr double kSpacing = 35;
// Cameras of the estimate.
constexpr double kTargetCameras = 50000;

// --- measuring ---

// Lowers the recorded peak resident set to the current one (Linux: "5" into clear_refs).
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Processor time of the process so far (all threads, user and system), seconds.
double processorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Wall time, processor time, heap above the start (peak and kept), and peak resident set of one
// stage.
class StageMeter {
  public:
    StageMeter() {
        resetPeakResident();
        bench::detail::AllocationCounts& c = bench::detail::counts();
        c.live = 0;
        c.peak = 0;
        c.allocated = 0;
        c.calls = 0;
        c.on = true;
        startCpu_ = processorSeconds();
        start_ = std::chrono::steady_clock::now();
    }
    void stop() {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        cpuSeconds = processorSeconds() - startCpu_;
        bench::detail::AllocationCounts& c = bench::detail::counts();
        c.on = false;
        peakHeapMB = static_cast<double>(c.peak.load()) / 1e6;
        keptHeapMB = static_cast<double>(c.live.load()) / 1e6;
        residentMB = bench::peakResidentSelfMB();
    }
    double seconds = 0;
    double cpuSeconds = 0;  // processor time of all threads
    double peakHeapMB = 0;  // most heap held above the start
    double keptHeapMB = 0;  // heap still held at the end: what the stage's results take
    double residentMB = 0;  // peak resident set of the process during the stage

  private:
    std::chrono::steady_clock::time_point start_;
    double startCpu_ = 0;
};

void printStage(const char* name, const StageMeter& m) {
    std::printf(
        "  %-26s %9.3f s (cpu %9.2f s)  peak heap %8.1f MB  kept %8.1f MB  peak RSS %7.0f MB\n",
        name, m.seconds, m.cpuSeconds, m.peakHeapMB, m.keptHeapMB, m.residentMB);
}

// --- the scene ---

struct Scene {
    testing::SyntheticBlock truth;
    std::shared_ptr<Chunk> chunk;  // tie points only: no pose, no point coordinates
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::size_t observations = 0;
    double size = 0;  // diagonal of the camera grid, metres
};

testing::SyntheticOptions sceneOptions(int cameras) {
    testing::SyntheticOptions o;
    o.aerial = true;
    o.cameras = cameras;
    o.points = cameras * kPointsPerCamera;
    o.gridColumns = kColumns;
    o.spacing = kSpacing;
    o.sensorTypes = {Calibration::frame};
    o.markers = 0;
    o.noise = 0.5;
    o.seed = 11;
    return o;
}

// Camera-to-chunk transform of a block camera: columns are the camera axes (rows of the
// world-to-camera rotation), the last column its centre.
Matrix4x4 cameraTransform(const CameraBlock& b, std::size_t c) {
    Matrix4x4 m = Matrix4x4::identity();
    const BlockCamera& camera = b.cameras[c];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = camera.rotation[3 * j + i];
        }
        m(i, 3) = b.stations[camera.station].position[i];
    }
    return m;
}

// A chunk holding the block's cameras and tracks (observations of `observed`, the noisy ones).
// With `posed`, the cameras carry their true poses and the points their true coordinates, valid.
std::shared_ptr<Chunk> makeChunk(const testing::SyntheticBlock& s, bool posed,
                                 std::vector<std::shared_ptr<CameraBase>>* cameras) {
    const CameraBlock& b = s.block;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    const Calibration& cal = s.truth.sensors[0].calibration;
    sensor->setSize(static_cast<std::uint64_t>(cal.width), static_cast<std::uint64_t>(cal.height),
                    0);
    sensor->setCalibration(cal, 0);
    std::vector<std::shared_ptr<CameraBase>> made;
    for (std::size_t c = 0; c < b.cameras.size(); ++c) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setLabel("C" + std::to_string(c));
        if (posed) {
            camera->setTransform(cameraTransform(s.truth, c));
        }
        made.push_back(camera);
    }
    std::vector<std::shared_ptr<PointCloud::Projections>> projections(b.cameras.size());
    for (auto& p : projections) {
        p = std::make_shared<PointCloud::Projections>();
    }
    for (const BlockObservation& ob : b.obs) {
        PointCloud::Projection pr;
        pr.coord[0] = ob.x;
        pr.coord[1] = ob.y;
        pr.size = 1;
        pr.track_id = ob.track;
        projections[b.images[ob.image].camera]->elements.push_back(pr);
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(b.tracks.size());
    cloud->setTracks(tracks);
    for (std::size_t c = 0; c < made.size(); ++c) {
        cloud->setProjections(made[c]->key, projections[c], 0);
    }
    auto points = std::make_shared<PointCloud::Points>();
    if (posed) {
        for (const BlockPoint& p : s.truth.points) {
            PointCloud::Point q;
            for (int i = 0; i < 3; ++i) {
                q.coord[i] = static_cast<float>(p.position[i]);
            }
            q.flags = PointCloud::Point::kValid;
            q.track_id = p.track;
            points->elements.push_back(q);
        }
    }
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    if (cameras != nullptr) {
        *cameras = std::move(made);
    }
    return chunk;
}

std::unique_ptr<Scene> makeScene(int cameras) {
    auto s = std::make_unique<Scene>();
    s->truth = testing::makeSyntheticBlock(sceneOptions(cameras));
    s->chunk = makeChunk(s->truth, false, &s->cameras);
    s->observations = s->truth.block.obs.size();
    const double w = (kColumns - 1) * kSpacing;
    const double h = ((cameras + kColumns - 1) / kColumns - 1) * kSpacing;
    s->size = std::hypot(w, h);
    return s;
}

// What a user's camera alignment task would pass (mean image size (1600 + 1200) / 2), hierarchical.
AlignmentParams userParams() {
    return bench::userAlignmentParams(1400, AlignmentMethod::Hierarchical);
}

// --- Google Benchmark runs: the two graph stages at three sizes ---

std::map<int, std::unique_ptr<Scene>>& scenes() {
    static std::map<int, std::unique_ptr<Scene>> s;
    return s;
}

Scene& sceneOf(int cameras) {
    auto& s = scenes()[cameras];
    if (!s) {
        s = makeScene(cameras);
    }
    return *s;
}

void BM_MatchGraph(benchmark::State& state) {
    Scene& s = sceneOf(static_cast<int>(state.range(0)));
    const KeySet keys = s.chunk->cameraKeys();
    MatchGraph graph;
    bench::timeCalls(state, [&] { buildMatchGraph(userParams(), *s.chunk, keys, graph); });
    state.counters["pairs"] = static_cast<double>(graph.size());
}

void BM_Partition(benchmark::State& state) {
    Scene& s = sceneOf(static_cast<int>(state.range(0)));
    const KeySet keys = s.chunk->cameraKeys();
    MatchGraph graph;
    buildMatchGraph(userParams(), *s.chunk, keys, graph);
    std::vector<KeySet> groups;
    bench::LogTo quiet("/dev/null");
    bench::timeCalls(state, [&] {
        groups.clear();
        partitionCameraGraph(userParams(), *s.chunk, keys, graph, groups);
    });
    state.counters["groups"] = static_cast<double>(groups.size());
}

// Heap still held after `call` that was not held before it: what its results take.
template <class Call>
double keptBytes(Call&& call) {
    bench::detail::AllocationCounts& c = bench::detail::counts();
    c.live = 0;
    c.on = true;
    call();
    c.on = false;
    return static_cast<double>(c.live.load());
}

struct TableFigures {
    double entries = 0;
    double bytes = 0;
};

// Fitted exponent of y against x from the first and last of three sizes.
double exponent(double x0, double y0, double x1, double y1) {
    return std::log(y1 / y0) / std::log(x1 / x0);
}

// Where the time of one whole alignment went, read from its log: the incremental alignments of
// stage 1 ("finished sfm in"), the refinements of the merge passes and of the final join
// ("optimized in" before "final block size"), and the final filtering (after it).
struct WholeParts {
    double groups = 0;
    double merges = 0;
    double filtering = 0;
    double blockCounts = 0;    // "calculating match counts... done in"
    double pairAlignment = 0;  // "overlapping groups selected in"
};

WholeParts partsOfLog(const std::string& path, std::streamoff from) {
    WholeParts parts;
    std::ifstream f(path);
    f.seekg(from);
    std::string line;
    bool merging = false;
    bool final = false;
    auto secondsAfter = [&](const char* text, double& into) {
        const std::size_t at = line.find(text);
        if (at != std::string::npos) {
            into += std::atof(line.c_str() + at + std::strlen(text));
            return true;
        }
        return false;
    };
    while (std::getline(f, line)) {
        merging = merging || line.rfind("scheduled ", 0) == 0;
        final = final || line.rfind("final block size", 0) == 0;
        double t = 0;
        if (secondsAfter("finished sfm in ", t) && !merging && !final) {
            parts.groups += t;
        } else if (secondsAfter("optimized in ", t) && !final) {
            parts.merges += merging ? t : 0;
        } else if (final) {
            (void)secondsAfter("optimized in ", parts.filtering);
        }
        (void)secondsAfter("calculating match counts... done in ", parts.blockCounts);
        (void)secondsAfter("overlapping groups selected in ", parts.pairAlignment);
    }
    return parts;
}

struct Whole {
    StageMeter meter;
    WholeParts parts;
};

// The whole hierarchical alignment of the scene's raw chunk, measured, with its result checked
// against the truth.
Whole alignWhole(Scene& s, const std::string& logPath) {
    Whole w;
    const std::streamoff logStart = [&] {
        std::ifstream f(logPath, std::ios::ate);
        return f ? static_cast<std::streamoff>(f.tellg()) : std::streamoff(0);
    }();
    HierarchicalReport report;
    bool ok = false;
    {
        bench::LogTo log(logPath);
        StageMeter m;
        ok = alignHierarchical(userParams(), s.chunk, s.chunk->cameraKeys(), ProgressCallback(),
                               &report);
        m.stop();
        w.meter = m;
    }
    w.parts = partsOfLog(logPath, logStart);
    const std::string name = "alignHierarchical " + std::to_string(s.cameras.size());
    printStage(name.c_str(), w.meter);
    std::printf(
        "    stage 1 %.1f s, merge refinements %.1f s, final filtering %.1f s; block match counts "
        "%.2f s, pair alignments %.2f s\n",
        w.parts.groups, w.parts.merges, w.parts.filtering, w.parts.blockCounts,
        w.parts.pairAlignment);
    std::vector<bench::Pose> estimated, truth;
    for (std::size_t c = 0; c < s.cameras.size(); ++c) {
        if (!s.cameras[c]->hasTransform()) {
            continue;
        }
        bench::Pose e, t;
        const Matrix4x4 m = s.cameras[c]->storedTransform();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                e.rotation[3 * i + j] = m(j, i);
            }
            e.centre[i] = m(i, 3);
        }
        const BlockCamera& camera = s.truth.truth.cameras[c];
        std::copy(camera.rotation, camera.rotation + 9, t.rotation);
        const double* centre = s.truth.truth.stations[camera.station].position;
        std::copy(centre, centre + 3, t.centre);
        estimated.push_back(e);
        truth.push_back(t);
    }
    const bench::PoseErrors e = bench::poseErrors(estimated, truth, s.size);
    std::printf(
        "    result %s: %llu blocks after merging, final block %llu cameras, %zu of %zu aligned; "
        "against the truth after a similarity fit: rotation mean %.4f, max %.4f deg; position "
        "rms %.4f%%, max %.4f%% of the scene size (%.0f m)\n",
        ok ? "true" : "false", static_cast<unsigned long long>(report.blocks),
        static_cast<unsigned long long>(report.finalBlockCameras), estimated.size(),
        s.cameras.size(), e.rotationMeanDegrees, e.rotationMaxDegrees, e.positionRmsPercent,
        e.positionMaxPercent, s.size);
    return w;
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::startFairRuns(&argc, argv);
    bench::setThreads(kThreads);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string logPath = std::getenv("ORB_HB_LOG") != nullptr
                                    ? std::getenv("ORB_HB_LOG")
                                    : "/tmp/hierarchical_bench.log";

    std::ofstream(logPath, std::ios::trunc).close();
    const int sizes[3] = {kCameras / 4, kCameras / 2, kCameras};
    for (int n : sizes) {
        benchmark::RegisterBenchmark("ours/match_graph", BM_MatchGraph)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    for (int n : sizes) {
        benchmark::RegisterBenchmark("ours/partition", BM_Partition)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    std::printf(
        "synthetic aerial blocks: %d columns, %.0f m apart, %d tie points per camera, 0.5 px "
        "noise, %d threads\n",
        kColumns, kSpacing, kPointsPerCamera, kThreads);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Table sizes at each size: the match graph, the partition's camera links and its first
    // group link table. Sparse tables grow like the camera count; dense ones like its square.
    std::printf("\ntables indexed by camera pair (entries; bytes):\n");
    std::printf("  %8s %8s %12s | %10s %10s | %10s %10s | %10s %10s\n", "cameras", "groups",
                "observations", "matchgraph", "MB", "partition", "MB", "groupwts", "MB");
    TableFigures graphAt[3], linksAt[3], groupAt[3];
    double matchSeconds[3], partitionSeconds[3];
    for (int i = 0; i < 3; ++i) {
        Scene& s = sceneOf(sizes[i]);
        const KeySet keys = s.chunk->cameraKeys();
        MatchGraph graph;
        const double graphBytes =
            keptBytes([&] { buildMatchGraph(userParams(), *s.chunk, keys, graph); });
        graphAt[i] = {static_cast<double>(graph.size()), graphBytes};
        std::vector<WeightedPair> links;
        for (const auto& [pair, count] : graph) {
            links.push_back({pair.first, pair.second, count});
        }
        CameraGraphPartition partition;
        const double initBytes = keptBytes([&] { partition.init(keys.size(), links); });
        const GroupWeights weights = partition.groupWeights(partition.groups());
        linksAt[i] = {static_cast<double>(partition.linkEntryCount()), initBytes};
        groupAt[i] = {static_cast<double>(weights.links.size()),
                      static_cast<double>(weights.links.capacity() * sizeof(WeightedPair))};
        std::vector<KeySet> groups;
        {
            bench::LogTo quiet("/dev/null");
            partitionCameraGraph(userParams(), *s.chunk, keys, graph, groups);
        }
        std::printf("  %8d %8zu %12zu | %10.0f %10.2f | %10.0f %10.2f | %10.0f %10.2f\n", sizes[i],
                    groups.size(), s.observations, graphAt[i].entries, graphAt[i].bytes / 1e6,
                    linksAt[i].entries, linksAt[i].bytes / 1e6, groupAt[i].entries,
                    groupAt[i].bytes / 1e6);
        const std::string arg = "/" + std::to_string(sizes[i]) + "/iterations:3/real_time";
        matchSeconds[i] = reporter.time("ours/match_graph" + arg) / 1e3;
        partitionSeconds[i] = reporter.time("ours/partition" + arg) / 1e3;
    }
    const double x0 = sizes[0], x1 = sizes[2];
    std::printf("growth exponent from %d to %d cameras (1 = linear, 2 = square):\n", sizes[0],
                sizes[2]);
    std::printf("  match graph entries %.2f, partition links %.2f, group links %.2f\n",
                exponent(x0, graphAt[0].entries, x1, graphAt[2].entries),
                exponent(x0, linksAt[0].entries, x1, linksAt[2].entries),
                exponent(x0, groupAt[0].entries, x1, groupAt[2].entries));
    std::printf("  time: match graph %.2f, partition %.2f\n",
                exponent(x0, matchSeconds[0], x1, matchSeconds[2]),
                exponent(x0, partitionSeconds[0], x1, partitionSeconds[2]));

    // One measured pass of every stage at the full size.
    Scene& s = sceneOf(kCameras);
    const KeySet keys = s.chunk->cameraKeys();
    std::printf("\nstages at %d cameras (%zu tracks, %zu observations), one measured pass:\n",
                kCameras, s.truth.block.points.size(), s.observations);
    MatchGraph graph;
    {
        StageMeter m;
        buildMatchGraph(userParams(), *s.chunk, keys, graph);
        m.stop();
        printStage("buildMatchGraph", m);
    }
    std::vector<KeySet> groups;
    {
        bench::LogTo quiet(logPath);
        StageMeter m;
        partitionCameraGraph(userParams(), *s.chunk, keys, graph, groups);
        m.stop();
        printStage("partitionCameraGraph", m);
    }
    // Stage-1 blocks as alignment leaves them: the groups with their true poses and points.
    std::vector<std::shared_ptr<CameraBlock>> blocks;
    {
        std::vector<std::shared_ptr<CameraBase>> unused;
        const std::shared_ptr<Chunk> posed = makeChunk(s.truth, true, &unused);
        StageMeter m;
        for (const KeySet& group : groups) {
            auto block = std::make_shared<CameraBlock>();
            loadFromChunk(*block, posed, group);
            loadPoints(*block, posed);
            updateFootprints(*block);
            blocks.push_back(std::move(block));
        }
        m.stop();
        printStage("load group blocks (posed)", m);
    }
    BlockMatchCounts counts;
    {
        StageMeter m;
        computeBlockMatchCounts(userParams(), blocks, counts);
        m.stop();
        printStage("computeBlockMatchCounts", m);
        std::printf("    %zu blocks, %zu block pairs share tracks (of %zu pairs)\n", blocks.size(),
                    counts.size(), blocks.size() * (blocks.size() - 1) / 2);
    }
    std::vector<MergeGroup> plan;
    {
        AlignmentSettings settings;
        toAlignmentSettings(userParams(), settings);
        bench::LogTo log(logPath);
        StageMeter m;
        buildCameraBlocks(userParams(), blocks, plan, settings);
        m.stop();
        printStage("buildCameraBlocks", m);
    }
    std::printf("    %zu merge groups from %zu blocks\n", plan.size(), blocks.size());
    blocks.clear();

    const double graphPairsPerCamera = graphAt[2].entries / kCameras;
    const double ratio = kTargetCameras / kCameras;
    std::printf("\nestimate for %.0f cameras (the same block shape and density):\n",
                kTargetCameras);
    std::printf(
        "  match graph: %.0f pairs (%.1f per camera), %.0f MB; partition links %.0f MB; "
        "group links %.0f MB\n",
        graphPairsPerCamera * kTargetCameras, graphPairsPerCamera, graphAt[2].bytes * ratio / 1e6,
        linksAt[2].bytes * ratio / 1e6, groupAt[2].bytes * ratio / 1e6);
    const double eMatch = exponent(x0, matchSeconds[0], x1, matchSeconds[2]);
    const double ePart = exponent(x0, partitionSeconds[0], x1, partitionSeconds[2]);
    std::printf("  time: match graph %.1f s, partition %.1f s (measured exponents %.2f, %.2f)\n",
                matchSeconds[2] * std::pow(ratio, eMatch),
                partitionSeconds[2] * std::pow(ratio, ePart), eMatch, ePart);
    std::printf(
        "  a dense N x N table would take %.0f MB per 4-byte and %.0f MB per 8-byte entry\n",
        4 * kTargetCameras * kTargetCameras / 1e6, 8 * kTargetCameras * kTargetCameras / 1e6);

    if (envInt("ORB_HB_FULL", 1) == 0) {
        std::printf("\nwhole alignment skipped (ORB_HB_FULL=0)\n");
        return 0;
    }
    std::printf(
        "\nwhole hierarchical alignment at %d and %d cameras (one measured run each; log in %s):\n",
        sizes[0], sizes[2], logPath.c_str());
    const Whole small = alignWhole(sceneOf(sizes[0]), logPath);
    const Whole large = alignWhole(s, logPath);
    const double r = kTargetCameras / static_cast<double>(sizes[2]);
    auto extrapolate = [&](double y0, double y1) {
        return y1 * std::pow(r, exponent(x0, y0, x1, y1));
    };
    std::printf("estimate for %.0f cameras from these two runs (growth exponent in brackets):\n",
                kTargetCameras);
    std::printf("  wall %.0f s (%.2f), cpu %.0f s (%.2f), peak heap %.0f MB (%.2f)\n",
                extrapolate(small.meter.seconds, large.meter.seconds),
                exponent(x0, small.meter.seconds, x1, large.meter.seconds),
                extrapolate(small.meter.cpuSeconds, large.meter.cpuSeconds),
                exponent(x0, small.meter.cpuSeconds, x1, large.meter.cpuSeconds),
                extrapolate(small.meter.peakHeapMB, large.meter.peakHeapMB),
                exponent(x0, small.meter.peakHeapMB, x1, large.meter.peakHeapMB));
    std::printf(
        "  of the wall time: stage 1 %.0f s (%.2f), merge refinements %.0f s (%.2f), final "
        "filtering %.0f s (%.2f)\n",
        extrapolate(small.parts.groups, large.parts.groups),
        exponent(x0, small.parts.groups, x1, large.parts.groups),
        extrapolate(small.parts.merges, large.parts.merges),
        exponent(x0, small.parts.merges, x1, large.parts.merges),
        extrapolate(small.parts.filtering, large.parts.filtering),
        exponent(x0, small.parts.filtering, x1, large.parts.filtering));
    // The bundle adjustments outgrow the rest; extrapolated part by part (the rest of the wall
    // time, loading and track evaluation, linearly) they give the larger, likelier figure.
    const double rest =
        large.meter.seconds - large.parts.groups - large.parts.merges - large.parts.filtering;
    std::printf("  part by part (stage 1 and the rest linear): %.0f s\n",
                (large.parts.groups + std::max(0.0, rest)) * r +
                    extrapolate(small.parts.merges, large.parts.merges) +
                    extrapolate(small.parts.filtering, large.parts.filtering));
    return 0;
}
