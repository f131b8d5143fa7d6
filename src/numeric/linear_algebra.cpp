#include "numeric/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"
#include "numeric/vector_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orb {

namespace {

// Relative tolerance of the SVD's convergence tests and of the LU's zero-pivot replacement (2^-52).
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// Singular values at or below this fraction of their sum count as zero in back substitution
// (2^-51).
constexpr double kPseudoInverseThreshold = 4.440892098500626e-16;
// QR sweeps allowed per singular value before the diagonalisation gives up.
constexpr int kMaxSvdIterations = 30;
// Elimination steps updating fewer elements than this run on the calling thread alone.
constexpr long kParallelMinimumWork = 8192;
// Scratch requests up to this many doubles are served from the stack.
constexpr std::size_t kStackScratch = 512;

inline std::ptrdiff_t at(int i, int ld) {
    return static_cast<std::ptrdiff_t>(i) * ld;
}

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double hypotSafe(double a, double b) {
    const double A = std::fabs(a);
    const double B = std::fabs(b);
    if (A > B) {
        const double r = B / A;
        return A * std::sqrt(1.0 + r * r);
    }
    if (B == 0.0) {
        return A;
    }
    const double r = A / B;
    return B * std::sqrt(1.0 + r * r);
}

// Rows firstRow .. endRow-1 of M (row stride ld) from column col, each of length len, times the
// reflection I + beta h h^T.
void reflectRows(double* M, int ld, int firstRow, int endRow, int col, int len, const double* h,
                 double beta) {
    for (int r = firstRow; r < endRow; ++r) {
        double* v = M + at(r, ld) + col;
        const double t = beta * dotProduct(len, v, 1, h, 1);
        addScaled(len, h, 1, v, 1, t);
    }
}

// The n x n identity in M (row stride ld).
void setIdentity(double* M, int n, int ld) {
    for (int i = 0; i < n; ++i) {
        double* r = M + at(i, ld);
        std::fill(r, r + n, 0.0);
        r[i] = 1.0;
    }
}

// Applies the plane rotation (c, s) to two rows of n values:
// (r1, r2) <- (c * r1 + s * r2, c * r2 - s * r1).
void rotateRows(double* r1, double* r2, int n, double c, double s) {
    for (int j = 0; j < n; ++j) {
        const double a = r1[j];
        const double b = r2[j];
        r1[j] = c * a + s * b;
        r2[j] = c * b - s * a;
    }
}

// Scratch of doubles from the stack when small, else from the heap.
class Scratch {
  public:
    explicit Scratch(std::size_t count) {
        if (count <= kStackScratch) {
            data_ = stack_;
        } else {
            heap_.reset(new double[count]);
            data_ = heap_.get();
        }
    }
    double* get() { return data_; }

