#include "mesh/kernels/quadric_decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "document/components/testing/mesh_fixtures.h"
#include "mesh/kernels/testing/closed_surface.h"
#include "mesh/kernels/testing/decimation_fixtures.h"

namespace orb {
namespace quadric_decimator_test {

namespace dt = decimation_test;

// The mesh's faces filled into a decimation mesh (positions as they are), adjacency built.
void decimatorFill(const Mesh& mesh, DecimationMesh& dm) {
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        dm.vertices()[i].position = mesh.vertices[i].position;
        dm.vertices()[i].color = mesh.vertices[i].color;
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        dm.faces()[f].corners = mesh.faces[f].v;
    }
    dm.buildAdjacency();
}

// Edges (smaller index first) with the number of faces that hold them.
std::map<std::pair<std::uint32_t, std::uint32_t>, int> decimatorEdgeUse(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> use;
    for (const Mesh::Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f.v[k], b = f.v[(k + 1) % 3];
            ++use[{std::min(a, b), std::max(a, b)}];
        }
    }
    return use;
}

TEST(QuadricDecimator, TargetAtOrAboveTheFaceCountContractsNothing) {
    Mesh sphere;
    dt::bumpySphere(1, 1.0, 0.1, sphere);
    for (const std::uint32_t target : {80u, 81u, 100000u}) {
        DecimationMesh dm(sphere.vertices.size(), sphere.faces.size());
        decimatorFill(sphere, dm);
        QuadricDecimator d(dm);
        d.initialize();
        const std::size_t heap = d.heap().size();
        EXPECT_TRUE(d.decimate(target, 0));
        EXPECT_EQ(d.liveFaces(), 80u);
        EXPECT_EQ(d.collapseCounter(), 0);
        EXPECT_EQ(d.heap().size(), heap);
    }
}

TEST(QuadricDecimator, StopsAtTheFirstCountAtOrBelowTheTarget) {
    // A closed surface loses two faces per contraction.
    Mesh sphere;
    dt::bumpySphere(1, 1.0, 0.1, sphere);
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{79, 78}, {78, 78}, {77, 76}};
    for (const auto& [target, expected] : cases) {
        DecimationMesh dm(sphere.vertices.size(), sphere.faces.size());
        decimatorFill(sphere, dm);
        QuadricDecimator d(dm);
        d.initialize();
        EXPECT_TRUE(d.decimate(target, 0));
        EXPECT_EQ(d.liveFaces(), expected) << target;
    }
}

TEST(QuadricDecimator, BorderEdgesAddWeightedConstraintPlanes) {
    // One triangle: vertex 0 holds its face plane z = 0 (area 1/2) and the border planes y = 0
    // and x = 0 (weight 1000 times squared length 1).
    Mesh tri;
    tri.vertices = {{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 1, 0}, {}}};
    tri.faces = {{{0, 1, 2}, 0}};
    DecimationMesh dm(3, 1);
    decimatorFill(tri, dm);
    QuadricDecimator d(dm);
    d.initialize();
    EXPECT_NEAR(d.quadrics()[0].evaluate({0.1, 0.2, 0.3}), 0.5 * 0.09 + 1000 * 0.04 + 1000 * 0.01,
                1e-9);
    // Vertex 1: y = 0, and the hypotenuse (x + y − 1)/√2 = 0 weighted 1000 · 2.
    EXPECT_NEAR(d.quadrics()[1].evaluate({1, 1, 0}), 1000 * 1 + 2000 * 0.5, 1e-9);
}

