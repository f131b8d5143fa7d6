#include "dense/stereo/wta_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dense/stereo/cost_volume.h"

namespace orb {
namespace wta_optimizer_test {

struct WtaRun {
    std::vector<float> disparity;
    std::vector<float> aux;
};

// Runs the selector on one region row of `width` pixels starting at image column x0.
WtaRun wtaRunRow(const std::vector<std::uint16_t>& costs, std::int64_t imageWidth, std::int64_t x0,
                 std::int64_t width, std::int64_t dmin, std::int64_t ndisp, int minCurvature = 0,
                 int crossCheck = 0) {
    StereoOptWTA wta(minCurvature, crossCheck);
    EXPECT_TRUE(wta.prepare8u(nullptr, nullptr, imageWidth, 1, 1));
    WtaRun r{std::vector<float>(width, kStereoInvalid), std::vector<float>(width, kStereoInvalid)};
    EXPECT_TRUE(
        wta.optimize(x0, 0, dmin, width, 1, ndisp, costs.data(), r.disparity.data(), r.aux.data()));
    return r;
}

TEST(StereoOptWTA, SubpixelOffsetCases) {
    struct Case {
        float a, b, expected;
    };
    const Case cases[] = {
        {2, 4, -0.3125f},  // r = 0.5: (0.25 + 0.5) / 4 - 0.5
        {4, 2, 0.3125f},        {0, 8, -0.5f}, {8, 0, 0.5f},
        {5, 5, 0.0f},           {0, 0, 0.0f},  // flat bottom
        {0.005f, 0.004f, 0.0f},                // a + b just below the 0.01 threshold
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(wtaSubpixelOffset(c.a, c.b), c.expected) << c.a << " " << c.b;
    }
    // Just above the threshold the interpolation applies.
    EXPECT_NE(wtaSubpixelOffset(0.008f, 0.004f), 0.0f);
}

TEST(StereoOptWTA, FindsTheMinimumOfSampledParabolas) {
    // Costs 4 (k - v)^2 + 10 around a known vertex v: the chosen disparity is the integer nearest
    // the vertex plus an offset towards it.
    const float vertices[] = {5.0f, 5.3f, 6.75f, 9.49f};
    for (float v : vertices) {
        std::vector<std::uint16_t> costs(16);
        for (int k = 0; k < 16; ++k) {
            costs[k] = static_cast<std::uint16_t>(std::lround(4.0 * (k - v) * (k - v) + 10));
        }
        const WtaRun r = wtaRunRow(costs, 64, 40, 1, 7, 16);
        EXPECT_NEAR(r.disparity[0], 7 + v, 0.15) << v;
        EXPECT_EQ(r.aux[0], costs[std::lround(v)]);
    }
}

TEST(StereoOptWTA, RejectsBorderTiesFlatAndEmptyRanges) {
    // Minimum at the first and at the last valid index; equal costs; empty valid range.
    const std::vector<std::uint16_t> falling = {9, 8, 7, 6, 5};
    const std::vector<std::uint16_t> rising = {1, 2, 3, 4, 5};
    const std::vector<std::uint16_t> flat = {3, 3, 3, 3, 3};
    EXPECT_EQ(wtaRunRow(falling, 64, 20, 1, 0, 5).disparity[0], kStereoInvalid);
    EXPECT_EQ(wtaRunRow(rising, 64, 20, 1, 0, 5).disparity[0], kStereoInvalid);
    EXPECT_EQ(wtaRunRow(flat, 64, 20, 1, 0, 5).disparity[0], kStereoInvalid);
    // At column 2 with dmin 0 only k = 0..2 have a right pixel: the minimum at k = 2 is on the
    // border of the valid range although it is interior to the buffer.
    const std::vector<std::uint16_t> cut = {9, 5, 1, 0, 9};
    EXPECT_EQ(wtaRunRow(cut, 64, 2, 1, 0, 5).disparity[0], kStereoInvalid);
    // Column 3 makes k = 3 valid, and its cost 0 is the minimum on the new border.
    EXPECT_EQ(wtaRunRow(cut, 64, 3, 1, 0, 5).disparity[0], kStereoInvalid);
    // Every right pixel left of the image: untouched.
    EXPECT_EQ(wtaRunRow(cut, 64, 1, 1, 5, 5).aux[0], kStereoInvalid);
    // Ties inside: the smaller index wins.
    const std::vector<std::uint16_t> tie = {9, 2, 5, 2, 9};
    EXPECT_FLOAT_EQ(wtaRunRow(tie, 64, 20, 1, 0, 5).disparity[0], 1.0f + wtaSubpixelOffset(7, 3));
}

TEST(StereoOptWTA, CurvatureThresholdJustInsideAndOutside) {
    const std::vector<std::uint16_t> costs = {9, 5, 3, 4, 9};  // curvature 5 + 4 - 6 = 3
    EXPECT_NE(wtaRunRow(costs, 64, 20, 1, 0, 5, 3).disparity[0], kStereoInvalid);
    EXPECT_EQ(wtaRunRow(costs, 64, 20, 1, 0, 5, 4).disparity[0], kStereoInvalid);
}

TEST(StereoOptWTA, WritesOnlyCheaperMatches) {
    const std::vector<std::uint16_t> costs = {9, 5, 3, 4, 9};
    StereoOptWTA wta(0, 0);
    ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 64, 1, 1));
    std::vector<float> d = {kStereoInvalid};
    std::vector<float> aux = {kStereoInvalid};
    ASSERT_TRUE(wta.optimize(20, 0, 0, 1, 1, 5, costs.data(), d.data(), aux.data()));
    EXPECT_EQ(aux[0], 3.0f);
    d[0] = -1.0f;  // a second identical run must not write (equal cost fails the test)
    ASSERT_TRUE(wta.optimize(20, 0, 0, 1, 1, 5, costs.data(), d.data(), aux.data()));
    EXPECT_EQ(d[0], -1.0f);
    aux[0] = 3.5f;  // a dearer earlier match loses
    ASSERT_TRUE(wta.optimize(20, 0, 0, 1, 1, 5, costs.data(), d.data(), aux.data()));
    EXPECT_NE(d[0], -1.0f);
}

