#include "gui/models/unit_names.h"

#include <gtest/gtest.h>

// The unit symbols the coordinate columns and labels show, from crs's unit table.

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

}  // namespace unit_names_test
}  // namespace orb
