#include "texture/blend/internal/triangle_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace orb {
namespace triangle_scan_test {

using internal::ScanVertex;

std::vector<int> blendScanCount(const std::vector<std::array<ScanVertex<1>, 3>>& triangles,
                                long width, long height) {
    std::vector<int> counts(static_cast<size_t>(width * height), 0);
    for (const auto& t : triangles) {
        internal::scanTriangle<1>(t[0], t[1], t[2], width, height,
                                  [&](long r, long c0, long c1, const auto&) {
                                      for (long c = c0; c < c1; ++c) {
                                          ++counts[static_cast<size_t>(r * width + c)];
                                      }
                                  });
    }
    return counts;
}

ScanVertex<1> blendScanVertex(double x, double y, double a = 0) {
    ScanVertex<1> v;
    v.x = x;
    v.y = y;
    v.a[0] = a;
    return v;
}

TEST(BlendTriangleScanTest, SharedEdgesCoverEveryCellOnce) {
    // The square with corners on the cell centres (0, 0) and (6, 6), split along its diagonal:
    // cell centres lie exactly on all four sides and on the shared edge.
    const auto a = blendScanVertex(0, 0), b = blendScanVertex(6, 0), c = blendScanVertex(6, 6),
               d = blendScanVertex(0, 6);
    const std::vector<int> counts = blendScanCount({{a, b, c}, {a, c, d}}, 8, 8);
    for (long r = 0; r < 8; ++r) {
        for (long col = 0; col < 8; ++col) {
            // Left and top sides are open, right and bottom sides closed: cells 1..6 covered.
            const int expected = (r >= 1 && r <= 6 && col >= 1 && col <= 6) ? 1 : 0;
            EXPECT_EQ(counts[static_cast<size_t>(r * 8 + col)], expected) << col << "," << r;
        }
    }
}

TEST(BlendTriangleScanTest, AttributesFollowThePlaneAndDegenerateDrawsNothing) {
    // a = 2x + 3y + 1 over the triangle.
    const auto p = blendScanVertex(0.2, 0.1, 1.7), q = blendScanVertex(9.1, 1.3, 23.1),
               r = blendScanVertex(3.3, 8.9, 34.3);
    int cells = 0;
    internal::scanTriangle<1>(p, q, r, 10, 10, [&](long row, long c0, long c1, const auto& attrs) {
        for (long c = c0; c < c1; ++c) {
            double a[1];
            attrs(c, a);
            EXPECT_NEAR(a[0], 2.0 * c + 3.0 * row + 1, 1e-9);
            ++cells;
        }
    });
    EXPECT_GT(cells, 20);
    const std::vector<int> none = blendScanCount(
        {{blendScanVertex(0, 0), blendScanVertex(2, 2), blendScanVertex(4, 4)}}, 8, 8);
    for (const int n : none) {
        EXPECT_EQ(n, 0);
    }
}

}  // namespace triangle_scan_test

}  // namespace orb
