// Our Poisson reconstruction beside MeshLab's screened Poisson at equal depth, both measured
// against the true surface: on a sphere, on the bunny, and on the fused dense cloud of a rendered
// scene.
//
// Where the time goes (2026-12-18, machine load 15 to 22 on 8 cores): MeshLab's own
// reconstruction is most of it (sphere 6 s, bunny 14 s, the scene 12 to 15 s, of which about 4 s
// each is the kernel clearing the 2 GB it allocates), ours 0.7, 4.5 and 4 s, the fused cloud of
// the scene 5 s. Measuring a mesh took 0.3 to 4 s while the point-to-mesh search used a uniform
// grid, whose cost grows with the cube of a query's distance in cells (true samples under a hole
// of the reconstruction); with a tree of face boxes it takes 0.1 to 0.6 s. Ours and its measures
// run while MeshLab's child process works. Whole tests: sphere 8 to 12 s before and 9 s after,
// bunny 20 to 21 s before and 15 to 18 s after, the scene 22 to 27 s. MeshLab's mesh of given
// points is kept in the test data cache, so MeshLab runs again only when the points (ours, for the
// scene), the script or MeshLab's package change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "mesh/generation/testing/fused_scene_cloud.h"
#include "mesh/generation/testing/photo_pipeline.h"
#include "mesh/generation/testing/scene_mesh_score.h"
#include "mesh/generation/testing/screened_poisson_peer.h"
#include "mesh/generation/testing/surface_distance.h"
#include "mesh/kernels/testing/render_test_data.h"

namespace orb {
namespace poisson_peer_test {

using poisson_peer::OrientedPoint;
using surface_distance::Distances;
using surface_distance::P3;

// `count` points uniform over the mesh's area with their faces' unit normals (fixed seed).
std::vector<OrientedPoint> orientedSamples(const Mesh& mesh, std::size_t count) {
    std::vector<double> cumulative;
    std::vector<P3> normals;
    double total = 0;
    for (const Mesh::Face& f : mesh.faces) {
        const auto& a = mesh.vertices[f.v[0]].position;
        const auto& b = mesh.vertices[f.v[1]].position;
        const auto& c = mesh.vertices[f.v[2]].position;
        const P3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z};
        const P3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                   ab[0] * ac[1] - ab[1] * ac[0]};
        const double len = std::sqrt(surface_distance::dot(n, n));
        total += len / 2;
        cumulative.push_back(total);
        normals.push_back(len > 0 ? P3{n[0] / len, n[1] / len, n[2] / len} : P3{0, 0, 1});
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<OrientedPoint> out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t f = std::min<std::size_t>(
            std::size_t(std::lower_bound(cumulative.begin(), cumulative.end(), u(rng) * total) -
                        cumulative.begin()),
            cumulative.size() - 1);
        double s = u(rng), t = u(rng);
        if (s + t > 1) {
            s = 1 - s, t = 1 - t;
        }
        const auto& a = mesh.vertices[mesh.faces[f].v[0]].position;
        const auto& b = mesh.vertices[mesh.faces[f].v[1]].position;
        const auto& c = mesh.vertices[mesh.faces[f].v[2]].position;
        OrientedPoint p;
        p.position[0] = float(a.x + s * (b.x - a.x) + t * (c.x - a.x));
        p.position[1] = float(a.y + s * (b.y - a.y) + t * (c.y - a.y));
        p.position[2] = float(a.z + s * (b.z - a.z) + t * (c.z - a.z));
        for (int i = 0; i < 3; ++i) {
            p.normal[i] = float(normals[f][std::size_t(i)]);
        }
        out.push_back(p);
    }
    return out;
}

struct Comparison {
    Mesh oursMesh, peerMesh;
    Distances ours, peer;
};

using Measure = std::function<Distances(const Mesh&)>;

