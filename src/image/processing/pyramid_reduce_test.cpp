/*
 * Checks the mask-weighted pyramid reduction from several independent sides. Random images of the
 * five supported pixel types are compared with a direct window-by-window computation, and small
 * hand-worked cases pin the extent, kernel weights and truncation. Two more tests compare the
 * inner pixels with pyramidReduceU8 and with OpenCV's pyrDown. The rest cover masked-out pixels,
 * extreme values, the untyped overload, refused inputs and failed allocation. Because the
 * reduction replaces its arguments in place, each test derives its expected result or takes its
 * copy before the call, or compares against constants.
 */
#include "image/processing/pyramid_reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/processing/pyramid_steps.h"
#include "image/processing/testing/blend_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace pyramid_reduce_test {

// Straightforward reference: every output pixel gathers its 5 x 5 window directly, with the
// horizontal sums of each row formed first (taps left to right) and the rows then combined top
// to bottom, so that float results must match bit for bit.
template <class T, class S>
void referenceReduce(const typed_image<T>& image, const typed_image<unsigned char>& mask,
                     typed_image<T>& out, typed_image<unsigned char>& outMask) {
    // Index K, one past the last channel, holds the summed weight in both `row` and `total`, so
    // weights and values go through the same two passes.
    const int K = image.channels;
    // The extent is worked out here again instead of calling reducedExtent, so a mistake in that
    // function shows up as a size or origin mismatch.
    const int64_t ox = (image.xOrigin - 1) / 2;
    const int64_t oy = (image.yOrigin - 1) / 2;
    const int64_t ow = (image.xOrigin + static_cast<int64_t>(image.width) + 3) / 2 - ox;
    const int64_t oh = (image.yOrigin + static_cast<int64_t>(image.height) + 3) / 2 - oy;
    out = typed_image<T>(ow, oh, K);
    outMask = typed_image<unsigned char>(ow, oh, 1);
    out.xOrigin = outMask.xOrigin = ox;
    out.yOrigin = outMask.yOrigin = oy;
    const int taps[5] = {1, 4, 6, 4, 1};
    for (int64_t Y = 0; Y < oh; ++Y) {
        for (int64_t X = 0; X < ow; ++X) {
            std::vector<S> total(K + 1, S(0));
            for (int dy = -2; dy <= 2; ++dy) {
                std::vector<S> row(K + 1, S(0));
                // Maps an output row to a row index of the input: the output's level position is
                // doubled, offset by the tap and made relative to the region. With yOrigin 3, oy
                // is 1, so Y = 1 reads rows 1 + dy, that is -1 to 3, and row -1 is skipped.
                const int64_t y = 2 * (oy + Y) + dy - image.yOrigin;
                if (y < 0 || y >= static_cast<int64_t>(image.height)) {
                    continue;
                }
                for (int dx = -2; dx <= 2; ++dx) {
                    const int64_t x = 2 * (ox + X) + dx - image.xOrigin;
                    if (x < 0 || x >= static_cast<int64_t>(image.width)) {
                        continue;
                    }
                    // A pixel with mask 0 is multiplied by zero here, not skipped, so this
                    // reference needs finite pixel values: 0 * NaN would be NaN. The test for NaN
                    // and infinity therefore compares two reductions with each other instead.
                    const S w = S(taps[dx + 2]) * S(mask.at(x, y, 0));
                    for (int k = 0; k < K; ++k) {
                        row[k] += w * S(image.at(x, y, k));
                    }
                    row[K] += w;
                }
                for (int k = 0; k <= K; ++k) {
                    total[k] += S(taps[dy + 2]) * row[k];
                }
            }
            const S a = total[K];
            for (int k = 0; k < K; ++k) {
                // For integer S the division truncates, as the reduction's must. The zero test
                // keeps a window without data from dividing by zero and gives 0 instead.
                out.at(X, Y, k) = a != S(0) ? static_cast<T>(total[k] / a) : T(0);
            }
            // The largest weight is 255 * 256 = 65280, which gives 255, so the value fits an
            // unsigned char. Weights from 1 to 255 would floor to 0 and are raised to 1, which
            // keeps mask 0 reserved for windows without data.
            const long long m = static_cast<long long>(std::floor(static_cast<double>(a) / 256));
            outMask.at(X, Y, 0) = a == S(0) ? 0 : static_cast<unsigned char>(m < 1 ? 1 : m);
        }
    }
}

