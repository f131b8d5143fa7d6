/*
 * Checks the ink conversions in three ways: against hand-picked colours, against real-valued
 * arithmetic, and against the packed RGB to gray conversion. The 8-bit RGB checks feed the same
 * colours through both storages, complementing the samples for the second, and expect identical
 * bytes. The gray test builds its reference from the RGB conversion, so when both fail, look at
 * RGB first. Random samples come from fixed seeds, so a failure repeats.
 */
#include "image/core/ink_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/core/colour_convert.h"

namespace orb {
namespace ink_convert_test {

using Bytes = std::vector<unsigned char>;

// The guard is popped before returning, so the result has exactly three bytes per pixel and can be
// compared whole with an expected vector.
Bytes rgbOf(const Bytes& cmyk, InkStorage storage) {
    const size_t pixels = cmyk.size() / 4;
    Bytes dst(pixels * 3 + 1, 0x5A);  // one guard byte
    convertCMYKToRGB(cmyk.data(), dst.data(), pixels, storage);
    EXPECT_EQ(dst.back(), 0x5A) << "wrote past the run";
    dst.pop_back();
    return dst;
}

// Takes its argument by value, so the caller's samples stay as ink amounts and can be converted in
// both storages.
Bytes complemented(Bytes samples) {
    for (auto& v : samples) {
        v = static_cast<unsigned char>(255 - v);
    }
    return samples;
}

TEST(InkConvert, SpecialColoursAndAGreyishPhoto) {
    struct Case {
        const char* name;
        Bytes cmyk;  // ink amounts, 0 none
        Bytes rgb;
    };
    // Worked example, magenta of the greyish photo: (255 - 15) * (255 - 91) = 39360, and (39360 +
    // 127) / 255 gives 154 in integer division.
    const Case cases[] = {
        {"no ink", {0, 0, 0, 0}, {255, 255, 255}},
        {"all ink", {255, 255, 255, 255}, {0, 0, 0}},
        {"black only", {0, 0, 0, 255}, {0, 0, 0}},
        {"cyan", {255, 0, 0, 0}, {0, 255, 255}},
        {"magenta and yellow", {0, 255, 255, 0}, {255, 0, 0}},
        {"half black", {0, 0, 0, 128}, {127, 127, 127}},
        {"just under half black", {0, 0, 0, 127}, {128, 128, 128}},
        {"ink over black rounds to nearest", {20, 20, 20, 20}, {217, 217, 217}},  // 216.57
        // 164, 154, 153 as ImageMagick separates it: K = 1 - 164/255, C 0, M and Y the rest.
        {"greyish photo", {0, 15, 17, 91}, {164, 154, 153}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgbOf(c.cmyk, InkStorage::Amounts), c.rgb);
        EXPECT_EQ(rgbOf(complemented(c.cmyk), InkStorage::Complemented), c.rgb);
    }
}

// Every colour sample with every black against the real-valued product, rounded to nearest, for
// both storages and for 16-bit samples.
TEST(InkConvert, AgreesWithTheRealValuedProduct) {
    Bytes plain;
    // Cyan and yellow run in opposite directions while magenta stays 0, so the three colours
    // differ in most pixels and a mixed-up channel shows.
    for (int ink = 0; ink < 256; ++ink) {
        for (int k = 0; k < 256; ++k) {
            plain.insert(plain.end(),
                         {static_cast<unsigned char>(ink), 0, static_cast<unsigned char>(255 - ink),
                          static_cast<unsigned char>(k)});
        }
    }
    const Bytes rgb = rgbOf(plain, InkStorage::Amounts);
    EXPECT_EQ(rgbOf(complemented(plain), InkStorage::Complemented), rgb);
    for (size_t p = 0; p < plain.size() / 4; ++p) {
        const double k = plain[4 * p + 3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double expected = 255 * (1 - plain[4 * p + c] / 255.0) * (1 - k);
            ASSERT_EQ(rgb[3 * p + c], std::lround(expected)) << "pixel " << p << " colour " << c;
        }
    }

    std::mt19937 rng(7);
    constexpr size_t kPixels = 20000;
    std::vector<unsigned short> wide(4 * kPixels);
    for (auto& v : wide) {
        // The cast keeps the low 16 bits of each draw, so samples cover the full range.
        v = static_cast<unsigned short>(rng());
    }
    wide[4 * kPixels - 1] = 65535;                                 // the last pixel all black
    // No ink is the largest case for the 32-bit arithmetic: 65535 * 65535 + 32767 = 4294868992,
    // just below 2^32.
    wide[0] = wide[1] = wide[2] = wide[3] = 0;                     // the first without ink
    std::vector<unsigned short> wideRgb(3 * kPixels + 1, 0x5A5A);  // one guard sample
    convertCMYKToRGB(wide.data(), wideRgb.data(), kPixels);
    EXPECT_EQ(wideRgb.back(), 0x5A5A) << "wrote past the run";
    for (size_t p = 0; p < kPixels; ++p) {
        const double k = wide[4 * p + 3] / 65535.0;
        for (int c = 0; c < 3; ++c) {
            const double expected = 65535 * (1 - wide[4 * p + c] / 65535.0) * (1 - k);
            ASSERT_EQ(wideRgb[3 * p + c], std::lround(expected)) << "pixel " << p;
        }
    }
    EXPECT_EQ(wideRgb[0], 65535);
    // Full black leaves no light, so this is 0 whatever the pixel's random yellow is.
    EXPECT_EQ(wideRgb[3 * kPixels - 1], 0);
}

// Gray is the intensity of the RGB the ink gives, as the packed RGB to gray conversion takes it.
TEST(InkConvert, GrayIsTheIntensityOfTheColours) {
    std::mt19937 rng(3);
    Bytes cmyk(4 * 5000);
    for (auto& v : cmyk) {
        v = static_cast<unsigned char>(rng());
    }
    // The same bytes serve both storages without complementing: each byte value is valid in
    // either, only the colours differ.
    for (const InkStorage storage : {InkStorage::Amounts, InkStorage::Complemented}) {
        const Bytes rgb = rgbOf(cmyk, storage);
        Bytes intensity(5000);
        convertRGBToGray(rgb.data(), intensity.data(), 5000);
        Bytes gray(5000 + 1, 0x5A);
        convertCMYKToGray(cmyk.data(), gray.data(), 5000, storage);
        EXPECT_EQ(gray.back(), 0x5A) << "wrote past the run";
        gray.pop_back();
        // Equality is exact, so rounding in one conversion and truncating in the other would fail
        // here.
        EXPECT_EQ(gray, intensity);
    }
    const Bytes greyish = {0, 15, 17, 91};
    unsigned char one = 0;
    // Pins an absolute value, since the comparison above would still pass if both conversions
    // drifted together.
    convertCMYKToGray(greyish.data(), &one, 1, InkStorage::Amounts);
    EXPECT_EQ(one, 156);  // 0.212671 * 164 + 0.71516 * 154 + 0.072169 * 153 = 156.05
}

}  // namespace ink_convert_test
}  // namespace orb
