/*
 * Checks the lens model's derivatives, the round trip from a Calibration through text and back,
 * the key styles the reader accepts or refuses, and the failure results. The round trip runs
 * export, write, read and import in that order, so an error in one step can show up in the last
 * comparison. sampleRecord and field supply a fixed record and indexed access to its fitted
 * values.
 */
#include "camera/photomodeler_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {

namespace photomodeler_calibration_test {

PhotoModelerCalibration sampleRecord() {
    PhotoModelerCalibration c;
    c.Ax = 6000;
    c.Ay = 4000;
    c.F = 20.3;
    c.Xp = 11.8;
    c.Yp = 7.9;
    c.Fw = 23.5;
    c.Fh = 15.6;
    c.K1 = 1.1e-4;
    c.K2 = -2.5e-7;
    c.K3 = 1.5e-10;
    c.P1 = 1.2e-5;
    c.P2 = -2.3e-5;
    return c;
}

// The order has to match the entries of photoModelerDerivatives, because index i selects both. Fh
// has no index. The pointer refers into c and lasts only as long as c does.
double* field(PhotoModelerCalibration& c, int i) {
    double* fields[kPhotoModelerParameters] = {&c.F,  &c.Xp, &c.Yp, &c.Fw, &c.K1,
                                               &c.K2, &c.K3, &c.P1, &c.P2};
    return fields[i];
}

TEST(PhotoModelerCalibration, DerivativesMatchCentralDifferences) {
    camera_test::expectModelDerivativesMatch(sampleRecord(), kPhotoModelerParameters,
                                             {CalibrationSample{0.3, -0.2, 1.1, 4800, 700},
                                              CalibrationSample{-0.4, 0.3, 1.5, 900, 3500}},
                                             field, photoModelerResidual, photoModelerDerivatives,
                                             "photomodeler");
}

TEST(PhotoModelerCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    PhotoModelerCalibration exported;
    testing::LogCapture log;
    ASSERT_TRUE(convertToPhotoModeler(exported, truth, {0.0039, 0.0039}));
    // Fh is not fitted, so it keeps the exact product.
    EXPECT_DOUBLE_EQ(exported.Fh, 0.0039 * 4000);
    std::stringstream file;
    ASSERT_TRUE(writePhotoModelerCalibration(exported, file));
    EXPECT_NE(file.str().find("\n[cal]\nAx       = 6000 ;\nAy       = 4000 ;\n"),
              std::string::npos);
    PhotoModelerCalibration read;
    ASSERT_TRUE(readPhotoModelerCalibration(read, file));
    for (int i = 0; i < kPhotoModelerParameters; ++i) {
        // The tolerance is relative to leave room for digits rounded in the text; a value of zero
        // would have to return exactly.
        EXPECT_NEAR(*field(read, i), *field(exported, i), 1e-5 * std::abs(*field(exported, i)))
            << i;
    }
    Calibration imported;
    convertFromPhotoModeler(imported, read);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.05);
}

TEST(PhotoModelerCalibration, ReaderAcceptsKeyStylesAndRejectsMissingKeys) {
    // Ax appears twice and the later line wins, giving 6000. Ay uses a tab instead of an equals
    // sign, and some lines have no semicolon.
    const std::string text =
        "[cal]\r\nAx=4000.7\r\nAx = 6000 ;\r\nAy\t4000\r\nF = 20 ;\r\nXp = 11 ;\r\nYp = 8\r\n"
        "Fw = 23.4\r\nFh = 15.6\r\nK1 = 1e-4\r\nK2 = 0\r\nK3 = 0\r\nP1 = 0\r\nP2 = 2.5e-5 ;\r\n";
    std::stringstream in(text);
    PhotoModelerCalibration c;
    ASSERT_TRUE(readPhotoModelerCalibration(c, in));
    EXPECT_EQ(c.Ax, 6000u);
    EXPECT_EQ(c.Ay, 4000u);
    EXPECT_EQ(c.P2, 2.5e-5);
    std::stringstream fraction(
        "Ax=4000.7\nAy=3000\nF=1\nXp=1\nYp=1\nFw=1\nFh=1\nK1=0\nK2=0\nK3=0\n"
        "P1=0\nP2=0\n");
    ASSERT_TRUE(readPhotoModelerCalibration(c, fraction));
    // A fraction is cut off, not rounded: 4000.7 reads as 4000.
    EXPECT_EQ(c.Ax, 4000u);

    const std::string withoutP2 = text.substr(0, text.find("P2"));
    std::stringstream missing(withoutP2);
    PhotoModelerCalibration untouched;
    EXPECT_FALSE(readPhotoModelerCalibration(untouched, missing));
    EXPECT_EQ(untouched.Ax, 0u);
    // Without line feeds the whole text is one line, and the reader must refuse it.
    std::string crOnly = text;
    for (char& ch : crOnly) {
        if (ch == '\n') {
            ch = '\r';
        }
    }
    std::stringstream oneLine(crOnly);
    EXPECT_FALSE(readPhotoModelerCalibration(untouched, oneLine));
}

TEST(PhotoModelerCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    degenerate.f = 0;
    PhotoModelerCalibration c;
    testing::LogCapture log;
    EXPECT_FALSE(convertToPhotoModeler(c, degenerate, {0.004, 0.004}));
    // The stream was never opened; its state turns bad only when the writer writes to it.
    std::ofstream closed;
    EXPECT_FALSE(writePhotoModelerCalibration(sampleRecord(), closed));
}

}  // namespace photomodeler_calibration_test

}  // namespace orb
