// Reading one 640 x 480 half-float RGB OpenEXR photo (ZIP, as cameras' and renderers' files mostly
// are) through ImageReaderEXR as a photo (ImageTagPhotoColors: its light as 16-bit sRGB codes, the
// halves mapped to their codes by table) against its peer, the same reader delivering the floats
// the file holds (no option: the read every OpenEXR file had before photos were read as colours).
// Both sides read the same in-memory file by rows, through the same soundness check at open. The
// ratio photo / floats is printed at the end; the target is within 1.2x. Beside them, the reader's
// open alone (its check that every block holds its pixels included) against OpenEXR's own open of
// the same file, which is all the reader's open did before the check: their difference is what
// the check costs.

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <benchmark/benchmark.h>

#include <Imath/half.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/exr.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kChannels = 3;

// Smooth light with some noise, 0 to about 1.5 (a little beyond white, as photos' highlights).
const std::string& encoded() {
    static const std::string file = [] {
        std::vector<half> light(size_t{kWidth} * kHeight * kChannels);
        uint32_t state = 12345;
        for (size_t i = 0; i < light.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const size_t p = i / kChannels;
            const float v = 1.5f * float(p % kWidth + p / kWidth) / float(kWidth + kHeight) +
                            float(state >> 24) / 4096.0f;
            light[i] = half(v * (0.6f + 0.2f * float(i % kChannels)));
        }
        Imf::Header header(kWidth, kHeight);
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer frame;
        const char* names[kChannels] = {"R", "G", "B"};
        const size_t pixel = kChannels * sizeof(half);
        for (int c = 0; c < kChannels; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
            frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(light.data() + c),
                                              pixel, pixel * kWidth));
        }
        Imf::StdOSStream out;
        {
            Imf::OutputFile exr(out, header);
            exr.setFrameBuffer(frame);
            exr.writePixels(kHeight);
        }
        return out.str();
    }();
    return file;
}

TagMap photoOptions() {
    TagMap options;
    options[ImageTagPhotoColors] = Variant(1);
    return options;
}

// Every row of the file through the reader with `options`, into `pixels` (T per sample).
template <class T>
bool readAll(const TagMap& options, std::vector<T>& pixels) {
    std::istringstream in(encoded());
    ImageReaderEXR reader;
    if (!reader.open(in, options) || !reader.seekImage(0)) {
        return false;
    }
    pixels.resize(size_t{kWidth} * kHeight * kChannels);
    for (int y = 0; y < kHeight; ++y) {
        if (!reader.readRow(y, pixels.data() + size_t(y) * kWidth * kChannels)) {
            return false;
        }
    }
    return true;
}

void BM_ReadPhotoCodes(benchmark::State& state) {
    const TagMap options = photoOptions();
    std::vector<uint16_t> pixels;
    bench::timeCalls(state, [&] {
        if (!readAll(options, pixels)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(pixels.data());
    });
}

void BM_ReadFloats(benchmark::State& state) {
    const TagMap options;
    std::vector<float> pixels;
    bench::timeCalls(state, [&] {
        if (!readAll(options, pixels)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(pixels.data());
    });
}

// The reader's open of the photo, every block checked against the window, and no row read.
bool openChecked() {
    std::istringstream in(encoded());
    ImageReaderEXR reader;
    return reader.open(in, photoOptions()) && reader.seekImage(0) && reader.width == kWidth &&
           reader.height == kHeight;
}

// OpenEXR's open of the same file: its header, offset table and line buffers.
bool openByLibrary() {
    Imf::StdISStream in;
    in.str(encoded());
    Imf::InputFile file(in);
    const Imath::Box2i& window = file.header().dataWindow();
    return window.max.x - window.min.x + 1 == kWidth && window.max.y - window.min.y + 1 == kHeight;
}

void BM_OpenChecked(benchmark::State& state) {
    bench::timeCalls(state, [&] {
        if (!openChecked()) {
            state.SkipWithError("open failed");
        }
    });
}

void BM_OpenByLibrary(benchmark::State& state) {
    bench::timeCalls(state, [&] {
        if (!openByLibrary()) {
            state.SkipWithError("open failed");
        }
    });
}

BENCHMARK(BM_ReadPhotoCodes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFloats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenChecked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenByLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The photo's codes must be the sRGB codes of the floats the peer delivers.
void checkAgreement() {
    std::vector<uint16_t> codes;
    std::vector<float> floats;
    double worst = std::nan("");
    if (readAll(photoOptions(), codes) && readAll(TagMap(), floats)) {
        worst = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            const double v = floats[i];
            const double e = !(v > 0)         ? 0
                             : v >= 1         ? 1
                             : v <= 0.0031308 ? 12.92 * v
                                              : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            worst = std::max(worst, std::abs(double(codes[i]) - std::round(e * 65535)));
        }
    }
    bench::recordAgreement("Read", worst, 0, "(16-bit codes against the floats' sRGB codes)");
    // Both opens find the same window (the check passing on this sound file).
    bench::recordAgreement("Open", openChecked() && openByLibrary() ? 0 : std::nan(""), 0,
                           "(both open the 640 x 480 window)");
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    if (encoded().empty()) {
        return 1;
    }
    checkAgreement();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nphoto's codes / floats, ms per photo (target <= 1.2):\n");
    bench::printComparison(reporter, "Read", "BM_ReadPhotoCodes/real_time",
                           "BM_ReadFloats/real_time");
    std::printf("\nthe reader's open with its block check / OpenEXR's open, ms per photo:\n");
    bench::printComparison(reporter, "Open", "BM_OpenChecked/real_time",
                           "BM_OpenByLibrary/real_time");
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
