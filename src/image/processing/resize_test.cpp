/*
 * Tests the resize functions by comparing pixels with hand-worked numbers, direct evaluations of
 * the documented formulas, and stored OpenCV results. Helpers run one random raster through the
 * plain loops (feature mask 0) and through the vector paths, then require identical buffers,
 * padding included. The plain result is therefore the reference, and where a formula is checked as
 * well, checking one buffer covers the others. Random sources come from generators with fixed
 * seeds that are passed by reference, so the order of calls decides which pixels each case gets.
 * The later tests cover strides, channel roles, empty results, box fitting and dispatch on the
 * data type tag.
 */
#include "image/processing/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/testing/resize_test_support.h"

namespace orb {

using resample_test::imageOf;
using resample_test::pixels;
using resample_test::randomImage;

namespace resize_test {

// The exact area average of a box resize, in double precision: every output pixel is the mean of
// the source over its footprint [dx W/w, (dx + 1) W/w) x [dy H/h, (dy + 1) H/h), each source
// pixel weighted by its overlap with the footprint.
template <class T>
std::vector<double> exactAreaAverage(const typed_image<T>& src, size_t w, size_t h) {
    const int ch = src.channels;
    // Source pixels per output pixel on each axis, also the side lengths of a footprint. 3 pixels
    // to 2 gives 1.5, so the footprints are [0, 1.5) and [1.5, 3).
    const double sx = double(src.width) / double(w);
    const double sy = double(src.height) / double(h);
    std::vector<double> out(w * h * size_t(ch), 0.0);
    // Length shared by two intervals. Disjoint intervals would give a negative difference, which
    // the clamp turns into weight 0.
    auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (size_t dy = 0; dy < h; ++dy) {
        for (size_t dx = 0; dx < w; ++dx) {
            for (size_t y = 0; y < src.height; ++y) {
                const double oy = overlap(dy * sy, (dy + 1) * sy, double(y), double(y) + 1);
                // Rows outside the footprint add nothing, so their columns are skipped. This only
                // saves time; the sums would be the same without it.
                if (oy == 0) {
                    continue;
                }
                for (size_t x = 0; x < src.width; ++x) {
                    const double ox = overlap(dx * sx, (dx + 1) * sx, double(x), double(x) + 1);
                    for (int c = 0; c < ch; ++c) {
                        // Dividing by the footprint's area makes the weights of one output pixel
                        // add up to 1. For {0, 30, 60} to width 2, the first pixel is (1 * 0 + 0.5
                        // * 30) / 1.5 = 10 and the second (0.5 * 30 + 1 * 60) / 1.5 = 50.
                        out[(dy * w + dx) * size_t(ch) + size_t(c)] +=
                            ox * oy * double(src.at(x, y, c)) / (sx * sy);
                    }
                }
            }
        }
    }
    return out;
}

// Halves rows [first, last) of a random padded raster with the plain, the SSSE3 (mask without
// kCpuAvx) and, where the processor has it, the AVX-512 path (the pads of the destination and the
// rows outside the range hold a marker that must survive) and checks that all agree element by
// element and with (sum >> 2).
template <class T>
void expectHalvingPathsAgree(size_t dstWidth, size_t dstHeight, int ch, size_t first, size_t last,
                             std::mt19937& rng, double lo, double hi) {
    const size_t n = dstWidth * size_t(ch);
    // One column and one row more than the halving needs, so a path that steps by the source width
    // in place of the stride, or reads the spare column, gives different values.
    const auto src = randomImage<T>(2 * dstWidth + 1, 2 * dstHeight + 1, ch, rng, lo, hi);
    const size_t dstStride = n + 5;
    const T marker = T(0x5a);
    // The copies are taken while plain still holds nothing but markers, so all three buffers start
    // equal and any later difference comes from the halving calls.
    std::vector<T> plain(dstStride * dstHeight, marker), vector(plain), wide(plain);
    halveRowsExact<T>(src.data, src.stride, plain.data(), dstStride, dstWidth, first, last, ch, 0);
    halveRowsExact<T>(src.data, src.stride, vector.data(), dstStride, dstWidth, first, last, ch,
                      cpuFeatures() & ~kCpuAvx);
    // Compares the whole buffers, pads and untouched rows included. A failed ASSERT_EQ returns
    // from this helper only; the calling test goes on with its next size.
    ASSERT_EQ(plain, vector) << "width " << dstWidth << ", " << ch << " channels";
    halveRowsExact<T>(src.data, src.stride, wide.data(), dstStride, dstWidth, first, last, ch,
                      cpuFeatures());
    ASSERT_EQ(plain, wide) << "width " << dstWidth << ", " << ch << " channels, widest vectors";
    // Checks the definition on one buffer; the two comparisons above carry the result over to the
    // plain and the widest path.
    for (size_t y = 0; y < dstHeight; ++y) {
        for (size_t e = 0; e < dstStride; ++e) {
            const size_t dx = e / size_t(ch), c = e % size_t(ch);
            T want = marker;
            if (y >= first && y < last && e < n) {
                // The four samples are added in 32 bits because four 16-bit maxima make 262140.
                // The shift truncates: 1 + 2 + 3 + 5 = 11 gives 2, not 3.
                want =
                    T((uint32_t(src.at(2 * dx, 2 * y, int(c))) + src.at(2 * dx + 1, 2 * y, int(c)) +
                       src.at(2 * dx, 2 * y + 1, int(c)) + src.at(2 * dx + 1, 2 * y + 1, int(c))) >>
                      2);
            }
            ASSERT_EQ(vector[y * dstStride + e], want) << "row " << y << ", element " << e;
        }
    }
}

// An empty result must also carry the tag None, so callers that pass an image with another tag
// check that the tag is not copied through.
void expectEmpty(const Image& image) {
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.dataType, ImageDataType::None);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.channels, 0);
}

