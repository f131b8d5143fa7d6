// Depth maps of rendered scenes through the depth map builder, as a user's run makes them: wall
// time beside processor time, time per map at four map sizes, peak memory, and the photo cache's
// byte limit; and the same maps beside OpenCV's rectification and semi-global matcher.
//
// The scenes: the ring of the alignment tests' scene (src/alignment/sfm/testing/rendered_scene.h:
// 40 views of 640 x 480 around textured objects, rendered by POV-Ray into a cache outside the
// repository; views 0, 1, 2 of every 4 are kept), and for the largest size the same scene
// rendered at 1280 x 960 on a ring of 12 views, and at 6000 x 4000 (a common camera's photos) on
// a ring of 12 views, reduced 4 times into maps of 1500 x 1000 (each rendered once, on the first
// run that asks for it; rendering is not timed). The cameras sit at their true poses with the true
// calibration and tie points of the true surface (src/dense/depth/testing/rendered_depth_scene.h),
// so the run is the depth maps alone: pair selection, photo loading, rectification, matching,
// merging.
//
// Cases (each one timed run, after an untimed run of the same case that warms the page cache):
// - cpu/<map width>/<threads>: no device, the processor worker on 1, 4 or 8 threads (the calling
//   thread's OpenMP setting, which the builder takes), maps of 320 x 240 (the 640 x 480 photos
//   reduced twice), 640 x 480, 1280 x 960 and 1500 x 1000 (the 6000 x 4000 photos reduced 4
//   times), on the first ORB_DMB_MAPS cameras (default 12, 6, 3 and 3 by size): the time per map
//   grows with pixels x disparities, which the samples per map show beside it.
// - vs_opencv/<map width>/<threads>: ours (the whole build, as above) beside OpenCV on the same
//   pairs, 640 x 480 and 1500 x 1000 maps on 4 threads (ORB_DMB_THREADS). OpenCV's side takes
//   our pair selection's pairs and our photo loading, rectifies each pair with stereoRectify,
//   initUndistortRectifyMap and remap into an image of our rectified pair's size, matches it with
//   StereoSGBM in MODE_HH as OpenCV's documentation sets it up (8 paths, blocks of 7, penalties
//   8 x channels x 49 and 32 x channels x 49, disp12MaxDiff 1, preFilterCap 63, uniqueness ratio
//   10, speckle windows of 100 pixels and range 2; ORB_DMB_PEER_SETUP=bare keeps the earlier
//   set-up without uniqueness test or speckle filter) and, as ours does, checks it left against
//   right with a second matching of the mirrored pair (ximgproc's createRightMatcher, then our
//   leftRightCheck of both disparity images; ORB_DMB_PEER_CHECK=both, the default, times the
//   one-sided form of before beside it in every round and prints both ratios, "lr" the checked
//   form alone, "one" the one-sided form alone), over the interval its own tie point disparities
//   give on its own rectification
//   (ORB_DMB_PEER_RANGE=own, the default: its planar rectification needs far more disparities than
//   ours on the same pair; "ours": our pair's disparity count centred on that interval, the
//   earlier form, which searched too narrow a range), then hands the depths to our steps after
//   matching (clipping to both
//   cameras, resampling into the reference camera, merging), so that only rectification and
//   matching differ. Its pairs run in parallel, one matcher per thread (MODE_HH is
//   single-threaded), kept from run to run. ORB_DMB_WARMUP untimed runs of each side (default
//   1), then ORB_DMB_ROUNDS alternating rounds (default 3): the time per map of both sides and
//   every round's ratio are printed, then both sides' median error and completeness against the
//   truth, how far OpenCV's depths lie from ours, OpenCV's disparity counts and samples (those it
//   asked for and those it computed: StereoSGBM matches only the columns whose whole range lies
//   inside the other image) beside ours, its largest cost volume, the pairs beyond its 16-bit
//   output, and a digest of our maps. The case fails unless both sides give every
//   map, ours within the depth tests' accuracy (median error at most 0.4 %), OpenCV's within 1 %.
//   Ours uses 16 paths (8 in its mirrored second matching) and census costs, OpenCV 8 paths and
//   per-pixel costs; both match every pair twice for the left-right check in the checked form:
//   the sides do not do the same arithmetic, they make the same maps from the same inputs.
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
// (median error at most 0.4 %, completeness at least 0.6). Each cpu case also prints its maps,
// threads, wall seconds and peak memory on one line, so that the peaks of 1, 4 and 8 threads
// stand side by side (the peak at N threads should stay within N times the one-thread peak).
//
//   ORB_DMB_PEER_RECTIFY=ours gives OpenCV our rectified pair instead (our warp of both photos,
//   our pair's disparity range, our disparities-to-depths conversion): the same images and
//   pixels x disparities on both sides, only the matcher differs. On views 30 degrees apart (the
//   1500 x 1000 ring) OpenCV's planar rectification needs disparities beyond its 16-bit output
//   and wider than its windows, so this is the form in which both sides can do the job there.
// Every processor case prints a digest of its maps (FNV-1a of their bytes): builds that made the
// same maps bit for bit print the same digest.
//
// Environment: ORB_DMB_MAPS, ORB_DMB_DOWNSCALE, ORB_DMB_CACHE_MIB, ORB_DMB_DEVICE_CAMERAS,
// ORB_DMB_THREADS, ORB_DMB_WARMUP, ORB_DMB_ROUNDS, ORB_DMB_PEER_RANGE, ORB_DMB_PEER_RECTIFY,
// ORB_DMB_PEER_CHECK, ORB_DMB_PEER_SETUP.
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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/depth/camera_depth.h"
#include "dense/depth/camera_pair_selection.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/depth_map_cache.h"
#include "dense/depth/depth_resampling.h"
#include "dense/depth/pair_depth.h"
#include "dense/depth/rectified_warp.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "dense/stereo/coarse_to_fine.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "dense/stereo/wta_optimizer.h"
#include "document/components/depth_maps.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

#include "opencv_peer.h"
#if defined(ORB_BENCH_WITH_OPENCV) && defined(ORB_BENCH_OPENCV_XIMGPROC) && \
    __has_include(<opencv2/ximgproc/disparity_filter.hpp>)
#include <opencv2/ximgproc/disparity_filter.hpp>
#define ORB_BENCH_WITH_XIMGPROC 1
#endif

#include "document/components/point_cloud.h"
#include "document/components/projections_cache.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "fair_comparison.h"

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

