/*
 * Exercises the Australis conversions, the text report and the matrix product. Record tests start
 * from sampleRecord, whose parameters are fixed by hand, while fit tests start from a Calibration
 * and go through exportQuietly. The round trip runs the full path: Calibration to record, record
 * to report, report back to record, and record to a new Calibration whose projections are compared
 * with the first. Tolerances follow either the digits the report prints or the accuracy expected
 * of a fit, so changing the report's precision or the fit affects them.
 */
#include "camera/australis_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "camera/testing/calibration_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace australis_calibration_test {

// Pixel width and height in mm for the exports. A focal length of 3000 pixels becomes C = 3000 *
// 0.004 = 12 mm.
constexpr double kPixel = 0.004;

// All ten fitted parameters are non-zero, so no term drops out of the derivative check, and PH
// differs from PV so that swapping the axes changes the result. stdError stays zero.
AustralisCalibration sampleRecord() {
    AustralisCalibration a;
    a.H = 6000;
    a.V = 4000;
    a.PH = 0.0041;
    a.PV = 0.0039;
    a.C = 21.5;
    a.XP = 0.12;
    a.YP = -0.08;
    a.K1 = -1.2e-4;
    a.K2 = 3.4e-7;
    a.K3 = -2.1e-10;
    a.P1 = 1.5e-5;
    a.P2 = -2.5e-5;
    a.B1 = 1e-4;
    a.B2 = -5e-5;
    return a;
}

// Exports quietly (the fits report through the log).
AustralisCalibration exportQuietly(const Calibration& c, const CalibrationCovariance& cov = {}) {
    // The capture lives until the return, so it covers the whole fit. The check is EXPECT rather
    // than ASSERT because a fatal assertion cannot be used in a function that returns a value.
    AustralisCalibration a;
    testing::LogCapture log;
    const bool ok = convertToAustralis(a, c, {kPixel, kPixel}, cov);
    EXPECT_TRUE(ok);
    return a;
}

TEST(AustralisCalibration, DerivativesMatchCentralDifferences) {
    const AustralisCalibration base = sampleRecord();
    // Each sample is X, Y, Z, u, v. With the base record the first pixel lies at x = 1500 * 0.0041
    // - 0.12 = 6.03, y = 1100 * 0.0039 + 0.08 = 4.37 mm and the second at about (-9.55, -6.16), so
    // both signs of x and y are covered.
    const CalibrationSample samples[] = {{0.3, -0.2, 1.1, 4500, 900}, {-0.5, 0.4, 2.0, 700, 3600}};
    for (const CalibrationSample& s : samples) {
        vector2<double> pairs[13];
        australisDerivatives(pairs, base, s);
        double dx[13], dy[13];
        for (int i = 0; i < 13; ++i) {
            dx[i] = pairs[i].x;
            dy[i] = pairs[i].y;
        }
        // The order must match the 13 pairs from australisDerivatives and the indices used in the
        // lambda: ten parameters first, then the point. The pixel is not varied.
        std::vector<double> p = {base.C,  base.XP, base.YP, base.K1, base.K2, base.K3, base.P1,
                                 base.P2, base.B1, base.B2, s.X,     s.Y,     s.Z};
        camera_test::expectDerivativesMatch(
            [&](const double* q) {
                // A fresh copy for each evaluation keeps one perturbed parameter from leaking into
                // the next.
                AustralisCalibration a = base;
                double* fields[10] = {&a.C,  &a.XP, &a.YP, &a.K1, &a.K2,
                                      &a.K3, &a.P1, &a.P2, &a.B1, &a.B2};
                for (int i = 0; i < 10; ++i) {
                    *fields[i] = q[i];
                }
                return australisResidual(a, {q[10], q[11], q[12], s.u, s.v});
            },
            p, dx, dy, "australis");
    }
}

