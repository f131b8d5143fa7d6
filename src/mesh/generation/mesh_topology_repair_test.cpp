/*
 * Checks which faces CmdFixMesh marks, what it prints, and what becomes of the mesh and the undo
 * stack. The tests build small meshes with known defects, run analyze, compare the marks or the
 * captured log, and call apply where the removal itself matters. Small face lists are compared
 * with hand-written marks. The closed octahedron is judged by measure instead, through area,
 * volume and closedness, because which copy of a duplicated face survives depends on its
 * neighbours.
 */
#include "mesh/generation/mesh_topology_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace mesh_topology_repair_test {

using Faces = std::vector<std::array<std::uint32_t, 3>>;

// Puts vertex i at (i % 5, i / 5, i % 3) with integer division, so vertex 7 lies at (2, 1, 1) and
// no two vertices share a position. The faces go in as given: their indices may lie beyond the
// vertex count, which the out-of-range cases rely on.
std::shared_ptr<MeshModel> modelOf(const Faces& faces, std::uint32_t vertices) {
    std::vector<mesh_test::P> points;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        points.push_back(
            {static_cast<float>(i % 5), static_cast<float>(i / 5), static_cast<float>(i % 3)});
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::makeMesh(points, faces));
    return model;
}

// A consistently oriented closed tetrahedron on vertices 0 to 3.
const Faces kTetrahedron = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};

// The four arrays of a mesh, copied for a whole comparison.
auto arraysOf(const Mesh& m) {
    return std::make_tuple(m.vertices, m.faces, m.texVertices, m.texFaces);
}

// Each edge of the tetrahedron is run once in either direction, so no rule applies. apply then has
// to return before it pushes a command, which the undo depth of 0 shows.
TEST(CmdFixMesh, LeavesAClosedManifoldAlone) {
    auto model = modelOf(kTetrahedron, 4);
    testing::LogCapture log;
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    EXPECT_EQ(job.marks(), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(job.apply(), 0u);
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(model->undoDepth(), 0u);
}

TEST(CmdFixMesh, MarksEachKindOfDefect) {
    struct Case {
        const char* what;
        Faces faces;
        std::vector<std::uint8_t> marks;
        std::string lines;
    };
    // The rules run one after another, so one removal can expose the next defect. Faces (0, 1, 2)
    // and (0, 1, 3) run edge 0-1 the same way: the lower-numbered one goes, and the other, left
    // without a neighbour, goes as floating. With (1, 0, 4) added the edge has three faces; face 0
    // goes, and the two that remain run the edge in opposite directions and stay.
    const Case cases[] = {
        {"lone triangle", {{0, 1, 2}}, {1}, "floating faces detected - fixed\n"},
        // One copy is kept, and then floats alone.
        {"duplicate, same orientation",
         {{0, 1, 2}, {0, 1, 2}},
         {1, 1},
         "duplicate faces detected - fixed\nfloating faces detected - fixed\n"},
        {"duplicate, opposite orientation",
         {{0, 1, 2}, {2, 1, 0}},
         {1, 1},
         "duplicate faces detected - fixed\nfloating faces detected - fixed\n"},
        // Beside a face, the copy kept is the one that runs the shared edge against it.
        {"duplicate pair beside a face that agrees with the first",
         {{0, 1, 2}, {2, 1, 0}, {1, 0, 3}},
         {0, 1, 0},
         "duplicate faces detected - fixed\n"},
        {"duplicate pair beside a face that agrees with the second",
         {{0, 1, 2}, {2, 1, 0}, {0, 1, 3}},
         {1, 0, 0},
         "duplicate faces detected - fixed\n"},
        {"three faces on an edge, the later two opposite",
         {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}},
         {1, 0, 0},
         "multiple edges detected - fixed\n"},
        {"two faces running their edge the same way",
         {{0, 1, 2}, {0, 1, 3}},
         {1, 1},
         "flipped normals detected - fixed\nfloating faces detected - fixed\n"},
        {"null face beside a consistent pair",
         {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}},
         {1, 0, 0},
         "null faces detected - fixed\n"},
        {"null face does not make its edge multiple",
         {{0, 1, 1}, {0, 1, 2}, {1, 0, 3}},
         {1, 0, 0},
         "null faces detected - fixed\n"},
        {"out-of-range indices are only compared",
         {{0, 1, 1000}, {1, 0, 1000}, {0, 1, 0xFFFFFFFFu}},
         {1, 0, 0},
         "duplicate faces detected - fixed\n"},
        {"out-of-range indices, no neighbour",
         {{0, 1, 1000}, {1, 0, 1000}, {0, 2, 0xFFFFFFFFu}},
         {1, 1, 1},
         "duplicate faces detected - fixed\nfloating faces detected - fixed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = modelOf(c.faces, 5);
        testing::LogCapture log;
        CmdFixMesh job(model.get());
        job.analyze(ProgressCallback());
        EXPECT_EQ(job.marks(), c.marks);
        // The whole log is compared, so an extra line or another order of the lines fails too.
        EXPECT_EQ(log.out(), c.lines);
    }
}

