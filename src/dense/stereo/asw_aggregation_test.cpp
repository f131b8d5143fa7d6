#include "dense/stereo/asw_aggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orb {
namespace asw_aggregation_test {

TEST(StereoAggrASW, ColourWeightsAndRightPixelRange) {
    StereoAggrASW asw(3, 3, 5.0f, 10.0f);
    EXPECT_FLOAT_EQ(asw.colourWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(asw.colourWeight(10), static_cast<float>(std::exp(-1.0)));
    // All costs 0: 0 where a right pixel exists, 65535 elsewhere (dmin 3: the first three pixels
    // at index 0; index 1 = disparity 4 also the fourth).
    const int w = 8;
    const int h = 3;
    const std::vector<std::uint8_t> image(w * h, 50);
    ASSERT_TRUE(asw.setImages(image.data(), image.data(), w, h, 1));
    ASSERT_TRUE(asw.setDisparityRange(3, 2, 1));
    std::vector<std::uint16_t> costs(w * h * 2, 0);
    ASSERT_TRUE(asw.aggregateRows(0, w, h, costs.data()));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(costs[(y * w + x) * 2], x < 3 ? 65535 : 0) << x;
            EXPECT_EQ(costs[(y * w + x) * 2 + 1], x < 4 ? 65535 : 0) << x;
        }
    }
}

TEST(StereoAggrASW, SupportStaysWithinTheColourRegion) {
    // Left half dark, right half bright; a tiny colour constant gives the other half weight ~0,
    // so each pixel averages the costs of its own half only.
    const int w = 6;
    const int h = 1;
    const std::vector<std::uint8_t> image = {10, 10, 10, 200, 200, 200};
    StereoAggrASW asw(3, 1, 5.0f, 1.0f);
    ASSERT_TRUE(asw.setImages(image.data(), image.data(), w, h, 1));
    ASSERT_TRUE(asw.setDisparityRange(0, 1, 1));
    std::vector<std::uint16_t> costs = {2, 4, 6, 100, 100, 100};
    ASSERT_TRUE(asw.aggregateRows(0, w, h, costs.data()));
    // Pixel 0: window {0, 1} (column -1 is outside) -> mean 3; pixel 2: {1, 2} -> 5.
    EXPECT_EQ(costs[0], 255 * 3);
    EXPECT_EQ(costs[1], 255 * 4);
    EXPECT_EQ(costs[2], 255 * 5);
    EXPECT_EQ(costs[3], 255 * 100);
    // A uniform image weighs all three equally.
    const std::vector<std::uint8_t> flat(w, 10);
    ASSERT_TRUE(asw.setImages(flat.data(), flat.data(), w, h, 1));
    costs = {2, 4, 6, 100, 100, 100};
    ASSERT_TRUE(asw.aggregateRows(0, w, h, costs.data()));
    EXPECT_EQ(costs[2], static_cast<std::uint16_t>(255.0 * (4 + 6 + 100) / 3.0));
}

TEST(StereoAggrASW, RefusesRowsOutsideTheImage) {
    const std::vector<std::uint8_t> image(4, 0);
    StereoAggrASW asw(3, 3, 5.0f, 10.0f);
    std::vector<std::uint16_t> costs(8, 0);
    EXPECT_FALSE(asw.aggregateRows(0, 2, 2, costs.data()));
    ASSERT_TRUE(asw.setImages(image.data(), image.data(), 2, 2, 1));
    ASSERT_TRUE(asw.setDisparityRange(0, 2, 1));
    EXPECT_TRUE(asw.aggregateRows(0, 2, 2, costs.data()));
    EXPECT_FALSE(asw.aggregateRows(1, 2, 2, costs.data()));
    EXPECT_FALSE(asw.setImages(image.data(), image.data(), 2, 2, 2));
}

}  // namespace asw_aggregation_test

}  // namespace orb