// S must be the sum type the reduction uses for T. Another floating-point type would round
// differently and break the exact comparison, and a narrower integer could wrap.
template <class T, class S>
void checkAgainstReference(std::mt19937& rng, T lo, T hi) {
    std::uniform_int_distribution<int> size(1, 13);
    // Odd, even and negative origins are needed because truncating and flooring division differ
    // only for negative odd numerators. Sizes down to 1 make windows that are cut on both sides.
    std::uniform_int_distribution<int> origin(-7, 7);
    std::uniform_int_distribution<int> channels(1, 3);
    for (int trial = 0; trial < 60; ++trial) {
        typed_image<T> image(size(rng), size(rng), channels(rng));
        image.xOrigin = origin(rng);
        image.yOrigin = origin(rng);
        fillRandom<T>(image, rng, lo, hi);
        typed_image<unsigned char> mask(image.width, image.height, 1);
        fillRandom<unsigned char>(mask, rng, 0, 255);
        // A third of the mask empty, so that holes and partial windows occur.
        for (size_t y = 0; y < mask.height; ++y) {
            for (size_t x = 0; x < mask.width; ++x) {
                if (rng() % 3 == 0) {
                    mask.at(x, y, 0) = 0;
                }
            }
        }
        typed_image<T> expected;
        typed_image<unsigned char> expectedMask;
        // The reference has to run first, since the next call replaces both `image` and `mask`
        // with their reductions.
        referenceReduce<T, S>(image, mask, expected, expectedMask);
        pyramidReduceMasked(image, mask);
        ASSERT_TRUE(sameImage(image, expected)) << "trial " << trial;
        ASSERT_TRUE(sameImage(mask, expectedMask)) << "trial " << trial;
    }
}

TEST(PyramidReduceMasked, MatchesDirectWindowSumsOnRandomImagesOfEveryType) {
    // One generator runs through all five types, so adding, removing or reordering a call changes
    // the random data of the calls after it.
    std::mt19937 rng(17);
    checkAgainstReference<unsigned char, uint32_t>(rng, 0, 255);
    checkAgainstReference<unsigned short, uint32_t>(rng, 0, 65535);
    checkAgainstReference<unsigned int, uint64_t>(rng, 0, 4294967295u);
    checkAgainstReference<float, float>(rng, -1000.0f, 1000.0f);
    checkAgainstReference<double, double>(rng, -1e6, 1e6);
}

TEST(PyramidReduceMasked, ComputesTheReducedExtentWithTruncatingDivision) {
    struct Case {
        size_t size;
        int64_t origin;
        size_t outSize;
        int64_t outOrigin;
    };
    // Each case reads size, origin, reduced size, reduced origin. For size 4 at -2, the first
    // position is -3 / 2 = -1 and the end is 5 / 2 = 2, so the size is 3. Flooring would start at
    // -2 instead.
    const Case cases[] = {{8, 0, 5, 0}, {5, 3, 4, 1},   {4, -2, 3, -1}, {1, 2, 3, 0},
                          {1, 4, 3, 1}, {3, -1, 3, -1}, {2, -3, 3, -2}};
    for (const Case& c : cases) {
        typed_image<unsigned char> image =
            filledImage<unsigned char>(c.size, c.size, 1, 7, c.origin, c.origin);
        // The mask is built without the image's origin, yet must come back with the image's
        // reduced origin, because it is addressed through the image.
        typed_image<unsigned char> mask = filledImage<unsigned char>(c.size, c.size, 1, 255);
        pyramidReduceMasked(image, mask);
        EXPECT_EQ(image.width, c.outSize) << c.size << " at " << c.origin;
        EXPECT_EQ(image.height, c.outSize);
        EXPECT_EQ(image.xOrigin, c.outOrigin) << c.size << " at " << c.origin;
        EXPECT_EQ(image.yOrigin, c.outOrigin);
        EXPECT_EQ(mask.width, c.outSize);
        EXPECT_EQ(mask.xOrigin, c.outOrigin);
    }
}

