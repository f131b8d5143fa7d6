// Laplacian smoothing: the rules on small meshes, degenerate faces that must not throw vertices
// off, the undoable edit, and a noisy sphere with holes beside CGAL's shape smoothing.

#include "mesh/generation/mesh_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "mesh/generation/testing/mesh_editing_cgal_oracle.h"
#include "mesh/generation/testing/mesh_editing_fixtures.h"
#include "mesh/kernels/testing/decimation_cgal_oracle.h"

namespace orb {
namespace mesh_smoothing_test {

using V3 = vector3<double>;

V3 at(const std::vector<vector3<float>>& p, std::size_t i) {
    return V3(p[i].x, p[i].y, p[i].z);
}

// The flat 4 x 4 grid (vertex (i, j) at index 5 j + i): border vertices move along the border
// to the midpoint of their two border neighbours (evenly spaced ones stay, a corner moves in),
// interior ones stay in the plane.
TEST(MeshSmoothing, AFlatGridKeepsItsBorderAndItsPlane) {
    const auto mesh = mesh_test::gridMesh(4);
    for (const bool cot : {false, true}) {
        const auto p = smoothedPositions(*mesh, 1, cot);
        EXPECT_NEAR(p[0].x, 0.5, 1e-6) << cot;  // corner (0, 0): mean of (1, 0) and (0, 1)
        EXPECT_NEAR(p[0].y, 0.5, 1e-6) << cot;
        EXPECT_NEAR(p[2].x, 2.0, 1e-6) << cot;  // (2, 0) between (1, 0) and (3, 0)
        EXPECT_NEAR(p[2].y, 0.0, 1e-6) << cot;
        for (const auto& q : p) {
            EXPECT_EQ(q.z, 0.0f);
        }
    }
    // Equal weights: interior vertex (2, 2) sees (1,2) (3,2) (2,1) (2,3) (1,1) (3,3) once each.
    const auto p = smoothedPositions(*mesh, 1, false);
    EXPECT_NEAR(p[12].x, 2.0, 1e-6);
    EXPECT_NEAR(p[12].y, 2.0, 1e-6);
}

// A closed tetrahedron with equal weights: each vertex goes to the mean of the other three.
TEST(MeshSmoothing, AClosedMeshTakesTheMeanOfNeighbours) {
    const auto mesh = mesh_test::makeMesh({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}},
                                          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    const auto p = smoothedPositions(*mesh, 1, false);
    EXPECT_NEAR(p[0].x, 1.0, 1e-6);
    EXPECT_NEAR(p[0].y, 1.0, 1e-6);
    EXPECT_NEAR(p[0].z, 1.0, 1e-6);
    EXPECT_NEAR(p[1].x, 0.0, 1e-6);
    EXPECT_NEAR(p[1].y, 1.0, 1e-6);
    // No pass, or a negative count: nothing moves.
    for (const int passes : {0, -2}) {
        const auto same = smoothedPositions(*mesh, passes, true);
        for (std::size_t i = 0; i < same.size(); ++i) {
            EXPECT_EQ(same[i], mesh->vertices[i].position);
        }
    }
}

// The cotangent weights as the unclamped formula gives them: the fault this smoothing mends.
std::vector<vector3<float>> unclampedCotangentPass(const Mesh& mesh) {
    std::vector<V3> sum(mesh.vertices.size(), V3(0, 0, 0));
    std::vector<double> weight(mesh.vertices.size(), 0);
    const auto P = [&](std::uint32_t i) {
        const auto& q = mesh.vertices[i].position;
        return V3(q.x, q.y, q.z);
    };
    for (const auto& f : mesh.faces) {
        for (int s = 0; s < 3; ++s) {
            const std::uint32_t a = f.v[std::size_t(s)];
            const std::uint32_t b = f.v[std::size_t((s + 1) % 3)];
            const std::uint32_t c = f.v[std::size_t((s + 2) % 3)];
            const V3 u = P(b) - P(c);
            const V3 v = P(a) - P(c);
            const double uv = u.norm() * v.norm();
            const double k = std::clamp((u.x * v.x + u.y * v.y + u.z * v.z) / uv, -1.0, 1.0);
            const double w = std::tan(1.5707963267948966 - std::acos(k));
            sum[a] = sum[a] + P(b) * w;
            weight[a] += w;
            sum[b] = sum[b] + P(a) * w;
            weight[b] += w;
        }
    }
    std::vector<vector3<float>> out;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const V3 p = weight[i] > 0 ? sum[i] / weight[i] : P(std::uint32_t(i));
        out.push_back(vector3<float>(float(p.x), float(p.y), float(p.z)));
    }
    return out;
}

// The 4 x 4 grid with its inner vertex (2, 2) moved to a hair left of the segment from (3, 2) to
// (3, 3): the face on those three is a sliver (angles of almost 180 and 0 degrees), whose
// unclamped cotangents, huge and of both signs, nearly cancel at (3, 2) and (3, 3).
std::shared_ptr<Mesh> gridWithASliver(float offset) {
    auto mesh = mesh_test::gridMesh(4);
    mesh->vertices[12].position = {3.0f - offset, 2.5f, 0.0f};
    return mesh;
}

TEST(MeshSmoothing, NearlyDegenerateFacesDoNotThrowVerticesOff) {
    for (const float offset : {1e-2f, 1e-4f, 1e-6f, 0.0f}) {
        const auto mesh = gridWithASliver(offset);
        const auto p = smoothedPositions(*mesh, 3, true);
        // Every new position is a mean of neighbours: inside the grid.
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_TRUE(std::isfinite(p[i].x) && std::isfinite(p[i].y)) << offset << " " << i;
            EXPECT_GE(p[i].x, -1e-5f) << offset << " vertex " << i;
            EXPECT_LE(p[i].x, 4 + 1e-5f) << offset << " vertex " << i;
            EXPECT_GE(p[i].y, -1e-5f) << offset << " vertex " << i;
            EXPECT_LE(p[i].y, 4 + 1e-5f) << offset << " vertex " << i;
            EXPECT_EQ(p[i].z, 0.0f);
        }
    }
    // The fixture does show the fault: unclamped, one pass throws a vertex far out.
    const auto raw = unclampedCotangentPass(*gridWithASliver(0.0f));
    double farthest = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        farthest = std::max(farthest, (at(raw, i) - V3(2, 2, 0)).norm());
    }
    EXPECT_GT(farthest, 10.0);
}

