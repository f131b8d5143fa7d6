#pragma once

// Fundamental matrix by the normalised eight-point algorithm, and a least-median-of-squares
// estimator over seven-point samples polished by eight-point refits on its inliers.
//
// Conventions as in numeric/fundamental_ransac.h: F is 9 doubles row-major with p2ᵀ·F·p1 = 0,
// p1 from the first point array; point arrays hold n (x, y) doubles; masks are n bytes
// (selection: non-zero = use; output: 1 inlier, 0 outlier). Samples come from the caller's
// SampleGenerator, or from one seeded with kDefaultSampleSeed on every call by the overload
// without it. Nothing throws; allocation failure is reported by the result.
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include "numeric/sample_generator.h"

#include <cstddef>

namespace orb {

// Smallest mean distance of a point set from its centroid that the eight-point fit accepts
// (2^-23).
constexpr double kEightPointMinSpread = 1.1920928955078125e-07;
// Iteration cap of lmedsFundamental at the start.
constexpr int kFundamentalLmedsMaxIterations = 500;

// Normalised eight-point fit over the selected pairs (all n without a mask): both point sets are
// moved to their centroids and scaled to a mean distance of √2, the 9x9 normal matrix of the
// epipolar constraint is decomposed, the solution is forced to rank 2, denormalised and scaled to
// unit Frobenius norm. Returns the number of pairs used (at least 8) with F written; 0 with F
// untouched for null point arrays, n = 0, fewer than 8 selected pairs or a point set whose mean
// spread is below kEightPointMinSpread.
[[nodiscard]] std::size_t fundamentalEightPoint(double* F, const double* points1,
                                                const double* points2, std::size_t n,
                                                const unsigned char* mask);

// Least median of squares over seven-point samples: each candidate is scored by the median (the
// upper middle value for even n) of e1 + e2, the squared distances of each point from the
// epipolar line of its partner; the smallest median wins. Pairs with both distances below
// threshold are inliers; confidence lowers the iteration cap of 500 as in ransacFundamental. The
// winner is then refitted with fundamentalEightPoint on its inliers for as long as that raises
// the inlier count. Returns the inlier count of the final F and, when a mask is given, rewrites
// it with those inliers. Returns 0 with nothing written for n < 8 or when the error array cannot
// be allocated, and 0 with F written (mask untouched) when the best-median model has no inlier.
// Degenerate candidates whose epipolar line vanishes score an infinite error for that pair.
// Samples are drawn from rng.
[[nodiscard]] std::size_t lmedsFundamental(double* F, const double* points1, const double* points2,
                                           std::size_t n, unsigned char* mask, double threshold,
                                           double confidence, SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t lmedsFundamental(double* F, const double* points1, const double* points2,
                                           std::size_t n, unsigned char* mask, double threshold,
                                           double confidence);

}  // namespace orb
