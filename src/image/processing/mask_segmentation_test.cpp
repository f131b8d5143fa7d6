/*
 * Checks the mask functions on small synthetic images, first the complete segmentations and then
 * the single steps they are built from. Helpers make the inputs, either with packed rows or with
 * random bytes behind each row, and compare the results by pixel values, so stride differences do
 * not count. Expected values come from scene geometry, hand-computed numbers, a brute-force
 * median, or OpenCV where ORB_HAVE_OPENCV_IMGPROC is defined; without it those comparisons are
 * skipped. Random content uses fixed seeds, and each test builds its own images, so the tests can
 * run in any order.
 */
#include "image/processing/mask_segmentation.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/processing/edge_strength.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace mask_segmentation_test {

using Image8 = typed_image<unsigned char>;

Image8 filled(size_t width, size_t height, int channels, unsigned char value) {
    Image8 image(width, height, channels);
    for (size_t y = 0; y < height; ++y) {
        std::fill_n(image.row(y), width * static_cast<size_t>(channels), value);
    }
    return image;
}

// An image whose rows are padded beyond their pixels, to catch stride mistakes.
Image8 padded(size_t width, size_t height, int channels, std::mt19937& rng) {
    // The extra three pixels per row are filled with noise too, so code that steps by width times
    // channels instead of the stride reads wrong values. For 13 pixels and 3 channels the stride
    // is 48 while the pixels take 39.
    Image8 image(width + 3, height, channels);
    std::uniform_int_distribution<int> value(0, 255);
    for (size_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < (width + 3) * static_cast<size_t>(channels); ++i) {
            image.row(y)[i] = static_cast<unsigned char>(value(rng));
        }
    }
    image.width = width;  // keeps the longer stride
    return image;
}

// Carries over the pixels and the size only: the copy has packed rows and keeps neither the roles
// nor the origin of the source.
Image8 copyOf(const Image8& image) {
    Image8 copy(image.width, image.height, image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        std::copy_n(image.row(y), image.width * static_cast<size_t>(image.channels), copy.row(y));
    }
    return copy;
}

// Ignores stride, padding, roles and origin, so a padded source can equal a packed result.
bool samePixels(const Image8& a, const Image8& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        return false;
    }
    for (size_t y = 0; y < a.height; ++y) {
        if (!std::equal(a.row(y), a.row(y) + a.width * static_cast<size_t>(a.channels), b.row(y))) {
            return false;
        }
    }
    return true;
}

// Counts channel values, not pixels: a three-channel image can yield up to three times its pixel
// count. Padding is left out.
size_t countEqual(const Image8& image, unsigned char value) {
    size_t n = 0;
    for (size_t y = 0; y < image.height; ++y) {
        n += static_cast<size_t>(
            std::count(image.row(y), image.row(y) + image.width * image.channels, value));
    }
    return n;
}

// Being a void helper, its ASSERT only leaves the helper; the calling test goes on.
void expectMaskLayout(const Image8& mask, size_t width, size_t height) {
    ASSERT_FALSE(mask.empty());
    EXPECT_EQ(mask.width, width);
    EXPECT_EQ(mask.height, height);
    EXPECT_EQ(mask.channels, 1);
    EXPECT_EQ(mask.stride, width);
    EXPECT_EQ(mask.xOrigin, 0);
    EXPECT_EQ(mask.yOrigin, 0);
    EXPECT_EQ(mask.I, -1);
    EXPECT_EQ(mask.A, -1);
    // If the zeros and the 255s add up to the pixel count, no other value can occur in the mask.
    EXPECT_EQ(countEqual(mask, 0) + countEqual(mask, 255), width * height);
}

// A textured scene (smooth colour gradient plus noise) and the same scene with a bright disc.
struct DiscScene {
    Image8 background;
    Image8 image;
    // In pixel units with pixel centres at + 0.5, so pixel (0, 0) is measured from (0.5, 0.5).
    double cx, cy, radius;
};

