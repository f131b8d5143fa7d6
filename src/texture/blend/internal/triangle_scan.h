#pragma once

// The scan rule of the depth maps and page rasterisation: sample point of cell (c, r) at (c, r)
// (callers subtract the half pixel), rows from trunc(y_top + 1) to before trunc(y_bot + 1),
// columns from trunc(min x + 1) to before trunc(max x + 1), so a point on a left or top edge is
// not covered and one on a right or bottom edge is. Attributes follow the plane through the
// three vertices, evaluated from the top vertex.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace orb::internal {

// A vertex of the scan: grid position and K attributes.
template <int K>
struct ScanVertex {
    double x = 0, y = 0;
    double a[K] = {};
};

// Calls span(row, c0, c1, attrs) for every non-empty span of covered cells of a width-wide grid
// in rows [rowFirst, rowEnd), where attrs(c, out) writes the K attributes at column c of that
// row. A row's spans and attributes are the same whatever the row window, so callers may split a
// grid's rows among threads. Degenerate triangles draw nothing.
template <int K, class Span>
void scanTriangleRows(ScanVertex<K> v0, ScanVertex<K> v1, ScanVertex<K> v2, long width,
                      long rowFirst, long rowEnd, Span&& span) {
    if (v1.y < v0.y) {
        std::swap(v0, v1);
    }
    if (v2.y < v1.y) {
        std::swap(v1, v2);
    }
    if (v1.y < v0.y) {
        std::swap(v0, v1);
    }
    const ScanVertex<K>& top = v0;
    const ScanVertex<K>& mid = v1;
    const ScanVertex<K>& bot = v2;
    const double area2 = (mid.y - top.y) * (bot.x - top.x) - (mid.x - top.x) * (bot.y - top.y);
    if (area2 == 0 || !std::isfinite(area2)) {
        return;
    }
    double dc[K], dr[K];
    const double e1x = mid.x - top.x, e1y = mid.y - top.y;
    const double e2x = bot.x - top.x, e2y = bot.y - top.y;
    for (int k = 0; k < K; ++k) {
        const double d1 = mid.a[k] - top.a[k];
        const double d2 = bot.a[k] - top.a[k];
        dc[k] = -(d1 * e2y - d2 * e1y) / area2;
        dr[k] = -(e1x * d2 - e2x * d1) / area2;
    }
    // trunc(value + 1), kept within a range a long holds (the grid clips anyway).
    const auto trunc1 = [](double value) {
        return static_cast<long>(std::clamp(value + 1, -2.0, 1e15));
    };
    const long rowBegin = trunc1(top.y), rowMid = trunc1(mid.y), rowLast = trunc1(bot.y);
    for (long r = std::max(rowBegin, rowFirst); r < std::min(rowLast, rowEnd); ++r) {
        const double y = static_cast<double>(r);
        const double xa = top.x + (y - top.y) * e2x / e2y;
        const double xb = r < rowMid ? top.x + (y - top.y) * e1x / e1y
                                     : mid.x + (y - mid.y) * (bot.x - mid.x) / (bot.y - mid.y);
        const long c0 = std::max(0L, trunc1(std::min(xa, xb)));
        const long c1 = std::min(width, trunc1(std::max(xa, xb)));
        if (c0 >= c1) {
            continue;
        }
        const auto attrs = [&](long c, double* out) {
            for (int k = 0; k < K; ++k) {
                out[k] = top.a[k] + (static_cast<double>(c) - top.x) * dc[k] + (y - top.y) * dr[k];
            }
        };
        span(r, c0, c1, attrs);
    }
}

// scanTriangleRows over all rows of a width × height grid.
template <int K, class Span>
void scanTriangle(const ScanVertex<K>& v0, const ScanVertex<K>& v1, const ScanVertex<K>& v2,
                  long width, long height, Span&& span) {
    scanTriangleRows<K>(v0, v1, v2, width, 0, height, span);
}

}  // namespace orb::internal
