// Saving and loading a tie point cloud archive (PointCloud::writeArchive, and PointCloud::load
// with every holder read: tracks, points and each camera's projections) beside numpy writing and
// reading the same PLY bodies as plain files (ndarray.tofile after the header bytes, and
// numpy.fromfile from the byte after "end_header"). numpy is the floor of what a binary record
// reader can do: one read into a typed array, no per-record work. Our side also frames a zip
// archive (CRC-32 of every byte) and decodes records field by field.
//
// Size: 5 million points and tracks and 50 million projections over 100 cameras by default
// (about 680 MB of members); ORB_TIE_BENCH_POINTS sets another point count (projections ten
// times as many). The files live in a scratch folder under $TMPDIR (or /tmp), removed at the end.
// numpy runs in one long-lived child python3 (started without a shell) per case: it makes the
// same two untimed warm-up calls as our side, then times each call of the timed loop itself,
// reported as manual time, under the same allocator settings as ours (glibc's thresholds set
// through the environment; ORB_BENCH_COLD_ALLOCATOR=1 keeps the defaults for both). Both sides
// keep what they loaded until the next call replaces it; the sums that show they agree are taken
// after the timed loop. numpy's memory is not counted, so no memory comparison is printed for
// it. Without python3 and numpy only our runs are made.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/point_cloud.h"
#include "fair_comparison.h"
#include "foundation/testing/child_process.h"
#include "ratio_reporter.h"

namespace orb {

namespace {

constexpr int kCameras = 100;
// Timed calls per case (each side's Iterations).
constexpr int kTimedCalls = 3;
constexpr const char* kPython = "/usr/bin/python3";

std::string gFolder;
std::shared_ptr<PointCloud> gCloud;
bool gNumpy = false;  // python3 with numpy found
// The sums both readers report, to show they read the same values.
struct Sums {
    unsigned long long ids = 0;  // track ids of every point and projection
    double x = 0;                // x of every point
};
Sums gOursLoad;
Sums gNumpyLoad;
std::shared_ptr<PointCloud> gLoaded;  // our last load, kept as numpy keeps its arrays

std::uint64_t pointCount() {
    const char* env = std::getenv("ORB_TIE_BENCH_POINTS");
    const long long n = env ? std::atoll(env) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 5000000ull;
}

// The environment of the numpy child: ours, with glibc's allocator set as useSameAllocator sets
// this process's (freed blocks stay with the process).
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("MALLOC_MMAP_THRESHOLD_=", 0) != 0 &&
            v.rfind("MALLOC_TRIM_THRESHOLD_=", 0) != 0) {
            env.push_back(v);
        }
    }
    if (std::getenv("ORB_BENCH_COLD_ALLOCATOR") == nullptr) {
        const std::string threshold = std::to_string(1 << 30);
        env.push_back("MALLOC_MMAP_THRESHOLD_=" + threshold);
        env.push_back("MALLOC_TRIM_THRESHOLD_=" + threshold);
    }
    return env;
}

// Runs python3 with `args` in the scratch folder; `output` gets what it printed.
bool runPython(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> argv = {kPython};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = gFolder + "/python.log";
    const testing::ChildOutcome outcome =
        testing::runChildProcess(argv, gFolder, log, false, childEnvironment());
    output = testing::fileTail(log, 1 << 20);
    return outcome.succeeded;
}

bool findNumpy() {
    std::string out;
    return ::access(kPython, X_OK) == 0 && runPython({"-c", "import numpy"}, out);
}

void makeCloud() {
    const std::uint64_t n = pointCount();
    gCloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    tracks->elements.resize(n);
    points->elements.resize(n);
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (std::uint64_t i = 0; i < n; ++i) {
        auto& t = tracks->elements[i];
        t.color[0] = static_cast<std::uint8_t>(next() >> 24);
        t.color[1] = static_cast<std::uint8_t>(next() >> 24);
        t.color[2] = static_cast<std::uint8_t>(next() >> 24);
        auto& p = points->elements[i];
        p.coord[0] = static_cast<float>(next() >> 8) * 1e-3f;
        p.coord[1] = static_cast<float>(next() >> 8) * 1e-3f;
        p.coord[2] = static_cast<float>(next() >> 8) * 1e-3f;
        p.flags = PointCloud::Point::kValid;
        p.track_id = static_cast<std::uint32_t>(i);
    }
    gCloud->setTracks(tracks);
    gCloud->setPoints(points);
    // Each camera sees a tenth of the tracks, in track order.
    for (int c = 0; c < kCameras; ++c) {
        auto h = std::make_shared<PointCloud::Projections>();
        h->elements.reserve(n / 10 + 1);
        for (std::uint64_t i = static_cast<std::uint64_t>(c) % 10; i < n; i += 10) {
            PointCloud::Projection q;
            q.coord[0] = static_cast<float>(next() >> 16);
            q.coord[1] = static_cast<float>(next() >> 16);
            q.track_id = static_cast<std::uint32_t>(i);
            h->elements.push_back(q);
        }
        gCloud->setProjections(static_cast<EntityKey>(c), h, 0);
    }
}

