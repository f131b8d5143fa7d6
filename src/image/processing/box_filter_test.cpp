/*
 * Checks the window sums, means, minima, maxima and thresholds against independent results: a slow
 * brute-force reduction, an OpenCV oracle, small cases worked by hand, and the library's own plain
 * loops. The brute-force function works in double on tightly packed data, so one set of expected
 * values serves the float, integer, 16-bit and byte filters. Destinations are often wider than the
 * image or prefilled with a value that no correct result has, so a wrong stride or a missing write
 * shows. Random input comes from generators with fixed seeds, which keeps a failure repeatable on
 * the same build. The comparisons of vector and plain code run the same call twice, first inside
 * the scope of a switch object and then outside it.
 */
#include "image/processing/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace box_filter_test {

using filter_test::FloatImage;

// Selects how reference() folds a window. Means have no entry of their own: the tests divide a Sum
// by the window area and round it themselves.
enum class Reduce { Sum, Min, Max };

// Brute-force window reduction with the replicate rule (clamped reads), in double.
std::vector<double> reference(const std::vector<double>& src, size_t w, size_t h, int ch, int kx,
                              int ky, Reduce how) {
    // The result is packed like the source, w × ch elements per row without padding, so callers
    // with a padded destination need a second index for it.
    std::vector<double> out(src.size());
    // An odd size splits evenly around the centre: kx = 5 gives rx = 2 and offsets -2 to 2. The
    // radii are signed because the loops start at their negatives.
    const long rx = (kx - 1) / 2, ry = (ky - 1) / 2;
    for (long y = 0; y < long(h); ++y) {
        for (long x = 0; x < long(w); ++x) {
            for (int c = 0; c < ch; ++c) {
                // Minimum and maximum start from the centre pixel, which belongs to its own window
                // and so cannot change the result. A sum has to start from zero, or the centre
                // would be counted twice.
                double acc = how == Reduce::Sum ? 0.0 : src[(size_t(y) * w + size_t(x)) * ch + c];
                for (long j = -ry; j <= ry; ++j) {
                    for (long i = -rx; i <= rx; ++i) {
                        // The clamp works on signed values because y + j drops below zero near the
                        // top, where an unsigned index would wrap. With h = 14, y = 0 and j = -2
                        // the read goes to row 0, and y = 13 with j = 1 goes to row 13.
                        const size_t yy = size_t(std::clamp(y + j, 0L, long(h) - 1));
                        const size_t xx = size_t(std::clamp(x + i, 0L, long(w) - 1));
                        const double v = src[(yy * w + xx) * ch + c];
                        // An edge pixel reached through several clamped positions is added once
                        // for each of them. For minimum and maximum the repeats make no
                        // difference.
                        acc = how == Reduce::Sum   ? acc + v
                              : how == Reduce::Min ? std::min(acc, v)
                                                   : std::max(acc, v);
                    }
                }
                out[(size_t(y) * w + size_t(x)) * ch + c] = acc;
            }
        }
    }
    return out;
}

// Window size in pixels. It carries no check of its own, so the tests also use it for even, zero
// and oversized windows.
struct Window {
    int kx, ky;
};
// Odd sizes that fit inside the images they are used on. A window larger than the image would make
// the filters copy the source, which the brute-force reduction does not do. 1 × 5 and 7 × 1
// exercise one direction alone, and 3 × 11 is much taller than wide.
const Window kWindows[] = {{3, 3}, {1, 5}, {7, 1}, {5, 3}, {9, 7}, {3, 11}};

