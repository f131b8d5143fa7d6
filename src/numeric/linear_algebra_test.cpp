/*
 * Checks the dense solvers and the SVD by properties of their results rather than stored output:
 * factors are multiplied back together, solutions are compared with a vector chosen beforehand,
 * and singular values are held against Eigen. Two plain reference routines, one for the lower
 * Cholesky factor and one for Gaussian elimination, pin the exact order of arithmetic that the
 * library must reproduce. Matrices are tightly packed row-major vectors, so the stride is the
 * column count throughout. Many routines overwrite their inputs, so the tests keep the original
 * and pass copies. The random tests each seed their own generator, which makes them independent of
 * the order in which they run.
 */
#include "numeric/linear_algebra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Eigen serves as the independent oracle for singular values.
#include "numeric/testing/eigen_oracle.h"
#include "numeric/vector_kernels.h"

namespace orb {
namespace linear_algebra_test {

using Mat = std::vector<double>;

// Values are drawn row by row from the caller's generator, so adding or reordering calls within a
// test changes each matrix drawn afterwards.
Mat randomMatrix(int rows, int cols, std::mt19937& rng, double lo = -1, double hi = 1) {
    std::uniform_real_distribution<double> d(lo, hi);
    Mat a(static_cast<std::size_t>(rows) * cols);
    for (auto& v : a) {
        v = d(rng);
    }
    return a;
}

// A^T A + n I: symmetric positive definite and well conditioned.
Mat randomSpd(int n, std::mt19937& rng) {
    // Entry (i, j) is the dot product of columns i and j of a, so A^T A has no negative eigenvalue
    // and adding n lifts them all to at least n. The trace of A^T A is at most n * n for entries
    // in [-1, 1], which bounds the condition number by (n * n + n) / n = n + 1 and justifies the
    // tight tolerances used with these matrices.
    const Mat a = randomMatrix(n, n, rng);
    Mat s(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double v = 0;
            for (int k = 0; k < n; ++k) {
                v += a[k * n + i] * a[k * n + j];
            }
            s[i * n + j] = v + (i == j ? n : 0);
        }
    }
    return s;
}

// Here a is n x n and x is n x cols; the default of one column gives a matrix-vector product. Sums
// accumulate directly in b, which therefore has to start at zero.
Mat multiply(const Mat& a, const Mat& x, int n, int cols = 1) {
    Mat b(static_cast<std::size_t>(n) * cols, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < cols; ++c) {
            for (int k = 0; k < n; ++k) {
                b[i * cols + c] += a[i * n + k] * x[k * cols + c];
            }
        }
    }
    return b;
}

// ---------------------------------------------------------------- Cholesky

TEST(CholeskyDecompose, HandlesEmptyNegativeAndNullInputs) {
    double a[1] = {4};
    EXPECT_TRUE(choleskyDecompose(a, 0, false));
    EXPECT_FALSE(choleskyDecompose(a, -1, false));
    EXPECT_FALSE(choleskyDecompose(nullptr, 2, false));
}

TEST(CholeskyDecompose, FailsAtTheFirstNonPositivePivot) {
    for (bool upper : {false, true}) {
        // The first pivot is exactly 0, so this case fails only if the pivot test demands strictly
        // more than zero.
        double zero[4] = {0, 0, 0, 0};
        EXPECT_FALSE(choleskyDecompose(zero, 2, upper));
        // Indefinite: the second pivot is 1 - 4 < 0.
        double indefinite[4] = {1, 2, 2, 1};
        EXPECT_FALSE(choleskyDecompose(indefinite, 2, upper));
    }
}

TEST(CholeskyDecompose, NotANumberPivotIsAFailureNotASuccess) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every ordered comparison with NaN is false, so a test written as "pivot <= 0" would accept
    // this matrix. The second case reaches its NaN only after one good step: 4 gives a diagonal of
    // 2 and an off-diagonal of 1, and the next pivot is NaN - 1.
    double a[4] = {nan, 0, 0, 1};
    EXPECT_FALSE(choleskyDecompose(a, 2, false));
    double b[4] = {4, 2, 2, nan};
    EXPECT_FALSE(choleskyDecompose(b, 2, true));
}

