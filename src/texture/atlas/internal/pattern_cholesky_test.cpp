#include "texture/atlas/internal/pattern_cholesky.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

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

TEST(PatternCholesky, RepeatedSolvesEqualFreshSolvesToTheBit) {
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
                EXPECT_EQ(x[i], expected[i]) << "seed " << seed << " round " << round << " " << i;
            }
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

}  // namespace pattern_cholesky_test
}  // namespace orb::internal
