#include "mesh/generation/mesh_statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/internal/edge_ring_table.h"
#include "mesh/generation/mesh_topology_repair.h"

namespace orb {
namespace mesh_statistics_test {

using Counts = CmdMeshStatistics::Counts;
using Faces = std::vector<std::array<std::uint32_t, 3>>;

std::shared_ptr<MeshModel> modelOf(const std::vector<mesh_test::P>& points, const Faces& faces) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::makeMesh(points, faces));
    return model;
}

// Five vertices in general position.
const std::vector<mesh_test::P> kPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 3, 1}};

Counts countsOf(const std::shared_ptr<MeshModel>& model, std::vector<std::uint8_t>* problems) {
    CmdMeshStatistics job(model.get());
    job.analyze(ProgressCallback());
    if (problems) {
        *problems = job.problemFaces();
    }
    return job.counts();
}

TEST(CmdMeshStatistics, CountsTheDefectsOfSmallMeshes) {
    struct Case {
        const char* what;
        std::vector<mesh_test::P> points;
        Faces faces;
        // faces, vertices, out of range, free, similar, duplicate, zero, degenerate, open,
        // multiple, flipped, components
        std::array<std::uint64_t, 12> counts;
        std::vector<std::uint8_t> problems;
    };
    const Case cases[] = {
        {"empty", {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"lone triangle", kPoints, {{0, 1, 2}}, {1, 5, 0, 2, 0, 0, 0, 0, 3, 0, 0, 1}, {1}},
        {"opposite pair",
         kPoints,
         {{0, 1, 2}, {2, 1, 0}},
         {2, 5, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1},
         {1, 1}},
        {"identical pair",
         kPoints,
         {{0, 1, 2}, {1, 2, 0}},
         {2, 5, 0, 2, 0, 1, 0, 0, 0, 0, 3, 1},
         {1, 1}},
        // The self edge (0, 0) is open; 0-1 and 1-0 are one edge run both ways.
        {"zero face", kPoints, {{0, 0, 1}}, {1, 5, 0, 3, 0, 0, 1, 1, 1, 0, 0, 1}, {1}},
        {"three vertices at one place",
         {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
         {},
         {0, 4, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0},
         {}},
        {"index -1", kPoints, {{0, 1, 0xFFFFFFFFu}}, {1, 5, 1, 3, 0, 0, 0, 1, 3, 0, 0, 1}, {1}},
        {"flat face is degenerate",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
         {{0, 1, 2}},
         {1, 3, 0, 0, 0, 0, 0, 1, 3, 0, 0, 1},
         {1}},
        {"three faces on an edge, two components",
         kPoints,
         {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}, {2, 3, 4}},
         {4, 5, 0, 0, 0, 0, 0, 0, 9, 1, 0, 2},
         {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> problems;
        const Counts n = countsOf(modelOf(c.points, c.faces), &problems);
        const std::array<std::uint64_t, 12> got{
            n.totalFaces,      n.totalVertices,  n.outOfRangeIndices, n.freeVertices,
            n.similarVertices, n.duplicateFaces, n.zeroFaces,         n.degenerateFaces,
            n.openEdges,       n.multipleEdges,  n.flippedNormals,    n.connectedComponents};
        EXPECT_EQ(got, c.counts);
        EXPECT_EQ(problems, c.problems);
    }
}

TEST(CmdMeshStatistics, FlagsTheFacesTopologyRepairRemoves) {
    auto mesh = mesh_test::gridMesh(4);
    mesh->faces.push_back(mesh->faces[5]);
    mesh->faces.push_back({{0, 6, 6}, 0});
    mesh->faces.push_back({{7, 1, 2}, 0});  // face 2 rotated: a duplicate too
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    CmdMeshStatistics stats(model.get());
    testing::LogCapture log;
    stats.analyze(ProgressCallback());
    EXPECT_THAT(log.out(), ::testing::Not(::testing::HasSubstr("detected")));
    CmdFixMesh fix(model.get());
    fix.analyze(ProgressCallback());
    EXPECT_EQ(stats.problemFaces(), fix.marks());
    // The two copies and the null face; faces 2 and 5 themselves stay.
    std::vector<std::uint8_t> expected(35, 0);
    expected[32] = expected[33] = expected[34] = 1;
    EXPECT_EQ(fix.marks(), expected);
}

// Two faces joined through one edge only, for each edge number that edge has in either face (the
// pair (a, b, c), (c, d, a) shares edge 2 of both): one component. Faces that share a vertex and
// no edge stay two.
TEST(CmdMeshStatistics, FacesJoinThroughEachOfTheirThreeEdges) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Edge i of the first face runs 0 -> 1, edge j of the second 1 -> 0.
            std::array<std::uint32_t, 3> first{}, second{};
            first[std::size_t(i)] = 0;
            first[std::size_t((i + 1) % 3)] = 1;
            first[std::size_t((i + 2) % 3)] = 2;
            second[std::size_t(j)] = 1;
            second[std::size_t((j + 1) % 3)] = 0;
            second[std::size_t((j + 2) % 3)] = 3;
            SCOPED_TRACE("edge " + std::to_string(i) + " of the first, " + std::to_string(j) +
                         " of the second");
            const Counts n = countsOf(modelOf(kPoints, {first, second}), nullptr);
            EXPECT_EQ(n.connectedComponents, 1u);
            EXPECT_EQ(n.openEdges, 4u);
        }
    }
    EXPECT_EQ(countsOf(modelOf(kPoints, {{0, 1, 2}, {2, 3, 4}}), nullptr).connectedComponents, 2u);
    // Components join through chains: the middle face shares edge 2 with one neighbour and edge
    // 0 with the other.
    EXPECT_EQ(
        countsOf(modelOf(kPoints, {{0, 1, 2}, {2, 3, 0}, {3, 2, 4}}), nullptr).connectedComponents,
        1u);
}

