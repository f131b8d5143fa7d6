// The resampling positions of the undistortion and the viewpoint warp checked against OpenCV's
// undistortion maps (calib3d), an independent implementation of the same lens models:
// - frame: OpenCV's pinhole model x (1 + k1 r^2 + k2 r^4 + k3 r^6) + 2 q1 x y + q2 (r^2 + 2 x^2)
//   + t1 r^2 is ours with the two tangential terms swapped (q1 = p2, q2 = p1) and the thin prism
//   terms t1 = s1 on x and t3 = s2 on y;
// - fisheye: OpenCV's fisheye model, radius theta (1 + k1 theta^2 + ... + k4 theta^8) with theta
//   the angle from the axis, is our equidistant fisheye followed by the radial Brown terms, since
//   the angle-mapped radius is theta.
// The positions are read through the public functions by resampling a coordinate image (channel
// 0 holds the column index, channel 1 the row index): bilinear interpolation reproduces a linear
// function exactly, so each output pixel holds the position it sampled. OpenCV puts pixel centres
// on integers, we put them on half-integers, so the values compare directly with OpenCV's maps.

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/matrix.h"
#include "image/processing/camera_projection.h"
#include "image/processing/testing/opencv_oracle.h"
#include "image/processing/testing/warp_test_support.h"
#include "image/processing/undistort.h"
#include "image/processing/warp.h"
#include "numeric/rotation.h"

namespace orb {

namespace warp_opencv_test {

#ifdef ORB_HAVE_OPENCV_CALIB3D

using warp_test::transform;

constexpr size_t kWidth = 160;
constexpr size_t kHeight = 120;

// Column and row index in channels 0 and 1.
typed_image<double> coordinateImage() {
    typed_image<double> image(kWidth, kHeight, 2);
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            image.at(x, y, 0) = static_cast<double>(x);
            image.at(x, y, 1) = static_cast<double>(y);
        }
    }
    return image;
}

// A lens of the given type with the terms both libraries model; no skew (OpenCV's maps ignore
// it) but an affinity and an off-centre principal point.
Calibration lens(Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = kWidth;
    c.height = kHeight;
    c.f = type == Calibration::frame ? 150 : 70;
    c.b1 = 1.5;
    c.cx = 3.25;
    c.cy = -2.5;
    if (type == Calibration::frame) {
        c.k1 = -0.12;
        c.k2 = 0.03;
        c.k3 = -0.004;
        c.p1 = 1e-3;
        c.p2 = -5e-4;
        c.s1 = 2e-4;
        c.s2 = -3e-4;
    } else {
        c.k1 = 0.02;
        c.k2 = -0.006;
        c.k3 = 0.001;
        c.k4 = -2e-4;
    }
    return c;
}

// OpenCV's map from output pixels to photo positions for a photo with lens c, a rectifying
// rotation `rotation` (OpenCV applies its inverse to the output rays) and output camera matrix
// `output` (ours).
typed_image<float> openCvMap(const Calibration& c, const Matrix3x3& rotation,
                             const Matrix3x3& output, size_t width, size_t height) {
    return opencv_oracle::undistortRectifyMap(c, cameraMatrix(c), rotation, output, width, height);
}

// Compares the positions held by `sampled` (a resampled coordinate image) with OpenCV's map
// wherever OpenCV's position lies between the photo's outermost pixel centres; returns the number
// of pixels compared.
size_t expectSamePositions(const typed_image<double>& sampled, const typed_image<float>& map,
                           const char* what) {
    constexpr double kTolerance = 1e-3;  // OpenCV stores its maps in single precision
    size_t compared = 0;
    for (size_t i = 0; i < sampled.height; ++i) {
        for (size_t j = 0; j < sampled.width; ++j) {
            const double x = map.at(j, i, 0);
            const double y = map.at(j, i, 1);
            if (!(x > 0.01 && y > 0.01 && x < kWidth - 1.01 && y < kHeight - 1.01)) {
                continue;
            }
            ++compared;
            EXPECT_NEAR(sampled.at(j, i, 0), x, kTolerance) << what << " pixel " << j << ", " << i;
            EXPECT_NEAR(sampled.at(j, i, 1), y, kTolerance) << what << " pixel " << j << ", " << i;
            if (std::abs(sampled.at(j, i, 0) - x) > kTolerance ||
                std::abs(sampled.at(j, i, 1) - y) > kTolerance) {
                return compared;  // one report is enough
            }
        }
    }
    return compared;
}

// The output camera the undistortion callers ask for: principal point in the centre, square
// pixels, a shorter focal length, in an image of another size.
Matrix3x3 wantedCamera(double f, size_t width, size_t height) {
    Matrix3x3 k = Matrix3x3::identity();
    k(0, 0) = k(1, 1) = f;
    k(0, 2) = 0.5 * static_cast<double>(width);
    k(1, 2) = 0.5 * static_cast<double>(height);
    return k;
}

TEST(UndistortImage, SamplesWhereOpenCvsUndistortionMapsPoint) {
    for (const auto type : {Calibration::frame, Calibration::fisheye}) {
        const Calibration c = lens(type);
        const size_t width = 150, height = 110;
        const Matrix3x3 wanted = wantedCamera(type == Calibration::frame ? 140 : 45, width, height);
        Matrix3x3 kInverse;
        ASSERT_TRUE(invert(cameraMatrix(c), kInverse));
        const typed_image<double> out =
            undistortImageDouble(coordinateImage(), wanted * kInverse, c, width, height);
        const typed_image<float> map = openCvMap(c, Matrix3x3::identity(), wanted, width, height);
        EXPECT_GT(expectSamePositions(out, map, type == Calibration::frame ? "frame" : "fisheye"),
                  width * height / 2)
            << "type " << type;
    }
}

TEST(WarpImage, SamplesWhereOpenCvsRectificationMapsPoint) {
    // A pinhole view turned against the photo's camera: OpenCV's rectification applies R^-1 to
    // the output rays, ours carries them by inverse(trans0) trans1.
    const Matrix4x4 trans0 = transform(0.02, -0.03, 0.1);
    const Matrix4x4 trans1 = transform(-0.05, 0.08, -0.2);
    const Matrix3x3 toPhoto = rotationPart(inverse(trans0) * trans1);
    Matrix3x3 rectification;
    transpose(toPhoto, rectification);
    for (const auto type : {Calibration::frame, Calibration::fisheye}) {
        const Calibration calib0 = lens(type);
        Calibration calib1;
        calib1.type = Calibration::ideal;
        calib1.width = 140;
        calib1.height = 100;
        calib1.f = type == Calibration::frame ? 130 : 50;
        calib1.cx = -1.5;
        calib1.cy = 2;
        const typed_image<double> out =
            warpImageDouble(coordinateImage(), trans0, trans1, calib0, calib1);
        const typed_image<float> map =
            openCvMap(calib0, rectification, cameraMatrix(calib1), calib1.width, calib1.height);
        EXPECT_GT(expectSamePositions(out, map, type == Calibration::frame ? "frame" : "fisheye"),
                  calib1.width * calib1.height / 2)
            << "type " << type;
    }
}

#else

TEST(UndistortImage, SamplesWhereOpenCvsUndistortionMapsPoint) {
    GTEST_SKIP() << "OpenCV (libopencv-dev, calib3d) is not installed: no independent oracle";
}

TEST(WarpImage, SamplesWhereOpenCvsRectificationMapsPoint) {
    GTEST_SKIP() << "OpenCV (libopencv-dev, calib3d) is not installed: no independent oracle";
}

#endif

}  // namespace warp_opencv_test

}  // namespace orb
