/*
 * Runs a table of texts and frame counts through parseIndexList and compares whole sets, so an
 * extra index fails as well as a missing one.
 */
#include "gui/models/index_list.h"

#include <gtest/gtest.h>

namespace orb {
namespace index_list_test {

TEST(IndexList, ParsesNumbersAndRanges) {
    struct Case {
        const char* text;
        std::size_t count;
        std::set<std::size_t> expected;
    };
    // In "-3" the first piece is empty, reads as 0 and is raised to 1, so the range is 1 to 3,
    // indices 0 to 2.
    const Case cases[] = {
        {"1,3-5", 10, {0, 2, 3, 4}},
        {"5,1,5,2-3", 10, {0, 1, 2, 4}},
        {"", 10, {}},
        {",", 10, {}},
        {"0", 10, {}},
        {"10", 10, {9}},
        {"11", 10, {}},
        {"8-12", 10, {7, 8, 9}},
        {"5-3", 10, {}},
        {"-3", 10, {0, 1, 2}},
        {"3-", 10, {}},
        {"2-4-6", 10, {1, 2, 3}},
        {"a,2", 10, {1}},
        {"1-2147483647", 3, {0, 1, 2}},
        {"-2147483647-2", 3, {0, 1, 2}},  // pieces "", "2147483647", "2"
        {"99999999999", 10, {}},
        {"1", 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIndexList(QString::fromUtf8(c.text), c.count), c.expected) << c.text;
    }
}

}  // namespace index_list_test
}  // namespace orb