TEST(ResizeImage, ReproducesTheWorkedEightBitExamples) {
    struct Case {
        size_t srcW, srcH;
        std::vector<unsigned char> src;
        size_t dstW, dstH;
        std::vector<unsigned char> expected;
    };
    // Fractional shrinking weights the shared pixel by its parts: 5 to 2 has footprints of 2.5
    // pixels, so (0 + 10 + 0.5 * 20) / 2.5 = 8 and (0.5 * 20 + 30 + 40) / 2.5 = 32. In the last
    // case each output row is the mean of two source rows, 10 and 20 to 15, 30 and 50 to 40.
    const Case kCases[] = {
        {2, 2, {1, 2, 3, 4}, 1, 1, {2}},  // the mean 2.5, truncated
        {3, 1, {0, 30, 60}, 2, 1, {10, 50}},
        {5, 1, {0, 10, 20, 30, 40}, 2, 1, {8, 32}},
        {2, 1, {0, 100}, 4, 1, {0, 0, 100, 100}},  // whole-factor enlargement replicates
        {2, 1, {0, 100}, 3, 1, {0, 50, 100}},
        // 99: single-precision weights give 99.99999, truncated.
        {3, 1, {100, 200, 50}, 5, 1, {100, 133, 200, 99, 50}},
        // The width grows, so the linear path blends two source rows per output row.
        {1, 4, {10, 20, 30, 50}, 2, 2, {15, 15, 40, 40}},
    };
    for (const Case& c : kCases) {
        const auto src = imageOf<unsigned char>(c.srcW, c.srcH, 1, c.src);
        const auto out = resizeU8(src, c.dstW, c.dstH);
        ASSERT_EQ(out.width, c.dstW);
        ASSERT_EQ(out.height, c.dstH);
        EXPECT_EQ(pixels(out), c.expected) << c.srcW << "x" << c.srcH << " -> " << c.dstW;
    }
}

TEST(ResizeImage, InterpolatesThirtyTwoBitValuesBetweenTheirNeighbours) {
    // The values fall from left to right on purpose: 100 - 200 taken in unsigned arithmetic would
    // wrap, while the right middle value is 150.
    const auto src = imageOf<unsigned int>(2, 1, 1, {200, 100});
    EXPECT_EQ(pixels(resizeU32(src, 3, 1)), (std::vector<unsigned int>{200, 150, 100}));
}

