// OpenEXR photos, two roads beside their peers:
// - one photo's read: ImageReaderEXR reading an in-memory file by rows as a photo
//   (ImageTagPhotoColors: its light as 16-bit sRGB codes, every block decoded once and checked as
//   it is decoded) against OpenEXR's own read of the same file, Imf::InputFile into one frame
//   buffer of the file's own halves, every row in one call. Half RGB photos of 640 x 480 in ZIP,
//   PIZ and DWAA, and of 6000 x 4000 in PIZ and ZIP. Target: within 1.3x.
// - Add Photos: TaskAddPhotos adding 46 OpenEXR photos of 640 x 480 (half RGB, ZIP) to a new
//   chunk, against adding the 16-bit TIFFs of the same pixels (the photos' codes, written by the
//   program's TIFF writer). Target: within 2x.
// Beside the PIZ reads, OpenEXR's core library decompressing their blocks alone (the decoder that
// checks a PIZ block): the floor of our PIZ read.
// Agreement: every code of our read equals the sRGB code of the half the library decodes
// (tolerance 0); both adds make 46 cameras of 640 x 480.

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "image/core/image_tag.h"
#include "image/formats/exr.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_oracle.h"
#include "tasks/add_photos_task.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kChannels = 3;

// A read's photo: its size and coding.
struct ReadCase {
    const char* name;
    int width;
    int height;
    Imf::Compression compression;
};
const ReadCase kReadCases[] = {
    {"zip_640x480", 640, 480, Imf::ZIP_COMPRESSION},
    {"piz_640x480", 640, 480, Imf::PIZ_COMPRESSION},
    {"dwaa_640x480", 640, 480, Imf::DWAA_COMPRESSION},
    {"piz_6000x4000", 6000, 4000, Imf::PIZ_COMPRESSION},
    {"zip_6000x4000", 6000, 4000, Imf::ZIP_COMPRESSION},
};

// Smooth light with some noise, 0 to about 1.5 (a little beyond white, as photos' highlights).
std::string writePhoto(int width, int height, Imf::Compression compression, uint32_t seed) {
    std::vector<half> light(size_t(width) * size_t(height) * kChannels);
    uint32_t state = 12345 + seed;
    for (size_t i = 0; i < light.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const size_t p = i / kChannels;
        const float v =
            1.5f * float(p % size_t(width) + p / size_t(width) + seed) / float(width + height) +
            float(state >> 24) / 4096.0f;
        light[i] = half(v * (0.6f + 0.2f * float(i % kChannels)));
    }
    Imf::Header header(width, height);
    header.compression() = compression;
    Imf::FrameBuffer frame;
    const char* names[kChannels] = {"R", "G", "B"};
    const size_t pixel = kChannels * sizeof(half);
    for (int c = 0; c < kChannels; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::HALF));
        frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(light.data() + c),
                                          pixel, pixel * size_t(width)));
    }
    Imf::StdOSStream out;
    {
        Imf::OutputFile exr(out, header);
        exr.setFrameBuffer(frame);
        exr.writePixels(height);
    }
    return out.str();
}

const std::string& photoOf(const ReadCase& c) {
    static std::map<std::string, std::string> files;
    std::string& file = files[c.name];
    if (file.empty()) {
        file = writePhoto(c.width, c.height, c.compression, 0);
    }
    return file;
}

TagMap photoOptions() {
    TagMap options;
    options[ImageTagPhotoColors] = Variant(1);
    return options;
}

// Every row of `file` through the reader as a photo, into `codes`.
bool readCodes(const std::string& file, std::vector<uint16_t>& codes) {
    std::istringstream in(file);
    ImageReaderEXR reader;
    if (!reader.open(in, photoOptions()) || !reader.seekImage(0)) {
        return false;
    }
    const size_t row = size_t(reader.width) * size_t(reader.channels);
    codes.resize(row * size_t(reader.height));
    for (uint64_t y = 0; y < reader.height; ++y) {
        if (!reader.readRow(int(y), codes.data() + y * row)) {
            return false;
        }
    }
    return true;
}

// OpenEXR's read of every row of `file` into one frame buffer of its halves.
bool readByLibrary(const std::string& file, std::vector<half>& halves) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile exr(in);
    const Imath::Box2i& window = exr.header().dataWindow();
    const size_t width = size_t(window.max.x - window.min.x + 1);
    const size_t height = size_t(window.max.y - window.min.y + 1);
    halves.resize(width * height * kChannels);
    Imf::FrameBuffer frame;
    const char* names[kChannels] = {"R", "G", "B"};
    const size_t pixel = kChannels * sizeof(half);
    for (int c = 0; c < kChannels; ++c) {
        frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c),
                                          pixel, pixel * width));
    }
    exr.setFrameBuffer(frame);
    exr.readPixels(window.min.y, window.max.y);
    return true;
}

// OpenEXR's core library decompressing every block of the file (the check a PIZ block gets), no
// pixel unpacked: the floor of our PIZ read.
void BM_CoreDecompress(benchmark::State& state, const ReadCase* c) {
    const std::string& file = photoOf(*c);
    bench::timeCalls(state, [&] {
        if (exr_oracle::coreFindsACorruptBlock(file) != 0) {
            state.SkipWithError("decode failed");
        }
    });
}

