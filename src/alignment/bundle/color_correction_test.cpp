/*
 * Checks the colour correction on images small enough to work out by hand. The polynomial
 * evaluation is compared with a separately written sum; after that, typed images of a few pixels
 * are filled, corrected in place and read back. Constant-gain polynomials keep the expected factor
 * at exp(-g) whatever the position, and one test uses a linear gain to pin down the coordinate
 * mapping. The tests share only a small helper and no state, so they can run in any order.
 */
#include "alignment/bundle/color_correction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace color_correction_test {

ColorPolynomial constantGain(double logGain) {
    ColorPolynomial p;
    p.coefficients[0] = static_cast<float>(logGain);
    return p;
}

TEST(ColorPolynomial, EvaluatesBothPolynomialsTermByTerm) {
    ColorPolynomial p;
    for (int k = 0; k < 20; ++k) {
        // Multiples of 1/8 this small are exact in single precision, so the stored coefficients
        // add no rounding and the 1e-12 tolerance tests the evaluation alone. All twenty differ,
        // so a swapped term or half would change the sums.
        p.coefficients[k] = static_cast<float>(k + 1) / 8.0f;
    }
    const double x = 0.3, y = -0.7;
    const double m[10] = {1, x, y, x * x, y * y, x * y, x * x * x, y * y * y, x * x * y, x * y * y};
    double g = 0, o = 0;
    for (int k = 0; k < 10; ++k) {
        g += (k + 1) / 8.0 * m[k];
        o += (k + 11) / 8.0 * m[k];
    }
    EXPECT_NEAR(ColorPolynomial::logGain(p, x, y), g, 1e-12);
    EXPECT_NEAR(ColorPolynomial::offset(p, x, y), o, 1e-12);
}

TEST(ColorCorrection, ZeroPolynomialLeavesPixelsUnchanged) {
    typed_image<unsigned char> image(3, 2, 3);
    for (std::size_t i = 0; i < 18; ++i) {
        // The largest value is 17 * 13 = 221, so nothing wraps in eight bits.
        image.data[i] = static_cast<unsigned char>(i * 13);
    }
    // One polynomial for three channels takes the shared path. exp(-0) is exactly 1 and the offset
    // is 0, so truncation on storing loses nothing.
    applyColorCorrectionU8({ColorPolynomial{}}, image);
    for (std::size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(image.data[i], static_cast<unsigned char>(i * 13));
    }
}

TEST(ColorCorrection, GainAndOffsetOnEightBitPixels) {
    struct Case {
        ColorPolynomial p;
        unsigned char in, out;
    };
    ColorPolynomial offset;
    // Index 10 is d0, so the offset is 0.1 * 255 = 25.5: 30 becomes about 4.5 and is stored as 4,
    // while 20 becomes about -5.5 and is stored as 0.
    offset.coefficients[10] = 0.1f;
    // The input 201 keeps clear of a whole-number result: ln 2 rounds up in single precision, so
    // 200 would give just under 100 and truncate to 99.
    const Case cases[] = {
        {constantGain(std::log(2.0)), 201, 100},   // 100.5 truncated
        {offset, 30, 4},                           // 30 - 25.5
        {offset, 20, 0},                           // clamped at 0
        {constantGain(-std::log(2.0)), 200, 255},  // clamped at 255
    };
    for (const Case& c : cases) {
        typed_image<unsigned char> image(1, 1, 1);
        image.data[0] = c.in;
        applyColorCorrectionU8({c.p}, image);
        EXPECT_EQ(image.data[0], c.out) << int(c.in);
    }
}

