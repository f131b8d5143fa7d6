// Bundle adjustment beside Ceres Solver on a synthetic block with noisy observations and free
// calibration (src/alignment/bundle/testing/synthetic_block.h). Two cases (ORB_BA_CASE):
// - "aerial" (default): 1,000 cameras on a grid (four sensors: frame, fisheye, equisolid fisheye
//   and ideal, each with its fitted calibration terms) and 100,000 tie points;
// - "small": a hand-held sequence, 30 cameras of 640 x 480 on one orbit around the object, one
//   self-calibrating frame sensor, 3,000 tie points each seen by its 8 nearest cameras.
// ORB_BA_CAMERAS and ORB_BA_POINTS change the size; the case is named after it.
// Ceres is set up as bundle adjustment is usually set up with it (testing/ceres_expert_bundle.h,
// as COLMAP does): per sensor an automatic-derivative cost over only the fitted calibration terms,
// angle-axis rotations, plain point coordinates; a Schur solver (dense up to 50 cameras, sparse
// with SuiteSparse above, COLMAP's rule), the points first in the elimination ordering and an
// initial trust region of kCeresTrustRegion. Both sides get the same start values and threads
// (ORB_BA_THREADS, default 4) and the same allocator settings (fair_comparison.h).
// Figures:
// - time to a common cost: one untimed warm-up run of each side, then ORB_BA_ROUNDS rounds
//   (default 3) of one run each, the side that goes first alternating. Each run goes to
//   convergence (kConvergedIterations at most, tolerances zeroed), recording the cost after every
//   iteration; the common cost is the lowest final cost of all runs times 1 + 1e-6, and a run's
//   figure is the time from the start of its set-up to its first iteration at or below it, with
//   the iterations that took and the processor time of the whole run beside it (the process's,
//   so threads that either side left spinning count too). The final costs
//   of the two sides must agree within 1e-6 (relative) for a ratio. Every round's ratio is
//   printed, then their median.
// - time per iteration: Google Benchmark calls of ORB_BA_ITERATIONS iterations (default 5) after
//   warm-up calls, set-up included, divided by the iterations that side ran.
// The peak resident memory of one adjustment is measured for each side in a fresh process.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/sparse_cholesky.h"
#include "alignment/bundle/testing/ceres_expert_bundle.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

const std::string kCase = std::getenv("ORB_BA_CASE") != nullptr ? std::getenv("ORB_BA_CASE") : "";
const bool kSmall = kCase == "small";
const int kThreads = envInt("ORB_BA_THREADS", 4);
const int kIterations = envInt("ORB_BA_ITERATIONS", 5);
const int kCameras = envInt("ORB_BA_CAMERAS", kSmall ? 30 : 1000);
const int kPoints = envInt("ORB_BA_POINTS", kSmall ? 3000 : 100000);
const int kRounds = std::max(1, envInt("ORB_BA_ROUNDS", 3));
// Our solver's log (BundleOptions::verbosity; 3 adds each iteration's times).
const int kVerbosity = envInt("ORB_BA_VERBOSITY", 0);
// Iterations of the converged runs that set the common cost.
constexpr int kConvergedIterations = 40;
// Relative distance to the converged cost that counts as reaching it, and agreement of the two
// converged costs.
constexpr double kCommonCostTolerance = 1e-6;
// Ceres's initial trust region radius (its default is 1e4): the start values here are close, so
// a user who knows the problem lets the first steps be nearly Gauss-Newton.
constexpr double kCeresTrustRegion = 1e8;
// Up to this many cameras Ceres's dense Schur solver is the expert's choice (COLMAP's rule).
constexpr int kDenseSchurCameras = 50;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread), seconds.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const testing::SyntheticBlock& block() {
    static const testing::SyntheticBlock b = [] {
        testing::SyntheticOptions o;
        o.cameras = kCameras;
        o.points = kPoints;
        o.markers = 0;
        o.noise = 0.5;
        o.seed = 5;
        if (kSmall) {
            o.sensorTypes = {Calibration::frame};
            o.imageScale = 0.4;
            o.rings = 1;
            o.maxObservationsPerPoint = 8;
        } else {
            o.aerial = true;
            o.gridColumns = 40;
        }
        return testing::makeSyntheticBlock(o);
    }();
    return b;
}