TEST(QuadricDecimator, OnlyEdgesOfExactlyOneFaceAreConstrained) {
    // Pages around the edge (0, 1) on the x axis; at (0, 0.5, 0) vertex 0 sees the page in
    // z = 0 at distance 0, the page in y = 0 at 0.5 (area 1/2), and the edge's constraint plane
    // y = 0 (weight 1000) only when the edge has exactly one face.
    const std::vector<Mesh::Vertex> vertices = {
        {{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 1, 0}, {}}, {{0, 0, 1}, {}}, {{0, -1, 0}, {}}};
    struct Case {
        std::vector<std::uint32_t> apexes;
        double expected;
    };
    const Case cases[] = {{{2}, 250}, {{2, 3}, 0.125}, {{2, 3, 4}, 0.125}};
    for (const Case& c : cases) {
        Mesh book;
        book.vertices = vertices;
        for (const std::uint32_t a : c.apexes) {
            book.faces.push_back({{0, 1, a}, 0});
        }
        DecimationMesh dm(vertices.size(), book.faces.size());
        decimatorFill(book, dm);
        QuadricDecimator d(dm);
        d.initialize();
        EXPECT_NEAR(d.quadrics()[0].evaluate({0, 0.5, 0}), c.expected, 1e-9) << c.apexes.size();
    }
}

TEST(QuadricDecimator, FlatGridDecimatesToFewFacesWithoutError) {
    Mesh out;
    const auto grid = mesh_test::gridMesh(12, 5.0f);
    (void)dt::drive(*grid, 2, 0, out);  // ends when no contraction is left: checked below
    EXPECT_LE(out.faces.size(), 4u);
    EXPECT_NEAR(mesh_test::area(out), 144.0, 1e-9);
    std::set<std::pair<float, float>> corners;
    for (const Mesh::Vertex& v : out.vertices) {
        EXPECT_EQ(v.position.z, 5.0f);
        corners.insert({v.position.x, v.position.y});
    }
    EXPECT_EQ(corners, (std::set<std::pair<float, float>>{{0, 0}, {12, 0}, {0, 12}, {12, 12}}));
    for (const Mesh::Face& f : out.faces) {
        const vector3<float> a = out.vertices[f.v[1]].position - out.vertices[f.v[0]].position;
        const vector3<float> b = out.vertices[f.v[2]].position - out.vertices[f.v[0]].position;
        EXPECT_GT(a.cross(b).z, 0) << "a face turned over";
    }
}

TEST(QuadricDecimator, FlatEdgePlacementIsTheSecondVertex) {
    const auto grid = mesh_test::gridMesh(4);
    DecimationMesh dm(grid->vertices.size(), grid->faces.size());
    decimatorFill(*grid, dm);
    QuadricDecimator d(dm);
    d.initialize();
    // Interior vertices 6 (1, 1) and 7 (2, 1).
    const EdgeCandidate c = d.evaluateEdge(6, 7);
    EXPECT_EQ(c.placement, (vector3<float>{2, 1, 0}));
    EXPECT_EQ(c.cost, 0.0f);
}

TEST(QuadricDecimator, GivenQuadricsDecimateAsTheComputedOnesDo) {
    // initialize(quadrics) with the quadrics initialize() computes (faces, then borders) leads to
    // the same contractions; the face and border planes it is given one by one are those sums.
    Mesh sphere;
    dt::bumpySphere(3, 2.0, 0.2, sphere);
    sphere.faces.resize(sphere.faces.size() - 40);  // a hole, so that borders count too
    DecimationMesh computed(sphere.vertices.size(), sphere.faces.size());
    DecimationMesh given(sphere.vertices.size(), sphere.faces.size());
    decimatorFill(sphere, computed);
    decimatorFill(sphere, given);
    QuadricDecimator a(computed), b(given);
    a.initialize();
    std::vector<Quadric> sums(sphere.vertices.size());
    for (const Mesh::Face& f : sphere.faces) {
        const auto at = [&](int k) { return vector3<double>(sphere.vertices[f.v[k]].position); };
        for (const std::uint32_t v : f.v) {
            sums[v] += QuadricDecimator::faceQuadric(at(0), at(1), at(2));
        }
    }
    QuadricDecimator faces(computed);
    faces.computeQuadrics();
    for (std::size_t v = 0; v < sums.size(); ++v) {
        ASSERT_EQ(std::memcmp(&sums[v], &faces.quadrics()[v], sizeof(Quadric)), 0) << v;
    }
    b.initialize(a.quadrics());
    EXPECT_THROW(b.initialize(std::vector<Quadric>(3)), std::invalid_argument);
    ASSERT_TRUE(a.decimate(300, 0));
    ASSERT_TRUE(b.decimate(300, 0));
    for (std::size_t f = 0; f < computed.faces().size(); ++f) {
        ASSERT_EQ(computed.faces()[f].flags, given.faces()[f].flags);
        ASSERT_EQ(computed.faces()[f].corners, given.faces()[f].corners);
    }
    for (std::size_t v = 0; v < computed.vertices().size(); ++v) {
        ASSERT_EQ(computed.vertices()[v].position, given.vertices()[v].position);
    }
}

