/*
 * Tests the five-point solvers on synthetic scenes whose true essential matrix is known, and the
 * quadratic-by-linear product they are built on. Solver output is judged in two ways: the residual
 * helper checks that a matrix meets the essential and epipolar constraints, and the best-match
 * helper checks that the true matrix is among the solutions. Further cases cover rescaled inputs,
 * agreement of the two entry points, untouched output beyond the count and a degenerate sample.
 */
#include "numeric/five_point.h"

#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace five_point_test {

using synthetic::distanceUpToScale;

// Flattens five vectors, starting at offset, into the 15 consecutive doubles the bearing solver
// reads. v must hold at least offset + 5 entries.
void packBearings(const std::vector<vector3<double>>& v, int offset, double* out, double scale) {
    for (int k = 0; k < 5; ++k) {
        out[3 * k] = v[offset + k].x * scale;
        out[3 * k + 1] = v[offset + k].y * scale;
        out[3 * k + 2] = v[offset + k].z * scale;
    }
}

// Residual of 2·E·Eᵀ·E − trace(E·Eᵀ)·E and of the five epipolar constraints, relative to |E|³.
double essentialConstraintResidual(const double* E, const double* a, const double* b) {
    double norm = 0;
    for (int i = 0; i < 9; ++i) {
        norm += E[i] * E[i];
    }
    // From here on norm is the Frobenius norm of E, no longer its square.
    norm = std::sqrt(norm);
    double EEt[9] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                EEt[3 * i + j] += E[3 * i + k] * E[3 * j + k];
            }
        }
    }
    const double trace = EEt[0] + EEt[4] + EEt[8];
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Starts from the trace term; the loop below adds 2·(E·Eᵀ·E) for the same entry, so v
            // is 0 for an exact essential matrix.
            double v = -trace * E[3 * i + j];
            for (int k = 0; k < 3; ++k) {
                v += 2 * EEt[3 * i + k] * E[3 * k + j];
            }
            // The expression is cubic in E, so dividing by the cubed norm cancels its scale. The
            // epipolar term further down is linear in E and is divided by the norm once.
            worst = std::fmax(worst, std::fabs(v) / (norm * norm * norm));
        }
    }
    for (int k = 0; k < 5; ++k) {
        double v = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Computes bᵀ·E·a for pair k, with b from the second view. The lengths of a and b
                // are not divided out, so longer input vectors give a larger residual.
                v += b[3 * k + i] * E[3 * i + j] * a[3 * k + j];
            }
        }
        worst = std::fmax(worst, std::fabs(v) / norm);
    }
    return worst;
}

// Best match of the true essential matrix among the solutions.
double bestMatch(const double* solutions, int count, const Matrix3x3& truth) {
    // With no solutions this huge value is returned, so a comparison with a small tolerance fails
    // as it should.
    double best = 1e300;
    for (int s = 0; s < count; ++s) {
        // fmin keeps the other argument when one is NaN, so a NaN distance cannot displace a
        // finite match.
        best = std::fmin(best, distanceUpToScale(solutions + 9 * s, truth.m, 9));
    }
    return best;
}

TEST(FivePoint, BearingSolverRecoversTheTrueEssentialMatrix) {
    std::mt19937 rng(2024);
    int recovered = 0;
    constexpr int kTrials = 200;
    for (int trial = 0; trial < kTrials; ++trial) {
        const auto scene = synthetic::makeScene(rng, 5);
        double a[15], b[15], out[90];
        packBearings(scene.first, 0, a, 1.0);
        packBearings(scene.second, 0, b, 1.0);
        const int count = solveFivePointBearings(out, a, b);
        // ASSERT ends the test on a bad count, before the loop below would index out, which has
        // room for ten matrices.
        ASSERT_GE(count, 1);
        ASSERT_LE(count, kFivePointMaxSolutions);
        for (int s = 0; s < count; ++s) {
            // The solver may return several matrices for one sample. Each has to meet the
            // constraints, not just the one that matches the scene.
            EXPECT_LT(essentialConstraintResidual(out + 9 * s, a, b), 1e-8) << "solution " << s;
        }
        const Matrix3x3 truth = synthetic::essential(scene.R, scene.t);
        // A miss is tolerated here and only the total is judged: at least 200 · 98 / 100 = 196
        // trials must contain the true matrix.
        if (bestMatch(out, count, truth) < 1e-8) {
            ++recovered;
        }
    }
    // Elimination without pivoting can lose a few nearly degenerate samples.
    EXPECT_GE(recovered, kTrials * 98 / 100);
}