void BM_ReadPhoto(benchmark::State& state, const ReadCase* c) {
    std::vector<uint16_t> codes;
    const std::string& file = photoOf(*c);
    bench::timeCalls(state, [&] {
        if (!readCodes(file, codes)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(codes.data());
    });
}

void BM_ReadByLibrary(benchmark::State& state, const ReadCase* c) {
    std::vector<half> halves;
    const std::string& file = photoOf(*c);
    bench::timeCalls(state, [&] {
        if (!readByLibrary(file, halves)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(halves.data());
    });
}

// ---------------------------------------------------------------------------------------------
// Add Photos

constexpr int kAddedPhotos = 46;
constexpr int kAddedWidth = 640;
constexpr int kAddedHeight = 480;

// The folder of the photos both adds read: photoNN.exr and, of the same codes, photoNN.tif.
class PhotoFolder {
  public:
    PhotoFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("orb_exr_photo_bench_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        for (int i = 0; i < kAddedPhotos; ++i) {
            const std::string stem = (path_ / ("photo" + std::to_string(10 + i))).string();
            const std::string exr =
                writePhoto(kAddedWidth, kAddedHeight, Imf::ZIP_COMPRESSION, uint32_t(i));
            std::ofstream(stem + ".exr", std::ios::binary) << exr;
            std::istringstream in(exr);
            const Image codes = readImage(in, ImageFormat::EXR, ChannelLayout(),
                                          ImageDataType::None, 0, photoOptions());
            ok_ = ok_ && codes.dataType == ImageDataType::U16 &&
                  writeImageFile(stem + ".tif", ImageFormat::TIFF, codes, TagMap());
            exr_.push_back(stem + ".exr");
            tiff_.push_back(stem + ".tif");
        }
    }
    ~PhotoFolder() { std::filesystem::remove_all(path_); }
    PhotoFolder(const PhotoFolder&) = delete;
    PhotoFolder& operator=(const PhotoFolder&) = delete;

    bool ok() const { return ok_; }
    const std::vector<std::string>& exr() const { return exr_; }
    const std::vector<std::string>& tiff() const { return tiff_; }

  private:
    std::filesystem::path path_;
    std::vector<std::string> exr_;
    std::vector<std::string> tiff_;
    bool ok_ = true;
};

PhotoFolder& folder() {
    static PhotoFolder photos;
    return photos;
}

// Adds `paths` to a new chunk as Add Photos does; the chunk's cameras of the photos' size.
size_t addPhotos(const std::vector<std::string>& paths) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    TaskAddPhotos task;
    task.paths = paths;
    task.applyToFrame(frame, ProgressCallback());
    size_t sized = 0;
    for (const auto& camera : frame->cameras()) {
        const std::shared_ptr<CameraBase> base = camera->base();
        sized += base && base->width(0) == kAddedWidth && base->height(0) == kAddedHeight ? 1 : 0;
    }
    return sized;
}

void BM_AddExrPhotos(benchmark::State& state) {
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(addPhotos(folder().exr())); });
}

void BM_AddTiffPhotos(benchmark::State& state) {
    bench::timeCalls(state, [&] { benchmark::DoNotOptimize(addPhotos(folder().tiff())); });
}

BENCHMARK(BM_AddExrPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddTiffPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our codes against the sRGB codes of the library's halves, and both adds' cameras.
void checkAgreement() {
    for (const ReadCase& c : kReadCases) {
        std::vector<uint16_t> codes;
        std::vector<half> halves;
        double worst = std::nan("");
        if (readCodes(photoOf(c), codes) && readByLibrary(photoOf(c), halves) &&
            codes.size() == halves.size()) {
            worst = 0;
            for (size_t i = 0; i < codes.size(); ++i) {
                const double v = float(halves[i]);
                const double e = !(v > 0)         ? 0
                                 : v >= 1         ? 1
                                 : v <= 0.0031308 ? 12.92 * v
                                                  : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
                worst = std::max(worst, std::abs(double(codes[i]) - std::round(e * 65535)));
            }
        }
        bench::recordAgreement(c.name, worst, 0, "(16-bit codes against the halves' sRGB codes)");
    }
    const bool added = folder().ok() && addPhotos(folder().exr()) == size_t(kAddedPhotos) &&
                       addPhotos(folder().tiff()) == size_t(kAddedPhotos);
    bench::recordAgreement("add_46_photos", added ? 0 : std::nan(""), 0,
                           "(both add 46 cameras of 640 x 480)");
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    for (const ReadCase& c : kReadCases) {
        benchmark::RegisterBenchmark((std::string("BM_ReadPhoto/") + c.name).c_str(), BM_ReadPhoto,
                                     &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_ReadByLibrary/") + c.name).c_str(),
                                     BM_ReadByLibrary, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (c.compression == Imf::PIZ_COMPRESSION) {
            benchmark::RegisterBenchmark((std::string("BM_CoreDecompress/") + c.name).c_str(),
                                         BM_CoreDecompress, &c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    checkAgreement();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\none photo's read as its codes / OpenEXR's read of its halves (target <= 1.3):\n");
    for (const ReadCase& c : kReadCases) {
        bench::printComparison(reporter, c.name,
                               std::string("BM_ReadPhoto/") + c.name + "/real_time",
                               std::string("BM_ReadByLibrary/") + c.name + "/real_time");
    }
    std::printf(
        "\nthe floor of a PIZ read: the core library's decompression alone / OpenEXR's read:\n");
    for (const ReadCase& c : kReadCases) {
        if (c.compression == Imf::PIZ_COMPRESSION) {
            bench::printComparison(reporter, c.name,
                                   std::string("BM_CoreDecompress/") + c.name + "/real_time",
                                   std::string("BM_ReadByLibrary/") + c.name + "/real_time");
        }
    }
    std::printf("\nAdd Photos of 46 OpenEXR photos / of their 16-bit TIFFs (target <= 2):\n");
    bench::printComparison(reporter, "add_46_photos", "BM_AddExrPhotos/real_time",
                           "BM_AddTiffPhotos/real_time");
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