TEST(QuadricDecimator, LockedVerticesStayWhereTheyAreAndKeepTheirEdges) {
    // The grid's middle column locked: no edge of it is contracted, so its vertices keep their
    // place and every edge between two of them keeps a face on either side (a part decimated
    // with its cut locked still fits its neighbour); the halves beside it decimate.
    const auto grid = mesh_test::gridMesh(12, 0.0f);
    for (auto& v : grid->vertices) {
        v.position.z = 0.1f * std::sin(v.position.x) * std::cos(0.7f * v.position.y);
    }
    DecimationMesh dm(grid->vertices.size(), grid->faces.size());
    decimatorFill(*grid, dm);
    std::vector<std::uint32_t> column;  // bottom to top
    for (std::uint32_t v = 0; v < grid->vertices.size(); ++v) {
        if (grid->vertices[v].position.x == 6.0f) {
            dm.vertices()[v].flags |= DecimationMesh::kLocked;
            column.push_back(v);
        }
    }
    ASSERT_EQ(column.size(), 13u);
    QuadricDecimator d(dm);
    d.initialize();
    for (const HeapEntry& e : d.heap()) {
        ASSERT_FALSE(grid->vertices[e.first].position.x == 6.0f ||
                     grid->vertices[e.second].position.x == 6.0f);
    }
    EXPECT_FALSE(d.decimate(4, 0));  // runs out of contractions: the column holds faces
    EXPECT_LT(d.liveFaces(), grid->faces.size() / 3);
    for (std::size_t k = 0; k < column.size(); ++k) {
        const DecimationMesh::Vertex& v = dm.vertices()[column[k]];
        EXPECT_NE(v.flags & DecimationMesh::kLive, 0);
        EXPECT_EQ(v.position, grid->vertices[column[k]].position);
        if (k + 1 < column.size()) {
            std::vector<std::uint32_t> shared;
            dm.sharedFaces(column[k], column[k + 1], shared);
            EXPECT_EQ(shared.size(), 2u) << "edge " << k;
        }
    }
}

TEST(QuadricDecimator, ClosedSurfaceStaysClosedAndManifold) {
    Mesh sphere, out;
    dt::bumpySphere(3, 2.0, 0.2, sphere);
    for (const std::uint32_t target : {600u, 100u, 20u}) {
        const dt::DriveResult r = dt::drive(sphere, target, 0, out);
        EXPECT_FALSE(r.exhausted);
        EXPECT_GE(out.faces.size(), target - 1);
        EXPECT_LE(out.faces.size(), target);
        std::vector<std::array<std::uint32_t, 3>> faces;
        for (const Mesh::Face& face : out.faces) {
            faces.push_back(face.v);
        }
        EXPECT_TRUE(iso_test::closedAndOriented(out.vertices, faces)) << target;
        const auto use = decimatorEdgeUse(out);
        // Euler characteristic of a sphere, every vertex used.
        const long v = long(out.vertices.size()), e = long(use.size()), f = long(out.faces.size());
        EXPECT_EQ(v - e + f, 2) << target;
        std::set<std::uint32_t> used;
        for (const Mesh::Face& face : out.faces) {
            used.insert(face.v.begin(), face.v.end());
        }
        EXPECT_EQ(used.size(), out.vertices.size());
    }
}