// The same scene on a ring of 12 views (30 degrees apart) at `width` x `height`, main views only.
testing::RenderedScene ringOfTwelve(int width, int height) {
    testing::RenderedSceneSpec spec = testing::sharedRingSpec();
    spec.photos = 12;
    spec.width = width;
    spec.height = height;
    spec.separatePhotos = 0;
    spec.blankPhoto = false;
    spec.beacon = false;
    return testing::renderedMainViews(spec, [](std::size_t) { return true; });
}

// At 1280 x 960.
const testing::RenderedScene& largeScene() {
    static const testing::RenderedScene s = ringOfTwelve(1280, 960);
    return s;
}

// Photos of a common camera's size, 6000 x 4000, reduced 4 times as a user's quick run does:
// maps of 1500 x 1000.
const testing::RenderedScene& photoScene() {
    static const testing::RenderedScene s = ringOfTwelve(6000, 4000);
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
        case 1500:
            return {&photoScene(), 4, 3};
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

// FNV-1a over the bytes of every map of `keys`, in key order, with their sizes: two builds made
// the same maps bit for bit when their digests agree (printed beside the figures).
std::uint64_t mapsDigest(const DepthMaps& maps, const std::vector<int>& keys) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&h](const void* data, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h = (h ^ b[i]) * 1099511628211ull;
        }
    };
    for (const int key : keys) {
        const auto map = maps.depthMap(key);
        if (!map) {
            continue;
        }
        const typed_image<float> image = map->image();
        const std::uint64_t size[2] = {image.width, image.height};
        add(size, sizeof size);
        for (std::size_t y = 0; y < image.height; ++y) {
            add(image.data + y * image.stride, image.width * sizeof(float));
        }
    }
    return h;
}

struct RunFigures {
    std::uint64_t digest = 0;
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
    std::vector<int> mapKeys;
    for (std::size_t k = 0; k < n; ++k) {
        mapKeys.push_back(c->cameras[k]->key);
    }
    out.digest = mapsDigest(*builder.depthMaps, mapKeys);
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
    std::printf("\n%zu maps of %d threads in %.2f s, peak %.0f MiB: digest %016llx\n", f.maps,
                threads, f.seconds, f.peakMiB, static_cast<unsigned long long>(f.digest));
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

#ifdef ORB_BENCH_WITH_OPENCV
// OpenCV's side of the comparison: the pairs our pair selection chose, each rectified by OpenCV
// (stereoRectify, initUndistortRectifyMap and remap) into a rectified image of our rectified
// pair's size and matched by StereoSGBM in MODE_HH (peerSgbm) over our pair's disparity count,
// checked left against right as ours is (peerMatch); then the steps of ours after matching:
// the disparities into depths, clipped to both cameras, resampled into the reference camera and
// merged by our code. Pairs run in parallel, one matcher per thread.

// Rotation and centre of a camera's master plane (camera to chunk) and OpenCV's camera matrix of
// its photo reduced `downscale` times (OpenCV's pixel centres lie on whole numbers, ours on
// halves). Our rendered scenes have no distortion; a camera with any is refused.
struct PeerCamera {
    Matrix3x3 rotation;
    vector3<double> centre;
    cv::Matx33d K;
};

PeerCamera peerCamera(const Camera& camera, int downscale, const Image& photo) {
    const CameraBase& base = *camera.base();
    const int plane = camera.masterPlane();
    const Matrix4x4 t = base.transform(plane);
    const Calibration c =
        reducedCalibration(base.calibration(plane), downscale, photo.width, photo.height);
    if (c.k1 != 0 || c.k2 != 0 || c.k3 != 0 || c.k4 != 0 || c.p1 != 0 || c.p2 != 0) {
        throw std::runtime_error("the OpenCV peer takes distortion-free cameras only");
    }
    PeerCamera out;
    out.rotation = rotationPart(t);
    out.centre = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    out.K = cv::Matx33d(c.f + c.b1, c.b2, static_cast<double>(photo.width) / 2 + c.cx - 0.5, 0, c.f,
                        static_cast<double>(photo.height) / 2 + c.cy - 0.5, 0, 0, 1);
    return out;
}

cv::Matx33d toCv(const Matrix3x3& m) {
    return cv::Matx33d(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1),
                       m(2, 2));
}

Matrix3x3 fromCv(const cv::Matx33d& m) {
    Matrix3x3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out(r, c) = m(r, c);
        }
    }
    return out;
}

cv::Mat photoMat(const Image& photo) {
    return cv::Mat(static_cast<int>(photo.height), static_cast<int>(photo.width),
                   CV_8UC(photo.channels), photo.data, photo.stride);
}

// How OpenCV's side checks its disparities (ORB_DMB_PEER_CHECK): "both" (the default) times the
// left-right checked form as the peer of record and the one-sided form beside it in every round;
// "lr" the checked form alone; "one" the one-sided form alone (the form before 19 December).
// Checked: a right matcher on the mirrored pair (ximgproc's createRightMatcher where the installed
// OpenCV has it, else a second StereoSGBM over the mirrored range with the same settings, which is
// what createRightMatcher makes), then our own leftRightCheck of the two disparity images, the
// merge ours applies after its mirrored matching. One-sided: the left matcher alone, checked only
// by its in-volume disp12MaxDiff.
enum class PeerCheck { leftRight, oneSided };

int peerCheckForms() {  // 0 both, 1 checked only, 2 one-sided only
    static const int forms = [] {
        const char* text = std::getenv("ORB_DMB_PEER_CHECK");
        const std::string v = text ? text : "both";
        return v == "one" ? 2 : v == "lr" ? 1 : 0;
    }();
    return forms;
}

// ORB_DMB_PEER_SETUP=bare keeps the earlier bare set-up (no uniqueness test, no speckle filter,
// OpenCV's smallest pre-filter cap) for comparison with older figures.
bool peerBareSetup() {
    static const bool bare = [] {
        const char* text = std::getenv("ORB_DMB_PEER_SETUP");
        return text && std::string(text) == "bare";
    }();
    return bare;
}

