/*
 * Checks the pixel converter against plain reference functions that restate its value rules one
 * sample at a time. Channel maps are compared with written-out codes; the kernel tests then take
 * the map from the converter as given and check the values it leads to. Image tests build on that:
 * small cases check shape, roles and origin, and larger ones compare the parallel form with the
 * serial one or with the reference, byte for byte. Random pixels come from fixed seeds, so a
 * failure repeats. Tests that change the OpenMP thread limit, which is shared state, save it first
 * and put it back at their end.
 */
#include "image/core/convert.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/cpu_features.h"

namespace orb {
namespace convert_test {

// ---------------------------------------------------------------------------------------------
// Reference rules, written independently of the kernels: integer rescaling by powers of two,
// float clamping with explicit NaN handling.

template <class T>
constexpr bool kFloat = std::is_floating_point_v<T>;

// The value expected for an alpha the source lacks: 1 for floating types, otherwise the largest
// integer, such as 65535 for unsigned short.
template <class D>
D referenceFullScale() {
    return kFloat<D> ? D(1) : std::numeric_limits<D>::max();
}

// Picks one of four rules at compile time from whether S and D are floating types. The untaken
// branches are not instantiated, so integer shifts are not compiled for float samples.
template <class S, class D>
D referenceValue(S v) {
    if constexpr (!kFloat<S> && !kFloat<D>) {
        constexpr int sourceBits = 8 * sizeof(S);
        constexpr int targetBits = 8 * sizeof(D);
        const uint64_t value = v;
        // Equal sizes take the widening branch with a factor of 1. U8 255 to U16 is 255 * 256 =
        // 65280, and working in 64 bits keeps U8 255 * 2^24 for U32 from overflowing.
        if constexpr (targetBits >= sourceBits) {
            return static_cast<D>(value * (uint64_t(1) << (targetBits - sourceBits)));
        } else {
            // Division drops the low bits without rounding: U16 65535 / 256 gives 255, while U16
            // 255 / 256 gives 0.
            return static_cast<D>(value / (uint64_t(1) << (sourceBits - targetBits)));
        }
    } else if constexpr (!kFloat<S>) {
        // The quotient is formed in double and rounded once on the cast. Dividing in single
        // precision could differ in the last bit, and the callers compare bits.
        const double q = double(v) / double(std::numeric_limits<S>::max());
        return static_cast<D>(q);
    } else if constexpr (!kFloat<D>) {
        const D maxValue = std::numeric_limits<D>::max();
        // NaN has to be caught by name: it compares false with both bounds and would reach the
        // integer cast below, which is undefined for it. Negative zero is not below zero, so it
        // goes on to the product and ends as 0.
        if (std::isnan(v) || v < S(0)) {
            return D(0);
        }
        // Exactly 1 passes this test and reaches the maximum through the product, for example 1 *
        // 255 = 255.
        if (v > S(1)) {
            return maxValue;
        }
        // U8 and U16 maxima are exact in single precision. The U32 maximum is not: as a float it
        // becomes 4294967296, which no longer fits the target, so that pair takes the double
        // product below. There 0.5 gives 2147483647.5, truncated to 2147483647.
        if (std::is_same_v<S, float> && sizeof(D) <= 2) {
            const float product = float(v) * float(maxValue);
            return static_cast<D>(std::trunc(product));
        }
        return static_cast<D>(std::trunc(double(v) * double(maxValue)));
    } else {
        return static_cast<D>(v);
    }
}

// Forms the weighted sum in double and brings it back to S, so a later conversion starts from a
// sample of the source type. For U8 (200, 100, 50) the sum is 42.5342 + 71.516 + 3.60845 =
// 117.65865, stored as 117.
template <class S>
S referenceIntensity(S r, S g, S b) {
    // The brackets fix the order of the additions. Floating-point sums depend on that order, and
    // the comparison is exact, so regrouping the terms here could turn matching results into
    // mismatches.
    const double v = (double(r) * 0.212671 + double(g) * 0.71516) + double(b) * 0.072169;
    if constexpr (kFloat<S>) {
        return static_cast<S>(v);
    } else {
        return static_cast<S>(std::trunc(v));
    }
}

// Compares two samples bit for bit, so that NaN matches NaN and -0 differs from +0.
template <class T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The converted pixels as the plain per-pixel, per-channel loop defines them.
template <class S, class D>
std::vector<D> referenceConvert(const PixelConverter& converter, const S* src, size_t pixels) {
    // The map comes from the converter being tested, so a wrong map would not show up here. The
    // table of layout pairs further down covers that part.
    const auto& map = converter.channelMap();
    const ChannelLayout& sl = converter.sourceLayout();
    const size_t sc = static_cast<size_t>(std::max(sl.count, 0));
    std::vector<D> out;
    for (size_t p = 0; p < pixels; ++p) {
        const S* px = src + p * sc;
        for (int32_t code : map) {
            // Codes of 0 and above are source channel indices. The literals -2 and -3 stand for
            // kFullScale and kIntensity, and -1 (kZero) ends in the last branch; a change to those
            // constants must be carried over here.
            if (code >= 0) {
                out.push_back(referenceValue<S, D>(px[code]));
            } else if (code == -2) {
                out.push_back(referenceFullScale<D>());
            } else if (code == -3) {
                // Two steps in this order: the intensity is cut to the source type, then converted
                // as a copied sample would be. Reading px[sl.R] and its companions relies on the
                // map holding -3 only where the source has valid R, G and B.
                out.push_back(
                    referenceValue<S, D>(referenceIntensity<S>(px[sl.R], px[sl.G], px[sl.B])));
            } else {
                out.push_back(D(0));
            }
        }
    }
    return out;
}

// Random samples covering the whole range; floats also outside 0..1, NaN and signed zero.
template <class S>
S randomSample(std::mt19937& rng) {
    if constexpr (kFloat<S>) {
        // Five of the twenty picks are special values, so about one float sample in four tests
        // NaN, signed zero, the upper bound or a value outside the range. The rest are spread over
        // 0 up to but not including 1.
        const int pick = std::uniform_int_distribution<int>(0, 19)(rng);
        switch (pick) {
            case 0:
                return std::numeric_limits<S>::quiet_NaN();
            case 1:
                return S(-0.0);
            case 2:
                return S(1);
            case 3:
                return S(-0.25);
            case 4:
                return S(3.5);
            default:
                return std::uniform_real_distribution<S>(S(0), S(1))(rng);
        }
    } else {
        // The draw is made in uint64_t because the standard distribution does not accept character
        // types. Both ends are included, so 0 and the type's maximum can occur.
        return static_cast<S>(
            std::uniform_int_distribution<uint64_t>(0, std::numeric_limits<S>::max())(rng));
    }
}

// Sets the count and the six roles exactly as given, with -1 for a role that is absent. Nothing is
// checked against the count, which lets the tests build layouts with roles out of range.
// colorSource and alphaSource keep their defaults.
ChannelLayout layout(int32_t count, int32_t r, int32_t g, int32_t b, int32_t a, int32_t i,
                     int32_t z = -1) {
    ChannelLayout l;
    l.count = count;
    l.R = r;
    l.G = g;
    l.B = b;
    l.A = a;
    l.I = i;
    l.Z = z;
    return l;
}

// Layouts met in the system: presets, reordered colour, depth, unnamed bands, invalid roles.
std::vector<ChannelLayout> testLayouts() {
    // The first five entries are numbered presets; the map table below uses them as gray, gray
    // with alpha, RGB, RGBA and alpha alone. Since the list serves for sources and targets alike,
    // it also produces pairs with no channels on one side or both.
    std::vector<ChannelLayout> layouts = {
        ChannelLayout(0),
        ChannelLayout(1),
        ChannelLayout(2),
        ChannelLayout(3),
        ChannelLayout(4),
        layout(3, 2, 1, 0, -1, -1),        // BGR
        layout(4, 0, 1, 2, -1, -1, 3),     // RGB + depth
        layout(4, 0, 1, 2, -1, 3),         // RGB + intensity
        layout(2, -1, -1, -1, -1, -1),     // two unnamed bands
        layout(5, 2, 1, 0, 4, -1),         // multispectral with one unnamed band
        layout(3, 0, 7, -1, 9, -1),        // invalid roles
        layout(1, -1, -1, -1, -1, -1, 0),  // depth only
        layout(0, -1, -1, -1, -1, -1),     // nothing
    };
    // As a target this asks for colour from source channel 1 and alpha from source channel 0, the
    // reverse of what one would expect, so a kernel that ignores the map shows up. With a
    // one-channel source, index 1 does not exist and that request does not count.
    ChannelLayout master(ChannelLayout::kRGBA);
    master.colorSource = 1;
    master.alphaSource = 0;
    layouts.push_back(master);
    return layouts;
}

// Runs one pair of sample types over all pairs of test layouts. A fresh source run is drawn for
// each source layout and reused for its targets, and the result is compared with the reference bit
// for bit, so a NaN must match in its bits too.
template <class S, class D>
void checkKernelAgainstReference(std::mt19937& rng) {
    const auto layouts = testLayouts();
    constexpr size_t kPixels = 300;  // more than one chunk of the kernel
    for (const ChannelLayout& sourceLayout : layouts) {
        std::vector<S> src(kPixels * static_cast<size_t>(sourceLayout.count));
        for (S& v : src) {
            v = randomSample<S>(rng);
        }
        for (const ChannelLayout& targetLayout : layouts) {
            PixelConverter converter;
            ASSERT_TRUE(converter.init(sourceLayout, targetLayout));
            const size_t tc = static_cast<size_t>(targetLayout.count);
            // Guard elements around the target run catch writes outside it.
            std::vector<D> dst(kPixels * tc + 2, D(42));
            // The run starts one element into the buffer, between the two guards. This also means
            // the kernel gets a target pointer that need not be aligned for vector stores.
            convertPixels<S, D>(converter, src.data(), dst.data() + 1, kPixels);
            const std::vector<D> expected = referenceConvert<S, D>(converter, src.data(), kPixels);
            // The reference adds one sample per map entry, so this also proves that the map has as
            // many entries as the target has channels. It must hold before the loop below uses
            // expected.size() as the limit for dst.
            ASSERT_EQ(expected.size(), kPixels * tc);
            EXPECT_TRUE(sameBits(dst.front(), D(42)));
            EXPECT_TRUE(sameBits(dst.back(), D(42)));
            size_t mismatches = 0;
            for (size_t k = 0; k < expected.size(); ++k) {
                // The counter moves on real mismatches alone, because the left side is tested
                // first. It stops the messages after three per layout pair, so one broken kernel
                // does not flood the log.
                if (!sameBits(dst[k + 1], expected[k]) && mismatches++ < 3) {
                    // The unary plus promotes unsigned char to int, so U8 samples print as numbers
                    // instead of characters.
                    ADD_FAILURE() << "source " << sourceLayout.toString() << " (" << sizeof(S)
                                  << ") target " << targetLayout.toString() << " (" << sizeof(D)
                                  << ") element " << k << ": " << +dst[k + 1]
                                  << " != " << +expected[k];
                }
            }
        }
    }
}

// The generator is shared by reference through the five calls, so adding or reordering a call
// changes the samples that the later ones see.
template <class S>
void checkKernelsFrom(std::mt19937& rng) {
    checkKernelAgainstReference<S, unsigned char>(rng);
    checkKernelAgainstReference<S, unsigned short>(rng);
    checkKernelAgainstReference<S, unsigned int>(rng);
    checkKernelAgainstReference<S, float>(rng);
    checkKernelAgainstReference<S, double>(rng);
}

// Converts one pixel of `count` samples from S to D.
template <class S, class D>
std::vector<D> convertOne(const ChannelLayout& from, const ChannelLayout& to,
                          std::vector<S> pixel) {
    // The pixel must hold from.count samples, since the kernel reads that many whatever the
    // vector's size is. The output is sized by to.count, which must not be negative.
    PixelConverter converter;
    converter.init(from, to);
    std::vector<D> out(static_cast<size_t>(to.count));
    convertPixels<S, D>(converter, pixel.data(), out.data(), 1);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Channel maps

TEST(PixelConverter, DefaultConverterIsEmpty) {
    PixelConverter converter;
    EXPECT_TRUE(converter.channelMap().empty());
    EXPECT_EQ(converter.sourceLayout().count, 0);
    EXPECT_EQ(converter.targetLayout().R, -1);
    // An identity needs equal counts and no channel that differs in index; with no channels at all
    // both conditions hold.
    EXPECT_TRUE(converter.isIdentity());
}

// Each row gives the map expected for one pair of layouts: -1 writes zero, -2 full scale, -3 the
// intensity, and other codes copy that source channel.
TEST(PixelConverter, BuildsTheChannelMapOfEachLayoutPair) {
    ChannelLayout masterRGBAI = layout(5, 0, 1, 2, 3, 4);
    masterRGBAI.colorSource = 2;
    masterRGBAI.alphaSource = 3;
    ChannelLayout outOfRangeSources(ChannelLayout::kRGB);
    // An RGBA source has channels 0 to 3, so index 4 names none of them. The request is dropped
    // and the roles decide, giving 0, 1, 2.
    outOfRangeSources.colorSource = 4;
    const struct Case {
        const char* name;
        ChannelLayout source;
        ChannelLayout target;
        std::vector<int32_t> map;
        bool identity;
    } cases[] = {
        {"RGB to gray", ChannelLayout(2), ChannelLayout(0), {-3}, false},
        {"gray to RGB", ChannelLayout(0), ChannelLayout(2), {0, 0, 0}, false},
        {"gray to RGBA", ChannelLayout(0), ChannelLayout(3), {0, 0, 0, -2}, false},
        {"RGB to RGBA", ChannelLayout(2), ChannelLayout(3), {0, 1, 2, -2}, false},
        {"RGBA to RGB", ChannelLayout(3), ChannelLayout(2), {0, 1, 2}, false},
        {"gray alpha to RGBA", ChannelLayout(1), ChannelLayout(3), {0, 0, 0, 1}, false},
        {"RGBA to RGB+Z", ChannelLayout(3), layout(4, 0, 1, 2, -1, -1, 3), {0, 1, 2, 3}, true},
        {"red and alpha to gray", layout(2, 0, -1, -1, 1, -1), ChannelLayout(0), {-1}, false},
        {"unnamed to RGB", layout(1, -1, -1, -1, -1, -1), ChannelLayout(2), {0, 0, 0}, false},
        {"depth to gray", layout(1, -1, -1, -1, -1, -1, 0), ChannelLayout(0), {0}, true},
        {"master band", layout(4, -1, -1, -1, -1, -1), masterRGBAI, {2, 2, 2, 3, 2}, false},
        {"source slots out of range", ChannelLayout(3), outOfRangeSources, {0, 1, 2}, false},
        {"nothing to fill", ChannelLayout(2), ChannelLayout(), {}, false},
        {"RGB+I to itself",
         layout(4, 0, 1, 2, -1, 3),
         layout(4, 0, 1, 2, -1, 3),
         {0, 1, 2, -3},
         false},
        {"RGB to RGB", ChannelLayout(2), ChannelLayout(2), {0, 1, 2}, true},
        {"gray to gray", ChannelLayout(0), ChannelLayout(0), {0}, true},
        {"BGR to RGB", layout(3, 2, 1, 0, -1, -1), ChannelLayout(2), {2, 1, 0}, false},
        {"alpha only to RGBA", ChannelLayout(4), ChannelLayout(3), {-1, -1, -1, 0}, false},
        {"RGB to two unnamed", ChannelLayout(2), layout(2, -1, -1, -1, -1, -1), {-3, -1}, false},
        {"unnamed bands to unnamed bands",
         layout(3, -1, -1, -1, -1, -1),
         layout(3, -1, -1, -1, -1, -1),
         {0, 1, 2},
         true},
        {"RGB+Z to gray+Z",
         layout(4, 0, 1, 2, -1, -1, 3),
         layout(2, -1, -1, -1, -1, 0, 1),
         {-3, 3},
         false},
    };
    for (const Case& c : cases) {
        PixelConverter converter;
        EXPECT_TRUE(converter.init(c.source, c.target)) << c.name;
        EXPECT_EQ(converter.channelMap(), c.map) << c.name;
        EXPECT_EQ(converter.isIdentity(), c.identity) << c.name;
        // The layout is stored as it was passed in, so an unusable colorSource such as 4 still
        // reads back as 4 even though the map ignored it.
        EXPECT_EQ(converter.targetLayout().colorSource, c.target.colorSource) << c.name;
    }
}

// The refusal is an exception, not a false return: init() has no pair of layouts for which it
// reports failure through its result.
TEST(PixelConverter, NegativeTargetCountIsRefused) {
    PixelConverter converter;
    ChannelLayout bad;
    bad.count = -2;
    EXPECT_THROW(converter.init(ChannelLayout(2), bad), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Values

TEST(ConvertPixels, IntensityFromColourIsTruncated) {
    const ChannelLayout rgb(ChannelLayout::kRGB);
    const ChannelLayout gray(ChannelLayout::kGray);
    using U8 = unsigned char;
    // The sum for this pixel is 117.65865, so 117 shows truncation where rounding would give 118.
    // White has to reach 255 exactly, and pure red is 255 * 0.212671 = 54.23, hence 54.
    EXPECT_EQ((convertOne<U8, U8>(rgb, gray, {200, 100, 50})), std::vector<U8>{117});
    EXPECT_EQ((convertOne<U8, U8>(rgb, gray, {255, 255, 255})), std::vector<U8>{255});
    EXPECT_EQ((convertOne<U8, U8>(rgb, gray, {255, 0, 0})), std::vector<U8>{54});
    // The intensity is truncated in the source type before it is rescaled.
    const auto f = convertOne<U8, float>(rgb, gray, {200, 100, 50});
    // Had the fraction been kept, the result would be 117.65865 / 255. Expecting exactly 117 / 255
    // pins down that truncation comes before rescaling.
    EXPECT_EQ(f[0], float(117.0 / 255.0));
}

TEST(ConvertPixels, MissingAlphaIsFullScaleOfTheTargetType) {
    const ChannelLayout rgb(ChannelLayout::kRGB);
    const ChannelLayout rgba(ChannelLayout::kRGBA);
    using U8 = unsigned char;
    // Index 3 is the alpha that RGB lacks. A fill written as U8 255 and then widened would give
    // 65280 for U16, so 65535 shows that it is the target type's own maximum.
    EXPECT_EQ((convertOne<U8, U8>(rgb, rgba, {1, 2, 3})[3]), 255);
    EXPECT_EQ((convertOne<U8, unsigned short>(rgb, rgba, {1, 2, 3})[3]), 65535);
    EXPECT_EQ((convertOne<U8, unsigned int>(rgb, rgba, {1, 2, 3})[3]), 4294967295u);
    EXPECT_EQ((convertOne<U8, float>(rgb, rgba, {1, 2, 3})[3]), 1.0f);
    EXPECT_EQ((convertOne<U8, double>(rgb, rgba, {1, 2, 3})[3]), 1.0);
    // When the source has an alpha it is copied, not filled: gray 9 spreads over the three colours
    // and 100 stays the alpha.
    EXPECT_EQ((convertOne<U8, U8>(ChannelLayout(1), rgba, {9, 100})),
              (std::vector<U8>{9, 9, 9, 100}));
}

TEST(ConvertPixels, ValueRulesBetweenSampleTypes) {
    const ChannelLayout gray(ChannelLayout::kGray);
    auto f32ToU8 = [&](float v) { return convertOne<float, unsigned char>(gray, gray, {v})[0]; };
    EXPECT_EQ(f32ToU8(1.0f), 255);
    // The product is 254.745, which rounding would lift to 255.
    EXPECT_EQ(f32ToU8(0.999f), 254);
    EXPECT_EQ(f32ToU8(-0.1f), 0);
    EXPECT_EQ(f32ToU8(2.0f), 255);
    EXPECT_EQ(f32ToU8(std::numeric_limits<float>::quiet_NaN()), 0);
    auto f32ToU32 = [&](float v) { return convertOne<float, unsigned int>(gray, gray, {v})[0]; };
    EXPECT_EQ(f32ToU32(1.0f), 4294967295u);
    // 0.5 * 4294967295 is 2147483647.5 in double. In single precision the maximum would become
    // 4294967296 and the result 2147483648.
    EXPECT_EQ(f32ToU32(0.5f), 2147483647u);
    auto u8ToU16 = [&](unsigned char v) {
        return convertOne<unsigned char, unsigned short>(gray, gray, {v})[0];
    };
    EXPECT_EQ(u8ToU16(255), 65280);
    // Widening shifts the value left by 24 bits without filling the low ones, so U8 255 stays
    // below the U32 maximum.
    EXPECT_EQ((convertOne<unsigned char, unsigned int>(gray, gray, {255})[0]), 4278190080u);
    auto u16ToU8 = [&](unsigned short v) {
        return convertOne<unsigned short, unsigned char>(gray, gray, {v})[0];
    };
    EXPECT_EQ(u16ToU8(65535), 255);
    // 256 and 255 lie on the two sides of the first step: dividing by 256 gives 1 for the one and
    // 0 for the other.
    EXPECT_EQ(u16ToU8(256), 1);
    EXPECT_EQ(u16ToU8(255), 0);
    EXPECT_EQ((convertOne<double, float>(gray, gray, {0.1})[0]), 0.1f);
    EXPECT_EQ((convertOne<double, float>(gray, gray, {-7.5})[0]), -7.5f);  // no clamping
    EXPECT_EQ((convertOne<unsigned short, double>(gray, gray, {65535})[0]), 1.0);
}

TEST(ConvertPixels, SinglePrecisionIntoEightAndSixteenBitsFollowsTheRangeRuleOnLongRuns) {
    // Long runs go through the vector loops (and, with no features, the plain ones): every value
    // must follow the rule "in [0, 1]: truncated product with the maximum; above 1: the maximum;
    // otherwise 0".
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(0.0f, 1.0f),
                                 std::nextafter(0.0f, -1.0f),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 3e9f,
                                 -3e9f};
    for (int k = 0; k <= 65535; ++k) {
        // Every level's boundary and its neighbours, for both targets.
        const float level = float(k) / 65535.0f;
        values.push_back(level);
        values.push_back(std::nextafter(level, 0.0f));
        values.push_back(std::nextafter(level, 1.0f));
        // The U8 target has 256 levels of its own, and these k / 255 values add them and their
        // lower neighbours. Just below a level is where truncation drops to the level beneath it.
        if (k <= 255) {
            values.push_back(float(k) / 255.0f);
            values.push_back(std::nextafter(float(k) / 255.0f, 0.0f));
        }
    }
    std::mt19937 rng(77);
    // Half of this range lies outside 0 to 1, so clamped and converted values are mixed within the
    // same vector step.
    std::uniform_real_distribution<float> spread(-0.5f, 1.5f);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(spread(rng));
    }
    const ChannelLayout gray(ChannelLayout::kGray);
    PixelConverter converter;
    ASSERT_TRUE(converter.init(gray, gray));
    std::vector<unsigned char> u8(values.size()), plain8(values.size());
    std::vector<unsigned short> u16(values.size()), plain16(values.size());
    convertPixels<float, unsigned char>(converter, values.data(), u8.data(), values.size());
    convertPixels<float, unsigned short>(converter, values.data(), u16.data(), values.size());
    // Feature mask 0 selects the plain loops. Comparing them with the default run first separates
    // a difference between the two paths from a rule that both get wrong.
    convertPixels<float, unsigned char>(converter, values.data(), plain8.data(), values.size(), 0);
    convertPixels<float, unsigned short>(converter, values.data(), plain16.data(), values.size(),
                                         0);
    ASSERT_EQ(u8, plain8);
    ASSERT_EQ(u16, plain16);
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        // NaN fails both comparisons here and then v > 1 as well, so it ends at 0. The casts below
        // are evaluated for inside values alone, as converting a float outside the integer's range
        // is undefined.
        const bool inside = v >= 0.0f && v <= 1.0f;
        // The product is taken in single precision like the kernel's. The float just below 1 gives
        // 254.99998 here and 65534.996 for the 16-bit target, so 254 and 65534 are expected.
        const unsigned char e8 = inside     ? static_cast<unsigned char>(v * 255.0f)
                                 : v > 1.0f ? 255
                                            : 0;
        const unsigned short e16 = inside     ? static_cast<unsigned short>(v * 65535.0f)
                                   : v > 1.0f ? 65535
                                              : 0;
        ASSERT_EQ(u8[i], e8) << "value " << v << " at " << i;
        ASSERT_EQ(u16[i], e16) << "value " << v << " at " << i;
    }
}

TEST(ConvertPixels, ZeroTargetChannelsWriteNothing) {
    PixelConverter converter;
    converter.init(ChannelLayout(2), ChannelLayout());
    unsigned char src[6] = {1, 2, 3, 4, 5, 6};
    unsigned char guard = 99;
    // Two source pixels are offered but the target has no channels, so zero elements may be
    // written. The single byte behind the pointer is a guard, not room for output.
    convertPixels<unsigned char, unsigned char>(converter, src, &guard, 2);
    EXPECT_EQ(guard, 99);
}

// Every pair of sample types over every pair of test layouts, against the plain loop above.
TEST(ConvertPixels, EveryTypeAndLayoutPairMatchesThePlainReferenceLoop) {
    // The five calls cover 25 type pairs, each over 14 * 14 layout pairs. They share one
    // generator, so their order fixes which samples are drawn.
    std::mt19937 rng(1234);
    checkKernelsFrom<unsigned char>(rng);
    checkKernelsFrom<unsigned short>(rng);
    checkKernelsFrom<unsigned int>(rng);
    checkKernelsFrom<float>(rng);
    checkKernelsFrom<double>(rng);
}

// Random pixels in which every second pixel has all channels equal, so that intensities of gray
// colours (whose weights add up to exactly one) are met as often as arbitrary ones.
template <class T>
std::vector<T> randomPixelsWithGrays(size_t pixels, size_t channels, std::mt19937& rng) {
    std::vector<T> v(pixels * channels);
    for (size_t p = 0; p < pixels; ++p) {
        // A level is drawn for odd pixels too, although those draw each channel afresh. Even
        // pixels repeat the level in all their channels.
        const T level = randomSample<T>(rng);
        for (size_t c = 0; c < channels; ++c) {
            v[p * channels + c] = p % 2 == 0 ? level : randomSample<T>(rng);
        }
    }
    return v;
}

// The vector kernels of every level this processor has (shuffles, then also the intensity) must
// write exactly what the plain loops write, over runs whose lengths are no multiple of a vector
// step, and nothing outside the run.
template <class T>
void checkVectorKernelsAgainstPlainLoops(std::mt19937& rng) {
    const int all = cpuFeatures();
    // The first mask hides AVX and leaves the processor's other features set, so the lower kernel
    // level is also run on a machine that would normally pass over it. Without AVX both entries
    // are equal and the check is simply made twice.
    const int levels[] = {all & ~kCpuAvx, all};
    const auto layouts = testLayouts();
    // All the lengths are odd, so none is a multiple of a vector step of two pixels or more and
    // the remainder has to be handled. Lengths 1 and 15 cover runs shorter than sixteen pixels.
    for (size_t pixels :
         {size_t(1), size_t(15), size_t(17), size_t(33), size_t(63), size_t(255), size_t(1001)}) {
        for (const ChannelLayout& sourceLayout : layouts) {
            const size_t sc = static_cast<size_t>(sourceLayout.count);
            const std::vector<T> src = randomPixelsWithGrays<T>(pixels, sc, rng);
            for (const ChannelLayout& targetLayout : layouts) {
                PixelConverter converter;
                ASSERT_TRUE(converter.init(sourceLayout, targetLayout));
                const size_t n = pixels * static_cast<size_t>(targetLayout.count) + 2;
                std::vector<T> plain(n, T(42));
                convertPixels<T, T>(converter, src.data(), plain.data() + 1, pixels, 0);
                for (int features : levels) {
                    std::vector<T> vector(n, T(42));
                    convertPixels<T, T>(converter, src.data(), vector.data() + 1, pixels, features);
                    // The guards are part of both vectors, so a vector store reaching past either
                    // end of the run shows as a difference. Plain equality is enough because T is
                    // an integer type here.
                    ASSERT_EQ(plain, vector)
                        << "source " << sourceLayout.toString() << " target "
                        << targetLayout.toString() << " pixels " << pixels << " features "
                        << features << " element size " << sizeof(T);
                }
            }
        }
    }
}

// Source and target share the sample type in these checks, as the vector kernels rearrange
// channels and do not rescale.
TEST(ConvertPixels, VectorKernelsMatchThePlainLoopsFor8And16Bits) {
    std::mt19937 rng(4321);
    checkVectorKernelsAgainstPlainLoops<unsigned char>(rng);
    checkVectorKernelsAgainstPlainLoops<unsigned short>(rng);
}

TEST(ConvertPixelRun, DispatchesByDataTypeIncludingU32) {
    PixelConverter converter;
    converter.init(ChannelLayout(0), ChannelLayout(0));
    const unsigned int src[2] = {0xFF000000u, 0x01020304u};
    unsigned short dst[2] = {0, 0};
    // The runs are passed as untyped pointers, so the tags must match the real arrays. U32 to U16
    // keeps the high half: 0xFF000000 becomes 0xFF00 and 0x01020304 becomes 0x0102.
    convertPixelRun(converter, ImageDataType::U32, src, ImageDataType::U16, dst, 2);
    EXPECT_EQ(dst[0], 0xFF00);
    EXPECT_EQ(dst[1], 0x0102);
    unsigned int back[2] = {0, 0};
    convertPixelRun(converter, ImageDataType::U16, dst, ImageDataType::U32, back, 2);
    // Widening puts the 16 bits back on top. The first value survives the round trip because its
    // low half was zero.
    EXPECT_EQ(back[0], 0xFF000000u);
}

TEST(ConvertPixelRun, TypesWithoutKernelAreAnErrorNotGarbage) {
    PixelConverter converter;
    converter.init(ChannelLayout(0), ChannelLayout(0));
    unsigned char src[8] = {};
    unsigned char dst[8] = {};
    // These tags stand for none of the five types with a kernel. A type that gains one must be
    // taken off this list and off the similar list in the image tests. Each tag is tried as source
    // and as target, since either alone must cause the exception.
    for (int tag : {0, 1, 3, 5, 8, 9, 11, -1}) {
        const auto bad = static_cast<ImageDataType>(tag);
        EXPECT_THROW(convertPixelRun(converter, bad, src, ImageDataType::U8, dst, 1),
                     std::invalid_argument)
            << tag;
        EXPECT_THROW(convertPixelRun(converter, ImageDataType::U8, src, bad, dst, 1),
                     std::invalid_argument)
            << tag;
    }
}

// ---------------------------------------------------------------------------------------------
// Images

typed_image<unsigned char> randomRgb(size_t width, size_t height, std::mt19937& rng) {
    // The constructor receives a channel count only, so the roles are set by hand; the conversions
    // to gray need R, G and B to form the intensity.
    typed_image<unsigned char> image(width, height, 3);
    image.R = 0;
    image.G = 1;
    image.B = 2;
    for (size_t y = 0; y < height; ++y) {
        for (size_t k = 0; k < width * 3; ++k) {
            image.row(y)[k] = static_cast<unsigned char>(rng());
        }
    }
    return image;
}

// Compares type, size, roles, origin and pixel bytes. The shape is checked with ASSERT because the
// row loop reads both images by the size of the first; a failure there ends this helper, not the
// calling test.
void expectSameImage(const Image& a, const Image& b) {
    ASSERT_EQ(a.dataType, b.dataType);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    ASSERT_EQ(a.stride, b.stride);
    EXPECT_EQ(a.xOrigin, b.xOrigin);
    EXPECT_EQ(a.yOrigin, b.yOrigin);
    EXPECT_EQ(std::vector<int32_t>({a.R, a.G, a.B, a.A, a.I, a.Z}),
              std::vector<int32_t>({b.R, b.G, b.B, b.A, b.I, b.Z}));
    // Rows are compared by their pixel bytes alone, so whatever lies between the end of a row and
    // the next stride plays no part. Comparing bytes also lets equal NaN samples match.
    const size_t rowBytes = a.width * size_t(a.channels) * elementSize(a.dataType);
    for (size_t y = 0; y < a.height; ++y) {
        ASSERT_EQ(std::memcmp(static_cast<const char*>(a.data) + y * a.stride,
                              static_cast<const char*>(b.data) + y * b.stride, rowBytes),
                  0)
            << "row " << y;
    }
}

const ImageDataType kTypedTags[] = {ImageDataType::U8, ImageDataType::U16, ImageDataType::U32,
                                    ImageDataType::F32, ImageDataType::F64};

TEST(ConvertImage, ImageWithoutDataGivesTheEmptyImage) {
    for (ImageDataType type : kTypedTags) {
        // The source has a type and a width but no pixels. The result must be empty throughout:
        // its width is 0, not the source's 3.
        Image source;
        source.dataType = ImageDataType::U8;
        source.width = 3;
        const Image serial = convertImage(source, ChannelLayout(2), type);
        const Image parallel = convertImageParallel(source, ChannelLayout(2), type);
        EXPECT_EQ(serial.data, nullptr);
        EXPECT_EQ(serial.dataType, ImageDataType::None);
        EXPECT_EQ(serial.width, 0u);
        EXPECT_EQ(parallel.data, nullptr);
    }
}

TEST(ConvertImage, UnsupportedSourceOrTargetTypeGivesTheEmptyImage) {
    std::mt19937 rng(3);
    const Image rgb(randomRgb(4, 4, rng));
    for (int tag : {0, 1, 3, 5, 8, 9, 11, -3}) {
        const auto type = static_cast<ImageDataType>(tag);
        EXPECT_EQ(convertImage(rgb, ChannelLayout(0), type).data, nullptr) << tag;
        EXPECT_EQ(convertImageParallel(rgb, ChannelLayout(0), type).data, nullptr) << tag;
        Image odd = rgb;
        // The pixels stay in place and just the tag changes, so the empty result can come from the
        // type alone. Images answer an unusable type this way, while convertPixelRun throws.
        odd.dataType = type;
        EXPECT_EQ(convertImage(odd, ChannelLayout(0), ImageDataType::U8).data, nullptr) << tag;
    }
}

TEST(ConvertImage, RgbToFloatIntensity) {
    std::mt19937 rng(4);
    const typed_image<unsigned char> rgb = randomRgb(640, 480, rng);
    const Image result = convertImage(Image(rgb), ChannelLayout(0), ImageDataType::F32);
    ASSERT_EQ(result.dataType, ImageDataType::F32);
    EXPECT_EQ(result.width, 640u);
    EXPECT_EQ(result.height, 480u);
    EXPECT_EQ(result.channels, 1);
    EXPECT_EQ(result.stride, 640u * 4);
    EXPECT_EQ(result.I, 0);
    EXPECT_EQ(std::vector<int32_t>({result.R, result.G, result.B, result.A, result.Z}),
              std::vector<int32_t>(5, -1));
    const typed_image<float> f(result);
    // The steps visit 13 rows and 50 columns, 650 pixels in all, spread over the image at changing
    // positions within a row.
    for (size_t y = 0; y < 480; y += 37) {
        for (size_t x = 0; x < 640; x += 13) {
            const double v = (rgb.at(x, y, 0) * 0.212671 + rgb.at(x, y, 1) * 0.71516) +
                             rgb.at(x, y, 2) * 0.072169;
            // Truncation has to come before the division by 255, and the cast to float last;
            // another order would miss the exact value expected here.
            EXPECT_EQ(f.at(x, y, 0), float(std::trunc(v) / 255.0));
        }
    }
}

TEST(ConvertImage, ViewsIntoLargerRastersGiveAPackedResultAtTheOrigin) {
    std::mt19937 rng(5);
    const typed_image<unsigned char> big = randomRgb(20, 10, rng);
    typed_image<unsigned char> view(big);
    view.width = 5;
    view.height = 4;
    // The view starts at row 3, column 2: three strides of bytes plus two pixels of three bytes.
    // It keeps the stride of the big raster, so stepping by 15 bytes per row would read the wrong
    // pixels.
    view.data = big.data + 3 * big.stride + 2 * 3;
    view.xOrigin = 100;
    view.yOrigin = 50;
    const Image result = convertImage(Image(view), ChannelLayout(2), ImageDataType::U8);
    EXPECT_EQ(result.xOrigin, 0);
    EXPECT_EQ(result.yOrigin, 0);
    // Five pixels of three bytes, packed. The source's stride is not carried over, and neither is
    // the origin (100, 50).
    EXPECT_EQ(result.stride, 15u);
    const typed_image<unsigned char> r(result);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(r.at(x, y, c), big.at(x + 2, y + 3, c));
            }
        }
    }
}

