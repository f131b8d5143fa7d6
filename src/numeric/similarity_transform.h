#pragma once

// Similarity transform (rotation, uniform scale, translation) between two sets of 3D points: the
// closed-form least-squares fit, a random-sampling and a least-median-of-squares wrapper, and the
// re-classification of points against a given transform.
//
// Point arrays hold n points as consecutive (x, y, z) doubles; source point i corresponds to
// target point i. Transforms are 4x4 row-major (16 doubles) [[s·R, t], [0, 0, 0, 1]] with
// target ≈ s·R·source + t. Selection masks are n bytes, non-zero = use; inlier masks are written
// 0 or 1. Thresholds are distances in the units of the target points. The robust wrappers draw
// from the caller's SampleGenerator, or from one seeded with kDefaultSampleSeed on every call by
// the overloads without it. Nothing throws except lmedsSimilarity (std::bad_alloc for its
// residual array).
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include "numeric/sample_generator.h"

#include <cstddef>

namespace orb {

// Points count as one point, or as one line, when their spread (off their main line) is within
// this many units of rounding (2^-52) of their largest coordinate: below that, double precision
// cannot tell them apart from rounding of the coordinates themselves. This is a property of the
// coordinates' magnitude, not of the site's size: a site 0.5 m across at a UTM northing of
// 5,000,000 m is ten million times larger than that resolution (about 10 nm).
constexpr double kSimilarityResolutionUlps = 8;
// Relative size below which the second singular value of the cross-covariance (compared with the
// first) counts as zero: the correspondences then fix no rotation even though each set spans a
// plane. It is the relative precision of the decomposition, independent of the coordinates.
constexpr double kSimilarityDegenerateRatio = 1e-12;
// Iteration cap of ransacSimilarity at the start; lmedsSimilarity runs exactly this many samples.
constexpr int kSimilaritySampleIterations = 1000;
// Points per minimal sample.
constexpr int kSimilaritySampleSize = 3;

// Why estimateSimilarity refused a fit.
enum class SimilarityRefusal {
    None,               // fitted
    TooFewPoints,       // fewer than 3 points selected
    NotFinite,          // a selected coordinate or weight is not finite
    NoWeight,           // the selected weights sum to 0
    SourceCoincident,   // the source points are one point at the resolution of their coordinates
    TargetCoincident,   // the same for the target points
    SourceCollinear,    // the source points lie on one line at that resolution
    TargetCollinear,    // the same for the target points
    RotationUndefined,  // both sets span a plane but their pairing fixes no rotation
    ResultNotFinite,    // the transform overflowed
};

// One line saying why, in terms of "source points" and "target points" ("" for None).
const char* similarityRefusalText(SimilarityRefusal refusal);

// Least-squares similarity over the selected points (all n without a mask), each point weighted
// by weights[i] (1 without weights; the weight enters each centred deviation once). withScale
// false fixes the scale at 1. Writes T and returns true. Returns false with T untouched, and the
// reason in *refusal when refusal is not null, when fewer than 3 points are selected, when a
// selected coordinate or weight is not finite, when the total weight is 0, when either selected
// set is coincident or all points of either set lie on one line (the rotation is then not
// determined), or when the result is not finite. Coincident and collinear mean: the set's
// weighted root-mean-square deviation from its centroid (from its main line) is at most
// kSimilarityResolutionUlps × 2^-52 × its largest absolute coordinate, what rounding of the
// coordinates alone can produce; the points are centred on one of them before any sum, so that
// nothing else limits the resolution. A mirrored configuration still yields a proper rotation.
[[nodiscard]] bool estimateSimilarity(double* T, const double* source, const double* target,
                                      std::size_t n, const unsigned char* mask, bool withScale,
                                      const double* weights, SimilarityRefusal* refusal = nullptr);

// Random sampling over 3-point fits (caller's withScale, no weights): a point is an inlier when
// |s·R·source + t − target|² < threshold² (strict). The cap starts at 1000 and is lowered for the
// given confidence as in ransacFundamental. Returns the inlier count of the transform written to T
// (all 16 values) and, when a mask is given, rewrites it with the inliers of T. Returns 0,
// writing neither T nor the mask, when n < 3 or no fit had an inlier. Samples are drawn from rng.
[[nodiscard]] std::size_t ransacSimilarity(double* T, const double* source, const double* target,
                                           std::size_t n, unsigned char* mask, bool withScale,
                                           double threshold, double confidence,
                                           SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t ransacSimilarity(double* T, const double* source, const double* target,
                                           std::size_t n, unsigned char* mask, bool withScale,
                                           double threshold, double confidence);

// Least median of squares: exactly 1000 samples of 3 points; T = the fit with the smallest median
// of the squared residuals (strictly smaller replaces). Points whose squared residual is below
// 3 × that median (a multiple of the squared residual, not of the distance; never less than
// 1e-24 × the mean squared target norm, so that an exact fit, whose median is rounding noise,
// keeps all its points) are the inliers; returns their count and, when a mask is given, rewrites it
// with them. Returns 0, writing neither T nor the mask, when n < 3 or no sample could be fitted.
// Non-finite residuals count as infinitely large. Samples are drawn from rng.
[[nodiscard]] std::size_t lmedsSimilarity(double* T, const double* source, const double* target,
                                          std::size_t n, unsigned char* mask, bool withScale,
                                          SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t lmedsSimilarity(double* T, const double* source, const double* target,
                                          std::size_t n, unsigned char* mask, bool withScale);

// Rewrites every mask entry: 1 when threshold² > |T·(source, 1) − target|² over the upper three
// rows of T (12 values read), else 0. Returns the number of entries whose value changed between
// zero and non-zero (a non-zero value other than 1 reads as an inlier and is rewritten as 1).
std::size_t countSimilarityInliers(const double* T, const double* source, const double* target,
                                   std::size_t n, unsigned char* mask, double threshold);

// The value of rank k = ⌊(n + 1) / 2⌋ (the k-th smallest) among the first 2k − 1 values: the
// median for odd n, the median of the first n − 1 values for even n (the last value is ignored).
// 0 for n = 0. Reorders values; callers must not rely on the order left behind. Values must not
// be NaN.
double medianOfValues(double* values, std::size_t n);

}  // namespace orb
