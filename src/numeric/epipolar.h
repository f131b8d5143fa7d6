#pragma once

// Fundamental matrix of two cameras and re-classification of correspondences against it.
//
// Convention: F is 9 doubles, row-major, with p2ᵀ·F·p1 = 0 for p1 = (x1, y1, 1) in the first
// image and p2 = (x2, y2, 1) in the second; F·p1 is the epipolar line of p1 in the second image
// and Fᵀ·p2 that of p2 in the first. Cameras are 3x4 row-major matrices (12 doubles).
// Point arrays hold n points as consecutive (x, y) doubles or as vector2<double>.
// Masks are n bytes, non-zero = inlier. Nothing here allocates, keeps state or throws.
//
// Threads: pure functions, safe on any number of threads.

#include "foundation/vector.h"

#include <cstddef>

namespace orb {

// F of the camera pair (P1 first view, P2 second), so that p2ᵀ·F·p1 = 0 for p1 = P1·X and
// p2 = P2·X: entry (i, j) is the 4x4 determinant of rows i+1 and i+2 (mod 3) of P2 over rows j+1
// and j+2 (mod 3) of P1. Not normalised; for [I | 0] and [R | t] it is proportional to [t]×·R.
void fundamentalFromProjections(double* F, const double* P1, const double* P2);

// The same matrix under the name the relative-pose code uses.
inline void fundamentalFromCameras(double* F, const double* P1, const double* P2) {
    fundamentalFromProjections(F, P1, P2);
}

// The epipolar test of one pair with threshold t in image units: the pair passes when its
// distance to the epipolar line of its partner is below t in both images, computed without
// division as (a² + b²)·t² > D² (strict). A degenerate line (a = b = 0) or any NaN fails.
bool passesEpipolarTest(const double* F, double x1, double y1, double x2, double y2,
                        double squaredThreshold);

// Rewrites every mask entry: 1 for a pair that passes the epipolar test with F and threshold,
// 0 otherwise. Returns the number of entries whose value changed between zero and non-zero (a
// non-zero value other than 1 reads as an inlier and is rewritten as 1 without counting).
std::size_t countEpipolarInliers(const double* F, const double* points1, const double* points2,
                                 std::size_t n, unsigned char* mask, double threshold);
std::size_t countEpipolarInliers(const double* F, const vector2<double>* points1,
                                 const vector2<double>* points2, std::size_t n, unsigned char* mask,
                                 double threshold);

}  // namespace orb
