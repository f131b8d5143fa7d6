// Quadric edge-collapse decimation beside CGAL's edge collapse with its Garland-Heckbert plane
// policies (the same algorithm: plane quadrics, optimal placement), equal work: the same input
// mesh (a bumpy icosphere) to the same target face count. Each side is timed on its own
// structure: ours Mesh in and Mesh out, CGAL's on a Surface_mesh made from the input before the
// timing (a fresh copy of it is made before each call, outside the timing, as the collapse
// consumes it; the conversion back is not timed either). Several timed calls after untimed ones.
// Before timing, both results are measured against the input (sampled symmetric Hausdorff
// distance, printed); the ratio is printed only when neither side's error is more than 1.25
// times the other's (the same gate both ways).
//
// The default size keeps a run short (81,920 faces to 8,192); --levels=9 decimates 5,242,880
// faces to 500,000 (the size a large model reaches), --levels=N any icosphere of 20·4^N faces to
// a tenth of them.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/kernels/testing/decimation_cgal_oracle.h"
#include "mesh/kernels/testing/decimation_fixtures.h"

// The oracle is test support, compiled into test programs only; this program compiles it too.
#include "mesh/kernels/testing/decimation_cgal_oracle.cpp"

namespace orb {

namespace {

namespace dt = decimation_test;
namespace oracle = decimation_oracle;

constexpr double kErrorMargin = 1.25;
constexpr int kIterations = 5;
constexpr auto kPolicy = oracle::CgalPolicy::garlandHeckbert;
constexpr int kHausdorffSamples = 200000;

int gLevels = 6;

const Mesh& benchInput() {
    static Mesh mesh;
    if (mesh.faces.empty()) {
        dt::bumpySphere(gLevels, 1.0, 0.15, mesh);
    }
    return mesh;
}

std::uint32_t benchTarget() {
    return gLevels == 9 ? 500000u : static_cast<std::uint32_t>(benchInput().faces.size() / 10);
}

void ours(benchmark::State& state) {
    Mesh out;
    bench::timeCalls(state, [&] {
        (void)dt::drive(benchInput(), benchTarget(), 0.1f, out);  // faces counted below
        benchmark::DoNotOptimize(out.faces.data());
    });
    state.counters["faces"] = double(out.faces.size());
}

void cgal(benchmark::State& state) {
    oracle::PreparedCgalMesh mesh(benchInput());  // a closed icosphere is always accepted
    for (int i = 0; i < bench::kWarmUpCalls; ++i) {
        mesh.reset();
        mesh.decimate(benchTarget(), kPolicy);
    }
    for (auto _ : state) {
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
        mesh.decimate(benchTarget(), kPolicy);
    }
    Mesh out;
    mesh.result(out);
    state.counters["faces"] = double(out.faces.size());
}

BENCHMARK(ours)
    ->Name("ours/decimate")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(cgal)
    ->Name("cgal/decimate")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();

// Decimates once with each side and records how their errors compare.
bool compareErrors() {
    Mesh a, b;
    (void)dt::drive(benchInput(), benchTarget(), 0.1f, a);
    if (!oracle::cgalDecimate(benchInput(), benchTarget(), kPolicy, b)) {
        std::printf("CGAL refused the input\n");
        return false;
    }
    const double ea = oracle::symmetricHausdorff(benchInput(), a, kHausdorffSamples);
    const double eb = oracle::symmetricHausdorff(benchInput(), b, kHausdorffSamples);
    std::printf(
        "%zu faces to %u: ours %zu faces, Hausdorff %.5g; CGAL (Garland-Heckbert) %zu faces, "
        "Hausdorff %.5g (radius 1)\n",
        benchInput().faces.size(), benchTarget(), a.faces.size(), ea, b.faces.size(), eb);
    // The case as Google Benchmark names the runs of kIterations iterations. The larger error
    // over the smaller, whichever side has it.
    std::printf("the more accurate: %s\n", ea < eb ? "ours" : (eb < ea ? "CGAL" : "neither"));
    bench::recordAgreement("decimate/iterations:" + std::to_string(kIterations),
                           std::max(ea, eb) / std::min(ea, eb), kErrorMargin,
                           "times the other side's Hausdorff distance");
    return true;
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--levels"});
    gLevels = static_cast<int>(options.integer("--levels", gLevels, 1, 10));
    bench::startFairRuns(&argc, argv, options.list());
    if (!oracle::available()) {
        std::printf("CGAL was not found at build time: nothing to compare with\n");
        return 0;
    }
    if (!compareErrors()) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printComparisons(reporter, "cgal/");
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