// Coincident corners (a degenerate face) give their edges weight 1.
TEST(MeshSmoothing, CoincidentCornersWeighOne) {
    // Vertex 0 with two neighbours; the face (0, 1, 2) has corners 1 and 2 at one place.
    const auto mesh = mesh_test::makeMesh({{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {0, 2, 0}},
                                          {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}});
    const auto p = smoothedPositions(*mesh, 1, true);
    for (const auto& q : p) {
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    }
}

TEST(MeshSmoothing, TheSmoothingIsOneUndoableEdit) {
    const auto mesh = mesh_test::gridMesh(4);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    std::vector<vector3<float>> before;
    for (const auto& v : model->mesh()->vertices) {
        before.push_back(v.position);
    }
    const auto expected = smoothedPositions(*model->mesh(), 2, false);
    const std::size_t moved = smoothMesh(model.get(), 2, false);
    EXPECT_GT(moved, 0u);
    EXPECT_TRUE(model->isModified());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(model->mesh()->vertices[i].position, expected[i]);
    }
    ASSERT_TRUE(model->undo());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(model->mesh()->vertices[i].position, before[i]);
    }
    ASSERT_TRUE(model->redo());
    EXPECT_EQ(model->mesh()->vertices[0].position, expected[0]);
    // Nothing to move: no edit.
    const std::size_t depth = model->undoDepth();
    EXPECT_EQ(smoothMesh(model.get(), 0, false), 0u);
    EXPECT_EQ(model->undoDepth(), depth);
    EXPECT_THROW(smoothMesh(nullptr, 1, false), null_model);
}

// The spread of the vertices' distances from the centre around their mean: the noise left.
double radialSpread(const Mesh& mesh) {
    double sum = 0;
    double sum2 = 0;
    std::size_t n = 0;
    std::vector<std::uint8_t> used(mesh.vertices.size(), 0);
    for (const auto& f : mesh.faces) {
        for (const auto v : f.v) {
            used[v] = 1;
        }
    }
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (used[i] == 0) {
            continue;
        }
        const auto& p = mesh.vertices[i].position;
        const double r = V3(p.x, p.y, p.z).norm();
        sum += r;
        sum2 += r * r;
        ++n;
    }
    const double mean = sum / double(n);
    return std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean));
}

// A noisy sphere with two round holes, smoothed by us (both weightings) and by CGAL's
// smooth_shape: the noise falls in all, the holes stay (borders stay borders), and our surfaces
// end at least as close to the sphere without noise as CGAL's.
TEST(MeshSmoothing, ANoisySphereWithHolesSmoothsAsCgalSmoothsIt) {
    if (!mesh_editing_oracle::available() || !decimation_oracle::available()) {
        GTEST_SKIP() << "CGAL (libcgal-dev) was not found at build time";
    }
    Mesh holed;
    mesh_editing_test::holedSphere(4, 1.0, {{{0, 0, 1}, 0.9}, {{0, 1, 0}, 0.85}}, holed);
    Mesh clean;
    mesh_editing_test::usedPart(holed, clean);
    Mesh noisy;
    mesh_editing_test::usedPart(holed, noisy);
    mesh_editing_test::addRadialNoise(noisy, 0.03, 5);
    ASSERT_EQ(mesh_editing_oracle::cgalBorderCycles(noisy), 2);
    const double spread = radialSpread(noisy);

    Mesh theirs;
    ASSERT_TRUE(mesh_editing_oracle::cgalSmoothShape(noisy, 1e-3, 3, theirs));
    const double theirSpread = radialSpread(theirs);
    const double theirDistance = decimation_oracle::symmetricHausdorff(theirs, clean, 20000);
    EXPECT_LT(theirSpread, 0.3 * spread);
    for (const bool cot : {false, true}) {
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices = noisy.vertices;
        mesh->faces = noisy.faces;
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        (void)smoothMesh(model.get(), 3, cot);
        const Mesh& ours = *model->mesh();
        EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(ours), 2) << cot;
        const double ourSpread = radialSpread(ours);
        // First run: noise 0.0173, CGAL 0.0025, ours 0.0038 (equal) and 0.0041 (cotangent).
        EXPECT_LT(ourSpread, 0.3 * spread) << cot;
        EXPECT_LT(ourSpread, 2.0 * theirSpread) << cot;
        const double ourDistance = decimation_oracle::symmetricHausdorff(ours, clean, 20000);
        // Noise of 0.03 and border vertices moved along the border's zigzag (first run: 0.044
        // both ways; CGAL's 0.164).
        EXPECT_LT(ourDistance, 0.05) << cot;
        EXPECT_LE(ourDistance, theirDistance) << cot;
    }
}

}  // namespace mesh_smoothing_test
}  // namespace orb
