// GeoTIFF region reading through TiffReader against libtiff driven directly (the same library,
// opened on the file without memory mapping, tile by tile into a caller buffer), on a tiled
// float raster in a temporary file; and geoid height queries through the registry's tile cache
// against a plain bilinear lookup in memory. The ratios ours / peer are printed at the end
// (below 1 means ours is faster). Targets: region reading within 1.1x of libtiff; a cached geoid
// query within 20x of the in-memory lookup (it takes a mutex and a map lookup per query).

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crs/geoid.h"
#include "crs/geoid_grid.h"
#include "formats/raster/geotiff_reader.h"
#include "image/formats/tiff_tags.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr uint32_t kSize = 2048;
constexpr uint32_t kTile = 256;
constexpr double kPixel = 360.0 / kSize;

float value(uint32_t x, uint32_t y) {
    return static_cast<float>(std::sin(x * 0.01) + y * 0.001);
}

// The raster file, written once.
const std::string& rasterPath() {
    static const std::string path = [] {
        std::string p = "/tmp/orb-geotiff-bench-XXXXXX.tif";
        const int fd = mkstemps(p.data(), 4);
        close(fd);
        initTiffHandlers();
        TIFF* tif = TIFFOpen(p.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSize);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSize);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "VERT_DATUM[\"Bench geoid\",2005]");
        const double tie[6] = {0, 0, 0, -180, 180, 0};
        const double scale[3] = {kPixel, kPixel, 0};
        TIFFSetField(tif, 33922, 6, tie);
        TIFFSetField(tif, 33550, 3, scale);
        std::vector<float> tile(kTile * kTile);
        for (uint32_t ty = 0; ty < kSize; ty += kTile) {
            for (uint32_t tx = 0; tx < kSize; tx += kTile) {
                for (uint32_t r = 0; r < kTile; ++r) {
                    for (uint32_t c = 0; c < kTile; ++c) {
                        tile[r * kTile + c] = value(tx + c, ty + r);
                    }
                }
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
        }
        TIFFClose(tif);
        return p;
    }();
    return path;
}

constexpr uint32_t kRegionX = 300, kRegionY = 500, kRegionSize = 1024;

// The last result of each side, compared after the runs.
std::vector<float> gRegionOurs, gRegionPeer;
double gHeightsOurs = std::nan(""), gHeightsPeer = std::nan("");

void BM_OursReadRegion(benchmark::State& state) {
    TiffReader reader;
    if (!reader.open(rasterPath())) {
        state.SkipWithError("open failed");
    }
    Image out;
    bench::timeCalls(state, [&] {
        reader.readRegion(kRegionX, kRegionY, kRegionSize, kRegionSize, out);
        benchmark::DoNotOptimize(out.data);
    });
    if (out.data != nullptr && out.width == kRegionSize && out.height == kRegionSize &&
        out.dataType == ImageDataType::F32 && out.channels == 1) {
        gRegionOurs.resize(size_t{kRegionSize} * kRegionSize);
        for (uint32_t r = 0; r < kRegionSize; ++r) {
            std::memcpy(&gRegionOurs[size_t{r} * kRegionSize],
                        static_cast<const std::uint8_t*>(out.data) + r * out.stride,
                        kRegionSize * sizeof(float));
        }
    }
}

void BM_LibtiffReadRegion(benchmark::State& state) {
    initTiffHandlers();
    // Without memory mapping, as our reader (which reads through a standard stream).
    TIFF* tif = TIFFOpen(rasterPath().c_str(), "rm");
    std::vector<float> out(size_t{kRegionSize} * kRegionSize);
    std::vector<float> tile(kTile * kTile);
    bench::timeCalls(state, [&] {
        for (uint32_t ty = kRegionY / kTile * kTile; ty < kRegionY + kRegionSize; ty += kTile) {
            for (uint32_t tx = kRegionX / kTile * kTile; tx < kRegionX + kRegionSize; tx += kTile) {
                TIFFReadTile(tif, tile.data(), tx, ty, 0, 0);
                const uint32_t c0 = std::max(kRegionX, tx);
                const uint32_t c1 = std::min(tx + kTile, kRegionX + kRegionSize);
                for (uint32_t r = std::max(kRegionY, ty);
                     r < std::min(ty + kTile, kRegionY + kRegionSize); ++r) {
                    std::memcpy(&out[size_t{r - kRegionY} * kRegionSize + (c0 - kRegionX)],
                                &tile[(r - ty) * kTile + (c0 - tx)], (c1 - c0) * sizeof(float));
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    });
    TIFFClose(tif);
    gRegionPeer = out;
}

constexpr int kQueries = 4096;

void BM_OursGeoidHeight(benchmark::State& state) {
    static GeoidRegistry registry(GeoidRegistry::kTileCapacity);
    static const bool added = registry.add(rasterPath());
    if (!added) {
        state.SkipWithError("grid refused");
    }
    bench::timeCalls(state, [&] {
        double sum = 0;
        for (int i = 0; i < kQueries; ++i) {
            double h = 0;
            // A point without a height keeps h = 0; the sum only keeps the work alive.
            (void)registry.height(0, -170 + (i % 64) * 0.05, 60 - (i / 64) * 0.05, h);
            sum += h;
        }
        benchmark::DoNotOptimize(sum);
        gHeightsOurs = sum;
    });
}

void BM_InMemoryBilinear(benchmark::State& state) {
    static std::vector<float> grid = [] {
        std::vector<float> g(size_t{kSize} * kSize);
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
                g[size_t{y} * kSize + x] = value(x, y);
            }
        }
        return g;
    }();
    bench::timeCalls(state, [&] {
        double sum = 0;
        for (int i = 0; i < kQueries; ++i) {
            const double u = (-170 + (i % 64) * 0.05 + 180) / kPixel - 0.5;
            const double v = (180 - (60 - (i / 64) * 0.05)) / kPixel - 0.5;
            const size_t c = static_cast<size_t>(u), r = static_cast<size_t>(v);
            const double fu = u - c, fv = v - r;
            const float* p = &grid[r * kSize + c];
            sum += p[0] * (1 - fu) * (1 - fv) + p[1] * fu * (1 - fv) + p[kSize] * (1 - fu) * fv +
                   p[kSize + 1] * fu * fv;
        }
        benchmark::DoNotOptimize(sum);
        gHeightsPeer = sum;
    });
}

BENCHMARK(BM_OursReadRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffReadRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursGeoidHeight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InMemoryBilinear)->Unit(benchmark::kMicrosecond);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The same samples; the same heights up to the single-precision grid interpolation.
    bench::recordAgreement("region reading vs libtiff",
                           bench::largestDifference(gRegionOurs.data(), gRegionOurs.size(),
                                                    gRegionPeer.data(), gRegionPeer.size()),
                           0, "");
    bench::recordAgreement("geoid height vs in-memory bilinear",
                           std::fabs(gHeightsOurs - gHeightsPeer) / kQueries, 1e-4,
                           "m, mean over the queries");
    bench::printComparison(reporter, "region reading vs libtiff", "BM_OursReadRegion",
                           "BM_LibtiffReadRegion");
    bench::printComparison(reporter, "geoid height vs in-memory bilinear", "BM_OursGeoidHeight",
                           "BM_InMemoryBilinear");
    std::remove(rasterPath().c_str());
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
