/*
 * Checks both region reductions against a direct double loop over the 5 x 5 window and against
 * values worked out by hand. The random tests build the expected image first, because the
 * reductions replace their argument in place. Further cases cover border fall-off, truncation of
 * negative sums, refused inputs, and pixels of zero weight, whose values must not influence the
 * result.
 */
#include "image/processing/region_pyramid.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <type_traits>

#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace region_pyramid_test {

// Direct 5 x 5 reference of the region reduction: row sums left to right, rows top to bottom.
template <class L>
typed_image<L> referenceRegionReduce(const typed_image<L>& image) {
    using S = typename RegionReduceSum<L>::type;
    const int taps[5] = {1, 4, 6, 4, 1};
    // Signed division truncates toward zero, which matters for negative origins: origin -2 gives
    // -3 / 2 = -1, not -2.
    const int64_t ox = (image.xOrigin - 1) / 2;
    const int64_t oy = (image.yOrigin - 1) / 2;
    const int64_t ow = (image.xOrigin + static_cast<int64_t>(image.width) + 3) / 2 - ox;
    const int64_t oh = (image.yOrigin + static_cast<int64_t>(image.height) + 3) / 2 - oy;
    typed_image<L> out(ow, oh, 1);
    out.xOrigin = ox;
    out.yOrigin = oy;
    for (int64_t Y = 0; Y < oh; ++Y) {
        for (int64_t X = 0; X < ow; ++X) {
            S total = S(0);
            for (int dy = -2; dy <= 2; ++dy) {
                // The window centre is computed in level coordinates and moved back to an image
                // row by subtracting the origin, so y can be negative or past the end. Such rows
                // add zero.
                const int64_t y = 2 * (oy + Y) + dy - image.yOrigin;
                S row = S(0);
                if (y >= 0 && y < static_cast<int64_t>(image.height)) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int64_t x = 2 * (ox + X) + dx - image.xOrigin;
                        if (x >= 0 && x < static_cast<int64_t>(image.width)) {
                            row += S(taps[dx + 2]) * S(image.at(x, y, 0));
                        }
                    }
                }
                // The outermost tap is 1, so the first row sum is taken as it is. Floating
                // addition rounds at each step, so the order of rows and columns is part of the
                // expected result.
                total = dy == -2 ? row : total + S(taps[dy + 2]) * row;
            }
            if constexpr (std::is_floating_point_v<L>) {
                out.at(X, Y, 0) = static_cast<L>(total * S(0.00390625));
            } else {
                out.at(X, Y, 0) = static_cast<L>(total / 256);
            }
        }
    }
    return out;
}

template <class L>
void checkRegionAgainstReference(std::mt19937& rng, L lo, L hi) {
    // Sizes from 1 include regions smaller than the five-tap window, where taps fall off both ends
    // at once.
    std::uniform_int_distribution<int> size(1, 14);
    // Odd, even and negative origins shift the window centres against the input columns and
    // exercise the truncating divisions.
    std::uniform_int_distribution<int> origin(-9, 9);
    for (int trial = 0; trial < 50; ++trial) {
        typed_image<L> image(size(rng), size(rng), 1);
        image.xOrigin = origin(rng);
        image.yOrigin = origin(rng);
        fillRandom<L>(image, rng, lo, hi);
        // Must be computed before the next call, which replaces the contents of image.
        const typed_image<L> expected = referenceRegionReduce(image);
        ASSERT_TRUE(pyramidReduceRegion(image));
        ASSERT_TRUE(sameImage(image, expected)) << "trial " << trial;
    }
}

TEST(PyramidReduceRegion, MatchesDirectWindowSumsOnRandomImagesOfEveryType) {
    std::mt19937 rng(23);
    // The ranges strain the sum types. Full-range short sums reach 2^23 in 32 bits, int sums of
    // about 5.1e11 need 64 bits, and long long values up to 2^50 give sums up to 2^58, still
    // within 64 bits.
    checkRegionAgainstReference<short>(rng, -32768, 32767);
    checkRegionAgainstReference<int>(rng, -2000000000, 2000000000);
    checkRegionAgainstReference<long long>(rng, -(1LL << 50), 1LL << 50);
    checkRegionAgainstReference<float>(rng, -1000.0f, 1000.0f);
    checkRegionAgainstReference<double>(rng, -1e9, 1e9);
}

