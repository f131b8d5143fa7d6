// LAS export of a dense cloud (PointsWriterLAS through the point writer base: the node walk,
// the cloud's transform, quantisation and the 26-byte records, written through the output
// file's buffer) beside a plain numpy writer of the same records, which stands for the disk's
// pace: numpy gets the finished header and records in memory and only writes them
// (ndarray.tofile), so the ratio shows what the walk and the encoding cost on top of writing.
// No LAS library is a peer here: Debian 12 packages neither PDAL nor LASzip.
//
// numpy runs in a child python3 per call and times its own write (one thread: a write of
// finished bytes), so its start-up and import are not counted; both sides write into the same
// scratch folder and alternate (alternateCalls), ours on one thread and then on four (the walk's
// nodes read, carried and formatted on the worker pool). Before timing: our file is the same
// byte for byte on one thread and on four, and the same as numpy's (the creation date excepted).
// Without python3 and numpy only our runs are made.
//
// Our LAZ export of the same cloud is timed last, alone (no peer), in points per second, with
// its processor time, on one thread and on four; before that its files on one and four threads
// must be the same, and the points laz-perf (npm, run under node) decodes from it must be the
// LAS file's records.
//
// ORB_BENCH_LAS_POINTS sets the point count (default 2 million; the target case is 100 million,
// which needs about 3 GB of disk twice over).

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "fair_comparison.h"
#include "formats/points/points_writer_las.h"
#include "formats/points/testing/laz_oracle.h"
#include "foundation/testing/child_process.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::uint64_t pointCount() {
    const char* text = std::getenv("ORB_BENCH_LAS_POINTS");
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 2000000;
}

// A rolling surface of n points over 100 m x 100 m with colours and classes.
std::shared_ptr<DenseCloud> makeCloud(std::uint64_t n) {
    std::vector<DensePoints::InputPoint> points(n);
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (auto& p : points) {
        const float x = static_cast<float>(next() >> 8) * (100.0f / 16777216.0f);
        const float y = static_cast<float>(next() >> 8) * (100.0f / 16777216.0f);
        p.position[0] = x;
        p.position[1] = y;
        p.position[2] = 5.0f * std::sin(x * 0.1f) * std::cos(y * 0.07f);
        p.normal[2] = 1;
        p.colour[0] = static_cast<std::uint8_t>(next() >> 24);
        p.colour[1] = static_cast<std::uint8_t>(next() >> 24);
        p.colour[2] = static_cast<std::uint8_t>(next() >> 24);
        p.classByte = static_cast<std::uint8_t>(next() % 7);
    }
    Box3 box = emptyBox();
    for (const auto& p : points) {
        addToBox(box, {p.position[0], p.position[1], p.position[2]});
    }
    auto octree = std::make_shared<DensePoints>();
    octree->init(box, 0.005);
    octree->build(points, true);
    octree->bounds = box;
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the file into memory, then times writing it again with ndarray.tofile and prints the
// wall and processor seconds of the write.
constexpr const char* kNumpyWriter = R"PY(
import sys, time, numpy
data = numpy.fromfile(sys.argv[1], dtype=numpy.uint8)
header = int.from_bytes(data[96:100].tobytes(), 'little')
records = data[header:].view(numpy.dtype([('x', '<i4'), ('y', '<i4'), ('z', '<i4'),
    ('i', '<u2'), ('r', 'u1'), ('c', 'u1'), ('a', 'u1'), ('u', 'u1'), ('s', '<u2'),
    ('red', '<u2'), ('green', '<u2'), ('blue', '<u2')]))
head = data[:header].copy()
t0, c0 = time.perf_counter(), time.process_time()
with open(sys.argv[2], 'wb') as f:
    head.tofile(f)
    records.tofile(f)
t1, c1 = time.perf_counter(), time.process_time()
print(t1 - t0, c1 - c0)
)PY";

// Bytes of two LAS or LAZ files that differ, the creation date in the header (bytes 90 to 93)
// excepted, the only field that may differ between two writes; a length difference counts whole.
double differingBytes(const std::string& a, const std::string& b) {
    std::size_t differing = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        differing += (a[i] != b[i] && (i < 90 || i >= 94)) ? 1 : 0;
    }
    return static_cast<double>(differing);
}

// One export of the cloud into `path` (LAS, or LAZ when `compressed`) on the threads set.
bench::CallTime exportCloud(DenseCloud* cloud, const std::string& path, bool compressed) {
    return bench::timeCall([&] {
        PointsWriterLAS writer(compressed);
        if (!writer.writeDenseCloud(cloud, path, ProgressCallback())) {
            std::fprintf(stderr, "%s export failed\n", compressed ? "LAZ" : "LAS");
            std::exit(1);
        }
    });
}

// Our LAZ export, no peer: the median of three timed calls after one untimed, wall and
// processor time, on `threads` threads (the walk and the chunks' coding run on the worker pool).
void lazRun(DenseCloud* cloud, const std::string& path, std::uint64_t n, int threads) {
    bench::setThreads(threads);
    (void)exportCloud(cloud, path, true);
    std::vector<double> walls, cpus;
    for (int i = 0; i < 3; ++i) {
        const bench::CallTime t = exportCloud(cloud, path, true);
        walls.push_back(t.wall);
        cpus.push_back(t.cpu);
    }
    const double wall = bench::median(walls), cpu = bench::median(cpus);
    std::printf(
        "  LAZ (ours only), %d thread%s: median of 3 calls %.3f s, %.2f M points/s (%.3f %.3f "
        "%.3f s); processor %.3f s, %.2f cores busy\n",
        threads, threads == 1 ? "" : "s", wall, static_cast<double>(n) / 1e6 / wall, walls[0],
        walls[1], walls[2], cpu, cpu / wall);
}