// The cost after each iteration and the wall time from the start of the set-up to its end.
struct Trace {
    std::vector<double> seconds, cost;
};

// Counts the solver's iterations: it reports progress once before each and once at the end.
// With `trace`, also records the cost at each report (the evaluation's own time left out).
struct IterationCounter : SFM::Progress {
    void progress(double) override {
        ++calls;
        if (trace != nullptr) {
            const double at = secondsSince(start) - paused;
            const Clock::time_point evaluation = Clock::now();
            trace->cost.push_back(optimizer->trialCost(nullptr));
            trace->seconds.push_back(at);
            paused += secondsSince(evaluation);
        }
    }
    void status(const char*) override {}
    int calls = 0;
    Trace* trace = nullptr;
    const SFM::BlockOptimizer* optimizer = nullptr;
    Clock::time_point start;
    double paused = 0;
};

struct Result {
    double cost = 0;
    int iterations = 0;
    double setUpSeconds = 0;  // Ceres: building the problem and its preprocessor
    double solveSeconds = 0;  // Ceres: its minimizer
    double cpuSeconds = 0;    // processor time of the whole run, every thread
};

Result runOurs(int iterations, Trace* trace = nullptr) {
    const double cpu = processSeconds();
    const Clock::time_point start = Clock::now();
    CameraBlock b = block().block;
    SFM::BlockOptimizer optimizer(b);
    BundleOptions options;
    options.verbosity = kVerbosity;
    options.maxIterations = iterations;
    options.tolerance = 0;
    IterationCounter counter;
    counter.trace = trace;
    counter.optimizer = &optimizer;
    counter.start = start;
    if (!optimizer.solve(options, &counter)) {
        std::fprintf(stderr, "ours: the adjustment failed\n");
        std::exit(1);
    }
    Result r;
    r.cost = optimizer.trialCost(nullptr);
    r.iterations = counter.calls - 1;
    r.cpuSeconds = processSeconds() - cpu;
    return r;
}

// Records Ceres's cost after every iteration, timed from the start of building the problem.
struct CeresTrace : ceres::IterationCallback {
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        trace->cost.push_back(s.cost);
        trace->seconds.push_back(buildSeconds + s.cumulative_time_in_seconds);
        return ceres::SOLVER_CONTINUE;
    }
    Trace* trace = nullptr;
    double buildSeconds = 0;
};

Result runCeres(int iterations, Trace* trace = nullptr) {
    const double cpu = processSeconds();
    const Clock::time_point start = Clock::now();
    testing::CeresExpertBundle bundle;
    bundle.build(block().block, RobustKind::None, 1.0);
    ceres::Solver::Options options;
    if (static_cast<int>(block().block.cameras.size()) <= kDenseSchurCameras) {
        options.linear_solver_type = ceres::DENSE_SCHUR;
    } else {
        options.linear_solver_type = ceres::SPARSE_SCHUR;
        options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    }
    options.linear_solver_ordering = bundle.pointsFirst();
    options.initial_trust_region_radius = kCeresTrustRegion;
    options.max_num_iterations = iterations;
    options.function_tolerance = 0;
    options.gradient_tolerance = 0;
    options.parameter_tolerance = 0;
    options.num_threads = kThreads;
    const double buildSeconds = secondsSince(start);
    CeresTrace callback;
    callback.trace = trace;
    callback.buildSeconds = buildSeconds;
    if (trace != nullptr) {
        options.callbacks.push_back(&callback);
    }
    ceres::Solver::Summary summary;
    {
        // CHOLMOD (Ceres's sparse Schur factorisation, as ours) opens OpenMP teams of a built-in
        // size for plain copies; ours runs them on the calling thread up to kSerialCholmodOrder
        // unknowns of the reduced system, and so does Ceres here, by the same rule on its
        // reduced system (its own threads are C++ threads, untouched by this setting).
        std::uint64_t reduced = 6 * block().block.cameras.size();
        for (const std::vector<double>& k : bundle.fitted) {
            reduced += k.size();
        }
        const int levels = omp_get_max_active_levels();
        if (reduced <= kSerialCholmodOrder) {
            omp_set_max_active_levels(0);
        }
        ceres::Solve(options, bundle.problem.get(), &summary);
        omp_set_max_active_levels(levels);
    }
    if (kVerbosity > 0) {
        // Where Ceres's time went (its own stage timers), beside ours at the same verbosity.
        std::printf("%s\n", summary.FullReport().c_str());
    }
    Result r;
    r.cost = summary.final_cost;
    r.iterations = static_cast<int>(summary.iterations.size()) - 1;
    r.setUpSeconds = buildSeconds + summary.preprocessor_time_in_seconds;
    r.solveSeconds = summary.minimizer_time_in_seconds;
    r.cpuSeconds = processSeconds() - cpu;
    return r;
}

