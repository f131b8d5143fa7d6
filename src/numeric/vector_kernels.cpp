/*
 * Implements a ray-triangle test and strided vector kernels on doubles. addScaled and dotProduct
 * ask usePacked for a path: SSE2 pairs for unit increments, suitably aligned arrays and a capable
 * processor, plain unrolled loops otherwise. The other vector kernels have a single scalar form.
 * Strided walks that accept negative increments first move their pointers with walkStart and then
 * step by the signed increment, so one loop serves both directions.
 */
#include "numeric/vector_kernels.h"

#include <cmath>
#include <cstdint>

#include "foundation/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Defined as 1 or 0 rather than left undefined, so that it can be tested with #if.
#define ORB_HAVE_SSE2 1
#else
#define ORB_HAVE_SSE2 0
#endif

namespace orb {

namespace {

// Determinants closer to zero than this mean the ray runs parallel to the triangle's plane.
constexpr float kParallelEpsilon = 1e-20f;

// First element of a BLAS-style walk: the far end for a negative increment.
template <class T>
T* walkStart(T* p, int n, int inc) {
    // For n = 3 and inc = -1 this is p + 2, the last element. The cast comes before the
    // multiplication, so a long walk does not overflow int.
    return inc < 0 ? p + static_cast<std::ptrdiff_t>(1 - n) * inc : p;
}

bool alignedTo8(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0;
}

bool usePacked(int incx, int incy, const void* x, const void* y) {
#if ORB_HAVE_SSE2
    // Eight-byte alignment is what addScaledPacked needs: one scalar step of 8 bytes can then
    // reach a 16-byte boundary. The processor is asked last, after the cheap checks.
    return incx == 1 && incy == 1 && alignedTo8(x) && alignedTo8(y) &&
           (cpuFeatures() & kCpuSse2) != 0;
#else
    (void)incx;
    (void)incy;
    (void)x;
    (void)y;
    return false;
#endif
}

}  // namespace

bool intersectRayTriangle(const vector3<float>& origin, const vector3<float>& direction,
                          const vector3<float>& p0, const vector3<float>& p1,
                          const vector3<float>& p2, float& t, float& u, float& v) {
    const vector3<float> e1 = p1 - p0;
    const vector3<float> e2 = p2 - p0;
    // Shared by the determinant and u. With direction (0, 0, 1), e1 = (1, 0, 0) and e2 = (0, 1,
    // 0), pvec is (-1, 0, 0) and det is -1.
    const vector3<float> pvec = direction.cross(e2);
    const float det = e1.dot(pvec);
    if (det > -kParallelEpsilon && det < kParallelEpsilon) {
        return false;
    }
    // The sign of det depends on which face the ray meets. Dividing by the signed value cancels
    // it, so both faces give the same u and v; using |det| would reject one face.
    const float invDet = 1.0f / det;
    const vector3<float> s = origin - p0;
    u = s.dot(pvec) * invDet;
    // u is tested before the second cross product, so many misses end early. Values of exactly 0
    // and 1 pass, which keeps the edges inside.
    if (u < 0.0f || u > 1.0f) {
        return false;
    }
    const vector3<float> qvec = s.cross(e1);
    v = direction.dot(qvec) * invDet;
    // v needs no upper test of its own: with u >= 0, u + v <= 1 already bounds it. For u = v = 0.6
    // the sum is 1.2, a miss.
    if (v < 0.0f || u + v > 1.0f) {
        return false;
    }
    // t is written on a hit alone and its sign is not checked, so callers wanting a ray rather
    // than a line must test t themselves.
    t = e2.dot(qvec) * invDet;
    return true;
}

void addScaledPlain(int n, const double* x, int incx, double* y, int incy, double a) {
    // The zero test is more than a shortcut: 0 * NaN and 0 * infinity are NaN and would spoil y.
    if (n <= 0 || a == 0.0) {
        return;
    }
    x = walkStart(x, n, incx);
    y = walkStart(y, n, incy);
    int i = 0;
    if (incx == 1 && incy == 1) {
        for (; i + 4 <= n; i += 4) {
            y[i] += a * x[i];
            y[i + 1] += a * x[i + 1];
            y[i + 2] += a * x[i + 2];
            y[i + 3] += a * x[i + 3];
        }
        for (; i < n; ++i) {
            y[i] += a * x[i];
        }
        return;
    }
    // Widened so that offsets such as 3 * iy are computed in pointer width; they stay signed for
    // backward walks.
    const std::ptrdiff_t ix = incx, iy = incy;
    for (; i + 4 <= n; i += 4) {
        y[0] += a * x[0];
        y[iy] += a * x[ix];
        y[2 * iy] += a * x[2 * ix];
        y[3 * iy] += a * x[3 * ix];
        x += 4 * ix;
        y += 4 * iy;
    }
    for (; i < n; ++i) {
        *y += a * *x;
        x += ix;
        y += iy;
    }
}

double dotProductPlain(int n, const double* x, int incx, const double* y, int incy) {
    if (n < 1) {
        return 0.0;
    }
    x = walkStart(x, n, incx);
    y = walkStart(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    double sum = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // Four products are added together before they join sum, so rounding can differ from a
        // loop that adds one product at a time.
        sum += x[0] * y[0] + x[ix] * y[iy] + x[2 * ix] * y[2 * iy] + x[3 * ix] * y[3 * iy];
        x += 4 * ix;
        y += 4 * iy;
    }
    for (; i < n; ++i) {
        sum += *x * *y;
        x += ix;
        y += iy;
    }
    return sum;
}

#if ORB_HAVE_SSE2

namespace {

template <bool Aligned>
inline __m128d loadSource(const double* p) {
    // _mm_load_pd requires a 16-byte aligned address, while _mm_loadu_pd takes any. Choosing at
    // compile time keeps the test out of the loop.
    if constexpr (Aligned) {
        return _mm_load_pd(p);
    } else {
        return _mm_loadu_pd(p);
    }
}

// y += a * x over pairs of elements from i (y 16-byte aligned there, x too when Aligned);
// returns the first index not done, leaving at most one element.
template <bool Aligned>
inline int addScaledPairs(int n, int i, const double* x, double* y, __m128d va) {
    // After this loop fewer than 8 elements remain, so one step of 4 and one of 2 suffice. From i
    // = 1 with n = 16 the index goes 9, 13, 15, and one element is left to the caller.
    for (; i + 8 <= n; i += 8) {
        __m128d y0 = _mm_load_pd(y + i), y1 = _mm_load_pd(y + i + 2);
        __m128d y2 = _mm_load_pd(y + i + 4), y3 = _mm_load_pd(y + i + 6);
        y0 = _mm_add_pd(y0, _mm_mul_pd(va, loadSource<Aligned>(x + i)));
        y1 = _mm_add_pd(y1, _mm_mul_pd(va, loadSource<Aligned>(x + i + 2)));
        y2 = _mm_add_pd(y2, _mm_mul_pd(va, loadSource<Aligned>(x + i + 4)));
        y3 = _mm_add_pd(y3, _mm_mul_pd(va, loadSource<Aligned>(x + i + 6)));
        _mm_store_pd(y + i, y0);
        _mm_store_pd(y + i + 2, y1);
        _mm_store_pd(y + i + 4, y2);
        _mm_store_pd(y + i + 6, y3);
    }
    if (i + 4 <= n) {
        __m128d y0 = _mm_load_pd(y + i), y1 = _mm_load_pd(y + i + 2);
        y0 = _mm_add_pd(y0, _mm_mul_pd(va, loadSource<Aligned>(x + i)));
        y1 = _mm_add_pd(y1, _mm_mul_pd(va, loadSource<Aligned>(x + i + 2)));
        _mm_store_pd(y + i, y0);
        _mm_store_pd(y + i + 2, y1);
        i += 4;
    }
    if (i + 2 <= n) {
        _mm_store_pd(y + i,
                     _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(va, loadSource<Aligned>(x + i))));
        i += 2;
    }
    return i;
}

}  // namespace

