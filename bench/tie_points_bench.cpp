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
// ORB_TIE_BENCH_SIZES=1 gives every projection a feature size: the members' layout with sizes,
// 16 bytes a projection, as archives of detected features hold them.
//
// On a shared machine the Google Benchmark runs of the two sides fall at different moments of the
// machine's load, so both cases are also timed in ORB_TIE_BENCH_ROUNDS (default 7, 0 to skip)
// alternating calls: one more numpy child stays up for them, making one call per line it reads
// on its input and printing its wall and processor time, after two untimed calls of each side;
// the medians of both times and of the per-round ratios are printed (processor time leaves out
// the waits for a core on a busy machine), and that child's sums are checked like the others.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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

bool withSizes() {
    const char* env = std::getenv("ORB_TIE_BENCH_SIZES");
    return env && std::string(env) == "1";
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
    const bool sizes = withSizes();
    for (int c = 0; c < kCameras; ++c) {
        auto h = std::make_shared<PointCloud::Projections>();
        h->elements.reserve(n / 10 + 1);
        for (std::uint64_t i = static_cast<std::uint64_t>(c) % 10; i < n; i += 10) {
            PointCloud::Projection q;
            q.coord[0] = static_cast<float>(next() >> 16);
            q.coord[1] = static_cast<float>(next() >> 16);
            q.size = sizes ? static_cast<float>(next() >> 28) + 1.0f : 0.0f;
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
// call, then the id sum and the x sum of the last arrays (taken after the timing). Mode "serve"
// reads the arrays once, then makes one call for each line of its input (see NumpyServer).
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
arrays = load() if mode in ('save', 'serve') else None
def sums():
    ids = sum(int(a['id'].astype(numpy.uint32).sum(dtype=numpy.uint64))
              for f, a in arrays.items() if 'id' in a.dtype.names)
    x = float(arrays[os.path.join(folder, 'bodies', 'points.ply')]['x'].astype(numpy.float64).sum())
    return ids, x
if mode == 'serve':
    # One call per line read ("load" or "save"; "sums" prints the sums), its wall and processor
    # seconds printed.
    for line in sys.stdin:
        what = line.strip()
        if what == 'sums':
            ids, x = sums()
            print(ids, repr(x), flush=True)
            continue
        start, cpu = time.perf_counter(), time.process_time()
        if what == 'load':
            arrays = load()
        else:
            save()
        print(repr(time.perf_counter() - start), repr(time.process_time() - cpu), flush=True)
    sys.exit(0)
seconds = []
for call in range(warm + timed):
    start = time.perf_counter()
    if mode == 'load':
        arrays = load()
    else:
        save()
    if call >= warm:
        seconds.append(time.perf_counter() - start)
ids, x = sums()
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

// A numpy child of mode "serve" that stays up for alternating calls: one request and its answer
// line at a time over two pipes, started without a shell, under the same environment as the
// other numpy children.
class NumpyServer {
  public:
    NumpyServer() {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        std::vector<std::string> args = {
            kPython, gFolder + "/numpy_bench.py", gFolder, "serve", "0", "0"};
        std::vector<std::string> env = childEnvironment();
        std::vector<char*> argv, envp;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const int spawned =
            posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return;
        }
        in_ = ::fdopen(fromChild[0], "r");
        out_ = toChild[1];
    }
    ~NumpyServer() {
        if (out_ >= 0) {
            ::close(out_);  // the child's input ends, so it leaves its loop
        }
        if (in_ != nullptr) {
            std::fclose(in_);
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    NumpyServer(const NumpyServer&) = delete;
    NumpyServer& operator=(const NumpyServer&) = delete;

    // The answer line to `request` ("load", "save" or "sums"); empty when the child failed.
    std::string ask(const std::string& request) {
        if (in_ == nullptr) {
            return {};
        }
        const std::string line = request + "\n";
        if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return {};
        }
        char answer[256];
        if (std::fgets(answer, sizeof answer, in_) == nullptr) {
            return {};
        }
        return answer;
    }
    // Wall and processor seconds of one call of `mode` as the child timed them; NaN when it
    // failed.
    bench::CallTime call(const std::string& mode) {
        std::istringstream answer(ask(mode));
        bench::CallTime t;
        if (!(answer >> t.wall >> t.cpu)) {
            t.wall = t.cpu = std::nan("");
        }
        return t;
    }

  private:
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    int out_ = -1;
};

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

// How far two readers' sums lie apart: the id sums exactly, the x sums relative.
double sumsDifference(const Sums& a, const Sums& b) {
    const double ids =
        a.ids > b.ids ? static_cast<double>(a.ids - b.ids) : static_cast<double>(b.ids - a.ids);
    return std::max(ids, std::fabs(a.x - b.x) / std::max(1.0, std::fabs(b.x)));
}

int alternatingRounds() {
    const char* env = std::getenv("ORB_TIE_BENCH_ROUNDS");
    return env ? std::clamp(std::atoi(env), 0, 100) : 7;
}

// Both cases in alternating calls against one numpy child that stays up (see the top of the
// file); the load's sums of both sides are compared after the rounds.
void alternateWithNumpy(int rounds) {
    NumpyServer numpy;
    const std::string path = gFolder + "/ours0.zip";
    std::printf("alternating calls, ours / numpy:\n");
    (void)bench::alternateCalls(
        "load", "numpy", bench::kWarmUpCalls, rounds,
        [&] { return bench::timeCall([&] { gLoaded = loadOurs(path); }); },
        [&] { return numpy.call("load"); });
    Sums peer;
    std::istringstream answer(numpy.ask("sums"));
    answer >> peer.ids >> peer.x;
    bench::recordAgreement("Load alternating", sumsDifference(sumsOf(gLoaded), peer), 1e-9,
                           "(id sum, relative x sum)");
    gLoaded.reset();
    (void)bench::alternateCalls(
        "save", "numpy", bench::kWarmUpCalls, rounds,
        [&] {
            return bench::timeCall([&] {
                gCloud->setModified(true);
                (void)gCloud->writeArchive(gFolder + "/ours1.zip", ProgressCallback());
            });
        },
        [&] { return numpy.call("save"); });
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    using namespace orb;
    bench::startFairRuns(&argc, argv);
    // A numpy child that dies must not end this program through a write to its pipe.
    ::signal(SIGPIPE, SIG_IGN);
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
    const double difference = sumsDifference(gOursLoad, gNumpyLoad);
    bench::recordAgreement("Load", difference, 1e-9, "(id sum, relative x sum)");
    bench::recordAgreement("Save", difference, 1e-9, "(read back as in Load)");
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
    const int rounds = alternatingRounds();
    if (gNumpy && rounds > 0 && bench::agreed("Load")) {
        alternateWithNumpy(rounds);
    }
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}
