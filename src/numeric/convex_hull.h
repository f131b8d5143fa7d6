#pragma once

// The convex hull of 2D points (Graham scan, single precision).
//
// Threads: a pure function of its arguments, safe on any number of threads. Fails: never; it
// always returns true.

#include <vector>

#include "foundation/vector.h"

namespace orb {

// Convex hull of a set of 2D points by a Graham scan, in single precision.
//
// Appends the hull vertices to `hull` (callers pass it empty) and returns true. The hull starts
// with the vertex of largest polar angle about the pivot (the lowest point, leftmost among equals)
// and ends with the pivot: clockwise when y points up, counter-clockwise on a y-down image grid.
// Collinear boundary points (turn within kHullTurnTolerance), duplicates and points equal to the
// pivot are not kept; the first vertex is not repeated at the end. With fewer than four input
// points the output is the input, copied unchanged and in order.
bool convexHull(const std::vector<vector2<float>>& points, std::vector<vector2<float>>& hull);

// Absolute tolerance of the left-turn test of the scan (a cross product in squared units).
constexpr float kHullTurnTolerance = 1e-7f;

}  // namespace orb