TEST(CholeskyDecompose, ReadsOnlyItsTriangleAndLeavesTheOtherUntouched) {
    std::mt19937 rng(1);
    const int n = 6;
    const Mat spd = randomSpd(n, rng);
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        Mat a = spd;
        // Garbage in the triangle that must be neither read nor written.
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (upper ? i > j : j > i) {
                    // Off the diagonal i + j is at least 1, so each filler is non-zero, and at
                    // most 9, so it stays finite and can be compared with itself later. A single
                    // use of one in a product of two would overflow to infinity and ruin the
                    // reconstruction below.
                    a[i * n + j] = 1e300 * (i + j);
                }
            }
        }
        const Mat before = a;
        ASSERT_TRUE(choleskyDecompose(a.data(), n, upper));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (upper ? i > j : j > i) {
                    EXPECT_EQ(a[i * n + j], before[i * n + j]);
                }
            }
        }
        // Reconstruct: lower L*L^T, upper U^T*U.
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double v = 0;
                // Both factors are triangular, so terms past min(i, j) are zero in theory. In
                // storage those places hold the filler values, which is why the sum has to stop
                // here.
                for (int k = 0; k <= std::min(i, j); ++k) {
                    v += upper ? a[k * n + i] * a[k * n + j] : a[i * n + k] * a[j * n + k];
                }
                EXPECT_NEAR(v, spd[i * n + j], 1e-12 * n);
            }
        }
    }
}

// The lower factorisation written as one dotProduct per element, the form every faster path must
// reproduce bit for bit.
bool referenceLowerCholesky(double* A, int n) {
    // Works one column at a time: the diagonal first, then everything below it. Column i uses
    // columns 0 to i - 1 of the rows involved, so the columns have to be finished from left to
    // right.
    for (int i = 0; i < n; ++i) {
        double* rowI = A + static_cast<std::size_t>(i) * n;
        const double d = rowI[i] - dotProduct(i, rowI, 1, rowI, 1);
        // The negated form also rejects a NaN pivot, which "d <= 0" would let through.
        if (!(d > 0.0)) {
            return false;
        }
        const double lii = std::sqrt(d);
        rowI[i] = lii;
        for (int j = i + 1; j < n; ++j) {
            double* rowJ = A + static_cast<std::size_t>(j) * n;
            rowJ[i] -= dotProduct(i, rowJ, 1, rowI, 1);
        }
        // Starts at element (i + 1, i) and steps by n, which walks down the column below the
        // diagonal. Multiplying by the reciprocal can round differently from dividing by lii, so
        // replacing it with a division would break the bit-for-bit comparison.
        scaleVector(n - i - 1, rowI + n + i, n, 1.0 / lii);
    }
    return true;
}

TEST(CholeskyDecompose, LowerFactorIsBitIdenticalToOneDotProductPerElement) {
    std::mt19937 rng(77);
    // Sizes around the eight-element blocks and the four-row groups of the update.
    for (const int n : {1, 2, 5, 8, 9, 13, 17, 20, 31, 64, 67, 200}) {
        const Mat a = randomSpd(n, rng);
        Mat expected = a, got = a;
        ASSERT_TRUE(referenceLowerCholesky(expected.data(), n));
        ASSERT_TRUE(choleskyDecompose(got.data(), n, false));
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Comparing bytes is stricter than ==, since it also tells -0.0 from 0.0. The loop
            // covers the whole array, so the strict upper triangle must still hold the input
            // values as well.
            ASSERT_EQ(std::memcmp(&got[k], &expected[k], sizeof(double)), 0)
                << "n " << n << " element " << k << ": " << got[k] << " vs " << expected[k];
        }
    }
}

TEST(CholeskySolve, SolvesTheTwoByTwoExampleAndKeepsTheFactor) {
    // The factor is 4 -> 2, 2 / 2 = 1 and sqrt(3 - 1 * 1) = sqrt(2). Forward substitution gives 2
    // / 2 = 1 and (1 - 1) / sqrt(2) = 0, and back substitution then gives x1 = 0 and x0 = 1 / 2.
    double a[4] = {4, 2, 2, 3};
    double b[2] = {2, 1};
    double x[2] = {-1, -1};
    ASSERT_TRUE(choleskySolve(a, b, x, 2));
    EXPECT_NEAR(x[0], 0.5, 1e-15);
    EXPECT_NEAR(x[1], 0.0, 1e-15);
    EXPECT_EQ(b[0], x[0]);
    EXPECT_EQ(b[1], x[1]);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[2], 1.0);
    EXPECT_NEAR(a[3], std::sqrt(2.0), 1e-15);
    EXPECT_EQ(a[1], 2.0);  // strict upper triangle untouched
}