TEST(ConvertImage, TargetRolesBeyondItsCountAreDropped) {
    std::mt19937 rng(6);
    const Image rgb(randomRgb(3, 3, rng));
    ChannelLayout target(ChannelLayout::kRGB);
    target.Z = 5;
    // Three channels allow the indices 0 to 2, so 3 is the first one out of range. R stays 0,
    // which shows that a bad role does not take the good ones with it.
    target.A = 3;
    const Image result = convertImage(rgb, target, ImageDataType::U16);
    EXPECT_EQ(result.R, 0);
    EXPECT_EQ(result.A, -1);
    EXPECT_EQ(result.Z, -1);
}

TEST(ConvertImage, ConversionToTheSameLayoutMakesASeparateImage) {
    std::mt19937 rng(7);
    const Image rgb(randomRgb(4, 2, rng));
    const Image copy = convertImage(rgb, ChannelLayout(2), ImageDataType::U8);
    expectSameImage(copy, rgb);
    EXPECT_NE(copy.data, rgb.data);
    const unsigned char before = static_cast<unsigned char*>(rgb.data)[0];
    // Adding 1 wraps 255 to 0, so the new byte differs from the old one whatever the random value
    // was, and the last check can tell shared pixels from separate ones.
    static_cast<unsigned char*>(copy.data)[0] = static_cast<unsigned char>(before + 1);
    EXPECT_EQ(static_cast<unsigned char*>(rgb.data)[0], before);
}

