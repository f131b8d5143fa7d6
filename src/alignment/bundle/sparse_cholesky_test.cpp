#include "alignment/bundle/sparse_cholesky.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "alignment/bundle/internal/cholmod_matrix.h"
#include "numeric/linear_algebra.h"

namespace orb {
namespace sparse_cholesky_test {

// A random symmetric positive definite matrix over the given block sizes whose pattern leaves the
// block pairs with (i + j) % 3 == 1 empty; returned dense (n x n) and as its upper block triangle.
struct TestMatrix {
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> start;
    std::size_t n = 0;
    std::vector<double> dense;
    BlockSparseMatrix sparse;
};

TestMatrix makeMatrix(const std::vector<std::uint64_t>& sizes, unsigned seed, double diagonal) {
    TestMatrix t;
    t.sizes = sizes;
    t.start.push_back(0);
    for (const auto s : sizes) {
        t.start.push_back(t.start.back() + s);
    }
    t.n = t.start.back();
    const std::size_t blocks = sizes.size();
    auto blockOf = [&](std::size_t k) {
        std::size_t b = 0;
        while (t.start[b + 1] <= k) {
            ++b;
        }
        return b;
    };
    auto stored = [](std::size_t i, std::size_t j) { return i == j || (i + j) % 3 != 1; };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    t.dense.assign(t.n * t.n, 0.0);
    for (std::size_t r = 0; r < t.n; ++r) {
        for (std::size_t c = r; c < t.n; ++c) {
            if (!stored(blockOf(r), blockOf(c))) {
                continue;
            }
            const double v = r == c ? diagonal + u(rng) : 0.3 * u(rng);
            t.dense[r * t.n + c] = t.dense[c * t.n + r] = v;
        }
    }
    std::vector<std::vector<std::uint64_t>> columns(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        for (std::size_t j = i; j < blocks; ++j) {
            if (stored(i, j)) {
                columns[i].push_back(j);
            }
        }
    }
    t.sparse.setPattern(sizes, sizes, columns);
    for (std::size_t i = 0; i < blocks; ++i) {
        for (const auto j : columns[i]) {
            BlockRef b = t.sparse.block(i, j);
            for (std::uint64_t r = 0; r < b.rows; ++r) {
                for (std::uint64_t c = 0; c < b.cols; ++c) {
                    b.data[r * b.cols + c] = t.dense[(t.start[i] + r) * t.n + t.start[j] + c];
                }
            }
        }
    }
    return t;
}

TEST(SparseCholesky, SolvesLikeADenseCholesky) {
    const TestMatrix t = makeMatrix({3, 2, 4, 1, 3, 6}, 1, 8.0);
    std::vector<double> b(t.n), x(t.n, 0.0);
    for (std::size_t k = 0; k < t.n; ++k) {
        b[k] = 0.5 * static_cast<double>(k) - 2;
    }
    ASSERT_TRUE(solveCholmod(t.sparse, b.data(), x.data()));
    std::vector<double> A = t.dense, bb = b, expected(t.n);
    ASSERT_TRUE(choleskySolve(A.data(), bb.data(), expected.data(), static_cast<int>(t.n)));
    for (std::size_t k = 0; k < t.n; ++k) {
        EXPECT_NEAR(x[k], expected[k], 1e-12);
    }
}

TEST(SparseCholesky, KeptAnalysisGivesTheSameResultsAsAFreshOne) {
    SparseCholesky kept;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const TestMatrix t = makeMatrix({3, 2, 4, 1}, seed, 6.0 + seed);
        std::vector<double> b(t.n, 1.0), x1(t.n), x2(t.n);
        ASSERT_TRUE(kept.solve(t.sparse, b.data(), x1.data()));
        ASSERT_TRUE(solveCholmod(t.sparse, b.data(), x2.data()));
        EXPECT_EQ(x1, x2) << seed;
    }
}

TEST(SparseCholesky, NotPositiveDefiniteFails) {
    TestMatrix t = makeMatrix({2, 3}, 4, 0.0);
    std::fill(t.sparse.values.begin(), t.sparse.values.end(), 0.0);
    std::vector<double> b(t.n, 1.0), x(t.n, 42.0);
    EXPECT_FALSE(solveCholmod(t.sparse, b.data(), x.data()));
    EXPECT_EQ(x[0], 42.0);
    // The kept analysis recovers on the next, valid matrix.
    SparseCholesky kept;
    EXPECT_FALSE(kept.solve(t.sparse, b.data(), x.data()));
    const TestMatrix good = makeMatrix({2, 3}, 4, 5.0);
    EXPECT_TRUE(kept.solve(good.sparse, b.data(), x.data()));
}

TEST(SparseCholesky, CovarianceBlocksMatchTheDenseInverse) {
    const TestMatrix t = makeMatrix({3, 2, 4, 1}, 7, 6.0);
    BlockSparseMatrix K;
    K.setPattern(t.sizes, t.sizes, std::vector<std::vector<std::uint64_t>>{{0, 2}, {}, {2}, {3}});
    ASSERT_TRUE(computeCovariance(t.sparse, K));
    // Dense inverse column by column with the dense Cholesky factor.
    std::vector<double> F = t.dense;
    ASSERT_TRUE(choleskyDecompose(F.data(), static_cast<int>(t.n), false));
    std::vector<double> inverse(t.n * t.n);
    for (std::size_t c = 0; c < t.n; ++c) {
        std::vector<double> e(t.n, 0.0), x(t.n);
        e[c] = 1;
        ASSERT_TRUE(choleskySubstitute(F.data(), e.data(), static_cast<int>(t.n), false, x.data()));
        for (std::size_t r = 0; r < t.n; ++r) {
            inverse[r * t.n + c] = x[r];
        }
    }
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 2}, {3, 3}}) {
        const BlockRef b = K.block(i, j);
        ASSERT_NE(b.data, nullptr);
        for (std::uint64_t r = 0; r < b.rows; ++r) {
            for (std::uint64_t c = 0; c < b.cols; ++c) {
                EXPECT_NEAR(b.data[r * b.cols + c],
                            inverse[(t.start[i] + r) * t.n + t.start[j] + c], 1e-12);
            }
        }
    }
}

