/*
 * Checks bicubic point sampling and bilinear affine warping on small images whose results are
 * known beforehand or worked out beside the call. The sampler tests interleave two channels in one
 * buffer, extract channel 0, and hold the multi-channel and single-channel forms to the same
 * positions. The warp tests fill the destination with a marker value first, so a pixel that maps
 * outside the source is recognised by the marker surviving. Fixed seeds make the random inputs
 * repeat on a given standard library.
 */
#include "image/processing/subpixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace subpixel_test {

// With the 4-pixel margin the sampler needs, valid positions are x in 4 … 12 and y in 4 … 8.
// Unequal sides make a swap of width and height show up.
constexpr int kW = 16;
constexpr int kH = 12;

struct Buffers {
    std::vector<unsigned char> u8;  // kW x kH, 2 channels
    std::vector<float> f32;         // kW x kH, 2 channels
};

Buffers randomBuffers(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Buffers b;
    for (int i = 0; i < kW * kH * 2; ++i) {
        b.u8.push_back((unsigned char)d(rng));
        // Maps 0 … 255 to -10 … 117.5 in steps of one half. Float holds these values exactly,
        // which the equality checks below rely on, and some are negative.
        b.f32.push_back(float(b.u8.back()) * 0.5f - 10.0f);
    }
    return b;
}

// Single-channel copies of channel 0.
template <class T>
std::vector<T> channelZero(const std::vector<T>& two) {
    std::vector<T> out;
    for (size_t i = 0; i < two.size(); i += 2) {
        out.push_back(two[i]);
    }
    return out;
}

TEST(SampleBicubic, ReturnsThePixelItselfAtIntegerPositions) {
    const Buffers b = randomBuffers(51);
    const auto u1 = channelZero(b.u8);
    const auto f1 = channelZero(b.f32);
    // Both loop ends are inclusive because the valid region includes its border, x = 12 and y = 8.
    for (int y = 4; y <= kH - 4; ++y) {
        for (int x = 4; x <= kW - 4; ++x) {
            // Index into the single-channel copies; the same pixel starts at 2 * i in the
            // interleaved buffers.
            const size_t i = size_t(y * kW + x);
            double out[2];
            sampleBicubicU8(b.u8.data(), kW * 2, kW, kH, 2, out, x, y);
            EXPECT_EQ(out[0], b.u8[2 * i]);
            EXPECT_EQ(out[1], b.u8[2 * i + 1]);
            sampleBicubicF32(b.f32.data(), kW * 2, kW, kH, 2, out, x, y);
            EXPECT_EQ(out[0], b.f32[2 * i]);
            EXPECT_EQ(out[1], b.f32[2 * i + 1]);
            EXPECT_EQ(sampleBicubicF32C1(f1.data(), kW, kW, kH, x, y), f1[i]);
            EXPECT_EQ(sampleBicubicU8C1(u1.data(), kW, kW, kH, x, y), u1[i]);
        }
    }
}