TEST(CholeskySolve, RecoversKnownSolutionsInBothVariants) {
    std::mt19937 rng(2);
    for (int n : {1, 2, 3, 5, 12, 40}) {
        const Mat spd = randomSpd(n, rng);
        const Mat xTrue = randomMatrix(n, 1, rng);
        const Mat b0 = multiply(spd, xTrue, n);
        {
            Mat a = spd, b = b0, x(n);
            ASSERT_TRUE(choleskySolve(a.data(), b.data(), x.data(), n));
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(x[i], xTrue[i], 1e-12) << n;
            }
        }
        {
            // choleskySolve works on the lower triangle only, so the upper variant is run through
            // its two separate steps. Fresh copies are needed because the block above has
            // overwritten its matrix and right-hand side.
            Mat a = spd, b = b0, x(n);
            ASSERT_TRUE(choleskyDecompose(a.data(), n, true));
            ASSERT_TRUE(choleskySubstitute(a.data(), b.data(), n, true, x.data()));
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(x[i], xTrue[i], 1e-12) << n;
            }
        }
    }
}

TEST(CholeskySubstitute, RefusesAZeroDiagonalWithoutWriting) {
    // The zero sits in the last diagonal place. A routine that looked for it while substituting
    // would already have changed b[0] from 1 to 0.5, so the unchanged values below show that the
    // diagonal is checked before any write.
    double f[4] = {2, 0, 1, 0};
    double b[2] = {1, 2};
    double x[2] = {7, 8};
    EXPECT_FALSE(choleskySubstitute(f, b, 2, false, x));
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(x[0], 7);
    EXPECT_EQ(x[1], 8);
    // An empty system counts as a failure here, whereas choleskyDecompose accepts n = 0.
    EXPECT_FALSE(choleskySubstitute(f, b, 0, false, x));
}

TEST(CholeskySolve, ReportsANonPositiveDefiniteMatrix) {
    double a[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    double b[3] = {1, 1, 1}, x[3];
    EXPECT_FALSE(choleskySolve(a, b, x, 3));
}

// ---------------------------------------------------------------- Gaussian elimination

TEST(SolveLinearSystem, RecoversKnownSolutionsAndKeepsB) {
    std::mt19937 rng(4);
    for (int n : {1, 2, 3, 4, 7, 20, 64}) {
        const Mat a0 = randomMatrix(n, n, rng);
        const Mat xTrue = randomMatrix(n, 1, rng);
        const Mat b = multiply(a0, xTrue, n);
        Mat a = a0, bc = b, x(n);
        ASSERT_TRUE(solveLinearSystem(a.data(), bc.data(), x.data(), n));
        EXPECT_EQ(bc, b);
        for (int i = 0; i < n; ++i) {
            // The tolerance is wider than in the Cholesky tests because a plain random matrix has
            // no bound on its condition number.
            EXPECT_NEAR(x[i], xTrue[i], 1e-9) << n;
        }
    }
}

TEST(SolveLinearSystem, OnEqualMagnitudesTheLaterRowBecomesThePivot) {
    // Column 0 holds 1 and -1, a tie, so the second row moves up. The factor is 1 / -1 = -1, the
    // other row becomes 2 + 1 * 0 = 2 with right-hand side 3 - 1 = 2, and both unknowns come out
    // as 1. Element a[2] is not checked, as entries below the diagonal are left unreduced.
    double a[4] = {1, 2, -1, 0};
    double b[2] = {3, -1}, x[2];
    ASSERT_TRUE(solveLinearSystem(a, b, x, 2));
    // Row [-1, 0] was moved up; the eliminated system is upper triangular in A.
    EXPECT_EQ(a[0], -1);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[3], 2);
    EXPECT_NEAR(x[0], 1, 1e-15);
    EXPECT_NEAR(x[1], 1, 1e-15);
}

