// Semi-global matching of a 2-megapixel rectified pair (1920 x 1080, grey) over 128 disparities:
// our CPU chain (census 7 x 7 costs and the semi-global optimiser with 8 paths and its left-right
// check, through StereoPipeline) beside OpenCV 4's StereoSGBM with the same paths
// (MODE_HH, the full 8 directions), the same block size (7) and its recommended penalties for that
// block (8 x 49 and 32 x 49; our census costs live on another scale, so ours keep the depth map
// settings 40 and 800), uniqueness and speckle filtering off and a left-right tolerance of one
// pixel. Both get the same cores (fair_comparison.h): one thread each for one pair ("/1"), or P
// cores each for P pairs ("/0"). OpenCV's 8-path mode runs on one thread whatever it is given, so
// on P cores it matches P pairs at once, one per thread, while ours matches the same P pairs one
// after another, each on P threads, and again P at once, one thread each, as the depth-map
// builder runs several pairs; the time is that of the P pairs (P: ORB_SGM_CORES, default 3;
// run the program under `taskset` with P cores so that both sides have the same ones). The
// pair is a synthetic two-layer scene with disparities 40 (background) and 90 (a block in the
// middle third); before timing, the share of interior pixels where the two results agree within one
// pixel is checked (at least 95 %). The ratio ours / OpenCV is printed at the end; the target is at
// most 1.
//
// The OpenCL engine (StereoOCL) runs the same pair on PoCL's CPU device when there is one, as the
// disparity driver sets it up (census 7 x 7, semi-global aggregation with the same 8 paths and
// penalties, left-right check), over the whole pair as one tile and 128 disparities as one chunk,
// its results checked against OpenCV's like ours. PoCL sizes its own thread pool once per process
// (POCL_MAX_PTHREAD_COUNT, set here to P unless given), so it runs in the P-core case only, one
// pair at a time, compared per pair; its time includes uploading the pair and reading the maps
// back.
//
// Instruction sets: Debian's OpenCV 4.6 builds its semi-global matcher with SSE2 only (no AVX2
// dispatch for it), while ours chooses AVX2 at run time where the processor has it; the program
// says so beside its figures.
//
// Last, seven rounds (ORB_SGM_ROUNDS) of alternating calls of ours and OpenCV's (one thread and one
// pair each, then P cores and P pairs each) give medians that a change of the machine's load
// between runs does not tilt; every round's ratio is printed.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/stereo_pipeline.h"
#include "dense/stereo/testing/stereo_test_pair.h"
#include "dense/stereo/wta_optimizer.h"

#include "opencv_peer.h"

#include "fair_comparison.h"
#include "foundation/opencl.h"

namespace orb {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDisparities = 128;

const testing::StereoTestPair& pair() {
    static const testing::StereoTestPair p =
        testing::makeStereoTestPair(kWidth, kHeight, 1, 40, 90, 2026);
    return p;
}

StereoParams oursParams() {
    StereoParams p;
    p.costType = 3;
    p.optimizer = 7;
    p.censusWidth = p.censusHeight = 7;
    p.maxCost = 255;
    p.minFilterSize = 1;
    p.sgP1 = 40;
    p.sgP2 = 800;
    p.sgPaths = 8;
    p.wtaCrossCheck = 1;
    return p;
}

// Our disparities of the whole pair (the pipeline and its buffers are reused across calls).
struct Ours {
    StereoPipeline pipeline{oursParams()};
    std::vector<float> disparity = std::vector<float>(std::size_t(kWidth) * kHeight);
    std::vector<float> aux = disparity;

