// Bundle adjustment of a synthetic aerial block of 1,000 cameras (four sensors: frame, fisheye,
// equisolid fisheye and ideal, each with its fitted calibration terms) and 100,000 tie points,
// beside Ceres Solver's SPARSE_SCHUR on the same problem with the same parameterisation (the
// problem of src/alignment/bundle/testing/ceres_bundle.h): the same start values, the same
// thread count (ORB_BA_THREADS, default 4), the same number of iterations (ORB_BA_ITERATIONS,
// default 5; Ceres's stopping tolerances are zeroed so it runs them all). One timed call adjusts
// a fresh copy of the block, set-up included on both sides; the figure compared is the time per
// iteration. The rules of fair_comparison.h apply (same allocator settings, warm-up calls, the
// final costs of both compared before the ratio is printed). The peak resident memory of one
// adjustment is measured for each side in a fresh process of its own.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

const testing::SyntheticBlock& block() {
    static const testing::SyntheticBlock b = [] {
        testing::SyntheticOptions o;
        o.aerial = true;
        o.cameras = envInt("ORB_BA_CAMERAS", 1000);
        o.points = envInt("ORB_BA_POINTS", 100000);
        o.gridColumns = 40;
        o.markers = 0;
        o.noise = 0.5;
        o.seed = 5;
        return testing::makeSyntheticBlock(o);
    }();
    return b;
}

// Counts the solver's iterations: it reports progress once before each and once at the end.
struct IterationCounter : SFM::Progress {
    void progress(double) override { ++calls; }
    void status(const char*) override {}
    int calls = 0;
};

struct Result {
    double cost = 0;
    int iterations = 0;
};

Result runOurs() {
    CameraBlock b = block().block;
    SFM::BlockOptimizer optimizer(b);
    BundleOptions options;
    options.verbosity = 0;
    options.maxIterations = kIterations;
    options.tolerance = 0;
    IterationCounter counter;
    if (!optimizer.solve(options, &counter)) {
        std::fprintf(stderr, "ours: the adjustment failed\n");
        std::exit(1);
    }
    return {optimizer.trialCost(nullptr), counter.calls - 1};
}

Result runCeres() {
    testing::CeresBundle bundle;
    bundle.build(block().block, 0, 1.0);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_SCHUR;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.max_num_iterations = kIterations;
    options.function_tolerance = 0;
    options.gradient_tolerance = 0;
    options.parameter_tolerance = 0;
    options.num_threads = kThreads;
    ceres::Solver::Summary summary;
    ceres::Solve(options, bundle.problem.get(), &summary);
    return {summary.final_cost, static_cast<int>(summary.iterations.size()) - 1};
}

void BM_Ours(benchmark::State& state) {
    Result r;
    bench::timeCalls(state, [&] { r = runOurs(); });
    state.counters["iterations"] = r.iterations;
}

void BM_Ceres(benchmark::State& state) {
    Result r;
    bench::timeCalls(state, [&] { r = runCeres(); });
    state.counters["iterations"] = r.iterations;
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
            (void)runOurs();
        } else if (side == "--one-ceres") {
            (void)runCeres();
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
    // Agreement: the final costs after the same number of iterations.
    const Result ours = runOurs(), peer = runCeres();
    std::printf("final cost: ours %.9g after %d iterations, Ceres %.9g after %d\n", ours.cost,
                ours.iterations, peer.cost, peer.iterations);
    bench::recordAgreement("ba_1000x100000", std::abs(ours.cost - peer.cost) / peer.cost, 1e-3,
                           "relative final cost");
    const double rssBlock = peakResidentMB("--one-block");
    const double rssOurs = peakResidentMB("--one-ours");
    const double rssCeres = peakResidentMB("--one-ceres");

    benchmark::RegisterBenchmark("ours/ba_1000x100000", BM_Ours)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("ceres/ba_1000x100000", BM_Ceres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("time per iteration (ms):\n");
    bench::printComparison(reporter, "ba_1000x100000", "ours/ba_1000x100000/iterations:1/real_time",
                           "ceres/ba_1000x100000/iterations:1/real_time", ours.iterations,
                           peer.iterations);
    std::printf(
        "peak resident memory of one adjustment: ours %.0f MB, Ceres %.0f MB (the "
        "synthetic block alone: %.0f MB)\n",
        rssOurs, rssCeres, rssBlock);
    return 0;
}