TEST(BoxFilter, MatchesBruteForceForEveryFilterAndWindow) {
    std::mt19937 rng(31);
    // Integers up to 65535 are exact in float, int32_t and uint16_t, so the typed copies made
    // below hold the same values as the double source.
    std::uniform_int_distribution<int> value(0, 65535);
    for (int ch : {1, 3}) {
        const size_t w = 23, h = 14;
        std::vector<double> src(w * h * ch);
        for (double& v : src) {
            v = value(rng);
        }
        for (const Window& win : kWindows) {
            const std::string what = std::to_string(win.kx) + "x" + std::to_string(win.ky) +
                                     " channels " + std::to_string(ch);
            const auto sums = reference(src, w, h, ch, win.kx, win.ky, Reduce::Sum);
            const auto mins = reference(src, w, h, ch, win.kx, win.ky, Reduce::Min);
            const auto maxs = reference(src, w, h, ch, win.kx, win.ky, Reduce::Max);
            // Destination rows padded by 2 elements.
            const size_t row = w * ch, stride = row + 2;
            // The sources are packed with a stride of row, while the outputs use row + 2, so a
            // filter that mixed up its two strides would put its results in the wrong places.
            std::vector<float> f(src.begin(), src.end()), fo(stride * h);
            std::vector<uint16_t> u(src.begin(), src.end()), uo(stride * h);
            std::vector<int32_t> i32(src.begin(), src.end()), io(stride * h);
            std::vector<unsigned char> b(src.size()), bo(stride * h);
            for (size_t k = 0; k < src.size(); ++k) {
                // The low byte: a double above 255 does not convert to a byte.
                b[k] = static_cast<unsigned char>(static_cast<int>(src[k]) & 0xFF);
            }
            const auto bytes = std::vector<double>(b.begin(), b.end());
            // The bytes differ from the 16-bit values, so the mean needs reference sums of its
            // own.
            const auto byteSums = reference(bytes, w, h, ch, win.kx, win.ky, Reduce::Sum);
            boxSumFloat(f.data(), row, fo.data(), stride, w, h, ch, win.kx, win.ky);
            boxSumInt(i32.data(), row, io.data(), stride, w, h, ch, win.kx, win.ky);
            boxSumU16(u.data(), row, uo.data(), stride, w, h, ch, win.kx, win.ky);
            boxMeanU8(b.data(), row, bo.data(), stride, w, h, ch, win.kx, win.ky);
            for (size_t y = 0; y < h; ++y) {
                for (size_t e = 0; e < row; ++e) {
                    // k indexes the packed reference and o the padded output. With one channel,
                    // row = 23 and stride = 25, so element 4 of row 2 is k = 50 and o = 54.
                    const size_t k = y * row + e, o = y * stride + e;
                    // Exact equality is justified: the largest window has 63 pixels and 63 × 65535
                    // = 4128705 stays below 2^24, so a float holds each sum exactly.
                    ASSERT_EQ(fo[o], float(sums[k])) << "float sum " << what;
                    ASSERT_EQ(io[o], int32_t(sums[k])) << "int sum " << what;
                    // The limit is applied while the value is still a double, because converting a
                    // double beyond the range of uint16_t is undefined.
                    ASSERT_EQ(uo[o], uint16_t(std::min(sums[k], 65535.0))) << "u16 sum " << what;
                    // The area is odd and at most 63, so a mean is at least 1/126 away from a
                    // half. The tiny difference between dividing here and multiplying by a
                    // reciprocal in the filter therefore cannot change the rounded byte.
                    const double mean = byteSums[k] / (win.kx * win.ky);
                    ASSERT_EQ(bo[o], int(std::floor(mean + 0.5))) << "u8 mean " << what;
                }
            }
            // The output buffers are reused and still hold the window sums, which is why those had
            // to be compared before this call.
            minFilterFloat(f.data(), row, fo.data(), stride, w, h, ch, win.kx, win.ky);
            minFilterU16(u.data(), row, uo.data(), stride, w, h, ch, win.kx, win.ky);
            for (size_t y = 0; y < h; ++y) {
                for (size_t e = 0; e < row; ++e) {
                    ASSERT_EQ(fo[y * stride + e], float(mins[y * row + e])) << "float min " << what;
                    ASSERT_EQ(uo[y * stride + e], uint16_t(mins[y * row + e]))
                        << "u16 min " << what;
                }
            }
            maxFilterFloat(f.data(), row, fo.data(), stride, w, h, ch, win.kx, win.ky);
            for (size_t y = 0; y < h; ++y) {
                for (size_t e = 0; e < row; ++e) {
                    ASSERT_EQ(fo[y * stride + e], float(maxs[y * row + e])) << "float max " << what;
                }
            }
        }
    }
}

