/*
 * Exercises the masked and the alpha-driven fillers on small images whose results can be worked
 * out by hand, bounded by their surroundings or compared with a run on one thread. Pixels to be
 * filled usually start with values that would spoil the result if they were taken for data. Fills
 * work in place, so tests that need the earlier state take a deepCopy first. The two thread-count
 * tests change the OpenMP setting of the whole process and put it back at the end.
 */
#include "image/processing/hole_filling.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace hole_filling_test {

// A mask with 255 everywhere except the listed rectangle [x0, x1) x [y0, y1).
typed_image<unsigned char> maskWithHole(size_t w, size_t h, size_t x0, size_t y0, size_t x1,
                                        size_t y1) {
    // The rectangle must lie inside the mask, since nothing here clips it; equal bounds give a
    // mask without a hole.
    typed_image<unsigned char> mask = filledImage<unsigned char>(w, h, 1, 255);
    for (size_t y = y0; y < y1; ++y) {
        for (size_t x = x0; x < x1; ++x) {
            mask.at(x, y, 0) = 0;
        }
    }
    return mask;
}

// The 2 x 2 patch at (10, 6) is exactly the block of level pixel (5, 3), so the first level has a
// single valid pixel and every other value has to come from coarser levels.
TEST(FillMaskedHoles, FillsEveryHoleOfAConstantImageWithTheConstant) {
    typed_image<float> image = filledImage<float>(13, 9, 2, 0.0f);
    typed_image<unsigned char> mask = filledImage<unsigned char>(13, 9, 1, 0);
    // Valid pixels only in a small patch; their value is the constant (1.5, -4).
    for (size_t y = 6; y < 8; ++y) {
        for (size_t x = 10; x < 12; ++x) {
            mask.at(x, y, 0) = 255;
            image.at(x, y, 0) = 1.5f;
            image.at(x, y, 1) = -4.0f;
        }
    }
    // Four halvings reach the end, 13 x 9 to 7 x 5, 4 x 3, 2 x 2 and 1 x 1; the remaining levels
    // are not used.
    fillMaskedHolesFloat(image, mask, 10);
    for (size_t y = 0; y < 9; ++y) {
        for (size_t x = 0; x < 13; ++x) {
            // ASSERT stops at the first pixel left unfilled, where comparing values would have no
            // meaning.
            ASSERT_EQ(mask.at(x, y, 0), 255) << x << "," << y;
            EXPECT_FLOAT_EQ(image.at(x, y, 0), 1.5f) << x << "," << y;
            EXPECT_FLOAT_EQ(image.at(x, y, 1), -4.0f) << x << "," << y;
        }
    }
}

// The 6 x 6 hole covers whole 2 x 2 blocks and leaves a 3 x 3 hole in the first level, so one
// level would not be enough to close it.
TEST(FillMaskedHoles, FillsAHoleInARampWithValuesOfItsSurroundings) {
    typed_image<unsigned short> image(32, 24, 1);
    for (size_t y = 0; y < 24; ++y) {
        for (size_t x = 0; x < 32; ++x) {
            image.at(x, y, 0) = static_cast<unsigned short>(1000 + 50 * x + 20 * y);
        }
    }
    // Has to be copied before the hole is cleared, as it supplies the expected values inside and
    // outside the hole.
    const typed_image<unsigned short> truth = deepCopy(image);
    typed_image<unsigned char> mask = maskWithHole(32, 24, 12, 8, 18, 14);
    for (size_t y = 8; y < 14; ++y) {
        for (size_t x = 12; x < 18; ++x) {
            // Zero lies far below the ramp, so a cleared pixel counted as valid would pull results
            // under the lower bound.
            image.at(x, y, 0) = 0;
        }
    }
    fillMaskedHolesU16(image, mask, 5);
    for (size_t y = 0; y < 24; ++y) {
        for (size_t x = 0; x < 32; ++x) {
            ASSERT_EQ(mask.at(x, y, 0), 255);
            const bool hole = x >= 12 && x < 18 && y >= 8 && y < 14;
            if (!hole) {
                // Valid pixels must come back exactly, not merely close.
                EXPECT_EQ(image.at(x, y, 0), truth.at(x, y, 0));
            } else {
                // Push-pull smooths but stays within the hole's rim and near the ramp.
                EXPECT_GE(image.at(x, y, 0), 1000 + 50 * 11 + 20 * 7);
                // The bounds are the ramp values just outside two opposite corners of the hole:
                // 1690 at (11, 7) and 2180 at (18, 14).
                EXPECT_LE(image.at(x, y, 0), 1000 + 50 * 18 + 20 * 14);
                EXPECT_NEAR(image.at(x, y, 0), truth.at(x, y, 0), 120) << x << "," << y;
            }
        }
    }
}

