#pragma once

#include "texture/atlas/chart.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Small exact charts for the atlas tests. Faces get source = their index in the list given.
namespace orb::geom::testing {

inline Chart makeChart(std::initializer_list<std::array<float, 3>> points,
                       std::initializer_list<std::array<std::uint32_t, 3>> triangles) {
    Chart chart;
    for (const auto& p : points) {
        chart.vertices.push_back({p[0], p[1], p[2], 0.0f, 0.0f});
    }
    std::int32_t source = 0;
    for (const auto& t : triangles) {
        ChartFace face;
        face.source = source++;
        face.v[0] = t[0];
        face.v[1] = t[1];
        face.v[2] = t[2];
        chart.faces.push_back(face);
    }
    return chart;
}

// A grid of n x m cells in the z = 0 plane, vertex (i, j) at (i, j) with index j * (n + 1) + i,
// two counter-clockwise triangles per cell; cells for which `skip` is true are left out.
template <class Skip>
Chart makeGrid(int n, int m, Skip skip) {
    Chart chart;
    for (int j = 0; j <= m; ++j) {
        for (int i = 0; i <= n; ++i) {
            chart.vertices.push_back({float(i), float(j), 0.0f, 0.0f, 0.0f});
        }
    }
    const auto index = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) {
            if (skip(i, j)) {
                continue;
            }
            ChartFace a, b;
            a.source = std::int32_t(chart.faces.size());
            a.v[0] = index(i, j), a.v[1] = index(i + 1, j), a.v[2] = index(i + 1, j + 1);
            chart.faces.push_back(a);
            b.source = std::int32_t(chart.faces.size());
            b.v[0] = index(i, j), b.v[1] = index(i + 1, j + 1), b.v[2] = index(i, j + 1);
            chart.faces.push_back(b);
        }
    }
    return chart;
}

inline Chart makeGrid(int n, int m) {
    return makeGrid(n, m, [](int, int) { return false; });
}

// The unit square as two triangles.
inline Chart makeSquare() {
    return makeGrid(1, 1);
}

// A 3 x 3 grid without its centre cell: a disc with a square hole.
inline Chart makeSquareAnnulus() {
    return makeGrid(3, 3, [](int i, int j) { return i == 1 && j == 1; });
}

// A closed tetrahedron, outward-facing.
inline Chart makeTetrahedron() {
    return makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                     {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
}

// A strip of four quads closed into a ring (an annulus without a hole in the plane).
inline Chart makeRing() {
    Chart chart = makeChart({{1, 0, 0},
                             {0, 1, 0},
                             {-1, 0, 0},
                             {0, -1, 0},
                             {1, 0, 1},
                             {0, 1, 1},
                             {-1, 0, 1},
                             {0, -1, 1}},
                            {});
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t k1 = (k + 1) % 4;
        ChartFace a, b;
        a.source = std::int32_t(2 * k);
        a.v[0] = k, a.v[1] = k1, a.v[2] = k1 + 4;
        b.source = std::int32_t(2 * k + 1);
        b.v[0] = k, b.v[1] = k1 + 4, b.v[2] = k + 4;
        chart.faces.push_back(a);
        chart.faces.push_back(b);
    }
    return chart;
}

// Checks the linking rules: linked faces run along their common edge in opposite directions and
// point back at each other. Returns an empty string when they hold, else the first broken rule.
inline std::string chartLinkProblem(const Chart& chart) {
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        for (int e = 0; e < 3; ++e) {
            const std::int32_t g = face.adj[e];
            if (g < 0) {
                continue;
            }
            const int k = face.adjEdge[e];
            if (g >= std::int32_t(chart.faces.size()) || k < 0 || k > 2) {
                return "face " + std::to_string(f) + " links outside the chart";
            }
            const ChartFace& other = chart.faces[g];
            if (other.v[k] != face.v[(e + 1) % 3] || other.v[(k + 1) % 3] != face.v[e] ||
                other.adj[k] != std::int32_t(f) || other.adjEdge[k] != e) {
                return "face " + std::to_string(f) + " edge " + std::to_string(e) +
                       " is linked inconsistently";
            }
        }
    }
    return {};
}

inline int countBorderEdges(const Chart& chart) {
    int count = 0;
    for (const ChartFace& face : chart.faces) {
        for (std::int32_t a : face.adj) {
            count += a < 0 ? 1 : 0;
        }
    }
    return count;
}

}  // namespace orb::geom::testing
