/*
 * Checks the cost volume's addressing through pointer differences between pixels, for ranged,
 * uniform, empty and externally stored layouts. The cases also cover the refused accesses, and
 * what happens to stored costs on a resize, clear, layout copy or swap.
 */
#include "dense/stereo/cost_volume.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orb {
namespace cost_volume_test {

// Only std::runtime_error is caught; another exception type leaves the helper and fails the test.
// The message is compared by content because one side is a std::string.
void costVolumeExpectThrow(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "expected " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(StereoCostVolume, RangedLayoutCountsAndOffsets) {
    StereoCostVolume v;
    const std::vector<std::int32_t> lo = {0, 5, 7, -3, 10, 2};
    // Pixel 2 has its end 6 below its start 7 and must count 0, not -1; pixel 3 crosses zero, 1 -
    // (-3) = 4.
    const std::vector<std::int32_t> hi = {3, 5, 6, 1, 12, 2};
    v.setRanged(4, 9, 3, 2, lo.data(), hi.data());
    EXPECT_FALSE(v.isUniform());
    EXPECT_EQ(v.x0, 4);
    EXPECT_EQ(v.y0, 9);
    const std::vector<std::int32_t> counts = {3, 0, 0, 4, 2, 0};
    // The last pixel is empty, so its offset 9 equals the total: its pointer is one past the end
    // and is only subtracted, not read.
    const std::vector<std::ptrdiff_t> offsets = {0, 3, 3, 3, 7, 9};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v.dmin(i % 3, i / 3), lo[i]);
        EXPECT_EQ(v.ndisp(i % 3, i / 3), counts[i]) << i;
        EXPECT_EQ(v.costs(i % 3, i / 3) - v.costs(0, 0), offsets[i]) << i;
    }
    costVolumeExpectThrow([&] { (void)v.uniformNdisp(); }, "Uniform cost buffer required");
    costVolumeExpectThrow([&] { (void)v.uniformDmin(); }, "Uniform cost buffer required");
}

TEST(StereoCostVolume, AccessorsRefuseEveryPixelOutsideTheRegion) {
    StereoCostVolume v;
    v.setUniform(0, 0, 4, 3, -2, 5);
    EXPECT_TRUE(v.isUniform());
    EXPECT_EQ(v.uniformDmin(), -2);
    EXPECT_EQ(v.uniformNdisp(), 5);
    EXPECT_EQ(v.costs(3, 2) - v.costs(0, 0), (3 + 2 * 4) * 5);
    // One step beyond each of the four edges of the 4 x 3 region.
    const int outside[][2] = {{4, 0}, {-1, 0}, {0, 3}, {0, -1}};
    for (const auto& p : outside) {
        costVolumeExpectThrow([&] { (void)v.costs(p[0], p[1]); }, "Out of bound access");
        costVolumeExpectThrow([&] { (void)v.ndisp(p[0], p[1]); }, "Out of bound access");
        costVolumeExpectThrow([&] { (void)v.dmin(p[0], p[1]); }, "Out of bound access");
    }
}

TEST(StereoCostVolume, EmptyRegionCountsAsUniformAndShrinkingKeepsValues) {
    StereoCostVolume v;
    // No pixels means the null range images are not read.
    v.setRanged(0, 0, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(v.isUniform());
    EXPECT_EQ(v.uniformNdisp(), 0);

    const std::vector<std::int32_t> lo = {0, 0};
    const std::vector<std::int32_t> hi = {4, 4};
    v.setRanged(0, 0, 2, 1, lo.data(), hi.data());
    // Writes through pixel 0 into all eight costs: its own four get 1 to 4, and pixel 1, which
    // follows directly, gets 5 to 8.
    for (int k = 0; k < 8; ++k) {
        v.costs(0, 0)[k] = static_cast<std::uint16_t>(k + 1);
    }
    // The counts shrink to 2 and 1, leaving the flat values 1, 2, 3. Pixel 1 now starts at
    // position 2 and reads 3 where it read 5 before.
    const std::vector<std::int32_t> hi2 = {2, 1};
    v.setRanged(0, 0, 2, 1, lo.data(), hi2.data());
    EXPECT_EQ(v.costs(0, 0)[0], 1);
    EXPECT_EQ(v.costs(0, 0)[1], 2);
    EXPECT_EQ(v.costs(1, 0)[0], 3);
    v.clear();
    EXPECT_EQ(v.costs(1, 0)[0], 0);
}

TEST(StereoCostVolume, ExternalBufferIsUsedAndNeverCleared) {
    std::vector<std::uint16_t> external(2 * 2 * 3, 7);
    StereoCostVolume v(1, 2, 5, 2, 2, 3, external.data());
    // Pixel (1, 1) has index 1 + 1 * 2 = 3, times 3 disparities gives 9.
    EXPECT_EQ(v.costs(1, 1), external.data() + 9);
    v.clear();
    EXPECT_EQ(external[0], 7);

    StereoCostVolume copy;
    copy.setLayoutOf(v);
    EXPECT_NE(copy.costs(0, 0), external.data());
    EXPECT_EQ(copy.costs(1, 1)[2], 0);
    // The external pointer moves to copy with the swap, while v still reports the first disparity
    // 5 because setLayoutOf had copied it.
    v.swap(copy);
    EXPECT_EQ(copy.costs(0, 0), external.data());
    EXPECT_EQ(v.uniformDmin(), 5);
}

}  // namespace cost_volume_test

}  // namespace orb
