/*
 * Checks the packed-pixel row conversions on small hand-worked pixels and on seeded random rows.
 * Conversions mostly go through a helper that allocates the target with a guard byte behind it and
 * returns the converted bytes. Those bytes are compared with literal values, with floating-point
 * formulas written out here, or with the output of a sibling conversion that must agree.
 * Tolerances of one step are used where integer arithmetic meets a real-valued formula. The tests
 * share no mutable state, so their order does not matter.
 */
#include "image/core/colour_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace orb {
namespace colour_convert_test {

using Bytes = std::vector<unsigned char>;
using RowFunction = void (*)(const unsigned char*, unsigned char*, size_t);

// The caller must supply at least pixels times the source pixel size in src, as nothing here
// checks it. The guard is removed before returning, so results compare directly with expected
// rows.
Bytes run(RowFunction f, const Bytes& src, size_t pixels, size_t targetBytes) {
    Bytes dst(pixels * targetBytes + 1, 0x5A);  // one guard byte
    f(src.data(), dst.data(), pixels);
    EXPECT_EQ(dst.back(), 0x5A) << "wrote past the run";
    dst.pop_back();
    return dst;
}

Bytes randomBytes(size_t n, unsigned seed) {
    // A fixed seed makes mt19937 repeat its sequence, so a failing pixel index can be reproduced.
    // Each test passes its own seed.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<unsigned char>(rng());
    }
    return b;
}

// HLS on the 240 scale from the textbook floating-point definition (an independent oracle).
void referenceHls(double r, double g, double b, double& l, double& h, double& s) {
    r /= 255, g /= 255, b /= 255;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    if (mx == mn) {
        // Gray has no defined hue; 120 is the value the conversion stores for it, as the {128,
        // 128, 128} case below expects.
        h = 120.0 / 240.0;
        s = 0;
    } else {
        const double d = mx - mn;
        // For (200, 100, 50) l is 0.49, so s = 150 / 250 = 0.6, which is 144 on the 240 scale.
        s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        double hue;
        if (r == mx) {
            hue = (g - b) / d;
        } else if (g == mx) {
            hue = 2 + (b - r) / d;
        } else {
            hue = 4 + (r - g) / d;
        }
        // Adding a full turn before fmod keeps hues just below red positive: (255, 0, 51) gives
        // hue -0.2, then 0.967 of the circle, or 232.
        h = std::fmod(hue / 6 + 1, 1.0);
    }
    l *= 240, h *= 240, s *= 240;
}

int circularDistance(int a, int b, int period) {
    // Hues 239 and 0 are neighbours: d is 239, and the shorter way round is 240 - 239 = 1.
    const int d = std::abs(a - b) % period;
    return std::min(d, period - d);
}

TEST(ColourConvert, ByteRearrangementsMoveBytesAndFillAlpha) {
    const Bytes rgb = {10, 20, 30, 40, 50, 60};
    // The alphas differ from 255 and from each other, so a copied alpha cannot be mistaken for a
    // filled one or for the other pixel's.
    const Bytes rgba = {10, 20, 30, 99, 40, 50, 60, 98};
    const Bytes gray = {7, 200};
    const struct Case {
        RowFunction f;
        // A reference, so the vectors above must outlive the table.
        const Bytes& src;
        size_t targetBytes;
        Bytes expected;
    } cases[] = {
        {convertRGBToBGR, rgb, 3, {30, 20, 10, 60, 50, 40}},
        {convertBGRToRGB, rgb, 3, {30, 20, 10, 60, 50, 40}},
        {convertRGBToRGBA, rgb, 4, {10, 20, 30, 255, 40, 50, 60, 255}},
        {convertRGBToBGRA, rgb, 4, {30, 20, 10, 255, 60, 50, 40, 255}},
        {convertBGRToBGRA, rgb, 4, {10, 20, 30, 255, 40, 50, 60, 255}},
        {convertBGRToRGBA, rgb, 4, {30, 20, 10, 255, 60, 50, 40, 255}},
        {convertRGBAToRGB, rgba, 3, {10, 20, 30, 40, 50, 60}},
        {convertRGBAToBGR, rgba, 3, {30, 20, 10, 60, 50, 40}},
        {convertBGRAToRGB, rgba, 3, {30, 20, 10, 60, 50, 40}},
        {convertBGRAToBGR, rgba, 3, {10, 20, 30, 40, 50, 60}},
        {convertBGRAToRGBA, rgba, 4, {30, 20, 10, 99, 60, 50, 40, 98}},
        {convertGrayToRGB, gray, 3, {7, 7, 7, 200, 200, 200}},
        {convertGrayToRGBA, gray, 4, {7, 7, 7, 255, 200, 200, 200, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.f, c.src, 2, c.targetBytes), c.expected);
    }
}

