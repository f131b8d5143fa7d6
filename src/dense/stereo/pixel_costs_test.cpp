/*
 * Checks per-pixel matching costs on images small enough to work out by hand: absolute, squared
 * and rank differences, and the marking of disparities that leave the right image. The cost tests
 * set images and a disparity range, in either order, before computing, and read a buffer laid out
 * pixel by pixel with one value per disparity. Expected values come from comparing left column x
 * with right column x - d.
 */
#include "dense/stereo/pixel_costs.h"

#include <gtest/gtest.h>

#include <vector>

namespace orb {
namespace pixel_costs_test {

TEST(StereoPixelCosts, AbsoluteAndSquaredDifferencesClampTheRightColumn) {
    const std::vector<std::uint8_t> left = {10, 20, 30, 40};
    const std::vector<std::uint8_t> right = {12, 25, 30, 31};
    StereoCostAD ad(255);
    StereoCostSD sd(50);
    for (StereoCostAD* c : {&ad, static_cast<StereoCostAD*>(&sd)}) {
        ASSERT_TRUE(c->setImages(left.data(), right.data(), 4, 1, 1));
        ASSERT_TRUE(c->setDisparityRange(0, 3, 7));
    }
    std::vector<std::uint16_t> costs(12, 9);
    ASSERT_TRUE(ad.computeRow(0, costs.data()));
    // Pixel 0 compares with column 0 for every disparity (clamped); pixel 3 with 3, 2, 1.
    EXPECT_EQ(std::vector<std::uint16_t>(costs.begin(), costs.begin() + 3),
              (std::vector<std::uint16_t>{2, 2, 2}));
    // Pixel 3 starts at entry 3 x 3 = 9; left 40 against right 31, 30 and 25 gives these three
    // values.
    EXPECT_EQ(std::vector<std::uint16_t>(costs.begin() + 9, costs.end()),
              (std::vector<std::uint16_t>{9, 10, 15}));
    ASSERT_TRUE(sd.computeRow(0, costs.data()));
    EXPECT_EQ(std::vector<std::uint16_t>(costs.begin() + 9, costs.end()),
              (std::vector<std::uint16_t>{50, 50, 50}));  // 81, 100, 225 truncated at 50
    // 2 squared is 4, below the cap of 50, so it passes unchanged.
    EXPECT_EQ(costs[0], 4);
}

TEST(StereoPixelCosts, ColourSumsTheChannels) {
    const std::vector<std::uint8_t> left = {10, 20, 30};
    const std::vector<std::uint8_t> right = {11, 18, 33};
    StereoCostAD ad(255);
    ASSERT_TRUE(ad.setImages(left.data(), right.data(), 1, 1, 3));
    ASSERT_TRUE(ad.setDisparityRange(0, 1, 1));
    std::uint16_t cost = 0;
    ASSERT_TRUE(ad.computeRow(0, &cost));
    // The channel differences 1, 2 and 3 are added, not averaged.
    EXPECT_EQ(cost, 6);
    StereoCostSD sd(255);
    ASSERT_TRUE(sd.setImages(left.data(), right.data(), 1, 1, 3));
    ASSERT_TRUE(sd.setDisparityRange(0, 1, 1));
    ASSERT_TRUE(sd.computeRow(0, &cost));
    // 1 + 4 + 9: squared per channel before summing.
    EXPECT_EQ(cost, 14);
}

TEST(StereoPixelCosts, RankTransformAndItsCosts) {
    // 3 x 3 window on a 4 x 3 image: only row 1, columns 1 and 2 have a full window.
    const std::vector<std::uint8_t> left = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<std::uint8_t> right = left;
    // Sample 5 is column 1 of row 1, the centre of its own window: nothing lies below 0, so its
    // right rank becomes 0.
    right[5] = 0;
    StereoCostRank rank(3, 3, 255);
    EXPECT_FALSE(rank.setDisparityRange(0, 2, 2));
    ASSERT_TRUE(rank.setDisparityRange(0, 2, 1));
    ASSERT_TRUE(rank.setImages(left.data(), right.data(), 4, 3, 1));
    EXPECT_EQ(rank.rank(true, 1, 1, 0), 4);  // 1, 2, 3, 5 below 6
    EXPECT_EQ(rank.rank(true, 2, 1, 0), 4);
    EXPECT_EQ(rank.rank(true, 0, 1, 0), 0);
    EXPECT_EQ(rank.rank(false, 1, 1, 0), 0);
    std::vector<std::uint16_t> costs(4 * 2, 9);
    ASSERT_TRUE(rank.computeRows(1, 1, costs.data()));
    // Pixel 1 (rank 4) against right columns 1 and 0 (both rank 0); pixel 2 (rank 4) against
    // right column 2 (rank 4: 2, 3, 4 and the 0 below 7) and column 1.
    EXPECT_EQ(costs[2], 4);
    EXPECT_EQ(costs[3], 4);
    EXPECT_EQ(costs[4], 0);
    EXPECT_EQ(costs[5], 4);
}

TEST(StereoPixelCosts, MarkOutOfRange) {
    std::vector<std::uint16_t> costs(3 * 2, 1);
    // Entries with a negative right column become 65535; the others keep their 1.
    markOutOfRange(costs.data(), 10, 0, 3, 1, 2);
    // x = 0: right -1, -2; x = 1: right 0, -1; x = 2: right 1, 0.
    EXPECT_EQ(costs, (std::vector<std::uint16_t>{65535, 65535, 1, 65535, 1, 1}));
}

}  // namespace pixel_costs_test

}  // namespace orb
