#include "camera/calibration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "camera/testing/calibration_test_support.h"
#include "camera/testing/opencv_oracle.h"

namespace orb {
namespace calibration_test {

constexpr double kPi = std::numbers::pi;

using camera_test::addDistortion;

Calibration makeCalibration(Calibration::Type type) {
    return camera_test::offsetCalibration(type, 3200);
}

void addEbner(Calibration& c) {
    c.hasResidualCorrection = true;
    camera_test::setEbnerTerms(c);
}

TEST(Calibration, UnprojectThenProjectReturnsThePixelForEverySensorType) {
    struct Case {
        const char* name;
        Calibration::Type type;
        bool distortion;
        bool ebner;
    };
    const Case kCases[] = {
        {"ideal with terms it must ignore", Calibration::ideal, true, true},
        {"frame plain", Calibration::frame, false, false},
        {"frame with distortion", Calibration::frame, true, false},
        {"frame with distortion and Ebner", Calibration::frame, true, true},
        {"fisheye with distortion and Ebner", Calibration::fisheye, true, true},
        {"equisolid with distortion", Calibration::equisolid_fisheye, true, false},
        {"spherical", Calibration::spherical, false, false},
        {"transverse spherical", Calibration::transverse_spherical, false, false},
        {"cylindrical", Calibration::cylindrical, false, false},
        {"transverse cylindrical", Calibration::transverse_cylindrical, false, false},
    };
    for (const Case& k : kCases) {
        Calibration c = makeCalibration(k.type);
        if (k.type == Calibration::spherical || k.type == Calibration::transverse_spherical) {
            c.f = 1400;  // keeps every pixel of the grid within the angle ranges of atan2
        }
        if (k.type == Calibration::cylindrical || k.type == Calibration::transverse_cylindrical) {
            c.f = 1000;
        }
        if (k.distortion) {
            addDistortion(c);
        }
        if (k.ebner) {
            addEbner(c);
        }
        c.hasDistortion = k.distortion;
        for (int j = 0; j <= 10; ++j) {
            for (int i = 0; i <= 10; ++i) {
                const vector2<double> pixel(20 + 396.0 * i, 15 + 297.0 * j);
                const vector3<double> ray = c.unproject(pixel);
                const vector2<double> back = c.project(ray);
                ASSERT_NEAR(back.x, pixel.x, 1e-7) << k.name << " at " << i << "," << j;
                ASSERT_NEAR(back.y, pixel.y, 1e-7) << k.name << " at " << i << "," << j;
            }
        }
    }
}

TEST(Calibration, ProjectThenUnprojectRecoversTheRayBeyondTheRadiusLimit) {
    Calibration c = makeCalibration(Calibration::frame);
    addDistortion(c);
    c.radiusLimit = 0.2;  // squared radius: the grid below reaches past it
    for (const vector3<double>& point :
         {vector3<double>(0.3, 0.2, 1), vector3<double>(-0.6, 0.4, 1.0),
          vector3<double>(0.9, -0.1, 1.0), vector3<double>(0.05, 0.02, 1.0)}) {
        const vector3<double> ray = c.unproject(c.project(point));
        EXPECT_NEAR(ray.x, point.x, 1e-12);
        EXPECT_NEAR(ray.y, point.y, 1e-12);
        EXPECT_EQ(ray.z, 1);
    }
}

TEST(Calibration, UnprojectRemovesNoDistortionThatProjectDoesNotApply) {
    Calibration c = makeCalibration(Calibration::frame);
    addDistortion(c);
    addEbner(c);
    c.hasDistortion = false;
    c.hasResidualCorrection = false;
    const vector2<double> pixel(3000, 500);
    const vector3<double> ray = c.unproject(pixel);
    const double phi = (pixel.y - 1500 - c.cy) / c.f;
    const double lambda = (pixel.x - 2000 - c.cx - c.b2 * phi) / (c.f + c.b1);
    EXPECT_DOUBLE_EQ(ray.x, lambda);
    EXPECT_DOUBLE_EQ(ray.y, phi);
    EXPECT_EQ(ray.z, 1);
}

TEST(Calibration, PointsOnTheAxisOrAtZeroDepthProjectToThePrincipalPoint) {
    for (bool distortion : {false, true}) {
        Calibration c = makeCalibration(Calibration::frame);
        addDistortion(c);
        c.hasDistortion = distortion;
        for (const vector3<double>& point : {vector3<double>(0, 0, 5), vector3<double>(3, 4, 0)}) {
            const vector2<double> pixel = c.project(point);
            EXPECT_DOUBLE_EQ(pixel.x, 2000 + c.cx);
            EXPECT_DOUBLE_EQ(pixel.y, 1500 + c.cy);
        }
    }
}

TEST(Calibration, IdealTypeIgnoresDistortionAndCorrection) {
    Calibration plain = makeCalibration(Calibration::ideal);
    Calibration loaded = plain;
    addDistortion(loaded);
    addEbner(loaded);
    const vector3<double> point(0.4, -0.3, 1.2);
    EXPECT_EQ(plain.project(point), loaded.project(point));
    EXPECT_EQ(plain.unproject({100, 200}), loaded.unproject({100, 200}));
}

TEST(Calibration, RadialTermBeyondTheLimitGrowsLinearly) {
    Calibration c = makeCalibration(Calibration::frame);
    c.k1 = -0.1;
    c.radiusLimit = 0.5;
    const vector2<double> p(0.8, 0.6);  // t = 1 > 0.5
    const vector2<double> d1 = distortBrown(c, p) - p;
    const vector2<double> d2 = distortBrown(c, p * 2.0) - p * 2.0;
    EXPECT_DOUBLE_EQ(d2.x, 2 * d1.x);
    EXPECT_DOUBLE_EQ(d2.y, 2 * d1.y);
    EXPECT_DOUBLE_EQ(d1.x, 0.8 * (-0.1 * 0.5));
}

// Beyond the radius limit L the decentering term takes its value at the point moved radially
// onto the limit circle, the radial factor and the s terms their values on that circle. The
// expected values come from that description (the point is moved, not scaled by L / t as the
// code does) and, for the point at radius 1, from a hand calculation: with L = 1/4 the point
// (0.8, 0.6) moves to (0.4, 0.3), where Tx = 0.0009, Ty = -0.0062, P = 1.1375 and K = -0.025.
TEST(Calibration, DecenteringBeyondTheLimitTakesItsValueOnTheLimitCircle) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 2000;
    c.height = 1000;
    c.f = 1000;
    c.k1 = -0.1;
    c.p1 = 0.01;
    c.p2 = -0.02;
    c.p3 = 0.5;
    c.p4 = 0.2;
    c.s1 = 0.003;
    c.s2 = -0.004;
    c.radiusLimit = 0.25;
    // Brown terms at (x, y) with the polynomials of t evaluated at `q`.
    const auto expected = [&c](double x, double y) {
        const double t = x * x + y * y;
        double xl = x, yl = y, q = t;
        if (t > c.radiusLimit) {
            const double s = std::sqrt(c.radiusLimit / t);
            xl = x * s;
            yl = y * s;
            q = c.radiusLimit;
        }
        const double K = c.k1 * q;
        const double P = 1 + c.p3 * q + c.p4 * q * q;
        const double tx = c.p1 * (3 * xl * xl + yl * yl) + 2 * c.p2 * xl * yl;
        const double ty = c.p2 * (xl * xl + 3 * yl * yl) + 2 * c.p1 * xl * yl;
        return vector2<double>(x + x * K + tx * P + c.s1 * q, y + y * K + ty * P + c.s2 * q);
    };
    // Radii along (0.8, 0.6): inside, on and beyond the limit radius 0.5.
    for (const double r : {0.3, 0.45, 0.5, 0.55, 1.0, 2.0}) {
        SCOPED_TRACE(r);
        const vector2<double> p(0.8 * r, 0.6 * r);
        const vector2<double> want = expected(p.x, p.y);
        const vector2<double> got = distortBrown(c, p);
        EXPECT_NEAR(got.x, want.x, 1e-15);
        EXPECT_NEAR(got.y, want.y, 1e-15);
    }
    const vector2<double> atOne = distortBrown(c, {0.8, 0.6});
    EXPECT_NEAR(atOne.x, 0.8 - 0.02 + 0.0009 * 1.1375 + 0.003 * 0.25, 1e-15);   // 0.78177375
    EXPECT_NEAR(atOne.y, 0.6 - 0.015 - 0.0062 * 1.1375 - 0.004 * 0.25, 1e-15);  // 0.5769475
    const vector2<double> pixel = c.project({0.8, 0.6, 1});
    EXPECT_NEAR(pixel.x, 1000 + 781.77375, 1e-9);
    EXPECT_NEAR(pixel.y, 500 + 576.9475, 1e-9);
}

// A lens whose Brown terms are all zero leaves each normalised point as the formula does with
// every term 0: the point itself within and beyond the radius limit, -0 turned into +0 (x + 0),
// and NaN where a coordinate or t = x^2 + y^2 is infinite (0 times infinity), also when the limit
// is infinite. Its projection is then the pinhole's of the same camera without distortion.
TEST(Calibration, ZeroBrownTermsLeaveEachPointAsTheFormulaDoes) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        double radiusLimit;
        bool nan;  // the formula's NaN
        double wantX, wantY;
    };
    const Case kCases[] = {
        {0.3, -0.2, kNoRadiusLimit, false, 0.3, -0.2},
        {-0.0, 0.5, kNoRadiusLimit, false, 0.0, 0.5},
        {0.25, -0.0, kNoRadiusLimit, false, 0.25, 0.0},
        {-0.0, -0.0, kNoRadiusLimit, false, 0.0, 0.0},
        {4.9e-324, -2.0, kNoRadiusLimit, false, 4.9e-324, -2.0},  // a subnormal coordinate
        {0.6, 0.8, 1.0, false, 0.6, 0.8},                         // t at the limit (rounded)
        {0.6, 0.8, 0.999, false, 0.6, 0.8},                       // just beyond it
        {4e4, -3e4, kNoRadiusLimit, false, 4e4, -3e4},            // t 2.5e9, beyond 1e9
        {-0.0, 2.0, 3.0, false, 0.0, 2.0},                        // -0 beyond the limit too
        {1e200, 1.0, kNoRadiusLimit, true, 0, 0},                 // t overflows
        {1e200, 1.0, kInf, true, 0, 0},
        {kInf, 0.0, kNoRadiusLimit, true, 0, 0},
        {0.5, -kInf, kInf, true, 0, 0},
        {kNan, 0.1, kNoRadiusLimit, true, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << " limit " << c.radiusLimit);
        Calibration lens = makeCalibration(Calibration::frame);
        lens.radiusLimit = c.radiusLimit;
        const vector2<double> got = distortBrown(lens, {c.x, c.y});
        if (c.nan) {
            EXPECT_TRUE(std::isnan(got.x)) << got.x;
            EXPECT_TRUE(std::isnan(got.y)) << got.y;
            continue;
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.x), std::bit_cast<std::uint64_t>(c.wantX))
            << got.x;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.y), std::bit_cast<std::uint64_t>(c.wantY))
            << got.y;
    }
    Calibration lens = makeCalibration(Calibration::frame);
    Calibration pinhole = lens;
    pinhole.hasDistortion = false;
    for (const vector3<double>& point :
         {vector3<double>(0.4, -0.3, 1.2), vector3<double>(-0.0, 0.0, 2.0),
          vector3<double>(-5.0, 3.0, 0.01), vector3<double>(0.0, 0.0, 0.0)}) {
        EXPECT_EQ(lens.project(point), pinhole.project(point));
    }
}

