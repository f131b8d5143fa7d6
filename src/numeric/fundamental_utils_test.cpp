/*
 * Checks the epipolar lines, the algebraic error, the fit with a fixed epipole, the iterative
 * refinement and the recovery of focal lengths against hand-computed numbers, synthetic scenes and
 * an independent solver. Matrices are nine doubles in row order and satisfy p2ᵀ·F·p1 = 0, with p1
 * in the first image and p2 in the second. Synthetic pairs come from makePairs, whose result
 * carries the true matrix as well as the points. A fundamental matrix has no fixed scale or sign,
 * so estimates are compared with the truth up to scale, while the unit norm is tested separately.
 */
#include "numeric/fundamental_utils.h"

#include "numeric/fundamental_eight_point.h"
#include "numeric/fundamental_refine.h"
#include "numeric/testing/eigen_oracle.h"  // Eigen: the oracle of the constrained algebraic fit
#include "numeric/testing/fundamental_test_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orb {
namespace fundamental_utils_test {

using fundamental_scene::frobenius;
using fundamental_scene::makePairs;

// Design rows (x2·x1, x2·y1, x2, y2·x1, y2·y1, y2, x1, y1, 1) of the selected pairs.
std::vector<double> designRows(const fundamental_scene::Pairs& s) {
    std::vector<double> rows;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x1 = s.points1[2 * i], y1 = s.points1[2 * i + 1];
        const double x2 = s.points2[2 * i], y2 = s.points2[2 * i + 1];
        // The order matches a row-major F, so the dot product of a row with F is p2ᵀ·F·p1. For p1
        // = (1, 0), p2 = (0, 1) the row is (0, 0, 0, 1, 0, 1, 1, 0, 1), which picks F[3] + F[5] +
        // F[6] + F[8].
        rows.insert(rows.end(), {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1});
    }
    return rows;
}

// F is deliberately not symmetric, so swapping it with its transpose changes the result. For (2,
// -1) the first entry is 1·2 - 2 + 3 = 3 with F, but 1·2 - 4 + 7 = 5 with the transpose. The
// inputs are small integers and halves, which doubles hold exactly, hence EXPECT_EQ.
TEST(EpipolarLines, AreTheProductsWithTheMatrixAndItsTranspose) {
    const double F[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    struct Case {
        double x, y;
        double second[3], first[3];
    };
    const Case cases[] = {
        {2, -1, {3, 9, 16}, {5, 7, 10}},
        {0, 0, {3, 6, 10}, {7, 8, 10}},
        {0.5, 4, {11.5, 28, 45.5}, {23.5, 29, 35.5}},
    };
    for (const auto& c : cases) {
        double line[3];
        epipolarLineInSecondImage(F, line, c.x, c.y);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(c.second[k], line[k]);
        }
        epipolarLineInFirstImage(F, line, c.x, c.y);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(c.first[k], line[k]);
        }
    }
}

TEST(EpipolarLines, PassThroughTheExactPartners) {
    const auto s = makePairs(1, 20, 0, 0);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x1 = s.points1[2 * i], y1 = s.points1[2 * i + 1];
        const double x2 = s.points2[2 * i], y2 = s.points2[2 * i + 1];
        double l[3];
        epipolarLineInSecondImage(s.F, l, x1, y1);
        // Dividing by the length of the line's normal (l[0], l[1]) turns the constraint value into
        // a distance in image units, so the tolerance does not depend on the scale of F.
        EXPECT_NEAR(0, (l[0] * x2 + l[1] * y2 + l[2]) / std::hypot(l[0], l[1]), 1e-9);
        epipolarLineInFirstImage(s.F, l, x2, y2);
        EXPECT_NEAR(0, (l[0] * x1 + l[1] * y1 + l[2]) / std::hypot(l[0], l[1]), 1e-9);
    }
}