TEST(AustralisCalibration, FileWrittenAndReadBackRecoversTheCalibration) {
    const Calibration truth = camera_test::lensCalibration();
    const AustralisCalibration exported = exportQuietly(truth);
    std::stringstream file;
    ASSERT_TRUE(writeAustralisCalibration(exported, file, "front left camera"));
    AustralisCalibration read;
    ASSERT_TRUE(readAustralisCalibration(read, file));
    EXPECT_EQ(read.H, 6000);
    EXPECT_EQ(read.V, 4000);
    EXPECT_DOUBLE_EQ(read.PH, kPixel);
    // The report prints C with four decimals, so rounding alone can move it by 5e-5. K1 and P2
    // have five decimals in the mantissa, a relative rounding error of at most 5e-6, hence the
    // 1e-5 bounds below.
    EXPECT_NEAR(read.C, exported.C, 5e-5);
    EXPECT_NEAR(read.K1, exported.K1, 1e-5 * std::abs(exported.K1));
    EXPECT_NEAR(read.P2, exported.P2, 1e-5 * std::abs(exported.P2));
    for (double e : read.stdError) {
        EXPECT_EQ(e, 0);
    }
    Calibration imported;
    testing::LogCapture log;
    convertFromAustralis(imported, read);
    EXPECT_EQ(imported.type, Calibration::frame);
    EXPECT_EQ(imported.width, truth.width);
    EXPECT_LT(camera_test::maxProjectionDifference(truth, imported), 0.05);

    Calibration direct;
    convertFromAustralis(direct, exported);
    // Without the rounding of the text the limit is tighter: 0.02 here against 0.05 through the
    // file.
    EXPECT_LT(camera_test::maxProjectionDifference(truth, direct), 0.02);
}

TEST(AustralisCalibration, PinholeExportsAsPrincipalDistanceOnly) {
    Calibration pinhole;
    pinhole.width = 4000;
    pinhole.height = 3000;
    pinhole.f = 3000;
    pinhole.hasDistortion = false;
    const AustralisCalibration a = exportQuietly(pinhole);
    EXPECT_NEAR(a.C, 3000 * kPixel, 1e-9);
    for (double v : {a.XP, a.YP, a.B1, a.B2}) {
        EXPECT_NEAR(v, 0, 1e-9);
    }
    Calibration back;
    testing::LogCapture log;
    convertFromAustralis(back, a);
    EXPECT_NEAR(back.f, 3000, 1e-6);
}

TEST(AustralisCalibration, ReportHasTheDocumentedLayout) {
    std::stringstream file;
    ASSERT_TRUE(writeAustralisCalibration(sampleRecord(), file, "front left camera"));
    std::vector<std::string> lines;
    // getline drops the line feed, and the one ending the last line adds no empty entry, so the
    // size is the number of report lines. Indices below count from 0.
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[11], "Results for Camera 1    front_left_camera      Lens ");
    EXPECT_EQ(lines[14], "  H    6000           0.0041");
    EXPECT_EQ(lines[19],
              "    C       21.5000      0.00000       21.5000       1.0e+003         0.0000 (mm)");
    EXPECT_EQ(lines[22],
              "   K1  -1.20000e-04   0.000e-000  -1.20000e-04       1.0e+003    0.00000e+00");
    EXPECT_EQ(lines[30], "Maximum Observational Radial Distance Encountered:      1.000 mm");
}

TEST(AustralisCalibration, ReaderRejectsIncompleteReportsAndTakesTheLaterDuplicate) {
    std::stringstream written;
    ASSERT_TRUE(writeAustralisCalibration(sampleRecord(), written, "cam"));
    const std::string text = written.str();
    // Returns the report without the lines that start with the prefix. rfind with position 0 can
    // match only at the start of a line, so the prefix must include the leading spaces.
    const auto dropLine = [&text](const std::string& prefix) {
        std::stringstream in(text), out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) != 0) {
                out << line << "\n";
            }
        }
        return out.str();
    };
    AustralisCalibration record = sampleRecord();
    // Differs from the 21.5 in the text, so a reader that stored values before finding the missing
    // key would be caught.
    record.C = 99;
    std::stringstream noB2(dropLine("   B2 "));
    EXPECT_FALSE(readAustralisCalibration(record, noB2));
    EXPECT_EQ(record.C, 99);
    // The final value is the third number on a parameter line; with only two, K1 counts as
    // missing.
    std::stringstream shortK1(dropLine("   K1 ") + "   K1 1 2\n");
    EXPECT_FALSE(readAustralisCalibration(record, shortK1));
    std::stringstream negative(dropLine("  H ") + "  H -6000 0.004\n");
    EXPECT_FALSE(readAustralisCalibration(record, negative));
    // The later C line wins, giving 35.5 instead of 21.5, and its carriage return must not disturb
    // the number.
    std::stringstream twice(text + "    C 1 2 35.5\r\n");
    ASSERT_TRUE(readAustralisCalibration(record, twice));
    EXPECT_EQ(record.C, 35.5);
}

