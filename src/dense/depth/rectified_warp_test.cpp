#include "dense/depth/rectified_warp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace rectified_warp_test {

// A distortion-free pinhole of w x h pixels, f = 64 (a power of two: pixel centres map back and
// forth exactly).
Calibration pinhole(std::uint64_t w, std::uint64_t h, Calibration::Type type = Calibration::ideal) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = 64;
    return c;
}

RectifiedCamera asRectified(const Calibration& c) {
    RectifiedCamera r;
    r.calibration = c;
    return r;
}

// A camera-to-chunk transform: rotation about y by `angle`, scaled by `scale`, at (3, -2, 5).
Matrix4x4 transformOf(double angle, double scale = 1) {
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = scale * std::cos(angle);
    t(0, 2) = scale * std::sin(angle);
    t(1, 1) = scale;
    t(2, 0) = -scale * std::sin(angle);
    t(2, 2) = scale * std::cos(angle);
    t(0, 3) = 3;
    t(1, 3) = -2;
    t(2, 3) = 5;
    return t;
}

TEST(WarpToRectified, IdentityCopiesAllButTheLastColumnAndRow) {
    typed_image<unsigned char> source(12, 9, 3);
    for (size_t y = 0; y < 9; ++y) {
        for (size_t x = 0; x < 12; ++x) {
            for (int c = 0; c < 3; ++c) {
                source.at(x, y, c) = static_cast<unsigned char>(20 * x + 7 * y + 60 * c);
            }
        }
    }
    (void)source.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    const Calibration calibration = pinhole(12, 9);
    // Scale and translation of the transforms do not enter.
    const typed_image<unsigned char> out = warpToRectified(
        source, transformOf(0, 2), transformOf(0), calibration, asRectified(calibration));
    ASSERT_EQ(out.width, 12u);
    ASSERT_EQ(out.height, 9u);
    EXPECT_EQ(out.R, 0);
    EXPECT_EQ(out.B, 2);
    for (size_t y = 0; y < 9; ++y) {
        for (size_t x = 0; x < 12; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int expected = (x == 11 || y == 8) ? 0 : source.at(x, y, c);
                ASSERT_EQ(out.at(x, y, c), expected) << x << ", " << y << ", " << c;
            }
        }
    }
}

