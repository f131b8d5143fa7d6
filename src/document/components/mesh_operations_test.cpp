/*
 * Exercises Mesh on small meshes whose areas, counts and boxes can be worked out by hand. Fixture
 * helpers build a grid or an explicit triangle list and add texture coordinates where a test needs
 * them. Each test then calls one or a few operations and compares the arrays with exact values.
 * Operations that edit in place are told apart from those that return a new mesh, and several
 * tests take a copy or a derived mesh first because the later call changes its source.
 * Table-driven tests name their case through SCOPED_TRACE, so a failure inside a loop tells which
 * row broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "document/components/mesh.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace mesh_operations_test {

using mesh_test::area;
using mesh_test::gridMesh;
using mesh_test::makeMesh;

// ------------------------------------------------------------------------------------------
// Validation

TEST(MeshValidate, RepairsEachFaultWithItsMessage) {
    // The counts are those expected after validate(), not those that make() builds. The first row
    // starts with 5 texture faces and expects 0.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Mesh>()> make;
        const char* output;
        std::size_t faces, texFaces, texVertices;
    };
    const Case cases[] = {
        {"12 faces, 5 texture faces, one index equal to the vertex count",
         [] {
             auto m = gridMesh(2);  // 9 vertices, 8 faces
             // Growing 8 faces to 12 with copies of face 0 keeps the added ones valid, so the
             // index set on the next line is the only bad one and the message must count exactly
             // 1.
             m->faces.resize(12, m->faces[0]);
             m->faces[11].v[2] = 9;  // the vertex count
             mesh_test::addTexture(*m, [](std::size_t) { return 0; });
             // With 5 texture faces for 12 faces there is no way to pair them. The row expects the
             // whole texture to go, coordinates included, while all 12 faces stay.
             m->texFaces.resize(5);
             return m;
         },
         "Warning: UV faces count mismatch fixed\nWarning: 1 invalid vertex indices fixed\n", 12, 0,
         0},
        {"texture faces without texture coordinates",
         [] {
             auto m = gridMesh(1);
             // Two texture faces match the two faces in number, so the count check has nothing to
             // report. They are dropped because they have no coordinates to point at, and the
             // empty output shows that this happens silently.
             m->texFaces.resize(2);
             return m;
         },
         "", 2, 0, 0},
        {"faces without vertices",
         [] {
             auto m = gridMesh(1);
             // No index can be repaired when there is no vertex to point at, so the faces
             // themselves must go, again without a message.
             m->vertices.clear();
             return m;
         },
         "", 0, 0, 0},
        {"texture indices out of range",
         [] {
             auto m = gridMesh(1);
             mesh_test::addTexture(*m, [](std::size_t) { return 2; });
             m->texFaces[0].t[1] = 4;  // 4 texture coordinates
             // The largest 32-bit value stands next to the smallest bad index, 4, so both ends of
             // the invalid range are covered. Both are repaired in place, which is why the two
             // texture faces and four coordinates remain.
             m->texFaces[1].t[0] = 0xFFFFFFFFu;
             return m;
         },
         "Warning: 2 invalid uv indices fixed\n", 2, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = c.make();
        // The capture begins after make(), so output from building the mesh cannot mix with the
        // messages of validate().
        testing::LogCapture log;
        mesh->validate();
        EXPECT_EQ(log.out(), c.output);
        EXPECT_EQ(mesh->faces.size(), c.faces);
        EXPECT_EQ(mesh->texFaces.size(), c.texFaces);
        EXPECT_EQ(mesh->texVertices.size(), c.texVertices);
        for (const auto& f : mesh->faces) {
            for (auto i : f.v) {
                EXPECT_LT(i, mesh->vertices.size());
            }
        }
        for (const auto& t : mesh->texFaces) {
            for (auto i : t.t) {
                EXPECT_LT(i, mesh->texVertices.size());
            }
            // Only the last row still has texture faces here, and it put them on page 2. Repairing
            // an index must not reset the page beside it.
            EXPECT_EQ(t.page, 2);  // pages are left as read
        }
    }
}

// ------------------------------------------------------------------------------------------
// Normals, bounds, pages, resolution

TEST(MeshNormals, WeighFacesByAreaAndZeroDegenerateOnes) {
    // Face 0 lies in z = 0 (cross product (0, 0, 1)); face 1 in x = 0 with cross product
    // (4, 0, 0); vertex 0 is shared. Face 2 has three equal corners (vertex 4 used only there).
    auto m = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {5, 5, 5}, {0, 2, 0}},
                      {{0, 1, 2}, {0, 5, 3}, {4, 4, 4}});
    std::vector<vector3<float>> n;
    m->vertexNormals(n);
    ASSERT_EQ(n.size(), 6u);
    // Vertex 0 sums both cross products to (4, 0, 1), whose length is sqrt(16 + 1). Averaging unit
    // normals instead would give equal x and z, so the factor of 4 proves the weighting by area.
    const float s = 1 / std::sqrt(17.0f);
    EXPECT_NEAR(n[0].x, 4 * s, 1e-6);
    EXPECT_NEAR(n[0].z, 1 * s, 1e-6);
    EXPECT_EQ(n[1], vector3<float>(0, 0, 1));
    EXPECT_EQ(n[3], vector3<float>(1, 0, 0));
    // Vertex 4 gets only a zero cross product. Dividing by its length would give NaN, so the
    // expected result is the zero vector.
    EXPECT_EQ(n[4], vector3<float>(0, 0, 0));
}

TEST(MeshBounds, EmptyMeshKeepsTheStartBox) {
    Mesh empty;
    const Box3f b = empty.bounds();
    // The box holds the minimum corner in entries 0 to 2 and the maximum in 3 to 5. Without
    // vertices the minimum stays at the largest float and the maximum at the lowest, an inverted
    // box that a caller has to recognise as empty.
    EXPECT_EQ(b[0], 3.4028235e38f);
    EXPECT_EQ(b[3], -3.4028235e38f);
    const Box3f g = gridMesh(3, 2.5f)->bounds();
    EXPECT_EQ(g, (Box3f{0, 0, 2.5f, 3, 3, 2.5f}));
}

TEST(MeshTextureCount, IsLargestPagePlusOne) {
    auto m = gridMesh(1);
    // A mesh without texture faces still counts one texture.
    EXPECT_EQ(m->textureCount(), 1u);
    // Pages 0 and 3 are used and 1 and 2 are not. The expected 4 shows that gaps count, so the
    // result can size an array indexed by page.
    mesh_test::addTexture(*m, [](std::size_t f) { return f == 0 ? 0 : 3; });
    EXPECT_EQ(m->textureCount(), 4u);
}

TEST(MeshResolution, IsTheTenthPercentileOfRmsEdgeLengths) {
    // Right isosceles triangles with legs L = 1..n, added in a scrambled order: their RMS edge
    // length is L sqrt(4/3).
    for (const int n : {9, 10, 25}) {
        SCOPED_TRACE(n);
        Mesh m;
        for (int k = 0; k < n; ++k) {
            // 7 shares no factor with 9, 10 or 25, so k * 7 modulo n visits each remainder once
            // and each leg length from 1 to n occurs exactly once, though not in ascending order.
            const float L = float((k * 7) % n + 1);
            const auto base = std::uint32_t(m.vertices.size());
            for (const vector3<float>& p :
                 {vector3<float>(0, 0, float(k)), vector3<float>(L, 0, float(k)),
                  vector3<float>(0, L, float(k))}) {
                Mesh::Vertex v;
                v.position = p;
                m.vertices.push_back(v);
            }
            Mesh::Face f;
            f.v = {base, base + 1, base + 2};
            m.faces.push_back(f);
        }
        // The edges L, L and L sqrt(2) have the mean square 4 L * L / 3. The integer division
        // picks entry n / 10 of the sorted lengths, counted from zero: leg 1 for 9 triangles, 2
        // for 10 and 3 for 25.
        const double expected = double(n / 10 + 1) * std::sqrt(4.0 / 3.0);
        EXPECT_NEAR(m.resolution(), expected, 1e-5);
    }
    EXPECT_EQ(Mesh().resolution(), 0);
}

// ------------------------------------------------------------------------------------------
// Clipping and cropping

TEST(MeshClip, CutsTrianglesAtThePlane) {
    // The triangle (0,0,0) (2,0,0) (0,2,0) of area 2, cut by vertical planes x = 1.
    struct Case {
        const char* name;
        vector3<double> normal;
        double offset;
        std::size_t faces;
        std::size_t vertices;
        double area;
    };
    // The kept side is where normal · p is at least offset. Negating both, as in the second row,
    // keeps x <= 1 instead: the small triangle of area 0.5 goes and a quadrilateral of area 1.5
    // remains, which needs two faces and four vertices.
    const Case cases[] = {
        {"one inside, two outside: one smaller triangle", {1, 0, 0}, 1, 1, 3, 0.5},
        {"two inside, one outside: two triangles", {-1, 0, 0}, -1, 2, 4, 1.5},
        {"all inside", {1, 0, 0}, -1, 1, 3, 2},
        {"all outside", {1, 0, 0}, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
        m->faces[0].flags = 6;
        m->clipByPlane(c.normal, c.offset, 1e-6);
        EXPECT_EQ(m->faces.size(), c.faces);
        // Vertices no face uses any more must be gone as well. In the first row two of the three
        // corners are replaced by two crossings, so the count is 3 and not 5.
        EXPECT_EQ(m->vertices.size(), c.vertices);
        EXPECT_NEAR(area(*m), c.area, 1e-6);
        if (!m->faces.empty()) {
            EXPECT_EQ(m->faces[0].flags, 6u);  // the cut face keeps its flags
        }
        if (m->faces.size() == 2) {
            EXPECT_EQ(m->faces[1].flags, 0u);  // the added face has none
        }
        for (const auto& v : m->vertices) {
            EXPECT_GE(c.normal.dot(vector3<double>(v.position)) - c.offset, -1e-6);
        }
    }
}

TEST(MeshClip, NeighboursShareTheCrossingVertexWithInterpolatedColour) {
    // One unit square of two faces sharing the diagonal (0,0)-(1,1); the plane x = 0.5 crosses
    // the bottom edge, the diagonal and the top edge once each.
    auto m = gridMesh(1);
    m->clipByPlane({1, 0, 0}, 0.5, 1e-6);
    // The diagonal belongs to both faces, yet its crossing may appear only once. Cutting each face
    // on its own would give 6 vertices and open a seam between the neighbours.
    EXPECT_EQ(m->vertices.size(), 5u);  // (1,0), (1,1) and three crossings
    // The lower face has two corners inside and becomes two triangles, while the upper one has a
    // single corner inside and becomes one.
    EXPECT_EQ(m->faces.size(), 3u);
    EXPECT_NEAR(area(*m), 0.5, 1e-6);
    bool foundMid = false;
    for (const auto& v : m->vertices) {
        if (v.position == vector3<float>(0.5f, 0, 0)) {
            foundMid = true;
            EXPECT_EQ(v.color, (std::array<std::uint8_t, 3>{5, 0, 7}));  // halfway from 0 to 10
        }
    }
    EXPECT_TRUE(foundMid);
}

TEST(MeshClip, ToleranceDecidesWhetherAPointOnThePlaneIsInside) {
    // A triangle lying in the plane z = 0, clipped by that plane: with tolerance 0 its vertices
    // are inside and it stays; with a tolerance they are on the plane and it goes.
    auto kept = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    kept->clipByPlane({0, 0, 1}, 0, 0);
    EXPECT_EQ(kept->faces.size(), 1u);
    auto dropped = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    dropped->clipByPlane({0, 0, 1}, 0, 0.01);
    EXPECT_TRUE(dropped->faces.empty());
    EXPECT_TRUE(dropped->vertices.empty());
}

// Builds a box turned about the z axis by an angle in radians. The size is the full edge length,
// so centre 2 and size 2 span 1 to 3. Starting from the identity leaves the z row and column
// untouched.
Region boxRegion(vector3<double> center, vector3<double> size, double angleZ = 0) {
    Region r;
    r.center = center;
    r.size = size;
    const double c = std::cos(angleZ);
    const double s = std::sin(angleZ);
    r.rot = Matrix3x3::identity();
    r.rot(0, 0) = c;
    r.rot(0, 1) = -s;
    r.rot(1, 0) = s;
    r.rot(1, 1) = c;
    return r;
}

TEST(MeshCrop, KnownAreasAndBoxes) {
    // The 4 x 4 grid of the plane z = 0 (area 16) cropped by boxes whose answers follow from
    // plane geometry: an axis-aligned 2 x 2 square, the same square turned by 45 degrees (a
    // diamond reaching sqrt(2) from the centre), a box half outside the grid, a box around all.
    struct Case {
        const char* name;
        Region region;
        double area;
        Box3f box;
    };
    // A square of edge 2 has a half diagonal of sqrt(2), which is how far the turned box reaches
    // from its centre along x and y. Turning does not change its area, so that row expects 4 like
    // the aligned one.
    const float r2 = float(std::numbers::sqrt2);
    const Case cases[] = {
        {"aligned square", boxRegion({2, 2, 0}, {2, 2, 1}), 4, {1, 1, 0, 3, 3, 0}},
        {"diamond",
         boxRegion({2, 2, 0}, {2, 2, 1}, std::numbers::pi / 4),
         4,
         {2 - r2, 2 - r2, 0, 2 + r2, 2 + r2, 0}},
        {"half outside", boxRegion({4, 2, 0}, {2, 2, 2}), 2, {3, 1, 0, 4, 3, 0}},
        {"around all", boxRegion({2, 2, 0}, {10, 10, 10}), 16, {0, 0, 0, 4, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inPlace = gridMesh(4);
        mesh_test::addTexture(*inPlace, [](std::size_t) { return 0; });
        // The derived mesh has to be taken first, because cropToRegion cuts its own mesh. Both
        // results then go through the same checks, which ties the two ways of cropping together.
        auto derived = inPlace->cropped(c.region, 1e-6);
        inPlace->cropToRegion(c.region, 1e-6);
        for (const Mesh* m : {inPlace.get(), derived.get()}) {
            EXPECT_NEAR(area(*m), c.area, 1e-5);
            const Box3f b = m->bounds();
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(b[k], c.box[k], 1e-5) << k;
            }
            // Cropping drops the texture even in the row where the box surrounds the grid and no
            // face is cut. Vertex colours survive.
            EXPECT_TRUE(m->texFaces.empty());
            EXPECT_TRUE(m->texVertices.empty());
            EXPECT_TRUE(m->hasVertexColors);
        }
    }
}

TEST(MeshCrop, AMeshInsideLosesOnlyItsTexture) {
    auto mesh = gridMesh(2);
    mesh_test::addTexture(*mesh, [](std::size_t) { return 0; });
    // The copy keeps the state before the crop. Comparing whole arrays also requires the order of
    // vertices and faces to be unchanged, which a comparison of area and bounds would miss.
    auto original = mesh->copy();
    mesh->cropToRegion(boxRegion({1, 1, 0}, {10, 10, 10}), 1e-6);
    EXPECT_EQ(mesh->vertices, original->vertices);
    EXPECT_EQ(mesh->faces, original->faces);
    EXPECT_TRUE(mesh->texFaces.empty());
    EXPECT_TRUE(mesh->texVertices.empty());
}

TEST(MeshCrop, CroppedTakesNothingFromAFarRegion) {
    auto mesh = gridMesh(2);
    auto far = mesh->cropped(boxRegion({100, 0, 0}, {1, 1, 1}), 1e-6);
    EXPECT_TRUE(far->vertices.empty());
    EXPECT_TRUE(far->faces.empty());
    // An empty result is still a finished mesh: it is marked as loaded, and as modified.
    EXPECT_TRUE(far->loaded.load());
    EXPECT_TRUE(far->modified);
}

// ------------------------------------------------------------------------------------------
// Derived meshes

TEST(MeshSubset, NumbersVerticesByFirstUseAndKeepsRepeats) {
    // Face 3 of the 2 x 2 grid is (1,0)-(2,1)-(1,1), vertices 1, 5, 4; face 0 is vertices 0, 1, 4.
    auto mesh = gridMesh(2);
    mesh->faces[3].flags = 9;
    // Face 3 comes first, so its vertices 1, 5, 4 become 0, 1, 2. Face 0 then adds only vertex 0
    // as number 3 and turns into (3, 0, 2). The second request for face 3 adds a face but no
    // vertices.
    auto sub = mesh->subset({3, 0, 3});
    ASSERT_EQ(sub->faces.size(), 3u);
    ASSERT_EQ(sub->vertices.size(), 4u);
    EXPECT_EQ(sub->vertices[0], mesh->vertices[1]);
    EXPECT_EQ(sub->vertices[1], mesh->vertices[5]);
    EXPECT_EQ(sub->vertices[2], mesh->vertices[4]);
    EXPECT_EQ(sub->vertices[3], mesh->vertices[0]);
    EXPECT_EQ(sub->faces[0].v, (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(sub->faces[0].flags, 9u);
    EXPECT_EQ(sub->faces[1].v, (std::array<std::uint32_t, 3>{3, 0, 2}));
    EXPECT_EQ(sub->faces[2], sub->faces[0]);
    EXPECT_TRUE(sub->hasVertexColors);
    EXPECT_TRUE(sub->texFaces.empty());
}

TEST(MeshPage, TakesTheFacesOfOnePageRenumbered) {
    auto mesh = gridMesh(2);
    // Odd faces go to page 1, which is 4 of the 8 faces, each with area 0.5.
    mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 2); });
    auto page1 = mesh->pageMesh(1);
    ASSERT_EQ(page1->faces.size(), 4u);
    ASSERT_EQ(page1->texFaces.size(), 4u);
    EXPECT_FALSE(page1->hasVertexColors);
    double expectedArea = 0;
    for (std::size_t f = 1; f < mesh->faces.size(); f += 2) {
        expectedArea += 0.5;
    }
    EXPECT_NEAR(area(*page1), expectedArea, 1e-9);
    for (std::size_t f = 0; f < 4; ++f) {
        // The result has a single texture, so its faces must name page 0 and no longer page 1.
        EXPECT_EQ(page1->texFaces[f].page, 0);
        for (int k = 0; k < 3; ++k) {
            // Each corner keeps its texture coordinate (x / 10, y / 10 of its own position).
            const auto& p = page1->vertices[page1->faces[f].v[k]].position;
            const auto& uv = page1->texVertices[page1->texFaces[f].t[k]];
            EXPECT_FLOAT_EQ(uv.u, p.x / 10);
            EXPECT_FLOAT_EQ(uv.v, p.y / 10);
        }
    }
    // A page no face uses gives an empty mesh rather than a null pointer.
    auto unused = mesh->pageMesh(7);
    EXPECT_TRUE(unused->vertices.empty());
    EXPECT_TRUE(unused->faces.empty());
}

TEST(MeshCopy, IsDeepAndComplete) {
    auto mesh = gridMesh(1);
    mesh_test::addTexture(*mesh, [](std::size_t) { return 1; });
    auto c = mesh->copy();
    EXPECT_EQ(c->vertices, mesh->vertices);
    EXPECT_EQ(c->faces, mesh->faces);
    EXPECT_EQ(c->texVertices, mesh->texVertices);
    EXPECT_EQ(c->texFaces, mesh->texFaces);
    EXPECT_TRUE(c->hasVertexColors);
    // Writing to the copy would show up in the source if the two shared their vertex array.
    c->vertices[0].position.x = 42;
    EXPECT_EQ(mesh->vertices[0].position.x, 0);
}

// ------------------------------------------------------------------------------------------
// Selection rings and picking

std::vector<bool> selection(const Mesh& m) {
    std::vector<bool> s;
    for (const auto& f : m.faces) {
        s.push_back((f.flags & Mesh::kSelected) != 0);
    }
    return s;
}

TEST(MeshSelection, GrowingTwiceByOneEqualsGrowingByTwo) {
    auto a = gridMesh(5);
    a->faces[24].flags |= Mesh::kSelected;  // a face of the centre square
    // The copy is made after the face is selected, so both meshes start from the same selection.
    auto b = a->copy();
    ASSERT_TRUE(a->growSelection(2));
    ASSERT_TRUE(b->growSelection(1));
    ASSERT_TRUE(b->growSelection(1));
    EXPECT_EQ(selection(*a), selection(*b));
    // These two bounds keep the comparison above meaningful. Growth that did nothing, or that
    // filled the grid at once, would make both selections equal as well.
    EXPECT_GT(a->selectedFaceCount(), 1u);
    EXPECT_LT(a->selectedFaceCount(), a->faces.size());
}

TEST(MeshSelection, ShrinkDeselectsFacesTouchingUnselectedOnes) {
    auto m = gridMesh(2);
    m->faces[0].flags |= Mesh::kSelected;
    ASSERT_TRUE(m->shrinkSelection(1));
    EXPECT_EQ(m->selectedFaceCount(), 0u);
    // All selected: nothing touches an unselected face.
    m->invertSelection();
    ASSERT_TRUE(m->shrinkSelection(1));
    EXPECT_EQ(m->selectedFaceCount(), m->faces.size());
    // Growing by zero rings succeeds, whereas an empty mesh makes both calls return false.
    ASSERT_TRUE(m->growSelection(0));
    Mesh empty;
    EXPECT_FALSE(empty.growSelection(1));
    EXPECT_FALSE(empty.shrinkSelection(1));
    m->clearSelection();
    EXPECT_EQ(m->selectedFaceCount(), 0u);
}

TEST(MeshPick, FindsTheNearestFaceAheadOfTheOrigin) {
    // The same triangle (below the diagonal of the unit square) at z = 1 (face 0) and z = 3
    // (face 1).
    auto m = makeMesh({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 3}, {1, 0, 3}, {1, 1, 3}},
                      {{0, 1, 2}, {3, 4, 5}});
    vector3<float> hit(-1, -1, -1);
    EXPECT_EQ(m->pick({0.7f, 0.2f, 0}, {0.7f, 0.2f, 10}, hit), 0);
    EXPECT_NEAR(hit.z, 1, 1e-6);
    EXPECT_NEAR(hit.x, 0.7, 1e-6);
    // Starting at z = 2 puts face 0 behind the origin. A pick that treated the two points as an
    // endless line would still report it.
    EXPECT_EQ(m->pick({0.7f, 0.2f, 2}, {0.7f, 0.2f, 10}, hit), 1);
    EXPECT_NEAR(hit.z, 3, 1e-6);
    // A miss returns -1 and leaves the output point alone, so a caller has to test the index
    // before using the point.
    EXPECT_EQ(m->pick({5, 5, 0}, {5, 5, 10}, hit), -1);
    EXPECT_NEAR(hit.z, 3, 1e-6);  // untouched by a miss
}

}  // namespace mesh_operations_test
}  // namespace orb
