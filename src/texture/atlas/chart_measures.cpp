/*
 * Sums areas and takes bounds in plain passes over a chart, and derives its topology from the
 * border edges, those without a neighbouring face. Edge k of a face runs from corner k to the next
 * corner, and both border routines rely on that direction. ChartTopology follows a single outgoing
 * border edge per vertex, the state splitPinchedVertices establishes, so the repair has to come
 * before the summary. Only the repair changes the chart: it renames face corners and appends
 * vertices, leaving the adjacency links as they are.
 */
#include "texture/atlas/chart_measures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orb::geom {

std::pair<std::pair<float, float>, std::pair<float, float>> uvBounds(const Chart& chart) {
    std::pair<float, float> lo{FLT_MAX, FLT_MAX};
    std::pair<float, float> hi{-FLT_MAX, -FLT_MAX};
    for (const ChartVertex& vertex : chart.vertices) {
        // A NaN coordinate fails the comparison and leaves the bound unchanged; this depends on
        // the bound being the first argument.
        lo.first = std::min(lo.first, vertex.u);
        lo.second = std::min(lo.second, vertex.v);
        hi.first = std::max(hi.first, vertex.u);
        hi.second = std::max(hi.second, vertex.v);
    }
    return {lo, hi};
}

double surfaceArea(const Chart& chart) {
    double sum = 0.0;
    for (const ChartFace& face : chart.faces) {
        sum += faceArea(chart, face);
    }
    return sum;
}

double uvArea(const Chart& chart) {
    double sum = 0.0;
    for (const ChartFace& face : chart.faces) {
        const ChartVertex& a = chart.vertices[face.v[0]];
        const ChartVertex& b = chart.vertices[face.v[1]];
        const ChartVertex& c = chart.vertices[face.v[2]];
        const vector2<float> ab{b.u - a.u, b.v - a.v};
        const vector2<float> ac{c.u - a.u, c.v - a.v};
        sum += std::fabs(0.5f * ab.cross(ac));
    }
    return sum;
}

ChartTopology::ChartTopology(const Chart& chart)
    : faces(chart.faces.size()), vertices(chart.vertices.size()) {
    std::vector<std::int64_t> next(chart.vertices.size(), -1);
    std::uint64_t borderEdges = 0;
    for (const ChartFace& face : chart.faces) {
        for (int k = 0; k < 3; ++k) {
            // There is one slot per start vertex: a second border edge leaving the same vertex
            // overwrites the first, yet still counts in borderEdges.
            if (face.adj[k] == -1) {
                next[face.v[k]] = face.v[(k + 1) % 3];
                ++borderEdges;
            }
        }
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i] == -1) {
            continue;
        }
        std::uint64_t walk = 0;
        for (std::int64_t j = static_cast<std::int64_t>(i);;) {
            // Entries are cleared as they are read, so the walk ends on returning to its cleared
            // start. That final read counts too: a lone triangle reads vertices 0, 1, 2 and 0
            // again, giving 4.
            const std::int64_t read = next[j];
            ++walk;
            if (read == -1) {
                break;
            }
            next[j] = -1;
            j = read;
        }
        ++borderLoops;
        longestLoop = std::max(longestLoop, walk);
    }
    // 3F counts an inner edge twice and a border edge once; adding the border edges evens this
    // out. Two triangles sharing an edge give (6 + 4) / 2 = 5.
    edges = (3 * faces + borderEdges) / 2;
}

std::int64_t ChartTopology::eulerCharacteristic() const {
    return static_cast<std::int64_t>(vertices) + static_cast<std::int64_t>(faces) -
           static_cast<std::int64_t>(edges);
}

// The limit applies to walk counts, so 3 admits loops of at most two edges. Without a border
// longestLoop is 0, which passes any limit unless the chart is a single face.
bool ChartTopology::hasShortBorder(std::uint64_t limit) const {
    return faces != 1 && longestLoop <= limit;
}

bool splitPinchedVertices(Chart& chart) {
    // Covers the copies too, so that a copy never starts a second border edge unnoticed.
    std::vector<char> seen(chart.vertices.size(), 0);
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            if (chart.faces[f].adj[k] >= 0) {
                continue;
            }
            const std::uint32_t x = chart.faces[f].v[k];
            // The first border corner met in face order keeps the original vertex; later ones get
            // copies.
            if (!seen[x]) {
                seen[x] = 1;
                continue;
            }
            chart.vertices.push_back(chart.vertices[x]);
            // True only when there was one rank per vertex before the copy, so a chart without
            // ranks stays without them.
            if (chart.vertexRanks.size() + 1 == chart.vertices.size()) {
                chart.vertexRanks.push_back(chart.vertexRanks[x]);  // the copy keeps its rank
            }
            seen.push_back(1);
            const auto n = static_cast<std::uint32_t>(chart.vertices.size() - 1);
            chart.faces[f].v[k] = n;
            // Every face of this border fan around x takes the copy: walk across the edges
            // entering x until the fan's other border edge.
            std::int32_t g = chart.faces[f].adj[(k + 2) % 3];
            // The step bound ends the walk even if the links run in a cycle that never meets a
            // border.
            for (std::size_t steps = 0; g >= 0 && steps < chart.faces.size(); ++steps) {
                ChartFace& face = chart.faces[g];
                int s = 2;
                while (s >= 0 && face.v[s] != x && face.v[s] != n) {
                    --s;
                }
                // Either the neighbour does not contain x or it already carries the copy, so
                // nothing is left to rename.
                if (s < 0 || face.v[s] == n) {
                    break;
                }
                face.v[s] = n;
                g = face.adj[(s + 2) % 3];
            }
        }
    }
    return true;
}

}  // namespace orb::geom