// OpenCV's semi-global matcher as its documentation and samples set it up: P1 and P2 at
// 8 and 32 x channels x block area, disp12MaxDiff 1, preFilterCap 63, uniquenessRatio 10 (its
// guide: 5 to 15), a speckle filter of windows of 100 pixels (50 to 200) and range 2 (1 or 2,
// multiplied by 16 inside); MODE_HH, the full 8 paths. Blocks of 7 as our census window.
cv::Ptr<cv::StereoSGBM> peerSgbm(int channels) {
    constexpr int kBlock = 7;
    const int area = kBlock * kBlock;
    if (peerBareSetup()) {
        return cv::StereoSGBM::create(0, 16, kBlock, 8 * channels * area, 32 * channels * area, 1,
                                      0, 0, 0, 0, cv::StereoSGBM::MODE_HH);
    }
    return cv::StereoSGBM::create(0, 16, kBlock, 8 * channels * area, 32 * channels * area, 1, 63,
                                  10, 100, 2, cv::StereoSGBM::MODE_HH);
}

// One thread's matcher and buffers, kept from pair to pair and run to run.
struct PeerMatcher {
    cv::Ptr<cv::StereoSGBM> sgbm;
    cv::Mat maps[2][2], rectified[2], turned[2], disparity, rightDisparity;
    cv::Mat checked, turnedChecked, checkedRight;  // float disparities, our invalid value

    explicit PeerMatcher(int channels) : sgbm(peerSgbm(channels)) {}
};

// The right matcher of `left` as set now (its range included): the same settings over the
// mirrored range.
cv::Ptr<cv::StereoMatcher> peerRightMatcher(const cv::Ptr<cv::StereoSGBM>& left) {
#ifdef ORB_BENCH_WITH_XIMGPROC
    return cv::ximgproc::createRightMatcher(left);
#else
    return cv::StereoSGBM::create(-(left->getMinDisparity() + left->getNumDisparities()) + 1,
                                  left->getNumDisparities(), left->getBlockSize(), left->getP1(),
                                  left->getP2(), left->getDisp12MaxDiff(), left->getPreFilterCap(),
                                  left->getUniquenessRatio(), left->getSpeckleWindowSize(),
                                  left->getSpeckleRange(), left->getMode());
#endif
}

typed_image<float> floatView(cv::Mat& m) {
    typed_image<float> view;
    view.width = static_cast<std::size_t>(m.cols);
    view.height = static_cast<std::size_t>(m.rows);
    view.channels = 1;
    view.stride = static_cast<std::size_t>(m.cols);
    view.data = m.ptr<float>();
    return view;
}

// StereoSGBM's fixed-point disparities (sixteenths; below minDisparity x 16 where it found none)
// as float disparities with our invalid value.
void peerToFloat(const cv::Mat& fixed, int minDisparity, cv::Mat& out) {
    out.create(fixed.rows, fixed.cols, CV_32F);
    for (int y = 0; y < fixed.rows; ++y) {
        const auto* in = fixed.ptr<short>(y);
        auto* row = out.ptr<float>(y);
        for (int x = 0; x < fixed.cols; ++x) {
            row[x] = in[x] < minDisparity * 16 ? kStereoInvalid : static_cast<float>(in[x] / 16.0);
        }
    }
}

// One matching of the pair by OpenCV over [minDisparity, minDisparity + count), into float
// disparities of the left image (m.checked): checked left against right in the leftRight form.
void peerMatch(PeerMatcher& m, const cv::Mat& left, const cv::Mat& right, int minDisparity,
               int count, PeerCheck check) {
    m.sgbm->setMinDisparity(minDisparity);
    m.sgbm->setNumDisparities(count);
    m.sgbm->compute(left, right, m.disparity);
    peerToFloat(m.disparity, minDisparity, m.checked);
    if (check == PeerCheck::oneSided) {
        return;
    }
    const cv::Ptr<cv::StereoMatcher> rightMatcher = peerRightMatcher(m.sgbm);
    rightMatcher->compute(right, left, m.rightDisparity);
    peerToFloat(m.rightDisparity, rightMatcher->getMinDisparity(), m.checkedRight);
    typed_image<float> l = floatView(m.checked), r = floatView(m.checkedRight);
    leftRightCheck(l, r);
}

// What the peer's pairs share: the frame, the photos by camera key, the tie points.
struct PeerInputs {
    const Frame* frame = nullptr;
    DepthMapSettings settings;
    std::map<int, Image> photos;
    std::vector<TrackPoint> tracks;
    std::unique_ptr<ProjectionsCache> projections;
};

// Pairs of the peer's last run whose widened tie point interval (below) was wider than our
// disparity count, so that OpenCV searched less than the interval: printed beside its scores.
std::atomic<int> peerNarrowPairs{0};
// The sizes of the last run's pairs (our rectified windows and disparity counts).
struct PairSizes {
    double pixels = 0;  // mean
    int minCount = 0, maxCount = 0;
    double meanCount = 0;
};
PairSizes peerPairSizes;

// How OpenCV's side chooses its disparities (ORB_DMB_PEER_RANGE): "own" (the default, the fair
// form) searches its own widened tie point interval below, its count rounded up to a multiple of
// 16 as StereoSGBM wants, so that it searches what its planar rectification needs as ours
// searches what ours needs; "ours" keeps our pair's disparity count centred on that interval (the
// earlier form, which searched too narrow a range on OpenCV's geometry).
bool peerOwnInterval() {
    static const bool own = [] {
        const char* text = std::getenv("ORB_DMB_PEER_RANGE");
        return !(text && std::string(text) == "ours");
    }();
    return own;
}

// OpenCV's side of the last run: its disparity counts and samples (window pixels x count, as ours
// counts its own, and those it computes), its largest cost volume (computed samples x 4 bytes,
// which StereoSGBM holds whole per matcher in MODE_HH) and the pairs whose range passes its 16-bit
// output (16 x disparity must stay within a short).
struct PeerCounts {
    std::atomic<std::int64_t> countSum{0}, countMax{0}, samples{0}, computed{0}, volumeMax{0};
    std::atomic<int> pairs{0}, beyondOutput{0}, matchings{0};
    void reset() {
        countSum = countMax = samples = computed = volumeMax = 0;
        pairs = beyondOutput = matchings = 0;
    }
    static void raise(std::atomic<std::int64_t>& to, std::int64_t v) {
        std::int64_t seen = to.load();
        while (v > seen && !to.compare_exchange_weak(seen, v)) {
        }
    }
};
PeerCounts peerCounts;