TEST(BoxFilter, MatchesOpenCvBoxFilterErodeDilateAndBlur) {
    // The comparison below is compiled only where ORB_HAVE_OPENCV_IMGPROC is defined.
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::boxFilter (normalize false), cv::erode and cv::dilate with a rectangle, and cv::blur of
    // 8-bit images, all with BORDER_REPLICATE.
    std::mt19937 rng(34);
    for (const Window& win : kWindows) {
        const std::string what = std::to_string(win.kx) + "x" + std::to_string(win.ky);
        const FloatImage in = filter_test::randomImage(23, 17, 2, rng, -3.0f, 3.0f);
        const FloatImage sumExpected = opencv_oracle::boxSum(in, win.kx, win.ky);
        const FloatImage minExpected = opencv_oracle::erode(in, win.kx, win.ky);
        const FloatImage maxExpected = opencv_oracle::dilate(in, win.kx, win.ky);
        FloatImage sum(in.width, in.height, in.channels, 1), lo = sum, hi = sum;
        boxSumFloat(in.data.data(), in.stride, sum.data.data(), sum.stride, in.width, in.height,
                    in.channels, win.kx, win.ky);
        minFilterFloat(in.data.data(), in.stride, lo.data.data(), lo.stride, in.width, in.height,
                       in.channels, win.kx, win.ky);
        maxFilterFloat(in.data.data(), in.stride, hi.data.data(), hi.stride, in.width, in.height,
                       in.channels, win.kx, win.ky);
        filter_test::expectNear(sum, sumExpected, 1e-5, "box sum " + what);
        // Minimum and maximum pick an existing input value and do no arithmetic, so they get no
        // tolerance. The float sums above are rounded and are allowed a small one.
        filter_test::expectNear(lo, minExpected, 0.0, "erode " + what);
        filter_test::expectNear(hi, maxExpected, 0.0, "dilate " + what);
        filter_test::expectPaddingUntouched(sum, "box sum " + what);

        // The window area is odd, so a mean never ends in exactly one half and the rounding
        // rules of the two libraries cannot differ.
        const FloatImage bytes = filter_test::shapesImage(29, 21, 3, 20.0f, rng);
        const FloatImage meanExpected = opencv_oracle::blurBytes(bytes, win.kx, win.ky);
        const std::vector<unsigned char> src = filter_test::toBytes(bytes);
        std::vector<unsigned char> mean(src.size());
        boxMeanU8(src.data(), 29 * 3, mean.data(), 29 * 3, 29, 21, 3, win.kx, win.ky);
        EXPECT_EQ(mean, filter_test::toBytes(meanExpected)) << "mean " << what;
    }
#endif
}

TEST(BoxFilter, MeanRoundsHalfUpAndKeepsConstants) {
    // 3 × 3 windows summing to 4 (0.444) and to 5 (0.556): one bright pixel in a 5 × 5 image
    // of ones and zeros.
    std::vector<unsigned char> src(25, 0), dst(25, 9);
    // Index 12 is row 2, column 2, whose 3 × 3 window lies fully inside the image. 4 / 9 + 0.5 =
    // 0.944 has the integer part 0, and the prefilled 9 would reveal a result that was never
    // written.
    src[12] = 4;
    boxMeanU8(src.data(), 5, dst.data(), 5, 5, 5, 1, 3, 3);
    EXPECT_EQ(dst[12], 0);
    // 5 / 9 + 0.5 = 1.056, so one more unit in the same pixel moves the mean up to 1.
    src[12] = 5;
    boxMeanU8(src.data(), 5, dst.data(), 5, 5, 5, 1, 3, 3);
    EXPECT_EQ(dst[12], 1);
    // Replicated borders keep a full count of 15 pixels at the edges too: 15 × 201 / 15 gives 201
    // everywhere. Counting only the pixels inside the image while still dividing by 15 would
    // darken the border.
    std::vector<unsigned char> constant(7 * 6 * 3, 201), out(7 * 6 * 3);
    boxMeanU8(constant.data(), 21, out.data(), 21, 7, 6, 3, 5, 3);
    EXPECT_EQ(out, constant);
}