// Both reconstructions at `depth`, each measured by `measure` against the truth. MeshLab runs in
// its child process while ours is built and measured, unless the test data cache holds its mesh
// of these points already. False when MeshLab timed out.
bool compare(Comparison& c, const std::vector<OrientedPoint>& points, int depth,
             const Measure& measure, const char* name) {
    char dir[] = "/tmp/orb_poisson_peerXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string ply = std::string(dir) + "/points.ply";
    EXPECT_TRUE(poisson_peer::writePointsPly(points, ply));
    poisson_peer::PeerRun peer;
    std::future<void> running = std::async(
        std::launch::async, [&] { poisson_peer::runMeshlabCached(ply, depth, 2, dir, 120, peer); });
    EXPECT_GT(poisson_peer::runOurs(points, depth, c.oursMesh), 0);
    c.ours = measure(c.oursMesh);
    running.get();
    std::filesystem::remove_all(dir);  // the points, the script, MeshLab's mesh and log
    if (peer.timedOut) {
        return false;  // a loaded machine: the caller skips
    }
    EXPECT_EQ(peer.error, "");
    c.peerMesh.vertices.swap(peer.mesh.vertices);
    c.peerMesh.faces.swap(peer.mesh.faces);
    c.peer = measure(c.peerMesh);
    std::printf(
        "%s depth %d: ours %zu faces Hausdorff %.5f Chamfer %.6f; MeshLab %zu faces "
        "Hausdorff %.5f Chamfer %.6f\n",
        name, depth, c.oursMesh.faces.size(), c.ours.hausdorff, c.ours.chamfer,
        c.peerMesh.faces.size(), c.peer.hausdorff, c.peer.chamfer);
    return true;
}

// Both directions against the truth: `count` area samples of the mesh (and its vertices) to the
// true surface by `toTruth`, and `truthSamples` to the mesh.
template <class ToTruth>
Measure againstTruth(ToTruth toTruth, const std::vector<P3>& truthSamples, std::size_t count) {
    return [toTruth, &truthSamples, count](const Mesh& mesh) {
        const surface_distance::MeshDistance toMesh(mesh);
        return surface_distance::between(
            surface_distance::oneWay(surface_distance::surfaceSamples(mesh, count), toTruth),
            surface_distance::oneWay(truthSamples,
                                     [&](const P3& p) { return toMesh.distance(p); }));
    };
}

TEST(PoissonBesideMeshLab, SphereAtEqualDepth) {
    if (!poisson_peer::meshlabAvailable()) {
        GTEST_SKIP() << "meshlabserver or xvfb-run missing";
    }
    const double r = 0.3, cx = 0.1, cy = -0.2, cz = 0.05;
    std::vector<OrientedPoint> points;
    const int n = 5000;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n, s = std::sqrt(1 - z * z);
        const double x = std::cos(golden * i) * s, y = std::sin(golden * i) * s;
        points.push_back({{float(cx + r * x), float(cy + r * y), float(cz + r * z)},
                          {float(x), float(y), float(z)}});
    }
    std::vector<P3> truth;
    std::mt19937_64 rng(3);
    std::normal_distribution<double> g;
    for (int k = 0; k < 50000; ++k) {
        const double x = g(rng), y = g(rng), z = g(rng), l = std::sqrt(x * x + y * y + z * z);
        truth.push_back({cx + r * x / l, cy + r * y / l, cz + r * z / l});
    }
    const auto toSphere = [&](const P3& p) {
        return std::abs(std::hypot(p[0] - cx, p[1] - cy, p[2] - cz) - r);
    };
    Comparison c;
    if (!compare(c, points, 7, againstTruth(toSphere, truth, 50000), "sphere")) {
        GTEST_SKIP() << "MeshLab did not finish in 120 s";
    }
    // First run (finest cell 0.0052): ours Hausdorff 0.00059, Chamfer 0.000166 on 10 932
    // faces; MeshLab 0.00024 and 0.000062 on 31 928 faces. With 5000 points our tree stops a
    // level earlier where cells hold under two samples, so its surface is coarser.
    EXPECT_LT(c.ours.hausdorff, 0.0009);
    EXPECT_LT(c.ours.chamfer, 0.00025);
    EXPECT_LT(c.ours.chamfer, 4 * c.peer.chamfer);
}

TEST(PoissonBesideMeshLab, BunnyAtEqualDepth) {
    if (!poisson_peer::meshlabAvailable()) {
        GTEST_SKIP() << "meshlabserver or xvfb-run missing";
    }
    std::string path;
    const std::shared_ptr<Mesh> bunny = render_test::loadBunny(path);
    if (!bunny) {
        GTEST_SKIP() << "bunny missing: " << path << " (run scripts/fetch-testdata)";
    }
    const std::vector<OrientedPoint> points = orientedSamples(*bunny, 20000);
    const surface_distance::MeshDistance toBunny(*bunny);
    const std::vector<P3> truth = surface_distance::surfaceSamples(*bunny, 50000);
    Comparison c;
    if (!compare(c, points, 8,
                 againstTruth([&](const P3& p) { return toBunny.distance(p); }, truth, 50000),
                 "bunny")) {
        GTEST_SKIP() << "MeshLab did not finish in 120 s";
    }
    // The bunny is about 0.15 across, a finest cell 0.00065; its base is open, so both
    // surfaces close it away from the truth and the Hausdorff distance measures that closing.
    // First run: ours Hausdorff 0.0090, Chamfer 0.000087; MeshLab 0.0083 and 0.000084.
    EXPECT_LT(c.ours.hausdorff, 1.25 * c.peer.hausdorff);
    EXPECT_LT(c.ours.chamfer, 1.25 * c.peer.chamfer);
    EXPECT_LT(c.ours.chamfer, 0.00013);
}