TEST(ResizeImage, CopiesIntegerImagesExactlyAtTheSameSize) {
    std::mt19937 rng(1);
    const auto u8 = resample_test::randomImage<unsigned char>(7, 5, 3, rng, 0, 255);
    // Equal sizes count as a whole factor of 1, so each block is a single pixel and its mean must
    // be that pixel.
    EXPECT_EQ(pixels(resizeU8(u8, 7, 5)), pixels(u8));
    const auto u16 = resample_test::randomImage<unsigned short>(7, 5, 2, rng, 0, 65535);
    EXPECT_EQ(pixels(resizeU16(u16, 7, 5)), pixels(u16));
    // Values above 2^24 would change in single precision; they must come back unchanged.
    auto u32 = resample_test::randomImage<unsigned int>(7, 5, 1, rng, 16777217.0, 4294967295.0);
    // None of these three fits a float: the first two would round to 4294967296 and the third to
    // 16777216. Setting them by hand makes sure the hard values occur whatever the generator
    // yields.
    u32.data[0] = 4294967295u;
    u32.data[1] = 4294967168u;
    u32.data[2] = 16777217u;
    EXPECT_EQ(pixels(resizeU32(u32, 7, 5)), pixels(u32));
}

TEST(HalveRowsExact, GivesTheSameResultOnThePlainAndTheVectorPath) {
    if ((cpuFeatures() & kCpuSsse3) == 0) {
        GTEST_SKIP() << "no SSSE3 on this processor: only the plain path exists";
    }
    std::mt19937 rng(21);
    // Widths below, at and around the vector steps (8, 12, 16, 24 elements; 15, 16, 30, 32 for
    // AVX-512) and odd ones.
    for (size_t w : {1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 15,
                     16, 17, 20, 21, 23, 24, 25, 31, 32, 33, 64, 65, 101}) {
        for (int ch = 1; ch <= 4; ++ch) {
            expectHalvingPathsAgree<unsigned char>(w, 5, ch, 0, 5, rng, 0, 255);
            // Rows 1 to 3 only, so the first and last rows must keep their markers. Values of 250
            // and more bring the sums close to 1020, far beyond 8 bits.
            expectHalvingPathsAgree<unsigned char>(w, 5, ch, 1, 4, rng, 250, 255);
            expectHalvingPathsAgree<unsigned short>(w, 5, ch, 0, 5, rng, 0, 65535);
            expectHalvingPathsAgree<unsigned short>(w, 5, ch, 2, 3, rng, 65500, 65535);
            // The range straddles 32768, where a 16-bit value read as signed turns negative, so a
            // signed step in a vector path would show.
            expectHalvingPathsAgree<unsigned short>(w, 3, ch, 0, 3, rng, 32760, 32775);
        }
    }
}

// Resamples a random padded raster with the plain path (mask 0) and the vector paths of this
// processor and expects the same elements.
template <class T>
void expectResamplePathsAgree(size_t w, size_t h, int ch, size_t dw, size_t dh, std::mt19937& rng,
                              double lo, double hi) {
    // Only w of the w + 3 columns are passed on as the width, so the row length and the stride
    // differ and the three extra pixels must not influence the result.
    const auto src = randomImage<T>(w + 3, h, ch, rng, lo, hi);  // 3 pad pixels per row
    // Three spare elements per destination row. They start as 7 in every buffer, so a path that
    // writes past the row's end shows up in the whole-buffer comparison.
    const size_t dstStride = dw * size_t(ch) + 3;
    std::vector<T> plain(dstStride * dh, T(7)), vector(plain);
    resampleArea<T>(src.data, src.stride, w, h, plain.data(), dstStride, dw, dh, ch, 0);
    resampleArea<T>(src.data, src.stride, w, h, vector.data(), dstStride, dw, dh, ch,
                    cpuFeatures());
    ASSERT_EQ(plain, vector) << w << " x " << h << " to " << dw << " x " << dh << ", " << ch
                             << " channels";
    // The SSE2 forms alone as well, where the processor would choose AVX ones.
    std::vector<T> sse2(plain.size(), T(7));
    // Clearing only kCpuAvx keeps the other feature bits. On a processor without AVX this repeats
    // the previous call.
    resampleArea<T>(src.data, src.stride, w, h, sse2.data(), dstStride, dw, dh, ch,
                    cpuFeatures() & ~kCpuAvx);
    ASSERT_EQ(plain, sse2) << w << " x " << h << " to " << dw << " x " << dh << ", " << ch
                           << " channels, SSE2 only";
}

