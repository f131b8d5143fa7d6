#include "dense/stereo/disparity_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace orb {
namespace disparity_filters_test {

constexpr float X = kInvalidDisparity;

std::vector<float> filtersMedian(std::vector<float> image, std::size_t w, std::size_t h) {
    MedianFilter3x3 filter;
    EXPECT_TRUE(filter.resize(w, h));
    EXPECT_TRUE(filter.apply(image.data()));
    return image;
}

TEST(MedianFilter3x3, LeavesOnePixelHighImageUnchanged) {
    const std::vector<float> image{5, 1, X, 7, 2};
    EXPECT_EQ(filtersMedian(image, 5, 1), image);
}

TEST(MedianFilter3x3, CornersBecomeInvalidAndFullWindowsTakeTheMedian) {
    // 3 x 3 of 1..9: the centre sees all nine, edges six, corners four.
    const std::vector<float> out = filtersMedian({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3);
    EXPECT_EQ(out[0], X);
    EXPECT_EQ(out[2], X);
    EXPECT_EQ(out[6], X);
    EXPECT_EQ(out[8], X);
    EXPECT_EQ(out[4], 5.0f);
    // Top edge window in order: 1 2 3 4 5 6 -> median of the first five, 3.
    EXPECT_EQ(out[1], 3.0f);
}

TEST(MedianFilter3x3, CountsOnlyValidWindowValues) {
    struct Case {
        std::vector<float> window;  // 3 x 3, centre at index 4
        float expected;
    };
    const Case cases[] = {
        {{1, 2, X, 3, X, X, 4, X, X}, X},       // 4 valid values: invalid
        {{1, 2, X, 3, X, X, 4, 5, X}, 3.0f},    // 5 valid: their median
        {{1, 2, 3, 4, 5, 100, X, X, X}, 3.0f},  // 6 valid: median of the first five
        {{9, 1, 8, 2, 7, 3, 6, X, 100}, 6.0f},  // 8 valid: median of the first seven
        {{X, X, X, X, 5, X, X, X, X}, X},       // isolated pixel
    };
    for (const Case& c : cases) {
        // Embed the window in a 5 x 5 invalid image so that only the centre's window is seen.
        std::vector<float> image(25, X);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                image[(r + 1) * 5 + col + 1] = c.window[r * 3 + col];
            }
        }
        EXPECT_EQ(filtersMedian(image, 5, 5)[12], c.expected) << c.window[0] << " " << c.window[8];
    }
}

// The middle value of a sorted window that keeps equal values in their window order (row by row).
float stableMiddle(std::vector<float> window) {
    std::stable_sort(window.begin(), window.end());
    return window[window.size() / 2];
}

// Full windows take the middle of their nine values, bit for bit (+0 and -0 as a stable sort in
// window order leaves them): every window of two levels (1 and 2; +0 and -0), and every interior
// pixel of images of few levels (many ties), of many (few ties) and with zeros of both signs.
TEST(MedianFilter3x3, FullWindowsTakeTheMiddleOfTheirNineValues) {
    const auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    for (const auto& [low, high] : {std::pair{1.0f, 2.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}}) {
        for (int pattern = 0; pattern < 512; ++pattern) {
            std::vector<float> window(9);
            for (int k = 0; k < 9; ++k) {
                window[k] = (pattern >> k & 1) != 0 ? high : low;
            }
            const float got = filtersMedian(window, 3, 3)[4];
            ASSERT_EQ(bits(got), bits(stableMiddle(window))) << pattern;
        }
    }
    std::mt19937 rng(17);
    constexpr std::size_t kSide = 40;
    for (const int levels : {3, 1000, 0}) {
        std::vector<float> image(kSide * kSide);
        for (float& v : image) {
            v = levels > 0 ? 0.25f * static_cast<float>(rng() % levels)
                           : (rng() % 2 == 0 ? 0.0f : -0.0f) + (rng() % 3 == 0 ? 1.5f : 0.0f);
        }
        const std::vector<float> out = filtersMedian(image, kSide, kSide);
        for (std::size_t y = 1; y + 1 < kSide; ++y) {
            for (std::size_t x = 1; x + 1 < kSide; ++x) {
                std::vector<float> window;
                for (std::size_t r = y - 1; r <= y + 1; ++r) {
                    for (std::size_t c = x - 1; c <= x + 1; ++c) {
                        window.push_back(image[r * kSide + c]);
                    }
                }
                ASSERT_EQ(bits(out[y * kSide + x]), bits(stableMiddle(window)))
                    << levels << " levels at " << x << ", " << y;
            }
        }
    }
}

TEST(LabelRegions, JoinsNeighboursWhoseTruncatedDifferenceIsWithinTheStep) {
    struct Case {
        std::vector<float> row;
        std::int32_t regions;
    };
    const Case cases[] = {
        {{10.0f, 14.9f}, 1},  // |trunc(-4.9)| = 4
        {{10.0f, 15.0f}, 2},
        {{0, 4, 8, 12}, 1},  // drifting chain
        {{1, X, X, 1}, 3},   // invalid never joins a valid value
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> labels(c.row.size());
        EXPECT_EQ(labelRegions(c.row.data(), labels.data(), c.row.size(), 1, X, 4.0f), c.regions);
    }
}

