/*
 * Compares the analytic derivatives with central differences of project, and with closed forms
 * where the camera is simple enough. The main test walks a table of camera types and term sets
 * over four points; centralDifference moves one coordinate or parameter both ways and
 * expectPairNear sets the tolerance. Other tests pin down pairs left untouched, the held radial
 * factor and the six-number form.
 */
#include "camera/projection_derivatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "camera/testing/calibration_test_support.h"

namespace orb {

namespace projection_derivatives_test {

// Every term set, the Ebner ones too (the tests switch them on where they need them).
Calibration makeCalibration(Calibration::Type type) {
    Calibration c = camera_test::offsetCalibration(type, 2800);
    camera_test::addDistortion(c);
    camera_test::setEbnerTerms(c);
    return c;
}

// Central difference of project by point coordinate `axis` or parameter number `n` (n >= 0).
vector2<double> centralDifference(const Calibration& c, const vector3<double>& point, int axis,
                                  int n) {
    // Two copies are moved, so the caller's calibration and point stay as they were.
    Calibration plus = c, minus = c;
    vector3<double> pp = point, pm = point;
    double h;
    // A non-negative n takes precedence and axis is then ignored; callers pass -1 to select the
    // axis.
    if (n >= 0) {
        // The pixel is linear in every parameter but f, b1 and b2, so a step only needs to rise
        // well above rounding; the Ebner terms of higher order multiply large monomials.
        const double kScale[kCalibrationParameterCount] = {
            1, 1, 1, 1,    1,    1,    1,    1,    1,    1,    1,    1,    1,   1,
            1, 1, 1, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
        const double value = *c.parameter(n);
        // The scale is a floor for values near zero. A value of 2800 steps by 0.0028, while a zero
        // value with scale 1e-4 steps by 1e-10.
        h = 1e-6 * std::max(kScale[n], std::abs(value));
        *plus.parameter(n) = value + h;
        *minus.parameter(n) = value - h;
    } else {
        h = 1e-6 * std::max(1.0, std::abs(point[axis]));
        pp[axis] += h;
        pm[axis] -= h;
    }
    // The two-sided quotient cancels the second-order term, leaving a truncation error that grows
    // with h^2.
    return (plus.project(pp) - minus.project(pm)) / (2 * h);
}

void expectPairNear(const vector2<double>& analytic, const vector2<double>& numeric,
                    const std::string& what) {
    // Relative above 1 and absolute below: a derivative of 1400 may differ by 0.0028, one of 0.01
    // by 2e-6.
    const double scale = std::max({1.0, std::abs(numeric.x), std::abs(numeric.y)});
    EXPECT_NEAR(analytic.x, numeric.x, 2e-6 * scale) << what;
    EXPECT_NEAR(analytic.y, numeric.y, 2e-6 * scale) << what;
}

TEST(ProjectDerivatives, AgreeWithCentralDifferencesForEveryWrittenPair) {
    struct Case {
        const char* name;
        Calibration::Type type;
        bool distortion;
        bool ebner;
        int parameterPairs;  // parameters 0 ... parameterPairs-1 are checked
    };
    // The ideal row sets both flags although the derivatives ignore them for that type. Angular
    // rows check no parameters, since only their point pairs are written.
    const Case kCases[] = {
        {"ideal", Calibration::ideal, true, true, 5},
        {"frame", Calibration::frame, false, false, 5},
        {"frame with distortion", Calibration::frame, true, false, 15},
        {"frame with distortion and Ebner", Calibration::frame, true, true, 27},
        {"fisheye with distortion and Ebner", Calibration::fisheye, true, true, 27},
        {"equisolid with distortion and Ebner", Calibration::equisolid_fisheye, true, true, 27},
        {"spherical", Calibration::spherical, false, false, 0},
        {"transverse spherical", Calibration::transverse_spherical, false, false, 0},
        {"cylindrical", Calibration::cylindrical, false, false, 0},
        {"transverse cylindrical", Calibration::transverse_cylindrical, false, false, 0},
    };
    // The last point has a radius near 2.2e-5, below the 1e-3 switch, and so exercises the fisheye
    // series; the others use the closed form.
    const vector3<double> kPoints[] = {
        {0.31, -0.22, 1.1}, {-0.45, 0.38, 2.0}, {0.02, 0.6, 0.9}, {1e-5, -2e-5, 1.0}};
    for (const Case& k : kCases) {
        Calibration c = makeCalibration(k.type);
        c.hasDistortion = k.distortion;
        c.hasResidualCorrection = k.ebner;
        for (const vector3<double>& point : kPoints) {
            ProjectionJacobian J{};
            c.projectDerivatives(J, point);
            for (int axis = 0; axis < 3; ++axis) {
                expectPairNear(J.pairs[axis], centralDifference(c, point, axis, -1),
                               std::string(k.name) + " point axis " + std::to_string(axis));
            }
            for (int n = 0; n < k.parameterPairs; ++n) {
                expectPairNear(J.pairs[jacobianPairOfParameter(n)],
                               centralDifference(c, point, 0, n),
                               std::string(k.name) + " parameter " + std::to_string(n));
            }
        }
    }
}

TEST(ProjectDerivatives, PinholeDerivativesHaveTheirClosedForm) {
    Calibration c = makeCalibration(Calibration::ideal);
    // With no affinity the pixel is f X / Z and f Y / Z plus a constant, which gives the forms
    // below.
    c.b1 = c.b2 = 0;
    const double X = 0.3, Y = -0.2, Z = 2.0;
    ProjectionJacobian J{};
    c.projectDerivatives(J, {X, Y, Z});
    EXPECT_DOUBLE_EQ(J.pairs[kJacobianPointX].x, c.f / Z);
    EXPECT_DOUBLE_EQ(J.pairs[kJacobianPointX].y, 0);
    EXPECT_DOUBLE_EQ(J.pairs[kJacobianPointY].y, c.f / Z);
    EXPECT_DOUBLE_EQ(J.pairs[kJacobianPointZ].x, -c.f * X / (Z * Z));
    EXPECT_DOUBLE_EQ(J.pairs[kJacobianPointZ].y, -c.f * Y / (Z * Z));
    EXPECT_DOUBLE_EQ(J.pairs[jacobianPairOfParameter(kParamF)].x, X / Z);
    EXPECT_DOUBLE_EQ(J.pairs[jacobianPairOfParameter(kParamF)].y, Y / Z);
    EXPECT_EQ(J.pairs[jacobianPairOfParameter(kParamCx)], vector2<double>(1, 0));
    EXPECT_EQ(J.pairs[jacobianPairOfParameter(kParamCy)], vector2<double>(0, 1));
    // These zeros come from J{}: the ideal type writes none of these pairs.
    for (int n = kParamK1; n <= static_cast<int>(kParamA12); ++n) {
        EXPECT_EQ(J.pairs[jacobianPairOfParameter(n)], vector2<double>(0, 0)) << n;
    }
}

TEST(ProjectDerivatives, LeavePairsTheTypeDoesNotProduce) {
    Calibration c = makeCalibration(Calibration::frame);
    c.hasDistortion = false;
    c.hasResidualCorrection = false;
    ProjectionJacobian J;
    for (vector2<double>& pair : J.pairs) {
        // A non-zero marker tells an untouched pair from one written as zero.
        pair = {7, 7};
    }
    c.projectDerivatives(J, {0.1, 0.2, 1});
    for (int n = kParamK1; n <= static_cast<int>(kParamA12); ++n) {
        EXPECT_EQ(J.pairs[jacobianPairOfParameter(n)], vector2<double>(7, 7)) << n;
    }
}

TEST(ProjectDerivatives, DistortionPairsOfZeroCoefficientsHaveTheirClosedForm) {
    Calibration c;
    c.f = 1500;
    const double x = 0.3, y = -0.4, t = x * x + y * y;
    ProjectionJacobian J{};
    // The pairs are non-zero although the coefficients are zero, since the pixel is linear in k1
    // and p1. Here t = 0.25, so the k1 pair is (112.5, -150) and the p1 pair (645, -360).
    c.projectDerivatives(J, {x, y, 1});
    const vector2<double> k1 = J.pairs[jacobianPairOfParameter(kParamK1)];
    const vector2<double> p1 = J.pairs[jacobianPairOfParameter(kParamP1)];
    EXPECT_DOUBLE_EQ(k1.x, c.f * x * t);
    EXPECT_DOUBLE_EQ(k1.y, c.f * y * t);
    EXPECT_DOUBLE_EQ(p1.x, c.f * (3 * x * x + y * y));
    EXPECT_DOUBLE_EQ(p1.y, 2 * c.f * x * y);
}

TEST(ProjectDerivatives, CollapsingRadialFactorIsHeldAtOneHalf) {
    Calibration c;
    c.f = 1000;
    c.k1 = -2;  // at t = 0.5 the radial factor is 0
    const double x = 0.5, y = 0.5;
    DistortionDerivatives d;
    distortionDerivatives(d, c, {x, y});
    const double t = 0.5;
    // dx'/dx = R + x G W with R held at 0.5, G = 2x, W = k1.
    EXPECT_DOUBLE_EQ(d.block[0].x, 0.5 + x * 2 * x * c.k1);
    // The slope W = -2 is not held: block[0] works out as (-0.5, -1).
    EXPECT_DOUBLE_EQ(d.block[0].y, y * 2 * x * c.k1);
    // The coefficient pair ignores the held factor and stays at x t = 0.25.
    EXPECT_DOUBLE_EQ(d.coefficients[0].x, x * t);
}

TEST(ProjectDerivatives, ResectionFormGivesThePointPairs) {
    Calibration c = makeCalibration(Calibration::fisheye);
    c.hasResidualCorrection = true;
    const vector3<double> point(0.2, -0.1, 1.5);
    ProjectionJacobian J{};
    c.projectDerivatives(J, point);
    double six[6];
    // The {0, 0} argument has no effect on the result.
    c.projectDerivatives(six, point, {0, 0});
    for (int i = 0; i < 3; ++i) {
        // Both forms run the same code, so the values must match exactly, without a tolerance.
        EXPECT_EQ(six[2 * i], J.pairs[i].x);
        EXPECT_EQ(six[2 * i + 1], J.pairs[i].y);
    }
}

}  // namespace projection_derivatives_test

}  // namespace orb