TEST(PyramidReduceRegion, ComputesTheReducedExtentAlsoForAnEmptyRegion) {
    struct Case {
        size_t size;
        int64_t origin;
        size_t outSize;
        int64_t outOrigin;
    };
    // Size 4 at origin -2 runs from (-2 - 1) / 2 = -1 to (-2 + 4 + 3) / 2 = 2, which makes 3
    // pixels. Size 0 at origin 0 runs from 0 to 3 / 2 = 1, so one pixel remains.
    const Case cases[] = {{8, 0, 5, 0}, {5, 3, 4, 1}, {4, -2, 3, -1}, {1, 2, 3, 0}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        typed_image<int> image(c.size, c.size, 1);
        image.xOrigin = image.yOrigin = c.origin;
        for (size_t y = 0; y < c.size; ++y) {
            for (size_t x = 0; x < c.size; ++x) {
                image.at(x, y, 0) = 1000;
            }
        }
        ASSERT_TRUE(pyramidReduceRegion(image)) << c.size;
        EXPECT_EQ(image.width, c.outSize) << c.size << " at " << c.origin;
        EXPECT_EQ(image.height, c.outSize);
        EXPECT_EQ(image.stride, c.outSize);
        EXPECT_EQ(image.xOrigin, c.outOrigin);
        EXPECT_EQ(image.yOrigin, c.outOrigin);
    }
    // The single output pixel has every tap outside the region, so its sum is 0.
    typed_image<short> empty(0, 0, 1);
    ASSERT_TRUE(pyramidReduceRegion(empty));
    EXPECT_EQ(empty.at(0, 0, 0), 0);
}

TEST(PyramidReduceRegion, LetsAConstantWeightFallOffAtTheRegionBorder) {
    typed_image<short> image = filledImage<short>(8, 8, 1, 32767);
    image.I = 0;
    ASSERT_TRUE(pyramidReduceRegion(image));
    ASSERT_EQ(image.width, 5u);
    EXPECT_EQ(image.I, -1);
    struct Case {
        size_t x, y;
        short value;
    };
    // With width 8 the tap sums inside the region are 11, 16, 16, 15 and 5 for output columns 0 to
    // 4, and the same for rows. Pixel (0, 0) is therefore 32767 * 121 / 256, truncated to 15487,
    // and pixel (4, 4) is 32767 * 25 / 256, truncated to 3199.
    const Case cases[] = {{1, 1, 32767}, {2, 1, 32767}, {1, 2, 32767}, {2, 2, 32767}, {0, 0, 15487},
                          {1, 0, 22527}, {3, 0, 21119}, {4, 0, 7039},  {3, 3, 28799}, {4, 4, 3199}};
    for (const Case& c : cases) {
        EXPECT_EQ(image.at(c.x, c.y, 0), c.value) << c.x << "," << c.y;
    }
}

TEST(PyramidReduceRegion, SpreadsASinglePixelAndTruncatesTowardZero) {
    struct Case {
        short value;
        short expected[4];
    };
    // The lone pixel meets tap 6 at output position 0 and tap 1 at position 1, giving the products
    // 36, 6, 6 and 1 over 256. For -300 the first is -10800 / 256 = -42.19, which becomes -42.
    const Case cases[] = {{32767, {4607, 767, 767, 127}}, {-300, {-42, -7, -7, -1}}};
    for (const Case& c : cases) {
        typed_image<short> image = filledImage<short>(1, 1, 1, c.value);
        ASSERT_TRUE(pyramidReduceRegion(image));
        ASSERT_EQ(image.width, 2u);
        EXPECT_EQ(image.at(0, 0, 0), c.expected[0]);
        EXPECT_EQ(image.at(1, 0, 0), c.expected[1]);
        EXPECT_EQ(image.at(0, 1, 0), c.expected[2]);
        EXPECT_EQ(image.at(1, 1, 0), c.expected[3]);
    }
    typed_image<float> f = filledImage<float>(1, 1, 1, 1.0f);
    ASSERT_TRUE(pyramidReduceRegion(f));
    // The float results are 36, 6, 6 and 1 divided by 256, all exactly representable, so exact
    // comparison is right.
    EXPECT_EQ(f.at(0, 0, 0), 0.140625f);
    EXPECT_EQ(f.at(1, 0, 0), 0.0234375f);
    EXPECT_EQ(f.at(0, 1, 0), 0.0234375f);
    EXPECT_EQ(f.at(1, 1, 0), 0.00390625f);
}

