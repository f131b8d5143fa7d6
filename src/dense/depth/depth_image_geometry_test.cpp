#include "dense/depth/depth_image_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/colour_ramp.h"

namespace orb {
namespace depth_image_geometry_test {

constexpr std::uint64_t kSize = 8;
constexpr double kFocal = 100;
// Camera centre in the chunk.
const vector3<double> kCentre{10, 20, 30};

Calibration pinhole(Calibration::Type type = Calibration::ideal) {
    Calibration c;
    c.type = type;
    c.width = kSize;
    c.height = kSize;
    c.f = kFocal;
    c.cx = 0.25;
    c.cy = -0.5;
    return c;
}

Matrix4x4 translation(const vector3<double>& c) {
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 3) = c.x;
    t(1, 3) = c.y;
    t(2, 3) = c.z;
    return t;
}

// Camera-space plane z - 0.5 x = 5: along the ray (x, y, 1) the depth is 5 / (1 - 0.5 x).
double planeDepth(const Calibration& c, double u) {
    const double x = (u - (kSize / 2.0 + c.cx)) / c.f;
    return 5 / (1 - 0.5 * x);
}

// Residual of a chunk point against the plane moved to the camera centre.
double planeResidual(double x, double z) {
    return (z - kCentre.z) - 0.5 * (x - kCentre.x) - 5;
}

void fillPlane(DepthImage& image) {
    image.calibration = pinhole();
    image.transform = translation(kCentre);
    for (std::uint64_t y = 0; y < kSize; ++y) {
        for (std::uint64_t x = 0; x < kSize; ++x) {
            image.at(x, y) = static_cast<float>(planeDepth(image.calibration, x + 0.5));
        }
    }
}

TEST(DepthImageGeometry, PixelsOfAPlaneLieOnItWithItsNormal) {
    DepthImage image(kSize, kSize);
    fillPlane(image);
    const double len = std::sqrt(1.25);
    for (std::int64_t y = 0; y < 8; ++y) {
        for (std::int64_t x = 0; x < 8; ++x) {
            vector3<double> p, n;
            ASSERT_TRUE(depthImagePoint(image, x, y, p, n));
            EXPECT_NEAR(planeResidual(p.x, p.z), 0, 1e-5);
            const bool border = x == 0 || y == 0 || x == 7 || y == 7;
            if (border) {
                EXPECT_EQ(n.x, 0);
                EXPECT_EQ(n.y, 0);
                EXPECT_EQ(n.z, 0);
            } else {
                // Parallel to (-0.5, 0, 1) up to its sign.
                EXPECT_NEAR(std::abs(n.x * -0.5 + n.z) / len, 1, 1e-5);
                EXPECT_NEAR(n.y, 0, 1e-5);
            }
        }
    }
}

TEST(DepthImageGeometry, SubPixelSamplesOfAPlaneLieOnIt) {
    DepthImage image(kSize, kSize);
    fillPlane(image);
    const double positions[][2] = {{0, 0}, {0.3, 0.6}, {3.7, 2.1}, {6.99, 6.5}, {2.5, 2.5}};
    for (const auto& pos : positions) {
        float p[3], n[3];
        ASSERT_TRUE(depthImageSample(image, pos[0], pos[1], p, n)) << pos[0] << " " << pos[1];
        EXPECT_NEAR(planeResidual(p[0], p[2]), 0, 1e-4);
        EXPECT_NEAR(std::abs(-0.5 * n[0] + n[2]) / std::sqrt(1.25), 1, 1e-4);
    }
    // The sample interpolates between pixel centres: position (i, j) is the centre of (i, j).
    float p[3], n[3];
    ASSERT_TRUE(depthImageSample(image, 3, 4, p, n));
    vector3<double> q, m;
    ASSERT_TRUE(depthImagePoint(image, 3, 4, q, m));
    EXPECT_NEAR(p[0], q.x, 1e-4);
    EXPECT_NEAR(p[1], q.y, 1e-4);
    EXPECT_NEAR(p[2], q.z, 1e-4);
}

TEST(DepthImageGeometry, SamplesOutsideTheGridOrOnHolesFail) {
    DepthImage image(kSize, kSize);
    fillPlane(image);
    float p[3], n[3];
    EXPECT_FALSE(depthImageSample(image, -0.01, 1, p, n));
    EXPECT_FALSE(depthImageSample(image, 7.0, 1, p, n));  // last cell starts at 6
    EXPECT_TRUE(depthImageSample(image, 6.999, 6.999, p, n));
    EXPECT_FALSE(depthImageSample(image, 1, 7.0, p, n));
    // Only a-b-c of cell (2, 2) valid: just below the b-c diagonal serves, on it fails.
    image.at(3, 3) = 0;
    EXPECT_TRUE(depthImageSample(image, 2.5, 2.49, p, n));
    EXPECT_FALSE(depthImageSample(image, 2.5, 2.5, p, n));
    // Two valid corners are not a triangle.
    image.at(2, 3) = 0;
    EXPECT_FALSE(depthImageSample(image, 2.1, 2.1, p, n));

    vector3<double> q, m;
    EXPECT_FALSE(depthImagePoint(image, 3, 3, q, m));   // hole
    EXPECT_FALSE(depthImagePoint(image, 8, 0, q, m));   // outside
    EXPECT_FALSE(depthImagePoint(image, 0, -1, q, m));  // outside
    EXPECT_TRUE(depthImagePoint(image, 3, 2, q, m));    // its lower neighbour is the hole
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.z, 0);

