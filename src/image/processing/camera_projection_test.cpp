/*
 * Tests the camera matrix, the projection and unprojection that refuse rays and pixels the camera
 * cannot see, and the two steps that place an undistorted pixel on the sensor. Many calibrations
 * come from testCalibration, and a test then changes the type or single fields.
 * Calibration::project supplies the expected positions in several tests, which ties the helpers to
 * the camera model itself rather than to a second formula.
 */
#include "image/processing/camera_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/processing/testing/warp_test_support.h"

namespace orb {
namespace camera_projection_test {

using warp_test::testCalibration;

const Calibration::Type kAllTypes[] = {
    Calibration::ideal,       Calibration::frame,
    Calibration::fisheye,     Calibration::equisolid_fisheye,
    Calibration::spherical,   Calibration::transverse_spherical,
    Calibration::cylindrical, Calibration::transverse_cylindrical,
};

TEST(CameraMatrix, HoldsFocalLengthSkewAndPrincipalPointOfCentralTypes) {
    const Calibration c = testCalibration(Calibration::frame);
    const Matrix3x3 k = cameraMatrix(c);
    const double expected[9] = {151.5, 0.75, 83.25, 0, 150, 57.5, 0, 0, 1};
    for (int n = 0; n < 9; ++n) {
        EXPECT_DOUBLE_EQ(k[n], expected[n]) << "element " << n;
    }
    // K maps a normalised direction to the pixel the distortion-free camera projects it to.
    Calibration ideal = c;
    ideal.type = Calibration::ideal;
    const vector3<double> d(0.2, -0.1, 1);
    // With the elements above and d.z = 1, h.z stays 1 and no division is needed: x = 151.5 * 0.2
    // + 0.75 * -0.1 + 83.25 = 113.475 and y = 150 * -0.1 + 57.5 = 42.5.
    const vector3<double> h = k * d;
    const vector2<double> p = ideal.project(d);
    EXPECT_NEAR(h.x, p.x, 1e-12);
    EXPECT_NEAR(h.y, p.y, 1e-12);
}

TEST(CameraMatrix, IsTheIdentityForAngularTypes) {
    for (const auto type : {Calibration::spherical, Calibration::transverse_cylindrical}) {
        EXPECT_EQ(cameraMatrix(testCalibration(type)), Matrix3x3::identity());
    }
}

TEST(ProjectVisibleRay, AcceptsOnlyRaysTheCameraCanSee) {
    // A NaN in x leaves z = 1 in front of the camera, so a check of the sign of z alone would
    // accept that ray.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Calibration::Type type;
        vector3<double> ray;
        bool visible;
    };
    // For the central types z must be above zero: (3, 0, 0.01) is about 89.8 degrees off the axis
    // and passes, while z = -0.01 fails. Panoramic types take negative z too, but a zero vector
    // has no direction, and type 8 is refused even for a ray straight ahead.
    const Case cases[] = {
        {Calibration::ideal, {0.1, 0.2, 1}, true},
        {Calibration::ideal, {0.1, 0.2, -1}, false},  // behind: would be mirrored
        {Calibration::ideal, {1, 0, 0}, false},       // sideways: no pixel
        {Calibration::frame, {0.1, 0.2, -0.5}, false},
        {Calibration::fisheye, {3, 0, 0.01}, true},  // almost sideways, still in front
        {Calibration::fisheye, {3, 0, -0.01}, false},
        {Calibration::equisolid_fisheye, {0, 0, -1}, false},
        {Calibration::frame, {nan, 0, 1}, false},
        {Calibration::spherical, {0, 0, -1}, true},  // panoramas see every direction
        {Calibration::cylindrical, {0.3, 0.1, -2}, true},
        {Calibration::transverse_spherical, {0, 0, 0}, false},
        {static_cast<Calibration::Type>(8), {0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        const Calibration calibration = testCalibration(c.type);
        vector2<double> pixel(-7, -7);
        EXPECT_EQ(projectVisibleRay(calibration, c.ray, pixel), c.visible)
            << "type " << c.type << " ray " << c.ray.x << " " << c.ray.y << " " << c.ray.z;
        if (c.visible) {
            const vector2<double> expected = calibration.project(c.ray);
            EXPECT_EQ(pixel, expected);
        } else {
            EXPECT_EQ(pixel, vector2<double>(-7, -7)) << "untouched when invisible";
        }
    }
}

TEST(ProjectVisibleRay, PutsTheDirectionBehindASphericalCameraOnItsSeamColumn) {
    const Calibration c = testCalibration(Calibration::spherical);
    vector2<double> pixel;
    ASSERT_TRUE(projectVisibleRay(c, {0, 0, -1}, pixel));
    // The longitude of (0, 0, -1) is half a turn, and its sign matters: +pi puts the pixel at the
    // right-hand seam, -pi would put it as far to the left of the centre. The scale per radian is
    // f + b1, and 80 is half the image width of 160.
    EXPECT_NEAR(pixel.x, 80 + c.cx + (c.f + c.b1) * warp_test::kPi, 1e-9);
}

TEST(UnprojectVisiblePixel, RoundTripsEveryPixelInsideTheImageForEveryType) {
    for (const auto type : kAllTypes) {
        const Calibration c = testCalibration(type);
        // u runs 0.5, 17.5 and on to 153.5, and v runs 0.5, 13.5 and on to 117.5, which gives 100
        // pixels per type, some of them close to the borders.
        for (double v = 0.5; v < 120; v += 13) {
            for (double u = 0.5; u < 160; u += 17) {
                vector3<double> ray;
                ASSERT_TRUE(unprojectVisiblePixel(c, {u, v}, ray)) << type << " " << u << " " << v;
                vector2<double> back;
                ASSERT_TRUE(projectVisibleRay(c, ray, back));
                EXPECT_NEAR(back.x, u, 1e-8) << "type " << type;
                EXPECT_NEAR(back.y, v, 1e-8) << "type " << type;
            }
        }
    }
}

TEST(UnprojectVisiblePixel, RejectsPixelsOutsideAFisheyeImageCircle) {
    for (const auto type : {Calibration::fisheye, Calibration::equisolid_fisheye}) {
        Calibration c;
        c.type = type;
        c.width = 400;
        c.height = 400;
        c.f = 60;  // the 90-degree circle has a radius of about 94 (equidistant) or 85 pixels
        vector3<double> ray;
        // 80 pixels lies inside both circles: 80 / 60 = 1.33 rad, or 76 degrees, for the
        // equidistant lens, and 2 * asin(80 / 120), or 84 degrees, for the equisolid one.
        EXPECT_TRUE(unprojectVisiblePixel(c, {200 + 80, 200}, ray)) << type;
        EXPECT_GT(ray.x, 0) << "a ray to the right of the axis for a pixel right of the centre";
        // Beyond the circle the inverse lens model would return a reflected direction.
        EXPECT_FALSE(unprojectVisiblePixel(c, {200 + 150, 200}, ray)) << type;
        EXPECT_FALSE(unprojectVisiblePixel(c, {2, 2}, ray)) << type;
    }
}

TEST(UnprojectVisiblePixel, RejectsDegenerateCalibrations) {
    Calibration c = testCalibration(Calibration::frame);
    c.f = 0;
    vector3<double> ray(5, 5, 5);
    EXPECT_FALSE(unprojectVisiblePixel(c, {10, 10}, ray));
    EXPECT_EQ(ray, vector3<double>(5, 5, 5));
    // Starts again from a valid focal length, so that the unknown type alone causes the refusal.
    c = testCalibration(Calibration::ideal);
    c.type = static_cast<Calibration::Type>(9);
    EXPECT_FALSE(unprojectVisiblePixel(c, {10, 10}, ray));
}

TEST(SensorPositionOfIdealPixel, CarriesIdealPixelsThroughTheCamerasOwnLensModel) {
    // For every lens type the sensor position of the ideal pixel K d is where the camera itself
    // projects d: the fisheye angle mapping is part of the step.
    for (const auto type :
         {Calibration::frame, Calibration::fisheye, Calibration::equisolid_fisheye}) {
        const Calibration c = testCalibration(type);
        const Matrix3x3 k = cameraMatrix(c);
        for (const vector3<double> d : {vector3<double>(0, 0, 1), vector3<double>(0.4, -0.3, 1),
                                        vector3<double>(-0.55, 0.35, 2)}) {
            // Dividing by d.z makes the third component of h equal to 1, so h.x and h.y are
            // pixels. Without it (-0.55, 0.35, 2) would give twice the position; scaled to
            // (-0.275, 0.175, 1), it lands at x = 41.71875, y = 83.75 with the frame matrix.
            const vector3<double> h = k * (d / d.z);
            const vector2<double> sensor = sensorPositionOfIdealPixel(c, {h.x, h.y});
            const vector2<double> expected = c.project(d);
            EXPECT_NEAR(sensor.x, expected.x, 1e-9) << "type " << type;
            EXPECT_NEAR(sensor.y, expected.y, 1e-9) << "type " << type;
        }
    }
}

TEST(SensorPositionOfIdealPixel, AppliesBrownTermsWhateverTheFlagAndNoCorrection) {
    Calibration withFlag = testCalibration(Calibration::frame);
    Calibration withoutFlag = withFlag;
    withoutFlag.hasDistortion = false;
    withoutFlag.hasResidualCorrection = true;
    withoutFlag.residualBase = 100;
    withoutFlag.a1 = 1e-3;
    withoutFlag.a5 = 2e-6;
    const vector2<double> ideal(20.5, 100.5);
    const vector2<double> a = sensorPositionOfIdealPixel(withFlag, ideal);
    const vector2<double> b = sensorPositionOfIdealPixel(withoutFlag, ideal);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    // Guards against an empty pass: if the step just returned its input, a and b would agree as
    // well.
    EXPECT_GT((a - ideal).norm(), 1) << "the Brown block moves this corner pixel";
}

TEST(SensorPositionOfIdealPixel, KeepsPositionsOfTypesWithoutLens) {
    for (const auto type : {Calibration::ideal, Calibration::spherical, Calibration::cylindrical,
                            static_cast<Calibration::Type>(12)}) {
        // Type 12 is passed through here, unlike in projectVisibleRay and unprojectVisiblePixel,
        // which refuse unknown types.
        Calibration c = testCalibration(type);
        c.k1 = 0.5;  // present but not part of these models
        const vector2<double> p(12.5, 7.25);
        EXPECT_EQ(sensorPositionOfIdealPixel(c, p), p) << type;
        EXPECT_EQ(sensorPositionOfBrownFreePixel(c, p), p) << type;
    }
}

TEST(SensorPositionOfBrownFreePixel, LinesUpWithTheSameCameraWithoutBrownTerms) {
    for (const auto type :
         {Calibration::frame, Calibration::fisheye, Calibration::equisolid_fisheye}) {
        const Calibration c = testCalibration(type);
        Calibration brownFree = c;
        brownFree.k1 = brownFree.k2 = brownFree.p1 = brownFree.p2 = brownFree.s1 = 0;
        for (const vector3<double> d : {vector3<double>(0.1, 0.2, 1), vector3<double>(-0.5, 0.3, 1),
                                        vector3<double>(0.45, 0.4, 1.2)}) {
            // The input already includes the fisheye angle mapping, so the step must add the Brown
            // terms alone; mapping the angle a second time would miss the expected position.
            const vector2<double> sensor = sensorPositionOfBrownFreePixel(c, brownFree.project(d));
            const vector2<double> expected = c.project(d);
            EXPECT_NEAR(sensor.x, expected.x, 1e-9) << "type " << type;
            EXPECT_NEAR(sensor.y, expected.y, 1e-9) << "type " << type;
        }
    }
}

TEST(SensorPositionOfBrownFreePixel, EqualsTheIdealStepForFrameCameras) {
    const Calibration c = testCalibration(Calibration::frame);
    const vector2<double> p(3.5, 111.5);
    const vector2<double> a = sensorPositionOfBrownFreePixel(c, p);
    // A frame camera has no angle mapping between the ideal and the Brown-free pixel, so the same
    // p is valid input for both steps. For a fisheye the two inputs would mean different rays.
    const vector2<double> b = sensorPositionOfIdealPixel(c, p);
    EXPECT_NEAR(a.x, b.x, 1e-10);
    EXPECT_NEAR(a.y, b.y, 1e-10);
}

}  // namespace camera_projection_test

}  // namespace orb
