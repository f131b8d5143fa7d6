// Contours of a DEM beside GDAL's contour generator. The DEM is a smooth synthetic terrain of
// N x N cells (ORB_DCB_SIZE, default 2000; the target case is 10000) in one tile file, contoured
// at 50 levels without the coarse simplification. Ours: ContourBuilder::build (reading the tile,
// smoothing, tracing, joining, the light simplification). Peer: GDAL 3.6's ContourGenerate
// (python3-gdal, /usr/bin/python3) over the raster we trace after our smoothing, written beside
// it, into an in-memory layer; it runs in a child process that opens the raster, makes one
// untimed call and then times one call itself (the interpreter's start and GDAL's loading are not
// timed). Both sides run on one thread (neither parallelises contouring).
//
// Agreement: both sides' line counts per level, printed; the ratio is printed only when every
// level has the same number of lines. Times: medians of alternating calls (fair_comparison.h),
// ORB_DCB_ROUNDS rounds (default 3). Skips with a message when python3-gdal is missing.

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dem/contour_builder.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "formats/raster/geotiff_writer.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace {

constexpr float kNoData = -32767.0f;
constexpr int kLevels = 50;

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double terrainHeight(double x, double y, double n) {
    const double s = 2000.0 / n;  // the same landscape at every size
    x *= s;
    y *= s;
    return 100 + 30 * std::sin(x / 170.0) * std::cos(y / 130.0) + 0.02 * x +
           12 * std::sin((x + 2 * y) / 53.0);
}

struct Setup {
    std::string folder;
    std::shared_ptr<Elevation> dem;
    std::string smoothPath;
    float interval = 1;
};

Setup prepare(int n) {
    Setup s;
    char pattern[] = "/tmp/orb-dem-contours-bench-XXXXXX";
    s.folder = mkdtemp(pattern);
    s.dem = std::make_shared<Elevation>();
    CoordinateSystem local;
    (void)local.init("LOCAL");
    s.dem->setCoordinateSystem(local);
    const auto size = static_cast<std::uint64_t>(n);
    s.dem->setSize(size, size);
    s.dem->setTileSize(16384, 16384);
    s.dem->setLevelCount(1);
    s.dem->setExtent({0, static_cast<double>(n)}, {static_cast<double>(n), 0});
    typed_image<float> grid(size, size, 1);
    float lo = 1e30f, hi = -1e30f;
    for (size_t r = 0; r < size; ++r) {
        for (size_t c = 0; c < size; ++c) {
            const float v = static_cast<float>(terrainHeight(c, r, n));
            grid.at(c, r, 0) = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    s.dem->setRange(lo, hi);
    s.interval = (hi - lo) / kLevels;
    writeTilePyramid(s.folder + "/tile.tif", *s.dem, 0, 0, grid, true);
    s.dem->addTile({0, 0, s.folder + "/tile.tif"});
    // The raster ours traces: every row smoothed as the builder smooths it.
    typed_image<float> smooth(size, size, 1);
    const float bound = static_cast<float>(s.dem->resolution());
    for (size_t y = 0; y < size; ++y) {
        std::vector<std::vector<float>> window;
        for (int i = -2; i <= 2; ++i) {
            const long row = static_cast<long>(y) + i;
            std::vector<float> values(size, kNoData);
            if (row >= 0 && row < static_cast<long>(size)) {
                std::copy(grid.row(static_cast<size_t>(row)),
                          grid.row(static_cast<size_t>(row)) + size, values.begin());
            }
            window.push_back(values);
        }
        std::vector<float> out;
        ContourBuilder::smoothRow(window, kNoData, bound, out);
        std::copy(out.begin(), out.end(), smooth.row(y));
    }
    s.smoothPath = s.folder + "/smooth.tif";
    TiffWriter writer;
    if (!writer.open(s.smoothPath, false) ||
        !writer.beginImageChannels(static_cast<uint32_t>(n), static_cast<uint32_t>(n), 1,
                                   ImageDataType::F32)) {
        std::fprintf(stderr, "cannot write %s\n", s.smoothPath.c_str());
        std::exit(1);
    }
    writer.setGeoreference(local, s.dem->topLeft(), s.dem->bottomRight());
    writer.setNoDataValue(kNoData);
    if (!writer.writeRegion(0, 0, Image(smooth)) || !writer.close()) {
        std::fprintf(stderr, "cannot write %s\n", s.smoothPath.c_str());
        std::exit(1);
    }
    return s;
}

// Ours: one build; the line count per level.
bench::CallTime runOurs(const Setup& s, std::map<double, int>* counts) {
    ContourBuilder builder;
    builder.setElevation(s.dem);
    builder.setInterval(s.interval);
    testing::LogCapture quiet;
    const bench::CallTime t = bench::timeCall([&] { builder.build(ProgressCallback()); });
    if (counts != nullptr) {
        counts->clear();
        for (const auto& segment : builder.result()->segments) {
            ++(*counts)[segment->value];
        }
    }
    return t;
}

// The peer in a child: one untimed call, one timed call; its line counts per level.
bench::CallTime runPeer(const Setup& s, const std::vector<double>& levels,
                        std::map<double, int>* counts) {
    std::ostringstream script;
    script.precision(17);
    script << "import sys, time\nfrom osgeo import gdal, ogr\n"
           << "ds = gdal.Open(sys.argv[1]); band = ds.GetRasterBand(1)\n"
           << "levels = [";
    for (double l : levels) {
        script << l << ",";
    }
    script << "]\n"
           << "def run():\n"
           << "    mem = ogr.GetDriverByName('Memory').CreateDataSource('m')\n"
           << "    layer = mem.CreateLayer('c')\n"
           << "    layer.CreateField(ogr.FieldDefn('elev', ogr.OFTReal))\n"
           << "    gdal.ContourGenerate(band, 0, 0, levels, 1, " << kNoData << ", layer, -1, 0)\n"
           << "    return mem, layer\n"
           << "run()\n"
           << "w0 = time.perf_counter(); c0 = time.process_time()\n"
           << "mem, layer = run()\n"
           << "print('time', time.perf_counter() - w0, time.process_time() - c0)\n"
           << "for f in layer: print('line', repr(f.GetField('elev')))\n";
    const std::string path = s.folder + "/peer.py";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(script.str().c_str(), f);
        std::fclose(f);
    }
    const std::string command =
        "OMP_NUM_THREADS=1 /usr/bin/python3 " + path + " " + s.smoothPath + " 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    bench::CallTime t;
    if (counts != nullptr) {
        counts->clear();
    }
    char line[256];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        double a = 0, b = 0;
        if (std::sscanf(line, "time %lf %lf", &a, &b) == 2) {
            t.wall = a;
            t.cpu = b;
        } else if (std::sscanf(line, "line %lf", &a) == 1 && counts != nullptr) {
            ++(*counts)[a];
        }
    }
    if (p != nullptr) {
        pclose(p);
    }
    return t;
}

}  // namespace