DiscScene discScene(size_t width, size_t height, unsigned seed) {
    // For 90 × 64 this gives a centre of (40.5, 32) and a radius of 17.92. The disc then covers
    // about 1009 of 5760 pixels, so the background still supplies the most common difference when
    // an offset is fitted.
    DiscScene s{Image8(width, height, 3), Image8(width, height, 3), width * 0.45, height * 0.5,
                height * 0.28};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-4, 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const bool inside = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy) < s.radius;
            for (int c = 0; c < 3; ++c) {
                // Must stay within a byte, because the background value below is cast without
                // clamping. At 90 × 64 the largest base is 60 + 89 + 40 + 31 = 220, or 224 with
                // noise; a much wider scene would wrap.
                const int base = 60 + static_cast<int>(x) + 20 * c + static_cast<int>(y) / 2;
                s.background.at(x, y, c) = static_cast<unsigned char>(base + noise(rng));
                // The disc is 200, 170 and 140 in the three channels. Outside it, image and
                // background draw their noise separately and so differ by up to 8, which is still
                // under the tolerance of 10 used with this scene.
                const int v = inside ? 200 - 30 * c : base;
                s.image.at(x, y, c) =
                    static_cast<unsigned char>(std::clamp(v + noise(rng), 0, 255));
            }
        }
    }
    return s;
}

// Pixels farther than `margin` from the disc's outline must be classified exactly.
void expectDiscMask(const Image8& mask, const DiscScene& s, double margin) {
    for (size_t y = 0; y < mask.height; ++y) {
        for (size_t x = 0; x < mask.width; ++x) {
            const double r = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy);
            // Leaves a ring of twice the margin unchecked, since the median and the smoothed edges
            // may move the region border by a few pixels.
            if (std::abs(r - s.radius) <= margin) {
                continue;
            }
            ASSERT_EQ(mask.at(x, y, 0), r < s.radius ? 255 : 0) << "pixel " << x << "," << y;
        }
    }
}

TEST(MaskSegmentation, FindsAnObjectInFrontOfItsBackgroundImage) {
    const DiscScene s = discScene(90, 64, 3);
    for (bool fit : {false, true}) {
        const Image8 mask = segmentMask(s.image, s.background, 10, fit);
        expectMaskLayout(mask, 90, 64);
        expectDiscMask(mask, s, 3.0);
    }
}

TEST(MaskSegmentation, FindsAnObjectInFrontOfABackgroundColour) {
    const size_t width = 70, height = 50;
    const std::vector<unsigned char> color = {40, 90, 160};
    // The background image stays empty because this scene is compared with a colour; only the
    // image and the disc geometry are used.
    DiscScene s{Image8(), Image8(width, height, 3), 30, 24, 13};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const bool inside = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy) < s.radius;
            for (int c = 0; c < 3; ++c) {
                // A warmer light on the backdrop: the fit must remove the gain of 1.15.
                const double v = inside ? 230 - 60 * c : color[static_cast<size_t>(c)] * 1.15;
                // The limits are long because std::lround returns long and std::clamp needs all
                // three arguments to have one type.
                s.image.at(x, y, c) =
                    static_cast<unsigned char>(std::clamp(std::lround(v) + noise(rng), 0L, 255L));
            }
        }
    }
    // The disc values 230, 170 and 110 do not follow the backdrop's gain: the third channel alone
    // is about 74 below the lit backdrop of 184, far above the tolerance of 12.
    const Image8 fitted = createDifferenceMask(s.image, color, 12, true);
    expectMaskLayout(fitted, width, height);
    expectDiscMask(fitted, s, 3.0);

    // Without the fit the backdrop differs by up to 24 and counts as foreground.
    const Image8 plain = createDifferenceMask(s.image, color, 12, false);
    expectMaskLayout(plain, width, height);
    // The third channel decides: 160 × 1.15 = 184, at least 181 with noise, so each backdrop pixel
    // differs by 21 or more against a tolerance of 12. The disc differs by more still, so nothing
    // is left as background.
    EXPECT_EQ(countEqual(plain, 255), width * height);
}

