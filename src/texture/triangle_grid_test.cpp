/*
 * Checks GridTriangle against a sampling oracle and hand-worked distances, then TriangleGrid
 * against linear scans and scenes whose answer is known. The scans call distance2 of the grid's
 * own triangles, so they judge only the choice of triangle; an error in the distance itself has to
 * show in the GridTriangle tests. Random scenes come from engines with fixed seeds, local to each
 * test: a run repeats with the same standard library, and one extra draw shifts the later inputs
 * of that test.
 */
#include "texture/triangle_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orb {
namespace triangle_grid_test {

using V3f = vector3<float>;
using V3d = vector3<double>;

// Independent oracle: the projection onto the plane when it lies inside (by same-side tests),
// else the nearest of the three edges, each sampled finely and refined around the best sample.
double triGridBruteDistance2(const std::array<V3f, 3>& t, const V3d& p) {
    const V3d a{t[0].x, t[0].y, t[0].z}, b{t[1].x, t[1].y, t[1].z}, c{t[2].x, t[2].y, t[2].z};
    const V3d n = (b - a).cross(c - a);
    const double n2 = n.dot(n);
    // n2 is the squared cross product, 0 for coincident or collinear corners; the check keeps the
    // projection from dividing by 0 and sends such triangles to the edge scan.
    if (n2 > 0) {
        const V3d q = p - n * ((p - a).dot(n) / n2);
        // Each edge's cross product must point the same way as n, which makes the test independent
        // of winding; >= counts points on the boundary as inside.
        const bool inside = (b - a).cross(q - a).dot(n) >= 0 && (c - b).cross(q - b).dot(n) >= 0 &&
                            (a - c).cross(q - c).dot(n) >= 0;
        if (inside) {
            return (p - q).dot(p - q);
        }
    }
    double best = std::numeric_limits<double>::max();
    for (const auto& [s, e] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        // Samples lie on the edge, so apart from rounding the result can only be too large. The
        // nearest sample is at most half a step from the true foot, so an edge of length L adds at
        // most (L / 8192)^2 to the squared distance.
        const int steps = 4096;
        for (int i = 0; i <= steps; ++i) {
            const V3d q = s + (e - s) * (static_cast<double>(i) / steps);
            best = std::min(best, (p - q).dot(p - q));
        }
    }
    return best;
}

TEST(GridTriangle, PutsTheLongestEdgeFirst) {
    struct Case {
        const char* name;
        std::array<V3f, 3> p;
        std::array<int, 3> order;  // input corners as G0, G1, G2
    };
    const Case cases[] = {
        {"P2-P0 longest", {V3f{0, 0, 0}, V3f{1, 1, 0}, V3f{3, 0, 0}}, {2, 0, 1}},
        {"P0-P1 longest", {V3f{0, 0, 0}, V3f{3, 0, 0}, V3f{1, 1, 0}}, {0, 1, 2}},
        {"P1-P2 longest", {V3f{1, 1, 0}, V3f{0, 0, 0}, V3f{3, 0, 0}}, {1, 2, 0}},
        {"P2-P0 ties P0-P1", {V3f{0, 0, 0}, V3f{2, 1, 0}, V3f{2, -1, 0}}, {2, 0, 1}},
        {"P0-P1 ties P1-P2", {V3f{0, 0, 0}, V3f{2, 0, 0}, V3f{1, 2, 0}}, {1, 2, 0}},
        {"equilateral", {V3f{1, 0, 0}, V3f{0, 1, 0}, V3f{0, 0, 1}}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridTriangle t(c.p[0], c.p[1], c.p[2]);
        for (int k = 0; k < 3; ++k) {
            // Example: the first case has squared lengths 9 for P2-P0, 2 for P0-P1 and 5 for
            // P1-P2, so G0, G1, G2 must be P2, P0, P1. Equality can be exact because corners are
            // only widened and reordered.
            const V3f& e = c.p[c.order[k]];
            EXPECT_EQ(t.g[k], (V3d{e.x, e.y, e.z}));
        }
    }
}

TEST(GridTriangle, AreaIsZeroOnlyForDegenerateTriangles) {
    EXPECT_DOUBLE_EQ(GridTriangle(V3f{0, 0, 0}, V3f{2, 0, 0}, V3f{0, 3, 0}).area, 3.0);
    // Legs of 1e-20 give an area near 5e-41, tiny but far above kTinyLength, so a small triangle
    // must not be taken for a degenerate one.
    EXPECT_GT(GridTriangle(V3f{0, 0, 0}, V3f{1e-20f, 0, 0}, V3f{0, 1e-20f, 0}).area, 0.0);
    EXPECT_EQ(GridTriangle(V3f{0, 0, 0}, V3f{1, 1, 1}, V3f{2, 2, 2}).area, 0.0);
    EXPECT_EQ(GridTriangle(V3f{1, 2, 3}, V3f{1, 2, 3}, V3f{1, 2, 3}).area, 0.0);
}

TEST(GridTriangle, DistanceMatchesTheOracle) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2, 2);
    std::vector<std::array<V3f, 3>> tris = {
        {V3f{0, 0, 0}, V3f{1, 0, 0}, V3f{0, 1, 0}},
        {V3f{0, 0, 0}, V3f{1, 1, 1}, V3f{2, 2, 2}},  // degenerate: its segment
        {V3f{1, 1, 1}, V3f{1, 1, 1}, V3f{1, 1, 1}},  // a point
    };
    for (int i = 0; i < 40; ++i) {
        tris.push_back({V3f{u(rng), u(rng), u(rng)}, V3f{u(rng), u(rng), u(rng)},
                        V3f{u(rng), u(rng), u(rng)}});
    }
    for (const auto& t : tris) {
        const GridTriangle g(t[0], t[1], t[2]);
        for (int i = 0; i < 25; ++i) {
            const V3d p{u(rng) * 2.0, u(rng) * 2.0, u(rng) * 2.0};
            const double oracle = triGridBruteDistance2(t, p);
            // The longest possible edge here is 4 * sqrt(3), about 6.93, so the oracle's sampling
            // error is at most (6.93 / 8192)^2, about 7.2e-7, which the 1e-6 covers.
            EXPECT_NEAR(g.distance2(p), oracle, 1e-6 * (1 + oracle));
            // One-sided and much tighter: the oracle measures to points of the triangle, so a
            // correct minimum cannot exceed it by more than rounding.
            EXPECT_LE(g.distance2(p), oracle + 1e-12);
        }
    }
    // Exact regions of the right triangle: inside above, beside an edge, beyond a corner.
    const GridTriangle r(V3f{0, 0, 0}, V3f{1, 0, 0}, V3f{0, 1, 0});
    EXPECT_DOUBLE_EQ(r.distance2(V3d{0.25, 0.25, 2}), 4.0);
    EXPECT_DOUBLE_EQ(r.distance2(V3d{0.5, -1, 0}), 1.0);
    EXPECT_DOUBLE_EQ(r.distance2(V3d{-1, -1, 1}), 3.0);
    EXPECT_DOUBLE_EQ(r.distance2(V3d{1, 1, 0}), 0.5);
}

