/*
 * Checks the block containers on small hand-worked layouts and the kernels against plain loops
 * written out in the tests. Random inputs come from generators with fixed seeds, so a failing case
 * comes back on the next run. Most random comparisons allow 1e-12, but the inner sizes with
 * dedicated kernels are also compared bit for bit. Error cases check the exact message, and failed
 * inversions must leave their input unchanged.
 */
#include "alignment/bundle/block_sparse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orb {
namespace block_sparse_test {

// The generator is taken by reference so that successive calls give different blocks. Values stay
// between -1 and 1, which keeps an absolute tolerance of 1e-12 meaningful.
std::vector<double> randomValues(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(n);
    for (double& x : v) {
        x = u(rng);
    }
    return v;
}

TEST(BlockVector, ResizeKeepsValuesAndBuildsOffsets) {
    BlockVector v;
    // The empty block in the middle must repeat offset 2 without shifting its neighbours.
    v.resize({2, 0, 3});
    EXPECT_EQ(v.offsets, (std::vector<std::uint64_t>{0, 2, 2, 5}));
    EXPECT_EQ(v.size, 5u);
    ASSERT_NE(v.data, nullptr);
    v.values[1] = 7;
    // The new block is appended, so the older positions keep their meaning: index 1 still lies in
    // block 0, and index 5 is the single zero-filled value of block 3.
    v.resize({2, 0, 3, 1});
    EXPECT_EQ(v.values[1], 7);
    EXPECT_EQ(v.values[5], 0);
    EXPECT_EQ(v.blockLength(3), 1u);
}

TEST(BlockVector, EmptySizeListHasOneOffsetAndNoData) {
    BlockVector v;
    v.resize({});
    EXPECT_EQ(v.offsets, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(v.size, 0u);
    EXPECT_EQ(v.data, nullptr);
}

TEST(BlockSparseMatrix, DenseAndSparsePatternsAgree) {
    const std::vector<std::uint64_t> sizes = {2, 3, 1};
    // Read as three rows, 1 0 1, 0 1 1 and 0 0 1: an upper triangle with block (0, 1) left out.
    const std::vector<unsigned char> dense = {1, 0, 1, 0, 1, 1, 0, 0, 1};
    BlockSparseMatrix a, b;
    a.setPattern(sizes, sizes, dense);
    // Spelling out the nested vector type selects the sparse overload.
    b.setPattern(sizes, sizes, std::vector<std::vector<std::uint64_t>>{{0, 2}, {1, 2}, {2}});
    EXPECT_EQ(a.blockOffsets, b.blockOffsets);
    EXPECT_EQ(a.colIndex, b.colIndex);
    EXPECT_EQ(a.rowStart, b.rowStart);
    EXPECT_EQ(a.rowStart, (std::vector<std::uint64_t>{0, 2, 4, 5}));
    // 2x2 + 2x1 + 3x3 + 3x1 + 1x1 values.
    EXPECT_EQ(a.values.size(), 4u + 2 + 9 + 3 + 1);
    const BlockRef r = a.block(1, 2);
    EXPECT_EQ(r.rows, 3u);
    EXPECT_EQ(r.cols, 1u);
    // Row 1 starts at entry 2, which is column 1, so column 2 is entry 3. Its offset is 4 + 2 + 9
    // = 15.
    EXPECT_EQ(r.data, a.values.data() + a.blockOffsets[3]);
}

TEST(BlockSparseMatrix, BlocksOutsideThePatternHaveSizesButNoData) {
    BlockSparseMatrix m;
    m.setPattern({2, 3}, {2, 3}, std::vector<std::vector<std::uint64_t>>{{0, 1}, {1}});
    const BlockRef lower = m.block(1, 0);  // only (0, 1) is stored
    EXPECT_EQ(lower.rows, 3u);
    EXPECT_EQ(lower.cols, 2u);
    EXPECT_EQ(lower.data, nullptr);
    // The mirrored block is stored, which shows that the null above comes from the pattern and not
    // from the sizes.
    EXPECT_NE(m.block(0, 1).data, nullptr);
}

TEST(BlockSparseMatrix, SparsePatternRejectsUnsortedColumns) {
    BlockSparseMatrix m;
    // Column 0 after column 1 breaks the ascending order. The empty list for the second row is
    // valid in itself.
    EXPECT_THROW(m.setPattern({1, 1}, {1, 1}, std::vector<std::vector<std::uint64_t>>{{1, 0}, {}}),
                 std::invalid_argument);
    // With two block columns the valid indices are 0 and 1, so 2 is just out of range.
    EXPECT_THROW(m.setPattern({1, 1}, {1, 1}, std::vector<std::vector<std::uint64_t>>{{2}, {}}),
                 std::invalid_argument);
}

// Every kernel against the plain definition on random blocks of several shapes.
TEST(BlockKernels, MatchTheirDefinitions) {
    std::mt19937 rng(3);
    // Inner size 2 takes the dedicated path of matrix_add_ABt and 3 that of matrix_sub_ABt; 1 and
    // 5 run the general loops in both.
    for (const std::size_t k : {1u, 2u, 3u, 5u}) {
        for (const std::size_t r : {1u, 3u}) {
            // Together with r this covers wide, tall and square results, so the diagonal
            // correction has to stop at the shorter side.
            for (const std::size_t c : {2u, 3u}) {
                const auto A = randomValues(r * k, rng), B = randomValues(c * k, rng);
                auto M = randomValues(r * c, rng);
                // Starting from random values rather than zeros shows that the kernel accumulates
                // into M.
                auto expected = M;
                for (std::size_t i = 0; i < r; ++i) {
                    for (std::size_t j = 0; j < c; ++j) {
                        double s = 0;
                        for (std::size_t q = 0; q < k; ++q) {
                            s += A[i * k + q] * B[j * k + q];
                        }
                        // The factor 1.5 applies to the product only, never to what M held before,
                        // and off-diagonal entries get the plain sum.
                        expected[i * c + j] += (i == j ? 1.5 : 1.0) * s;
                    }
                }
                matrix_add_ABt(M.data(), r, c, A.data(), r, k, B.data(), c, k, 1.5);
                for (std::size_t i = 0; i < M.size(); ++i) {
                    EXPECT_NEAR(M[i], expected[i], 1e-12);
                }
                // Starts from the reference values, not from the kernel's output, so an error in
                // the addition cannot carry over into the subtraction check.
                auto M2 = expected;
                matrix_sub_ABt(M2.data(), r, c, A.data(), r, k, B.data(), c, k);
                for (std::size_t i = 0; i < r; ++i) {
                    for (std::size_t j = 0; j < c; ++j) {
                        double s = 0;
                        for (std::size_t q = 0; q < k; ++q) {
                            s += A[i * k + q] * B[j * k + q];
                        }
                        EXPECT_NEAR(M2[i * c + j], expected[i * c + j] - s, 1e-12);
                    }
                }
            }
        }
        // Vectors: y += A b, y -= A b, y = A b, y -= A^T b with A of 3 x k.
        const auto A = randomValues(3 * k, rng);
        // b has one entry per column of A for the products A b, while b3 has one per row for A^T
        // b.
        const auto b = randomValues(k, rng), b3 = randomValues(3, rng);
        auto y = randomValues(3, rng);
        std::vector<double> Ab(3, 0.0), Atb(k, 0.0);
        // One pass builds both references: Ab[i] sums along row i of A, and Atb[q] sums down
        // column q.
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t q = 0; q < k; ++q) {
                Ab[i] += A[i * k + q] * b[q];
                Atb[q] += A[i * k + q] * b3[i];
            }
        }
        // Each kernel gets its own copy of y, so the three results stay independent.
        auto y1 = y, y2 = y, y3 = y;
        vector_add_Ab(y1.data(), 3, A.data(), 3, k, b.data(), k);
        vector_sub_Ab(y2.data(), 3, A.data(), 3, k, b.data(), k);
        vector_mul_Ab(y3.data(), 3, A.data(), 3, k, b.data(), k);
        auto z = randomValues(k, rng);
        auto z1 = z;
        vector_sub_Atb(z1.data(), k, A.data(), 3, k, b3.data(), 3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(y1[i], y[i] + Ab[i], 1e-12);
            EXPECT_NEAR(y2[i], y[i] - Ab[i], 1e-12);
            // The old y is absent from the expected value, because vector_mul_Ab must overwrite
            // the random contents it was given.
            EXPECT_NEAR(y3[i], Ab[i], 1e-12);
        }
        for (std::size_t q = 0; q < k; ++q) {
            EXPECT_NEAR(z1[q], z[q] - Atb[q], 1e-12);
        }
    }
}

