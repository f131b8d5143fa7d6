/*
 * Plain 3x3 matrix and 3-vector products on raw arrays, where element (r, c) is at index 3 * r +
 * c. The transposed variants read their operand with swapped indices, so callers need not build a
 * transpose first.
 */
#pragma once

// Small fixed-size helpers of the bundle adjuster's residuals (row-major 3x3, 3-vectors).

#include <cmath>

namespace orb::internal {

inline void mat3Vec(const double* M, const double* v, double* out) {
    // Copying v first lets out be the same array as v; M must not overlap out.
    const double x = v[0], y = v[1], z = v[2];
    out[0] = M[0] * x + M[1] * y + M[2] * z;
    out[1] = M[3] * x + M[4] * y + M[5] * z;
    out[2] = M[6] * x + M[7] * y + M[8] * z;
}

inline void mat3TVec(const double* M, const double* v, double* out) {
    // The copies allow v to be transformed in place here too.
    const double x = v[0], y = v[1], z = v[2];
    out[0] = M[0] * x + M[3] * y + M[6] * z;
    out[1] = M[1] * x + M[4] * y + M[7] * z;
    out[2] = M[2] * x + M[5] * y + M[8] * z;
}

// out = A B (out may alias neither).
inline void mat3Mul(const double* A, const double* B, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
        }
    }
}

// out = A B^T.
inline void mat3MulT(const double* A, const double* B, double* out) {
    // Entries of out are written while A and B are still being read, so out must be separate from
    // both.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] =
                A[3 * r] * B[3 * c] + A[3 * r + 1] * B[3 * c + 1] + A[3 * r + 2] * B[3 * c + 2];
        }
    }
}

// out = A^T B.
inline void mat3TMul(const double* A, const double* B, double* out) {
    // Needs a separate out as well: out[0] is stored before A[0] is read again for out[1].
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = A[r] * B[c] + A[3 + r] * B[3 + c] + A[6 + r] * B[6 + c];
        }
    }
}

inline double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace orb::internal
