#include "texture/atlas/internal/flood_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace orb::internal {
namespace flood_queue_test {

// Places stand for faces in reverse, so that the order of ties (by face) is not the order of
// places.
constexpr std::uint32_t kPlaces = 1000;
std::int32_t faceOf(std::uint32_t near) {
    return std::int32_t(kPlaces - near);
}

using Key = std::tuple<std::uint64_t, std::int32_t, std::uint32_t>;  // bits, face, label
Key keyOf(const FloodEntry& e) {
    return {e.deviationBits, faceOf(e.near), e.label};
}

// A flood's traffic: after each peak taken, a few pushes whose deviations are drawn from `levels`
// values spread around the one just taken (below it, equal to it and above it), so that the peak
// rises often, entries tie at it and others come in below it. Those below the peak belong to its
// basin and are not the queue's (below() must say so, by the plain order); the others leave the
// queue in the order of a plain priority queue on (deviation, face, label).
void expectPlainOrder(std::uint32_t seed, int levels, int pushesPerPop) {
    std::mt19937 random(seed);
    auto faceOfFn = [](std::uint32_t near) { return faceOf(near); };
    int warmed = 0;
    auto warm = [&](std::uint32_t) { ++warmed; };
    FloodQueue<decltype(faceOfFn), decltype(warm)> queue(faceOfFn, warm);
    std::priority_queue<Key, std::vector<Key>, std::greater<>> plain;
    bool peaked = false;
    Key peak{};
    int belowPeak = 0;
    const auto push = [&](std::uint64_t bits) {
        const FloodEntry e{bits, std::uint32_t(random() % kPlaces), std::uint32_t(random() % 4)};
        const bool below = peaked && keyOf(e) < peak;
        ASSERT_EQ(queue.below(e), below) << "bits " << bits;
        if (below) {
            ++belowPeak;
            return;
        }
        queue.push(e);
        plain.push(keyOf(e));
    };
    for (int k = 0; k < 8; ++k) {
        push(std::uint64_t(random() % levels) << 20);
    }
    int taken = 0;
    while (!plain.empty()) {
        ASSERT_FALSE(queue.empty());
        const FloodEntry e = queue.pop();
        ASSERT_EQ(keyOf(e), plain.top()) << "entry " << taken;
        plain.pop();
        peak = keyOf(e), peaked = true;
        ++taken;
        if (taken < 3000) {
            const int n = int(random() % (pushesPerPop + 1));
            for (int i = 0; i < n; ++i) {
                // Below, at or above the deviation just taken, in steps that tie often.
                const std::int64_t step = std::int64_t(random() % 5) - 2;
                const std::int64_t bits =
                    std::int64_t(e.deviationBits >> 20) + step * std::int64_t(random() % levels);
                push(std::uint64_t(std::max<std::int64_t>(bits, 0)) << 20);
            }
        }
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_GT(belowPeak, 0);
    if (levels > 1) {  // one level never rises
        EXPECT_GT(warmed, 0);
    }
}

TEST(FloodQueue, TakesPeaksInThePlainOrder) {
    // Few levels: most entries tie; many: ties are rare and the buckets spread.
    struct Case {
        int levels;
        int pushesPerPop;
    };
    for (const Case c : {Case{1, 2}, Case{3, 2}, Case{16, 3}, Case{1 << 20, 3}, Case{7, 1}}) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("levels " + std::to_string(c.levels) + ", seed " + std::to_string(seed));
            expectPlainOrder(seed, c.levels, c.pushesPerPop);
        }
    }
}

TEST(FloodQueue, EntriesAtThePeaksDeviationGoByFaceThenLabel) {
    // The peak rises to 5 at face 10, label 1; at 5 a lower face, or face 10 with a lower label,
    // lies in its basin; a higher face, or face 10 with a higher label, waits behind it.
    auto faceOfFn = [](std::uint32_t near) { return std::int32_t(near); };
    auto warm = [](std::uint32_t) {};
    FloodQueue<decltype(faceOfFn), decltype(warm)> queue(faceOfFn, warm);
    EXPECT_FALSE(queue.below({0, 0, 0}));  // nothing before the first peak
    queue.push({5, 20, 0});
    queue.push({5, 10, 1});
    queue.push({9, 1, 0});
    const FloodEntry first = queue.pop();
    EXPECT_EQ(first.near, 10u);
    EXPECT_TRUE(queue.below({4, 40, 3}));
    EXPECT_TRUE(queue.below({5, 9, 7}));
    EXPECT_TRUE(queue.below({5, 10, 0}));
    EXPECT_FALSE(queue.below({5, 10, 2}));
    EXPECT_FALSE(queue.below({5, 11, 0}));
    EXPECT_FALSE(queue.below({6, 0, 0}));
    queue.push({5, 15, 2});
    queue.push({5, 30, 2});
    std::vector<std::uint32_t> order;
    while (!queue.empty()) {
        order.push_back(queue.pop().near);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{15, 20, 30, 1}));
}

}  // namespace flood_queue_test
}  // namespace orb::internal
