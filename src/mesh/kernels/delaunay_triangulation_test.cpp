#include "mesh/kernels/delaunay_triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mesh/kernels/internal/delaunay_predicates.h"

namespace orb {
namespace delaunay_triangulation_test {

// A grid of heights that owns its values.
struct DelaunayGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> z;

    DelaunayGrid(std::uint64_t w, std::uint64_t h, float value = 0)
        : width(w), height(h), z(w * h, value) {}
    float& at(std::uint64_t x, std::uint64_t y) { return z[y * width + x]; }
    HeightGrid view() const { return {width, height, z.data()}; }
};

using DelaunayTri = std::array<GridPoint, 3>;

std::vector<DelaunayTri> delaunayTriangles(const DelaunayTriangulation& t) {
    std::vector<DelaunayTri> out;
    for (const DelaunayTriangle* d = t.triangles(); d != nullptr; d = d->next) {
        out.push_back(d->vertices);
    }
    return out;
}

std::int64_t delaunayTwiceArea(const DelaunayTri& t) {
    return std::int64_t(t[1].x - t[0].x) * (t[2].y - t[0].y) -
           std::int64_t(t[1].y - t[0].y) * (t[2].x - t[0].x);
}

// The 4 x 4 determinant of rows (x, y, x² + y², 1) of a, b, c and p, by cofactors of the last
// column (exact in 64 bits for the small grids of these tests): positive when p is inside the
// circle through the positively oriented a, b, c.
std::int64_t delaunayLiftedDeterminant(const DelaunayTri& t, const GridPoint& p) {
    const std::array<GridPoint, 4> q = {t[0], t[1], t[2], p};
    auto det3 = [&](int skip) {
        std::array<std::array<std::int64_t, 3>, 3> m{};
        int r = 0;
        for (int i = 0; i < 4; ++i) {
            if (i != skip) {
                m[r++] = {q[i].x, q[i].y,
                          std::int64_t(q[i].x) * q[i].x + std::int64_t(q[i].y) * q[i].y};
            }
        }
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    // Expansion along the column of ones: sign (-1)^(i + 4) for row i (1-based).
    return -det3(0) + det3(1) - det3(2) + det3(3);
}

// A valid triangulation of the grid rectangle whose vertices are exactly the used points:
// positive orientation, mutual links across reversed edges, hull edges on the rectangle's border,
// areas adding up to the rectangle, and 2V - 2 - (border vertices) triangles.
void delaunayCheckStructure(const DelaunayTriangulation& t) {
    const std::int64_t w = std::int64_t(t.width()) - 1, h = std::int64_t(t.height()) - 1;
    std::int64_t area = 0;
    std::set<std::pair<int, int>> vertices;
    std::uint64_t count = 0;
    for (const DelaunayTriangle* d = t.triangles(); d != nullptr; d = d->next, ++count) {
        ASSERT_GT(delaunayTwiceArea(d->vertices), 0);
        area += delaunayTwiceArea(d->vertices);
        for (int i = 0; i < 3; ++i) {
            const GridPoint& a = d->vertices[i];
            const GridPoint& b = d->vertices[(i + 1) % 3];
            vertices.insert({a.x, a.y});
            ASSERT_EQ(t.usedGrid()[std::size_t(a.y) * t.width() + std::size_t(a.x)], 1);
            if (d->links[i] == 0) {
                const bool onBorder = (a.x == b.x && (a.x == 0 || a.x == w)) ||
                                      (a.y == b.y && (a.y == 0 || a.y == h));
                ASSERT_TRUE(onBorder) << a.x << "," << a.y << " - " << b.x << "," << b.y;
                continue;
            }
            const DelaunayTriangle* n = d->neighbour(i);
            const int j = d->neighbourEdge(i);
            ASSERT_EQ(n->neighbour(j), d);
            ASSERT_EQ(n->neighbourEdge(j), i);
            ASSERT_EQ(n->vertices[j], b);
            ASSERT_EQ(n->vertices[(j + 1) % 3], a);
        }
    }
    EXPECT_EQ(count, t.triangleCount());
    EXPECT_EQ(area, 2 * w * h);
    std::uint64_t used = 0, border = 0;
    for (std::int64_t y = 0; y <= h; ++y) {
        for (std::int64_t x = 0; x <= w; ++x) {
            if (t.usedGrid()[std::size_t(y * (w + 1) + x)] != 0) {
                ++used;
                border += (x == 0 || y == 0 || x == w || y == h) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(used, t.pointCount());
    EXPECT_EQ(vertices.size(), used);
    EXPECT_EQ(count, 2 * used - 2 - border);
}

// No vertex strictly inside any triangle's circumcircle, by brute force.
void delaunayCheckEmptyCircles(const DelaunayTriangulation& t) {
    std::vector<GridPoint> points;
    for (std::uint64_t i = 0; i < t.usedGrid().size(); ++i) {
        if (t.usedGrid()[i] != 0) {
            points.push_back({std::int32_t(i % t.width()), std::int32_t(i / t.width())});
        }
    }
    for (const DelaunayTri& tri : delaunayTriangles(t)) {
        for (const GridPoint& p : points) {
            ASSERT_LE(delaunayLiftedDeterminant(tri, p), 0)
                << p.x << "," << p.y << " in the circle of " << tri[0].x << "," << tri[0].y << " "
                << tri[1].x << "," << tri[1].y << " " << tri[2].x << "," << tri[2].y;
        }
    }
}

// Each edge locally Delaunay (the far vertex across it not inside the circle): for triangulations
// too large for the brute-force check; locally Delaunay everywhere means Delaunay.
void delaunayCheckLocally(const DelaunayTriangulation& t) {
    for (const DelaunayTriangle* d = t.triangles(); d != nullptr; d = d->next) {
        for (int i = 0; i < 3; ++i) {
            if (d->links[i] != 0) {
                const DelaunayTriangle* n = d->neighbour(i);
                const GridPoint far = n->vertices[(d->neighbourEdge(i) + 2) % 3];
                ASSERT_FALSE(
                    internal::inCircle(d->vertices[0], d->vertices[1], d->vertices[2], far));
            }
        }
    }
}

// The largest weighted error of an unused grid point over every triangle whose closed area holds
// it, found by testing every point of each triangle's bounding box.
double delaunayOracleMaxError(const DelaunayTriangulation& t, const DelaunayGrid& g) {
    double worst = 0;
    for (const DelaunayTri& v : delaunayTriangles(t)) {
        const double z0 = g.z[v[0].y * g.width + v[0].x];
        const double z1 = g.z[v[1].y * g.width + v[1].x];
        const double z2 = g.z[v[2].y * g.width + v[2].x];
        // The plane through the three corners by Cramer's rule on z = a x + b y + c.
        const double det = double(delaunayTwiceArea(v));
        const double a = ((z1 - z0) * (v[2].y - v[0].y) - (z2 - z0) * (v[1].y - v[0].y)) / det;
        const double b = ((z2 - z0) * (v[1].x - v[0].x) - (z1 - z0) * (v[2].x - v[0].x)) / det;
        const double c = z0 - a * v[0].x - b * v[0].y;
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            longest = std::max(longest, std::hypot(double(v[(i + 1) % 3].x - v[i].x),
                                                   double(v[(i + 1) % 3].y - v[i].y)));
        }
        const int x0 = std::min({v[0].x, v[1].x, v[2].x}), x1 = std::max({v[0].x, v[1].x, v[2].x});
        const int y0 = std::min({v[0].y, v[1].y, v[2].y}), y1 = std::max({v[0].y, v[1].y, v[2].y});
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const GridPoint p{x, y};
                if (internal::orientation(v[0], v[1], p) < 0 ||
                    internal::orientation(v[1], v[2], p) < 0 ||
                    internal::orientation(v[2], v[0], p) < 0 ||
                    t.usedGrid()[std::size_t(y) * g.width + std::size_t(x)] != 0) {
                    continue;
                }
                double err = std::abs(g.z[y * g.width + x] - (a * x + b * y + c));
                if (longest < 50 && err > 0) {
                    err *= std::exp(-4 * std::hypot(a, b) / err);
                }
                worst = std::max(worst, err);
            }
        }
    }
    return worst;
}

// What the height-field mesher does: insert while under the budget and at or above the threshold.
void delaunayRefine(DelaunayTriangulation& t, double threshold, std::uint64_t budget) {
    while (t.pointCount() < budget && t.maxError() >= threshold) {
        const std::uint64_t before = t.pointCount();
        if (!t.insertNext()) {
            break;
        }
        ASSERT_EQ(t.pointCount(), before + 1);
    }
}

// Heights of a few hills and valleys rounded to quarter units, so that flat and planar patches
// (and with them many cocircular points) abound.
DelaunayGrid delaunayTerrain(std::uint64_t w, std::uint64_t h, unsigned seed) {
    DelaunayGrid g(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int hill = 0; hill < 6; ++hill) {
        const double cx = u(rng) * w, cy = u(rng) * h, r = 2 + u(rng) * w / 4, top = u(rng) * 8 - 3;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
                g.at(x, y) += float(top * std::exp(-d2));
            }
        }
    }
    for (float& z : g.z) {
        z = std::round(z * 4) / 4;
    }
    return g;
}