TEST(BoxFilter, U16SumsSaturateAndCornersCountReplicatedPixels) {
    // Each window sums to 9 × 65535 = 589815, at the corners as well because edge pixels repeat.
    // Wrapping to 16 bits would leave 65527 instead of the limit.
    std::vector<uint16_t> full(4 * 4, 65535), out(16);
    boxSumU16(full.data(), 4, out.data(), 4, 4, 4, 1, 3, 3);
    for (uint16_t v : out) {
        EXPECT_EQ(v, 65535);
    }
    // A lone 1 in the top-left corner is counted (rx + 1) × (ry + 1) = 2 × 3 times there.
    std::vector<float> corner(6 * 7, 0.0f), sums(6 * 7);
    corner[0] = 1.0f;
    boxSumFloat(corner.data(), 6, sums.data(), 6, 6, 7, 1, 3, 5);
    // Columns -1 and 0 combined with rows -2, -1 and 0 all read the corner pixel, which makes six
    // contributions of 1.
    EXPECT_EQ(sums[0], 6.0f);
}

TEST(BoxFilter, EvenWindowLeavesDestinationAndLargeWindowCopies) {
    // 42 lies outside the source values 0 to 19, so even a single copied element would be noticed.
    std::vector<float> src(5 * 4), dst(5 * 4, 42.0f);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = float(i);
    }
    // Covers an even width, an even height and a zero width. Both filters write to the same
    // destination, which must still hold 42 after each pair of calls.
    for (Window even : {Window{2, 3}, Window{3, 4}, Window{0, 3}}) {
        boxSumFloat(src.data(), 5, dst.data(), 5, 5, 4, 1, even.kx, even.ky);
        minFilterFloat(src.data(), 5, dst.data(), 5, 5, 4, 1, even.kx, even.ky);
        for (float v : dst) {
            ASSERT_EQ(v, 42.0f);
        }
    }
    // Wider or taller than the image, or 1 × 1: a copy.
    for (Window copy : {Window{7, 3}, Window{3, 5}, Window{1, 1}}) {
        // Refilled for each window; otherwise the copy made by the previous window would let a
        // call that writes nothing pass.
        std::fill(dst.begin(), dst.end(), 42.0f);
        boxSumFloat(src.data(), 5, dst.data(), 5, 5, 4, 1, copy.kx, copy.ky);
        EXPECT_EQ(dst, src) << copy.kx << "x" << copy.ky;
    }
}

TEST(BoxFilter, MinimumInPlaceEqualsSeparateDestination) {
    std::mt19937 rng(33);
    FloatImage image = filter_test::randomImage(61, 47, 1, rng, -1.0f, 1.0f);
    FloatImage separate(61, 47, 1);
    // The run into a separate destination has to come first, because the in-place run overwrites
    // its own source.
    minFilterFloat(image.data.data(), image.stride, separate.data.data(), separate.stride, 61, 47,
                   1, 25, 25);
    minFilterFloat(image.data.data(), image.stride, image.data.data(), image.stride, 61, 47, 1, 25,
                   25);
    EXPECT_EQ(image.data, separate.data);
}

TEST(BoxFilter, RowMinimumOfIntegers) {
    const int32_t src[] = {5, 3, 8, 9, -2, 7, 7, 1};
    int32_t dst[8];
    minFilterRowInt(src, dst, 8, 1, 3);
    // With radius 1, element 0 sees 5, 5, 3 and gives 3, element 3 sees 8, 9, -2 and gives -2, and
    // element 7 sees 7, 1, 1 and gives 1.
    const int32_t expected[] = {3, 3, 3, -2, -2, -2, 1, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dst[i], expected[i]) << i;
    }
    // Two interleaved channels, window 5.
    const int32_t two[] = {1, 10, 2, 20, 3, 30, 4, 5, 5, 50};
    int32_t out[10];
    minFilterRowInt(two, out, 5, 2, 5);
    // Channel 1 holds 10, 20, 30, 5, 50. Its pixel 0 sees 10, 20, 30 and gives 10, while pixel 1
    // also reaches the 5. Mixing the channels would put channel 0's 1 into that first result.
    const int32_t expectedTwo[] = {1, 10, 1, 5, 1, 5, 2, 5, 3, 5};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i], expectedTwo[i]) << i;
    }
}

