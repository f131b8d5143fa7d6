#include "dense/stereo/mutual_information_cost.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dense/stereo/wta_optimizer.h"

namespace orb {
namespace mutual_information_cost_test {

TEST(StereoCostMI, IdenticalSamplesCostLessThanUnrelatedOnes) {
    // The right image is the left shifted by 2 with its samples inverted (b = 255 - a): mutual
    // information learns that relation from the prior and prices it low.
    const int w = 64;
    const int h = 32;
    std::mt19937 rng(6);
    std::vector<std::uint8_t> left(w * h);
    for (auto& v : left) {
        v = static_cast<std::uint8_t>(rng() % 8 * 32);
    }
    std::vector<std::uint8_t> right(w * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x + 2 < w; ++x) {
            right[y * w + x] = static_cast<std::uint8_t>(255 - left[y * w + x + 2]);
        }
    }
    std::vector<float> prior(w * h, 2.0f);
    StereoCostMI mi(255);
    ASSERT_TRUE(mi.setDisparityRange(0, 5, 1));
    ASSERT_TRUE(mi.calibrate(left.data(), right.data(), prior.data(), w, h, 1));
    // Against right samples that occur, but with other left samples (a value that never occurs
    // cancels out of the joint and marginal terms alike).
    EXPECT_LT(mi.tableCost(0, 64, 191), mi.tableCost(0, 64, 159));
    EXPECT_LT(mi.tableCost(0, 0, 255), mi.tableCost(0, 0, 223));
    EXPECT_LE(mi.tableCost(0, 128, 0), 254);

    std::vector<std::uint16_t> costs(w * 5, 7777);
    ASSERT_TRUE(mi.computeRows(0, 10, w, 1, costs.data()));
    // Column 1 has right pixels for indices 0 and 1 only; the rest are left alone.
    EXPECT_EQ(costs[1 * 5 + 2], 7777);
    EXPECT_NE(costs[1 * 5 + 1], 7777);
    // Away from the border the true disparity 2 is the cheapest index nearly everywhere.
    int right2 = 0;
    for (int x = 5; x < w - 3; ++x) {
        const std::uint16_t* c = &costs[x * 5];
        right2 += std::min_element(c, c + 5) - c == 2 ? 1 : 0;
    }
    EXPECT_GE(right2, (w - 8) * 9 / 10);
}

TEST(StereoCostMI, RefusesWithoutSamplesOrWithABadFactor) {
    const std::vector<std::uint8_t> image(16, 1);
    const std::vector<float> none(16, kStereoInvalid);
    StereoCostMI mi(255);
    EXPECT_FALSE(mi.setDisparityRange(0, 4, 2));
    EXPECT_FALSE(mi.calibrate(image.data(), image.data(), none.data(), 4, 4, 1));
    EXPECT_FALSE(mi.calibrate(image.data(), image.data(), none.data(), 4, 4, 2));
    // Priors that point outside the image count as none as well.
    const std::vector<float> outside(16, 9.0f);
    EXPECT_FALSE(mi.calibrate(image.data(), image.data(), outside.data(), 4, 4, 1));
    std::vector<std::uint16_t> costs(16, 5);
    ASSERT_TRUE(mi.setDisparityRange(0, 4, 1));
    EXPECT_TRUE(mi.computeRows(0, 0, 4, 1, costs.data()));
    EXPECT_EQ(costs, std::vector<std::uint16_t>(16, 5));  // nothing calibrated, nothing written
}

}  // namespace mutual_information_cost_test

}  // namespace orb
