// Resizing a 24-megapixel photo (6000 x 4000, three channels, 8-bit and 16-bit) with our
// resampler beside OpenCV 4 doing the same work:
// - area shrink by a fraction (to 1920 x 1280) with resizeImage, against cv::resize INTER_AREA;
// - area-weighted linear enlargement (to 6600 x 4400) with resizeImage, against INTER_AREA, which
//   uses the same rule when enlarging;
// - whole-factor reduction by 2 and 4 with downscaleImage and downscaleByFactorParallel(U16),
//   against INTER_AREA with the same integer factor.
// "ST" runs both on one thread (cv::setNumThreads(1)). "MT" gives both all cores: our parallel box
// downscaler against OpenCV's own threads, and, for the single-threaded resampler, one call per
// core on separate photos (the way texturing and depth maps use it) against the same with OpenCV
// at one thread per call. The shared rules of fair_comparison.h apply: same allocator settings,
// warm-up calls before timing, the same thread count for both, and each case's results compared
// before a ratio is printed (OpenCV rounds to nearest where ours truncates toward zero, and its
// enlargement uses fixed-point weights: the check allows 2 levels of 8 bits, 2 x 257 for 16-bit
// images). The ratio ours / OpenCV of every pair is printed at the end (below 1 means we are
// faster); the target is at most 1.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/processing/downscale.h"
#include "image/processing/resize.h"

#include "opencv_peer.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;
constexpr int kChannels = 3;

// A photo-like picture: smooth shading plus texture, the same for both libraries.
template <class T>
typed_image<T> photo(unsigned seed) {
    typed_image<T> image(kWidth, kHeight, kChannels);
    const unsigned scale = sizeof(T) == 1 ? 1 : 257;
    for (size_t y = 0; y < kHeight; ++y) {
        T* row = image.row(y);
        for (size_t x = 0; x < kWidth; ++x) {
            const unsigned hash = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u) ^ seed;
            for (int c = 0; c < kChannels; ++c) {
                const unsigned v =
                    (unsigned(x / 7 + y / 5 + c * 40) + ((hash >> (8 * c)) & 31)) & 255;
                row[x * kChannels + size_t(c)] = T(v * scale);
            }
        }
    }
    return image;
}

template <class T>
const typed_image<T>& sharedPhoto(int index) {
    static std::map<int, typed_image<T>> photos;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto it = photos.find(index);
    if (it == photos.end()) {
        it = photos.emplace(index, photo<T>(unsigned(index) * 7919u)).first;
    }
    return it->second;
}

enum Op { kAreaShrink, kLinearGrow, kHalve, kQuarter };

void targetSize(Op op, size_t& w, size_t& h) {
    switch (op) {
        case kAreaShrink:
            w = 1920, h = 1280;
            break;
        case kLinearGrow:
            w = 6600, h = 4400;
            break;
        case kHalve:
            w = kWidth / 2, h = kHeight / 2;
            break;
        case kQuarter:
            w = kWidth / 4, h = kHeight / 4;
            break;
    }
}

// Our call for one case: the parallel box downscaler on all cores for whole-core runs of the
// whole-factor cases, the single-threaded resampler otherwise.
template <class T>
Image runOurs(const typed_image<T>& src, Op op, bool wholeCore) {
    size_t w = 0, h = 0;
    targetSize(op, w, h);
    if ((op == kHalve || op == kQuarter) && wholeCore) {
        const int f = op == kHalve ? 2 : 4;
        if constexpr (sizeof(T) == 1) {
            return Image(downscaleByFactorParallel(src, f));
        } else {
            return Image(downscaleByFactorParallelU16(src, f));
        }
    }
    if (op == kHalve || op == kQuarter) {
        return downscaleImage(Image(src), op == kHalve ? 2 : 4);
    }
    return resizeImage(Image(src), w, h);
}

// Threads for both sides: all cores for a whole-core run of one call, else one per call. The
// setting is process-wide and changing it while another thread resizes crashes OpenCV's thread
// backend, so only the first thread changes it, before the timed loop (whose start and end every
// thread of the run passes together).
void setRunThreads(const benchmark::State& state, bool multi) {
    if (state.thread_index() == 0) {
        bench::setThreads(multi && state.threads() == 1 ? omp_get_num_procs() : 1);
    }
}

template <class T>
void ours(benchmark::State& state, Op op, bool multi) {
    const typed_image<T>& src = sharedPhoto<T>(multi ? state.thread_index() : 0);
    setRunThreads(state, multi);
    bench::timeCalls(state, [&] {
        Image out = runOurs(src, op, multi && state.threads() == 1);
        benchmark::DoNotOptimize(out.data);
    });
}

