// Hole closing and smoothing of a large model beside CGAL's Polygon_mesh_processing, equal work:
// the same sphere with many small round holes (and, for smoothing, radial noise). Hole closing:
// ours finds every boundary loop and triangulates it by ear clipping (findMeshHoles) on its Mesh;
// CGAL fills every border cycle with triangulate_hole over the loop alone (no new vertex either)
// on a Surface_mesh built from the same face list inside the timed call, as our adjacency is.
// Smoothing, not a ratio (different algorithms): ours three Laplacian passes with cotangent weights
// on the Mesh's positions; CGAL three steps of smooth_shape (mean curvature flow) on its own copy,
// made with the timer paused. Several timed calls after untimed ones, one thread each.
// Agreement, before timing: hole closing compares the two filled surfaces (sampled symmetric
// Hausdorff distance, within half an edge of the sphere); smoothing compares the noise left (the
// spread of the interior vertices' distances from the centre, neither side's more than twice the
// other's; CGAL's time step follows the edge length, so both smooth the same rings at any size).
//
// The default size keeps a run short (a sphere of 81,920 faces with 200 holes); --levels=N any
// subdivision of 20·4^N faces.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mesh/generation/mesh_hole_closing.h"
#include "mesh/generation/mesh_smoothing.h"
#include "mesh/generation/testing/mesh_editing_cgal_oracle.h"
#include "mesh/generation/testing/mesh_editing_fixtures.h"
#include "mesh/kernels/testing/decimation_cgal_oracle.h"

// The oracles are test support, compiled into test programs only; this program compiles them too.
#include "mesh/generation/testing/mesh_editing_cgal_oracle.cpp"
#include "mesh/kernels/testing/decimation_cgal_oracle.cpp"

