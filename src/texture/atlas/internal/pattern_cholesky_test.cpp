#include "texture/atlas/internal/pattern_cholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "foundation/cpu_features.h"
#include "texture/atlas/sparse_least_squares.h"

namespace orb::internal {
namespace pattern_cholesky_test {

// A random sparse symmetric matrix made diagonally dominant (positive definite): its lower
// triangle as the pattern solver takes it and the whole matrix as solveCholesky takes it.
struct Symmetric {
    std::vector<std::int32_t> start{0}, rows;
    std::vector<double> values;
    SparseMatrix whole;
};

Symmetric randomSymmetric(std::uint32_t seed, int n, double diagonal) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::bernoulli_distribution present(0.15);
    Symmetric s;
    s.whole.resize(std::uint64_t(n), std::uint64_t(n));
    for (int j = 0; j < n; ++j) {
        for (int r = j; r < n; ++r) {
            if (r != j && !present(random)) {
                continue;
            }
            const double v = r == j ? diagonal + value(random) : value(random);
            s.rows.push_back(r);
            s.values.push_back(v);
            s.whole.add(j, r, v);
            if (r != j) {
                s.whole.add(r, j, v);
            }
        }
        s.start.push_back(std::int32_t(s.rows.size()));
    }
    return s;
}

// New values on one pattern at every solve: each solve agrees with a fresh solve of the same
// matrix, and solving the same values again gives the same bits.
TEST(PatternCholesky, RepeatedSolvesAgreeWithFreshSolves) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Symmetric first = randomSymmetric(seed, 60, 20.0);
        PatternCholesky solver;
        ASSERT_TRUE(solver.analyze(first.start, first.rows));
        std::mt19937 random(seed + 100);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        // New values on the same pattern at every round, as the Newton steps bring them.
        for (int round = 0; round < 3; ++round) {
            Symmetric s = randomSymmetric(seed, 60, 20.0 + round);
            std::vector<double> b(60);
            for (double& v : b) {
                v = value(random);
            }
            std::vector<double> expected(60, 0.0), x(60, 0.0);
            ASSERT_TRUE(solveCholesky(s.whole, expected, b, false));
            ASSERT_TRUE(solver.solve(s.values, b, x));
            for (int i = 0; i < 60; ++i) {
                EXPECT_NEAR(x[i], expected[i], 1e-13 * (1.0 + std::fabs(expected[i])))
                    << "seed " << seed << " round " << round << " " << i;
            }
            std::vector<double> again(60, 0.0);
            ASSERT_TRUE(solver.solve(s.values, b, again));
            EXPECT_EQ(again, x);
        }
    }
}

TEST(PatternCholesky, RefusesMalformedPatternsWrongSizesAndSingularMatrices) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> start, rows;
    };
    const Case kCases[] = {
        {"no columns", {}, {}},
        {"first start not zero", {1, 2}, {0, 1}},
        {"last start not the entry count", {0, 1, 1}, {0, 1}},
        {"row above the diagonal", {0, 1, 2}, {0, 0}},
        {"row outside the matrix", {0, 1, 2}, {0, 2}},
        {"rows not ascending", {0, 2, 3}, {1, 0, 1}},
        {"starts going back", {0, 2, 1}, {0, 1}},
    };
    for (const Case& c : kCases) {
        PatternCholesky solver;
        EXPECT_FALSE(solver.analyze(c.start, c.rows)) << c.what;
        std::vector<double> x{7.0, 7.0};
        EXPECT_FALSE(solver.solve({1.0, 1.0}, {1.0, 1.0}, x)) << c.what;
        EXPECT_EQ(x, (std::vector<double>{7.0, 7.0})) << c.what;
    }
    PatternCholesky solver;
    ASSERT_TRUE(solver.analyze({0, 2, 3}, {0, 1, 1}));
    std::vector<double> x{7.0, 7.0};
    EXPECT_FALSE(solver.solve({1.0, 0.5}, {1.0, 1.0}, x)) << "a value missing";
    EXPECT_FALSE(solver.solve({1.0, 0.5, 1.0}, {1.0}, x)) << "b too short";
    // [[1, 1], [1, 1]] is singular.
    EXPECT_FALSE(solver.solve({1.0, 1.0, 1.0}, {1.0, 1.0}, x)) << "singular";
    EXPECT_EQ(x, (std::vector<double>{7.0, 7.0}));
    ASSERT_TRUE(solver.solve({2.0, 1.0, 2.0}, {3.0, 3.0}, x));
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 1.0, 1e-12);
}

// The 5-point Laplacian of an n x n grid plus `shift` on the diagonal, its lower triangle in
// compressed columns: large and banded enough for CHOLMOD to choose the supernodal factorisation.
Symmetric gridLaplacian(int n, double shift) {
    Symmetric s;
    const int size = n * n;
    s.whole.resize(std::uint64_t(size), std::uint64_t(size));
    for (int j = 0; j < size; ++j) {
        const int x = j % n, y = j / n;
        for (const int r : {j, x + 1 < n ? j + 1 : -1, y + 1 < n ? j + n : -1}) {
            if (r < 0) {
                continue;
            }
            const double v = r == j ? 4.0 + shift : -1.0;
            s.rows.push_back(r);
            s.values.push_back(v);
            s.whole.add(j, r, v);
            if (r != j) {
                s.whole.add(r, j, v);
            }
        }
        s.start.push_back(std::int32_t(s.rows.size()));
    }
    return s;
}

