/*
 * Checks the undistortion on synthetic data, from the bare map to whole images. The map tests
 * cover its algebra and the inputs it refuses; the photo tests cover output format, the position
 * of bright spots against a plain pinhole projection, and agreement with OpenCV where that is
 * installed. The calibrations start from one helper and are then altered per case, so a change to
 * its numbers reaches every test here.
 */
#include "tasks/marker_undistort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/exceptions.h"
#include "tasks/testing/marker_opencv_oracle.h"

namespace orb {
namespace marker_undistort_test {

// The principal point is stored as an offset from the image centre: for 400 x 300 it lies at
// (206.5, 145.75), and f is 360.
Calibration frameCalibration(size_t w, size_t h) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = w;
    c.height = h;
    c.f = 0.9 * static_cast<double>(w);
    c.cx = 6.5;
    c.cy = -4.25;
    c.k1 = -0.12;
    c.k2 = 0.05;
    c.k3 = -0.01;
    c.p1 = 0.0008;
    c.p2 = -0.0005;
    return c;
}

// A smooth pattern so that bilinear sampling differences stay small.
template <class T>
typed_image<T> pattern(size_t w, size_t h, int channels, double scale) {
    typed_image<T> image(w, h, channels);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The value stays between 0.05 and 0.95, so a scale of 255 gives 13 to 242 and
                // 60000 gives 3000 to 57000, neither overflowing its pixel type. Adding c to the
                // phase makes the channels differ.
                const double v = 0.5 + 0.25 * std::sin(x * 0.11 + c) + 0.2 * std::cos(y * 0.07 - c);
                image.at(x, y, c) = static_cast<T>(std::lround(v * scale));
            }
        }
    }
    return image;
}

TEST(UndistortionMap, FollowsTheSettings) {
    Calibration c = frameCalibration(400, 300);
    c.b1 = 3;
    c.b2 = 0.5;
    // With both fixes off the output camera equals the photo's, so even a calibration with b1 and
    // b2 set must give the identity.
    UndistortSettings keep;
    keep.fixPixelAspect = false;
    keep.fixPrincipalPoint = false;
    const Matrix3x3 identity = undistortionMap(c, 400, 300, keep);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(identity[i], Matrix3x3::identity()[i], 1e-12) << i;
    }
    const Matrix3x3 fixed = undistortionMap(c, 400, 300, {});
    // The principal point goes to the image centre, the pixels become square.
    const double px = 200 + c.cx, py = 150 + c.cy;
    // The last row of the map is 0 0 1, so the mapped point needs no division by a third
    // coordinate.
    const double x = fixed(0, 0) * px + fixed(0, 1) * py + fixed(0, 2);
    const double y = fixed(1, 0) * px + fixed(1, 1) * py + fixed(1, 2);
    EXPECT_NEAR(x, 200, 1e-9);
    EXPECT_NEAR(y, 150, 1e-9);
    // Here 360 / 363: the wider horizontal scale f + b1 is brought back to f.
    EXPECT_NEAR(fixed(0, 0), c.f / (c.f + c.b1), 1e-12);
}

TEST(UndistortionMap, RefusesSingularCalibrationsAndPanoramas) {
    struct Case {
        Calibration::Type type;
        double f, b1;
        size_t width;
        bool ok;
    };
    // The value 9 stands for a type outside the four accepted ones and must reach the default
    // branch. The two widths around the limit pin it as inclusive; they cost no memory, since only
    // the map is computed.
    const Case kCases[] = {
        {Calibration::frame, 500, 0, 400, true},
        {Calibration::ideal, 500, 0, 400, true},
        {Calibration::fisheye, 500, 0, 400, true},
        {Calibration::equisolid_fisheye, 500, 0, 400, true},
        {Calibration::frame, 0, 0, 400, false},       // no focal length
        {Calibration::frame, 500, -500, 400, false},  // f + b1 = 0
        {Calibration::frame, NAN, 0, 400, false},
        {Calibration::spherical, 500, 0, 400, false},
        {Calibration::transverse_spherical, 500, 0, 400, false},
        {Calibration::cylindrical, 500, 0, 400, false},
        {Calibration::transverse_cylindrical, 500, 0, 400, false},
        {static_cast<Calibration::Type>(9), 500, 0, 400, false},
        {Calibration::frame, 500, 0, 0, false},
        {Calibration::frame, 500, 0, kMaxUndistortSide, true},
        {Calibration::frame, 500, 0, kMaxUndistortSide + 1, false},
    };
    for (const Case& k : kCases) {
        Calibration c = frameCalibration(400, 300);
        c.type = k.type;
        c.f = k.f;
        c.b1 = k.b1;
        if (k.ok) {
            EXPECT_NO_THROW(undistortionMap(c, k.width, 300, {})) << k.type << " " << k.f;
        } else {
            EXPECT_THROW(undistortionMap(c, k.width, 300, {}), std::runtime_error)
                << k.type << " " << k.f << " " << k.width;
        }
    }
    // A singular camera gives no image rather than a black one reported as done.
    Calibration singular = frameCalibration(64, 48);
    singular.f = 0;
    EXPECT_THROW(
        undistortPhoto(Image(pattern<unsigned char>(64, 48, 1, 255)), singular, 64, 48, {}),
        std::runtime_error);
    // The calibration is valid here, so the map succeeds and the empty photo alone causes the
    // exception.
    EXPECT_THROW(undistortPhoto(Image(), frameCalibration(64, 48), 64, 48, {}), null_image);
}

