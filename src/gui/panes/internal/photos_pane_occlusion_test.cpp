/*
 * Compares the tree search with the loop over every face on random rays, then checks that faces
 * with out-of-range indices are dropped. Equality is exact, not approximate, because both searches
 * run the same triangle test and must choose the same smallest t.
 */
#include "gui/panes/internal/photos_pane_occlusion.h"

#include <gtest/gtest.h>

#include <random>

namespace orb::internal {
namespace photos_pane_occlusion_test {

// A cloud of random triangles in the cube [-1, 1]^3, a few of them large, some degenerate.
void randomMesh(std::mt19937& random, std::size_t faces, std::vector<Mesh::Vertex>& vertices,
                std::vector<Mesh::Face>& out) {
    std::uniform_real_distribution<float> where(-1, 1);
    std::uniform_real_distribution<float> size(-0.05f, 0.05f);
    for (std::size_t i = 0; i < faces; ++i) {
        const vector3<float> c{where(random), where(random), where(random)};
        // Every fiftieth triangle has offsets of up to 1 instead of 0.05 around its centre, so
        // large boxes overlap many small ones in the tree.
        const float scale = i % 50 == 0 ? 20.0f : 1.0f;
        Mesh::Face face;
        for (int k = 0; k < 3; ++k) {
            Mesh::Vertex v;
            v.position =
                i % 97 == 0 ? c  // a point-like triangle
                            : vector3<float>{c.x + scale * size(random), c.y + scale * size(random),
                                             c.z + scale * size(random)};
            face.v[size_t(k)] = std::uint32_t(vertices.size());
            vertices.push_back(v);
        }
        out.push_back(face);
    }
}

TEST(OcclusionTree, FindsTheSameNearestHitAsTestingEveryFace) {
    // A constant seed repeats the same mesh and rays, so a failing ray number can be run again.
    std::mt19937 random(7);
    std::vector<Mesh::Vertex> vertices;
    std::vector<Mesh::Face> faces;
    randomMesh(random, 3000, vertices, faces);
    const OcclusionTree tree(vertices, faces);
    std::uniform_real_distribution<float> where(-3, 3);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const vector3<float> origin{where(random), where(random), where(random)};
        // Dividing by 3 puts targets in the cube [-1, 1]^3 that holds the triangle centres, while
        // origins range over [-3, 3]^3, so rays start both inside and outside the cloud.
        vector3<float> target{where(random) / 3, where(random) / 3, where(random) / 3};
        vector3<float> d{target.x - origin.x, target.y - origin.y, target.z - origin.z};
        if (i % 10 == 0) {
            d = {0, 0, origin.z > 0 ? -1.0f : 1.0f};  // along an axis: zero components
        }
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const vector3<float> direction{d.x / length, d.y / length, d.z / length};
        const float expected = tree.nearestHitEveryFace(origin, direction);
        EXPECT_EQ(tree.nearestHit(origin, direction), expected) << "ray " << i;
        hits += expected < std::numeric_limits<float>::max() ? 1 : 0;
    }
    EXPECT_GT(hits, 300) << "the rays must meet the mesh often enough to mean something";
    // A zero direction meets nothing, inside the mesh's box or not.
    EXPECT_EQ(tree.nearestHit({0, 0, 0}, {0, 0, 0}), std::numeric_limits<float>::max());
}

TEST(OcclusionTree, LeavesOutFacesWithIndicesBeyondTheVertices) {
    std::vector<Mesh::Vertex> vertices(3);
    vertices[0].position = {-1, -1, 2};
    vertices[1].position = {1, -1, 2};
    vertices[2].position = {0, 1, 2};
    Mesh::Face good;
    good.v = {0, 1, 2};
    Mesh::Face damaged;
    // Index 3 is one past the last of the three vertices, the smallest index that must be refused.
    damaged.v = {0, 1, 3};
    const OcclusionTree tree(vertices, {damaged, good, damaged});
    // The good triangle lies in the plane z = 2 and the direction has length 1, so t equals the
    // distance, 2.
    EXPECT_FLOAT_EQ(tree.nearestHit({0, 0, 0}, {0, 0, 1}), 2);
    EXPECT_EQ(tree.nearestHit({0, 0, 0}, {0, 0, -1}), std::numeric_limits<float>::max())
        << "behind the origin";
    // With its only face refused the tree has no nodes at all, which nearestHit must answer as a
    // miss.
    const OcclusionTree empty(vertices, {damaged});
    EXPECT_EQ(empty.nearestHit({0, 0, 0}, {0, 0, 1}), std::numeric_limits<float>::max());
}

}  // namespace photos_pane_occlusion_test
}  // namespace orb::internal