TEST(DelaunayTriangulation, TwoByTwoGridHasNothingToInsert) {
    DelaunayGrid g(2, 2);
    g.at(1, 0) = 5;
    DelaunayTriangulation t(g.view());
    EXPECT_EQ(t.triangleCount(), 2u);
    EXPECT_EQ(t.pointCount(), 4u);
    EXPECT_EQ(t.maxError(), 0);
    EXPECT_FALSE(t.insertNext());
    delaunayCheckStructure(t);
}

TEST(DelaunayTriangulation, PlanarGridsNeedOnlyTheirCorners) {
    struct Case {
        std::uint64_t w, h;
        float a, b, c;
    };
    for (const Case& c : {Case{17, 13, 0, 0, 3}, Case{17, 13, 2, -3, 1},
                          Case{60, 70, 0.25f, 0.5f, -7}, Case{101, 3, -1.5f, 4, 1000}}) {
        DelaunayGrid g(c.w, c.h);
        for (std::uint64_t y = 0; y < c.h; ++y) {
            for (std::uint64_t x = 0; x < c.w; ++x) {
                g.at(x, y) = c.a * x + c.b * y + c.c;
            }
        }
        DelaunayTriangulation t(g.view());
        EXPECT_EQ(t.maxError(), 0) << c.w << "x" << c.h;
        EXPECT_FALSE(t.insertNext());
        EXPECT_EQ(t.pointCount(), 4u);
        EXPECT_EQ(t.triangleCount(), 2u);
    }
}