TEST(MaskSegmentation, GlobalOffsetIsRemovedOnlyWithFitting) {
    Image8 background(40, 30, 3);
    std::mt19937 rng(9);
    // Stops at 200 so that adding 20 below cannot wrap around in a byte.
    std::uniform_int_distribution<int> value(0, 200);
    for (size_t y = 0; y < 30; ++y) {
        for (size_t i = 0; i < 40 * 3; ++i) {
            background.row(y)[i] = static_cast<unsigned char>(value(rng));
        }
    }
    // The texture is random but the difference is the same 20 everywhere, so the difference image
    // is flat, has no edges and is decided as a single region: all 1200 pixels or none.
    Image8 image = copyOf(background);
    for (size_t y = 0; y < 30; ++y) {
        for (size_t i = 0; i < 40 * 3; ++i) {
            image.row(y)[i] = static_cast<unsigned char>(image.row(y)[i] + 20);
        }
    }
    struct Case {
        int tolerance;
        bool fit;
        size_t foreground;
    };
    // The difference of 20 exceeds 19 but not 20, which pins the comparison as strict. Tolerances
    // of 0 and -5 give no foreground although 20 is above both, because segmentDifference returns
    // an all-zero mask for them. With the fit the offset is gone, so even a tolerance of 1 finds
    // nothing.
    const Case cases[] = {
        {1, true, 0},   {10, true, 0},   {10, false, 40 * 30}, {19, false, 40 * 30},
        {20, false, 0}, {200, false, 0}, {0, false, 0},        {-5, false, 0},
    };
    for (const Case& c : cases) {
        const Image8 mask = segmentMask(image, background, c.tolerance, c.fit);
        expectMaskLayout(mask, 40, 30);
        EXPECT_EQ(countEqual(mask, 255), c.foreground)
            << "tolerance " << c.tolerance << " fit " << c.fit;
    }
    // An image equal to its background gives an all-zero mask.
    EXPECT_EQ(countEqual(segmentMask(background, background, 1, false), 255), 0u);
}

// Each call spoils one condition at a time: height, width, channel count, a side without data, or
// a colour with 0, 2 or 4 values for 3 channels.
TEST(MaskSegmentation, GivesNoMaskForUnusableInputs) {
    const Image8 image = filled(8, 6, 3, 50);
    EXPECT_TRUE(segmentMask(image, filled(8, 7, 3, 50), 10, true).empty());
    EXPECT_TRUE(segmentMask(image, filled(9, 6, 3, 50), 10, true).empty());
    EXPECT_TRUE(segmentMask(image, filled(8, 6, 1, 50), 10, true).empty());
    EXPECT_TRUE(segmentMask(image, Image8(), 10, true).empty());
    EXPECT_TRUE(segmentMask(Image8(), image, 10, true).empty());
    EXPECT_TRUE(createDifferenceMask(image, {}, 10, true).empty());
    EXPECT_TRUE(createDifferenceMask(image, {50, 50}, 10, true).empty());
    EXPECT_TRUE(createDifferenceMask(image, {50, 50, 50, 50}, 10, true).empty());
    EXPECT_TRUE(createDifferenceMask(Image8(), {50}, 10, true).empty());
    EXPECT_TRUE(segmentDifference(Image8(), 10).empty());
    // The counterpart with a matching colour must give a mask, which shows that the empty results
    // above come from the spoiled input and not from the image itself.
    EXPECT_FALSE(createDifferenceMask(image, {50, 50, 50}, 10, true).empty());
}

TEST(DifferenceFromImage, RefinesTheFittedOffsetBetweenLevels) {
    // Half the pixels are 20 brighter, half 21: the parabola puts the offset at 20.5, so every
    // difference truncates to 0. Without refinement the second half would differ by 1.
    Image8 background(16, 8, 1);
    Image8 image(16, 8, 1);
    for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            // The checkerboard term puts exactly 64 pixels at a difference of 20 and 64 at 21.
            // With histogram counts 0, 64, 64 around 20 the parabola's vertex lies at 20 + 0.5;
            // taking 21 as the peak, with counts 64, 64, 0, gives 21 - 0.5, the same offset. What
            // remains is 0.5 everywhere, truncated to 0.
            background.at(x, y, 0) = static_cast<unsigned char>(10 * x);
            image.at(x, y, 0) = static_cast<unsigned char>(10 * x + 20 + (x + y) % 2);
        }
    }
    image.I = 0;
    image.Z = 4;
    image.xOrigin = 7;
    const Image8 fitted = differenceFromImage(image, background, true);
    ASSERT_FALSE(fitted.empty());
    EXPECT_EQ(countEqual(fitted, 0), 16u * 8);
    EXPECT_EQ(fitted.I, 0);
    EXPECT_EQ(fitted.Z, -1);
    EXPECT_EQ(fitted.xOrigin, 0);
    EXPECT_EQ(fitted.stride, 16u);

    const Image8 plain = differenceFromImage(image, background, false);
    for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            EXPECT_EQ(plain.at(x, y, 0), 20 + (x + y) % 2);
        }
    }
}

