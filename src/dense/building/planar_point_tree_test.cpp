/*
 * Checks the box tree through its public view: the node ranges and boxes, the index permutation,
 * and the entries a rectangle query yields. Small inputs on a line have splits that can be worked
 * out by hand, while a larger random set is compared with a brute-force scan. The builds use a
 * leaf size of 16, so 17 points are the fewest that can split.
 */
#include "dense/building/planar_point_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace orb {
namespace planar_point_tree_test {

// Keeps the entries in the order they are yielded and does not filter them, so points outside the
// rectangle may appear.
std::vector<std::uint32_t> query(const PlanarPointTree& tree, float x0, float y0, float x1,
                                 float y1) {
    std::vector<std::uint32_t> out;
    tree.forEachInRect(x0, y0, x1, y1, [&](std::uint32_t i) { out.push_back(i); });
    return out;
}

// The box has no height, so splits are on x, and point i lies at x = i, which lets an index stand
// for a position.
std::vector<vector2<float>> line(int n) {
    std::vector<vector2<float>> xy;
    for (int i = 0; i < n; ++i) {
        xy.push_back({static_cast<float>(i), 0.0f});
    }
    return xy;
}

TEST(PlanarPointTree, SplitsOnlyAboveTheLeafSize) {
    PlanarPointTree tree;
    tree.build(line(16), 16, 64);
    EXPECT_TRUE(tree.root().children.empty());
    EXPECT_EQ(tree.root().count, 16u);

    tree.build(line(17), 16, 64);
    ASSERT_EQ(tree.root().children.size(), 2u);
    const auto& lower = tree.root().children[0];
    const auto& upper = tree.root().children[1];
    EXPECT_TRUE(lower.children.empty());
    EXPECT_TRUE(upper.children.empty());
    EXPECT_EQ(lower.count + upper.count, 17u);
    // Split value 8: 0..7 below, 8..16 at or above; boxes are the points' own, not the halves.
    EXPECT_EQ(lower.count, 8u);
    EXPECT_EQ(lower.maxx, 7.0f);
    EXPECT_EQ(upper.minx, 8.0f);
}

TEST(PlanarPointTree, PointOnTheSplitValueGoesUp) {
    // Box [0, 4] x [0, 0]: split value 2, so the point at x = 2 joins child 1.
    std::vector<vector2<float>> xy(17, {0.0f, 0.0f});
    xy[0] = {4.0f, 0.0f};
    xy[1] = {2.0f, 0.0f};
    PlanarPointTree tree;
    tree.build(xy, 16, 64);
    ASSERT_EQ(tree.root().children.size(), 2u);
    const auto& upper = tree.root().children[1];
    ASSERT_EQ(upper.count, 2u);
    // Compared as a set, because partitioning swaps entries and their order within a node is not
    // what is tested here.
    std::set<std::uint32_t> up(tree.index().begin() + upper.first,
                               tree.index().begin() + upper.first + upper.count);
    EXPECT_EQ(up, (std::set<std::uint32_t>{0, 1}));
    EXPECT_EQ(upper.minx, 2.0f);
}

TEST(PlanarPointTree, EqualPositionsAreNeverSplit) {
    std::vector<vector2<float>> xy(1000, {3.0f, -2.0f});
    PlanarPointTree tree;
    tree.build(xy, 16, 64);
    EXPECT_TRUE(tree.root().children.empty());
    // A rectangle shrunk to a single point still matches, since its bounds are inclusive. The one
    // leaf holds 1000 entries, far above the leaf size.
    EXPECT_EQ(query(tree, 3.0f, -2.0f, 3.0f, -2.0f).size(), 1000u);
}

TEST(PlanarPointTree, EmptySetKeepsTheExtremeBoxAndYieldsNothing) {
    PlanarPointTree tree;
    tree.build({}, 16, 64);
    EXPECT_EQ(tree.root().count, 0u);
    EXPECT_EQ(tree.root().minx, 3.4028235e38f);
    EXPECT_EQ(tree.root().maxy, -3.4028235e38f);
    EXPECT_TRUE(query(tree, -1e30f, -1e30f, 1e30f, 1e30f).empty());
}

TEST(PlanarPointTree, RectangleTouchingABoxEdgeVisitsIt) {
    PlanarPointTree tree;
    // Splits at 19.5 and then 29.5 make points 30 to 39 the last leaf, whose box ends at exactly x
    // = 39.
    tree.build(line(40), 16, 64);
    // The rectangle [39, 50] only touches the last leaf's box at x = 39.
    auto hit = query(tree, 39.0f, -1.0f, 50.0f, 1.0f);
    EXPECT_NE(std::find(hit.begin(), hit.end(), 39u), hit.end());
    // Just beyond it nothing is visited.
    EXPECT_TRUE(query(tree, 39.001f, -1.0f, 50.0f, 1.0f).empty());
}

TEST(PlanarPointTree, QueriesFindExactlyThePointsOfRandomRectangles) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<vector2<float>> xy(5000);
    for (auto& p : xy) {
        p = {u(rng), u(rng)};
    }
    // Some duplicates and a dense cluster.
    for (int i = 0; i < 200; ++i) {
        // More copies than a leaf normally holds, so the tree must end up with an oversized leaf
        // among ordinary ones.
        xy[i] = {1.5f, 2.5f};
    }
    PlanarPointTree tree;
    tree.build(xy, 16, 64);

    std::vector<std::uint32_t> sorted = tree.index();
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(sorted[i], i) << "index is not a permutation";
    }
    for (int r = 0; r < 200; ++r) {
        float x0 = u(rng), x1 = u(rng), y0 = u(rng), y1 = u(rng);
        // The overlap test expects ordered bounds, so the random corners are sorted on each axis.
        if (x0 > x1) {
            std::swap(x0, x1);
        }
        if (y0 > y1) {
            std::swap(y0, y1);
        }
        std::set<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < xy.size(); ++i) {
            if (xy[i].x >= x0 && xy[i].x <= x1 && xy[i].y >= y0 && xy[i].y <= y1) {
                expected.insert(i);
            }
        }
        std::set<std::uint32_t> found;
        for (std::uint32_t i : query(tree, x0, y0, x1, y1)) {
            // The set refuses a second insertion, which exposes a point inside the rectangle that
            // is yielded twice.
            EXPECT_TRUE(found.insert(i).second) << "point yielded twice";
            if (xy[i].x >= x0 && xy[i].x <= x1 && xy[i].y >= y0 && xy[i].y <= y1) {
                continue;
            }
            // A leaf is yielded whole even if its box only partly overlaps, so points outside the
            // rectangle are legitimate and are dropped before the comparison.
            found.erase(i);
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(PlanarPointTree, VisitsChildOneFirst) {
    PlanarPointTree tree;
    tree.build(line(17), 16, 64);
    auto all = query(tree, -1.0f, -1.0f, 100.0f, 1.0f);
    ASSERT_EQ(all.size(), 17u);
    // The root splits at 8, so child 1 holds points 8 to 16. A first entry below 8 would mean that
    // child 0 was visited first.
    EXPECT_GE(all.front(), 8u);  // point i lies at x = i
}

}  // namespace planar_point_tree_test
}  // namespace orb
