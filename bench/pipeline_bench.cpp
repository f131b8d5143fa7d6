// From photos to a textured mesh on a rendered scene with known surface, step by step, with
// Open3D's Poisson reconstruction beside ours on the same fused cloud.
//
// The chain (src/mesh/generation/testing/photo_pipeline.h, the same as the end-to-end test's):
// a POV-Ray ring of ORB_PIPELINE_PHOTOS views (default 36) of ORB_PIPELINE_WIDTH x 3/4 of it
// pixels (default 1280 x 960), matched (ring neighbours up to 72 degrees apart) and aligned, then
// depth maps (the dense cloud task's defaults: quality medium, aggressive filtering), dense cloud,
// Poisson mesh, UV atlas and a 4096-texel texture page. Each step's wall time, processor time
// (user and system time of all the process's threads, getrusage) and peak resident set are
// printed, and each product's error against the truth (rendered_scene_truth.h): camera
// poses after the similarity to the truth; the dense cloud and the mesh by their distance to the
// true surface and the share of the reconstructible true surface they cover; the texture by a
// render of the textured mesh against the scene's own rendering of a view held out of the chain.
//
// Poisson beside Open3D 0.16 (`/usr/bin/python3`, TriangleMesh.create_from_point_cloud_poisson):
// both take the fused cloud's points with their normals in the chunk frame; ours through the
// MeshBuilder, Open3D at the same octree depth as ours with its defaults otherwise (width 0,
// scale 1.1, no linear fit). Each side at its default weight: ours at the one the model task
// passes on the dense path (0, plain Poisson; ORB_PIPELINE_WEIGHT overrides it), Open3D screened
// at its own default, which its Python API does not expose; the sweep prints ours at others. Both
// get the same number of threads (ORB_PIPELINE_THREADS, default 4): ours through OpenMP's count,
// Open3D through its n_threads argument (its default, -1, takes every core) and OMP_NUM_THREADS.
// Open3D's octree spans the points' bounding cube enlarged by 1.1, ours the working region: equal
// depth, nearly equal cells. Both meshes are cropped to the same region before the timing ends:
// ours by the builder, Open3D's by TriangleMesh.crop with the builder's region as an oriented box.
// Both are warm: ours after an untimed build, Open3D's child reconstructs three times in one
// process and its middle run is the figure. The meshes are carried into the world frame and scored
// inside the working box. Agreement: both meshes must lie within the completeness tolerance of the
// surface at their median, else no ratio. Time and memory: ORB_PIPELINE_ROUNDS (default 3)
// alternating rounds, medians and every round's ratio printed; the memory figure is the peak
// resident set during the call above the resident set before it, measured the same way in both
// processes (/proc/self/clear_refs, VmHWM).
//
// Then ours once at each screening weight of ORB_PIPELINE_WEIGHTS (default 0,2,3,4), and clipped
// (the task's "Enabled" interpolation), each with its distances, completeness within 0.1 and within
// 0.5 % and 1 % of the scene, and memory, beside Open3D's; and both finest cells in world units.
// ORB_PIPELINE_MESH_ONLY=1 stops the chain after the Poisson mesh; ORB_PIPELINE_OPEN3D_RUNS sets
// the reconstructions in each Open3D child (default 3). ORB_PIPELINE_MESH_PLY=path writes the
// chain's Poisson mesh (chunk frame, as the atlas takes it) there as binary PLY, so that other
// benchmarks (uv_atlas_bench --mesh=path) can run on the chain's own surface. On a shared machine
// run it with OMP_WAIT_POLICY=PASSIVE, which the Open3D child always gets.

#include "fair_comparison.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "bench_options.h"

#include "alignment/sfm/testing/rendered_scene.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/child_process.h"
#include "mesh/generation/mesh_builder.h"
#include "mesh/generation/testing/photo_pipeline.h"
#include "mesh/generation/testing/pipeline_scores.h"
#include "sfm_bench_support.h"