TEST(FundamentalAlgebraicError, SumsTheSquaredConstraintOverTheSelectedPairs) {
    const double F[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    // p2ᵀ·F·p1 = 27, 10 and 46 for the three pairs.
    const double points1[6] = {1, 0, 0, 0, 1, 1};
    const double points2[6] = {0, 1, 0, 0, 1, 1};
    // The byte 7 checks that a non-zero mask entry other than 1 still selects its pair.
    const unsigned char firstAndLast[3] = {1, 0, 7};
    const unsigned char none[3] = {0, 0, 0};
    struct Case {
        const char* name;
        std::int32_t n;
        const unsigned char* mask;
        double error;
    };
    // The unmasked sum is 27² + 10² + 46² = 729 + 100 + 2116 = 2945; dropping the middle pair
    // leaves 2845. Empty selections and a negative count give exactly 0.
    const Case cases[] = {
        {"all pairs", 3, nullptr, 2945},      {"masked", 3, firstAndLast, 2845},
        {"mask selects nothing", 3, none, 0}, {"no pairs", 0, nullptr, 0},
        {"negative count", -4, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, fundamentalAlgebraicError(F, points1, points2, c.n, c.mask)) << c.name;
    }

    const auto s = makePairs(2, 30, 0, 0);
    double G[9];
    const double norm = frobenius(s.F);
    for (int k = 0; k < 9; ++k) {
        // The error grows with the square of the matrix scale, so an absolute bound needs a fixed
        // norm.
        G[k] = s.F[k] / norm;
    }
    // Each term is a product of pixel coordinates of order 1e5 with entries of order 1e-6.
    EXPECT_LT(fundamentalAlgebraicError(G, s.points1.data(), s.points2.data(), 30, nullptr), 1e-18);
}

TEST(FundamentalFromEpipole, RecoversTheTrueMatrixFromExactPairs) {
    const auto s = makePairs(3, 25, 0, 0);
    const std::vector<double> rows = designRows(s);
    std::vector<double> scratch(6 * s.size());
    double e1[3], e2[3], f[9];
    // e1 is the epipole with F·e1 = 0, the side that fundamentalFromEpipole constrains; passing e2
    // would impose the wrong null vector.
    fundamentalEpipoles(s.F, e1, e2);
    fundamentalFromEpipole(rows.data(), scratch.data(), s.size(), e1, f);
    EXPECT_NEAR(1, frobenius(f), 1e-12);
    EXPECT_LT(synthetic::distanceUpToScale(f, s.F, 9), 1e-7);
}

TEST(FundamentalFromEpipole, IsTheConstrainedAlgebraicOptimum) {
    // Oracle: an orthonormal basis N of the matrices with F·e = 0 from Eigen's decomposition of
    // the constraint, then the smallest right singular vector of rows·N. The attained minimum is
    // basis-independent, so the residual norms must agree.
    std::mt19937 rng(4);
    // F·e = 0 removes three of the nine degrees of freedom and leaves six. Three rows are
    // therefore underdetermined with minimum 0, six give a square system and 40 an overdetermined
    // one; zero rows leave just the constraint and the norm.
    for (std::size_t m : {0u, 3u, 6u, 40u}) {
        eigen_oracle::DenseMatrix A(m, 9);
        std::vector<double> rows(9 * m), scratch(6 * m + 1);
        for (std::size_t i = 0; i < m; ++i) {
            for (int k = 0; k < 9; ++k) {
                A(i, k) = rows[9 * i + k] = synthetic::uniform(rng, -1, 1);
            }
        }
        // The last coordinate stays at 0.2 or more, so e cannot be close to the zero vector. It is
        // not scaled to unit length.
        const double e[3] = {synthetic::uniform(rng, -1, 1), synthetic::uniform(rng, -1, 1),
                             synthetic::uniform(rng, 0.2, 1)};
        double f[9];
        fundamentalFromEpipole(rows.data(), scratch.data(), m, e, f);
        EXPECT_NEAR(1, frobenius(f), 1e-12) << m;
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(0, f[3 * r] * e[0] + f[3 * r + 1] * e[1] + f[3 * r + 2] * e[2], 1e-12) << m;
        }
        // Without rows there is no residual to compare, but the norm and the constraint have
        // already been checked.
        if (m == 0) {
            continue;
        }
        EXPECT_NEAR(eigen_oracle::constrainedAlgebraicMinimum(A, e),
                    eigen_oracle::algebraicResidualNorm(A, f), 1e-12)
            << m;
    }
}

