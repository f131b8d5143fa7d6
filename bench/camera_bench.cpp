// Calibration::project and Calibration::projectDerivatives in nanoseconds per point, for the
// sensor types and lens options that the alignment and dense stages use most. The peer is a bare
// pinhole projection written inline (the least any camera model can cost); after the runs the
// time per point of each case is printed with its ratio to that floor.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/projection_derivatives.h"

namespace orb {

namespace {

// Size of one timed call's batch. The per-point counter and the final table both divide by it, so
// every case must go through exactly this many points a call.
constexpr int kPoints = 4096;

// The fixed seed gives every case the same points. Depth is 1 + 0.2 * u, hence between 0.88 and
// 1.12, so the division by z never comes near zero.
std::vector<vector3<double>> makePoints() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    std::vector<vector3<double>> points(kPoints);
    for (vector3<double>& p : points) {
        p = {u(rng), u(rng), 1 + 0.2 * u(rng)};
    }
    return points;
}

// Case 0: frame without distortion; 1: frame with Brown terms; 2: frame with Brown terms and the
// Ebner correction; 3: fisheye with Brown terms; 4: spherical.
Calibration makeCalibration(int which) {
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.f = 4000;
    c.cx = 10;
    c.cy = -5;
    // The coefficients below are filled in for case 0 as well; this flag is all that sets case 0
    // apart from case 1.
    c.hasDistortion = which != 0;
    c.k1 = -0.05;
    c.k2 = 0.01;
    c.k3 = -0.001;
    c.p1 = 2e-4;
    c.p2 = -1e-4;
    if (which == 2) {
        c.hasResidualCorrection = true;
        c.residualBase = 1000;
        c.a1 = 1e-4;
        c.a5 = 1e-8;
        c.a11 = 1e-16;
    }
    c.type = which == 3 ? Calibration::fisheye
                        : (which == 4 ? Calibration::spherical : Calibration::frame);
    return c;
}

// Call it after the timed loop, when the iteration count is complete. Rate plus invert gives
// seconds per point: 1000 iterations taking 8.192 ms cover 4,096,000 points, so the counter is
// 2e-9, which the console shows as 2n.
void setPerPoint(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["ns/point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPoints,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PinholeFloor(benchmark::State& state) {
    const std::vector<vector3<double>> points = makePoints();
    const Calibration c = makeCalibration(0);
    bench::timeCalls(state, [&] {
        for (const vector3<double>& p : points) {
            const double g = 1 / p.z;
            // 3000 and 2000 are half the width and height set in makeCalibration, written out to
            // keep the floor bare; change them together.
            vector2<double> pixel(3000 + c.cx + c.f * p.x * g, 2000 + c.cy + c.f * p.y * g);
            benchmark::DoNotOptimize(pixel);
        }
    });
    setPerPoint(state);
}

void BM_Project(benchmark::State& state) {
    const std::vector<vector3<double>> points = makePoints();
    const Calibration c = makeCalibration(static_cast<int>(state.range(0)));
    bench::timeCalls(state, [&] {
        for (const vector3<double>& p : points) {
            vector2<double> pixel = c.project(p);
            benchmark::DoNotOptimize(pixel);
        }
    });
    setPerPoint(state);
}

void BM_ProjectDerivatives(benchmark::State& state) {
    const std::vector<vector3<double>> points = makePoints();
    const Calibration c = makeCalibration(static_cast<int>(state.range(0)));
    // Declared outside the timed lambda so that zeroing it isn't charged to each point.
    ProjectionJacobian J{};
    bench::timeCalls(state, [&] {
        for (const vector3<double>& p : points) {
            c.projectDerivatives(J, p);
            benchmark::DoNotOptimize(J);
        }
    });
    setPerPoint(state);
}

void BM_Unproject(benchmark::State& state) {
    const Calibration c = makeCalibration(static_cast<int>(state.range(0)));
    std::vector<vector2<double>> pixels;
    // Projecting with the same calibration beforehand gives unproject pixels that belong to this
    // camera model, and keeps the cost of project out of the timing.
    for (const vector3<double>& p : makePoints()) {
        pixels.push_back(c.project(p));
    }
    bench::timeCalls(state, [&] {
        for (const vector2<double>& pixel : pixels) {
            vector3<double> ray = c.unproject(pixel);
            benchmark::DoNotOptimize(ray);
        }
    });
    setPerPoint(state);
}

BENCHMARK(BM_PinholeFloor);
BENCHMARK(BM_Project)->DenseRange(0, 4);
BENCHMARK(BM_ProjectDerivatives)->DenseRange(0, 4);
// DenseRange includes both ends, so this covers cases 0 to 3 and leaves out the spherical one.
BENCHMARK(BM_Unproject)->DenseRange(0, 3);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark filter can leave the floor out; without it there is no ratio to form and the
    // table is skipped.
    const auto floor = reporter.times.find("BM_PinholeFloor");
    // No case sets a time unit, so times are in the default nanoseconds per call: 8192 prints as
    // 2.00 ns/point. Giving one case another unit would spoil both columns.
    if (floor != reporter.times.end()) {
        std::printf("\n%-28s %10s %14s\n", "case", "ns/point", "x pinhole");
        for (const auto& [name, time] : reporter.times) {
            std::printf("%-28s %10.2f %14.2f\n", name.c_str(), time / kPoints,
                        time / floor->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