    void run() {
        std::fill(disparity.begin(), disparity.end(), kStereoInvalid);
        std::fill(aux.begin(), aux.end(), kStereoInvalid);
        if (!pipeline.prepare8u(pair().left.data, pair().right.data, kWidth, kHeight, 1) ||
            !pipeline.run(0, 0, 0, kWidth, kHeight, kDisparities, disparity.data(), aux.data())) {
            std::abort();
        }
    }
};

// P: the cores (and pairs) of the many-core case. OpenCV's full 8-path mode holds about 1 GB of
// costs per pair, so P pairs at once need P GB.
int manyCores() {
    const char* v = std::getenv("ORB_SGM_CORES");
    const int p = v != nullptr && *v != 0 ? std::atoi(v) : 3;
    return std::max(1, std::min(p, omp_get_num_procs()));
}

// state.range(0): 1 for one thread and one pair, 0 for P cores and P pairs.
int threadsOf(const benchmark::State& state) {
    return state.range(0) == 1 ? 1 : manyCores();
}

void oursSgm(benchmark::State& state) {
    const int threads = threadsOf(state);
    bench::setThreads(threads);
    Ours ours;
    // The same pairs as the peer's: one after another, each on every thread.
    bench::timeCalls(state, [&] {
        for (int i = 0; i < threads; ++i) {
            ours.run();
        }
    });
}

// Ours as the depth-map builder runs several pairs: P pipelines at once, one thread each (the
// same cores and pairs as OpenCV's P matchers).
struct OursAtOnce {
    std::vector<std::unique_ptr<Ours>> pairs;

