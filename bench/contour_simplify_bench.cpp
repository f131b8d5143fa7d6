// Crossing-free contour simplification (DCEL sweep plus one persistent-scanline sweep per contour)
// beside plain Douglas-Peucker on each contour alone, on marching-squares contours of a smooth
// random field; prints what the crossing checks cost.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "numeric/contour_simplify.h"
#include "numeric/polyline_simplify.h"
#include "numeric/testing/contour_test_shapes.h"

namespace orb {

namespace {

// Times two ways of simplifying the same contours at one shared tolerance and prints the ratio of
// their times. Both benchmarks draw on a single cached contour set and report how many points they
// keep, so a difference in speed can be read beside a difference in output.
constexpr double kTolerance = 0.5;

const contour_test::Contours& fixture() {
    static const contour_test::Contours contours = contour_test::marchingSquares(7, 300, 200, 20);
    return contours;
}

void crossingFree(benchmark::State& state) {
    std::size_t points = 0;
    bench::timeCalls(state, [&] {
        // Built inside the timed call, so the cost of the DCEL counts towards the crossing-free
        // side.
        Dcel dcel = buildDcel(fixture());
        // Reset on each call, so the counter shows one pass and not a sum over iterations.
        points = 0;
        for (const std::uint64_t f : dcel.contourFaces) {
            points += simplifyDcel(dcel, f, kTolerance)->vertices.size();
        }
        benchmark::DoNotOptimize(points);
    });
    state.counters["points_kept"] = double(points);
}

void plainDouglasPeucker(benchmark::State& state) {
    std::size_t points = 0;
    bench::timeCalls(state, [&] {
        points = 0;
        for (const auto& c : fixture()) {
            points += simplifyPolylineDouble(c->vertices, c->polygon, kTolerance).size();
        }
        benchmark::DoNotOptimize(points);
    });
    state.counters["points_kept"] = double(points);
}

BENCHMARK(crossingFree)->Unit(benchmark::kMillisecond);
BENCHMARK(plainDouglasPeucker)->Unit(benchmark::kMillisecond);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys must match the function names registered with BENCHMARK.
    const double ours = reporter.times["crossingFree"];
    const double peer = reporter.times["plainDouglasPeucker"];
    // Without a positive time for both runs no ratio is printed, which also avoids dividing by
    // zero; 30 ms against 10 ms prints 3.0x.
    if (ours > 0 && peer > 0) {
        std::printf("crossing-free simplification takes %.1fx the time of plain Douglas-Peucker\n",
                    ours / peer);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