int runBenchmark() {
    if (std::system("/usr/bin/python3 -c 'from osgeo import gdal' >/dev/null 2>&1") != 0) {
        std::printf("skipped: python3-gdal (GDAL's Python bindings) is not installed\n");
        return 0;
    }
    bench::useSameAllocator();
    bench::setThreads(1);
    const int n = envInt("ORB_DCB_SIZE", 2000);
    const int rounds = envInt("ORB_DCB_ROUNDS", 3);
    const Setup s = prepare(n);
    std::map<double, int> ours, peer;
    runOurs(s, &ours);
    std::vector<double> levels;
    for (const auto& [level, count] : ours) {
        levels.push_back(level);
    }
    // Levels without lines on our side (none expected) still go to the peer.
    const std::vector<float> all =
        ContourBuilder::levels(s.dem->minValue(), s.dem->maxValue(), s.interval);
    levels.assign(all.begin(), all.end());
    runPeer(s, levels, &peer);
    int differing = 0;
    for (double level : levels) {
        const int a = ours.count(level) ? ours[level] : 0;
        int b = 0;
        for (const auto& [l, c] : peer) {
            if (std::abs(l - level) < 1e-4) {
                b += c;
            }
        }
        differing += a != b ? 1 : 0;
        if (a != b && std::getenv("ORB_DCB_VERBOSE") != nullptr) {
            std::printf("level %.6g: ours %d lines, gdal %d\n", level, a, b);
        }
    }
    bench::recordAgreement("contours", differing, 0, "levels whose line counts differ");
    std::printf("%d x %d cells, %zu levels\n", n, n, levels.size());
    const bench::Alternation a = bench::alternateCalls(
        "build", "gdal", 0, rounds, [&] { return runOurs(s, nullptr); },
        [&] { return runPeer(s, levels, nullptr); });
    if (!bench::agreed("contours")) {
        std::printf("no ratio: the line counts differ\n");
    }
    (void)a;
    std::error_code ec;
    std::filesystem::remove_all(s.folder, ec);
    return 0;
}

}  // namespace orb

int main() {
    return orb::runBenchmark();
}