// The three valid bytes sum to 764, and 764 / 3 rounds down to 254. If the 9 in the hole were
// counted as well, the mean would be 773 / 4 = 193.
TEST(FillMaskedHoles, TakesTheRoundedDownMeanOfTheValidCandidates) {
    typed_image<unsigned char> image(2, 2, 1);
    image.at(0, 0, 0) = 255;
    image.at(1, 0, 0) = 255;
    image.at(0, 1, 0) = 254;
    image.at(1, 1, 0) = 9;
    typed_image<unsigned char> mask = maskWithHole(2, 2, 1, 1, 2, 2);
    mask.at(0, 0, 0) = 7;  // any nonzero byte is valid and stays as it is
    // One level suffices: it is 1 x 1, so all four neighbours of the hole clamp to the same valid
    // pixel.
    fillMaskedHoles(image, mask, 1);
    EXPECT_EQ(image.at(1, 1, 0), 254);
    EXPECT_EQ(mask.at(1, 1, 0), 255);
    EXPECT_EQ(image.at(0, 0, 0), 255);
    EXPECT_EQ(mask.at(0, 0, 0), 7);

    // Four 32-bit values near 4e9: their mean, computed without overflow, rounded down.
    typed_image<unsigned int> big(4, 2, 1);
    // The sum is 16000000011, beyond 32 bits, and a quarter of it is 4000000002.75.
    const unsigned int values[4] = {4000000001u, 4000000002u, 4000000003u, 4000000005u};
    big.at(0, 0, 0) = values[0];
    big.at(1, 0, 0) = values[1];
    big.at(0, 1, 0) = values[2];
    big.at(1, 1, 0) = values[3];
    typed_image<unsigned char> bigMask = maskWithHole(4, 2, 2, 0, 4, 2);
    // The second level is needed because the right pixel of the 2 x 1 level has no valid candidate
    // and must itself be filled first.
    fillMaskedHolesU32(big, bigMask, 2);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 2; x < 4; ++x) {
            EXPECT_EQ(big.at(x, y, 0), 4000000002u) << x << "," << y;
        }
    }
}

TEST(FillMaskedHoles, WithOneLevelFillsOnlyHolesWhoseFourNeighboursHaveData) {
    // 8 x 1 row: valid pixels at 0 ... 3; level 4 x 1 with data in columns 0 and 1.
    typed_image<double> image = filledImage<double>(8, 1, 1, 0.0);
    for (size_t x = 0; x < 4; ++x) {
        image.at(x, 0, 0) = 10.0 * static_cast<double>(x);
    }
    typed_image<unsigned char> mask = maskWithHole(8, 1, 4, 0, 8, 1);
    // The 4 x 1 level holds 5 and 25 in columns 0 and 1. With levels = 1 its columns 2 and 3 stay
    // holes.
    fillMaskedHolesDouble(image, mask, 1);
    // Pixel 4 sits at u = 1.75 between level columns 1 and 2: column 2 has no data.
    for (size_t x = 4; x < 8; ++x) {
        EXPECT_EQ(mask.at(x, 0, 0), 0) << x;
        EXPECT_EQ(image.at(x, 0, 0), 0.0);
    }
    // With more levels the row fills from its left half.
    fillMaskedHolesDouble(image, mask, 4);
    for (size_t x = 4; x < 8; ++x) {
        EXPECT_EQ(mask.at(x, 0, 0), 255) << x;
        EXPECT_GT(image.at(x, 0, 0), 0.0);
        EXPECT_LE(image.at(x, 0, 0), 30.0);
    }
}