// Bearing vectors away from the optical axis, behind either camera, scaled or negated: the
// constraint rows only change by a factor each, so the solutions are the same up to scale.
TEST(FivePoint, BearingSolverIgnoresScaleAndSignOfInputVectors) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 30; ++trial) {
        const auto scene = synthetic::makeScene(rng, 5, 1.2);
        double a[15], b[15], a2[15], b2[15], out[90], out2[90];
        packBearings(scene.first, 0, a, 1.0);
        packBearings(scene.second, 0, b, 1.0);
        packBearings(scene.first, 0, a2, 1.0);
        packBearings(scene.second, 0, b2, 1.0);
        // The second view uses the same list shifted by two, so the row of pair k is multiplied by
        // factors[k] · factors[(k + 2) % 5]. Pair 0 gets -1 · 0.01 = -0.01 and pair 1 gets 3.5 ·
        // -250 = -875, which mixes signs and very different magnitudes.
        const double factors[5] = {-1.0, 3.5, 0.01, -250.0, 1.0};
        for (int k = 0; k < 5; ++k) {
            for (int c = 0; c < 3; ++c) {
                a2[3 * k + c] *= factors[k];
                b2[3 * k + c] *= factors[(k + 2) % 5];
            }
        }
        const int n1 = solveFivePointBearings(out, a, b);
        const int n2 = solveFivePointBearings(out2, a2, b2);
        // Both result sets are compared with the truth and not with each other, since rescaled
        // rows may lead to another null-space basis and so to another order or scale of the
        // solutions.
        const Matrix3x3 truth = synthetic::essential(scene.R, scene.t);
        ASSERT_GE(n1, 1);
        ASSERT_GE(n2, 1);
        EXPECT_LT(bestMatch(out, n1, truth), 1e-7);
        EXPECT_LT(bestMatch(out2, n2, truth), 1e-7);
    }
}

TEST(FivePoint, NormalizedSolverMatchesBearingsWithUnitDepth) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 30; ++trial) {
        const auto scene = synthetic::makeScene(rng, 5);
        double a[15], b[15], na[10], nb[10];
        for (int k = 0; k < 5; ++k) {
            const auto& f = scene.first[k];
            const auto& s = scene.second[k];
            // Dividing by z keeps the direction up to sign, which the epipolar constraint ignores;
            // z must not be zero.
            na[2 * k] = f.x / f.z;
            na[2 * k + 1] = f.y / f.z;
            nb[2 * k] = s.x / s.z;
            nb[2 * k + 1] = s.y / s.z;
            // The bearings reuse the quotients stored in na and nb with a third component of 1, so
            // both solvers build their constraint rows from the same numbers. That is why
            // solutions can be compared index by index below.
            a[3 * k] = na[2 * k];
            a[3 * k + 1] = na[2 * k + 1];
            a[3 * k + 2] = 1.0;
            b[3 * k] = nb[2 * k];
            b[3 * k + 1] = nb[2 * k + 1];
            b[3 * k + 2] = 1.0;
        }
        double outB[90], outN[90];
        const int countB = solveFivePointBearings(outB, a, b);
        const int countN = solveFivePointNormalized(outN, na, nb);
        // The counts must agree first, because the loop reads the same index from both arrays.
        ASSERT_EQ(countB, countN);
        for (int s = 0; s < countB; ++s) {
            for (int i = 0; i < 9; ++i) {
                // The tolerance is absolute for small entries and relative for large ones: an
                // entry of 50 may differ by 1e-9 · 51 = 5.1e-8.
                EXPECT_NEAR(outB[9 * s + i], outN[9 * s + i],
                            1e-9 * (1 + std::fabs(outB[9 * s + i])));
            }
        }
        const Matrix3x3 truth = synthetic::essential(scene.R, scene.t);
        EXPECT_LT(bestMatch(outN, countN, truth), 1e-8);
    }
}

TEST(FivePoint, WritesNothingBeyondTheReturnedCount) {
    std::mt19937 rng(5);
    const auto scene = synthetic::makeScene(rng, 5);
    double a[15], b[15], out[90];
    packBearings(scene.first, 0, a, 1.0);
    packBearings(scene.second, 0, b, 1.0);
    // Fills the whole buffer with a marker, so any stray write behind the last solution shows up.
    for (double& v : out) {
        v = 42.0;
    }
    const int count = solveFivePointBearings(out, a, b);
    ASSERT_LE(count, kFivePointMaxSolutions);
    // Solutions take nine doubles each, so with 4 solutions entries 36 to 89 are checked. With 10
    // solutions the loop does not run.
    for (int i = 9 * count; i < 90; ++i) {
        EXPECT_EQ(42.0, out[i]);
    }
}

