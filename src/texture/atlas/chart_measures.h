#pragma once

// Measures and repairs of one chart: texture bounds, surface and texture areas, its topology
// summary, and the splitting of pinched border vertices.
//
// Threads: functions of the chart passed in, on the caller's thread; the chart must not change
// meanwhile. Fails: never (every face's vertex indices must lie within the vertex list).

#include "texture/atlas/chart.h"

#include <cstdint>
#include <utility>

namespace orb::geom {

// Component-wise minimum and maximum of the vertices' (u, v): {(min u, min v), (max u, max v)}.
// A chart without vertices gives ((FLT_MAX, FLT_MAX), (-FLT_MAX, -FLT_MAX)).
std::pair<std::pair<float, float>, std::pair<float, float>> uvBounds(const Chart& chart);

// Sum of the faces' model-space areas (single-precision terms summed in double); 0 without faces.
double surfaceArea(const Chart& chart);

// Sum of the faces' absolute texture-space areas (folded faces count positively); 0 without faces.
double uvArea(const Chart& chart);

// Topology summary of a chart, used to decide whether it can be flattened. Every vertex index of a
// face must lie within the vertex list.
struct ChartTopology {
    std::uint64_t faces = 0;     // F
    std::uint64_t vertices = 0;  // V, used or not
    // E = (3F + border edges) / 2, integer division.
    std::uint64_t edges = 0;
    std::uint64_t borderLoops = 0;
    // Largest walk count of a border loop: a closed loop of L edges counts L + 1; 0 without border.
    std::uint64_t longestLoop = 0;

    ChartTopology() = default;
    explicit ChartTopology(const Chart& chart);

    // V + F - E: 1 for a disc, 0 for an annulus, 2 for a closed sphere-like chart.
    std::int64_t eulerCharacteristic() const;
    // More than one face and no border loop longer than `limit` walk steps.
    bool hasShortBorder(std::uint64_t limit) const;
};

// Gives every vertex at most one outgoing border edge: each further border fan around a vertex gets
// its own copy (position, texture coordinates and elimination rank, Chart::vertexRanks), so
// border walks follow simple loops. Returns
// true. Every vertex index of a face must lie within the vertex list.
bool splitPinchedVertices(Chart& chart);

}  // namespace orb::geom
