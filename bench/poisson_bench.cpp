// Poisson reconstruction at depths 8, 10 and 11 on 2 million oriented points of a bumpy sphere:
// our solver beside MeshLab's screened Poisson (meshlabserver) at equal depth.
//
// Equal terms: both sides run as child processes on the same binary PLY of points, with the same
// OMP_NUM_THREADS (ORB_BENCH_THREADS, default 2) and a passive OpenMP wait, on as many
// processors: the program narrows its affinity to the first ORB_BENCH_THREADS processors it was
// given, since MeshLab's filter starts one thread per processor of its affinity whatever
// OMP_NUM_THREADS says; each reports its own reconstruction time (MeshLab's "Total
// Solve" line; ours timed around tree build and surface extraction), and the parent takes the
// child's peak resident memory (it and its descendants) from wait4. Ours maps the points into the
// unit cube as MeshLab does (bounding cube scaled by 1.1), with samples per node 1.5 and point
// weight 4. Agreement: Hausdorff and Chamfer distances between the two meshes (200 000 area
// samples each way) within two and a quarter finest cells (Hausdorff) and a quarter (Chamfer),
// recorded as fair_comparison.h's checks; the ratio is printed only then. Both children run
// under the same glibc allocator settings (useSameAllocator, through the environment).
// ORB_BENCH_DEPTHS (default "8,10,11") picks the depths. Ours runs as this program started with
// "--ours-child <points.ply> <depth> <mesh.ply>".

#include "fair_comparison.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_options.h"

#include "mesh/generation/testing/screened_poisson_peer.h"
#include "mesh/generation/testing/surface_distance.h"
// The peer runner is test support, compiled into this program.
#include "mesh/generation/testing/screened_poisson_peer.cpp"

namespace {

using orb::Mesh;
using orb::poisson_peer::OrientedPoint;
using orb::poisson_peer::PeerRun;

constexpr std::size_t kPoints = 2000000;
constexpr double kRadius = 0.5, kBump = 0.04, kWave = 9.0;
// MeshLab took eight to nine minutes at depths 10 and 11 on a loaded machine; a busier one may
// take several times that.
constexpr double kRunLimitSeconds = 4800;

// The bumpy sphere |x| = R + A sin(k x) sin(k y) sin(k z): points along a Fibonacci lattice of
// directions, each moved onto the surface by fixed-point steps, with the unit gradient as normal.
std::vector<OrientedPoint> bumpySphere(std::size_t n) {
    std::vector<OrientedPoint> out(n);
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (std::size_t i = 0; i < n; ++i) {
        const double z = 1 - 2 * (double(i) + 0.5) / double(n), s = std::sqrt(1 - z * z);
        const double d[3] = {std::cos(golden * double(i)) * s, std::sin(golden * double(i)) * s, z};
        double t = kRadius;
        for (int k = 0; k < 30; ++k) {
            t = kRadius + kBump * std::sin(kWave * t * d[0]) * std::sin(kWave * t * d[1]) *
                              std::sin(kWave * t * d[2]);
        }
        const double x = t * d[0], y = t * d[1], w = t * d[2];
        const double sx = std::sin(kWave * x), sy = std::sin(kWave * y), sz = std::sin(kWave * w);
        const double g[3] = {d[0] - kBump * kWave * std::cos(kWave * x) * sy * sz,
                             d[1] - kBump * kWave * sx * std::cos(kWave * y) * sz,
                             d[2] - kBump * kWave * sx * sy * std::cos(kWave * w)};
        const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        out[i] = {{float(x), float(y), float(w)},
                  {float(g[0] / len), float(g[1] / len), float(g[2] / len)}};
    }
    return out;
}

bool readPointsPly(const std::string& path, std::vector<OrientedPoint>& points) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream s(line);
        std::string a, b;
        s >> a >> b;
        if (a == "element" && b == "vertex") {
            s >> n;
        }
    }
    points.resize(n);
    in.read(reinterpret_cast<char*>(points.data()), std::streamsize(n * sizeof(OrientedPoint)));
    return bool(in);
}

bool writeMeshPly(const Mesh& mesh, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertices.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        << mesh.faces.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const Mesh::Vertex& v : mesh.vertices) {
        const float p[3] = {v.position.x, v.position.y, v.position.z};
        out.write(reinterpret_cast<const char*>(p), sizeof p);
    }
    for (const Mesh::Face& f : mesh.faces) {
        const unsigned char three = 3;
        const std::int32_t v[3] = {std::int32_t(f.v[0]), std::int32_t(f.v[1]),
                                   std::int32_t(f.v[2])};
        out.write(reinterpret_cast<const char*>(&three), 1);
        out.write(reinterpret_cast<const char*>(v), sizeof v);
    }
    return bool(out);
}

// The child side: reconstruct, write the mesh, print the reconstruction's seconds.
int oursChild(const std::string& pointsPly, int depth, const std::string& meshPly) {
    std::vector<OrientedPoint> points;
    if (!readPointsPly(pointsPly, points)) {
        std::fprintf(stderr, "cannot read %s\n", pointsPly.c_str());
        return 1;
    }
    Mesh mesh;
    const double seconds = orb::poisson_peer::runOurs(points, depth, mesh);
    if (seconds < 0 || !writeMeshPly(mesh, meshPly)) {
        std::fprintf(stderr, "reconstruction failed\n");
        return 1;
    }
    std::printf("Total Solve: %.3f\n", seconds);
    return 0;
}

