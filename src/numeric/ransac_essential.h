#pragma once

// Robust estimation of the essential matrix of two calibrated views from correspondences with
// outliers: RANSAC over five-point samples on bearing vectors or on normalized image points, and
// a least-median-of-squares variant on bearing vectors.
//
// E satisfies x2ᵀ·E·x1 = 0, x1 in the first view and x2 in the second. first and second hold n
// correspondences in the same order. The mask (n bytes, may be null) is output only: 1 = inlier.
// Thresholds come in pairs, the first for the first view: for bearing vectors the sine of the
// largest accepted angle between a vector and its epipolar plane, for normalized points a
// distance to the epipolar line in normalized coordinates. Inlier tests are strict comparisons of
// products (no division, no square root), so a candidate with non-finite entries scores nothing.
// Samples come from the caller's SampleGenerator (numeric/sample_generator.h); the overloads
// without one seed a fresh generator with kDefaultSampleSeed on every call. Nothing throws except
// lmedsEssential when memory runs out.
//
// Threads: every function here is reentrant; a generator must not be shared by concurrent calls.

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "numeric/sample_generator.h"

#include <cstddef>
#include <cstdint>

namespace orb {

// Points per minimal sample.
constexpr int kFivePointSampleSize = 5;

// Five distinct indices below n, each drawn by drawIndex. False when a slot has drawn 1000
// times without a new index (always the case for n < 5).
[[nodiscard]] bool drawFivePointSample(std::int32_t* indices, std::uint64_t n,
                                       SampleGenerator& rng);

// The new iteration limit after a better hypothesis with inlier ratio w: for 0 < confidence < 1,
// N = log(1 − confidence) / log(1 − w⁵), and N truncated toward zero when current > N; otherwise
// current. Never more than current. adaptiveIterationCount(500, 0.5, 0.99) is 145.
int adaptiveIterationCount(int current, double inlierRatio, double confidence);

// RANSAC on bearing vectors (any length, each in its camera's frame). A pair is an inlier of E
// when, with a = E·first and b = Eᵀ·second, (second·a)² < threshold2²·|a|²·|second|² and
// (first·b)² < threshold1²·|b|²·|first|². Returns the inlier count of the matrix written to E and
// rewrites the whole mask against it; returns 0, writing neither E nor the mask, when n < 6 or
// no candidate has an inlier. Samples are drawn from rng.
[[nodiscard]] std::uint64_t ransacEssential(Matrix3x3& E, const vector3<double>* first,
                                            const vector3<double>* second, std::uint64_t n,
                                            unsigned char* mask, double threshold1,
                                            double threshold2, double confidence,
                                            SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::uint64_t ransacEssential(Matrix3x3& E, const vector3<double>* first,
                                            const vector3<double>* second, std::uint64_t n,
                                            unsigned char* mask, double threshold1,
                                            double threshold2, double confidence);

// The same on normalized image points (x, y) standing for (x, y, 1): inlier when, with
// l = E·(x1, y1, 1) and l' = Eᵀ·(x2, y2, 1), (x2·l0 + y2·l1 + l2)² < threshold2²·(l0² + l1²) and
// (x1·l'0 + y1·l'1 + l'2)² < threshold1²·(l'0² + l'1²).
[[nodiscard]] std::uint64_t ransacEssentialNormalized(Matrix3x3& E, const vector2<double>* first,
                                                      const vector2<double>* second,
                                                      std::uint64_t n, unsigned char* mask,
                                                      double threshold1, double threshold2,
                                                      double confidence, SampleGenerator& rng);
[[nodiscard]] std::uint64_t ransacEssentialNormalized(Matrix3x3& E, const vector2<double>* first,
                                                      const vector2<double>* second,
                                                      std::uint64_t n, unsigned char* mask,
                                                      double threshold1, double threshold2,
                                                      double confidence);

// Least median of squares on bearing vectors: adaptiveIterationCount(500, 0.5, confidence)
// samples (145 for 0.99, 500 outside 0 < confidence < 1), each candidate scored by the median of
// the per-pair errors max(e1, e2), e = squared sine to the epipolar plane over threshold²; the
// candidate with the smallest median is written to E. Returns 0 (E and mask untouched) for n < 6
// or when no sample produced a matrix with a finite median; otherwise, without a mask, ⌊n/2⌋,
// and with a mask the number of pairs whose error is below the best median (mask 1, others 0).
[[nodiscard]] int lmedsEssential(Matrix3x3& E, const vector3<double>* first,
                                 const vector3<double>* second, std::uint64_t n,
                                 unsigned char* mask, double threshold1, double threshold2,
                                 double confidence, SampleGenerator& rng);
[[nodiscard]] int lmedsEssential(Matrix3x3& E, const vector3<double>* first,
                                 const vector3<double>* second, std::uint64_t n,
                                 unsigned char* mask, double threshold1, double threshold2,
                                 double confidence);

}  // namespace orb