TEST(Calibration, UpdateRadiusLimitFindsTheSmallestPositiveRoot) {
    struct Case {
        double k1, k2, k3, k4;
        double expected;
    };
    const Case kCases[] = {
        {-0.1, 0, 0, 0, 1 / 0.3},
        {0, 0, 0, 0, kNoRadiusLimit},
        {0.2, 0.01, 0, 0, kNoRadiusLimit},  // roots of 1 + 0.6 t + 0.05 t^2 are both negative
        {-0.5, 0.05, 0, 0, (1.5 - std::sqrt(1.5 * 1.5 - 4 * 0.25)) / (2 * 0.25)},
    };
    for (const Case& k : kCases) {
        Calibration c;
        c.k1 = k.k1;
        c.k2 = k.k2;
        c.k3 = k.k3;
        c.k4 = k.k4;
        c.radiusLimit = 7;
        c.updateRadiusLimit();
        EXPECT_NEAR(c.radiusLimit, k.expected, 1e-12 * k.expected) << k.k1 << " " << k.k2;
    }
}

TEST(Calibration, SphericalResidualWrapsAcrossTheSeamOnlyForSphericalType) {
    Calibration c = makeCalibration(Calibration::spherical);
    c.f = 500;
    c.b1 = c.b2 = c.cx = c.cy = 0;
    const vector3<double> point(0, 0, 1);  // projects to the centre (2000, 1500)
    const double turn = kPi * c.f;
    EXPECT_NEAR(c.projectBounded(point, {2000 - 1.5 * turn, 1500}).x, -0.5 * turn, 1e-9);
    EXPECT_NEAR(c.projectBounded(point, {2000 + 1.5 * turn, 1500}).x, 0.5 * turn, 1e-9);
    c.type = Calibration::cylindrical;
    EXPECT_NEAR(c.projectBounded(point, {2000 - 1.5 * turn, 1500}).x, 1.5 * turn, 1e-9);
}

