#pragma once

// Dense linear algebra on caller-owned arrays of doubles.
//
// Matrices are row-major: element (i, j) lies at offset i * ld + j, where the leading dimension ld
// is the row stride (at least the number of columns). The Cholesky and Gaussian solvers take square
// n x n matrices with ld = n; svd and svdBackSubstitute take an explicit ld for every matrix.
// Vectors are n consecutive doubles. No routine throws (apart from std::bad_alloc from svd's
// scratch allocation); failure is reported by the result.
//
// Threads: any number of callers at once on different arrays; solveLinearSystemParallel shares the
// elimination of a large system over the worker pool, everything else runs on the calling thread.

#include <cstddef>

namespace orb {

// Factors the symmetric positive definite n x n matrix A in place.
// upper = false: A = L * L^T, L written into the lower triangle (diagonal included); only the lower
// triangle is read, the strict upper triangle is left untouched.
// upper = true: A = U^T * U, U written into the upper triangle; only the upper triangle is read,
// the strict lower triangle is left untouched.
// Returns false for n < 0, a null A, or at the first pivot that is not positive (or not a number);
// A is then partly overwritten and must not be used as a factor. n = 0 returns true.
[[nodiscard]] bool choleskyDecompose(double* A, int n, bool upper);

// Solves A * x = b from the factor F of choleskyDecompose (same `upper`). b (n values) is
// overwritten with the solution, which is then copied into x (may equal b).
// Returns false, with b and x untouched, for n <= 0, null pointers or a diagonal element of F that
// is exactly 0.
[[nodiscard]] bool choleskySubstitute(const double* F, double* b, int n, bool upper, double* x);

// choleskyDecompose(A, n, false) and, when that succeeds, choleskySubstitute(A, b, n, false, x).
// A is replaced by its factor and b by the solution. False when A is not positive definite.
[[nodiscard]] bool choleskySolve(double* A, double* b, double* x, int n);

// Gaussian elimination with partial pivoting (on ties of magnitude the later row wins, also
// against the diagonal row). b is copied into x and left unchanged; A is destroyed (its upper
// triangle holds the eliminated system, rows permuted, entries below the diagonal unreduced).
// An exactly zero pivot skips its column and the matching solution component is set to 0, so a
// singular system still yields a finite x; the result is then false. Null pointers: false.
// Returns true when every pivot was non-zero. x must not alias A; it may alias b.
[[nodiscard]] bool solveLinearSystem(double* A, const double* b, double* x, int n);

// The same computation, results and result flag as solveLinearSystem, with the row updates of
// each elimination step shared among the worker pool's threads.
[[nodiscard]] bool solveLinearSystemParallel(double* A, const double* b, double* x, int n);

// Size in bytes of the work area of solveLinearSystemLU: n 32-bit pivot indices followed by n
// doubles of row scales.
constexpr std::size_t solveLinearSystemLUWorkSize(int n) {
    return n > 0 ? static_cast<std::size_t>(n) * (4 + 8) : 0;
}

// LU decomposition by Crout's method with implicit row scaling, then substitution. A is replaced
// by its combined L (unit diagonal, not stored) and U factors, rows permuted; work holds n 32-bit
// pivot indices followed by n doubles of row scales (solveLinearSystemLUWorkSize(n) bytes, any
// alignment). b is copied into x and the solution replaces it. An exactly zero pivot is replaced
// by 2^-52. Returns false for a null A, b, x or work, or a row of A that is all zero; n <= 0 true.
[[nodiscard]] bool solveLinearSystemLU(double* A, const double* b, double* x, int n, void* work);

// Singular value decomposition of the m x n matrix a (row stride lda):
// a = sum_i w_i * u_i * v_i^T over i < min(m, n), singular values in descending order.
// w receives min(m, n) values. The factors are delivered transposed: uT is m x m (stride lduT) and
// its row i is u_i; vT is n x n (stride ldvT) and its row i is v_i. Rows of uT beyond min(m, n)
// (m > n) and rows of vT beyond min(m, n) (m < n) complete orthonormal bases; rows m .. n-1 of vT
// then span the null space of a. uT and vT may each be null, and then that factor is not computed.
// work is caller scratch of 2 * min(m, n) doubles (null: allocated internally). When m >= n, a is
// destroyed; when m < n, a is left unchanged. Scratch of max(m, n) + 2 * min(m, n) doubles comes
// from the stack when small, else the heap (std::bad_alloc when it cannot be had); m < n adds a
// heap copy of a.
// Fails: silently. When a value does not converge within 30 implicit-shift QR sweeps (as may
// happen for input with a NaN or an infinity), the diagonalisation stops there: the values that
// converged before are singular values, the rest are diagonal entries of the unreduced bidiagonal
// block (possibly negative or not finite, and no singular values) with vectors to match, and all
// are still sorted in descending order with their vectors. Nothing else marks it; callers that
// must know check w themselves (every value finite and not negative) or reconstruct a.
void svd(double* a, int lda, int m, int n, double* w, double* uT, int lduT, double* vT, int ldvT,
         double* work);

// From the factors of svd of an m x n matrix, writes x = V * diag(1 / w) * U^T * b, ignoring
// singular values at or below 2^-51 times their sum. b has m rows of nb values (stride ldb), x has
// n rows of nb values (stride ldx), work holds nb doubles. With b null, nb is taken as m and the
// right-hand side is the identity, so x receives the n x m pseudo-inverse. For nb = 1, b is read
// with stride ldb and x written with stride ldx. uT and vT must both be present.
void svdBackSubstitute(int m, int n, const double* w, const double* uT, int lduT, const double* vT,
                       int ldvT, const double* b, int ldb, int nb, double* x, int ldx,
                       double* work);

}  // namespace orb
