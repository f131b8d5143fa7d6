/*
 * Checks the precomputed marching cubes tables in all 256 corner cases instead of running them on
 * a volume. The helpers turn corner and edge codes into points of the unit cube and cut a table
 * row into triangles, so that the tests can reason about geometry. The first tests pin the edge
 * numbering, on which the later ones build; then come the cut-edge masks, the triangle rows and
 * lastly the winding. A few rows are compared literally, while the loops over the cases check
 * properties that must hold whatever apex a fan starts from.
 */
#include "mesh/kernels/internal/marching_cubes_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "foundation/vector.h"

namespace orb {
namespace marching_cubes_tables_test {

using internal::cubeEdgeCorners;
using internal::marchingCubesCutEdges;
using internal::marchingCubesTriangles;

// Bits 0, 1 and 2 of the corner number are its x, y and z, so corner 6 lies at (0, 1, 1).
vector3<float> mcTableCorner(int c) {
    return {static_cast<float>(c & 1), static_cast<float>((c >> 1) & 1),
            static_cast<float>((c >> 2) & 1)};
}

vector3<float> mcTableEdgeMidpoint(int e) {
    const internal::CubeEdgeCorners ends = cubeEdgeCorners(e);
    return (mcTableCorner(ends.start) + mcTableCorner(ends.end)) * 0.5f;
}

// Reads the row in steps of three until an entry is negative or the row ends. Testing just the
// first entry of each step is enough because the table writes whole triangles and fills the rest
// with -1.
std::vector<std::vector<int>> mcTableRow(int cubeCase) {
    std::vector<std::vector<int>> triangles;
    const auto& row = marchingCubesTriangles()[cubeCase];
    for (int i = 0; i < internal::kTriangleRowLength && row[i] >= 0; i += 3) {
        triangles.push_back({row[i], row[i + 1], row[i + 2]});
    }
    return triangles;
}

TEST(MarchingCubesTables, EdgeCodesFollowTheCornerNumbering) {
    struct Case {
        int edge, start, end;
    };
    // x-edges start at (0, b0, b1), y-edges at (b0, 0, b1), z-edges at (b0, b1, 0).
    const Case cases[] = {{0, 0, 1}, {1, 2, 3}, {2, 4, 5}, {3, 6, 7}, {4, 0, 2},  {5, 1, 3},
                          {6, 4, 6}, {7, 5, 7}, {8, 0, 4}, {9, 1, 5}, {10, 2, 6}, {11, 3, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(cubeEdgeCorners(c.edge).start, c.start) << c.edge;
        EXPECT_EQ(cubeEdgeCorners(c.edge).end, c.end) << c.edge;
    }
}

TEST(MarchingCubesTables, CutEdgesAreThoseWhoseCornersDiffer) {
    EXPECT_EQ(marchingCubesCutEdges()[0], 0);
    EXPECT_EQ(marchingCubesCutEdges()[255], 0);
    EXPECT_EQ(marchingCubesCutEdges()[1], (1 << 0) | (1 << 4) | (1 << 8));
    EXPECT_EQ(marchingCubesCutEdges()[3], (1 << 4) | (1 << 5) | (1 << 8) | (1 << 9));
    EXPECT_EQ(marchingCubesCutEdges()[0x69], 0xFFF);  // corners 0, 3, 5, 6: every edge cut
    // 255 - c flips all eight corner bits. An edge is cut when its two corners differ, which the
    // flip does not change, so both cases need the same mask.
    for (int c = 0; c < internal::kCubeCases; ++c) {
        EXPECT_EQ(marchingCubesCutEdges()[c], marchingCubesCutEdges()[255 - c]) << c;
    }
}

TEST(MarchingCubesTables, RowsUseExactlyTheCutEdgesWithTheStatedTriangleCounts) {
    std::map<int, int> casesByTriangles;
    for (int c = 0; c < internal::kCubeCases; ++c) {
        const auto& row = marchingCubesTriangles()[c];
        const std::vector<std::vector<int>> triangles = mcTableRow(c);
        ASSERT_LE(triangles.size(), 5u) << c;
        // The assertion above keeps this index at 15 or less: five triangles take entries 0 to 14,
        // and an entry must remain for the end mark.
        EXPECT_EQ(row[triangles.size() * 3], -1) << c;  // ended
        int used = 0;
        for (const std::vector<int>& t : triangles) {
            for (int e : t) {
                used |= 1 << e;
            }
            EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << c;
        }
        // Equality of the masks catches both a cut edge left without a triangle and a triangle
        // that uses an uncut edge.
        EXPECT_EQ(used, marchingCubesCutEdges()[c]) << c;
        ++casesByTriangles[static_cast<int>(triangles.size())];
    }
    // The counts add up to 2 + 16 + 50 + 80 + 76 + 32 = 256, one per case; the two empty rows are
    // cases 0 and 255.
    const std::map<int, int> expected{{0, 2}, {1, 16}, {2, 50}, {3, 80}, {4, 76}, {5, 32}};
    EXPECT_EQ(casesByTriangles, expected);
}

TEST(MarchingCubesTables, GivenRowsAndTheirWinding) {
    // Case 1 is one triangle over the x-, y- and z-edges at the origin; its first vertex is not
    // significant, only its winding.
    const std::vector<std::vector<int>> one = mcTableRow(1);
    ASSERT_EQ(one.size(), 1u);
    std::vector<int> t = one[0];
    // Rotation keeps the cyclic order, and with it the winding, while bringing edge 0 to the
    // front. The stored row starts at edge 8.
    std::rotate(t.begin(), std::find(t.begin(), t.end(), 0), t.end());
    EXPECT_EQ(t, (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(mcTableRow(254), (std::vector<std::vector<int>>{{8, 4, 0}}));
    EXPECT_EQ(mcTableRow(3), (std::vector<std::vector<int>>{{8, 9, 5}, {8, 5, 4}}));

    const vector3<float> a = mcTableEdgeMidpoint(t[0]);
    // The midpoints are (0.5, 0, 0), (0, 0.5, 0) and (0, 0, 0.5), which gives n = (0.25, 0.25,
    // 0.25), pointing away from corner 0.
    const vector3<float> n = (mcTableEdgeMidpoint(t[1]) - a).cross(mcTableEdgeMidpoint(t[2]) - a);
    EXPECT_GT(n.x, 0);
    EXPECT_FLOAT_EQ(n.x, n.y);
    EXPECT_FLOAT_EQ(n.x, n.z);
}

// Every triangle faces away from the corners below: its normal points along the sum, over its
// three edges, of the direction from the corner below to the other.
TEST(MarchingCubesTables, EveryTriangleFacesTheNonNegativeSide) {
    for (int c = 1; c < 255; ++c) {
        for (const std::vector<int>& t : mcTableRow(c)) {
            vector3<float> outward;
            for (int e : t) {
                const internal::CubeEdgeCorners ends = cubeEdgeCorners(e);
                const bool startBelow = (c >> ends.start) & 1;
                const vector3<float> d = mcTableCorner(ends.end) - mcTableCorner(ends.start);
                // An edge runs from start to end along a positive axis, so d already leads away
                // from the corner below when that is the start, and is negated otherwise.
                outward += startBelow ? d : -d;
            }
            const vector3<float> a = mcTableEdgeMidpoint(t[0]);
            const vector3<float> n =
                (mcTableEdgeMidpoint(t[1]) - a).cross(mcTableEdgeMidpoint(t[2]) - a);
            // The strict comparison also rejects a triangle without area, whose normal would be
            // zero.
            EXPECT_GT(n.dot(outward), 0) << "case " << c;
        }
    }
}

}  // namespace marching_cubes_tables_test

}  // namespace orb