TEST(ConvertImage, NegativeTargetCountThrowsBeforeAllocating) {
    std::mt19937 rng(8);
    const Image rgb(randomRgb(2, 2, rng));
    ChannelLayout bad;
    bad.count = -1;
    // The exception type matters: a failed allocation would give std::bad_alloc, so
    // std::runtime_error shows that the count itself was refused.
    EXPECT_THROW(convertImage(rgb, bad, ImageDataType::U8), std::runtime_error);
}

// The parallel form must equal the serial one for every type pair, also for heights below the
// number of threads and for a height of zero.
TEST(ConvertImage, ParallelAndSerialFormsAgreeForEveryTypePair) {
    std::mt19937 rng(9);
    const int savedThreads = omp_get_max_threads();
    omp_set_num_threads(4);  // more threads than the shortest heights have rows
    // A height of 0 still has to give an image with a data pointer, as the checks below demand.
    // That is different from the empty image returned for an unusable source.
    for (size_t height : {size_t(0), size_t(1), size_t(3), size_t(67)}) {
        const Image rgb(randomRgb(33, height, rng));
        for (ImageDataType from : kTypedTags) {
            const Image source = convertImage(rgb, ChannelLayout(2), from);
            ASSERT_NE(source.data, nullptr);
            for (ImageDataType to : kTypedTags) {
                // Layout 0 makes a gray image from an intensity, and layout 3 copies the colours
                // and adds an alpha, so both kinds of derived channel pass through the row split.
                for (int kind : {0, 3}) {
                    const Image serial = convertImage(source, ChannelLayout(kind), to);
                    const Image parallel = convertImageParallel(source, ChannelLayout(kind), to);
                    ASSERT_NE(parallel.data, nullptr);
                    expectSameImage(serial, parallel);
                }
            }
        }
    }
    omp_set_num_threads(savedThreads);
}