TEST(Threshold, AdaptiveMeanMatchesOpenCvAdaptiveThreshold) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::adaptiveThreshold(ADAPTIVE_THRESH_MEAN_C, THRESH_BINARY): 255 where src > mean - C.
    std::mt19937 rng(36);
    const FloatImage scene = filter_test::shapesImage(57, 41, 1, 12.0f, rng);
    const std::vector<unsigned char> src = filter_test::toBytes(scene);
    for (int block : {3, 7, 15}) {
        // A positive offset lowers the limit and turns more pixels white, a negative one raises
        // it.
        for (int offset : {-5, 0, 4}) {
            const FloatImage expected =
                opencv_oracle::adaptiveThresholdMeanBytes(scene, block, offset);
            std::vector<unsigned char> dst(src.size());
            adaptiveThresholdMeanU8(src.data(), 57, dst.data(), 57, 57, 41, block, offset);
            EXPECT_EQ(dst, filter_test::toBytes(expected))
                << "block " << block << " offset " << offset;
        }
    }
#endif
}

TEST(Threshold, FixedThresholdAndItsLimits) {
    std::vector<unsigned char> src(256), dst(256);
    // Each pixel's value equals its index, so one row of 256 pixels covers the whole byte range
    // and dst[i] is the answer for value i.
    for (int i = 0; i < 256; ++i) {
        src[size_t(i)] = static_cast<unsigned char>(i);
    }
    thresholdU8(src.data(), 256, dst.data(), 256, 256, 1, 100);
    for (int i = 0; i < 256; ++i) {
        // The comparison is strict: 100 itself gives 0 and 101 is the first value to give 255.
        EXPECT_EQ(dst[size_t(i)], i > 100 ? 255 : 0) << i;
    }
    // No byte exceeds 255, so this threshold must clear the whole row.
    thresholdU8(src.data(), 256, dst.data(), 256, 256, 1, 255);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char v) { return v == 0; }));
}

TEST(Threshold, AdaptiveMeanComparesWithTheLocalMean) {
    std::mt19937 rng(35);
    std::uniform_int_distribution<int> byte(0, 255);
    const size_t w = 19, h = 13;
    std::vector<unsigned char> src(w * h);
    for (auto& v : src) {
        v = static_cast<unsigned char>(byte(rng));
    }
    // These are sums over 25 pixels, turned into rounded means only at the comparison.
    const std::vector<double> means =
        reference(std::vector<double>(src.begin(), src.end()), w, h, 1, 5, 5, Reduce::Sum);
    for (int offset : {-7, 0, 9}) {
        // The fill value 1 is neither of the two possible outputs, so a skipped pixel fails the
        // check.
        std::vector<unsigned char> dst(w * h, 1);
        adaptiveThresholdMeanU8(src.data(), w, dst.data(), w, w, h, 5, offset);
        for (size_t i = 0; i < src.size(); ++i) {
            // The local mean is rounded to a whole number before the offset is applied: a sum of
            // 312 gives 12.48 and becomes 12, a sum of 313 gives 12.52 and becomes 13.
            const int mean = int(std::floor(means[i] / 25.0 + 0.5));
            // The limit is an int and may leave the byte range. A mean of 3 with offset 9 gives
            // -6, which even a black pixel exceeds, and a mean of 250 with offset -7 gives 257,
            // which no pixel does.
            ASSERT_EQ(dst[i], src[i] > mean - offset ? 255 : 0) << i << " offset " << offset;
        }
    }
    // blockSize 1: the mean is the pixel itself.
    for (auto [offset, expected] : {std::pair{3, 255}, std::pair{0, 0}, std::pair{-3, 0}}) {
        std::vector<unsigned char> dst(w * h, 1);
        adaptiveThresholdMeanU8(src.data(), w, dst.data(), w, w, h, 1, offset);
        for (unsigned char v : dst) {
            ASSERT_EQ(v, expected) << offset;
        }
    }
    std::vector<unsigned char> untouched(w * h, 1);
    adaptiveThresholdMeanU8(src.data(), w, untouched.data(), w, w, h, 4, 0);
    adaptiveThresholdMeanU8(src.data(), w, untouched.data(), w, w, h, -3, 0);
    for (unsigned char v : untouched) {
        ASSERT_EQ(v, 1);
    }
}