// Values of mixed magnitudes and signs, so that the order of each sum shows in its last bits.
std::vector<double> mixedValues(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-30, 30);
    std::vector<double> v(n);
    for (double& x : v) {
        // Scaling by a power of two from 2^-30 to 2^30 changes only the exponent, so the random
        // digits are kept while the terms of one sum can differ by many orders of magnitude.
        x = std::ldexp(u(rng), e(rng));
    }
    return v;
}

// The reduced system's two hot cases, M += A B^T with two inner columns and M -= A B^T with three,
// give the bits of the plain loops (each value summed in column order, then added or subtracted)
// for every block shape, even and odd column counts alike, so that alignments repeat bit for bit
// whichever form the processor runs.
TEST(BlockKernels, CommonInnerSizesGiveThePlainLoopsBitForBit) {
    std::mt19937 rng(5);
    for (std::size_t r = 1; r <= 4; ++r) {
        for (std::size_t c = 1; c <= 7; ++c) {
            // Adds the block shape to any failure reported inside this iteration, since the value
            // index alone does not identify it.
            SCOPED_TRACE(::testing::Message() << r << " x " << c);
            const auto A2 = mixedValues(r * 2, rng), B2 = mixedValues(c * 2, rng);
            const auto A3 = mixedValues(r * 3, rng), B3 = mixedValues(c * 3, rng);
            const auto M = mixedValues(r * c, rng);
            // All four copies start from the same M, so any differing bit comes from the
            // arithmetic.
            auto added = M, subtracted = M, plainAdded = M, plainSubtracted = M;
            // The diagonal factor is left at 1.0, so no second addition touches the diagonal and
            // the plain loop below is the whole reference.
            matrix_add_ABt(added.data(), r, c, A2.data(), r, 2, B2.data(), c, 2);
            matrix_sub_ABt(subtracted.data(), r, c, A3.data(), r, 3, B3.data(), c, 3);
            for (std::size_t i = 0; i < r; ++i) {
                for (std::size_t j = 0; j < c; ++j) {
                    // The right-hand side is summed in full before it reaches M. Adding the two
                    // products to M one after the other would round differently.
                    plainAdded[i * c + j] += A2[2 * i] * B2[2 * j] + A2[2 * i + 1] * B2[2 * j + 1];
                    plainSubtracted[i * c + j] -= A3[3 * i] * B3[3 * j] +
                                                  A3[3 * i + 1] * B3[3 * j + 1] +
                                                  A3[3 * i + 2] * B3[3 * j + 2];
                }
            }
            for (std::size_t i = 0; i < r * c; ++i) {
                // Comparing bit patterns is stricter than comparing doubles, for which 0.0 and
                // -0.0 are equal.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(added[i]),
                          std::bit_cast<std::uint64_t>(plainAdded[i]))
                    << "add, value " << i;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(subtracted[i]),
                          std::bit_cast<std::uint64_t>(plainSubtracted[i]))
                    << "sub, value " << i;
            }
        }
    }
}

