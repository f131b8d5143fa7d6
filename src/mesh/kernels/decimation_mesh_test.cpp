/*
 * Builds meshes of at most six vertices by hand and checks DecimationMesh's adjacency lists,
 * neighbour and link queries, edge contraction, compaction and normals against results worked out
 * on paper. Most cases obtain their mesh from decimationMeshOf, while the colour and normal cases
 * fill the records themselves and then call buildAdjacency. Expected lists are compared as exact
 * sequences, so changing the insertion order or the order of a walk breaks them even when the set
 * of faces stays right.
 */
#include "mesh/kernels/decimation_mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace orb {
namespace decimation_mesh_test {

using DecimationFaces = std::vector<std::uint32_t>;

// A mesh of `vertexCount` vertices at (i, i², 0) and the given faces, adjacency built.
DecimationMesh decimationMeshOf(std::uint32_t vertexCount,
                                const std::vector<std::array<std::uint32_t, 3>>& faces) {
    DecimationMesh m(vertexCount, faces.size());
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        // The points lie on a parabola, so no three are collinear and a face with distinct corners
        // always has area.
        m.vertices()[i].position = {float(i), float(i * i), 0};
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        m.faces()[f].corners = faces[f];
    }
    // This sets the flags and the lists, so a test that kills a vertex or removes a face must do
    // so on the returned mesh.
    m.buildAdjacency();
    return m;
}

bool decimationFaceLive(const DecimationMesh& m, std::uint32_t f) {
    return (m.faces()[f].flags & DecimationMesh::kLive) != 0;
}

TEST(DecimationMesh, AdjacencyListsFacesNewestFirstAndDropsBrokenFaces) {
    // Face 2 repeats a corner, face 3 names a vertex that is not there.
    DecimationMesh m = decimationMeshOf(5, {{0, 1, 2}, {0, 2, 3}, {1, 1, 3}, {0, 3, 5}, {0, 3, 4}});
    EXPECT_EQ(m.facesOfVertex(0), (DecimationFaces{4, 1, 0}));
    // Face 3 names vertex 3 validly but also 5, one past the last index, so it must be missing
    // here as well: a bad corner drops the face from all lists.
    EXPECT_EQ(m.facesOfVertex(3), (DecimationFaces{4, 1}));
    EXPECT_EQ(m.facesOfVertex(1), (DecimationFaces{0}));
    EXPECT_FALSE(decimationFaceLive(m, 2));
    EXPECT_FALSE(decimationFaceLive(m, 3));
    EXPECT_TRUE(decimationFaceLive(m, 4));
    for (const auto& v : m.vertices()) {
        EXPECT_EQ(v.flags, DecimationMesh::kLive);
    }
}

TEST(DecimationMesh, NeighboursInFirstSeenOrderAndSharedFacesInListOrder) {
    // A fan around 0: faces 0..3 = (0,1,2), (0,2,3), (0,3,4), (0,4,1).
    DecimationMesh m = decimationMeshOf(5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    // The stale 99 shows that the query replaces the contents instead of appending.
    std::vector<std::uint32_t> out{99};
    m.neighboursOfVertex(0, out);
    // List of 0: faces 3, 2, 1, 0.
    EXPECT_EQ(out, (DecimationFaces{4, 1, 3, 2}));
    m.neighboursOfVertex(2, out);
    // Vertex 2 lists faces 1, 0: (0,2,3) yields 0 and 3, then (0,1,2) adds only 1.
    EXPECT_EQ(out, (DecimationFaces{0, 3, 1}));
    m.sharedFaces(0, 2, out);
    EXPECT_EQ(out, (DecimationFaces{1, 0}));
    // Both 1 and 3 are neighbours of 0, yet no face holds the two together.
    m.sharedFaces(1, 3, out);
    EXPECT_TRUE(out.empty());
}

TEST(DecimationMesh, LinkConditionRefusesACommonNeighbourOutsideTheEdgesFaces) {
    struct Case {
        const char* what;
        std::vector<std::array<std::uint32_t, 3>> faces;
        bool allowed;
    };
    // u = 0, w = 1.
    const Case cases[] = {
        {"edge of two faces", {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}}, true},
        // 3 is a neighbour of both through faces (1,3,2) and (0,4,3), but no face holds 0, 1, 3.
        {"common neighbour off the edge", {{0, 1, 2}, {1, 3, 2}, {0, 4, 3}}, false},
        {"same without the closing face", {{0, 1, 2}, {1, 3, 2}, {0, 4, 2}}, true},
        {"w without faces", {{0, 2, 3}}, true},
    };
    for (const Case& c : cases) {
        DecimationMesh m = decimationMeshOf(5, c.faces);
        EXPECT_EQ(m.canCollapse(0, 1), c.allowed) << c.what;
    }
}

