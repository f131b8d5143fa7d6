#include "dense/depth/disparity_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/testing/log_capture.h"

namespace orb {
namespace disparity_range_test {

// A distortion-free camera of 2000 x 1500 pixels, f = 1000, at `centre`, looking along +z
// (identity rotation).
PairCamera camera(std::int32_t key, const vector3<double>& centre) {
    PairCamera c;
    c.key = key;
    c.calibration.type = Calibration::frame;
    c.calibration.width = 2000;
    c.calibration.height = 1500;
    c.calibration.f = 1000;
    c.plane0Calibration = c.calibration;
    c.centre = centre;
    c.transform = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        c.transform(i, 3) = centre[i];
    }
    c.storedTransform = c.transform;
    return c;
}

// Points on a bumpy surface about 10 units in front of the cameras, spread over most of their
// common view.
std::vector<vector3<float>> scenePoints(int n, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<vector3<float>> points;
    for (int i = 0; i < n; ++i) {
        const double x = 0.5 + 4 * u(rng), y = 3 * u(rng);
        const double z = 10 + std::sin(x) + 0.5 * u(rng);
        points.push_back(vector3<float>(float(x), float(y), float(z)));
    }
    return points;
}

TEST(TriangulationAngle, IsTheNinetyEighthPercentileLoweredByMarkers) {
    // A and B one unit apart; a point at (0.5, 0, z) sees them under 2 atan(0.5 / z).
    const vector3<double> a(0, 0, 0), b(1, 0, 0);
    std::vector<vector3<float>> points;
    for (int z = 1; z <= 100; ++z) {
        points.push_back(vector3<float>(0.5f, 0, float(z)));
    }
    PairScratch scratch;
    // Rank floor(0.02 x 100) = 2 of the ascending cosines: the third widest angle, z = 3.
    const double expected = std::acos(float(std::cos(2 * std::atan(0.5 / 3))));
    EXPECT_NEAR(triangulationAngle(scratch, a, b, points, {}), expected, 1e-6);
    const std::vector<vector3<float>> marker = {vector3<float>(0.5f, 0, 2)};
    EXPECT_NEAR(triangulationAngle(scratch, a, b, points, marker), 2 * std::atan(0.5 / 2), 1e-6);
    EXPECT_EQ(triangulationAngle(scratch, a, b, {}, {}), 0.0);
    // Rays that are parallel in float arithmetic give 0, not NaN.
    const std::vector<vector3<float>> far = {vector3<float>(0.5f, 0, 1e9f)};
    EXPECT_EQ(triangulationAngle(scratch, a, b, far, {}), 0.0);
}

TEST(DisparitySearch, RoundsUpToThirtyTwosAndKeepsTheUpperEnd) {
    struct Case {
        double lo, hi;
        std::int32_t start, count;
    };
    const Case cases[] = {
        {-250, 1250, 1250 - 1504, 1504},   // a spread of 1000 with its margins of 250
        {-1000, 5000, 5000 - 2048, 2048},  // a spread of 4000: cut from below
        {68, 132, 132 - 64, 64},           // one marker at 100, plus and minus 32
        {10.9, 42.9, 42 - 32, 32},         // truncated toward zero: 42 - 10 = 32
        {10.9, 43.1, 43 - 64, 64},         // 33 rounds up to 64
        {-42.9, -10.9, -10 - 32, 32},
    };
    for (const Case& c : cases) {
        std::int32_t start = 0, count = 0;
        disparitySearch(c.lo, c.hi, start, count);
        EXPECT_EQ(count, c.count) << c.lo << " " << c.hi;
        EXPECT_EQ(start, c.start) << c.lo << " " << c.hi;
    }
}

TEST(DisparityInterval, QuantilesWidenedByMarkersAndMargin) {
    const PairCamera a = camera(1, {0, 0, 0}), b = camera(2, {1, 0, 0});
    DepthMapSettings settings;
    RectifiedPair pair;
    PairScratch scratch;
    const std::vector<vector3<float>> points = scenePoints(400);
    ASSERT_TRUE(setupRectifiedPair(settings, a, b, points, {}, pair, scratch));
    // In the uncropped rectified cameras (principal point back at the image centre) the rows are
    // epipolar planes through the x axis and disparity is f_r (atan(x / rho) - atan((x - 1) /
    // rho)).
    RectifiedCamera full = pair.calibA;
    full.calibration.cx = full.calibration.cy = 0;
    full.calibration.width = static_cast<std::uint64_t>(std::floor(M_PI * 1000));
    full.calibration.height = 2 * full.calibration.width;
    std::vector<double> disparities;
    for (const vector3<float>& p : points) {
        const double rho = std::hypot(double(p.y), double(p.z));
        disparities.push_back(full.calibration.f *
                              (std::atan(p.x / rho) - std::atan((p.x - 1.0) / rho)));
    }
    std::sort(disparities.begin(), disparities.end());
    const double low = disparities[8], high = disparities[392];  // ranks 0.02 n and 0.98 n
    const double margin = std::max(32.0, (high - low) / 4);
    double lo = 0, hi = 0;
    ASSERT_TRUE(disparityInterval(scratch, points, {}, pair.poseA, pair.poseB, full, full, lo, hi));
    EXPECT_NEAR(lo, low - margin, 1e-3);
    EXPECT_NEAR(hi, high + margin, 1e-3);
    // A marker beyond the quantiles widens the interval to its own disparity.
    const std::vector<vector3<float>> marker = {vector3<float>(0.5f, 0, 4)};
    const double markerDisparity = full.calibration.f * 2 * std::atan(0.5 / 4);
    ASSERT_TRUE(
        disparityInterval(scratch, points, marker, pair.poseA, pair.poseB, full, full, lo, hi));
    EXPECT_NEAR(hi, markerDisparity + std::max(32.0, (markerDisparity - low) / 4), 1e-3);
    EXPECT_FALSE(disparityInterval(scratch, {}, {}, pair.poseA, pair.poseB, full, full, lo, hi));
    // A tie point at A's centre has no disparity (0 / 0): it is left out rather than let into
    // the quantile selection.
    std::vector<vector3<float>> withCentre = points;
    withCentre.insert(withCentre.begin() + 100, vector3<float>(0, 0, 0));
    double lo2 = 0, hi2 = 0;
    ASSERT_TRUE(disparityInterval(scratch, points, {}, pair.poseA, pair.poseB, full, full, lo, hi));
    ASSERT_TRUE(
        disparityInterval(scratch, withCentre, {}, pair.poseA, pair.poseB, full, full, lo2, hi2));
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
}

TEST(SetupRectifiedPair, WindowAndRangeHoldTheScene) {
    for (std::int32_t downscale : {1, 2, 3}) {
        const PairCamera a = camera(1, {0, 0, 0}), b = camera(2, {1, 0.02, -0.01});
        DepthMapSettings settings;
        settings.downscale = downscale;
        std::vector<vector3<float>> points = scenePoints(500);
        // One stray point near the cameras and far up: its disparity lies beyond the range, so
        // it must not stretch the window over the rows it would add.
        points.push_back(vector3<float>(0.5f, 3, 1.5f));
        RectifiedPair pair;
        PairScratch scratch;
        ASSERT_TRUE(setupRectifiedPair(settings, a, b, points, {}, pair, scratch));
        EXPECT_EQ(pair.referenceKey, 1);
        EXPECT_EQ(pair.neighbourKey, 2);
        EXPECT_EQ(pair.disparityCount % 32, 0);
        EXPECT_EQ(pair.calibA.calibration.width, std::uint64_t(pair.width));
        EXPECT_EQ(pair.calibB.calibration.height, std::uint64_t(pair.height));
        EXPECT_NEAR(pair.angle, 2 * std::atan(0.5 / 9.5), 0.05);
        // The same cameras uncropped: a cropped pixel is the uncropped one moved by whole
        // pixels.
        RectifiedCamera full;
        full.calibration.type = Calibration::transverse_spherical;
        full.calibration.width = static_cast<std::uint64_t>(std::floor(M_PI * 1000 / downscale));
        full.calibration.height = 2 * full.calibration.width;
        full.calibration.f = double(full.calibration.width) / M_PI;
        const Matrix4x4 inverseA = inverse(pair.poseA), inverseB = inverse(pair.poseB);
        int inside = 0;
        double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const vector3<double> P(points[i].x, points[i].y, points[i].z);
            const vector2<double> ua = projectRectified(pair.calibA, toCameraFrame(inverseA, P));
            const vector2<double> ub = projectRectified(pair.calibB, toCameraFrame(inverseB, P));
            const vector2<double> fa = projectRectified(full, toCameraFrame(inverseA, P));
            // Rectified: a point lies on the same row in both images.
            ASSERT_NEAR(ua.y, ub.y, 1e-6);
            const double shift = fa.x - ua.x;
            ASSERT_NEAR(shift, std::round(shift), 1e-6) << "crop by whole pixels";
            const double d = ua.x - ub.x;
            EXPECT_GE(d, pair.disparityStart);
            EXPECT_LT(d, pair.disparityStart + pair.disparityCount);
            inside += (ua.x >= 0 && ua.x < pair.width && ua.y >= 0 && ua.y < pair.height) ? 1 : 0;
            left = std::min(left, ua.x);
            right = std::max(right, ua.x);
            top = std::min(top, ua.y);
            bottom = std::max(bottom, ua.y);
        }
        EXPECT_GE(inside, 490) << "the window holds the points";
        // The window reaches a tenth of the points' extent beyond them on each side (the rows,
        // here; the source image's border bounds the columns), and no further.
        EXPECT_GE(pair.height, 1.18 * (bottom - top));
        EXPECT_LE(pair.height, 1.22 * (bottom - top) + 2);
    }
}