TEST(BlockKernels, MulABtWithSquareB) {
    const double A[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    // A diagonal B scales the columns of A by 1, 2 and 3, so the second row 4, 5, 6 becomes 4, 10,
    // 18.
    const double B[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    double M[6] = {};
    matrix_mul_ABt(M, 2, 3, A, 2, 3, B, 3, 3);
    const double expected[6] = {1, 4, 9, 4, 10, 18};
    for (int i = 0; i < 6; ++i) {
        // Small integers are exact in double arithmetic, so no tolerance is needed.
        EXPECT_EQ(M[i], expected[i]);
    }
}

TEST(BlockKernels, WrongDimensionsThrowWithTheKernelName) {
    double a[16] = {}, b[16] = {}, m[16] = {};
    struct Case {
        const char* message;
        // The lambdas below capture nothing, which is what lets them convert to a plain function
        // pointer. Their parameters are the output first, then the two inputs.
        void (*call)(double*, double*, double*);
    };
    // Each entry breaks the kernel's size rules in some way: a mismatched inner size, an output of
    // the wrong length, a block that is not square. The 5 x 5 inversion names 25 values although
    // the buffers hold 16, which works because the size check comes before any read.
    const Case cases[] = {
        {"matrix_add_ABt: wrong dimensions",
         [](double* m, double* a, double* b) { matrix_add_ABt(m, 2, 2, a, 2, 3, b, 2, 2); }},
        {"matrix_sub_ABt: wrong dimensions",
         [](double* m, double* a, double* b) { matrix_sub_ABt(m, 3, 2, a, 2, 2, b, 2, 2); }},
        {"matrix_mul_ABt: wrong dimensions",
         [](double* m, double* a, double* b) { matrix_mul_ABt(m, 2, 2, a, 2, 2, b, 2, 3); }},
        {"vector_add_Ab: wrong dimensions",
         [](double* m, double* a, double* b) { vector_add_Ab(m, 2, a, 3, 2, b, 2); }},
        {"vector_sub_Ab: wrong dimensions",
         [](double* m, double* a, double* b) { vector_sub_Ab(m, 3, a, 3, 2, b, 3); }},
        {"vector_mul_Ab: wrong dimensions",
         [](double* m, double* a, double* b) { vector_mul_Ab(m, 3, a, 3, 2, b, 1); }},
        {"vector_sub_Atb: wrong dimensions",
         [](double* m, double* a, double* b) { vector_sub_Atb(m, 3, a, 3, 2, b, 3); }},
        {"matrix_invert: wrong dimensions",
         [](double* m, double*, double*) { (void)matrix_invert(m, 5, 5); }},
        {"matrix_invert: wrong dimensions",
         [](double* m, double*, double*) { (void)matrix_invert(m, 2, 3); }},
    };
    for (const Case& c : cases) {
        try {
            c.call(m, a, b);
            // Reached only when the kernel returned normally. The failure is recorded without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(MatrixInvert, InvertsOneToFourRowsInPlace) {
    std::mt19937 rng(5);
    for (std::size_t n = 1; n <= 4; ++n) {
        auto A = randomValues(n * n, rng);
        // The shift moves the diagonal from around zero to between 2 and 4, while the other
        // entries stay within 1 in size.
        for (std::size_t d = 0; d < n; ++d) {
            A[d * n + d] += 3;  // well conditioned
        }
        // The original is kept because the check multiplies it by the inverse and expects the
        // identity.
        auto inv = A;
        // Stops the test on failure, since inv would then still hold A and every product check
        // after it would fail as well.
        ASSERT_TRUE(matrix_invert(inv.data(), n, n));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0;
                for (std::size_t q = 0; q < n; ++q) {
                    s += A[i * n + q] * inv[q * n + j];
                }
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << n;
            }
        }
    }
    // A null pointer is allowed here because size 0 returns before A is read.
    EXPECT_TRUE(matrix_invert(nullptr, 0, 0));
}

TEST(MatrixInvert, SingularBlocksAreReportedAndLeftUntouched) {
    // One singular block per size: a zero, a determinant of 1 * 4 - 2 * 2 = 0, a second row that
    // is twice the first, and four equal rows.
    std::vector<std::vector<double>> singular = {
        {0}, {1, 2, 2, 4}, {1, 2, 3, 2, 4, 6, 1, 1, 1}, std::vector<double>(16, 1.0)};
    for (auto& A : singular) {
        const auto copy = A;
        // Recovers the side length from the number of values: 1, 4, 9 or 16.
        const std::size_t n = A.size() == 1 ? 1 : (A.size() == 4 ? 2 : (A.size() == 9 ? 3 : 4));
        EXPECT_FALSE(matrix_invert(A.data(), n, n)) << n;
        // Exact equality is intended, because a refused block must not be written at all.
        EXPECT_EQ(A, copy);
    }
}

}  // namespace block_sparse_test

}  // namespace orb
