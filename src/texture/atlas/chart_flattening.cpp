/*
 * Gives a chart its texture coordinates by a least-squares solve or, for a single triangle,
 * directly. The solve needs two pinned vertices, which findPins or findPinsByExtent can supply.
 * flattenLSCM then takes the face shapes from the model positions, uvFromAngles from given corner
 * angles, and both turn each usable face into two equations that tie its third corner to the other
 * two. They write u and v after a successful solve, whereas findPinsByExtent already overwrites
 * them during its search.
 */
#include "texture/atlas/chart_flattening.h"

#include "numeric/linear_algebra.h"
#include "texture/atlas/internal/tiny_length.h"
#include "texture/atlas/internal/vertex_order.h"
#include "texture/atlas/sparse_least_squares.h"

#include <cmath>
#include <cstddef>

namespace orb::geom {
namespace {

vector3<double> positionD(const ChartVertex& vertex) {
    return vector3<double>(position(vertex));
}

vector3<double> unitOrZero(const vector3<double>& v) {
    const double length = v.norm();
    return length < internal::kTiny ? vector3<double>{0.0, 0.0, 0.0} : v / length;
}

// A repeated vertex would put the same variable twice into one row of addPair.
bool distinctCorners(const ChartFace& face) {
    return face.v[0] != face.v[1] && face.v[1] != face.v[2] && face.v[0] != face.v[2];
}

// The pin searches report failure as -1, which is turned down here before it can become a variable
// index.
bool pinsInChart(const Chart& chart, std::int32_t a, std::int32_t b) {
    const auto n = std::int64_t(chart.vertices.size());
    return a >= 0 && b >= 0 && a < n && b < n;
}

// A problem over u and v of every vertex (variables 2i and 2i + 1) with pin a at (0, 0) and pin b
// at (0, 1), ready for its equations; its unknowns are eliminated in the order of the chart's
// vertex ranks.
SparseLeastSquares pinnedProblem(Chart& chart, std::int32_t a, std::int32_t b) {
    SparseLeastSquares problem(2 * chart.faces.size(), 2 * chart.vertices.size());
    const std::vector<std::uint32_t>& ranks = internal::vertexRanks(chart);
    if (!ranks.empty()) {
        std::vector<std::uint32_t> variableRanks(2 * ranks.size());
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            // u and v of a vertex share its rank: ranks {1, 0} become {1, 1, 0, 0}.
            variableRanks[2 * i] = variableRanks[2 * i + 1] = ranks[i];
        }
        problem.setEliminationRanks(std::move(variableRanks));
    }
    // Every equation has right-hand side 0, so without locks all zeros would solve the system. The
    // four locked values fix shift, rotation and scale. With a = 3 and b = 7, variables 6, 7 and
    // 14 are held at 0 and 15 at 1.
    const std::pair<std::int32_t, double> locks[] = {
        {2 * a, 0.0}, {2 * a + 1, 0.0}, {2 * b, 0.0}, {2 * b + 1, 1.0}};
    for (const auto& [index, value] : locks) {
        problem.variable(std::uint64_t(index)).value = value;
        problem.variable(std::uint64_t(index)).locked = true;
    }
    problem.prepare();
    return problem;
}

// Solves and, on success only, writes every vertex's u and v from its variables.
bool solveInto(SparseLeastSquares& problem, Chart& chart) {
    if (!problem.solve()) {
        return false;
    }
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        chart.vertices[i].u = float(problem.variable(2 * i).value);
        chart.vertices[i].v = float(problem.variable(2 * i + 1).value);
    }
    return true;
}

// Two equations over the five (coefficient, variable) pairs of each row; `row` is the caller's one
// reused array of five entries.
void addPair(SparseLeastSquares& problem, SparseEntry* row, const ChartFace& face,
             const double (&first)[5], const double (&second)[5]) {
    // Five entries suffice because the third corner enters the first equation through u alone and
    // the second through v alone.
    const std::uint64_t u0 = 2 * std::uint64_t(face.v[0]), u1 = 2 * std::uint64_t(face.v[1]),
                        u2 = 2 * std::uint64_t(face.v[2]);
    // first: u0, v0, u1, v1, u2; second: u0, v0, u1, v1, v2.
    const std::uint64_t columnsFirst[5] = {u0, u0 + 1, u1, u1 + 1, u2};
    const std::uint64_t columnsSecond[5] = {u0, u0 + 1, u1, u1 + 1, u2 + 1};
    for (int k = 0; k < 5; ++k) {
        row[k] = {first[k], columnsFirst[k]};
    }
    (void)problem.addRow(row, 5, 0.0);  // the returned right-hand side is not needed
    for (int k = 0; k < 5; ++k) {
        row[k] = {second[k], columnsSecond[k]};
    }
    (void)problem.addRow(row, 5, 0.0);
}