TEST(SampleBicubic, GivesZeroOutsideTheValidRegion) {
    const std::vector<unsigned char> flat(kW * kH, 200);
    struct Case {
        double x, y;
        bool inside;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The valid region is closed: 4 and kW - 4 = 12 are inside, 3.999 and 12.001 are not. NaN
    // fails every ordered comparison, and -1e300 does not fit an int, so the range has to be
    // decided on the doubles before any conversion to an index.
    const Case kCases[] = {{3.999, 6, false},    {kW - 3.999, 6, false}, {4, 6, true},
                           {kW - 4, 6, true},    {6, 3.999, false},      {6, kH - 4, true},
                           {6, kH - 3.5, false}, {nan, 6, false},        {6, nan, false},
                           {-1e300, 6, false}};
    for (const Case& c : kCases) {
        const double v = sampleBicubicU8C1(flat.data(), kW, kW, kH, c.x, c.y);
        EXPECT_NEAR(v, c.inside ? 200.0 : 0.0, 1e-3) << c.x << "," << c.y;
        // Starting from -1 shows that the function writes the 0 itself for an outside position
        // instead of leaving the output as it was.
        double out[1] = {-1};
        sampleBicubicU8(flat.data(), kW, kW, kH, 1, out, c.x, c.y);
        EXPECT_NEAR(out[0], c.inside ? 200.0 : 0.0, 1e-9) << c.x << "," << c.y;
    }
}

TEST(SampleBicubic, KeepsConstantsAndReproducesARampAtAHalfPixel) {
    std::vector<float> ramp(kW * kH), flat(kW * kH, 42.0f);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            ramp[size_t(y * kW + x)] = float(x);
        }
    }
    // At a half pixel, symmetric weights that sum to 1 pair the columns 10 + 11 and 9 + 12, both
    // 21, so the ramp gives 21 / 2 = 10.5.
    EXPECT_NEAR(sampleBicubicF32C1(ramp.data(), kW, kW, kH, 10.5, 6), 10.5f, 1e-5f);
    EXPECT_NEAR(sampleBicubicF32C1(flat.data(), kW, kW, kH, 10.5, 6.25), 42.0f, 1e-4f);
    double out[1];
    sampleBicubicF32(flat.data(), kW, kW, kH, 1, out, 7.3, 5.9);
    EXPECT_NEAR(out[0], 42.0, 1e-9);
}

TEST(SampleBicubic, OvershootsNextToASharpEdge) {
    std::vector<unsigned char> step(kW * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            step[size_t(y * kW + x)] = x < 8 ? 0 : 255;
        }
    }
    double below[1], above[1];
    // Position 6.5 lies between columns 6 and 7, both 0, and 8.5 between columns 8 and 9, both
    // 255. A result beyond those values needs a negative weight on a column across the edge, and
    // an output that is not clamped to the byte range.
    sampleBicubicU8(step.data(), kW, kW, kH, 1, below, 6.5, 6);
    sampleBicubicU8(step.data(), kW, kW, kH, 1, above, 8.5, 6);
    EXPECT_LT(below[0], 0.0);
    EXPECT_GT(above[0], 255.0);
}

TEST(SampleBicubic, AgreesBetweenSingleAndMultiChannelForms) {
    const Buffers b = randomBuffers(52);
    const auto u1 = channelZero(b.u8);
    std::mt19937 rng(53);
    // Positions stay inside the valid region; outside it both forms would return 0 and agree
    // without interpolating.
    std::uniform_real_distribution<double> px(4, kW - 4), py(4, kH - 4);
    for (int i = 0; i < 50; ++i) {
        const double x = px(rng), y = py(rng);
        double out[2];
        sampleBicubicU8(b.u8.data(), kW * 2, kW, kH, 2, out, x, y);
        EXPECT_NEAR(sampleBicubicU8C1(u1.data(), kW, kW, kH, x, y), out[0], 1e-3);
    }
}

TEST(WarpAffineBilinearU8, CopiesEveryPixelWithTheIdentity) {
    for (int ch : {1, 3, 4}) {
        std::mt19937 rng(54);
        const auto src = resample_test::randomImage<unsigned char>(9, 6, ch, rng, 0, 255);
        std::vector<unsigned char> dst(9 * 6 * size_t(ch), 0);
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        // The source is addressed through its own stride, while the destination rows are packed at
        // 9 * ch bytes.
        EXPECT_TRUE(warpAffineBilinearU8(src.data, int(src.stride), 9, 6, dst.data(), 9 * ch, 9, 6,
                                         ch, identity));
        // The last column and row included.
        EXPECT_EQ(dst, resample_test::pixels(src)) << ch << " channels";
    }
}