// Two region pixels, columns 10 and 10 + s, that compare with the same right column: pixel 0 at
// index 2, pixel s at index 2 + s. Pixel s is cheaper there; it may disagree by `s`.
std::vector<std::uint16_t> wtaCrossCosts(int s) {
    const int ndisp = 8;
    const int width = s + 1;
    std::vector<std::uint16_t> costs(width * ndisp, 50);
    for (int k = 0; k < ndisp; ++k) {
        costs[k] = static_cast<std::uint16_t>(20 + 5 * std::abs(k - 2));
    }
    costs[s * ndisp + 2 + s] = 5;
    return costs;
}

TEST(StereoOptWTA, CrossCheckToleratesOneDisparityAndNoMore) {
    const WtaRun inside = wtaRunRow(wtaCrossCosts(1), 64, 10, 2, 0, 8, 0, 1);
    EXPECT_NE(inside.disparity[0], kStereoInvalid);
    const WtaRun outside = wtaRunRow(wtaCrossCosts(2), 64, 10, 3, 0, 8, 0, 1);
    EXPECT_EQ(outside.disparity[0], kStereoInvalid);
    const WtaRun unchecked = wtaRunRow(wtaCrossCosts(2), 64, 10, 3, 0, 8, 0, 0);
    EXPECT_NE(unchecked.disparity[0], kStereoInvalid);
}