  private:
    double stack_[kStackScratch];
    std::unique_ptr<double[]> heap_;
    double* data_;
};

// y <- (y - f * a) - g * b element by element: two consecutive elimination steps applied to one
// row in a single pass. A zero factor skips its term, as addScaled does, so the values are those
// of two separate addScaled calls.
void subtractTwoScaled(int len, const double* a, double f, const double* b, double g, double* y) {
    if (f == 0.0) {
        addScaled(len, b, 1, y, 1, -g);
        return;
    }
    if (g == 0.0) {
        addScaled(len, a, 1, y, 1, -f);
        return;
    }
    int j = 0;
#if defined(__SSE2__)
    if ((cpuFeatures() & kCpuSse2) == 0) {
        for (; j < len; ++j) {
            const double t = y[j] - f * a[j];
            y[j] = t - g * b[j];
        }
        return;
    }
    const __m128d vf = _mm_set1_pd(f);
    const __m128d vg = _mm_set1_pd(g);
    for (; j + 4 <= len; j += 4) {
        __m128d y0 = _mm_loadu_pd(y + j), y1 = _mm_loadu_pd(y + j + 2);
        y0 = _mm_sub_pd(y0, _mm_mul_pd(vf, _mm_loadu_pd(a + j)));
        y1 = _mm_sub_pd(y1, _mm_mul_pd(vf, _mm_loadu_pd(a + j + 2)));
        y0 = _mm_sub_pd(y0, _mm_mul_pd(vg, _mm_loadu_pd(b + j)));
        y1 = _mm_sub_pd(y1, _mm_mul_pd(vg, _mm_loadu_pd(b + j + 2)));
        _mm_storeu_pd(y + j, y0);
        _mm_storeu_pd(y + j + 2, y1);
    }
#endif
    for (; j < len; ++j) {
        const double t = y[j] - f * a[j];
        y[j] = t - g * b[j];
    }
}

// Runs body(begin, end) over the rows [first, n) of `width` updated elements each, split into
// contiguous ranges of ceil(rows / threads) rows on the worker pool when parallel and the step is
// large enough to repay waking its threads. body must not throw.
template <bool kParallel, class Body>
void forRows(int first, int n, int width, Body body) {
    const int count = n - first;
    if constexpr (kParallel) {
        const int threads = internal::loopThreads();
        if (threads > 1 && count > 1 && static_cast<long>(count) * width >= kParallelMinimumWork) {
            const int chunk = (count + threads - 1) / threads;
            internal::runBlocks(static_cast<size_t>(threads), threads, [&](size_t t, int) {
                const int begin = first + static_cast<int>(t) * chunk;
                const int end = std::min(n, begin + chunk);
                if (begin < end) {
                    body(begin, end);
                }
            });
            return;
        }
    }
    if (count > 0) {
        body(first, n);
    }
}

// Partial pivoting for column k over rows k .. n-1: on equal magnitudes the later row wins.
int pivotRow(const double* A, int n, int k) {
    int p = k;
    double best = std::fabs(A[at(k, n) + k]);
    for (int i = k + 1; i < n; ++i) {
        const double v = std::fabs(A[at(i, n) + k]);
        if (v >= best) {
            best = v;
            p = i;
        }
    }
    return p;
}

// Gaussian elimination shared by the sequential and the parallel solver. Returns false when a
// pivot was exactly zero (the system is singular; x still holds the described finite answer).
//
// Elimination steps are taken two at a time where possible, so the trailing rows are swept once
// per pair of columns instead of once per column. Every element still receives the updates of
// step k and then step k + 1 as separate roundings, and pivots are chosen from the same values,
// so the results are those of the one-step-at-a-time order.
template <bool kParallel>
bool eliminate(double* A, double* x, int n) {
    bool regular = true;
    int k = 0;
    while (k < n) {
        double* rowK = A + at(k, n);
        const int p = pivotRow(A, n, k);
        if (p != k) {
            swapVectors(n - k, rowK + k, 1, A + at(p, n) + k, 1);
            std::swap(x[k], x[p]);
        }
        if (rowK[k] == 0.0) {
            regular = false;
            ++k;
            continue;
        }
        const double inv = 1.0 / rowK[k];
        if (k + 2 >= n) {
            // At most one row below: a single step.
            forRows<false>(k + 1, n, n - k - 1, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    double* rowI = A + at(i, n);
                    const double f = rowI[k] * inv;
                    addScaled(n - k - 1, rowK + k + 1, 1, rowI + k + 1, 1, -f);
                    x[i] -= f * x[k];
                }
            });
            ++k;
            continue;
        }

