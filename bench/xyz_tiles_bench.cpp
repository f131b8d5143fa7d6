// XYZ web tiles of a colour raster beside GDAL's gdal2tiles (python3-gdal, /usr/bin/python3). The
// raster is N x N RGB pixels of 10 m in Web Mercator (ORB_XTB_SIZE, default 1024) with smooth
// colour ramps; both sides cut it into 256-pixel tiles of the same zoom levels (the finest whose
// pixel is no larger than 10 m, and the two above it), with bilinear sampling, on the same number
// of threads (ORB_XTB_THREADS, default 4: our parallel tile loop; gdal2tiles' --processes).
// Ours: XyzTileExporter::write into a zip archive (its deflate included). Peer: gdal2tiles.main
// in a child process that runs once untimed and then times one run itself (the interpreter's
// start and GDAL's loading are not timed), writing PNG files into a folder. The work is not the
// same in one respect: ours also deflates every tile into the archive.
//
// Agreement: the tile names (level/column/row, rows from the north) of both sides, compared as
// sets; the ratio is printed only when they are equal. Times: medians of alternating calls
// (fair_comparison.h), ORB_XTB_ROUNDS rounds (default 3). Skips with a message when python3-gdal
// or gdal2tiles is missing.

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "formats/raster/geotiff_writer.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace {

constexpr double kPixel = 10;
constexpr double kLeft = 1000, kTop = 1000 + 10 * 4096;

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

struct Setup {
    std::string folder;
    std::string tiffPath;
    RasterSource source;
    std::array<double, 4> extent{};
    int minLevel = 0, maxLevel = 0;
};

void prepare(Setup& s, int n) {
    char pattern[] = "/tmp/orb-xyz-tiles-bench-XXXXXX";
    s.folder = mkdtemp(pattern);
    CoordinateSystem mercator;
    (void)mercator.init("EPSG::3857");
    const auto size = static_cast<size_t>(n);
    typed_image<unsigned char> pixels(size, size, 3);
    for (size_t r = 0; r < size; ++r) {
        for (size_t c = 0; c < size; ++c) {
            pixels.at(c, r, 0) = static_cast<unsigned char>(20 + 200 * c / size);
            pixels.at(c, r, 1) = static_cast<unsigned char>(20 + 200 * r / size);
            pixels.at(c, r, 2) = static_cast<unsigned char>(60 + 100 * ((c / 37 + r / 53) % 2));
        }
    }
    pixels.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    const vector2<double> topLeft{kLeft, kTop};
    const vector2<double> bottomRight{kLeft + kPixel * n, kTop - kPixel * n};
    s.source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, mercator, topLeft, bottomRight));
    s.extent = {topLeft.x, bottomRight.y, bottomRight.x, topLeft.y};

    s.tiffPath = s.folder + "/raster.tif";
    TiffWriter writer;
    if (!writer.open(s.tiffPath, false) ||
        !writer.beginImageChannels(static_cast<uint32_t>(n), static_cast<uint32_t>(n), 3,
                                   ImageDataType::U8)) {
        std::fprintf(stderr, "cannot write %s\n", s.tiffPath.c_str());
        std::exit(1);
    }
    writer.setGeoreference(mercator, topLeft, bottomRight);
    if (!writer.writeRegion(0, 0, Image(pixels)) || !writer.close()) {
        std::fprintf(stderr, "cannot write %s\n", s.tiffPath.c_str());
        std::exit(1);
    }
    XyzTileExporter grid;
    s.maxLevel = grid.levelForPixelSize(kPixel);
    s.minLevel = s.maxLevel - 2;
}

// Ours: one export; the tile names of the archive.
bench::CallTime runOurs(const Setup& s, std::set<std::string>* names) {
    XyzTileExporter exporter;
    exporter.extent = s.extent;
    exporter.minLevel = s.minLevel;
    exporter.maxLevel = s.maxLevel;
    const std::string path = s.folder + "/ours.zip";
    testing::LogCapture quiet;
    bool ok = false;
    const bench::CallTime t =
        bench::timeCall([&] { ok = exporter.write(s.source, path, ProgressCallback()); });
    if (!ok) {
        std::fprintf(stderr, "our export failed\n");
        std::exit(1);
    }
    if (names != nullptr) {
        names->clear();
        ZipReader reader;
        if (reader.open(path)) {
            for (const std::string& name : reader.entryNames()) {
                if (name != "index.html") {
                    names->insert(name);
                }
            }
        }
    }
    return t;
}

