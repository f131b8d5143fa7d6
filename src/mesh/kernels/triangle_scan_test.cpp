#include "mesh/kernels/triangle_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orb {
namespace triangle_scan_test {

// Counts per cell of a w x h grid covered by the listed triangles (x0 y0 x1 y1 x2 y2 each).
std::vector<int> scanCoverage(int w, int h, const std::vector<std::array<double, 6>>& triangles) {
    std::vector<int> counts(std::size_t(w * h), 0);
    for (const auto& t : triangles) {
        internal::TriangleScan scan;
        const double x[3] = {t[0], t[2], t[4]};
        const double y[3] = {t[1], t[3], t[5]};
        if (!scan.setup(x, y)) {
            continue;
        }
        scan.forEachSpan(w, 0, h, [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
            for (std::int64_t k = k0; k < k1; ++k) {
                ++counts[std::size_t(r * w + k)];
            }
        });
    }
    return counts;
}

TEST(TriangleScan, CoversCentresWithLowerBoundsOpenAndUpperClosed) {
    // Right triangle (0,0), (4,0), (0,4): row r in (0, 4] covers k in (0, 4 - r].
    const auto counts = scanCoverage(8, 8, {{0, 0, 4, 0, 0, 4}});
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            const bool in = r > 0 && r <= 4 && k > 0 && k <= 4 - r;
            EXPECT_EQ(counts[r * 8 + k], in ? 1 : 0) << k << "," << r;
        }
    }
}

TEST(TriangleScan, BoundsJustInsideAndJustOutside) {
    // The rectangle [x0, x1] x [y0, y1] as two triangles, corners placed on and beside cell points.
    struct Case {
        double x0, y0, x1, y1;
        int firstK, endK, firstR, endR;
    };
    const double e = 1e-9;
    const Case cases[] = {
        {1, 1, 3, 3, 2, 4, 2, 4},                  // lower bounds open, upper closed
        {1 - e, 1 - e, 3 - e, 3 - e, 1, 3, 1, 3},  // just below each bound
        {1 + e, 1 + e, 3 + e, 3 + e, 2, 4, 2, 4},  // just above each bound
    };
    for (const auto& c : cases) {
        const auto counts = scanCoverage(
            6, 6, {{c.x0, c.y0, c.x1, c.y0, c.x1, c.y1}, {c.x0, c.y0, c.x1, c.y1, c.x0, c.y1}});
        for (int r = 0; r < 6; ++r) {
            for (int k = 0; k < 6; ++k) {
                const bool in = k >= c.firstK && k < c.endK && r >= c.firstR && r < c.endR;
                EXPECT_EQ(counts[r * 6 + k], in ? 1 : 0) << c.x0 << ": " << k << "," << r;
            }
        }
    }
}

TEST(TriangleScan, SharedEdgesBelongToTheFaceBelowOrToTheLeft) {
    // A horizontal edge at y = 2: the face above it (largest y 2) covers row 2.
    const auto above = scanCoverage(6, 6, {{3, 0.5, 0.5, 2, 5.5, 2}});
    const auto below = scanCoverage(6, 6, {{0.5, 2, 5.5, 2, 3, 4.5}});
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(above[2 * 6 + k], 1) << k;
        EXPECT_EQ(below[2 * 6 + k], 0) << k;
    }
    // A vertical edge at x = 2: the face to its left covers column 2.
    const auto left = scanCoverage(6, 6, {{0.5, 0.5, 2, 0.5, 2, 4.5}});
    const auto right = scanCoverage(6, 6, {{2, 0.5, 4.5, 2.5, 2, 4.5}});
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(left[r * 6 + 2], 1) << r;
        EXPECT_EQ(right[r * 6 + 2], 0) << r;
    }
}

TEST(TriangleScan, AnEdgeLongInOneFaceAndShortInTheOtherCoversItsPixelsOnce) {
    // The diagonal from (34.5, 54.5 + e) to (39.5, 59.5) is the long edge of the lower face and a
    // short edge of the upper one; the corners' y is off by a rounding error, as grid positions
    // computed from output coordinates are, so its crossing of row 57 is not a whole number.
    // Every pixel of the square, those on the diagonal included, belongs to exactly one face.
    for (const double e : {1e-14, -1e-14, 7.1e-15, 0.0}) {
        const double top = 54.5 + e;
        const auto counts = scanCoverage(
            64, 64, {{34.5, top, 34.5, 59.5, 39.5, 59.5}, {39.5, 59.5, 39.5, top, 34.5, top}});
        for (int r = 55; r <= 59; ++r) {
            for (int k = 35; k <= 39; ++k) {
                EXPECT_EQ(counts[r * 64 + k], 1) << e << ": " << k << "," << r;
            }
        }
    }
}

TEST(TriangleScan, DegenerateOrNonFiniteTrianglesCoverNothing) {
    const double inf = INFINITY;
    const std::vector<std::array<double, 6>> cases = {
        {0, 0, 2, 2, 4, 4}, {0, 1, 5, 1, 3, 1}, {0, 0, inf, 0, 0, 4}, {0, 0, NAN, 3, 0, 4}};
    for (const auto& t : cases) {
        for (int c : scanCoverage(6, 6, {t})) {
            ASSERT_EQ(c, 0);
        }
    }
}

TEST(TriangleScan, HugeCornersAreClampedToTheGrid) {
    // One corner far away: only cells of the 4 x 4 grid are visited, all of them covered.
    const auto counts = scanCoverage(4, 4, {{-0.5, -0.5, 1e30, -0.5, -0.5, 1e30}});
    for (int c : counts) {
        EXPECT_EQ(c, 1);
    }
}

TEST(TriangleScan, PlaneInterpolatesTheCornerValues) {
    internal::TriangleScan scan;
    const double x[3] = {0.5, 7.25, 2};
    const double y[3] = {6, 0.75, 9.5};
    ASSERT_TRUE(scan.setup(x, y));
    // a = 3 + 2x - 0.5y at every corner, so the plane is exactly that.
    double a[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = 3 + 2 * x[i] - 0.5 * y[i];
    }
    const auto plane = scan.plane(a);
    for (double k : {0.0, 3.0, 10.0}) {
        for (double r : {0.0, 4.0, 8.0}) {
            EXPECT_NEAR(plane.at(k, r), 3 + 2 * k - 0.5 * r, 1e-12);
        }
    }
}

}  // namespace triangle_scan_test

}  // namespace orb
