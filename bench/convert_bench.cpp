// Throughput of convertImageParallel against the memory bandwidth of memcpy on this machine.
//
// Bandwidth is counted as bytes read plus bytes written. memcpy of N bytes therefore moves 2N;
// a conversion moves the source image plus the result image. The conversion allocates its result
// on every call (as its callers do), so its figure includes the first touch of fresh pages; the
// memcpy peer is measured both into a reused destination and into a fresh one.
// The ratio of each conversion to memcpy (reused destination) is printed at the end; the target
// is at least 0.5.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/core/convert.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr size_t kWidth = 4000;
constexpr size_t kHeight = 3000;
// As large as the largest image below (RGB floats), so that memcpy runs out of cache as well.
constexpr size_t kMemcpyBytes = kWidth * kHeight * 3 * sizeof(float);

typed_image<unsigned char> makeRgb() {
    typed_image<unsigned char> image(kWidth, kHeight, 3);
    image.R = 0;
    image.G = 1;
    image.B = 2;
    for (size_t k = 0; k < kWidth * kHeight * 3; ++k) {
        image.data[k] = static_cast<unsigned char>(k * 2654435761u >> 24);
    }
    return image;
}

const Image& rgbSource() {
    static const Image image(makeRgb());
    return image;
}

const Image& floatSource() {
    static const Image image =
        convertImage(rgbSource(), ChannelLayout(ChannelLayout::kRGB), ImageDataType::F32);
    return image;
}

size_t imageBytes(const Image& image) {
    return image.height * image.stride;
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = kMemcpyBytes;
    std::vector<unsigned char> src(bytes, 1);
    std::vector<unsigned char> dst(bytes, 0);
    bench::timeCalls(state, [&] {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFreshDestination(benchmark::State& state) {
    const size_t bytes = kMemcpyBytes;
    std::vector<unsigned char> src(bytes, 1);
    bench::timeCalls(state, [&] {
        std::unique_ptr<unsigned char[]> dst(new unsigned char[bytes]);
        std::memcpy(dst.get(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes));
}
BENCHMARK(BM_MemcpyFreshDestination)->Unit(benchmark::kMillisecond)->UseRealTime();

void runConversion(benchmark::State& state, const Image& source, const ChannelLayout& layout,
                   ImageDataType type) {
    size_t moved = 0;
    bench::timeCalls(state, [&] {
        const Image result = convertImageParallel(source, layout, type);
        benchmark::DoNotOptimize(result.data);
        moved += imageBytes(source) + imageBytes(result);
    });
    state.SetBytesProcessed(int64_t(moved));
}

void BM_ConvertRgbU8ToRgbaU8(benchmark::State& state) {
    runConversion(state, rgbSource(), ChannelLayout(ChannelLayout::kRGBA), ImageDataType::U8);
}
BENCHMARK(BM_ConvertRgbU8ToRgbaU8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbU8ToGrayU8(benchmark::State& state) {
    runConversion(state, rgbSource(), ChannelLayout(ChannelLayout::kGray), ImageDataType::U8);
}
BENCHMARK(BM_ConvertRgbU8ToGrayU8)->Unit(benchmark::kMillisecond)->UseRealTime();

const Image& rgbaSource() {
    static const Image image =
        convertImage(rgbSource(), ChannelLayout(ChannelLayout::kRGBA), ImageDataType::U8);
    return image;
}

void BM_ConvertRgbaU8ToRgbU8(benchmark::State& state) {
    runConversion(state, rgbaSource(), ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8);
}
BENCHMARK(BM_ConvertRgbaU8ToRgbU8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbaU8ToGrayU8(benchmark::State& state) {
    runConversion(state, rgbaSource(), ChannelLayout(ChannelLayout::kGray), ImageDataType::U8);
}
BENCHMARK(BM_ConvertRgbaU8ToGrayU8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbU8ToRgbF32(benchmark::State& state) {
    runConversion(state, rgbSource(), ChannelLayout(ChannelLayout::kRGB), ImageDataType::F32);
}
BENCHMARK(BM_ConvertRgbU8ToRgbF32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbF32ToRgbU8(benchmark::State& state) {
    runConversion(state, floatSource(), ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8);
}
BENCHMARK(BM_ConvertRgbF32ToRgbU8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, plus the bytes per second of every run for the ratio table.

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string peer = "BM_Memcpy/real_time";
    std::map<std::string, double> rates;
    for (const auto& [name, counters] : reporter.counters) {
        const auto it = counters.find("bytes_per_second");
        if (it != counters.end()) {
            rates[name] = it->second;
        }
    }
    const auto base = rates.find(peer);
    if (base == rates.end() || base->second <= 0) {
        std::printf("memcpy peer not run; no ratio\n");
        return 0;
    }
    std::printf("\nThroughput relative to memcpy (%.2f GB/s read+write), target >= 0.50:\n",
                base->second / 1e9);
    for (const auto& [name, rate] : rates) {
        if (name != peer) {
            std::printf("  %-45s %6.2f GB/s  ratio %.2f\n", name.c_str(), rate / 1e9,
                        rate / base->second);
        }
    }
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
