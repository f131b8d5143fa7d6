#pragma once

// Which code draws a block: the plain form, one triangle at a time (pinhole vertices two at a
// time), or AVX2 lanes that carry four pinhole vertices at once and take the bounds and candidate
// coverage of four quads' triangles at once, so that only triangles that cover a pixel centre go
// on to the one-at-a-time finishing. Both forms take the same operations on the same values in
// the same order and draw the same bits.

#include <cstdint>

#include "dense/building/depth_reprojection.h"

namespace orb::internal {

enum class DrawForm { plain, avx2 };

// The form reprojectDepthBlock takes on this processor: avx2 where it has AVX2.
// Threads: any number.
DrawForm preferredDrawForm();

// reprojectDepthBlock drawn in `form`; avx2 on a processor without AVX2 (or a
// build for another architecture) draws in the plain form.
// Fails: as reprojectDepthBlock.
void reprojectDepthBlockAs(DrawForm form, const DepthImage& source,
                           const typed_image<float>& sourceWeights, DepthImage& target,
                           typed_image<float>& targetWeights, std::int64_t x0, std::int64_t y0,
                           std::int64_t x1, std::int64_t y1, TargetRowLocks* locks = nullptr);

}  // namespace orb::internal