TEST(ConvertImage, TypedConvertersMatchTheUntypedDispatch) {
    std::mt19937 rng(10);
    const typed_image<unsigned char> rgb = randomRgb(17, 9, rng);
    const ChannelLayout rgba(ChannelLayout::kRGBA);
    expectSameImage(Image(convertImageU8ToF32(rgb, rgba)),
                    convertImage(Image(rgb), rgba, ImageDataType::F32));
    expectSameImage(Image(convertImageU8ToU32Parallel(rgb, rgba)),
                    convertImage(Image(rgb), rgba, ImageDataType::U32));
    // Converting to float first gives a source that is not U8, so a second source type goes
    // through the named functions.
    const typed_image<float> f = convertImageU8ToF32(rgb, ChannelLayout(2));
    expectSameImage(Image(convertImageF32ToU16(f, rgba)),
                    convertImage(Image(f), rgba, ImageDataType::U16));
    // A default typed image has no data, and the typed form must answer it as the untyped one
    // does, with an empty image.
    EXPECT_EQ(convertImageU16ToF64(typed_image<unsigned short>(), rgba).data, nullptr);
}

// Whole images, packed and as a view into a larger raster, through the common rearrangements of
// 8- and 16-bit pixels: every pixel as the plain reference rule gives it, whatever the split of
// the rows between threads.
TEST(ConvertImage, CommonRearrangementsMatchTheReferenceRule) {
    std::mt19937 rng(11);
    const int savedThreads = omp_get_max_threads();
    omp_set_num_threads(3);
    const typed_image<unsigned char> big = randomRgb(41, 23, rng);
    typed_image<unsigned char> view(big);
    view.width = 37;
    view.height = 20;
    view.data = big.data + 2 * big.stride + 3 * 3;
    for (const typed_image<unsigned char>& rgb : {big, view}) {
        for (ImageDataType type : {ImageDataType::U8, ImageDataType::U16}) {
            for (int sourceKind :
                 {ChannelLayout::kGray, ChannelLayout::kRGB, ChannelLayout::kRGBA}) {
                const Image packed = convertImage(Image(rgb), ChannelLayout(sourceKind), type);
                // A source that starts where the big raster does is used packed. Otherwise the
                // copy loses its first row and column, so its stride is longer than its rows and a
                // kernel that treats the image as one run reads wrong pixels.
                const Image source = rgb.data == big.data ? packed : [&] {
                    Image v = packed;  // a view of rows 1.. and columns 1.. of the packed copy
                    v.width -= 1;
                    v.height -= 1;
                    // One stride skips the first row and one pixel the first column; for 16-bit
                    // RGB that pixel is 6 bytes. Width and height were reduced by 1 above, so the
                    // view still ends at the last pixel of the copy.
                    v.data = static_cast<char*>(v.data) + v.stride +
                             size_t(v.channels) * elementSize(type);
                    return v;
                }();
                PixelConverter converter;
                ChannelLayout sourceLayout(sourceKind);
                for (int targetKind :
                     {ChannelLayout::kGray, ChannelLayout::kRGB, ChannelLayout::kRGBA}) {
                    const ChannelLayout target(targetKind);
                    // This converter only supplies the map for the reference loop. The image call
                    // builds its own from the source's count and roles, which must therefore agree
                    // with sourceLayout.
                    ASSERT_TRUE(converter.init(sourceLayout, target));
                    const Image result = convertImageParallel(source, target, type);
                    ASSERT_EQ(result.width, source.width);
                    ASSERT_EQ(result.height, source.height);
                    const size_t rowBytes =
                        result.width * size_t(result.channels) * elementSize(type);
                    for (size_t y = 0; y < source.height; ++y) {
                        const void* in = static_cast<const char*>(source.data) + y * source.stride;
                        const void* out = static_cast<const char*>(result.data) + y * result.stride;
                        if (type == ImageDataType::U8) {
                            const auto expected = referenceConvert<unsigned char, unsigned char>(
                                converter, static_cast<const unsigned char*>(in), source.width);
                            ASSERT_EQ(std::memcmp(out, expected.data(), rowBytes), 0)
                                << sourceKind << " -> " << targetKind << " row " << y;
                        } else {
                            const auto expected = referenceConvert<unsigned short, unsigned short>(
                                converter, static_cast<const unsigned short*>(in), source.width);
                            ASSERT_EQ(std::memcmp(out, expected.data(), rowBytes), 0)
                                << sourceKind << " -> " << targetKind << " row " << y;
                        }
                    }
                }
            }
        }
    }
    omp_set_num_threads(savedThreads);
}