TEST(ColorCorrection, OneImageOfEveryPixelTypeThroughTheUntypedEntry) {
    const ColorPolynomial half = constantGain(std::log(2.0));
    typed_image<unsigned short> u16(1, 1, 1);
    u16.data[0] = 40001;
    typed_image<unsigned int> u32(1, 1, 1);
    u32.data[0] = 4000000001u;
    typed_image<float> f32(1, 1, 1);
    f32.data[0] = 0.5f;
    typed_image<double> f64(1, 1, 1);
    f64.data[0] = 3.0;  // floating-point results are not clamped
    Image a(u16), b(u32), c(f32), d(f64);
    for (Image* image : {&a, &b, &c, &d}) {
        applyColorCorrection({half}, *image);
    }
    // The coefficient is single precision: the factor is exp(-float(ln 2)), not exactly 1/2.
    const double factor = std::exp(-static_cast<double>(half.coefficients[0]));
    EXPECT_EQ(u16.data[0], static_cast<unsigned short>(40001 * factor));
    EXPECT_EQ(u32.data[0], static_cast<unsigned int>(4000000001.0 * factor));
    // Rounding ln 2 to single precision shifts this product by about 4, hence the tolerance of 8.
    EXPECT_NEAR(u32.data[0], 2000000000u, 8);
    EXPECT_FLOAT_EQ(f32.data[0], static_cast<float>(0.5 * factor));
    EXPECT_DOUBLE_EQ(f64.data[0], 3.0 * factor);
}

// Pixel centres are normalised to [-1, 1]: a gain linear in x scales the two pixels of a 2 x 1
// image by exp(-(+-0.5)), and a 1 x 1 image is corrected at its centre.
TEST(ColorCorrection, UsesNormalisedPixelCentres) {
    ColorPolynomial p;
    p.coefficients[1] = 1.0f;  // cx
    typed_image<double> image(2, 1, 1);
    image.data[0] = image.data[1] = 1.0;
    applyColorCorrectionF64({p}, image);
    EXPECT_NEAR(image.data[0], std::exp(0.5), 1e-12);
    EXPECT_NEAR(image.data[1], std::exp(-0.5), 1e-12);
    typed_image<double> single(1, 1, 1);
    single.data[0] = 2.0;
    applyColorCorrectionF64({p}, single);
    EXPECT_DOUBLE_EQ(single.data[0], 2.0);
}

TEST(ColorCorrection, PerChannelOrSharedPolynomials) {
    typed_image<double> image(1, 1, 4);
    for (int c = 0; c < 4; ++c) {
        image.data[c] = 1.0;
    }
    // Three polynomials for four channels: the first serves all four.
    applyColorCorrectionF64({constantGain(1.0), constantGain(2.0), constantGain(3.0)}, image);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(image.data[c], std::exp(-1.0), 1e-12);
    }
    typed_image<double> rgb(1, 1, 3);
    rgb.data[0] = rgb.data[1] = rgb.data[2] = 1.0;
    applyColorCorrectionF64({constantGain(1.0), constantGain(2.0), constantGain(3.0)}, rgb);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(rgb.data[c], std::exp(-(c + 1.0)), 1e-12);
    }
}

TEST(ColorCorrection, EmptyCorrectionsAndImagesAreLeftAlone) {
    typed_image<unsigned char> image(1, 1, 1);
    image.data[0] = 7;
    applyColorCorrectionU8({}, image);
    EXPECT_EQ(image.data[0], 7);
    Image empty;
    // There is no pixel to compare here; the check is that the call returns.
    applyColorCorrection({constantGain(1.0)}, empty);
}

TEST(ColorCorrection, SliceTakesWholeRangesOnly) {
    ImageColorCorrection six(6);
    for (int k = 0; k < 6; ++k) {
        six[static_cast<std::size_t>(k)].coefficients[0] = static_cast<float>(k);
    }
    const ImageColorCorrection s = sliceColorCorrection(six, 3, 3);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].coefficients[0], 3.0f);
    EXPECT_EQ(s[2].coefficients[0], 5.0f);
    EXPECT_TRUE(sliceColorCorrection(six, 4, 3).empty());
    EXPECT_TRUE(sliceColorCorrection(six, 7, 0).empty());
    // With SIZE_MAX, first + count wraps to 0, so a bounds check written as a plain sum would fail
    // here.
    EXPECT_TRUE(sliceColorCorrection(six, 1, SIZE_MAX).empty());
}

}  // namespace color_correction_test

}  // namespace orb
