/*
 * Checks the closed-form solvers in two ways: tables of fixed coefficients with known roots, and
 * random polynomials built from chosen roots. The tables compare slot by slot, so they pin the
 * order in which the formulas write roots as well as the values. The random tests sort or search
 * for the nearest root instead, and also evaluate the polynomial at each result. Output arrays are
 * often prefilled with 99 or 7 so that a slot left unwritten can be told from a written one.
 */
#include "numeric/polynomial_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace orb {
namespace polynomial_roots_test {

// Absolute tolerance for the fixed tables; the random tests use looser bounds of their own.
constexpr double kTol = 1e-9;

// Compares in order, without sorting. The count is asserted first, and a mismatch leaves this
// helper at once, so expected is not read past its end.
void expectRoots(const std::vector<double>& expected, const double* got, int count) {
    ASSERT_EQ(static_cast<int>(expected.size()), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(expected[i], got[i], kTol) << "root " << i;
    }
}

// Horner's scheme from the highest power down. For {-6, 11, -6, 1} at x = 2, f runs 1, -4, 3, 0,
// so 2 is a root.
double evalAscending(const std::vector<double>& c, double x) {
    double f = 0;
    for (int i = static_cast<int>(c.size()) - 1; i >= 0; --i) {
        f = f * x + c[i];
    }
    return f;
}

TEST(PolynomialRoots, QuadraticWritesRootsInFormulaOrder) {
    struct Case {
        double a, b;
        std::vector<double> roots;
    };
    // For a = -3, b = 2 the halved coefficient is -1.5 and the discriminant 2.25 - 2 = 0.25,
    // giving 0.5 + 1.5 = 2 and then 1.5 - 0.5 = 1. A NaN fails both comparisons of the
    // discriminant and ends with no roots.
    const Case cases[] = {
        {-3, 2, {2, 1}}, {2, 1, {-1}}, {0, 1, {}}, {0, -4, {2, -2}}, {NAN, 1, {}},
    };
    for (const auto& c : cases) {
        double r[2] = {99, 99};
        SCOPED_TRACE(c.a);
        expectRoots(c.roots, r, solveQuadratic(r, c.a, c.b));
    }
}

TEST(PolynomialRoots, CubicHandlesMonicGeneralAndDegenerateForms) {
    struct Case {
        std::vector<double> coefficients;
        int result;
        std::vector<double> slots;  // expected leading slots (all written ones)
    };
    // Rows with three coefficients use the monic form, rows with four the general one. The order
    // 1, 3, 2 comes from the three cosine angles: here r = 0, so they are 30, 150 and 270 degrees.
    // The row {1, 2, 1, 0} is (x + 1)², which counts one root but writes -1 into two slots.
    const Case cases[] = {
        {{-6, 11, -6}, 3, {1, 3, 2}},
        {{-1, 0, 0, 1}, 1, {1, 0, 0}},
        {{2, -3, 1, 0}, 2, {1, 2, 0}},
        {{1, 2, 1, 0}, 1, {-1, -1, 0}},
        {{4, 2, 0, 0}, 1, {-2, 0, 0}},
        {{0, 0, 0, 0}, -1, {0, 0, 0}},
        {{5, 0, 0, 0}, 0, {0, 0, 0}},
        {{1, 0, 1, 0}, 0, {0, 0, 0}},
        // 2·x³ − 12·x² + 22·x − 12 = 2·(x − 1)(x − 2)(x − 3).
        {{-12, 22, -12, 2}, 3, {1, 3, 2}},
    };
    for (const auto& c : cases) {
        double r[3] = {99, 99, 99};
        const int n = solveCubic(c.coefficients.data(), static_cast<int>(c.coefficients.size()), r);
        ASSERT_EQ(c.result, n) << c.coefficients[0];
        // Runs over all three slots and not just the n roots, so the zeros written to unused slots
        // are checked too.
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_NEAR(c.slots[i], r[i], kTol) << "slot " << i;
        }
    }
}

TEST(PolynomialRoots, CubicRefusesOtherCountsAndNullPointers) {
    const double c[5] = {1, 2, 3, 4, 5};
    // The 7s must survive all four calls: a refused call may not touch the output.
    double r[3] = {7, 7, 7};
    EXPECT_EQ(0, solveCubic(c, 2, r));
    EXPECT_EQ(0, solveCubic(c, 5, r));
    EXPECT_EQ(0, solveCubic(nullptr, 3, r));
    EXPECT_EQ(0, solveCubic(c, 3, nullptr));
    EXPECT_EQ(7, r[0]);
    EXPECT_EQ(7, r[1]);
    EXPECT_EQ(7, r[2]);
}

// A degenerate quadratic with a zero root used to divide 0 by 0.
TEST(PolynomialRoots, CubicDegenerateQuadraticWithZeroRootIsFinite) {
    const double xSquaredPlusX[4] = {0, 1, 1, 0};
    double r[3];
    ASSERT_EQ(2, solveCubic(xSquaredPlusX, 4, r));
    std::vector<double> got(r, r + 2);
    // The solver writes c0/q first, here 0 / -1, and then -1, so sorting is needed before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_DOUBLE_EQ(-1, got[0]);
    EXPECT_DOUBLE_EQ(0, got[1]);

    // 3x² makes both the discriminant and q zero, which takes the branch that avoids dividing by
    // q. Two slots are set but one root is counted.
    const double xSquared[4] = {0, 0, 3, 0};
    ASSERT_EQ(1, solveCubic(xSquared, 4, r));
    EXPECT_EQ(0, r[0]);
    EXPECT_EQ(0, r[1]);
}