TEST(DelaunayTriangulation, SpikeIsInsertedFirstWhereverItLies) {
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::uint64_t triangles;  // after the spike
    };
    // 21 x 11: the diagonal runs from (0, 0) to (20, 10).
    for (const Case& c :
         {Case{"inside a triangle", 5, 8, 4}, Case{"on the diagonal", 10, 5, 4},
          Case{"on the bottom border", 7, 0, 3}, Case{"on the left border", 0, 4, 3},
          Case{"next to a corner", 19, 10, 3}}) {
        DelaunayGrid g(21, 11);
        g.at(c.x, c.y) = 100;
        DelaunayTriangulation t(g.view());
        ASSERT_TRUE(t.insertNext()) << c.name;
        EXPECT_EQ(t.usedGrid()[std::size_t(c.y) * 21 + std::size_t(c.x)], 1) << c.name;
        EXPECT_EQ(t.pointCount(), 5u) << c.name;
        EXPECT_EQ(t.triangleCount(), c.triangles) << c.name;
        delaunayCheckStructure(t);
        delaunayCheckEmptyCircles(t);
        EXPECT_DOUBLE_EQ(t.maxError(), delaunayOracleMaxError(t, g)) << c.name;
    }
}

TEST(DelaunayTriangulation, BumpIsRefinedUntilTheThresholdHolds) {
    // A hill of height 10 in a flat 61 x 61 grid, its top on the diagonal; the two first
    // triangles are long enough (diagonal 84.9) for their error to be undamped: exactly 10.
    DelaunayGrid g(61, 61);
    for (std::uint64_t y = 0; y < 61; ++y) {
        for (std::uint64_t x = 0; x < 61; ++x) {
            const double d2 =
                (double(x) - 30) * (double(x) - 30) + (double(y) - 30) * (double(y) - 30);
            g.at(x, y) = float(10 * std::exp(-d2 / 50));
        }
    }
    {
        DelaunayTriangulation t(g.view());
        EXPECT_DOUBLE_EQ(t.maxError(), 10);
        delaunayRefine(t, 10 + 1e-9, 1000);  // just above: nothing to do
        EXPECT_EQ(t.pointCount(), 4u);
    }
    {
        DelaunayTriangulation t(g.view());
        delaunayRefine(t, 10 - 1e-9, 1000);  // just below: the top goes in
        EXPECT_GE(t.pointCount(), 5u);
        EXPECT_EQ(t.usedGrid()[30 * 61 + 30], 1);
        EXPECT_LT(t.maxError(), 10 - 1e-9);
    }
    for (double threshold : {1.0, 0.1, 0.01}) {
        DelaunayTriangulation t(g.view());
        delaunayRefine(t, threshold, 1u << 20);
        EXPECT_LT(t.maxError(), threshold);
        EXPECT_LT(delaunayOracleMaxError(t, g), threshold) << threshold;
        delaunayCheckStructure(t);
        delaunayCheckEmptyCircles(t);
    }
}