void addScaledPacked(int n, const double* x, double* y, double a) {
    if (n <= 0 || a == 0.0) {
        return;
    }
    int i = 0;
    // One scalar step brings the destination to a 16-byte boundary; each element is still
    // y + a * x, so the result is that of the plain loop.
    if ((reinterpret_cast<std::uintptr_t>(y) & 15u) != 0) {
        // Relies on y being 8-byte aligned: the step moves the address by 8, from 8 to 0 modulo
        // 16. Otherwise the aligned loads and stores that follow would hit an invalid address.
        y[0] += a * x[0];
        i = 1;
    }
    const __m128d va = _mm_set1_pd(a);
    // Tested at x + i, after the scalar step, because that step moves the source too. If x and y
    // were both 8 bytes off a boundary, both are now aligned.
    if ((reinterpret_cast<std::uintptr_t>(x + i) & 15u) == 0) {
        i = addScaledPairs<true>(n, i, x, y, va);
    } else {
        i = addScaledPairs<false>(n, i, x, y, va);
    }
    if (i < n) {
        y[i] += a * x[i];
    }
}

double dotProductPacked(int n, const double* x, const double* y) {
    if (n < 1) {
        return 0.0;
    }
    // Four independent accumulators of two lanes each, so the additions of one round need not wait
    // for each other. Nothing is stored to x or y, so unaligned loads do and no leading scalar
    // step is needed.
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128d s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(x + i + 2), _mm_loadu_pd(y + i + 2)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(x + i + 4), _mm_loadu_pd(y + i + 4)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(x + i + 6), _mm_loadu_pd(y + i + 6)));
    }
    const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
    double lanes[2];
    _mm_storeu_pd(lanes, s);
    double sum = lanes[0] + lanes[1];
    // Up to 7 elements remain; for n = 11 the packed loop takes 8 and this one 3.
    for (; i < n; ++i) {
        sum += x[i] * y[i];
    }
    return sum;
}

