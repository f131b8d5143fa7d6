/*
 * Checks accumulation, normalisation and mask conversion on small images whose results can be
 * worked out by hand, plus one random image for comparing the parallel and serial paths. Most
 * tests fill an image with a constant, change a few pixels, run the functions and compare exact
 * values. The filledImage arguments are width, height, channels and fill value, then an optional x
 * and y origin. The last channel is the weight throughout.
 */
#include "image/processing/blend_accumulator.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace blend_accumulator_test {

TEST(BlendAccumulator, AveragesTwoEightBitLevelsWithSeamWeights) {
    typed_image<int32_t> acc = filledImage<int32_t>(1, 1, 2, 0);
    typed_image<short> a = filledImage<short>(1, 1, 2, 0);
    typed_image<short> b = filledImage<short>(1, 1, 2, 0);
    a.at(0, 0, 0) = 100;
    a.at(0, 0, 1) = 32767;
    b.at(0, 0, 0) = 200;
    b.at(0, 0, 1) = 32767;
    accumulateRegion(acc, a);
    accumulateRegion(acc, b);
    // 100 * 32767 + 200 * 32767 = 9830100, and the weights add up to 65534. Neither sum fits a
    // short, so this also shows that the arithmetic is done in the wider type.
    EXPECT_EQ(acc.at(0, 0, 0), 9830100);
    EXPECT_EQ(acc.at(0, 0, 1), 65534);
    typed_image<short> out = normalizeAccumulator<short>(acc);
    EXPECT_EQ(out.at(0, 0, 0), 150);
    EXPECT_EQ(out.at(0, 0, 1), 255);
}

TEST(BlendAccumulator, TruncatesNegativeBandAveragesTowardZero) {
    typed_image<int32_t> acc = filledImage<int32_t>(1, 1, 2, 0);
    // The fill value 1 serves as the weight of both levels.
    typed_image<short> a = filledImage<short>(1, 1, 2, 1);
    typed_image<short> b = filledImage<short>(1, 1, 2, 1);
    a.at(0, 0, 0) = -3;
    b.at(0, 0, 0) = -4;
    accumulateRegion(acc, a);
    accumulateRegion(acc, b);
    EXPECT_EQ(acc.at(0, 0, 0), -7);
    EXPECT_EQ(acc.at(0, 0, 1), 2);
    // -7 / 2 is -3.5, which truncates to -3; rounding down would give -4.
    EXPECT_EQ(normalizeAccumulator<short>(acc).at(0, 0, 0), -3);
}

TEST(BlendAccumulator, AddsOnlyOverTheOverlapOfTheRegions) {
    // The accumulator covers x 12 to 15 and y 8 to 11, the level x 10 to 13 and y 10 to 13. They
    // share x 12 to 13 and y 10 to 11, which are accumulator columns 0 to 1 and rows 2 to 3.
    typed_image<int32_t> acc = filledImage<int32_t>(4, 4, 2, 0, 12, 8);
    typed_image<short> level = filledImage<short>(4, 4, 2, 3, 10, 10);
    accumulateRegion(acc, level);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            const bool touched = x <= 1 && y >= 2;
            // Band and weight are both 3, so a touched pixel gains 3 * 3 = 9 in the band and 3 in
            // the weight.
            EXPECT_EQ(acc.at(x, y, 0), touched ? 9 : 0) << x << "," << y;
            EXPECT_EQ(acc.at(x, y, 1), touched ? 3 : 0) << x << "," << y;
        }
    }
}