// Images large enough to be split between threads by the vector kernels give the serial result,
// also when the split falls inside a row (odd width) and the source is a view.
TEST(ConvertImage, LargeImagesSplitBetweenThreadsGiveTheSerialResult) {
    std::mt19937 rng(12);
    const int savedThreads = omp_get_max_threads();
    omp_set_num_threads(4);
    // About 6.3 million pixels. The vector kernels take one thread per few million pixels, so a
    // much smaller image would stay on one thread and leave the split untested.
    const typed_image<unsigned char> big = randomRgb(2565, 2457, rng);
    typed_image<unsigned char> view(big);
    view.width = 2563;
    // Three bytes move the start by one pixel. With a width of 2563 the view covers columns 1 to
    // 2563 of 2565, so its rows do not follow each other directly in memory.
    view.data = big.data + 3;
    for (const typed_image<unsigned char>& rgb : {big, view}) {
        for (int kind : {ChannelLayout::kGray, ChannelLayout::kRGBA}) {
            const ChannelLayout target(kind);
            expectSameImage(convertImage(Image(rgb), target, ImageDataType::U8),
                            convertImageParallel(Image(rgb), target, ImageDataType::U8));
        }
    }
    omp_set_num_threads(savedThreads);
}

// Images large enough for the plain kernels to be split into row blocks between the pool's
// threads, packed and as a view with an odd width: every type pair and every thread limit gives
// the serial result bit for bit.
TEST(ConvertImage, PoolSplitsGiveTheSerialResultForEveryThreadLimit) {
    std::mt19937 rng(13);
    const int savedThreads = omp_get_max_threads();
    const typed_image<unsigned char> big = randomRgb(1031, 1061, rng);
    typed_image<unsigned char> view(big);
    view.width = 1027;
    view.height = 1058;
    // The start lies one row down and two pixels to the right, so the view covers columns 2 to
    // 1028 and rows 1 to 1058, inside the raster.
    view.data = big.data + big.stride + 2 * 3;
    for (const typed_image<unsigned char>& rgb : {big, view}) {
        for (ImageDataType from : kTypedTags) {
            const Image source = convertImage(Image(rgb), ChannelLayout(2), from);
            ASSERT_NE(source.data, nullptr);
            for (ImageDataType to : kTypedTags) {
                for (int kind : {ChannelLayout::kGray, ChannelLayout::kRGBA}) {
                    const Image serial = convertImage(source, ChannelLayout(kind), to);
                    // One serial result serves both limits. With 3 and 8 threads the rows divide
                    // differently, so a block edge that drops or repeats a row at one limit can
                    // show up at the other.
                    for (int threads : {3, 8}) {
                        omp_set_num_threads(threads);
                        // Failures are reported from inside expectSameImage, where the types, the
                        // layout and the thread count are unknown; the trace adds them to the
                        // message.
                        SCOPED_TRACE(::testing::Message()
                                     << int(from) << " -> " << int(to) << " layout " << kind << ", "
                                     << threads << " threads");
                        expectSameImage(serial,
                                        convertImageParallel(source, ChannelLayout(kind), to));
                    }
                    omp_set_num_threads(savedThreads);
                }
            }
        }
    }
    omp_set_num_threads(savedThreads);
}

