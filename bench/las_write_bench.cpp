// LAS export of a dense cloud (PointsWriterLAS through the point writer base: the node walk,
// the cloud's transform, quantisation and the 26-byte records, written through the output
// file's buffer) beside a plain numpy writer of the same records, which stands for the disk's
// pace: numpy gets the finished header and records in memory and only writes them
// (ndarray.tofile), so the ratio shows what the walk and the encoding cost on top of writing.
//
// numpy runs in a child python3 per call and times its own write, so its start-up and import
// are not counted; both sides write into the same scratch folder, run on one thread, and
// alternate (alternateCalls). The two files are compared byte for byte before timing. Without
// python3 and numpy only our runs are made.
//
// Our LAZ export of the same cloud is timed last, alone (no peer), in points per second, on one
// thread and on eight.
//
// ORB_BENCH_LAS_POINTS sets the point count (default 2 million; the target case is 100 million,
// which needs about 3 GB of disk twice over).

#include <unistd.h>

#include <algorithm>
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

void lazRun(DenseCloud* cloud, const std::string& path, std::uint64_t n, int threads);

// Our LAZ export of the same cloud, no peer: the median of three timed calls after one untimed,
// on one thread and on eight (the chunks are coded on the worker pool).
void lazRuns(DenseCloud* cloud, const std::string& path, std::uint64_t n) {
    for (const int threads : {1, 8}) {
        bench::setThreads(threads);
        lazRun(cloud, path, n, threads);
    }
    bench::setThreads(1);
}

void lazRun(DenseCloud* cloud, const std::string& path, std::uint64_t n, int threads) {
    const auto call = [&] {
        return bench::timeCall([&] {
            PointsWriterLAS writer(true);
            if (!writer.writeDenseCloud(cloud, path, ProgressCallback())) {
                std::fprintf(stderr, "LAZ export failed\n");
                std::exit(1);
            }
        });
    };
    (void)call();
    std::vector<double> walls;
    for (int i = 0; i < 3; ++i) {
        walls.push_back(call().wall);
    }
    std::sort(walls.begin(), walls.end());
    std::printf(
        "  LAZ (ours only), %d thread%s: median of 3 calls %.3f s, %.2f M points/s (%.3f "
        "%.3f %.3f s)\n",
        threads, threads == 1 ? "" : "s", walls[1], static_cast<double>(n) / 1e6 / walls[1],
        walls[0], walls[1], walls[2]);
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::startFairRuns(&argc, argv);
    bench::setThreads(1);
    ScratchDirectory dir;
    const std::uint64_t n = pointCount();
    std::printf("LAS export of %llu dense points\n", static_cast<unsigned long long>(n));
    const auto cloud = makeCloud(n);
    const std::string ours = dir / "ours.las";
    const std::string peer = dir / "numpy.las";
    const auto oursCall = [&] {
        return bench::timeCall([&] {
            PointsWriterLAS writer;
            if (!writer.writeDenseCloud(cloud.get(), ours, ProgressCallback())) {
                std::fprintf(stderr, "LAS export failed\n");
                std::exit(1);
            }
        });
    };
    (void)oursCall();
    const bool numpy = ::access(kPython, X_OK) == 0 &&
                       testing::runChildProcess({kPython, "-c", "import numpy"}, dir.path(),
                                                dir / "probe.log", false)
                           .succeeded;
    if (!numpy) {
        std::printf("python3 with numpy is missing: only our runs\n");
        const bench::CallTime t = oursCall();
        std::printf("  ours %.3f s (%.1f MB/s)\n", t.wall,
                    static_cast<double>(std::filesystem::file_size(ours)) / 1e6 / t.wall);
        lazRuns(cloud.get(), dir / "ours.laz", n);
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
    const std::string a = fileBytes(ours);
    const std::string b = fileBytes(peer);
    // The creation date in the header is the only field that may differ between two writes.
    std::size_t differing = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        differing += (a[i] != b[i] && (i < 90 || i >= 94)) ? 1 : 0;
    }
    bench::recordAgreement("las_write", static_cast<double>(differing), 0, "bytes");
    const bench::Alternation r = bench::alternateCalls("write", "numpy", 1, 3, oursCall, peerCall);
    const double megabytes = static_cast<double>(a.size()) / 1e6;
    std::printf("  %.1f MB: ours %.1f MB/s, numpy %.1f MB/s\n", megabytes, megabytes / r.oursMedian,
                megabytes / r.peerMedian);
    lazRuns(cloud.get(), dir / "ours.laz", n);
    return 0;
}
