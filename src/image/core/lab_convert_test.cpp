#include "image/core/lab_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orb {
namespace lab_convert_test {

// Published colorimetry: the L*a*b* of sRGB's primaries and whites relative to D65, and relative
// to D50 after Bradford adaptation (as Photoshop and ICC colour management give them).
TEST(LabConvert, KnownColoursComeOutAsTheirSrgb) {
    struct Case {
        const char* name;
        double whiteX, whiteY;
        double L, a, b;
        double r, g, bl;  // encoded sRGB, 0..1
        double tolerance;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"D50 white", kWhiteD50x, kWhiteD50y, 100, 0, 0, 1, 1, 1, 1e-4},
        {"D65 white", kWhiteD65x, kWhiteD65y, 100, 0, 0, 1, 1, 1, 1e-4},
        // A neutral stays neutral only when the reference white is adapted to sRGB's.
        {"D50 mid grey", kWhiteD50x, kWhiteD50y, 50, 0, 0, 0.46633, 0.46633, 0.46633, 2e-4},
        {"D65 red", kWhiteD65x, kWhiteD65y, 53.2408, 80.0925, 67.2032, 1, 0, 0, 1e-3},
        {"D65 green", kWhiteD65x, kWhiteD65y, 87.7347, -86.1827, 83.1793, 0, 1, 0, 1e-3},
        {"D65 blue", kWhiteD65x, kWhiteD65y, 32.2970, 79.1875, -107.8602, 0, 0, 1, 1e-3},
        {"D50 red", kWhiteD50x, kWhiteD50y, 54.2917, 80.8125, 69.8851, 1, 0, 0, 3e-3},
        {"D50 blue", kWhiteD50x, kWhiteD50y, 29.5676, 68.2986, -112.0294, 0, 0, 1, 3e-3},
        {"black", kWhiteD50x, kWhiteD50y, 0, 0, 0, 0, 0, 0, 1e-9},
        // Shadows below L* 8 take CIE's linear segment: L* 4 is Y = 4 / kappa.
        {"deep shadow", kWhiteD65x, kWhiteD65y, 4, 0, 0, 0.05528, 0.05528, 0.05528, 2e-4},
        {"brighter than white, clipped", kWhiteD65x, kWhiteD65y, 120, 0, 0, 1, 1, 1, 1e-9},
        {"no white: D50", nan, 0.3, 50, 0, 0, 0.46633, 0.46633, 0.46633, 2e-4},
        {"white of y 0: D50", 0.3, 0, 50, 0, 0, 0.46633, 0.46633, 0.46633, 2e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LabToSrgb conversion(c.whiteX, c.whiteY);
        double rgb[3];
        conversion.convert(c.L, c.a, c.b, rgb);
        EXPECT_NEAR(rgb[0], c.r, c.tolerance);
        EXPECT_NEAR(rgb[1], c.g, c.tolerance);
        EXPECT_NEAR(rgb[2], c.bl, c.tolerance);
    }
}

TEST(LabConvert, NotANumberComesOutBlack) {
    const LabToSrgb conversion;
    double rgb[3];
    conversion.convert(std::numeric_limits<double>::quiet_NaN(), 0, 0, rgb);
    EXPECT_EQ(rgb[0], 0.0);
    EXPECT_EQ(rgb[1], 0.0);
    EXPECT_EQ(rgb[2], 0.0);
}

// Scene XYZ keeps its scale: D65 white of Y 1 is RGB 1, twice as bright is 2, and the primaries'
// XYZ (IEC 61966-2-1) are the pure primaries; in place as well as into another buffer.
TEST(LabConvert, SceneXyzToLinearSrgbKeepsItsScale) {
    const std::vector<float> xyz = {0.95047f, 1.0f,    1.08883f, 1.90094f, 2.0f,    2.17766f,
                                    0.4124f,  0.2126f, 0.0193f,  0.1805f,  0.0722f, 0.9505f};
    const std::vector<float> expected = {1, 1, 1, 2, 2, 2, 1, 0, 0, 0, 0, 1};
    std::vector<float> out(xyz.size() + 1, 42.0f);  // one guard value
    convertXYZToLinearSrgb(xyz.data(), out.data(), xyz.size() / 3);
    EXPECT_EQ(out.back(), 42.0f) << "wrote past the run";
    std::vector<float> inPlace = xyz;
    convertXYZToLinearSrgb(inPlace.data(), inPlace.data(), inPlace.size() / 3);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-3) << i;
        EXPECT_EQ(inPlace[i], out[i]) << i;
    }
}

// ACES2065-1's primaries (AP0, its blue outside the colours) and white to sRGB's: the matrix
// OpenColorIO's ACES configuration gives for a Bradford adaptation; Rec. 709's own primaries give
// the identity; a white or a primary that names no colour, or primaries on one line, are refused.
TEST(LabConvert, TakesRgbOfOtherPrimariesToLinearSrgb) {
    struct Case {
        const char* name;
        double primaries[6];
        double white[2];
        bool accepted;
        double expected[9];
    };
    const Case cases[] = {
        {"ACES AP0",
         {0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077},
         {0.32168, 0.33767},
         true,
         {2.521686186744, -1.134130988240, -0.387555198504, -0.276479914230, 1.372719087668,
          -0.096239173438, -0.015378064966, -0.152975335867, 1.168353400833}},
        {"Rec. 709",
         {0.64, 0.33, 0.30, 0.60, 0.15, 0.06},
         {kWhiteD65x, kWhiteD65y},
         true,
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"white at y = 0", {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, {0.3, 0.0}, false, {}},
        {"white beyond the colours", {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, {0.6, 0.5}, false, {}},
        {"primary at y = 0",
         {0.64, 0.0, 0.30, 0.60, 0.15, 0.06},
         {kWhiteD65x, kWhiteD65y},
         false,
         {}},
        {"collinear primaries",
         {0.2, 0.2, 0.3, 0.3, 0.4, 0.4},
         {kWhiteD65x, kWhiteD65y},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double matrix[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        ASSERT_EQ(rgbToLinearSrgbMatrix(c.primaries, c.white, matrix), c.accepted);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(matrix[i], c.accepted ? c.expected[i] : 7.0, 1e-6) << i;
        }
        if (c.accepted) {
            // The file's white is sRGB's white.
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(matrix[3 * r] + matrix[3 * r + 1] + matrix[3 * r + 2], 1.0, 1e-9) << r;
            }
        }
    }
}

}  // namespace lab_convert_test
}  // namespace orb