TEST(ColourConvert, IntensityOfTheColourFormats) {
    // The integer form gives (3700 + 73200 + 43600) >> 10 = 117. The double form below gives
    // 117.66, so 117 also pins truncation, since rounding would give 118.
    EXPECT_EQ(run(convertBGRToGray, {50, 100, 200}, 1, 1), Bytes{117});
    EXPECT_EQ(run(convertRGBToGray, {200, 100, 50}, 1, 1), Bytes{117});
    EXPECT_EQ(run(convertRGBAToGray, {200, 100, 50, 0}, 1, 1), Bytes{117});
    EXPECT_EQ(run(convertBGRAToGray, {50, 100, 200, 0}, 1, 1), Bytes{117});
    // The three weights add up to 1, so white stays 255 only if the double sum does not land just
    // below 255 before truncation.
    EXPECT_EQ(run(convertRGBToGray, {255, 255, 255}, 1, 1), Bytes{255});
    // The integer BGR weights stay within one step of the floating-point ones.
    const Bytes rgb = randomBytes(3 * 5000, 1);
    Bytes bgr(rgb.size());
    convertRGBToBGR(rgb.data(), bgr.data(), 5000);
    const Bytes a = run(convertRGBToGray, rgb, 5000, 1);
    const Bytes b = run(convertBGRToGray, bgr, 5000, 1);
    for (size_t p = 0; p < 5000; ++p) {
        // Both bytes promote to int before the subtraction, so a negative difference does not
        // wrap.
        EXPECT_LE(std::abs(a[p] - b[p]), 1) << p;
    }
}

TEST(ColourConvert, HlsOfPrimariesAndGray) {
    EXPECT_EQ(run(convertRGBToHLS, {255, 0, 0}, 1, 3), (Bytes{120, 0, 240}));
    EXPECT_EQ(run(convertRGBToHLS, {0, 255, 0}, 1, 3)[1], 80);
    EXPECT_EQ(run(convertRGBToHLS, {0, 0, 255}, 1, 3)[1], 160);
    EXPECT_EQ(run(convertRGBToHLS, {128, 128, 128}, 1, 3), (Bytes{120, 120, 0}));
    EXPECT_EQ(run(convertBGRToHLS, {0, 0, 255}, 1, 3), (Bytes{120, 0, 240}));
    EXPECT_EQ(run(convertRGBAToHLS, {255, 0, 0, 7}, 1, 3), (Bytes{120, 0, 240}));
    // In BGRA order these bytes are blue, hence hue 160 where the RGBA line above has red.
    EXPECT_EQ(run(convertBGRAToHLS, {255, 0, 0, 7}, 1, 3)[1], 160);
    EXPECT_EQ(run(convertHLSToRGB, {120, 0, 240}, 1, 3), (Bytes{255, 0, 0}));
    EXPECT_EQ(run(convertHLSToBGR, {120, 0, 240}, 1, 3), (Bytes{0, 0, 255}));
    // With no saturation the hue must have no effect, so 77 is arbitrary.
    EXPECT_EQ(run(convertHLSToRGB, {240, 77, 0}, 1, 3), (Bytes{255, 255, 255}));
    EXPECT_EQ(run(convertHLSToGray, {120, 0, 240}, 1, 1), Bytes{54});
}

