/*
 * Checks the choice of unit and the finished text against tables of hand-written cases, using the
 * public functions only. The first test covers lengths and unit names, the second the composed
 * strings.
 */
#include "formats/report/unit_format.h"

#include <gtest/gtest.h>

namespace orb {
namespace unit_format_test {

TEST(UnitFormat, MetricPowerStepsAtEachUnit) {
    struct Case {
        double length;
        int power;
    };
    // Several lengths come in pairs on either side of a step, such as 0.01 and 0.0099, so a
    // changed comparison or threshold shows up; -1000 checks that the sign is ignored.
    const Case cases[] = {{0, 0},        {1000, 3},       {999.9, 0}, {-1000, 3},
                          {1, 0},        {0.9999, -2},    {0.01, -2}, {0.0099, -3},
                          {0.00001, -3}, {0.0000099, -6}, {1e-8, -6}, {0.99e-8, -9}};
    for (const Case& c : cases) {
        EXPECT_EQ(metricPower(c.length), c.power) << c.length;
    }
    EXPECT_EQ(metricUnitName(-2), "cm");
    EXPECT_EQ(metricUnitName(1), "");
}

TEST(UnitFormat, ValuesCarryTheUnitOfTheirMagnitude) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The calls run while the table is built, so the loop below only compares strings; one row
    // passes power -2 itself instead of the automatic one.
    const Case cases[] = {
        {formatResolution('g', 3, kAutomaticPower, 0.0391), "3.91 cm/pix"},
        {formatArea('g', 3, kAutomaticPower, 1250000), "1.25 km^2"},
        {formatArea('g', 3, kAutomaticPower, 10000), "0.01 km^2"},
        {formatArea('g', 3, kAutomaticPower, 9990), "9.99e+03 m^2"},  // just below: m^2
        {formatArea('g', 3, kAutomaticPower, 0.5), "5e+03 cm^2"},
        {formatLength('g', 3, kAutomaticPower, 20), "20 m"},
        {formatLength('g', 3, -2, 0.05), "5 cm"},
        {formatLength('g', 6, kAutomaticPower, 0), "0 m"},
        {formatPointDensity('g', 3, kAutomaticPower, 400), "400 points/m^2"},
        {formatPointDensity('g', 3, kAutomaticPower, 25e4), "25 points/cm^2"},
        {formatPointDensity('g', 3, kAutomaticPower, 0.001), "1e+03 points/km^2"},
        {formatNumber('g', 3, 1234567), "1.23e+06"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace unit_format_test
}  // namespace orb