TEST(SolveLinearSystem, SingularSystemsGiveFiniteZerosAndAreReported) {
    double zero[9] = {};
    // The nines make it visible that a component with a zero pivot is written as 0 and not merely
    // skipped.
    double b[3] = {1, 2, 3}, x[3] = {9, 9, 9};
    EXPECT_FALSE(solveLinearSystem(zero, b, x, 3));
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], 0);

    // Rank 2: third row = first + second.
    double a[9] = {1, 2, 3, 0, 1, 4, 1, 3, 7};
    // Small integers keep the elimination exact. Ties move the third row up first and then the row
    // reduced to (-1, -4), which turns the last row's 4 into 4 - 4 = 0, an exactly zero pivot. The
    // last component is set to 0 and the others follow as 1 and -1.
    double b2[3] = {1, 1, 2}, x2[3];
    EXPECT_FALSE(solveLinearSystem(a, b2, x2, 3));
    for (double v : x2) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(SolveLinearSystem, RejectsNullPointers) {
    double a[1] = {1}, b[1] = {1}, x[1];
    EXPECT_FALSE(solveLinearSystem(nullptr, b, x, 1));
    EXPECT_FALSE(solveLinearSystem(a, nullptr, x, 1));
    EXPECT_FALSE(solveLinearSystem(a, b, nullptr, 1));
    EXPECT_FALSE(solveLinearSystemParallel(a, b, nullptr, 1));
}

// Column-by-column elimination written out directly: pivot (later row wins ties), swap, update
// every row below with y + (-f) * x, then back substitution with zero for a zero pivot.
void referenceGauss(Mat& A, Mat& x, int n) {
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(A[k * n + k]);
        for (int i = k + 1; i < n; ++i) {
            // Using >= lets a later row replace an equal candidate, the diagonal row included.
            // With > the first of the tied rows would win and the row order would no longer match
            // the solvers.
            if (std::fabs(A[i * n + k]) >= best) {
                best = std::fabs(A[i * n + k]);
                p = i;
            }
        }
        if (p != k) {
            // Columns left of k hold leftovers from earlier steps that are not read again, so the
            // swap can begin at the pivot column.
            for (int j = k; j < n; ++j) {
                std::swap(A[k * n + j], A[p * n + j]);
            }
            std::swap(x[k], x[p]);
        }
        // The pivot has the largest magnitude in its column, so a zero here means that everything
        // below it is zero too and there is nothing to eliminate.
        if (A[k * n + k] == 0.0) {
            continue;
        }
        const double inv = 1.0 / A[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            // A[i * n + k] keeps its old value instead of being cleared, so only the diagonal and
            // the entries above it are meaningful afterwards. The factor is formed with the
            // reciprocal because the upper triangles are later compared exactly.
            const double f = A[i * n + k] * inv;
            if (f != 0.0) {
                for (int j = k + 1; j < n; ++j) {
                    A[i * n + j] += -f * A[k * n + j];
                }
            }
            x[i] -= f * x[k];
        }
    }
    // Runs from the last row upwards, since row i needs every x[j] with j > i to be final.
    for (int i = n - 1; i >= 0; --i) {
        if (A[i * n + i] == 0.0) {
            x[i] = 0;
            continue;
        }
        double s = 0;
        for (int j = i + 1; j < n; ++j) {
            s += A[i * n + j] * x[j];
        }
        x[i] = (x[i] - s) / A[i * n + i];
    }
}

