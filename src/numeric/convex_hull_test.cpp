/*
 * Checks the hull against small hand-worked sets and, on random integer grids, against a second
 * algorithm that has no rounding. Results are compared as whole lists, so the starting vertex and
 * the direction of travel are tested along with the choice of points. Random inputs use fixed
 * generator seeds, and NaN input is only required to finish with a non-empty hull.
 */
#include "numeric/convex_hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace orb {
namespace convex_hull_test {

using Pf = vector2<float>;

std::vector<Pf> hullOf(const std::vector<Pf>& points) {
    std::vector<Pf> hull;
    EXPECT_TRUE(convexHull(points, hull));
    return hull;
}

// Independent oracle: Andrew's monotone chain in exact 64-bit integer arithmetic on integer
// coordinates, without collinear points, rearranged into this hull's order (clockwise with y up,
// starting after the pivot and ending with it).
std::vector<Pf> monotoneChainHull(std::vector<Pf> points) {
    // The casts truncate, so this is exact only for whole-number coordinates.
    const auto cross = [](const Pf& o, const Pf& a, const Pf& b) {
        return (std::int64_t(a.x) - std::int64_t(o.x)) * (std::int64_t(b.y) - std::int64_t(o.y)) -
               (std::int64_t(a.y) - std::int64_t(o.y)) * (std::int64_t(b.x) - std::int64_t(o.x));
    };
    std::sort(points.begin(), points.end(),
              [](const Pf& a, const Pf& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<Pf> ccw(2 * points.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(ccw[k - 2], ccw[k - 1], points[i]) <= 0) {
            --k;
        }
        ccw[k++] = points[i];
    }
    // The return pass starts at the second-last point; t keeps its pops from eating into the
    // finished lower chain, whose last point is the turning point.
    for (std::size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(ccw[k - 2], ccw[k - 1], points[i]) <= 0) {
            --k;
        }
        ccw[k++] = points[i];
    }
    // The return pass ends on the starting point again, so the last entry is cut off.
    ccw.resize(k - 1);
    // Counter-clockwise from the leftmost point; turn into clockwise ending with the pivot.
    const auto pivot = std::min_element(ccw.begin(), ccw.end(), [](const Pf& a, const Pf& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    // With pivot P the steps give P a b c, then P c b a, then c b a P.
    std::rotate(ccw.begin(), pivot, ccw.end());
    std::reverse(ccw.begin() + 1, ccw.end());
    std::rotate(ccw.begin(), ccw.begin() + 1, ccw.end());
    return ccw;
}

// The last two sets hold collinear and repeated points, which the scan would drop but the short
// path must copy.
TEST(ConvexHull, ReturnsFewerThanFourPointsAsGiven) {
    const std::vector<std::vector<Pf>> cases{
        {}, {{1, 2}}, {{0, 0}, {1, 1}, {2, 2}}, {{3, 3}, {3, 3}, {1, 0}}};
    for (const auto& points : cases) {
        EXPECT_EQ(hullOf(points), points);
    }
}

// The sorted order is (1, 0), (2, 0), (1, 1), (2, 2), (0, 2). (2, 0) replaces (1, 0) on a zero
// turn, and (2, 2) pops (1, 1) on a turn of -2.
TEST(ConvexHull, KeepsOnlyTheCornersOfASquare) {
    const std::vector<Pf> points{{1, 1}, {2, 2}, {0, 2}, {1, 0}, {2, 0}, {0, 0}};
    EXPECT_EQ(hullOf(points), (std::vector<Pf>{{0, 2}, {2, 2}, {2, 0}, {0, 0}}));
}

TEST(ConvexHull, TakesTheLeftmostLowestPointAsPivot) {
    const std::vector<Pf> points{{3, 0}, {1, 0}, {2, 0}, {2, 3}, {5, 0}};
    EXPECT_EQ(hullOf(points), (std::vector<Pf>{{2, 3}, {5, 0}, {1, 0}}));
}

TEST(ConvexHull, ReducesPointsOnOneLineToThePivotAndTheFarthestPoint) {
    const std::vector<Pf> points{{2, 2}, {4, 4}, {0, 0}, {3, 3}, {1, 1}};
    EXPECT_EQ(hullOf(points), (std::vector<Pf>{{4, 4}, {0, 0}}));
}

// One (0, 0) becomes the pivot; the other three share the key -infinity with (4, 0) and must be
// sorted ahead of it to be popped.
TEST(ConvexHull, DropsCopiesOfThePivot) {
    const std::vector<Pf> points{{0, 0}, {4, 0}, {0, 0}, {4, 4}, {0, 0}, {0, 4}, {0, 0}, {2, 1}};
    EXPECT_EQ(hullOf(points), (std::vector<Pf>{{0, 4}, {4, 4}, {4, 0}, {0, 0}}));
}

TEST(ConvexHull, AppendsToTheGivenList) {
    std::vector<Pf> hull{{-9, -9}};
    ASSERT_TRUE(convexHull({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, hull));
    EXPECT_EQ(hull.size(), 5u);
    EXPECT_EQ(hull.front(), Pf(-9, -9));
}

// Coordinates stay within 42 of zero, so the float cross products are exact and a nonzero turn is
// at least 1 in size, far above the tolerance. Any mismatch is therefore a real difference, not
// rounding.
TEST(ConvexHull, MatchesAnExactMonotoneChainOnRandomGridPoints) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        const int range = 3 + trial % 40;  // small ranges give many duplicates and collinear runs
        std::uniform_int_distribution<int> coord(-range, range);
        std::vector<Pf> points(4 + trial % 60);
        for (auto& p : points) {
            p = Pf(float(coord(rng)), float(coord(rng)));
        }
        const auto expected = monotoneChainHull(points);
        if (expected.size() < 3) {
            continue;  // all points on one line: covered above
        }
        ASSERT_EQ(hullOf(points), expected) << "trial " << trial;
    }
}

// Every seventh point has a NaN x, which makes its key NaN; std::sort has undefined behaviour if
// the comparison is not a strict weak order.
TEST(ConvexHull, GivesTheSortAConsistentOrderForNanCoordinates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Pf> points;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(0, 100);
    for (int i = 0; i < 2000; ++i) {
        points.push_back(i % 7 == 0 ? Pf(nan, coord(rng)) : Pf(coord(rng), coord(rng)));
    }
    const auto hull = hullOf(points);  // must terminate without reading out of bounds
    EXPECT_FALSE(hull.empty());
}

}  // namespace convex_hull_test

}  // namespace orb
