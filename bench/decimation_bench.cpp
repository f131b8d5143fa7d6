// Quadric edge-collapse decimation beside CGAL's edge collapse (Lindstrom-Turk policies, CGAL's
// default), equal work: the same input mesh (a bumpy icosphere) to the same target face count,
// Mesh in and Mesh out on both sides. Before timing, both results are measured against the input
// (sampled symmetric Hausdorff distance, printed); the ratio is printed only when ours is within
// 1.75 times CGAL's error.
//
// The default size keeps a run short (81,920 faces to 8,192); --levels=9 decimates 5,242,880
// faces to 500,000 (the size a large model reaches), --levels=N any icosphere of 20·4^N faces to
// a tenth of them.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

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

constexpr double kErrorMargin = 1.75;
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
    Mesh out;
    bench::timeCalls(state, [&] {
        (void)oracle::cgalDecimate(benchInput(), benchTarget(), oracle::CgalPolicy::lindstromTurk,
                                   out);  // a closed icosphere is always accepted
        benchmark::DoNotOptimize(out.faces.data());
    });
    state.counters["faces"] = double(out.faces.size());
}

BENCHMARK(ours)->Name("ours/decimate")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(cgal)->Name("cgal/decimate")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Decimates once with each side and records how their errors compare.
bool compareErrors() {
    Mesh a, b;
    (void)dt::drive(benchInput(), benchTarget(), 0.1f, a);
    if (!oracle::cgalDecimate(benchInput(), benchTarget(), oracle::CgalPolicy::lindstromTurk, b)) {
        std::printf("CGAL refused the input\n");
        return false;
    }
    const double ea = oracle::symmetricHausdorff(benchInput(), a, kHausdorffSamples);
    const double eb = oracle::symmetricHausdorff(benchInput(), b, kHausdorffSamples);
    std::printf(
        "%zu faces to %u: ours %zu faces, Hausdorff %.5g; CGAL %zu faces, Hausdorff %.5g "
        "(radius 1)\n",
        benchInput().faces.size(), benchTarget(), a.faces.size(), ea, b.faces.size(), eb);
    // The case as Google Benchmark names the runs of one iteration.
    bench::recordAgreement("decimate/iterations:1", ea / eb, kErrorMargin,
                           "times CGAL's Hausdorff distance");
    return true;
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--levels=", 9) == 0) {
            gLevels = std::atoi(argv[i] + 9);
        }
    }
    if (gLevels < 1 || gLevels > 10) {
        std::fprintf(stderr, "--levels must be 1 to 10\n");
        return 1;
    }
    bench::startFairRuns(&argc, argv);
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