TEST(DecimationMesh, CollapseRemovesSharedFacesAndHandsTheRestToTheSurvivor) {
    // Two fans meeting at the edge (0, 1): faces 0 and 1 hold both.
    DecimationMesh m = decimationMeshOf(6, {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {1, 3, 5}, {1, 5, 2}});
    CollapseRecord r;
    m.prepareCollapse(0, 1, r, {0.5f, 0.5f, 0});
    // Vertex 0 lists faces 2, 1, 0 and vertex 1 lists 4, 3, 1, 0; the shared pair follows the
    // survivor's order.
    EXPECT_EQ(r.removedFaces, (DecimationFaces{1, 0}));
    EXPECT_EQ(r.keptFaces, (DecimationFaces{2, 4, 3}));
    EXPECT_EQ(r.wFacesStart, 1u);
    EXPECT_EQ(r.offset, (vector3<float>{0.5f, 0.5f, 0}));
    // Preparing counts in the face tags, and the counters must be back at zero afterwards.
    for (const auto& f : m.faces()) {
        EXPECT_EQ(f.tag, 0);
    }
    m.applyCollapse(r);
    EXPECT_FALSE(decimationFaceLive(m, 0));
    EXPECT_FALSE(decimationFaceLive(m, 1));
    EXPECT_EQ(m.vertices()[1].flags & DecimationMesh::kLive, 0);
    EXPECT_EQ(m.vertices()[0].position, (vector3<float>{0.5f, 0.5f, 0}));
    EXPECT_EQ(m.faces()[3].corners, (std::array<std::uint32_t, 3>{0, 3, 5}));
    EXPECT_EQ(m.faces()[4].corners, (std::array<std::uint32_t, 3>{0, 5, 2}));
    // Kept faces 4 and 3 are linked at the head in that order, so the list grows from 2 to 4, 2
    // and then 3, 4, 2.
    EXPECT_EQ(m.facesOfVertex(0), (DecimationFaces{3, 4, 2}));
    // The third corner of a removed face must lose it too: vertex 2 listed 4, 2, 0 before.
    EXPECT_EQ(m.facesOfVertex(2), (DecimationFaces{4, 2}));
    EXPECT_EQ(m.facesOfVertex(3), (DecimationFaces{3}));
}

