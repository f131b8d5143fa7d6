// Hole closing: loops and their ear clipping on small meshes, the area budget at its edges, the
// refusals, and whole spheres with round holes against CGAL's hole filling.

#include "mesh/generation/mesh_hole_closing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/mesh_editing_cgal_oracle.h"
#include "mesh/generation/testing/mesh_editing_fixtures.h"
#include "mesh/kernels/testing/decimation_cgal_oracle.h"

namespace orb {
namespace mesh_hole_closing_test {

using mesh_editing_test::Cap;
using mesh_editing_test::edgeCounts;
using mesh_editing_test::holedSphere;

std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// The 3 x 3 grid without the two faces of its centre square: a square opening of four vertices.
std::shared_ptr<Mesh> gridWithOpening() {
    auto mesh = mesh_test::gridMesh(3);
    // Square (1, 1) is the fifth square: faces 8 and 9.
    mesh->faces.erase(mesh->faces.begin() + 8, mesh->faces.begin() + 10);
    return mesh;
}

// The outer border of the grid is a loop too (area 9 against the opening's 1): level 50 (budget
// 2.525) fills the opening alone.
TEST(MeshHoleClosing, ASquareOpeningTakesTwoFacesOrientedLikeItsNeighbours) {
    auto model = modelOf(gridWithOpening());
    const std::size_t before = model->mesh()->faces.size();
    ASSERT_EQ(edgeCounts(*model->mesh()).border, 16u);
    const std::vector<MeshHole> holes = findMeshHoles(*model->mesh());
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_EQ(closeHoles(model.get(), 50), 2u);
    const Mesh& mesh = *model->mesh();
    ASSERT_EQ(mesh.faces.size(), before + 2);
    const auto counts = edgeCounts(mesh);
    EXPECT_EQ(counts.repeatedDirected, 0u);  // every new edge runs against the one it closes
    EXPECT_EQ(counts.border, 12u);           // the outer border stays
    for (std::size_t f = before; f < mesh.faces.size(); ++f) {
        EXPECT_EQ(mesh.faces[f].flags, Mesh::kSelected);
        // Normals up, as the grid's.
        const auto& a = mesh.vertices[mesh.faces[f].v[0]].position;
        const auto& b = mesh.vertices[mesh.faces[f].v[1]].position;
        const auto& c = mesh.vertices[mesh.faces[f].v[2]].position;
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f);
    }
    // The fill is one undoable edit.
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(model->mesh()->faces.size(), before);
}

// A flat disc of `spokes` triangles around a centre vertex: one loop, its rim. Spoke counts on
// both sides of the 32 edges a vertex keeps in the quick ordering of the adjacency; with one
// spoke's face doubled, the refusal of an edge of three faces there too.
TEST(MeshHoleClosing, AFanOfManyFacesAroundOneVertexClosesItsRim) {
    for (const std::uint32_t spokes : {10u, 16u, 17u, 200u}) {
        SCOPED_TRACE(spokes);
        Mesh fan;
        fan.vertices.resize(spokes + 1);
        for (std::uint32_t k = 0; k < spokes; ++k) {
            const double a = 2 * 3.141592653589793 * k / spokes;
            fan.vertices[k + 1].position = {float(std::cos(a)), float(std::sin(a)), 0.0f};
        }
        for (std::uint32_t k = 0; k < spokes; ++k) {
            Mesh::Face f;
            f.v = {0, k + 1, (k + 1) % spokes + 1};
            fan.faces.push_back(f);
        }
        const std::vector<MeshHole> holes = findMeshHoles(fan);
        ASSERT_EQ(holes.size(), 1u);
        EXPECT_EQ(holes[0].triangles.size(), spokes - 2);
        EXPECT_NEAR(holes[0].area, spokes * 0.5 * std::sin(2 * 3.141592653589793 / spokes),
                    1e-4 * spokes);
        fan.faces.push_back(fan.faces[spokes / 2]);
        testing::LogCapture log;
        EXPECT_THROW((void)findMeshHoles(fan), std::runtime_error);
    }
}

TEST(MeshHoleClosing, AClosedMeshHasNoHoleAndGetsNoEdit) {
    Mesh sphere;
    decimation_test::bumpySphere(1, 1.0, 0.0, sphere);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = sphere.vertices;
    mesh->faces = sphere.faces;
    auto model = modelOf(mesh);
    EXPECT_TRUE(findMeshHoles(*mesh).empty());
    EXPECT_EQ(closeHoles(model.get(), 100), 0u);
    EXPECT_EQ(model->undoDepth(), 0u);
}

// Two holes of areas 1 and 3 (total 4): the budget level/100 x (4 x 1.01 x level/100) takes the
// smaller one from level 50 (1.01) but not at 49 (0.970), and both from 100 (4.04) but not at 99
// (3.96). Level 0 takes a hole of zero area only; a negative level acts as its absolute value.
TEST(MeshHoleClosing, TheBudgetTakesSmallestHolesFirstAtItsEdges) {
    std::vector<MeshHole> holes(2);
    holes[0].area = 3;
    holes[1].area = 1;
    struct Case {
        int level;
        std::vector<std::size_t> taken;
    };
    const Case kCases[] = {{49, {}},      {50, {1}},     {-50, {1}}, {99, {1}},
                           {100, {1, 0}}, {250, {1, 0}}, {0, {}}};
    for (const Case& c : kCases) {
        EXPECT_EQ(holesWithinBudget(holes, c.level), c.taken) << c.level;
    }
    std::vector<MeshHole> withEmpty(3);
    withEmpty[0].area = 2;
    withEmpty[1].area = 0;
    withEmpty[2].area = 2;  // equal areas: the one found first first
    EXPECT_EQ(holesWithinBudget(withEmpty, 0), (std::vector<std::size_t>{1}));
    EXPECT_EQ(holesWithinBudget(withEmpty, 71), (std::vector<std::size_t>{1, 0}));
    EXPECT_TRUE(holesWithinBudget({}, 100).empty());
}

TEST(MeshHoleClosing, EdgesOfThreeFacesAndFlippedNeighboursAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::array<std::uint32_t, 3>> faces;
        const char* line;
    };
    const Case kCases[] = {
        {"three faces on edge 0-1", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, "multiple edges"},
        {"both run 0->1", {{0, 1, 2}, {0, 1, 3}}, "flipped normals"},
    };
    for (const Case& c : kCases) {
        const auto mesh =
            mesh_test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, c.faces);
        ::orb::testing::LogCapture log;
        try {
            (void)findMeshHoles(*mesh);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't close holes") << c.name;
        }
        EXPECT_NE(log.out().find(std::string("Error: ") + c.line + " detected"), std::string::npos)
            << c.name << ": " << log.out();
    }
    // A vertex index past the vertices is refused, not read.
    const auto bad = mesh_test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}});
    EXPECT_THROW((void)findMeshHoles(*bad), std::runtime_error);
    EXPECT_THROW((void)closeHoles(nullptr, 100), null_model);
}

