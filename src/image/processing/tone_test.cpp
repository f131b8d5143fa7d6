/*
 * Checks brightness scaling, display tone mapping, gamma expansion, masked colour averaging and
 * range stretching, mostly on one-row images whose results can be worked out by hand. The small
 * tests build their input with rowImage, call the library, and flatten the result with samples to
 * compare it with literal values. Functions that work in place are checked on the image passed in,
 * the others on the image they return. One large test compares several thread counts and
 * concurrent callers with a one-thread run, and it has to put the OpenMP thread count back for the
 * tests that follow.
 */
#include "image/processing/tone.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orb {
namespace tone_test {

// A one-row image of the given samples, `channels` per pixel, with the alpha role when given.
template <class T>
typed_image<T> rowImage(const std::vector<T>& samples, int channels, int alpha = -1) {
    // The sample count must be a multiple of `channels`: the width is the quotient rounded down,
    // while the copy below writes every sample.
    typed_image<T> image(samples.size() / channels, 1, channels);
    std::copy(samples.begin(), samples.end(), image.data);
    image.A = alpha;
    return image;
}

// Flattens the image through row(y), so the comparison does not depend on how one row follows
// another in memory. The result is a copy and stays as it is when the image changes later.
template <class T>
std::vector<T> samples(const typed_image<T>& image) {
    std::vector<T> out;
    for (size_t y = 0; y < image.height; ++y) {
        out.insert(out.end(), image.row(y), image.row(y) + image.width * image.channels);
    }
    return out;
}

TEST(AdjustBrightness, ScalesColourSamplesWithTypeClampsAndKeepsAlpha) {
    // Pixels of (colour, colour, colour, alpha).
    auto u8 = rowImage<unsigned char>({200, 100, 3, 77}, 4, 3);
    // 200 * 1.5 = 300 clamps to 255, 3 * 1.5 = 4.5 is cut to 4, and the 77 in the alpha channel is
    // not scaled.
    adjustBrightness(u8, 1.5);
    EXPECT_EQ(samples(u8), (std::vector<unsigned char>{255, 150, 4, 77}));
    u8 = rowImage<unsigned char>({200, 100, 3, 77}, 4, 3);
    // The untyped image refers to the pixels of u8, so the change made through it is read back
    // from u8.
    Image untyped(u8);
    adjustBrightness(untyped, 0.5);
    EXPECT_EQ(samples(u8), (std::vector<unsigned char>{100, 50, 1, 77}));

    auto u16 = rowImage<unsigned short>({60000, 3}, 2);
    adjustBrightness(u16, 2.0);
    EXPECT_EQ(samples(u16), (std::vector<unsigned short>{65535, 6}));
    // 4000000000 * 1.5 lies above the 32-bit maximum and clamps instead of wrapping; 7 * 1.5 =
    // 10.5 is cut to 10.
    auto u32 = rowImage<unsigned int>({4000000000u, 7}, 2);
    adjustBrightness(u32, 1.5);
    EXPECT_EQ(samples(u32), (std::vector<unsigned int>{4294967295u, 10}));
    auto f = rowImage<float>({3e38f, 0.25f}, 2);
    adjustBrightness(f, 10.0);
    EXPECT_EQ(samples(f), (std::vector<float>{std::numeric_limits<float>::max(), 2.5f}));
    // Here the product 1e309 overflows double arithmetic itself, and the result must still be the
    // largest finite value, not infinity.
    auto d = rowImage<double>({1e308, 0.25}, 2);
    adjustBrightness(d, 10.0);
    EXPECT_EQ(samples(d), (std::vector<double>{std::numeric_limits<double>::max(), 2.5}));
}

TEST(AdjustBrightness, FactorOneChangesNothing) {
    // NaN and a negative sample show that factor 1 leaves even unusual values alone. NaN compares
    // unequal to itself, hence the isnan check below.
    auto f = rowImage<float>({NAN, 0.3f, -1.0f}, 3);
    adjustBrightness(f, 1.0);
    const auto s = samples(f);
    EXPECT_TRUE(std::isnan(s[0]));
    EXPECT_EQ(s[1], 0.3f);
    EXPECT_EQ(s[2], -1.0f);
}

TEST(ToneMapToU8, FollowsTheDisplayTable) {
    // Key 0.5 makes the gain 1, so a sample of i / 512 reads table entry i.
    struct Entry {
        int index;
        unsigned char value;
    };
    // The values agree with 255 * (i / 512)^(1 / 2.2) cut to an integer: entry 256 gives 186.08,
    // so 186, and the last entry, 511, gives 254 rather than 255.
    const Entry kEntries[] = {{0, 0}, {1, 14}, {64, 99}, {128, 135}, {256, 186}, {511, 254}};
    for (const Entry& e : kEntries) {
        // i / 512 is exact in single precision, so the float and the double image hold the same
        // number and must read the same entry.
        const float s = e.index / 512.0f;
        EXPECT_EQ(samples(toneMapToU8(rowImage<float>({s}, 1), 0.5))[0], e.value) << e.index;
        EXPECT_EQ(samples(toneMapToU8(rowImage<double>({s}, 1), 0.5))[0], e.value) << e.index;
    }
}

TEST(ToneMapToU8, MapsKeyToMiddleGreyAndClampsColourAndAlpha) {
    // (colour, alpha) pairs.
    const auto f =
        rowImage<float>({0.18f, 1.0f, 0.36f, 0.5f, 5.0f, -0.5f, -1.0f, NAN, NAN, 2.0f}, 2, 1);
    // Colour stops at the last table entry, so 0.36 (twice the key, scaled to about 1) and 5.0
    // both give 254. Alpha skips gain and table: 0.5 gives 127.5, cut to 127, and 2.0 clamps to
    // 255. Negative and NaN samples give 0 in both channels.
    const std::vector<unsigned char> expected = {186, 255, 254, 127, 254, 0, 0, 0, 0, 255};
    const auto out = toneMapToU8(f, 0.18);
    EXPECT_EQ(samples(out), expected);
    EXPECT_EQ(out.A, 1);
    EXPECT_EQ(out.width, 5u);
    const auto d = toneMapToU8(
        rowImage<double>({0.18, 1.0, 0.36, 0.5, 5.0, -0.5, -1.0, NAN, NAN, 2.0}, 2, 1), 0.18);
    // The double member widens the single-precision gain (2.7777777), so 0.18 lands just below
    // 0.5 and reads entry 255 instead of 256.
    std::vector<unsigned char> expectedDouble = expected;
    expectedDouble[0] = 185;
    EXPECT_EQ(samples(d), expectedDouble);
}

TEST(ToneMapToU8, IntegerImagesGiveTheEmptyImage) {
    const Image u8(rowImage<unsigned char>({1, 2, 3}, 1));
    const Image u16(rowImage<unsigned short>({1, 2, 3}, 1));
    EXPECT_TRUE(toneMapToU8(u8, 0.18).empty());
    EXPECT_TRUE(toneMapToU8(u16, 0.18).empty());
    // The empty result carries no alpha role either.
    EXPECT_EQ(toneMapToU8(u16, 0.18).A, -1);
    EXPECT_TRUE(toneMapToU8(Image(), 0.18).empty());
    const Image f(rowImage<float>({0.18f}, 1));
    const Image mapped = toneMapToU8(f, 0.18);
    // An assertion that stops the test, because the next line reads the untyped data as bytes.
    ASSERT_EQ(mapped.dataType, ImageDataType::U8);
    EXPECT_EQ(static_cast<const unsigned char*>(mapped.data)[0], 186);
}

// Colour follows (v / 255)^2.2, so 128 gives about 0.2195, while alpha is only divided by 255 and
// gives about 0.502. Channel roles carry over to the result.
TEST(ToLinearFloat, ExpandsGammaAndScalesAlpha) {
    auto image = rowImage<unsigned char>({0, 128, 255, 128}, 4, 3);
    image.R = 0;
    const auto out = toLinearFloat(image);
    const auto s = samples(out);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 0.21951973f);
    EXPECT_EQ(s[2], 1.0f);
    EXPECT_EQ(s[3], 128.0f / 255.0f);
    EXPECT_NEAR(s[3], 0.50196081f, 1e-7);
    EXPECT_EQ(out.A, 3);
    EXPECT_EQ(out.R, 0);
    EXPECT_TRUE(toLinearFloat(typed_image<unsigned char>()).empty());
}