TEST(DelaunayTriangulation, ErrorIsDampedInTrianglesShorterThanFifty) {
    // Heights z = x (slope 1) with one point raised by 1: in triangles whose longest edge (the
    // diagonal) is below 50 the key is exp(-4 * 1 / 1); at 50 it stays 1.
    struct Case {
        std::uint64_t w, h;  // diagonal sqrt((w - 1)² + (h - 1)²)
        double key;
    };
    for (const Case& c : {Case{41, 30, std::exp(-4.0)}, Case{41, 31, 1.0},
                          Case{50, 2, std::exp(-4.0)}, Case{51, 2, 1.0}}) {
        DelaunayGrid g(c.w, c.h);
        for (std::uint64_t y = 0; y < c.h; ++y) {
            for (std::uint64_t x = 0; x < c.w; ++x) {
                g.at(x, y) = float(x);
            }
        }
        g.at(c.w / 2, c.h - 1) += 1;
        DelaunayTriangulation t(g.view());
        EXPECT_NEAR(t.maxError(), c.key, 1e-15) << c.w << "x" << c.h;
    }
}

TEST(DelaunayTriangulation, RunsOutOnlyWhenEveryPointLiesOnItsPlane) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const DelaunayGrid g = delaunayTerrain(33, 24, seed);
        DelaunayTriangulation t(g.view());
        int steps = 0;
        for (;;) {
            // The heap's top is the true worst error at every step.
            ASSERT_NEAR(t.maxError(), delaunayOracleMaxError(t, g), 1e-12) << "step " << steps;
            const std::uint64_t before = t.pointCount();
            if (!t.insertNext()) {
                break;
            }
            ASSERT_EQ(t.pointCount(), before + 1);
            ++steps;
        }
        EXPECT_EQ(t.maxError(), 0);
        EXPECT_FALSE(t.insertNext());
        delaunayCheckStructure(t);
        delaunayCheckEmptyCircles(t);
        EXPECT_GT(steps, 50) << seed;
    }
}

TEST(DelaunayTriangulation, BudgetIsRespected) {
    const DelaunayGrid g = delaunayTerrain(40, 40, 7);
    for (std::uint64_t budget : {4u, 5u, 6u, 50u, 300u}) {
        DelaunayTriangulation t(g.view());
        delaunayRefine(t, 0, budget);
        EXPECT_EQ(t.pointCount(), budget);
        EXPECT_GT(t.maxError(), 0);
        delaunayCheckStructure(t);
    }
}

TEST(DelaunayTriangulation, ManyBlocksOfTriangles) {
    // Noise on every point: most of the 40000 go in (some happen to lie on their plane), giving
    // over 70000 triangles from three pool blocks.
    DelaunayGrid g(200, 200);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(1, 4);
    for (float& z : g.z) {
        z = float(noise(rng));
    }
    DelaunayTriangulation t(g.view());
    while (t.insertNext()) {
    }
    EXPECT_GT(t.triangleCount(), 2u * DelaunayTriangulation::kBlockSize);
    EXPECT_EQ(delaunayOracleMaxError(t, g), 0);
    delaunayCheckStructure(t);
    delaunayCheckLocally(t);
}

TEST(DelaunayTriangulation, GridsTooSmallGiveAnEmptyTriangulation) {
    const std::vector<float> heights(10, 1.0f);
    for (const HeightGrid& grid :
         {HeightGrid{1, 10, heights.data()}, HeightGrid{10, 1, heights.data()},
          HeightGrid{0, 0, nullptr}, HeightGrid{5, 2, nullptr}}) {
        DelaunayTriangulation t(grid);
        EXPECT_EQ(t.triangleCount(), 0u);
        EXPECT_EQ(t.triangles(), nullptr);
        EXPECT_EQ(t.pointCount(), 0u);
        EXPECT_EQ(t.maxError(), 0);
        EXPECT_FALSE(t.insertNext());
    }
}

TEST(DelaunayPredicates, CocircularPointsAreNotInside) {
    // The circle through (0, 0), (8, 0), (8, 6) has centre (4, 3) and radius 5.
    const GridPoint a{0, 0}, b{8, 0}, c{8, 6};
    struct Case {
        GridPoint p;
        bool inside;
    };
    for (const Case& k :
         {Case{{0, 6}, false}, Case{{1, 7}, false}, Case{{4, 8}, false}, Case{{4, 7}, true},
          Case{{1, 6}, true}, Case{{-1, 6}, false}, Case{{4, 9}, false}, Case{{4, 3}, true}}) {
        EXPECT_EQ(internal::inCircle(a, b, c, k.p), k.inside) << k.p.x << "," << k.p.y;
        EXPECT_EQ(internal::inCircle(b, c, a, k.p), k.inside) << k.p.x << "," << k.p.y;
    }
    // Far from the origin the exact arithmetic still tells one unit apart.
    const std::int32_t big = (1 << 30) - 10;
    EXPECT_FALSE(
        internal::inCircle({big - 8, big - 6}, {big, big - 6}, {big, big}, {big - 8, big}));
    EXPECT_TRUE(internal::inCircle({big - 8, big - 6}, {big, big - 6}, {big, big}, {big - 7, big}));
}

}  // namespace delaunay_triangulation_test

}  // namespace orb
