#include "numeric/sturm_roots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace orb {
namespace sturm_roots_test {

std::vector<double> fromRoots(const std::vector<double>& roots) {
    std::vector<double> p = {1};
    for (double root : roots) {
        std::vector<double> q(p.size() + 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i) {
            q[i + 1] += p[i];
            q[i] -= root * p[i];
        }
        p = q;
    }
    return p;
}

TEST(SturmRoots, FindsDistinctRootsInAscendingOrder) {
    struct Case {
        const char* name;
        std::vector<double> coefficients;
        std::vector<double> roots;
        double tolerance;
    };
    const Case cases[] = {
        {"x^2 - 1", {-1, 0, 1}, {-1, 1}, 1e-12},
        {"(x-1)(x-2)(x-3)", {-6, 11, -6, 1}, {1, 2, 3}, 1e-12},
        {"trailing zeros dropped", {-6, 11, -6, 1, 0, 0}, {1, 2, 3}, 1e-12},
        {"no real root", {1, 0, 1}, {}, 0},
        {"double root", {1, -2, 1}, {1}, 1e-6},
        {"linear", {-2, 1}, {2}, 1e-12},
        {"linear through zero", {0, 1}, {0}, 1e-12},
        {"beyond the bracket", {2e40, -1}, {}, 0},
        {"ten roots",
         fromRoots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         1e-9},
        {"mixed signs", fromRoots({-3.5, -0.25, 0.125, 7}), {-3.5, -0.25, 0.125, 7}, 1e-10},
        {"triple and simple", fromRoots({2, 2, 2, -1}), {-1, 2}, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[12];
        for (double& r : roots) {
            r = 12345;
        }
        const int n = solvePolynomialSturm(c.coefficients.data(),
                                           static_cast<int>(c.coefficients.size()), roots);
        ASSERT_EQ(static_cast<int>(c.roots.size()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c.roots[i], roots[i], c.tolerance) << "root " << i;
        }
        if (n == 0) {
            EXPECT_EQ(12345, roots[0]);
        }
    }
}

TEST(SturmRoots, ZeroConstantAndEmptyPolynomialsHaveNoRoots) {
    const double zeros[3] = {0, 0, 0};
    const double constant[1] = {5};
    double r[4];
    EXPECT_EQ(0, solvePolynomialSturm(zeros, 3, r));
    EXPECT_EQ(0, solvePolynomialSturm(constant, 1, r));
    EXPECT_EQ(0, solvePolynomialSturm(zeros, 0, r));
    EXPECT_EQ(0, solvePolynomialSturm(zeros, -3, r));
}

// The sequence holds degree 11 at most; a larger degree used to run past its fixed array.
TEST(SturmRoots, RefusesDegreesAboveElevenWithoutTouchingRoots) {
    const auto p12 = fromRoots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    double roots[16];
    for (double& r : roots) {
        r = -7;
    }
    EXPECT_EQ(0, solvePolynomialSturm(p12.data(), static_cast<int>(p12.size()), roots));
    for (double r : roots) {
        EXPECT_EQ(-7, r);
    }
    std::vector<double> p30(31, 1.0);
    EXPECT_EQ(0, solvePolynomialSturm(p30.data(), 31, roots));

    SturmPolynomial sequence[kSturmSequenceSize];
    EXPECT_EQ(-1, buildSturmSequence(12, sequence));
    EXPECT_EQ(-1, buildSturmSequence(0, sequence));
    EXPECT_EQ(0, countSignChanges(40, sequence, 0.5));
    int a = 9, b = 9;
    EXPECT_EQ(0, countRealRoots(-1, sequence, &a, &b));
    EXPECT_EQ(0, a);
    EXPECT_EQ(0, b);
}

// Also a case where a bisection midpoint (2.5 = (0 + 5) / 2) is exactly a root: that root belongs
// to the interval above the midpoint and must not be reported for the one below.
TEST(SturmRoots, DegreeElevenIsSolvedEvenWithARootOnABisectionMidpoint) {
    const std::vector<double> want = {-5, -4, -3, -2, -1, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    const auto p = fromRoots(want);
    double roots[11];
    ASSERT_EQ(11, solvePolynomialSturm(p.data(), static_cast<int>(p.size()), roots));
    for (int i = 0; i < 11; ++i) {
        EXPECT_NEAR(want[i], roots[i], 1e-8);
    }
}

TEST(SturmRoots, NonFiniteCoefficientsNeverWriteMoreThanTheDegree) {
    const double c[4] = {1, NAN, -3, 1};
    double roots[4] = {0, 0, 0, 77};
    const int n = solvePolynomialSturm(c, 4, roots);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 3);
    EXPECT_EQ(77, roots[3]);
}

TEST(SturmRoots, SequenceCountsMatchSturmTheorem) {
    SturmPolynomial sequence[kSturmSequenceSize];
    const auto p = fromRoots({-2, 0.5, 3});
    sequence[0].degree = 3;
    for (int i = 0; i <= 3; ++i) {
        sequence[0].coefficients[i] = p[i];
    }
    const int np = buildSturmSequence(3, sequence);
    ASSERT_GE(np, 1);
    int atMinus = 0, atPlus = 0;
    EXPECT_EQ(3, countRealRoots(np, sequence, &atMinus, &atPlus));
    // Roots in (a, b] = changes(a) − changes(b).
    EXPECT_EQ(1, countSignChanges(np, sequence, -3) - countSignChanges(np, sequence, 0));
    EXPECT_EQ(2, countSignChanges(np, sequence, 0) - countSignChanges(np, sequence, 4));
    EXPECT_EQ(3, countSignChanges(np, sequence, -3) - countSignChanges(np, sequence, 3.5));
}

// x^3 - x has the sequence x^3 - x, x^2 - 1/3, x, 1/3 (worked by hand from the remainders). At 0
// the first and third members are exactly 0, at -1 and 1 the first is. A zero counts as a change
// when it comes first in a pair, which makes the count at x the number of roots at x or above:
// the count just left of x. Skipping zeros, or counting them in every pair, gives other counts.
TEST(SturmRoots, ExactZerosInTheSequenceCountAsTheValuesJustLeftOfThem) {
    SturmPolynomial sequence[kSturmSequenceSize];
    sequence[0].degree = 3;
    sequence[0].coefficients[1] = -1;
    sequence[0].coefficients[3] = 1;
    const int np = buildSturmSequence(3, sequence);
    ASSERT_EQ(np, 3);
    EXPECT_EQ(sequence[2].degree, 1);
    EXPECT_EQ(sequence[2].coefficients[0], 0);
    EXPECT_EQ(sequence[2].coefficients[1], 1);
    EXPECT_EQ(sequence[3].degree, 0);
    EXPECT_NEAR(sequence[3].coefficients[0], 1.0 / 3, 1e-15);
    struct Case {
        double x;
        int changes;  // roots of x^3 - x at x or above
    };
    const Case kCases[] = {{-2, 3}, {-1, 3}, {-0.5, 2}, {0, 2}, {0.5, 1}, {1, 1}, {2, 0}};
    for (const Case& c : kCases) {
        EXPECT_EQ(countSignChanges(np, sequence, c.x), c.changes) << "at " << c.x;
    }
    // The solver's first bracket [-1, 1] starts on a root, and the middle member vanishes at
    // the root 0.
    const double p[4] = {0, -1, 0, 1};
    double roots[3] = {9, 9, 9};
    ASSERT_EQ(solvePolynomialSturm(p, 4, roots), 3);
    EXPECT_EQ(roots[0], -1);
    EXPECT_NEAR(roots[1], 0, 1e-14);
    EXPECT_NEAR(roots[2], 1, 1e-14);
}

TEST(SturmRoots, RegulaFalsiNeedsASignChange) {
    const double c[3] = {-2, 0, 1};  // x² − 2
    double root = 0;
    EXPECT_FALSE(regulaFalsiRoot(2, c, 2, 3, &root));
    EXPECT_EQ(0, root);
    ASSERT_TRUE(regulaFalsiRoot(2, c, 0, 3, &root));
    EXPECT_NEAR(std::sqrt(2.0), root, 1e-13);
    EXPECT_DOUBLE_EQ(-1.0, evaluatePolynomial(2, c, 1.0));
}

TEST(SturmRoots, RandomDegreeTenPolynomialsAreSolved) {
    std::srand(4242);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> want;
        for (int i = 0; i < 10; ++i) {
            want.push_back(-10 + 2 * i + std::rand() / double(RAND_MAX) * 1.5);
        }
        const auto p = fromRoots(want);
        double roots[10];
        ASSERT_EQ(10, solvePolynomialSturm(p.data(), 11, roots));
        for (int i = 0; i < 10; ++i) {
            EXPECT_NEAR(want[i], roots[i], 1e-6 * (1 + std::fabs(want[i])));
        }
    }
}

}  // namespace sturm_roots_test

}  // namespace orb
