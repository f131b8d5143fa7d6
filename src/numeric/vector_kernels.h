#pragma once

// Ray-triangle intersection and the level-1 vector kernels (BLAS style) on double arrays.
//
// A vector operand is a pointer p, a count n and an increment inc: element i lies at p[i * inc]
// when inc > 0; with a negative increment the walk starts at p[(1 - n) * inc], the far end, and
// moves backwards. The kernels allocate nothing and never fail.
//
// Threads: pure functions on the caller's arrays, safe on any number of threads.

#include "foundation/vector.h"

namespace orb {

// Moeller-Trumbore test in single precision. True when the line through origin along direction
// meets the triangle (p0, p1, p2), edges included, either face; then hit = origin + t * direction
// (t < 0 for hits behind the origin) and hit = (1 - u - v) * p0 + u * p1 + v * p2. A direction
// parallel to the plane (|det| < 1e-20) misses. u and v may have been written when false.
[[nodiscard]] bool intersectRayTriangle(const vector3<float>& origin,
                                        const vector3<float>& direction, const vector3<float>& p0,
                                        const vector3<float>& p1, const vector3<float>& p2,
                                        float& t, float& u, float& v);

// y <- a * x + y. Nothing when n <= 0 or a == 0 exactly (y untouched even if x is not finite).
// Uses packed doubles for unit increments and 8-byte aligned arrays when the processor has SSE2;
// the result is bit-identical to the plain path.
void addScaled(int n, const double* x, int incx, double* y, int incy, double a);
// y <- x. Nothing when n <= 0.
void copyVector(int n, const double* x, int incx, double* y, int incy);
// Sum of x_i * y_i; 0 when n < 1. Uses packed doubles like addScaled; the packed sum is
// associated differently and may differ from the plain one in the last bits.
double dotProduct(int n, const double* x, int incx, const double* y, int incy);
// x <- a * x. Nothing when n <= 0 or incx < 1.
void scaleVector(int n, double* x, int incx, double a);
// x <-> y. Nothing when n <= 0.
void swapVectors(int n, double* x, int incx, double* y, int incy);
// True when the n consecutive doubles from x are all finite (no NaN, no infinity); true for
// n <= 0. Stops at the first value that is not.
bool allFinite(const double* x, int n);

// The two implementations behind addScaled and dotProduct, exposed so that tests and benchmarks
// can run each one. The packed versions require unit increments and 8-byte aligned arrays and a
// processor with SSE2; the plain versions accept any increments.
void addScaledPlain(int n, const double* x, int incx, double* y, int incy, double a);
void addScaledPacked(int n, const double* x, double* y, double a);
double dotProductPlain(int n, const double* x, int incx, const double* y, int incy);
double dotProductPacked(int n, const double* x, const double* y);

}  // namespace orb
