/*
 * Checks the Inpho model through its derivatives, a round trip through text, and the reader's and
 * writer's answers to awkward input. The round trip chains fit, writer, reader and import, so a
 * sign changed by one step and not undone by its partner shows in the final comparison. Literal
 * file text pins the signs separately, since a writer and a reader can agree with each other and
 * still not match the format.
 */
#include "camera/inpho_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace inpho_calibration_test {

// Skew, radial[0], P3 and P4 are not fitted, yet they are non-zero so that their influence on the
// derivatives of the fitted parameters is tested too.
InphoCalibration sampleRecord() {
    InphoCalibration c;
    c.columns = 6000;
    c.rows = 4000;
    c.focalLength = 20.3;
    c.scaleX = 250.5;
    c.scaleY = 249.5;
    c.originX = 3010;
    c.originY = 1990;
    c.skew = 0.8;
    const double radial[8] = {1e-4, -1.1e-4, 2.5e-7, -1.5e-10, 4e-14, 0, 0, 0};
    std::copy(radial, radial + 8, c.radial);
    c.decentre[0] = 1.5e-5;
    c.decentre[1] = -2e-5;
    c.decentre[2] = 3e-4;
    c.decentre[3] = -1e-6;
    return c;
}

double* field(InphoCalibration& c, int i) {
    // Entry i must be the parameter whose derivatives land in dx[i] and dy[i]. The pointer is
    // valid only while c lives.
    double* fields[kInphoParameters] = {&c.scaleX,      &c.scaleY,     &c.originX,   &c.originY,
                                        &c.radial[1],   &c.radial[2],  &c.radial[3], &c.radial[4],
                                        &c.decentre[0], &c.decentre[1]};
    return fields[i];
}

TEST(InphoCalibration, DerivativesMatchCentralDifferences) {
    // The pixels lie on opposite sides of the principal point: row 700 gives y = (700 -
    // 1990)/249.5, about -5.17 mm, and row 3500 about 6.05 mm.
    camera_test::expectModelDerivativesMatch(sampleRecord(), kInphoParameters,
                                             {CalibrationSample{0.3, -0.2, 1.1, 4800, 700},
                                              CalibrationSample{-0.4, 0.3, 1.5, 900, 3500}},
                                             field, inphoResidual, inphoDerivatives, "inpho");
}

TEST(InphoCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    InphoCalibration exported;
    testing::LogCapture log;
    ASSERT_TRUE(convertToInpho(exported, truth, {0.0039, 0.0039}));
    std::stringstream file;
    ASSERT_TRUE(writeInphoCalibration(exported, file, "my camera 1"));
    const std::string text = file.str();
    EXPECT_NE(text.find("\n  $TYPE : my_camera_1\n"), std::string::npos);
    // The searched text is 30 characters long, so line7 starts the line after it. Skew stays 0 in
    // the fit and is negated on writing, hence the -0.
    const std::size_t line7 = text.find("  $CCD_INTERIOR_ORIENTATION :\n") + 30;
    EXPECT_NE(text.substr(line7, text.find('\n', line7) - line7).find("       -0    "),
              std::string::npos)
        << text;
    InphoCalibration read;
    ASSERT_TRUE(readInphoCalibration(read, file));
    EXPECT_EQ(read.skew, 0);
    EXPECT_EQ(read.columns, 6000u);
    EXPECT_NEAR(read.scaleX, exported.scaleX, 1e-5 * exported.scaleX);
    EXPECT_NEAR(read.decentre[1], exported.decentre[1], 1e-5 * std::abs(exported.decentre[1]));
    Calibration imported;
    convertFromInpho(imported, read);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.05);
}

TEST(InphoCalibration, ReaderAcceptsEveryLineEndingTabsAndGluedColons) {
    // The orientation values continue over a line end: 250 -0.5 3000, then 99 -249 2000. The ninth
    // radial number has no place in the record and must not cause a refusal.
    const std::string text =
        "$CAMERA\r$CCD_INTERIOR_ORIENTATION:\t250\t-0.5  3000\r\n 99 -249 2000\n\r"
        "# a comment\n$CCD_COLUMNS: 6000\n$CCD_ROWS : 4000\n$FOCAL_LENGTH : 20\n"
        "$RADIAL_COEFFS : 1 2 3 4 5 6 7 8 9\n$DECENTRE_COEFFS : 1 2 3 4";
    std::stringstream in(text);
    InphoCalibration c;
    ASSERT_TRUE(readInphoCalibration(c, in));
    EXPECT_EQ(c.scaleX, 250);
    EXPECT_EQ(c.skew, 0.5);
    EXPECT_EQ(c.scaleY, 249);
    EXPECT_EQ(c.originY, 2000);
    EXPECT_EQ(c.rows, 4000u);
    EXPECT_EQ(c.radial[7], 8);
    // Turning y over negates P2, which multiplies x y in dx, but not P4, which multiplies an even
    // power of r.
    EXPECT_EQ(c.decentre[1], -2);
    EXPECT_EQ(c.decentre[3], 4);
}

TEST(InphoCalibration, ReaderReportsMissingOrMisshapenRecords) {
    const std::string base = "$CCD_COLUMNS 6000\n$CCD_ROWS 4000\n$FOCAL_LENGTH 20\n";
    struct Case {
        std::string text;
        const char* message;
    };
    // Five orientation numbers count as a missing record, but a short coefficient record is a size
    // mismatch.
    const Case kCases[] = {
        {base + "$CCD_INTERIOR_ORIENTATION 1 2 3 4 5\n",
         "missing $CCD_INTERIOR_ORIENTATION record"},
        {"$CCD_INTERIOR_ORIENTATION 1 2 3 4 5 6\n$CCD_ROWS 4\n$FOCAL_LENGTH 2\n",
         "missing $CCD_COLUMNS record"},
        {base + "$CCD_INTERIOR_ORIENTATION 1 2 3 4 5 6\n$RADIAL_COEFFS 1 2 3\n",
         "$RADIAL_COEFFS record size mismatch"},
        {base + "$CCD_INTERIOR_ORIENTATION 1 2 3 4 5 6\n$DECENTRE_COEFFS 1 2 3\n",
         "$DECENTRE_COEFFS record size mismatch"},
    };
    for (const Case& k : kCases) {
        std::stringstream in(k.text);
        InphoCalibration c;
        // Each input states another focal length, so a 7 afterwards shows that a refused read
        // stored nothing.
        c.focalLength = 7;
        testing::LogCapture log;
        EXPECT_FALSE(readInphoCalibration(c, in));
        EXPECT_EQ(log.out(), std::string(k.message) + "\n");
        EXPECT_EQ(c.focalLength, 7);
    }
    std::stringstream noCoefficients(base + "$CCD_INTERIOR_ORIENTATION 1 2 3 4 5 6\n");
    InphoCalibration c;
    ASSERT_TRUE(readInphoCalibration(c, noCoefficients));
    EXPECT_EQ(c.radial[1], 0);
}

TEST(InphoCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    degenerate.f = 0;
    InphoCalibration c;
    testing::LogCapture log;
    EXPECT_FALSE(convertToInpho(c, degenerate, {0.004, 0.004}));
    // A stream that was never opened starts without error flags, so the failure appears only on
    // writing.
    std::ofstream closed;
    EXPECT_FALSE(writeInphoCalibration(sampleRecord(), closed, "cam"));
    std::ifstream missing("/nonexistent/inpho.txt");
    EXPECT_FALSE(readInphoCalibration(c, missing));
}

}  // namespace inpho_calibration_test

}  // namespace orb
