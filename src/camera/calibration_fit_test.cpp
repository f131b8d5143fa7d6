/*
 * Checks the calibration fit by a round trip: grid samples are made from a known Calibration, a
 * second one holding little more than the image size is fitted to them, and the parameters must
 * agree. The log is captured as well, since the fit reports its error or its refusal there.
 * Further tests pin down the line fit, the layout of the two sample grids and the default pixel
 * size.
 */
#include "camera/calibration_fit.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace calibration_fit_test {

TEST(FitLine, RecoversAnExactLine) {
    std::vector<vector2<double>> points;
    for (int i = 0; i < 10; ++i) {
        points.push_back({i * 0.5 - 1, 3.25 * (i * 0.5 - 1) - 7});
    }
    const LineFit line = fitLine(points);
    EXPECT_NEAR(line.slope, 3.25, 1e-12);
    EXPECT_NEAR(line.intercept, -7, 1e-12);
}

TEST(FitCalibration, RecoversAPinholeFromItsConversionGrid) {
    Calibration truth;
    truth.width = 4000;
    truth.height = 3000;
    truth.f = 3100;
    truth.cx = 21;
    truth.cy = -13;
    truth.b1 = 4.5;
    truth.hasDistortion = false;
    Calibration fitted;
    fitted.width = truth.width;
    fitted.height = truth.height;
    testing::LogCapture log;
    EXPECT_TRUE(fitCalibration(fitted, conversionGridSamples(truth)));
    const std::string report = log.out();
    EXPECT_NEAR(fitted.f, truth.f, 1e-6);
    EXPECT_NEAR(fitted.cx, truth.cx, 1e-6);
    EXPECT_NEAR(fitted.cy, truth.cy, 1e-6);
    EXPECT_NEAR(fitted.b1, truth.b1, 1e-6);
    EXPECT_NEAR(fitted.b2, 0, 1e-9);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(report, match,
                                  std::regex("Calibration initialized, mean error = ([^ ]+) pix, "
                                             "max error = ([^ ]+) pix")))
        << report;
    // match[1] is the mean error; noise-free samples leave little but rounding.
    EXPECT_LT(std::stod(match[1]), 1e-6);
}

TEST(FitCalibration, RecoversADistortedCalibrationAndClearsTheTermsItDoesNotFit) {
    const Calibration truth = camera_test::lensCalibration();
    Calibration fitted;
    fitted.width = truth.width;
    fitted.height = truth.height;
    // Stale starting values: a fit that left its unfitted terms alone would keep them and fail the
    // exact comparisons with 0 and kNoRadiusLimit below.
    fitted.p3 = 0.5;
    fitted.s1 = 0.1;
    fitted.radiusLimit = 0.3;
    testing::LogCapture log;
    EXPECT_TRUE(fitCalibration(fitted, conversionGridSamples(truth)));
    EXPECT_NEAR(fitted.f, truth.f, 1e-4);
    EXPECT_NEAR(fitted.k1, truth.k1, 1e-8);
    EXPECT_NEAR(fitted.k2, truth.k2, 1e-8);
    EXPECT_NEAR(fitted.p1, truth.p1, 1e-9);
    EXPECT_NEAR(fitted.p2, truth.p2, 1e-9);
    EXPECT_EQ(fitted.p3, 0);
    EXPECT_EQ(fitted.s1, 0);
    EXPECT_EQ(fitted.radiusLimit, kNoRadiusLimit);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, fitted), 1e-6);
}

TEST(FitCalibration, RefusesSamplesThatDetermineNothingAndKeepsTheCalibration) {
    Calibration c = camera_test::lensCalibration();
    const Calibration before = c;
    testing::LogCapture log;
    EXPECT_FALSE(fitCalibration(c, {}));
    // Two copies of one sample help as little as none: a single direction and pixel cannot
    // separate focal length from principal point.
    EXPECT_FALSE(fitCalibration(c, {{0, 0, 1, 5, 5}, {0, 0, 1, 5, 5}}));
    const std::string report = log.out();
    EXPECT_NE(report.find("Calibration initialization failed"), std::string::npos);
    EXPECT_EQ(c.f, before.f);
    EXPECT_EQ(c.k1, before.k1);
}

TEST(CalibrationSampling, PixelGridCoversTheImageFromEdgeToEdge) {
    const auto samples = pixelGridSamples(
        4000, 3000, [](const vector2<double>& p) { return vector3<double>(p.x, p.y, 1); });
    // The grid is 100 x 100 with u running fastest: samples[1] is one step of 4000 / 99 = 40.4
    // pixels to the right, samples[100] one step of 3000 / 99 = 30.3 down. Dividing by 99 puts the
    // last point on the far edge.
    ASSERT_EQ(samples.size(), 10000u);
    EXPECT_EQ(samples.front().u, 0);
    EXPECT_EQ(samples.front().v, 0);
    EXPECT_EQ(samples.back().u, 4000);
    EXPECT_EQ(samples.back().v, 3000);
    EXPECT_DOUBLE_EQ(samples[1].u, 4000.0 / 99);
    EXPECT_DOUBLE_EQ(samples[100].v, 3000.0 / 99);
    EXPECT_EQ(samples[1].X, samples[1].u);
}

TEST(CalibrationSampling, ConversionGridOfAPinholeSpansTheImage) {
    Calibration c;
    c.width = 600;
    c.height = 400;
    c.f = 500;
    // An off-centre principal point makes the directions asymmetric: the left edge lies at (0 -
    // 300 - 5) / 500 = -0.61, the right one at (600 - 305) / 500 = 0.59.
    c.cx = 5;
    c.cy = -3;
    const auto samples = conversionGridSamples(c);
    ASSERT_EQ(samples.size(), 10000u);
    EXPECT_NEAR(samples.front().u, 0, 1e-9);
    EXPECT_NEAR(samples.front().v, 0, 1e-9);
    EXPECT_NEAR(samples.back().u, 600, 1e-9);
    EXPECT_NEAR(samples.back().v, 400, 1e-9);
}

TEST(CalibrationSampling, DefaultPixelSizeGivesTheFullFrameDiagonal) {
    // The diagonal is 43.27 for 36 x 24 and 7211.1 pixels here, which gives 0.006 per pixel.
    const double pixel = defaultPixelSize(6000, 4000);
    EXPECT_NEAR(std::hypot(6000 * pixel, 4000 * pixel), std::sqrt(36.0 * 36 + 24 * 24), 1e-12);
}

}  // namespace calibration_fit_test

}  // namespace orb