TEST(ColourConvert, GrayToHlsMatchesTheEqualColour) {
    Bytes gray(256);
    for (int v = 0; v < 256; ++v) {
        gray[v] = static_cast<unsigned char>(v);
    }
    Bytes rgb(256 * 3);
    convertGrayToRGB(gray.data(), rgb.data(), 256);
    // All 256 intensities are covered, including the hue stored for gray, which the random
    // comparison below skips.
    EXPECT_EQ(run(convertGrayToHLS, gray, 256, 3), run(convertRGBToHLS, rgb, 256, 3));
    EXPECT_EQ(run(convertGrayToYUV, gray, 256, 3), run(convertRGBToYUV, rgb, 256, 3));
}

// The integer HLS agrees with the floating-point definition to within one step in every
// component (hue measured around the circle, and only where the colour has a hue).
TEST(ColourConvert, HlsAgreesWithTheFloatingPointDefinition) {
    constexpr size_t kPixels = 20000;
    const Bytes rgb = randomBytes(3 * kPixels, 2);
    const Bytes hls = run(convertRGBToHLS, rgb, kPixels, 3);
    for (size_t p = 0; p < kPixels; ++p) {
        double l, h, s;
        referenceHls(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2], l, h, s);
        EXPECT_LE(std::abs(hls[3 * p] - l), 1.0) << p;
        EXPECT_LE(std::abs(hls[3 * p + 2] - s), 1.0) << p;
        if (s > 0) {
            // A reference hue just under a full turn rounds to 240, which the modulo brings back
            // to 0.
            EXPECT_LE(circularDistance(hls[3 * p + 1], int(std::lround(h)) % 240, 240), 1) << p;
        }
        EXPECT_LE(hls[3 * p + 1], 239);
    }
}

// Back from HLS the colour comes out close to where it started; the error is bounded by the
// quantisation of lightness and hue to 240 steps.
TEST(ColourConvert, HlsRoundTripStaysCloseToTheColour) {
    constexpr size_t kPixels = 20000;
    const Bytes rgb = randomBytes(3 * kPixels, 3);
    const Bytes hls = run(convertRGBToHLS, rgb, kPixels, 3);
    const Bytes back = run(convertHLSToRGB, hls, kPixels, 3);
    int worst = 0;
    for (size_t k = 0; k < rgb.size(); ++k) {
        worst = std::max(worst, std::abs(rgb[k] - back[k]));
    }
    EXPECT_LE(worst, 4);
}

TEST(ColourConvert, OutOfRangeHlsSaturatesInsteadOfWrapping) {
    // Lightness 255 scales to about 270, which would become 14 if merely cut to a byte.
    EXPECT_EQ(run(convertHLSToRGB, {255, 0, 0}, 1, 3), (Bytes{255, 255, 255}));
    // Lightness and saturation above 240 push the lower blend level past 255 (277 here).
    const Bytes hot = run(convertHLSToRGB, {250, 30, 255}, 1, 3);
    // Hue 30 lies between red and yellow, so blue takes the lower blend level.
    EXPECT_EQ(hot[2], 255);
}