// LAZ on one thread and on four: the same bytes, and the points laz-perf decodes from it are
// the LAS file's records; then the timed runs.
void lazRuns(DenseCloud* cloud, const ScratchDirectory& dir, const std::string& las,
             std::uint64_t n) {
    const std::string one = dir / "ours-1.laz", four = dir / "ours-4.laz";
    for (const int threads : {1, 4}) {
        bench::setThreads(threads);
        (void)exportCloud(cloud, threads == 1 ? one : four, true);
    }
    bench::recordAgreement("laz threads", differingBytes(fileBytes(one), fileBytes(four)), 0,
                           "bytes, 4 threads against 1");
    const std::string missing = testing::lazPerfMissing();
    if (missing.empty()) {
        const testing::LazOracleFile decoded = testing::decodeLazWithLazPerf(four);
        const std::string records = fileBytes(las);
        const std::size_t length = static_cast<std::size_t>(decoded.recordLength);
        double differing =
            decoded.count == n && length == 26 && records.size() >= n * length ? 0 : std::nan("");
        const std::size_t start = records.size() - n * length;
        for (std::size_t i = 0; std::isfinite(differing) && i < decoded.records.size(); ++i) {
            differing += decoded.records[i] == records.substr(start + i * length, length) ? 0 : 1;
        }
        bench::recordAgreement("laz decoded", differing, 0,
                               "points laz-perf decodes unlike the LAS records");
    } else {
        std::printf("laz-perf missing (%s): the LAZ file is not decoded\n", missing.c_str());
    }
    if (!bench::agreed("laz threads")) {
        std::printf("LAZ: no figures, its files differ between thread counts\n");
        return;
    }
    for (const int threads : {1, 4}) {
        lazRun(cloud, four, n, threads);
    }
    bench::setThreads(1);
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::startFairRuns(&argc, argv);
    ScratchDirectory dir;
    const std::uint64_t n = pointCount();
    std::printf("LAS export of %llu dense points\n", static_cast<unsigned long long>(n));
    const auto cloud = makeCloud(n);
    const std::string ours = dir / "ours.las";
    const std::string ours4 = dir / "ours-4.las";
    const std::string peer = dir / "numpy.las";
    bench::setThreads(4);
    (void)exportCloud(cloud.get(), ours4, false);
    bench::setThreads(1);
    (void)exportCloud(cloud.get(), ours, false);
    bench::recordAgreement("las threads", differingBytes(fileBytes(ours), fileBytes(ours4)), 0,
                           "bytes, 4 threads against 1");
    const bool numpy = ::access(kPython, X_OK) == 0 &&
                       testing::runChildProcess({kPython, "-c", "import numpy"}, dir.path(),
                                                dir / "probe.log", false)
                           .succeeded;
    const double megabytes = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
    if (!numpy) {
        std::printf("python3 with numpy is missing: only our runs\n");
        for (const int threads : {1, 4}) {
            bench::setThreads(threads);
            const bench::CallTime t = exportCloud(cloud.get(), ours, false);
            std::printf("  ours, %d threads: %.3f s (%.1f MB/s)\n", threads, t.wall,
                        megabytes / t.wall);
        }
        lazRuns(cloud.get(), dir, ours, n);
        return 0;
    }
    const std::string script = dir.write("writer.py", kNumpyWriter);
    const auto peerCall = [&] {
        const testing::ChildOutcome outcome = testing::runChildProcess(
            {kPython, script, ours, peer}, dir.path(), dir / "numpy.log", false);
        bench::CallTime t;
        std::istringstream in(testing::fileTail(dir / "numpy.log", 4096));
        if (!outcome.succeeded || !(in >> t.wall >> t.cpu)) {
            std::fprintf(stderr, "numpy writer failed\n");
            std::exit(1);
        }
        return t;
    };
    (void)peerCall();
    bench::recordAgreement("las_write", differingBytes(fileBytes(ours), fileBytes(peer)), 0,
                           "bytes");
    if (!bench::agreed("las_write") || !bench::agreed("las threads")) {
        std::printf("LAS: no ratio, the files were not shown to agree\n");
    } else {
        // numpy's write is one thread's whatever the count: the pace of the disk, the floor.
        for (const int threads : {1, 4}) {
            bench::setThreads(threads);
            const std::string what = "LAS " + std::to_string(threads) + "T";
            const bench::Alternation r = bench::alternateCalls(
                what.c_str(), "numpy", 1, 3, [&] { return exportCloud(cloud.get(), ours, false); },
                peerCall);
            std::printf(
                "  %.1f MB, %d thread%s: ours %.1f MB/s, %.2f M points/s, %.2f cores busy; numpy "
                "%.1f MB/s\n",
                megabytes, threads, threads == 1 ? "" : "s", megabytes / r.oursMedian,
                static_cast<double>(n) / 1e6 / r.oursMedian, r.oursCpuMedian / r.oursMedian,
                megabytes / r.peerMedian);
        }
    }
    lazRuns(cloud.get(), dir, ours, n);
    return 0;
}
