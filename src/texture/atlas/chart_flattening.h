#pragma once

// Flattening of one chart into texture coordinates with two pins: least-squares conformal maps and
// angle-based flattening (ABF++ and its linear form), and the choice of pins.
//
// Threads: each call works on one chart, on the caller's thread, sharing blocks of its loops with
// the atlas's idle threads or foundation's worker pool (internal/chart_loops.h); the result does
// not depend on who works which block. Fails: false with `u` and `v` unchanged when a sparse solve
// or the angle steps fail.

#include "texture/atlas/chart.h"

#include <cstdint>
#include <vector>

namespace orb::geom {

// Flattening method of the atlas packer. Any value other than these behaves as None.
enum FlattenMethod : std::int32_t {
    None = 0,       // no flattening: ChartPacker::flattenChart fails
    LSCM = 1,       // least-squares conformal map (flattenLSCM)
    ABF = 2,        // angle-based flattening with Newton steps (flattenABF)
    LinearABF = 3,  // linearised angle-based flattening (flattenLinearABF)
};

// The flattenings below give every vertex of one chart texture coordinates `u`, `v` that keep the
// triangles' shapes as well as possible, with pin a at (0, 0) and pin b at (0, 1): the distance
// between the pins is the unit of the result. Faces naming one vertex twice add no equations.
// Threads: none of their own; each call works on one chart, its loops shared as above.

// Pins on the longest border loop (the first found among equal ones, loops scanned from their
// lowest vertex): the two loop vertices lying farthest apart along the loop's main direction.
// Gives a = b = -1 when the chart has no border or the loop's centroid or direction is not finite.
void findPins(const Chart& chart, std::int32_t& a, std::int32_t& b);

// Fallback pins: projects every vertex onto the two axes of largest bounding-box extent, writing
// the projection (unscaled) into `u` and `v`, and pins the vertices of least and largest `u`.
// A chart without vertices gives -1, -1 and is left unchanged.
void findPinsByExtent(Chart& chart, std::int32_t& a, std::int32_t& b);

// Least-squares conformal map of the chart with the two pins.
// Fails: false, `u` and `v` unchanged, when the sparse solve fails (a pin outside the chart, or a
// system the pins do not fix).
[[nodiscard]] bool flattenLSCM(Chart& chart, std::int32_t a, std::int32_t b);

// Texture coordinates from corner angles (radians, three per face in face order: at v[0], v[1],
// v[2]): each face's equations keep the ratio and angle of its two edges at v[0], weighted by the
// square root of its model area.
// Fails: false, `u` and `v` unchanged, when `angles` is shorter than three per face or the sparse
// solve fails.
[[nodiscard]] bool uvFromAngles(Chart& chart, std::int32_t a, std::int32_t b,
                                const std::vector<double>& angles);

// Angle-based flattening (ABF++): Newton steps on the corner angles under the triangle, planarity
// and wheel constraints, each step solved through the Schur complement; at most ten steps, the
// last step's angles used when they do not converge. Then uvFromAngles with the pins.
// Fails: false, `u` and `v` unchanged, on a failed sparse solve, a non-finite or huge gradient
// (above 1e18) or step (above 1e15), or a failed angle reconstruction.
[[nodiscard]] bool flattenABF(Chart& chart, std::int32_t a, std::int32_t b);

// Linear angle-based flattening: one least-norm correction of the model angles (relative to each
// angle) that satisfies the linearised constraints. Then uvFromAngles with the pins.
// Fails: false, `u` and `v` unchanged, on a failed sparse solve, a non-finite correction or a
// failed angle reconstruction.
[[nodiscard]] bool flattenLinearABF(Chart& chart, std::int32_t a, std::int32_t b);

// Lays the face of a one-face chart out with its model edge lengths: v[0] at (0, 0), v[1] at
// (|p1 - p0|, 0) and v[2] on the side of positive v. Needs no solve, so it serves the faces of
// charts that neither flatten nor split. A degenerate face gets a degenerate (zero-area) layout.
// Fails: false, nothing written, unless the chart has exactly one face naming three distinct
// vertices of the chart.
[[nodiscard]] bool flattenTriangle(Chart& chart);

}  // namespace orb::geom
