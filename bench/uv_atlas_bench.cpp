// The generic UV atlas (AtlasBuilder::build, one page, the task's defaults) on a mesh shaped like
// a reconstructed surface: a closed torus of about --faces=N triangles (default 430,000) with
// broad bumps and per-vertex noise of --noise=F of the tube radius (default 0.01), so that the
// charts split as they do on a mesh from photos. --threads=T sets the worker pool (default: the
// machine's). --mesh=path.ply takes the mesh from a PLY file instead (any PLY the mesh import
// reads, e.g. the photo chain's own surface written by pipeline_bench with
// ORB_PIPELINE_MESH_PLY=path). The result is checked to be the same on one thread and on T (the
// atlas must not change with the thread count) and a digest of it is printed.
//
// --main-job=OUTPUT takes the model that examples/process_photos.py left in OUTPUT (the mesh
// stored in its project's model archive, in the chunk's frame as the atlas got it; read in
// memory, nothing written) and maps it as the Build UV task does with its defaults
// (TaskBuildUV::parameterize: the 60,000 faces decimated to a working copy of 50,000, angle-based
// flattening, overlap 0.0001, scaling 20, the coordinates carried back to the model).
// --as-task=1 maps any other mesh that way too; without it the mesh gets AtlasBuilder's own
// defaults. --rounds=R maps it R times on one thread and on T alternately and prints every
// round's times and their medians (bench/uv_atlas_main_job.sh runs the main job's case so).
//
// Peers, on the same mesh written once as binary PLY (not timed), each a child that times its own
// unwrap and packing, R times in one process (the middle round is the one compared, the others
// are printed too): xatlas's generateAtlas (npm xatlas-web under node, single-threaded: the
// package is built without threads; it takes 16-bit indices, so the faces are cut in their order
// into parts of at most 65,535 vertices, all in one atlas; its defaults, which it does not let us
// change; --xatlas-rounds=R, default 1, as one round of 430 k faces takes minutes) and Blender's
// Smart UV Project (`blender -b -t T`, its defaults; --peer-rounds=R, default 3). A peer that
// is not installed is skipped with a line saying so; --peers=xatlas,blender picks them (--peers=
// for none); --peer-timeout=S (default 3600) stops a peer's child. Every side's texture
// coordinates are read back and rated by one scorer
// (mesh/generation/testing/uv_atlas_peers.h): chart count, L2 and largest stretch, packing
// efficiency and texels where two charts overlap.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "formats/zip/zip_reader.h"
#include "foundation/progress.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/testing/screened_poisson_peer.h"
#include "mesh/generation/testing/uv_atlas_peers.h"
// The peer runners are test support, compiled into this program.
#include "mesh/generation/testing/screened_poisson_peer.cpp"
#include "mesh/generation/testing/uv_atlas_peers.cpp"
#include "tasks/reconstruction_tasks.h"

namespace orb {

namespace {

std::size_t gFaces = 430000;
double gNoise = 0.01;
int gThreads = 0;
int gPeerRounds = 3;
int gXatlasRounds = 1;
int gRounds = 1;        // --rounds=R: one thread and T alternately, R times
std::string gMeshFile;  // --mesh=path.ply: the mesh instead of the torus
std::string gMainJob;   // --main-job=OUTPUT: the example's model instead of the torus
bool gAsTask = false;   // --as-task=1: mapped as the Build UV task maps (--main-job sets it)
std::string gPeers = "xatlas,blender";
double gPeerTimeout = 3600;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMajor = 3.0;  // torus radii
constexpr double kMinor = 1.0;

// An n x m torus grid of shared vertices (wrapping both ways), two faces per cell.
std::shared_ptr<Mesh> bumpyTorus(std::size_t faces, double noise) {
    // Around the tube a third as many vertices as along it, so the cells are nearly square.
    const std::size_t n =
        std::max<std::size_t>(3, static_cast<std::size_t>(std::ceil(std::sqrt(double(faces) / 6))));
    const std::size_t m = std::max<std::size_t>(3, (faces / 2 + n - 1) / n);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(n * m);
    std::mt19937 random(12345);
    std::normal_distribution<double> gauss(0.0, noise * kMinor);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const double u = 2 * kPi * double(i) / double(n);
            const double v = 2 * kPi * double(j) / double(m);
            const double r =
                kMinor * (1 + 0.15 * std::sin(5 * u) * std::cos(7 * v) + 0.05 * std::sin(17 * v)) +
                gauss(random);
            const double x = (kMajor + r * std::cos(u)) * std::cos(v);
            const double y = (kMajor + r * std::cos(u)) * std::sin(v);
            const double z = r * std::sin(u);
            mesh->vertices[j * n + i].position = {float(x), float(y), float(z)};
        }
    }
    mesh->faces.reserve(2 * n * m);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto a = std::uint32_t(j * n + i);
            const auto b = std::uint32_t(j * n + (i + 1) % n);
            const auto d = std::uint32_t(((j + 1) % m) * n + i);
            const auto c = std::uint32_t(((j + 1) % m) * n + (i + 1) % n);
            Mesh::Face f0, f1;
            f0.v = {a, b, c};
            f1.v = {a, c, d};
            mesh->faces.push_back(f0);
            mesh->faces.push_back(f1);
        }
    }
    return mesh;
}

double processSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

struct AtlasRun {
    bool built = false;
    double wall = 0;
    double processor = 0;
    std::vector<Mesh::TexVertex> texVertices;
    std::vector<Mesh::TexFace> texFaces;
};

AtlasRun runAtlas(const std::shared_ptr<Mesh>& source) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(source->copy());
    AtlasBuilder builder;
    builder.verbose = false;
    const TaskBuildUV task;  // its parameters' defaults; the generic mapping reads no chunk
    AtlasRun run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = processSeconds();
    run.built = gAsTask ? task.parameterize(nullptr, model, ProgressCallback())
                        : builder.build(*model, ProgressCallback());
    run.processor = processSeconds() - cpu;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.texVertices = model->mesh()->texVertices;
    run.texFaces = model->mesh()->texFaces;
    return run;
}

// The mesh of --mesh=path (positions and faces only), or null with the reason on stderr.
std::shared_ptr<Mesh> meshFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    auto mesh = std::make_shared<Mesh>();
    PlyReadOptions options;
    options.storedFormOnly = false;
    std::string reason;
    if (!in || error ||
        !readMeshPly(in, std::uint64_t(bytes), *mesh, ProgressCallback(), options, &reason)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(),
                     error ? error.message().c_str() : reason.c_str());
        return nullptr;
    }
    mesh->texVertices.clear();
    mesh->texFaces.clear();
    return mesh;
}

// The model the example script left in `output`: the mesh.ply of its project's model archive
// (the project of one chunk and frame that the script saves), or null with the reason on stderr.
std::shared_ptr<Mesh> meshOfMainJob(const std::string& output) {
    const std::string archive = output + "/project.files/0/0/model/model.zip";
    ZipReader zip;
    std::string bytes;
    if (!zip.open(archive) || !zip.readEntry("mesh.ply", bytes)) {
        std::fprintf(stderr,
                     "cannot read mesh.ply of %s (run scripts/run --script "
                     "examples/process_photos.py %s first)\n",
                     archive.c_str(), output.c_str());
        return nullptr;
    }
    std::istringstream in(bytes);
    auto mesh = std::make_shared<Mesh>();
    PlyReadOptions options;
    options.storedFormOnly = false;
    std::string reason;
    if (!readMeshPly(in, std::uint64_t(bytes.size()), *mesh, ProgressCallback(), options,
                     &reason)) {
        std::fprintf(stderr, "cannot read mesh.ply of %s: %s\n", archive.c_str(), reason.c_str());
        return nullptr;
    }
    mesh->texVertices.clear();
    mesh->texFaces.clear();
    return mesh;
}

const std::shared_ptr<Mesh>& sourceMesh() {
    static const std::shared_ptr<Mesh> mesh = !gMainJob.empty()   ? meshOfMainJob(gMainJob)
                                              : gMeshFile.empty() ? bumpyTorus(gFaces, gNoise)
                                                                  : meshFromFile(gMeshFile);
    return mesh;
}

void atlas(benchmark::State& state, int threads) {
    bench::setThreads(threads);
    AtlasRun run;
    for (auto _ : state) {
        run = runAtlas(sourceMesh());
        state.SetIterationTime(run.wall);
        if (!run.built) {
            state.SkipWithError("the atlas failed");
        }
    }
    state.counters["processor_s"] = run.processor;
    state.counters["processor_per_wall"] = run.processor / std::max(run.wall, 1e-9);
    state.counters["tex_vertices"] = double(run.texVertices.size());
}