TEST(PyramidReduceMasked, SpreadsASinglePixelOverFourOutputsWithTheKernelWeights) {
    typed_image<float> image = filledImage<float>(1, 1, 2, 0.0f);
    image.at(0, 0, 0) = 3.5f;
    image.at(0, 0, 1) = -2.25f;
    typed_image<unsigned char> mask = filledImage<unsigned char>(1, 1, 1, 255);
    pyramidReduceMasked(image, mask);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    // The pixel lies under tap 6 of output 0 and under tap 1 of output 1. The weights are 36 * 255
    // = 9180, 6 * 255 = 1530 and 255; divided by 256 they floor to 35, 5 and 0, and the last is
    // raised to 1.
    const unsigned char expectedMask[2][2] = {{35, 5}, {5, 1}};
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 2; ++x) {
            EXPECT_EQ(image.at(x, y, 0), 3.5f);
            EXPECT_EQ(image.at(x, y, 1), -2.25f);
            EXPECT_EQ(mask.at(x, y, 0), expectedMask[y][x]);
        }
    }
}

TEST(PyramidReduceMasked, KeepsAConstantAndReducesTheFullMaskByTheCutKernel) {
    typed_image<unsigned short> image = filledImage<unsigned short>(8, 8, 1, 1234);
    typed_image<unsigned char> mask = filledImage<unsigned char>(8, 8, 1, 255);
    pyramidReduceMasked(image, mask);
    ASSERT_EQ(image.width, 5u);
    for (size_t y = 0; y < 5; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            EXPECT_EQ(image.at(x, y, 0), 1234);
        }
    }
    struct Case {
        size_t x, y;
        unsigned char mask;
    };
    // Along one axis the taps that fall inside the 8 pixels sum to 11, 16, 16, 15 and 5 for
    // outputs 0 to 4. The mask is the product of both axes times 255 / 256, floored: 11 * 11 * 255
    // / 256 gives 120 at (0, 0), and 5 * 5 * 255 / 256 gives 24 at (4, 4).
    const Case cases[] = {{1, 1, 255}, {2, 1, 255}, {1, 2, 255}, {2, 2, 255}, {0, 0, 120},
                          {1, 0, 175}, {2, 0, 175}, {3, 0, 164}, {4, 0, 54},  {4, 4, 24}};
    for (const Case& c : cases) {
        EXPECT_EQ(mask.at(c.x, c.y, 0), c.mask) << c.x << "," << c.y;
    }
}

TEST(PyramidReduceMasked, WeighsEachPixelByItsMaskAndTruncatesIntegerMeans) {
    typed_image<unsigned char> image(2, 1, 1);
    image.at(0, 0, 0) = 10;
    image.at(1, 0, 0) = 250;
    typed_image<unsigned char> mask(2, 1, 1);
    mask.at(0, 0, 0) = 255;
    mask.at(1, 0, 0) = 85;
    pyramidReduceMasked(image, mask);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    for (size_t y = 0; y < 2; ++y) {
        // Column 0 sees the pixels under taps 6 and 4, so the weights are 1530 and 340 and the
        // mean is 100300 / 1870 = 53.6, truncated to 53. Column 1 has taps 1 and 4: 87550 / 595 =
        // 147.1. The vertical tap cancels in the division, so both rows hold the same values.
        EXPECT_EQ(image.at(0, y, 0), 53);
        EXPECT_EQ(image.at(1, y, 0), 147);
    }
    // Here the vertical tap does count: 6 for row 0 and 1 for row 1. Thus 1870 * 6 / 256 gives 43,
    // while 1870 / 256 gives 7.
    EXPECT_EQ(mask.at(0, 0, 0), 43);
    EXPECT_EQ(mask.at(1, 0, 0), 13);
    EXPECT_EQ(mask.at(0, 1, 0), 7);
    EXPECT_EQ(mask.at(1, 1, 0), 2);
}