TEST(PyramidReduceRegion, RefusesMultiChannelImagesAndKeepsTheOldBlockForCopies) {
    typed_image<float> two = filledImage<float>(4, 4, 2, 3.0f);
    EXPECT_FALSE(pyramidReduceRegion(two));
    EXPECT_TRUE(sameImage(two, filledImage<float>(4, 4, 2, 3.0f)));

    typed_image<double> level = filledImage<double>(6, 6, 1, 2.0);
    const typed_image<double> kept = level;  // shares the block
    ASSERT_TRUE(pyramidReduceRegion(level));
    // A reduction written into the old block would also alter kept, which still refers to it.
    EXPECT_NE(level.data, kept.data);
    EXPECT_TRUE(sameImage(kept, filledImage<double>(6, 6, 1, 2.0)));
}

TEST(PyramidReduceRegion, ReducesRowsWithTheGivenStartOffset) {
    const int values[] = {1, 2, 3, 4, 5, 6, 7};
    int64_t sums[4];
    reduceRow(values, 7, sums, 4, -1);  // centres -1, 1, 3, 5
    // Centre -1 covers columns -3 to 1, so only its last two taps, 4 and 1, meet the values 1 and
    // 2. The sum is not scaled up for the missing taps.
    EXPECT_EQ(sums[0], 4 * 1 + 1 * 2);
    EXPECT_EQ(sums[1], 4 * 1 + 6 * 2 + 4 * 3 + 4);
    EXPECT_EQ(sums[2], 2 + 4 * 3 + 6 * 4 + 4 * 5 + 6);
    EXPECT_EQ(sums[3], 4 + 4 * 5 + 6 * 6 + 4 * 7);
}

TEST(PyramidReduceWeighted, WeighsValuesAndReducesTheWeights) {
    typed_image<short> image(2, 1, 1);
    image.at(0, 0, 0) = 10;
    image.at(1, 0, 0) = 250;
    typed_image<short> weight(2, 1, 1);
    weight.at(0, 0, 0) = 255;
    weight.at(1, 0, 0) = 85;
    pyramidReduceWeighted(image, weight);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    for (size_t y = 0; y < 2; ++y) {
        // Column 0 has taps 6 and 4: the weights sum to 6 * 255 + 4 * 85 = 1870 and the weighted
        // values to 100300, giving 53. Column 1 has taps 1 and 4: 87550 / 595 gives 147. The
        // vertical tap cancels in the quotient, so both rows agree.
        EXPECT_EQ(image.at(0, y, 0), 53);
        EXPECT_EQ(image.at(1, y, 0), 147);
    }
    // The weights keep the vertical tap, 6 for row 0 and 1 for row 1: 6 * 1870 / 256 gives 43 and
    // 1870 / 256 gives 7.
    EXPECT_EQ(weight.at(0, 0, 0), 43);
    EXPECT_EQ(weight.at(1, 0, 0), 13);
    EXPECT_EQ(weight.at(0, 1, 0), 7);
    EXPECT_EQ(weight.at(1, 1, 0), 2);

    typed_image<float> fimage(2, 1, 1);
    fimage.at(0, 0, 0) = 10.0f;
    fimage.at(1, 0, 0) = 250.0f;
    typed_image<float> fweight(2, 1, 1);
    fweight.at(0, 0, 0) = 255.0f;
    fweight.at(1, 0, 0) = 85.0f;
    pyramidReduceWeighted(fimage, fweight);
    EXPECT_EQ(fweight.at(0, 0, 0), 43.828125f);
    EXPECT_EQ(fweight.at(1, 0, 0), 13.9453125f);
    EXPECT_EQ(fweight.at(0, 1, 0), 7.3046875f);
    EXPECT_EQ(fweight.at(1, 1, 0), 2.32421875f);
    // Dividing by 256 is exact in float, but this quotient is not representable, hence the
    // tolerance.
    EXPECT_NEAR(fimage.at(0, 0, 0), 100300.0f / 1870.0f, 1e-4);
}