TEST(ResizeImage, GivesTheSameResultOnThePlainAndTheVectorPaths) {
    if ((cpuFeatures() & kCpuSse2) == 0) {
        GTEST_SKIP() << "no SSE2 on this processor: only the plain path exists";
    }
    std::mt19937 rng(22);
    // Enlargements in one or both directions (the linear path), fractional shrinks (the area
    // path), odd and tiny sizes, and a whole-factor enlargement.
    const size_t sizes[][4] = {{1, 1, 3, 2},     {2, 2, 3, 5},     {3, 2, 7, 3},   {5, 3, 6, 4},
                               {7, 5, 20, 13},   {17, 9, 19, 10},  {33, 7, 35, 6}, {13, 11, 26, 22},
                               {101, 9, 111, 9}, {60, 40, 66, 44}, {9, 31, 4, 40}, {29, 17, 11, 7},
                               {3, 3, 2, 2},     {7, 5, 3, 3},     {33, 7, 10, 3}, {101, 9, 31, 4},
                               {64, 40, 19, 13}, {23, 21, 22, 20}};
    for (const auto& z : sizes) {
        for (int ch = 1; ch <= 4; ++ch) {
            expectResamplePathsAgree<unsigned char>(z[0], z[1], ch, z[2], z[3], rng, 0, 255);
            // A narrow range at the top of the type keeps every blend near the maximum, where an
            // overflow or a different clamp between paths would show.
            expectResamplePathsAgree<unsigned char>(z[0], z[1], ch, z[2], z[3], rng, 240, 255);
            expectResamplePathsAgree<unsigned short>(z[0], z[1], ch, z[2], z[3], rng, 0, 65535);
            expectResamplePathsAgree<unsigned short>(z[0], z[1], ch, z[2], z[3], rng, 65000, 65535);
        }
    }
}

TEST(BlockMeanRowsExact, GivesTheDefinitionOnThePlainAndTheVectorPath) {
    // Every factor up to the exact-sum limit's typical ones, one to five channels, widths that
    // leave the vector loop no pixel, one, or many, and extreme values (the packing of the
    // vector path must keep 0 and the type's maximum). Rows [1, dh) only: row 0 stays as it was.
    std::mt19937 rng(27);
    // The first argument only carries the element type, which decltype recovers, so one lambda
    // serves both types. It has to return void because ASSERT_EQ leaves it with a plain return.
    const auto run = [&](auto zero, double lo, double hi) {
        using T = decltype(zero);
        for (size_t fx : {1, 2, 3, 4, 5, 8}) {
            for (size_t fy : {1, 2, 3, 4, 5, 7, 15}) {
                // From 2^24 on the function writes nothing, so the formula below would not apply.
                // For 16-bit elements 256 source pixels per block still fit: 256 * 65535 =
                // 16776960, below 16777216.
                if (double(fx) * double(fy) * std::numeric_limits<T>::max() >= 16777216.0) {
                    continue;
                }
                for (int ch = 1; ch <= 5; ++ch) {
                    for (size_t dw : {1, 2, 5, 17}) {
                        const size_t dh = 3;
                        // The spare column makes a source row longer than the dw * fx pixels in
                        // use, so the block rows have to be found through the stride.
                        const auto src =
                            resample_test::randomImage<T>(dw * fx + 1, dh * fy, ch, rng, lo, hi);
                        const size_t n = dw * size_t(ch);
                        // One 32-bit sum for each source element of a used row. Both calls below
                        // can share it because they run one after the other.
                        std::vector<uint32_t> scratch(dw * fx * size_t(ch));
                        std::vector<T> plain(n * dh, T(7)), vector(n * dh, T(7));
                        blockMeanRowsExact<T>(src.data, src.stride, plain.data(), n, dw, 1, dh, fx,
                                              fy, ch, scratch.data(), 0);
                        blockMeanRowsExact<T>(src.data, src.stride, vector.data(), n, dw, 1, dh, fx,
                                              fy, ch, scratch.data(), cpuFeatures());
                        const std::string what = std::to_string(fx) + " x " + std::to_string(fy) +
                                                 ", " + std::to_string(ch) + " channels, width " +
                                                 std::to_string(dw);
                        ASSERT_EQ(plain, vector) << what;
                        // Row 0 lies outside the range and must still hold the 7 it was filled
                        // with. Checking plain is enough, since vector was just found equal.
                        for (size_t e = 0; e < n; ++e) {
                            ASSERT_EQ(plain[e], T(7)) << what;
                        }
                        // Repeats the documented float steps, reciprocal first and then product.
                        // An integer division could differ by one where the rounded product lands
                        // just under a whole number.
                        const float scale = 1.0f / float(fx * fy);
                        for (size_t y = 1; y < dh; ++y) {
                            for (size_t x = 0; x < dw; ++x) {
                                for (int c = 0; c < ch; ++c) {
                                    uint32_t sum = 0;
                                    for (size_t j = 0; j < fy; ++j) {
                                        for (size_t i = 0; i < fx; ++i) {
                                            sum += src.at(x * fx + i, y * fy + j, c);
                                        }
                                    }
                                    // The sum is below 2^24, so its conversion to float is exact
                                    // and only the scale and the product round before the
                                    // truncation.
                                    ASSERT_EQ(plain[y * n + x * size_t(ch) + size_t(c)],
                                              T(float(sum) * scale))
                                        << what;
                                }
                            }
                        }
                    }
                }
            }
        }
    };
    // For each type, the full range first, then only the two highest values, which push the block
    // sums to their upper end. The last run uses 0 and 1, where truncation matters most: three
    // ones in a 2 x 2 block give 0.75 and so 0.
    run((unsigned char)0, 0, 255);
    run((unsigned char)0, 254, 255);
    run((unsigned short)0, 0, 65535);
    run((unsigned short)0, 65534, 65535);
    run((unsigned short)0, 0, 1);
}