TEST(PyramidReduceMasked, IgnoresTheValuesOfPixelsWithMaskZero) {
    // No-data pixels of float rasters often hold NaN or infinities; none may reach the output.
    const float values[] = {1e30f, -7.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    std::mt19937 rng(5);
    typed_image<float> image(9, 7, 3);
    image.xOrigin = -3;
    image.yOrigin = 5;
    fillRandom<float>(image, rng, -5.0f, 5.0f);
    typed_image<unsigned char> mask = filledImage<unsigned char>(9, 7, 1, 200);
    // The hole is one row high, so every window that touches it also finds valid pixels. Its
    // output is a real mean, in which a leaked value would be visible.
    for (size_t x = 2; x < 6; ++x) {
        mask.at(x, 3, 0) = 0;
    }
    mask.at(0, 0, 0) = 0;  // a corner, reached only by border windows
    // The expected result comes from the same reduction with ordinary random values still under
    // the masked pixels. Only the content of those pixels differs between the two runs.
    typed_image<float> expected = deepCopy(image);
    typed_image<unsigned char> expectedMask = deepCopy(mask);
    pyramidReduceMasked(expected, expectedMask);
    for (float value : values) {
        // A fresh copy for each value keeps the original pixels and mask intact, and the loop
        // below still needs the unreduced mask to find the holes.
        typed_image<float> changed = deepCopy(image);
        for (size_t y = 0; y < changed.height; ++y) {
            for (size_t x = 0; x < changed.width; ++x) {
                if (mask.at(x, y, 0) == 0) {
                    for (int k = 0; k < 3; ++k) {
                        changed.at(x, y, k) = value;
                    }
                }
            }
        }
        typed_image<unsigned char> changedMask = deepCopy(mask);
        pyramidReduceMasked(changed, changedMask);
        EXPECT_TRUE(sameImage(changed, expected)) << value;
        EXPECT_TRUE(sameImage(changedMask, expectedMask)) << value;
    }
}

TEST(PyramidReduceMasked, AgreesWithTheRoundedBinomialPyramidInsideTheImage) {
    // With a full mask, an output pixel whose window lies inside the image is the plain 5 x 5
    // binomial mean. pyramidReduceU8 (checked against OpenCV's pyrDown) rounds that mean, so the
    // float reduction of the same 8-bit values, rounded half up, must equal it there.
    std::mt19937 rng(12);
    for (int channels : {1, 3}) {
        const size_t w = 21, h = 15;
        typed_image<unsigned char> u8(w, h, channels);
        fillRandom<unsigned char>(u8, rng, 0, 255);
        typed_image<float> image(w, h, channels);
        for (size_t y = 0; y < h; ++y) {
            for (size_t i = 0; i < w * static_cast<size_t>(channels); ++i) {
                image.row(y)[i] = u8.row(y)[i];
            }
        }
        typed_image<unsigned char> mask = filledImage<unsigned char>(w, h, 1, 255);
        pyramidReduceMasked(image, mask);
        // These are the largest sizes pyramidReduceU8 accepts, 11 x 8 here. The masked reduction
        // yields 12 x 9, but with origin 0 the same index means the same pixel in both.
        const size_t dw = (w + 1) / 2, dh = (h + 1) / 2;
        std::vector<unsigned char> rounded(dw * dh * static_cast<size_t>(channels));
        ASSERT_TRUE(pyramidReduceU8(u8.data, u8.stride, w, h, rounded.data(),
                                    dw * static_cast<size_t>(channels), dw, dh, channels));
        // The bounds keep rows 2y - 2 to 2y + 2 inside the image. Nearer the border the two differ
        // by design: one reflects pixels, the other drops the missing taps.
        for (size_t y = 1; 2 * y + 2 < h; ++y) {
            for (size_t x = 1; 2 * x + 2 < w; ++x) {
                for (int k = 0; k < channels; ++k) {
                    const float mean = image.at(x, y, k);
                    const unsigned char oracle =
                        rounded[(y * dw + x) * static_cast<size_t>(channels) + k];
                    // The comparison can be exact: the largest sum, 255 * 65280 = 16646400, is
                    // below 2^24, so float holds it, and the mean is a multiple of 1/256. Adding
                    // 0.5 and flooring then matches the integer form (v + 128) >> 8.
                    EXPECT_EQ(std::floor(mean + 0.5f), static_cast<float>(oracle))
                        << x << "," << y << "," << k;
                }
            }
        }
    }
}

TEST(PyramidReduceMasked, GivesZeroWhereNoTapHasData) {
    typed_image<double> image = filledImage<double>(6, 6, 2, 42.0, 1, 1);
    typed_image<unsigned char> mask = filledImage<unsigned char>(6, 6, 1, 0);
    mask.at(0, 0, 0) = 255;  // only the top-left corner has data
    pyramidReduceMasked(image, mask);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            // `mask` is already the reduced mask here, so a nonzero value marks an output whose
            // window found the corner pixel. Its weight is at least 4 * 4 * 255 = 4080, giving
            // mask 15.
            const bool reached = mask.at(x, y, 0) != 0;
            EXPECT_EQ(image.at(x, y, 0), reached ? 42.0 : 0.0) << x << "," << y;
            // The corner pixel (level 1, 1) reaches output columns 0 and 1 only.
            EXPECT_EQ(reached, x <= 1 && y <= 1) << x << "," << y;
        }
    }
}