// A triple root makes the cosine formula's argument 0/0; it must still give the root.
TEST(PolynomialRoots, CubicTripleRootIsFinite) {
    // Here q = r = 0, so all three angles are scaled by 0 and each root is just the shift, 3 times
    // one third. The triple root counts as three.
    const double c[4] = {-1, 3, -3, 1};  // (x − 1)³
    double r[3];
    ASSERT_EQ(3, solveCubic(c, 4, r));
    for (double v : r) {
        EXPECT_NEAR(1.0, v, 1e-12);
    }
}

TEST(PolynomialRoots, CubicRandomRootsAreRecovered) {
    std::srand(12345);
    for (int trial = 0; trial < 200; ++trial) {
        double x[3];
        for (double& v : x) {
            // Uniform between -10 and 10.
            v = (std::rand() / double(RAND_MAX) - 0.5) * 20;
        }
        // Vieta's formulas for a monic cubic, constant term first: roots 1, 2, 3 give -6, 11, -6.
        const double c[3] = {-x[0] * x[1] * x[2], x[0] * x[1] + x[1] * x[2] + x[0] * x[2],
                             -(x[0] + x[1] + x[2])};
        double r[3];
        ASSERT_EQ(3, solveCubic(c, 3, r));
        std::vector<double> want(x, x + 3), got(r, r + 3);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        for (int i = 0; i < 3; ++i) {
            // Close roots are ill-conditioned; compare the residual as well as the value.
            EXPECT_NEAR(0, evalAscending({c[0], c[1], c[2], 1}, got[i]), 1e-7);
            EXPECT_NEAR(want[i], got[i], 1e-4);
        }
    }
}

TEST(PolynomialRoots, QuarticFollowsEachBranch) {
    struct Case {
        const char* name;
        std::vector<double> coefficients;
        std::vector<double> roots;
    };
    // The first row is x⁴ - 5x² + 4, a quadratic in x² with solutions 4 and 1, so the roots come
    // as the pairs 2, -2 and 1, -1. The roots 1 to 4 mirror each other around 2.5 and likewise
    // come out in pairs: 4, 1, then 3, 2.
    const Case cases[] = {
        {"biquadratic", {4, 0, -5, 0}, {2, -2, 1, -1}},
        {"no real root", {1, 0, 0, 0}, {}},
        {"zero constant", {0, -1, 0, 0}, {1, 0}},
        {"Ferrari", {24, -50, 35, -10}, {4, 1, 3, 2}},
        {"general leading", {48, -100, 70, -20, 2}, {4, 1, 3, 2}},
        {"two real roots", {-1, 0, 0, 0}, {1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double r[4] = {99, 99, 99, 99};
        const int n =
            solvePolynomialRoots(c.coefficients.data(), static_cast<int>(c.coefficients.size()), r);
        expectRoots(c.roots, r, n);
    }
}

TEST(PolynomialRoots, QuarticWithZeroLeadingCoefficientIsTheCubic) {
    const double c[5] = {-6, 11, -6, 1, 0};
    double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
    const int na = solvePolynomialRoots(c, 5, a);
    const int nb = solveCubic(c, 4, b);
    ASSERT_EQ(nb, na);
    for (int i = 0; i < 3; ++i) {
        // Exact equality holds because the quartic solver hands the same array to solveCubic when
        // the leading coefficient is 0.
        EXPECT_EQ(b[i], a[i]);
    }
    const double zero[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(-1, solvePolynomialRoots(zero, 5, a));
}

TEST(PolynomialRoots, QuarticRefusesOtherCounts) {
    const double c[6] = {1, 2, 3, 4, 5, 6};
    double r[4] = {7, 7, 7, 7};
    // Three coefficients are a valid monic cubic for solveCubic, but this function takes only 4 or
    // 5.
    EXPECT_EQ(0, solvePolynomialRoots(c, 3, r));
    EXPECT_EQ(0, solvePolynomialRoots(c, 6, r));
    EXPECT_EQ(0, solvePolynomialRoots(nullptr, 4, r));
    EXPECT_EQ(7, r[0]);
}

TEST(PolynomialRoots, QuarticRandomRootsAreRecovered) {
    std::srand(777);
    int tested = 0;
    for (int trial = 0; trial < 300; ++trial) {
        double x[4];
        for (double& v : x) {
            v = (std::rand() / double(RAND_MAX) - 0.5) * 10;
        }
        // Monic polynomial from its roots (ascending coefficients).
        std::vector<double> p = {1};
        for (double root : x) {
            // Multiplies p by (x - root): each term moves up one power and also subtracts root
            // times itself in place. From {1}, root 2 gives {-2, 1}, then root 3 gives {6, -5, 1}.
            std::vector<double> q(p.size() + 1, 0.0);
            for (size_t i = 0; i < p.size(); ++i) {
                q[i + 1] += p[i];
                q[i] -= root * p[i];
            }
            p = q;
        }
        double r[4];
        // p holds five values, but its last is exactly 1, so count 4 passes the rest as a monic
        // quartic. Random roots are practically never symmetric about their mean, so this goes
        // through the resolvent cubic.
        const int n = solvePolynomialRoots(p.data(), 4, r);
        if (n == 0) {
            continue;  // rounding may push a Ferrari square-root argument below zero
        }
        ++tested;
        // Losing just one pair of roots is a failure; only an empty result is skipped above.
        ASSERT_EQ(4, n);
        for (int i = 0; i < 4; ++i) {
            double best = 1e300;
            for (double v : x) {
                best = std::min(best, std::fabs(v - r[i]));
            }
            EXPECT_LT(best, 1e-5);
            EXPECT_NEAR(0, evalAscending(p, r[i]), 1e-7);
        }
    }
    // Allows at most 19 of the 300 trials to be skipped, so the test cannot pass by skipping its
    // way through.
    EXPECT_GT(tested, 280);
}

}  // namespace polynomial_roots_test

}  // namespace orb
