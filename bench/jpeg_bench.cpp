// JPEG decoding of a 24-megapixel photo (6000 x 4000 RGB, 4:2:0, quality 90) through
// ImageReaderJPEG on a std::ifstream, beside libjpeg-turbo driven directly the way djpeg does it
// (stdio source on a FILE*, one scanline per call, same decoder settings), at full size and at
// one eighth (fast integer IDCT, no fancy upsampling, no block smoothing). Both decode every row
// into one reused row buffer, so the difference is our own overhead: the stream adaptor, the
// error manager, the marker parsing and the row bookkeeping. The ratio ours / libjpeg is printed
// at the end; the target is at most 1.1.

#include <benchmark/benchmark.h>
#include <unistd.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/jpeg.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;

// A photo-like test picture: smooth shading with texture and edges, so the entropy-coded data has
// a realistic size (some 5 to 8 MB at quality 90).
std::vector<unsigned char> pictureRow(int y) {
    std::vector<unsigned char> row(size_t(kWidth) * 3);
    for (int x = 0; x < kWidth; ++x) {
        const unsigned hash = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u);
        for (int c = 0; c < 3; ++c) {
            const double v = 128 + 70 * std::sin(x * 0.003 + c) * std::cos(y * 0.004 - c) +
                             ((x / 40 + y / 40) % 2 ? 25 : -25) + double((hash >> (8 * c)) & 15);
            row[size_t(x) * 3 + c] =
                static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
        }
    }
    return row;
}

// Writes the test file once per process into the temporary folder and returns its path.
const std::string& testFile() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("orb-jpeg-bench-" + std::to_string(getpid()) + ".jpg"))
                                  .string();
        std::ofstream out(p, std::ios::binary);
        ImageInfo info;
        info.width = kWidth;
        info.height = kHeight;
        info.channels = 3;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        info.tags[ImageTagJpegQuality] = Variant(kQuality);
        ImageWriterJPEG writer;
        if (!writer.open(out, info)) {
            std::abort();
        }
        for (int y = 0; y < kHeight; ++y) {
            if (!writer.writeRow(y, pictureRow(y).data())) {
                std::abort();
            }
        }
        if (!writer.close()) {
            std::abort();
        }
        return p;
    }();
    return path;
}

// One decode of the test file through our reader into one reused row buffer; with `all`, every
// row is also appended there (for the check). False when the reader fails.
bool decodeOursOnce(bool eighth, std::vector<unsigned char>& row,
                    std::vector<unsigned char>* all = nullptr) {
    TagMap options;
    if (eighth) {
        options[ImageTagJpegScale] = Variant(8);
    }
    std::ifstream in(testFile(), std::ios::binary);
    ImageReaderJPEG reader;
    if (!reader.open(in, options)) {
        return false;
    }
    row.resize(reader.width * reader.channels);
    for (uint64_t y = 0; y < reader.height; ++y) {
        if (!reader.readRow(static_cast<int>(y), row.data())) {
            return false;
        }
        if (all != nullptr) {
            all->insert(all->end(), row.begin(), row.end());
        }
    }
    return true;
}

// The decoding loop of djpeg: stdio source, default error manager, one scanline per call.
bool decodeLibjpegOnce(bool eighth, std::vector<unsigned char>& row,
                       std::vector<unsigned char>* all = nullptr) {
    FILE* file = std::fopen(testFile().c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (eighth) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    row.resize(size_t(cinfo.output_width) * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows, 1);
        if (all != nullptr) {
            all->insert(all->end(), row.begin(), row.end());
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return true;
}

void decodeOurs(benchmark::State& state, bool eighth) {
    std::vector<unsigned char> row;
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        (void)decodeOursOnce(eighth, row);  // a failure shows in the timed loop
    }
    for (auto _ : state) {
        if (!decodeOursOnce(eighth, row)) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(row.data());
    }
}

void decodeLibjpeg(benchmark::State& state, bool eighth) {
    std::vector<unsigned char> row;
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        (void)decodeLibjpegOnce(eighth, row);
    }
    for (auto _ : state) {
        if (!decodeLibjpegOnce(eighth, row)) {
            state.SkipWithError("cannot open");
            return;
        }
        benchmark::DoNotOptimize(row.data());
    }
}

// Both decoders must give the same samples, at both sizes.
void checkAgreement() {
    for (const bool eighth : {false, true}) {
        std::vector<unsigned char> row, ours, peer;
        const bool ok = decodeOursOnce(eighth, row, &ours) && decodeLibjpegOnce(eighth, row, &peer);
        bench::recordAgreement(
            eighth ? "Eighth" : "Full",
            ok ? bench::largestDifference(ours.data(), ours.size(), peer.data(), peer.size())
               : std::nan(""),
            0, "levels");
    }
}

void BM_JpegDecodeFull_Ours(benchmark::State& state) {
    decodeOurs(state, false);
}
void BM_JpegDecodeFull_Libjpeg(benchmark::State& state) {
    decodeLibjpeg(state, false);
}
void BM_JpegDecodeEighth_Ours(benchmark::State& state) {
    decodeOurs(state, true);
}
void BM_JpegDecodeEighth_Libjpeg(benchmark::State& state) {
    decodeLibjpeg(state, true);
}

BENCHMARK(BM_JpegDecodeFull_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeFull_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeEighth_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeEighth_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    testFile();  // written before any timing
    checkAgreement();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / libjpeg (target <= 1.10):\n");
    for (const char* size : {"Full", "Eighth"}) {
        const std::string ours = std::string("BM_JpegDecode") + size + "_Ours/real_time";
        const std::string peer = std::string("BM_JpegDecode") + size + "_Libjpeg/real_time";
        const double wallOurs = reporter.time(ours), wallPeer = reporter.time(peer);
        if (wallOurs < 0 || wallPeer <= 0 || reporter.cpuTimes.at(peer) <= 0) {
            std::printf("  %-6s not run\n", size);
            continue;
        }
        if (!bench::agreed(size)) {
            std::printf("  %-6s results differ: no ratio\n", size);
            continue;
        }
        // On a loaded machine the processor time is the steadier figure of the two.
        std::printf("  %-6s wall %8.2f / %8.2f ms = %.3f   cpu %8.2f / %8.2f ms = %.3f\n", size,
                    wallOurs, wallPeer, wallOurs / wallPeer, reporter.cpuTimes.at(ours),
                    reporter.cpuTimes.at(peer),
                    reporter.cpuTimes.at(ours) / reporter.cpuTimes.at(peer));
        bench::printComparison(reporter, size, ours, peer);
    }
    std::filesystem::remove(testFile());
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
