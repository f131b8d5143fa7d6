#pragma once

// The trifocal tensor of three views: construction from cameras, the canonical cameras of a
// tensor, and re-classification of point triplets against it.
//
// A tensor is 27 doubles: T[i][j][k] at 9i + 3j + k; slice i is a row-major 3x3 matrix whose
// row index belongs to the second view and column index to the third. Its scale is arbitrary.
// Cameras are 3x4 row-major matrices (12 doubles). Point arrays hold n points as consecutive
// (x, y) doubles or as vector2<double>; triplet i is the i-th point of each array. Masks are n
// bytes, non-zero = inlier. Nothing here allocates (apart from svd's scratch), keeps state or
// throws.
//
// Threads: pure functions, safe on any number of threads.

#include "foundation/vector.h"

#include <cstddef>

namespace orb {

// Number of doubles in a tensor.
constexpr int kTrifocalTensorSize = 27;

// T[i][j][k] = det of the 4x4 matrix with rows (i+1) mod 3 and (i+2) mod 3 of P1, row j of P2 and
// row k of P3 (the cyclic row choice carries the usual sign (−1)^(i+1)).
void trifocalFromCameras(double* T, const double* P1, const double* P2, const double* P3);

// The epipoles in the second (e2) and third (e3) views, 3 doubles each, unit length with the
// sign that svd gives.
void trifocalEpipoles(const double* T, double* e2, double* e3);

// The canonical camera triple of a tensor: P1 = [I | 0], P2 with columns T_i·e3 and e2, P3 with
// columns (e3·e3ᵀ − I)·T_iᵀ·e2 and e3. Reproduces the tensor up to scale, and a projectively
// equivalent reconstruction.
void camerasFromTrifocal(const double* T, double* P1, double* P2, double* P3);

// Rewrites T for the image coordinates x ↦ H1·x, x' ↦ H2·x', x'' ↦ H3·x'' (3x3 row-major
// matrices): every slice T_r ← H2·T_r·H3ᵀ, then new T_i = Σ_r (H1⁻¹)[r][i]·T_r. H1 is inverted by
// cofactors; an exactly singular H1 has no inverse and the tensor becomes zero.
void transformTrifocal(double* T, const double* H1, const double* H2, const double* H3);

// The largest squared reprojection error of a triplet over the three views, after triangulating
// it in inverse-depth form. A NaN error of one view is passed over; when every view's error is
// NaN (a non-finite coordinate or tensor) the result is +infinity, so such a triplet never
// passes an inlier test.
double trifocalPointError(const double* P1, const double* P2, const double* P3, const double* x1,
                          const double* x2, const double* x3);

// Rewrites every mask entry: 1 when the triplet's trifocalPointError with the canonical cameras
// of T is below threshold² (strict), else 0. Returns the number of entries whose value changed
// between zero and non-zero.
std::size_t countTrifocalInliers(const double* T, const double* points1, const double* points2,
                                 const double* points3, std::size_t n, unsigned char* mask,
                                 double threshold);
std::size_t countTrifocalInliers(const double* T, const vector2<double>* points1,
                                 const vector2<double>* points2, const vector2<double>* points3,
                                 std::size_t n, unsigned char* mask, double threshold);

}  // namespace orb
