#pragma once

// Transforms between two sets of 2D points: a projective homography by the normalised direct
// linear transform, a similarity (rotation, uniform scale, translation) and an affine transform
// by linear least squares, random-sampling versions of the homography and the similarity, and the
// re-classification of pairs against a homography.
//
// Point arrays hold n points as consecutive (x, y) doubles; source point i corresponds to target
// point i. A transform is 3x3 row-major, target ≃ H·(x, y, 1) in homogeneous coordinates; the
// similarity and affine estimators write the last row (0, 0, 1). Masks are n bytes: selection on
// input (non-zero = use), inliers on output (0 or 1). A pair is an inlier of H when its squared
// transfer error |H(source) − target|² is below threshold² (strict). The random-sampling members
// draw from the caller's SampleGenerator, or from one seeded with kDefaultSampleSeed on every call
// by the overloads without it. Nothing throws except estimateHomography (std::bad_alloc for its
// work array).
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include "numeric/sample_generator.h"

#include <cstddef>

namespace orb {

// Relative size below which a point set counts as coincident (its spread against its distance
// from the origin) or collinear (its narrowest spread against its widest, or the sine of the
// angle at a corner of three points); the fitted transform is then not determined.
constexpr double kPlanarDegenerateRatio = 1e-10;
// Iteration cap of ransacHomography and ransacSimilarity2D at the start.
constexpr int kPlanarRansacMaxIterations = 1000;
// Pairs in a minimal homography sample and a minimal similarity sample.
constexpr int kHomographySampleSize = 4;
constexpr int kSimilarity2DSampleSize = 2;

// Normalised DLT over the selected pairs (all n without a mask); only the target points are
// normalised. Writes H with H22 = 1 and returns true. Returns false with H untouched for fewer
// than 4 selected pairs, for degenerate point sets (coincident or collinear source or target
// points, and for exactly 4 pairs any three collinear), a target set without spread along x or y,
// a solution whose last entry is 0, or a non-finite result.
[[nodiscard]] bool estimateHomography(double* H, const double* source, const double* target,
                                      std::size_t n, const unsigned char* mask);

// Random sampling over 4-pair homographies (cap 1000 lowered for the confidence as in
// ransacFundamental). Returns the inlier count of the H written and, when a mask is given,
// rewrites every entry against it. Returns 0, writing neither H nor the mask, for n < 4 or when
// no model had an inlier. Samples are drawn from rng.
[[nodiscard]] std::size_t ransacHomography(double* H, const double* source, const double* target,
                                           std::size_t n, unsigned char* mask, double threshold,
                                           double confidence, SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t ransacHomography(double* H, const double* source, const double* target,
                                           std::size_t n, unsigned char* mask, double threshold,
                                           double confidence);

// Rewrites every mask entry with the transfer-error test against H; returns the number of entries
// whose value changed between zero and non-zero (a non-zero value other than 1 reads as an inlier
// and is rewritten as 1).
std::size_t countHomographyInliers(const double* H, const double* source, const double* target,
                                   std::size_t n, unsigned char* mask, double threshold);

// Least-squares similarity x' = a·x − b·y + tx, y' = b·x + a·y + ty over the selected pairs;
// H = ((a, −b, tx), (b, a, ty), (0, 0, 1)). Returns false with H untouched for fewer than 2
// selected pairs, coincident source points or coincident target points (no rotation is fixed,
// and the scale would be zero), or a non-finite result.
[[nodiscard]] bool estimateSimilarity2D(double* H, const double* source, const double* target,
                                        std::size_t n, const unsigned char* mask);

// Random sampling over 2-pair similarities, as ransacHomography. Returns 0 for n < 2.
[[nodiscard]] std::size_t ransacSimilarity2D(double* H, const double* source, const double* target,
                                             std::size_t n, unsigned char* mask, double threshold,
                                             double confidence, SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t ransacSimilarity2D(double* H, const double* source, const double* target,
                                             std::size_t n, unsigned char* mask, double threshold,
                                             double confidence);

// Least-squares affine transform x' = H00·x + H01·y + H02, y' = H10·x + H11·y + H12 over the
// selected pairs. Returns false with H untouched when nothing is selected, when the source points
// are coincident or collinear (the system is singular), or for a non-finite result.
[[nodiscard]] bool estimateAffine2D(double* H, const double* source, const double* target,
                                    std::size_t n, const unsigned char* mask);

}  // namespace orb
