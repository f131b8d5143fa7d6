#pragma once

#include "texture/atlas/chart.h"

#include <cmath>
#include <cstdint>
#include <numbers>

// Closed and open test surfaces as single charts, outward-facing, faces with source = index.
namespace orb::geom::testing {

inline void addFace(Chart& chart, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    ChartFace face;
    face.source = std::int32_t(chart.faces.size());
    face.v[0] = a, face.v[1] = b, face.v[2] = c;
    chart.faces.push_back(face);
}

// A UV sphere of radius 1: `rings` latitude bands, `segments` longitude steps, one vertex at each
// pole.
inline Chart makeSphere(int rings, int segments) {
    Chart chart;
    const double pi = std::numbers::pi;
    chart.vertices.push_back({0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    for (int r = 1; r < rings; ++r) {
        const double polar = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double azimuth = 2 * pi * s / segments;
            chart.vertices.push_back({float(std::sin(polar) * std::cos(azimuth)),
                                      float(std::sin(polar) * std::sin(azimuth)),
                                      float(std::cos(polar)), 0.0f, 0.0f});
        }
    }
    chart.vertices.push_back({0.0f, 0.0f, -1.0f, 0.0f, 0.0f});
    const auto ring = [segments](int r, int s) {
        return std::uint32_t(1 + (r - 1) * segments + (s % segments));
    };
    const auto south = std::uint32_t(chart.vertices.size() - 1);
    for (int s = 0; s < segments; ++s) {
        addFace(chart, 0, ring(1, s), ring(1, s + 1));
        for (int r = 1; r + 1 < rings; ++r) {
            addFace(chart, ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
            addFace(chart, ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
        }
        addFace(chart, ring(rings - 1, s), south, ring(rings - 1, s + 1));
    }
    return chart;
}

// An open tube of radius 1 and the given height around the z axis: `segments` around,
// `bands` along.
inline Chart makeCylinder(int segments, int bands, float height) {
    Chart chart;
    const double pi = std::numbers::pi;
    for (int b = 0; b <= bands; ++b) {
        for (int s = 0; s < segments; ++s) {
            const double azimuth = 2 * pi * s / segments;
            chart.vertices.push_back({float(std::cos(azimuth)), float(std::sin(azimuth)),
                                      height * float(b) / float(bands), 0.0f, 0.0f});
        }
    }
    const auto at = [segments](int b, int s) {
        return std::uint32_t(b * segments + (s % segments));
    };
    for (int b = 0; b < bands; ++b) {
        for (int s = 0; s < segments; ++s) {
            addFace(chart, at(b, s), at(b, s + 1), at(b + 1, s + 1));
            addFace(chart, at(b, s), at(b + 1, s + 1), at(b + 1, s));
        }
    }
    return chart;
}

// A closed cube [0, 1]^3 whose every side is an n x n grid of quads (two triangles each).
inline Chart makeCube(int n) {
    Chart chart;
    // Each side: origin o and axes a, b with a x b pointing outwards.
    const float sides[6][9] = {
        {0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0},  // z = 0, z = 1
        {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1, 1, 0, 0},  // y = 0, y = 1
        {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1},  // x = 0, x = 1
    };
    for (const auto& side : sides) {
        const auto base = std::uint32_t(chart.vertices.size());
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                const float s = float(i) / float(n), t = float(j) / float(n);
                chart.vertices.push_back({side[0] + s * side[3] + t * side[6],
                                          side[1] + s * side[4] + t * side[7],
                                          side[2] + s * side[5] + t * side[8], 0.0f, 0.0f});
            }
        }
        const auto at = [base, n](int i, int j) { return base + std::uint32_t(j * (n + 1) + i); };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                addFace(chart, at(i, j), at(i + 1, j), at(i + 1, j + 1));
                addFace(chart, at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        }
    }
    // The sides share their edge vertices by position: merge equal positions.
    std::vector<std::uint32_t> remap(chart.vertices.size());
    std::vector<ChartVertex> merged;
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        const ChartVertex& v = chart.vertices[i];
        std::size_t k = 0;
        while (k < merged.size() &&
               !(merged[k].x == v.x && merged[k].y == v.y && merged[k].z == v.z)) {
            ++k;
        }
        if (k == merged.size()) {
            merged.push_back(v);
        }
        remap[i] = std::uint32_t(k);
    }
    chart.vertices = merged;
    for (ChartFace& face : chart.faces) {
        for (std::uint32_t& v : face.v) {
            v = remap[v];
        }
    }
    return chart;
}

}  // namespace orb::geom::testing
