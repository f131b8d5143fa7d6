/*
 * Checks the warp fit, the sampling factors and the resolution reduction on synthetic pairs whose
 * cameras differ only by a shift along x. Because of that shift, a point has the same row angle
 * and axis distance in both cameras, which lets expected values be worked out by hand. The helpers
 * build poses, cameras and points, and measure the disparity spread with their own copy of the
 * warp formula, independent of the fit's residual.
 */
#include "dense/depth/rectification_warp_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orb {
namespace rectification_warp_fit_test {

// Rectified frame of a pair along the x axis: A at the origin, B at (baseline, 0, 0).
Matrix4x4 poseAt(double x) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = x;
    return m;
}

// 3141 columns over half a turn and 6282 rows over a full turn both come to about 999.8 pixels per
// radian. The warp terms keep their defaults.
RectifiedCamera rectifiedCamera() {
    RectifiedCamera c;
    c.calibration.type = Calibration::transverse_spherical;
    c.calibration.hasDistortion = false;
    c.calibration.width = 3141;
    c.calibration.height = 6282;
    c.calibration.f = 6282 / (2 * M_PI);
    return c;
}

// Points whose depth grows with the row angle, so that the unwarped angular disparity varies
// with phi and a warp can even it out; rows within +-maxPhi.
std::vector<vector3<float>> slantedPoints(int n, double maxPhi) {
    // The fixed seed repeats the same points on every run, so the bounds in the tests do not
    // flicker.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<vector3<float>> points;
    for (int i = 0; i < n; ++i) {
        const double phi = maxPhi * u(rng);
        // With phi within 0.5 the distance runs from 8.5 to 11.5, so a baseline of 1 gives
        // disparities of roughly 0.12 down to 0.09 radians.
        const double rho = 10 + 3 * phi;
        const double x = 0.5 + 2 * u(rng);
        points.push_back(
            vector3<float>(float(x), float(rho * std::sin(phi)), float(rho * std::cos(phi))));
    }
    return points;
}

