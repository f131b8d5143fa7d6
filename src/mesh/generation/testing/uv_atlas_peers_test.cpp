#include "mesh/generation/testing/uv_atlas_peers.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace orb {
namespace uv_atlas_peers_test {

using uv_peers::AtlasScore;
using uv_peers::CornerUv;
using uv_peers::scoreAtlas;

// The unit square in the plane z = 0 as two faces sharing the edge 0-2.
std::shared_ptr<Mesh> square() {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& p : {vector3<float>{0, 0, 0}, vector3<float>{1, 0, 0}, vector3<float>{1, 1, 0},
                          vector3<float>{0, 1, 0}}) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
    }
    mesh->faces.push_back({{0, 1, 2}, 0});
    mesh->faces.push_back({{0, 2, 3}, 0});
    return mesh;
}

// Texture coordinates equal to the positions scaled by `s` (an isometry up to scale).
CornerUv planar(float s) {
    return {0, 0, s, 0, s, s, 0, 0, s, s, 0, s};
}

TEST(UvAtlasScore, IsometryUpToScaleHasUnitStretchOneChartAndFullPacking) {
    const AtlasScore score = scoreAtlas(*square(), planar(0.25f), 64);
    ASSERT_TRUE(score.valid);
    EXPECT_EQ(score.charts, 1u);
    EXPECT_NEAR(score.l2Stretch, 1.0, 1e-9);
    EXPECT_NEAR(score.maxStretch, 1.0, 1e-9);
    EXPECT_NEAR(score.packing, 1.0, 1e-9);
    EXPECT_EQ(score.degenerateFaces, 0u);
    EXPECT_EQ(score.overlapTexels, 0u);
    EXPECT_EQ(score.coveredTexels, 64u * 64u - 64u);  // the centres on the diagonal are in neither
}

TEST(UvAtlasScore, StretchOfAFaceStretchedTwiceAlongU) {
    // One face, u doubled: the surface's derivatives along the texture are 1/2 and 1; scaled to
    // equal areas they are sqrt(2)/2 and sqrt(2), so G = sqrt(2) and L2 = sqrt((2 + 1/2) / 2).
    auto mesh = square();
    mesh->faces.resize(1);
    const CornerUv uv = {0, 0, 2, 0, 2, 1};
    const AtlasScore score = scoreAtlas(*mesh, uv, 16);
    ASSERT_TRUE(score.valid);
    EXPECT_NEAR(score.maxStretch, std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(score.l2Stretch, std::sqrt(1.25), 1e-6);
}

TEST(UvAtlasScore, FacesJoinOnlyWhenBothEndsOfTheEdgeKeepTheirCoordinates) {
    // Just inside: equal coordinates on both sides of the shared edge; just outside: one end of
    // the second face's copy one float step away.
    CornerUv uv = planar(1.0f);
    EXPECT_EQ(scoreAtlas(*square(), uv, 8).charts, 1u);
    uv[8] = std::nextafter(1.0f, 2.0f);  // face 1's corner at vertex 2
    EXPECT_EQ(scoreAtlas(*square(), uv, 8).charts, 2u);
}

TEST(UvAtlasScore, OverlapCountsOnlyTexelsInsideTwoCharts) {
    // Two single-face charts (no shared coordinates): side by side they touch along the diagonal
    // only; moved onto one another they overlap.
    auto mesh = square();
    CornerUv apart = planar(1.0f);
    apart[0] = 1e-7f;  // face 0's corner at vertex 0 moves a little: two charts that touch
    const AtlasScore touching = scoreAtlas(*mesh, apart, 32);
    ASSERT_TRUE(touching.valid);
    EXPECT_EQ(touching.charts, 2u);
    EXPECT_EQ(touching.overlapTexels, 0u);
    const CornerUv onTop = {0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1};  // face 1 mapped onto face 0
    const AtlasScore overlapping = scoreAtlas(*mesh, onTop, 32);
    ASSERT_TRUE(overlapping.valid);
    EXPECT_EQ(overlapping.charts, 2u);
    EXPECT_GT(overlapping.overlapTexels, 400u);  // about half of the 1024 texels
}

TEST(UvAtlasScore, DegenerateFacesAreCountedByRelativeTextureArea) {
    // Face 1 squeezed towards its edge 0-2 to a texture area of `squeeze`; the limit is a
    // millionth of the mean density (1/2) times its surface area (1/2): 2.5e-7.
    for (const auto& [squeeze, degenerate] :
         {std::pair<float, std::size_t>{4e-7f, 0u}, std::pair<float, std::size_t>{1e-7f, 1u}}) {
        CornerUv uv = planar(1.0f);
        uv[10] = 0.5f - squeeze, uv[11] = 0.5f + squeeze;  // vertex 3 next to the diagonal
        const AtlasScore score = scoreAtlas(*square(), uv, 8);
        ASSERT_TRUE(score.valid);
        EXPECT_EQ(score.degenerateFaces, degenerate) << squeeze;
    }
}

TEST(UvAtlasScore, RefusesCoordinatesThatDoNotFitTheFaces) {
    EXPECT_FALSE(scoreAtlas(*square(), CornerUv(11, 0.0f)).valid);
    CornerUv uv = planar(1.0f);
    uv[3] = NAN;
    EXPECT_FALSE(scoreAtlas(*square(), uv).valid);
}

TEST(UvAtlasScore, CornersOfTheMeshsOwnCoordinates) {
    auto mesh = square();
    mesh->texVertices = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}};
    mesh->texFaces.resize(2);
    mesh->texFaces[0].t[0] = 0, mesh->texFaces[0].t[1] = 1, mesh->texFaces[0].t[2] = 2;
    mesh->texFaces[1].t[0] = 0, mesh->texFaces[1].t[1] = 2, mesh->texFaces[1].t[2] = 3;
    EXPECT_EQ(uv_peers::cornerUvOf(*mesh), planar(0.5f));
    mesh->texFaces[1].t[2] = 4;  // out of range
    EXPECT_TRUE(uv_peers::cornerUvOf(*mesh).empty());
}

TEST(UvAtlasScore, MeshPlyCarriesTheFaces) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("uv_atlas_peers_" + std::to_string(getpid()) + ".ply"))
                                 .string();
    ASSERT_TRUE(uv_peers::writeMeshPly(*square(), path));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    const std::size_t body = bytes.find("end_header\n") + 11;
    ASSERT_NE(bytes.find("element vertex 4\n"), std::string::npos);
    ASSERT_NE(bytes.find("element face 2\n"), std::string::npos);
    ASSERT_EQ(bytes.size(), body + 4 * 12 + 2 * 13);
    EXPECT_EQ(bytes[body + 48], 3);               // face 0 has three corners
    EXPECT_EQ(bytes[body + 48 + 13 + 1 + 4], 2);  // face 1's second corner is vertex 2
}

}  // namespace uv_atlas_peers_test
}  // namespace orb