TEST(SetupRectifiedPair, RejectsUnusablePairs) {
    const std::vector<vector3<float>> points = scenePoints(200);
    DepthMapSettings settings;
    RectifiedPair pair;
    PairScratch scratch;
    testing::LogCapture log;
    // Same place.
    EXPECT_FALSE(setupRectifiedPair(settings, camera(1, {0, 0, 0}), camera(2, {1e-11, 0, 0}),
                                    points, {}, pair, scratch));
    // A parallax under 10 pixels: a baseline of 0.005 at a distance of 10 is about 0.5 pixel.
    EXPECT_FALSE(setupRectifiedPair(settings, camera(1, {0, 0, 0}), camera(2, {0.005, 0, 0}),
                                    points, {}, pair, scratch));
    // Just enough: 0.12 / 10 x 1000 = 12 pixels at the points' widest angles.
    EXPECT_TRUE(setupRectifiedPair(settings, camera(1, {0, 0, 0}), camera(2, {0.12, 0, 0}), points,
                                   {}, pair, scratch));
    // A focal length no camera has would ask for a rectified image wider than 2^20 pixels.
    PairCamera huge = camera(2, {1, 0, 0});
    huge.calibration.f = 1e9;
    EXPECT_FALSE(
        setupRectifiedPair(settings, camera(1, {0, 0, 0}), huge, points, {}, pair, scratch));
    // Looking along the baseline: no epipolar rows.
    EXPECT_FALSE(setupRectifiedPair(settings, camera(1, {0, 0, 0}), camera(2, {0, 0, 1}), points,
                                    {}, pair, scratch));
    // One marker and no common points: the box of one point shrinks the windows to one column.
    const std::vector<vector3<float>> marker = {vector3<float>(0.5f, 0, 10)};
    EXPECT_FALSE(setupRectifiedPair(settings, camera(1, {0, 0, 0}), camera(2, {1, 0, 0}), {},
                                    marker, pair, scratch));
    EXPECT_EQ(log.out().find("skipping pair"), std::string::npos);
}

