// DEM rasterisation of a point cloud beside gdal_grid's "maximum" metric. The cloud holds one
// point at the centre of every cell of an N x N grid of 0.1 m (ORB_DRB_SIZE, default 500; the
// target case is about 7000, 50 million points) on a tilted plane, so that the highest point of a
// cell, our median filters and GDAL's maximum within a radius of 0.4 cells all give the cell's
// own height and the two grids can be compared cell for cell. Ours: PointElevationSource over a
// dense cloud (the octree walk, the highest point per cell, the three grid filters). Peer: GDAL
// 3.6's gdal.Grid (python3-gdal) from an in-memory point layer to an in-memory raster, in a child
// process that fills the layer and makes one untimed call, then times one call itself. Ours runs
// on ORB_DRB_THREADS threads (default 4), the child with GDAL_NUM_THREADS the same.
//
// Agreement: the largest height difference over the cells, printed; the ratio means something
// only when it is below the cloud's 2 mm quantisation (over all cells but the outer ring). Times:
// medians of alternating calls (fair_comparison.h), ORB_DRB_ROUNDS rounds (default 3). Skips with a
// message when python3-gdal is missing.

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/elevation_source.h"

namespace orb {

namespace {

constexpr double kCell = 0.1;
constexpr float kNoData = -32767.0f;

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double planeHeight(double x, double y) {
    return 1 + 0.03 * x + 0.02 * y;
}

std::shared_ptr<DenseCloud> cloudOf(int n) {
    std::vector<DensePoints::InputPoint> points;
    points.reserve(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            DensePoints::InputPoint p;
            const double x = (i + 0.5) * kCell, y = (j + 0.5) * kCell;
            p.position[0] = static_cast<float>(x);
            p.position[1] = static_cast<float>(y);
            p.position[2] = static_cast<float>(planeHeight(x, y));
            p.normal[2] = 1;
            p.classByte = 1;
            points.push_back(p);
        }
    }
    const double side = n * kCell;
    auto octree = std::make_shared<DensePoints>();
    octree->init({0, 0, 0, side, side, planeHeight(side, side)}, 0.001);
    octree->build(points, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    cloud->meta()->setValue("dense_cloud/resolution", "0.1");
    return cloud;
}

}  // namespace

int runBenchmark() {
    if (std::system("/usr/bin/python3 -c 'from osgeo import gdal' >/dev/null 2>&1") != 0) {
        std::printf("skipped: python3-gdal (GDAL's Python bindings) is not installed\n");
        return 0;
    }
    bench::useSameAllocator();
    const int n = envInt("ORB_DRB_SIZE", 500);
    const int rounds = envInt("ORB_DRB_ROUNDS", 3);
    const int threads = envInt("ORB_DRB_THREADS", 4);
    bench::setThreads(threads);
    char pattern[] = "/tmp/orb-dem-rasterize-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);

    PointElevationSource source;
    source.setNoDataValue(kNoData);
    source.setDenseCloud(cloudOf(n));
    const auto size = static_cast<size_t>(n);
    std::vector<float> grid(size * size);
    const vector2<double> lo{0, 0}, hi{n * kCell, n * kCell};
    const auto ours = [&] {
        testing::LogCapture quiet;
        return bench::timeCall([&] { source.rasterizePoints(grid.data(), size, size, lo, hi); });
    };

    // The peer: the same points as an in-memory layer; its grid written for the comparison.
    const std::string script = folder + "/peer.py";
    const std::string peerGrid = folder + "/peer.f32";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fprintf(
            f,
            "import sys, time\nfrom osgeo import gdal, ogr\nimport numpy\n"
            "n = %d; cell = %.17g\n"
            "src = gdal.GetDriverByName('Memory').Create('', 0, 0, 0, gdal.GDT_Unknown)\n"
            "layer = src.CreateLayer('points', geom_type=ogr.wkbPoint25D)\n"
            "defn = layer.GetLayerDefn()\n"
            "for j in range(n):\n"
            "    for i in range(n):\n"
            "        x = (i + 0.5) * cell; y = (j + 0.5) * cell\n"
            "        g = ogr.Geometry(ogr.wkbPoint25D); g.AddPoint(x, y, 1 + 0.03 * x "
            "+ 0.02 * y)\n"
            "        f = ogr.Feature(defn); f.SetGeometry(g); layer.CreateFeature(f)\n"
            "def run():\n"
            "    return gdal.Grid('', src, format='MEM', outputType=gdal.GDT_Float32,\n"
            "        width=n, height=n, outputBounds=[0, 0, n * cell, n * cell],\n"
            "        algorithm='maximum:radius1=%.17g:radius2=%.17g:nodata=%g')\n"
            "run()\n"
            "w0 = time.perf_counter(); c0 = time.process_time()\n"
            "out = run()\n"
            "print('time', time.perf_counter() - w0, time.process_time() - c0)\n"
            "out.GetRasterBand(1).ReadAsArray().astype(numpy.float32).tofile(sys.argv[1])\n",
            n, kCell, 0.4 * kCell, 0.4 * kCell, static_cast<double>(kNoData));
        std::fclose(f);
    }
    const auto peer = [&] {
        const std::string command = "GDAL_NUM_THREADS=" + std::to_string(threads) +
                                    " OMP_NUM_THREADS=" + std::to_string(threads) +
                                    " /usr/bin/python3 " + script + " " + peerGrid + " 2>/dev/null";
        bench::CallTime t;
        std::FILE* p = popen(command.c_str(), "r");
        char line[256];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            double a = 0, b = 0;
            if (std::sscanf(line, "time %lf %lf", &a, &b) == 2) {
                t.wall = a;
                t.cpu = b;
            }
        }
        if (p != nullptr) {
            pclose(p);
        }
        return t;
    };

    ours();
    peer();
    // GDAL's first row lies at the largest y, ours at the smallest.
    std::vector<float> theirs(size * size, 0);
    if (std::FILE* f = std::fopen(peerGrid.c_str(), "rb")) {
        if (std::fread(theirs.data(), sizeof(float), theirs.size(), f) != theirs.size()) {
            theirs.assign(theirs.size(), std::nanf(""));
        }
        std::fclose(f);
    }
    // The outer ring of cells is left out: at the grid's corners our median filter has fewer
    // than five values and empties the cell.
    double largest = 0;
    for (size_t r = 1; r + 1 < size; ++r) {
        for (size_t c = 1; c + 1 < size; ++c) {
            const double d = std::fabs(static_cast<double>(grid[r * size + c]) -
                                       theirs[(size - 1 - r) * size + c]);
            largest = std::isnan(d) ? d : std::max(largest, d);
        }
    }
    bench::recordAgreement("rasterize", largest, 0.003, "m");
    std::printf("%d x %d cells, %d points, %d threads\n", n, n, n * n, threads);
    bench::alternateCalls("grid", "gdal_grid", 0, rounds, ours, peer);
    if (!bench::agreed("rasterize")) {
        std::printf("no ratio: the grids differ\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

}  // namespace orb

int main() {
    return orb::runBenchmark();
}
