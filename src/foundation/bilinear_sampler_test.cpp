/*
 * Tests the bilinear sampler on tiny buffers whose blends can be worked out by hand. Most cases go
 * through BilinearSampler::sample, which applies the edge rule, picks the taps, blends in double
 * and stores by the rounding rule; storeBilinear is also called alone for values that a blend of
 * pixels would not reach. Output elements are often filled beforehand with a value that is not
 * expected, so an element left unwritten is noticed.
 */
#include "foundation/bilinear_sampler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace orb {
namespace bilinear_sampler_test {

TEST(BilinearSampler, FourEqualPixelsGiveTheirValueAtEveryPosition) {
    // The weighted sum (1 - a)(1 - b) p + a (1 - b) p + ... falls just below p for about one
    // position in twenty, and truncation then stores p - 1: the blend in linear steps cannot.
    const unsigned char flat[4] = {100, 100, 100, 100};
    // The defaults clamp to the edge and truncate, so a blend even slightly below 100 would be
    // stored as 99.
    const BilinearSampler sampler;
    std::mt19937_64 random(7);
    // The range spans the whole 2 x 2 footprint, including the outer half pixels where taps
    // coincide.
    std::uniform_real_distribution<double> position(0.0, 2.0);
    for (int i = 0; i < 20000; ++i) {
        unsigned char out = 0;
        const double x = position(random), y = position(random);
        ASSERT_TRUE(sampler.sample(flat, 2, 2, 2, 1, x, y, &out, 1));
        ASSERT_EQ(out, 100) << "at " << x << ", " << y;
    }
}

TEST(BilinearSampler, CentresGiveThePixelAndTheOuterHalfPixelRepeatsTheEdge) {
    // One row 0, 200 (twice): centres at x = 0.5 and 1.5.
    const unsigned char bytes[4] = {0, 200, 0, 200};
    struct Case {
        double x;
        int expected;
    };
    // At x = 1.25 the distance from the first centre is 0.75, so the blend is 0 + 0.75 * 200 =
    // 150. At 0.2 both columns clamp to column 0, and at 7.0 both clamp to column 1. The position
    // y = 1.0 lies midway between two equal rows and changes nothing.
    const Case cases[] = {{0.5, 0},  {1.5, 200}, {1.0, 100}, {0.2, 0},
                          {-5.0, 0}, {1.9, 200}, {7.0, 200}, {1.25, 150}};
    const BilinearSampler sampler;
    for (const Case& c : cases) {
        unsigned char out = 99;
        EXPECT_TRUE(sampler.sample(bytes, 2, 2, 2, 1, c.x, 1.0, &out, 1));
        EXPECT_EQ(out, c.expected) << "x " << c.x;
    }
}

TEST(BilinearSampler, ZeroOutsideSamplesOnlyTheFootprint) {
    const unsigned short pixels[4] = {10, 20, 30, 40};
    BilinearSampler sampler;
    sampler.edge = BilinearEdge::zeroOutside;
    struct Case {
        double x, y;
        bool inside;
    };
    // The footprint [0, 2] x [0, 2], its edges included.
    const Case cases[] = {{0.0, 0.0, true},
                          {2.0, 2.0, true},
                          {-1e-9, 1.0, false},
                          {1.0, 2.0 + 1e-9, false},
                          {std::nan(""), 1.0, false}};
    // A NaN position fails every comparison of the footprint test and therefore counts as outside.
    for (const Case& c : cases) {
        // Two elements are requested from a buffer with one channel, so the second must be zeroed
        // whether or not the position is inside.
        unsigned short out[2] = {7, 7};
        EXPECT_EQ(sampler.sample(pixels, 2, 2, 2, 1, c.x, c.y, out, 2), c.inside) << c.x;
        EXPECT_EQ(out[1], 0);  // beyond the channels
        if (!c.inside) {
            EXPECT_EQ(out[0], 0);
        }
    }
}

TEST(BilinearSampler, RoundingRulesDifferOnlyForIntegers) {
    // 254 and 255 at x = 0.5 + 0.95: the blend 254.95.
    const unsigned char pair[2] = {254, 255};
    const unsigned int big[1] = {(1u << 24) + 1};  // the first integer float32 cannot hold
    const double precise[1] = {1.0 + 1e-12};
    struct Case {
        BilinearRounding rounding;
        int pair;
        unsigned int big;
        double precise;
    };
    // Only the third rule passes through float32: 2^24 + 1 = 16777217 becomes 16777216 and 1 +
    // 1e-12 becomes 1. For the pair, 254.95 is cut to 254 by both truncating rules and rounded to
    // 255 by nearest.
    const Case cases[] = {{BilinearRounding::truncate, 254, (1u << 24) + 1, 1.0 + 1e-12},
                          {BilinearRounding::nearest, 255, (1u << 24) + 1, 1.0 + 1e-12},
                          {BilinearRounding::singleThenTruncate, 254, 1u << 24, 1.0}};
    for (const Case& c : cases) {
        BilinearSampler sampler;
        sampler.rounding = c.rounding;
        unsigned char p = 0;
        sampler.sample(pair, 2, 1, 2, 1, 1.45, 0.5, &p, 1);
        EXPECT_EQ(p, c.pair);
        unsigned int b = 0;
        // The position is the centre of the only pixel, so the blend equals that pixel and any
        // change comes from storing it.
        sampler.sample(big, 1, 1, 1, 1, 0.5, 0.5, &b, 1);
        EXPECT_EQ(b, c.big);
        double d = 0;
        sampler.sample(precise, 1, 1, 1, 1, 0.5, 0.5, &d, 1);
        EXPECT_EQ(d, c.precise);
    }
}

// The range is checked before the cast, because converting a double outside the integer type's
// range is undefined. In single precision 4294967295 becomes 4294967296, which the upper check
// turns back into the maximum.
TEST(BilinearSampler, StoringClampsToTheTypeAndEmptyBuffersGiveZeros) {
    EXPECT_EQ(storeBilinear<unsigned int>(4294967295.0 + 10, BilinearRounding::truncate),
              std::numeric_limits<unsigned int>::max());
    EXPECT_EQ(storeBilinear<unsigned char>(-3.0, BilinearRounding::nearest), 0);
    EXPECT_EQ(storeBilinear<unsigned char>(std::nan(""), BilinearRounding::truncate), 0);
    EXPECT_EQ(storeBilinear<unsigned char>(255.4, BilinearRounding::nearest), 255);
    // The largest 32-bit value rounds up in single precision: it stays the largest.
    EXPECT_EQ(storeBilinear<unsigned int>(4294967295.0, BilinearRounding::singleThenTruncate),
              std::numeric_limits<unsigned int>::max());
    float out[2] = {5, 5};
    // The null pointer is caught before any tap is computed, although the stated size is 3 x 3,
    // and both requested elements are still written.
    EXPECT_FALSE(BilinearSampler{}.sample<float>(nullptr, 3, 3, 3, 1, 1, 1, out, 2));
    EXPECT_EQ(out[0], 0.f);
    EXPECT_EQ(out[1], 0.f);
}

}  // namespace bilinear_sampler_test
}  // namespace orb
