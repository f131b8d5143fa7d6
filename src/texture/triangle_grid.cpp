#include "texture/triangle_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "texture/internal/vector_widen.h"

namespace orb {

namespace {

using Vec = vector3<double>;

// Squared distance from p to the segment a-b (the parameter clamped to the segment).
double segmentDistance2(const Vec& p, const Vec& a, const Vec& b) {
    const Vec ab = b - a;
    const double len2 = ab.dot(ab);
    double t = len2 > 0 ? (p - a).dot(ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const Vec d = p - (a + ab * t);
    return d.dot(d);
}

}  // namespace

GridTriangle::GridTriangle(const vector3<float>& p0, const vector3<float>& p1,
                           const vector3<float>& p2) {
    const Vec a = internal::widen(p0), b = internal::widen(p1), c = internal::widen(p2);
    const double d02 = (c - a).dot(c - a);
    const double d01 = (b - a).dot(b - a);
    const double d12 = (c - b).dot(c - b);
    if (d02 >= d01 && d02 > d12) {
        g = {c, a, b};
    } else if (d01 > d02 && d01 > d12) {
        g = {a, b, c};
    } else {
        g = {b, c, a};
    }
    const double longest = std::max({d02, d01, d12});
    const Vec n = (g[1] - g[0]).cross(g[2] - g[0]);
    const double len = std::sqrt(n.dot(n));
    area = (len < kTinyLength || longest < kTinyLength) ? 0.0 : 0.5 * len;
}

double GridTriangle::distance2(const Vec& p) const {
    const Vec& a = g[0];
    const Vec& b = g[1];
    const Vec& c = g[2];
    if (area == 0) {
        return std::min(
            {segmentDistance2(p, a, b), segmentDistance2(p, b, c), segmentDistance2(p, c, a)});
    }
    // The closest point by Voronoi regions of corners, edges and face.
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) {
        return ap.dot(ap);
    }
    const Vec bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) {
        return bp.dot(bp);
    }
    const Vec cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) {
        return cp.dot(cp);
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        return segmentDistance2(p, a, b);
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        return segmentDistance2(p, a, c);
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        return segmentDistance2(p, b, c);
    }
    const double denom = 1.0 / (va + vb + vc);
    const Vec q = a + ab * (vb * denom) + ac * (vc * denom);
    const Vec d = p - q;
    return d.dot(d);
}

int32_t TriangleGrid::cellOf(int axis, double v) const {
    const int32_t n = axis == 0 ? nx : (axis == 1 ? ny : nz);
    const double c = std::floor((v - origin[axis]) / cellSize);
    if (!(c > 0)) {  // also NaN
        return 0;
    }
    return c >= n - 1 ? n - 1 : static_cast<int32_t>(c);
}

double TriangleGrid::setCounts() {
    double product = 1;
    std::array<double, 3> n{};
    for (int a = 0; a < 3; ++a) {
        n[a] = std::ceil((upper[a] - origin[a]) / cellSize);
        if (!(n[a] > 0)) {
            n[a] = 1;
        }
        product *= n[a];
    }
    // Counts are stored only once they are known to fit.
    if (product <= kMaxCells) {
        nx = static_cast<int32_t>(n[0]);
        ny = static_cast<int32_t>(n[1]);
        nz = static_cast<int32_t>(n[2]);
    }
    return product;
}

void TriangleGrid::build(const std::vector<std::array<vector3<float>, 3>>& corners,
                         const std::array<float, 6>& box) {
    triangles.clear();
    cells.clear();
    emptyCell.clear();
    nx = ny = nz = 0;
    cellSize = 0;
    for (int a = 0; a < 3; ++a) {
        origin[a] = box[a];
        upper[a] = box[3 + a];
    }
    triangles.reserve(corners.size());
    double areaSum = 0;
    for (const auto& t : corners) {
        triangles.emplace_back(t[0], t[1], t[2]);
        areaSum += triangles.back().area;
    }
    const double meanArea = corners.empty() ? 0.0 : areaSum / static_cast<double>(corners.size());
    const double s = std::sqrt(meanArea * 4 / 1.7320508075688772);
    cellSize = std::max(GridTriangle::kTinyLength, 0.707 * s);
    double product = setCounts();
    if (product > kTargetCells) {
        cellSize *= std::cbrt(product / kTargetCells);
        product = setCounts();
    }
    // Only a grid of (nearly) degenerate triangles gets here: coarsen until it fits.
    while (!(product <= kMaxCells)) {
        cellSize *= std::isfinite(product) ? std::cbrt(product / kTargetCells) : 1e100;
        product = setCounts();
    }
    fillCells();
}

