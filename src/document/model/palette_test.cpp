/*
 * Checks the palette text form through streams in memory, and the colour table by the exact
 * colours it returns for chosen values. The loading tests start from a filled palette where it
 * matters whether old stops survive.
 */
#include "document/model/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace orb {
namespace palette_test {

TEST(Palette, GrayPresetRoundTripsThroughItsFile) {
    std::ostringstream out;
    ASSERT_TRUE(savePalette(defaultPalette(Gray), out));
    EXPECT_EQ(out.str(), "ColorMap 1 1\n0 0 0 0\n1 255 255 255\n");
    std::istringstream in(out.str());
    // Starts with the five Heat stops, so the comparison fails if loading appends to the palette
    // instead of replacing it.
    Palette p = defaultPalette(Heat);
    ASSERT_TRUE(loadPalette(p, in));
    EXPECT_TRUE(paletteEquals(p, defaultPalette(Gray)));
}

TEST(Palette, HeaderDecidesWhetherTheFileIsRead) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"ColorMap 2 1\n0 1 2 3\n", true},  {"ColorMap 3 1\n0 1 2 3\n", false},
        {"ColorMap 1 2\n0 1 2 3\n", false}, {"colormap 1 1\n0 1 2 3\n", false},
        {"ColorMap\n0 1 2 3\n", false},
    };
    for (const auto& c : cases) {
        Palette p = defaultPalette(Gray);
        std::istringstream in(c.text);
        EXPECT_EQ(loadPalette(p, in), c.ok) << c.text;
        // An accepted header leaves the one stop of the text; a rejected one leaves the two Gray
        // stops.
        EXPECT_EQ(p.size(), c.ok ? 1u : 2u) << c.text;
    }
}

TEST(Palette, BadLinesAreSkippedAndColoursKeepTheirLowBits) {
    std::istringstream in("ColorMap 1 1\n0.5 1 2\n# comment\n\n0.25 300 -1 7 extra\n");
    Palette p;
    ASSERT_TRUE(loadPalette(p, in));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], (PaletteStop{0.25f, 44, 255, 7}));
}

TEST(Palette, AnEmptyStreamLeavesThePaletteAlone) {
    std::istringstream in("");
    Palette p = defaultPalette(Gray);
    EXPECT_TRUE(loadPalette(p, in));
    EXPECT_EQ(p.size(), 2u);
}

TEST(ColorLut, HeatLookupsClampAndInterpolate) {
    ColorLut lut;
    lut.build(defaultPalette(Heat), true);
    // The values 2 and -5 lie outside the range 0 to 1 and must give the end colours.
    const struct {
        float v;
        float r, g, b;
    } cases[] = {{0, 0, 0, 255}, {1, 255, 0, 0}, {2, 255, 0, 0}, {-5, 0, 0, 255}};
    for (const auto& c : cases) {
        const auto e = lut.lookup(c.v);
        EXPECT_FLOAT_EQ(e.r, c.r);
        EXPECT_FLOAT_EQ(e.g, c.g);
        EXPECT_FLOAT_EQ(e.b, c.b);
    }
    // NaN goes to entry 0, which is blue in the Heat preset.
    const auto nan = lut.lookup(std::nanf(""));
    EXPECT_FLOAT_EQ(nan.b, 255);
}

TEST(ColorLut, SteppedTableTakesTheLowerStop) {
    ColorLut lut;
    lut.build(defaultPalette(Heat), false);
    EXPECT_FLOAT_EQ(lut.lookup(0.2f).b, 255);
    EXPECT_FLOAT_EQ(lut.lookup(0.25f).g, 0);  // entry 63 stands for about 0.247
    // 0.26 * 255 is 66.3, so entry 66 answers; it stands for about 0.259, past the stop at 0.25.
    EXPECT_FLOAT_EQ(lut.lookup(0.26f).g, 255);
    EXPECT_FLOAT_EQ(lut.lookup(1.0f).r, 255);
}

TEST(ColorLut, OrderOfStopsDoesNotMatterAndEmptyIsBlack) {
    ColorLut a, b, empty;
    a.build({{0, 0, 0, 0}, {1, 255, 255, 255}}, true);
    b.build({{1, 255, 255, 255}, {0, 0, 0, 0}}, true);
    for (int j = 0; j < 256; ++j) {
        EXPECT_EQ(a.entries[j].r, b.entries[j].r);
    }
    // 7 names no preset, so the palette is empty.
    empty.build(defaultPalette(7), true);
    ASSERT_EQ(empty.entries.size(), 256u);
    EXPECT_EQ(empty.lookup(0.5f).r, 0);
}

}  // namespace palette_test

}  // namespace orb