TEST(CmdFixMesh, RemovesTheMarkedFacesAsOneUndoableEdit) {
    // A textured, coloured grid of 8 faces with a lone triangle, a duplicate of face 3 and a face
    // repeating a vertex added.
    auto mesh = mesh_test::gridMesh(2);
    // Taken before the three vertices are added, so it is the index of the first of them: 9, after
    // the grid's own 9 vertices.
    const auto lone = static_cast<std::uint32_t>(mesh->vertices.size());
    for (int i = 0; i < 3; ++i) {
        Mesh::Vertex v;
        v.position = {7.0f + static_cast<float>(i), 7.0f, 1.0f};
        v.color = {1, 2, static_cast<std::uint8_t>(i)};
        mesh->vertices.push_back(v);
    }
    mesh->faces.push_back({{lone, lone + 1, lone + 2}, 0});
    mesh->faces.push_back(mesh->faces[3]);
    mesh->faces.push_back({{0, 4, 4}, 1});
    mesh->faces[2].flags = 9;
    mesh_test::addTexture(*mesh, [](std::size_t f) { return static_cast<std::int32_t>(f % 2); });
    mesh->hasVertexColors = true;
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    // std::make_tuple copies the arrays, so this snapshot stays fixed while apply, undo and redo
    // change the model.
    const auto before = arraysOf(*model->mesh());

    testing::LogCapture log;
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    // The duplicate of face 3 (face 3 itself stays), the null face and the lone face.
    const std::vector<std::uint8_t> marks{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(job.marks(), marks);
    EXPECT_EQ(job.apply(), 3u);
    EXPECT_THAT(log.out(), ::testing::HasSubstr("total 3 faces removed\n"));
    const auto after = arraysOf(*model->mesh());
    EXPECT_EQ(std::get<1>(after).size(), 8u);
    // The lone triangle's vertices went with their face; the grid keeps all of its own.
    EXPECT_EQ(std::get<0>(after).size(), 9u);
    // Three faces went but the depth is 1: a single undo has to bring back all of them, with their
    // vertices and texture arrays.
    EXPECT_EQ(model->undoDepth(), 1u);

    ASSERT_TRUE(model->undo());
    EXPECT_TRUE(arraysOf(*model->mesh()) == before);
    ASSERT_TRUE(model->redo());
    EXPECT_TRUE(arraysOf(*model->mesh()) == after);
}

// The octahedron of the unit axis points, faces turned outward.
const std::vector<mesh_test::P> kOctahedronPoints = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
const Faces kOctahedron = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                           {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};

struct Measures {
    double area = 0;
    double volume = 0;   // signed: positive for outward faces
    bool closed = true;  // every edge run by exactly two faces, one each way
};

// Needs face indices within the vertex array, since positions are read through them. A mesh
// without faces comes out closed, with area and volume 0.
Measures measure(const Mesh& mesh) {
    Measures m;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Mesh::Face& f : mesh.faces) {
        std::array<std::array<double, 3>, 3> p{};
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& v = mesh.vertices[f.v[c]].position;
            p[c] = {v.x, v.y, v.z};
            // Counts directed edges: face (0, 2, 4) adds 0-2, 2-4 and 4-0, and in a closed mesh
            // its neighbours add the three reverses.
            ++directed[{f.v[c], f.v[(c + 1) % 3]}];
        }
        const std::array<double, 3> a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const std::array<double, 3> b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                      a[0] * b[1] - a[1] * b[0]};
        m.area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
        // One sixth of p0 · n is the signed volume of the tetrahedron between the origin and the
        // face. For (1, 0, 0), (0, 1, 0), (0, 0, 1) n is (1, 1, 1), which adds 1/6, and eight such
        // faces give 4/3. The sum is the enclosed volume only for a closed mesh.
        m.volume += (p[0][0] * n[0] + p[0][1] * n[1] + p[0][2] * n[2]) / 6;
    }
    for (const auto& [edge, count] : directed) {
        // A repeated face raises a count to 2 and a hole leaves an edge without its reverse;
        // either clears the flag for good.
        const auto back = directed.find({edge.second, edge.first});
        m.closed = m.closed && count == 1 && back != directed.end() && back->second == 1;
    }
    return m;
}

