// The document model at scale: adding cameras to a chunk, copying the chunk, and asking every
// camera whether it sees one point, at 1,000, 10,000 and 100,000 cameras. The peer is the floor
// of any document: the same camera records (label, pose, shared sensor) in a plain vector and a
// bare pinhole projection over them; the ratios show what the document's tables, locks, frames
// and signals cost on top. Time and peak heap are printed per camera so that linear growth shows.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"

namespace orb {

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kFocal = 5000;
const vector3<double> kQuery(3, -2, 0);

// Camera i on a ring of radius 30 at height 40, looking at a point of the ground that turns
// twice around the origin as i goes round, so that about half the cameras see the query point.
Matrix4x4 poseOf(std::int64_t i, std::int64_t n) {
    const double a = 2 * M_PI * double(i) / double(n);
    const vector3<double> centre(30 * std::sin(a), -30 * std::cos(a), 40);
    const vector3<double> target(20 * std::cos(2 * a), 20 * std::sin(2 * a), 0);
    const vector3<double> z = (target - centre) / (target - centre).norm();
    const vector3<double> up(0, 0, 1);
    const vector3<double> x = z.cross(up) / z.cross(up).norm();
    const vector3<double> y = z.cross(x);
    Matrix4x4 m;
    for (int k = 0; k < 3; ++k) {
        m(k, 0) = x[k];
        m(k, 1) = y[k];
        m(k, 2) = z[k];
        m(k, 3) = centre[k];
    }
    m(3, 3) = 1;
    return m;
}

std::shared_ptr<Chunk> buildChunk(std::int64_t n) {
    auto chunk = Chunk::create();
    (void)chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(kWidth, kHeight, 0);
    Calibration cal = sensor->initialCalibration(0);
    cal.f = kFocal;
    sensor->setCalibration(cal, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        auto c = chunk->addCamera();
        c->setLabel("IMG_" + std::to_string(i));
        c->setSensor(sensor);
        c->setTransform(poseOf(i, n));
    }
    return chunk;
}

// The peer's records: what a camera of a document holds at the least.
struct PlainSensor {
    double f = kFocal;
    int width = kWidth;
    int height = kHeight;
};

struct PlainCamera {
    std::string label;
    Matrix4x4 transform;
    std::shared_ptr<PlainSensor> sensor;
};

std::vector<PlainCamera> buildPlain(std::int64_t n) {
    std::vector<PlainCamera> cams;
    auto sensor = std::make_shared<PlainSensor>();
    for (std::int64_t i = 0; i < n; ++i) {
        cams.push_back({"IMG_" + std::to_string(i), poseOf(i, n), sensor});
    }
    return cams;
}

// A bare pinhole visibility test: the point in camera space, in front, inside the image.
bool plainVisible(const PlainCamera& c, const vector3<double>& p) {
    const Matrix4x4& m = c.transform;
    const vector3<double> d(p.x - m(0, 3), p.y - m(1, 3), p.z - m(2, 3));
    const double x = m(0, 0) * d.x + m(1, 0) * d.y + m(2, 0) * d.z;
    const double y = m(0, 1) * d.x + m(1, 1) * d.y + m(2, 1) * d.z;
    const double z = m(0, 2) * d.x + m(1, 2) * d.y + m(2, 2) * d.z;
    if (!(z > 0)) {
        return false;
    }
    const double u = c.sensor->f * x / z + c.sensor->width / 2.0;
    const double v = c.sensor->f * y / z + c.sensor->height / 2.0;
    return u >= 0 && u < c.sensor->width && v >= 0 && v < c.sensor->height;
}

void BM_AddCameras(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(buildChunk(n)); });
}

void BM_AddCamerasPeer(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(buildPlain(n)); });
}

void BM_CopyChunk(benchmark::State& state) {
    const auto chunk = buildChunk(state.range(0));
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(chunk->copy()); });
}

void BM_CopyChunkPeer(benchmark::State& state) {
    const auto cams = buildPlain(state.range(0));
    bench::timeCalls(state, [&] {
        // Deep copy: every record and its own sensor record, as the chunk copy makes them.
        std::vector<PlainCamera> copy;
        copy.reserve(cams.size());
        auto sensor = std::make_shared<PlainSensor>(*cams.front().sensor);
        for (const auto& c : cams) {
            copy.push_back({c.label, c.transform, sensor});
        }
        benchmark::DoNotOptimize(copy);
    });
}

std::int64_t countVisible(const std::vector<std::shared_ptr<CameraBase>>& cams) {
    std::int64_t seen = 0;
    for (const auto& c : cams) {
        seen += c->projectVisible(kQuery, 0) ? 1 : 0;
    }
    return seen;
}

std::int64_t countVisiblePlain(const std::vector<PlainCamera>& cams) {
    std::int64_t seen = 0;
    for (const auto& c : cams) {
        seen += plainVisible(c, kQuery) ? 1 : 0;
    }
    return seen;
}

void BM_Visibility(benchmark::State& state) {
    const auto chunk = buildChunk(state.range(0));
    const auto cams = chunk->cameras();
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(countVisible(cams)); });
    state.counters["visible"] = double(countVisible(cams));
}

void BM_VisibilityPeer(benchmark::State& state) {
    const auto cams = buildPlain(state.range(0));
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(countVisiblePlain(cams)); });
    state.counters["visible"] = double(countVisiblePlain(cams));
}

const std::int64_t kSizes[] = {1000, 10000, 100000};

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : kSizes) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_AddCameras)->Apply(sizes);
BENCHMARK(BM_AddCamerasPeer)->Apply(sizes);
BENCHMARK(BM_CopyChunk)->Apply(sizes);
BENCHMARK(BM_CopyChunkPeer)->Apply(sizes);
BENCHMARK(BM_Visibility)->Apply(sizes);
BENCHMARK(BM_VisibilityPeer)->Apply(sizes);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    // The two visibility counts must agree before any ratio is printed.
    for (std::int64_t n : kSizes) {
        const auto chunk = buildChunk(n);
        const double diff =
            double(countVisible(chunk->cameras()) - countVisiblePlain(buildPlain(n)));
        for (const char* op : {"add", "copy", "visibility"}) {
            bench::recordAgreement(std::string(op) + "/" + std::to_string(n), std::abs(diff), 0,
                                   "cameras seeing the point");
        }
    }
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* op;
        const char* ours;
        const char* peer;
    } ops[] = {{"add", "BM_AddCameras", "BM_AddCamerasPeer"},
               {"copy", "BM_CopyChunk", "BM_CopyChunkPeer"},
               {"visibility", "BM_Visibility", "BM_VisibilityPeer"}};
    std::printf("\nPer camera (time in ms per call / cameras; peak heap per camera):\n");
    for (const auto& op : ops) {
        for (std::int64_t n : kSizes) {
            const std::string suffix = "/" + std::to_string(n) + "/real_time";
            const std::string ours = op.ours + suffix;
            const std::string peer = op.peer + suffix;
            bench::printComparison(reporter, std::string(op.op) + "/" + std::to_string(n), ours,
                                   peer);
            const auto t = reporter.times.find(ours);
            const auto pk = reporter.peakBytes.find(ours);
            if (t != reporter.times.end()) {
                std::printf("    %-10s n=%-7lld %8.3f us/camera", op.op, (long long)n,
                            t->second * 1000 / double(n));
                if (pk != reporter.peakBytes.end()) {
                    std::printf("  peak %7.0f bytes/camera", pk->second / double(n));
                }
                std::printf("\n");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
