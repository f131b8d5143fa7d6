#include "foundation/z_order.h"

#include <gtest/gtest.h>

namespace orb {
namespace z_order_test {

TEST(ZOrder, InterleavesAndComesBack) {
    // Each coordinate's bit l at bit 3l + axis; the top cell of every axis fills all 63 bits.
    EXPECT_EQ(zOrder(1, 0, 0), 1u);
    EXPECT_EQ(zOrder(0, 1, 0), 2u);
    EXPECT_EQ(zOrder(0, 0, 1), 4u);
    EXPECT_EQ(zOrder(2, 0, 0), 8u);
    EXPECT_EQ(zOrder(0x1FFFFF, 0x1FFFFF, 0x1FFFFF), (std::uint64_t(1) << 63) - 1);
    // Bits past the 21st are dropped, not carried into the next coordinate's.
    EXPECT_EQ(spreadBits21(std::uint64_t(1) << 21), 0u);
    for (std::uint64_t v : {0ull, 1ull, 5ull, 0x155555ull, 0x0AAAAAull, 0x1FFFFFull, 123456ull}) {
        EXPECT_EQ(compactBits21(spreadBits21(v)), v) << v;
        EXPECT_EQ(compactBits21(zOrder(7, v, 3) >> 1), v) << v;
    }
}

}  // namespace z_order_test
}  // namespace orb
