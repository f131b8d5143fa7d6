#pragma once

// Douglas-Peucker simplification of 2D polylines: keeps the first point and, recursively, the
// point farthest from the chord of each span while it lies more than the tolerance away from the
// line through the span's ends. Points are never moved; a point exactly at the tolerance is
// dropped. The tolerance is a distance in the points' units. Pending spans live on an explicit
// stack, so the depth of the work never depends on the call stack.
//
// Rings (closed polylines) need no repeated closing point: points at the end that lie within the
// tolerance of the first point are treated as closing points and dropped.
//
// Threads: pure functions, safe on any number of threads. Fails: inputs too short to simplify give
// empty results; only allocation can throw.

#include <vector>

#include "foundation/vector.h"

namespace orb {

// Simplifies every polyline as a ring and keeps each result of at least three points; the output
// may therefore hold fewer polylines than the input.
std::vector<std::vector<vector2<float>>> simplifyPolyline(
    const std::vector<std::vector<vector2<float>>>& polylines, float tolerance);

// The ring simplification of one polyline; empty when fewer than three points remain (or the
// input has at most two points).
std::vector<vector2<float>> simplifyPolylineCore(const std::vector<vector2<float>>& polyline,
                                                 float tolerance);

// Ring simplification when `closed` is set, otherwise the open simplification (no closing points
// removed; the last point is always kept). Returns an empty polyline for inputs of at most two
// points, and for rings that collapse to fewer than three points.
std::vector<vector2<double>> simplifyPolylineDouble(const std::vector<vector2<double>>& polyline,
                                                    bool closed, double tolerance);

}  // namespace orb
