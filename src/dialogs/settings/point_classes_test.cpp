/*
 * Checks the one-line text for the empty set, for single and unsorted members, for numbers that
 * are no class, and for the full set.
 */
#include "dialogs/settings/point_classes.h"

#include <gtest/gtest.h>

#include "dialogs/settings/testing/settings_test_support.h"

namespace orb {
namespace point_classes_test {

TEST(PointClasses, SetsReadAsOneLineInClassOrder) {
    testing::ensureSettingsApplication();
    std::set<int> all;
    for (int c = 0; c <= kLastPointClass; ++c) {
        all.insert(c);
    }
    // The full set must be spelled out name by name; only the empty set reads "All".
    const QString allNames = pointClassesText(all);
    struct Case {
        std::set<int> classes;
        QString text;
    };
    const Case cases[] = {
        {{}, "All"},
        {{2}, "Ground"},
        {{2, 1}, "Unclassified, Ground"},
        {{0}, "Created (never classified)"},
        {{25}, ""},
        {{2, 25, -1}, "Ground"},
        {{18, 8, 12}, "Model Key-point (mass point), Overlap Points, High Noise"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pointClassesText(c.classes), c.text);
    }
    EXPECT_TRUE(allNames.startsWith("Created (never classified), Unclassified, Ground, "));
    EXPECT_TRUE(allNames.endsWith(", Bridge Deck, High Noise"));
    // 19 names have 18 separators between them, which equals kLastPointClass because no name
    // itself contains ", ".
    EXPECT_EQ(allNames.count(", "), kLastPointClass);
}

}  // namespace point_classes_test
}  // namespace orb