TEST(UndistortPhoto, KeepsTheDataTypeAndChannels) {
    const Calibration c = frameCalibration(120, 90);
    const Image grey16 =
        undistortPhoto(Image(pattern<unsigned short>(120, 90, 1, 60000)), c, 120, 90, {});
    EXPECT_EQ(grey16.dataType, ImageDataType::U16);
    EXPECT_EQ(grey16.width, 120u);
    // The output size differs from the photo's 120 x 90, which shows that it comes from the
    // arguments.
    const Image rgb =
        undistortPhoto(Image(pattern<unsigned char>(120, 90, 3, 255)), c, 100, 80, {});
    EXPECT_EQ(rgb.dataType, ImageDataType::U8);
    EXPECT_EQ(rgb.width, 100u);
    EXPECT_EQ(rgb.height, 80u);
    EXPECT_EQ(rgb.channels, 3);
    Calibration fish = c;
    fish.type = Calibration::fisheye;
    fish.f = 60;
    EXPECT_FALSE(undistortPhoto(Image(pattern<float>(120, 90, 1, 1)), fish, 120, 90, {}).empty());
}

// Bright spots (Gaussian, sigma 1.5 pixels) where a camera sees the given directions.
typed_image<float> spots(const Calibration& c, const std::vector<vector3<double>>& directions) {
    typed_image<float> image(c.width, c.height, 1);
    image.clear();
    for (const vector3<double>& d : directions) {
        const vector2<double> p = c.project(d);
        // The window reaches at least 7 pixels from the spot's centre, where the Gaussian has
        // dropped to about 0.00002, so cutting it off there does not shift the centroid
        // noticeably.
        for (long y = std::lround(p.y) - 8; y <= std::lround(p.y) + 8; ++y) {
            for (long x = std::lround(p.x) - 8; x <= std::lround(p.x) + 8; ++x) {
                // Coordinates stay signed until this test; a negative one cast to size_t first
                // would become a huge index.
                if (x < 0 || y < 0 || x >= long(c.width) || y >= long(c.height)) {
                    continue;
                }
                // Pixel x covers x to x + 1, so its centre is at x + 0.5. The divisor 4.5 below is
                // 2 * 1.5 * 1.5.
                const double dx = x + 0.5 - p.x, dy = y + 0.5 - p.y;
                image.at(size_t(x), size_t(y), 0) += float(std::exp(-(dx * dx + dy * dy) / 4.5));
            }
        }
    }
    return image;
}

// The intensity centroid of the undistorted image within 6 pixels of `near`.
vector2<double> centroidNear(const typed_image<float>& image, const vector2<double>& near) {
    double sum = 0, sx = 0, sy = 0;
    for (long y = std::lround(near.y) - 6; y <= std::lround(near.y) + 6; ++y) {
        for (long x = std::lround(near.x) - 6; x <= std::lround(near.x) + 6; ++x) {
            if (x < 0 || y < 0 || x >= long(image.width) || y >= long(image.height)) {
                continue;
            }
            const double v = image.at(size_t(x), size_t(y), 0);
            sum += v;
            // The half pixel must match the one used when drawing the spots; leaving it out would
            // move the result by 0.5, five times the tolerance of the test.
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
        }
    }
    // If the window is entirely black this is 0 / 0, and the resulting NaN fails the EXPECT_NEAR
    // checks instead of passing unnoticed.
    return {sx / sum, sy / sum};
}

