/*
 * Tests the CalibCam record as a lens model and as report text. The model is checked by numeric
 * differentiation and by a point on the axis; the text by exact lines, by CRLF input and by a
 * damaged size line. One test chains export fit, writer, reader and import fit, then compares the
 * two calibrations by projected pixels, since a refit need not give back the same parameters.
 * Failure cases expect false from the fit and from the writer.
 */
#include "camera/calibcam_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace calibcam_calibration_test {

// The two pixel sizes differ so that swapping the axes changes the result, and no lens term is 0,
// so each one contributes to the derivatives.
CalibCamCalibration sampleRecord() {
    CalibCamCalibration c;
    c.width = 6000;
    c.height = 4000;
    c.pixelWidth = 0.0039;
    c.pixelHeight = 0.0041;
    c.C = 20.5;
    c.XP = 0.05;
    c.YP = -0.03;
    c.K1 = 1.2e-4;
    c.K2 = -3e-7;
    c.K3 = 2e-10;
    c.K4 = -1e-13;
    c.P1 = 2e-5;
    c.P2 = -1e-5;
    c.B1 = 1e-4;
    c.B2 = 5e-5;
    return c;
}

// Must list the parameters in the order of the du and dv arrays, because the same index picks the
// parameter to vary and the derivative to compare.
double* field(CalibCamCalibration& c, int i) {
    double* fields[kCalibCamParameters] = {&c.C,  &c.XP, &c.YP, &c.K1, &c.K2, &c.K3,
                                           &c.K4, &c.P1, &c.P2, &c.B1, &c.B2};
    return fields[i];
}

// The sample pixels do not affect the outcome: they are constants subtracted from the projection.
TEST(CalibCamCalibration, DerivativesMatchCentralDifferences) {
    camera_test::expectModelDerivativesMatch(
        sampleRecord(), kCalibCamParameters,
        {CalibrationSample{0.4, -0.3, 1.2, 10, 20}, CalibrationSample{-0.2, 0.35, 0.9, 0, 0}},
        field, calibcamResidual, calibcamDerivatives, "calibcam");
}

// x and y are 0 here, which leaves the centre terms alone: (6000 + 1) / 2 and (4000 - 1) / 2.
TEST(CalibCamCalibration, AxisPointLandsOnTheOffsetCentre) {
    CalibCamCalibration c;
    c.width = 6000;
    c.height = 4000;
    c.pixelWidth = c.pixelHeight = 0.004;
    c.C = 20;
    const vector2<double> pixel = calibcamProject(c, {0, 0, 1});
    EXPECT_DOUBLE_EQ(pixel.x, 3000.5);
    EXPECT_DOUBLE_EQ(pixel.y, 1999.5);
}

TEST(CalibCamCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    CalibCamCalibration exported;
    testing::LogCapture log;
    ASSERT_TRUE(convertToCalibCam(exported, truth, {0.0039, 0.0039}));
    std::stringstream file;
    ASSERT_TRUE(writeCalibCamCalibration(exported, file, "left\tcam 1"));
    // Only the space inside the label becomes an underscore; the tab stays.
    EXPECT_NE(file.str().find("\nResults for Camera 1    left\tcam_1      Lens \n"),
              std::string::npos);
    CalibCamCalibration read;
    ASSERT_TRUE(readCalibCamCalibration(read, file));
    EXPECT_EQ(read.width, 6000u);
    EXPECT_DOUBLE_EQ(read.pixelWidth, 0.0039);
    // C has eight decimals in the report, so its rounding error is at most half of the last one.
    EXPECT_NEAR(read.C, exported.C, 5e-9);
    // The lens terms have nine decimals after the leading digit, so the tolerance is relative to
    // their size.
    EXPECT_NEAR(read.K1, exported.K1, 1e-9 * std::abs(exported.K1));
    const Calibration imported = convertFromCalibCam(read);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.02);
}

TEST(CalibCamCalibration, NumbersHaveTheDocumentedFormat) {
    CalibCamCalibration c;
    c.width = 6000;
    c.pixelWidth = 0.00389123;
    c.C = 24;
    c.K1 = 0.00012345;
    std::stringstream file;
    ASSERT_TRUE(writeCalibCamCalibration(c, file, "cam"));
    const std::string text = file.str();
    EXPECT_NE(text.find("\n  H    6000           0.00389123\n"), std::string::npos);
    EXPECT_NE(text.find("\n    C           24.00000000     1.000e-003 (mm)\n"), std::string::npos);
    EXPECT_NE(text.find("\n   K1       1.234500000e-04     1.000e-003\n"), std::string::npos);
    EXPECT_NE(text.find("\n   K2       0.000000000e+00     1.000e-003\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix of the report.
    EXPECT_EQ(text.rfind(std::string(23, ' ') + "3DM CalibCam", 0), 0u);
}

TEST(CalibCamCalibration, ReaderRejectsAnIncompleteSizeLineAndAcceptsCarriageReturns) {
    std::stringstream written;
    ASSERT_TRUE(writeCalibCamCalibration(sampleRecord(), written, "cam"));
    std::string crlf;
    for (char ch : written.str()) {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    std::stringstream crlfIn(crlf);
    CalibCamCalibration read;
    ASSERT_TRUE(readCalibCamCalibration(read, crlfIn));
    // The last written digit of -1.000000000e-13 is worth 1e-22.
    EXPECT_NEAR(read.K4, -1e-13, 1e-22);
    std::string text = written.str();
    const std::size_t h = text.find("  H    ");
    // Drops just the pixel size from the H line and keeps its line end, so the V line and the
    // parameters stay complete and the rejection comes from this one gap.
    text.replace(h, text.find('\n', h) - h, "  H    6000");
    std::stringstream shortH(text);
    CalibCamCalibration untouched;
    EXPECT_FALSE(readCalibCamCalibration(untouched, shortH));
    EXPECT_EQ(untouched.width, 0u);
}

TEST(CalibCamCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    // A focal length of 0 also makes the starting C 0.
    degenerate.f = 0;
    CalibCamCalibration c;
    testing::LogCapture log;
    EXPECT_FALSE(convertToCalibCam(c, degenerate, {0.004, 0.004}));
    // No file was opened, so the first output puts the stream in a failed state that the writer
    // has to report.
    std::ofstream closed;
    EXPECT_FALSE(writeCalibCamCalibration(sampleRecord(), closed, "cam"));
}

}  // namespace calibcam_calibration_test

}  // namespace orb