TEST(LabelRegions, ComparesUntruncatedDifferencesWhenAsked) {
    struct Case {
        std::vector<float> row;
        float step;
        std::int32_t regions;
    };
    const Case cases[] = {
        {{10.0f, 14.9f}, 4.0f, 2},  // 4.9 is over the step although trunc gives 4
        {{10.0f, 14.0f}, 4.0f, 1},  // exactly the step joins
        {{0.0f, 0.25f}, 0.25f, 1},  // a fraction of a unit just inside
        {{0.0f, 0.5f}, 0.25f, 2},   // and outside (trunc would give 0 and join)
        {{1, X, X, 1}, 4.0f, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> labels(c.row.size());
        EXPECT_EQ(labelRegions(c.row.data(), labels.data(), c.row.size(), 1, X, c.step,
                               RegionSimilarity::Difference),
                  c.regions);
    }
}

TEST(LabelRegions, FollowsRegionsAroundCornersInDiscoveryOrder) {
    // A U shape of 1s around a 9 block: one region for the U, found first.
    const std::vector<float> image{1, 50, 1,  //
                                   1, 50, 1,  //
                                   1, 1,  1};
    std::vector<std::int32_t> labels(9);
    EXPECT_EQ(labelRegions(image.data(), labels.data(), 3, 3, X, 4.0f), 2);
    EXPECT_EQ(labels, (std::vector<std::int32_t>{0, 1, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(RegionFilter, RemovesRegionsJustBelowTheMinimumSize) {
    // A row: region of 4 at 10, invalid gap, region of 5 at 50.
    std::vector<float> image{10, 10, 10, 10, X, 50, 50, 50, 50, 50};
    RegionFilter filter(4.0f);
    ASSERT_TRUE(filter.resize(10, 1));
    ASSERT_TRUE(filter.removeSmall(image.data(), 5, X));
    EXPECT_EQ(image, (std::vector<float>{X, X, X, X, X, 50, 50, 50, 50, 50}));
}

TEST(RegionSizeFilter, UsesItsMinimumSize) {
    std::vector<float> image{10, 10, 10, 10, X, 50, 50, 50, 50, 50};
    RegionSizeFilter filter(4);
    ASSERT_TRUE(filter.resize(10, 1));
    ASSERT_TRUE(filter.apply(image.data()));
    EXPECT_EQ(image[0], 10.0f);
    EXPECT_EQ(image[4], X);
}

std::vector<float> regionFilled(std::vector<float> image, std::size_t w, std::size_t h,
                                std::uint64_t maxHole) {
    RegionFilter filter(4.0f);
    EXPECT_TRUE(filter.resize(w, h));
    EXPECT_TRUE(filter.apply(image.data(), maxHole, X));
    return image;
}

TEST(RegionFilter, FillsOnePixelHoleWithTheMeanOfItsNeighbours) {
    const std::vector<float> out = regionFilled({1, 2, 1,  //
                                                 2, X, 3,  //
                                                 1, 4, 1},
                                                3, 3, 1);
    EXPECT_FLOAT_EQ(out[4], (2.0f + 2.0f + 3.0f + 4.0f) / 4.0f);
}

TEST(RegionFilter, LeavesHolesOverTheSizeLimitOrAtTheBorder) {
    const std::vector<float> hole2{5, 5, 5, 5,  //
                                   5, X, X, 5,  //
                                   5, 5, 5, 5};
    EXPECT_EQ(regionFilled(hole2, 4, 3, 1), hole2);          // 2 pixels > 1
    EXPECT_FLOAT_EQ(regionFilled(hole2, 4, 3, 2)[5], 5.0f);  // 2 pixels <= 2
    const std::vector<float> border{5, 5, 5, X, 5, 5, 5, 5, 5};
    EXPECT_EQ(regionFilled(border, 3, 3, 9), border);
}

TEST(RegionFilter, FillsFromTheNeighbourRegionWithTheLowestMean) {
    // Left region at 20, right region at 10; the hole between them takes only the 10s.
    const std::vector<float> out = regionFilled({20, 20, 10, 10,  //
                                                 20, X, 10, 10,   //
                                                 20, 20, 10, 10},
                                                4, 3, 1);
    EXPECT_FLOAT_EQ(out[5], 10.0f);
}

std::vector<float> directionallyFilled(std::vector<float> image, int w, int h) {
    HoleFiller filler;
    EXPECT_TRUE(filler.resize(w, h));
    EXPECT_TRUE(filler.apply(image.data()));
    return image;
}

TEST(HoleFiller, TakesTheSecondSmallestOfTheEightNearestValues) {
    // Around the centre: 1 (upper left) and 2 (right) are the smallest two.
    const std::vector<float> out = directionallyFilled({1, 6, 7,  //
                                                        5, X, 2,  //
                                                        8, 9, 3},
                                                       3, 3);
    EXPECT_EQ(out[4], 2.0f);
}

TEST(HoleFiller, FillsAcrossInvalidRunsAndLeavesBorderPixels) {
    const std::vector<float> out = directionallyFilled({4, 4, 4, 4, 4,  //
                                                        4, X, X, X, 4,  //
                                                        4, 4, 4, 4, 4},
                                                       5, 3);
    EXPECT_EQ(out[7], 4.0f);  // three invalid pixels in a row, valid all around
    const std::vector<float> edge = directionallyFilled({4, 4, 4,  //
                                                         X, 4, 4,  //
                                                         4, 4, 4},
                                                        3, 3);
    EXPECT_EQ(edge[3], X);  // first column: the walk from the left finds nothing
}

}  // namespace disparity_filters_test

}  // namespace orb