TEST(QuadricDecimator, OpenBordersStayOnTheOriginalBorder) {
    // A hill over [0, 20]² whose border is the flat square: its vertices may slide along the
    // border's straight sides only.
    Mesh out;
    const auto hill = mesh_test::gridMesh(20);
    Mesh& field = *hill;
    for (Mesh::Vertex& v : field.vertices) {
        v.position.z = 6.0f * std::sin(v.position.x * float(M_PI) / 20) *
                       std::sin(v.position.y * float(M_PI) / 20);
    }
    (void)dt::drive(field, 120, 0, out);  // the count is checked below
    ASSERT_LE(out.faces.size(), 120u);
    int borderEdges = 0;
    for (const auto& [edge, faces] : decimatorEdgeUse(out)) {
        if (faces != 1) {
            continue;
        }
        ++borderEdges;
        for (const std::uint32_t i : {edge.first, edge.second}) {
            const vector3<float>& p = out.vertices[i].position;
            const float off = std::min(
                {std::fabs(p.x), std::fabs(p.x - 20), std::fabs(p.y), std::fabs(p.y - 20)});
            EXPECT_LT(off, 0.01f) << p.x << " " << p.y;
        }
    }
    EXPECT_GE(borderEdges, 4);
    EXPECT_NEAR(mesh_test::area(out), mesh_test::area(field), 0.05 * mesh_test::area(field));
}

TEST(QuadricDecimator, BlendsColoursWithinTheirEndpoints) {
    // A contraction's colour lies between its endpoints' colours, so a one-colour surface keeps
    // its colour and a two-colour one stays within them.
    Mesh sphere, out;
    dt::bumpySphere(4, 3.0, 0.2, sphere);
    for (Mesh::Vertex& v : sphere.vertices) {
        v.color = {77, 77, 77};
    }
    (void)dt::drive(sphere, 300, 0, out);  // the count is not what this test checks
    for (const Mesh::Vertex& v : out.vertices) {
        EXPECT_EQ(v.color, (std::array<std::uint8_t, 3>{77, 77, 77}));
    }
    for (Mesh::Vertex& v : sphere.vertices) {
        v.color = v.position.x > 0 ? std::array<std::uint8_t, 3>{40, 200, 0}
                                   : std::array<std::uint8_t, 3>{100, 10, 255};
    }
    (void)dt::drive(sphere, 300, 0, out);
    for (const Mesh::Vertex& v : out.vertices) {
        EXPECT_TRUE(v.color[0] >= 40 && v.color[0] <= 100) << int(v.color[0]);
        EXPECT_TRUE(v.color[1] >= 10 && v.color[1] <= 200) << int(v.color[1]);
    }
}

TEST(QuadricDecimator, TimeSlicesResumeAndGiveTheResultOfOneCall) {
    Mesh sphere, whole, sliced;
    dt::bumpySphere(4, 1.0, 0.3, sphere);
    const dt::DriveResult once = dt::drive(sphere, 500, 0, whole);
    const dt::DriveResult many = dt::drive(sphere, 500, 1e-9f, sliced);
    EXPECT_EQ(once.calls, 1);
    EXPECT_GT(many.calls, 1000);  // about one contraction per slice
    EXPECT_EQ(whole.faces, sliced.faces);
    EXPECT_EQ(whole.vertices, sliced.vertices);
    EXPECT_LE(whole.faces.size(), 500u);
}