TEST(WarpAffineBilinearU8, InterpolatesAndLeavesUnmappedPixelsAlone) {
    const std::vector<unsigned char> src = {0, 100, 200, 50, 150, 250};  // 3 x 2
    std::vector<unsigned char> dst(6, 7);
    // Shift by half a pixel to the right: the last column maps past the source.
    const double shift[6] = {1, 0, 0.5, 0, 1, 0};
    warpAffineBilinearU8(src.data(), 3, 3, 2, dst.data(), 3, 3, 2, 1, shift);
    // The matrix takes destination to source, so column j reads x = j + 0.5. Row 0 gives (0 + 100)
    // / 2 = 50 and (100 + 200) / 2 = 150; column 2 would read x = 2.5, past the last centre at 2,
    // and keeps its 7.
    EXPECT_EQ(dst, (std::vector<unsigned char>{50, 150, 7, 100, 200, 7}));
    // Points between rows and columns mix four pixels, truncated.
    std::vector<unsigned char> one(1, 7);
    // With the linear part zero, the pixel reads the source at (0.5, 0.5) wherever it lies: 300 /
    // 4 = 75.
    const double centre[6] = {0, 0, 0.5, 0, 0, 0.5};
    warpAffineBilinearU8(src.data(), 3, 3, 2, one.data(), 1, 1, 1, 1, centre);
    EXPECT_EQ(one[0], (0 + 100 + 50 + 150) / 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double broken[6] = {nan, 0, 0, 0, 1, 0};
    warpAffineBilinearU8(src.data(), 3, 3, 2, dst.data(), 3, 3, 2, 1, broken);
    // The destination was not refilled, so the result of the shift must still be there: a NaN
    // coordinate counts as unmapped.
    EXPECT_EQ(dst, (std::vector<unsigned char>{50, 150, 7, 100, 200, 7}));
}

TEST(WarpAffineBilinearU8, LeavesTheDestinationAloneForTwoChannels) {
    const std::vector<unsigned char> src(16, 50);
    std::vector<unsigned char> dst(16, 3);
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    // The call returns true although it writes nothing for two channels, so the return value alone
    // does not tell that pixels were produced.
    EXPECT_TRUE(warpAffineBilinearU8(src.data(), 8, 4, 2, dst.data(), 8, 4, 2, 2, identity));
    EXPECT_EQ(dst, std::vector<unsigned char>(16, 3));
}

TEST(WarpAffineBilinearU8, MatchesBilinearSamplingUnderARotation) {
    std::mt19937 rng(55);
    const int w = 21, h = 17;
    const auto src = resample_test::randomImage<unsigned char>(w, h, 3, rng, 0, 255);
    const double a = 0.3, s = 0.9;
    const double m[6] = {s * std::cos(a), -s * std::sin(a), 4.0,
                         s * std::sin(a), s * std::cos(a),  -2.0};
    std::vector<unsigned char> dst(size_t(w * h * 3), 1);
    warpAffineBilinearU8(src.data, int(src.stride), w, h, dst.data(), w * 3, w, h, 3, m);
    int mapped = 0;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const double x = m[0] * j + m[1] * i + m[2], y = m[3] * j + m[4] * i + m[5];
            for (int c = 0; c < 3; ++c) {
                const unsigned char got = dst[size_t((i * w + j) * 3 + c)];
                // Mapped means within 0 … w - 1 and 0 … h - 1, borders included; other pixels keep
                // the fill value 1.
                if (x < 0 || y < 0 || x > w - 1 || y > h - 1) {
                    EXPECT_EQ(got, 1);
                    continue;
                }
                const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
                // The clamp matters only at x = w - 1 or y = h - 1, where the fraction is 0 and
                // the clamped neighbour has no weight.
                const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const double fx = x - x0, fy = y - y0;
                const double v =
                    (1 - fy) * ((1 - fx) * src.at(x0, y0, c) + fx * src.at(x1, y0, c)) +
                    fy * ((1 - fx) * src.at(x0, y1, c) + fx * src.at(x1, y1, c));
                // A tolerance of one grey level leaves room for the warp cutting the fraction off
                // when it stores a byte.
                EXPECT_NEAR(got, v, 1.0) << j << "," << i;
                ++mapped;
            }
        }
    }
    // Counts channel samples, not pixels, out of 21 * 17 * 3 = 1071, so the test cannot pass with
    // hardly anything mapped.
    EXPECT_GT(mapped, 300);
}

}  // namespace subpixel_test

}  // namespace orb