// Disparity interval of OpenCV's rectified pair as ours finds its own: the 2 % and 98 % ranks of
// the common tie points' disparities, widened by a quarter of its width (at least 32) each side;
// searched whole (peerOwnInterval) or our pair's disparity count centred on it.
std::pair<int, int> peerDisparities(const std::vector<vector3<float>>& points, const PeerCamera& a,
                                    const PeerCamera& b, const cv::Matx33d& r1,
                                    const cv::Matx33d& r2, const cv::Matx34d& p1,
                                    const cv::Matx34d& p2, bool vertical, int count) {
    std::vector<double> d;
    for (const vector3<float>& p : points) {
        const vector3<double> x(p.x, p.y, p.z);
        cv::Vec3d q[2];
        const PeerCamera* cams[2] = {&a, &b};
        const cv::Matx33d* rs[2] = {&r1, &r2};
        for (int k = 0; k < 2; ++k) {
            const vector3<double> rel = x - cams[k]->centre;
            const Matrix3x3& r = cams[k]->rotation;
            const cv::Vec3d local(r(0, 0) * rel.x + r(1, 0) * rel.y + r(2, 0) * rel.z,
                                  r(0, 1) * rel.x + r(1, 1) * rel.y + r(2, 1) * rel.z,
                                  r(0, 2) * rel.x + r(1, 2) * rel.y + r(2, 2) * rel.z);
            q[k] = *rs[k] * local;
        }
        if (q[0][2] <= 0 || q[1][2] <= 0) {
            continue;
        }
        const cv::Vec3d ua = p1 * cv::Vec4d(q[0][0], q[0][1], q[0][2], 1);
        const cv::Vec3d ub = p2 * cv::Vec4d(q[1][0], q[1][1], q[1][2], 1);
        const int axis = vertical ? 1 : 0;
        d.push_back(ua[axis] / ua[2] - ub[axis] / ub[2]);
    }
    if (d.empty()) {
        return {0, count};
    }
    const auto lo = static_cast<std::ptrdiff_t>(0.02 * static_cast<double>(d.size()));
    const auto hi = static_cast<std::ptrdiff_t>(0.98 * static_cast<double>(d.size()));
    std::nth_element(d.begin(), d.begin() + lo, d.end());
    const double dlo = d[static_cast<std::size_t>(lo)];
    std::nth_element(d.begin(), d.begin() + hi, d.end());
    const double dhi = d[static_cast<std::size_t>(hi)];
    const double margin = std::max((dhi - dlo) / 4, 32.0);
    const double mid = ((dlo - margin) + (dhi + margin)) / 2;
    if (peerOwnInterval()) {
        const int first = static_cast<int>(std::floor(dlo - margin));
        const int last = static_cast<int>(std::ceil(dhi + margin));
        return {first, std::max(16, (last - first + 15) / 16 * 16)};
    }
    if (dhi - dlo + 2 * margin > count) {
        ++peerNarrowPairs;
    }
    return {static_cast<int>(std::floor(mid - count / 2.0)), count};
}

// From the pair's depth image on, our own steps, as computePairDepth and
// computeCameraPairDepths take them: clipped to both cameras, resampled into the reference
// camera's ideal geometry.
std::shared_ptr<DepthImage> peerFinishDepth(DepthImage& depth,
                                            const std::shared_ptr<Camera> (&cams)[2],
                                            int downscale) {
    for (const std::shared_ptr<Camera>& camera : cams) {
        const CameraBase& base = *camera->base();
        const int plane = camera->masterPlane();
        const std::int32_t border =
            base.calibration(plane).type > 3
                ? 0
                : std::max<std::int32_t>(5, static_cast<std::int32_t>(base.width(plane) / 200));
        clipDepthToCamera(depth, *camera, typed_image<unsigned char>(), border);
    }
    const Calibration ideal =
        idealCalibration(cams[0]->base()->calibration(cams[0]->masterPlane()), downscale);
    auto out = std::make_shared<DepthImage>(0, 0);
    out->resize(ideal.width, ideal.height);
    out->calibration = ideal;
    out->transform = cams[0]->base()->storedTransform();
    resampleDepth(depth, *out);
    return out;
}

// The columns StereoSGBM matches for a range [minDisparity, minDisparity + count) on rows
// `along` long: those whose whole range lies inside the other image.
std::int64_t peerColumns(std::int64_t along, int minDisparity, int count) {
    return std::max<std::int64_t>(
        0, along + std::min(0, minDisparity) - std::max(0, minDisparity + count));
}

// Counts one pair's samples: one matching, as ours counts one of its two (the checked form's
// right matcher makes as many again, counted in `matchings`).
void notePeerPair(int minDisparity, int count, std::int64_t along, std::int64_t across,
                  PeerCheck check) {
    peerCounts.matchings += check == PeerCheck::leftRight ? 2 : 1;
    const std::int64_t pixels = along * across;
    peerCounts.countSum += count;
    PeerCounts::raise(peerCounts.countMax, count);
    peerCounts.samples += pixels * count;
    const std::int64_t computed = across * peerColumns(along, minDisparity, count) * count;
    peerCounts.computed += computed;
    PeerCounts::raise(peerCounts.volumeMax, computed * 4);
    ++peerCounts.pairs;
    if (16 * (std::int64_t{minDisparity} + count) > 32767 ||
        16 * std::int64_t{minDisparity} < -32768) {
        ++peerCounts.beyondOutput;
    }
}

// How OpenCV's side rectifies (ORB_DMB_PEER_RECTIFY): "opencv" (the default) with
// stereoRectify and remap, planar; "ours" with our rectification (warpToRectified into our
// pair's rectified cameras), matched over our pair's range (its count rounded up to 16) and
// turned into depths by our conversion: the same images and the same pixels x disparities as
// ours, only the matcher differs. OpenCV's planar rectification of views 30 degrees apart needs
// disparities beyond its 16-bit output and wider than its windows, where it matches no column.
bool peerOurRectification() {
    static const bool ours = [] {
        const char* text = std::getenv("ORB_DMB_PEER_RECTIFY");
        return text && std::string(text) == "ours";
    }();
    return ours;
}