TEST(FivePoint, DegenerateSampleNeverReportsMoreThanTenSolutions) {
    // Five identical correspondences: the constraint matrix has rank 1 and the elimination meets
    // zero pivots; whatever comes out, the count stays within 0..10.
    double a[15], b[15], out[90];
    for (int k = 0; k < 5; ++k) {
        a[3 * k] = 0.1;
        a[3 * k + 1] = -0.2;
        a[3 * k + 2] = 1.0;
        b[3 * k] = 0.3;
        b[3 * k + 1] = 0.1;
        b[3 * k + 2] = 1.0;
    }
    // Only the count is checked, as the matrices of such a sample may hold non-finite entries.
    const int count = solveFivePointBearings(out, a, b);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, kFivePointMaxSolutions);
}

TEST(FivePoint, MultiplyQuadraticLinearPlacesEveryMonomial) {
    struct Case {
        int quadratic;  // index of the single unit coefficient
        int linear;
        int column;
    };
    // Quadratic order 1, x, y, z, x², y², z², xy, xz, yz; linear order 1, x, y, z.
    const Case cases[] = {
        {0, 3, 17}, {4, 1, 0},  {5, 2, 1},  {4, 2, 2},  {5, 1, 3},  {4, 3, 4},  {4, 0, 5},
        {5, 3, 6},  {5, 0, 7},  {7, 3, 8},  {7, 0, 9},  {0, 1, 10}, {8, 0, 11}, {6, 1, 12},
        {0, 2, 13}, {9, 0, 14}, {6, 2, 15}, {0, 0, 16}, {6, 0, 18}, {6, 3, 19}, {8, 2, 8},
        {9, 1, 8},  {1, 1, 5},  {2, 3, 14}, {3, 3, 18}, {9, 3, 15}, {8, 3, 12}, {7, 1, 2},
    };
    for (const auto& c : cases) {
        double q[10] = {}, l[4] = {}, out[20];
        // The non-zero fill shows that the function clears all 20 outputs itself before it
        // accumulates.
        for (double& v : out) {
            v = 9.0;
        }
        q[c.quadratic] = 1.0;
        l[c.linear] = 1.0;
        multiplyQuadraticLinear(out, q, l);
        for (int i = 0; i < 20; ++i) {
            // Exact comparison is fine here, since the only non-zero product is 1 · 1.
            EXPECT_EQ(i == c.column ? 1.0 : 0.0, out[i])
                << "quadratic " << c.quadratic << " linear " << c.linear << " column " << i;
        }
    }
}

TEST(FivePoint, MultiplyQuadraticLinearAgreesWithPointEvaluation) {
    std::mt19937 rng(3);
    double q[10], l[4], out[20];
    // Random coefficients make all 40 products contribute at once, including those the table of
    // single monomials leaves out.
    for (double& v : q) {
        v = synthetic::uniform(rng, -1, 1);
    }
    for (double& v : l) {
        v = synthetic::uniform(rng, -1, 1);
    }
    multiplyQuadraticLinear(out, q, l);
    // Coordinates other than 0 and ±1 keep the powers apart: x = 0.7, x² = 0.49 and x³ = 0.343, so
    // a term in the wrong column changes the sum.
    const double x = 0.7, y = -1.3, z = 0.4;
    const double qv = q[0] + q[1] * x + q[2] * y + q[3] * z + q[4] * x * x + q[5] * y * y +
                      q[6] * z * z + q[7] * x * y + q[8] * x * z + q[9] * y * z;
    const double lv = l[0] + l[1] * x + l[2] * y + l[3] * z;
    // The order must follow the cubic column order documented for the function, because entry i is
    // paired with out[i].
    const double monomials[20] = {x * x * x, y * y * y, x * x * y, x * y * y, x * x * z,
                                  x * x,     y * y * z, y * y,     x * y * z, x * y,
                                  x,         x * z,     x * z * z, y,         y * z,
                                  y * z * z, 1,         z,         z * z,     z * z * z};
    double cv = 0;
    for (int i = 0; i < 20; ++i) {
        cv += out[i] * monomials[i];
    }
    // Multiplying the forms and then evaluating must equal evaluating each form and then
    // multiplying, up to rounding.
    EXPECT_NEAR(qv * lv, cv, 1e-12);
}

}  // namespace five_point_test

}  // namespace orb
