/*
 * Checks the no-data reduction and the hole filling against results worked out by hand, against a
 * plain reference loop and across thread counts. The small images are built so that a wrongly
 * included sample, a lost border pixel or a pass reading its own output changes an expected
 * number. The random cases use fixed seeds. The thread-count test changes the OpenMP limit, so it
 * saves the old one and puts it back at its end.
 */
#include "image/processing/nodata_fill.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "foundation/typed_image.h"
#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace nodata_fill_test {

constexpr float kNoData = -9999.0f;

// The left block holds 1, 2, 3 and one no-data sample, so its mean is 6 / 3 = 2. The right block
// has no valid sample and must give kNoData itself.
TEST(DownscaleByFactorNoData, AveragesOnlyTheValidSamplesOfEachBlock) {
    typed_image<float> source(4, 2, 1);
    const float values[2][4] = {{1, 2, kNoData, kNoData}, {kNoData, 3, kNoData, kNoData}};
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            source.at(x, y, 0) = values[y][x];
        }
    }
    // Both fields are set to something other than the -1 and 0 expected below, to show that the
    // result does not take them over from the source.
    source.I = 0;
    source.xOrigin = 5;
    const typed_image<float> out = downscaleByFactorNoData(source, 2, kNoData);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.at(0, 0, 0), 2.0f);
    EXPECT_EQ(out.at(1, 0, 0), kNoData);
    EXPECT_EQ(out.I, -1);
    EXPECT_EQ(out.xOrigin, 0);
}

// With a NaN marker even -9999 is averaged in: (3 * 4 - 9999) / 4 = -2496.75, which a float holds
// exactly. In the second half -9999 is the marker again and drops out, but the NaN sample stays in
// the sum and spreads to the result.
TEST(DownscaleByFactorNoData, TreatsNanSamplesAsValidAndNanNoDataAsExcludingNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    typed_image<float> source = filledImage<float>(2, 2, 1, 4.0f);
    source.at(1, 1, 0) = kNoData;
    const typed_image<float> all = downscaleByFactorNoData(source, 2, nan);
    EXPECT_EQ(all.at(0, 0, 0), (4.0f * 3 + kNoData) / 4);
    source.at(0, 0, 0) = nan;
    EXPECT_TRUE(std::isnan(downscaleByFactorNoData(source, 2, kNoData).at(0, 0, 0)));
}

TEST(DownscaleByFactorNoData, MatchesAPlainLoopOnAMultiChannelRaster) {
    std::mt19937 rng(12);
    // Neither size is a multiple of 3: 23 = 7 * 3 + 2 and 17 = 5 * 3 + 2, so the leftover columns
    // and rows are covered as well.
    typed_image<float> source(23, 17, 3);
    fillRandom<float>(source, rng, -10.0f, 10.0f);
    for (size_t y = 0; y < source.height; ++y) {
        for (size_t i = 0; i < source.width * 3; ++i) {
            // Samples are struck out one by one, not whole pixels, so the channels of one block
            // can have different counts.
            if (rng() % 4 == 0) {
                source.row(y)[i] = kNoData;
            }
        }
    }
    const int factor = 3;
    const typed_image<float> out = downscaleByFactorNoData(source, factor, kNoData);
    ASSERT_EQ(out.width, 7u);
    ASSERT_EQ(out.height, 5u);
    for (size_t y = 0; y < out.height; ++y) {
        for (size_t x = 0; x < out.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Adds in double and in the same row-by-row order as the tested code.
                // Floating-point sums depend on the order, so the exact comparison below needs
                // this.
                double sum = 0;
                int count = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        const float v = source.at(x * factor + dx, y * factor + dy, c);
                        if (v != kNoData) {
                            sum += v;
                            ++count;
                        }
                    }
                }
                const float expected = count ? static_cast<float>(sum / count) : kNoData;
                EXPECT_EQ(out.at(x, y, c), expected) << x << "," << y << "," << c;
            }
        }
    }
}

// The fifth column holds 1000 and would pull the means away from 1 if it were read. Factor 5 still
// fits the width of 5 but not the height of 4, so it is refused like 6, 0 and -1.
TEST(DownscaleByFactorNoData, IgnoresRemainderColumnsAndRefusesUnusableFactors) {
    typed_image<float> source = filledImage<float>(5, 4, 1, 1.0f);
    for (size_t y = 0; y < 4; ++y) {
        source.at(4, y, 0) = 1000.0f;
    }
    const typed_image<float> out = downscaleByFactorNoData(source, 2, kNoData);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    EXPECT_EQ(out.at(1, 1, 0), 1.0f);
    for (int factor : {0, -1, 5, 6}) {
        const typed_image<float> none = downscaleByFactorNoData(source, factor, kNoData);
        EXPECT_TRUE(none.empty()) << factor;
        EXPECT_EQ(none.width, 0u);
    }
    EXPECT_TRUE(downscaleByFactorNoData(typed_image<float>(), 1, kNoData).empty());
}