// Depth of one pair through OpenCV's matcher on our rectified pair.
std::shared_ptr<DepthImage> peerPairDepthOurRectified(PeerMatcher& m, PeerInputs& in,
                                                      const RectifiedPair& pair, PeerCheck check) {
    const Frame& frame = *in.frame;
    const std::shared_ptr<Camera> cams[2] = {frame.cameraByKey(pair.referenceKey),
                                             frame.cameraByKey(pair.neighbourKey)};
    const int downscale = in.settings.downscale;
    const Matrix4x4* poses[2] = {&pair.poseA, &pair.poseB};
    const RectifiedCamera* calibs[2] = {&pair.calibA, &pair.calibB};
    Image rectified[2];
    for (int k = 0; k < 2; ++k) {
        const Image& photo = in.photos.at(k == 0 ? pair.referenceKey : pair.neighbourKey);
        const CameraBase& base = *cams[k]->base();
        const int plane = cams[k]->masterPlane();
        const Calibration scaled =
            reducedCalibration(base.calibration(plane), downscale, photo.width, photo.height);
        rectified[k] = warpToRectified(photo, base.transform(plane), *poses[k], scaled, *calibs[k]);
    }
    const int minDisparity = pair.disparityStart;
    const int count = std::max(16, (pair.disparityCount + 15) / 16 * 16);
    notePeerPair(minDisparity, count, pair.width, pair.height, check);
    peerMatch(m, photoMat(rectified[0]), photoMat(rectified[1]), minDisparity, count, check);
    DepthImage depth(static_cast<std::uint64_t>(pair.width),
                     static_cast<std::uint64_t>(pair.height));
    for (int y = 0; y < pair.height; ++y) {
        const auto* row = m.checked.ptr<float>(y);
        std::copy_n(row, pair.width, &depth.at(0, static_cast<std::uint64_t>(y)));
    }
    disparityToDepthGeneral(depth, pair.poseA, pair.poseB, pair.calibA, pair.calibB);
    return peerFinishDepth(depth, cams, downscale);
}

// Depth of one pair through OpenCV, in the reference camera's ideal geometry (as ours resamples
// it).
std::shared_ptr<DepthImage> peerPairDepth(PeerMatcher& m, PeerInputs& in, const RectifiedPair& pair,
                                          PeerCheck check) {
    if (peerOurRectification()) {
        return peerPairDepthOurRectified(m, in, pair, check);
    }
    const Frame& frame = *in.frame;
    const std::shared_ptr<Camera> cams[2] = {frame.cameraByKey(pair.referenceKey),
                                             frame.cameraByKey(pair.neighbourKey)};
    const Image& photoA = in.photos.at(pair.referenceKey);
    const Image& photoB = in.photos.at(pair.neighbourKey);
    const int downscale = in.settings.downscale;
    const PeerCamera a = peerCamera(*cams[0], downscale, photoA);
    const PeerCamera b = peerCamera(*cams[1], downscale, photoB);
    // x_B = R x_A + T.
    Matrix3x3 rbT;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rbT(r, c) = b.rotation(c, r);
        }
    }
    const Matrix3x3 rel = rbT * a.rotation;
    const vector3<double> t = rbT * (a.centre - b.centre);
    const cv::Size size(pair.width, pair.height);
    cv::Matx33d r1, r2;
    cv::Matx34d p1, p2;
    cv::Matx44d q;
    const cv::Mat none;
    cv::stereoRectify(a.K, none, b.K, none,
                      cv::Size(static_cast<int>(photoA.width), static_cast<int>(photoA.height)),
                      toCv(rel), cv::Vec3d(t.x, t.y, t.z), r1, r2, p1, p2, q,
                      cv::CALIB_ZERO_DISPARITY, -1, size);
    const bool vertical = std::abs(p2(1, 3)) > std::abs(p2(0, 3));
    std::vector<vector3<float>> points;
    commonTiePoints(cams[0], cams[1], *in.projections, in.settings, in.tracks, points);
    const auto [minDisparity, count] =
        peerDisparities(points, a, b, r1, r2, p1, p2, vertical, pair.disparityCount);
    const cv::Matx33d* ks[2] = {&a.K, &b.K};
    const cv::Matx33d* rs[2] = {&r1, &r2};
    const cv::Matx34d* ps[2] = {&p1, &p2};
    const Image* photos[2] = {&photoA, &photoB};
    for (int k = 0; k < 2; ++k) {
        cv::initUndistortRectifyMap(*ks[k], none, *rs[k], ps[k]->get_minor<3, 3>(0, 0), size,
                                    CV_16SC2, m.maps[k][0], m.maps[k][1]);
        cv::remap(photoMat(*photos[k]), m.rectified[k], m.maps[k][0], m.maps[k][1],
                  cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    }
    notePeerPair(minDisparity, count, vertical ? pair.height : pair.width,
                 vertical ? pair.width : pair.height, check);
    if (vertical) {
        // Epipolar lines run down the columns: matched as rows of the turned images.
        cv::transpose(m.rectified[0], m.turned[0]);
        cv::transpose(m.rectified[1], m.turned[1]);
        peerMatch(m, m.turned[0], m.turned[1], minDisparity, count, check);
        cv::transpose(m.checked, m.turnedChecked);
        std::swap(m.checked, m.turnedChecked);
    } else {
        peerMatch(m, m.rectified[0], m.rectified[1], minDisparity, count, check);
    }
    // Disparities into z-depths of OpenCV's rectified camera A.
    DepthImage depth(static_cast<std::uint64_t>(pair.width),
                     static_cast<std::uint64_t>(pair.height));
    const double fb = -(vertical ? p2(1, 3) : p2(0, 3));
    for (int y = 0; y < pair.height; ++y) {
        const auto* row = m.checked.ptr<float>(y);
        for (int x = 0; x < pair.width; ++x) {
            const double d = row[x];
            const double z = row[x] == kStereoInvalid || d == 0 ? 0.0 : fb / d;
            depth.at(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) =
                z > 0 ? static_cast<float>(z) : 0.0f;
        }
    }
    depth.calibration.type = Calibration::frame;
    depth.calibration.width = static_cast<std::uint64_t>(pair.width);
    depth.calibration.height = static_cast<std::uint64_t>(pair.height);
    depth.calibration.f = p1(1, 1);
    depth.calibration.b1 = p1(0, 0) - p1(1, 1);
    depth.calibration.cx = p1(0, 2) + 0.5 - pair.width / 2.0;
    depth.calibration.cy = p1(1, 2) + 0.5 - pair.height / 2.0;
    const Matrix3x3 rotation = a.rotation * fromCv(r1.t());
    depth.transform = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            depth.transform(r, c) = rotation(r, c);
        }
    }
    depth.transform(0, 3) = a.centre.x;
    depth.transform(1, 3) = a.centre.y;
    depth.transform(2, 3) = a.centre.z;
    return peerFinishDepth(depth, cams, downscale);
}

// The peer's depth maps of `keys`, one per camera of the selection, by camera key.
struct PeerResult {
    std::map<int, std::unique_ptr<DepthImage>> maps;
};

