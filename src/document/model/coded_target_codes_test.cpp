/*
 * Pins the code table by its size, its end values and its order, since a target's number is its
 * position in the list. The cases cover each even ring size from 8 to 20 bits, the two flags that
 * widen the list, and the two bit helpers it is built on.
 */
#include "document/model/coded_target_codes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orb {
namespace coded_target_codes_test {

TEST(CodedTargetCodes, ListsTheRotationClassesOfEachBitCount) {
    struct Case {
        int bits;
        size_t count;
        int first, last;
    };
    // A first of -1 skips the check of both end codes. In the 12-bit row 2047 is missing because
    // its 11 ones are odd, which leaves 2015 with 10 ones as the last code.
    const Case kCases[] = {{8, 25, 19, 127},   {10, 45, -1, -1},   {12, 161, 71, 2015},
                           {14, 561, -1, -1},  {16, 2001, -1, -1}, {18, 7185, -1, -1},
                           {20, 26013, -1, -1}};
    for (const Case& c : kCases) {
        const std::vector<int> codes = codedTargetCodes(c.bits, false, false);
        ASSERT_EQ(codes.size(), c.count) << c.bits;
        if (c.first >= 0) {
            EXPECT_EQ(codes.front(), c.first);
            EXPECT_EQ(codes.back(), c.last);
        }
        for (int code : codes) {
            ASSERT_EQ(minRotation(static_cast<uint32_t>(code), c.bits),
                      static_cast<uint32_t>(code));
        }
    }
    EXPECT_TRUE(codedTargetCodes(7, false, false).empty());
    EXPECT_TRUE(codedTargetCodes(22, false, false).empty());
    EXPECT_EQ(codedTargetBits(1), 8);
    EXPECT_EQ(codedTargetBits(7), 20);
    EXPECT_EQ(codedTargetBits(0), 0);
    EXPECT_EQ(codedTargetBits(8), 0);
}

TEST(CodedTargetCodes, ExtendedPutsLowCodesFirstAndNoParityAppendsOddCodes) {
    const std::vector<int> plain = codedTargetCodes(12, false, false);
    const std::vector<int> extended = codedTargetCodes(12, true, false);
    ASSERT_GT(extended.size(), plain.size());
    // The extended list starts at 3: 2 rotates down to 1, while 3 is its own smallest rotation and
    // has two ones.
    EXPECT_LT(extended.front(), 71);
    // Every plain code keeps its order, shifted behind the low codes.
    const size_t shift = extended.size() - plain.size();
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(extended[shift + i], plain[i]);
    }
    const std::vector<int> noparity = codedTargetCodes(12, false, true);
    // The 161 even codes come first, then 156 odd ones.
    ASSERT_EQ(noparity.size(), 317u);
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(noparity[i], plain[i]);
    }
    for (size_t i = plain.size(); i < noparity.size(); ++i) {
        ASSERT_EQ(bitCount(static_cast<uint32_t>(noparity[i])) % 2, 1);
    }
    EXPECT_TRUE(std::is_sorted(noparity.begin() + 161, noparity.end()));
}

TEST(CodedTargetCodes, MinRotationAndBitCount) {
    struct Case {
        uint32_t value;
        int n;
        uint32_t expected;
    };
    // In the last row three single-bit steps take 01001000 through 00100100 and 00010010 to
    // 00001001, the smallest.
    const Case kCases[] = {{0b1000, 4, 0b0001}, {0b0110, 4, 0b0011}, {0b101, 3, 0b011},
                           {0, 8, 0},           {0xFF, 8, 0xFF},     {0b1001000, 8, 0b0001001}};
    for (const Case& c : kCases) {
        EXPECT_EQ(minRotation(c.value, c.n), c.expected) << c.value;
    }
    EXPECT_EQ(bitCount(0), 0);
    EXPECT_EQ(bitCount(0xFFFFFFFFu), 32);
    EXPECT_EQ(bitCount(0b1011), 3);
}

}  // namespace coded_target_codes_test
}  // namespace orb