// The peer in a child: one untimed run, one timed run; its tile names.
bench::CallTime runPeer(const Setup& s, int threads, std::set<std::string>* names) {
    std::ostringstream script;
    script << "import os, sys, time, shutil\n"
           << "from osgeo_utils import gdal2tiles\n"
           << "def run(out):\n"
           << "    shutil.rmtree(out, ignore_errors=True)\n"
           << "    gdal2tiles.main(['gdal2tiles.py', '-q', '--xyz', '-r', 'bilinear', '-w', "
              "'none', '-s', 'EPSG:3857', '-z', '"
           << s.minLevel << "-" << s.maxLevel << "', '--processes=" << threads
           << "', sys.argv[1], out])\n"
           << "if __name__ == '__main__':\n"
           << "    out = sys.argv[2]\n"
           << "    run(out)\n"
           << "    w0 = time.perf_counter()\n"
           << "    run(out)\n"
           << "    print('time', time.perf_counter() - w0)\n"
           << "    for root, dirs, files in os.walk(out):\n"
           << "        for f in files:\n"
           << "            if f.endswith('.png'):\n"
           << "                print('tile', os.path.relpath(os.path.join(root, f), out))\n";
    const std::string path = s.folder + "/peer.py";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(script.str().c_str(), f);
        std::fclose(f);
    }
    // The raster's georeference is named for GDAL as well (-s, GTIFF_SRS_SOURCE): its reading of
    // the written Mercator keys differs from the registry's definition.
    const std::string command = "GTIFF_SRS_SOURCE=EPSG /usr/bin/python3 " + path + " " +
                                s.tiffPath + " " + s.folder + "/peer 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    bench::CallTime t;
    if (names != nullptr) {
        names->clear();
    }
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        double a = 0;
        char name[400];
        if (std::sscanf(line, "time %lf", &a) == 1) {
            t.wall = a;
        } else if (std::sscanf(line, "tile %399s", name) == 1 && names != nullptr) {
            names->insert(name);
        }
    }
    if (p != nullptr) {
        pclose(p);
    }
    return t;
}

}  // namespace

int runBenchmark() {
    if (std::system("/usr/bin/python3 -c 'from osgeo_utils import gdal2tiles' >/dev/null 2>&1") !=
        0) {
        std::printf("skipped: gdal2tiles (python3-gdal) is not installed\n");
        return 0;
    }
    bench::useSameAllocator();
    const int threads = envInt("ORB_XTB_THREADS", 4);
    bench::setThreads(threads);
    const int n = envInt("ORB_XTB_SIZE", 1024);
    const int rounds = envInt("ORB_XTB_ROUNDS", 3);
    Setup s;
    prepare(s, n);
    std::set<std::string> ours, peer;
    runOurs(s, &ours);
    runPeer(s, threads, &peer);
    size_t differing = 0;
    for (const std::string& name : ours) {
        differing += peer.count(name) == 0 ? 1 : 0;
    }
    for (const std::string& name : peer) {
        differing += ours.count(name) == 0 ? 1 : 0;
    }
    bench::recordAgreement("tiles", static_cast<double>(differing), 0,
                           "tiles stored by one side only");
    std::printf("%d x %d pixels, levels %d..%d, %zu tiles ours, %zu gdal2tiles, %d threads\n", n, n,
                s.minLevel, s.maxLevel, ours.size(), peer.size(), threads);
    const bench::Alternation a = bench::alternateCalls(
        "tiles", "gdal2tiles", 0, rounds, [&] { return runOurs(s, nullptr); },
        [&] { return runPeer(s, threads, nullptr); });
    if (!bench::agreed("tiles")) {
        std::printf("no ratio: the tile sets differ\n");
    }
    (void)a;
    std::error_code ec;
    if (std::getenv("ORB_XTB_KEEP") == nullptr) {
        std::filesystem::remove_all(s.folder, ec);
    }
    return 0;
}

}  // namespace orb

int main() {
    return orb::runBenchmark();
}