TEST(QuadricDecimator, SameResultWhateverTheUnitOfLength) {
    // The same bumpy sphere in metres, in millimetres and in kilometres (scales by powers of
    // two, exact in float): the placements must not depend on the unit. The solver's singularity
    // limit was absolute, so the small faces of the finer units fell back to points on the edge.
    Mesh sphere, reference;
    dt::bumpySphere(4, 1.0, 0.15, sphere);
    (void)dt::drive(sphere, 500, 0, reference);  // the face count is checked below
    ASSERT_EQ(reference.faces.size(), 500u);
    for (const float scale : {1.0f / 1024, 1024.0f}) {
        Mesh scaled, out;
        dt::bumpySphere(4, 1.0, 0.15, scaled);
        for (Mesh::Vertex& v : scaled.vertices) {
            v.position = v.position * scale;
        }
        (void)dt::drive(scaled, 500, 0, out);
        EXPECT_EQ(out.faces, reference.faces) << scale;
        ASSERT_EQ(out.vertices.size(), reference.vertices.size()) << scale;
        std::size_t moved = 0;
        for (std::size_t i = 0; i < out.vertices.size(); ++i) {
            const vector3<float> back = out.vertices[i].position / scale;
            moved += (back - reference.vertices[i].position).norm() > 1e-6f ? 1 : 0;
        }
        EXPECT_EQ(moved, 0u) << scale;
    }
}

TEST(QuadricDecimator, HeapCompactionKeepsTheHeapNearTheInitialEdgeCount) {
    Mesh sphere;
    dt::bumpySphere(3, 1.0, 0.3, sphere);
    DecimationMesh dm(sphere.vertices.size(), sphere.faces.size());
    decimatorFill(sphere, dm);
    QuadricDecimator d(dm);
    d.initialize();
    EXPECT_EQ(d.heap().size(), 1920u);  // edges of a closed surface of 1280 faces
    EXPECT_EQ(d.compactionThreshold(), 1920 + 192);
    std::size_t largest = 0;
    while (d.liveFaces() > 50 && d.decimate(50, 1e-9f)) {
        largest = std::max(largest, d.heap().size());
    }
    // Each contraction pushes a valence's worth of entries, at most a few dozen here.
    EXPECT_LE(largest, 1920u + 192u + 32u);
    EXPECT_GT(largest, 1920u);
}

TEST(QuadricDecimator, DamagedPositionsStillEndInBoundedTime) {
    // Non-finite positions give non-finite costs, which order nothing in the heap; the loop
    // must still end at the target or on an empty heap, with every index valid.
    Mesh sphere, out;
    dt::bumpySphere(3, 1.0, 0.1, sphere);
    sphere.vertices[5].position.x = std::nanf("");
    sphere.vertices[9].position.y = std::numeric_limits<float>::infinity();
    const dt::DriveResult r = dt::drive(sphere, 100, 0, out);
    EXPECT_TRUE(r.exhausted || out.faces.size() <= 100);
    for (const Mesh::Face& f : out.faces) {
        for (const std::uint32_t v : f.v) {
            EXPECT_LT(v, out.vertices.size());
        }
    }
}

TEST(QuadricDecimator, SurfaceWhoseEveryEdgeFailsTheLinkConditionRunsOutOfContractions) {
    // The seven-vertex torus: every two vertices are neighbours, so every edge has common
    // neighbours off its two faces.
    Mesh torus;
    for (int i = 0; i < 7; ++i) {
        const double a = 2 * M_PI * i / 7;
        torus.vertices.push_back(
            {{float(std::cos(a)), float(std::sin(a)), float(std::sin(3 * a))}, {}});
    }
    for (std::uint32_t i = 0; i < 7; ++i) {
        torus.faces.push_back({{i, (i + 1) % 7, (i + 3) % 7}, 0});
        torus.faces.push_back({{i, (i + 3) % 7, (i + 2) % 7}, 0});
    }
    DecimationMesh dm(7, 14);
    decimatorFill(torus, dm);
    QuadricDecimator d(dm);
    d.initialize();
    EXPECT_EQ(d.heap().size(), 21u);
    EXPECT_FALSE(d.decimate(0, 0));
    EXPECT_EQ(d.liveFaces(), 14u);
    EXPECT_TRUE(d.heap().empty());
    EXPECT_EQ(d.collapseCounter(), 0);
}

}  // namespace quadric_decimator_test

}  // namespace orb
