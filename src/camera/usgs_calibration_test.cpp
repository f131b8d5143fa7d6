/*
 * Tests the USGS model from its formulas up to the text form: derivatives against central
 * differences, the axis ray, a round trip through fit, text and import, number formatting, lenient
 * parsing and failure results. The record from sampleRecord and the index order of field serve
 * several of them.
 */
#include "camera/usgs_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace usgs_calibration_test {

// Uses unequal pixel sides and non-zero values for all eleven fitted parameters, so that a swapped
// PW and PH or a missing term shows up in the derivative check.
UsgsCalibration sampleRecord() {
    UsgsCalibration c;
    c.width = 6000;
    c.height = 4000;
    c.PW = 0.0039;
    c.PH = 0.0041;
    c.F = 20.3;
    c.XP = 0.04;
    c.YP = -0.02;
    c.K1 = -1.1e-4;
    c.K2 = 2.5e-7;
    c.K3 = -1.5e-10;
    c.K4 = 3e-14;
    c.P1 = 1.2e-5;
    c.P2 = -2.3e-5;
    c.P3 = 2e-4;
    c.P4 = -1e-6;
    return c;
}

// Must list the fields in the order of usgsDerivatives, or the check compares derivatives of
// different parameters. The pointer refers into the record passed in.
double* field(UsgsCalibration& c, int i) {
    double* fields[kUsgsParameters] = {&c.F,  &c.XP, &c.YP, &c.K1, &c.K2, &c.K3,
                                       &c.K4, &c.P1, &c.P2, &c.P3, &c.P4};
    return fields[i];
}

TEST(UsgsCalibration, DerivativesMatchCentralDifferences) {
    // The two pixels lie in opposite quadrants around the image centre, which exercises both signs
    // of x and y.
    camera_test::expectModelDerivativesMatch(sampleRecord(), kUsgsParameters,
                                             {CalibrationSample{0.3, -0.2, 1.1, 4800, 700},
                                              CalibrationSample{-0.4, 0.3, 1.5, 900, 3500}},
                                             field, usgsResidual, usgsDerivatives, "usgs");
}

TEST(UsgsCalibration, PrincipalPointMapsToTheAxis) {
    UsgsCalibration c = sampleRecord();
    // This pixel cancels XP and YP, giving x = y = 0. The radial and tangential terms vanish there
    // too, so the ray is the axis whatever the distortion.
    const vector3<double> ray = usgsPixelToRay(c, {3000 + c.XP / c.PW, 2000 - c.YP / c.PH});
    EXPECT_NEAR(ray.x, 0, 1e-15);
    EXPECT_NEAR(ray.y, 0, 1e-15);
    EXPECT_EQ(ray.z, 1);
}

TEST(UsgsCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    UsgsCalibration exported;
    testing::LogCapture log;
    ASSERT_TRUE(convertToUsgs(exported, truth, {0.0039, 0.0039}));
    std::stringstream file;
    ASSERT_TRUE(writeUsgsCalibration(exported, file, "my camera 1"));
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(file.str().rfind("Camera: my_camera_1\nDate: ", 0), 0u);
    UsgsCalibration read;
    ASSERT_TRUE(readUsgsCalibration(read, file));
    EXPECT_EQ(read.width, 6000u);
    for (int i = 0; i < kUsgsParameters; ++i) {
        // Six significant digits round by at most 5e-6 of the value, so a relative tolerance of
        // 1e-5 covers the text form.
        EXPECT_NEAR(*field(read, i), *field(exported, i), 1e-5 * std::abs(*field(exported, i)))
            << i;
    }
    Calibration imported;
    convertFromUsgs(imported, read);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.05);
}

TEST(UsgsCalibration, NumbersUseSixSignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case kCases[] = {{35.123456789, "F: 35.1235\n"},
                           {0.0000123, "F: 1.23e-05\n"},
                           {500, "F: 500\n"},
                           {0, "F: 0\n"}};
    for (const Case& k : kCases) {
        UsgsCalibration c;
        c.F = k.value;
        std::stringstream file;
        file.precision(17);  // the writer sets its own formatting
        ASSERT_TRUE(writeUsgsCalibration(c, file, ""));
        // The newline in front ties the match to the start of a line.
        EXPECT_NE(file.str().find(std::string("\n") + k.text), std::string::npos) << k.text;
        // The caller's precision must be back in place after the write.
        EXPECT_EQ(file.precision(), 17);
    }
}

TEST(UsgsCalibration, ReaderHandlesOptionalKeysBlanksAndCarriageReturns) {
    std::stringstream in(
        "Width:4000\r\nHeight: 3000\r\nPW: 0.004\r\nPH: 0.004\r\nF: 20\r\n"
        " XP: 7\r\nK1: 1e-4\r\n");
    UsgsCalibration c;
    ASSERT_TRUE(readUsgsCalibration(c, in));
    EXPECT_EQ(c.width, 4000u);
    EXPECT_EQ(c.F, 20);
    EXPECT_EQ(c.XP, 0);  // " XP" is not the key "XP"
    EXPECT_EQ(c.K1, 1e-4);
    EXPECT_EQ(c.K3, 0);
    std::stringstream noPH("Width: 4000\nHeight: 3000\nPW: 0.004\nF: 20\n");
    // One record serves both refusals: first PH is missing, then the width is present but
    // negative.
    UsgsCalibration untouched;
    EXPECT_FALSE(readUsgsCalibration(untouched, noPH));
    EXPECT_EQ(untouched.width, 0u);
    std::stringstream negative("Width: -4000\nHeight: 3000\nPW: 0.004\nPH: 0.004\nF: 20\n");
    EXPECT_FALSE(readUsgsCalibration(untouched, negative));
}

TEST(UsgsCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    // A zero focal length makes the starting F zero as well, and the fit must report failure.
    degenerate.f = 0;
    UsgsCalibration c;
    testing::LogCapture log;
    EXPECT_FALSE(convertToUsgs(c, degenerate, {0.004, 0.004}));
    // A stream with no open file fails on the first output, which the writer must return as false.
    std::ofstream closed;
    EXPECT_FALSE(writeUsgsCalibration(sampleRecord(), closed, "cam"));
}

}  // namespace usgs_calibration_test

}  // namespace orb
