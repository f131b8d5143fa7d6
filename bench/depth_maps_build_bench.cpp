// Depth maps of rendered scenes through the depth map builder, as a user's run makes them: wall
// time beside processor time, time per map at three map sizes, peak memory, and the photo cache's
// byte limit. There is no peer.
//
// The scenes: the ring of the alignment tests' scene (src/alignment/sfm/testing/rendered_scene.h:
// 40 views of 640 x 480 around textured objects, rendered by POV-Ray into a cache outside the
// repository; views 0, 1, 2 of every 4 are kept), and for the largest size the same scene
// rendered at 1280 x 960 on a ring of 12 views (rendered once, on the first run that asks for it;
// rendering is not timed). The cameras sit at their true poses with the true calibration and tie
// points of the true surface (src/dense/depth/testing/rendered_depth_scene.h), so the run is the
// depth maps alone: pair selection, photo loading, rectification, matching, merging.
//
// Cases (each one timed run, after an untimed run of the same case that warms the page cache):
// - cpu/<map width>/<threads>: no device, the processor worker on that many threads (the calling
//   thread's OpenMP setting, which the builder takes), maps of 320 x 240 (the 640 x 480 photos
//   reduced twice), 640 x 480 and 1280 x 960, on the first ORB_DMB_MAPS cameras (default 12, 6
//   and 3 by size): the time per map grows with pixels x disparities, which the samples per map
//   show beside it.
// - cpu_small_cache: all cameras of the ring reduced ORB_DMB_DOWNSCALE times (default 4), the
//   photo cache limited to ORB_DMB_CACHE_MIB (default 1 MiB, less than the 30 reduced photos
//   take), so photos are not preloaded and the cache evicts.
// - opencl: the OpenCL test device alone (PoCL's CPU device where there is no GPU) on the first
//   ORB_DMB_DEVICE_CAMERAS cameras (default 3; 0 skips the case) at ORB_DMB_DOWNSCALE: PoCL is far
//   slower than the processor chain, and a full run takes many minutes.
// Counters: wall seconds (the time column, and wall_s); processor seconds of all threads during
// the run (processor_s; on a busy machine wall time says little alone) and busy, processor
// seconds over threads x wall seconds (1 when every thread worked all the time); per map the wall
// seconds, processor seconds and million samples (pixel x disparity evaluations of the matcher);
// peak resident memory during the run (MiB; VmHWM after resetting it through
// /proc/self/clear_refs, so it is the run's own peak, the process's memory before it included);
// the cache's limit and the largest byte count it held, sampled at every progress report
// (workers report under the builder's progress mutex, so the sample never races the cache's
// creation); the median over cameras of the median relative depth error and of the completeness
// within 1 % against the ray-cast truth (results checked, not only timed). The program fails a
// case whose cache exceeded its limit or whose depth maps miss the targets of the depth tests
// (median error at most 0.4 %, completeness at least 0.6).
//
// Environment: ORB_DMB_MAPS, ORB_DMB_DOWNSCALE, ORB_DMB_CACHE_MIB, ORB_DMB_DEVICE_CAMERAS.
// Skips with a message when povray is missing and the renders are not cached.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/depth_map_cache.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "document/components/depth_maps.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_maps_build_bench {

int envInt(const char* name, int fallback, int lo, int hi) {
    const char* text = std::getenv(name);
    return std::clamp(text ? std::atoi(text) : fallback, lo, hi);
}

// The 30 views: 0, 1, 2 of every 4 of the ring's 40.
const testing::RenderedScene& scene() {
    static const testing::RenderedScene s = testing::renderedMainViews(
        testing::sharedRingSpec(), [](std::size_t k) { return k % 4 != 3; });
    return s;
}

// The same scene at 1280 x 960 on a ring of 12 views (30 degrees apart), main views only.
const testing::RenderedScene& largeScene() {
    static const testing::RenderedScene s = [] {
        testing::RenderedSceneSpec spec = testing::sharedRingSpec();
        spec.photos = 12;
        spec.width = 1280;
        spec.height = 960;
        spec.separatePhotos = 0;
        spec.blankPhoto = false;
        spec.beacon = false;
        return testing::renderedMainViews(spec, [](std::size_t) { return true; });
    }();
    return s;
}

