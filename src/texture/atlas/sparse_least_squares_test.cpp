/*
 * Checks the sparse matrix, the CHOLMOD solve and the least-squares builder against small dense
 * computations and hand-worked numbers. The random matrices come from generators with fixed seeds,
 * created inside each test, so no test depends on another or on the order they run in. Results of
 * floating-point sums are compared within a tolerance, while stored, copied or untouched values
 * must match exactly. Failure cases start from known contents and then check that a refused call
 * left them as they were.
 */
#include "texture/atlas/sparse_least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace orb {
namespace sparse_least_squares_test {

using SparseDense = std::vector<std::vector<double>>;

// Accumulates with += because a row may name a column twice. Plain assignment would keep only the
// last of the repeats and disagree with the sparse products, which add them up.
SparseDense sparseToDense(const SparseMatrix& M) {
    SparseDense d(M.rows(), std::vector<double>(M.columns(), 0.0));
    for (std::uint64_t r = 0; r < M.rows(); ++r) {
        for (const SparseEntry& e : M.row(r)) {
            d[r][e.column] += e.value;
        }
    }
    return d;
}

// Dense solve by Gaussian elimination with partial pivoting: the oracle for small systems.
std::vector<double> sparseDenseSolve(SparseDense a, std::vector<double> b) {
    // Both arguments are copies, so the elimination can work in place. The matrix must be square
    // and nonsingular: there is no check for a zero pivot, which would turn the divisions below
    // into infinities or NaNs.
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        // Swapping whole rows together with their right-hand sides keeps each equation intact, so
        // the unknowns stay in their original order and need no reordering at the end.
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            // The factor has to be taken before the inner loop, whose first step (k = c)
            // overwrites a[r][c].
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k) {
                a[r][k] -= f * a[c][k];
            }
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // Back substitution from the last unknown to the first. The test-then-decrement form visits n
    // - 1 down to 0 without wrapping the unsigned index, and does nothing for n = 0.
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k) {
            s -= a[c][k] * x[k];
        }
        x[c] = s / a[c][c];
    }
    return x;
}

// A random m x n matrix with about `perRow` entries per row, some columns repeated, unsorted.
SparseMatrix sparseRandomMatrix(std::mt19937& rng, int m, int n, int perRow) {
    SparseMatrix M(m, n);
    std::uniform_int_distribution<int> column(0, n - 1);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (int r = 0; r < m; ++r) {
        std::vector<SparseEntry> entries;
        for (int k = 0; k < perRow; ++k) {
            // Braced initialisers are evaluated left to right, so the value is drawn before the
            // column and a seed gives the same sequence of draws on each run.
            entries.push_back({value(rng), std::uint64_t(column(rng))});
        }
        // An EXPECT rather than an ASSERT, since a failing ASSERT returns without a value and this
        // function returns a matrix.
        EXPECT_TRUE(M.setRow(r, entries.data(), entries.size()));
    }
    return M;
}