TEST(BlendAccumulator, IgnoresZeroWeightsDisjointRegionsAndMismatchedChannels) {
    typed_image<float> acc = filledImage<float>(3, 3, 3, 0.0f);
    // Bands under weight 0 may hold anything, NaN and infinities included.
    for (float value :
         {5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        typed_image<float> zeroWeight = filledImage<float>(3, 3, 3, value);
        for (size_t y = 0; y < 3; ++y) {
            for (size_t x = 0; x < 3; ++x) {
                zeroWeight.at(x, y, 2) = 0.0f;
            }
        }
        accumulateRegion(acc, zeroWeight);
    }
    // Starts from 6 instead of 0 to show that existing sums are kept, even with a band of 99 under
    // weight 0.
    typed_image<int32_t> intAcc = filledImage<int32_t>(2, 2, 2, 6);
    typed_image<short> intLevel = filledImage<short>(2, 2, 2, 0);
    intLevel.at(1, 1, 0) = 99;
    accumulateRegion(intAcc, intLevel);
    EXPECT_TRUE(sameImage(intAcc, filledImage<int32_t>(2, 2, 2, 6)));
    // Starts at x 3, exactly where the accumulator ends, so the regions touch without sharing a
    // pixel.
    typed_image<float> disjoint = filledImage<float>(3, 3, 3, 5.0f, 3, 0);
    accumulateRegion(acc, disjoint);
    typed_image<float> extraChannel = filledImage<float>(3, 3, 4, 5.0f);
    accumulateRegion(acc, extraChannel);
    typed_image<float> noData;
    accumulateRegion(acc, noData);
    // One comparison covers all the float calls above, because a NaN or infinity once added would
    // not return to 0.
    EXPECT_TRUE(sameImage(acc, filledImage<float>(3, 3, 3, 0.0f)));
}

TEST(BlendAccumulator, NormalisesEmptyPixelsToZeroAndKeepsTheOrigin) {
    typed_image<long long> acc = filledImage<long long>(3, 2, 3, 0, -3, 5);
    // Weight 7 divides both bands exactly: 700 / 7 = 100 and -70 / 7 = -10.
    acc.at(1, 1, 0) = 700;
    acc.at(1, 1, 1) = -70;
    acc.at(1, 1, 2) = 7;
    acc.at(2, 0, 0) = 99;  // weight 0: everything becomes 0
    typed_image<long long> out = normalizeAccumulator<long long>(acc);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.xOrigin, -3);
    EXPECT_EQ(out.yOrigin, 5);
    EXPECT_EQ(out.R, -1);
    EXPECT_EQ(out.at(1, 1, 0), 100);
    EXPECT_EQ(out.at(1, 1, 1), -10);
    EXPECT_EQ(out.at(1, 1, 2), 65535);
    EXPECT_EQ(out.at(2, 0, 0), 0);
    EXPECT_EQ(out.at(2, 0, 2), 0);

    // No pixel data but a set origin, which must still reach the result.
    typed_image<int32_t> none;
    none.xOrigin = 4;
    typed_image<short> empty = normalizeAccumulator<short>(none);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.xOrigin, 4);
}

TEST(BlendAccumulator, WritesTheFullWeightOfEachLevelType) {
    // The accumulated weight 3 differs from every full weight, so a weight that was merely copied
    // would show.
    typed_image<int32_t> a = filledImage<int32_t>(1, 1, 2, 3);
    EXPECT_EQ(normalizeAccumulator<short>(a).at(0, 0, 1), 255);
    // int and long long levels share the long long accumulator, so the template argument alone
    // selects the output type.
    typed_image<long long> b = filledImage<long long>(1, 1, 2, 3);
    EXPECT_EQ(normalizeAccumulator<int>(b).at(0, 0, 1), 65535);
    EXPECT_EQ(normalizeAccumulator<long long>(b).at(0, 0, 1), 65535);
    typed_image<float> c = filledImage<float>(1, 1, 2, 3.0f);
    EXPECT_EQ(normalizeAccumulator<float>(c).at(0, 0, 1), 1.0f);
    typed_image<double> d = filledImage<double>(1, 1, 2, 3.0);
    EXPECT_EQ(normalizeAccumulator<double>(d).at(0, 0, 1), 1.0);
}

TEST(BlendAccumulator, ParallelAndSerialNormalisationAgreeForAnyThreadCount) {
    std::mt19937 rng(3);
    typed_image<int32_t> acc(37, 101, 4);
    fillRandom<int32_t>(acc, rng, -100000, 100000);
    for (size_t y = 0; y < acc.height; ++y) {
        for (size_t x = 0; x < acc.width; ++x) {
            // Replaces the random weights, which could be negative. Pixels where x + y is a
            // multiple of 5 get weight 0, so each row runs both branches of the normaliser.
            acc.at(x, y, 3) = (x + y) % 5 == 0 ? 0 : static_cast<int32_t>(rng() % 70000);
        }
    }
    const typed_image<short> serial = normalizeAccumulatorSerial<short>(acc);
    // The thread setting outlasts this test, so it is put back after the loop.
    const int saved = omp_get_max_threads();
    // 3 and 8 do not divide the 101 rows evenly, and 200 asks for more threads than there are
    // rows.
    for (int threads : {1, 3, 8, 200}) {
        omp_set_num_threads(threads);
        EXPECT_TRUE(sameImage(normalizeAccumulator<short>(acc), serial)) << threads;
    }
    omp_set_num_threads(saved);
    // Spot check against the definition.
    const int32_t w = acc.at(5, 7, 3);
    // (5 + 7) % 5 is 2, so the weight is not forced to 0, but the random draw could still be 0.
    // The assertion ends the test before the division below.
    ASSERT_NE(w, 0);
    EXPECT_EQ(serial.at(5, 7, 1), static_cast<short>(acc.at(5, 7, 1) / w));
}