// A map size: the scene whose photos give it and the reduction.
struct MapSize {
    const testing::RenderedScene* scene;
    int downscale;
    std::size_t maps;  // cameras by default
};

MapSize mapSize(int width) {
    switch (width) {
        case 320:
            return {&scene(), 2, 12};
        case 640:
            return {&scene(), 1, 6};
        default:
            return {&largeScene(), 1, 3};
    }
}

// Resets the peak resident size of the process; false where the kernel does not allow it.
bool resetPeakMemory() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    return static_cast<bool>(f);
}

// Processor seconds of the whole process so far (user and system, every thread).
double processorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The peak resident size of the process (VmHWM), MiB; 0 when unknown.
double peakMemoryMiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024;
        }
    }
    return 0;
}

// Samples the byte count of the run's photo cache at every progress report.
class CacheWatch : public ProgressCallback {
  public:
    explicit CacheWatch(const DepthMapBuilder& builder) : builder_(builder) {}
    void setProgress(double) const override {
        if (!builder_.workers.empty() && builder_.workers[0].cache()) {
            const std::uint64_t bytes = builder_.workers[0].cache()->currentBytes();
            peak = std::max<std::uint64_t>(peak, bytes);
            limit = builder_.workers[0].cache()->limitBytes();
        }
    }
    mutable std::atomic<std::uint64_t> peak{0};
    mutable std::atomic<std::uint64_t> limit{0};

  private:
    const DepthMapBuilder& builder_;
};