TEST(AustralisCalibration, StandardErrorsFollowTheCovariance) {
    const Calibration truth = camera_test::lensCalibration();
    const double sigma = 2.0;  // pixels of focal length
    CalibrationCovariance cov;
    cov.parameters = {kParamF};
    // The matrix holds variances, so sigma is squared. C = f PV turns 2 pixels of focal length
    // into an error of 2 * 0.004 = 0.008 mm.
    cov.matrix = {sigma * sigma};
    const AustralisCalibration a = exportQuietly(truth, cov);
    EXPECT_NEAR(a.stdError[0], sigma * kPixel, 1e-3 * sigma * kPixel);
    // A parameter beyond p4 contributes nothing.
    CalibrationCovariance wider;
    wider.parameters = {kParamF, kParamA1};
    wider.matrix = {sigma * sigma, 0, 0, 100};
    const AustralisCalibration b = exportQuietly(truth, wider);
    for (int k = 0; k < kAustralisParameters; ++k) {
        // The absolute part of the tolerance covers errors that are zero or nearly so, where the
        // relative part vanishes.
        EXPECT_NEAR(b.stdError[k], a.stdError[k], 1e-12 + 1e-9 * a.stdError[k]) << k;
    }
}

TEST(AustralisCalibration, CovarianceOfTheWrongSizeThrowsBeforeTheRecordChanges) {
    const Calibration truth = camera_test::lensCalibration();
    struct Case {
        std::vector<std::uint32_t> parameters;
        std::vector<double> matrix;
    };
    const Case cases[] = {
        {{kParamF}, {}},                         // too few values
        {{kParamF, kParamA1}, {4, 0, 0}},        // 3 values for 2 parameters
        {{kParamF}, {4, 0}},                     // too many values
        {{kParamF, kParamA1}, {4, 0, 0, 1, 0}},  // one beyond 2 x 2
    };
    for (const Case& c : cases) {
        CalibrationCovariance cov;
        cov.parameters = c.parameters;
        cov.matrix = c.matrix;
        // Starts from non-zero values so that a reset before the size check would show up in the
        // comparisons below.
        AustralisCalibration a = sampleRecord();
        try {
            (void)convertToAustralis(a, truth, {kPixel, kPixel}, cov);  // throws instead
            ADD_FAILURE() << "no exception for " << c.matrix.size() << " values";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "wrong matrix dimensions");
        }
        const AustralisCalibration untouched = sampleRecord();
        EXPECT_EQ(a.C, untouched.C);
        EXPECT_EQ(a.H, untouched.H);
        EXPECT_EQ(a.K1, untouched.K1);
    }
}

TEST(AustralisCalibration, FailedFitOrStreamIsReported) {
    Calibration degenerate = camera_test::lensCalibration();
    degenerate.f = 0;
    AustralisCalibration a;
    testing::LogCapture log;
    EXPECT_FALSE(convertToAustralis(a, degenerate, {kPixel, kPixel}, {}));
    const std::string report = log.out();
    EXPECT_NE(report.find("lm_opt error\nCalibration conversion failed\n"), std::string::npos);
    EXPECT_EQ(a.C, 0);  // the starting value f * PV
    // A stream with no open file fails on its first write, which tests the error path without
    // touching the disk.
    std::ofstream closed;
    EXPECT_FALSE(writeAustralisCalibration(sampleRecord(), closed, "cam"));
}

TEST(AustralisCalibration, MultiplyMatricesChecksDimensions) {
    // The constructor takes width, then height: a has 2 columns and b has 3 rows, so the product
    // is undefined.
    DynamicMatrix a(2, 3), b(3, 3);
    EXPECT_THROW(multiplyMatrices(a, b), std::invalid_argument);
    DynamicMatrix c(3, 2);
    for (int i = 0; i < 6; ++i) {
        // Row by row, a holds 1 2, 3 4, 5 6 and c holds 6 5 4, 3 2 1. The last entry of the
        // product is therefore 5 * 4 + 6 * 1 = 26.
        a.data[i] = i + 1;
        c.data[i] = 6 - i;
    }
    const DynamicMatrix p = multiplyMatrices(a, c);  // (3 x 2) times (2 x 3)
    ASSERT_EQ(p.width, 3u);
    ASSERT_EQ(p.height, 3u);
    EXPECT_EQ(p(0, 0), 1 * 6 + 2 * 3);
    EXPECT_EQ(p(2, 2), 5 * 4 + 6 * 1);
}

}  // namespace australis_calibration_test

}  // namespace orb
