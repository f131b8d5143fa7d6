// GeoTIFF export with overviews of a large colour mosaic beside GDAL's gdal_translate + gdaladdo.
//
// Source: an N x N RGB mosaic of 0.1 m pixels in UTM 33N (--size=N, default 20000) with smooth
// colour ramps, written once by our TIFF writer as a tiled LZW GeoTIFF that holds the mosaic's
// pyramid (level k: pixels 2^k times as large, each sampled from the same smooth function at
// the centre of its part inside the mosaic, so it equals the average of the level-0 pixels under
// it up to rounding). Both
// sides read that one file.
// Ours: RasterFileExporter (tiled TIFF, LZW, 256-pixel tiles) over a RasterSource whose levels
// read windows of the file, as an orthomosaic's export reads its tiles; its overviews come from
// the mosaic's own levels and its output is RGBA (the coverage folded into alpha).
// Peers: (1, equal work) `gdal_translate -co COPY_SRC_OVERVIEWS=YES` of an RGBA copy of the
// mosaic with the same stored levels: every tile of every level decoded and encoded, as ours
// does. (2) `gdal_translate` of the RGB mosaic (plus the all-valid mask as alpha, the same
// tiling and compression) then `gdaladdo -r average` for the same overview factors: GDAL
// computes each overview from the level above instead of reading a stored one, which is more
// work on its side; printed for users who have no stored levels.
// Threads: --threads=T (default 4): our OpenMP loops; GDAL's GDAL_NUM_THREADS and NUM_THREADS.
// Both sides make one untimed call first (warm), then --rounds=R (default 1) alternating calls.
//
// Agreement: both files are read back with our TIFF reader: the number of images and the size
// of each, the georeference of level 0, and a sample of windows of level 0 (tolerance 1: our
// bilinear read of pixel centres rounds) and of every overview (tolerance 3: averaging against
// the mosaic's sampled levels, and within one pixel's place: GDAL averages an overview from an
// odd-sized level above with windows that drift by up to half a pixel, so its coarse overviews
// differ from the true footprint's average by more where the colour changes fast; the plain
// difference is printed too). For the equal-work peer GDAL's own reader must also find the same
// pixels: `gdalinfo -checksum` of every band of every level, ours beside the peer's, equal. The
// ratio is printed only when they agree.
// Times: wall and processor time of each call, ours of this process, the peer's of the programs
// it started (their user and system time).
// Memory: our peak heap during one export (counted allocations) and our process's peak resident
// set; the peer's peak resident set (the largest of its programs).

#include "fair_comparison.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/testing/log_capture.h"
#include "foundation/typed_image.h"

