#pragma once

// The triangle scan rule of the model renders and the height renderer: a cell (column k, row r) is
// covered when its sample point (k, r) lies inside the triangle with the lower bounds open and the
// upper bounds closed on both axes, y_low < r <= y_high and min(xa, xb) < k <= max(xa, xb), xa and
// xb the row's crossings of the triangle's edges. A triangle of exactly zero (doubled signed) area
// covers nothing. Values are interpolated on the plane through the three corners, affine in the
// grid, in double precision.
//
// Rows and columns outside the grid are never visited; coordinates are clamped to the grid before
// any integer conversion, so corners far outside (or at a huge distance) cost nothing. Triangles
// with a non-finite coordinate cover nothing.
// Public to the renderers of other libraries that must cover exactly the cells the model renders
// cover; the class stays in orb::internal, where its callers already name it.
// Threads: a TriangleScan is a plain value; scans of distinct grids may run at once.
// Fails: nothing here raises; a triangle it cannot scan covers nothing (above).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orb::internal {

class TriangleScan {
  public:
    // Orders the corners by y; false when the triangle covers nothing whatever the grid (a
    // non-finite coordinate or zero area).
    [[nodiscard]] bool setup(const double x[3], const double y[3]) {
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
                return false;
            }
        }
        int o[3] = {0, 1, 2};
        std::sort(o, o + 3, [&](int a, int b) { return y[a] < y[b]; });
        for (int i = 0; i < 3; ++i) {
            order_[i] = o[i];
            x_[i] = x[o[i]];
            y_[i] = y[o[i]];
        }
        d_ = (x_[2] - x_[0]) * (y_[1] - y_[0]) - (y_[2] - y_[0]) * (x_[1] - x_[0]);
        return d_ != 0;
    }

    // The row range [first, end) of the triangle within rows [lo, hi): the rows r with
    // y_low < r <= y_high.
    void rows(std::int64_t lo, std::int64_t hi, std::int64_t& first, std::int64_t& end) const {
        first = clampedIndex(std::floor(y_[0]) + 1, lo, hi);
        end = clampedIndex(std::floor(y_[2]) + 1, lo, hi);
    }

    // Calls span(r, k0, k1) for every row r of [lo, hi) the triangle covers, with the covered
    // columns [k0, k1) of the grid's [0, width); empty spans are skipped.
    template <class SpanFn>
    void forEachSpan(std::int64_t width, std::int64_t lo, std::int64_t hi, SpanFn&& span) const {
        std::int64_t first = 0;
        std::int64_t end = 0;
        rows(lo, hi, first, end);
        for (std::int64_t r = first; r < end; ++r) {
            const double yr = static_cast<double>(r);
            // Every edge's crossing is computed by one expression from its upper end, so that an
            // edge that is the long edge of one face and a short edge of its neighbour crosses a
            // row at the same x in both, and the pixel on it goes to exactly one of them.
            const double xa = edgeCrossing(0, 2, yr);
            // r > y_low here, so y_mid > y_low on the upper part and y_high > y_mid on the lower.
            const double xb = yr <= y_[1] ? edgeCrossing(0, 1, yr) : edgeCrossing(1, 2, yr);
            const std::int64_t k0 = clampedIndex(std::floor(std::min(xa, xb)) + 1, 0, width);
            const std::int64_t k1 = clampedIndex(std::floor(std::max(xa, xb)) + 1, 0, width);
            if (k0 < k1) {
                span(r, k0, k1);
            }
        }
    }

    // The plane through the corners with values a[0..2] (in the corners' original order):
    // value(k, r) = a_low + (k - x_low) gx + (r - y_low) gy.
    struct Plane {
        double a0 = 0, x0 = 0, y0 = 0, gx = 0, gy = 0;
        double at(double k, double r) const { return a0 + (k - x0) * gx + (r - y0) * gy; }
    };
    Plane plane(const double a[3]) const {
        const double al = a[order_[0]];
        const double am = a[order_[1]];
        const double ah = a[order_[2]];
        Plane p;
        p.a0 = al;
        p.x0 = x_[0];
        p.y0 = y_[0];
        p.gx = ((ah - al) * (y_[1] - y_[0]) - (am - al) * (y_[2] - y_[0])) / d_;
        p.gy = ((x_[2] - x_[0]) * (am - al) - (x_[1] - x_[0]) * (ah - al)) / d_;
        return p;
    }

  private:
    // The x at which the edge from corner i up to corner j (y_i < y_j) crosses row yr.
    double edgeCrossing(int i, int j, double yr) const {
        return x_[i] + (yr - y_[i]) * (x_[j] - x_[i]) / (y_[j] - y_[i]);
    }

    static std::int64_t clampedIndex(double v, std::int64_t lo, std::int64_t hi) {
        if (v <= static_cast<double>(lo)) {
            return lo;
        }
        if (v >= static_cast<double>(hi)) {
            return hi;
        }
        return static_cast<std::int64_t>(v);
    }

    int order_[3] = {0, 1, 2};
    double x_[3] = {};
    double y_[3] = {};
    double d_ = 0;
};

}  // namespace orb::internal