        // Step k on column k + 1 and on x only; the rest of each row waits for the paired pass.
        // The factor of row i stays computable as A[i][k] * inv, since column k is not moved
        // again.
        for (int i = k + 1; i < n; ++i) {
            double* rowI = A + at(i, n);
            const double f = rowI[k] * inv;
            if (f != 0.0) {
                rowI[k + 1] += -f * rowK[k + 1];
            }
            x[i] -= f * x[k];
        }
        // Pivot of step k + 1. Swapping moves a row's pending step-k update with it, so the two
        // exchanged rows take each other's factor.
        const int k1 = k + 1;
        const int p1 = pivotRow(A, n, k1);
        double* rowK1 = A + at(k1, n);
        double fK1 = rowK1[k] * inv;
        double fP1 = fK1;
        if (p1 != k1) {
            fK1 = A[at(p1, n) + k] * inv;
            swapVectors(n - k1, rowK1 + k1, 1, A + at(p1, n) + k1, 1);
            std::swap(x[k1], x[p1]);
        }
        auto factorK = [&](int i) { return i == p1 ? fP1 : A[at(i, n) + k] * inv; };
        const int tail = n - k - 2;
        addScaled(tail, rowK + k + 2, 1, rowK1 + k + 2, 1, -fK1);
        if (rowK1[k1] == 0.0) {
            // Step k + 1 is skipped: only the rest of step k remains.
            regular = false;
            forRows<kParallel>(k + 2, n, tail, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    addScaled(tail, rowK + k + 2, 1, A + at(i, n) + k + 2, 1, -factorK(i));
                }
            });
            k += 2;
            continue;
        }
        const double inv1 = 1.0 / rowK1[k1];
        forRows<kParallel>(k + 2, n, tail, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                double* rowI = A + at(i, n);
                const double g = rowI[k1] * inv1;
                subtractTwoScaled(tail, rowK + k + 2, factorK(i), rowK1 + k + 2, g, rowI + k + 2);
                x[i] -= g * x[k1];
            }
        });
        k += 2;
    }
    for (int i = n - 1; i >= 0; --i) {
        const double* rowI = A + at(i, n);
        if (rowI[i] != 0.0) {
            x[i] = (x[i] - dotProduct(n - i - 1, rowI + i + 1, 1, x + i + 1, 1)) / rowI[i];
        } else {
            x[i] = 0.0;
        }
    }
    return regular;
}

template <bool kParallel>
bool solveGauss(double* A, const double* b, double* x, int n) {
    if (A == nullptr || b == nullptr || x == nullptr) {
        return false;
    }
    if (n <= 0) {
        return true;
    }
    if (x != b) {
        std::memmove(x, b, sizeof(double) * static_cast<std::size_t>(n));
    }
    return eliminate<kParallel>(A, x, n);
}

}  // namespace

#if defined(__SSE2__)
// dotProduct(len, r, 1, rows[k], 1) for four rows at once, sharing the loads of r: per row the
// eight running sums of the packed dot product (two AVX registers holding its four SSE2 pairs)
// added in its order, then its scalar tail, so each result is the packed one bit for bit.
__attribute__((target("avx"))) void packedDotsOfFourRows(int len, const double* r,
                                                         const double* const rows[4],
                                                         double out[4]) {
    __m256d lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm256_setzero_pd();
        hi[k] = _mm256_setzero_pd();
    }
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256d a = _mm256_loadu_pd(r + i), b = _mm256_loadu_pd(r + i + 4);
        for (int k = 0; k < 4; ++k) {
            lo[k] = _mm256_add_pd(lo[k], _mm256_mul_pd(a, _mm256_loadu_pd(rows[k] + i)));
            hi[k] = _mm256_add_pd(hi[k], _mm256_mul_pd(b, _mm256_loadu_pd(rows[k] + i + 4)));
        }
    }
    for (int k = 0; k < 4; ++k) {
        // (s0 + s1) + (s2 + s3) of the SSE2 pairs, then the two lanes.
        const __m128d s01 =
            _mm_add_pd(_mm256_castpd256_pd128(lo[k]), _mm256_extractf128_pd(lo[k], 1));
        const __m128d s23 =
            _mm_add_pd(_mm256_castpd256_pd128(hi[k]), _mm256_extractf128_pd(hi[k], 1));
        const __m128d s = _mm_add_pd(s01, s23);
        double sum = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
        for (int t = i; t < len; ++t) {
            sum += r[t] * rows[k][t];
        }
        out[k] = sum;
    }
}
#endif

// The updates rowJ[i] -= dotProduct(i, rowJ, 1, rowI, 1) of the lower factorisation for every
// row j > i. Where dotProduct takes its packed form (rows 8-byte aligned, SSE2) and the processor
// has AVX, four rows share one pass over row i; the results are the same bit for bit.
void choleskyColumnUpdate(double* A, int n, int i) {
    const double* rowI = A + at(i, n);
    int j = i + 1;
#if defined(__SSE2__)
    const int features = cpuFeatures();
    if ((reinterpret_cast<std::uintptr_t>(A) & 7u) == 0 && (features & kCpuSse2) != 0 &&
        (features & kCpuAvx) != 0) {
        for (; j + 4 <= n; j += 4) {
            const double* rows[4] = {A + at(j, n), A + at(j + 1, n), A + at(j + 2, n),
                                     A + at(j + 3, n)};
            double dots[4];
            packedDotsOfFourRows(i, rowI, rows, dots);
            for (int k = 0; k < 4; ++k) {
                A[at(j + k, n) + i] -= dots[k];
            }
        }
    }
#endif
    for (; j < n; ++j) {
        double* rowJ = A + at(j, n);
        rowJ[i] -= dotProduct(i, rowJ, 1, rowI, 1);
    }
}