// The constant-time minimum and maximum against the running filter (vector loops off), bit for
// bit: few distinct values so that ties abound, odd sizes and channel counts, windows up to the
// image size, in place; and sources holding -0 beside +0 or NaN, whose ties only the running
// filter settles as before.
TEST(BoxFilter, ConstantTimeRankFiltersEqualRunningFilterBitForBit) {
    std::mt19937 rng(35);
    // The negative zero is last, so that the range of the drawn index can leave it out. Positive
    // zero appears twice, which makes ties more frequent.
    const float values[] = {0.0f, 1.0f, -1.0f, 2.5f, 0.0f, 7.0f, -0.0f};
    struct Case {
        size_t w, h;
        int ch, kx, ky;
        bool negativeZero, nan;
    };
    // No window exceeds its image, since the filters would then merely copy and the comparison
    // would prove nothing. 3 × 1 and 1 × 7 run in one direction, and 5 × 5 covers its whole image.
    const Case cases[] = {{37, 29, 1, 25, 25, false, false}, {37, 29, 1, 3, 1, false, false},
                          {19, 41, 3, 5, 9, false, false},   {33, 7, 2, 1, 7, false, false},
                          {31, 26, 1, 31, 25, false, false}, {5, 5, 1, 5, 5, false, false},
                          {23, 19, 2, 3, 5, true, false},    {45, 23, 1, 7, 5, false, true},
                          {21, 17, 3, 9, 3, true, true}};
    // Comparing with == would call -0 and +0 equal and a NaN unequal to itself, so the raw bytes
    // are compared. The size check comes first to keep memcmp within both buffers.
    auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    for (const Case& c : cases) {
        const size_t row = c.w * size_t(c.ch), stride = row + 3;
        // The three extra elements per row hold kPadding here and in the output buffers. As the
        // whole buffers are compared, a changed padding element counts as a difference too.
        std::vector<float> src(stride * c.h, filter_test::kPadding);
        std::vector<uint16_t> src16(stride * c.h, 7);
        for (size_t y = 0; y < c.h; ++y) {
            for (size_t e = 0; e < row; ++e) {
                const int k = std::uniform_int_distribution<int>(0, c.negativeZero ? 6 : 5)(rng);
                src[y * stride + e] = values[k];
                // The largest index, 6, gives 54000, which still fits in 16 bits, and distinct
                // indices stay distinct.
                src16[y * stride + e] = uint16_t(k * 9000);
            }
        }
        if (c.nan) {
            // One NaN sits in the middle row and the other in row 1 near the left edge, where the
            // window also reads replicated pixels.
            src[(c.h / 2) * stride + row / 2] = std::numeric_limits<float>::quiet_NaN();
            src[1 * stride + 2] = std::numeric_limits<float>::quiet_NaN();
        }
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " ch " +
                                 std::to_string(c.ch) + " window " + std::to_string(c.kx) + "x" +
                                 std::to_string(c.ky);
        for (bool max : {false, true}) {
            // Source and destination share one stride, which the in-place run below depends on.
            auto run = [&](const float* s, float* d) {
                (max ? maxFilterFloat : minFilterFloat)(s, stride, d, stride, c.w, c.h, c.ch, c.kx,
                                                        c.ky);
            };
            std::vector<float> plain(src.size(), filter_test::kPadding), fast = plain;
            {
                // The switch object lives only until the end of this block, so the next run is
                // made outside its lifetime. Without the braces both runs would take the same
                // path.
                filter_test::VectorPathsSwitch off(false);
                run(src.data(), plain.data());
            }
            run(src.data(), fast.data());
            EXPECT_TRUE(sameBits(fast, plain)) << (max ? "max " : "min ") << what;
            // Works on a copy because src is needed again for the maximum pass.
            std::vector<float> inPlace = src;
            run(inPlace.data(), inPlace.data());
            EXPECT_TRUE(sameBits(inPlace, plain))
                << (max ? "max in place " : "min in place ") << what;
        }
        std::vector<uint16_t> plain16(src16.size(), 1), fast16 = plain16;
        {
            filter_test::VectorPathsSwitch off(false);
            minFilterU16(src16.data(), stride, plain16.data(), stride, c.w, c.h, c.ch, c.kx, c.ky);
        }
        minFilterU16(src16.data(), stride, fast16.data(), stride, c.w, c.h, c.ch, c.kx, c.ky);
        // Equal integers have equal bits, so no byte comparison is needed here.
        EXPECT_EQ(fast16, plain16) << "u16 min " << what;
    }
}