    DepthImage empty(0, 0);
    EXPECT_FALSE(depthImageSample(empty, 0, 0, p, n));
    EXPECT_FALSE(depthImagePoint(empty, 0, 0, q, m));
    std::vector<std::array<float, 6>> out;
    depthImageSamples(image, {{2.5, 2.5}, {3.5, 4.5}}, out);
    ASSERT_EQ(out.size(), 2u);
    for (float v : out[0]) {
        EXPECT_EQ(v, 0.0f);
    }
    EXPECT_NE(out[1][2], 0.0f);
}

TEST(DepthImageGeometry, ProjectCentreAndTransform) {
    DepthImage image(kSize, kSize);
    fillPlane(image);
    const vector3<double> uvz =
        depthImageProject(image, {kCentre.x + 1, kCentre.y + 2, kCentre.z + 5});
    EXPECT_NEAR(uvz.x, 4 + 0.25 + kFocal * 0.2, 1e-12);
    EXPECT_NEAR(uvz.y, 4 - 0.5 + kFocal * 0.4, 1e-12);
    EXPECT_NEAR(uvz.z, 5, 1e-12);
    Matrix4x4 m = translation({1, 1, 1});
    depthImageApplyTransform(image, m);
    const vector3<double> c = depthImageCentre(image);
    EXPECT_EQ(c.x, 11);
    EXPECT_EQ(c.y, 21);
    EXPECT_EQ(c.z, 31);
}

TEST(DepthImageGeometry, PixelsOfACameraSharingTheCentreMapBack) {
    DepthImage image(kSize, kSize);
    fillPlane(image);
    // Same centre and axes, scaled: the scale plays no part.
    Matrix4x4 other = translation(kCentre);
    other(0, 0) = other(1, 1) = other(2, 2) = 2;
    std::vector<vector2<double>> out;
    mapPixelsToDepthImage(image, {{1.5, 2.5}, {6, 0.25}}, other, pinhole(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].x, 1.5, 1e-12);
    EXPECT_NEAR(out[0].y, 2.5, 1e-12);
    EXPECT_NEAR(out[1].x, 6, 1e-12);
    // A distorted camera: its pixel of a distorted ray lands at the undistorted position.
    Calibration lens = pinhole(Calibration::frame);
    lens.k1 = 0.05;
    const vector2<double> ideal{0.02, -0.015};
    const vector2<double> bent = distortBrown(lens, ideal);
    const double u = kSize / 2.0 + lens.cx + kFocal * bent.x;
    const double v = kSize / 2.0 + lens.cy + kFocal * bent.y;
    mapPixelsToDepthImage(image, {{u, v}}, translation(kCentre), lens, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].x, kSize / 2.0 + 0.25 + kFocal * ideal.x, 1e-8);
    EXPECT_NEAR(out[0].y, kSize / 2.0 - 0.5 + kFocal * ideal.y, 1e-8);

    std::vector<std::array<float, 6>> samples;
    depthImageSurfacePoints(image, {{3.5, 3.5}}, translation(kCentre), pinhole(), samples);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_NEAR(planeResidual(samples[0][0], samples[0][2]), 0, 1e-4);
}