// Spread (max - min) of the warped angular disparities of the points.
double angularSpread(const std::vector<vector3<float>>& points, const RectifiedCamera& a,
                     const RectifiedCamera& b, double baseline) {
    // The bounds start reversed so that the first point sets both; an empty list would return a
    // large negative number.
    double lo = 1e300, hi = -1e300;
    for (const vector3<float>& p : points) {
        const double rho = std::hypot(double(p.y), double(p.z));
        const double phi = std::atan2(double(p.y), double(p.z));
        // One formula for both cameras: B's terms are stored negated, so adding them is already
        // right for B.
        auto angle = [&](const RectifiedCamera& c, double x) {
            const auto& w = c.warp;
            return std::atan(std::exp(w[1]) *
                             (x / rho + w[0] + w[2] * std::cos(phi) + w[3] * std::sin(phi)));
        };
        // B sits at x = baseline, hence the shifted x; y and z, and so phi and rho, are shared.
        const double d = angle(a, p.x) - angle(b, p.x - baseline);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return hi - lo;
}

TEST(SamplingFactors, ColumnsAndRowsPerTrueRadian) {
    RectifiedCamera c = rectifiedCamera();
    float h = 0, v = 0;
    samplingFactors(Matrix4x4::identity(), c, {0, 0, 10}, h, v);
    EXPECT_FLOAT_EQ(h, 1);
    EXPECT_FLOAT_EQ(v, 1);
    samplingFactors(Matrix4x4::identity(), c, {7.5, 0, 10}, h, v);  // t = 0.75
    // Without a warp T equals t, so the horizontal factor is 1 at any t. The vertical one comes
    // from the 3-4-5 triangle: 12.5 / 10.
    EXPECT_FLOAT_EQ(h, 1);
    EXPECT_FLOAT_EQ(v, 1.25f);
    c.warp[1] = std::log(2.0);  // s: twice as many columns at t = 0
    samplingFactors(Matrix4x4::identity(), c, {0, 0, 10}, h, v);
    EXPECT_FLOAT_EQ(h, 2);
}

TEST(FitRectificationWarp, EvensOutTheAngularDisparityWithNegatedTermsForB) {
    const std::vector<vector3<float>> points = slantedPoints(300, 0.5);
    RectifiedCamera a = rectifiedCamera(), b = rectifiedCamera();
    const double before = angularSpread(points, a, b, 1);
    PairScratch scratch;
    ASSERT_TRUE(fitRectificationWarp(scratch, poseAt(0), poseAt(1), a, b, points, true));
    // The fit minimizes squared deviations from a quantile, not the spread itself, so the test
    // asks for a clear gain rather than an exact value.
    EXPECT_LT(angularSpread(points, a, b, 1), 0.5 * before);
    for (int i = 0; i < 4; ++i) {
        // Exact equality holds because B's terms are written as plain negations; a zero and a
        // negative zero compare equal.
        EXPECT_EQ(b.warp[i], -a.warp[i]);
    }
    EXPECT_EQ(a.warp[2], 0.0) << "rows within 45 degrees fit no cosine term";
    // Depth grows with phi here, so the disparity is lopsided around phi = 0, which the sine term
    // can counter.
    EXPECT_NE(a.warp[3], 0.0);
    RectifiedCamera a2 = rectifiedCamera(), b2 = rectifiedCamera();
    // Reuses the scratch of a fit with more parameters, so leftovers from the larger layout would
    // show up here.
    ASSERT_TRUE(fitRectificationWarp(scratch, poseAt(0), poseAt(1), a2, b2, points, false));
    EXPECT_EQ(a2.warp[1], 0.0) << "no scale when it is not fitted";
    EXPECT_FALSE(fitRectificationWarp(scratch, poseAt(0), poseAt(1), a2, b2, {}, true));
}

TEST(FitRectificationWarp, CosineTermJoinsBeyondFortyFiveDegrees) {
    struct Case {
        double maxPhi;
        bool cosine;
    };
    // The two angles lie on either side of the 0.7854 radian threshold. The other points stay
    // within 0.5, so the single added point decides whether the cosine term joins.
    for (const Case& c : {Case{0.78, false}, Case{1.2, true}}) {
        std::vector<vector3<float>> points = slantedPoints(300, 0.5);
        // One point whose mean row angle is maxPhi.
        points.push_back(
            vector3<float>(0.5f, float(10 * std::sin(c.maxPhi)), float(10 * std::cos(c.maxPhi))));
        RectifiedCamera a = rectifiedCamera(), b = rectifiedCamera();
        PairScratch scratch;
        ASSERT_TRUE(fitRectificationWarp(scratch, poseAt(0), poseAt(1), a, b, points, false));
        EXPECT_EQ(a.warp[2] != 0.0, c.cosine) << c.maxPhi;
    }
}

TEST(OptimizeRectification, ReducesRowsSampledTooFinely) {
    // Every point sits at t = 0.75 in A (t = 0.74 in B): rows per true radian 1.25 and 1.244,
    // both above 1.1; columns are never oversampled without a scale warp.
    std::vector<vector3<float>> points;
    for (int i = 0; i < 50; ++i) {
        // Rows run from -0.3 to 0.288 radians, well inside the range that fits no cosine term.
        const double phi = -0.3 + 0.012 * i;
        points.push_back(
            vector3<float>(7.5f, float(10 * std::sin(phi)), float(10 * std::cos(phi))));
    }
    RectifiedCamera a = rectifiedCamera(), b = rectifiedCamera();
    // Taken before the call, since reducing the rows changes f and must make up for it in b1.
    const double columnScale = a.calibration.f + a.calibration.b1;
    PairScratch scratch;
    optimizeRectification(scratch, poseAt(0), poseAt(0.1), a, b, points, {});
    float h = 0, v = 0;
    // B's factor is the smaller one, so it sets the height: 6282 / 1.244 is about 5049.7, which
    // floors to 5049. An unwarped camera will do, because the vertical factor ignores the warp.
    samplingFactors(inverse(poseAt(0.1)), rectifiedCamera(), {7.5, 0, 10}, h, v);
    EXPECT_EQ(a.calibration.height, std::uint64_t(std::floor(6282 / v)));
    EXPECT_EQ(b.calibration.height, a.calibration.height);
    EXPECT_EQ(a.calibration.cy, 0.0);
    EXPECT_NEAR(a.calibration.f, double(a.calibration.height) / (2 * M_PI), 1e-9);
    EXPECT_NEAR(a.calibration.f + a.calibration.b1, columnScale, 1e-9);
    EXPECT_EQ(a.calibration.width, 3141u);
}

TEST(OptimizeRectification, NothingWithoutPoints) {
    RectifiedCamera a = rectifiedCamera(), b = rectifiedCamera();
    PairScratch scratch;
    optimizeRectification(scratch, poseAt(0), poseAt(1), a, b, {}, {});
    for (const RectifiedCamera* c : {&a, &b}) {
        EXPECT_EQ(c->warp, rectifiedCamera().warp);
        EXPECT_EQ(c->calibration.width, 3141u);
        EXPECT_EQ(c->calibration.height, 6282u);
        // Compared exactly: with no points the call returns before it writes to either camera.
        EXPECT_EQ(c->calibration.f, rectifiedCamera().calibration.f);
    }
}

}  // namespace rectification_warp_fit_test
}  // namespace orb
