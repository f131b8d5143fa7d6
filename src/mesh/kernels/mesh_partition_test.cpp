/*
 * Tests the tree that MeshPartition::build makes from a triangle mesh, along with the calls that
 * read its leaves back. The helpers make small meshes whose u and v equal x and y, so the expected
 * boxes and rectangles can be worked out from the corners by hand. A typical test puts a mesh on a
 * root node, builds with a rotation and a leaf size, then looks at children, leaves or a merged
 * mesh. Build takes the mesh off a node that it splits, so the tests read faces from children or
 * leaves after a split and from the root only when it stayed whole.
 */
#include "mesh/kernels/mesh_partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orb {
namespace mesh_partition_test {

using Corners = std::array<float, 9>;

// A render mesh of separate triangles given by their corners; u = x and v = y.
std::shared_ptr<RenderMesh> partitionTriangles(const std::vector<Corners>& triangles) {
    // No vertices are shared: triangle t owns vertices 3t to 3t + 2, and its face lists them in
    // the order given. Tests can therefore recognise a face by its first vertex.
    auto mesh = std::make_shared<RenderMesh>();
    for (const auto& t : triangles) {
        const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
        for (int k = 0; k < 3; ++k) {
            mesh->vertices.push_back(
                {t[3 * k], t[3 * k + 1], t[3 * k + 2], t[3 * k], t[3 * k + 1], 0});
        }
        mesh->faces.push_back({{base, base + 1, base + 2}});
    }
    return mesh;
}

// An n x n grid of unit squares in z = 0.3 x, two faces each, sharing vertices; u = x, v = y.
std::shared_ptr<RenderMesh> partitionGrid(int n) {
    auto mesh = std::make_shared<RenderMesh>();
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = float(i), y = float(j);
            mesh->vertices.push_back({x, y, 0.3f * x, x, y, 0});
        }
    }
    // Row-major vertex index with n + 1 vertices per row; for n = 12, at(1, 1) is 1 * 13 + 1 = 14.
    // The vertex loop above must keep i innermost for this to hold.
    const auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            mesh->faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
            mesh->faces.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
    }
    return mesh;
}