TEST(SolveLinearSystem, EliminationMatchesTheColumnByColumnOrderExactly) {
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> small(-3, 3);
    for (int n : {2, 3, 4, 5, 8, 13, 40, 101}) {
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " variant=" << variant);
            Mat a0 = randomMatrix(n, n, rng);
            if (variant == 1) {
                // Small integers: many ties between pivot candidates and exact zeros.
                for (auto& v : a0) {
                    v = small(rng);
                }
            } else if (variant == 2) {
                // Singular: a repeated row makes some pivot exactly zero.
                for (int j = 0; j < n; ++j) {
                    a0[(n - 1) * n + j] = a0[j];
                }
            }
            const Mat b = randomMatrix(n, 1, rng);
            Mat aRef = a0, xRef = b;
            referenceGauss(aRef, xRef, n);
            for (bool parallel : {false, true}) {
                Mat a = a0, x(n);
                parallel ? solveLinearSystemParallel(a.data(), b.data(), x.data(), n)
                         : solveLinearSystem(a.data(), b.data(), x.data(), n);
                // Upper triangles and solutions agree; in the reference the back substitution
                // sums differently, so x is compared to rounding.
                for (int i = 0; i < n; ++i) {
                    for (int j = i; j < n; ++j) {
                        ASSERT_EQ(a[i * n + j], aRef[i * n + j]) << i << "," << j;
                    }
                }
                for (int i = 0; i < n; ++i) {
                    // Mixes an absolute and a relative bound so that large solutions are not held
                    // to an impossible one: at 1e6 the allowed difference is about 1e-3, near zero
                    // it is 1e-9.
                    EXPECT_NEAR(x[i], xRef[i], 1e-9 * (1 + std::fabs(xRef[i])));
                }
            }
        }
    }
}

TEST(SolveLinearSystemParallel, GivesBitIdenticalResultsToTheSequentialSolver) {
    std::mt19937 rng(5);
    for (int n : {1, 5, 33, 150}) {
        const Mat a0 = randomMatrix(n, n, rng);
        const Mat b = randomMatrix(n, 1, rng);
        Mat a1 = a0, a2 = a0, x1(n), x2(n);
        const bool r1 = solveLinearSystem(a1.data(), b.data(), x1.data(), n);
        const bool r2 = solveLinearSystemParallel(a2.data(), b.data(), x2.data(), n);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(x1, x2) << n;
        // Compares the whole array, including the unreduced entries below the diagonal, so both
        // solvers must have made the same row swaps.
        EXPECT_EQ(a1, a2) << n;
    }
}

// ---------------------------------------------------------------- Scaled LU

TEST(SolveLinearSystemLU, SolvesBadlyScaledSystems) {
    std::mt19937 rng(6);
    for (int n : {1, 2, 3, 6, 25}) {
        Mat a0 = randomMatrix(n, n, rng);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Rows are scaled by 1, 1e4 and 1e8 in turn; row 5, for instance, gets 1e8 because
                // 5 % 3 is 2. This happens before b is computed, so the expected solution is
                // unaffected.
                a0[i * n + j] *= std::pow(10.0, (i % 3) * 4);
            }
        }
        const Mat xTrue = randomMatrix(n, 1, rng);
        const Mat b = multiply(a0, xTrue, n);
        Mat a = a0, x(n);
        // The extra byte makes room for the shifted start: for n = 3 the routine needs 36 bytes
        // and gets bytes 1 to 36 of 37.
        std::vector<unsigned char> work(solveLinearSystemLUWorkSize(n) + 1);
        // Deliberately misaligned work area: the layout is packed.
        ASSERT_TRUE(solveLinearSystemLU(a.data(), b.data(), x.data(), n, work.data() + 1));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], xTrue[i], 1e-9) << n;
        }
    }
}

TEST(SolveLinearSystemLU, ReportsZeroRowsAndNullPointers) {
    double a[4] = {1, 2, 0, 0};
    double b[2] = {1, 1}, x[2];
    unsigned char work[64];
    EXPECT_FALSE(solveLinearSystemLU(a, b, x, 2, work));
    EXPECT_FALSE(solveLinearSystemLU(nullptr, b, x, 2, work));
    EXPECT_FALSE(solveLinearSystemLU(a, b, nullptr, 2, work));
    EXPECT_TRUE(solveLinearSystemLU(a, b, x, 0, work));
}

// ---------------------------------------------------------------- SVD

struct SvdResult {
    // Singular vectors are the rows of uT (m x m) and vT (n x n), and w has min(m, n) values.
    Mat w, uT, vT;
};

// Takes a by value because svd destroys its input when m >= n, while callers still need the
// original for the reconstruction. The fill values -1 and -7 cannot pass for results: an unwritten
// singular value is negative and an unwritten row does not have unit length.
SvdResult runSvd(Mat a, int m, int n, bool wantU = true, bool wantV = true) {
    SvdResult r;
    const int q = std::min(m, n);
    r.w.assign(q, -1);
    r.uT.assign(static_cast<std::size_t>(m) * m, -7);
    r.vT.assign(static_cast<std::size_t>(n) * n, -7);
    Mat work(2 * q);
    svd(a.data(), n, m, n, r.w.data(), wantU ? r.uT.data() : nullptr, m,
        wantV ? r.vT.data() : nullptr, n, work.data());
    return r;
}

