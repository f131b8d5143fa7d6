#pragma once

#include "texture/atlas/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Independent measures of texture coordinates for the atlas tests: per-face stretch of the map
// from the surface to the texture, and overlap found by sampling cell centres of a raster.
namespace orb::geom::testing {

// Singular values (largest, smallest) of the linear map that carries the face from its own plane
// to texture space; both 0 for a degenerate face.
struct Stretch {
    double largest = 0.0;
    double smallest = 0.0;
};

inline Stretch faceStretch(const Chart& chart, const ChartFace& face) {
    const ChartVertex& a = chart.vertices[face.v[0]];
    const ChartVertex& b = chart.vertices[face.v[1]];
    const ChartVertex& c = chart.vertices[face.v[2]];
    // Local frame of the face: e1 along a->b, e2 perpendicular in the face's plane.
    const double p[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double q[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double lp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (lp == 0.0) {
        return {};
    }
    const double x2 = (q[0] * p[0] + q[1] * p[1] + q[2] * p[2]) / lp;
    const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    const double y2 = std::sqrt(std::max(0.0, qq - x2 * x2));
    if (y2 == 0.0) {
        return {};
    }
    // Texture edges t1 = J (lp, 0), t2 = J (x2, y2).
    const double t1[2] = {double(b.u) - a.u, double(b.v) - a.v};
    const double t2[2] = {double(c.u) - a.u, double(c.v) - a.v};
    const double J[2][2] = {{t1[0] / lp, (t2[0] - x2 * t1[0] / lp) / y2},
                            {t1[1] / lp, (t2[1] - x2 * t1[1] / lp) / y2}};
    const double e = J[0][0] * J[0][0] + J[0][1] * J[0][1] + J[1][0] * J[1][0] + J[1][1] * J[1][1];
    const double det = std::fabs(J[0][0] * J[1][1] - J[0][1] * J[1][0]);
    const double root = std::sqrt(std::max(0.0, e * e / 4 - det * det));
    return {std::sqrt(e / 2 + root), std::sqrt(std::max(0.0, e / 2 - root))};
}

// Signed texture area of a face: positive counter-clockwise.
inline double signedUvArea(const Chart& chart, const ChartFace& face) {
    const ChartVertex& a = chart.vertices[face.v[0]];
    const ChartVertex& b = chart.vertices[face.v[1]];
    const ChartVertex& c = chart.vertices[face.v[2]];
    return 0.5 *
           ((double(b.u) - a.u) * (double(c.v) - a.v) - (double(b.v) - a.v) * (double(c.u) - a.u));
}

// Cells of an n x n raster over [0, 1]^2 whose centre lies strictly inside faces of two different
// charts of page `page` (`between`), or inside two faces of one chart (`within`).
struct Overlap {
    std::uint64_t between = 0;
    std::uint64_t within = 0;
    std::uint64_t covered = 0;
};

inline Overlap pageOverlap(const ChartList& charts, std::int32_t page, int n) {
    // The last chart that covered each cell, and how often that chart covered it.
    std::vector<std::int32_t> owner(std::size_t(n) * n, -1);
    std::vector<std::uint8_t> mine(std::size_t(n) * n, 0);
    Overlap result;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        const Chart& chart = *charts[k];
        if (chart.page != page) {
            continue;
        }
        for (const ChartFace& face : chart.faces) {
            double u[3], v[3];
            for (int i = 0; i < 3; ++i) {
                u[i] = chart.vertices[face.v[i]].u * n;
                v[i] = chart.vertices[face.v[i]].v * n;
            }
            const double area = (u[1] - u[0]) * (v[2] - v[0]) - (v[1] - v[0]) * (u[2] - u[0]);
            if (area == 0.0) {
                continue;
            }
            const int x0 = std::max(0, int(std::floor(std::min({u[0], u[1], u[2]}))));
            const int x1 = std::min(n - 1, int(std::ceil(std::max({u[0], u[1], u[2]}))));
            const int y0 = std::max(0, int(std::floor(std::min({v[0], v[1], v[2]}))));
            const int y1 = std::min(n - 1, int(std::ceil(std::max({v[0], v[1], v[2]}))));
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    bool inside = true;
                    for (int i = 0; i < 3 && inside; ++i) {
                        const int j = (i + 1) % 3;
                        const double side =
                            (u[j] - u[i]) * (py - v[i]) - (v[j] - v[i]) * (px - u[i]);
                        inside = side * area > 0.0;
                    }
                    if (!inside) {
                        continue;
                    }
                    const std::size_t cell = std::size_t(y) * n + x;
                    if (owner[cell] != std::int32_t(k)) {
                        ++(owner[cell] >= 0 ? result.between : result.covered);
                        owner[cell] = std::int32_t(k);
                        mine[cell] = 1;
                    } else if (mine[cell]++ == 1) {
                        ++result.within;
                    }
                }
            }
        }
    }
    return result;
}

}  // namespace orb::geom::testing