TEST(PyramidReduceMasked, EqualsOpenCvPyrDownInsideAFullyMaskedImage) {
#ifndef ORB_HAVE_OPENCV_IMGPROC
    GTEST_SKIP() << "OpenCV imgproc is not installed; cv::pyrDown serves as the oracle here";
#else
    // Integer values keep every sum exact, so where the 5 x 5 window lies inside the image (and
    // the border rules do not matter) the two reductions must agree bit for bit.
    std::mt19937 rng(27);
    for (int channels : {1, 3}) {
        const int w = 23, h = 16;
        typed_image<float> image(w, h, channels);
        for (size_t y = 0; y < image.height; ++y) {
            for (size_t i = 0; i < image.width * static_cast<size_t>(channels); ++i) {
                image.row(y)[i] = static_cast<float>(rng() % 256);
            }
        }
        // Taken before the masked call, which replaces `image`.
        const typed_image<float> expected = opencv_oracle::pyrDown(image);
        typed_image<unsigned char> mask = filledImage<unsigned char>(w, h, 1, 255);
        pyramidReduceMasked(image, mask);
        for (int y = 1; 2 * y + 2 < h; ++y) {
            for (int x = 1; 2 * x + 2 < w; ++x) {
                for (int k = 0; k < channels; ++k) {
                    EXPECT_EQ(image.at(x, y, k), expected.at(x, y, k)) << x << "," << y << "," << k;
                }
            }
        }
    }
#endif
}

TEST(PyramidReduceMasked, ReducesTheLargestSixteenBitValuesWithoutOverflow) {
    // A full window sums to 65535 * 65280 = 4278124800, just under 2^32 = 4294967296 but beyond a
    // signed 32-bit integer. A wrapped sum would no longer divide back to 65535.
    typed_image<unsigned short> image = filledImage<unsigned short>(11, 9, 3, 65535, 3, -4);
    typed_image<unsigned char> mask = filledImage<unsigned char>(11, 9, 1, 255);
    pyramidReduceMasked(image, mask);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t i = 0; i < image.width * 3; ++i) {
            EXPECT_EQ(image.row(y)[i], 65535);
        }
    }
}