bool choleskyDecompose(double* A, int n, bool upper) {
    if (n < 0 || A == nullptr) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        double* rowI = A + at(i, n);
        if (!upper) {
            // Row i of L left of the diagonal is contiguous: the inner products are row dots.
            const double d = rowI[i] - dotProduct(i, rowI, 1, rowI, 1);
            // Written as !(d > 0) so that a NaN pivot fails instead of spreading through a
            // factor reported as valid.
            if (!(d > 0.0)) {
                return false;
            }
            const double lii = std::sqrt(d);
            rowI[i] = lii;
            choleskyColumnUpdate(A, n, i);
            scaleVector(n - i - 1, rowI + n + i, n, 1.0 / lii);
        } else {
            const double d = rowI[i] - dotProduct(i, A + i, n, A + i, n);
            if (!(d > 0.0)) {
                return false;
            }
            const double uii = std::sqrt(d);
            rowI[i] = uii;
            for (int j = i + 1; j < n; ++j) {
                rowI[j] -= dotProduct(i, A + i, n, A + j, n);
            }
            scaleVector(n - i - 1, rowI + i + 1, 1, 1.0 / uii);
        }
    }
    return true;
}

bool choleskySubstitute(const double* F, double* b, int n, bool upper, double* x) {
    if (n <= 0 || F == nullptr || b == nullptr || x == nullptr) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (F[at(i, n) + i] == 0.0) {
            return false;
        }
    }
    if (!upper) {
        for (int i = 0; i < n; ++i) {
            const double* rowI = F + at(i, n);
            b[i] = (b[i] - dotProduct(i, rowI, 1, b, 1)) / rowI[i];
        }
        for (int i = n - 1; i >= 0; --i) {
            // Column i of L below the diagonal.
            b[i] = (b[i] - dotProduct(n - i - 1, F + at(i + 1, n) + i, n, b + i + 1, 1)) /
                   F[at(i, n) + i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            // Column i of U above the diagonal.
            b[i] = (b[i] - dotProduct(i, F + i, n, b, 1)) / F[at(i, n) + i];
        }
        for (int i = n - 1; i >= 0; --i) {
            const double* rowI = F + at(i, n);
            b[i] = (b[i] - dotProduct(n - i - 1, rowI + i + 1, 1, b + i + 1, 1)) / rowI[i];
        }
    }
    if (x != b) {
        copyVector(n, b, 1, x, 1);
    }
    return true;
}

bool choleskySolve(double* A, double* b, double* x, int n) {
    if (!choleskyDecompose(A, n, false)) {
        return false;
    }
    return choleskySubstitute(A, b, n, false, x);
}

bool solveLinearSystem(double* A, const double* b, double* x, int n) {
    return solveGauss<false>(A, b, x, n);
}

bool solveLinearSystemParallel(double* A, const double* b, double* x, int n) {
    return solveGauss<true>(A, b, x, n);
}

