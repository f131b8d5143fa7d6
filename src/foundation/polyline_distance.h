#pragma once

// Planar distances from a point to segments and polylines, for picking under the cursor.
//
// Threads: pure functions, safe on any thread. Fails: never.

#include <vector>

#include "foundation/vector.h"

namespace orb {

// Planar distances from a point to segments and polylines, used to find the shape, vertex or
// segment under the cursor. A polyline is its vertices in order; an open polyline of n vertices
// has n - 1 segments (vertex k to k + 1), a closed one n (the last back to vertex 0).

// Euclidean distance from p to the closed segment ab; a zero-length segment measures to a.
double pointToSegmentDistance(const vector2<double>& p, const vector2<double>& a,
                              const vector2<double>& b);

// Smallest distance from p to any segment of polyline, with segmentIndex set to the index k of
// the nearest segment (the one starting at vertex k; ties keep the lower index). An empty
// polyline gives the largest finite double and a single vertex the distance to it, both with
// segmentIndex -1.
double distanceToPolyline(const std::vector<vector2<double>>& polyline, const vector2<double>& p,
                          int& segmentIndex, bool closed);

// distanceToPolyline without the segment index.
double distanceToPolylineNoIndex(const std::vector<vector2<double>>& polyline,
                                 const vector2<double>& p, bool closed);

}  // namespace orb
