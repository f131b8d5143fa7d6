/*
 * Checks the size, stride and sharing rules of DynamicMatrix, then the transpose of a padded view
 * and the inverse of random matrices. The inverse is judged by multiplying it with its source, so
 * no expected values are stored.
 */
#include "numeric/dynamic_matrix.h"

#include <gtest/gtest.h>

#include <random>

namespace orb {
namespace dynamic_matrix_test {

DynamicMatrix randomSquare(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-1, 1);
    DynamicMatrix m(n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // The added 2 puts each diagonal entry between 1 and 3, away from zero. The product
            // test needs invertible matrices, as invertMatrix does not report a singular one.
            m(r, c) = d(rng) + (r == c ? 2.0 : 0.0);
        }
    }
    return m;
}

TEST(DynamicMatrix, FreshMatrixHasStrideEqualToWidth) {
    DynamicMatrix m(3, 2);
    EXPECT_EQ(m.width, 3u);
    EXPECT_EQ(m.height, 2u);
    EXPECT_EQ(m.stride, 3u);
    EXPECT_NE(m.data, nullptr);
    const DynamicMatrix empty;
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_TRUE(empty.buffer.empty());
}

TEST(DynamicMatrix, ResizeToTheSameSizeKeepsTheData) {
    DynamicMatrix m(2, 2);
    m(1, 1) = 42;
    const double* before = m.data;
    m.resize(2, 2);
    EXPECT_EQ(m.data, before);
    EXPECT_EQ(m(1, 1), 42);
    // Four elements again, but in another shape, so the resize must still take effect.
    m.resize(4, 1);
    EXPECT_EQ(m.stride, 4u);
    EXPECT_EQ(m.height, 1u);
    // One zero size is enough to empty the matrix; the 5 is not kept.
    m.resize(0, 5);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_TRUE(m.buffer.empty());
}

TEST(DynamicMatrix, CopiesShareStorageUntilResized) {
    DynamicMatrix a(2, 2);
    a(0, 0) = 1;
    DynamicMatrix b = a;
    EXPECT_EQ(a.buffer.useCount(), 2);
    b(0, 0) = 5;
    EXPECT_EQ(a(0, 0), 5);
    // Resizing moves b to storage of its own, which leaves a as the only holder with its value
    // intact.
    b.resize(3, 3);
    EXPECT_EQ(a.buffer.useCount(), 1);
    EXPECT_EQ(a(0, 0), 5);
}

TEST(TransposeMatrix, ExchangesRowsAndColumnsOfAStridedView) {
    // Each row holds three values and two of padding, marked -1, which would show up in the result
    // if the stride were ignored.
    double storage[2 * 5] = {1, 2, 3, -1, -1, 4, 5, 6, -1, -1};
    const MatrixView v{3, 2, 5, storage};
    const DynamicMatrix t = transposeMatrix(v);
    ASSERT_EQ(t.width, 2u);
    ASSERT_EQ(t.height, 3u);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(t(c, r), storage[r * 5 + c]);
        }
    }
    EXPECT_EQ(transposeMatrix(MatrixView{}).data, nullptr);
}

TEST(InvertMatrix, ProductWithTheInverseIsTheIdentity) {
    std::mt19937 rng(3);
    for (int n : {1, 2, 5, 12}) {
        const DynamicMatrix a = randomSquare(n, rng);
        const DynamicMatrix inv = invertMatrix(a);
        ASSERT_EQ(inv.width, static_cast<std::uint64_t>(n));
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                double v = 0;
                for (int k = 0; k < n; ++k) {
                    v += a(r, k) * inv(k, c);
                }
                EXPECT_NEAR(v, r == c ? 1 : 0, 1e-12);
            }
        }
    }
}

TEST(InvertMatrix, NonSquareOrEmptyViewsGiveAnEmptyMatrix) {
    // The contents are undefined, but the shape check returns before any element is read.
    DynamicMatrix a(3, 2);
    EXPECT_EQ(invertMatrix(a).data, nullptr);
    EXPECT_EQ(invertMatrix(MatrixView{}).width, 0u);
    EXPECT_EQ(invertMatrix(MatrixView{2, 2, 2, nullptr}).data, nullptr);
}

}  // namespace dynamic_matrix_test

}  // namespace orb
