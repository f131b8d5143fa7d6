#pragma once

// Cutting away the reconstructed surface whose vertex values (the estimated sample depth) lie at
// or below a threshold: the surface far from dense input points.
//
// Threads: no shared state; each call works on the vectors it is given, on the calling thread.

#include <array>
#include <vector>

#include "mesh/poisson/poisson_interfaces.h"

namespace orb {

using PoissonVertex = PoissonLib::PlyValueVertex<float>;
using PoissonTriangle = std::array<int, 3>;

// Smooths the vertex values (5 passes over the face edges), cuts the triangles that straddle
// `threshold`, keeps the triangles above it, restores small removed pieces that touch the cut
// (below 0.001 of the kept area) and drops small kept pieces that touch it (below 0.0001), then
// drops every vertex no kept triangle uses. Rewrites both arrays.
// Fails: bad_alloc only; face indices must name existing vertices.
void clipSurface(std::vector<PoissonVertex>& vertices, std::vector<PoissonTriangle>& faces,
                 float threshold);

// The point on the edge from u to v where the value crosses the threshold (the midpoint when both
// values are equal), in single precision.
PoissonVertex interpolateEdgeVertex(const PoissonVertex& u, const PoissonVertex& v,
                                    float threshold);

// Edge-connected components of a triangle list (an edge is an unordered pair of vertex indices),
// ordered by their largest triangle position, each listing its triangles in increasing position.
std::vector<std::vector<int>> findTriangleComponents(const std::vector<PoissonTriangle>& triangles);

// Half the length of (b - a) × (c - a): differences and products in float, the root in double.
double triangleArea(const PoissonVertex& a, const PoissonVertex& b, const PoissonVertex& c);

}  // namespace orb