TEST(WarpToRectified, MatchesDirectProjectionThroughTheScene) {
    // A float source whose samples are linear in the pixel position, so that bilinear sampling
    // is exact: the result at a rectified pixel is that linear function at the source position
    // where the pixel's ray, taken out into the chunk and back into the source camera, lands.
    const Calibration source = pinhole(200, 150, Calibration::frame);
    typed_image<float> image(200, 150, 1);
    const auto value = [](double sx, double sy) { return 0.5 * sx + 0.25 * sy + 3; };
    for (size_t y = 0; y < 150; ++y) {
        for (size_t x = 0; x < 200; ++x) {
            image.at(x, y, 0) = float(value(double(x), double(y)));
        }
    }
    RectifiedCamera rectified;
    rectified.calibration.type = Calibration::transverse_spherical;
    rectified.calibration.width = 120;
    rectified.calibration.height = 240;
    rectified.calibration.f = 240 / (2 * M_PI);
    rectified.calibration.cx = 4;
    rectified.warp = {0.05, 0.1, 0.02, -0.03};
    const Matrix4x4 sourceTransform = transformOf(0.2, 3);
    // The rectified frame: x along the source's viewing direction turned a quarter, so that the
    // source looks into the middle columns.
    Matrix4x4 pose = Matrix4x4::identity();
    pose(0, 0) = 0;
    pose(0, 2) = 1;
    pose(2, 0) = -1;
    pose(2, 2) = 0;
    pose = sourceTransform * pose;
    const typed_image<float> out = warpToRectified(image, sourceTransform, pose, source, rectified);
    ASSERT_EQ(out.width, 120u);
    int sampled = 0;
    const Matrix4x4 toSource = inverse(sourceTransform);
    for (size_t y = 0; y < 240; ++y) {
        for (size_t x = 0; x < 120; ++x) {
            const vector3<double> d = unprojectRectified(rectified, {x + 0.5, y + 0.5});
            // Out into the chunk and back, with the transforms' translations cancelling.
            const vector3<double> far = transformPoint(pose, d * 1000.0);
            const vector3<double> p =
                transformPoint(toSource, far) - transformPoint(toSource, transformPoint(pose, {}));
            const vector2<double> uv = source.project(p);
            const double sx = uv.x - 0.5, sy = uv.y - 0.5;
            // Sampled from just above -1 (the edge pixel's value) to just below the last centre.
            const double e = 1e-6;
            if (p.z > e && sx > -1 + e && sy > -1 + e && sx < 199 - e && sy < 149 - e) {
                ASSERT_NEAR(out.at(x, y, 0), value(std::max(sx, 0.0), std::max(sy, 0.0)), 2e-3)
                    << x << ", " << y;
                ++sampled;
            } else if (p.z < -e || sx < -1 - e || sy < -1 - e || sx > 199 + e || sy > 149 + e) {
                ASSERT_EQ(out.at(x, y, 0), 0.0f) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(sampled, 2000);
}

TEST(WarpToRectified, EightBitEdgesNeitherWrapNorExtrapolate) {
    // Bright first column, dark second: a rectified camera shifted by half a pixel puts result
    // column 0 at source position -0.5, left of the first pixel centre. Extrapolating from
    // columns 0 and 1 there would give 1.5 x 255 = 382, which wraps to 126 in 8 bits; the edge
    // pixel's own 255 is taken instead. Every other sample stays in range and is rounded.
    typed_image<unsigned char> source(8, 4, 1);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 8; ++x) {
            source.at(x, y, 0) = x == 0 ? 255 : (x == 1 ? 0 : 255);
        }
    }
    const Calibration calibration = pinhole(8, 4);
    Calibration shifted = calibration;
    shifted.cx = 0.5;
    const typed_image<unsigned char> out = warpToRectified(
        source, Matrix4x4::identity(), Matrix4x4::identity(), calibration, asRectified(shifted));
    for (size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(out.at(0, y, 0), 255) << "left of the first centre: the edge pixel";
        EXPECT_EQ(out.at(1, y, 0), 128) << "halfway between 255 and 0, rounded";
        EXPECT_EQ(out.at(2, y, 0), 128);
        EXPECT_EQ(out.at(3, y, 0), 255);
        EXPECT_EQ(out.at(4, y, 0), 255);
    }
    // In range, extrapolation would still be wrong: 1.5 x 100 - 0.5 x 200 = 50, not the edge's 100.
    source.at(0, 0, 0) = 100;
    source.at(1, 0, 0) = 200;
    source.at(0, 1, 0) = 100;
    source.at(1, 1, 0) = 200;
    const typed_image<unsigned char> edge = warpToRectified(
        source, Matrix4x4::identity(), Matrix4x4::identity(), calibration, asRectified(shifted));
    EXPECT_EQ(edge.at(0, 0, 0), 100);
}

TEST(WarpToRectified, SamplingLimitsJustInsideAndJustOutside) {
    // Positions from just above -1 (the edge pixel) to just below width - 1 are sampled; -1 and
    // width - 1 are not.
    typed_image<float> source(6, 6, 1);
    for (size_t i = 0; i < 36; ++i) {
        source.data[i] = 10;
    }
    const Calibration calibration = pinhole(6, 6);
    struct Case {
        double cx;  // rectified offset: result column 0 samples source position -cx
        float expected;
    };
    for (const Case& c :
         {Case{0, 10}, Case{1 - 1e-6, 10}, Case{1, 0}, Case{-(5 - 1e-6), 10}, Case{-5, 0}}) {
        Calibration rectified = calibration;
        rectified.cx = c.cx;
        const typed_image<float> out =
            warpToRectified(source, Matrix4x4::identity(), Matrix4x4::identity(), calibration,
                            asRectified(rectified));
        EXPECT_EQ(out.at(0, 2, 0), c.expected) << c.cx;
    }
}

TEST(WarpToRectified, BehindAFrameCameraIsZeroASphericalSourceIsSampled) {
    typed_image<float> source(20, 10, 1);
    for (size_t i = 0; i < 200; ++i) {
        source.data[i] = 5;
    }
    // The rectified camera looks backwards: every ray has p.z < 0 in the source's frame, and a
    // pinhole projection would still land inside the image.
    const Matrix4x4 backwards = transformOf(M_PI);
    const typed_image<float> frame =
        warpToRectified(source, Matrix4x4::identity(), backwards,
                        pinhole(20, 10, Calibration::frame), asRectified(pinhole(20, 10)));
    for (size_t i = 0; i < 200; ++i) {
        ASSERT_EQ(frame.data[i], 0.0f);
    }
    Calibration sphere;
    sphere.type = Calibration::spherical;
    sphere.width = 20;
    sphere.height = 10;
    sphere.f = 20 / (2 * M_PI);
    // Turned a quarter, the centre ray runs along the sphere's x axis: sampled, not dropped.
    const typed_image<float> spherical = warpToRectified(
        source, Matrix4x4::identity(), transformOf(M_PI / 2), sphere, asRectified(pinhole(20, 10)));
    EXPECT_EQ(spherical.at(10, 5, 0), 5.0f);
}

TEST(WarpToRectified, UntypedFrontDoorDispatchesAndRefusesOthers) {
    const Calibration c = pinhole(6, 5);
    typed_image<unsigned short> u16(6, 5, 1);
    u16.clear();
    u16.at(2, 2, 0) = 65535;
    const Image out = warpToRectified(Image(u16), Matrix4x4::identity(), Matrix4x4::identity(), c,
                                      asRectified(c));
    ASSERT_EQ(out.dataType, ImageDataType::U16);
    EXPECT_EQ(typed_image<unsigned short>(out).at(2, 2, 0), 65535);
    EXPECT_TRUE(
        warpToRectified(Image(), Matrix4x4::identity(), Matrix4x4::identity(), c, asRectified(c))
            .empty());
    Image signed8 = Image(typed_image<unsigned char>(6, 5, 1));
    signed8.dataType = ImageDataType::S8;
    EXPECT_TRUE(
        warpToRectified(signed8, Matrix4x4::identity(), Matrix4x4::identity(), c, asRectified(c))
            .empty());
}

}  // namespace rectified_warp_test
}  // namespace orb