namespace orb {
namespace {

constexpr double kPixel = 0.1;
constexpr double kLeft = 500000, kTop = 5500000;
constexpr int kTile = 256;

CoordinateSystem utm33() {
    CoordinateSystem crs;
    (void)crs.init("EPSG::32633");
    return crs;
}

// The mosaic's colour at a ground position (u, v in [0, 1] across the mosaic): slow ramps and
// waves, so that a pixel of any level is the average of those under it within rounding.
unsigned char colourAt(double u, double v, int channel) {
    double value = 0;
    switch (channel) {
        case 0:
            value = 30 + 190 * u;
            break;
        case 1:
            value = 30 + 190 * v;
            break;
        default:
            value = 128 +
                    60 * std::sin(6.283185307179586 * 3 * u) * std::cos(6.283185307179586 * 2 * v);
    }
    return static_cast<unsigned char>(std::lround(std::clamp(value, 1.0, 255.0)));
}

// Levels of the halving pyramid the exporter writes for an n-pixel side.
int levelsFor(std::uint64_t n) {
    int levels = 1;
    while (static_cast<std::uint64_t>(kTile) << (levels - 1) < n) {
        ++levels;
    }
    return levels;
}

std::uint64_t levelSize(std::uint64_t n, int level) {
    const std::uint64_t scale = std::uint64_t{1} << level;
    return (n + scale - 1) / scale;
}

// The centre of the part of pixel `i` (of size `pixel`) that lies inside the mosaic's `extent`:
// a coarse level's last pixel reaches beyond the mosaic, and holds the average of the pixels under
// it that exist, as an averaging pyramid (and GDAL's overviews) make it.
double coveredCentre(std::uint64_t i, double pixel, double extent) {
    const double start = static_cast<double>(i) * pixel;
    return (start + std::min(start + pixel, extent)) / 2;
}

// Writes the source mosaic with its pyramid, one directory per level, in blocks of 4096 pixels.
// `channels` 3 for the mosaic both sides read; 4 (alpha 255) for the stored-overview peer's own
// copy of it, which GDAL can copy level by level only when no band is selected.
void writeSource(const std::string& path, std::uint64_t n, int levels, int channels) {
    const ChannelLayout layout(channels == 4 ? ChannelLayout::kRGBA : ChannelLayout::kRGB);
    TiffWriter writer;
    if (!writer.open(path, TiffWriter::needsBigTiff(n, n, channels, ImageDataType::U8, true))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const CoordinateSystem crs = utm33();
    const double extent = kPixel * static_cast<double>(n);
    constexpr std::uint64_t kBlock = 4096;
    for (int k = 0; k < levels; ++k) {
        const std::uint64_t nk = levelSize(n, k);
        const double pk = kPixel * static_cast<double>(std::uint64_t{1} << k);
        if (!writer.beginImage(static_cast<uint32_t>(nk), static_cast<uint32_t>(nk), layout,
                               ImageDataType::U8)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        writer.setTileSize(kTile, kTile);
        writer.setCompression(5);
        if (k > 0) {
            writer.setSubfileType(1);
        }
        const double size = pk * static_cast<double>(nk);
        writer.setGeoreference(crs, {kLeft, kTop}, {kLeft + size, kTop - size});
        for (std::uint64_t y0 = 0; y0 < nk; y0 += kBlock) {
            for (std::uint64_t x0 = 0; x0 < nk; x0 += kBlock) {
                const std::uint64_t w = std::min(kBlock, nk - x0), h = std::min(kBlock, nk - y0);
                typed_image<unsigned char> block(w, h, channels);
                for (std::uint64_t r = 0; r < h; ++r) {
                    const double v = coveredCentre(y0 + r, pk, extent) / extent;
                    for (std::uint64_t c = 0; c < w; ++c) {
                        const double u = coveredCentre(x0 + c, pk, extent) / extent;
                        for (int ch = 0; ch < 3; ++ch) {
                            block.at(c, r, ch) = colourAt(u, v, ch);
                        }
                        if (channels == 4) {
                            block.at(c, r, 3) = 255;
                        }
                    }
                }
                block.setChannelLayout(layout);
                if (!writer.writeRegion(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                        Image(block))) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    std::exit(1);
                }
            }
        }
    }
    if (!writer.close()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The mosaic's levels read from its file: one reader per window read, so that the exporter's
// parallel reads never share one.
class TiffMosaicLevels : public RasterLevels {
  public:
    TiffMosaicLevels(std::string path, std::uint64_t n, int levels)
        : path_(std::move(path)), n_(n), levels_(levels), crs_(utm33()) {}
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return levels_; }
    std::uint64_t width(int level) const override { return levelSize(n_, level); }
    std::uint64_t height(int level) const override { return levelSize(n_, level); }
    vector2<double> topLeft(int) const override { return {kLeft, kTop}; }
    vector2<double> bottomRight(int level) const override {
        const double size = kPixel * static_cast<double>(std::uint64_t{1} << level) *
                            static_cast<double>(levelSize(n_, level));
        return {kLeft + size, kTop - size};
    }
    bool findTile(int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return true;
    }
    bool isElevation() const override { return false; }
    ImageDataType dataType() const override { return ImageDataType::U8; }
    ChannelLayout channelLayout() const override { return ChannelLayout(ChannelLayout::kRGB); }
    float noDataValue() const override { return 0; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        TiffReader reader;
        Image raw;
        if (!reader.open(path_) || !reader.setDirectory(level) ||
            !reader.readRegion(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                               static_cast<uint32_t>(w), static_cast<uint32_t>(h), raw)) {
            throw std::runtime_error("Can't load image");
        }
        typed_image<unsigned char> pixels(raw);
        pixels.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
        image = Image(pixels);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            std::fill(&mask.at(0, r, 0), &mask.at(0, r, 0) + w, static_cast<unsigned char>(255));
        }
    }

  private:
    std::string path_;
    std::uint64_t n_;
    int levels_;
    CoordinateSystem crs_;
};

struct Setup {
    std::string folder, sourcePath, oursPath, peerPath, rgbaSourcePath, copyPath;
    std::uint64_t n = 0;
    int levels = 0;
    int threads = 1;
    RasterSource source;
};

void runOurs(const Setup& s) {
    RasterFileExporter exporter;
    exporter.format = RasterFormatTiff;
    exporter.setCrs(s.source.crs());
    const double extent = kPixel * static_cast<double>(s.n);
    exporter.region = {kLeft, kTop - extent, kLeft + extent, kTop};
    exporter.resolutionX = kPixel;
    exporter.resolutionY = kPixel;
    exporter.tiffCompression = 5;
    exporter.tiffTileWidth = kTile;
    exporter.tiffTileHeight = kTile;
    testing::LogCapture quiet;
    exporter.write(s.source, s.oursPath, ProgressCallback());
}

std::string peerCommand(const Setup& s) {
    const std::string t = std::to_string(s.threads);
    std::string factors;
    for (int k = 1; k < s.levels; ++k) {
        factors += " " + std::to_string(1 << k);
    }
    return "rm -f " + s.peerPath + " && GDAL_NUM_THREADS=" + t +
           " gdal_translate -q -of GTiff -b 1 -b 2 -b 3 -b mask -colorinterp_4 alpha"
           " -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co COMPRESS=LZW"
           " -co ALPHA=YES -co BIGTIFF=IF_SAFER -co NUM_THREADS=" +
           t + " " + s.sourcePath + " " + s.peerPath + " && gdaladdo -q -r average" +
           " --config GDAL_NUM_THREADS " + t + " --config COMPRESS_OVERVIEW LZW" +
           " --config GDAL_TIFF_OVR_BLOCKSIZE 256 " + s.peerPath + factors + " 2>&1";
}

// The equal-work peer: GDAL copies the stored levels of an RGBA copy of the mosaic, decoding and
// encoding every tile of every level as ours does (COPY_SRC_OVERVIEWS, which band selection
// would switch off).
std::string copyPeerCommand(const Setup& s) {
    const std::string t = std::to_string(s.threads);
    return "rm -f " + s.copyPath + " && GDAL_NUM_THREADS=" + t +
           " gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256"
           " -co COMPRESS=LZW -co ALPHA=YES -co BIGTIFF=IF_SAFER -co COPY_SRC_OVERVIEWS=YES"
           " -co NUM_THREADS=" +
           t + " " + s.rgbaSourcePath + " " + s.copyPath + " 2>&1";
}

// Processor seconds (user and system) of the finished children so far.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs the peer's command; its processor time is that of the programs it started.
bench::CallTime runCommand(const std::string& command) {
    const double before = childrenCpuSeconds();
    bench::CallTime t = bench::timeCall([&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "the peer failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
    t.cpu = childrenCpuSeconds() - before;
    return t;
}

bench::CallTime runPeer(const Setup& s) {
    return runCommand(peerCommand(s));
}

struct Directory {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    double topLeft[2] = {0, 0}, bottomRight[2] = {0, 0};
};

// Compares the two files; prints what differs and records the agreement.
void checkAgreement(const Setup& s, const std::string& peerPath, const char* caseName) {
    TiffReader ours, peer;
    if (!ours.open(s.oursPath) || !peer.open(peerPath)) {
        bench::recordAgreement(caseName, std::nan(""), 0, "(a file cannot be read)");
        return;
    }
    int oursCount = 0, peerCount = 0;
    while (ours.setDirectory(oursCount)) {
        ++oursCount;
    }
    while (peer.setDirectory(peerCount)) {
        ++peerCount;
    }
    std::printf("images: ours %d, peer %d (expected %d)\n", oursCount, peerCount, s.levels);
    bool same = oursCount == peerCount && oursCount == s.levels;
    double worst = 0;
    for (int k = 0; same && k < oursCount; ++k) {
        if (!ours.setDirectory(k) || !peer.setDirectory(k)) {
            same = false;
            break;
        }
        if (ours.width != peer.width || ours.height != peer.height ||
            ours.channelCount != peer.channelCount || ours.tileWidth != peer.tileWidth) {
            std::printf("image %d: ours %ux%u x%d tiles %u, peer %ux%u x%d tiles %u\n", k,
                        ours.width, ours.height, ours.channelCount, ours.tileWidth, peer.width,
                        peer.height, peer.channelCount, peer.tileWidth);
            same = false;
            break;
        }
        if (k == 0) {
            double geo = 0;
            for (int i = 0; i < 2; ++i) {
                geo = std::max(geo, std::fabs(ours.topLeft[i] - peer.topLeft[i]));
                geo = std::max(geo, std::fabs(ours.bottomRight[i] - peer.bottomRight[i]));
            }
            std::printf("level 0 georeference: corners differ by %.3g m; systems %s\n", geo,
                        ours.coordinateSystem == peer.coordinateSystem ? "same" : "DIFFER");
            same = same && geo < 1e-6 && ours.coordinateSystem == peer.coordinateSystem;
        }
        // A diagonal of windows and the last corner. Besides the plain difference, each peer
        // pixel's distance from the range of ours over its 3 x 3 neighbourhood: GDAL averages an
        // overview from the level above, and where that level has an odd size its windows drift
        // by up to half a pixel from the true footprint; a drift is a place, not a value, error.
        const std::uint32_t side = std::min<std::uint32_t>(128, ours.width);
        double plain = 0, nearby = 0;
        for (int i = 0; i <= 4; ++i) {
            const std::uint32_t x = (ours.width - side) * i / 4;
            const std::uint32_t y = (ours.height - side) * (4 - i) / 4;
            Image a, b;
            if (!ours.readRegion(x, y, side, side, a) || !peer.readRegion(x, y, side, side, b)) {
                same = false;
                break;
            }
            const typed_image<unsigned char> ta(a), tb(b);
            if (ta.width != tb.width || ta.height != tb.height || ta.channels != tb.channels) {
                same = false;
                break;
            }
            for (std::size_t r = 0; r < ta.height; ++r) {
                for (std::size_t c = 0; c < ta.width; ++c) {
                    for (int ch = 0; ch < ta.channels; ++ch) {
                        const double p = tb.at(c, r, ch);
                        plain = std::max(plain, std::fabs(double(ta.at(c, r, ch)) - p));
                        double lo = 255, hi = 0;
                        for (std::size_t rr = r > 0 ? r - 1 : 0;
                             rr < std::min<std::size_t>(r + 2, ta.height); ++rr) {
                            for (std::size_t cc = c > 0 ? c - 1 : 0;
                                 cc < std::min<std::size_t>(c + 2, ta.width); ++cc) {
                                lo = std::min<double>(lo, ta.at(cc, rr, ch));
                                hi = std::max<double>(hi, ta.at(cc, rr, ch));
                            }
                        }
                        nearby = std::max(nearby, std::max({0.0, lo - p, p - hi}));
                    }
                }
            }
        }
        std::printf(
            "image %d (%ux%u): largest sampled pixel difference %.0f, %.0f from ours within one "
            "pixel\n",
            k, ours.width, ours.height, plain, nearby);
        // Level 0 is held to rounding (1, counted threefold against the tolerance of 3);
        // overviews to the averaging tolerance, within one pixel's place.
        worst = std::max(worst, k == 0 ? plain * 3 : nearby);
    }
    bench::recordAgreement(caseName, same ? worst : std::nan(""), 3,
                           "grey levels (level 0 counted threefold)");
}

// The checksums gdalinfo -checksum prints for every band of every image (level 0's bands, then
// each band's overviews), in its order; empty when it fails.
std::vector<std::string> gdalChecksums(const std::string& path) {
    std::vector<std::string> sums;
    const std::string command = "gdalinfo -checksum " + path + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return sums;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        const std::size_t at = text.find("hecksum");
        if (at != std::string::npos) {
            sums.push_back(text.substr(at));
        }
    }
    if (pclose(pipe) != 0) {
        sums.clear();
    }
    return sums;
}

// With the same stored levels both files hold the same pixels: GDAL's own reader must give the
// same checksum for every band of every level.
void checkChecksums(const Setup& s, const std::string& peerPath, const char* caseName) {
    const std::vector<std::string> ours = gdalChecksums(s.oursPath);
    const std::vector<std::string> peer = gdalChecksums(peerPath);
    std::size_t differing = ours.size() == peer.size() ? 0 : std::max(ours.size(), peer.size());
    for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) {
        differing += ours[i] == peer[i] ? 0 : 1;
    }
    std::printf("gdalinfo -checksum: %zu lines of ours, %zu of the peer's, %zu differ\n",
                ours.size(), peer.size(), differing);
    bench::recordAgreement(caseName, ours.empty() ? std::nan("") : static_cast<double>(differing),
                           0, "checksum lines (every band of every level)");
}

double childrenPeakMB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int runBenchmark(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--size", "--threads", "--rounds"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    if (std::system("gdal_translate --version >/dev/null 2>&1") != 0 ||
        std::system("gdaladdo --version >/dev/null 2>&1") != 0) {
        std::printf("skipped: gdal_translate or gdaladdo (gdal-bin) is not installed\n");
        return 0;
    }
    bench::useSameAllocator();
    Setup s;
    s.n = static_cast<std::uint64_t>(options.integer("--size", 20000, 256, 1000000));
    s.threads = static_cast<int>(options.integer("--threads", 4, 1, 1024));
    const int rounds = static_cast<int>(options.integer("--rounds", 1, 1, 1000));
    bench::setThreads(s.threads);
    s.levels = levelsFor(s.n);
    char pattern[] = "/tmp/orb-raster-export-bench-XXXXXX";
    s.folder = mkdtemp(pattern);
    s.sourcePath = s.folder + "/mosaic.tif";
    s.oursPath = s.folder + "/ours.tif";
    s.peerPath = s.folder + "/peer.tif";
    s.rgbaSourcePath = s.folder + "/mosaic-rgba.tif";
    s.copyPath = s.folder + "/copy.tif";
    writeSource(s.sourcePath, s.n, s.levels, 3);
    writeSource(s.rgbaSourcePath, s.n, s.levels, 4);
    s.source.setLevels(std::make_shared<TiffMosaicLevels>(s.sourcePath, s.n, s.levels));
    std::printf("%llu x %llu RGB mosaic, %d images (level 0 and overviews), %d threads\n",
                static_cast<unsigned long long>(s.n), static_cast<unsigned long long>(s.n),
                s.levels, s.threads);

    // Warm calls; ours under the allocation counter, for its peak heap.
    auto& counts = bench::detail::counts();
    counts.live = 0;
    counts.peak = 0;
    counts.on = true;
    runOurs(s);
    counts.on = false;
    const double oursPeakHeap = static_cast<double>(counts.peak.load()) / 1e6;
    (void)runPeer(s);
    (void)runCommand(copyPeerCommand(s));
    checkAgreement(s, s.peerPath, "geotiff");
    checkAgreement(s, s.copyPath, "geotiff stored levels");
    checkChecksums(s, s.copyPath, "geotiff stored levels, checksums");

    // Equal work first: both sides encode the stored levels; then GDAL computing its overviews
    // from level 0 (more work for GDAL, the form a user without stored levels would run).
    // Each comparison is timed only where its files were shown to agree.
    if (bench::agreed("geotiff stored levels") &&
        bench::agreed("geotiff stored levels, checksums")) {
        (void)bench::alternateCalls(
            "geotiff stored levels", "gdal copy", 0, rounds,
            [&] { return bench::timeCall([&] { runOurs(s); }); },
            [&] { return runCommand(copyPeerCommand(s)); });
    } else {
        std::printf("geotiff stored levels: no ratio, the files were not shown to agree\n");
    }
    if (bench::agreed("geotiff")) {
        (void)bench::alternateCalls(
            "geotiff", "gdal + gdaladdo", 0, rounds,
            [&] { return bench::timeCall([&] { runOurs(s); }); }, [&] { return runPeer(s); });
    } else {
        std::printf("geotiff: no ratio, the files were not shown to agree\n");
    }
    std::printf(
        "memory: ours peak heap %.1f MB during one export, process peak resident %.1f MB; "
        "peer peak resident %.1f MB\n",
        oursPeakHeap, bench::peakResidentSelfMB(), childrenPeakMB());
    std::error_code ec;
    if (std::getenv("ORB_REB_KEEP") == nullptr) {
        std::filesystem::remove_all(s.folder, ec);
    }
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