TEST(UndistortPhoto, PutsWhatTheLensSawWhereAPinholeWouldSeeIt) {
    // With f = 300 these land at (160, 120), (250, 180), (55, 150), (190, 30) and (85, 54) in the
    // output: inside the image and far enough apart that each centroid window sees one spot.
    const std::vector<vector3<double>> directions = {
        {0, 0, 1}, {0.3, 0.2, 1}, {-0.35, 0.1, 1}, {0.1, -0.3, 1}, {-0.25, -0.22, 1}};
    struct Case {
        Calibration::Type type;
        double f, k1;
    };
    const Case kCases[] = {{Calibration::frame, 300, -0.15},
                           {Calibration::fisheye, 250, 0.02},
                           {Calibration::equisolid_fisheye, 250, -0.01},
                           {Calibration::ideal, 300, 0}};
    for (const Case& k : kCases) {
        Calibration c = frameCalibration(320, 240);
        c.type = k.type;
        c.f = k.f;
        c.k1 = k.k1;
        c.k2 = c.k3 = 0;
        // Unequal axis scales and skew give the default settings something to remove; the expected
        // positions below contain neither.
        c.b1 = 2;
        c.b2 = 0.3;
        const typed_image<float> photo = spots(c, directions);
        const typed_image<float> out(undistortPhoto(Image(photo), c, 320, 240, {}));
        // The ideal camera: f on both axes, principal point at the centre.
        for (const vector3<double>& d : directions) {
            // Only f and the output centre enter: lens terms, b1, b2 and the photo's principal
            // point must all have dropped out.
            const vector2<double> expected{c.f * d.x / d.z + 160, c.f * d.y / d.z + 120};
            const vector2<double> found = centroidNear(out, expected);
            EXPECT_NEAR(found.x, expected.x, 0.1) << k.type << " " << d.x << " " << d.y;
            EXPECT_NEAR(found.y, expected.y, 0.1) << k.type << " " << d.x << " " << d.y;
        }
    }
}

TEST(UndistortPhoto, MatchesOpenCvUndistort) {
    if (!marker_opencv_oracle::available()) {
        GTEST_SKIP() << "OpenCV (calib3d) not installed";
    }
    const size_t w = 320, h = 240;
    const Calibration c = frameCalibration(w, h);
    const typed_image<unsigned char> photo = pattern<unsigned char>(w, h, 1, 255);
    for (bool fixPrincipalPoint : {false, true}) {
        UndistortSettings settings;
        settings.fixPrincipalPoint = fixPrincipalPoint;
        const Matrix3x3 map = undistortionMap(c, w, h, settings);
        // The output camera: the map carries the photo's camera matrix to it.
        const double k[9] = {c.f, 0, w / 2.0 + c.cx, 0, c.f, h / 2.0 + c.cy, 0, 0, 1};
        double target[9];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The map is K' K^-1, so multiplying it by K leaves K', the camera matrix handed
                // to OpenCV. Its principal point is (166.5, 115.75) when kept and (160, 120) when
                // fixed.
                target[3 * i + j] = map(i, 0) * k[j] + map(i, 1) * k[3 + j] + map(i, 2) * k[6 + j];
            }
        }
        const typed_image<unsigned char> ours(undistortPhoto(Image(photo), c, w, h, settings));
        const typed_image<unsigned char> theirs = marker_opencv_oracle::undistort(photo, c, target);
        double sum = 0, worst = 0;
        size_t count = 0;
        // A border of 10 pixels is left out, as samples there may fall outside the photo. That
        // leaves 300 x 220 pixels; adding to y rather than subtracting from h avoids unsigned
        // wrap-around.
        for (size_t y = 10; y + 10 < h; ++y) {
            for (size_t x = 10; x + 10 < w; ++x) {
                const double d = std::fabs(double(ours.at(x, y, 0)) - theirs.at(x, y, 0));
                sum += d;
                worst = std::max(worst, d);
                ++count;
            }
        }
        // OpenCV's fixed-point bilinear weights differ from ours by a grey level at most.
        EXPECT_LT(sum / count, 0.6) << fixPrincipalPoint;
        // The mean above reveals a small shift of the whole image, while this bound catches an
        // error confined to a few pixels.
        EXPECT_LE(worst, 3) << fixPrincipalPoint;
    }
}

}  // namespace marker_undistort_test
}  // namespace orb
