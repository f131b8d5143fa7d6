/*
 * Checks halving, rotation and the ramp strip against small images worked out by hand and against
 * random ones compared with a second calculation. The rotation tests share expectRotated, which
 * derives the source of each output pixel again and compares whole pixels through samePixel. The
 * random generators have fixed seeds, so a failure can be repeated. Further cases cover channel
 * roles, odd sizes, NaN bits and the inputs that must give an empty image.
 */
#include "image/processing/rotate_reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundation/colour_ramp.h"
#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace rotate_reduce_test {

using resample_test::imageOf;
using resample_test::pixels;

// Compares bytes rather than values, so equal NaN patterns match, while 0.0 and -0.0 would count
// as different. It relies on the channels of a pixel lying side by side in memory.
template <class T>
bool samePixel(const typed_image<T>& a, size_t ax, size_t ay, const typed_image<T>& b, size_t bx,
               size_t by) {
    return std::memcmp(&a.at(ax, ay, 0), &b.at(bx, by, 0), sizeof(T) * size_t(a.channels)) == 0;
}

// Checks every output pixel of a rotation against the input pixel the turn takes it from.
template <class T>
void expectRotated(const typed_image<T>& in, const typed_image<T>& out, int angle) {
    const size_t W = in.width, H = in.height;
    // A failed ASSERT leaves this helper but not the calling test. The size checks come first
    // because the loop below takes its source coordinates from W and H and would otherwise run
    // outside the input.
    ASSERT_EQ(out.width, angle == 180 ? W : H);
    ASSERT_EQ(out.height, angle == 180 ? H : W);
    ASSERT_EQ(out.channels, in.channels);
    for (size_t y = 0; y < out.height; ++y) {
        for (size_t x = 0; x < out.width; ++x) {
            size_t sx = W - 1 - x, sy = H - 1 - y;  // 180
            if (angle == 90) {
                sx = y;
                sy = H - 1 - x;
            } else if (angle == 270) {
                sx = W - 1 - y;
                sy = x;
            }
            ASSERT_TRUE(samePixel(out, x, y, in, sx, sy)) << angle << " at " << x << "," << y;
        }
    }
}

TEST(HalveImage, RoundsTheMeanOfEachBlockHalfUp) {
    // Blocks {1, 2; 2, 2}, {0, 0; 0, 2} and {0, 0; 1, 0}.
    const auto src = imageOf<unsigned char>(6, 2, 1, {1, 2, 0, 0, 0, 0, 2, 2, 0, 2, 1, 0});
    // The sums are 7, 2 and 1, which give (7 + 2) >> 2 = 2, (2 + 2) >> 2 = 1 and (1 + 2) >> 2 = 0;
    // a mean of exactly one half goes up.
    EXPECT_EQ(pixels(halveImage(src)), (std::vector<unsigned char>{2, 1, 0}));
}

TEST(HalveImage, RepeatsTheLastRowAndColumnOfOddSizes) {
    std::mt19937 rng(31);
    const auto src = resample_test::randomImage<unsigned char>(3, 3, 2, rng, 0, 255);
    const auto out = halveImage(src);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    // The last block has just pixel (2, 2), taken four times, and (4v + 2) >> 2 is v again.
    EXPECT_EQ(out.at(1, 1, 0), src.at(2, 2, 0));
    EXPECT_EQ(out.at(1, 1, 1), src.at(2, 2, 1));
    // Right column: the pixels of column 2 each taken twice.
    EXPECT_EQ(out.at(1, 0, 0), (2 * src.at(2, 0, 0) + 2 * src.at(2, 1, 0) + 2) >> 2);
    // With one pixel both the row and the column are repeated, so the image must come back
    // unchanged, the value 255 included.
    const auto one = imageOf<unsigned char>(1, 1, 3, {9, 99, 255});
    EXPECT_EQ(pixels(halveImage(one)), pixels(one));
    EXPECT_TRUE(halveImage(typed_image<unsigned char>()).empty());
}

TEST(HalveImage, MatchesTheMeanRoundedToNearestOnEvenImages) {
    std::mt19937 rng(32);
    auto src = resample_test::randomImage<unsigned char>(10, 6, 4, rng, 0, 255);
    // Roles are set by hand here so that the checks below can see them carried over to the result.
    src.R = 0;
    src.A = 3;
    const auto out = halveImage(src);
    EXPECT_EQ(out.R, 0);
    EXPECT_EQ(out.A, 3);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            for (int c = 0; c < 4; ++c) {
                const double mean =
                    (src.at(2 * x, 2 * y, c) + src.at(2 * x + 1, 2 * y, c) +
                     src.at(2 * x, 2 * y + 1, c) + src.at(2 * x + 1, 2 * y + 1, c)) /
                    4.0;
                // The mean is a multiple of a quarter and so exact in double. A sum of 6 gives
                // floor(1.5 + 0.5) = 2, the same as (6 + 2) >> 2.
                EXPECT_EQ(out.at(x, y, c), std::floor(mean + 0.5));
            }
        }
    }
}