TEST(ToneMapToU8, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialImage) {
    // 4.5 million samples, enough for eight threads of the library's pool: tone mapping and
    // linearisation on every thread count and by several callers at once give the one-thread
    // images.
    const size_t w = 1501, h = 1003;
    typed_image<float> f(w, h, 3);
    typed_image<unsigned char> u(w, h, 3);
    // Giving one image an alpha channel and the other none runs both kinds of pixel through the
    // threaded code.
    f.A = 2;
    u.R = 0;
    for (size_t i = 0; i < w * h * 3; ++i) {
        // The unsigned product wraps modulo 2^32, which gives scattered but repeatable samples.
        // The upper 24 bits divided by 2^23 span 0 to just under 2, so after the shift the floats
        // run from -0.1 to about 1.9 and reach both clamps of the tone mapping.
        const unsigned hash = static_cast<unsigned>(i) * 2654435761u;
        f.data[i] = static_cast<float>(hash >> 8) / 8388608.0f - 0.1f;
        u.data[i] = static_cast<unsigned char>(hash >> 24);
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<unsigned char> mapped = samples(toneMapToU8(f, 0.18));
    const std::vector<float> linear = samples(toLinearFloat(u));
    for (int n : {2, 3, 8}) {
        omp_set_num_threads(n);
        const std::vector<unsigned char> m = samples(toneMapToU8(f, 0.18));
        const std::vector<float> l = samples(toLinearFloat(u));
        // Restored before the assertions, since a failing ASSERT leaves the test at once and would
        // pass the changed count on to later tests.
        omp_set_num_threads(threads);
        ASSERT_EQ(m, mapped) << n << " threads";
        ASSERT_EQ(l, linear) << n << " threads";
    }
    constexpr int kCallers = 3;
    std::vector<std::vector<unsigned char>> ms(kCallers);
    std::vector<std::vector<float>> ls(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // `c` is captured by value because the loop goes on changing it. Each thread writes only
        // its own element of the presized vectors, so no lock is needed.
        callers.emplace_back([&, c] {
            ms[size_t(c)] = samples(toneMapToU8(f, 0.18));
            ls[size_t(c)] = samples(toLinearFloat(u));
        });
    }
    // The results may be read only after the join, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& t : callers) {
        t.join();
    }
    for (int c = 0; c < kCallers; ++c) {
        ASSERT_EQ(ms[size_t(c)], mapped) << "caller " << c;
        ASSERT_EQ(ls[size_t(c)], linear) << "caller " << c;
    }
}