// Checks q * q^T against the identity. For a square matrix this also proves the columns
// orthonormal.
void expectOrthonormalRows(const Mat& q, int n, double tol) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double v = 0;
            for (int k = 0; k < n; ++k) {
                v += q[i * n + k] * q[j * n + k];
            }
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, tol) << i << "," << j;
        }
    }
}

void expectReconstructs(const Mat& a, int m, int n, const SvdResult& r, double tol) {
    // Only the first min(m, n) rows of each factor enter the sum. The rows that complete a basis
    // have no singular value, so they need expectOrthonormalRows to be checked.
    const int q = std::min(m, n);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double v = 0;
            for (int k = 0; k < q; ++k) {
                v += r.w[k] * r.uT[k * m + i] * r.vT[k * n + j];
            }
            EXPECT_NEAR(v, a[i * n + j], tol) << i << "," << j;
        }
    }
}

TEST(Svd, IdentityGivesUnitValuesAndNegatedIdentityFactors) {
    const Mat id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const SvdResult r = runSvd(id, 3, 3);
    EXPECT_EQ(r.w, (Mat{1, 1, 1}));
    // Both factors are negated, so the signs cancel: -1 * 1 * -1 = 1. Comparing exactly pins the
    // sign convention, which a reconstruction alone would not notice.
    const Mat minusId = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    EXPECT_EQ(r.uT, minusId);
    EXPECT_EQ(r.vT, minusId);
}

TEST(Svd, NegativeDiagonalEntryMovesItsSignIntoARightVector) {
    const Mat a = {1, 0, 0, 0, -3, 0, 0, 0, 2};
    const SvdResult r = runSvd(a, 3, 3);
    EXPECT_NEAR(r.w[0], 3, 1e-15);
    EXPECT_NEAR(r.w[1], 2, 1e-15);
    EXPECT_NEAR(r.w[2], 1, 1e-15);
    // All values in w are positive, so -3 can only be rebuilt if one of the two vectors carries
    // the sign. It also shows that the vectors were reordered along with the values, from 1, 3, 2
    // to 3, 2, 1.
    expectReconstructs(a, 3, 3, r, 1e-15);
}

TEST(Svd, WideMatrixIsKeptAndItsLastRightVectorIsANullVector) {
    std::mt19937 rng(8);
    const Mat a = randomMatrix(2, 3, rng);
    Mat copy = a;
    const int m = 2, n = 3;
    Mat w(2), uT(4), vT(9), work(4);
    // Calls svd directly because runSvd would hide its copy of the matrix, and this test has to
    // see that copy unchanged.
    svd(copy.data(), n, m, n, w.data(), uT.data(), m, vT.data(), n, work.data());
    EXPECT_EQ(copy, a);
    SvdResult r{w, uT, vT};
    expectReconstructs(a, m, n, r, 1e-14);
    expectOrthonormalRows(uT, 2, 1e-14);
    expectOrthonormalRows(vT, 3, 1e-14);
    for (int i = 0; i < m; ++i) {
        double dot = 0;
        for (int j = 0; j < n; ++j) {
            dot += a[i * n + j] * vT[2 * n + j];
        }
        EXPECT_NEAR(dot, 0, 1e-14);
    }
}

TEST(Svd, TallMatrixGivesALeftVectorOrthogonalToItsColumns) {
    std::mt19937 rng(9);
    const Mat a = randomMatrix(3, 2, rng);
    const SvdResult r = runSvd(a, 3, 2);
    expectReconstructs(a, 3, 2, r, 1e-14);
    expectOrthonormalRows(r.uT, 3, 1e-14);
    for (int j = 0; j < 2; ++j) {
        double dot = 0;
        for (int i = 0; i < 3; ++i) {
            // Row 2 of uT is the one beyond min(m, n) = 2, found at offset 2 * 3 because uT is 3 x
            // 3, while a has a stride of 2.
            dot += a[i * 2 + j] * r.uT[2 * 3 + i];
        }
        EXPECT_NEAR(dot, 0, 1e-14);
    }
}