// The height shrinks 9, 5, 3, 2, 1 while the width stays 1, so left and right neighbours are the
// same level column throughout. Only row 0 has data, and its colour has to reach row 8.
TEST(FillMaskedHoles, FillsTallImagesOfWidthOneThroughNarrowLevels) {
    typed_image<unsigned char> image = filledImage<unsigned char>(1, 9, 3, 0);
    typed_image<unsigned char> mask = filledImage<unsigned char>(1, 9, 1, 0);
    image.at(0, 0, 0) = 40;
    image.at(0, 0, 1) = 50;
    image.at(0, 0, 2) = 60;
    mask.at(0, 0, 0) = 255;
    fillMaskedHoles(image, mask, 8);
    for (size_t y = 0; y < 9; ++y) {
        EXPECT_EQ(mask.at(0, y, 0), 255) << y;
        EXPECT_EQ(image.at(0, y, 1), 50) << y;
    }
}

TEST(FillMaskedHoles, UsesTheLastLevelColumnTwiceAtTheRightBorder) {
    // 4 x 2: the right column is a hole; level 2 x 1 holds the means of columns 0-1 and 2-3.
    typed_image<float> image = filledImage<float>(4, 2, 1, 0.0f);
    // The left columns average to 3, so any share of level column 0 in the filled pixels would
    // show as a value below 10.
    const float left[2] = {2.0f, 4.0f};
    for (size_t y = 0; y < 2; ++y) {
        image.at(0, y, 0) = left[y];
        image.at(1, y, 0) = left[y];
        image.at(2, y, 0) = 10.0f;
    }
    typed_image<unsigned char> mask = maskWithHole(4, 2, 3, 0, 4, 2);
    fillMaskedHolesFloat(image, mask, 1);
    // Pixel 3 sits at u = 1.25: both columns clamp to level column 1, whose value is 10.
    EXPECT_EQ(image.at(3, 0, 0), 10.0f);
    // Level column 1 is the mean of the two valid pixels of column 2 only; counting the zeros in
    // the hole would give 5.
    EXPECT_EQ(image.at(3, 1, 0), 10.0f);
}

TEST(FillMaskedHoles, LeavesEverythingUnchangedWhenNothingCanBeDone) {
    typed_image<unsigned char> image = filledImage<unsigned char>(6, 6, 1, 77);
    typed_image<unsigned char> empty = filledImage<unsigned char>(6, 6, 1, 0);
    // Every level mask stays 0 down to 1 x 1, so no hole ever finds four valid neighbours.
    fillMaskedHoles(image, empty, 5);  // no valid pixel at all
    EXPECT_TRUE(sameImage(image, filledImage<unsigned char>(6, 6, 1, 77)));
    EXPECT_TRUE(sameImage(empty, filledImage<unsigned char>(6, 6, 1, 0)));

    struct Case {
        size_t mw, mh;
        int mc;
        int levels;
    };
    // In turn: wrong mask height, wrong mask width, two mask channels, and no levels.
    const Case cases[] = {{6, 5, 1, 3}, {5, 6, 1, 3}, {6, 6, 2, 3}, {6, 6, 1, 0}};
    for (const Case& c : cases) {
        typed_image<unsigned char> mask = filledImage<unsigned char>(c.mw, c.mh, c.mc, 0);
        // Gives each mask one valid pixel, so that a fill would have something to spread. The
        // image is constant, so a fill would show in the mask bytes rather than in the colours.
        mask.at(0, 0, 0) = 255;
        const typed_image<unsigned char> before = deepCopy(mask);
        fillMaskedHoles(image, mask, c.levels);
        EXPECT_TRUE(sameImage(mask, before)) << c.mw << "x" << c.mh << "x" << c.mc;
        EXPECT_TRUE(sameImage(image, filledImage<unsigned char>(6, 6, 1, 77)));
    }
    typed_image<unsigned char> one = filledImage<unsigned char>(1, 1, 1, 5);
    typed_image<unsigned char> oneMask = filledImage<unsigned char>(1, 1, 1, 0);
    // A 1 x 1 image has no coarser level to draw from, so its hole stays open.
    fillMaskedHoles(one, oneMask, 3);
    EXPECT_EQ(oneMask.at(0, 0, 0), 0);
}