// Several callers converting at once share the pool: each gets the serial result of its own
// image, with the plain and the vector kernels.
TEST(ConvertImage, ConcurrentParallelCallersGetTheSerialResult) {
    std::mt19937 rng(14);
    const Image rgb(randomRgb(1201, 977, rng));
    struct Case {
        ImageDataType from, to;
        int kind;
    };
    // U8 to U8 with an added alpha is a rearrangement that a vector kernel can serve, while the
    // other three cases change the sample type. Running them together mixes short and long jobs on
    // the pool.
    const Case cases[] = {{ImageDataType::U8, ImageDataType::F64, ChannelLayout::kGray},
                          {ImageDataType::F32, ImageDataType::U16, ChannelLayout::kRGBA},
                          {ImageDataType::U8, ImageDataType::U8, ChannelLayout::kRGBA},
                          {ImageDataType::U16, ImageDataType::U32, ChannelLayout::kRGB}};
    std::vector<Image> sources, serial;
    for (const Case& c : cases) {
        sources.push_back(convertImage(rgb, ChannelLayout(ChannelLayout::kRGB), c.from));
        serial.push_back(convertImage(sources.back(), ChannelLayout(c.kind), c.to));
    }
    std::vector<std::thread> callers;
    // Two callers per case, eight in all: callers 1 and 5, for example, read the same source image
    // at the same time. Each caller counts in its own element, so no lock is needed.
    std::vector<int> mismatches(2 * std::size(cases), 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // The index t is captured by value because the loop goes on changing it while the threads
        // run. The rest is captured by reference and stays alive until the joins below.
        callers.emplace_back([&, t] {
            const size_t i = t % std::size(cases);
            const Image& expected = serial[i];
            const size_t rowBytes =
                expected.width * size_t(expected.channels) * elementSize(expected.dataType);
            for (int round = 0; round < 5; ++round) {
                const Image result =
                    convertImageParallel(sources[i], ChannelLayout(cases[i].kind), cases[i].to);
                for (size_t y = 0; y < expected.height; ++y) {
                    // The null check comes first so that memcmp is not given a null pointer.
                    // Leaving the loop at the first bad row counts a failed round once, so a
                    // caller reports 5 at most.
                    if (result.data == nullptr ||
                        std::memcmp(static_cast<const char*>(result.data) + y * result.stride,
                                    static_cast<const char*>(expected.data) + y * expected.stride,
                                    rowBytes) != 0) {
                        ++mismatches[t];
                        break;
                    }
                }
            }
        });
    }
    // The counters may be read only after the joins, which make the threads' writes visible here.
    // A std::thread destroyed while still joinable would end the program.
    for (std::thread& c : callers) {
        c.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace convert_test

}  // namespace orb
