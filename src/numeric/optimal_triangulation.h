#pragma once

// Optimal (maximum-likelihood under Gaussian image noise) triangulation of a point from two views.
//
// The two measured image points are first moved to the nearest pair of points, in the sum of
// squared image distances, that satisfies the epipolar constraint exactly; the corrected pair is
// then triangulated linearly. The correction is the polynomial method: with each measured point
// at the origin of its image and each epipole on the x axis, the pencil of epipolar lines is
// parametrised by one number t, and the stationary points of the cost are the real roots of a
// degree-6 polynomial in t; the cost at t = ∞ is checked as well.
//
// Cameras are 3x4 row-major (12 doubles); image points are (x, y) in pixels; F is 9 doubles
// row-major with (x2, y2, 1)·F·(x1, y1, 1)ᵀ = 0. Nothing is kept between calls and nothing throws.
//
// Threads: pure functions, safe on any number of threads. Fails: false for pairs that cannot be
// corrected (see each function); nothing is thrown.

namespace orb {

// Moves the measured pair (x1, x2) to the nearest pair (c1, c2) that satisfies the epipolar
// constraint of F and returns true. A measured point on the epipole of its image already
// satisfies the constraint with any partner, so such a pair is returned unchanged. Returns false
// for non-finite input (or a correction that overflows), with c1 and c2 receiving the measured
// points unchanged. c1 / c2 may alias x1 / x2. F should have rank 2; for a rank-3 matrix the
// singular vectors of its smallest singular value stand in for the epipoles and the constraint
// is met only approximately.
[[nodiscard]] bool correctToEpipolarConstraint(const double* F, const double* x1, const double* x2,
                                               double* c1, double* c2);

// The homogeneous point (X, Y, Z, W) that triangulateTwoViewsHomogeneous gives for the pair
// corrected with the fundamental matrix of P1 and P2 (unit length, sign as svd gives it).
// Returns true; false when correctToEpipolarConstraint refuses the pair, and the point then holds
// the linear triangulation of the measured points (non-finite for non-finite input). A measured
// point on its epipole leaves the depth along the baseline undetermined, as in every linear
// triangulation.
[[nodiscard]] bool triangulateOptimalTwoViews(double* point, const double* P1, const double* P2,
                                              const double* x1, const double* x2);

}  // namespace orb
