// Depth maps of a 30-photo rendered scene through the depth map builder, as a user's quick run
// makes them: wall time, peak memory, and the photo cache's byte limit. There is no peer.
//
// The scene: 30 views of the ring of the alignment tests' scene
// (src/alignment/sfm/testing/rendered_scene.h: 40 views of 640 x 480 around textured objects,
// rendered by POV-Ray into a cache outside the repository; views 0, 1, 2 of every 4 are kept;
// rendering is not timed). The cameras sit at their true poses with the true calibration and tie
// points of the true surface (src/dense/depth/testing/rendered_depth_scene.h), so the run is the
// depth maps alone: pair selection, photo loading, rectification, matching, merging.
//
// Cases (each one timed run, after an untimed run of the same case that warms the page cache):
// - cpu: no device, the processor worker with the default thread count (all cores).
// - cpu_small_cache: the same with the photo cache limited to ORB_DMB_CACHE_MIB (default 1 MiB,
//   less than the 30 reduced photos take), so photos are not preloaded and the cache evicts.
// - opencl: the OpenCL test device alone (PoCL's CPU device where there is no GPU) on the first
//   ORB_DMB_DEVICE_CAMERAS cameras (default 3; 0 skips the case): PoCL is far slower than the
//   processor chain, and a full run takes many minutes.
// Counters: wall seconds (the time column); processor seconds of all threads during the run
// (on a busy machine wall time says little alone); peak resident memory during the run (MiB; VmHWM
// after resetting it through /proc/self/clear_refs, so it is the run's own peak, the process's
// memory before it included); the cache's limit and the largest byte count it held, sampled at
// every progress report (workers report under the builder's progress mutex, so the sample never
// races the cache's creation); the median over cameras of the median relative depth error and of
// the completeness within 1 % against the ray-cast truth (results checked, not only timed). The
// program fails a case whose cache exceeded its limit or whose depth maps miss the targets of the
// depth tests (median error at most 0.4 %, completeness at least 0.6).
//
// Environment: ORB_DMB_DOWNSCALE (default 4), ORB_DMB_CACHE_MIB, ORB_DMB_DEVICE_CAMERAS.
// Skips with a message when povray is missing and the renders are not cached.

#include <benchmark/benchmark.h>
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

// One build of the depth maps of the first `cameras` cameras (all for 0).
RunFigures buildOnce(const testing::OclTestDevice* device, int cacheMiB, std::size_t cameras) {
    const testing::RenderedScene& s = scene();
    auto c = testing::renderedDepthChunk(s, testing::trueCalibration(s));
    testing::placeAtTruth(*c, s, 0.25, 20);
    DepthMapBuilder builder;
    builder.settings.downscale = envInt("ORB_DMB_DOWNSCALE", 4, 1, 16);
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
        builder.initDevices();
        builder.buildDepthMaps(c->frame, keys, watch);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.processor = processorSeconds() - processorStart;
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
         std::size_t cameras) {
    if (!scene().ok()) {
        state.SkipWithError(scene().error.c_str());
        return;
    }
    (void)buildOnce(device, cacheMiB, cameras);  // warms the page cache
    RunFigures f;
    for (auto _ : state) {
        f = buildOnce(device, cacheMiB, cameras);
        state.SetIterationTime(f.seconds);
    }
    state.counters["cameras"] = static_cast<double>(f.maps);
    state.counters["processor_s"] = f.processor;
    state.counters["peak_MiB"] = f.peakMiB;
    state.counters["cache_peak_MiB"] = static_cast<double>(f.cachePeak) / 1048576;
    state.counters["cache_limit_MiB"] = static_cast<double>(f.cacheLimit) / 1048576;
    state.counters["median_rel_error"] = f.medianError;
    state.counters["completeness"] = f.completeness;
    const std::size_t expected =
        cameras ? std::min(cameras, scene().views.size()) : scene().views.size();
    if (f.cachePeak > f.cacheLimit) {
        state.SkipWithError("the photo cache held more than its limit");
    } else if (f.maps != expected || !(f.medianError <= 0.004) || !(f.completeness >= 0.6)) {
        state.SkipWithError("depth maps missing or off the truth");
    }
}

void BM_DepthMapsCpu(benchmark::State& state) {
    run(state, nullptr, 0, 0);
}

void BM_DepthMapsCpuSmallCache(benchmark::State& state) {
    run(state, nullptr, envInt("ORB_DMB_CACHE_MIB", 1, 1, 1 << 20), 0);
}

void BM_DepthMapsOpenCl(benchmark::State& state) {
    const int cameras = envInt("ORB_DMB_DEVICE_CAMERAS", 3, 0, 1000);
    std::string why;
    const auto device = testing::findOclTestDevice(why);
    if (!device || cameras == 0) {
        state.SkipWithError(device ? "ORB_DMB_DEVICE_CAMERAS=0" : why.c_str());
        return;
    }
    run(state, &*device, 0, static_cast<std::size_t>(cameras));
}

BENCHMARK(BM_DepthMapsCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DepthMapsCpuSmallCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DepthMapsOpenCl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace depth_maps_build_bench
}  // namespace orb

BENCHMARK_MAIN();