TEST(BlendAccumulator, ReportsNegativeChannelCountsBeforeWriting) {
    typed_image<float> acc = filledImage<float>(2, 2, 1, 1.0f);
    // Changed after allocation, so the pixel data is still present and the call gets past the
    // early return for empty images to the allocation that throws.
    acc.channels = -1;
    EXPECT_THROW(
        {
            try {
                normalizeAccumulator<float>(acc);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Negative channel count");
                // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its
                // text has been checked.
                throw;
            }
        },
        std::runtime_error);
}

TEST(BlendAccumulator, TurnsWeightsIntoAMaskAndBack) {
    typed_image<float> level = filledImage<float>(4, 3, 2, 0.0f, 10, 20);
    level.at(1, 1, 1) = 0.5f;
    level.at(2, 1, 1) = std::numeric_limits<float>::quiet_NaN();
    // Ends at x 14 and y 23, as the level does, so it counts as inside. The fill value 7 is
    // neither result, so an unwritten pixel would show.
    typed_image<unsigned char> mask = filledImage<unsigned char>(3, 2, 1, 7, 11, 21);
    weightMaskFromLevel(level, mask);
    EXPECT_EQ(mask.at(0, 0, 0), 255);  // level (1, 1)
    EXPECT_EQ(mask.at(1, 0, 0), 255);  // NaN counts as data
    EXPECT_EQ(mask.at(2, 0, 0), 0);
    EXPECT_EQ(mask.at(0, 1, 0), 0);

    typed_image<short> shortLevel = filledImage<short>(4, 3, 2, 9, 10, 20);
    // Covers level pixels (2, 2) and (3, 2).
    typed_image<unsigned char> m2 = filledImage<unsigned char>(2, 1, 1, 0, 12, 22);
    // A mask value of 1 must give the full 255, not a weight of 1.
    m2.at(0, 0, 0) = 1;
    setWeightFromMask(shortLevel, m2);
    EXPECT_EQ(shortLevel.at(2, 2, 1), 255);
    EXPECT_EQ(shortLevel.at(3, 2, 1), 0);
    EXPECT_EQ(shortLevel.at(2, 2, 0), 9);  // bands untouched
    EXPECT_EQ(shortLevel.at(1, 2, 1), 9);  // outside the mask untouched

    // With a single channel the weight is channel 0 and there are no bands.
    typed_image<int> intLevel = filledImage<int>(1, 1, 1, 0);
    typed_image<unsigned char> m3 = filledImage<unsigned char>(1, 1, 1, 1);
    setWeightFromMask(intLevel, m3);
    EXPECT_EQ(intLevel.at(0, 0, 0), 65535);
}

TEST(BlendAccumulator, RejectsMasksReachingBeyondTheLevel) {
    typed_image<int> level = filledImage<int>(4, 4, 2, 5, 0, 0);
    // Spans x 1 to 4 while the level stops at 3. The 9s must become 0 even where the two overlap.
    typed_image<unsigned char> mask = filledImage<unsigned char>(4, 4, 1, 9, 1, 0);
    weightMaskFromLevel(level, mask);
    EXPECT_TRUE(sameImage(mask, filledImage<unsigned char>(4, 4, 1, 0, 1, 0)));

    typed_image<float> fl = filledImage<float>(4, 4, 2, 5.0f, 0, 0);
    // One row taller than the level. Had it been applied to the rows that fit, the weights of 5
    // would have become 1.
    typed_image<unsigned char> full = filledImage<unsigned char>(4, 5, 1, 255, 0, 0);
    setWeightFromMask(fl, full);
    EXPECT_TRUE(sameImage(fl, filledImage<float>(4, 4, 2, 5.0f)));
}

}  // namespace blend_accumulator_test

}  // namespace orb