TEST(ResizeImage, RoundsDoubleImagesToSinglePrecision) {
    const auto src = imageOf<double>(2, 1, 1, {0.1, 1.0 / 3.0});
    const auto out = resizeF64(src, 2, 1);
    // Exact equality is meant: 0.1f widened to double differs from 0.1, so a result worked in
    // double precision would fail here.
    EXPECT_EQ(out.data[0], double(0.1f));
    EXPECT_EQ(out.data[1], double(float(1.0 / 3.0)));
}

TEST(ResizeImage, KeepsThirtyTwoBitValuesExactAndInRangeOnEveryPath) {
    // Whole-factor mean of large values: an exact integer mean, truncated.
    const auto pair = imageOf<unsigned int>(2, 1, 1, {4294967295u, 4294967293u});
    // The two values add up to 8589934588, which needs more than 32 bits; half of it is exactly
    // 4294967294.
    EXPECT_EQ(pixels(resizeU32(pair, 1, 1)), (std::vector<unsigned int>{4294967294u}));
    // Enlargement of the largest value: single precision would round it up to 2^32, which no
    // 32-bit result can hold.
    const auto top = imageOf<unsigned int>(2, 1, 1, {4294967295u, 4294967295u});
    EXPECT_EQ(pixels(resizeU32(top, 5, 1)), std::vector<unsigned int>(5, 4294967295u));
    // Both values are odd and above 2^24, so neither exists as a float. Doubling the width must
    // replicate them bit for bit.
    const auto odd = imageOf<unsigned int>(2, 1, 1, {16777217u, 16777219u});
    EXPECT_EQ(pixels(resizeU32(odd, 4, 1)),
              (std::vector<unsigned int>{16777217u, 16777217u, 16777219u, 16777219u}));
    // Area path: within one unit of the exact average, never wrapped around.
    std::mt19937 rng(5);
    const auto big = resample_test::randomImage<unsigned int>(7, 5, 1, rng, 4e9, 4294967295.0);
    const auto out = resizeU32(big, 3, 2);
    const auto exact = exactAreaAverage(big, 3, 2);
    for (size_t i = 0; i < exact.size(); ++i) {
        // The tolerance of 2 covers dropped slivers and truncation, while a wrapped result would
        // be off by billions.
        EXPECT_NEAR(double(out.data[i]), exact[i], 2.0) << i;
    }
}

TEST(ResizeImage, ShrinksByFractionsToTheExactAreaAverage) {
    std::mt19937 rng(2);
    struct Case {
        size_t srcW, srcH, dstW, dstH;
        int ch;
    };
    // The set includes shrinking in height only (9 x 7 to 9 x 2), in width only (31 x 5 to 4 x 5),
    // and by a large ratio, 100 to 7, or about 14.3 source pixels per output pixel.
    const Case kCases[] = {{37, 23, 15, 11, 3},
                           {10, 10, 3, 3, 1},
                           {9, 7, 9, 2, 2},
                           {31, 5, 4, 5, 4},
                           {100, 3, 7, 2, 1}};
    for (const Case& c : kCases) {
        const auto src = resample_test::randomImage<float>(c.srcW, c.srcH, c.ch, rng, 0, 255);
        const auto out = resizeF32(src, c.dstW, c.dstH);
        const auto exact = exactAreaAverage(src, c.dstW, c.dstH);
        const auto got = pixels(out);
        ASSERT_EQ(got.size(), exact.size());
        double sumErr = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // Partial pixels below 0.001 are dropped: at most 0.001 px of weight per side.
            EXPECT_NEAR(got[i], exact[i], 0.3) << c.srcW << "->" << c.dstW << " at " << i;
            sumErr += std::fabs(got[i] - exact[i]);
        }
        // The limit per element leaves room for single dropped slivers. This much tighter limit on
        // the mean error catches a small bias shared by all pixels.
        EXPECT_LT(sumErr / double(got.size()), 0.02);
    }
}