TEST(DifferenceFromImage, MatchesThePlainDifferenceOnRandomImagesWithPaddedRows) {
    std::mt19937 rng(17);
    const Image8 image = padded(13, 9, 3, rng);
    const Image8 background = padded(13, 9, 3, rng);
    const Image8 d = differenceFromImage(image, background, false);
    ASSERT_EQ(d.stride, 13u * 3);
    for (size_t y = 0; y < 9; ++y) {
        for (size_t x = 0; x < 13; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Both values are promoted to int before the subtraction, so the reference cannot
                // wrap when the background is brighter.
                ASSERT_EQ(d.at(x, y, c), std::abs(image.at(x, y, c) - background.at(x, y, c)));
            }
        }
    }
}

TEST(DifferenceFromColor, FitsAGainPerChannelAndIgnoresZeroColourChannels) {
    const std::vector<unsigned char> color = {100, 0, 50};
    Image8 image(20, 10, 3);
    for (size_t y = 0; y < 10; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            image.at(x, y, 0) = 120;                                // 1.2 × 100
            image.at(x, y, 1) = static_cast<unsigned char>(x * 3);  // colour 0: no fit
            image.at(x, y, 2) = 60;                                 // 1.2 × 50
        }
    }
    const Image8 fitted = differenceFromColor(image, color, true);
    const Image8 plain = differenceFromColor(image, color, false);
    ASSERT_FALSE(fitted.empty());
    ASSERT_FALSE(plain.empty());
    for (size_t y = 0; y < 10; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            // Ratio 1.2 falls into bin 281: gain 1.1953, so 120 - 119.53 truncates to 0.
            EXPECT_EQ(fitted.at(x, y, 0), 0);
            // The same gain applied to the smaller colour value: 50 × 1.1953 = 59.77, and 60 -
            // 59.77 truncates to 0.
            EXPECT_EQ(fitted.at(x, y, 2), 0);
            // A colour value of 0 stays 0 under any gain, so the result is the image value itself,
            // here 0 to 57, with and without the fit.
            EXPECT_EQ(fitted.at(x, y, 1), x * 3);
            EXPECT_EQ(plain.at(x, y, 0), 20);
            EXPECT_EQ(plain.at(x, y, 1), x * 3);
            EXPECT_EQ(plain.at(x, y, 2), 10);
        }
    }
    // Differences are limited to 255.
    const Image8 bright = filled(4, 4, 1, 255);
    const Image8 limited = differenceFromColor(bright, {1}, false);
    EXPECT_EQ(countEqual(limited, 254), 16u);
    // An image darker than the colour: the sign is dropped, so 0 against 200 gives 200 rather than
    // being clamped to 0.
    EXPECT_EQ(countEqual(differenceFromColor(filled(4, 4, 1, 0), {200}, false), 200), 16u);
}

