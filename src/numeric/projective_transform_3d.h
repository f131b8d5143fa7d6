#pragma once

// General projective transform (15 degrees of freedom) between two sets of 3D points by the
// normalised direct linear transform.
//
// Point arrays hold n points as consecutive (x, y, z) doubles; source point i corresponds to
// target point i. The transform is 4x4 row-major with target ≃ T·(x, y, z, 1), scaled so that
// T33 = 1. The optional mask (n bytes) selects points, non-zero = use. Nothing throws except
// std::bad_alloc for the work array.
//
// Threads: no state is kept; any number of callers at once.

#include <cstddef>

namespace orb {

// Relative size below which a point set counts as flat: its thinnest spread against its widest
// (or, for five points, the volume spanned by four of them against the product of their edge
// lengths), or its widest spread against its distance from the origin. The transform is then not
// determined.
constexpr double kProjective3DDegenerateRatio = 1e-10;
// Fewest points that determine the transform.
constexpr int kProjective3DMinPoints = 5;

// Fits T over the selected points (all n without a mask); only the target points are normalised.
// Writes T and returns true. Returns false with T untouched for fewer than 5 selected points,
// coplanar (or collinear, coincident) source or target points, for exactly 5 points any four of
// them coplanar, a target set without spread along an axis, a solution whose last entry is 0, or
// a non-finite result.
[[nodiscard]] bool estimateProjective3D(double* T, const double* source, const double* target,
                                        std::size_t n, const unsigned char* mask);

}  // namespace orb