// A 4-channel 8-bit image with a red opaque left part and transparent garbage on the right.
typed_image<unsigned char> redLeftHalf(size_t w, size_t h, size_t opaqueColumns) {
    // The fixed seed repeats the same garbage in each run. Transparent pixels keep their random
    // colours, which a fill must replace without letting them into the means.
    std::mt19937 rng(1);
    typed_image<unsigned char> image(w, h, 4);
    fillRandom<unsigned char>(image, rng, 0, 255);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            unsigned char* p = &image.at(x, y, 0);
            if (x < opaqueColumns) {
                p[0] = 255;
                p[1] = 0;
                p[2] = 0;
                p[3] = 255;
            } else {
                p[3] = 0;
            }
        }
    }
    return image;
}

// With 5 opaque columns, level column 2 combines opaque column 4 with transparent column 5. The
// garbage there has weight 0, so that level pixel is still pure red.
TEST(FillTransparentRgba, GivesTransparentPixelsTheColourOfTheOpaqueRegion) {
    typed_image<unsigned char> image = redLeftHalf(16, 12, 5);
    ASSERT_TRUE(fillTransparentRgba(image));
    for (size_t y = 0; y < 12; ++y) {
        for (size_t x = 5; x < 16; ++x) {
            const unsigned char* p = &image.at(x, y, 0);
            EXPECT_GE(p[0], 254) << x << "," << y;  // 255 up to the rounding of 1 / weights
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 0);
            EXPECT_EQ(p[3], 0);  // alpha stays
        }
    }
}

// All weights are 0 at each level, so zeros reach the 1 x 1 level and are written back over the
// random colours.
TEST(FillTransparentRgba, TurnsAFullyTransparentImageBlack) {
    std::mt19937 rng(4);
    typed_image<unsigned char> image(7, 5, 4);
    fillRandom<unsigned char>(image, rng, 0, 255);
    for (size_t y = 0; y < 5; ++y) {
        for (size_t x = 0; x < 7; ++x) {
            image.at(x, y, 3) = 0;
        }
    }
    ASSERT_TRUE(fillTransparentRgba(image));
    EXPECT_TRUE(sameImage(image, filledImage<unsigned char>(7, 5, 4, 0)));
}

TEST(FillTransparentRgba, RefusesOtherChannelCountsAndKeepsTinyImages) {
    typed_image<unsigned char> three = filledImage<unsigned char>(4, 4, 3, 0);
    EXPECT_FALSE(fillTransparentRgba(three));
    EXPECT_FALSE(fillTransparentRgbaParallel(three));
    typed_image<unsigned char> none;
    EXPECT_FALSE(fillTransparentRgba(none));
    typed_image<float> fnone;
    EXPECT_FALSE(fillTransparentRgbaFloat(fnone));
    typed_image<unsigned char> one = filledImage<unsigned char>(1, 1, 4, 9);
    // The pixel is transparent, yet it keeps its 9: the size check returns true before anything is
    // filled.
    one.at(0, 0, 3) = 0;
    EXPECT_TRUE(fillTransparentRgba(one));
    EXPECT_EQ(one.at(0, 0, 0), 9);
    EXPECT_TRUE(halveRgbaByAlpha(three).empty());
}

// The 3 x 3 input gives a 2 x 2 level. Only two pixels have alpha, and both belong to level pixel
// (0, 0).
TEST(FillTransparentRgba, HalvesByAlphaWeights) {
    typed_image<unsigned char> image = filledImage<unsigned char>(3, 3, 4, 0);
    image.R = 0;
    image.A = 3;
    image.Z = 7;  // not a channel: dropped
    unsigned char* a = &image.at(0, 0, 0);
    a[0] = 100;
    a[3] = 255;
    unsigned char* b = &image.at(1, 0, 0);
    b[0] = 10;
    b[1] = 200;
    b[3] = 85;
    const typed_image<unsigned char> level = halveRgbaByAlpha(image);
    ASSERT_EQ(level.width, 2u);
    ASSERT_EQ(level.height, 2u);
    EXPECT_EQ(level.R, 0);
    EXPECT_EQ(level.A, 3);
    EXPECT_EQ(level.Z, -1);
    // 26350 / 340 is 77.5, truncated to 77; channel 1 below is 17000 / 340 = 50.
    EXPECT_EQ(level.at(0, 0, 0), (255 * 100 + 85 * 10) / 340);
    EXPECT_EQ(level.at(0, 0, 1), 85 * 200 / 340);
    EXPECT_EQ(level.at(0, 0, 3), 255);
    // Level pixel (1, 1) has one candidate inside the image, (2, 2), whose alpha is 0.
    EXPECT_EQ(level.at(1, 1, 3), 0);
    EXPECT_EQ(level.at(1, 1, 0), 0);
}