#ifdef ORB_BENCH_WITH_OPENCV
template <class T>
void opencv(benchmark::State& state, Op op, bool multi) {
    const typed_image<T>& src = sharedPhoto<T>(multi ? state.thread_index() : 0);
    size_t w = 0, h = 0;
    targetSize(op, w, h);
    const int type = sizeof(T) == 1 ? CV_8UC3 : CV_16UC3;
    const cv::Mat in(int(kHeight), int(kWidth), type, static_cast<void*>(src.data),
                     src.stride * sizeof(T));
    setRunThreads(state, multi);
    bench::timeCalls(state, [&] {
        cv::Mat out;  // a fresh result per call, as ours allocates one
        cv::resize(in, out, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    });
}

// Compares our result of every case with OpenCV's before any timing.
template <class T>
void checkCase(Op op, const std::string& name, int depth) {
    const typed_image<T>& src = sharedPhoto<T>(0);
    size_t w = 0, h = 0;
    targetSize(op, w, h);
    const cv::Mat in(int(kHeight), int(kWidth), sizeof(T) == 1 ? CV_8UC3 : CV_16UC3,
                     static_cast<void*>(src.data), src.stride * sizeof(T));
    cv::setNumThreads(1);
    cv::Mat peer;
    cv::resize(in, peer, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
    const double level = sizeof(T) == 1 ? 1.0 : 257.0;
    for (bool wholeCore : {false, true}) {
        const typed_image<T> ours(runOurs(src, op, wholeCore));
        double d = std::nan("");
        if (ours.width == size_t(peer.cols) && ours.height == size_t(peer.rows) &&
            peer.isContinuous()) {
            d = 0;
            for (size_t y = 0; y < ours.height; ++y) {
                d = std::max(d,
                             bench::largestDifference(ours.row(y), ours.width * kChannels,
                                                      peer.ptr<T>(int(y)), ours.width * kChannels));
            }
        }
        const std::string suffix = std::string(name) + "/U" + std::to_string(depth);
        // The per-core runs of the resampler use the same single-threaded call as ST.
        bench::recordAgreement(suffix + (wholeCore ? "/MT" : "/ST"), d / level, 2.0,
                               "levels of 8 bits");
    }
}
#endif

const std::pair<Op, const char*> kOps[4] = {{kAreaShrink, "AreaShrink"},
                                            {kLinearGrow, "LinearGrow"},
                                            {kHalve, "Downscale2"},
                                            {kQuarter, "Downscale4"}};

void registerAll() {
    const int cores = std::max(1, omp_get_num_procs());
    for (auto [op, name] : kOps) {
        for (int depth : {8, 16}) {
            for (bool multi : {false, true}) {
                const std::string suffix =
                    std::string(name) + "/U" + std::to_string(depth) + (multi ? "/MT" : "/ST");
                // Whole-factor MT: one call on all cores; the others: one call per core.
                const bool perCore = multi && !(op == kHalve || op == kQuarter);
                auto add = [&](const std::string& who, auto fn) {
                    auto* b = benchmark::RegisterBenchmark((who + "/" + suffix).c_str(), fn);
                    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
                    if (perCore) {
                        b->Threads(cores);
                    }
                };
                auto oursFn = [op, multi, depth](benchmark::State& s) {
                    depth == 8 ? ours<unsigned char>(s, op, multi)
                               : ours<unsigned short>(s, op, multi);
                };
                add("ours", oursFn);
#ifdef ORB_BENCH_WITH_OPENCV
                auto cvFn = [op, multi, depth](benchmark::State& s) {
                    depth == 8 ? opencv<unsigned char>(s, op, multi)
                               : opencv<unsigned short>(s, op, multi);
                };
                add("opencv", cvFn);
#endif
            }
        }
    }
}

// Console output as usual, plus the time per call of every run for the ratio table.

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
#ifdef ORB_BENCH_WITH_OPENCV
    for (auto [op, name] : kOps) {
        checkCase<unsigned char>(op, name, 8);
        checkCase<unsigned short>(op, name, 16);
    }
#endif
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    std::printf("\nours / OpenCV %s (time per image; target <= 1):\n", CV_VERSION);
    // Time per image: a per-core run's real time is shared by its concurrent callers.
    for (const auto& [name, t] : reporter.times) {
        const std::string peer = "opencv/" + name.substr(5);
        if (name.rfind("ours/", 0) == 0 && reporter.times.count(peer) != 0) {
            // "ours/LinearGrow/U8/MT/min_time:0.500/real_time/threads:8" -> "LinearGrow/U8/MT"
            std::string c = name.substr(5);
            c = c.substr(0, c.find("/min_time"));
            bench::printComparison(reporter, c, name, peer, reporter.threads.at(name),
                                   reporter.threads.at(peer));
        }
    }
#else
    std::printf("\nOpenCV not available: no ratios\n");
#endif
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