// The first iteration whose cost is at most `target` (the trace's first entry is the start, 0);
// -1 when none reached it.
int iterationToCost(const Trace& t, double target) {
    for (std::size_t i = 0; i < t.cost.size(); ++i) {
        if (t.cost[i] <= target) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Seconds to that iteration; -1 when none reached it.
double timeToCost(const Trace& t, double target) {
    const int i = iterationToCost(t, target);
    return i < 0 ? -1.0 : t.seconds[static_cast<std::size_t>(i)];
}

// One converged run of one side, traced.
struct Race {
    Trace trace;
    Result result;
};

Race race(bool ours) {
    Race r;
    r.result =
        ours ? runOurs(kConvergedIterations, &r.trace) : runCeres(kConvergedIterations, &r.trace);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return std::nan("");
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

Result gOursTimed, gCeresTimed;  // the last timed call of each side

void BM_Ours(benchmark::State& state) {
    bench::timeCalls(state, [&] { gOursTimed = runOurs(kIterations); });
    state.counters["iterations"] = gOursTimed.iterations;
}

void BM_Ceres(benchmark::State& state) {
    bench::timeCalls(state, [&] { gCeresTimed = runCeres(kIterations); });
    state.counters["iterations"] = gCeresTimed.iterations;
}

// Peak resident set of one side, in MB: this program run again as a fresh process (OpenMP's
// threads do not survive a fork, and a forked child would report this process's peak) with the
// argument that makes it run that side only and print its own peak.
double peakResidentMB(const char* side) {
    std::fflush(stdout);
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe " + side;
    std::FILE* pipe = popen(command.c_str(), "r");
    double mb = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &mb) != 1) {
            mb = -1;
        }
        pclose(pipe);
    }
    return mb;
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    if (argc == 2 && std::string(argv[1]).rfind("--one-", 0) == 0) {
        // One side only, for its peak memory: --one-ours, --one-ceres, or --one-block (the
        // synthetic block alone, the baseline of both).
        const std::string side = argv[1];
        bench::useSameAllocator();
        bench::setThreads(kThreads);
        (void)block();
        if (side == "--one-ours") {
            (void)runOurs(kIterations);
        } else if (side == "--one-ceres") {
            (void)runCeres(kIterations);
        }
        std::printf("%.1f\n", bench::peakResidentSelfMB());
        return 0;
    }
    bench::startFairRuns(&argc, argv);
    bench::setThreads(kThreads);
    const testing::SyntheticBlock& b = block();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("block: %zu cameras, %zu points, %zu observations, %d threads, %d iterations\n",
                b.block.cameras.size(), b.block.points.size(), b.block.obs.size(), kThreads,
                kIterations);
    const std::string name = std::string(kSmall ? "ba_small_" : "ba_") + std::to_string(kCameras) +
                             "x" + std::to_string(kPoints);
    // Warm-up: one untimed converged run of each side (first touch of the block, thread pools,
    // Ceres's and our own first allocations).
    (void)race(true);
    (void)race(false);
    // Rounds, the side that goes first alternating.
    std::vector<Race> oursRuns, ceresRuns;
    for (int round = 0; round < kRounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        if (oursFirst) {
            oursRuns.push_back(race(true));
            ceresRuns.push_back(race(false));
        } else {
            ceresRuns.push_back(race(false));
            oursRuns.push_back(race(true));
        }
    }
    double oursFinal = oursRuns[0].result.cost, ceresFinal = ceresRuns[0].result.cost;
    for (int round = 0; round < kRounds; ++round) {
        oursFinal = std::min(oursFinal, oursRuns[static_cast<std::size_t>(round)].result.cost);
        ceresFinal = std::min(ceresFinal, ceresRuns[static_cast<std::size_t>(round)].result.cost);
    }
    const double converged = std::min(oursFinal, ceresFinal);
    const double target = converged * (1 + kCommonCostTolerance);
    std::printf("converged cost: ours %.12g after %d iterations, Ceres %.12g after %d\n", oursFinal,
                oursRuns[0].result.iterations, ceresFinal, ceresRuns[0].result.iterations);
    bench::recordAgreement(name, std::abs(oursFinal - ceresFinal) / converged, kCommonCostTolerance,
                           "relative converged cost");
    std::printf(
        "time to the common cost %.12g (s, set-up included; iterations to it; processor s of the "
        "whole run):\n",
        target);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const Race& o = oursRuns[static_cast<std::size_t>(round)];
        const Race& c = ceresRuns[static_cast<std::size_t>(round)];
        const double oursToCost = timeToCost(o.trace, target);
        const double ceresToCost = timeToCost(c.trace, target);
        std::printf(
            "  round %d (%s first): ours %.3f (%d it, cpu %.3f), Ceres %.3f (%d it, cpu %.3f)",
            round + 1, round % 2 == 0 ? "ours" : "Ceres", oursToCost,
            iterationToCost(o.trace, target), o.result.cpuSeconds, ceresToCost,
            iterationToCost(c.trace, target), c.result.cpuSeconds);
        if (oursToCost > 0 && ceresToCost > 0 && bench::agreed(name)) {
            ratios.push_back(oursToCost / ceresToCost);
            std::printf(", ratio %.2f\n", ratios.back());
        } else {
            std::printf(", no ratio (%s)\n",
                        bench::agreed(name) ? "a side never reached it" : "converged costs differ");
        }
    }
    if (!ratios.empty()) {
        std::printf("time to the common cost, median ratio of %zu rounds: %.2f\n", ratios.size(),
                    median(ratios));
    }
    const double rssBlock = peakResidentMB("--one-block");
    const double rssOurs = peakResidentMB("--one-ours");
    const double rssCeres = peakResidentMB("--one-ceres");

    const std::string ours = "ours/" + name, peer = "ceres/" + name;
    benchmark::RegisterBenchmark(ours.c_str(), BM_Ours)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(peer.c_str(), BM_Ceres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "timed call: ours %d iterations, Ceres %d (set-up %.3f s, minimizer %.3f s, "
        "%.3f s per iteration)\n",
        gOursTimed.iterations, gCeresTimed.iterations, gCeresTimed.setUpSeconds,
        gCeresTimed.solveSeconds, gCeresTimed.solveSeconds / std::max(1, gCeresTimed.iterations));
    std::printf("time per iteration (ms, set-up included, each side's own iteration count):\n");
    bench::printComparison(reporter, name, ours + "/iterations:1/real_time",
                           peer + "/iterations:1/real_time", std::max(1, gOursTimed.iterations),
                           std::max(1, gCeresTimed.iterations));
    std::printf(
        "peak resident memory of one adjustment: ours %.0f MB, Ceres %.0f MB (the "
        "synthetic block alone: %.0f MB)\n",
        rssOurs, rssCeres, rssBlock);
    return 0;
}