TEST(MedianFilter3x3U8, IsTheExactMedianInsideAndCopiesTheBorder) {
    std::mt19937 rng(23);
    for (int channels : {1, 3, 4}) {
        const Image8 image = padded(17, 11, channels, rng);
        const Image8 median = medianFilter3x3U8(image);
        ASSERT_EQ(median.width, 17u);
        ASSERT_EQ(median.stride, 17u * channels);
        for (size_t y = 0; y < 11; ++y) {
            for (size_t x = 0; x < 17; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // The last column is 16 and the last row 10 for the 17 × 11 image; there the
                    // source value itself is expected.
                    const bool border = y == 0 || y == 10 || x == 0 || x == 16;
                    int expected = image.at(x, y, c);
                    if (!border) {
                        std::vector<int> window;
                        for (int dy = -1; dy <= 1; ++dy) {
                            for (int dx = -1; dx <= 1; ++dx) {
                                // Adding -1 to an unsigned coordinate wraps to the intended
                                // neighbour only because x and y are at least 1 here; the border
                                // case is excluded above.
                                window.push_back(image.at(x + dx, y + dy, c));
                            }
                        }
                        // Index 4 is the fifth smallest of nine values, the exact median; the
                        // order of the others does not matter.
                        std::nth_element(window.begin(), window.begin() + 4, window.end());
                        expected = window[4];
                    }
                    ASSERT_EQ(median.at(x, y, c), expected)
                        << channels << " channels, pixel " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

TEST(MedianFilter3x3U8, MatchesOpenCvMedianBlurInside) {
#ifndef ORB_HAVE_OPENCV_IMGPROC
    GTEST_SKIP() << "OpenCV imgproc is not installed: the median is not compared with medianBlur";
#else
    std::mt19937 rng(29);
    const Image8 image = padded(64, 48, 3, rng);
    const Image8 expected = opencv_oracle::medianBlur3(image);
    const Image8 median = medianFilter3x3U8(image);
    // Only the interior is compared: medianBlur extends the image by repeating its edge pixels,
    // whereas this filter copies its border, so the two differ there by design.
    for (int y = 1; y < 47; ++y) {
        for (int x = 1; x < 63; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(median.at(x, y, c), expected.at(x, y, c)) << x << "," << y;
            }
        }
    }
#endif
}

TEST(MedianFilter3x3U8, GivesTheSameResultOnAnyNumberOfThreads) {
    std::mt19937 rng(31);
    const Image8 image = padded(300, 260, 3, rng);  // large enough for the parallel rows
    // The thread count set here outlives the test, so it is restored after the loop. The loop uses
    // EXPECT, not ASSERT, so a mismatch does not leave the test before that.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // The single-threaded result is the reference for the parallel runs; the values themselves are
    // checked by the brute-force test.
    const Image8 one = medianFilter3x3U8(image);
    for (int threads : {2, 5, 16}) {
        omp_set_num_threads(threads);
        EXPECT_TRUE(samePixels(medianFilter3x3U8(image), one)) << threads << " threads";
    }
    omp_set_num_threads(saved);

    // Images too small for an interior are copied.
    for (size_t size : {1u, 2u}) {
        // With one or two pixels per side every pixel is on the border, so the output must equal
        // the input.
        const Image8 small = padded(size, size, 1, rng);
        EXPECT_TRUE(samePixels(medianFilter3x3U8(small), small)) << size;
    }
}

TEST(CapDifference, TakesTheLargestChannelLimitedByTheCap) {
    Image8 image(3, 1, 3);
    const unsigned char values[9] = {5, 40, 7, 250, 3, 0, 0, 0, 0};
    // One row of three pixels with three channels, so the nine values can be written straight into
    // the data. The channel maxima are 40, 250 and 0.
    std::copy_n(values, 9, image.data);
    struct Case {
        int cap;
        unsigned char expected[3];
    };
    // A cap of 300 has to act as 255; narrowed to a byte it would become 44 and cut 250 down. A
    // cap of 20 limits the first two pixels, and a negative cap acts as 0.
    const Case cases[] = {
        {20, {20, 20, 0}}, {300, {40, 250, 0}}, {0, {0, 0, 0}},
        {-7, {0, 0, 0}},   {255, {40, 250, 0}},
    };
    for (const Case& c : cases) {
        const Image8 capped = capDifference(image, c.cap);
        ASSERT_EQ(capped.channels, 1);
        for (size_t x = 0; x < 3; ++x) {
            EXPECT_EQ(capped.at(x, 0, 0), c.expected[x]) << "cap " << c.cap << " pixel " << x;
        }
    }
    EXPECT_TRUE(capDifference(Image8(), 10).empty());
}

TEST(SmoothedEdgeStrength, IsTheEdgeMapConvolvedWithAGaussianOfSigmaTwo) {
#ifndef ORB_HAVE_OPENCV_IMGPROC
    GTEST_SKIP() << "OpenCV imgproc is not installed: the smoothing is not compared with "
                    "sepFilter2D";
#else
    std::mt19937 rng(37);
    Image8 capped(57, 41, 1);
    std::uniform_int_distribution<int> value(0, 40);
    for (size_t y = 0; y < 41; ++y) {
        for (size_t x = 0; x < 57; ++x) {
            // A flat block of 40 with a strong outline next to faint noise of 0 to 5, so the map
            // holds both large and small strengths. Random numbers are drawn only outside the
            // block.
            capped.at(x, y, 0) = static_cast<unsigned char>(x > 20 && y > 15 ? 40 : value(rng) / 8);
        }
    }
    std::vector<float> edges(57 * 41);
    // Takes the unsmoothed map from the same function the tested code builds on, so the comparison
    // judges the smoothing alone and not the edge strengths.
    ASSERT_TRUE(edgeStrengthFloat(capped.data, capped.stride, edges.data(), 57, 41, 1));
    filter_test::FloatImage map(57, 41, 1);
    map.data = edges;
    const std::vector<float> kernel = opencv_oracle::gaussianKernelFloat(19, 2.0);
    // Confirms the oracle's kernel first: the centre weight of a Gaussian with σ = 2 is 1 /
    // (2·√(2π)) = 0.19947, and 19 taps reach 4.5 σ, so normalising the sum hardly changes it.
    EXPECT_NEAR(kernel[9], 0.19947f, 1e-5f);
    const filter_test::FloatImage expected = opencv_oracle::sepFilter2D(map, kernel, kernel);

    const typed_image<float> smoothed = smoothedEdgeStrength(capped);
    ASSERT_EQ(smoothed.width, 57u);
    ASSERT_EQ(smoothed.channels, 1);
    ASSERT_EQ(smoothed.stride, 57u);
    // Includes the border pixels, so both sides must also extend the image in the same way.
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 57; ++x) {
            const float e = expected.at(long(x), long(y), 0);
            // The tolerance is absolute for values up to 1 and relative above, as float rounding
            // grows with the strength.
            ASSERT_NEAR(smoothed.at(x, y, 0), e, 1e-5f * std::max(1.0f, e)) << x << "," << y;
        }
    }
#endif
}

TEST(SmoothedEdgeStrength, FlatInputGivesOneZeroRegion) {
    typed_image<float> map = smoothedEdgeStrength(filled(30, 20, 1, 9));
    ASSERT_FALSE(map.empty());
    // Anything under 0.1 is cleared before labelling, so the whole area has exactly zero strength
    // and becomes one region with label 0.
    zeroBelow(map, 0.1f);
    const typed_image<int> labels = labelRegions(map);
    ASSERT_EQ(labels.width, 30u);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 30; ++x) {
            ASSERT_EQ(map.at(x, y, 0), 0.0f);
            ASSERT_EQ(labels.at(x, y, 0), 0);
        }
    }
    // Two channels are rejected with an empty map; only 1 or 3 are accepted.
    EXPECT_TRUE(smoothedEdgeStrength(filled(4, 4, 2, 9)).empty());
    EXPECT_TRUE(smoothedEdgeStrength(Image8()).empty());
    EXPECT_TRUE(labelRegions(typed_image<float>()).empty());
}