TEST(RowSpans, StayOnTheImageWhenTheSourceLooksNearTheBaseline) {
    // A narrow source (+-0.001 rad) looking 0.0015 rad off the rectified x axis: its outline
    // lies at the far end of the half turn, where columns (u + 0.5, truncated) round up to the
    // width.
    RectifiedCamera rectified;
    rectified.calibration.type = Calibration::transverse_spherical;
    rectified.calibration.width = 1000;
    rectified.calibration.height = 2000;
    rectified.calibration.f = 2000 / (2 * M_PI);
    Calibration source;
    source.type = Calibration::ideal;
    source.width = 2000;
    source.height = 2000;
    source.f = 1e6;
    const double e = 0.0015;
    Matrix3x3 alongX;  // columns: source x, y, z in the rectified frame
    alongX(0, 0) = -std::sin(e);
    alongX(2, 0) = std::cos(e);
    alongX(1, 1) = -1;
    alongX(0, 2) = std::cos(e);
    alongX(2, 2) = std::sin(e);
    PairScratch scratch;
    std::vector<RowSpan> spans;
    rowSpans(scratch, rectified, source, alongX, spans);
    int covered = 0;
    for (const RowSpan& s : spans) {
        if (!s.empty()) {
            ASSERT_GE(s.left, 0);
            ASSERT_LE(s.right, 999);
            ++covered;
        }
    }
    EXPECT_GT(covered, 100);
}

