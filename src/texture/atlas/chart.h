#pragma once

// The chart of the UV atlas: a small triangle mesh cut out of the model, with its vertices, linked
// faces, half-edges and border loops. Texture coordinates are (u, v); model positions as in the
// model.
//
// Owns: a Chart owns its vertices and faces and is always held through a shared pointer. Threads:
// a chart is used by one thread at a time.

#include "foundation/vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orb::geom {

// A vertex of a chart: model position and texture coordinates. `u`, `v` are zero when a chart is
// cut from the model, written by flattening, and hold longitude and latitude (radians) during the
// spherical mapping.
struct ChartVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

// A triangle of a chart. Edge e runs from v[e] to v[(e+1) % 3]. adj[e] is the face across edge e
// (-1 on a border) and adjEdge[e] the index of that edge inside face adj[e] (meaningful only where
// adj[e] >= 0); linked faces run along their common edge in opposite directions.
struct ChartFace {
    // Model face this face came from; -1 for faces added by hole filling or a border skirt, which
    // are never written back to the model.
    std::int32_t source = -1;
    std::uint32_t v[3] = {0, 0, 0};
    std::int32_t adj[3] = {-1, -1, -1};
    std::int32_t adjEdge[3] = {-1, -1, -1};
};

// Edge `edge` of face `face`, running from that face's v[edge] to v[(edge+1) % 3].
struct HalfEdge {
    std::int32_t face = -1;
    std::int32_t edge = -1;
};

// A border loop: half-edges in order along the loop, each ending where the next begins.
using BorderLoop = std::vector<HalfEdge>;

// A chart of the UV atlas: a small self-contained triangle mesh cut out of the model. Always held
// through a shared pointer.
// Threads: none of its own; a chart is used by one thread at a time.
struct Chart {
    std::vector<ChartVertex> vertices;
    std::vector<ChartFace> faces;
    // The chart carries its final texture coordinates: the packer takes it unchanged.
    bool parameterized = false;
    // The packer keeps the chart's orientation when it scales and places it.
    bool fixedOrientation = false;
    // Texture page assigned by the packer; not set before packing.
    std::int32_t page = 0;
    // Elimination ranks of the vertices, one per vertex, or empty: the order in which the sparse
    // factorisations of a flattening eliminate the vertices' unknowns, set by the first
    // flattening of the chart it was cut from (a fill-reducing order of that chart's vertex
    // graph). Parts split off keep their vertices' ranks, so the charts of a chart split again
    // and again are ordered once. Ignored unless there is one per vertex.
    std::vector<std::uint32_t> vertexRanks;
};

using ChartPtr = std::shared_ptr<Chart>;
using ChartList = std::vector<ChartPtr>;

// The vertex's model position.
inline vector3<float> position(const ChartVertex& vertex) {
    return {vertex.x, vertex.y, vertex.z};
}

// Half the norm of (p1 - p0) x (p2 - p0) in single precision: the face's model-space area. The
// face's vertex indices must lie within the chart's vertex list.
inline float faceArea(const Chart& chart, const ChartFace& face) {
    const vector3<float> p0 = position(chart.vertices[face.v[0]]);
    return 0.5f * (position(chart.vertices[face.v[1]]) - p0)
                      .cross(position(chart.vertices[face.v[2]]) - p0)
                      .norm();
}

}  // namespace orb::geom
