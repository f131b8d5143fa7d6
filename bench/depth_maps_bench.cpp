// Saving and loading a depth maps component beside writing and reading the same depth images as
// OpenEXR files through OpenEXR's own API.
//
// Ours: the depth images are encoded into DepthMaps (DepthMap::setImage: OpenEXR, PXR24) and the
// component is written (its block archive "data0.zip" and "depth_maps.zip"); loading opens the
// component from its path and decodes every depth image (depthMap without keep, then image()).
// Peer: one PXR24 OpenEXR file per depth image written with Imf::OutputFile from the float
// buffer, and read back into a reused float buffer with Imf::InputFile. Both sides run OpenEXR
// without its thread pool (our codec sets no worker threads), write into the same scratch folder
// and read from the page cache. Agreement: the images both sides read back are compared pixel
// for pixel (both keep PXR24's 24-bit floats, so they must match exactly).
//
// Size: 100 depth images of 4000 x 3000 (12 MP) by default; ORB_DEPTH_BENCH_COUNT (1 to 1000)
// and ORB_DEPTH_BENCH_WIDTH / ORB_DEPTH_BENCH_HEIGHT (16 to 10000) set others. At full size the
// encoded component holds about 2 GB in memory while it is written (every depth map of a block
// is in memory until the block is saved), and one run takes minutes.
//
// Single calls swing widely on a shared machine, so after the Google Benchmark runs both cases
// are also timed in ORB_DEPTH_BENCH_ROUNDS (default 5, 0 to skip) alternating calls (after one
// untimed call of each; ours first in even rounds, OpenEXR first in odd ones), and the medians of
// the times and of the per-round ratios are printed.

#include <Imath/ImathBox.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/components/depth_maps.h"
#include "fair_comparison.h"
#include "foundation/progress.h"

namespace orb {

namespace {

std::string gFolder;
std::size_t gCount = 100;
std::size_t gWidth = 4000;
std::size_t gHeight = 3000;
std::vector<typed_image<float>> gImages;

std::size_t envSize(const char* name, std::size_t fallback, std::size_t lo, std::size_t hi) {
    const char* text = std::getenv(name);
    return std::clamp<std::size_t>(text ? std::strtoull(text, nullptr, 10) : fallback, lo, hi);
}

// A depth image as stereo matching leaves it: a smooth surface with fine relief and holes.
typed_image<float> makeDepth(std::size_t index) {
    typed_image<float> image(gWidth, gHeight, 1);
    image.Z = 0;
    const float phase = 0.37f * static_cast<float>(index);
    for (std::size_t y = 0; y < gHeight; ++y) {
        float* row = image.row(y);
        for (std::size_t x = 0; x < gWidth; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(gWidth);
            const float v = static_cast<float>(y) / static_cast<float>(gHeight);
            const bool hole = ((x / 37 + y / 53 + index) % 11) == 0;
            row[x] = hole ? 0.0f
                          : 20.0f + 5.0f * u + 3.0f * v +
                                0.5f * std::sin(40.0f * u + phase) * std::cos(30.0f * v - phase);
        }
    }
    return image;
}

std::string peerPath(std::size_t i) {
    return gFolder + "/peer/d" + std::to_string(i) + ".exr";
}

std::string oursPath() {
    return gFolder + "/ours/depth_maps.zip";
}

bool saveOurs() {
    auto maps = std::make_shared<DepthMaps>();
    for (std::size_t i = 0; i < gImages.size(); ++i) {
        auto d = std::make_shared<DepthMap>();
        d->setImage(gImages[i]);
        if (d->imageData.empty()) {
            return false;
        }
        maps->setDepthMap(static_cast<EntityKey>(i), d);
    }
    std::filesystem::remove_all(gFolder + "/ours");
    return maps->writeArchive(oursPath(), ProgressCallback());
}

void savePeer() {
    for (std::size_t i = 0; i < gImages.size(); ++i) {
        const typed_image<float>& image = gImages[i];
        Imf::Header header(static_cast<int>(gWidth), static_cast<int>(gHeight));
        header.compression() = Imf::PXR24_COMPRESSION;
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(peerPath(i).c_str(), header);
        Imf::FrameBuffer frame;
        frame.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.data), sizeof(float),
                                     sizeof(float) * image.stride));
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(gHeight));
    }
}

// Calls `use` with every depth image read back; false when one is missing.
template <class Use>
bool loadOurs(Use&& use) {
    auto maps = std::make_shared<DepthMaps>(oursPath());
    if (!maps->load(ProgressCallback())) {
        return false;
    }
    for (std::size_t i = 0; i < gCount; ++i) {
        const auto d = maps->depthMap(static_cast<EntityKey>(i), false);
        if (!d) {
            return false;
        }
        const typed_image<float> image = d->image();
        if (image.empty()) {
            return false;
        }
        use(i, image.data, image.stride);
    }
    return true;
}

template <class Use>
void loadPeer(std::vector<float>& buffer, Use&& use) {
    for (std::size_t i = 0; i < gCount; ++i) {
        Imf::InputFile file(peerPath(i).c_str());
        const Imath::Box2i window = file.header().dataWindow();
        const std::size_t w = static_cast<std::size_t>(window.max.x - window.min.x + 1);
        const std::size_t h = static_cast<std::size_t>(window.max.y - window.min.y + 1);
        buffer.resize(w * h);
        char* base = reinterpret_cast<char*>(buffer.data()) -
                     (static_cast<std::ptrdiff_t>(window.min.x) +
                      static_cast<std::ptrdiff_t>(window.min.y) * static_cast<std::ptrdiff_t>(w)) *
                         static_cast<std::ptrdiff_t>(sizeof(float));
        Imf::FrameBuffer frame;
        frame.insert("Z", Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * w));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        use(i, buffer.data(), w);
    }
}