std::vector<std::array<V3f, 3>> triGridRandomTriangles(std::mt19937& rng, int count, float size) {
    std::uniform_real_distribution<float> pos(0, 10), d(-size, size);
    std::vector<std::array<V3f, 3>> tris;
    for (int i = 0; i < count; ++i) {
        const V3f c{pos(rng), pos(rng), pos(rng)};
        tris.push_back({c + V3f{d(rng), d(rng), d(rng)}, c + V3f{d(rng), d(rng), d(rng)},
                        c + V3f{d(rng), d(rng), d(rng)}});
    }
    return tris;
}

std::array<float, 6> triGridBox(const std::vector<std::array<V3f, 3>>& tris) {
    // Starts inside out so that the first corner replaces both limits; an empty list would return
    // this inverted box, so callers pass at least one triangle.
    std::array<float, 6> box = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (const auto& t : tris) {
        for (const V3f& p : t) {
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], p[a]);
                box[3 + a] = std::max(box[3 + a], p[a]);
            }
        }
    }
    return box;
}

TEST(TriangleGrid, NearestMatchesBruteForce) {
    std::mt19937 rng(11);
    for (const float size : {0.05f, 0.5f, 3.0f}) {
        const auto tris = triGridRandomTriangles(rng, 300, size);
        TriangleGrid grid;
        grid.build(tris, triGridBox(tris));
        std::uniform_real_distribution<double> q(-3, 13);  // also outside the box
        for (int i = 0; i < 300; ++i) {
            const V3d p{q(rng), q(rng), q(rng)};
            int32_t expected = -1;
            double best = std::numeric_limits<double>::max();
            for (size_t t = 0; t < grid.triangles.size(); ++t) {
                const double d = grid.triangles[t].distance2(p);
                // Strict < keeps the first index among equal distances, the rule nearest follows,
                // so the indices can be compared directly below.
                if (d < best) {
                    best = d;
                    expected = static_cast<int32_t>(t);
                }
            }
            ASSERT_EQ(grid.nearest(p), expected) << "size " << size << " point " << i;
        }
    }
}