void TriangleGrid::fillCells() {
    const size_t count =
        static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz);
    cells.assign(count, {});
    auto cellIndex = [&](const Vec& p, std::array<int32_t, 3>& c) {
        for (int a = 0; a < 3; ++a) {
            c[a] = cellOf(a, p[a]);
        }
        return (static_cast<size_t>(c[2]) * ny + c[1]) * nx + c[0];
    };
    auto add = [&](size_t cell, int32_t t) {
        if (cells[cell].empty() || cells[cell].back() != t) {
            cells[cell].push_back(t);
        }
    };
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& g = triangles[t].g;
        std::array<std::array<int32_t, 3>, 3> c{};
        const size_t c0 = cellIndex(g[0], c[0]);
        const size_t c1 = cellIndex(g[1], c[1]);
        const size_t c2 = cellIndex(g[2], c[2]);
        if (c0 == c1 && c1 == c2) {
            add(c0, static_cast<int32_t>(t));
            continue;
        }
        int32_t span = 0;
        for (int a = 0; a < 3; ++a) {
            span = std::max({span, std::abs(c[0][a] - c[1][a]), std::abs(c[0][a] - c[2][a]),
                             std::abs(c[1][a] - c[2][a])});
        }
        const int32_t m = 2 * span + 2;
        const Vec e1 = g[1] - g[0], e2 = g[2] - g[0];
        size_t previous = count;  // no cell yet
        std::array<int32_t, 3> unused{};
        for (int32_t j = 0; j < m; ++j) {
            for (int32_t k = 0; k < m - j; ++k) {
                const Vec p = g[0] + e1 * (static_cast<double>(j) / (m - 1)) +
                              e2 * (static_cast<double>(k) / (m - 1));
                const size_t cell = cellIndex(p, unused);
                if (cell != previous) {
                    add(cell, static_cast<int32_t>(t));
                    previous = cell;
                }
            }
        }
    }
    emptyCell.resize(count);
    for (size_t i = 0; i < count; ++i) {
        emptyCell[i] = cells[i].empty() ? 1 : 0;
    }
}

void TriangleGrid::visitCell(int32_t x, int32_t y, int32_t z, const std::array<int32_t, 3>& q,
                             const Vec& p, double& best, int32_t& result) const {
    const size_t cell = (static_cast<size_t>(z) * ny + y) * nx + x;
    if (emptyCell[cell] != 0) {
        return;
    }
    const std::array<int32_t, 3> c = {x, y, z};
    double bound = 0;
    for (int a = 0; a < 3; ++a) {
        if (c[a] > q[a]) {
            const double d = origin[a] + c[a] * cellSize - p[a];
            bound += d * d;
        } else if (c[a] < q[a]) {
            const double d = p[a] - origin[a] - (c[a] + 1) * cellSize;
            bound += d * d;
        }
    }
    if (bound > best) {
        return;
    }
    for (const int32_t t : cells[cell]) {
        const double d = triangles[static_cast<size_t>(t)].distance2(p);
        if (d < best) {
            best = d;
            result = t;
        }
    }
}

int32_t TriangleGrid::nearest(const Vec& p) const {
    if (triangles.empty() || cells.empty()) {
        return -1;
    }
    const std::array<int32_t, 3> q = {cellOf(0, p.x), cellOf(1, p.y), cellOf(2, p.z)};
    const int32_t i = q[0], j = q[1], k = q[2];
    double best = std::numeric_limits<double>::max();
    int32_t result = -1;
    const int32_t largest = std::max({nx, ny, nz});
    auto lo = [](int32_t v) { return std::max(v, 0); };
    auto hi = [](int32_t v, int32_t n) { return std::min(v, n - 1); };
    for (int32_t r = 0;; ++r) {
        const int32_t s = r + 1;
        if (r == 0) {
            visitCell(i, j, k, q, p, best, result);
        }
        for (int32_t z = lo(k - r); z <= hi(k + r, nz); ++z) {
            for (int32_t y = lo(j - r); y <= hi(j + r, ny); ++y) {
                if (i - s >= 0) {
                    visitCell(i - s, y, z, q, p, best, result);
                }
                if (i + s < nx) {
                    visitCell(i + s, y, z, q, p, best, result);
                }
            }
        }
        for (int32_t z = lo(k - r); z <= hi(k + r, nz); ++z) {
            for (int32_t x = lo(i - s); x <= hi(i + s, nx); ++x) {
                if (j - s >= 0) {
                    visitCell(x, j - s, z, q, p, best, result);
                }
                if (j + s < ny) {
                    visitCell(x, j + s, z, q, p, best, result);
                }
            }
        }
        for (int32_t y = lo(j - s); y <= hi(j + s, ny); ++y) {
            for (int32_t x = lo(i - s); x <= hi(i + s, nx); ++x) {
                if (k - s >= 0) {
                    visitCell(x, y, k - s, q, p, best, result);
                }
                if (k + s < nz) {
                    visitCell(x, y, k + s, q, p, best, result);
                }
            }
        }
        const double reach = (r + 1) * cellSize;
        if (r + 1 >= largest || best < reach * reach) {
            break;
        }
    }
    return result;
}

}  // namespace orb