namespace orb {

namespace {

namespace me = mesh_editing_test;
namespace oracle = mesh_editing_oracle;

constexpr int kIterations = 5;
constexpr int kHoles = 200;
constexpr int kPasses = 3;
constexpr double kNoise = 0.003;
// CGAL's time step at the default size (--levels=6). Mean curvature flow over a time t smooths
// out what is shorter than about sqrt(t), whatever the edges, while a Laplacian pass acts on a
// vertex's ring: the same t on a finer mesh is more work and smooths more rings. So the step
// shrinks with the edge's square (a quarter a level), keeping both sides at the same rings.
constexpr double kSmoothTimeAtLevel6 = 5e-5;
constexpr int kHausdorffSamples = 100000;

int gLevels = 6;

double smoothTime() {
    return std::ldexp(kSmoothTimeAtLevel6, -2 * (gLevels - 6));
}

// Cap axes spread over the sphere by a fixed sequence, each cap about three edges across.
std::vector<me::Cap> holeCaps() {
    std::vector<me::Cap> caps;
    const double edge = 1.1 / double(1 << gLevels);  // about an edge of the subdivided sphere
    const double cosine = std::cos(1.6 * edge);
    for (int k = 0; k < kHoles; ++k) {
        // A spiral over the sphere keeps the caps apart.
        const double z = 1.0 - (2.0 * k + 1.0) / kHoles;
        const double r = std::sqrt(1.0 - z * z);
        const double a = 2.399963229728653 * k;
        caps.push_back({{r * std::cos(a), r * std::sin(a), z}, cosine});
    }
    return caps;
}

const Mesh& holedInput() {
    static Mesh mesh;
    if (mesh.faces.empty()) {
        Mesh holed;
        me::holedSphere(gLevels, 1.0, holeCaps(), holed);
        me::usedPart(holed, mesh);
    }
    return mesh;
}

const Mesh& noisyInput() {
    static Mesh mesh;
    if (mesh.faces.empty()) {
        me::usedPart(holedInput(), mesh);
        me::addRadialNoise(mesh, kNoise, 3);
    }
    return mesh;
}

// Ours: the holes' triangles appended to a copy of the faces.
void oursCloseHoles(const Mesh& in, Mesh& out) {
    out.vertices = in.vertices;
    out.faces = in.faces;
    for (const MeshHole& hole : findMeshHoles(in)) {
        for (const auto& t : hole.triangles) {
            Mesh::Face f;
            f.v = t;
            out.faces.push_back(f);
        }
    }
}

// Which vertices lie on a border (an edge of one face only). Ours moves such a vertex along the
// border alone, CGAL's flow as any other: their noise is no common measure, and at the smaller
// sizes the holes' borders hold a fifth of the vertices.
std::vector<bool> borderVertices(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f.v[k];
            const std::uint32_t b = f.v[(k + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<bool> border(mesh.vertices.size(), false);
    for (const auto& [edge, count] : uses) {
        if (count == 1) {
            border[edge.first] = border[edge.second] = true;
        }
    }
    return border;
}

// The spread of the interior vertices' distances from the centre: the noise left.
double radialSpread(const Mesh& mesh, const std::vector<bool>& border) {
    double sum = 0;
    double sum2 = 0;
    double n = 0;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (border[i]) {
            continue;
        }
        const Mesh::Vertex& v = mesh.vertices[i];
        const double r = vector3<double>(v.position.x, v.position.y, v.position.z).norm();
        sum += r;
        sum2 += r * r;
        n += 1;
    }
    return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
}

void oursHoles(benchmark::State& state) {
    std::size_t triangles = 0;
    bench::timeCalls(state, [&] {
        const std::vector<MeshHole> holes = findMeshHoles(holedInput());
        triangles = 0;
        for (const MeshHole& h : holes) {
            triangles += h.triangles.size();
        }
        benchmark::DoNotOptimize(triangles);
    });
    state.counters["faces added"] = double(triangles);
}

// CGAL from the same face list as ours: its half-edge mesh is built inside the timed call, as
// our adjacency is.
void cgalHoles(benchmark::State& state) {
    for (int i = 0; i < bench::kWarmUpCalls; ++i) {
        oracle::PreparedEditingMesh mesh(holedInput());
        (void)mesh.closeHoles();
    }
    for (auto _ : state) {
        oracle::PreparedEditingMesh mesh(holedInput());
        benchmark::DoNotOptimize(mesh.closeHoles());
    }
}

void oursSmooth(benchmark::State& state) {
    bench::timeCalls(state, [&] {
        const auto p = smoothedPositions(noisyInput(), kPasses, true);
        benchmark::DoNotOptimize(p.data());
    });
}

void cgalSmooth(benchmark::State& state) {
    oracle::PreparedEditingMesh mesh(noisyInput());
    for (int i = 0; i < bench::kWarmUpCalls; ++i) {
        mesh.reset();
        mesh.smoothShape(smoothTime(), kPasses);
    }
    for (auto _ : state) {
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
        mesh.smoothShape(smoothTime(), kPasses);
    }
}

BENCHMARK(oursHoles)
    ->Name("ours/close_holes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(cgalHoles)
    ->Name("cgal/close_holes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
// Smoothing: two different algorithms (explicit Laplacian passes and CGAL's implicit mean
// curvature flow), so their times are printed side by side under different names and no ratio
// is formed.
BENCHMARK(oursSmooth)
    ->Name("ours/laplacian_smooth")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(cgalSmooth)
    ->Name("cgal/mean_curvature_flow")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();

// Runs each side once per case and records how their results compare.
bool compareResults() {
    const std::string suffix = "/iterations:" + std::to_string(kIterations);
    Mesh ours;
    oursCloseHoles(holedInput(), ours);
    Mesh theirs;
    if (!oracle::cgalCloseHoles(holedInput(), theirs)) {
        std::printf("CGAL refused the input or a hole\n");
        return false;
    }
    const double apart = decimation_oracle::symmetricHausdorff(ours, theirs, kHausdorffSamples);
    const double edge = 1.1 / double(1 << gLevels);
    std::printf(
        "%zu faces, %ld border cycles: ours adds %zu faces, CGAL %zu; filled surfaces "
        "%.3g apart (edge about %.3g)\n",
        holedInput().faces.size(), oracle::cgalBorderCycles(holedInput()),
        ours.faces.size() - holedInput().faces.size(),
        theirs.faces.size() - holedInput().faces.size(), apart, edge);
    bench::recordAgreement("close_holes" + suffix, apart, 0.5 * edge,
                           "apart (sampled Hausdorff distance)");

    Mesh smoothed;
    smoothed.vertices = noisyInput().vertices;
    smoothed.faces = noisyInput().faces;
    const auto p = smoothedPositions(noisyInput(), kPasses, true);
    for (std::size_t i = 0; i < p.size(); ++i) {
        smoothed.vertices[i].position = p[i];
    }
    Mesh cgalSmoothed;
    if (!oracle::cgalSmoothShape(noisyInput(), smoothTime(), kPasses, cgalSmoothed)) {
        std::printf("CGAL refused the input\n");
        return false;
    }
    // Both sides keep the input's vertex order (CGAL's copy is made from the same list).
    const std::vector<bool> border = borderVertices(noisyInput());
    const double a = radialSpread(smoothed, border);
    const double b = radialSpread(cgalSmoothed, border);
    std::printf("noise left off the borders: input %.3g, ours %.3g, CGAL %.3g\n",
                radialSpread(noisyInput(), border), a, b);
    bench::recordAgreement("smooth" + suffix, std::max(a, b) / std::min(a, b), 2.0,
                           "times the other side's noise left");
    return true;
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--levels"});
    gLevels = static_cast<int>(options.integer("--levels", gLevels, 4, 9));
    bench::startFairRuns(&argc, argv, options.list());
    if (!oracle::available()) {
        std::printf("CGAL was not found at build time: nothing to compare with\n");
        return 0;
    }
    if (!compareResults()) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printComparisons(reporter, "cgal/");
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
