#pragma once

// Estimation of a trifocal tensor (numeric/trifocal.h) from point triplets: the normalised linear
// method with algebraic minimisation, the minimal six-point solver, and random sampling over the
// six-point solver.
//
// Point arrays hold n points as consecutive (x, y) doubles, one array per view; triplet i is the
// i-th point of each array. Masks are n bytes (non-zero selects on input, 1 / 0 marks inliers on
// output). Tensors are 27 doubles with an arbitrary scale; cameras 3x4 row-major. Samples come
// from the caller's SampleGenerator, or from one seeded with kDefaultSampleSeed on every call by
// the overload without it. Nothing throws apart from std::bad_alloc of svd's scratch; failure is
// reported by the results.
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include "numeric/sample_generator.h"

#include <cstddef>

namespace orb {

// Smallest number of triplets the linear method accepts.
constexpr std::size_t kTrifocalLinearMinimum = 7;
// Triplets of the minimal solver.
constexpr int kTrifocalSampleSize = 6;
// Most tensors the minimal solver returns.
constexpr int kTrifocalMaxSolutions = 3;

// The linear estimate from the used triplets (mask byte non-zero, or all when mask is null):
// each view's points are moved to their centroid and scaled to a mean squared distance of 2, the
// four trilinearities of each triplet are stacked in the 27 tensor entries, and the tensor that
// minimises the algebraic error among the geometrically valid ones (those of the form
// T[i][j][k] = a_ij·e''_k − e'_j·b_ik for the epipoles of the first estimate) is mapped back to
// pixel coordinates. Returns false, with T untouched, when fewer than 7 triplets are used, when
// the used points of one view all coincide (mean squared spread below 2⁻²³), or when the
// result is not finite (non-finite input).
[[nodiscard]] bool estimateTrifocalLinear(double* T, const double* points1, const double* points2,
                                          const double* points3, std::size_t n,
                                          const unsigned char* mask);

// The minimal solver on exactly six triplets (six1, six2, six3: six (x, y) points per view; points
// 2 to 5 of each view are taken as its projective basis). Writes 1 to 3 tensors consecutively
// into tensors (room for 81 doubles) and returns their number; returns 0 or −1 (nothing written)
// when the cubic of the method has no root, or is identically zero.
[[nodiscard]] int solveTrifocalSixPoint(double* tensors, const double* six1, const double* six2,
                                        const double* six3);

// Random sampling over the six-point solver with threshold t (pixels) and confidence c: at most
// 500 samples, fewer once a candidate's inlier ratio w makes ln(1 − c) / ln(1 − w⁶) smaller
// (only for 0 < c < 1); a triplet is an inlier when its trifocalPointError under the canonical
// cameras of the candidate is below t² (strict). A candidate is kept when it has more inliers
// than the best so far and at least 8; sampling stops early when one explains all n triplets.
// Writes the best tensor to T and, when mask is not null, 1 / 0 for every triplet; returns the
// number of inliers. Returns 0, with T and mask untouched, when n ≤ 6 or nothing was found.
// Samples are drawn from rng.
[[nodiscard]] std::size_t ransacTrifocal(double* T, const double* points1, const double* points2,
                                         const double* points3, std::size_t n, unsigned char* mask,
                                         double threshold, double confidence, SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t ransacTrifocal(double* T, const double* points1, const double* points2,
                                         const double* points3, std::size_t n, unsigned char* mask,
                                         double threshold, double confidence);

// The 3x3 projective transform H (row-major, up to scale and sign) that takes the four points
// (x, y) of `points` (8 doubles) to the canonical basis: H·p0 ∝ (1, 0, 0), H·p1 ∝ (0, 1, 0),
// H·p2 ∝ (0, 0, 1), H·p3 ∝ (1, 1, 1). Always returns true; three collinear points give a
// degenerate H.
bool homographyToCanonicalBasis(const double* points, double* H);

// The 3x4 camera (row-major, up to scale) that projects the six homogeneous 3D points X (24
// doubles) onto the six image points x (12 doubles), by the direct linear transform: the null
// vector of the 12 x 12 system of their projection equations. Always returns true.
bool resectCameraSixPoints(double* P, const double* X, const double* x);

}  // namespace orb