TEST(Calibration, UnknownTypeMapsToZero) {
    Calibration c = makeCalibration(static_cast<Calibration::Type>(8));
    EXPECT_EQ(c.project({1, 2, 3}), vector2<double>(0, 0));
    EXPECT_EQ(c.unproject({1, 2}), vector3<double>(0, 0, 0));
    EXPECT_EQ(c.projectBounded({1, 2, 3}, {5, 6}), vector2<double>(-5, -6));
}

TEST(Calibration, AngularResolutionIsTheInverseFocalLength) {
    Calibration c;
    EXPECT_EQ(c.angularResolution(), 0);
    c.f = 1000;
    EXPECT_DOUBLE_EQ(c.angularResolution(), 0.001);
}

TEST(Calibration, SphericalUnprojectOfTheCentreLooksAlongTheAxis) {
    Calibration c = makeCalibration(Calibration::spherical);
    c.b1 = c.b2 = 0;
    const vector3<double> axis = c.unproject({2000 + c.cx, 1500 + c.cy});
    EXPECT_NEAR(axis.x, 0, 1e-15);
    EXPECT_NEAR(axis.y, 0, 1e-15);
    EXPECT_NEAR(axis.z, 1, 1e-15);
    const vector3<double> right = c.unproject({2000 + c.cx + c.f * kPi / 2, 1500 + c.cy});
    EXPECT_NEAR(right.x, 1, 1e-15);
    EXPECT_NEAR(right.z, 0, 1e-15);
}