TEST(FillEmptyPixelsU8, FillsABlackPixelInsideAColourAreaInOnePass) {
    typed_image<unsigned char> image(5, 4, 3);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            image.at(x, y, 0) = 10;
            image.at(x, y, 1) = 20;
            image.at(x, y, 2) = 30;
        }
    }
    image.at(2, 1, 0) = image.at(2, 1, 1) = image.at(2, 1, 2) = 0;
    ASSERT_TRUE(fillEmptyPixelsU8(image, 1));
    // Every pixel, the border included, now holds the colour: valid border pixels are kept.
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            EXPECT_EQ(image.at(x, y, 0), 10) << x << "," << y;
            EXPECT_EQ(image.at(x, y, 1), 20);
            EXPECT_EQ(image.at(x, y, 2), 30);
        }
    }
}

// Values 1 to 9 run row by row, so the centre had 5 before it is made transparent. Its colour is
// set to 77 because counting it would give (40 + 77) / 9 = 13 instead of 5.
TEST(FillEmptyPixelsU8, AveragesColourAndAlphaOfOpaqueNeighbours) {
    typed_image<unsigned char> image = filledImage<unsigned char>(3, 3, 4, 0);
    unsigned char value = 1;
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            unsigned char* p = &image.at(x, y, 0);
            p[0] = value;
            p[1] = static_cast<unsigned char>(2 * value);
            p[2] = 100;
            p[3] = static_cast<unsigned char>(200 + value);
            ++value;
        }
    }
    image.at(1, 1, 0) = 77;  // colour of a transparent pixel does not count
    image.at(1, 1, 3) = 0;
    ASSERT_TRUE(fillEmptyPixelsU8(image, 1));
    // Neighbours 1, 2, 3, 4, 6, 7, 8, 9: sum 40, mean 5.
    EXPECT_EQ(image.at(1, 1, 0), 5);
    EXPECT_EQ(image.at(1, 1, 1), 10);
    EXPECT_EQ(image.at(1, 1, 2), 100);
    EXPECT_EQ(image.at(1, 1, 3), 205);
    EXPECT_EQ(image.at(0, 0, 3), 201);  // border pixel kept
}

// Pass one fills pixel 1 from pixel 0, and pass two fills pixel 2 from pixel 1. If a pass read its
// own output, 90 would run along the whole row at once. The height of 1 also clips the
// neighbourhood above and below.
TEST(FillEmptyPixelsU8, GrowsOnePixelPerPassAlsoAtTheBorder) {
    typed_image<unsigned char> image = filledImage<unsigned char>(7, 1, 1, 0);
    image.at(0, 0, 0) = 90;  // a valid border pixel
    ASSERT_TRUE(fillEmptyPixelsU8(image, 2));
    const unsigned char expected[7] = {90, 90, 90, 0, 0, 0, 0};
    for (size_t x = 0; x < 7; ++x) {
        EXPECT_EQ(image.at(x, 0, 0), expected[x]) << x;
    }
}

TEST(FillEmptyPixelsU8, IsIndependentOfTheThreadCount) {
    std::mt19937 rng(31);
    typed_image<unsigned char> image(41, 29, 3);
    fillRandom<unsigned char>(image, rng, 0, 255);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            if (rng() % 2 == 0) {
                image.at(x, y, 0) = image.at(x, y, 1) = image.at(x, y, 2) = 0;
            }
        }
    }
    // The limit set below would otherwise stay in force for the tests that run later on this
    // thread.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    typed_image<unsigned char> one = deepCopy(image);
    ASSERT_TRUE(fillEmptyPixelsU8(one, 3));
    // 64 threads exceed the 29 rows, so the case with more threads than work is covered too. Each
    // run starts from a fresh copy, since the filling changes its image in place.
    for (int threads : {2, 7, 64}) {
        omp_set_num_threads(threads);
        typed_image<unsigned char> many = deepCopy(image);
        ASSERT_TRUE(fillEmptyPixelsU8(many, 3));
        EXPECT_TRUE(sameImage(many, one)) << threads;
    }
    omp_set_num_threads(saved);
}

TEST(FillEmptyPixelsU8, LeavesTheImageAloneWithoutPassesOrWithoutAnEmptinessRule) {
    typed_image<unsigned char> image = filledImage<unsigned char>(4, 4, 1, 0);
    image.at(1, 1, 0) = 50;
    EXPECT_TRUE(fillEmptyPixelsU8(image, 0));
    EXPECT_TRUE(fillEmptyPixelsU8(image, -3));
    // This empty pixel touches the 50 at (1, 1), so a single pass would have changed it.
    EXPECT_EQ(image.at(2, 2, 0), 0);
    EXPECT_EQ(image.at(1, 1, 0), 50);

    typed_image<unsigned char> grayAlpha = filledImage<unsigned char>(3, 3, 2, 60);
    EXPECT_TRUE(fillEmptyPixelsU8(grayAlpha, 2));
    EXPECT_TRUE(sameImage(grayAlpha, filledImage<unsigned char>(3, 3, 2, 60)));

    typed_image<unsigned char> none;
    EXPECT_FALSE(fillEmptyPixelsU8(none, 1));
}

}  // namespace nodata_fill_test

}  // namespace orb