// The largest |S x - b| over the rows.
double residual(const Symmetric& s, const std::vector<double>& x, const std::vector<double>& b) {
    std::vector<double> y;
    s.whole.multiply(x, y);
    double largest = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        largest = std::max(largest, std::fabs(y[i] - b[i]));
    }
    return largest;
}

std::vector<double> randomVector(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> b(n);
    for (double& v : b) {
        v = value(random);
    }
    return b;
}

// The supernodal factorisation (on processors with AVX) solves as the simplicial one does, and a
// factor refactorised in place gives the same bits as the first factorisation of the same values.
constexpr PatternCholesky::Solves kBothForms[] = {PatternCholesky::Solves::repeated,
                                                  PatternCholesky::Solves::once};

TEST(PatternCholesky, SupernodalSolvesAgreeWithFreshSolvesAndRepeatToTheBit) {
    const Symmetric s = gridLaplacian(120, 0.01);
    const std::vector<double> b = randomVector(14400, 3);
    for (const PatternCholesky::Solves form : kBothForms) {
        SCOPED_TRACE(form == PatternCholesky::Solves::once ? "once" : "repeated");
        PatternCholesky solver(form);
        ASSERT_TRUE(solver.analyze(s.start, s.rows));
        EXPECT_EQ(solver.supernodal(), (cpuFeatures() & kCpuAvx) != 0);
        std::vector<double> expected(14400, 0.0), first(14400, 0.0), x(14400, 0.0);
        ASSERT_TRUE(solveCholesky(s.whole, expected, b, false));
        ASSERT_TRUE(solver.solve(s.values, b, first));
        for (int i = 0; i < 14400; ++i) {
            EXPECT_NEAR(first[i], expected[i], 1e-9 * (1.0 + std::fabs(expected[i]))) << i;
        }
        // Other values on the same pattern in between, then the first ones again.
        const Symmetric shifted = gridLaplacian(120, 1.0);
        ASSERT_TRUE(solver.solve(shifted.values, b, x));
        EXPECT_LT(residual(shifted, x, b), 1e-12);
        ASSERT_TRUE(solver.solve(s.values, b, x));
        EXPECT_EQ(x, first);
    }
}

// An order given by the caller is only postordered: any permutation of the unknowns solves the
// system; a list that is no permutation of them is refused and leaves nothing analysed.
TEST(PatternCholesky, GivenOrdersSolveAndMalformedOrdersAreRefused) {
    const Symmetric s = gridLaplacian(12, 0.5);
    const std::vector<double> b = randomVector(144, 5);
    std::vector<std::int32_t> reversed(144), shuffled(144);
    std::iota(reversed.rbegin(), reversed.rend(), 0);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
    for (const auto& order : {reversed, shuffled}) {
        for (const PatternCholesky::Solves form : kBothForms) {
            PatternCholesky solver(form);
            ASSERT_TRUE(solver.analyze(s.start, s.rows, order));
            std::vector<double> x(144, 0.0);
            ASSERT_TRUE(solver.solve(s.values, b, x));
            EXPECT_LT(residual(s, x, b), 1e-12);
        }
    }
    std::vector<std::int32_t> repeated = shuffled, outside = shuffled;
    repeated[7] = repeated[8];
    outside[3] = 144;
    const std::vector<std::int32_t> shortList(shuffled.begin(), shuffled.end() - 1);
    for (const auto& order : {repeated, outside, shortList}) {
        PatternCholesky solver;
        EXPECT_FALSE(solver.analyze(s.start, s.rows, order));
        std::vector<double> x(144, 7.0);
        EXPECT_FALSE(solver.solve(s.values, b, x));
        EXPECT_EQ(x, std::vector<double>(144, 7.0));
    }
}

// A nonsingular matrix that is not positive definite stops the supernodal LLt at a pivot; the
// simplicial LDLt in the same order still solves it, as the simplicial solve did before. A
// singular one fails both ways and leaves x as it was.
TEST(PatternCholesky, IndefiniteMatrixFallsBackToLdltAndSingularOneFails) {
    Symmetric s = gridLaplacian(120, 0.01);
    // Row 7000's diagonal turned negative: one negative eigenvalue, no zero one.
    s.values[std::size_t(s.start[7000])] = -3.0;
    s.whole.add(7000, 7000, -7.01);
    const std::vector<double> b = randomVector(14400, 4);
    for (const PatternCholesky::Solves form : kBothForms) {
        PatternCholesky solver(form);
        ASSERT_TRUE(solver.analyze(s.start, s.rows));
        std::vector<double> x(14400, 0.0);
        ASSERT_TRUE(solver.solve(s.values, b, x));
        EXPECT_LT(residual(s, x, b), 1e-9);
    }
    // The 1 x 1 blocks [[1, 1], [1, 1]] of a block diagonal matrix: singular.
    Symmetric singular;
    for (int j = 0; j < 14400; ++j) {
        singular.rows.push_back(j);
        if (j % 2 == 0) {
            singular.rows.push_back(j + 1);
        }
        singular.start.push_back(std::int32_t(singular.rows.size()));
    }
    PatternCholesky failing;
    ASSERT_TRUE(failing.analyze(singular.start, singular.rows));
    std::vector<double> kept(14400, 7.0);
    EXPECT_FALSE(failing.solve(std::vector<double>(singular.rows.size(), 1.0), b, kept));
    EXPECT_EQ(kept, std::vector<double>(14400, 7.0));
}

}  // namespace pattern_cholesky_test
}  // namespace orb::internal
