#include "gui/models/unit_names.h"

#include <gtest/gtest.h>

// The unit symbols the coordinate columns and labels show, from crs's unit table, and the
// metric quantities of the rulers, scale bars, legends and resolution labels.

namespace orb {
namespace unit_names_test {

TEST(UnitNames, NameTheUnitsOfCoordinateSystems) {
    struct Case {
        int code;
        const char* symbol;
    };
    const Case cases[] = {{9001, "m"},   {9031, "m"},  {9003, "ft"}, {9030, "nmi"}, {9102, "deg"},
                          {9106, "gon"}, {1025, "mm"}, {4326, ""},   {0, ""},       {-1, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(unitDisplayName(c.code).toStdString(), c.symbol) << c.code;
    }
}

TEST(UnitNames, FormatMetricQuantities) {
    struct Case {
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {formatLengthText('g', 3, kAutomaticPower, 0.0523), "5.23 cm"},
        {formatLengthText('f', 2, kAutomaticPower, 1500), "1.50 km"},
        {formatLengthText('g', 3, kAutomaticPower, 0), "0 m"},
        {formatLengthText('g', 3, kAutomaticPower, 999.6), "1e+03 m"},
        {formatLengthText('g', 3, kAutomaticPower, -0.05), "-5 cm"},
        {formatLengthText('g', 3, 1, 20), "2 "},
        {formatResolutionText('g', 3, kAutomaticPower, 0.0254), "2.54 cm/pix"},
        {formatResolutionText('g', 3, kAutomaticPower, 1500), "1.5 km/pix"},
        {formatResolutionText('g', 3, 1, 20), "2 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.toStdString(), c.expected);
    }
}

}  // namespace unit_names_test
}  // namespace orb