bool solveLinearSystemLU(double* A, const double* b, double* x, int n, void* work) {
    if (A == nullptr || b == nullptr || x == nullptr) {
        return false;
    }
    if (n <= 0) {
        return true;
    }
    if (work == nullptr) {
        return false;
    }
    // The work area is n int32 pivots then n doubles; the doubles may be unaligned, so they are
    // accessed through memcpy.
    unsigned char* bytes = static_cast<unsigned char*>(work);
    unsigned char* scaleBytes = bytes + sizeof(std::int32_t) * static_cast<std::size_t>(n);
    auto pivot = [&](int i) {
        std::int32_t v;
        std::memcpy(&v, bytes + sizeof(v) * i, sizeof(v));
        return v;
    };
    auto setPivot = [&](int i, std::int32_t v) {
        std::memcpy(bytes + sizeof(v) * i, &v, sizeof(v));
    };
    auto scale = [&](int i) {
        double v;
        std::memcpy(&v, scaleBytes + sizeof(v) * i, sizeof(v));
        return v;
    };
    auto setScale = [&](int i, double v) {
        std::memcpy(scaleBytes + sizeof(v) * i, &v, sizeof(v));
    };

    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        const double* rowI = A + at(i, n);
        for (int j = 0; j < n; ++j) {
            big = std::max(big, std::fabs(rowI[j]));
        }
        if (big == 0.0) {
            return false;
        }
        setScale(i, 1.0 / big);
    }
    if (x != b) {
        std::memmove(x, b, sizeof(double) * static_cast<std::size_t>(n));
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double* aij = A + at(i, n) + j;
            *aij -= dotProduct(i, A + at(i, n), 1, A + j, n);
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            double* aij = A + at(i, n) + j;
            *aij -= dotProduct(j, A + at(i, n), 1, A + j, n);
            const double merit = scale(i) * std::fabs(*aij);
            if (merit >= big) {
                big = merit;
                imax = i;
            }
        }
        if (imax != j) {
            swapVectors(n, A + at(imax, n), 1, A + at(j, n), 1);
            setScale(imax, scale(j));
        }
        setPivot(j, imax);
        double& ajj = A[at(j, n) + j];
        if (ajj == 0.0) {
            ajj = kMachineEpsilon;
        }
        for (int i = j + 1; i < n; ++i) {
            A[at(i, n) + j] /= ajj;
        }
    }
    // Forward substitution in pivot order; leading zeros of the permuted right-hand side are
    // skipped.
    int firstNonZero = -1;
    for (int i = 0; i < n; ++i) {
        const int ip = pivot(i);
        double sum = x[ip];
        x[ip] = x[i];
        if (firstNonZero >= 0) {
            sum -=
                dotProduct(i - firstNonZero, A + at(i, n) + firstNonZero, 1, x + firstNonZero, 1);
        } else if (sum != 0.0) {
            firstNonZero = i;
        }
        x[i] = sum;
    }
    for (int i = n - 1; i >= 0; --i) {
        const double* rowI = A + at(i, n);
        x[i] = (x[i] - dotProduct(n - i - 1, rowI + i + 1, 1, x + i + 1, 1)) / rowI[i];
    }
    return true;
}