TEST(RowSpans, SphericalSourceCoversEveryRow) {
    RectifiedCamera rectified;
    rectified.calibration.type = Calibration::transverse_spherical;
    rectified.calibration.width = 300;
    rectified.calibration.height = 600;
    rectified.calibration.f = 600 / (2 * M_PI);
    Calibration source;
    source.type = Calibration::spherical;
    PairScratch scratch;
    std::vector<RowSpan> spans;
    rowSpans(scratch, rectified, source, Matrix3x3::identity(), spans);
    ASSERT_EQ(spans.size(), 600u);
    for (const RowSpan& s : spans) {
        ASSERT_EQ(s.left, 0);
        ASSERT_EQ(s.right, 299);
    }
}

TEST(RowSpans, OutlineAcrossTheSeamMarksBothEndsOnly) {
    RectifiedCamera rectified;
    rectified.calibration.type = Calibration::transverse_spherical;
    rectified.calibration.width = 1000;
    rectified.calibration.height = 2000;
    rectified.calibration.f = 2000 / (2 * M_PI);
    const PairCamera source = camera(1, {0, 0, 0});
    PairScratch scratch;
    std::vector<RowSpan> spans;
    // Looking along +z, the source covers the rows about the middle (phi near 0)...
    rowSpans(scratch, rectified, source.calibration, Matrix3x3::identity(), spans);
    EXPECT_FALSE(spans[1000].empty());
    EXPECT_TRUE(spans[0].empty());
    EXPECT_TRUE(spans[1999].empty());
    // ... its span lies about the centre column, within the source's field of view (+-45 deg).
    EXPECT_NEAR(spans[1000].left, 500 - 250, 5);
    EXPECT_NEAR(spans[1000].right, 500 + 250, 5);
    // ... turned half a turn about the baseline it looks along -z, across the seam at phi = pi:
    // the first and last rows are covered, the middle ones not.
    Matrix3x3 half = Matrix3x3::identity();
    half(1, 1) = half(2, 2) = -1;
    rowSpans(scratch, rectified, source.calibration, half, spans);
    EXPECT_FALSE(spans[0].empty());
    EXPECT_FALSE(spans[1999].empty());
    EXPECT_TRUE(spans[1000].empty());
    EXPECT_NEAR(spans[0].left, 250, 5);
    EXPECT_NEAR(spans[1999].right, 750, 5);
}

}  // namespace disparity_range_test
}  // namespace orb
