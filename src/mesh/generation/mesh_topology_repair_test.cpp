#include "mesh/generation/mesh_topology_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace mesh_topology_repair_test {

using Faces = std::vector<std::array<std::uint32_t, 3>>;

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
    const Case cases[] = {
        {"lone triangle", {{0, 1, 2}}, {1}, "floating faces detected - fixed\n"},
        {"duplicate, same orientation",
         {{0, 1, 2}, {0, 1, 2}},
         {1, 1},
         "duplicate faces detected - fixed\n"},
        {"duplicate, opposite orientation",
         {{0, 1, 2}, {2, 1, 0}},
         {1, 1},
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
        EXPECT_EQ(log.out(), c.lines);
    }
}

TEST(CmdFixMesh, RemovesTheMarkedFacesAsOneUndoableEdit) {
    // A textured, coloured grid of 8 faces with a lone triangle, a duplicate of face 3 and a face
    // repeating a vertex added.
    auto mesh = mesh_test::gridMesh(2);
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
    const auto before = arraysOf(*model->mesh());

    testing::LogCapture log;
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    // Face 3 and its duplicate, the null face, then the lone face and face 2, which shared only
    // its diagonal with face 3 and floats once that is gone.
    const std::vector<std::uint8_t> marks{0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(job.marks(), marks);
    EXPECT_EQ(job.apply(), 5u);
    EXPECT_THAT(log.out(), ::testing::HasSubstr("total 5 faces removed\n"));
    const auto after = arraysOf(*model->mesh());
    EXPECT_EQ(std::get<1>(after).size(), 6u);
    // The lone triangle's vertices and grid corner (2, 0) went with their faces.
    EXPECT_EQ(std::get<0>(after).size(), 8u);
    EXPECT_EQ(model->undoDepth(), 1u);

    ASSERT_TRUE(model->undo());
    EXPECT_TRUE(arraysOf(*model->mesh()) == before);
    ASSERT_TRUE(model->redo());
    EXPECT_TRUE(arraysOf(*model->mesh()) == after);
}

TEST(CmdFixMesh, ReportsTheCountOfRemovedFaces) {
    Faces seven;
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

    auto model = modelOf({{0, 1, 2}, {3, 4, 0}}, 5);
    CmdFixMesh job(model.get());
    job.analyze(ProgressCallback());
    model->mesh()->faces.pop_back();
    EXPECT_THROW((void)job.apply(), std::runtime_error);
    EXPECT_EQ(model->mesh()->faces.size(), 1u);
    EXPECT_EQ(model->undoDepth(), 0u);
}

}  // namespace mesh_topology_repair_test
}  // namespace orb