// The vector window sums of floats against the plain loop, bit for bit: magnitudes from 1e-6 to
// 1e6 make every rounding of the running double sums show, odd sizes and channel counts leave
// tails, windows reach the image size, and in place.
TEST(BoxFilter, VectorFloatSumsEqualPlainLoopBitForBit) {
    std::mt19937 rng(37);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    struct Case {
        size_t w, h;
        int ch, kx, ky;
    };
    // Windows reach the image size without exceeding it. 9 × 1 spans a full row, 13 × 11 the whole
    // image, and the one-column image has rows too short to fill a vector.
    const Case cases[] = {{37, 29, 1, 5, 5},   {41, 7, 3, 3, 7}, {9, 31, 2, 9, 1},
                          {13, 11, 1, 13, 11}, {1, 6, 1, 1, 5},  {23, 19, 3, 7, 9}};
    for (const Case& c : cases) {
        const size_t row = c.w * size_t(c.ch), stride = row + 3;
        std::vector<float> src(stride * c.h, filter_test::kPadding);
        for (size_t y = 0; y < c.h; ++y) {
            for (size_t e = 0; e < row; ++e) {
                // A float near 1e-6 has bits down to about 2^-43 and one near 1e6 reaches 2^19.
                // That span exceeds the 53 bits of a double, so the running sums round and a
                // different order of additions can change the result.
                src[y * stride + e] = mantissa(rng) * std::pow(10.0f, float(exponent(rng)));
            }
        }
        std::vector<float> plain(src.size(), filter_test::kPadding), vector = plain;
        {
            filter_test::VectorPathsSwitch off(false);
            boxSumFloat(src.data(), stride, plain.data(), stride, c.w, c.h, c.ch, c.kx, c.ky);
        }
        boxSumFloat(src.data(), stride, vector.data(), stride, c.w, c.h, c.ch, c.kx, c.ky);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " ch " +
                                 std::to_string(c.ch) + " window " + std::to_string(c.kx) + "x" +
                                 std::to_string(c.ky);
        // Equality must be exact, not within a tolerance, and covers the row padding, which both
        // buffers were filled with alike.
        EXPECT_EQ(0, std::memcmp(vector.data(), plain.data(), plain.size() * sizeof(float)))
            << what;
        // The copy carries the same padding as the plain result, so the whole buffers can be
        // compared again after the source has been overwritten.
        std::vector<float> inPlace = src;
        boxSumFloat(inPlace.data(), stride, inPlace.data(), stride, c.w, c.h, c.ch, c.kx, c.ky);
        EXPECT_EQ(0, std::memcmp(inPlace.data(), plain.data(), plain.size() * sizeof(float)))
            << what << " in place";
    }
}

}  // namespace box_filter_test

}  // namespace orb
