/*
 * Exercises the CalCam record from both ends: the model's projection and derivatives, and the path
 * from a Calibration through fit, text, reader and second fit back to a Calibration. The round
 * trip is judged in pixels, because the import is a fresh fit whose parameters need not equal the
 * original ones. Further tests pin the exact text of written lines and check that failures of the
 * fit, the reader and the output stream come back as false.
 */
#include "camera/calcam_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace calcam_calibration_test {

// The lens terms are all non-zero and the principal point is 10 pixels off centre on both axes, so
// a term dropped from the derivatives or the text shows up.
CalCamCalibration sampleRecord() {
    CalCamCalibration c;
    c.width = 6000;
    c.height = 4000;
    c.sensorWidth = 23.4;
    c.sensorHeight = 15.6;
    c.S = 0.001;
    c.F = 5200;
    c.XP = 3010;
    c.YP = 1990;
    c.B1 = 2e-4;
    c.B2 = -1e-4;
    c.K1 = -2e-3;
    c.K2 = 1e-5;
    c.K3 = -3e-8;
    c.P1 = 4e-5;
    c.P2 = -6e-5;
    return c;
}

// The order must be that of the calcamDerivatives output, since index i selects both the parameter
// and its derivative. S is not in the table, so the derivative test holds it fixed. The index is
// not range checked.
double* field(CalCamCalibration& c, int i) {
    double* fields[kCalCamParameters] = {&c.F,  &c.XP, &c.YP, &c.B1, &c.B2,
                                         &c.K1, &c.K2, &c.K3, &c.P1, &c.P2};
    return fields[i];
}

TEST(CalCamCalibration, DerivativesMatchCentralDifferences) {
    camera_test::expectModelDerivativesMatch(
        sampleRecord(), kCalCamParameters,
        {CalibrationSample{0.4, -0.3, 1.2, 10, 20}, CalibrationSample{-0.2, 0.35, 0.9, 0, 0}},
        field, calcamResidual, calcamDerivatives, "calcam");
}

// With the lens terms left at 0, X/Z = 0.1 gives 1000 * 0.1 + 500 = 600 and Y/Z = -0.05 gives 350.
TEST(CalCamCalibration, PinholeRecordIsThePinholeModel) {
    CalCamCalibration c;
    c.S = 0.001;
    c.F = 1000;
    c.XP = 500;
    c.YP = 400;
    const vector2<double> pixel = calcamProject(c, {0.2, -0.1, 2});
    EXPECT_DOUBLE_EQ(pixel.x, 1000 * 0.1 + 500);
    EXPECT_DOUBLE_EQ(pixel.y, 1000 * -0.05 + 400);
}

TEST(CalCamCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    CalCamCalibration exported;
    testing::LogCapture log;
    ASSERT_TRUE(convertToCalCam(exported, truth, {0.0039, 0.0039}));
    EXPECT_DOUBLE_EQ(exported.sensorWidth, 0.0039 * 6000);
    std::stringstream file;
    ASSERT_TRUE(writeCalCamCalibration(exported, file, "cam"));
    CalCamCalibration read;
    ASSERT_TRUE(readCalCamCalibration(read, file));
    EXPECT_EQ(read.width, exported.width);
    // The file holds the sensor size with four decimals, so reading it back can be off by half of
    // the last one, 5e-5.
    EXPECT_NEAR(read.sensorHeight, exported.sensorHeight, 5e-5);
    for (int i = 0; i < kCalCamParameters; ++i) {
        // Parameters are written with 25 decimals; the absolute part covers that rounding and the
        // relative part the rounding of the double itself.
        EXPECT_NEAR(*field(read, i), *field(exported, i),
                    1e-24 + 1e-15 * std::abs(*field(exported, i)))
            << i;
    }
    const Calibration imported = convertFromCalCam(read);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.02);
}

TEST(CalCamCalibration, NumbersHaveTheDocumentedFormat) {
    CalCamCalibration c;
    c.F = 3500.5;
    c.S = 0.001;
    c.width = 6000;
    c.sensorWidth = 23.4;
    std::stringstream file;
    ASSERT_TRUE(writeCalCamCalibration(c, file, "my cam"));
    const std::string text = file.str();
    EXPECT_NE(text.find("\n% Camera:      my cam\n"), std::string::npos);
    EXPECT_NE(text.find("\nFocal_length      3500.5000000000000000000000000\n"), std::string::npos);
    // The digits after the zeros are those of the double nearest to 0.001, so the expected text
    // relies on exact decimal output.
    EXPECT_NE(text.find("\nGeneral_scaling      0.0010000000000000000208167\n"), std::string::npos);
    EXPECT_NE(text.find("\nRadial_k1            0.0000000000000000000000000\n"), std::string::npos);
    EXPECT_NE(text.find("\nSensor_width                      6000   23.4000\n"), std::string::npos);
    EXPECT_NE(text.find("\nCamera_id                                      1\n"), std::string::npos);
}

TEST(CalCamCalibration, ReaderRejectsMissingValuesAndAcceptsCarriageReturns) {
    std::stringstream written;
    ASSERT_TRUE(writeCalCamCalibration(sampleRecord(), written, "cam"));
    std::string crlf;
    for (char ch : written.str()) {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    std::stringstream crlfIn(crlf);
    CalCamCalibration read;
    ASSERT_TRUE(readCalCamCalibration(read, crlfIn));
    EXPECT_EQ(read.width, 6000u);
    EXPECT_NEAR(read.K3, -3e-8, 1e-24);

    std::string shortSensor = written.str();
    // Cuts the text from this key on, leaving the pixel count without the size that should follow
    // it.
    shortSensor.replace(shortSensor.find("Sensor_width"), std::string::npos, "Sensor_width 6000\n");
    std::stringstream in(shortSensor);
    CalCamCalibration untouched;
    // A marker value: a reader that filled the record before noticing the gap would overwrite it.
    untouched.F = 7;
    EXPECT_FALSE(readCalCamCalibration(untouched, in));
    EXPECT_EQ(untouched.F, 7);
}

TEST(CalCamCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    degenerate.f = 0;
    CalCamCalibration c;
    testing::LogCapture log;
    EXPECT_FALSE(convertToCalCam(c, degenerate, {0.004, 0.004}));
    EXPECT_NE(log.out().find("Calibration conversion failed"), std::string::npos);
    // After a failed fit the record keeps its starting values; XP counts from the image corner,
    // hence half of 6000 plus cx.
    EXPECT_DOUBLE_EQ(c.XP, 3000 + degenerate.cx);
    std::ofstream closed;
    EXPECT_FALSE(writeCalCamCalibration(sampleRecord(), closed, "cam"));
}

}  // namespace calcam_calibration_test

}  // namespace orb
