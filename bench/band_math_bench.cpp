// Band-math evaluation per pixel beside the same formula compiled into C++: a normalised
// difference index over a 4-band 16-bit raster. After the runs the time ratio (interpreted /
// compiled) is printed per formula.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/band_math.h"

namespace orb {

namespace {

// Scores one normalised difference index twice over the same interleaved pixels, once through a
// parsed Expression and once as plain C++. Both timed loops add the index into a sum that is
// handed to DoNotOptimize, so the arithmetic cannot be dropped. runBenchmarks first compares the
// two results pixel by pixel, then runs the benchmarks, and prints the ratio only if both were
// timed and the values agreed.
constexpr int kBands = 4;
constexpr std::size_t kPixels = 1 << 18;

const std::vector<std::uint16_t>& raster() {
    static const std::vector<std::uint16_t> pixels = [] {
        std::vector<std::uint16_t> p(kPixels * kBands);
        // The fixed seed repeats the same pixels in every run. Values start at 1, so b4 + b3 is at
        // least 2 and no pixel divides 0 by 0, which would turn the whole sum into NaN.
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> d(1, 4000);
        for (auto& v : p) {
            v = static_cast<std::uint16_t>(d(rng));
        }
        return p;
    }();
    return pixels;
}

Expression compile(const char* text) {
    std::vector<Expression::Token> tokens;
    if (!Expression::parse(text, tokens)) {
        std::abort();
    }
    return Expression(tokens, kBands);
}

void BM_NdviOurs(benchmark::State& state) {
    Expression e = compile("(b4 - b3) / (b4 + b3)");
    // Fetched outside the timed call, so filling the raster on first use is never measured.
    const auto& px = raster();
    bench::timeCalls(state, [&] {
        double sum = 0;
        for (std::size_t i = 0; i < kPixels; ++i) {
            sum += e.evaluate(px.data() + i * kBands);
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_NdviCompiled(benchmark::State& state) {
    const auto& px = raster();
    bench::timeCalls(state, [&] {
        double sum = 0;
        for (std::size_t i = 0; i < kPixels; ++i) {
            const std::uint16_t* p = px.data() + i * kBands;
            // Band names count from 1 and the array from 0. With b3 = 1000 and b4 = 3000 the index
            // is 2000 / 4000 = 0.5.
            const double b3 = p[2], b4 = p[3];
            sum += (b4 - b3) / (b4 + b3);
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_NdviOurs);
BENCHMARK(BM_NdviCompiled);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    {
        // Both must give the same values: the interpreter evaluates the same operations.
        Expression e = compile("(b4 - b3) / (b4 + b3)");
        const auto& px = raster();
        double d = 0;
        for (std::size_t i = 0; i < kPixels; ++i) {
            const std::uint16_t* p = px.data() + i * kBands;
            const double b3 = p[2], b4 = p[3];
            // Keeps the largest absolute difference over all pixels.
            d = std::max(d, std::fabs(e.evaluate(p) - (b4 - b3) / (b4 + b3)));
        }
        bench::recordAgreement("ndvi", d, 0, "");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("BM_NdviOurs");
    const auto compiled = reporter.times.find("BM_NdviCompiled");
    // A benchmark filter can leave either name without a time, so both lookups are checked before
    // use.
    if (ours != reporter.times.end() && compiled != reporter.times.end() && bench::agreed("ndvi")) {
        std::printf("\nndvi: interpreted %.0f ns, compiled %.0f ns, ratio %.2f\n", ours->second,
                    compiled->second, ours->second / compiled->second);
        bench::printComparison(reporter, "ndvi", ours->first, compiled->first);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
