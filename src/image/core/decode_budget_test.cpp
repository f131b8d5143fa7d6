/*
 * Checks the decoding budget from its default value through nested overrides to the refusal
 * threshold and the saturating byte arithmetic. The budget is one process-wide value, so tests
 * change it only through ScopedDecodeBudget, whose destructor puts the earlier value back even
 * when a failed assertion leaves the test early.
 */
#include "image/core/decode_budget.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "foundation/opencl_devices.h"

namespace orb {
namespace decode_budget_test {

TEST(DecodeBudget, DefaultsToAShareOfPhysicalMemory) {
    // Storing 0 selects the default, whatever budget was in force before the test.
    const ScopedDecodeBudget reset(0);
    MemoryInfo memory;
    const uint64_t share = physicalMemorySize(memory) ? memory.totalPhysical / kDecodeBudgetDivisor
                                                      : kDecodeBudgetFallback;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY) {
        EXPECT_EQ(decodeBudget(), share);
    } else {
        // Under a limit the exact figure depends on what is mapped at that moment, so only the
        // upper bound can be checked.
        EXPECT_LE(decodeBudget(), share);  // an address-space limit holds it lower
    }
    EXPECT_EQ(decodeBudget(), defaultDecodeBudget());
}

TEST(DecodeBudget, IsSetAndRestoredByScopes) {
    const uint64_t before = decodeBudget();
    {
        const ScopedDecodeBudget outer(1000);
        EXPECT_EQ(decodeBudget(), 1000u);
        {
            const ScopedDecodeBudget inner(5);
            EXPECT_EQ(decodeBudget(), 5u);
        }
        // The inner scope saved 1000 when it stored 5, and its destructor has now put 1000 back.
        EXPECT_EQ(decodeBudget(), 1000u);
        // 0 asks for the default.
        const ScopedDecodeBudget reset(0);
        EXPECT_EQ(decodeBudget(), defaultDecodeBudget());
    }
    EXPECT_EQ(decodeBudget(), before);
}

TEST(DecodeBudget, RefusesOnlyWhatExceedsIt) {
    const ScopedDecodeBudget budget(1000);
    EXPECT_NO_THROW(checkDecodeBudget(0, 0, 0));
    // The comparison is strict: a need equal to the budget passes, and 1001 is the first refused
    // value.
    EXPECT_NO_THROW(checkDecodeBudget(1000, 10, 100));
    try {
        // Width and height only label the error and are not multiplied, so they need not agree
        // with the 1001 bytes.
        checkDecodeBudget(1001, 64250, 65500);
        FAIL() << "1001 bytes passed a budget of 1000";
    } catch (const DecodeBudgetExceeded& e) {
        EXPECT_EQ(e.width(), 64250u);
        EXPECT_EQ(e.height(), 65500u);
        EXPECT_EQ(e.needed(), 1001u);
        EXPECT_EQ(e.budget(), 1000u);
        const std::string what = e.what();
        EXPECT_NE(what.find("64250 x 65500"), std::string::npos) << what;
        EXPECT_NE(what.find("1001 bytes"), std::string::npos) << what;
        EXPECT_NE(what.find("budget is 1000 bytes"), std::string::npos) << what;
    }
    // Callers that handle exhausted memory handle the refusal too.
    EXPECT_THROW(checkDecodeBudget(UINT64_MAX, 1, 1), std::bad_alloc);
}

TEST(DecodeBudget, ByteCountsSaturateInsteadOfWrapping) {
    struct Case {
        uint64_t a, b, c;
        uint64_t product;
    };
    // The fourth row overflows only in the second multiplication: 2^40 * 2^20 is 2^60, and times
    // 16 gives 2^64. The last row reaches UINT64_MAX without overflowing.
    const Case kCases[] = {
        {0, UINT64_MAX, 7, 0},
        {65500, 65500, 3, uint64_t{65500} * 65500 * 3},
        {uint64_t{1} << 32, uint64_t{1} << 32, 1, UINT64_MAX},  // 2^64 wraps to 0 unchecked
        {uint64_t{1} << 40, uint64_t{1} << 20, 16, UINT64_MAX},
        {UINT64_MAX, 1, 1, UINT64_MAX},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(budgetProduct(c.a, c.b, c.c), c.product) << c.a << " " << c.b << " " << c.c;
    }
    EXPECT_EQ(budgetSum(UINT64_MAX - 1, 2), UINT64_MAX);
    EXPECT_EQ(budgetSum(40, 2), 42u);
    try {
        checkDecodeBudget(UINT64_MAX, 1, 1);
    } catch (const DecodeBudgetExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("2^64 bytes or more"), std::string::npos);
    }
}

}  // namespace decode_budget_test

}  // namespace orb