// The members as plain files for numpy: tracks.ply, points.ply, p<camera>.ply.
void writeBodies() {
    const ProgressCallback silent;
    std::filesystem::create_directories(gFolder + "/bodies");
    std::ofstream t(gFolder + "/bodies/tracks.ply", std::ios::binary);
    (void)PointCloud::Tracks::writePly(gCloud->tracks().get(), silent, t);
    std::ofstream p(gFolder + "/bodies/points.ply", std::ios::binary);
    (void)PointCloud::Points::writePly(gCloud->points().get(), silent, p);
    for (int c = 0; c < kCameras; ++c) {
        std::ofstream j(gFolder + "/bodies/p" + std::to_string(c) + ".ply", std::ios::binary);
        (void)PointCloud::Projections::writePly(gCloud->projections(c, 0).get(), j);
    }
}

// Reads every member with numpy.fromfile (mode "load") or writes every array again with
// tofile after its header bytes (mode "save", the arrays read before timing), `warm` untimed
// times and then `timed` times, each timed call on its own: prints the seconds of each timed
// call, then the id sum and the x sum of the last arrays (taken after the timing).
const char* kNumpyScript = R"PY(
import sys, time, glob, os, numpy
folder, mode, warm, timed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
types = {'uchar': 'u1', 'float': '<f4', 'uint': '<u4', 'int': '<i4'}
def header(path):
    with open(path, 'rb') as f:
        head = f.read(4096)
    end = head.index(b'end_header\n') + len(b'end_header\n')
    fields = [(w[2], types[w[1]]) for w in (l.split() for l in head[:end].decode().split('\n'))
              if w and w[0] == 'property']
    return head[:end], numpy.dtype(fields)
files = sorted(glob.glob(os.path.join(folder, 'bodies', '*.ply')))
headers = {f: header(f) for f in files}
def load():
    return {f: numpy.fromfile(f, dtype=headers[f][1], offset=len(headers[f][0])) for f in files}
out = os.path.join(folder, 'numpy_out')
os.makedirs(out, exist_ok=True)
def save():
    for f in files:
        with open(os.path.join(out, os.path.basename(f)), 'wb') as o:
            o.write(headers[f][0])
            arrays[f].tofile(o)
arrays = load() if mode == 'save' else None
seconds = []
for call in range(warm + timed):
    start = time.perf_counter()
    if mode == 'load':
        arrays = load()
    else:
        save()
    if call >= warm:
        seconds.append(time.perf_counter() - start)
ids = sum(int(a['id'].astype(numpy.uint32).sum(dtype=numpy.uint64)) for f, a in arrays.items()
          if 'id' in a.dtype.names)
x = float(arrays[os.path.join(folder, 'bodies', 'points.ply')]['x'].astype(numpy.float64).sum())
print(' '.join(repr(s) for s in seconds))
print(ids)
print(repr(x))
)PY";

// One numpy child for a case: kWarmUpCalls untimed calls, then kTimedCalls timed ones.
bool runNumpy(const std::string& mode, std::vector<double>& seconds, Sums& sums) {
    std::string out;
    if (!runPython({gFolder + "/numpy_bench.py", gFolder, mode, std::to_string(bench::kWarmUpCalls),
                    std::to_string(kTimedCalls)},
                   out)) {
        std::fprintf(stderr, "numpy failed:\n%s\n", out.c_str());
        return false;
    }
    std::istringstream in(out);
    seconds.assign(kTimedCalls, 0.0);
    for (double& s : seconds) {
        in >> s;
    }
    return static_cast<bool>(in >> sums.ids >> sums.x);
}

// Reads the whole archive: the description, then tracks, points and every camera's projections
// kept in the cloud (as numpy keeps its arrays). Null when any part fails.
std::shared_ptr<PointCloud> loadOurs(const std::string& path) {
    auto cloud = std::make_shared<PointCloud>(path);
    if (!cloud->load(ProgressCallback())) {
        return nullptr;
    }
    (void)cloud->tracks();
    (void)cloud->points();
    for (const auto& key : cloud->projectionKeys()) {
        (void)cloud->projections(key.first, key.second, true);
    }
    return cloud;
}