    explicit OursAtOnce(int n) {
        for (int i = 0; i < n; ++i) {
            pairs.push_back(std::make_unique<Ours>());
        }
    }
    void run() {
        std::vector<std::thread> threads;
        for (auto& o : pairs) {
            threads.emplace_back([&o] {
                // OpenMP's count only, which is each thread's own: cv::setNumThreads rebuilds
                // OpenCV's one process-wide TBB arena, and called from these threads at once it
                // crashed the program inside TBB (OpenCV does not run here anyway).
                omp_set_num_threads(1);
                o->run();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
};

void oursSgmAtOnce(benchmark::State& state) {
    OursAtOnce ours(manyCores());
    bench::timeCalls(state, [&] { ours.run(); });
}

// PoCL's CPU device: the first CPU device of a platform named "Portable Computing Language".
struct PoclDevice {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
};

std::optional<PoclDevice> findPocl() {
    cl_uint count = 0;
    if (!loadOpenClRuntime() || oclGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) {
        return std::nullopt;
    }
    std::vector<cl_platform_id> platforms(count);
    if (oclGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        return std::nullopt;
    }
    for (cl_platform_id platform : platforms) {
        char name[256] = {};
        cl_device_id device = nullptr;
        if (oclGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr) ==
                CL_SUCCESS &&
            std::string(name).find("Portable Computing Language") != std::string::npos &&
            oclGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS) {
            return PoclDevice{platform, device};
        }
    }
    return std::nullopt;
}

// The engine on PoCL, set up as estimateDisparityGPU sets it up for the CPU chain's settings.
struct OnPocl {
    StereoOCL ocl;
    std::vector<float> disparity = std::vector<float>(std::size_t(kWidth) * kHeight);
    std::vector<float> cost = disparity;

    bool init(const PoclDevice& device) {
        if (!ocl.init(device.platform, device.device, nullptr, false)) {
            return false;
        }
        const StereoParams p = oursParams();
        ocl.params = StereoOCLParams{0,         2, 0,      15,     15,        p.censusWidth,
                                     p.maxCost, 1, p.sgP1, p.sgP2, p.sgPaths, 0};
        return ocl.fitsInMemory(kWidth, kHeight, 1, 8, kWidth, kHeight, kDisparities);
    }
    void run() {
        std::fill(disparity.begin(), disparity.end(), kStereoInvalid);
        std::fill(cost.begin(), cost.end(), kStereoInvalid);
        if (!ocl.census8u(pair().left.data, pair().right.data, kWidth, kHeight, 1) ||
            !ocl.computeTile(0, 0, 0, kWidth, kHeight, kDisparities, disparity.data(),
                             cost.data())) {
            std::abort();
        }
    }
};

std::optional<PoclDevice>& pocl() {
    static std::optional<PoclDevice> device = findPocl();
    return device;
}

void poclSgm(benchmark::State& state) {
    bench::setThreads(threadsOf(state));
    OnPocl engine;
    if (!engine.init(*pocl())) {
        state.SkipWithError("the engine does not open on PoCL or the pair does not fit");
        return;
    }
    bench::timeCalls(state, [&] { engine.run(); });
}

#ifdef ORB_BENCH_WITH_OPENCV
struct Peer {
    cv::Mat left = cv::Mat(kHeight, kWidth, CV_8UC1, pair().left.data);
    cv::Mat right = cv::Mat(kHeight, kWidth, CV_8UC1, pair().right.data);
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, kDisparities, 7, 8 * 49, 32 * 49, 1, 0,
                                                          0, 0, 0, cv::StereoSGBM::MODE_HH);
    cv::Mat disparity;

    void run() { sgbm->compute(left, right, disparity); }
};

// `n` matchers, each with its own buffers, run on `n` threads at once (one pair each): the way to
// give OpenCV's single-threaded 8-path mode n cores. One matcher runs on the calling thread.
struct Peers {
    std::vector<std::unique_ptr<Peer>> peers;

    explicit Peers(int n) {
        for (int i = 0; i < n; ++i) {
            peers.push_back(std::make_unique<Peer>());
        }
    }
    void run() {
        if (peers.size() == 1) {
            peers.front()->run();
            return;
        }
        std::vector<std::thread> threads;
        for (auto& p : peers) {
            threads.emplace_back([&p] { p->run(); });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
};

void opencvSgm(benchmark::State& state) {
    const int threads = threadsOf(state);
    // Each matcher on one thread; the pairs in parallel give the cores.
    bench::setThreads(1);
    Peers peers(threads);
    bench::timeCalls(state, [&] { peers.run(); });
}

// Share of the interior pixels, away from the layers' edges, where `ours` (floats) and OpenCV's
// map (16 x the disparity, negative: none) are within one pixel.
double agreement(const std::vector<float>& ours, const cv::Mat& peer) {
    int agree = 0, counted = 0;
    for (int y = 8; y < kHeight - 8; ++y) {
        for (int x = kDisparities + 8; x < kWidth - 8; ++x) {
            const float a = ours[std::size_t(y) * kWidth + x];
            const short b = peer.at<short>(y, x);
            if (!pair().visible(x, kWidth) || std::abs(x - kWidth / 3) < 4 ||
                std::abs(x - 2 * kWidth / 3) < 4) {
                continue;
            }
            ++counted;
            agree += a != kStereoInvalid && b >= 0 && std::abs(a - b / 16.0f) <= 1.0f ? 1 : 0;
        }
    }
    return static_cast<double>(agree) / counted;
}

// The machine's load changes from one run to the next: the medians of alternating calls of both
// sides, at one thread and one pair each and at P cores and P pairs each, are the figures to go
// by.
void alternateWithOpenCV(int rounds) {
    std::printf("\nalternating calls, ours / OpenCV (P = %d):\n", manyCores());
    std::vector<int> counts{1};
    if (manyCores() > 1) {
        counts.push_back(manyCores());
    }
    for (const int threads : counts) {
        Ours ours;
        Peers peers(threads);
        (void)bench::alternateCalls(
            threads == 1 ? "1" : "P", "OpenCV", bench::kWarmUpCalls, rounds,
            [&] {
                bench::setThreads(threads);
                return bench::timeCall([&] {
                    for (int i = 0; i < threads; ++i) {
                        ours.run();
                    }
                });
            },
            [&] {
                bench::setThreads(1);
                return bench::timeCall([&] { peers.run(); });
            });
    }
    if (manyCores() > 1) {
        OursAtOnce ours(manyCores());
        Peers peers(manyCores());
        bench::setThreads(1);
        (void)bench::alternateCalls(
            "P at once", "OpenCV", bench::kWarmUpCalls, rounds,
            [&] { return bench::timeCall([&] { ours.run(); }); },
            [&] { return bench::timeCall([&] { peers.run(); }); });
    }
}

void checkAgreement() {
    bench::setThreads(manyCores());
    Ours ours;
    ours.run();
    Peer peer;
    peer.run();
    const double share = agreement(ours.disparity, peer.disparity);
    for (const char* threads : {"/1", "/0"}) {
        bench::recordAgreement(std::string("SGM/1920x1080x128") + threads, 1.0 - share, 0.05,
                               "share of pixels more than 1 px apart");
    }
    if (pocl()) {
        OnPocl engine;
        if (engine.init(*pocl())) {
            engine.run();
            bench::recordAgreement("PoCL/SGM/1920x1080x128/0",
                                   1.0 - agreement(engine.disparity, peer.disparity), 0.05,
                                   "share of pixels more than 1 px apart");
        }
    }
}
#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    // One heap for every thread: a thread's own arena cannot hold OpenCV's 1 GB cost buffer, so
    // glibc would map it afresh (and fault in every page) in each call made on another thread,
    // a cost OpenCV's run on the main thread never pays. Both sides run under this setting.
    mallopt(M_ARENA_MAX, 1);
    // PoCL reads its pool size when it starts: the same P cores as the others.
    ::setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(manyCores()).c_str(), 0);
    std::printf("P = %d cores and pairs in the \"/0\" case (run under taskset with %d cores)\n",
                manyCores(), manyCores());
#ifdef ORB_BENCH_WITH_OPENCV
    checkAgreement();
#endif
    // Argument 1: one thread and one pair each; 0: P cores and P pairs each.
    auto* ours = benchmark::RegisterBenchmark("ours/SGM/1920x1080x128", oursSgm);
    ours->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(1)->Arg(0);
    if (manyCores() > 1) {
        // Its ratio to OpenCV's P pairs comes from the alternating rounds at the end.
        benchmark::RegisterBenchmark("ours-at-once/SGM/1920x1080x128/0", oursSgmAtOnce)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
#ifdef ORB_BENCH_WITH_OPENCV
    auto* peer = benchmark::RegisterBenchmark("opencv/SGM/1920x1080x128", opencvSgm);
    peer->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(1)->Arg(0);
#endif
    if (pocl()) {
        auto* engine = benchmark::RegisterBenchmark("pocl/SGM/1920x1080x128", poclSgm);
        // About a minute a pair: one timed call after the warm-up ones.
        engine->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(0);
    } else {
        std::printf("no PoCL device: the OpenCL engine is not timed\n");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    std::printf(
        "\nours / OpenCV %s (time per call: one pair at \"/1\", P pairs at \"/0\"; "
        "target <= 1).\nOpenCV's semi-global matcher here is built with SSE2 only; ours "
        "uses AVX2 at run time where the processor has it.\n",
        CV_VERSION);
    for (const auto& [name, t] : reporter.times) {
        const std::string peer = "opencv/" + name.substr(5);
        if (name.rfind("ours/", 0) == 0 && reporter.times.count(peer) != 0) {
            // "ours/SGM/1920x1080x128/1/iterations:3/real_time" -> "SGM/1920x1080x128/1"
            bench::printComparison(reporter, name.substr(5, name.find("/iterations") - 5), name,
                                   peer);
        }
    }
    std::printf("\nPoCL / OpenCV (the OpenCL engine on the CPU device, P cores each, per pair):\n");
    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("pocl/", 0) != 0) {
            continue;
        }
        // "pocl/SGM/1920x1080x128/0/iterations:1/real_time": OpenCV's twin of that case runs
        // another iteration count.
        const std::string caseName = name.substr(5, name.find("/iterations") - 5);
        for (const auto& [peer, tp] : reporter.times) {
            if (peer.rfind("opencv/" + caseName + "/", 0) == 0) {
                bench::printComparison(reporter, "PoCL/" + caseName, name, peer, 1, manyCores());
            }
        }
    }
    const char* rounds = std::getenv("ORB_SGM_ROUNDS");
    alternateWithOpenCV(rounds != nullptr && *rounds != 0 ? std::max(1, std::atoi(rounds)) : 7);
#else
    std::printf("\nOpenCV not available: no ratios\n");
#endif
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