#else

// Without SSE2 at compile time the packed entry points fall back to the plain loops.
void addScaledPacked(int n, const double* x, double* y, double a) {
    addScaledPlain(n, x, 1, y, 1, a);
}

double dotProductPacked(int n, const double* x, const double* y) {
    return dotProductPlain(n, x, 1, y, 1);
}

#endif

void addScaled(int n, const double* x, int incx, double* y, int incy, double a) {
    if (n <= 0 || a == 0.0) {
        return;
    }
    // The packed version receives the pointers as they are, since with unit increments the walk
    // starts at the first element.
    if (usePacked(incx, incy, x, y)) {
        addScaledPacked(n, x, y, a);
    } else {
        addScaledPlain(n, x, incx, y, incy, a);
    }
}

double dotProduct(int n, const double* x, int incx, const double* y, int incy) {
    if (n < 1) {
        return 0.0;
    }
    return usePacked(incx, incy, x, y) ? dotProductPacked(n, x, y)
                                       : dotProductPlain(n, x, incx, y, incy);
}

// Elements are copied in walk order, so if the arrays overlap, an earlier write can be read back
// as a later source. Increments of opposite sign reverse the vector.
void copyVector(int n, const double* x, int incx, double* y, int incy) {
    if (n <= 0) {
        return;
    }
    x = walkStart(x, n, incx);
    y = walkStart(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        y[0] = x[0];
        y[iy] = x[ix];
        y[2 * iy] = x[2 * ix];
        y[3 * iy] = x[3 * ix];
        x += 4 * ix;
        y += 4 * iy;
    }
    for (; i < n; ++i) {
        *y = *x;
        x += ix;
        y += iy;
    }
}

// A factor of 0 is not special here, unlike in addScaled: NaN elements stay NaN. Increments below
// 1 are refused, so no walkStart is needed.
void scaleVector(int n, double* x, int incx, double a) {
    if (n <= 0 || incx < 1) {
        return;
    }
    const std::ptrdiff_t ix = incx;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        x[0] *= a;
        x[ix] *= a;
        x[2 * ix] *= a;
        x[3 * ix] *= a;
        x += 4 * ix;
    }
    for (; i < n; ++i) {
        *x *= a;
        x += ix;
    }
}

void swapVectors(int n, double* x, int incx, double* y, int incy) {
    if (n <= 0) {
        return;
    }
    x = walkStart(x, n, incx);
    y = walkStart(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    for (int i = 0; i < n; ++i) {
        const double t = *x;
        *x = *y;
        *y = t;
        x += ix;
        y += iy;
    }
}

bool allFinite(const double* x, int n) {
    // With n <= 0 the loop is not entered and x is not read, so it may be null.
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