TEST(Calibration, FisheyeOnTheAxisIsFinite) {
    for (Calibration::Type type : {Calibration::fisheye, Calibration::equisolid_fisheye}) {
        Calibration c = makeCalibration(type);
        const vector2<double> pixel = c.project({0, 0, 1});
        EXPECT_DOUBLE_EQ(pixel.x, 2000 + c.cx);
        const vector3<double> ray = c.unproject(pixel);
        EXPECT_EQ(ray, vector3<double>(0, 0, 1));
    }
}

TEST(Calibration, DegenerateFocalLengthUnprojectsToZero) {
    Calibration c = makeCalibration(Calibration::frame);
    c.f = 0;
    EXPECT_EQ(c.unproject({10, 10}), vector3<double>(0, 0, 0));
}

// The transverse cylindrical unprojection on its own: it inverts the type-7 projection from both
// sides, whatever blocks and flags the record carries, and is what Calibration::unproject gives.
TEST(Calibration, TransverseCylindricalUnprojectionInvertsItsProjection) {
    Calibration plain = makeCalibration(Calibration::transverse_cylindrical);
    plain.f = 1000;
    Calibration loaded = plain;
    addDistortion(loaded);
    addEbner(loaded);
    loaded.radiusLimit = 0.01;  // would clamp almost every point if it took part
    // Directions across the cylinder: along the axis (x), around it (y, z), behind the camera.
    const vector3<double> kDirections[] = {
        {0, 0, 1},  {0.3, -0.2, 1},   {-2, 0.5, 0.7},     {1, 1, 0},
        {0, -1, 0}, {0.1, 0.4, -0.9}, {-0.25, -3, -0.05}, {5, 0.01, 0.02},
    };
    for (const Calibration& c : {plain, loaded}) {
        for (const vector3<double>& direction : kDirections) {
            SCOPED_TRACE(::testing::Message()
                         << direction.x << " " << direction.y << " " << direction.z
                         << (c.hasResidualCorrection ? " loaded" : ""));
            const vector2<double> pixel = c.project(direction);
            const vector3<double> ray = unprojectTransverseCylindrical(c, pixel);
            EXPECT_NEAR(ray.norm(), 1, 1e-15);
            const vector3<double> unit = direction / direction.norm();
            EXPECT_NEAR(ray.x, unit.x, 1e-12);
            EXPECT_NEAR(ray.y, unit.y, 1e-12);
            EXPECT_NEAR(ray.z, unit.z, 1e-12);
            const vector2<double> back = c.project(ray);
            EXPECT_NEAR(back.x, pixel.x, 1e-9);
            EXPECT_NEAR(back.y, pixel.y, 1e-9);
            EXPECT_EQ(ray, c.unproject(pixel));
            EXPECT_EQ(ray, unprojectTransverseCylindrical(plain, pixel));
        }
    }
}