// Next border vertex of each vertex (-1 where none), a later face overwriting an earlier one.
std::vector<std::int64_t> borderNext(const Chart& chart) {
    std::vector<std::int64_t> next(chart.vertices.size(), -1);
    for (const ChartFace& face : chart.faces) {
        for (int e = 0; e < 3; ++e) {
            if (face.adj[e] < 0) {
                next[face.v[e]] = face.v[(e + 1) % 3];
            }
        }
    }
    return next;
}

}  // namespace

// Takes the longest border loop, finds the main axis of its vertices and pins the two extreme
// vertices along it. Both pins stay -1 when the chart has no border or the loop has a non-finite
// position.
void findPins(const Chart& chart, std::int32_t& a, std::int32_t& b) {
    a = b = -1;
    const std::vector<std::int64_t> links = borderNext(chart);
    std::vector<std::int64_t> next = links;
    std::int64_t start = -1;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i] < 0) {
            continue;
        }
        std::size_t count = 0;
        // Clearing each link as it is followed ends a closed loop on return to its start and keeps
        // the whole search linear. For a loop 2, 5, 9 the walk from 2 counts 3, and vertices 5 and
        // 9 are then skipped.
        for (std::int64_t j = std::int64_t(i); next[j] >= 0; ++count) {
            const std::int64_t following = next[j];
            next[j] = -1;
            j = following;
        }
        if (count > longest) {
            longest = count;
            start = std::int64_t(i);
        }
    }
    if (start < 0) {
        return;
    }
    // The loop as walked from its start; a broken walk (a border that is no closed loop) stops at
    // a vertex without successor or after visiting every vertex once.
    std::vector<std::int64_t> loop;
    for (std::int64_t j = start; j >= 0 && loop.size() < links.size();) {
        loop.push_back(j);
        j = links[j];
        if (j == start) {
            break;
        }
    }
    vector3<double> c{0.0, 0.0, 0.0};
    for (std::int64_t j : loop) {
        c += positionD(chart.vertices[j]);
    }
    c = c / double(loop.size());
    double scatter[9] = {};
    for (std::int64_t j : loop) {
        const vector3<double> d = positionD(chart.vertices[j]) - c;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                scatter[3 * r + k] += d[r] * d[k];
            }
        }
    }
    double w[3], vT[9];
    svd(scatter, 3, 3, 3, w, nullptr, 3, vT, 3, nullptr);
    const vector3<double> axis{vT[0], vT[1], vT[2]};
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(c[k]) || !std::isfinite(axis[k])) {
            return;
        }
    }
    double lowest = 0.0, highest = 0.0;
    // The first vertex sets both pins, and the strict comparisons keep the earliest one on ties.
    // The sign of the axis merely decides which end becomes a.
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const double t = (positionD(chart.vertices[loop[k]]) - c).dot(axis);
        if (k == 0 || t < lowest) {
            lowest = t, a = std::int32_t(loop[k]);
        }
        if (k == 0 || t > highest) {
            highest = t, b = std::int32_t(loop[k]);
        }
    }
}

// Projects the chart onto the two longer axes of its bounding box, leaves that projection in u and
// v, and pins the vertices of lowest and highest u. Extents 4, 1 and 2 along x, y and z give u = x
// and v = z.
void findPinsByExtent(Chart& chart, std::int32_t& a, std::int32_t& b) {
    a = b = -1;
    if (chart.vertices.empty()) {
        return;
    }
    vector3<double> lo = positionD(chart.vertices[0]), hi = lo;
    for (const ChartVertex& vertex : chart.vertices) {
        const vector3<double> p = positionD(vertex);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // Axes of u and v. Where no extent is strictly the smallest, z (or y) is dropped: u still runs
    // along an axis of largest extent.
    int uAxis = 0, vAxis = 1;
    if (dy > dx && dz > dx) {
        uAxis = dy > dz ? 1 : 2, vAxis = dy > dz ? 2 : 1;
    } else if (dx > dy && dz > dy) {
        uAxis = dx > dz ? 0 : 2, vAxis = dx > dz ? 2 : 0;
    } else if (dx > dz && dy > dz) {
        uAxis = dx > dy ? 0 : 1, vAxis = dx > dy ? 1 : 0;
    } else if (dz >= dx && dz >= dy) {
        uAxis = 2, vAxis = dx >= dy ? 0 : 1;
    } else {
        uAxis = dx >= dy ? 0 : 1, vAxis = dx >= dy ? 1 : 0;
    }
    float lowest = 1e30f, highest = -1e30f;
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        ChartVertex& vertex = chart.vertices[i];
        const vector3<float> p = position(vertex);
        vertex.u = p[uAxis];
        vertex.v = p[vAxis];
        if (vertex.u < lowest) {
            lowest = vertex.u, a = std::int32_t(i);
        }
        if (vertex.u > highest) {
            highest = vertex.u, b = std::int32_t(i);
        }
    }
}