void BM_SaveOurs(benchmark::State& state) {
    bench::timeCalls(state, [&] {
        if (!saveOurs()) {
            state.SkipWithError("writing the component failed");
        }
    });
}

void BM_SavePeer(benchmark::State& state) {
    bench::timeCalls(state, [&] { savePeer(); });
}

void BM_LoadOurs(benchmark::State& state) {
    double sum = 0;
    bench::timeCalls(state, [&] {
        if (!loadOurs([&](std::size_t, const float* data, std::size_t) { sum += data[0]; })) {
            state.SkipWithError("reading the component failed");
        }
    });
    benchmark::DoNotOptimize(sum);
}

void BM_LoadPeer(benchmark::State& state) {
    std::vector<float> buffer;
    double sum = 0;
    bench::timeCalls(state, [&] {
        loadPeer(buffer, [&](std::size_t, const float* data, std::size_t) { sum += data[0]; });
    });
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_SaveOurs)
    ->Name("ours/save")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SavePeer)
    ->Name("openexr/save")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LoadOurs)
    ->Name("ours/load")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LoadPeer)
    ->Name("openexr/load")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The largest difference between the images the two sides read back (NaN when a side fails).
double compareSides() {
    std::vector<std::vector<float>> peer(gCount);
    std::vector<float> buffer;
    loadPeer(buffer, [&](std::size_t i, const float* data, std::size_t stride) {
        peer[i].resize(gWidth * gHeight);
        for (std::size_t y = 0; y < gHeight; ++y) {
            std::copy(data + y * stride, data + y * stride + gWidth, peer[i].begin() + y * gWidth);
        }
    });
    double largest = 0;
    const bool ok = loadOurs([&](std::size_t i, const float* data, std::size_t stride) {
        for (std::size_t y = 0; y < gHeight; ++y) {
            for (std::size_t x = 0; x < gWidth; ++x) {
                largest =
                    std::max(largest, std::fabs(static_cast<double>(data[y * stride + x]) -
                                                static_cast<double>(peer[i][y * gWidth + x])));
            }
        }
        std::vector<float>().swap(peer[i]);
    });
    return ok ? largest : std::nan("");
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    bench::setThreads(1);
    Imf::setGlobalThreadCount(0);
    gCount = envSize("ORB_DEPTH_BENCH_COUNT", 100, 1, 1000);
    gWidth = envSize("ORB_DEPTH_BENCH_WIDTH", 4000, 16, 10000);
    gHeight = envSize("ORB_DEPTH_BENCH_HEIGHT", 3000, 16, 10000);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-depth-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    gFolder = pattern;
    std::filesystem::create_directories(gFolder + "/peer");
    for (std::size_t i = 0; i < gCount; ++i) {
        gImages.push_back(makeDepth(i));
    }
    std::printf("%zu depth images of %zu x %zu\n", gCount, gWidth, gHeight);
    if (!saveOurs()) {
        std::fprintf(stderr, "writing the component failed\n");
        std::filesystem::remove_all(gFolder);
        return 1;
    }
    savePeer();
    bench::recordAgreement("depth maps", compareSides(), 0.0, "depth units");
    std::uintmax_t peerBytes = 0;
    for (std::size_t i = 0; i < gCount; ++i) {
        peerBytes += std::filesystem::file_size(peerPath(i));
    }
    std::printf(
        "stored: ours %ju bytes (block archive), OpenEXR files %ju bytes\n",
        static_cast<std::uintmax_t>(std::filesystem::file_size(gFolder + "/ours/data0.zip")),
        peerBytes);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / OpenEXR (below 1 means ours is faster):\n");
    bench::printComparison(reporter, "depth maps", "ours/save/iterations:1/real_time",
                           "openexr/save/iterations:1/real_time");
    bench::printComparison(reporter, "depth maps", "ours/load/iterations:1/real_time",
                           "openexr/load/iterations:1/real_time");
    const int rounds = static_cast<int>(envSize("ORB_DEPTH_BENCH_ROUNDS", 5, 0, 100));
    if (rounds > 0 && bench::agreed("depth maps")) {
        std::vector<float> buffer;
        double sum = 0;
        (void)bench::alternateCalls(
            "load", "OpenEXR", 1, rounds,
            [&] {
                return bench::timeCall([&] {
                    (void)loadOurs(
                        [&](std::size_t, const float* data, std::size_t) { sum += data[0]; });
                });
            },
            [&] {
                return bench::timeCall([&] {
                    loadPeer(buffer,
                             [&](std::size_t, const float* data, std::size_t) { sum += data[0]; });
                });
            });
        (void)bench::alternateCalls(
            "save", "OpenEXR", 1, rounds,
            [&] { return bench::timeCall([&] { (void)saveOurs(); }); },
            [&] { return bench::timeCall([&] { savePeer(); }); });
        benchmark::DoNotOptimize(sum);
    }
    std::filesystem::remove_all(gFolder);
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
