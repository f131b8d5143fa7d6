/*
 * Checks the cube and square index tables against each other and against a few fixed values, then
 * the roots returned by the quadratic solver. Many checks are round trips: an edge or face number
 * is taken apart, rebuilt and compared. The vertical faces are checked by deriving the same square
 * index twice, once from the cube index and once from corner values.
 */
#include "mesh/poisson/cube_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace cube_tables_test {

TEST(Cube, EdgesFacesAndCornersAgree) {
    for (int e = 0; e < 12; ++e) {
        int o = 0;
        int i = 0;
        int j = 0;
        Cube::factorEdge(e, o, i, j);
        EXPECT_EQ(Cube::edgeIndex(o, i, j), e);
        int c1 = 0;
        int c2 = 0;
        Cube::edgeCorners(e, c1, c2);
        EXPECT_LT(c1, c2);
        // Corner numbers hold x, y and z in bits 0, 1 and 2, so an edge along y (o = 1) joins
        // corners 2 apart, such as 0 and 2.
        EXPECT_EQ(c2 - c1, 1 << o);  // the corners differ along the edge's axis only
        int f1 = 0;
        int f2 = 0;
        Cube::edgeFaces(e, f1, f2);
        // Both corners lie on both faces, and exactly the children on the edge lie on both faces.
        for (int c : {c1, c2}) {
            EXPECT_TRUE(Cube::childOnFace(c, f1)) << e;
            EXPECT_TRUE(Cube::childOnFace(c, f2)) << e;
        }
        for (int child = 0; child < 8; ++child) {
            EXPECT_EQ(Cube::childOnEdge(child, e),
                      Cube::childOnFace(child, f1) && Cube::childOnFace(child, f2));
        }
    }
    for (int f = 0; f < 6; ++f) {
        int dx = 0;
        int dy = 0;
        int dz = 0;
        Cube::directionFromFace(f, dx, dy, dz);
        EXPECT_EQ(Cube::faceFromDirection(dx, dy, dz), f);
    }
    EXPECT_EQ(Cube::faceFromDirection(0, 0, 0), -1);
    // Direction lengths do not matter: y is negative and is taken before z although 5 is larger,
    // giving face 2, the low side of axis 1.
    EXPECT_EQ(Cube::faceFromDirection(0, -3, 5), 2);
}

TEST(Square, IndexAndSegments) {
    const float values[4] = {0.2f, 0.8f, 0.2f, 0.8f};
    const int index = Square::index(values, 0.5f);
    // Corners 0 and 2 are below 0.5 and set bits 0 and 3, so the index is 1 + 8 = 9; bits do not
    // follow corner order.
    EXPECT_EQ(index, 9);
    int s[2][2];
    ASSERT_EQ(Square::segments(index, s), 1);
    EXPECT_EQ(s[0][0], 2);
    EXPECT_EQ(s[0][1], 0);
    const float equal[4] = {0.5f, 0.5f, NAN, 0.4f};
    // Only a value strictly below the threshold sets its bit: the two equal values and the NaN
    // leave theirs clear, and 0.4 at corner 3 sets the only one.
    EXPECT_EQ(Square::index(equal, 0.5f), 1 << Square::cornerBit(3));
    // In 5 and 10 diagonally opposite corners are alike, so all four edges are crossed. Both pair
    // edge 3 with 2 and 1 with 0, but swapping inside and outside reverses each segment.
    ASSERT_EQ(Square::segments(5, s), 2);
    EXPECT_EQ((std::vector<int>{s[0][0], s[0][1], s[1][0], s[1][1]}),
              (std::vector<int>{3, 2, 1, 0}));
    ASSERT_EQ(Square::segments(10, s), 2);
    EXPECT_EQ((std::vector<int>{s[0][0], s[0][1], s[1][0], s[1][1]}),
              (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(Square::segments(0, s), 0);
    EXPECT_EQ(Square::segments(15, s), 0);
    // Every segment runs between two crossed edges.
    for (int i = 1; i < 15; ++i) {
        const int n = Square::segments(i, s);
        for (int k = 0; k < n; ++k) {
            EXPECT_TRUE(Square::edgeCrossed(i, s[k][0])) << i;
            EXPECT_TRUE(Square::edgeCrossed(i, s[k][1])) << i;
        }
    }
    struct Case {
        int orientation, offset, edge;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{0, 1, 2}, Case{1, 0, 3}}) {
        EXPECT_EQ(Square::edgeIndex(c.orientation, c.offset), c.edge);
        int o = 0;
        int f = 0;
        Square::factorEdge(c.edge, o, f);
        EXPECT_EQ(o, c.orientation);
        EXPECT_EQ(f, c.offset);
    }
    EXPECT_EQ(Square::edgeIndex(2, 0), -1);
}

TEST(Cube, VerticalFaceIndexMatchesItsOwnCorners) {
    // Bits 0, 3, 4 and 7 belong to corners 0, 2, 4 and 6, the whole of face 0, hence 15.
    EXPECT_EQ(Cube::faceSquareIndex(0b10011001, 0), 15);
    // For every cube index, the face's square index equals the square index of its own corners.
    static constexpr int kFaceCorners[4][4] = {
        {0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}};  // square corners 0..3
    for (int cube = 0; cube < 256; ++cube) {
        for (int f = 0; f < 4; ++f) {
            float v[4];
            for (int q = 0; q < 4; ++q) {
                // A set bit means below the threshold, so it becomes 0 and a clear bit 1, on
                // either side of 0.5.
                v[q] = ((cube >> Cube::cornerBit(kFaceCorners[f][q])) & 1) ? 0.0f : 1.0f;
            }
            EXPECT_EQ(Cube::faceSquareIndex(cube, f), Square::index(v, 0.5f)) << cube << " " << f;
        }
    }
}

TEST(QuadraticRoots, Cases) {
    std::complex<double> r[2];
    EXPECT_EQ(quadraticRoots(0, 0, 1, 1e-6, r), 0);
    ASSERT_EQ(quadraticRoots(0, 2, -1, 1e-6, r), 1);
    EXPECT_EQ(r[0], std::complex<double>(0.5, 0));
    ASSERT_EQ(quadraticRoots(1, 0, -1, 1e-6, r), 2);
    // Callers can rely on the order: the smaller real root comes first, and below, the negative
    // imaginary part.
    EXPECT_EQ(r[0].real(), -1);
    EXPECT_EQ(r[1].real(), 1);
    ASSERT_EQ(quadraticRoots(1, 0, 1, 1e-6, r), 2);
    EXPECT_EQ(r[0], std::complex<double>(0, -1));
    EXPECT_EQ(r[1], std::complex<double>(0, 1));
}

}  // namespace cube_tables_test
}  // namespace orb