// Least-squares conformal map: each triangle asks to keep its shape, at any rotation and scale.
// The result is sized by the pins, not by the model. On failure the chart keeps the u and v it
// had.
bool flattenLSCM(Chart& chart, std::int32_t a, std::int32_t b) {
    if (!pinsInChart(chart, a, b)) {
        return false;
    }
    vector3<double> centre{0.0, 0.0, 0.0};
    for (const ChartVertex& vertex : chart.vertices) {
        centre += positionD(vertex);
    }
    centre = centre / double(chart.vertices.size());
    double radius = 0.0;
    for (const ChartVertex& vertex : chart.vertices) {
        radius = std::max(radius, (positionD(vertex) - centre).norm());
    }
    // Dividing by the radius makes the coefficients and the kTiny tests below independent of the
    // model's size; a chart shrunk to a point is left unscaled.
    if (radius < internal::kTiny) {
        radius = 1.0;
    }
    SparseLeastSquares problem = pinnedProblem(chart, a, b);
    SparseEntry row[5];
    for (const ChartFace& face : chart.faces) {
        if (!distinctCorners(face)) {
            continue;
        }
        const vector3<double> p0 = (positionD(chart.vertices[face.v[0]]) - centre) / radius;
        const vector3<double> p1 = (positionD(chart.vertices[face.v[1]]) - centre) / radius;
        const vector3<double> p2 = (positionD(chart.vertices[face.v[2]]) - centre) / radius;
        const double s = (p1 - p0).norm();
        const vector3<double> X =
            s < internal::kTiny ? vector3<double>{0.0, 0.0, 0.0} : (p1 - p0) / s;
        const vector3<double> q = p2 - p0;
        // Y lies in the face, perpendicular to X and on the side of p2, so y2 is not negative
        // beyond rounding.
        const vector3<double> Y = unitOrZero(X.cross(q)).cross(X);
        const double x2 = q.dot(X), y2 = q.dot(Y);
        // In the face's own frame the corners are (0, 0), (s, 0) and (x2, y2). For s = 2, x2 = 1,
        // y2 = 3 the first row reads -u0 - 3 v0 - u1 + 3 v1 + 2 u2 = 0, which (0, 0), (2, 0), (1,
        // 3) satisfy, as does any rotated or scaled copy.
        addPair(problem, row, face, {x2 - s, -y2, -x2, y2, s}, {y2, x2 - s, -y2, -x2, s});
    }
    return solveInto(problem, chart);
}

bool uvFromAngles(Chart& chart, std::int32_t a, std::int32_t b, const std::vector<double>& angles) {
    if (!pinsInChart(chart, a, b) || angles.size() < 3 * chart.faces.size()) {
        return false;
    }
    SparseLeastSquares problem = pinnedProblem(chart, a, b);
    SparseEntry row[5];
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        if (!distinctCorners(face)) {
            continue;
        }
        // The square root makes a face's squared error count in proportion to its area.
        const double K = std::sqrt(double(faceArea(chart, face)));
        const double* alpha = &angles[3 * f];
        // By the law of sines rho is the length of edge 0-2 over that of edge 0-1. The rows place
        // corner 2 by turning edge 0-1 through alpha[0] and stretching it by rho: 90, 45 and 45
        // degrees give rho = 1, so corners (0, 0) and (1, 0) put the third at (0, 1).
        const double rho = std::sin(alpha[1]) / std::sin(alpha[2]);
        const double c = std::cos(alpha[0]), s = std::sin(alpha[0]);
        addPair(problem, row, face, {K * (1 - rho * c), K * rho * s, K * rho * c, -K * rho * s, -K},
                {-K * rho * s, K * (1 - rho * c), K * rho * s, K * rho * c, -K});
    }
    return solveInto(problem, chart);
}

// Lays the one face out at its size in model units, without pins or solver. The checks precede the
// writes, so a false return leaves the chart untouched. Corners (0, 0, 0), (3, 0, 0), (0, 4, 0)
// become (0, 0), (3, 0), (0, 4).
bool flattenTriangle(Chart& chart) {
    if (chart.faces.size() != 1) {
        return false;
    }
    const ChartFace& face = chart.faces[0];
    for (std::uint32_t index : face.v) {
        if (index >= chart.vertices.size()) {
            return false;
        }
    }
    if (!distinctCorners(face)) {
        return false;
    }
    const vector3<double> p0 = positionD(chart.vertices[face.v[0]]);
    const vector3<double> e1 = positionD(chart.vertices[face.v[1]]) - p0;
    const vector3<double> e2 = positionD(chart.vertices[face.v[2]]) - p0;
    const double s = e1.norm();
    const vector3<double> X = s < internal::kTiny ? vector3<double>{0.0, 0.0, 0.0} : e1 / s;
    const double x2 = e2.dot(X);
    // The height above the first edge, from the face's area so that it is never negative.
    const double y2 = s < internal::kTiny ? e2.norm() : e1.cross(e2).norm() / s;
    const float uv[3][2] = {{0.0f, 0.0f}, {float(s), 0.0f}, {float(x2), float(y2)}};
    for (int k = 0; k < 3; ++k) {
        chart.vertices[face.v[k]].u = uv[k][0];
        chart.vertices[face.v[k]].v = uv[k][1];
    }
    return true;
}

}  // namespace orb::geom