TEST(PyramidReduceWeighted, IgnoresValuesOfZeroWeightAndGivesZeroWhereNoWeightReaches) {
    std::mt19937 rng(9);
    typed_image<int> image(7, 6, 2);
    image.xOrigin = 3;
    image.yOrigin = -1;
    fillRandom<int>(image, rng, -50000, 50000);
    typed_image<int> weight = filledImage<int>(7, 6, 1, 0);
    weight.at(0, 0, 0) = 1000;
    weight.at(1, 0, 0) = 3;
    typed_image<int> changed = deepCopy(image);
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 2; x < 7; ++x) {
            // Only columns of weight 0 are altered, so both images must reduce to the same result.
            changed.at(x, y, 0) = 123456;
            changed.at(x, y, 1) = -99;
        }
    }
    // The call replaces the weight image too, so the second reduction needs its own copy.
    typed_image<int> weight2 = deepCopy(weight);
    pyramidReduceWeighted(image, weight);
    pyramidReduceWeighted(changed, weight2);
    EXPECT_TRUE(sameImage(image, changed));
    EXPECT_TRUE(sameImage(weight, weight2));
    // Far from the two weighted pixels everything is 0.
    const size_t last = image.width - 1;
    EXPECT_EQ(weight.at(last, image.height - 1, 0), 0);
    EXPECT_EQ(image.at(last, image.height - 1, 0), 0);
    EXPECT_EQ(image.at(last, image.height - 1, 1), 0);
}

TEST(PyramidReduceWeighted, KeepsNonFiniteValuesOfZeroWeightOutOfTheFloatReduction) {
    std::mt19937 rng(13);
    typed_image<float> image(8, 6, 2);
    fillRandom<float>(image, rng, -3.0f, 3.0f);
    typed_image<float> weight(8, 6, 1);
    fillRandom<float>(weight, rng, 0.5f, 2.0f);
    for (size_t y = 0; y < 6; ++y) {
        // Column 3 lies inside the image and column 7 on its border, so windows both whole and cut
        // off contain zero weights.
        weight.at(3, y, 0) = 0.0f;
        weight.at(7, y, 0) = 0.0f;
    }
    typed_image<float> expected = deepCopy(image);
    typed_image<float> expectedWeight = deepCopy(weight);
    pyramidReduceWeighted(expected, expectedWeight);
    for (float value :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        typed_image<float> changed = deepCopy(image);
        for (size_t y = 0; y < 6; ++y) {
            // Multiplying NaN or infinity by a weight of 0 gives NaN, so the reduction has to skip
            // these pixels instead of relying on the product to vanish. Each channel gets its bad
            // values in a different column.
            changed.at(3, y, 0) = changed.at(7, y, 1) = value;
        }
        typed_image<float> changedWeight = deepCopy(weight);
        pyramidReduceWeighted(changed, changedWeight);
        EXPECT_TRUE(sameImage(changed, expected)) << value;
        EXPECT_TRUE(sameImage(changedWeight, expectedWeight)) << value;
    }
}

TEST(PyramidReduceWeighted, RefusesAWeightImageSmallerThanTheImage) {
    typed_image<float> image = filledImage<float>(4, 4, 3, 1.0f);
    typed_image<float> weight = filledImage<float>(4, 3, 1, 1.0f);
    pyramidReduceWeighted(image, weight);
    // The function returns nothing, so refusal shows in the size: a reduced width would be (4 + 3)
    // / 2 = 3.
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(weight.height, 3u);
}

}  // namespace region_pyramid_test

}  // namespace orb