// The sums of what a load read (outside the timed loop).
Sums sumsOf(const std::shared_ptr<PointCloud>& cloud) {
    Sums s;
    if (!cloud) {
        return s;
    }
    for (const auto& p : cloud->points()->elements) {
        s.ids += p.track_id;
        s.x += p.coord[0];
    }
    for (const auto& key : cloud->projectionKeys()) {
        for (const auto& q : cloud->projections(key.first, key.second, true)->elements) {
            s.ids += q.track_id;
        }
    }
    return s;
}

void BM_SaveOurs(benchmark::State& state) {
    int i = 0;
    bench::timeCalls(state, [&] {
        // A copy of the cloud in memory is written each time; every write rewrites all.
        gCloud->setModified(true);
        if (!gCloud->writeArchive(gFolder + "/ours" + std::to_string(i++ % 2) + ".zip",
                                  ProgressCallback())) {
            state.SkipWithError("writeArchive failed");
        }
    });
}

// numpy's timed calls of `mode`, made by one child before the loop, handed out one per iteration.
void timeNumpy(benchmark::State& state, const std::string& mode, Sums& sums) {
    std::vector<double> seconds;
    if (!runNumpy(mode, seconds, sums)) {
        state.SkipWithError("numpy failed");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(seconds[i++ % seconds.size()]);
    }
}

void BM_SaveNumpy(benchmark::State& state) {
    Sums s;
    timeNumpy(state, "save", s);
}

void BM_LoadOurs(benchmark::State& state) {
    const std::string path = gFolder + "/ours0.zip";
    bench::timeCalls(state, [&] {
        gLoaded = loadOurs(path);
        if (!gLoaded) {
            state.SkipWithError("load failed");
        }
    });
    gOursLoad = sumsOf(gLoaded);
    gLoaded.reset();
}

void BM_LoadNumpy(benchmark::State& state) {
    timeNumpy(state, "load", gNumpyLoad);
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::startFairRuns(&argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-tie-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    gFolder = pattern;
    gNumpy = findNumpy();
    makeCloud();
    writeBodies();
    std::ofstream(gFolder + "/numpy_bench.py") << kNumpyScript;

    // Save once untimed so that the load runs have an archive, whatever the filter.
    (void)gCloud->writeArchive(gFolder + "/ours0.zip", ProgressCallback());
    benchmark::RegisterBenchmark("ours/Save", BM_SaveOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kTimedCalls);
    benchmark::RegisterBenchmark("ours/Load", BM_LoadOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kTimedCalls);
    if (gNumpy) {
        benchmark::RegisterBenchmark("numpy/Save", BM_SaveNumpy)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kTimedCalls);
        benchmark::RegisterBenchmark("numpy/Load", BM_LoadNumpy)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kTimedCalls);
    } else {
        std::printf("python3 with numpy not found: only our runs\n");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Agreement: both readers' sums of the same members (and the save case by the archive that
    // the load case read back).
    const double idDiff = gOursLoad.ids > gNumpyLoad.ids
                              ? static_cast<double>(gOursLoad.ids - gNumpyLoad.ids)
                              : static_cast<double>(gNumpyLoad.ids - gOursLoad.ids);
    const double xDiff =
        std::fabs(gOursLoad.x - gNumpyLoad.x) / std::max(1.0, std::fabs(gNumpyLoad.x));
    bench::recordAgreement("Load", std::max(idDiff, xDiff), 1e-9, "(id sum, relative x sum)");
    bench::recordAgreement("Save", std::max(idDiff, xDiff), 1e-9, "(read back as in Load)");
    std::printf("ours / numpy (below 1 means ours is faster):\n");
    // numpy's allocations happen in the child process, out of the counter's sight.
    const std::string timed = "/iterations:" + std::to_string(kTimedCalls);
    for (const char* c : {"Save", "Load"}) {
        const std::string peer = std::string("numpy/") + c + timed + "/manual_time";
        reporter.peakBytes.erase(peer);
        reporter.bytesPerCall.erase(peer);
    }
    for (const char* c : {"Save", "Load"}) {
        bench::printComparison(reporter, c, std::string("ours/") + c + timed + "/real_time",
                               std::string("numpy/") + c + timed + "/manual_time");
    }
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}