TEST(Svd, RandomMatricesReconstructWithOrthonormalFactorsAndMatchEigen) {
    std::mt19937 rng(10);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 4}, {4, 1},   {3, 3},   {4, 4},   {6, 3},
                                         {3, 6}, {9, 9}, {20, 20}, {50, 30}, {30, 50}, {8, 9}};
    for (auto [m, n] : sizes) {
        SCOPED_TRACE(::testing::Message() << m << "x" << n);
        const Mat a = randomMatrix(m, n, rng, -10, 10);
        const SvdResult r = runSvd(a, m, n);
        expectReconstructs(a, m, n, r, 1e-12);
        expectOrthonormalRows(r.uT, m, 1e-13);
        expectOrthonormalRows(r.vT, n, 1e-13);
        for (std::size_t i = 0; i + 1 < r.w.size(); ++i) {
            EXPECT_GE(r.w[i], r.w[i + 1]);
        }
        for (double v : r.w) {
            EXPECT_GE(v, 0.0);
        }

        eigen_oracle::DenseMatrix em(m, n);
        em.values.assign(a.begin(), a.end());
        const std::vector<double> ew = eigen_oracle::singularValues(em);
        for (std::size_t i = 0; i < r.w.size(); ++i) {
            // The error of a computed singular value scales with the largest one, not with its own
            // size, so small values are also judged against ew[0].
            EXPECT_NEAR(r.w[i], ew[i], 1e-12 * ew[0]);
        }

        // Values alone agree with the full decomposition.
        const SvdResult valuesOnly = runSvd(a, m, n, false, false);
        // Agreement is asked only to a tolerance here, so the run without vectors need not round
        // identically.
        for (std::size_t i = 0; i < r.w.size(); ++i) {
            EXPECT_NEAR(valuesOnly.w[i], r.w[i], 1e-13);
        }
    }
}

TEST(Svd, MissingWorkAreaGivesTheSameDecomposition) {
    std::mt19937 rng(16);
    const Mat a = randomMatrix(5, 4, rng);
    const SvdResult withWork = runSvd(a, 5, 4);
    Mat copy = a, w(4), uT(25), vT(16);
    svd(copy.data(), 4, 5, 4, w.data(), uT.data(), 5, vT.data(), 4, nullptr);
    // Exact equality is intended: where the scratch memory comes from must not influence the
    // arithmetic.
    EXPECT_EQ(w, withWork.w);
    EXPECT_EQ(uT, withWork.uT);
    EXPECT_EQ(vT, withWork.vT);
}

TEST(Svd, RankDeficientMatrixExposesItsNullSpace) {
    std::mt19937 rng(12);
    // 5x4 of rank 2: product of 5x2 and 2x4.
    const Mat p = randomMatrix(5, 2, rng), q = randomMatrix(2, 4, rng);
    Mat a(20, 0.0);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 2; ++k) {
                a[i * 4 + j] += p[i * 2 + k] * q[k * 4 + j];
            }
        }
    }
    const SvdResult r = runSvd(a, 5, 4);
    EXPECT_GT(r.w[1], 1e-3);
    EXPECT_LT(r.w[2], 1e-14);
    EXPECT_LT(r.w[3], 1e-14);
    // The length of a * v_k equals w_k, so the right vectors belonging to the two vanishing values
    // must be mapped to zero.
    for (int k = 2; k < 4; ++k) {
        for (int i = 0; i < 5; ++i) {
            double v = 0;
            for (int j = 0; j < 4; ++j) {
                v += a[i * 4 + j] * r.vT[k * 4 + j];
            }
            EXPECT_NEAR(v, 0, 1e-14);
        }
    }
}

TEST(Svd, ZeroMatrixGivesZeroValuesAndOrthonormalFactors) {
    const SvdResult r = runSvd(Mat(12, 0.0), 4, 3);
    for (double v : r.w) {
        EXPECT_EQ(v, 0.0);
    }
    // A tolerance of 0 demands exact unit rows, so no rounding may enter the factors of a zero
    // matrix.
    expectOrthonormalRows(r.uT, 4, 0);
    expectOrthonormalRows(r.vT, 3, 0);
}