PeerResult peerBuild(const testing::RenderedDepthChunk& c, const std::set<int>& keys,
                     const DepthMapSettings& settings, int threads,
                     std::vector<std::unique_ptr<PeerMatcher>>& matchers, PeerCheck check) {
    testing::LogCapture quiet;
    bench::setThreads(threads);
    // Our pair selection, as our run makes it.
    DepthMapBuilder selector;
    selector.settings = settings;
    std::vector<CameraPairs> work;
    selector.selectCameraPairs(c.frame, keys, work, ProgressCallback());
    PeerInputs in;
    in.frame = c.frame.get();
    in.settings = settings;
    in.tracks = trackPoints(*c.frame);
    in.projections = std::make_unique<ProjectionsCache>(c.frame->pointCloud(), 64);
    std::set<int> used;
    for (const CameraPairs& entry : work) {
        used.insert(entry.cameraKey);
        for (const RectifiedPair& pair : entry.pairs) {
            used.insert(pair.neighbourKey);
        }
    }
    // The photos on up to 4 threads, as ours preloads them.
    {
        const std::vector<int> list(used.begin(), used.end());
        std::vector<Image> loaded(list.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> loaders;
        for (int k = 0; k < std::min(threads, 4); ++k) {
            loaders.emplace_back([&] {
                for (std::size_t i = next++; i < list.size(); i = next++) {
                    loaded[i] = loadCameraImage(c.frame->cameraByKey(list[i]), settings.downscale);
                }
            });
        }
        for (std::thread& t : loaders) {
            t.join();
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            in.photos[list[i]] = loaded[i];
        }
    }
    // The pairs in parallel, one matcher per thread.
    std::vector<const RectifiedPair*> pairs;
    for (const CameraPairs& entry : work) {
        for (const RectifiedPair& pair : entry.pairs) {
            pairs.push_back(&pair);
        }
    }
    const int channels = in.photos.empty() ? 3 : in.photos.begin()->second.channels;
    while (matchers.size() < static_cast<std::size_t>(threads)) {
        matchers.push_back(std::make_unique<PeerMatcher>(channels));
    }
    std::vector<std::shared_ptr<DepthImage>> depths(pairs.size());
    peerNarrowPairs = 0;
    peerCounts.reset();
    peerPairSizes = {};
    if (!pairs.empty()) {
        peerPairSizes.minCount = pairs.front()->disparityCount;
        for (const RectifiedPair* pair : pairs) {
            peerPairSizes.pixels += static_cast<double>(pair->width) * pair->height;
            peerPairSizes.meanCount += pair->disparityCount;
            peerPairSizes.minCount = std::min(peerPairSizes.minCount, pair->disparityCount);
            peerPairSizes.maxCount = std::max(peerPairSizes.maxCount, pair->disparityCount);
        }
        peerPairSizes.pixels /= static_cast<double>(pairs.size());
        peerPairSizes.meanCount /= static_cast<double>(pairs.size());
    }
    {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int k = 0; k < threads; ++k) {
            workers.emplace_back([&, k] {
                omp_set_num_threads(1);
                for (std::size_t i = next++; i < pairs.size(); i = next++) {
                    depths[i] =
                        peerPairDepth(*matchers[static_cast<std::size_t>(k)], in, *pairs[i], check);
                }
            });
        }
        for (std::thread& t : workers) {
            t.join();
        }
    }
    // Our merge, camera by camera on every thread.
    PeerResult out;
    std::size_t first = 0;
    for (const CameraPairs& entry : work) {
        std::vector<std::shared_ptr<DepthImage>> images(
            depths.begin() + static_cast<std::ptrdiff_t>(first),
            depths.begin() + static_cast<std::ptrdiff_t>(first + entry.pairs.size()));
        first += entry.pairs.size();
        if (settings.filterThreshold != 0 && settings.pairSpeckleFilter) {
            for (const std::shared_ptr<DepthImage>& depth : images) {
                const float valid = static_cast<float>(countValidDepths(*depth));
                removeDepthSpeckles(*depth,
                                    static_cast<std::int64_t>(valid * settings.filterThreshold),
                                    4.0f, 0.0f);
            }
        }
        std::vector<const Camera*> cameras;
        std::vector<std::shared_ptr<Camera>> keep;
        for (const RectifiedPair& pair : entry.pairs) {
            keep.push_back(c.frame->cameraByKey(pair.neighbourKey));
            cameras.push_back(keep.back().get());
        }
        auto map = std::make_unique<DepthImage>(0, 0);
        mergeDepthImages(images, &cameras, *map);
        out.maps[entry.cameraKey] = std::move(map);
    }
    return out;
}

typed_image<float> depthView(const DepthImage& depth) {
    typed_image<float> view;
    view.width = depth.width;
    view.height = depth.height;
    view.channels = 1;
    view.stride = depth.width;
    view.data = depth.data;
    return view;
}

// Medians over cameras of both sides' scores against the truth.
struct SideScores {
    double medianError = std::nan("");
    double completeness = std::nan("");
    std::size_t maps = 0;
};