// Queries just off the triangles, where a cell that a triangle only clips at a corner decides
// the answer: a grid that lists a triangle only in the cells of points sampled on it misses such
// cells, and its answer is then a farther triangle.
TEST(TriangleGrid, NearestMatchesBruteForceJustOffTheSurface) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0, 1);
    std::uniform_real_distribution<double> offset(-2e-3, 2e-3);
    for (const float size : {0.3f, 1.0f, 2.5f}) {
        const auto tris = triGridRandomTriangles(rng, 400, size);
        TriangleGrid grid;
        grid.build(tris, triGridBox(tris));
        int wrong = 0;
        for (int i = 0; i < 20000; ++i) {
            const auto& t = tris[static_cast<size_t>(i) % tris.size()];
            float u = unit(rng), v = unit(rng);
            // Folds the unit square onto the triangle: (0.8, 0.6) becomes (0.2, 0.4), which keeps
            // the point on it.
            if (u + v > 1) {
                u = 1 - u;
                v = 1 - v;
            }
            const V3f on = t[0] + (t[1] - t[0]) * u + (t[2] - t[0]) * v;
            const V3d p{on.x + offset(rng), on.y + offset(rng), on.z + offset(rng)};
            double best = std::numeric_limits<double>::max();
            for (const GridTriangle& g : grid.triangles) {
                best = std::min(best, g.distance2(p));
            }
            const int32_t found = grid.nearest(p);
            ASSERT_GE(found, 0);
            // Compares distances and not indices, so an equally near triangle with another index
            // passes. Exact comparison works because both values come from distance2 on the grid's
            // own triangles.
            if (grid.triangles[static_cast<size_t>(found)].distance2(p) != best) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "size " << size;
    }
}

TEST(TriangleGrid, FirstOfEquallyNearTrianglesWins) {
    const std::array<V3f, 3> t = {V3f{0, 0, 0}, V3f{1, 0, 0}, V3f{0, 1, 0}};
    const std::array<V3f, 3> far = {V3f{5, 5, 5}, V3f{6, 5, 5}, V3f{5, 6, 5}};
    TriangleGrid grid;
    // The far triangle comes first so that the expected 1 is the earlier of two equals and not
    // simply the first in the list.
    grid.build({far, t, t}, {0, 0, 0, 6, 6, 5});
    EXPECT_EQ(grid.nearest(V3d{0.2, 0.2, 0.5}), 1);
    EXPECT_EQ(grid.nearest(V3d{5.2, 5.2, 9}), 0);
}