TEST(ColourConvert, YuvOfTheSpecialColours) {
    EXPECT_EQ(run(convertRGBToYUV, {255, 255, 255}, 1, 3), (Bytes{235, 128, 128}));
    EXPECT_EQ(run(convertRGBToYUV, {0, 0, 0}, 1, 3), (Bytes{16, 128, 128}));
    EXPECT_EQ(run(convertBGRToYUV, {0, 0, 0}, 1, 3), (Bytes{16, 128, 128}));
    // White does not survive the round trip: 298.082 * 219 / 256 is 254.9998, which truncates to
    // 254.
    EXPECT_EQ(run(convertYUVToRGB, {235, 128, 128}, 1, 3), (Bytes{254, 254, 254}));
    // Red and blue overflow and clamp, while green is (71241.6 - 12737.0 - 26431.2) / 256 = 125.3.
    EXPECT_EQ(run(convertYUVToRGB, {255, 255, 255}, 1, 3), (Bytes{255, 125, 255}));
    // Red and blue must clamp at 0 from below; green is 208.120 * 128 / 256 = 104.06.
    EXPECT_EQ(run(convertYUVToRGB, {16, 128, 0}, 1, 3), (Bytes{0, 104, 0}));
    EXPECT_EQ(run(convertYUVToBGR, {255, 255, 255}, 1, 3), (Bytes{255, 125, 255}));
    EXPECT_EQ(run(convertYUVToGray, {235, 128, 128}, 1, 1), Bytes{254});
    const Bytes gray = randomBytes(1000, 4);
    const Bytes yuv = run(convertGrayToYUV, gray, 1000, 3);
    for (size_t p = 0; p < 1000; ++p) {
        // The U and V weights each sum to zero, so equal R, G and B leave only the offset of 128.
        EXPECT_EQ(yuv[3 * p + 1], 128);
        EXPECT_EQ(yuv[3 * p + 2], 128);
    }
}

// Both directions stay within one step of the real-valued BT.601 studio-range formulas.
TEST(ColourConvert, YuvAgreesWithTheRealValuedFormulas) {
    constexpr size_t kPixels = 20000;
    const Bytes rgb = randomBytes(3 * kPixels, 5);
    const Bytes yuv = run(convertRGBToYUV, rgb, kPixels, 3);
    const Bytes rgba = run(convertRGBToRGBA, rgb, kPixels, 4);
    EXPECT_EQ(run(convertRGBAToYUV, rgba, kPixels, 3), yuv);
    const Bytes bgra = run(convertRGBToBGRA, rgb, kPixels, 4);
    EXPECT_EQ(run(convertBGRAToYUV, bgra, kPixels, 3), yuv);
    for (size_t p = 0; p < kPixels; ++p) {
        const double r = rgb[3 * p], g = rgb[3 * p + 1], b = rgb[3 * p + 2];
        const double y = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256;
        const double u = 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256;
        const double v = 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256;
        EXPECT_LE(std::abs(yuv[3 * p] - y), 1.0);
        EXPECT_LE(std::abs(yuv[3 * p + 1] - u), 1.0);
        EXPECT_LE(std::abs(yuv[3 * p + 2] - v), 1.0);
    }
    // Random YUV bytes include luma below 16 and colours outside the RGB range, which exercises
    // clamping at both ends.
    const Bytes anyYuv = randomBytes(3 * kPixels, 6);
    const Bytes back = run(convertYUVToRGB, anyYuv, kPixels, 3);
    for (size_t p = 0; p < kPixels; ++p) {
        const double t = 298.082 * (anyYuv[3 * p] - 16);
        const double u = anyYuv[3 * p + 1] - 128.0, v = anyYuv[3 * p + 2] - 128.0;
        const double expected[3] = {(t + 408.583 * v) / 256, (t - 100.291 * u - 208.120 * v) / 256,
                                    (t + 516.411 * u) / 256};
        for (int c = 0; c < 3; ++c) {
            // The real value is clamped first: Y = 0 with neutral chroma gives -18.6, for which
            // the conversion must return about 0.
            EXPECT_LE(std::abs(back[3 * p + c] - std::clamp(expected[c], 0.0, 255.0)), 1.0);
        }
    }
}

TEST(ColourConvert, PackedPixelSizes) {
    // The unsigned literals match the size_t result, avoiding a signed comparison inside
    // EXPECT_EQ.
    EXPECT_EQ(packedPixelBytes(PackedPixelFormat::Gray), 1u);
    EXPECT_EQ(packedPixelBytes(PackedPixelFormat::RGB), 3u);
    EXPECT_EQ(packedPixelBytes(PackedPixelFormat::BGRA), 4u);
    EXPECT_EQ(packedPixelBytes(PackedPixelFormat::HLS), 3u);
    EXPECT_EQ(packedPixelBytes(PackedPixelFormat::YUV), 3u);
}

}  // namespace colour_convert_test

}  // namespace orb