TEST(PyramidReduceMasked, ReducesAnUntypedImageKeepingItsDataTypeAndClearingRoles) {
    typed_image<unsigned int> typed = filledImage<unsigned int>(4, 4, 3, 4000000000u, -2, -2);
    typed.R = 0;
    typed.G = 1;
    typed.B = 2;
    Image image(typed);
    typed_image<unsigned char> mask = filledImage<unsigned char>(4, 4, 1, 255);
    pyramidReduceMasked(image, mask);
    EXPECT_EQ(image.dataType, ImageDataType::U32);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.xOrigin, -1);
    // The stride of an untyped Image counts bytes: 3 pixels of 3 channels in dense rows.
    EXPECT_EQ(image.stride, 3 * 3 * sizeof(unsigned int));
    EXPECT_EQ(image.R, -1);
    EXPECT_EQ(image.B, -1);
    typed_image<unsigned int> view(image);
    EXPECT_EQ(view.at(1, 1, 2), 4000000000u);
    // The caller's typed image still shares the old block, untouched.
    EXPECT_EQ(typed.width, 4u);
    EXPECT_EQ(typed.at(0, 0, 0), 4000000000u);
}

TEST(PyramidReduceMasked, LeavesImagesWithoutDataOrUsableMaskUnchanged) {
    // Untyped image without data.
    Image none;
    typed_image<unsigned char> mask = filledImage<unsigned char>(2, 2, 1, 255);
    pyramidReduceMasked(none, mask);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(mask.width, 2u);

    // A mask without data, a mask smaller than the image, and a two-channel mask.
    typed_image<float> image = filledImage<float>(4, 4, 1, 1.0f);
    // A completed reduction installs a new pixel block, so an unchanged pointer shows that the
    // call was refused.
    const void* block = image.data;
    typed_image<unsigned char> noMask;
    pyramidReduceMasked(image, noMask);
    EXPECT_EQ(image.data, block);
    typed_image<unsigned char> small = filledImage<unsigned char>(3, 4, 1, 255);
    pyramidReduceMasked(image, small);
    EXPECT_EQ(image.data, block);
    EXPECT_EQ(small.width, 3u);
    typed_image<unsigned char> twoChannels = filledImage<unsigned char>(4, 4, 2, 255);
    pyramidReduceMasked(image, twoChannels);
    EXPECT_EQ(image.data, block);
    EXPECT_EQ(image.width, 4u);

    // An untyped image of a data type without a typed kernel (signed 16-bit).
    Image signedImage(filledImage<unsigned short>(4, 4, 1, 9));
    // Only the type tag changes and the pixel block stays as it was. That is enough to reach the
    // default branch of the dispatch, which must leave the mask alone as well.
    signedImage.dataType = ImageDataType::S16;
    const void* signedBlock = signedImage.data;
    typed_image<unsigned char> fullMask = filledImage<unsigned char>(4, 4, 1, 255);
    pyramidReduceMasked(signedImage, fullMask);
    EXPECT_EQ(signedImage.data, signedBlock);
    EXPECT_EQ(signedImage.width, 4u);
    EXPECT_EQ(fullMask.width, 4u);
}

TEST(PyramidReduceMasked, ReportsAnUnallocatableReductionBeforeChangingAnything) {
    // A region far too wide for its reduction to be allocated; its pixels are never read.
    float pixel = 1.0f;
    unsigned char maskByte = 255;
    typed_image<float> image;
    // 2^62 is still positive as int64_t, and the stride of 3 * 2^62 below still fits a 64-bit
    // size_t. The reduced width is 2^61 + 1 pixels, far beyond any memory.
    image.width = size_t{1} << 62;
    image.height = 1;
    image.channels = 3;
    image.stride = image.width * 3;
    image.data = &pixel;
    typed_image<unsigned char> mask;
    // The mask matches the image in size and has one channel, so the call passes the checks on its
    // arguments and gets as far as allocating. A mismatch would make it return quietly and the
    // expected exception would not come.
    mask.width = image.width;
    mask.height = 1;
    mask.channels = 1;
    mask.stride = mask.width;
    mask.data = &maskByte;
    EXPECT_THROW(pyramidReduceMasked(image, mask), std::bad_alloc);
    // Both images must still describe the local variables after the exception. This holds only if
    // the arguments are replaced after every allocation has succeeded.
    EXPECT_EQ(image.data, &pixel);
    EXPECT_EQ(image.width, size_t{1} << 62);
    EXPECT_EQ(mask.data, &maskByte);
    EXPECT_EQ(pixel, 1.0f);
}

}  // namespace pyramid_reduce_test

}  // namespace orb