namespace orb {

namespace {

int envInt(const char* name, int fallback, int lo, int hi) {
    const char* text = std::getenv(name);
    return std::clamp(text != nullptr ? std::atoi(text) : fallback, lo, hi);
}

const int kPhotos = envInt("ORB_PIPELINE_PHOTOS", 36, 8, 200);
const int kWidth = envInt("ORB_PIPELINE_WIDTH", 1280, 320, 4096);
const int kThreads = envInt("ORB_PIPELINE_THREADS", 4, 1, 64);
const int kRounds = envInt("ORB_PIPELINE_ROUNDS", 3, 1, 20);
// Reconstructions in each Open3D child; the middle one is the figure (the first is cold).
const int kPeerRuns = envInt("ORB_PIPELINE_OPEN3D_RUNS", 3, 1, 9);
// 1: the chain stops after the Poisson mesh (no height field, atlas or texture).
const bool kMeshOnly = envInt("ORB_PIPELINE_MESH_ONLY", 0, 0, 1) != 0;
// The screening weight of ours in the timed rounds: the one the model task passes on the dense
// path (ORB_PIPELINE_WEIGHT overrides it).
const float kTimedWeight = std::getenv("ORB_PIPELINE_WEIGHT") != nullptr
                               ? static_cast<float>(envInt("ORB_PIPELINE_WEIGHT", 0, 0, 100))
                               : 0.0f;
constexpr int kTextureSize = 4096;
constexpr double kSampleSpacing = 0.05;
constexpr double kCoverTolerance = 0.1;  // as the end-to-end test
constexpr const char* kPython = "/usr/bin/python3";
// Completeness is also given within these shares of the scene's size.
constexpr double kSceneShares[] = {0.005, 0.01};

// Screening weights of ours scored beside Open3D (ORB_PIPELINE_WEIGHTS, comma separated).
std::vector<float> sweepWeights() {
    const char* text = std::getenv("ORB_PIPELINE_WEIGHTS");
    std::vector<float> out;
    std::istringstream in(text != nullptr ? text : "0,2,3,4");
    in.imbue(std::locale::classic());
    std::string item;
    while (std::getline(in, item, ',')) {
        const float w = std::strtof(item.c_str(), nullptr);
        if (std::isfinite(w) && w >= 0 && w <= 100) {
            out.push_back(w);
        }
    }
    return out;
}

const testing::RenderedScene& scene() {
    static const testing::RenderedScene s = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = kPhotos;
        spec.width = kWidth;
        spec.height = kWidth * 3 / 4;
        return testing::renderScene(spec);
    }();
    return s;
}

// The mesh's positions and faces in the model archive's PLY form, written under a temporary name
// and renamed; false when it cannot be written.
bool writeChainMesh(const Mesh& mesh, const std::string& path) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        PlyWriteOptions options;
        options.textureCoordinates = false;
        if (!writeMeshPly(out, mesh, options, ProgressCallback()) || !out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

// The held-out view sits between the chain's first two: the chain takes the even views.
struct Chain {
    testing::AlignedPhotos photos;
    testing::PipelineProducts products;
    std::vector<vector3<double>> surface;
    std::string folder;
    int depth = 0;                       // octree depth our builder picks
    Region region;                       // the region our builder crops to, in the chunk frame
    vector3<double> cloudMin, cloudMax;  // the fused points' bounding box, chunk frame
};

Chain& chain() {
    static Chain c;
    return c;
}

// One Poisson run: time, memory above the start and the peak, the mesh in the world frame.
struct PoissonRun {
    std::string error;
    double seconds = 0;
    double memoryMB = 0;  // peak resident set during the call above the resident set before it
    double peakMB = 0;    // peak resident set of the process during the call
    std::shared_ptr<Mesh> mesh;
    int depth = 0;
    double cellSize = 0;  // ours: the finest cell, chunk units
    Region region;
};

// Ours as the model task runs it on a dense cloud, at screening weight `weight`, with the
// task's "Enabled" interpolation (clipping) when `clip`.
PoissonRun runOurs(float weight, bool clip = false) {
    PoissonRun r;
    const double before = testing::photo_pipeline_detail::processMemoryMB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = std::chrono::steady_clock::now();
    MeshBuilder builder;
    builder.interpolationWeight = weight;
    builder.clipEnabled = clip;
    auto model = std::make_shared<MeshModel>();
    try {
        builder.buildFromDenseCloud(chain().photos.frame, {}, ProgressCallback());
        builder.extractSurface(model, ProgressCallback());
    } catch (const std::exception& e) {
        r.error = e.what();
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = testing::photo_pipeline_detail::processMemoryMB();
    r.memoryMB = r.peakMB - before;
    r.depth = builder.depth;
    r.cellSize = builder.cellSize;
    r.region.rot = builder.regionRotation;
    r.region.center = builder.regionCenter;
    r.region.size = builder.regionSize;
    r.mesh = model->mesh();
    testing::meshToWorld(*r.mesh, chain().photos.toTruth);
    return r;
}

// The fused cloud's points and normals (chunk frame) as an ASCII PLY file.
bool writeCloud(const std::string& path) {
    DenseReader reader;
    reader.open(chain().products.denseCloud);
    const DenseTree::Index& index = reader.index();
    std::ostringstream body;
    std::size_t count = 0;
    DenseTree::NodeData node;
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, index.levels - 1)) {
        reader.readNode(c, node);
        for (std::uint64_t i = 0; i < node.count; ++i) {
            const DenseTree::Point& p = node.points[i];
            if (p.isRemoved()) {
                continue;
            }
            const vector3<double> x = DenseTree::pointPosition(c, p);
            for (int a = 0; a < 3; ++a) {
                chain().cloudMin[a] = count == 0 ? x[a] : std::min(chain().cloudMin[a], x[a]);
                chain().cloudMax[a] = count == 0 ? x[a] : std::max(chain().cloudMax[a], x[a]);
            }
            body << x.x << ' ' << x.y << ' ' << x.z << ' ' << p.normal[0] / 127.0 << ' '
                 << p.normal[1] / 127.0 << ' ' << p.normal[2] / 127.0 << '\n';
            ++count;
        }
    }
    std::ofstream file(path);
    file.precision(9);
    file << "ply\nformat ascii 1.0\nelement vertex " << count
         << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
            "property float ny\nproperty float nz\nend_header\n"
         << body.str();
    return static_cast<bool>(file);
}

// The vertices and triangles of an ASCII PLY mesh; null when it cannot be read.
std::shared_ptr<Mesh> readMesh(const std::string& path) {
    std::ifstream file(path);
    std::string line, word;
    std::size_t vertices = 0, faces = 0, properties = 0;
    bool inVertex = false;
    while (std::getline(file, line) && line != "end_header") {
        std::istringstream in(line);
        in >> word;
        if (word == "element") {
            std::string what;
            in >> what;
            inVertex = what == "vertex";
            (inVertex ? in >> vertices : in >> faces);
        } else if (word == "property" && inVertex) {
            ++properties;
        }
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(vertices);
    for (Mesh::Vertex& v : mesh->vertices) {
        file >> v.position.x >> v.position.y >> v.position.z;
        for (std::size_t k = 3; k < properties; ++k) {
            file >> word;
        }
    }
    mesh->faces.resize(faces);
    for (Mesh::Face& f : mesh->faces) {
        int n = 0;
        file >> n >> f.v[0] >> f.v[1] >> f.v[2];
        if (n != 3 || f.v[0] >= vertices || f.v[1] >= vertices || f.v[2] >= vertices) {
            return nullptr;
        }
    }
    return file ? mesh : nullptr;
}

// Reconstructs `runs` times and reports the middle run (the first is cold).
const char* kScript = R"(import sys, time
import numpy as np
import open3d as o3d
cloud, out, depth, result = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
threads, count = int(sys.argv[5]), int(sys.argv[6])
region = [float(v) for v in sys.argv[7:22]]
# The builder's region: centre, size, then the unit axes as the columns of a row-major matrix.
box = o3d.geometry.OrientedBoundingBox(np.array(region[0:3]), np.array(region[6:15]).reshape(3, 3),
                                       np.array(region[3:6]))
def status(key):
    for line in open('/proc/self/status'):
        if line.startswith(key):
            return int(line.split()[1]) / 1024.0
    return -1
pcd = o3d.io.read_point_cloud(cloud)
runs = []
for r in range(count):
    before = status('VmRSS:')
    open('/proc/self/clear_refs', 'w').write('5')
    start = time.perf_counter()
    mesh, densities = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(
        pcd, depth=depth, n_threads=threads)
    mesh = mesh.crop(box)
    seconds = time.perf_counter() - start
    peak = status('VmHWM:')
    runs.append((seconds, peak - before, peak, mesh))
seconds, memory, peak, mesh = runs[len(runs) // 2]
o3d.io.write_triangle_mesh(out, mesh, write_ascii=True)
open(result, 'w').write('%f %f %f\n' % (seconds, memory, peak))
)";

// The region as the script's arguments: centre, size, unit axes (row-major, axes as columns).
std::vector<std::string> regionArguments(const Region& region) {
    std::vector<double> v{region.center.x, region.center.y, region.center.z,
                          region.size.x,   region.size.y,   region.size.z};
    double length[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            length[c] += region.rot(r, c) * region.rot(r, c);
        }
        length[c] = std::sqrt(length[c]);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            v.push_back(length[c] > 0 ? region.rot(r, c) / length[c] : 0.0);
        }
    }
    std::vector<std::string> out;
    for (double x : v) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text.precision(17);
        text << x;
        out.push_back(text.str());
    }
    return out;
}

