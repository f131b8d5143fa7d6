/*
 * Checks the colour ramps and the round-number searches against hand-worked values, an independent
 * floating-point conversion and general properties. Packed colours are split into channels first,
 * so a failure prints as a readable triple. The three searches have the same signature, so they
 * run through shared tables and loops as function pointers.
 */
#include "foundation/colour_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orb {
namespace colour_ramp_test {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb unpack(std::uint32_t c) {
    // A non-fatal check, so the channels are still returned and compared after it fails.
    EXPECT_EQ(c >> 24, 0u) << "bits above 23 must be zero";
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

// Lives in the namespace of Rgb so that GoogleTest finds it when it prints a mismatch.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The textbook floating-point HLS to RGB conversion, as an independent reference.
double hueToChannel(double m1, double m2, double h) {
    // Brings the hue back into [0, 1), as the callers shift it by a third of a turn either way.
    h -= std::floor(h);
    if (h < 1.0 / 6) {
        return m1 + (m2 - m1) * h * 6;
    }
    if (h < 0.5) {
        return m2;
    }
    if (h < 2.0 / 3) {
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    }
    return m1;
}

Rgb hlsToRgb(double h, double l, double s) {
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    // M1 and M2 lie equally far from the lightness, so their sum is twice the lightness.
    const double m1 = 2 * l - m2;
    auto to8 = [](double v) { return int(std::lround(v * 255)); };
    // Red, green and blue read the same curve, a third of a turn apart.
    return {to8(hueToChannel(m1, m2, h + 1.0 / 3)), to8(hueToChannel(m1, m2, h)),
            to8(hueToChannel(m1, m2, h - 1.0 / 3))};
}

TEST(ColorRamp, RunsFromBlueThroughGreenToRed) {
    struct Case {
        double value;
        Rgb expected;
    };
    // Quarter steps of the value fall on sector borders, hues 160, 120, 80, 40 and 0, where each
    // channel is at its high or low level. The last two rows check the clamping.
    const Case kCases[] = {
        {0.0, {51, 51, 221}}, {0.25, {51, 221, 221}}, {0.5, {51, 221, 51}}, {0.75, {221, 221, 51}},
        {1.0, {221, 51, 51}}, {-1.0, {51, 51, 221}},  {2.0, {221, 51, 51}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(unpack(colorRamp(128, c.value)), c.expected) << c.value;
    }
    // Pins the byte order: red, 0xDD or 221, is in the lowest byte.
    EXPECT_EQ(colorRamp(128, 1.0), 0x3333DDu);
}

TEST(ColorRamp, LightnessExtremesAreBlackAndWhite) {
    for (double x : {-1.0, 0.0, 0.1, 0.33, 0.5, 0.9, 1.0, 3.0}) {
        EXPECT_EQ(colorRamp(0, x), 0u) << x;
        // At full lightness both levels are 57600, the whole scale, so the hue no longer matters
        // and every channel is 255.
        EXPECT_EQ(colorRamp(240, x), 0xFFFFFFu) << x;
    }
    // Lightness 120 is the first to use the upper formula; its levels 49440 and 8160 become 219
    // and 36.
    EXPECT_EQ(unpack(colorRamp(120, 0.5)), (Rgb{36, 219, 36}));
}

TEST(ColorRamp, NanValueGivesTheColourOfOne) {
    EXPECT_EQ(colorRamp(128, std::numeric_limits<double>::quiet_NaN()), colorRamp(128, 1.0));
}

TEST(ColorRamp, MatchesFloatingPointHlsWithinOneLevel) {
    // 119 and 120 sit on either side of the switch between the two lightness formulas.
    for (int lightness : {30, 90, 119, 120, 128, 200}) {
        for (int step = 0; step <= 1000; ++step) {
            const double x = step / 1000.0;
            // Cuts the hue to a whole number as the ramp does; with a fractional hue the reference
            // would differ by more than rounding.
            const int hue = static_cast<int>((1 - x) * 160);
            const Rgb ref = hlsToRgb(hue / 240.0, lightness / 240.0, 172 / 240.0);
            const Rgb got = unpack(colorRamp(lightness, x));
            // One level of slack, because the integer path rounds in the ramp and again in the
            // channel, while the reference rounds once.
            ASSERT_NEAR(got.r, ref.r, 1) << "L=" << lightness << " x=" << x;
            ASSERT_NEAR(got.g, ref.g, 1) << "L=" << lightness << " x=" << x;
            ASSERT_NEAR(got.b, ref.b, 1) << "L=" << lightness << " x=" << x;
        }
    }
}

TEST(GreyRamp, ClampsAndTruncates) {
    // 0.5 * 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(unpack(greyRamp(0.5)), (Rgb{127, 127, 127}));
    EXPECT_EQ(greyRamp(-0.1), 0u);
    EXPECT_EQ(greyRamp(1.5), 0xFFFFFFu);
    EXPECT_EQ(greyRamp(1.0), 0xFFFFFFu);
    EXPECT_EQ(greyRamp(0.0), 0u);
    EXPECT_EQ(greyRamp(std::numeric_limits<double>::quiet_NaN()), 0u);
}

TEST(NiceStep, RoundsToNearbyRoundNumbers) {
    struct Case {
        double (*fn)(double, double);
        const char* name;
        double value, tolerance, expected;
    };
    // The tolerance decides how coarse the result is. 37 may move by less than 7.4 at 0.2, so 40
    // is accepted; at 0.05 the bound is 1.85, which 40 and 35 both miss, and the search goes down
    // to steps of 1. The Alt and Floor rows show the same search leaning up or down in magnitude,
    // so -7.3 gives -8 and -37 gives -30.
    const Case kCases[] = {
        {niceStep, "niceStep", 37, 0.2, 40},
        {niceStep, "niceStep", 37, 0.05, 37},
        {niceStep, "niceStep", -37, 0.2, -40},
        {niceStep, "niceStep", 0.0123, 0.2, 0.01},
        {niceStep, "niceStep", 2.62, 0.2, 3},
        {niceStep, "niceStep", 123456, 0.01, 123000},
        {niceStep, "niceStep", 0, 0.2, 0},
        {niceStep, "niceStep", 0.96, 0.1, 1},
        {niceStepAlt, "niceStepAlt", 0.0123, 0.2, 0.013},
        {niceStepAlt, "niceStepAlt", 7.3, 0.2, 8},
        {niceStepAlt, "niceStepAlt", 123456, 0.2, 130000},
        {niceStepAlt, "niceStepAlt", -7.3, 0.2, -8},
        {niceStepAlt, "niceStepAlt", 0, 0.2, 0},
        {niceStepFloor, "niceStepFloor", 37, 0.2, 30},
        {niceStepFloor, "niceStepFloor", 0.3, 0.2, 0.25},
        {niceStepFloor, "niceStepFloor", 2.62, 0.2, 2.5},
        {niceStepFloor, "niceStepFloor", -37, 0.2, -30},
        {niceStepFloor, "niceStepFloor", 0, 0.2, 0},
    };
    for (const Case& c : kCases) {
        // Compares within a few units in the last place, since a product such as 13 * 0.001 need
        // not equal the literal exactly.
        EXPECT_DOUBLE_EQ(c.fn(c.value, c.tolerance), c.expected)
            << c.name << "(" << c.value << ", " << c.tolerance << ")";
    }
}

TEST(NiceStep, ResultStaysWithinTheToleranceOrIsTheValue) {
    for (auto fn : {niceStep, niceStepAlt, niceStepFloor}) {
        // The factor 1.37 walks through fifteen decades without settling on round values, so many
        // leading digits are tried.
        for (double v = 1e-6; v < 1e9; v *= 1.37) {
            for (double t : {0.2, 0.05, 1e-3}) {
                const double r = fn(v, t);
                EXPECT_TRUE(r == v || std::fabs(r - v) < t * v) << v << " " << t << " -> " << r;
            }
        }
    }
}

TEST(NiceStep, NonFiniteValuesAndZeroToleranceComeBackUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    for (auto fn : {niceStep, niceStepAlt, niceStepFloor}) {
        EXPECT_EQ(fn(inf, 0.2), inf);
        EXPECT_EQ(fn(-inf, 0.2), -inf);
        EXPECT_TRUE(std::isnan(fn(std::numeric_limits<double>::quiet_NaN(), 0.2)));
        // The comparison with the tolerance is strict, so at 0 even an exact candidate is refused
        // and the value itself comes back.
        EXPECT_EQ(fn(1.2345678901234e-3, 0.0), 1.2345678901234e-3);
    }
}

TEST(NiceStep, HugeValuesSkipLevelsWhoseQuotientOverflows) {
    // At levels finer than 1e9 times below the value the quotient exceeds 32 bits; the search
    // must neither misbehave nor offer a candidate from those levels.
    const double v = 1.234567891234e30;
    // Level 10 has a quotient near 1.23e9, which still fits; from level 11 on it does not, and no
    // coarser candidate is this close.
    EXPECT_EQ(niceStep(v, 1e-14), v);
    // 1e30 is about 0.235e30 away, inside the allowed 0.247e30, so the first level already
    // answers.
    EXPECT_DOUBLE_EQ(niceStep(v, 0.2), 1e30);
}

}  // namespace colour_ramp_test

}  // namespace orb