TEST(RefineFundamentalAlgebraic, ReturnsTheTrueMatrixFromAPerturbedStart) {
    for (unsigned seed = 5; seed < 9; ++seed) {
        const auto s = makePairs(seed, 40, 0, 0);
        std::mt19937 rng(seed);
        double F[9];
        const double norm = frobenius(s.F);
        for (int k = 0; k < 9; ++k) {
            // Each entry gets its own relative error of up to 0.1 %, so the start is in general no
            // longer exactly of rank 2.
            F[k] = s.F[k] / norm * (1 + synthetic::uniform(rng, -1e-3, 1e-3));
        }
        EXPECT_EQ(1, refineFundamentalAlgebraic(F, s.points1.data(), s.points2.data(), s.size(),
                                                nullptr, 50, 1e-12));
        EXPECT_NEAR(1, frobenius(F), 1e-12);
        EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-6) << "seed " << seed;
    }
}

TEST(RefineFundamentalAlgebraic, LowersTheAlgebraicErrorOfTheEightPointFit) {
    for (unsigned seed = 10; seed < 14; ++seed) {
        const auto s = makePairs(seed, 60, 1.0, 0.2);
        double F[9];
        // The mask keeps 48 of the 60 pairs, a share of 0.8. The assertion stops the test here
        // because the later comparison needs a valid starting fit.
        ASSERT_EQ(48u, fundamentalEightPoint(F, s.points1.data(), s.points2.data(), s.size(),
                                             s.inlier.data()));
        // This must be evaluated before the refinement, which overwrites F in place.
        const double start =
            fundamentalAlgebraicError(F, s.points1.data(), s.points2.data(), 60, s.inlier.data());
        refineFundamentalAlgebraic(F, s.points1.data(), s.points2.data(), s.size(), s.inlier.data(),
                                   30, 1e-10);
        const double refined =
            fundamentalAlgebraicError(F, s.points1.data(), s.points2.data(), 60, s.inlier.data());
        EXPECT_LT(refined, start) << "seed " << seed;
        EXPECT_NEAR(1, frobenius(F), 1e-12);
        // Still a fundamental matrix: rank 2.
        double e1[3], e2[3];
        fundamentalEpipoles(F, e1, e2);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(0, F[3 * r] * e1[0] + F[3 * r + 1] * e1[1] + F[3 * r + 2] * e1[2], 1e-12);
        }
    }
}

TEST(RefineFundamentalAlgebraic, EmptySelectionLeavesTheMatrixAlone) {
    const auto s = makePairs(15, 10, 0, 0);
    const std::vector<unsigned char> none(s.size(), 0);
    double F[9];
    for (int k = 0; k < 9; ++k) {
        // The factor 3 makes the input differ from the true matrix, so the exact comparison below
        // would notice a result that was rescaled or replaced by the truth.
        F[k] = 3 * s.F[k];
    }
    EXPECT_EQ(1, refineFundamentalAlgebraic(F, s.points1.data(), s.points2.data(), s.size(),
                                            none.data(), 20, 1e-6));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(3 * s.F[k], F[k]);
    }
}

// F = K2⁻ᵀ·[t]×·R·K1⁻¹ for Kk = diag(fk, fk, 1), R = rotation vector r, t = −R·C.
void fundamentalOf(double f1, double f2, const vector3<double>& r, const vector3<double>& C,
                   double* F) {
    Matrix3x3 R;
    rodriguesToMatrix(r, R);
    // The first camera sits at the origin and the second at C, so a point X maps to R·(X - C) =
    // R·X + t.
    const vector3<double> t = -(R * C);
    const Matrix3x3 E = synthetic::essential(R, t);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Rows 0 and 1 are divided by f2, columns 0 and 1 by f1. With f1 = 1000 and f2 = 1400,
            // F[0] is E[0] / 1.4e6, F[2] is E[2] / 1400, F[6] is E[6] / 1000 and F[8] equals E[8].
            F[3 * i + j] = E.m[3 * i + j] / ((i < 2 ? f2 : 1) * (j < 2 ? f1 : 1));
        }
    }
}