TEST(CmdMeshStatistics, ComponentsOfAManyFacedGridAreCounted) {
    // Two separate grids side by side (a second copy shifted by the vertex count).
    auto mesh = mesh_test::gridMesh(60);
    const auto n = static_cast<std::uint32_t>(mesh->vertices.size());
    const std::size_t faces = mesh->faces.size();
    for (std::size_t f = 0; f < faces; ++f) {
        Mesh::Face copy = mesh->faces[f];
        for (auto& v : copy.v) {
            v += n;
        }
        mesh->faces.push_back(copy);
    }
    mesh->vertices.insert(mesh->vertices.end(), mesh->vertices.begin(), mesh->vertices.end());
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    const Counts c = countsOf(model, nullptr);
    EXPECT_EQ(c.connectedComponents, 2u);
    EXPECT_EQ(c.similarVertices, n);
    EXPECT_EQ(c.openEdges, 2u * 4 * 60);
}

TEST(CmdMeshStatistics, FaceEdgeArithmeticHoldsPastTwoToThe31) {
    // From 715 827 883 faces on, 3 F no longer fits a signed 32-bit count: the edge list's
    // positions and size stay exact in 64 bits up to the largest face count the table takes.
    struct Case {
        std::uint64_t face;
        int edge;
        std::uint64_t index;
    };
    const Case cases[] = {
        {715827882, 2, 2147483648},  // 3 F - 1 = 2^31 - 1 ... + 2 = 2^31: first past int32
        {715827883, 0, 2147483649},
        {internal::EdgeRingTable::kMaxFaces, 0, 6442450941},
        {internal::EdgeRingTable::kMaxFaces - 1, 2, 6442450940},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::faceEdgeIndex(c.face, c.edge), c.index) << c.face;
        EXPECT_GT(internal::faceEdgeIndex(c.face, c.edge), 0u);
    }
    static_assert(internal::EdgeRingTable::kMaxFaces == 2147483647u);
}

TEST(CmdMeshStatistics, ReportsCountsAndTimings) {
    auto model = modelOf(kPoints, {{0, 1, 2}});
    CmdMeshStatistics job(model.get());
    testing::LogCapture log;
    job.analyze(ProgressCallback());
    EXPECT_THAT(log.out(),
                ::testing::MatchesRegex("timings: out_of_range: [0-9.e-]+ vertices_free: [0-9.e-]+ "
                                        "vertices_similar: [0-9.e-]+ faces_duplicate: [0-9.e-]+ "
                                        "faces_zero: [0-9.e-]+ faces_degenerate: [0-9.e-]+ "
                                        "edge_statistics: [0-9.e-]+ components: [0-9.e-]+\n"));
    EXPECT_EQ(job.report(),
              "total faces:\t\t1\ntotal vertices:\t\t5\n\nout of range indices:\t0\n"
              "free vertices:\t\t2\nsimilar vertices:\t0\nduplicate faces:\t\t0\n"
              "zero faces:\t\t0\ndegenerated faces:\t\t0\nopen edges:\t\t3\n"
              "multiple edges:\t\t0\nflipped normals:\t\t0\n\nconnected components:\t1\n");
}

TEST(CmdMeshStatistics, RefusesAMissingModel) {
    CmdMeshStatistics job(nullptr);
    EXPECT_FALSE(job.hasModel());
    EXPECT_THROW(job.analyze(ProgressCallback()), null_model);
}

TEST(CmdMeshStatistics, SortsPositionsWithNaNWithoutHarm) {
    const float nan = std::nanf("");
    auto model = modelOf({{nan, 0, 0}, {1, 1, 1}, {nan, 0, 0}, {1, 1, 1}, {0, nan, 2}}, {});
    const Counts c = countsOf(model, nullptr);
    EXPECT_EQ(c.similarVertices, 1u);  // NaN equals nothing, not even NaN
}

}  // namespace mesh_statistics_test
}  // namespace orb