TEST(MeanColorValue, AveragesColourSamplesUnderTheMask) {
    // Pixels (colour, alpha): colour samples 10 and 13 average to 11 in 8 bits.
    const auto image = rowImage<unsigned char>({10, 200, 13, 100}, 2, 1);
    // An empty mask selects every pixel. The 8-bit mean (10 + 13) / 2 = 11.5 is cut to 11, while
    // the float image below keeps 11.5.
    EXPECT_EQ(meanColorValue(image, typed_image<unsigned char>()), 11.0);
    const auto f = rowImage<float>({10.0f, 200.0f, 13.0f, 100.0f}, 2, 1);
    EXPECT_EQ(meanColorValue(Image(f), typed_image<unsigned char>()), 11.5);
    typed_image<unsigned char> mask(2, 1, 1);
    mask.clear();
    // A mask that selects nothing gives 0 rather than a division by zero.
    EXPECT_EQ(meanColorValue(image, mask), 0.0);
    mask.data[1] = 1;
    EXPECT_EQ(meanColorValue(image, mask), 13.0);
    // One column wider than the image: a mask that is not empty must match the image's size.
    const typed_image<unsigned char> wrong(3, 1, 1);
    EXPECT_THROW(meanColorValue(image, wrong), std::invalid_argument);
}

TEST(StretchToFullRange, ScalesToTheTypeMaximum) {
    auto image = rowImage<unsigned char>({128, 1, 0, 7}, 4, 3);
    // The largest sample, 128, sets the factor 255 / 128, about 1.99, so 1 becomes 1.99 and is cut
    // back to 1. Alpha keeps its 7.
    stretchToFullRange(image);
    EXPECT_EQ(samples(image), (std::vector<unsigned char>{255, 1, 0, 7}));
    // Alpha is not scaled but does count towards the maximum: its 255 makes the factor 1, so the
    // colours stay as they are.
    auto alphaMax = rowImage<unsigned char>({128, 1, 0, 255}, 4, 3);
    stretchToFullRange(alphaMax);
    EXPECT_EQ(samples(alphaMax), (std::vector<unsigned char>{128, 1, 0, 255}));
    auto zeros = rowImage<unsigned short>({0, 0}, 2);
    stretchToFullRange(zeros);
    EXPECT_EQ(samples(zeros), (std::vector<unsigned short>{0, 0}));
    // A double image below 1 would need a factor above the largest double: zeros stay zeros.
    auto d = rowImage<double>({0.5, 0.0, 0.25}, 3);
    Image untyped(d);
    stretchToFullRange(untyped);
    const auto s = samples(d);
    EXPECT_EQ(s[0], std::numeric_limits<double>::max());
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], std::numeric_limits<double>::max() / 2);
}

}  // namespace tone_test

}  // namespace orb
