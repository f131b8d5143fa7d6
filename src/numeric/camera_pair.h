#pragma once

// Metric camera pair from a fundamental matrix and the calibrations of both cameras.
//
// Conventions: F is 9 doubles row-major with p2ᵀ·F·p1 = 0, p1 from the first point array;
// calibration matrices are 3x3 row-major with last row (0, 0, 1); cameras are 3x4 row-major.
// Point arrays hold n (x, y) doubles; the mask (n bytes, nullable) selects pairs, non-zero = use.
// Nothing throws.
//
// Threads: pure functions, safe on any number of threads.

#include <cstddef>

namespace orb {

// Writes P1 = [K1 | 0] and P2 = K2·[R | t] with R a rotation and t a unit vector (the baseline
// length is not observable). The essential matrix E = K2ᵀ·F·K1 has four decompositions
// (R1, u), (R1, −u), (R2, u), (R2, −u); the one that places the most selected pairs in front of
// both cameras wins, the earlier on equal counts (the first with no pairs). A pair whose
// triangulated point lies at infinity counts for no candidate. Always returns 1.
int calibratedCamerasFromFundamental(const double* F, double* P1, double* P2, const double* K1,
                                     const double* K2, const double* points1, const double* points2,
                                     std::size_t n, const unsigned char* mask);

}  // namespace orb