// Fixtures: cv2.resize of the float test picture (resize_test_support.h) with
// interpolation=cv2.INTER_AREA, OpenCV 4.6 (python3-opencv), written with ndarray.tofile as
// testdata/resample/area_37x23x3_to_<w>x<h>.f32. OpenCV's INTER_AREA follows the same rules for
// whole factors, fractional shrinking and (in either growing direction) area-weighted linear
// blending; it forms its scale factors in double precision, hence the small tolerance.
TEST(ResizeImage, MatchesOpenCvAreaResizeOfFloatImages) {
    const auto src = resample_test::pictureF32(37, 23, 3);
    // In order: shrinking by fractions, growing both ways, growing in width while shrinking in
    // height, the unchanged size, and shrinking in width only.
    const std::pair<size_t, size_t> kSizes[] = {{15, 11}, {50, 40}, {60, 20}, {37, 23}, {12, 23}};
    for (auto [w, h] : kSizes) {
        const std::string name =
            "area_37x23x3_to_" + std::to_string(w) + "x" + std::to_string(h) + ".f32";
        const auto expected = resample_test::loadFixture<float>(name);
        // Has to stop the test here, because the loop below indexes expected by the element count
        // of the resized image.
        ASSERT_EQ(expected.size(), w * h * 3) << "missing or short fixture " << name;
        const auto got = pixels(resizeF32(src, w, h));
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 2e-3) << name << " element " << i;
        }
    }
}

TEST(ResizeImage, ReadsSourcesThroughTheirStride) {
    std::mt19937 rng(3);
    const auto big = resample_test::randomImage<unsigned short>(20, 9, 2, rng, 0, 65535);
    // A 13 x 7 window at (4, 1) of the larger raster.
    typed_image<unsigned short> view = big;
    view.width = 13;
    view.height = 7;
    // Moves the start down one row and right by four pixels of two channels, 8 elements. The
    // stride stays that of the 20-pixel raster, so consecutive window rows are not adjacent in
    // memory.
    view.data = big.data + 1 * big.stride + 4 * 2;
    view.xOrigin = 4;
    view.yOrigin = 1;
    typed_image<unsigned short> packed(13, 7, 2);
    for (size_t y = 0; y < 7; ++y) {
        // 26 elements are 13 pixels of two channels. The copy holds the same pixels as the window
        // and serves as the reference.
        std::copy(view.row(y), view.row(y) + 26, packed.row(y));
    }
    // The sizes reach each kind of resampling through the window: a fractional shrink, a doubled
    // width, an unchanged size, and growth in width with a shrinking height.
    for (auto [w, h] : {std::pair<size_t, size_t>{5, 3}, {26, 7}, {13, 7}, {30, 2}}) {
        const auto a = resizeU16(view, w, h);
        EXPECT_EQ(pixels(a), pixels(resizeU16(packed, w, h)));
        // The result is packed and starts at (0, 0), although the view has a wider stride and the
        // origin (4, 1).
        EXPECT_EQ(a.stride, w * 2);
        EXPECT_EQ(a.xOrigin, 0);
        EXPECT_EQ(a.yOrigin, 0);
    }
}

TEST(ResizeImage, KeepsOnlyTheRolesValidForTheChannelCount) {
    auto src = imageOf<unsigned char>(4, 4, 3, std::vector<unsigned char>(48, 7));
    src.R = 0;
    src.G = 1;
    src.B = 2;
    src.A = 3;  // not a channel of a three-channel image
    // Well out of range as well, so both the first invalid index (3) and one further away must
    // become -1.
    src.Z = 5;
    const auto out = resizeU8(src, 2, 2);
    EXPECT_EQ(out.R, 0);
    EXPECT_EQ(out.G, 1);
    EXPECT_EQ(out.B, 2);
    EXPECT_EQ(out.A, -1);
    EXPECT_EQ(out.I, -1);
    EXPECT_EQ(out.Z, -1);
    EXPECT_EQ(pixels(out), std::vector<unsigned char>(12, 7));
}