// The faces of a mesh as sorted corner-position triples, for comparing meshes face by face.
std::vector<Corners> partitionFaceSet(const RenderMesh& mesh) {
    // Sorting makes the order of faces irrelevant, but the corners inside a face keep their order.
    // A face that comes back with its corners rotated or its winding flipped thus compares
    // unequal, as does a coordinate that changed at all.
    std::vector<Corners> out;
    for (const auto& f : mesh.faces) {
        Corners c;
        for (int k = 0; k < 3; ++k) {
            const auto& v = mesh.vertices[f.idx[k]];
            c[3 * k] = v.x;
            c[3 * k + 1] = v.y;
            c[3 * k + 2] = v.z;
        }
        out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Column k of the result is the image of axis k, turned counter-clockwise about z.
Matrix3x3 partitionRotationZ(double angle) {
    Matrix3x3 r = Matrix3x3::identity();
    r(0, 0) = std::cos(angle);
    r(0, 1) = -std::sin(angle);
    r(1, 0) = std::sin(angle);
    r(1, 1) = std::cos(angle);
    return r;
}

// The rectangle of a new node is inside out, with the largest float as its minimum and the lowest
// as its maximum, so the first point taken in by min and max replaces both. A node with neither
// mesh nor children yields no leaves.
TEST(MeshPartition, NewNodeIsEmpty) {
    MeshPartition node;
    EXPECT_EQ(node.rotation, Matrix3x3::identity());
    EXPECT_EQ(node.uvBounds,
              (UVRect{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));
    EXPECT_TRUE(MeshPartition::leaves(node).empty());
}

// The division by 1000 rounds down, so 1999 gives 1 and 2000 gives 2. The result is then held
// between 1 and 100000: 999 is raised to 1, and 250000000 is cut from 250000.
TEST(MeshPartition, AutomaticLeafSizeIsAThousandthWithinItsBounds) {
    const std::uint64_t cases[][2] = {{0, 1},
                                      {999, 1},
                                      {1999, 1},
                                      {2000, 2},
                                      {99999999, 99999},
                                      {100000000, 100000},
                                      {250000000, 100000}};
    for (const auto& c : cases) {
        EXPECT_EQ(MeshPartition::leafSizeFor(c[0]), c[1]) << c[0];
    }
}

// The corners span x 1..5, y 2..8 and z 3..4, which gives the centre (3, 5, 3.5) and the full, not
// half, extents (4, 6, 1). The rectangle is ordered min u, min v, max u, max v.
TEST(MeshPartition, SmallMeshStaysOneLeafWithItsBoxAndRectangle) {
    MeshPartition root;
    root.mesh = partitionTriangles({{1, 2, 3, 5, 2, 3, 1, 8, 4}});
    MeshPartition::build(root, Matrix3x3::identity(), 1);
    ASSERT_NE(root.mesh, nullptr);
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(root.center, (vector3<double>(3, 5, 3.5)));
    EXPECT_EQ(root.size, (vector3<double>(4, 6, 1)));
    EXPECT_EQ(root.uvBounds, (UVRect{1, 2, 5, 8}));
}

TEST(MeshPartition, LeavesRespectTheLeafSizeAndHoldEveryFaceOnce) {
    for (const std::uint64_t leafSize : {0u, 1u, 7u, 50u}) {
        // Each pass needs its own mesh and root, because build changes the node. The faces are
        // recorded before it runs.
        auto mesh = partitionGrid(12);  // 288 faces
        const auto expected = partitionFaceSet(*mesh);
        MeshPartition root;
        root.mesh = mesh;
        const Matrix3x3 R = partitionRotationZ(0.3);
        MeshPartition::build(root, R, leafSize);
        // A leaf size of 0 is expected to act as 1.
        const std::uint64_t limit = leafSize == 0 ? 1 : leafSize;
        const auto leaves = MeshPartition::leaves(root);
        ASSERT_GT(leaves.size(), 1u);
        // One flag per leaf, all set, so the merge takes every leaf; a lost or doubled face would
        // make the sorted lists differ.
        std::vector<std::uint8_t> all(leaves.size(), 1);
        EXPECT_EQ(partitionFaceSet(*mergeLeafMeshes(leaves, all)), expected) << leafSize;
        for (const MeshPartition* leaf : leaves) {
            EXPECT_TRUE(leaf->children.empty());
            EXPECT_LE(leaf->mesh->faces.size(), limit);
            // Every vertex lies in the leaf's oriented box and its rectangle.
            for (const auto& v : leaf->mesh->vertices) {
                const vector3<double> d(v.x - leaf->center.x, v.y - leaf->center.y,
                                        v.z - leaf->center.z);
                for (int k = 0; k < 3; ++k) {
                    // The columns of the leaf's rotation are its box axes, so this is the vertex's
                    // offset from the centre along axis k. It may reach half the size, plus a
                    // little for rounding.
                    const double a = leaf->rotation(0, k) * d.x + leaf->rotation(1, k) * d.y +
                                     leaf->rotation(2, k) * d.z;
                    EXPECT_LE(std::abs(a), leaf->size[k] / 2 + 1e-9);
                }
                // No tolerance here: the rectangle has to contain the stored float u and v
                // exactly.
                EXPECT_GE(v.u, leaf->uvBounds[0]);
                EXPECT_GE(v.v, leaf->uvBounds[1]);
                EXPECT_LE(v.u, leaf->uvBounds[2]);
                EXPECT_LE(v.v, leaf->uvBounds[3]);
            }
        }
        EXPECT_EQ(root.mesh, nullptr) << "inner nodes drop their meshes";
    }
}

// With top = 10 both extents are 10 and the tie goes to x, where A's centroid (0.67) is below the
// cut at 5. With top = 10.001 y is longer, and B's centroid at y = 3.67 comes before A's at 8.67.
TEST(MeshPartition, EqualLongestExtentsSplitAlongTheLowerAxis) {
    // A sits at low x and high y, B at high x and low y: a cut along x puts A first, along y B.
    struct Case {
        float top;  // B's highest y; the y extent is `top`, the x extent 10
        bool firstIsA;
    };
    const Case cases[] = {{10.f, true}, {10.001f, false}};
    for (const auto& c : cases) {
        MeshPartition root;
        root.mesh =
            partitionTriangles({{0, 8, 0, 2, 8, 0, 0, 10, 0}, {8, 0, 0, 10, 0, 1, 10, c.top, 0}});
        MeshPartition::build(root, Matrix3x3::identity(), 1);
        ASSERT_EQ(root.children.size(), 2u);
        // A's first vertex has x = 0 and B's has x = 8, so this tells which face is in the first
        // child.
        EXPECT_EQ(root.children[0]->mesh->vertices[0].x == 0.f, c.firstIsA) << c.top;
    }
}

TEST(MeshPartition, FaceWhoseCentroidIsOnTheCutGoesToSideZero) {
    // The box spans x 0..12 (cut at 6); the middle face's centroid lies at x = 6 or just above.
    struct Case {
        float last;
        std::size_t sideZeroFaces;
    };
    // The middle face's centroid is (3 + 6 + 9) / 3 = 6, exactly on the cut, so it joins the face
    // at low x. With 9.0001 it moves to about 6.00003 and side 0 keeps one face.
    const Case cases[] = {{9.f, 2}, {9.0001f, 1}};
    for (const auto& c : cases) {
        MeshPartition root;
        root.mesh = partitionTriangles({{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                        {11, 0, 0, 12, 0, 0, 12, 1, 0},
                                        {3, 0, 0, 6, 1, 0, c.last, 0.5f, 0}});
        // A leaf size of 2 forces the three faces apart once but leaves both children whole, so
        // their meshes can be read.
        MeshPartition::build(root, Matrix3x3::identity(), 2);
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_EQ(root.children[0]->mesh->faces.size(), c.sideZeroFaces) << c.last;
    }
}

// Both cases exceed the leaf size of 1, yet a cut would put all faces on one side and repeat
// without end. In the first, the long face's centroid is at x = 33.3, below the cut at 50, like
// the small ones. In the second the box has no extent.
TEST(MeshPartition, NodesThatCannotBeSplitStayLeaves) {
    struct Case {
        const char* name;
        std::vector<Corners> faces;
    };
    const Case cases[] = {
        // A long face whose centroid is at a third of the box, and small faces near its start.
        {"side 1 empty",
         {{0, 0, 0, 100, 0, 0, 0, 1, 0}, {1, 0, 0, 2, 0, 0, 1, 1, 0}, {3, 0, 0, 4, 0, 0, 3, 1, 0}}},
        {"all vertices coincide", {{5, 5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 5, 5, 5, 5, 5, 5, 5}}},
    };
    for (const auto& c : cases) {
        MeshPartition root;
        root.mesh = partitionTriangles(c.faces);
        MeshPartition::build(root, Matrix3x3::identity(), 1);
        EXPECT_TRUE(root.children.empty()) << c.name;
        ASSERT_NE(root.mesh, nullptr) << c.name;
        EXPECT_EQ(root.mesh->faces.size(), c.faces.size()) << c.name;
    }
}

TEST(MeshPartition, SingularRotationStoresZeroBoxAxes) {
    MeshPartition root;
    root.mesh = partitionTriangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
    Matrix3x3 flat = Matrix3x3::identity();
    // A zero on the diagonal makes the determinant 0, so this matrix has no inverse.
    flat(2, 2) = 0;
    MeshPartition::build(root, flat, 1);
    EXPECT_EQ(root.rotation, Matrix3x3());
}

TEST(MeshPartition, LeavesInBoxSelectsTouchingLeavesOnly) {
    // Two leaves: faces in x 0..1 and in x 3..4 (both y 0..1).
    MeshPartition root;
    root.mesh = partitionTriangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {3, 0, 0, 4, 0, 0, 4, 1, 0}});
    MeshPartition::build(root, Matrix3x3::identity(), 1);
    ASSERT_EQ(MeshPartition::leaves(root).size(), 2u);
    struct Case {
        UVRect rect;
        std::size_t faces;
    };
    // The next float above 1 shows that the comparison is inclusive and has no tolerance: 1
    // touches a leaf, this value does not.
    const float above1 = std::nextafter(1.f, 2.f);
    const Case cases[] = {
        {{1, 0, 3, 1}, 2},          // touches both at their edges
        {{above1, 0, 2.9f, 1}, 0},  // just beside both
        {{-5, above1, 9, 5}, 0},    // just above both
        {{-5, 1, 9, 5}, 2},         // touching their top edge
        {{3.5f, 0.5f, 3.6f, 0.6f}, 1},
    };
    for (const auto& c : cases) {
        const auto mesh = MeshPartition::leavesInBox(root, c.rect);
        // Selecting no leaf still gives a mesh, one without faces.
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->faces.size(), c.faces) << c.rect[0] << "," << c.rect[1];
    }
}

// Each leaf's indices move up by the vertex count of the leaves merged before it: 0, 4 and 9 for
// counts 4, 5 and 6. The last face {0, 1, 5} thus becomes {9, 10, 14}.
TEST(MeshPartition, MergedLeavesOffsetTheirIndices) {
    MeshPartition leaves[3];
    const std::uint32_t counts[3] = {4, 5, 6};
    std::vector<const MeshPartition*> list;
    for (int i = 0; i < 3; ++i) {
        leaves[i].mesh = std::make_shared<RenderMesh>();
        leaves[i].mesh->vertices.resize(counts[i]);
        leaves[i].mesh->faces.push_back({{0, 1, counts[i] - 1}});
        list.push_back(&leaves[i]);
    }
    const auto merged = mergeLeafMeshes(list, {1, 1, 1});
    ASSERT_EQ(merged->faces.size(), 3u);
    EXPECT_EQ(merged->vertices.size(), 15u);
    EXPECT_EQ(merged->faces[1].idx, (std::array<std::uint32_t, 3>{4, 5, 8}));
    EXPECT_EQ(merged->faces[2].idx, (std::array<std::uint32_t, 3>{9, 10, 14}));
    // A leaf that is left out adds nothing to the offset, so the middle leaf's face keeps its own
    // indices.
    const auto some = mergeLeafMeshes(list, {0, 1, 0});
    EXPECT_EQ(some->faces[0].idx, (std::array<std::uint32_t, 3>{0, 1, 4}));
}

}  // namespace mesh_partition_test

}  // namespace orb
