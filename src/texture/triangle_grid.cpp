/*
 * Answers nearest-triangle queries with a uniform grid whose cells list the triangles that meet
 * them. build converts the corners to GridTriangle, picks a cell size from their mean area, lets
 * setCounts derive the cell counts and ends with fillCells, which hands triangles spanning several
 * cells to addToMeetingCells. nearest then walks outwards from the query's cell in cubic shells,
 * and visitCell prunes cells by a distance bound before calling distance2. Points beyond the box
 * fall into border cells through cellOf, on which both filling and searching rely. build must come
 * before nearest, which otherwise returns -1.
 */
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
    // Coinciding ends leave t at 0, which yields the distance to a. For a = (0,0,0), b = (2,0,0)
    // and p = (3,1,0), t is 6 / 4 = 1.5, clamped to 1, and the result is 2.
    double t = len2 > 0 ? (p - a).dot(ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const Vec d = p - (a + ab * t);
    return d.dot(d);
}

// Whether the triangle (a, b, c) meets the closed box [lo, hi], by separating axes: the box's
// three axes, the triangle's normal and the nine products of a triangle edge with a box axis. The
// box is widened by `slack` on every side so that rounding never drops a cell the triangle
// touches (a cell too many only costs a distance evaluation).
bool triangleMeetsBox(const Vec& a, const Vec& b, const Vec& c, const Vec& lo, const Vec& hi,
                      double slack) {
    // Everything moves to the box centre, so the box projects onto any axis as a symmetric
    // interval and one radius describes it.
    const Vec centre = (lo + hi) * 0.5;
    const Vec half = (hi - lo) * 0.5 + Vec{slack, slack, slack};
    const std::array<Vec, 3> v = {a - centre, b - centre, c - centre};
    for (int k = 0; k < 3; ++k) {
        const double mn = std::min({v[0][k], v[1][k], v[2][k]});
        const double mx = std::max({v[0][k], v[1][k], v[2][k]});
        if (mn > half[k] || mx < -half[k]) {
            return false;
        }
    }
    // The comparisons are strict, so mere contact counts as meeting. An edge parallel to a box
    // axis gives a zero cross product; then all projections and r are 0 and the axis separates
    // nothing, so no special case is needed.
    auto separates = [&](const Vec& axis) {
        const double p0 = axis.dot(v[0]), p1 = axis.dot(v[1]), p2 = axis.dot(v[2]);
        const double r =
            half.x * std::abs(axis.x) + half.y * std::abs(axis.y) + half.z * std::abs(axis.z);
        return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
    };
    const std::array<Vec, 3> edges = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    if (separates(edges[0].cross(edges[1]))) {
        return false;
    }
    const std::array<Vec, 3> axes = {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}};
    for (const Vec& e : edges) {
        for (const Vec& u : axes) {
            if (separates(e.cross(u))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

GridTriangle::GridTriangle(const vector3<float>& p0, const vector3<float>& p1,
                           const vector3<float>& p2) {
    const Vec a = internal::widen(p0), b = internal::widen(p1), c = internal::widen(p2);
    const double d02 = (c - a).dot(c - a);
    const double d01 = (b - a).dot(b - a);
    const double d12 = (c - b).dot(c - b);
    // Rotates the corners so that g[0]-g[1] is a longest edge, ties included, while the winding
    // stays. Corners (0,0,0), (1,0,0), (0,2,0) have d01 = 1, d02 = 4 and d12 = 5 and are stored as
    // b, c, a. Code that needs the caller's corner order must not read it from g.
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
    // An area of exactly 0 doubles as the mark of a degenerate triangle, which distance2 tests
    // for.
    area = (len < kTinyLength || longest < kTinyLength) ? 0.0 : 0.5 * len;
}

double GridTriangle::distance2(const Vec& p) const {
    const Vec& a = g[0];
    const Vec& b = g[1];
    const Vec& c = g[2];
    // A degenerate triangle is measured as its three edges, because the face case below would
    // divide by va + vb + vc, the squared length of the normal, which is zero or close to it.
    if (area == 0) {
        return std::min(
            {segmentDistance2(p, a, b), segmentDistance2(p, b, c), segmentDistance2(p, c, a)});
    }
    // The closest point by Voronoi regions of corners, edges and face.
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    // Both projections point away from the triangle, so corner a is closest. The tests at b and c
    // do the same from their corners, and the products d1 to d6 are reused for the edges.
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
    // vc, vb and va are the unscaled weights of c, b and a. One that is not positive puts p on or
    // beyond the opposite edge, and the two sign tests beside it confirm that p projects between
    // that edge's ends.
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
    // All weights are positive here, so p projects inside the face. With a = (1,0,0), b = (0,1,0),
    // c = (0,0,0) and p = (0.25, 0.25, 2), va, vb and vc are 0.25, 0.25 and 0.5, q is (0.25, 0.25,
    // 0) and the squared distance is 4.
    const double denom = 1.0 / (va + vb + vc);
    const Vec q = a + ab * (vb * denom) + ac * (vc * denom);
    const Vec d = p - q;
    return d.dot(d);
}

int32_t TriangleGrid::cellOf(int axis, double v) const {
    const int32_t n = axis == 0 ? nx : (axis == 1 ? ny : nz);
    // The limits are compared as doubles before the cast, so far-off values cannot overflow
    // int32_t. With origin 0, cell size 0.5 and 4 cells, 1.3 falls in cell 2, 7 in cell 3 and -2
    // in cell 0.
    const double c = std::floor((v - origin[axis]) / cellSize);
    if (!(c > 0)) {  // also NaN
        return 0;
    }
    return c >= n - 1 ? n - 1 : static_cast<int32_t>(c);
}

// Returns the cell count for the current cellSize as a double, which cannot wrap. Above kMaxCells
// the stored counts keep their old values, so the caller has to enlarge cellSize and call again.
double TriangleGrid::setCounts() {
    double product = 1;
    std::array<double, 3> n{};
    for (int a = 0; a < 3; ++a) {
        n[a] = std::ceil((upper[a] - origin[a]) / cellSize);
        // A box flat along an axis still needs one layer of cells there.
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
        // Degenerate triangles are kept too, so a triangle's index equals its index in corners;
        // the indices returned by nearest depend on this.
        triangles.emplace_back(t[0], t[1], t[2]);
        areaSum += triangles.back().area;
    }
    const double meanArea = corners.empty() ? 0.0 : areaSum / static_cast<double>(corners.size());
    // Side of the equilateral triangle with the mean area, from area = sqrt(3) / 4 * s^2. A mean
    // of 0.5 gives s of about 1.075 and a cell size of about 0.76.
    const double s = std::sqrt(meanArea * 4 / 1.7320508075688772);
    cellSize = std::max(GridTriangle::kTinyLength, 0.707 * s);
    double product = setCounts();
    if (product > kTargetCells) {
        // Cell count falls with the cube of the cell size, so a product 8 times the target doubles
        // it. Rounding up and flat axes can still leave the count above the target.
        cellSize *= std::cbrt(product / kTargetCells);
        product = setCounts();
    }
    // Only a grid of (nearly) degenerate triangles gets here: coarsen until it fits.
    while (!(product <= kMaxCells)) {
        // An infinite product would make cellSize infinite through the cube root, so a large
        // finite factor is used instead.
        cellSize *= std::isfinite(product) ? std::cbrt(product / kTargetCells) : 1e100;
        product = setCounts();
    }
    fillCells();
}

void TriangleGrid::fillCells() {
    // Widened before multiplying, since the product of three int32_t counts could overflow.
    const size_t count =
        static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz);
    cells.assign(count, {});
    auto cellIndex = [&](const Vec& p, std::array<int32_t, 3>& c) {
        for (int a = 0; a < 3; ++a) {
            c[a] = cellOf(a, p[a]);
        }
        // x runs fastest, then y, then z: with nx = 4 and ny = 3, cell (1, 2, 1) has index (1 * 3
        // + 2) * 4 + 1 = 21. addToMeetingCells and visitCell repeat this formula and must change
        // with it.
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
        // A cell's region is convex, so a triangle with all corners in one cell lies wholly inside
        // it.
        if (c0 == c1 && c1 == c2) {
            add(c0, static_cast<int32_t>(t));
            continue;
        }
        // Every cell the triangle meets gets it. Sampling points on the triangle (2 span + 2 a
        // side) would miss cells it clips only at a corner, and a query in such a cell then
        // stops at a farther triangle. The cells are scanned in columns along the axis the
        // normal leans on most, each column only over the cells the plane can reach in it.
        addToMeetingCells(static_cast<int32_t>(t), c);
    }
    // One flag per cell lets a query pass over empty cells without touching their lists; it has to
    // be computed after all triangles are in.
    emptyCell.resize(count);
    for (size_t i = 0; i < count; ++i) {
        emptyCell[i] = cells[i].empty() ? 1 : 0;
    }
}

void TriangleGrid::addToMeetingCells(int32_t t, const std::array<std::array<int32_t, 3>, 3>& c) {
    const auto& g = triangles[static_cast<size_t>(t)].g;
    const std::array<int32_t, 3> n = {nx, ny, nz};
    std::array<int32_t, 3> lo{}, hi{};
    std::array<double, 3> tmin{}, tmax{};
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min({c[0][a], c[1][a], c[2][a]});
        hi[a] = std::max({c[0][a], c[1][a], c[2][a]});
        tmin[a] = std::min({g[0][a], g[1][a], g[2][a]});
        tmax[a] = std::max({g[0][a], g[1][a], g[2][a]});
    }
    // A cell's box; the border cells reach out to the triangle, as points beyond the grid fall
    // into them.
    auto cellLow = [&](int a, int32_t k) {
        const double v = origin[a] + k * cellSize;
        // Without this stretch, a corner outside the grid would be clamped into a border cell
        // whose box then fails the overlap test, and the triangle could go missing there.
        return k == 0 ? std::min(v, tmin[a]) : v;
    };
    auto cellHigh = [&](int a, int32_t k) {
        const double v = origin[a] + (k + 1) * cellSize;
        return k == n[a] - 1 ? std::max(v, tmax[a]) : v;
    };
    const Vec normal = (g[1] - g[0]).cross(g[2] - g[0]);
    // The largest normal component becomes the divisor below, which keeps the plane's reach along
    // w as short as possible. It is zero only for a zero normal, and then the columns are scanned
    // over their full range.
    int w = 0;
    for (int a = 1; a < 3; ++a) {
        if (std::abs(normal[a]) > std::abs(normal[w])) {
            w = a;
        }
    }
    const int u = (w + 1) % 3, v = (w + 2) % 3;
    const double slack = 1e-7 * cellSize;
    std::array<int32_t, 3> k{};
    for (k[u] = lo[u]; k[u] <= hi[u]; ++k[u]) {
        for (k[v] = lo[v]; k[v] <= hi[v]; ++k[v]) {
            int32_t w0 = lo[w], w1 = hi[w];
            if (normal[w] != 0) {
                // The plane's reach along w over the column's four corners bounds the triangle's.
                double wmin = std::numeric_limits<double>::infinity(), wmax = -wmin;
                for (const double pu : {cellLow(u, k[u]), cellHigh(u, k[u])}) {
                    for (const double pv : {cellLow(v, k[v]), cellHigh(v, k[v])}) {
                        // Solves the plane equation for the w coordinate. With normal (1, 0, 2),
                        // so w is z, and g[0] at the origin, pu and pv are y and x in that order
                        // of u and v only after the cyclic choice above; an x of 4 gives -2.
                        const double pw =
                            g[0][w] -
                            (normal[u] * (pu - g[0][u]) + normal[v] * (pv - g[0][v])) / normal[w];
                        wmin = std::min(wmin, pw);
                        wmax = std::max(wmax, pw);
                    }
                }
                // The plane is linear, so its extremes over the column lie at the four corners.
                // cellOf clamps a reach beyond the grid to the border cells.
                w0 = std::max(w0, cellOf(w, wmin - slack));
                w1 = std::min(w1, cellOf(w, wmax + slack));
            }
            for (k[w] = w0; k[w] <= w1; ++k[w]) {
                Vec boxLo, boxHi;
                for (int a = 0; a < 3; ++a) {
                    boxLo[a] = cellLow(a, k[a]);
                    boxHi[a] = cellHigh(a, k[a]);
                }
                if (triangleMeetsBox(g[0], g[1], g[2], boxLo, boxHi, slack)) {
                    // Each cell is visited once per triangle, so no check for duplicates is
                    // needed.
                    cells[(static_cast<size_t>(k[2]) * ny + k[1]) * nx + k[0]].push_back(t);
                }
            }
        }
    }
}

void TriangleGrid::visitCell(int32_t x, int32_t y, int32_t z, const std::array<int32_t, 3>& q,
                             const Vec& p, double& best, int32_t& result) const {
    const size_t cell = (static_cast<size_t>(z) * ny + y) * nx + x;
    if (emptyCell[cell] != 0) {
        return;
    }
    const std::array<int32_t, 3> c = {x, y, z};
    // Builds a lower bound on the squared distance from p to the cell; an axis on which the cell
    // shares q's index adds nothing. With origin 0, cell size 1, p.x = 0.3 and c.x = 2, the x part
    // is 1.7^2 = 2.89.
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
        // Strict, so among equally near triangles the first one visited stays.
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
    // A point outside the grid starts from the nearest border cell on each axis.
    const std::array<int32_t, 3> q = {cellOf(0, p.x), cellOf(1, p.y), cellOf(2, p.z)};
    const int32_t i = q[0], j = q[1], k = q[2];
    double best = std::numeric_limits<double>::max();
    int32_t result = -1;
    const int32_t largest = std::max({nx, ny, nz});
    auto lo = [](int32_t v) { return std::max(v, 0); };
    auto hi = [](int32_t v, int32_t n) { return std::min(v, n - 1); };
    for (int32_t r = 0;; ++r) {
        // Pass r covers the shell s = r + 1 cells away, and the first pass also takes the centre
        // cell. The three loop pairs take the x, y and z sides with widening ranges so that no
        // cell is visited twice: for s = 1 they cover 2 + 6 + 18 = 26 cells.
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
        // Cells not yet visited are at least r + 1 whole cells from p, so a best below that
        // distance is final. With cell size 0.5 after r = 1, reach is 1: a squared best of 0.8
        // stops, 1.2 goes on. The search also ends once further shells would lie outside the grid.
        const double reach = (r + 1) * cellSize;
        if (r + 1 >= largest || best < reach * reach) {
            break;
        }
    }
    // Still -1 if no distance compared as smaller, for example for a NaN point.
    return result;
}

}  // namespace orb