TEST(Svd, NotANumberInputEndsWithoutReadingOutsideItsArrays) {
    Mat a = {1, 2, std::numeric_limits<double>::quiet_NaN(), 4, 5, 6, 7, 8, 9};
    const SvdResult r = runSvd(a, 3, 3);
    // runSvd fixes this size before it calls svd, so what matters is that the call comes back at
    // all. The values are not examined, because those that did not converge may be negative or not
    // finite.
    EXPECT_EQ(r.w.size(), 3u);
}

// ---------------------------------------------------------------- Pseudo-inverse

TEST(SvdBackSubstitute, PseudoInverseOfAnInvertibleMatrixIsItsInverse) {
    std::mt19937 rng(13);
    const int n = 5;
    const Mat a = randomMatrix(n, n, rng);
    const SvdResult r = runSvd(a, n, n);
    // With a null b the number of right-hand sides becomes m, so work needs m doubles (here m = n)
    // even though nb is passed as 0.
    Mat inv(n * n, 99), work(n);
    svdBackSubstitute(n, n, r.w.data(), r.uT.data(), n, r.vT.data(), n, nullptr, 0, 0, inv.data(),
                      n, work.data());
    const Mat prod = multiply(a, inv, n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(prod[i * n + j], i == j ? 1 : 0, 1e-12);
        }
    }
}

TEST(SvdBackSubstitute, SolvesLeastSquaresForOneAndSeveralRightHandSides) {
    std::mt19937 rng(14);
    const int m = 9, n = 4;
    const Mat a = randomMatrix(m, n, rng);
    const Mat xTrue = randomMatrix(n, 2, rng);
    // Consistent right-hand sides: the least-squares solution is exact.
    Mat b(m * 2, 0.0);
    for (int i = 0; i < m; ++i) {
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < n; ++k) {
                b[i * 2 + c] += a[i * n + k] * xTrue[k * 2 + c];
            }
        }
    }
    const SvdResult r = runSvd(a, m, n);
    // The work area holds one double per right-hand side, not per unknown.
    Mat x(n * 2), work(2);
    svdBackSubstitute(m, n, r.w.data(), r.uT.data(), m, r.vT.data(), n, b.data(), 2, 2, x.data(), 2,
                      work.data());
    for (int i = 0; i < n * 2; ++i) {
        EXPECT_NEAR(x[i], xTrue[i], 1e-12);
    }

    // nb = 1 reads column 1 of b with stride 2 and writes x with stride 3.
    Mat x1(3 * n, 42.0);
    // Starting at b.data() + 1 with stride 2 selects the second column. Results land at x1[0],
    // x1[3], x1[6] and x1[9], and the 42s next to them show that the stride is respected.
    svdBackSubstitute(m, n, r.w.data(), r.uT.data(), m, r.vT.data(), n, b.data() + 1, 2, 1,
                      x1.data(), 3, work.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(x1[3 * i], xTrue[i * 2 + 1], 1e-12);
        EXPECT_EQ(x1[3 * i + 1], 42.0);
    }
}

TEST(SvdBackSubstitute, ValuesAtOrBelowTheThresholdContributeNothing) {
    // The sum is 0, so the threshold is 0 as well. Equality has to count as below it, or the
    // routine would divide by zero.
    const Mat w = {0, 0};
    const Mat id = {1, 0, 0, 1};
    const Mat b = {3, 4};
    Mat x = {5, 5}, work(1);
    svdBackSubstitute(2, 2, w.data(), id.data(), 2, id.data(), 2, b.data(), 1, 1, x.data(), 1,
                      work.data());
    EXPECT_EQ(x, (Mat{0, 0}));

    // 1e-20 relative to 1 is far below 2^-51: only the first direction is used.
    const Mat w2 = {1, 1e-20};
    // The threshold is about 4.4e-16, so the second value is dropped and its component becomes 0
    // instead of 4 / 1e-20 = 4e20. The first stays 3 / 1 = 3.
    svdBackSubstitute(2, 2, w2.data(), id.data(), 2, id.data(), 2, b.data(), 1, 1, x.data(), 1,
                      work.data());
    EXPECT_EQ(x, (Mat{3, 0}));
}

}  // namespace linear_algebra_test

}  // namespace orb