TEST(ResizeImage, GivesTheEmptyImageForMissingDataOrZeroSizes) {
    const auto src = imageOf<float>(3, 3, 1, std::vector<float>(9, 1.0f));
    EXPECT_TRUE(resizeF32(typed_image<float>(), 2, 2).empty());
    EXPECT_TRUE(resizeF32(src, 0, 2).empty());
    EXPECT_TRUE(resizeF32(src, 2, 0).empty());
    typed_image<float> noRows(3, 0, 1);  // a data block but no rows
    EXPECT_TRUE(resizeF32(noRows, 2, 2).empty());
}

TEST(ResizeImage, ThrowsBadAllocForASizeFromANegativeNumber) {
    const auto src = imageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
    // Converted to size_t, -5 becomes a value just below the type's maximum, so the byte count
    // overflows and the allocation must throw instead of wrapping to a small block.
    EXPECT_THROW(resizeU8(src, size_t(-5), 4), std::bad_alloc);
}

TEST(ResizeImageToFit, FitsTheBoxKeepingTheAspectRatioWithoutEnlarging) {
    struct Case {
        size_t w, h, bw, bh, fw, fh;
    };
    // 4000 x 3000 in 200 x 200: 200 * 4000 is not below 200 * 3000, so the height comes first, 200
    // * 3000 / 4000 = 150, then the width 4000 * 150 / 3000 = 200. For 100 x 50 the box would
    // allow a height of 100, but the limit to the source keeps 50.
    const Case kCases[] = {{4000, 3000, 200, 200, 200, 150},
                           {3000, 4000, 200, 200, 150, 200},
                           {100, 50, 200, 200, 100, 50},
                           {10000, 10, 100, 100, 0, 0},
                           {640, 480, 192, 192, 192, 144}};
    for (const Case& c : kCases) {
        // Starting at 99 shows whether both outputs are really written, above all in the case that
        // expects 0 x 0.
        size_t fw = 99, fh = 99;
        fittedSize(c.w, c.h, c.bw, c.bh, fw, fh);
        EXPECT_EQ(fw, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(fh, c.fh) << c.w << "x" << c.h;
    }
    std::mt19937 rng(4);
    const auto src = resample_test::randomImage<unsigned char>(100, 50, 1, rng, 0, 255);
    const auto copy = resizeToFitU8(src, 200, 200);
    EXPECT_EQ(copy.width, 100u);
    EXPECT_EQ(copy.height, 50u);
    EXPECT_EQ(pixels(copy), pixels(src));
    // 40 x 30 fits as 20 x 15, a whole factor of 2. The constant 2.5 is exact in single precision,
    // so the results can be compared for equality.
    const auto small =
        resizeToFitF64(imageOf<double>(40, 30, 1, std::vector<double>(1200, 2.5)), 20, 20);
    EXPECT_EQ(small.width, 20u);
    EXPECT_EQ(small.height, 15u);
    EXPECT_EQ(pixels(small), std::vector<double>(300, 2.5));
    EXPECT_TRUE(resizeToFitU16(typed_image<unsigned short>(), 5, 5).empty());
    // A box of width 0 fits the image to 0 x 0, and a zero target size gives the empty image.
    EXPECT_TRUE(resizeToFitU32(imageOf<unsigned int>(2, 2, 1, {1, 2, 3, 4}), 0, 5).empty());
}

TEST(DownscaleImage, AveragesWholeBlocksAndIgnoresTheRemainders) {
    std::mt19937 rng(6);
    // 1001 is one more than a multiple of 10, so 1001 / 10 = 100 leaves one column and one row
    // over that must not enter any mean.
    const auto src = resample_test::randomImage<unsigned char>(1001, 1001, 1, rng, 0, 255);
    const auto out = downscaleByFactor(src, 10);
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 100u);
    for (size_t y = 0; y < 100; y += 7) {
        for (size_t x = 0; x < 100; x += 3) {
            unsigned sum = 0;
            for (size_t j = 0; j < 10; ++j) {
                for (size_t i = 0; i < 10; ++i) {
                    sum += src.at(x * 10 + i, y * 10 + j, 0);
                }
            }
            // Block sums reach at most 25500. A whole mean also survives multiplication by the
            // single-precision 0.01: that factor is too small by about 2 parts in 10^8, less than
            // half a float step, so the product rounds back to the whole number.
            EXPECT_EQ(out.at(x, y, 0), sum / 100) << x << "," << y;
        }
    }
    EXPECT_EQ(pixels(downscaleByFactor(src, 1)), pixels(src));
}