namespace {

// The factor rows of a decomposition of the p x q (p >= q) matrix B: u (p x p) and v (q x q)
// with their leading dimensions; either may be null when not wanted.
struct SvdFactors {
    double* u;
    int ldu;
    double* v;
    int ldv;
    int p;
    int q;
};

// The identity factors of a decomposition with nothing to decompose.
void identityFactors(int m, int n, double* uT, int lduT, double* vT, int ldvT) {
    if (m > 0 && uT != nullptr) {
        for (int i = 0; i < m; ++i) {
            std::fill(uT + at(i, lduT), uT + at(i, lduT) + m, 0.0);
            uT[at(i, lduT) + i] = 1.0;
        }
    }
    if (n > 0 && vT != nullptr) {
        for (int i = 0; i < n; ++i) {
            std::fill(vT + at(i, ldvT), vT + at(i, ldvT) + n, 0.0);
            vT[at(i, ldvT) + i] = 1.0;
        }
    }
}

// Completes a Householder vector whose first element is `first` and whose squared norm is S:
// g = -sign(first) sqrt(S), first becomes first - g; returns the factor 1 / (first g - S).
double completeHouseholder(double& first, double S, double& g) {
    const double f = first;
    g = std::sqrt(S);
    if (f >= 0.0) {
        g = -g;
    }
    const double beta = 1.0 / (f * g - S);
    first = f - g;
    return beta;
}

// Left Householder reflection of B (p x q) on column i, rows i .. p-1: the vector stays in B,
// its factor in betaLeft[i], the new diagonal in d[i]; row (q) is scratch.
void reflectColumn(double* B, int ldb, int p, int q, int i, double* d, double* betaLeft,
                   double* row) {
    double* x0 = B + at(i, ldb) + i;
    const int len = p - i;
    double s = 0.0;
    for (int r = 0; r < len; ++r) {
        s += std::fabs(x0[at(r, ldb)]);
    }
    if (s == 0.0) {
        return;
    }
    const double inv = 1.0 / s;
    double S = 0.0;
    for (int r = 0; r < len; ++r) {
        double& v = x0[at(r, ldb)];
        v *= inv;
        S += v * v;
    }
    double g = 0.0;
    const double beta = completeHouseholder(x0[0], S, g);
    betaLeft[i] = beta;
    d[i] = g * s;
    const int cols = q - i - 1;
    if (cols > 0) {
        // t = h^T * B[i.., i+1..] accumulated row by row, then B += beta * h * t^T.
        std::fill(row, row + cols, 0.0);
        for (int r = 0; r < len; ++r) {
            addScaled(cols, x0 + at(r, ldb) + 1, 1, row, 1, x0[at(r, ldb)]);
        }
        scaleVector(cols, row, 1, beta);
        for (int r = 0; r < len; ++r) {
            addScaled(cols, row, 1, x0 + at(r, ldb) + 1, 1, x0[at(r, ldb)]);
        }
    }
}

// Right Householder reflection of B (p x q) on row i, columns i+1 .. q-1 (i + 1 < q): the vector
// stays in B, its factor in betaRight[i], the new superdiagonal in e[i + 1].
void reflectRow(double* B, int ldb, int p, int q, int i, double* e, double* betaRight) {
    double* x0 = B + at(i, ldb) + i + 1;
    const int len = q - i - 1;
    double s = 0.0;
    for (int c = 0; c < len; ++c) {
        s += std::fabs(x0[c]);
    }
    if (s == 0.0) {
        return;
    }
    const double inv = 1.0 / s;
    scaleVector(len, x0, 1, inv);
    const double S = dotProduct(len, x0, 1, x0, 1);
    double g = 0.0;
    const double beta = completeHouseholder(x0[0], S, g);
    betaRight[i] = beta;
    e[i + 1] = g * s;
    reflectRows(B, ldb, i + 1, p, i + 1, len, x0, beta);
}

// Accumulation: u = H_{q-1} ... H_0 (rows are the left vectors) and likewise v from the right
// reflections, built by applying each reflection from the right to the rows it can change.
// hLeft (p) is scratch.
void accumulateFactors(const double* B, int ldb, const double* betaLeft, const double* betaRight,
                       double* hLeft, const SvdFactors& f) {
    const int p = f.p;
    const int q = f.q;
    if (f.u != nullptr) {
        setIdentity(f.u, p, f.ldu);
        for (int j = q - 1; j >= 0; --j) {
            const double beta = betaLeft[j];
            if (beta == 0.0) {
                continue;
            }
            const int len = p - j;
            // h lives in column j of B; gathered so that the row updates read it contiguously.
            for (int r = 0; r < len; ++r) {
                hLeft[r] = B[at(j + r, ldb) + j];
            }
            reflectRows(f.u, f.ldu, j, p, j, len, hLeft, beta);
        }
    }
    if (f.v != nullptr) {
        setIdentity(f.v, q, f.ldv);
        for (int j = q - 2; j >= 0; --j) {
            const double beta = betaRight[j];
            if (beta == 0.0) {
                continue;
            }
            const int len = q - j - 1;
            reflectRows(f.v, f.ldv, j + 1, q, j + 1, len, B + at(j, ldb) + j + 1, beta);
        }
    }
}

// Cancels e[l .. k] by rotations against d[l - 1] when d[l - 1] is negligible.
void cancelSuperdiagonal(int l, int k, double* d, double* e, double eps, const SvdFactors& fac) {
    double c = 0.0;
    double s = 1.0;
    for (int i = l; i <= k; ++i) {
        const double f = s * e[i];
        e[i] = c * e[i];
        if (eps + std::fabs(f) == eps) {
            break;
        }
        const double g = d[i];
        const double h = hypotSafe(f, g);
        d[i] = h;
        c = g / h;
        s = -f / h;
        if (fac.u != nullptr) {
            rotateRows(fac.u + at(l - 1, fac.ldu), fac.u + at(i, fac.ldu), fac.p, c, s);
        }
    }
}

// One implicit-shift QR sweep over the block l .. k, the shift taken from its trailing 2 x 2.
void shiftedQrSweep(int l, int k, double* d, double* e, const SvdFactors& fac) {
    double z = d[k];
    double x = d[l];
    double y = d[k - 1];
    double g = e[k - 1];
    double h = e[k];
    double f = 0.5 * (((g + z) / h) * ((g - z) / y) + y / h - h / y);
    g = hypotSafe(f, 1.0);
    if (f < 0.0) {
        g = -g;
    }
    f = x - (z / x) * z + (h / x) * (y / (f + g) - h);
    double c = 1.0;
    double s = 1.0;
    for (int i = l + 1; i <= k; ++i) {
        g = e[i];
        y = d[i];
        h = s * g;
        g = c * g;
        z = hypotSafe(f, h);
        e[i - 1] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        if (fac.v != nullptr) {
            rotateRows(fac.v + at(i - 1, fac.ldv), fac.v + at(i, fac.ldv), fac.q, c, s);
        }
        z = hypotSafe(f, h);
        d[i - 1] = z;
        if (z != 0.0) {
            c = f / z;
            s = h / z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        if (fac.u != nullptr) {
            rotateRows(fac.u + at(i - 1, fac.ldu), fac.u + at(i, fac.ldu), fac.p, c, s);
        }
    }
    e[l] = 0.0;
    e[k] = f;
    d[k] = x;
}

// Diagonalises up to d[k] by implicit-shift QR and makes it non-negative (negating its v row).
// False when it does not converge within kMaxSvdIterations sweeps.
[[nodiscard]] bool diagonaliseValue(int k, double* d, double* e, double eps,
                                    const SvdFactors& fac) {
    int iterations = 0;
    for (;;) {
        int l = k;
        bool split = false;
        for (; l >= 0; --l) {
            // e[0] is zero, so l = 0 always splits; testing l explicitly keeps a NaN in the input
            // from walking the scan off the front of d.
            if (l == 0 || std::fabs(e[l]) <= eps) {
                split = true;
                break;
            }
            if (std::fabs(d[l - 1]) <= eps) {
                break;
            }
        }
        if (!split) {
            cancelSuperdiagonal(l, k, d, e, eps, fac);
        }
        const double z = d[k];
        if (l == k) {
            // 5. Sign.
            if (z < 0.0) {
                d[k] = -z;
                if (fac.v != nullptr) {
                    scaleVector(fac.q, fac.v + at(k, fac.ldv), 1, -1.0);
                }
            }
            return true;
        }
        if (++iterations > kMaxSvdIterations) {
            return false;
        }
        shiftedQrSweep(l, k, d, e, fac);
    }
}

// Selection sort of d (q values) into descending order, moving the factor rows along.
void sortSingularValues(double* d, const SvdFactors& fac) {
    const int q = fac.q;
    for (int i = 0; i < q - 1; ++i) {
        int best = i;
        for (int j = i + 1; j < q; ++j) {
            if (d[j] > d[best]) {
                best = j;
            }
        }
        if (best != i) {
            std::swap(d[i], d[best]);
            if (fac.u != nullptr) {
                swapVectors(fac.p, fac.u + at(i, fac.ldu), 1, fac.u + at(best, fac.ldu), 1);
            }
            if (fac.v != nullptr) {
                swapVectors(q, fac.v + at(i, fac.ldv), 1, fac.v + at(best, fac.ldv), 1);
            }
        }
    }
}

}  // namespace

void svd(double* a, int lda, int m, int n, double* w, double* uT, int lduT, double* vT, int ldvT,
         double* work) {
    if (m <= 0 || n <= 0 || a == nullptr || w == nullptr) {
        // Nothing to decompose: the requested factors are identities.
        identityFactors(m, n, uT, lduT, vT, ldvT);
        return;
    }
    const bool tall = m >= n;
    const int p = tall ? m : n;
    const int q = tall ? n : m;

    // B (p x q) is a itself, or a transposed copy; the factor roles are exchanged for the copy.
    std::unique_ptr<double[]> transposed;
    double* B = a;
    int ldb = lda;
    const SvdFactors fac{
        tall ? uT : vT, tall ? lduT : ldvT, tall ? vT : uT, tall ? ldvT : lduT, p, q};
    if (!tall) {
        transposed.reset(new double[static_cast<std::size_t>(p) * q]);
        B = transposed.get();
        ldb = q;
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < n; ++j) {
                B[at(j, q) + i] = a[at(i, lda) + j];
            }
        }
    }

    // Reflection factors of the left and right Householder steps (their vectors stay in B), and
    // room for one left vector while it is applied to the accumulated factor.
    Scratch scratch(2 * static_cast<std::size_t>(q) + p);
    double* betaLeft = scratch.get();
    double* betaRight = betaLeft + q;
    double* hLeft = betaRight + q;
    std::fill(betaLeft, betaLeft + 2 * q, 0.0);

    // A caller without a work area gets one here rather than an unfinished decomposition.
    std::unique_ptr<double[]> ownWork;
    if (work == nullptr) {
        ownWork.reset(new double[2 * static_cast<std::size_t>(q)]);
        work = ownWork.get();
    }
    double* d = w;
    double* e = work;
    double* row = work + q;
    std::fill(d, d + q, 0.0);
    std::fill(e, e + q, 0.0);

    // 1. Bidiagonalisation.
    for (int i = 0; i < q; ++i) {
        reflectColumn(B, ldb, p, q, i, d, betaLeft, row);
        if (i + 1 < q) {
            reflectRow(B, ldb, p, q, i, e, betaRight);
        }
    }

    // 2. Accumulation.
    accumulateFactors(B, ldb, betaLeft, betaRight, hLeft, fac);

    // 3. Tolerance.
    double norm = 0.0;
    for (int i = 0; i < q; ++i) {
        norm = std::max(norm, std::fabs(d[i]) + std::fabs(e[i]));
    }
    const double eps = kMachineEpsilon * norm;

    // 4. Diagonalisation by implicit-shift QR; a value that does not converge abandons the rest.
    for (int k = q - 1; k >= 0; --k) {
        if (!diagonaliseValue(k, d, e, eps, fac)) {
            break;
        }
    }

    // 6. Selection sort into descending order, moving the vectors along.
    sortSingularValues(d, fac);
}

