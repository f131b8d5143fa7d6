/*
 * Tests the angle conversions in two ways: the matrices against products of separately built axis
 * rotations, and the inverses by round trips over random angles. Fixed cases cover the vertical
 * pitch, angles outside the returned ranges and elements just beyond 1. The random generators have
 * fixed seeds, so a failure can be repeated.
 */
#include "foundation/angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orb {
namespace angles_test {

constexpr double kPi = 3.141592653589793;

// The axis rotations, built independently of the element formulas under test.
Matrix3x3 rx(double deg) {
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {{1, 0, 0, 0, c, -s, 0, s, c}};
}
Matrix3x3 ry(double deg) {
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}
Matrix3x3 rz(double deg) {
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

void expectMatrixNear(const Matrix3x3& a, const Matrix3x3& b, double tol) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
    }
}

// Compares plain numbers without wrapping, so 359.9999 and 0 count as far apart. Callers must stay
// clear of the seams of the angle ranges.
void expectAnglesNear(const vector3<double>& a, const vector3<double>& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Angles, MatricesAreTheStatedAxisRotationProducts) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-180, 180);
    for (int i = 0; i < 50; ++i) {
        const double a = u(rng), b = u(rng), c = u(rng);
        expectMatrixNear(ypr2mat({a, b, c}), rz(-a) * rx(b) * ry(c), 1e-14);
        // The transpose of a rotation product reverses the order and negates the angles, so (Rx(a)
        // * Ry(b) * Rz(c))^T is written as Rz(-c) * Ry(-b) * Rx(-a). The yaw-pitch-roll matrix
        // above is not transposed.
        expectMatrixNear(opk2mat({a, b, c}), rz(-c) * ry(-b) * rx(-a), 1e-14);
        expectMatrixNear(pok2mat({a, b, c}), rz(-c) * rx(-b) * ry(-a), 1e-14);
    }
}

TEST(Angles, YawPitchRollWorkedExamples) {
    expectAnglesNear(mat2ypr(ypr2mat({200, 40, -30})), {200, 40, -30}, 1e-9);
    expectAnglesNear(mat2ypr(ypr2mat({-10, 0, 0})), {350, 0, 0}, 1e-9);
    // Near the vertical the roll is folded into the yaw.
    expectAnglesNear(mat2ypr(ypr2mat({30, 89.99, 20})), {10, 89.99, 0}, 1e-6);
    expectAnglesNear(mat2ypr(Matrix3x3::identity()), {0, 0, 0}, 0);
}

TEST(Angles, YawPitchRollRoundTripsInsideItsRanges) {
    std::mt19937 rng(11);
    // Pitch stops at 87 because its sine, about 0.9986, is still below the 0.999 at which mat2ypr
    // gives up the roll.
    std::uniform_real_distribution<double> yaw(0, 359.9), pitch(-87, 87), roll(-179.9, 179.9);
    for (int i = 0; i < 200; ++i) {
        const vector3<double> a{yaw(rng), pitch(rng), roll(rng)};
        const vector3<double> b = mat2ypr(ypr2mat(a));
        expectAnglesNear(b, a, 1e-9);
        EXPECT_GE(b.x, 0);
        EXPECT_LT(b.x, 360);
    }
}

TEST(Angles, OmegaPhiKappaAndPhiOmegaKappaRoundTrip) {
    std::mt19937 rng(5);
    // The ranges stop short of 180, where the sign could flip, and of 90, where the outer angles
    // merge.
    std::uniform_real_distribution<double> full(-179.9, 179.9), half(-89.9, 89.9);
    for (int i = 0; i < 200; ++i) {
        const vector3<double> opk{full(rng), half(rng), full(rng)};
        expectAnglesNear(mat2opk(opk2mat(opk)), opk, 1e-9);
        const vector3<double> pok{full(rng), half(rng), full(rng)};
        expectAnglesNear(mat2pok(pok2mat(pok)), pok, 1e-9);
    }
}

TEST(Angles, OutOfRangeSecondaryAngleGivesAnEquivalentTriple) {
    // A middle angle of 120 cannot be returned. The same rotation comes back as about (-150, 60,
    // 140): the outer angles turn by 180 and the middle one becomes 180 - 120.
    const vector3<double> pok{30, 120, -40};
    const vector3<double> back = mat2pok(pok2mat(pok));
    EXPECT_LE(std::fabs(back.y), 90);
    expectMatrixNear(pok2mat(back), pok2mat(pok), 1e-12);
    const vector3<double> opk{30, 120, -40};
    const vector3<double> back2 = mat2opk(opk2mat(opk));
    EXPECT_LE(std::fabs(back2.y), 90);
    expectMatrixNear(opk2mat(back2), opk2mat(opk), 1e-12);
}

TEST(Angles, GimbalLockAndRoundingBeyondOneGiveNinetyDegrees) {
    // m20 exactly 1: phi 90, omega 0, kappa from m01 and m11.
    Matrix3x3 m = opk2mat({0, 90, 25});
    // Set by hand so that the test does not depend on how the sine of 90 degrees rounds.
    m(2, 0) = 1;
    vector3<double> a = mat2opk(m);
    EXPECT_EQ(a.y, 90);
    EXPECT_EQ(a.x, 0);
    EXPECT_DOUBLE_EQ(a.z, std::atan2(m(0, 1), m(1, 1)) * 57.29577951308232);

    struct Case {
        double entry;
        double expected;
    };
    for (const Case& c : {Case{1 + 1e-15, 90}, Case{-1 - 1e-15, -90}}) {
        // With one element changed this is no longer a rotation, but it feeds the arcsine exactly
        // the value under test.
        Matrix3x3 o = Matrix3x3::identity();
        o(2, 0) = c.entry;
        EXPECT_EQ(mat2opk(o).y, c.expected);
        Matrix3x3 p = Matrix3x3::identity();
        p(2, 1) = c.entry;
        EXPECT_EQ(mat2pok(p).y, -c.expected);  // omega = -asin(m21)
        EXPECT_EQ(mat2ypr(p).y, c.expected);   // pitch = asin(m21)
        EXPECT_FALSE(std::isnan(mat2ypr(p).x));
    }
}

}  // namespace angles_test

}  // namespace orb