TEST(Calibration, TransverseCylindricalUnprojectionEdgeCases) {
    Calibration c = makeCalibration(Calibration::transverse_cylindrical);
    c.b1 = c.b2 = 0;
    c.f = 1000;
    const double u0 = 2000 + c.cx, v0 = 1500 + c.cy;
    struct Case {
        const char* name;
        vector2<double> pixel;
        vector3<double> ray;
    };
    const Case kCases[] = {
        {"principal point looks along z", {u0, v0}, {0, 0, 1}},
        {"a quarter turn down looks along y", {u0, v0 + c.f * kPi / 2}, {0, 1, 0}},
        {"a quarter turn up looks along -y", {u0, v0 - c.f * kPi / 2}, {0, -1, 0}},
        {"half a turn looks behind", {u0, v0 + c.f * kPi}, {0, 0, -1}},
        {"one focal length along the axis", {u0 + c.f, v0}, {std::sqrt(0.5), 0, std::sqrt(0.5)}},
    };
    for (const Case& k : kCases) {
        const vector3<double> ray = unprojectTransverseCylindrical(c, k.pixel);
        EXPECT_NEAR(ray.x, k.ray.x, 1e-15) << k.name;
        EXPECT_NEAR(ray.y, k.ray.y, 1e-15) << k.name;
        EXPECT_NEAR(ray.z, k.ray.z, 1e-15) << k.name;
    }
    // The record's type does not matter: a frame or unknown type unprojects as type 7.
    for (std::uint32_t type : {0u, 1u, 4u, 8u}) {
        Calibration other = c;
        other.type = static_cast<Calibration::Type>(type);
        EXPECT_EQ(unprojectTransverseCylindrical(other, {123.5, 456.25}),
                  c.unproject({123.5, 456.25}))
            << type;
    }
    // No pixel scale: the zero vector, as Calibration::unproject gives.
    Calibration degenerate = c;
    degenerate.f = 0;
    EXPECT_EQ(unprojectTransverseCylindrical(degenerate, {10, 10}), vector3<double>(0, 0, 0));
    degenerate.f = 1000;
    degenerate.b1 = -1000;
    EXPECT_EQ(unprojectTransverseCylindrical(degenerate, {10, 10}), vector3<double>(0, 0, 0));
    EXPECT_EQ(degenerate.unproject({10, 10}), vector3<double>(0, 0, 0));
}