// A matrix whose block row sizes and block column sizes differ pairwise, though their totals
// agree, would make the entry count and the fill disagree: it is refused, nothing is written
// beyond the matrix.
TEST(SparseCholesky, InconsistentBlockSizesAreRefused) {
    BlockSparseMatrix S;
    S.setPattern({2, 1}, {1, 2}, std::vector<std::vector<std::uint64_t>>{{0, 1}, {1}});
    std::fill(S.values.begin(), S.values.end(), 1.0);
    std::vector<double> b(3, 1.0), x(3, 0.0);
    EXPECT_FALSE(solveCholmod(S, b.data(), x.data()));
    BlockSparseMatrix K = S;
    EXPECT_FALSE(computeCovariance(S, K));

    cholmod_common common;
    internal::startCholmod(&common);
    EXPECT_EQ(internal::toCholmodSparse(S, &common), nullptr);
    // A block offset past the values and unsorted columns are refused as well.
    TestMatrix t = makeMatrix({2, 2, 2}, 2, 5.0);  // stores (0,0) (0,2) (1,1) (1,2) (2,2)
    BlockSparseMatrix broken = t.sparse;
    broken.blockOffsets.back() = broken.values.size();
    EXPECT_EQ(internal::toCholmodSparse(broken, &common), nullptr);
    broken = t.sparse;
    std::swap(broken.colIndex[0], broken.colIndex[1]);
    EXPECT_EQ(internal::toCholmodSparse(broken, &common), nullptr);
    cholmod_sparse* A = internal::toCholmodSparse(t.sparse, &common);
    ASSERT_NE(A, nullptr);
    // A 2-block of size s contributes s (s + 1) / 2 entries, the upper block all of its own.
    EXPECT_EQ(static_cast<int*>(A->p)[A->ncol], 3 + 4 + 3 + 4 + 3);
    cholmod_free_sparse(&A, &common);
    cholmod_finish(&common);
}

// A system large enough for CHOLMOD's supernodes of many columns (where it would open OpenMP teams
// of its own) solves as a dense Cholesky does, and every entry point, on success and on failure,
// leaves the caller's OpenMP nesting setting as it found it.
TEST(SparseCholesky, LargeSupernodesSolveAndLeaveTheCallersOpenMpSetting) {
    const int before = omp_get_max_active_levels();
    omp_set_max_active_levels(2);
    const TestMatrix t = makeMatrix(std::vector<std::uint64_t>(60, 4), 11, 120.0);
    std::vector<double> b(t.n), x(t.n, 0.0);
    for (std::size_t k = 0; k < t.n; ++k) {
        b[k] = 0.25 * static_cast<double>(k % 7) - 1;
    }
    SparseCholesky kept;
    ASSERT_TRUE(kept.solve(t.sparse, b.data(), x.data()));
    EXPECT_EQ(omp_get_max_active_levels(), 2);
    std::vector<double> A = t.dense, bb = b, expected(t.n);
    ASSERT_TRUE(choleskySolve(A.data(), bb.data(), expected.data(), static_cast<int>(t.n)));
    for (std::size_t k = 0; k < t.n; ++k) {
        ASSERT_NEAR(x[k], expected[k], 1e-12) << k;
    }
    TestMatrix indefinite = t;
    indefinite.sparse.block(0, 0).data[0] = -1.0;
    EXPECT_FALSE(kept.solve(indefinite.sparse, b.data(), x.data()));
    EXPECT_EQ(omp_get_max_active_levels(), 2);
    BlockSparseMatrix K;
    K.setPattern(
        t.sizes, t.sizes,
        std::vector<std::vector<std::uint64_t>>(t.sizes.size(), std::vector<std::uint64_t>{}));
    EXPECT_TRUE(computeCovariance(t.sparse, K));
    EXPECT_FALSE(computeCovariance(indefinite.sparse, K));
    EXPECT_EQ(omp_get_max_active_levels(), 2);
    omp_set_max_active_levels(before);
}

TEST(SparseCholesky, CovarianceWithoutBlocksCostsNoSolve) {
    const TestMatrix t = makeMatrix({2, 2}, 9, 5.0);
    BlockSparseMatrix K;
    K.setPattern(t.sizes, t.sizes, std::vector<std::vector<std::uint64_t>>{{}, {}});
    EXPECT_TRUE(computeCovariance(t.sparse, K));
    EXPECT_TRUE(K.values.empty());
}

}  // namespace sparse_cholesky_test

}  // namespace orb