TEST(FocalLengthsFromFundamental, RecoversBothFocalLengths) {
    struct Case {
        double f1, f2;
        vector3<double> r, C;
    };
    const Case cases[] = {
        {1000, 1400, {0.1, -0.2, 0.05}, {1, 0.2, 0.3}},
        {800, 800, {-0.05, 0.15, 0.1}, {-0.6, 0.3, 0.4}},
        {1500, 600, {0.2, 0.1, -0.1}, {0.5, -0.8, -0.2}},
        {3000, 2500, {0.02, 0.3, 0.0}, {1, 0.1, 0.5}},
    };
    for (const auto& c : cases) {
        double F[9];
        fundamentalOf(c.f1, c.f2, c.r, c.C, F);
        // The focal lengths must not depend on the sign or size of F, so a degeneracy threshold
        // has to be relative to the matrix entries.
        for (double scale : {1.0, -1.0, 1e-4}) {
            double G[9];
            for (int k = 0; k < 9; ++k) {
                G[k] = scale * F[k];
            }
            double f1 = 0, f2 = 0;
            ASSERT_TRUE(focalLengthsFromFundamental(G, f1, f2)) << c.f1 << " " << scale;
            EXPECT_NEAR(c.f1, f1, 1e-6 * c.f1) << scale;
            EXPECT_NEAR(c.f2, f2, 1e-6 * c.f2) << scale;
        }
    }
}

TEST(FocalLengthsFromFundamental, RejectsConfigurationsWhereTheMethodIsUndefined) {
    // Exactly degenerate geometry leaves the decisive entries at rounding level, where the
    // formulas return arbitrary (often positive) values.
    struct Case {
        const char* name;
        vector3<double> r, C;
    };
    // With the first camera at the origin, its epipole is the image of C: C.z = 0 sends it to
    // infinity and C = (0, 0, 1) puts it at the principal point. In the last three cases the
    // rotation axis is perpendicular to the plane holding C and both optical axes, so the axes
    // intersect.
    const Case cases[] = {
        {"sideways baseline (epipole at infinity)", {0, 0, 0}, {1, 0.3, 0}},
        {"sideways baseline with rotation", {0.1, -0.2, 0.05}, {1, 0.3, 0}},
        {"forward baseline (epipole at the principal point)", {0.1, -0.2, 0.05}, {0, 0, 1}},
        {"optical axes meet (turn about y)", {0, 0.3, 0}, {1, 0, 0.2}},
        {"optical axes meet (turn about x)", {-0.3, 0, 0}, {0, -1, 0.2}},
        {"optical axes meet (turn about x, backward)", {0.2, 0, 0}, {0, -1, -0.5}},
    };
    for (const auto& c : cases) {
        double F[9];
        fundamentalOf(1000, 1400, c.r, c.C, F);
        // The value -7 is no possible focal length; finding it afterwards shows that a rejected
        // call leaves its outputs untouched.
        double f1 = -7, f2 = -7;
        EXPECT_FALSE(focalLengthsFromFundamental(F, f1, f2)) << c.name << ": " << f1 << " " << f2;
        EXPECT_EQ(-7, f1) << c.name;
        EXPECT_EQ(-7, f2) << c.name;
    }
    // Close to a degenerate configuration the method still works.
    double F[9], f1 = 0, f2 = 0;
    // Raising C.z from 0 to 1e-3 brings the first epipole back from infinity to x = 1000 · 1 /
    // 1e-3 = 1e6, far away but finite.
    fundamentalOf(1000, 1400, {0.1, -0.2, 0.05}, {1, 0.3, 1e-3}, F);
    ASSERT_TRUE(focalLengthsFromFundamental(F, f1, f2));
    EXPECT_NEAR(1000, f1, 1e-3);
    EXPECT_NEAR(1400, f2, 1e-3);
}

TEST(FocalLengthsFromFundamental, RejectsMatricesNoCameraPairProduces) {
    // Epipoles (1, 0, 1)/√2 in both images and the normalised pattern
    // ((1, 2, 1), (3, 1, 3), (1, 2, 1)): both squared focal lengths come out negative.
    const double s = std::sqrt(0.5);
    // Multiplying the epipole (1, 0, 1)/√2 by D gives (0.5, 0, -0.5), which P maps to zero from
    // either side because its first and third columns, and its first and third rows, are equal. F
    // thus has rank 2 and is a valid fundamental matrix, so the rejection has to come from the
    // focal lengths themselves.
    const double D[3] = {s, 1, -s};
    const double P[9] = {1, 2, 1, 3, 1, 3, 1, 2, 1};
    double F[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            F[3 * i + j] = D[i] * P[3 * i + j] * D[j];
        }
    }
    double f1 = -7, f2 = -7;
    EXPECT_FALSE(focalLengthsFromFundamental(F, f1, f2));
    EXPECT_EQ(-7, f1);
    EXPECT_EQ(-7, f2);
}

}  // namespace fundamental_utils_test

}  // namespace orb