TEST(FillTransparentRgba, ParallelFillEqualsSerialFillForAnyThreadCount) {
    std::mt19937 rng(6);
    // Odd sizes leave an unpaired last column and row, and 31 rows are fewer than the 64 threads
    // tried below.
    typed_image<unsigned char> image(45, 31, 4);
    fillRandom<unsigned char>(image, rng, 0, 255);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            // Makes about two thirds of the pixels transparent, scattered so that holes of many
            // shapes occur.
            if (rng() % 3 != 0) {
                image.at(x, y, 3) = 0;
            }
        }
    }
    typed_image<unsigned char> serial = deepCopy(image);
    ASSERT_TRUE(fillTransparentRgba(serial));
    const int saved = omp_get_max_threads();
    for (int threads : {1, 2, 5, 64}) {
        omp_set_num_threads(threads);
        // Each thread count needs a fresh copy, since the fill would otherwise start from an image
        // already filled.
        typed_image<unsigned char> parallel = deepCopy(image);
        ASSERT_TRUE(fillTransparentRgbaParallel(parallel));
        EXPECT_TRUE(sameImage(parallel, serial)) << threads;
    }
    omp_set_num_threads(saved);
}

TEST(FillTransparentRgbaFloat, FillsTransparentPixelsFromOpaqueColoursKeepingAlpha) {
    typed_image<float> image = filledImage<float>(10, 6, 4, 0.0f);
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 0; x < 10; ++x) {
            float* p = &image.at(x, y, 0);
            p[0] = 0.2f;
            p[1] = 0.4f;
            p[2] = 0.8f;
            // Column 3 shares a level pixel with column 2 but has weight 0, and dividing by the
            // alpha sum cancels the 0.5, so the colour comes through up to rounding.
            p[3] = x < 3 ? 0.5f : 0.0f;
        }
    }
    ASSERT_TRUE(fillTransparentRgbaFloat(image));
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 3; x < 10; ++x) {
            EXPECT_NEAR(image.at(x, y, 0), 0.2f, 1e-6) << x << "," << y;
            EXPECT_NEAR(image.at(x, y, 2), 0.8f, 1e-6);
            // Level pixels with data have alpha 1, which must not be passed on to the filled
            // pixels.
            EXPECT_EQ(image.at(x, y, 3), 0.0f);
        }
    }
}

TEST(FillTransparentRgbaFloat, GivesTheSameResultForAnyThreadCount) {
    std::mt19937 rng(19);
    typed_image<float> image(41, 29, 4);
    fillRandom<float>(image, rng, -1.0f, 2.0f);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            float& alpha = image.at(x, y, 3);
            // The absolute value keeps alphas from being negative, so they cannot cancel to a zero
            // weight; the colours may still be negative.
            alpha = rng() % 3 == 0 ? std::fabs(alpha) : 0.0f;
        }
    }
    const int saved = omp_get_max_threads();
    // The float filler has no serial entry point, so a run limited to one thread serves as the
    // reference.
    omp_set_num_threads(1);
    typed_image<float> single = deepCopy(image);
    ASSERT_TRUE(fillTransparentRgbaFloat(single));
    for (int threads : {2, 5, 64}) {
        omp_set_num_threads(threads);
        typed_image<float> parallel = deepCopy(image);
        ASSERT_TRUE(fillTransparentRgbaFloat(parallel));
        // Exact equality is expected even for floats: each pixel is computed by the same
        // operations however the rows are divided.
        EXPECT_TRUE(sameImage(parallel, single)) << threads;
    }
    omp_set_num_threads(saved);
}

}  // namespace hole_filling_test

}  // namespace orb