// A closed mesh with a face repeated (copied, copied twice, turned over, before or after the
// original) comes back as it was: closed, with the octahedron's area 4 sqrt 3 and volume 4/3.
TEST(CmdFixMesh, KeepsOneCopyOfADuplicatedFaceSoAClosedMeshStaysClosed) {
    // Face 3 is (3, 0, 4). turned is (4, 0, 3), the opposite orientation; rotated is (0, 4, 3),
    // the same orientation begun at another vertex.
    const std::array<std::uint32_t, 3> face = kOctahedron[3];
    const std::array<std::uint32_t, 3> turned{face[2], face[1], face[0]};
    const std::array<std::uint32_t, 3> rotated{face[1], face[2], face[0]};
    struct Case {
        const char* what;
        Faces before;  // put ahead of the octahedron's faces
        Faces after;   // put after them
    };
    // With the turned copy in front, simply keeping the first of the group would leave three edges
    // run twice the same way. These cases pass only if the copy that agrees with the neighbours
    // wins.
    const Case cases[] = {
        {"copied after", {}, {face}},
        {"copied before", {face}, {}},
        {"copied twice, once rotated", {}, {rotated, face}},
        {"turned over, after", {}, {turned}},
        {"turned over, before", {turned}, {}},
        {"turned over and copied, before", {turned, face}, {}},
    };
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::makeMesh(kOctahedronPoints, kOctahedron));
    const Measures reference = measure(*model->mesh());
    ASSERT_TRUE(reference.closed);
    // measure is itself checked against the exact values first, because the cases below are judged
    // by it.
    ASSERT_NEAR(reference.area, 4 * std::sqrt(3.0), 1e-6);
    ASSERT_NEAR(reference.volume, 4.0 / 3, 1e-6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Faces faces = c.before;
        faces.insert(faces.end(), kOctahedron.begin(), kOctahedron.end());
        faces.insert(faces.end(), c.after.begin(), c.after.end());
        model = std::make_shared<MeshModel>();
        model->setMesh(mesh_test::makeMesh(kOctahedronPoints, faces));
        testing::LogCapture log;
        CmdFixMesh job(model.get());
        job.analyze(ProgressCallback());
        EXPECT_EQ(job.apply(), faces.size() - kOctahedron.size());
        // Cutting at "total" drops the line apply prints. That a single line remains shows that
        // the copies are gone before the rules for multiple edges and flipped normals look at the
        // edges they share.
        EXPECT_EQ(log.out().substr(0, log.out().find("total")),
                  "duplicate faces detected - fixed\n");
        const Mesh& mesh = *model->mesh();
        EXPECT_EQ(mesh.faces.size(), kOctahedron.size());
        EXPECT_EQ(mesh.vertices.size(), kOctahedronPoints.size());
        const Measures m = measure(mesh);
        EXPECT_TRUE(m.closed);
        EXPECT_NEAR(m.area, reference.area, 1e-9);
        EXPECT_NEAR(m.volume, reference.volume, 1e-9);
    }
}

TEST(CmdFixMesh, ReportsTheCountOfRemovedFaces) {
    Faces seven;
    // Triangle i uses vertices 3i to 3i + 2, up to 20 for i = 6, so no two triangles share an edge
    // and all seven float. Their 21 vertices go with them, which leaves the mesh empty.
    for (std::uint32_t i = 0; i < 7; ++i) {
        seven.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    auto model = modelOf(seven, 21);
    testing::LogCapture log;
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    EXPECT_EQ(job.apply(), 7u);
    EXPECT_THAT(log.out(), ::testing::EndsWith("total 7 faces removed\n"));
    EXPECT_TRUE(model->mesh()->faces.empty());
    EXPECT_TRUE(model->mesh()->vertices.empty());
}

TEST(CmdFixMesh, RefusesAMissingModelAndAChangedMesh) {
    CmdFixMesh none(nullptr);
    EXPECT_FALSE(none.hasModel());
    EXPECT_THROW(none.analyze(ProgressCallback()), null_model);

    // The two faces share vertex 0 but no edge, so both are marked as floating. The face left
    // after pop_back therefore still counts as marked, and apply gets as far as its size check.
    auto model = modelOf({{0, 1, 2}, {3, 4, 0}}, 5);
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    // Changes the mesh through the shared pointer, without a command: marks_ keeps 2 entries
    // against 1 face, and the undo depth stays 0.
    model->mesh()->faces.pop_back();
    EXPECT_THROW((void)job.apply(), std::runtime_error);
    EXPECT_EQ(model->mesh()->faces.size(), 1u);
    EXPECT_EQ(model->undoDepth(), 0u);
}

}  // namespace mesh_topology_repair_test
}  // namespace orb