// Ours beside OpenCV on the maps of the first ORB_DMB_MAPS cameras of a map size (argument 0),
// ORB_DMB_THREADS threads each (argument 1 when that is unset): ORB_DMB_WARMUP (default 1)
// untimed runs of each side, then ORB_DMB_ROUNDS (default 3) rounds of alternating runs, every
// round's ratio printed.
void BM_DepthMapsVsOpenCv(benchmark::State& state) {
    const MapSize size = mapSize(static_cast<int>(state.range(0)));
    const testing::RenderedScene& s = *size.scene;
    if (!s.ok()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int threads = envInt("ORB_DMB_THREADS", static_cast<int>(state.range(1)), 1, 256);
    const int rounds = envInt("ORB_DMB_ROUNDS", 3, 1, 100);
    const int warmUp = envInt("ORB_DMB_WARMUP", 1, 0, 10);
    const std::size_t cameras =
        static_cast<std::size_t>(envInt("ORB_DMB_MAPS", static_cast<int>(size.maps), 1, 1000));
    auto c = testing::renderedDepthChunk(s, testing::trueCalibration(s));
    testing::placeAtTruth(*c, s, 0.25, 20);
    DepthMapSettings settings;
    settings.downscale = size.downscale;
    std::set<int> keys;
    const std::size_t n = std::min(cameras, c->cameras.size());
    for (std::size_t k = 0; k < n; ++k) {
        keys.insert(c->cameras[k]->key);
    }
    std::vector<std::unique_ptr<PeerMatcher>> matchers;
    std::size_t pairCount = 0;
    std::int64_t samples = 0;  // ours, the matcher's pixel x disparity evaluations
    // Our last maps; the builder goes (with its lanes' matching buffers, 1.8 GB a lane at
    // 1500 x 1000) before OpenCV's matchers take their volumes.
    std::shared_ptr<DepthMaps> oursLast;
    const int forms = peerCheckForms();
    const PeerCheck primary = forms == 2 ? PeerCheck::oneSided : PeerCheck::leftRight;
    PeerResult peerLast, peerOneSidedLast;
    std::vector<bench::CallTime> oneSidedTimes;  // every call of the one-sided form beside
    const auto ours = [&] {
        auto builder = std::make_unique<DepthMapBuilder>();
        builder->settings = settings;
        bench::CallTime t = bench::timeCall([&] {
            testing::LogCapture quiet;
            bench::setThreads(threads);
            builder->initDevices();
            builder->buildDepthMaps(c->frame, keys, ProgressCallback());
        });
        t.wall /= static_cast<double>(n);
        t.cpu /= static_cast<double>(n);
        pairCount = static_cast<std::size_t>(builder->totalPairs);
        samples = 0;
        for (const DepthWorkerContext& worker : builder->workers) {
            samples += worker.totalSamples;
        }
        oursLast = builder->depthMaps;
        return t;
    };
    const auto perMap = [n](bench::CallTime t) {
        t.wall /= static_cast<double>(n);
        t.cpu /= static_cast<double>(n);
        return t;
    };
    const auto peer = [&] {
        if (forms == 0) {
            // The one-sided form first, so that the counts printed below are the checked form's.
            peerOneSidedLast = {};
            oneSidedTimes.push_back(perMap(bench::timeCall([&] {
                peerOneSidedLast =
                    peerBuild(*c, keys, settings, threads, matchers, PeerCheck::oneSided);
            })));
        }
        peerLast = {};
        return perMap(bench::timeCall(
            [&] { peerLast = peerBuild(*c, keys, settings, threads, matchers, primary); }));
    };
    const char* peerName = primary == PeerCheck::leftRight ? "OpenCV checked" : "OpenCV one-sided";
    std::printf("\nours / OpenCV %s per depth map, %zu maps of %d x %d, %d threads each:\n",
                CV_VERSION, n, s.width / size.downscale, s.height / size.downscale, threads);
    std::printf(
        "  OpenCV: StereoSGBM MODE_HH, blocks of 7, P1 8 and P2 32 x channels x 49, "
        "disp12MaxDiff 1, %s; %s\n",
        peerBareSetup() ? "bare (preFilterCap 15, no uniqueness test, no speckle filter)"
                        : "preFilterCap 63, uniquenessRatio 10, speckle windows 100, range 2",
        forms == 2 ? "one-sided (its in-volume check only)"
#ifdef ORB_BENCH_WITH_XIMGPROC
                   : "checked: ximgproc::createRightMatcher on the mirrored pair, then our "
                     "leftRightCheck"
#else
                   : "checked: a second StereoSGBM over the mirrored range (no ximgproc), then "
                     "our leftRightCheck"
#endif
    );
    bench::Alternation a;
    for (auto _ : state) {
        a = bench::alternateCalls("maps", peerName, warmUp, rounds, ours, peer);
        state.SetIterationTime(a.oursMedian * static_cast<double>(n));
    }
    // The one-sided form beside the checked one, timed in the same rounds.
    double oneSidedRatio = std::nan(""), oneSidedRatioCpu = std::nan(""), oneSidedWall = 0,
           oneSidedCpu = 0;
    if (forms == 0 && oneSidedTimes.size() >= a.ours.size()) {
        const std::size_t skip = oneSidedTimes.size() - a.ours.size();
        std::vector<double> wall, cpu, ratio, ratioCpu, checkedOverOne;
        for (std::size_t k = 0; k < a.ours.size(); ++k) {
            const bench::CallTime& t = oneSidedTimes[skip + k];
            wall.push_back(t.wall);
            cpu.push_back(t.cpu);
            ratio.push_back(a.ours[k] / t.wall);
            checkedOverOne.push_back(a.peer[k] / t.wall);
            if (k < a.oursCpu.size()) {
                ratioCpu.push_back(a.oursCpu[k] / t.cpu);
            }
        }
        oneSidedWall = median(wall);
        oneSidedCpu = median(cpu);
        oneSidedRatio = median(ratio);
        oneSidedRatioCpu = median(ratioCpu);
        const auto list = [](const std::vector<double>& v) {
            std::string out;
            char text[32];
            for (const double r : v) {
                std::snprintf(text, sizeof text, " %.2f", r);
                out += text;
            }
            return out;
        };
        std::printf(
            "  one-sided OpenCV in the same rounds: %.3f s (processor %.3f s); ratio ours / "
            "one-sided %.2f (rounds:%s), processor %.2f (rounds:%s); checked over one-sided "
            "%.2f (rounds:%s)\n",
            oneSidedWall, oneSidedCpu, oneSidedRatio, list(ratio).c_str(), oneSidedRatioCpu,
            list(ratioCpu).c_str(), median(checkedOverOne), list(checkedOverOne).c_str());
    }
    // Scores of one side's maps against the truth, and how far they lie from ours.
    struct Scored {
        SideScores scores;
        double fromOurs = std::nan("");
    };
    const auto score = [&](const PeerResult* theirs) {
        std::vector<double> errors, complete, differences;
        for (std::size_t k = 0; k < n; ++k) {
            const int key = c->cameras[k]->key;
            const testing::TruthPose pose = testing::viewPose(*c->views[k]);
            const auto mine = oursLast->depthMap(key);
            if (!theirs) {
                if (mine) {
                    const testing::DepthScore d =
                        testing::scoreDepth(s, mine->image(), mine->calibration, pose, 1, 0.01);
                    errors.push_back(d.medianRelativeError);
                    complete.push_back(d.completeness());
                }
                continue;
            }
            const auto found = theirs->maps.find(key);
            if (found == theirs->maps.end()) {
                continue;
            }
            const DepthImage& t = *found->second;
            if (mine) {
                // Where both sides have a depth: how far the peer's lies from ours, signed, so
                // that a bias of either geometry shows.
                const typed_image<float> m = mine->image();
                std::vector<double> r;
                for (std::size_t y = 0; y < std::min<std::size_t>(m.height, t.height); ++y) {
                    for (std::size_t x = 0; x < std::min<std::size_t>(m.width, t.width); ++x) {
                        const float a = m.at(x, y, 0), b = t.at(x, y);
                        if (a > 0 && b > 0) {
                            r.push_back(static_cast<double>(b) / a - 1);
                        }
                    }
                }
                differences.push_back(median(r));
            }
            const testing::DepthScore d =
                testing::scoreDepth(s, depthView(t), t.calibration, pose, 1, 0.01);
            errors.push_back(d.medianRelativeError);
            complete.push_back(d.completeness());
        }
        Scored out;
        out.scores = {median(errors), median(complete), errors.size()};
        out.fromOurs = median(differences);
        return out;
    };
    const Scored mine = score(nullptr);
    const Scored theirs = score(&peerLast);
    const Scored oneSided = forms == 0 ? score(&peerOneSidedLast) : Scored{};
    std::printf(
        "  against the truth (medians over cameras): ours median error %.3f %%, completeness "
        "%.3f (%zu maps); %s median error %.3f %%, completeness %.3f (%zu maps)",
        100 * mine.scores.medianError, mine.scores.completeness, mine.scores.maps, peerName,
        100 * theirs.scores.medianError, theirs.scores.completeness, theirs.scores.maps);
    if (forms == 0) {
        std::printf("; OpenCV one-sided median error %.3f %%, completeness %.3f (%zu maps)",
                    100 * oneSided.scores.medianError, oneSided.scores.completeness,
                    oneSided.scores.maps);
    }
    std::printf("\n  %s depth over ours minus 1 where both have one: median over cameras %+.3f %%",
                peerName, 100 * theirs.fromOurs);
    if (forms == 0) {
        std::printf("; one-sided %+.3f %%", 100 * oneSided.fromOurs);
    }
    std::printf("\n");
    std::printf(
        "  pairs: mean rectified window %.2f Mpixels, disparity counts %d to %d (mean %.0f)\n",
        peerPairSizes.pixels / 1e6, peerPairSizes.minCount, peerPairSizes.maxCount,
        peerPairSizes.meanCount);
    if (peerOurRectification() || peerOwnInterval()) {
        const int pairs = std::max(1, peerCounts.pairs.load());
        std::printf("  OpenCV on %s rectification, %d matchings a pair\n",
                    peerOurRectification() ? "our" : "its own (planar)",
                    peerCounts.matchings.load() / pairs);
        std::printf(
            "  %zu pairs; OpenCV's disparity counts mean %.0f, largest "
            "%lld; %.0f million samples a map and matching (%.0f computed: only columns whose "
            "whole range lies inside the other image) against our %.0f (one matching, every "
            "pixel; ours matches twice); largest volume %.2f GB a matcher; %d pairs beyond its "
            "16-bit output\n",
            pairCount, static_cast<double>(peerCounts.countSum.load()) / pairs,
            static_cast<long long>(peerCounts.countMax.load()),
            static_cast<double>(peerCounts.samples.load()) / static_cast<double>(n) / 1e6,
            static_cast<double>(peerCounts.computed.load()) / static_cast<double>(n) / 1e6,
            static_cast<double>(samples) / 2 / static_cast<double>(n) / 1e6,
            static_cast<double>(peerCounts.volumeMax.load()) / 1e9, peerCounts.beyondOutput.load());
    } else {
        std::printf(
            "  %zu pairs; OpenCV's widened tie point interval wider than our disparity count in "
            "%d of them\n",
            pairCount, peerNarrowPairs.load());
    }
    {
        std::vector<int> mapKeys;
        for (std::size_t k = 0; k < n; ++k) {
            mapKeys.push_back(c->cameras[k]->key);
        }
        std::printf("  our maps' digest %016llx\n",
                    static_cast<unsigned long long>(mapsDigest(*oursLast, mapKeys)));
    }
    state.counters["maps"] = static_cast<double>(n);
    state.counters["threads"] = threads;
    state.counters["ours_map_s"] = a.oursMedian;
    state.counters["opencv_map_s"] = a.peerMedian;
    state.counters["ratio"] = a.ratioMedian;
    state.counters["ratio_processor"] = a.ratioCpuMedian;
    state.counters["ours_map_processor_s"] = a.oursCpuMedian;
    state.counters["opencv_map_processor_s"] = a.peerCpuMedian;
    if (forms == 0) {
        state.counters["onesided_map_s"] = oneSidedWall;
        state.counters["onesided_map_processor_s"] = oneSidedCpu;
        state.counters["ratio_onesided"] = oneSidedRatio;
        state.counters["ratio_onesided_processor"] = oneSidedRatioCpu;
        state.counters["onesided_error"] = oneSided.scores.medianError;
        state.counters["onesided_complete"] = oneSided.scores.completeness;
    }
    state.counters["opencv_map_Msamples"] =
        static_cast<double>(peerCounts.samples.load()) / static_cast<double>(n) / 1e6;
    state.counters["opencv_map_Msamples_computed"] =
        static_cast<double>(peerCounts.computed.load()) / static_cast<double>(n) / 1e6;
    state.counters["ours_map_Msamples"] =
        static_cast<double>(samples) / static_cast<double>(n) / 1e6;
    state.counters["ours_error"] = mine.scores.medianError;
    state.counters["opencv_error"] = theirs.scores.medianError;
    state.counters["ours_complete"] = mine.scores.completeness;
    state.counters["opencv_complete"] = theirs.scores.completeness;
    // Both sides must have done the job: every map; ours within the depth tests' accuracy, OpenCV's
    // within 1 % (its sub-pixel step is a sixteenth and its costs are per pixel: on the 640 x 480
    // maps its median error came out near 0.42 % against our 0.06 %), in every form timed.
    const bool agree =
        mine.scores.maps == n && theirs.scores.maps == n && mine.scores.medianError <= 0.004 &&
        theirs.scores.medianError <= 0.01 &&
        (forms != 0 || (oneSided.scores.maps == n && oneSided.scores.medianError <= 0.01));
    if (!agree) {
        state.SkipWithError("the two sides' depth maps do not both meet their accuracy targets");
    }
}
#endif

BENCHMARK(BM_DepthMapsCpu)
    ->ArgsProduct({{320, 640, 1280, 1500}, {1, 4, 8}})
    ->ArgNames({"width", "threads"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
#ifdef ORB_BENCH_WITH_OPENCV
BENCHMARK(BM_DepthMapsVsOpenCv)
    ->Args({640, 4})
    ->Args({1500, 4})
    ->ArgNames({"width", "threads"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
#endif
BENCHMARK(BM_DepthMapsCpuSmallCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DepthMapsOpenCl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace depth_maps_build_bench
}  // namespace orb

BENCHMARK_MAIN();