struct Runs {
    std::unique_ptr<PeerRun> ours, peer;
};
std::map<int, Runs> gRuns;
std::string gDir, gPoints, gSelf;
int gThreads = 2;

void runOursMeasured(int depth, PeerRun& run) {
    const std::string mesh = gDir + "/ours_" + std::to_string(depth) + ".ply";
    const std::string log = gDir + "/ours_" + std::to_string(depth) + ".log";
    orb::poisson_peer::runMeasuredSolve(
        {gSelf, "--ours-child", gPoints, std::to_string(depth), mesh},
        {"OMP_NUM_THREADS=" + std::to_string(gThreads), "OMP_WAIT_POLICY=PASSIVE"}, log,
        kRunLimitSeconds, mesh, run);
}

void record(benchmark::State& state, const PeerRun& run) {
    if (!run.error.empty()) {
        state.SkipWithError(run.error.c_str());
        return;
    }
    state.SetIterationTime(run.solveSeconds);
    state.counters["wall_s"] = run.wallSeconds;
    state.counters["peak_MiB"] = run.peakMiB;
    state.counters["faces"] = double(run.mesh.faces.size());
}

void bmOurs(benchmark::State& state) {
    const int depth = int(state.range(0));
    for (auto _ : state) {
        gRuns[depth].ours = std::make_unique<PeerRun>();
        runOursMeasured(depth, *gRuns[depth].ours);
    }
    record(state, *gRuns[depth].ours);
}

void bmMeshLab(benchmark::State& state) {
    const int depth = int(state.range(0));
    for (auto _ : state) {
        gRuns[depth].peer = std::make_unique<PeerRun>();
        orb::poisson_peer::runMeshlab(gPoints, depth, gThreads, gDir, kRunLimitSeconds,
                                      *gRuns[depth].peer);
    }
    record(state, *gRuns[depth].peer);
}

// The agreement of each depth's meshes, then the ratios where they agree.
void printComparisons() {
    for (const auto& [depth, runs] : gRuns) {
        if (!runs.ours || !runs.peer || !runs.ours->error.empty() || !runs.peer->error.empty()) {
            std::printf("depth %d: no comparison (a side failed)\n", depth);
            continue;
        }
        const double cell = 1.1 * 2 * (kRadius + kBump) / std::ldexp(1.0, depth);
        const orb::surface_distance::Distances d =
            orb::surface_distance::meshToMesh(runs.ours->mesh, runs.peer->mesh, 200000);
        const std::string name = "depth " + std::to_string(depth);
        orb::bench::recordAgreement(name + ", Hausdorff", d.hausdorff / cell, 2.25, "finest cells");
        orb::bench::recordAgreement(name + ", Chamfer", d.chamfer / cell, 0.25, "finest cells");
        if (orb::bench::agreed(name + ", Hausdorff") && orb::bench::agreed(name + ", Chamfer")) {
            std::printf(
                "  %-34s ours %10.4g  peer %10.4g  ratio %.2f  | peak resident ours %.0f MiB, "
                "peer %.0f MiB (ratio %.2f)\n",
                name.c_str(), runs.ours->solveSeconds, runs.peer->solveSeconds,
                runs.ours->solveSeconds / runs.peer->solveSeconds, runs.ours->peakMiB,
                runs.peer->peakMiB, runs.ours->peakMiB / runs.peer->peakMiB);
        } else {
            std::printf("  %-34s no ratio: the meshes do not agree\n", name.c_str());
        }
    }
}

}  // namespace

// Keeps the first `count` processors of this process's affinity (its children inherit it).
bool narrowAffinity(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return false;
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--ours-child") == 0) {
        return oursChild(argv[2], std::atoi(argv[3]), argv[4]);
    }
    // Both sides run as children of this process: glibc's settings reach them through the
    // environment that this sets.
    orb::bench::useSameAllocator();
    if (!orb::poisson_peer::meshlabAvailable()) {
        std::printf("meshlabserver or xvfb-run missing: nothing to compare\n");
        return 0;
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }
    gSelf = self;
    if (const char* t = std::getenv("ORB_BENCH_THREADS")) {
        gThreads = std::max(1, std::atoi(t));
    }
    if (!narrowAffinity(gThreads)) {
        std::printf("cannot run on %d processors: fewer in the affinity\n", gThreads);
        return 1;
    }
    char dir[] = "/tmp/orb_poisson_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    gDir = dir;
    gPoints = gDir + "/points.ply";
    if (!orb::poisson_peer::writePointsPly(bumpySphere(kPoints), gPoints)) {
        return 1;
    }
    std::string depths =
        std::getenv("ORB_BENCH_DEPTHS") ? std::getenv("ORB_BENCH_DEPTHS") : "8,10,11";
    std::istringstream list(depths);
    for (std::string d; std::getline(list, d, ',');) {
        const int depth = std::atoi(d.c_str());
        benchmark::RegisterBenchmark("Poisson/ours", bmOurs)
            ->Arg(depth)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("Poisson/MeshLab", bmMeshLab)
            ->Arg(depth)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv);
    std::printf("%zu points, %d threads each, work folder %s\n", kPoints, gThreads, dir);
    benchmark::RunSpecifiedBenchmarks();
    printComparisons();
    std::filesystem::remove_all(gDir);
    benchmark::Shutdown();
    return 0;
}
