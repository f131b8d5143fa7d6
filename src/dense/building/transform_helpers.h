#pragma once

// Two small matrix operations of dense reconstruction: the scale of a camera or chunk similarity
// transform and a 3x3 inverse that reports singularity through its result. Threads: pure functions,
// safe from any thread. Matrices are row-major (foundation/matrix.h).

#include "foundation/matrix.h"

namespace orb {

// Scale of a similarity transform: sqrt(s / 3) with s the sum of the squares of the nine entries
// of the upper-left 3x3 block (the root mean square column length), or 0 when s is not positive
// (a zero block, or a NaN entry).
double transformScale(const Matrix4x4& transform);

// Writes the inverse of `m` (its adjugate times 1 / det) into `out` and returns 1 / det. When det
// is exactly 0, `out` is all zeros and 0 is returned; a nearly singular matrix is inverted.
// `out` may be `m`.
double inverse3x3(const Matrix3x3& m, Matrix3x3& out);

}  // namespace orb
