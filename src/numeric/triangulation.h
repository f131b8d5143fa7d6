#pragma once

// Linear triangulation of a 3D point from its images in views with known 3x4 camera matrices.
//
// Cameras are 12 doubles, row-major (rows r0, r1, r2); arrays of cameras are contiguous, 12
// doubles per camera. Image points are (x, y), or (x, y, w) in the homogeneous members (w any
// non-zero scale; a viewing direction works as well). Every member writes a homogeneous point
// (X, Y, Z, W) and returns true: degenerate input gives a degenerate point, never an error.
// - DLT members stack the rows x·r2 − w·r0 and y·r2 − w·r1 of each view (w = 1 for plain points)
//   and return the unit right singular vector of the smallest singular value, with the sign that
//   svd produces; callers divide by W themselves.
// - Inverse-depth members fix the third coordinate to 1 and solve (X, Y, W) by 3x3 normal
//   equations; a singular normal matrix gives X = Y = W = 0, i.e. (0, 0, 1, 0).
// Nothing is allocated apart from svd's scratch; no state is kept.
//
// Threads: pure functions, safe on any number of threads.

#include "foundation/vector.h"

#include <cstddef>

namespace orb {

// Two views, points (x, y): DLT on a 4x4 matrix.
bool triangulateTwoViews(double* point, const double* P1, const double* P2, const double* x1,
                         const double* x2);

// Two views, homogeneous points (x, y, w): DLT on a 4x4 matrix.
bool triangulateTwoViewsHomogeneous(double* point, const double* P1, const double* P2,
                                    const double* x1, const double* x2);

// Two views, bearing vectors f = (x, y, z) in each camera's frame (rows x·r2 − z·r0 and
// y·r2 − z·r1): triangulateTwoViewsHomogeneous on the directions.
inline bool triangulateTwoBearings(double* point, const double* P1, const double* P2,
                                   const vector3<double>& f1, const vector3<double>& f2) {
    const double a[3] = {f1.x, f1.y, f1.z};
    const double b[3] = {f2.x, f2.y, f2.z};
    return triangulateTwoViewsHomogeneous(point, P1, P2, a, b);
}

// Three views, points (x, y): DLT on a 6x4 matrix.
bool triangulateThreeViews(double* point, const double* P1, const double* P2, const double* P3,
                           const double* x1, const double* x2, const double* x3);

// n views, points (x, y) (2n doubles): DLT through the 4x4 normal matrix. Pass n >= 2.
bool triangulateMultiViewInhomogeneous(double* point, const double* cameras, const double* points,
                                       std::size_t n);

// n views, homogeneous points (x, y, w) (3n doubles): DLT through the 4x4 normal matrix.
bool triangulateMultiView(double* point, const double* cameras, const double* points,
                          std::size_t n);

// Two views, points (x, y): inverse-depth form, result (X, Y, 1, W).
bool triangulateTwoViewsInverseDepth(double* point, const double* P1, const double* P2,
                                     const double* x1, const double* x2);

// Three views, points (x, y): inverse-depth form, result (X, Y, 1, W).
bool triangulateThreeViewsInverseDepth(double* point, const double* P1, const double* P2,
                                       const double* P3, const double* x1, const double* x2,
                                       const double* x3);

// How well the cameras constrain the point (X, Y, Z, W): the smallest singular value of the
// summed outer products of the projection derivatives divided by the norm of all three; 0 when
// n < 2 (the point is not read then) or when a direction of space is unconstrained, up to 1/√3
// when all directions are constrained equally.
double triangulationConditioning(const double* point, const double* cameras, std::size_t n);

}  // namespace orb
