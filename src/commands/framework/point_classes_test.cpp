/*
 * Checks the text for sets of point classes, from the empty set to all named ones, and the edges
 * of the name table. The expected strings are English, so no translation may be installed while it
 * runs.
 */
#include "commands/framework/point_classes.h"

#include <gtest/gtest.h>

namespace orb {
namespace point_classes_test {

TEST(PointClasses, SetsReadAsOneLineInClassOrder) {
    std::set<int> all;
    for (int c = 0; c < kNamedPointClasses; ++c) {
        all.insert(c);
    }
    const QString allNames = pointClassesText(all);
    struct Case {
        std::set<int> classes;
        QString text;
    };
    // Classes without a name are shown by their number, so nothing the set holds goes unsaid.
    const Case cases[] = {
        {{}, "All"},
        {{2}, "Ground"},
        {{2, 1}, "Unclassified, Ground"},
        {{0}, "Created (never classified)"},
        {{19}, "19"},
        {{2, 25, -1}, "-1, Ground, 25"},
        {{18, 8, 12}, "Model Key-point (mass point), Overlap Points, High Noise"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pointClassesText(c.classes), c.text);
    }
    EXPECT_TRUE(allNames.startsWith("Created (never classified), Unclassified, Ground, "));
    EXPECT_TRUE(allNames.endsWith(", Bridge Deck, High Noise"));
    // Nineteen names have 18 separators between them. The count works because no name itself
    // contains a comma followed by a space.
    EXPECT_EQ(allNames.count(", "), kNamedPointClasses - 1);
    // Class 18 is the last with a name; 19 and -1 lie just outside.
    EXPECT_EQ(pointClassName(kNamedPointClasses - 1), "High Noise");
    EXPECT_TRUE(pointClassName(kNamedPointClasses).isEmpty());
    EXPECT_TRUE(pointClassName(-1).isEmpty());
}

}  // namespace point_classes_test
}  // namespace orb
