#pragma once

// Minimal solvers of the calibrated five-point relative pose problem (Nistér's method).
//
// Given exactly five correspondences between two calibrated views, each solver returns every
// essential matrix E with x2ᵀ·E·x1 = 0 for the five pairs that also satisfies the essential-matrix
// constraints: 0 to 10 matrices, one per real root of a degree-10 polynomial, in ascending order
// of that root. With the first camera [I | 0] and the second [R | t], E = [t]×·R.
// Matrices are written row-major, 9 doubles each, one after the other from the start of out
// (room for kFivePointMaxSolutions matrices, 90 doubles); entries beyond the returned count are
// not written. Neither input nor output is normalised (E is defined up to scale).
// The solvers never report an error: a degenerate sample (zero pivot in the elimination) gives
// matrices with non-finite entries, which callers must treat as no solution.
// Pure functions; fixed-size working storage apart from svd's scratch.
//
// Threads: pure functions, safe on any number of threads.

namespace orb {

// Most solutions a five-point solver returns.
constexpr int kFivePointMaxSolutions = 10;

// first and second are 5 x 3 doubles: bearing vectors (any length and direction) of each view.
// Returns the number of matrices written.
[[nodiscard]] int solveFivePointBearings(double* out, const double* first, const double* second);

// first and second are 5 x 2 doubles: normalized image points (x, y), i.e. bearing vectors
// (x, y, 1). Returns the number of matrices written.
[[nodiscard]] int solveFivePointNormalized(double* out, const double* first, const double* second);

// out (20 doubles, every one written) = quadratic × linear as a cubic form.
// Linear forms have 4 coefficients in the order (1, x, y, z); quadratic forms 10 in the order
// 1, x, y, z, x², y², z², xy, xz, yz; cubic forms 20 in the column order
// x³, y³, x²y, xy², x²z, x², y²z, y², xyz, xy, x, xz, xz², y, yz, yz², 1, z, z², z³.
void multiplyQuadraticLinear(double* out, const double* quadratic, const double* linear);

}  // namespace orb
