#pragma once

// Where the iso-surface crosses a cell edge, and the key that names a cell edge at every depth.
//
// Threads: pure functions and plain values, safe on any thread.

#include <cstdint>

#include "mesh/poisson/octree_node.h"

namespace orb {

// Fraction (0 at the low end, 1 at the high end) of an edge of `width` at which the function
// crosses `isoValue`, from the corner values f0, f1 and, when `slopes` is given, the gradient
// components along the edge at its two ends: the mean of the roots in [0, 1] of the quadratic
// through both values with slopes in the gradients' ratio, else linear interpolation. A root
// outside the edge is clamped to its end, and one that is not a number (a corner value that is
// not) falls back to the edge's midpoint, each with a "[WARNING] Bad average root" line.
float edgeRoot(float f0, float f1, const float slopes[2], float width, float isoValue);

// Key of cube edge `edge` of `node` in units of 2^-(levels + 1): the midpoint coordinate on the
// edge's axis, the end coordinates on the two others, packed with packKey. The halves of an edge
// (edges of finer cells) have keys of their own.
uint64_t edgeKey(const OctNode& node, int edge, int levels);

// Key of face `face` (axis face >> 1, side face & 1) of `node` in the same units: the centre
// coordinate on the two axes in the face, the face's plane on its own axis. Two cells of one depth
// sharing a face give it the same key.
uint64_t faceKey(const OctNode& node, int face, int levels);

}  // namespace orb
