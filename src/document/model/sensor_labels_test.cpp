#include "document/model/sensor_labels.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <string>

namespace orb {
namespace sensor_labels_test {

// A decimal-comma numeric facet with digit grouping, as German locales have; built here because
// the machine may have no such locale installed.
class CommaNumpunct : public std::numpunct<char> {
  protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Keeps the focal length from being folded at compile time, so that 0/0 is computed by the
// hardware (which gives a NaN with the sign bit set on x86).
volatile double gZero = 0;

TEST(SensorLabels, ModelAndFocalLengthMakeTheLabel) {
    struct Case {
        const char* model;
        double focal;
        const char* label;
    };
    const Case cases[] = {
        {"X-1", 24, "X-1 (24 mm)"},
        {"X-1 L", 6.3, "X-1 L (6.3 mm)"},
        {"", 4.5, "4.5 mm"},
        {"X-1", 0, "X-1"},
        {"X-1", -0.0, "X-1"},
        {"", 0, "unknown"},
        {"X-1", 10.4000001, "X-1 (10.4 mm)"},
        {"", 1234567, "1.23457e+06 mm"},
        {"X-1", 100000, "X-1 (100000 mm)"},
        {"X-1", 0.00001, "X-1 (1e-05 mm)"},
        {"X-1", 0.0001, "X-1 (0.0001 mm)"},
        {"X-1", -3.5, "X-1 (-3.5 mm)"},
        {"X-1", std::numeric_limits<double>::quiet_NaN(), "X-1 (nan mm)"},
        {"", std::numeric_limits<double>::infinity(), "inf mm"},
        // Blanks only: not empty, so the parentheses follow it.
        {"   ", 5, "    (5 mm)"},
        {"   ", 0, "   "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeSensorLabel(c.model, c.focal), c.label)
            << "model '" << c.model << "', focal " << c.focal;
    }
}

TEST(SensorLabels, NanFromARuntimeQuotientIsWrittenWithoutSign) {
    const double nan = gZero / gZero;
    ASSERT_TRUE(std::isnan(nan));
    EXPECT_EQ(makeSensorLabel("X-1", nan), "X-1 (nan mm)");
    EXPECT_EQ(makeSensorLabel("", -std::numeric_limits<double>::quiet_NaN()), "nan mm");
}

TEST(SensorLabels, FocalTextMatchesPrintfGeneralNotation) {
    // printf's %g in the C locale is the independent oracle for the digits.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    const double values[] = {1,        24,         6.3,       0.1 + 0.2,   1.0 / 3,    123456.5,
                             999999.5, 1e6,        9.99999e5, 0.000123456, 0.00009999, 1e-300,
                             -2.75,    35.0 / 1.0, 1e300,     4.1500001,   17.999999,  5e-5};
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g mm", v);
        EXPECT_EQ(makeSensorLabel("", v), expected) << v;
    }
}

TEST(SensorLabels, DecimalPointWhateverTheUserLocale) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    const std::string small = makeSensorLabel("X-1", 2.5);
    const std::string large = makeSensorLabel("X-1", 123456);
    std::locale::global(previous);
    EXPECT_EQ(small, "X-1 (2.5 mm)");
    EXPECT_EQ(large, "X-1 (123456 mm)");
}

}  // namespace sensor_labels_test

}  // namespace orb