TEST(Calibration, ParameterNumbersAddressTheDocumentedFields) {
    Calibration c;
    EXPECT_EQ(c.parameter(kParamF), &c.f);
    EXPECT_EQ(c.parameter(kParamB2), &c.b2);
    EXPECT_EQ(c.parameter(kParamK1), &c.k1);
    EXPECT_EQ(c.parameter(kParamS2), &c.s2);
    EXPECT_EQ(c.parameter(kParamA1), &c.a1);
    EXPECT_EQ(c.parameter(kParamA12), &c.a12);
    EXPECT_EQ(c.parameter(27), nullptr);
}

#ifdef ORB_HAVE_OPENCV

// OpenCV's pinhole model x(1 + k1 r^2 + k2 r^4 + k3 r^6) + 2 q1 x y + q2 (r^2 + 2 x^2) is ours with
// its two tangential terms in the other order; affinity and shear go into the camera matrix.
TEST(Calibration, FrameProjectionAgreesWithOpenCV) {
    Calibration c = makeCalibration(Calibration::frame);
    c.b2 = 0;  // OpenCV's skew enters as a camera matrix term, which matches b2 only without it
    c.k1 = -0.08;
    c.k2 = 0.015;
    c.k3 = -0.002;
    c.p1 = 0.0007;
    c.p2 = -0.0004;
    const opencv_oracle::CameraMatrix K{c.f + c.b1, c.f, 2000 + c.cx, 1500 + c.cy};
    const std::vector<double> dist = {c.k1, c.k2, c.p2, c.p1, c.k3};
    std::vector<vector3<double>> points;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    for (int i = 0; i < 50; ++i) {
        points.emplace_back(u(rng), u(rng), 1 + 0.5 * std::abs(u(rng)));
    }
    const std::vector<vector2<double>> expected = opencv_oracle::projectPoints(points, K, dist);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const vector2<double> pixel = c.project({points[i].x, points[i].y, points[i].z});
        EXPECT_NEAR(pixel.x, expected[i].x, 1e-8);
        EXPECT_NEAR(pixel.y, expected[i].y, 1e-8);
    }
}

// OpenCV's fisheye model is the equidistant projection with a polynomial in the angle, which is
// our fisheye type with k1 ... k4 and no other terms.
TEST(Calibration, FisheyeProjectionAgreesWithOpenCV) {
    Calibration c = makeCalibration(Calibration::fisheye);
    c.b1 = c.b2 = 0;
    c.k1 = 0.02;
    c.k2 = -0.005;
    c.k3 = 0.001;
    c.k4 = -0.0001;
    const opencv_oracle::CameraMatrix K{c.f, c.f, 2000 + c.cx, 1500 + c.cy};
    const double dist[4] = {c.k1, c.k2, c.k3, c.k4};
    std::vector<vector3<double>> points;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int i = 0; i < 50; ++i) {
        points.emplace_back(u(rng), u(rng), 1);
    }
    const std::vector<vector2<double>> expected =
        opencv_oracle::projectPointsFisheye(points, K, dist);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const vector2<double> pixel = c.project({points[i].x, points[i].y, points[i].z});
        EXPECT_NEAR(pixel.x, expected[i].x, 1e-8);
        EXPECT_NEAR(pixel.y, expected[i].y, 1e-8);
    }
}

#else

TEST(Calibration, ProjectionAgreesWithOpenCV) {
    GTEST_SKIP() << "OpenCV calib3d is not installed (Debian package libopencv-calib3d-dev); "
                    "the cross-check against cv::projectPoints did not run";
}

#endif

}  // namespace calibration_test

}  // namespace orb