// Round holes in a sphere, filled by us and by CGAL's triangulate_hole: no border is left, the
// same faces are added (a loop of n vertices takes n - 2 triangles either way), and the surfaces
// agree in area and lie within a fraction of the holes' depth of each other.
TEST(MeshHoleClosing, SphereHolesCloseAsCgalClosesThem) {
    if (!mesh_editing_oracle::available() || !decimation_oracle::available()) {
        GTEST_SKIP() << "CGAL (libcgal-dev) was not found at build time";
    }
    const std::vector<Cap> caps = {{{0, 0, 1}, 0.95}, {{1, 0, 0}, 0.9}, {{0, -1, 0}, 0.8}};
    Mesh holed;
    holedSphere(4, 1.0, caps, holed);
    ASSERT_EQ(mesh_editing_oracle::cgalBorderCycles(holed), 3);
    Mesh full;
    decimation_test::bumpySphere(4, 1.0, 0.0, full);

    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = holed.vertices;
    mesh->faces = holed.faces;
    auto model = modelOf(mesh);
    const std::size_t added = closeHoles(model.get(), 100);
    Mesh ours;
    ours.vertices = model->mesh()->vertices;
    ours.faces = model->mesh()->faces;
    Mesh theirs;
    ASSERT_TRUE(mesh_editing_oracle::cgalCloseHoles(holed, theirs));

    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(ours), 0);
    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(theirs), 0);
    EXPECT_EQ(edgeCounts(ours).repeatedDirected, 0u);
    EXPECT_EQ(ours.faces.size(), theirs.faces.size());
    EXPECT_EQ(added, ours.faces.size() - holed.faces.size());
    const double ourArea = mesh_editing_oracle::cgalArea(ours);
    const double theirArea = mesh_editing_oracle::cgalArea(theirs);
    EXPECT_NEAR(ourArea, theirArea, 0.002 * theirArea);
    // Unused vertices (the corners of the cut faces) lie on no surface: left out.
    Mesh oursUsed;
    Mesh theirsUsed;
    mesh_editing_test::usedPart(ours, oursUsed);
    mesh_editing_test::usedPart(theirs, theirsUsed);
    const double apart = decimation_oracle::symmetricHausdorff(oursUsed, theirsUsed, 20000);
    // A third of an edge (about 0.07): the two fills differ only in how they cut the zigzag of
    // the loops (first run: 0.0072).
    EXPECT_LT(apart, 0.025) << apart;
    const double fromSphere = decimation_oracle::symmetricHausdorff(oursUsed, full, 20000);
    // The largest cap (cosine 0.8) is 0.2 deep: a fill spanning its loop lies within that of the
    // sphere (first run: 0.169).
    EXPECT_LT(fromSphere, 0.2) << fromSphere;
}

// With the budget of the smallest hole only, one border cycle closes and two stay.
TEST(MeshHoleClosing, ALowLevelClosesOnlyTheSmallestSphereHole) {
    if (!mesh_editing_oracle::available()) {
        GTEST_SKIP() << "CGAL (libcgal-dev) was not found at build time";
    }
    const std::vector<Cap> caps = {{{0, 0, 1}, 0.95}, {{1, 0, 0}, 0.9}, {{0, -1, 0}, 0.8}};
    Mesh holed;
    holedSphere(4, 1.0, caps, holed);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = holed.vertices;
    mesh->faces = holed.faces;
    auto model = modelOf(mesh);
    const std::vector<MeshHole> holes = findMeshHoles(*mesh);
    ASSERT_EQ(holes.size(), 3u);
    double total = 0;
    double smallest = holes[0].area;
    for (const auto& h : holes) {
        total += h.area;
        smallest = std::min(smallest, h.area);
    }
    // The level whose budget just holds the smallest hole.
    const int level = int(std::ceil(100 * std::sqrt(smallest / (1.01 * total))));
    ASSERT_LT(level, 100);
    EXPECT_EQ(holesWithinBudget(holes, level - 1).size(), 0u);
    (void)closeHoles(model.get(), level);
    Mesh after;
    after.vertices = model->mesh()->vertices;
    after.faces = model->mesh()->faces;
    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(after), 2);
}

}  // namespace mesh_hole_closing_test
}  // namespace orb