TEST(DownscaleImage, GivesTheEmptyImageForAnUnusableFactor) {
    const auto src = imageOf<float>(4, 3, 1, std::vector<float>(12, 1.0f));
    // For the 4 x 3 source, factor 4 still fits the width but not the height, and one side being
    // too small is enough for the empty image.
    for (int factor : {0, -2, 4, 1000}) {
        EXPECT_TRUE(downscaleByFactorFloat(src, factor).empty()) << factor;
    }
    EXPECT_EQ(downscaleByFactorFloat(src, 3).width, 1u);
    // The sum 11 over four pixels is 2.75: the integer types truncate it to 2, while double keeps
    // it, since 2.75 is exact in single precision.
    EXPECT_EQ(pixels(downscaleByFactorU16(imageOf<unsigned short>(2, 2, 1, {1, 2, 3, 5}), 2)),
              (std::vector<unsigned short>{2}));
    EXPECT_EQ(pixels(downscaleByFactorU32(imageOf<unsigned int>(2, 2, 1, {1, 2, 3, 5}), 2)),
              (std::vector<unsigned int>{2}));
    EXPECT_EQ(pixels(downscaleByFactorDouble(imageOf<double>(2, 2, 1, {1, 2, 3, 5}), 2)),
              (std::vector<double>{2.75}));
}

TEST(ResizeImage, DispatchesOnTheDataTypeTag) {
    const auto u8 = imageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
    const Image a = resizeImage(Image(u8), 1, 1);
    // The tag is checked before the cast of the untyped data pointer below, which is only
    // meaningful for the matching element type.
    EXPECT_EQ(a.dataType, ImageDataType::U8);
    EXPECT_EQ(*static_cast<const unsigned char*>(a.data), 2);
    const Image b = resizeImage(Image(imageOf<unsigned short>(2, 2, 1, {1, 2, 3, 4})), 1, 1);
    EXPECT_EQ(b.dataType, ImageDataType::U16);
    const Image c = resizeImage(Image(imageOf<unsigned int>(2, 2, 1, {1, 2, 3, 4})), 1, 1);
    EXPECT_EQ(c.dataType, ImageDataType::U32);
    const Image d = resizeImage(Image(imageOf<float>(2, 2, 1, {1, 2, 3, 4})), 1, 1);
    EXPECT_EQ(d.dataType, ImageDataType::F32);
    EXPECT_EQ(*static_cast<const float*>(d.data), 2.5f);
    const Image e = downscaleImage(Image(imageOf<double>(2, 2, 1, {1, 2, 3, 4})), 2);
    EXPECT_EQ(e.dataType, ImageDataType::F64);
    EXPECT_EQ(*static_cast<const double*>(e.data), 2.5);
    // The box is 1 wide and 5 high, so the width limits: the height becomes 1 * 2 / 2 = 1 and the
    // width 2 * 1 / 2 = 1.
    const Image f = resizeImageToFit(Image(u8), 1, 5);
    EXPECT_EQ(f.width, 1u);
    EXPECT_EQ(f.height, 1u);
}

TEST(ResizeImage, GivesTheEmptyImageForTagsWithoutTypedImagesAndForMissingData) {
    const Image good(imageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4}));
    for (ImageDataType tag :
         {ImageDataType::None, ImageDataType::S8, ImageDataType::S16, ImageDataType::S32,
          ImageDataType::Wide8A, ImageDataType::Wide8B, static_cast<ImageDataType>(11)}) {
        // Only the tag changes; data and sizes stay usable, so an empty result can come from the
        // tag alone.
        Image odd = good;
        odd.dataType = tag;
        expectEmpty(resizeImage(odd, 1, 1));
        expectEmpty(resizeImageToFit(odd, 1, 1));
        expectEmpty(downscaleImage(odd, 2));
    }
    expectEmpty(resizeImage(Image(), 3, 3));
    expectEmpty(downscaleImage(good, 0));
}

}  // namespace resize_test

}  // namespace orb
