#pragma once

// The marching-cubes tables of the iso-surface extraction, indexed by a cell's case number (bit c
// set when corner c is below the iso value).
//
// Corners: 0 to 7, bit 0 for +1 in x, bit 1 for +1 in y, bit 2 for +1 in z from the cell's first
// node. Edges: code 4 × axis + b0 + 2 × b1; an x-edge starts at (0, b0, b1), a y-edge at
// (b0, 0, b1), a z-edge at (b0, b1, 0), and each runs one node along its axis.
//
// The triangulation follows one rule on every cube face, so the pieces of neighbouring cells always
// meet: on a face whose diagonal corners are below and the other two not, the surface keeps the
// two corners below apart. Each contour loop is fanned from its first z-edge (else y-edge, else
// x-edge) of lowest code whose fan draws no diagonal across a cube face, so that every mesh edge
// joins exactly two triangles; every triangle faces away from the corners below, towards the
// non-negative side.

#include <array>
#include <cstdint>

namespace orb::internal {

constexpr int kCubeCases = 256;
constexpr int kTriangleRowLength = 16;  // at most five triangles, then −1

// Bit e set when the two corners of edge e lie on different sides; 0 for cases 0 and 255.
const std::array<std::uint16_t, kCubeCases>& marchingCubesCutEdges();

// Per case, edge-code triples of the triangles in order, ended by −1.
const std::array<std::array<std::int8_t, kTriangleRowLength>, kCubeCases>& marchingCubesTriangles();

// The corners an edge starts and ends at.
struct CubeEdgeCorners {
    int start;
    int end;
};
constexpr CubeEdgeCorners cubeEdgeCorners(int edge) {
    const int axis = edge / 4;
    const int b0 = edge & 1;
    const int b1 = (edge >> 1) & 1;
    // The two other axes in increasing order take b0 and b1.
    const int lowAxis = axis == 0 ? 1 : 0;
    const int highAxis = axis == 2 ? 1 : 2;
    const int start = (b0 << lowAxis) | (b1 << highAxis);
    return {start, start | (1 << axis)};
}

}  // namespace orb::internal