TEST(RotateImage, PutsTheRightCornerAtTheTopLeft) {
    // A 4 x 2 image: top-left 1, top-right 4, bottom-left 5, bottom-right 8.
    const auto src = imageOf<unsigned char>(4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    // Each output row is an input column read from bottom to top: column 0 holds 1 over 5 and
    // becomes the row 5, 1.
    const auto r90 = rotateImage(src, 90);
    EXPECT_EQ(r90.width, 2u);
    EXPECT_EQ(r90.height, 4u);
    EXPECT_EQ(r90.at(0, 0, 0), 5);                    // bottom-left
    EXPECT_EQ(rotateImage(src, 270).at(0, 0, 0), 4);  // top-right
    EXPECT_EQ(rotateImage(src, 180).at(0, 0, 0), 8);  // bottom-right
    EXPECT_EQ(pixels(r90), (std::vector<unsigned char>{5, 1, 6, 2, 7, 3, 8, 4}));
}

TEST(RotateImage, MovesEveryPixelOfEveryElementType) {
    std::mt19937 rng(33);
    // The sizes below are not square, so a turn that failed to swap width and height would be
    // caught.
    for (int angle : {90, 180, 270}) {
        auto u8 = resample_test::randomImage<unsigned char>(7, 5, 3, rng, 0, 255);
        u8.G = 1;
        const auto r8 = rotateImage(u8, angle);
        expectRotated(u8, r8, angle);
        EXPECT_EQ(r8.G, 1);
        const auto u16 = resample_test::randomImage<unsigned short>(6, 9, 2, rng, 0, 65535);
        expectRotated(u16, rotateImageU16(u16, angle), angle);
        const auto f = resample_test::randomImage<float>(5, 3, 1, rng, -1, 1);
        expectRotated(f, rotateImageFloat(f, angle), angle);
    }
}

TEST(RotateImage, ComposesQuarterTurns) {
    std::mt19937 rng(34);
    const auto src = resample_test::randomImage<unsigned char>(9, 4, 3, rng, 0, 255);
    // Opposite quarter turns must cancel out, and two turns in the same direction must equal a
    // half turn. Both hold without knowing the coordinate formulas, so they would also catch a
    // mistake shared by the code and expectRotated.
    EXPECT_EQ(pixels(rotateImage(rotateImage(src, 90), 270)), pixels(src));
    EXPECT_EQ(pixels(rotateImage(rotateImage(src, 90), 90)), pixels(rotateImage(src, 180)));
}

TEST(RotateImage, CopiesFourByteElementsAsWords) {
    const uint32_t payload = 0x7fc12345u;  // a NaN with a payload
    float nan;
    std::memcpy(&nan, &payload, 4);
    const auto src = imageOf<float>(2, 1, 1, {nan, 1.5f});
    const auto out = rotateImageFloat(src, 180);
    uint32_t bits;
    // The half turn swaps the two pixels, so the NaN is now at index 1. Its bits are compared as
    // an integer because a NaN is not equal even to itself.
    std::memcpy(&bits, &out.data[1], 4);
    EXPECT_EQ(bits, payload);
    EXPECT_EQ(out.data[0], 1.5f);
}

TEST(RotateImage, GivesTheEmptyImageForOtherAnglesAndMissingData) {
    const auto src = imageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
    // Angles are not reduced modulo 360: 450 is refused although it would amount to 90.
    for (int angle : {0, 360, -90, 45, 450}) {
        EXPECT_TRUE(rotateImage(src, angle).empty()) << angle;
    }
    EXPECT_TRUE(rotateImageU16(typed_image<unsigned short>(), 90).empty());
}

TEST(MakeColorRampImage, RunsFromRedAtTheTopToBlueAtTheBottom) {
    const auto strip = makeColorRampImage(12, 200);
    ASSERT_EQ(strip.width, 12u);
    ASSERT_EQ(strip.height, 200u);
    ASSERT_EQ(strip.channels, 3);
    EXPECT_EQ(strip.R, 0);
    EXPECT_EQ(strip.G, 1);
    EXPECT_EQ(strip.B, 2);
    for (size_t y = 0; y < 200; ++y) {
        // Same order of double and float steps as in makeColorRampImage, so colorRamp gets the
        // identical value and the colours can be compared exactly.
        const float value = 1.0f - float(double(y) / 199.0);
        const uint32_t colour = colorRamp(128, value);
        for (size_t x = 0; x < 12; ++x) {
            ASSERT_EQ(strip.at(x, y, 0), colour & 0xff) << y;
            ASSERT_EQ(strip.at(x, y, 1), (colour >> 8) & 0xff) << y;
            ASSERT_EQ(strip.at(x, y, 2), (colour >> 16) & 0xff) << y;
        }
    }
    // Top row red, bottom row blue.
    EXPECT_GT(strip.at(0, 0, 0), 200);
    EXPECT_LT(strip.at(0, 0, 2), 60);
    EXPECT_GT(strip.at(0, 199, 2), 200);
    EXPECT_LT(strip.at(0, 199, 0), 60);
    // With one row the value must be 1 rather than the result of 0 / 0.
    const auto one = makeColorRampImage(1, 1);
    const uint32_t top = colorRamp(128, 1.0);
    EXPECT_EQ(pixels(one), (std::vector<unsigned char>{(unsigned char)(top & 0xff),
                                                       (unsigned char)((top >> 8) & 0xff),
                                                       (unsigned char)((top >> 16) & 0xff)}));
    EXPECT_TRUE(makeColorRampImage(0, 5).empty());
    EXPECT_TRUE(makeColorRampImage(5, -1).empty());
}

}  // namespace rotate_reduce_test

}  // namespace orb