void svdBackSubstitute(int m, int n, const double* w, const double* uT, int lduT, const double* vT,
                       int ldvT, const double* b, int ldb, int nb, double* x, int ldx,
                       double* work) {
    if (m <= 0 || n <= 0 || w == nullptr || uT == nullptr || vT == nullptr || x == nullptr) {
        return;
    }
    if (b == nullptr) {
        nb = m;
    }
    if (nb <= 0) {
        return;
    }
    const int q = std::min(m, n);
    const bool single = nb == 1;
    for (int j = 0; j < n; ++j) {
        if (single) {
            x[at(j, ldx)] = 0.0;
        } else {
            std::fill(x + at(j, ldx), x + at(j, ldx) + nb, 0.0);
        }
    }
    double sum = 0.0;
    for (int i = 0; i < q; ++i) {
        sum += w[i];
    }
    const double threshold = kPseudoInverseThreshold * sum;
    for (int i = 0; i < q; ++i) {
        if (!(w[i] > threshold)) {
            continue;
        }
        const double* ui = uT + at(i, lduT);
        const double* vi = vT + at(i, ldvT);
        if (single) {
            const double c = (b == nullptr ? ui[0] : dotProduct(m, ui, 1, b, ldb)) / w[i];
            addScaled(n, vi, 1, x, ldx, c);
            continue;
        }
        if (work == nullptr) {
            return;
        }
        if (b == nullptr) {
            copyVector(nb, ui, 1, work, 1);
        } else {
            std::fill(work, work + nb, 0.0);
            for (int r = 0; r < m; ++r) {
                addScaled(nb, b + at(r, ldb), 1, work, 1, ui[r]);
            }
        }
        scaleVector(nb, work, 1, 1.0 / w[i]);
        for (int j = 0; j < n; ++j) {
            addScaled(nb, work, 1, x + at(j, ldx), 1, vi[j]);
        }
    }
}

}  // namespace orb