// The selection of one row as a pixel-by-pixel walk: the first smallest cost, the border and
// curvature tests, and the check that walks the other region pixels comparing with the winner's
// right column, in increasing index, keeping the first strictly cheaper cost.
std::vector<float> wtaWalkRow(const std::vector<std::uint16_t>& costs, std::int64_t imageWidth,
                              std::int64_t x0, std::int64_t width, std::int64_t dmin,
                              std::int64_t ndisp) {
    std::vector<float> out(width, kStereoInvalid);
    for (std::int64_t i = 0; i < width; ++i) {
        const std::uint16_t* c = costs.data() + i * ndisp;
        const std::int64_t X = x0 + i;
        const std::int64_t lo = std::clamp<std::int64_t>(X + 1 - dmin - imageWidth, 0, ndisp);
        const std::int64_t hi = std::clamp<std::int64_t>(X + 1 - dmin, 0, ndisp);
        if (lo >= hi) {
            continue;
        }
        std::int64_t best = lo;
        for (std::int64_t k = lo + 1; k < hi; ++k) {
            best = c[k] < c[best] ? k : best;
        }
        if (best == lo || best == hi - 1) {
            continue;
        }
        std::int64_t winner = best;
        std::uint16_t smallest = c[best];
        for (std::int64_t j = 0; j < ndisp; ++j) {
            const std::int64_t other = i + j - best;
            if (other >= 0 && other < width && costs[other * ndisp + j] < smallest) {
                smallest = costs[other * ndisp + j];
                winner = j;
            }
        }
        if (std::abs(winner - best) <= 1) {
            out[i] = static_cast<float>(best);  // the index is what the check decides
        }
    }
    return out;
}

TEST(StereoOptWTA, CrossCheckOfWholeRowsMatchesThePixelWalk) {
    struct Case {
        std::int64_t imageWidth, x0, width, dmin, ndisp;
        int range;  // costs in [0, range): small ranges make many ties
    };
    const Case kCases[] = {{60, 0, 60, 0, 16, 6}, {80, 7, 53, 3, 24, 40},
                           {50, 0, 50, 0, 13, 5}, {200, 20, 150, 0, 64, 300},
                           {40, 2, 31, 1, 7, 3},  {30, 0, 30, 0, 8, 65536}};
    std::mt19937 rng(31);
    for (const Case& c : kCases) {
        std::vector<std::uint16_t> costs(c.width * c.ndisp);
        for (auto& v : costs) {
            v = static_cast<std::uint16_t>(rng() % c.range);
        }
        // Saturated sums: a run of 65535 costs.
        std::fill(costs.begin(), costs.begin() + c.ndisp, std::uint16_t{65535});
        const std::vector<float> want =
            wtaWalkRow(costs, c.imageWidth, c.x0, c.width, c.dmin, c.ndisp);
        const WtaRun got = wtaRunRow(costs, c.imageWidth, c.x0, c.width, c.dmin, c.ndisp, 0, 1);
        int kept = 0;
        for (std::int64_t i = 0; i < c.width; ++i) {
            const bool valid = got.disparity[i] != kStereoInvalid;
            EXPECT_EQ(valid, want[i] != kStereoInvalid) << c.width << "x" << c.ndisp << " at " << i;
            if (valid) {
                ++kept;
                EXPECT_LE(std::abs(got.disparity[i] - static_cast<float>(c.dmin) - want[i]), 0.5f)
                    << "at " << i;
            }
        }
        EXPECT_GT(kept, 0) << c.width << "x" << c.ndisp;
    }
}

TEST(StereoOptWTA, RefusesRegionsOutsideThePreparedImage) {
    StereoOptWTA wta(0, 0);
    std::vector<std::uint16_t> costs(8, 1);
    std::vector<float> out(2, kStereoInvalid);
    EXPECT_FALSE(wta.optimize(0, 0, 0, 1, 1, 8, costs.data(), out.data(), out.data()));
    ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 10, 2, 1));
    EXPECT_TRUE(wta.optimize(9, 1, 0, 1, 1, 8, costs.data(), out.data(), out.data()));
    EXPECT_FALSE(wta.optimize(9, 1, 0, 2, 1, 4, costs.data(), out.data(), out.data()));
    EXPECT_FALSE(wta.optimize(9, 1, 0, 1, 2, 4, costs.data(), out.data(), out.data()));
}

