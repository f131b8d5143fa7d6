// Photo alignment beside busy loops on every core: the case of a user whose machine is busy with
// other work. The first ORB_BB_PHOTOS (default 2) views of the rendered ring of
// src/alignment/sfm/testing/rendered_scene.h (40 views, 640 x 480 pixels; rendering is not timed)
// go into a chunk with the known intrinsics held fixed; `matchPhotos` and `alignCameras` (the
// tasks' defaults, sequential alignment) run with 1, 2, 4 and all cores' worth of threads
// (omp_set_num_threads, which sets the libraries' thread count), first on a quiet machine, then
// while one thread per core spins on arithmetic at normal priority.
//
// The peer of each run is the one-thread run under the same load: the program prints the ratio
// of each thread count's wall time to it and checks that on the busy machine more threads are
// never slower than one (parallel loops whose idle threads spin, as OpenMP teams do unless
// OMP_WAIT_POLICY=passive, took 22 times as long there). Run it without OMP_WAIT_POLICY set, as a
// user's program runs. Each run aligns from scratch; two untimed runs warm up before the timed
// ones (ORB_BB_RUNS, default 3, median reported). Agreement first (fair_comparison.h): a thread
// count's runs must align as many cameras as the one-thread runs under the same load, or that
// case gets no ratio; each round's ratio is printed beside the medians'.
// Skips with a message when povray is missing.

#include "fair_comparison.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"

#include "sfm_bench_support.h"

#include "alignment/features/match_photos.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

const int kPhotos = envInt("ORB_BB_PHOTOS", 2);
const int kRuns = std::max(1, envInt("ORB_BB_RUNS", 3));
const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

const testing::RenderedScene& scene() {
    static const testing::RenderedScene s = [] {
        testing::RenderedSceneSpec spec;  // the ring of align_bench, so the cache is shared
        spec.threads = 2 * kCores;
        return testing::renderScene(spec);
    }();
    return s;
}

// One alignment of the first kPhotos views from scratch: the cameras aligned.
std::size_t alignOnce() {
    const testing::RenderedScene& s = scene();
    const bench::SceneChunk built = bench::sceneChunk(s, static_cast<std::size_t>(kPhotos), true);
    const auto& chunk = built.chunk;
    const auto& frame = built.frame;
    const auto& cameras = built.cameras;
    auto cloud = std::make_shared<PointCloud>();
    matchPhotos(MatchingParams(), cameras, *cloud, ProgressCallback());
    frame->setPointCloud(cloud);
    const double size = 0.5 * (s.width + s.height);
    (void)alignCameras(bench::userAlignmentParams(size, AlignmentMethod::Sequential), chunk,
                       chunk->cameraKeys(),
                       ProgressCallback());  // the count of aligned cameras is what is checked
    std::size_t aligned = 0;
    for (const auto& camera : cameras) {
        aligned += camera->base()->hasTransform() ? 1 : 0;
    }
    return aligned;
}

// One spinning thread per core while alive.
class BusyLoops {
  public:
    BusyLoops() {
        for (int i = 0; i < kCores; ++i) {
            threads_.emplace_back([this] {
                volatile double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 100000; ++k) {
                        x = x * 1.0000001 + 1e-9;
                    }
                }
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Wall times (s) of each run's timed calls, by load ("quiet", "busy") and thread count, and the
// fewest cameras any of its calls aligned.
std::map<std::string, std::map<int, std::vector<double>>> gTimes;
std::map<std::string, std::map<int, std::size_t>> gAligned;

void BM_Align(benchmark::State& state, bool busy) {
    const int threads = static_cast<int>(state.range(0));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::unique_ptr<BusyLoops> load;
    if (busy) {
        load = std::make_unique<BusyLoops>();
    }
    const std::string key = busy ? "busy" : "quiet";
    std::size_t aligned = 0;
    for (int i = 0; i < 2; ++i) {
        aligned = alignOnce();
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        aligned = std::min(aligned, alignOnce());
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    load.reset();
    omp_set_num_threads(saved);
    // The memory pass runs the case again: the timed pass's figures are the ones kept.
    if (gTimes[key].count(threads) == 0) {
        gTimes[key][threads] = times;
        gAligned[key][threads] = aligned;
    }
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::startFairRuns(&argc, argv);
    const testing::RenderedScene& s = scene();
    if (!s.ok()) {
        std::printf("busy_align_bench skipped: %s\n", s.error.c_str());
        return 0;
    }
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("%d of %zu rendered photos of %d x %d pixels; %d cores; OMP_WAIT_POLICY %s\n",
                kPhotos, s.views.size(), s.width, s.height, kCores,
                policy != nullptr ? policy : "unset");
    std::vector<int> counts = {1, 2, 4, kCores};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const bool busy : {false, true}) {
        auto* b =
            benchmark::RegisterBenchmark(busy ? "align/busy" : "align/quiet",
                                         [busy](benchmark::State& st) { BM_Align(st, busy); });
        for (const int t : counts) {
            b->Arg(t);
        }
        b->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);
    }
    {
        // The libraries print their progress; only the table below matters here.
        bench::LogTo log("/dev/null");
        benchmark::RunSpecifiedBenchmarks();
    }
    std::printf("\nmedian wall time (s) and ratio to one thread under the same load:\n");
    bool slower = false;
    for (const auto& [load, runs] : gTimes) {
        const auto one = runs.find(1);
        if (one == runs.end()) {
            continue;
        }
        for (const auto& [threads, times] : runs) {
            const std::string name = "align/" + load + "/threads:" + std::to_string(threads);
            const double camerasDiffer = std::fabs(static_cast<double>(gAligned[load][threads]) -
                                                   static_cast<double>(gAligned[load][1]));
            bench::recordAgreement(name, camerasDiffer, 0, "cameras aligned against one thread");
            if (!bench::agreed(name)) {
                continue;
            }
            std::vector<double> ratios;
            for (std::size_t i = 0; i < times.size() && i < one->second.size(); ++i) {
                ratios.push_back(times[i] / one->second[i]);
            }
            const double ratio = bench::median(times) / bench::median(one->second);
            std::printf("  %-5s %2d threads  %8.3f s  %5.2f (rounds:", load.c_str(), threads,
                        bench::median(times), ratio);
            for (const double r : ratios) {
                std::printf(" %.2f", r);
            }
            std::printf("; spread %.2f to %.2f); %zu of %d cameras aligned\n",
                        bench::lowest(ratios), bench::highest(ratios), gAligned[load][threads],
                        kPhotos);
            // A tenth above one thread is measurement noise at this load, not spinning.
            if (load == "busy" && ratio > 1.1) {
                slower = true;
            }
        }
    }
    std::printf("check busy: more threads %s than one\n", slower ? "SLOWER" : "never slower");
    return slower ? 1 : 0;
}