TEST(SparseMatrix, AddSkipsZerosAndOutsideIndicesAndSumsInPlace) {
    SparseMatrix M(2, 3);
    // Each of these five calls has exactly one reason to be skipped: first a zero value at a valid
    // position, then a row or column just below or just past the 2 x 3 range.
    M.add(0, 1, 0.0);
    M.add(-1, 0, 1.0);
    M.add(0, -1, 1.0);
    M.add(2, 0, 1.0);
    M.add(0, 3, 1.0);
    EXPECT_EQ(M.nonZeros(), 0u);
    M.add(1, 2, 1.5);
    M.add(1, 0, 1.0);
    M.add(1, 2, 2.0);
    // The entry for column 2 was appended first and keeps position 0 when the third call raises it
    // from 1.5 to 3.5. These values are exact in binary, so plain equality holds.
    ASSERT_EQ(M.row(1).size(), 2u);
    EXPECT_EQ(M.row(1)[0].column, 2u);
    EXPECT_EQ(M.row(1)[0].value, 3.5);
    // NaN compares unequal to zero and so is stored, which brings the count to three: two entries
    // in row 1 and this one.
    M.add(0, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(M.nonZeros(), 3u);
    const SparseEntry e{1.0, 0};
    EXPECT_FALSE(M.setRow(2, &e, 1));
    M.clearRows();
    EXPECT_EQ(M.nonZeros(), 0u);
    EXPECT_EQ(M.rows(), 2u);
    M.clear();
    EXPECT_EQ(M.rows(), 0u);
    EXPECT_EQ(M.columns(), 0u);
}

TEST(SparseMatrix, ProductsAgreeWithDenseArithmetic) {
    std::mt19937 rng(7);
    const SparseMatrix M = sparseRandomMatrix(rng, 6, 4, 3);
    SparseMatrix Mt;
    transpose(M, Mt);
    ASSERT_EQ(Mt.rows(), 4u);
    ASSERT_EQ(Mt.columns(), 6u);
    for (std::uint64_t r = 0; r < Mt.rows(); ++r) {
        for (std::size_t k = 1; k < Mt.row(r).size(); ++k) {
            // Equal neighbours are allowed because a row of M that repeats a column can put two
            // entries with the same row index into one row of the transpose.
            EXPECT_LE(Mt.row(r)[k - 1].column, Mt.row(r)[k].column);
        }
    }
    const SparseDense d = sparseToDense(M);
    SparseMatrix P;
    // The function forms its first argument times its second, which must be the transpose of the
    // first. Passing Mt first therefore gives the 4 x 4 product instead of the 6 x 6 one.
    multiplyByTranspose(Mt, M, P);  // MtM, 4 x 4
    const SparseDense p = sparseToDense(P);
    std::vector<double> x = {0.5, -1.0, 2.0, 0.25}, y;
    M.multiply(x, y);
    ASSERT_EQ(y.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int r = 0; r < 6; ++r) {
                s += d[r][i] * d[r][j];
            }
            EXPECT_NEAR(p[i][j], s, 1e-12);
        }
    }
    for (int r = 0; r < 6; ++r) {
        double s = 0;
        for (int c = 0; c < 4; ++c) {
            s += d[r][c] * x[c];
        }
        EXPECT_NEAR(y[r], s, 1e-12);
    }
    // The symmetric product reads only the upper triangle of P.
    SparseMatrix upper(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
            upper.add(i, j, p[i][j]);
        }
        // For i = 0 this lands on the diagonal, where add sums it into the existing entry, so S(0,
        // 0) really grows by 1000.
        upper.add(i, 0, 1000.0);  // below the diagonal for i > 0: ignored
    }
    std::vector<double> ys;
    upper.multiplySymmetric(x, ys);
    for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 4; ++j) {
            s += p[i][j] * x[j];
        }
        // Row 0 gains 1000 * 0.5 = 500 from the enlarged diagonal; the other rows must show no
        // trace of their 1000. The tolerance is looser than above because of the larger
        // magnitudes.
        EXPECT_NEAR(ys[i], s + (i == 0 ? 1000.0 * x[0] : 0.0), 1e-9);
    }
}

TEST(SparseMatrix, WriteReadRestoresEntriesInOrder) {
    std::mt19937 rng(3);
    const SparseMatrix M = sparseRandomMatrix(rng, 5, 7, 4);
    std::stringstream file;
    ASSERT_TRUE(M.write(file));
    SparseMatrix R;
    ASSERT_TRUE(R.read(file));
    ASSERT_EQ(R.rows(), 5u);
    ASSERT_EQ(R.columns(), 7u);
    for (std::uint64_t r = 0; r < 5; ++r) {
        ASSERT_EQ(R.row(r).size(), M.row(r).size());
        for (std::size_t k = 0; k < M.row(r).size(); ++k) {
            // Order matters here as well as content: entries are compared position by position,
            // unsorted and with repeated columns left unmerged.
            EXPECT_EQ(R.row(r)[k].column, M.row(r)[k].column);
            EXPECT_EQ(R.row(r)[k].value, M.row(r)[k].value);
        }
    }
}