PoissonRun runOpen3D(int depth) {
    PoissonRun r;
    r.depth = depth;
    const std::string dir = chain().folder;
    std::ofstream(dir + "/poisson.py") << kScript;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("OMP_NUM_THREADS=", 0) != 0 &&
            std::string(*e).rfind("OMP_WAIT_POLICY=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("OMP_NUM_THREADS=" + std::to_string(kThreads));
    // Threads that spin at OpenMP's barriers take the processors of their own pre-empted peers on
    // a shared machine; run this program with OMP_WAIT_POLICY=PASSIVE too for equal terms.
    env.push_back("OMP_WAIT_POLICY=PASSIVE");
    std::vector<std::string> arguments{kPython,
                                       "poisson.py",
                                       "cloud.ply",
                                       "open3d_mesh.ply",
                                       std::to_string(depth),
                                       "result.txt",
                                       std::to_string(kThreads),
                                       std::to_string(kPeerRuns)};
    for (std::string& a : regionArguments(chain().region)) {
        arguments.push_back(std::move(a));
    }
    const testing::ChildOutcome run =
        testing::runChildProcess(arguments, dir, "open3d.log", false, env);
    if (!run.startError.empty() || !run.succeeded) {
        r.error = run.startError + testing::fileTail(dir + "/open3d.log", 2000);
        return r;
    }
    std::ifstream(dir + "/result.txt") >> r.seconds >> r.memoryMB >> r.peakMB;
    r.mesh = readMesh(dir + "/open3d_mesh.ply");
    if (!r.mesh) {
        r.error = "cannot read Open3D's mesh";
        return r;
    }
    testing::meshToWorld(*r.mesh, chain().photos.toTruth);
    return r;
}

void printSteps(const std::vector<testing::PipelineStep>& steps) {
    for (const testing::PipelineStep& s : steps) {
        std::printf(
            "  %-13s wall %8.2f s  processor %8.2f s (%4.1f cores)  peak resident %8.1f MB\n",
            s.name.c_str(), s.seconds, s.processorSeconds,
            s.seconds > 0 ? s.processorSeconds / s.seconds : 0.0, s.peakResidentMB);
    }
}

void printSurface(const char* what, const testing::SurfaceScore& s) {
    std::printf("  %-16s %9zu points  distance median %.4f  p90 %.4f  completeness %.3f", what,
                s.points, s.median, s.p90, s.completeness);
    for (std::size_t k = 0; k < s.completenessAt.size(); ++k) {
        std::printf(" / %.3f", s.completenessAt[k]);
    }
    std::printf("\n");
}

// The completeness tolerances beyond kCoverTolerance: shares of the scene's size.
std::vector<double> sceneTolerances() {
    std::vector<double> out;
    for (double share : kSceneShares) {
        out.push_back(share * scene().sceneSize);
    }
    return out;
}

// A mesh (world frame) scored against the truth inside the working box.
testing::SurfaceScore scoreMesh(const Mesh& mesh) {
    return testing::scoreSurface(testing::meshSurfacePoints(mesh, kSampleSpacing), scene(),
                                 chain().surface, testing::sceneWorkingBox(), kCoverTolerance,
                                 sceneTolerances());
}

// Runs the chain once and prints its figures; false when a step failed.
bool runChain() {
    Chain& c = chain();
    const testing::RenderedScene& s = scene();
    if (!s.ok()) {
        std::fprintf(stderr, "scene: %s\n", s.error.c_str());
        return false;
    }
    std::vector<std::size_t> views;
    for (std::size_t k = 0; k < s.views.size(); k += 2) {
        views.push_back(k);
    }
    const int reach = std::max(1, kPhotos / 10);  // 72 degrees
    c.photos = testing::alignRenderedPhotos(s, views, reach);
    if (!c.photos.error.empty()) {
        std::fprintf(stderr, "alignment: %s\n", c.photos.error.c_str());
        return false;
    }
    testing::ProductSettings settings;
    settings.textureSize = kTextureSize;
    settings.stopAfterMesh = kMeshOnly;
    c.products = testing::buildProducts(c.photos, {}, settings);
    if (!c.products.error.empty()) {
        std::fprintf(stderr, "products: %s\n", c.products.error.c_str());
        return false;
    }
    if (const char* ply = std::getenv("ORB_PIPELINE_MESH_PLY"); ply != nullptr && *ply != 0) {
        const Mesh& chunkMesh = *c.products.model->mesh();
        std::printf("chain mesh (%zu faces) %s %s\n", chunkMesh.faces.size(),
                    writeChainMesh(chunkMesh, ply) ? "written to" : "could NOT be written to", ply);
    }
    c.surface = testing::reconstructibleSurface(s, c.photos.views, kSampleSpacing,
                                                testing::sceneWorkingBox());
    std::printf("\nChain: %zu photos of %d x %d, %d threads\n", views.size(), s.width, s.height,
                kThreads);
    std::printf("  completeness within %.2f / %.3f / %.3f (0.5 %% and 1 %% of the scene)\n",
                kCoverTolerance, sceneTolerances()[0], sceneTolerances()[1]);
    printSteps(c.photos.steps);
    printSteps(c.products.steps);
    const testing::PoseAccuracy& a = c.photos.accuracy;
    std::printf(
        "  poses: %zu aligned, rotation mean %.4f max %.4f deg, position rms %.4f max "
        "%.4f (scene %.1f across)\n",
        a.aligned, a.rotationMeanDegrees, a.rotationMaxDegrees, a.positionRms, a.positionMax,
        s.sceneSize);
    const Region box = testing::sceneWorkingBox();
    printSurface(
        "dense cloud",
        testing::scoreSurface(testing::densePointsInWorld(c.products.denseCloud, c.photos.toTruth),
                              s, c.surface, box, kCoverTolerance, sceneTolerances()));
    Mesh& mesh = *c.products.model->mesh();
    testing::meshToWorld(mesh, c.photos.toTruth);
    printSurface("Poisson mesh", scoreMesh(mesh));
    if (kMeshOnly) {
        std::fflush(stdout);
        return true;
    }
    const testing::ColourComparison t = testing::scoreTexture(*c.products.model, s, s.views[1]);
    std::printf(
        "  texture of the held-out view: %zu pixels, median difference %.3f %.3f %.3f, "
        "within 0.1: %.3f\n",
        t.pixels, t.median[0], t.median[1], t.median[2], t.withinShare);
    std::fflush(stdout);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Poisson(benchmark::State& state, bool ours) {
    for (auto _ : state) {
        const PoissonRun r = ours ? runOurs(kTimedWeight) : runOpen3D(chain().depth);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
    }
}

// Alternating rounds of both, then the figures side by side.
void comparePoisson() {
    std::vector<double> oursTime, peerTime, oursMemory, peerMemory, ratios;
    PoissonRun ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            PoissonRun r = oursNow ? runOurs(kTimedWeight) : runOpen3D(chain().depth);
            if (!r.error.empty()) {
                std::fprintf(stderr, "%s: %s\n", oursNow ? "ours" : "Open3D", r.error.c_str());
                return;
            }
            (oursNow ? oursTime : peerTime).push_back(r.seconds);
            (oursNow ? oursMemory : peerMemory).push_back(r.memoryMB);
            (oursNow ? ours : peer) = r;
        }
        ratios.push_back(oursTime.back() / peerTime.back());
    }
    const testing::SurfaceScore a = scoreMesh(*ours.mesh);
    const testing::SurfaceScore b = scoreMesh(*peer.mesh);
    std::printf(
        "\nPoisson on the fused cloud at depth %d, %d threads, medians of %d rounds "
        "(ours at screening weight %g):\n",
        ours.depth, kThreads, kRounds, double(kTimedWeight));
    std::printf("  %-7s %8.2f s  %8.1f MB above start  %8zu faces\n", "ours", median(oursTime),
                median(oursMemory), ours.mesh->faces.size());
    std::printf("  %-7s %8.2f s  %8.1f MB above start  %8zu faces\n", "Open3D", median(peerTime),
                median(peerMemory), peer.mesh->faces.size());
    printSurface("ours", a);
    printSurface("Open3D", b);
    // Each mesh within the tolerance of the true surface at its median: the two solve the same
    // problem to the same standard, and only then is there a ratio.
    bench::recordAgreement("Poisson ours", a.median, kCoverTolerance,
                           "median distance to the true surface");
    bench::recordAgreement("Poisson Open3D", b.median, kCoverTolerance,
                           "median distance to the true surface");
    if (bench::agreed("Poisson ours") && bench::agreed("Poisson Open3D")) {
        std::printf(
            "  Poisson median of %d alternating calls: ours %.3f s, Open3D %.3f s, ratio %.2f "
            "(rounds:",
            kRounds, median(oursTime), median(peerTime), median(oursTime) / median(peerTime));
        for (double q : ratios) {
            std::printf(" %.2f", q);
        }
        std::printf("; spread %.2f to %.2f); memory ratio %.2f\n", bench::lowest(ratios),
                    bench::highest(ratios), median(oursMemory) / median(peerMemory));
    } else {
        std::printf("  no ratio: a mesh lies off the surface at its median\n");
    }
    // The finest level: ours is the dense cloud's resolution with the cube grown to the region
    // by whole levels; Open3D's is its cube (the points' bounding cube times 1.1) over 2^depth.
    const double* T = chain().photos.toTruth.data();
    const double scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);  // a similarity
    const vector3<double> extent = chain().cloudMax - chain().cloudMin;
    const double cube = 1.1 * std::max({extent.x, extent.y, extent.z});
    std::printf(
        "  finest cell (world units): ours %.4f (cube %.2f), Open3D %.4f (cube %.2f); "
        "points span %.2f x %.2f x %.2f\n",
        ours.cellSize * scale, std::ldexp(ours.cellSize, ours.depth) * scale,
        std::ldexp(cube, -ours.depth) * scale, cube * scale, extent.x * scale, extent.y * scale,
        extent.z * scale);
    // Accuracy and memory of ours at each screening weight, one run each, then clipped at the
    // timed weight (the task's "Enabled" interpolation), beside Open3D's.
    std::printf("  accuracy by screening weight (one run each; memory above start / peak):\n");
    const auto line = [](const std::string& what, const PoissonRun& r) {
        const testing::SurfaceScore q = scoreMesh(*r.mesh);
        std::printf("  %-18s %8zu faces  median %.4f  p90 %.4f  complete %.3f", what.c_str(),
                    r.mesh->faces.size(), q.median, q.p90, q.completeness);
        for (double c : q.completenessAt) {
            std::printf(" / %.3f", c);
        }
        std::printf("  %7.1f / %7.1f MB\n", r.memoryMB, r.peakMB);
        std::fflush(stdout);
    };
    for (float w : sweepWeights()) {
        const PoissonRun r = runOurs(w);
        if (!r.error.empty()) {
            std::fprintf(stderr, "ours at weight %g: %s\n", double(w), r.error.c_str());
            continue;
        }
        char what[64];
        std::snprintf(what, sizeof what, "ours W %g", double(w));
        line(what, r);
    }
    const PoissonRun clipped = runOurs(kTimedWeight, true);
    if (clipped.error.empty()) {
        char what[64];
        std::snprintf(what, sizeof what, "ours W %g clipped", double(kTimedWeight));
        line(what, clipped);
    }
    line("Open3D", peer);
    std::fflush(stdout);
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    orb::bench::refuseLeftArguments(argc, argv);
    // Open3D runs in a child python3, which gets the same glibc settings through the environment.
    orb::bench::useSameAllocator();
    omp_set_num_threads(orb::kThreads);
    std::error_code ec;
    orb::chain().folder = (std::filesystem::temp_directory_path(ec) /
                           ("orb_pipeline_bench_" + std::to_string(::getpid())))
                              .string();
    std::filesystem::create_directories(orb::chain().folder, ec);
    {
        // The libraries' console lines go to a file; the figures to standard output.
        const orb::bench::LogTo log(orb::chain().folder + "/chain.log");
        if (!orb::runChain() || !orb::writeCloud(orb::chain().folder + "/cloud.ply")) {
            return 1;
        }
        const orb::PoissonRun first = orb::runOurs(orb::kTimedWeight);  // also the warm-up
        orb::chain().depth = first.depth;
        orb::chain().region = first.region;
    }
    const orb::bench::LogTo log(orb::chain().folder + "/poisson.log");
    benchmark::RegisterBenchmark("Poisson/ours", orb::BM_Poisson, true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Poisson/Open3D", orb::BM_Poisson, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    orb::comparePoisson();
    std::filesystem::remove_all(orb::chain().folder, ec);
    benchmark::Shutdown();
    return 0;
}