struct RunFigures {
    double seconds = 0;
    double processor = 0;  // seconds, all threads
    std::int64_t samples = 0;
    double peakMiB = 0;
    std::uint64_t cachePeak = 0, cacheLimit = 0;
    double medianError = 0, completeness = 0;
    std::size_t maps = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return std::nan("");
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// What one case builds: the scene, the reduction, the cameras (all for 0) and the threads (0:
// the default).
struct CaseSetup {
    const testing::RenderedScene* scene = nullptr;
    int downscale = 4;
    std::size_t cameras = 0;
    int threads = 0;
};

// One build of the depth maps of the case's cameras.
RunFigures buildOnce(const testing::OclTestDevice* device, int cacheMiB, const CaseSetup& setup) {
    const testing::RenderedScene& s = *setup.scene;
    const std::size_t cameras = setup.cameras;
    auto c = testing::renderedDepthChunk(s, testing::trueCalibration(s));
    testing::placeAtTruth(*c, s, 0.25, 20);
    DepthMapBuilder builder;
    builder.settings.downscale = setup.downscale;
    builder.settings.imageCacheSize = cacheMiB;
    if (device) {
        builder.addDevice(device->platform, device->device, "test device");
    }
    const std::size_t n = cameras ? std::min(cameras, c->cameras.size()) : c->cameras.size();
    std::set<int> keys;
    for (std::size_t k = 0; k < n; ++k) {
        keys.insert(c->cameras[k]->key);
    }
    RunFigures out;
    CacheWatch watch(builder);
    (void)resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    {
        testing::LogCapture quiet;
        const int saved = omp_get_max_threads();
        if (setup.threads > 0) {
            omp_set_num_threads(setup.threads);
        }
        builder.initDevices();
        builder.buildDepthMaps(c->frame, keys, watch);
        omp_set_num_threads(saved);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.processor = processorSeconds() - processorStart;
    for (const DepthWorkerContext& worker : builder.workers) {
        out.samples += worker.totalSamples;
    }
    out.peakMiB = peakMemoryMiB();
    out.cachePeak = watch.peak;
    out.cacheLimit = watch.limit;
    std::vector<double> errors, complete;
    for (std::size_t k = 0; k < n; ++k) {
        const auto map = builder.depthMaps->depthMap(c->cameras[k]->key);
        if (!map) {
            continue;
        }
        const testing::DepthScore score = testing::scoreDepth(
            s, map->image(), map->calibration, testing::viewPose(*c->views[k]), 1, 0.01);
        errors.push_back(score.medianRelativeError);
        complete.push_back(score.completeness());
        ++out.maps;
    }
    out.medianError = median(errors);
    out.completeness = median(complete);
    return out;
}

void run(benchmark::State& state, const testing::OclTestDevice* device, int cacheMiB,
         const CaseSetup& setup) {
    if (!setup.scene->ok()) {
        state.SkipWithError(setup.scene->error.c_str());
        return;
    }
    const std::size_t cameras = setup.cameras;
    (void)buildOnce(device, cacheMiB, setup);  // warms the page cache
    RunFigures f;
    for (auto _ : state) {
        f = buildOnce(device, cacheMiB, setup);
        state.SetIterationTime(f.seconds);
    }
    const double maps = static_cast<double>(std::max<std::size_t>(1, f.maps));
    const int threads = setup.threads > 0 ? setup.threads : omp_get_max_threads();
    state.counters["cameras"] = static_cast<double>(f.maps);
    state.counters["threads"] = threads;
    state.counters["wall_s"] = f.seconds;
    state.counters["processor_s"] = f.processor;
    state.counters["busy"] = f.seconds > 0 ? f.processor / (threads * f.seconds) : 0;
    state.counters["map_wall_s"] = f.seconds / maps;
    state.counters["map_processor_s"] = f.processor / maps;
    state.counters["map_Msamples"] = static_cast<double>(f.samples) / maps / 1e6;
    state.counters["peak_MiB"] = f.peakMiB;
    state.counters["cache_peak_MiB"] = static_cast<double>(f.cachePeak) / 1048576;
    state.counters["cache_limit_MiB"] = static_cast<double>(f.cacheLimit) / 1048576;
    state.counters["median_rel_error"] = f.medianError;
    state.counters["completeness"] = f.completeness;
    const std::size_t expected =
        cameras ? std::min(cameras, setup.scene->views.size()) : setup.scene->views.size();
    if (f.cachePeak > f.cacheLimit) {
        state.SkipWithError("the photo cache held more than its limit");
    } else if (f.maps != expected || !(f.medianError <= 0.004) || !(f.completeness >= 0.6)) {
        const std::string why = "depth maps missing or off the truth: " + std::to_string(f.maps) +
                                " of " + std::to_string(expected) + " maps, median error " +
                                std::to_string(f.medianError) + ", completeness " +
                                std::to_string(f.completeness);
        state.SkipWithError(why.c_str());
    }
}

// Arguments: the map width (320, 640 or 1280) and the threads.
void BM_DepthMapsCpu(benchmark::State& state) {
    const MapSize size = mapSize(static_cast<int>(state.range(0)));
    CaseSetup setup;
    setup.scene = size.scene;
    setup.downscale = size.downscale;
    setup.cameras =
        static_cast<std::size_t>(envInt("ORB_DMB_MAPS", static_cast<int>(size.maps), 1, 1000));
    setup.threads = static_cast<int>(state.range(1));
    run(state, nullptr, 0, setup);
}

void BM_DepthMapsCpuSmallCache(benchmark::State& state) {
    CaseSetup setup;
    setup.scene = &scene();
    setup.downscale = envInt("ORB_DMB_DOWNSCALE", 4, 1, 16);
    run(state, nullptr, envInt("ORB_DMB_CACHE_MIB", 1, 1, 1 << 20), setup);
}

void BM_DepthMapsOpenCl(benchmark::State& state) {
    const int cameras = envInt("ORB_DMB_DEVICE_CAMERAS", 3, 0, 1000);
    std::string why;
    const auto device = testing::findOclTestDevice(why);
    if (!device || cameras == 0) {
        state.SkipWithError(device ? "ORB_DMB_DEVICE_CAMERAS=0" : why.c_str());
        return;
    }
    CaseSetup setup;
    setup.scene = &scene();
    setup.downscale = envInt("ORB_DMB_DOWNSCALE", 4, 1, 16);
    setup.cameras = static_cast<std::size_t>(cameras);
    run(state, &*device, 0, setup);
}

BENCHMARK(BM_DepthMapsCpu)
    ->ArgsProduct({{320, 640, 1280}, {4, 8}})
    ->ArgNames({"width", "threads"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DepthMapsCpuSmallCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DepthMapsOpenCl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace depth_maps_build_bench
}  // namespace orb

BENCHMARK_MAIN();
