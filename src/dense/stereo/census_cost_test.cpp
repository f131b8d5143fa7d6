#include "dense/stereo/census_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dense/stereo/cost_volume.h"
#include "foundation/cpu_features.h"

namespace orb {
namespace census_cost_test {

// The census cost written the slow, obvious way: compare every window position of both pixels
// directly and count the differing comparison bits.
template <class T>
int censusOracleCost(const std::vector<T>& l, const std::vector<T>& r, int w, int h, int ch, int ww,
                     int wh, int x, int xr, int y) {
    const int rx = (ww - 1) / 2;
    const int ry = (wh - 1) / 2;
    auto sample = [&](const std::vector<T>& im, int px, int py, int c) -> T {
        if (px < 0 || py < 0 || px >= w || py >= h) {
            return T(0);
        }
        return im[(py * w + px) * ch + c];
    };
    int distance = 0;
    for (int j = 0; j < wh; ++j) {
        for (int i = 0; i < ww; ++i) {
            for (int c = 0; c < ch; ++c) {
                const bool bl = sample(l, x, y, c) > sample(l, x - rx + i, y - ry + j, c);
                const bool br = sample(r, xr, y, c) > sample(r, xr - rx + i, y - ry + j, c);
                distance += bl != br ? 1 : 0;
            }
        }
    }
    return distance;
}

// The forms the processor has: table count always, hardware count with SSE4.2, costs sixteen
// disparities at a time with AVX2.
std::vector<int> censusForms() {
    std::vector<int> forms = {0};
    if ((cpuFeatures() & kCpuSse42) != 0) {
        forms.push_back(kCpuSse2 | kCpuSse42);
        if ((cpuFeatures() & kCpuAvx) != 0 && __builtin_cpu_supports("avx2")) {
            forms.push_back(kCpuSse2 | kCpuSse42 | kCpuAvx);
        }
    }
    return forms;
}

struct CensusCase {
    int channels;
    int ww;
    int wh;
    int maxCost;
    int dmin;
    int ndisp;
};

template <class T>
void censusCheckAgainstOracle(const CensusCase& cc, int form) {
    const int w = 23;
    const int h = 11;
    std::mt19937 rng(cc.channels * 100 + cc.ww);
    // Few levels, so that many samples are equal, and 1 among them, which tells the outside
    // sample 0 from any other small value.
    std::uniform_int_distribution<int> pick(0, 6);
    auto level = [&] {
        const int p = pick(rng);
        return static_cast<T>(p < 3 ? p : p * 40);
    };
    std::vector<T> l(w * h * cc.channels);
    std::vector<T> r(l.size());
    for (auto& v : l) {
        v = level();
    }
    for (auto& v : r) {
        v = level();
    }
    StereoCostCensus census(cc.ww, cc.wh, cc.maxCost, form);
    bool ok = false;
    if constexpr (std::is_same_v<T, float>) {
        ok = census.prepareFloat(l.data(), r.data(), w, h, cc.channels);
    } else {
        ok = census.prepare8u(l.data(), r.data(), w, h, cc.channels);
    }
    ASSERT_TRUE(ok);
    const int x0 = 2;
    const int y0 = 1;
    const int rw = w - 4;
    const int rh = h - 2;
    std::vector<std::uint16_t> costs(rw * rh * cc.ndisp, 12345);
    ASSERT_TRUE(census.compute(x0, y0, cc.dmin, rw, rh, cc.ndisp, costs.data()));
    for (int y = 0; y < rh; ++y) {
        for (int x = 0; x < rw; ++x) {
            for (int k = 0; k < cc.ndisp; ++k) {
                const int X = x0 + x;
                const int xr = X - cc.dmin - k;
                const int expected =
                    xr < 0 || xr >= w
                        ? cc.maxCost
                        : std::min(cc.maxCost, censusOracleCost(l, r, w, h, cc.channels, cc.ww,
                                                                cc.wh, X, xr, y0 + y));
                ASSERT_EQ(costs[(y * rw + x) * cc.ndisp + k], expected)
                    << "x " << x << " y " << y << " k " << k << " form " << form;
            }
        }
    }
}

TEST(StereoCostCensus, MatchesBruteForceInEveryForm) {
    const CensusCase cases[] = {
        {1, 5, 5, 255, 0, 8},
        {1, 9, 7, 255, -3, 12},
        {3, 9, 7, 255, 2, 9},
        {3, 3, 3, 10, 0, 30},
        {1, 7, 7, 20, 25, 8},
        {1, 1, 1, 255, 0, 5},
        // Counts that fill sixteen-disparity blocks and leave tails, up to four words a pixel.
        {1, 7, 7, 255, 0, 40},
        {1, 11, 11, 60, -2, 33},
        {3, 9, 7, 255, 1, 48},
        {1, 5, 5, 9, -20, 16},
    };
    for (int form : censusForms()) {
        for (const CensusCase& cc : cases) {
            SCOPED_TRACE(testing::Message() << "channels " << cc.channels << " window " << cc.ww
                                            << "x" << cc.wh << " dmin " << cc.dmin);
            censusCheckAgainstOracle<std::uint8_t>(cc, form);
            censusCheckAgainstOracle<float>(cc, form);
        }
    }
}

// One case of the vector descriptor forms: a width x height pair and a ww x wh window.
struct DescriptorCase {
    int w, h, ww, wh;
};

// The descriptors that the form `features` makes of random pairs of `channels` channels, pixel
// for pixel against the plain form's; the left samples on both sides of 128 (the vector compare
// orders bytes as unsigned).
void expectBlocksGiveThePixelDescriptors(const std::vector<DescriptorCase>& cases, int channels,
                                         int features, unsigned seed) {
    std::mt19937 rng(seed);
    const std::uint8_t levels[] = {0, 1, 2, 127, 128, 129, 200, 254, 255};
    for (const DescriptorCase& c : cases) {
        std::vector<std::uint8_t> l(static_cast<std::size_t>(c.w * c.h * channels));
        std::vector<std::uint8_t> r(l.size());
        for (auto& v : l) {
            v = levels[rng() % 9];
        }
        for (auto& v : r) {
            v = static_cast<std::uint8_t>(rng());
        }
        StereoCostCensus plain(c.ww, c.wh, 255, 0);
        StereoCostCensus blocks(c.ww, c.wh, 255, features);
        ASSERT_TRUE(plain.prepare8u(l.data(), r.data(), c.w, c.h, channels));
        ASSERT_TRUE(blocks.prepare8u(l.data(), r.data(), c.w, c.h, channels));
        const int words = plain.wordsPerPixel();
        for (bool leftImage : {true, false}) {
            for (int y = 0; y < c.h; ++y) {
                for (int x = 0; x < c.w; ++x) {
                    const std::uint32_t* a = plain.descriptor(leftImage, x, y);
                    const std::uint32_t* b = blocks.descriptor(leftImage, x, y);
                    ASSERT_TRUE(std::equal(a, a + words, b))
                        << c.ww << "x" << c.wh << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Grey descriptors sixteen pixels at a time against one at a time: widths that leave a tail
// (described by a last block that overlaps the one before: by 15 pixels for 23 x 9 under a 7 x 7
// window, by 1 for 37 x 8; 22 x 9 leaves none), windows of one to four words, even sizes.
TEST(StereoCostCensus, GreyBlocksGiveThePixelDescriptors) {
    expectBlocksGiveThePixelDescriptors({{71, 13, 7, 7},
                                         {40, 9, 9, 7},
                                         {17, 6, 5, 5},
                                         {16, 5, 1, 1},
                                         {53, 14, 11, 11},
                                         {38, 8, 6, 4},
                                         {49, 12, 3, 9},
                                         {20, 20, 15, 3},
                                         {22, 9, 7, 7},
                                         {23, 9, 7, 7},
                                         {37, 8, 7, 7}},
                                        1, kCpuSse2, 23);
}

// Colour descriptors sixteen pixels at a time against one at a time: windows of one to many
// words (ten positions a word, the last one shorter, words of fewer than sixteen bits), widths that
// leave a tail.
TEST(StereoCostCensus, ColourBlocksGiveThePixelDescriptors) {
    if (__builtin_cpu_supports("avx2") == 0) {
        GTEST_SKIP() << "the colour vector form needs AVX2, which this processor lacks";
    }
    expectBlocksGiveThePixelDescriptors({{71, 13, 7, 7},
                                         {40, 9, 9, 7},
                                         {17, 6, 5, 5},
                                         {16, 5, 1, 1},
                                         {38, 8, 6, 4},
                                         {49, 12, 3, 9},
                                         {20, 20, 15, 3},
                                         {33, 7, 2, 2},
                                         {22, 9, 7, 7},
                                         {23, 9, 7, 7},
                                         {37, 8, 7, 7}},
                                        3, kCpuAvx, 31);
}

TEST(StereoCostCensus, HammingFormsAgree) {
    std::mt19937 rng(5);
    std::vector<std::uint32_t> a(7);
    std::vector<std::uint32_t> b(7);
    for (int trial = 0; trial < 200; ++trial) {
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = rng();
            b[i] = rng();
        }
        const int table = censusHammingTable(a.data(), b.data(), 7);
        int expected = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            for (int bit = 0; bit < 32; ++bit) {
                expected += ((a[i] ^ b[i]) >> bit) & 1;
            }
        }
        ASSERT_EQ(table, expected);
        if ((cpuFeatures() & kCpuSse42) != 0) {
            ASSERT_EQ(censusHammingPopcount(a.data(), b.data(), 7), expected);
        }
    }
}

TEST(StereoCostCensus, DescriptorPacking) {
    // 9 x 7 grey: 63 positions in two words; colour: seven words, the last holding 3 positions.
    std::vector<std::uint8_t> grey(20 * 20, 9);
    StereoCostCensus g(9, 7, 255);
    ASSERT_TRUE(g.prepare8u(grey.data(), grey.data(), 20, 20, 1));
    EXPECT_EQ(g.wordsPerPixel(), 2);
    // A constant image: zero descriptors inside; at a corner the outside neighbours (sample 0
    // below the constant 9) set their bits, the first position in the word's highest bit.
    EXPECT_EQ(g.descriptor(true, 10, 10)[0], 0u);
    EXPECT_EQ(g.descriptor(true, 10, 10)[1], 0u);
    EXPECT_EQ(g.descriptor(true, 0, 0)[0] >> 31, 1u);
    std::vector<std::uint8_t> colour(20 * 20 * 3, 0);
    StereoCostCensus c(9, 7, 255);
    ASSERT_TRUE(c.prepare8u(colour.data(), colour.data(), 20, 20, 3));
    EXPECT_EQ(c.wordsPerPixel(), 7);
    // A constant 0 gives no bits anywhere, also at the border.
    EXPECT_EQ(c.descriptor(true, 0, 0)[0], 0u);
}

TEST(StereoCostCensus, RangeEdges) {
    std::vector<std::uint8_t> l(16 * 4);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<std::uint8_t>(i * 37);
    }
    StereoCostCensus census(3, 3, 255);
    ASSERT_TRUE(census.prepare8u(l.data(), l.data(), 16, 4, 1));
    // dmin 0 at x = 0: only k = 0 has a right pixel (and matches itself exactly).
    std::vector<std::uint16_t> costs(4, 1);
    ASSERT_TRUE(census.compute(0, 1, 0, 1, 1, 4, costs.data()));
    EXPECT_EQ(costs, (std::vector<std::uint16_t>{0, 255, 255, 255}));
    // x - dmin < 0: every index is outside.
    ASSERT_TRUE(census.compute(2, 1, 3, 1, 1, 4, costs.data()));
    EXPECT_EQ(costs, (std::vector<std::uint16_t>{255, 255, 255, 255}));
    // A negative dmin looks to the right; beyond the last column everything is maxCost.
    ASSERT_TRUE(census.compute(14, 1, -3, 1, 1, 4, costs.data()));
    EXPECT_EQ(costs[0], 255);
    EXPECT_EQ(costs[1], 255);
    EXPECT_LT(costs[2], 255);
    EXPECT_EQ(costs[3], 0);  // right column 14 is the left pixel itself
}

TEST(StereoCostCensus, RefusesWhatItCannotHandle) {
    std::vector<std::uint8_t> im(8 * 8, 1);
    StereoCostCensus census(3, 3, 255);
    std::vector<std::uint16_t> costs(64, 0);
    // Nothing prepared yet.
    EXPECT_FALSE(census.compute(0, 0, 0, 1, 1, 1, costs.data()));
    EXPECT_FALSE(census.prepare8u(im.data(), im.data(), 4, 4, 2));
    EXPECT_FALSE(census.prepare8u(im.data(), im.data(), 0, 4, 1));
    ASSERT_TRUE(census.prepare8u(im.data(), im.data(), 8, 8, 1));
    // Regions just inside and just outside the prepared images.
    EXPECT_TRUE(census.compute(7, 7, 0, 1, 1, 1, costs.data()));
    EXPECT_FALSE(census.compute(7, 7, 0, 2, 1, 1, costs.data()));
    EXPECT_FALSE(census.compute(0, 7, 0, 1, 2, 1, costs.data()));
    EXPECT_FALSE(census.compute(-1, 0, 0, 1, 1, 1, costs.data()));
    EXPECT_EQ(costs[1], 0);
}

TEST(StereoCostCensus, RangedMatchesUniformAndSkipsEmptyRanges) {
    const int w = 12;
    const int h = 5;
    std::mt19937 rng(3);
    std::vector<std::uint8_t> l(w * h);
    std::vector<std::uint8_t> r(w * h);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<std::uint8_t>(rng());
        r[i] = static_cast<std::uint8_t>(rng());
    }
    StereoCostCensus census(5, 3, 255);
    ASSERT_TRUE(census.prepare8u(l.data(), r.data(), w, h, 1));
    std::vector<std::uint16_t> uniform(w * h * 6);
    ASSERT_TRUE(census.compute(0, 0, -1, w, h, 6, uniform.data()));
    std::vector<std::int32_t> lo(w * h);
    std::vector<std::int32_t> hi(w * h);
    for (int i = 0; i < w * h; ++i) {
        lo[i] = -1 + i % 3;
        hi[i] = lo[i] + 2 + i % 2;
    }
    lo[7] = std::numeric_limits<std::int32_t>::max();
    hi[7] = lo[7];
    StereoCostVolume v;
    v.setRanged(0, 0, w, h, lo.data(), hi.data());
    ASSERT_TRUE(census.computeRanged(v));
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w;
        const int y = i / w;
        for (int k = 0; k < v.ndisp(x, y); ++k) {
            ASSERT_EQ(v.costs(x, y)[k], uniform[i * 6 + (lo[i] + 1) + k]) << i;
        }
    }
    EXPECT_EQ(v.ndisp(7, 0), 0);
}

}  // namespace census_cost_test

}  // namespace orb
