#pragma once

// Inner kernels of block_sparse.h's products. Matrices are row-major and their sizes are the
// caller's to check.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orb::internal {

// The two block products that building the reduced system spends most of its time in, for the
// common inner sizes, without the dimension checks of matrix_add_ABt and matrix_sub_ABt (which
// use them): the reduced system calls them directly for its small blocks. Every value is formed as
// in the plain loops, (a0 b0 + a1 b1) [+ a2 b2] added to or subtracted from M, one operation at a
// time in that order; the SSE2 forms only do it for two columns of M at once, so both forms give
// the same bits (the build never fuses a multiply and an add).

// M += A B^T for A r x 2, B c x 2.
inline void addABt2(double* M, std::size_t rows, std::size_t cols, const double* A,
                    const double* B) {
    std::size_t c = 0;
#if defined(__SSE2__)
    for (; c + 2 <= cols; c += 2) {
        const __m128d p = _mm_loadu_pd(B + 2 * c);      // B(c, 0), B(c, 1)
        const __m128d q = _mm_loadu_pd(B + 2 * c + 2);  // B(c + 1, 0), B(c + 1, 1)
        const __m128d b0 = _mm_unpacklo_pd(p, q);
        const __m128d b1 = _mm_unpackhi_pd(p, q);
        for (std::size_t r = 0; r < rows; ++r) {
            const __m128d s = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(A[2 * r]), b0),
                                         _mm_mul_pd(_mm_set1_pd(A[2 * r + 1]), b1));
            double* m = M + r * cols + c;
            _mm_storeu_pd(m, _mm_add_pd(_mm_loadu_pd(m), s));
        }
    }
#endif
    for (; c < cols; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            M[r * cols + c] += A[2 * r] * B[2 * c] + A[2 * r + 1] * B[2 * c + 1];
        }
    }
}

// M -= A B^T for A r x 3, B c x 3.
inline void subABt3(double* M, std::size_t rows, std::size_t cols, const double* A,
                    const double* B) {
    std::size_t c = 0;
#if defined(__SSE2__)
    for (; c + 2 <= cols; c += 2) {
        const double* b = B + 3 * c;
        const __m128d b0 = _mm_set_pd(b[3], b[0]);
        const __m128d b1 = _mm_set_pd(b[4], b[1]);
        const __m128d b2 = _mm_set_pd(b[5], b[2]);
        for (std::size_t r = 0; r < rows; ++r) {
            const double* a = A + 3 * r;
            __m128d s =
                _mm_add_pd(_mm_mul_pd(_mm_set1_pd(a[0]), b0), _mm_mul_pd(_mm_set1_pd(a[1]), b1));
            s = _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(a[2]), b2));
            double* m = M + r * cols + c;
            _mm_storeu_pd(m, _mm_sub_pd(_mm_loadu_pd(m), s));
        }
    }
#endif
    for (; c < cols; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const double* a = A + 3 * r;
            M[r * cols + c] -= a[0] * B[3 * c] + a[1] * B[3 * c + 1] + a[2] * B[3 * c + 2];
        }
    }
}

}  // namespace orb::internal