TEST(ZeroBelow, ClearsOnlyValuesStrictlyBelowTheThreshold) {
    typed_image<float> map(5, 1, 1);
    // The second value equals the threshold as a float and must survive, while 0.0999 just below
    // it is cleared. Negative values count as below and become 0 too.
    const float values[5] = {0.05f, 0.1f, 0.0999f, 3.0f, -2.0f};
    std::copy_n(values, 5, map.data);
    zeroBelow(map, 0.1f);
    const float expected[5] = {0.0f, 0.1f, 0.0f, 3.0f, 0.0f};
    for (size_t x = 0; x < 5; ++x) {
        EXPECT_EQ(map.at(x, 0, 0), expected[x]) << x;
    }
}

TEST(VoteRegions, NeedsAStrictMajorityAboveTheTolerance) {
    // Regions: 0 (four pixels, two above), 1 (three pixels, two above), 2 (one pixel, equal to
    // the tolerance), and one unlabelled pixel above the tolerance.
    Image8 capped(3, 3, 1);
    typed_image<int> labels(3, 3, 1);
    const unsigned char values[9] = {30, 30, 5, 5, 30, 30, 2, 10, 99};
    const int regions[9] = {0, 0, 0, 0, 1, 1, 1, 2, -1};
    std::copy_n(values, 9, capped.data);
    std::copy_n(regions, 9, labels.data);
    const Image8 mask = voteRegions(capped, labels, 10);
    expectMaskLayout(mask, 3, 3);
    // Region 0 has 2 of 4 pixels above 10, which is no strict majority, so even its pixels of 30
    // become 0. Region 1 has 2 of 3, so its pixel of 2 becomes 255 as well. In region 2, 10 is not
    // above 10. The pixel labelled -1 stays 0 despite its 99.
    const unsigned char expected[9] = {0, 0, 0, 0, 255, 255, 255, 0, 0};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(mask.data[i], expected[i]) << "pixel " << i;
    }
    // A label map one row shorter than the image must be refused rather than read past its end.
    EXPECT_TRUE(voteRegions(capped, typed_image<int>(3, 2, 1), 10).empty());
    EXPECT_TRUE(voteRegions(Image8(), labels, 10).empty());
}