TEST(DepthImageGeometry, PreviewOfADepthRamp) {
    // Inverses 1, 0.75, 0.5 and one invalid pixel.
    const float depths[4] = {1.0f, 4.0f / 3.0f, 2.0f, -1.0f};
    const typed_image<unsigned char> grey = depthPreviewImage(depths, 4, 1, 1, -1.0f);
    ASSERT_EQ(grey.width, 4u);
    ASSERT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.row(0)[0], 255);
    EXPECT_EQ(grey.row(0)[1], 127);
    EXPECT_EQ(grey.row(0)[2], 0);
    EXPECT_EQ(grey.row(0)[3], 0);

    const typed_image<unsigned char> colour = depthPreviewImage(depths, 4, 1, 3, -1.0f);
    ASSERT_EQ(colour.channels, 3);
    const double at[3] = {1.0, 0.5, 0.0};
    for (int x = 0; x < 3; ++x) {
        const std::uint32_t rgb = colorRamp(128, at[x]);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(colour.row(0)[3 * x + ch], (rgb >> (8 * ch)) & 0xff) << x << " " << ch;
        }
    }
    // Near is red, far is blue, invalid black.
    EXPECT_GT(colour.row(0)[0], colour.row(0)[2]);
    EXPECT_GT(colour.row(0)[8], colour.row(0)[6]);
    EXPECT_EQ(colour.row(0)[9] + colour.row(0)[10] + colour.row(0)[11], 0);
}

TEST(DepthImageGeometry, PreviewOfEmptyOrInvalidBuffers) {
    EXPECT_TRUE(depthPreviewImage(nullptr, 4, 4, 1, 0.0f).empty());
    const float depths[2] = {0.0f, 2.0f};
    EXPECT_TRUE(depthPreviewImage(depths, 2, 1, 2, 0.0f).empty());
    EXPECT_TRUE(depthPreviewImage(depths, 0, 1, 1, 0.0f).empty());
    // With 0 as the invalid value only the 2 counts, and as the single depth it shows nearest.
    const typed_image<unsigned char> one = depthPreviewImage(depths, 2, 1, 1, 0.0f);
    EXPECT_EQ(one.row(0)[0], 0);
    EXPECT_EQ(one.row(0)[1], 255);
    // With another invalid value a 0 is a depth, the nearest possible.
    const typed_image<unsigned char> zero = depthPreviewImage(depths, 2, 1, 1, -1.0f);
    EXPECT_EQ(zero.row(0)[0], 255);
    EXPECT_EQ(zero.row(0)[1], 0);
    // No valid pixel at all: a black image of the full size.
    const float none[2] = {0.0f, 0.0f};
    const typed_image<unsigned char> black = depthPreviewImage(none, 2, 1, 3, 0.0f);
    ASSERT_EQ(black.width, 2u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(black.row(0)[k], 0);
    }
    DepthImage image(0, 0);
    EXPECT_TRUE(depthPreviewImage(image, 1, 0.0f).empty());
}

TEST(DepthImageGeometry, CellSplitsAlongTheDiagonalOfCloserDepths) {
    // Corners a, b, c, e of one cell and the expected depth at (0.5, 0.4): |a - e| > |b - c|
    // splits along b-c (triangle a-b-c gives 2.3), otherwise along a-e (a-b-e gives 1.5 + 0.4 (e -
    // 2)).
    struct Case {
        float a, b, c, e;
        double depth;
    };
    const Case cases[] = {{1, 2, 3, 2.01f, 2.3}, {1, 2, 3, 2, 1.5}, {1, 2, 3, 1.99f, 1.496}};
    for (const Case& k : cases) {
        DepthImage image(2, 2);
        image.calibration = pinhole();
        image.transform = Matrix4x4::identity();
        image.at(0, 0) = k.a;
        image.at(1, 0) = k.b;
        image.at(0, 1) = k.c;
        image.at(1, 1) = k.e;
        float p[3], n[3];
        ASSERT_TRUE(depthImageSample(image, 0.5, 0.4, p, n));
        EXPECT_NEAR(p[2], k.depth, 1e-5) << k.e;
    }
}

}  // namespace depth_image_geometry_test
}  // namespace orb