void printScore(const char* who, const uv_peers::AtlasScore& s) {
    if (!s.valid) {
        std::printf("%-8s  no usable texture coordinates\n", who);
        return;
    }
    std::printf("%-8s  %7zu %10.4f %11.3f %10zu %8.3f %9zu of %zu\n", who, s.charts, s.l2Stretch,
                s.maxStretch, s.degenerateFaces, s.packing, s.overlapTexels, s.coveredTexels);
}

// Runs the peers asked for on the mesh and prints their scores beside ours and every round's
// ratio of our time (on one thread and on T) to theirs.
void comparePeers(const Mesh& mesh, const AtlasRun& one, const AtlasRun& many, int threads) {
    const uv_peers::AtlasScore ours = uv_peers::scoreAtlas(mesh, uv_peers::cornerUvOf(mesh));
    std::printf(
        "\nscores (stretch with the texture scaled to the surface's area; packing = texture"
        " area / bounding box of the coordinates; overlap = texel centres of a 4096^2 raster"
        " over that box inside two charts)\n");
    std::printf("side      charts  L2 stretch max stretch degenerate packing   overlap texels\n");
    printScore("ours", ours);
    if (gPeers.empty()) {
        return;
    }
    char pattern[] = "/tmp/uv_atlas_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no temporary folder: peers skipped\n");
        return;
    }
    const std::string dir = pattern, ply = dir + "/mesh.ply";
    if (!uv_peers::writeMeshPly(mesh, ply)) {
        std::printf("cannot write %s: peers skipped\n", ply.c_str());
        return;
    }
    struct Side {
        const char* name;
        uv_peers::PeerAtlas run;
    };
    std::vector<Side> sides;
    if (gPeers.find("xatlas") != std::string::npos) {
        if (!uv_peers::xatlasAvailable()) {
            std::printf("xatlas: node or %s missing (scripts/setup --tests installs it): skipped\n",
                        uv_peers::xatlasDirectory().c_str());
        } else {
            sides.push_back({"xatlas", {}});
            uv_peers::runXatlas(ply, gXatlasRounds, dir, gPeerTimeout, sides.back().run);
        }
    }
    if (gPeers.find("blender") != std::string::npos) {
        if (!uv_peers::blenderAvailable()) {
            std::printf(
                "blender: /usr/bin/blender missing (scripts/setup --tests installs it): skipped\n");
        } else {
            sides.push_back({"blender", {}});
            uv_peers::runBlender(ply, gPeerRounds, threads, dir, gPeerTimeout, sides.back().run);
        }
    }
    for (const Side& side : sides) {
        if (!side.run.error.empty()) {
            std::printf("%s: %s\n", side.name, side.run.error.c_str());
            continue;
        }
        printScore(side.name, uv_peers::scoreAtlas(mesh, side.run.uv));
    }
    for (const Side& side : sides) {
        const auto& rounds = side.run.roundSeconds;
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            std::printf(
                "%s round %zu%s: peer %.2f s; ratio ours/peer: one thread %.2f, %d threads "
                "%.2f\n",
                side.name, r, r == rounds.size() / 2 ? " (compared)" : "", rounds[r],
                one.wall / rounds[r], threads, many.wall / rounds[r]);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Reads --faces=N, --noise=F, --mesh=path, --main-job=OUTPUT, --as-task=1, --threads=T,
// --rounds=R and the peers' options; refuses anything
// else once Google Benchmark has taken its own flags.
std::string readOptions(int* argc, char** argv) {
    const bench::Options options(
        argc, argv,
        {"--faces", "--noise", "--mesh", "--main-job", "--as-task", "--threads", "--peer-rounds",
         "--xatlas-rounds", "--peers", "--peer-timeout", "--rounds"});
    gFaces = static_cast<std::size_t>(
        options.integer("--faces", static_cast<long>(gFaces), 18, 1L << 32));
    gNoise = options.real("--noise", gNoise, 0, 1e6);
    gMeshFile = options.text("--mesh", gMeshFile);
    gMainJob = options.text("--main-job", gMainJob);
    gAsTask = options.integer("--as-task", 0, 0, 1) != 0 || !gMainJob.empty();
    gThreads = static_cast<int>(options.integer("--threads", gThreads, 1, 1024));
    gPeerRounds = static_cast<int>(options.integer("--peer-rounds", gPeerRounds, 1, 1000));
    gXatlasRounds = static_cast<int>(options.integer("--xatlas-rounds", gXatlasRounds, 1, 1000));
    gPeers = options.text("--peers", gPeers);
    gPeerTimeout = options.real("--peer-timeout", gPeerTimeout, 1, 1e6);
    gRounds = static_cast<int>(options.integer("--rounds", gRounds, 1, 1000));
    return options.list();
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    const std::string own = readOptions(&argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::refuseLeftArguments(argc, argv, own);
    bench::useSameAllocator();
    const int threads =
        gThreads > 0 ? gThreads : int(std::max(1u, std::thread::hardware_concurrency()));
    if (!sourceMesh()) {
        return 1;
    }
    if (!gMainJob.empty()) {
        std::printf("the main job's model in %s: %zu vertices, %zu faces, %d threads\n",
                    gMainJob.c_str(), sourceMesh()->vertices.size(), sourceMesh()->faces.size(),
                    threads);
    } else if (gMeshFile.empty()) {
        std::printf("torus of %zu faces, noise %.3f of the tube radius, %d threads\n",
                    sourceMesh()->faces.size(), gNoise, threads);
    } else {
        std::printf("mesh %s: %zu vertices, %zu faces, %d threads\n", gMeshFile.c_str(),
                    sourceMesh()->vertices.size(), sourceMesh()->faces.size(), threads);
    }
    std::printf("mapped %s\n", gAsTask ? "as the Build UV task maps (its defaults)"
                                       : "with AtlasBuilder's defaults");
    // The atlas on one thread and on all: the same texture coordinates, bit for bit.
    const AtlasRun one = (bench::setThreads(1), runAtlas(sourceMesh()));
    const AtlasRun many = (bench::setThreads(threads), runAtlas(sourceMesh()));
    const bool same = one.built && many.built &&
                      one.texVertices.size() == many.texVertices.size() &&
                      std::memcmp(one.texVertices.data(), many.texVertices.data(),
                                  one.texVertices.size() * sizeof(Mesh::TexVertex)) == 0;
    // A digest of the texture coordinates, to compare builds of the atlas code.
    std::uint64_t digest = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(many.texVertices.data());
    for (std::size_t i = 0; i < many.texVertices.size() * sizeof(Mesh::TexVertex); ++i) {
        digest = (digest ^ bytes[i]) * 1099511628211ull;
    }
    std::printf(
        "one thread %.2f s (processor %.2f s), %d threads %.2f s (processor %.2f s): results %s, "
        "digest %016llx\n",
        one.wall, one.processor, threads, many.wall, many.processor, same ? "identical" : "DIFFER",
        (unsigned long long)digest);
    // More rounds, one thread and T alternately, each round's times and ratio printed: on a busy
    // machine single figures say little.
    std::vector<double> oneWalls{one.wall}, manyWalls{many.wall};
    for (int round = 1; round < gRounds; ++round) {
        const AtlasRun a = (bench::setThreads(1), runAtlas(sourceMesh()));
        const AtlasRun b = (bench::setThreads(threads), runAtlas(sourceMesh()));
        oneWalls.push_back(a.wall);
        manyWalls.push_back(b.wall);
        std::printf(
            "round %d: one thread %.2f s (processor %.2f s), %d threads %.2f s "
            "(processor %.2f s), one / %d: %.2f\n",
            round + 1, a.wall, a.processor, threads, b.wall, b.processor, threads,
            a.wall / std::max(b.wall, 1e-9));
    }
    if (gRounds > 1) {
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("medians of %d rounds: one thread %.2f s, %d threads %.2f s\n", gRounds,
                    median(oneWalls), threads, median(manyWalls));
    }
    {
        const std::shared_ptr<Mesh> scored = sourceMesh()->copy();
        scored->texVertices = many.texVertices;
        scored->texFaces = many.texFaces;
        comparePeers(*scored, one, many, threads);
    }
    benchmark::RegisterBenchmark("ours/atlas/threads:1", atlas, 1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("ours/atlas/threads:all", atlas, threads)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return same ? 0 : 1;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