TEST(RemoveSmallContours, DropsShortOutlinesOfBlobsAndHoles) {
    const size_t width = 60, height = 40;
    Image8 mask = filled(width, height, 1, 0);
    // The upper bounds are exclusive, so a rectangle has an outline of 2·((x1 - x0) + (y1 - y0))
    // points: 2·(30 + 20) = 100 for the large one.
    const auto paint = [&](size_t x0, size_t y0, size_t x1, size_t y1, unsigned char v) {
        for (size_t y = y0; y < y1; ++y) {
            for (size_t x = x0; x < x1; ++x) {
                mask.at(x, y, 0) = v;
            }
        }
    };
    paint(5, 5, 35, 25, 1);      // outline of 100 points: the longest
    paint(10, 10, 11, 11, 0);    // hole of 4 points: filled
    paint(20, 10, 23, 13, 0);    // hole of 12 points: kept
    paint(45, 30, 47, 32, 200);  // blob of 8 points: removed
    paint(50, 5, 53, 8, 7);      // blob of 12 points: kept
    // The limit is 100 / 10 = 10 points: the outlines of 4 and 8 points fall below it, those of 12
    // stay. The painted values 1, 200 and 7 are all foreground, so they differ only on input and
    // what is kept ends as 255.
    removeSmallContours(mask);

    Image8 expected = filled(width, height, 1, 0);
    const auto expect = [&](size_t x0, size_t y0, size_t x1, size_t y1, unsigned char v) {
        for (size_t y = y0; y < y1; ++y) {
            for (size_t x = x0; x < x1; ++x) {
                expected.at(x, y, 0) = v;
            }
        }
    };
    expect(5, 5, 35, 25, 255);
    expect(20, 10, 23, 13, 0);
    expect(50, 5, 53, 8, 255);
    EXPECT_TRUE(samePixels(mask, expected));

    // A mask without foreground has no longest outline to derive a limit from, and must stay all
    // zero.
    Image8 empty = filled(6, 6, 1, 0);
    removeSmallContours(empty);
    EXPECT_EQ(countEqual(empty, 0), 36u);
}

TEST(SegmentDifference, SpeckleAndSmallBlobsNeverReachTheMask) {
    // A difference image with one large object (outline of 172 points), isolated noise pixels
    // and a 3 × 3 blob (a cross of 12 outline points after the median): the median removes the
    // speckle and the outline filter whatever is left of the blob.
    const size_t width = 80, height = 60;
    // A base of 2 instead of 0 gives the area around the object a small difference that must stay
    // under the tolerance.
    Image8 difference = filled(width, height, 1, 2);
    for (size_t y = 12; y < 48; ++y) {
        for (size_t x = 15; x < 65; ++x) {
            difference.at(x, y, 0) = 90;
        }
    }
    std::mt19937 rng(41);
    std::uniform_int_distribution<size_t> px(0, width - 1), py(0, height - 1);
    for (int k = 0; k < 40; ++k) {
        // Positions may coincide or fall on the object or the image border. The median drops a
        // lone pixel in the interior, one value of nine, but copies border pixels, which leaves
        // those to the later steps.
        difference.at(px(rng), py(rng), 0) = 255;
    }
    // Written after the noise, so the blob is solid. In the median its corners see only 4 of 9
    // high values and vanish, while its edge centres see 6 and stay. That leaves the cross of 12
    // outline points, below the limit of 172 / 10 = 17.
    for (size_t y = 52; y < 55; ++y) {
        for (size_t x = 4; x < 7; ++x) {
            difference.at(x, y, 0) = 120;
        }
    }
    // The cap is 2 · 15 = 30, so object, blob and noise all count as 30 against the base of 2, and
    // a bright speck weighs no more than the object.
    const Image8 mask = segmentDifference(difference, 15);
    expectMaskLayout(mask, width, height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const bool inside = x >= 15 && x < 65 && y >= 12 && y < 48;
            // A band of three pixels on each side of the object's outline is left open, because
            // median and smoothing may round corners and shift the border. The blob starts at row
            // 52, outside the band that ends at row 50, so its removal is checked.
            const bool nearEdge = (x >= 12 && x < 68 && y >= 9 && y < 51) &&
                                  !(x >= 18 && x < 62 && y >= 15 && y < 45);
            if (!nearEdge) {
                ASSERT_EQ(mask.at(x, y, 0), inside ? 255 : 0) << x << "," << y;
            }
        }
    }
}

}  // namespace mask_segmentation_test

}  // namespace orb
