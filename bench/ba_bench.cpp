// Bundle adjustment of a synthetic aerial block of 1,000 cameras (four sensors: frame, fisheye,
// equisolid fisheye and ideal, each with its fitted calibration terms) and 100,000 tie points
// (ORB_BA_CAMERAS, ORB_BA_POINTS; the case is named after the size it runs), beside Ceres
// Solver's SPARSE_SCHUR on the same problem with the same parameterisation (the problem of
// src/alignment/bundle/testing/ceres_bundle.h): the same start values and thread count
// (ORB_BA_THREADS, default 4). Ceres gets what a knowledgeable user gives it: the points first in
// the elimination ordering (so its preprocessor does not search for one) and a larger initial
// trust region (kCeresTrustRegion).
// Two figures:
// - time to a common cost: each side runs to convergence once (kConvergedIterations at most,
//   tolerances zeroed), recording the wall time and cost after every iteration; the common cost
//   is the lower converged cost times 1 + 1e-6, and each side's figure is the time from the start
//   of its set-up to its first iteration at or below it. The two converged costs must agree
//   within 1e-6 (relative) for a ratio.
// - time per iteration: one timed call of ORB_BA_ITERATIONS iterations (default 5; Ceres's
//   tolerances zeroed, ours may stop earlier), set-up included, divided by the iterations that
//   side ran; Ceres's set-up (building the problem and its preprocessor) is printed apart.
// The rules of fair_comparison.h apply (same allocator settings, warm-up calls). The peak resident
// memory of one adjustment is measured for each side in a fresh process of its own.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/ceres_bundle.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

const int kThreads = envInt("ORB_BA_THREADS", 4);
const int kIterations = envInt("ORB_BA_ITERATIONS", 5);
const int kCameras = envInt("ORB_BA_CAMERAS", 1000);
const int kPoints = envInt("ORB_BA_POINTS", 100000);
// Iterations of the converged runs that set the common cost.
constexpr int kConvergedIterations = 40;
// Relative distance to the converged cost that counts as reaching it, and agreement of the two
// converged costs.
constexpr double kCommonCostTolerance = 1e-6;
// Ceres's initial trust region radius (its default is 1e4): the start values here are close, so
// a user who knows the problem lets the first steps be nearly Gauss-Newton.
constexpr double kCeresTrustRegion = 1e8;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const testing::SyntheticBlock& block() {
    static const testing::SyntheticBlock b = [] {
        testing::SyntheticOptions o;
        o.aerial = true;
        o.cameras = kCameras;
        o.points = kPoints;
        o.gridColumns = 40;
        o.markers = 0;
        o.noise = 0.5;
        o.seed = 5;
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
};

Result runOurs(int iterations, Trace* trace = nullptr) {
    const Clock::time_point start = Clock::now();
    CameraBlock b = block().block;
    SFM::BlockOptimizer optimizer(b);
    BundleOptions options;
    options.verbosity = 0;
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
    return {optimizer.trialCost(nullptr), counter.calls - 1};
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

// Points in the first elimination group, every other block in the second.
std::shared_ptr<ceres::ParameterBlockOrdering> pointsFirst(const testing::CeresBundle& bundle) {
    std::unordered_set<const double*> points;
    for (const std::vector<double>& p : bundle.points) {
        points.insert(p.data());
    }
    std::vector<double*> blocks;
    bundle.problem->GetParameterBlocks(&blocks);
    auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
    for (double* b : blocks) {
        ordering->AddElementToGroup(b, points.count(b) != 0 ? 0 : 1);
    }
    return ordering;
}

Result runCeres(int iterations, Trace* trace = nullptr) {
    const Clock::time_point start = Clock::now();
    testing::CeresBundle bundle;
    bundle.build(block().block, RobustKind::None, 1.0);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_SCHUR;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.linear_solver_ordering = pointsFirst(bundle);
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
    ceres::Solve(options, bundle.problem.get(), &summary);
    return {summary.final_cost, static_cast<int>(summary.iterations.size()) - 1,
            buildSeconds + summary.preprocessor_time_in_seconds, summary.minimizer_time_in_seconds};
}

// Seconds to the first iteration whose cost is at most `target`; -1 when none reached it.
double timeToCost(const Trace& t, double target) {
    for (std::size_t i = 0; i < t.cost.size(); ++i) {
        if (t.cost[i] <= target) {
            return t.seconds[i];
        }
    }
    return -1;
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
    const std::string name = "ba_" + std::to_string(kCameras) + "x" + std::to_string(kPoints);
    // The common cost, from one converged run of each side.
    Trace oursTrace, ceresTrace;
    const Result oursConverged = runOurs(kConvergedIterations, &oursTrace);
    const Result ceresConverged = runCeres(kConvergedIterations, &ceresTrace);
    const double converged = std::min(oursConverged.cost, ceresConverged.cost);
    const double target = converged * (1 + kCommonCostTolerance);
    std::printf("converged cost: ours %.12g after %d iterations, Ceres %.12g after %d\n",
                oursConverged.cost, oursConverged.iterations, ceresConverged.cost,
                ceresConverged.iterations);
    bench::recordAgreement(name, std::abs(oursConverged.cost - ceresConverged.cost) / converged,
                           kCommonCostTolerance, "relative converged cost");
    const double oursToCost = timeToCost(oursTrace, target);
    const double ceresToCost = timeToCost(ceresTrace, target);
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
    std::printf("time to the common cost %.12g (s, set-up included): ours %.3f, Ceres %.3f", target,
                oursToCost, ceresToCost);
    if (oursToCost > 0 && ceresToCost > 0 && bench::agreed(name)) {
        std::printf(", ratio %.2f\n", oursToCost / ceresToCost);
    } else {
        std::printf(", no ratio (%s)\n",
                    bench::agreed(name) ? "a side never reached it" : "converged costs differ");
    }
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