// Ours may trail MeshLab by this share in either distance on the scene's fused cloud.
constexpr double kSceneMargin = 0.1;

// The fused cloud of 12 views of the shared ring (27 to 36 degrees apart, as the depth map tests
// take them), made once per process.
const testing::FusedSceneCloud& fusedScene() {
    static const testing::FusedSceneCloud cloud = testing::fusedSceneCloud(
        testing::sharedRingSpec(), [](std::size_t k) { return k % 10 % 3 == 0 && k % 10 != 9; },
        testing::sceneWorkingBox());
    return cloud;
}

// The scored part of the fused scene: the working box, within 8 of the centre (the cloud ends at
// 9 on each side, where both surfaces fold under the ground), seen by two of the views.
testing::ScoredPart scenePart(const testing::RenderedScene& scene) {
    testing::ScoredPart part;
    part.box = testing::sceneWorkingBox();
    part.radius = 8;
    for (const testing::RenderedView& v : scene.views) {
        part.views.push_back(&v);
    }
    return part;
}

// `mesh` moved up by dz, in `out`.
void shifted(const Mesh& mesh, float dz, Mesh& out) {
    out.vertices = mesh.vertices;
    out.faces = mesh.faces;
    for (Mesh::Vertex& v : out.vertices) {
        v.position.z += dz;
    }
}

TEST(PoissonBesideMeshLab, FusedSceneAtEqualDepth) {
    if (!poisson_peer::meshlabAvailable()) {
        GTEST_SKIP() << "meshlabserver or xvfb-run missing";
    }
    const testing::FusedSceneCloud& fused = fusedScene();
    if (fused.unavailable) {
        GTEST_SKIP() << fused.error;
    }
    ASSERT_EQ(fused.error, "");
    ASSERT_GT(fused.points.size(), 10000u);
    const testing::ScoredPart part = scenePart(fused.scene);
    const std::vector<P3> truth = testing::seenTruthSamples(fused.scene, part, 0.05);
    const Measure measure = [&](const Mesh& mesh) {
        return testing::meshAgainstScene(mesh, fused.scene, truth, part, 50000);
    };
    // The cloud spans 18 units, the cube 19.8: a finest cell of 0.077 at depth 8, half the
    // spacing of the fused points.
    Comparison c;
    if (!compare(c, fused.points, 8, measure, "fused scene")) {
        GTEST_SKIP() << "MeshLab did not finish in 120 s";
    }
    // First run (2026-12-18; 22 152 points; 113 697 true samples): ours 49 580 faces, Hausdorff
    // 0.???, Chamfer 0.0914; MeshLab 81 058 faces, 0.??? and 0.0932.
    EXPECT_TRUE(testing::noWorseThan(c.ours, c.peer, kSceneMargin));
    // The rule tells a surface lifted by two finest cells from the same surface (first run: the
    // lifted one's Chamfer distance 0.181, twice the peer's).
    Mesh up;
    shifted(c.oursMesh, 0.15f, up);
    const Distances lifted = measure(up);
    std::printf("ours lifted by 0.15: Hausdorff %.5f Chamfer %.6f\n", lifted.hausdorff,
                lifted.chamfer);
    EXPECT_FALSE(testing::noWorseThan(lifted, c.peer, kSceneMargin));
}

// The acceptance rule just inside and just outside its margin, in each distance.
TEST(PoissonBesideMeshLab, NoWorseRuleLimits) {
    const Distances peer{0.5, 0.09};
    const double m = kSceneMargin, in = 1 - 1e-9, out = 1 + 1e-9;
    struct Case {
        Distances ours;
        bool passes;
    };
    const Case cases[] = {
        {{0.5 * (1 + m) * in, 0.09 * (1 + m) * in}, true},
        {{0.5 * (1 + m) * out, 0.09}, false},
        {{0.5, 0.09 * (1 + m) * out}, false},
        {{0.1, 0.01}, true},
        {{std::nan(""), 0.01}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(testing::noWorseThan(k.ours, peer, m), k.passes)
            << k.ours.hausdorff << " " << k.ours.chamfer;
    }
}

}  // namespace poisson_peer_test
}  // namespace orb