// A ranged row: pixel 0 (column 10) prefers disparity 4, pixel s (column 10 + s) matches right
// column 6 cheaper at disparity 4 + s.
void wtaRangedCross(int s, bool expectValid) {
    const int width = s + 1;
    std::vector<std::int32_t> lo(width, 0);
    std::vector<std::int32_t> hi(width, 8);
    StereoCostVolume v;
    v.setRanged(10, 0, width, 1, lo.data(), hi.data());
    for (int i = 0; i < width; ++i) {
        for (int k = 0; k < 8; ++k) {
            v.costs(i, 0)[k] = static_cast<std::uint16_t>(i == 0 ? 20 + 5 * std::abs(k - 4) : 50);
        }
    }
    v.costs(s, 0)[4 + s] = 5;
    StereoOptWTA wta(0, 1);
    ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 64, 1, 1));
    std::vector<float> d(width, kStereoInvalid);
    std::vector<float> aux(width, kStereoInvalid);
    ASSERT_TRUE(wta.optimizeRanged(v, d.data(), aux.data()));
    EXPECT_EQ(d[0] != kStereoInvalid, expectValid) << s;
    EXPECT_EQ(aux[0] != kStereoInvalid, expectValid) << s;
}

TEST(StereoOptWTA, RangedCrossCheckToleratesOneDisparity) {
    wtaRangedCross(1, true);
    wtaRangedCross(2, false);
}

TEST(StereoOptWTA, RangedMatchesUniformWithoutCheck) {
    const int width = 9;
    const int ndisp = 6;
    std::vector<std::uint16_t> costs(width * ndisp);
    for (size_t i = 0; i < costs.size(); ++i) {
        costs[i] = static_cast<std::uint16_t>((i * 7919) % 23);
    }
    const WtaRun uniform = wtaRunRow(costs, 30, 12, width, 2, ndisp);
    std::vector<std::int32_t> lo(width, 2);
    std::vector<std::int32_t> hi(width, 2 + ndisp);
    StereoCostVolume v;
    v.setRanged(12, 0, width, 1, lo.data(), hi.data());
    std::copy(costs.begin(), costs.end(), v.costs(0, 0));
    StereoOptWTA wta(0, 0);
    ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 30, 1, 1));
    std::vector<float> d(width, kStereoInvalid);
    std::vector<float> aux(width, kStereoInvalid);
    ASSERT_TRUE(wta.optimizeRanged(v, d.data(), aux.data()));
    EXPECT_EQ(d, uniform.disparity);
    EXPECT_EQ(aux, uniform.aux);
}

TEST(StereoOptWTA, IntegerRowSelection) {
    // Four region pixels at image columns 20..23, 6 indices; pixel 1 has a cheaper cost on the
    // diagonal of pixel 2 (index 4 -> pixel 1 index 3 shares pixel 2's right column).
    std::vector<std::uint16_t> costs(4 * 6, 30);
    const int bests[] = {2, 3, 4, 3};
    for (int i = 0; i < 4; ++i) {
        costs[i * 6 + bests[i]] = 10;
        costs[i * 6 + bests[i] - 1] = 20;
    }
    costs[1 * 6 + 3] = 4;   // pixel 1 at index 3: cheaper than pixel 2's 10 at index 4
    costs[5] = 0;           // pixel 0's last index: its minimum moves to the border
    costs[3 * 6 + 4] = 12;  // pixel 3: curvature 20 + 12 - 20 = 12, below the bound 25
    for (int check : {0, 1}) {
        StereoOptWTA wta(25, check);
        ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 64, 1, 1));
        std::vector<float> out(4, kStereoInvalid);
        std::vector<float> aux(4, kStereoInvalid);
        ASSERT_TRUE(wta.optimize(20, 0, 0, 4, 1, 6, costs.data(), out.data(), aux.data()));
        std::vector<std::int32_t> index(4, -1);
        std::vector<std::int32_t> curvature(4, -1);
        wta.selectRowInt(costs.data(), index.data(), curvature.data());
        EXPECT_EQ(index[0], 0);  // border
        EXPECT_EQ(curvature[0], 0);
        EXPECT_EQ(index[1], 3);  // curvature 20 + 30 - 8 = 42
        EXPECT_EQ(curvature[1], 42);
        EXPECT_EQ(index[2], check != 0 ? 0 : 4);
        EXPECT_EQ(curvature[2], 30);  // 20 + 30 - 20
        EXPECT_EQ(index[3], 0);
        EXPECT_EQ(curvature[3], 12);
    }
}

}  // namespace wta_optimizer_test

}  // namespace orb
