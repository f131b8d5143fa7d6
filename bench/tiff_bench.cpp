// TIFF LZW reading and writing of a 16-bit RGB image through ImageReaderTIFF / ImageWriterTIFF
// against libtiff driven directly (the same library, without our reader and writer around it:
// scanlines of 32-row strips, no directory checkpoints). Both sides work on in-memory streams, so
// the figures are codec and per-row overhead, not disk speed. The ratio ours / libtiff is printed
// at the end (below 1 means ours is faster); the target is within 1.2x.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tiffio.h>
#include <tiffio.hxx>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/tiff_reader.h"
#include "image/formats/tiff_writer.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr uint32_t kWidth = 2000;
constexpr uint32_t kHeight = 1500;
constexpr int kChannels = 3;
constexpr uint32_t kRowsPerStrip = 32;

// A smooth gradient with some noise: LZW finds some, not all, repetition, as in photos.
const std::vector<uint16_t>& pixels() {
    static const std::vector<uint16_t> data = [] {
        std::vector<uint16_t> v(size_t{kWidth} * kHeight * kChannels);
        uint32_t state = 12345;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                for (int c = 0; c < kChannels; ++c) {
                    state = state * 1664525u + 1013904223u;
                    v[(size_t{y} * kWidth + x) * kChannels + c] =
                        static_cast<uint16_t>((x * 16 + y * 8 + c * 4000 + (state >> 29)) & 0xffff);
                }
            }
        }
        return v;
    }();
    return data;
}

const size_t kRowSamples = size_t{kWidth} * kChannels;

std::string writeOurs() {
    std::ostringstream out;
    ImageWriterTIFF writer;
    ImageInfo info;
    info.width = kWidth;
    info.height = kHeight;
    info.channels = kChannels;
    info.dataType = ImageDataType::U16;
    info.R = 0;
    info.G = 1;
    info.B = 2;
    info.tags[ImageTagCompression] = Variant(COMPRESSION_LZW);
    if (!writer.open(out, info)) {
        return {};
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        if (!writer.writeRow(static_cast<int>(y), pixels().data() + y * kRowSamples)) {
            return {};
        }
    }
    return writer.close() ? out.str() : std::string();
}

std::string writeLibtiff() {
    std::ostringstream out;
    TIFF* tif = TIFFStreamOpen("peer", &out);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kChannels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Without a predictor libtiff only reads the row, so the source rows go in directly, as
        // ours reads them.
        TIFFWriteScanline(tif, const_cast<uint16_t*>(pixels().data() + y * kRowSamples), y, 0);
    }
    TIFFClose(tif);
    return out.str();
}

const std::string& encoded() {
    static const std::string file = writeLibtiff();
    return file;
}

void BM_WriteOurs(benchmark::State& state) {
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(writeOurs()); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels().size() * 2));
}

void BM_WriteLibtiff(benchmark::State& state) {
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(writeLibtiff()); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels().size() * 2));
}

std::vector<uint16_t> decodeWithOurs(const std::string& file);

void BM_ReadOurs(benchmark::State& state) {
    std::vector<uint16_t> row(kRowSamples);
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        benchmark::DoNotOptimize(decodeWithOurs(encoded()).size());
    }
    for (auto _ : state) {
        std::istringstream in(encoded());
        ImageReaderTIFF reader;
        if (!reader.open(in, TagMap())) {
            state.SkipWithError("open failed");
            return;
        }
        for (uint32_t y = 0; y < kHeight; ++y) {
            if (!reader.readRow(static_cast<int>(y), row.data())) {
                state.SkipWithError("readRow failed");
                return;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels().size() * 2));
}

void BM_ReadLibtiff(benchmark::State& state) {
    std::vector<uint16_t> row(kRowSamples);
    bench::timeCalls(state, [&] {
        std::istringstream in(encoded());
        TIFF* tif = TIFFStreamOpen("peer", &in);
        for (uint32_t y = 0; y < kHeight; ++y) {
            TIFFReadScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(row.data());
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels().size() * 2));
}

BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decodes a TIFF held in memory with libtiff; empty when it cannot.
std::vector<uint16_t> decodeWithLibtiff(const std::string& file) {
    std::istringstream in(file);
    TIFF* tif = TIFFStreamOpen("check", &in);
    if (tif == nullptr) {
        return {};
    }
    std::vector<uint16_t> v(pixels().size());
    for (uint32_t y = 0; y < kHeight; ++y) {
        if (TIFFReadScanline(tif, v.data() + y * kRowSamples, y, 0) < 0) {
            v.clear();
            break;
        }
    }
    TIFFClose(tif);
    return v;
}

// The samples our reader gives for the peer's file.
std::vector<uint16_t> decodeWithOurs(const std::string& file) {
    std::istringstream in(file);
    ImageReaderTIFF reader;
    if (!reader.open(in, TagMap())) {
        return {};
    }
    std::vector<uint16_t> v(pixels().size());
    for (uint32_t y = 0; y < kHeight; ++y) {
        if (!reader.readRow(static_cast<int>(y), v.data() + y * kRowSamples)) {
            return {};
        }
    }
    return v;
}

// Both writers must give files that decode to the samples, and both readers the same samples.
void checkAgreement() {
    const auto& p = pixels();
    const auto compare = [&](const char* name, const std::vector<uint16_t>& v) {
        bench::recordAgreement(name,
                               bench::largestDifference(v.data(), v.size(), p.data(), p.size()), 0,
                               "(16-bit samples)");
    };
    compare("Write", decodeWithLibtiff(writeOurs()));
    compare("Read", decodeWithOurs(encoded()));
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    // Build the input image and the encoded file before any timing.
    if (pixels().empty() || encoded().empty()) {
        return 1;
    }
    checkAgreement();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / libtiff, ms per image (target <= 1.2):\n");
    for (const char* op : {"Write", "Read"}) {
        bench::printComparison(reporter, op, std::string("BM_") + op + "Ours/real_time",
                               std::string("BM_") + op + "Libtiff/real_time");
    }
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