TEST(SparseMatrix, ReadRefusesShortOrDamagedDataAndKeepsTheMatrix) {
    std::mt19937 rng(5);
    const SparseMatrix M = sparseRandomMatrix(rng, 3, 4, 2);
    std::stringstream file;
    ASSERT_TRUE(M.write(file));
    const std::string bytes = file.str();
    // Reads into a 1 x 1 matrix that already holds an entry, so a read that changed its target
    // before failing would show up in the dimensions or the entry count.
    const auto expectRefused = [](const std::string& data, const std::string& what) {
        SCOPED_TRACE(what);
        SparseMatrix target(1, 1);
        target.add(0, 0, 9.0);
        std::istringstream in(data);
        EXPECT_FALSE(target.read(in));
        ASSERT_EQ(target.rows(), 1u);
        EXPECT_EQ(target.nonZeros(), 1u);
    };
    // Tries each proper prefix, the empty one included. The 3 x 4 matrix with two entries per row
    // takes 8 + 3 * (4 + 2 * 12) = 92 bytes, so cuts fall inside counts, columns and values as
    // well as between them.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        expectRefused(bytes.substr(0, length), "truncated to " + std::to_string(length));
    }
    // Patches one int32 in a copy of the valid bytes. The offsets follow the serialised layout: 0
    // is the row count, 4 the column count, 8 the entry count of row 0 and 12 the column of its
    // first entry.
    const auto withInt = [&](std::size_t offset, std::int32_t value) {
        std::string damaged = bytes;
        std::memcpy(&damaged[offset], &value, sizeof value);
        return damaged;
    };
    expectRefused(withInt(0, -1), "negative row count");
    expectRefused(withInt(4, -1), "negative column count");
    expectRefused(withInt(12, 4), "column just past the matrix");
    expectRefused(withInt(12, -1), "negative column");
    // The two huge counts are valid as int32 values, so they can only be refused because the
    // stream ends long before it delivers that many rows or entries.
    expectRefused(withInt(0, std::numeric_limits<std::int32_t>::max()), "huge row count");
    expectRefused(withInt(8, std::numeric_limits<std::int32_t>::max()), "huge entry count");

    SparseMatrix empty;
    // Serves as the control for the patched cases: the same offset with an allowed value must
    // still be readable.
    std::istringstream in(withInt(12, 3));  // the last column inside the matrix is fine
    EXPECT_TRUE(empty.read(in));
}

TEST(SparseMatrix, WriteReportsAFailingStream) {
    SparseMatrix M(2, 2);
    M.add(0, 0, 1.0);
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(M.write(out));
}

TEST(SolveCholesky, MatchesADenseSolveWithEntriesOutOfOrder) {
    // A banded SPD matrix whose rows list their entries in descending column order, one split in
    // two parts: CHOLMOD must still see sorted, merged columns.
    const int n = 6;
    SparseMatrix N(n, n);
    for (int i = 0; i < n; ++i) {
        std::vector<SparseEntry> row;
        for (int j = n - 1; j >= 0; --j) {
            if (std::abs(i - j) <= 2 && i != j) {
                // The value depends only on |i - j| and i + j, which makes the matrix symmetric:
                // (0, 1) and (1, 0) both get -0.5 + 0.1 = -0.4. Off-diagonal magnitudes in a row
                // sum to less than 2, far below the diagonal of 8 + i, so the matrix is positive
                // definite.
                row.push_back(
                    {-1.0 / (1 + std::abs(i - j)) + 0.1 * ((i + j) % 3), std::uint64_t(j)});
            }
        }
        row.push_back({4.0, std::uint64_t(i)});
        // One part goes to the front and the other to the back, so the repeats are separated by
        // the whole rest of the row and merging only adjacent entries of the unsorted row would
        // miss them.
        row.insert(row.begin(), {4.0 + i, std::uint64_t(i)});  // the diagonal in two parts
        ASSERT_TRUE(N.setRow(i, row.data(), row.size()));
    }
    const SparseDense dense = sparseToDense(N);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            ASSERT_EQ(dense[i][j], dense[j][i]);
        }
    }
    const std::vector<double> b = {1, -2, 3, 0.5, -1, 2};
    // x needs its full size before the call, since a solve with x of another size than N is
    // refused.
    std::vector<double> x(n, 0.0);
    ASSERT_TRUE(solveCholesky(N, x, b, false));
    const std::vector<double> expected = sparseDenseSolve(dense, b);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(x[i], expected[i], 1e-12) << i;
    }
}