TEST(DecimationMesh, ColourWeighsTheNearerEndpointMoreAndWrapsModulo256) {
    // u at (0,0,0), w at (4,0,0).
    struct Case {
        std::uint8_t cu, cw;
        float x;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0, 200, 0, 0},     // at u: u's colour
        {0, 200, 4, 200},   // at w: w's colour
        {0, 200, 1, 20},    // du = 1, dw = 9: (200·1 + 0·9) / 10
        {250, 10, 2, 130},  // halfway: the mean, whatever the wrap of the stored change
        {9, 10, 2, 9},      // truncated: 9.5 -> 9
    };
    for (const Case& c : cases) {
        DecimationMesh m(2, 1);
        m.vertices()[1].position = {4, 0, 0};
        m.vertices()[0].color = {c.cu, c.cu, c.cu};
        m.vertices()[1].color = {c.cw, c.cw, c.cw};
        m.faces()[0].corners = {0, 1, 1};  // dead: the colour needs no faces
        m.buildAdjacency();
        CollapseRecord r;
        m.prepareCollapse(0, 1, r, {c.x, 0, 0});
        // The change is stored modulo 256: from 250 to 130 is -120, kept as 136, and 250 + 136 =
        // 386 wraps back to 130.
        EXPECT_EQ(r.colorChange[0], std::uint8_t(c.expected - c.cu)) << int(c.cu) << " " << c.x;
        m.applyCollapse(r);
        EXPECT_EQ(m.vertices()[0].color[2], c.expected) << int(c.cu) << " " << c.x;
    }
    // Both endpoints at the placement: the truncated mean.
    DecimationMesh same(2, 0);
    // The last channel sums to 509, which does not fit in a byte, so the mean has to be formed in
    // a wider type: 254.5 truncates to 254.
    same.vertices()[0].color = {1, 0, 255};
    same.vertices()[1].color = {2, 255, 254};
    same.buildAdjacency();
    CollapseRecord r;
    same.prepareCollapse(0, 1, r, {0, 0, 0});
    same.applyCollapse(r);
    EXPECT_EQ(same.vertices()[0].color, (std::array<std::uint8_t, 3>{1, 127, 254}));
}

TEST(DecimationMesh, CompactionMovesLiveVerticesDownAndRenumbersTheirFaces) {
    DecimationMesh m = decimationMeshOf(5, {{2, 3, 4}, {0, 3, 4}, {4, 3, 2}});
    // Unlinking face 1 first leaves vertex 0 with an empty list, so no live face refers to a
    // vertex killed below.
    m.removeFace(1);
    m.vertices()[0].flags = 0;  // left without faces, killed as the caller does
    m.vertices()[1].flags = 0;
    m.compactVertices();
    ASSERT_EQ(m.vertices().size(), 3u);
    EXPECT_EQ(m.vertices()[0].position, (vector3<float>{2, 4, 0}));
    EXPECT_EQ(m.vertices()[2].position, (vector3<float>{4, 16, 0}));
    EXPECT_EQ(m.vertices()[1].flags, DecimationMesh::kLive);
    // Old vertices 2, 3, 4 become 0, 1, 2.
    EXPECT_EQ(m.faces()[0].corners, (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(m.faces()[2].corners, (std::array<std::uint32_t, 3>{2, 1, 0}));
    // Corners 3 and 4 are now past the end of the vertex array, so readers must test a face's live
    // bit before following its corners.
    EXPECT_EQ(m.faces()[1].corners, (std::array<std::uint32_t, 3>{0, 3, 4}));  // dead: as it was
    EXPECT_EQ(m.facesOfVertex(1), (DecimationFaces{2, 0}));
}

TEST(DecimationMesh, NormalOfATinyFaceIsZeroBelowTheLengthLimit) {
    // Cross product length a² against 1e-20.
    for (const auto& [a, zero] : {std::pair{1.01e-10, false}, std::pair{0.99e-10, true}}) {
        DecimationMesh m(3, 1);
        m.vertices()[1].position = {float(a), 0, 0};
        m.vertices()[2].position = {0, float(a), 0};
        m.faces()[0].corners = {0, 1, 2};
        m.buildAdjacency();
        // The squares are about 1.02e-20 and 0.98e-20, either side of the limit by 2%, far more
        // than float rounding of a can shift them.
        EXPECT_EQ(m.faceNormal(0, true).z, zero ? 0.0 : 1.0) << a;
        // The area has no such cut-off: the smaller face still reports about 4.9e-21.
        EXPECT_NEAR(m.faceArea(0), a * a / 2, a * a * 1e-6);
    }
}

TEST(DecimationMesh, RefusesCountsThatCollideWithNone) {
    // kNone is the smallest count refused. Expecting std::length_error, not std::bad_alloc, means
    // the count must be checked before storage for some four billion faces is requested.
    EXPECT_THROW(DecimationMesh(0, DecimationMesh::kNone), std::length_error);
}

}  // namespace decimation_mesh_test

}  // namespace orb
