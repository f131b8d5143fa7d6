// Welding equal vertices and texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "document/components/mesh.h"
#include "document/components/mesh_weld.h"
#include "document/components/testing/mesh_fixtures.h"

namespace orb {
namespace mesh_weld_test {

using mesh_test::makeMesh;

TEST(MeshWeld, TwoTrianglesWithTheirOwnCopiesOfAnEdgeShareIt) {
    auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                         {{0, 1, 2}, {3, 4, 5}});
    // Vertices 0 and 3 share a position, and the stable sort puts 0 first, so its colour is the
    // one expected below.
    mesh->vertices[3].color = {9, 9, 9};  // the later copy's colour is dropped
    mergeDuplicateVertices(*mesh);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    // Sorted by x, then y: (0,0) (0,1) (1,0) (1,1).
    EXPECT_EQ(mesh->vertices[0].position, vector3<float>(0, 0, 0));
    EXPECT_EQ(mesh->vertices[1].position, vector3<float>(0, 1, 0));
    EXPECT_EQ(mesh->vertices[2].position, vector3<float>(1, 0, 0));
    EXPECT_EQ(mesh->vertices[3].position, vector3<float>(1, 1, 0));
    EXPECT_EQ(mesh->vertices[0].color, (std::array<std::uint8_t, 3>{0, 0, 0}));
    // Old vertices 0 to 5 map to 0, 2, 3, 0, 3, 1, so the faces (0, 1, 2) and (3, 4, 5) become (0,
    // 2, 3) and (0, 3, 1), sharing the edge between 0 and 3.
    EXPECT_EQ(mesh->faces[0].v, (std::array<std::uint32_t, 3>{0, 2, 3}));
    EXPECT_EQ(mesh->faces[1].v, (std::array<std::uint32_t, 3>{0, 3, 1}));
}

TEST(MeshWeld, OnlyExactlyEqualPositionsMerge) {
    const float one = 1.0f;
    // The nearest float above 1, the smallest difference that must still keep two positions apart.
    const float next = std::nextafter(one, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto mesh =
        makeMesh({{one, 0, 0}, {next, 0, 0}, {nan, 0, 0}, {nan, 0, 0}, {0, -0.0f, 0}, {0, 0, 0}},
                 {{0, 1, 2}, {3, 4, 5}});
    mergeDuplicateVertices(*mesh);
    // 0 and -0 merge; the last bit keeps 1 and its neighbour apart; NaNs never merge, last.
    ASSERT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->faces[1].v[1], mesh->faces[1].v[2]);
    EXPECT_NE(mesh->faces[0].v[0], mesh->faces[0].v[1]);
    // The merged zeros take index 0, then 1 and its neighbour take 1 and 2, so the two NaN
    // vertices end up at 3 and 4 in their original order.
    EXPECT_EQ(mesh->faces[0].v[2], 3u);
    EXPECT_EQ(mesh->faces[1].v[0], 4u);
    EXPECT_TRUE(std::isnan(mesh->vertices[3].position.x));
    EXPECT_TRUE(std::isnan(mesh->vertices[4].position.x));
}

TEST(MeshWeld, NothingHappensWithoutFaces) {
    // The vertices are unsorted and include a duplicate, so either a sort or a merge would change
    // this array.
    auto mesh = makeMesh({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {});
    mergeDuplicateVertices(*mesh);
    EXPECT_EQ(mesh->vertices.size(), 3u);
    // There are no texture faces either, so this call has to return without touching anything.
    mergeDuplicateTextureVertices(*mesh);
}

TEST(MeshWeld, TextureCoordinatesWeldAndKeepPages) {
    auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
    // Sorting by u first gives (0, 0), (0.25, 1), (0.5, 0), so the six old entries map to 2, 0, 2,
    // 0, 1, 2. Entries 1 and 3 belong to faces on pages 3 and 7 and still merge.
    mesh->texVertices = {{0.5f, 0}, {0, 0}, {0.5f, 0}, {0, 0}, {0.25f, 1}, {0.5f, 0}};
    mesh->texFaces = {{{0, 1, 2}, 3}, {{3, 4, 5}, 7}};
    mergeDuplicateTextureVertices(*mesh);
    ASSERT_EQ(mesh->texVertices.size(), 3u);
    EXPECT_EQ(mesh->texVertices[0], (Mesh::TexVertex{0, 0}));
    EXPECT_EQ(mesh->texVertices[1], (Mesh::TexVertex{0.25f, 1}));
    EXPECT_EQ(mesh->texVertices[2], (Mesh::TexVertex{0.5f, 0}));
    EXPECT_EQ(mesh->texFaces[0].t, (std::array<std::uint32_t, 3>{2, 0, 2}));
    EXPECT_EQ(mesh->texFaces[1].t, (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(mesh->texFaces[0].page, 3);
    EXPECT_EQ(mesh->texFaces[1].page, 7);
}

}  // namespace mesh_weld_test
}  // namespace orb
