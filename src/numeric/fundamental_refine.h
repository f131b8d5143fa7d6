#pragma once

// Fundamental matrix refinement by two-view bundle adjustment, and the small pieces of two-view
// geometry it rests on: the epipoles of F and the canonical projective camera pair of F.
//
// Conventions as in numeric/fundamental_ransac.h: F is 9 doubles row-major with p2ᵀ·F·p1 = 0,
// p1 from the first point array; cameras are 3x4 row-major (12 doubles); masks are n bytes,
// non-zero = use. The fundamental matrix of two given cameras is fundamentalFromProjections in
// numeric/epipolar.h. Nothing throws except refineFundamental (std::bad_alloc for its point
// arrays).
//
// Threads: no state is kept; any number of callers at once.

#include "numeric/levenberg_marquardt.h"

#include <cstddef>

namespace orb {

// Refines F on the selected pairs (mask non-zero, or all n without a mask) by minimising the
// reprojection error of a projective reconstruction: the canonical cameras [I | 0] and P2 of F,
// every selected pair triangulated and stored as (u, v, w) for the homogeneous point
// (u, v, 1, w), then P2 and all points adjusted together by levenbergMarquardtSparse with the
// caller's maxIterations and threshold (relative parameter change) and the process-wide
// optimizerTraceLevel. F is rebuilt from the cameras the solver leaves and scaled to unit
// Frobenius norm. A pair whose triangulated point cannot be written in that form (third
// coordinate zero, or a non-finite point) is left out of the adjustment. Always returns 1; with
// no usable pair F is rebuilt from its own canonical cameras (a multiple of its rank-2 part) and
// normalised.
int refineFundamental(double* F, const double* points1, const double* points2, std::size_t n,
                      const unsigned char* mask, int maxIterations, double threshold);

// The epipoles of F: e1 with F·e1 = 0 (in the first image) and e2 with e2ᵀ·F = 0 (in the
// second), homogeneous, unit length, sign as the decomposition gives it. For a rank-3 matrix
// they are the singular vectors of its smallest singular value.
void fundamentalEpipoles(const double* F, double* e1, double* e2);

// P1 = [I | 0] and P2 = [[e2]× · F | e2], a projective camera pair whose fundamental matrix is a
// multiple of F (for rank-2 F).
void canonicalCamerasFromFundamental(const double* F, double* P1, double* P2);

// Projection callback of the refinement: for every point block (u, v, w) and the 12 camera
// entries c, the predictions (u, v, (c0·u + c1·v + c2 + c3·w) / d, (c4·u + c5·v + c6 + c7·w) / d)
// with d = c8·u + c9·v + c10 + c11·w. Returns 0.
int twoViewProjection(const SparseLMProblem& problem, const double* camera, const double* points,
                      double* predictions);

// Derivative callback of the refinement: per point 60 values, parameter by parameter (the 12
// camera entries, then u, v, w), each followed by the derivatives of (x1, y1, x2, y2). Returns 0.
int twoViewJacobian(const SparseLMProblem& problem, const double* camera, const double* points,
                    double* jacobian);

}  // namespace orb