TEST(SolveCholesky, RefusesBadShapesAndSingularMatrices) {
    const std::vector<double> kept = {7, 7};
    SparseMatrix wide(2, 3);
    wide.add(0, 0, 1);
    wide.add(1, 1, 1);
    std::vector<double> x = kept;
    // x and b both match the two rows, leaving the non-square shape as the reason for refusal.
    EXPECT_FALSE(solveCholesky(wide, x, {1, 1}, false));
    EXPECT_EQ(x, kept);

    struct Case {
        const char* name;
        double a, b, c;  // [[a, b], [b, c]]
        bool solvable;
    };
    // The determinants are 3, 0.001999, 0 and 0. The refused cases are singular rather than just
    // indefinite, because the simplicial LDLt factorisation may still solve a nonsingular
    // indefinite matrix.
    const Case cases[] = {{"positive definite", 2, 1, 2, true},
                          {"barely positive definite", 1, 0.999, 1, true},
                          {"singular", 1, 1, 1, false},
                          {"zero diagonal", 0, 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix N(2, 2);
        N.add(0, 0, c.a);
        N.add(0, 1, c.b);
        N.add(1, 0, c.b);
        N.add(1, 1, c.c);
        // Reset for each case, as a successful solve overwrites x and would spoil the unchanged
        // check of the next one.
        x = kept;
        EXPECT_EQ(solveCholesky(N, x, {1, 2}, false), c.solvable);
        if (!c.solvable) {
            EXPECT_EQ(x, kept);
        }
    }
    SparseMatrix outside(2, 2);
    const SparseEntry far{1.0, 5};
    // setRow accepts column 5 in a matrix of two columns, so the solve itself has to catch the bad
    // entry.
    ASSERT_TRUE(outside.setRow(0, &far, 1));
    outside.add(1, 1, 1.0);
    x = kept;
    EXPECT_FALSE(solveCholesky(outside, x, {1, 1}, false));
    EXPECT_FALSE(solveCholesky(outside, x, {1}, false));
}

TEST(SparseLeastSquares, SolvesTwoFreeVariablesWithTwoLocked) {
    SparseLeastSquares problem(3, 4);
    // Locking comes before prepare, which numbers only the variables that are free at that moment.
    problem.variable(0).locked = true, problem.variable(0).value = 1.0;
    problem.variable(3).locked = true, problem.variable(3).value = -2.0;
    problem.prepare();
    ASSERT_EQ(problem.freeCount(), 2u);
    // x1 + x0 = 4  -> x1 = 3;  2 x2 - x3 = 10 -> x2 = 4; the last names only locked variables.
    const SparseEntry e1[] = {{1.0, 1}, {1.0, 0}};
    const SparseEntry e2[] = {{2.0, 2}, {-1.0, 3}};
    const SparseEntry e3[] = {{1.0, 0}, {1.0, 3}};
    // addRow returns the right-hand side after the locked terms have moved over: 4 - 1 = 3, then
    // 10 - (-1)(-2) = 8, then 5 - 1 + 2 = 6. The third equation has no free term left, so it adds
    // a constant error and cannot shift the solution.
    EXPECT_EQ(problem.addRow(e1, 2, 4.0), 3.0);
    EXPECT_EQ(problem.addRow(e2, 2, 10.0), 8.0);
    EXPECT_EQ(problem.addRow(e3, 2, 5.0), 6.0);
    ASSERT_TRUE(problem.solve());
    EXPECT_NEAR(problem.variable(1).value, 3.0, 1e-12);
    EXPECT_NEAR(problem.variable(2).value, 4.0, 1e-12);
    EXPECT_EQ(problem.variable(0).value, 1.0);
    EXPECT_EQ(problem.variable(3).value, -2.0);
}

// The same solution whatever order the factorisation eliminates the unknowns in: CHOLMOD's own,
// ranks given per variable (reversed, all equal), or ranks of the wrong size (ignored).
TEST(SparseLeastSquares, MatchesDenseNormalEquationsWithRepeatedVariables) {
    const std::vector<std::vector<std::uint32_t>> kRanks = {
        {}, {7, 6, 5, 4, 3, 2, 1, 0}, std::vector<std::uint32_t>(8, 3), {1, 2, 3}};
    for (const std::vector<std::uint32_t>& ranks : kRanks) {
        SCOPED_TRACE(::testing::PrintToString(ranks));
        // Seeded again for each set of ranks, so all of them solve the same equations and only the
        // elimination order can differ.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        const int variables = 8, rows = 20;
        SparseLeastSquares problem(rows, variables);
        problem.variable(2).locked = true, problem.variable(2).value = 0.75;
        problem.variable(5).locked = true, problem.variable(5).value = -1.5;
        problem.setEliminationRanks(ranks);
        problem.prepare();
        // Maps a variable to its column in the dense matrix, with -1 for the locked variables 2
        // and 5. It must be kept in step with the locks set above.
        const std::vector<int> freeOf = {0, 1, -1, 2, 3, -1, 4, 5};
        SparseDense A(rows, std::vector<double>(6, 0.0));
        std::vector<double> b(rows);
        for (int r = 0; r < rows; ++r) {
            std::vector<SparseEntry> entries;
            double rhs = value(rng);
            b[r] = rhs;
            for (int k = 0; k < 4; ++k) {
                // Since 5 and 8 share no factor, the four variables of a row are distinct: row 0
                // uses 0, 5, 2 and 7. The only repeat is the one added on purpose after the loop.
                const int j = (r * 3 + k * 5) % variables;
                const double a = value(rng);
                entries.push_back({a, std::uint64_t(j)});
                if (freeOf[j] >= 0) {
                    A[r][freeOf[j]] += a;
                } else {
                    b[r] -= a * problem.variable(j).value;
                }
            }
            entries.push_back(entries.front());  // a variable named twice adds up
            // The dense side has to count the repeat too. Row 0 doubles the coefficient of free
            // variable 0, while row 6 starts with locked variable 2 and subtracts its term from b
            // twice.
            const int j = int(entries.front().column);
            if (freeOf[j] >= 0) {
                A[r][freeOf[j]] += entries.front().value;
            } else {
                b[r] -= entries.front().value * problem.variable(j).value;
            }
            EXPECT_NEAR(problem.addRow(entries.data(), entries.size(), rhs), b[r], 1e-15);
        }
        ASSERT_TRUE(problem.solve());
        // With 20 equations for 6 unknowns no exact solution is expected, so the reference is the
        // least-squares minimum, found by solving AtA x = Atb densely.
        SparseDense ata(6, std::vector<double>(6, 0.0));
        std::vector<double> atb(6, 0.0);
        for (int r = 0; r < rows; ++r) {
            for (int i = 0; i < 6; ++i) {
                atb[i] += A[r][i] * b[r];
                for (int j = 0; j < 6; ++j) {
                    ata[i][j] += A[r][i] * A[r][j];
                }
            }
        }
        const std::vector<double> expected = sparseDenseSolve(ata, atb);
        for (int j = 0; j < variables; ++j) {
            if (freeOf[j] >= 0) {
                EXPECT_NEAR(problem.variable(j).value, expected[freeOf[j]], 1e-10) << j;
            }
        }
    }
}

TEST(SparseLeastSquares, FailedSolveKeepsTheValuesOfPrepare) {
    struct Case {
        const char* name;
        int extraRows;  // equations added beyond the declared count
        // Adds the equation x1 = 2 and leaves x1 a free variable; nothing is locked in this test.
        bool pinSecond;
    };
    // x0 - x1 = 1 alone leaves the pair free to slide (singular); pinning x1 fixes it.
    const Case cases[] = {{"singular", 0, false},
                          {"determined", 0, true},
                          {"one equation more than declared", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseLeastSquares problem(2, 2);
        problem.variable(0).value = 0.5;
        problem.variable(1).value = 0.25;
        problem.prepare();
        // Alone, this equation gives AtA = [[1, -1], [-1, 1]] with determinant 0. Adding the pin
        // makes it [[1, -1], [-1, 2]] with determinant 1, and the solution is x1 = 2, x0 = 3.
        const SparseEntry diff[] = {{1.0, 0}, {-1.0, 1}};
        const SparseEntry pin[] = {{1.0, 1}};
        (void)problem.addRow(diff, 2, 1.0);
        if (c.pinSecond) {
            (void)problem.addRow(pin, 1, 2.0);
        }
        // The extra equation agrees with the pin already added, so the system stays solvable and
        // the refusal comes purely from exceeding the two declared rows.
        for (int k = 0; k < c.extraRows; ++k) {
            (void)problem.addRow(pin, 1, 2.0);
        }
        const bool expected = c.pinSecond && c.extraRows == 0;
        EXPECT_EQ(problem.solve(), expected);
        if (expected) {
            EXPECT_NEAR(problem.variable(0).value, 3.0, 1e-12);
            EXPECT_NEAR(problem.variable(1).value, 2.0, 1e-12);
        } else {
            // These are the values set before prepare, which the free variables keep after a
            // failed solve.
            EXPECT_EQ(problem.variable(0).value, 0.5);
            EXPECT_EQ(problem.variable(1).value, 0.25);
        }
    }
}

TEST(SparseLeastSquares, RefusesUnknownVariables) {
    SparseLeastSquares problem(1, 2);
    problem.prepare();
    // Index 2 is the first one outside a problem of two variables. addRow returns only a
    // right-hand side, so a refused equation is reported later, by solve.
    const SparseEntry unknown[] = {{1.0, 0}, {1.0, 2}};
    (void)problem.addRow(unknown, 2, 1.0);
    EXPECT_FALSE(problem.solve());
}

}  // namespace sparse_least_squares_test

}  // namespace orb