TEST(TriangleGrid, EmptyGridFindsNothing) {
    TriangleGrid grid;
    EXPECT_EQ(grid.nearest(V3d{0, 0, 0}), -1);
    grid.build({}, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(grid.nearest(V3d{0, 0, 0}), -1);
}

// A right triangle of legs 1 gives the cell size 0.707 * sqrt(2 / sqrt(3)); boxes of 80 cells a
// side make exactly 512000 cells (kept), one more column 518400 (coarsened once, by the cube root
// of the excess, which here leaves the counts as they were: one step only).
TEST(TriangleGrid, CoarsensOnceBeyondTheCellTarget) {
    const std::array<V3f, 3> t = {V3f{0, 0, 0}, V3f{1, 0, 0}, V3f{0, 1, 0}};
    // An equilateral triangle of area A has the edge sqrt(4 * A / sqrt(3)); here A is 0.5, so the
    // cell size is about 0.76.
    const double cell = 0.707 * std::sqrt(0.5 * 4 / 1.7320508075688772);
    struct Case {
        double columns;
        int32_t nx;
        double cellSize;
    };
    // 81 * 80 * 80 is 518400, 1.25 % over the target, so the size grows by about 0.4 %: 80.5
    // columns become about 80.2 and still need 81.
    const Case cases[] = {{79.5, 80, cell}, {80.5, 81, cell * std::cbrt(518400.0 / 512000.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        TriangleGrid grid;
        const auto side = static_cast<float>(79.5 * cell);
        grid.build({t}, {0, 0, 0, static_cast<float>(c.columns * cell), side, side});
        EXPECT_DOUBLE_EQ(grid.cellSize, c.cellSize);
        EXPECT_EQ(grid.nx, c.nx);
        EXPECT_EQ(grid.ny, 80);
        EXPECT_EQ(grid.nz, 80);
        EXPECT_EQ(grid.cells.size(), static_cast<size_t>(grid.nx) * grid.ny * grid.nz);
        EXPECT_EQ(grid.nearest(V3d{0.1, 0.1, 1}), 0);
    }
}

TEST(TriangleGrid, DegenerateTrianglesKeepTheGridBounded) {
    // Zero mean area asks for cells of 2e-298: the grid must still stay small and answer.
    const std::vector<std::array<V3f, 3>> tris = {{V3f{0, 0, 0}, V3f{1, 1, 1}, V3f{2, 2, 2}},
                                                  {V3f{5, 5, 5}, V3f{5, 5, 5}, V3f{5, 5, 5}}};
    TriangleGrid grid;
    grid.build(tris, {0, 0, 0, 100, 100, 100});
    // A side of 100 over cells of 2e-298 asks for 5e299 cells along each axis, and the product of
    // three such counts overflows a double.
    EXPECT_LE(static_cast<double>(grid.cells.size()), TriangleGrid::kMaxCells);
    EXPECT_EQ(grid.nearest(V3d{4.9, 5, 5}), 1);
    EXPECT_EQ(grid.nearest(V3d{0.5, 0.5, 0.4}), 0);
}

TEST(TriangleGrid, LargeTrianglesReachEveryCellTheyCross) {
    // One big triangle over many cells among small ones: a query anywhere above it finds it.
    std::vector<std::array<V3f, 3>> tris = {{V3f{0, 0, 0}, V3f{10, 0, 0}, V3f{0, 10, 0}}};
    for (int i = 0; i < 200; ++i) {
        const float x = 0.05f * static_cast<float>(i);
        // Each has an area of about 5e-5 against 50 for the big one, which brings the mean to
        // about 0.25 and the cell size to about 0.54: the big triangle then spans some 19 cells
        // along each leg.
        tris.push_back({V3f{x, 10, 5}, V3f{x + 0.01f, 10, 5}, V3f{x, 10.01f, 5}});
    }
    TriangleGrid grid;
    grid.build(tris, triGridBox(tris));
    for (double x = 0.05; x < 5; x += 0.37) {
        // y < 10 - x keeps the query over the big triangle, 0.01 away, while the small ones lie at
        // z = 5.
        for (double y = 0.05; y < 10 - x; y += 0.41) {
            ASSERT_EQ(grid.nearest(V3d{x, y, 0.01}), 0) << x << " " << y;
        }
    }
}

}  // namespace triangle_grid_test

}  // namespace orb
