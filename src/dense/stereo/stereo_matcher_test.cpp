// The stereo matcher: its post-processing steps, timings, progress, dumps, the OpenCL side with
// its fall-back to the CPU, and the aloe pair beside OpenCV's semi-global matcher.

#include "dense/stereo/stereo_matcher.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "dense/stereo/box_aggregation.h"
#include "dense/stereo/census_cost.h"
#include "dense/stereo/coarse_to_fine.h"
#include "dense/stereo/disparity_drivers.h"
#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/internal/beyond_window.h"
#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/stereo_pipeline.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "dense/stereo/testing/stereo_oracle.h"
#include "dense/stereo/testing/stereo_test_pair.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"

namespace orb {
namespace stereo_matcher_test {

const std::function<void(double)> kNoProgress = [](double) {};

// The judgement beyond the range weighs a pixel's directly summed window inside the range against
// box-aggregated census costs beyond it: the two must be one measure, at the image's borders
// (replicated rows and columns) and for partners outside the right image (the cap) too.
TEST(StereoMatcherSteps, DirectWindowSumsEqualTheBoxAggregatedCosts) {
    const std::int64_t W = 23, H = 17, dmin = -5, n = 14;  // partners beyond both sides
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 255);
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        std::vector<std::uint8_t> left(static_cast<std::size_t>(W * H * channels));
        std::vector<std::uint8_t> right(left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = static_cast<std::uint8_t>(value(rng));
            right[i] = static_cast<std::uint8_t>(value(rng));
        }
        StereoCostCensus census(7, 7, kBeyondCostCap);
        ASSERT_TRUE(census.prepare8u(left.data(), right.data(), W, H, channels));
        std::vector<std::uint16_t> costs(static_cast<std::size_t>(W * H * n));
        ASSERT_TRUE(census.compute(0, 0, dmin, W, H, n, costs.data()));
        StereoAggrBox box(kBeyondWindow, kBeyondWindow);
        (void)box.setup(0, static_cast<int>(n), 1);
        ASSERT_TRUE(box.aggregate(W, H, costs.data()));
        int differing = 0;
        for (std::int64_t y = 0; y < H; ++y) {
            for (std::int64_t x = 0; x < W; ++x) {
                for (std::int64_t k = 0; k < n; ++k) {
                    const std::uint32_t direct =
                        internal::windowCensusCost(census, W, H, x, y, dmin + k);
                    differing += direct != costs[static_cast<std::size_t>((y * W + x) * n + k)];
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(StereoMatcherSteps, InvalidatesTheBordersAndMatchesLandingThere) {
    struct Case {
        std::size_t x, y;
        float d;
        bool kept;
    };
    const Case cases[] = {
        {10, 10, 7.9f, false},  // match at 10 - 7 = 3, inside the margin of 5
        {10, 10, 5.0f, true},   // match at 5: just outside
        {4, 10, 0.0f, false},   // the pixel itself in the margin
        {994, 10, 0.0f, true},  // last column outside the margin (1000 - 5 = 995)
        {995, 10, 0.0f, false},    {500, 4, 0.0f, false},  // a margin row
        {500, 994, 0.0f, true},    {500, 995, 0.0f, false},
        {500, 10, -494.9f, true},   // match at 994
        {500, 10, -495.0f, false},  // match at 995
    };
    for (const Case& c : cases) {
        std::vector<float> image(1000 * 1000, kStereoInvalid);
        image[c.y * 1000 + c.x] = c.d;
        invalidateBorders(image.data(), 1000, 1000, 5);
        EXPECT_EQ(image[c.y * 1000 + c.x] == c.d, c.kept) << c.x << "," << c.y << " d " << c.d;
    }
}

TEST(StereoMatcherSteps, RemovesRegionsBelowTheShareOfValidPixels) {
    // 10000 valid pixels: 0.005 removes regions below 50 pixels, 0.002 below 20.
    struct Case {
        int regionSize;
        float fraction;
        bool kept;
    };
    const Case cases[] = {
        {49, 0.005f, false}, {50, 0.005f, true}, {19, 0.002f, false}, {20, 0.002f, true}};
    for (const Case& c : cases) {
        std::vector<float> image(100 * 100, 10.0f);
        for (int i = 0; i < c.regionSize; ++i) {
            image[static_cast<std::size_t>(20 + i / 10) * 100 + 20 + i % 10] = 50.0f;
        }
        removeSmallRegions(image.data(), 100, 100, c.fraction);
        EXPECT_EQ(image[20 * 100 + 20] == 50.0f, c.kept) << c.regionSize << " " << c.fraction;
        EXPECT_EQ(image[0], 10.0f);
    }
}

TEST(StereoMatcherSteps, SmoothingKeepsInvalidPixelsAndValidOnesValid) {
    std::vector<float> image(40 * 30);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = i % 7 == 0 ? kStereoInvalid : static_cast<float>(i % 13);
    }
    const std::vector<float> before = image;
    testing::LogCapture log;
    smoothDisparity(image.data(), 40, 30, 4.0f, 8.0f);
    EXPECT_EQ(log.out(), "filtering disparity image... done\n");
    for (std::size_t i = 0; i < image.size(); ++i) {
        ASSERT_EQ(image[i] == kStereoInvalid, before[i] == kStereoInvalid) << i;
        // Invalid neighbours lie 200 above and get no weight: values stay within the valid range.
        ASSERT_LE(image[i] == kStereoInvalid ? 0.0f : image[i], 12.0f) << i;
    }
    std::vector<float> none(40 * 30, kStereoInvalid);
    smoothDisparity(none.data(), 40, 30, 4.0f, 8.0f);
    fillSmallHoles(none.data(), 40, 30, 0.5f);
    removeSmallRegions(none.data(), 40, 30, 0.5f);
    EXPECT_EQ(none, std::vector<float>(40 * 30, kStereoInvalid));
}

// The range a match may have: a disparity within half a step of its first or last disparity,
// or beyond them, is no match; just inside is kept.
TEST(StereoMatcherSteps, KeepsOnlyDisparitiesInsideTheRange) {
    struct Case {
        float disparity;
        bool kept;
    };
    // Range [16, 48): first disparity 16, last 47.
    const Case cases[] = {
        {-3.0f, false}, {6.0f, false},           {15.0f, false}, {15.6f, false}, {16.0f, false},
        {16.5f, false}, {16.51f, true},          {17.0f, true},  {30.0f, true},  {46.0f, true},
        {46.49f, true}, {46.5f, false},          {47.0f, false}, {47.4f, false}, {48.0f, false},
        {60.0f, false}, {kStereoInvalid, false},
    };
    for (const Case& c : cases) {
        float v = c.disparity;
        keepDisparityRange(&v, 1, 16, 32);
        EXPECT_EQ(v != kStereoInvalid, c.kept) << c.disparity;
        float all = c.disparity;
        keepDisparityRange(&all, 1, 16, 0);  // no range: everything searched counts
        EXPECT_EQ(all, c.disparity);
    }
}

// A cost curve whose minimum lies on the range's first disparity, just inside it, or beyond it
// (the search reaching further), as the winner-takes-all step leaves it and the range then
// judges it.
TEST(StereoMatcherSteps, ACostMinimumOnTheRangesEdgeIsNoMatch) {
    struct Case {
        int minimumAt;  // disparity of the cheapest cost; search [8, 56), range [16, 48)
        bool kept;
    };
    const Case cases[] = {{12, false}, {15, false}, {16, false}, {17, true},
                          {30, true},  {46, true},  {47, false}, {50, false}};
    for (const Case& c : cases) {
        // One pixel at column 100 of a 200 wide image: a parabola around its minimum.
        constexpr int kSearchMin = 8, kSearch = 48;
        std::vector<std::uint16_t> costs(200 * kSearch, 1000);
        for (int k = 0; k < kSearch; ++k) {
            const int d = kSearchMin + k - c.minimumAt;
            costs[100 * kSearch + k] = static_cast<std::uint16_t>(100 + 3 * d * d);
        }
        StereoOptWTA wta(0, 0);
        ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 200, 1, 1));
        std::vector<float> disparity(200, kStereoInvalid), aux(200, kStereoInvalid);
        ASSERT_TRUE(wta.optimize(0, 0, kSearchMin, 200, 1, kSearch, costs.data(), disparity.data(),
                                 aux.data()));
        ASSERT_NEAR(disparity[100], c.minimumAt, 0.01) << c.minimumAt;
        keepDisparityRange(disparity.data(), disparity.size(), 16, 32);
        EXPECT_EQ(disparity[100] != kStereoInvalid, c.kept) << c.minimumAt;
    }
}

// A background whose disparity lies below the range behind a block inside it. Searching only the
// range, the optimiser's smoothing gives some of the background a disparity inside it (invented
// depth); searching further, the background is recognised and left without a match while the
// block keeps its disparity.
TEST(StereoMatcher, LeavesASurfaceBeyondTheRangeWithoutAMatch) {
    constexpr int kFar = 6, kNear = 30;
    const auto pair = testing::makeStereoTestPair(240, 80, 1, kFar, kNear, 11);
    StereoMatcher matcher;
    const auto count = [&](const typed_image<float>& d, bool block, bool valid) {
        std::size_t n = 0;
        for (std::size_t y = 8; y + 8 < d.height; ++y) {
            for (std::size_t x = 12; x + 12 < d.width; ++x) {
                const int column = static_cast<int>(x);
                if (testing::StereoTestPair::onBlock(column, 240) != block ||
                    std::abs(column - 240 / 3) < 4 || std::abs(column - 2 * 240 / 3) < 4) {
                    continue;
                }
                const float v = d.at(x, y, 0);
                n +=
                    (v != kStereoInvalid) == valid && (!valid || !block || std::abs(v - kNear) <= 1)
                        ? 1
                        : 0;
            }
        }
        return n;
    };
    typed_image<float> within, wider;
    StereoMatcherParams p = testing::stereoTestParams(16, 32);
    p.p2 = 2000;
    ASSERT_TRUE(
        matcher.computeDisparity(Image(pair.left), Image(pair.right), within, p, kNoProgress));
    p.disp_min = 0;
    p.disp_num = 48;
    p.keep_min = 16;
    p.keep_num = 32;
    ASSERT_TRUE(
        matcher.computeDisparity(Image(pair.left), Image(pair.right), wider, p, kNoProgress));
    const std::size_t background = count(wider, false, true) + count(wider, false, false);
    ASSERT_GT(background, 5000u);
    EXPECT_GT(count(within, false, true), background / 20) << "no invented depth to remove";
    EXPECT_EQ(count(wider, false, true), 0u) << "background pixels matched inside the range";
    // The block: as well matched as with the range alone.
    const std::size_t block = count(within, true, true);
    EXPECT_GT(block, 4000u);
    EXPECT_GE(count(wider, true, true), block * 98 / 100);
}

// A background beyond the searched range behind a block inside it: the smoothing gives part of
// the background, and of the strip of it hidden from the right image, disparities inside the
// range (invented depth). Checked against the right image's own disparities they are no match,
// while the block keeps its own.
TEST(StereoMatcher, LeftRightCheckLeavesInventedDisparitiesWithoutAMatch) {
    constexpr int kW = 240, kH = 80, kFar = 6, kNear = 30;
    const auto pair = testing::makeStereoTestPair(kW, kH, 1, kFar, kNear, 21);
    StereoMatcher matcher;
    struct Counts {
        std::size_t background = 0, backgroundMatched = 0, block = 0, blockRight = 0;
    };
    const auto count = [&](const typed_image<float>& d) {
        Counts c;
        for (int y = 8; y < kH - 8; ++y) {
            for (int x = 12; x < kW - 12; ++x) {
                if (std::abs(x - kW / 3) < 4 || std::abs(x - 2 * kW / 3) < 4) {
                    continue;  // census windows straddling both surfaces
                }
                const float v = d.at(x, y, 0);
                if (testing::StereoTestPair::onBlock(x, kW)) {
                    ++c.block;
                    c.blockRight += std::abs(v - kNear) <= 1 ? 1 : 0;
                } else {
                    ++c.background;
                    c.backgroundMatched += v != kStereoInvalid ? 1 : 0;
                }
            }
        }
        return c;
    };
    StereoMatcherParams p = testing::stereoTestParams(16, 32);
    p.p2 = 2000;
    typed_image<float> plain, checked;
    ASSERT_TRUE(
        matcher.computeDisparity(Image(pair.left), Image(pair.right), plain, p, kNoProgress));
    const std::int64_t samples = matcher.timings().samples;
    p.lr_check = true;
    std::vector<double> reports;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), checked, p,
                                         [&](double v) { reports.push_back(v); }));
    const Counts before = count(plain), after = count(checked);
    // First runs: 3852 of 8256 background pixels matched without the check, 853 with it.
    EXPECT_GT(before.backgroundMatched, before.background / 4) << "nothing invented to remove";
    EXPECT_LE(after.backgroundMatched, before.backgroundMatched / 3);
    EXPECT_GE(after.blockRight, before.blockRight * 95 / 100);
    // Timings add up over both calls: the plain run's samples, then the checked run's twice
    // (both images matched); the checked run's halves reach 40 and 80.
    EXPECT_EQ(matcher.timings().samples, 3 * samples);
    EXPECT_NE(std::find(reports.begin(), reports.end(), 40.0), reports.end());
    EXPECT_EQ(reports[reports.size() - 3], 80.0);
}

// The pixel's own evidence against a disparity the optimiser carried in from its neighbours: the
// same wrong disparity inside the range everywhere, and only the pixels whose surface lies beyond
// the searched range lose it.
TEST(StereoMatcherSteps, RejectsPixelsWhoseOwnCostIsLowestBeyondTheRange) {
    constexpr int kFar = 6, kNear = 30;
    const auto pair = testing::makeStereoTestPair(240, 80, 1, kFar, kNear, 12);
    StereoMatcherParams p = testing::stereoTestParams(0, 48);
    p.keep_min = 16;
    p.keep_num = 32;
    std::vector<float> values(240 * 80, 25.0f);
    rejectSurfacesBeyondRange(Image(pair.left), Image(pair.right), values.data(), p);
    std::size_t backgroundKept = 0, background = 0, blockKept = 0, block = 0;
    for (int y = 6; y < 74; ++y) {
        for (int x = 12; x < 228; ++x) {
            if (std::abs(x - 80) < 4 || std::abs(x - 160) < 4) {
                continue;  // windows straddling both surfaces
            }
            const bool kept = values[static_cast<std::size_t>(y) * 240 + x] != kStereoInvalid;
            if (testing::StereoTestPair::onBlock(x, 240)) {
                ++block;
                blockKept += kept ? 1 : 0;
            } else if (pair.visible(x, 240)) {
                ++background;
                backgroundKept += kept ? 1 : 0;
            }
        }
    }
    EXPECT_LE(backgroundKept, background / 100);
    EXPECT_EQ(blockKept, block);
    // Without a search beyond the range nothing is judged.
    std::vector<float> same(240 * 80, 25.0f);
    p.disp_min = 16;
    p.disp_num = 32;
    rejectSurfacesBeyondRange(Image(pair.left), Image(pair.right), same.data(), p);
    EXPECT_EQ(std::count(same.begin(), same.end(), 25.0f), 240 * 80);
}

// Judged over its first columns alone, an image gets there the verdicts of the whole image's
// judging, and keeps the rest as it was: with the caller's range (the whole search summed) and
// with the probe alone (the pixel's own disparity), cut inside a surface, beside the edges
// between the surfaces (where a window cut short would sum other costs), at the ends and past
// them. A pixel's verdict is its own: where others are invalid (a strip of rows all invalid,
// rows valid in a few columns only) the valid ones get the verdicts of a wholly valid image.
TEST(StereoMatcherSteps, JudgingTheFirstColumnsGivesTheWholeImagesVerdictsThere) {
    constexpr int kFar = 6, kNear = 30, kW = 240, kH = 40;
    const auto pair = testing::makeStereoTestPair(kW, kH, 1, kFar, kNear, 12);
    const Image left(pair.left), right(pair.right);
    for (const bool probe : {false, true}) {
        StereoMatcherParams p = testing::stereoTestParams(0, 48);
        if (probe) {
            p = testing::stereoTestParams(16, 32);
            p.probe_num = 16 - kFar;
        } else {
            p.keep_min = 16;
            p.keep_num = 32;
        }
        std::vector<float> start(kW * kH, 25.0f);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (probe && testing::StereoTestPair::onBlock(x, kW)) {
                    start[static_cast<std::size_t>(y) * kW + x] = kNear;
                }
            }
        }
        std::vector<float> whole = start;
        rejectSurfacesBeyondRange(left, right, whole.data(), p);
        ASSERT_NE(whole, start) << "nothing judged to compare";
        std::vector<float> sparse = start;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (y >= 16 || x < 70 || (x > 90 && x < 150) || x > 200) {
                    sparse[static_cast<std::size_t>(y) * kW + x] = kStereoInvalid;
                }
            }
        }
        for (const bool all : {true, false}) {
            const std::vector<float>& from = all ? start : sparse;
            for (const std::size_t columns :
                 {0, 1, 2, 50, 72, 78, 80, 81, 82, 161, 238, 239, 240, 1000}) {
                std::vector<float> part = from;
                rejectSurfacesBeyondRange(left, right, part.data(), p, columns);
                std::size_t wrong = 0;
                for (std::size_t k = 0; k < part.size(); ++k) {
                    const bool judged = k % kW < columns && from[k] != kStereoInvalid;
                    const float want = judged ? whole[k] : from[k];
                    wrong += std::memcmp(&part[k], &want, sizeof want) != 0 ? 1 : 0;
                }
                EXPECT_EQ(wrong, 0u) << columns << " columns, " << (probe ? "probe" : "range")
                                     << (all ? "" : ", some pixels invalid");
            }
        }
    }
}

// The probe past the search, without a range of the caller's own: the block has its own
// disparity, the background (disparity 6, the search starting at 16) a wrong one inside the
// search, as the optimiser's smoothing gives it. Once the probe reaches the background's
// disparity the background loses it. Two short of it (the 2 x 2 smoothed texture still half
// matches one short) the wrong disparity is weighed against chance matches only, and about half
// of the background keeps it (first runs: 49 %). The block keeps its own throughout.
TEST(StereoMatcherSteps, TheProbeFindsASurfaceJustPastTheSearch) {
    constexpr int kFar = 6, kNear = 30, kW = 240, kH = 80;
    const auto pair = testing::makeStereoTestPair(kW, kH, 1, kFar, kNear, 12);
    struct Case {
        std::int32_t probe;
        bool reaches;
    };
    for (const Case c : {Case{16 - kFar, true}, Case{16 - kFar - 2, false}}) {
        StereoMatcherParams p = testing::stereoTestParams(16, 32);
        p.probe_num = c.probe;
        std::vector<float> values(kW * kH, 25.0f);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (testing::StereoTestPair::onBlock(x, kW)) {
                    values[static_cast<std::size_t>(y) * kW + x] = kNear;
                }
            }
        }
        rejectSurfacesBeyondRange(Image(pair.left), Image(pair.right), values.data(), p);
        std::size_t backgroundKept = 0, background = 0, blockKept = 0, block = 0;
        // From column 48 on every disparity searched has a partner in the right image.
        for (int y = 6; y < kH - 6; ++y) {
            for (int x = 48; x < kW - 12; ++x) {
                if (std::abs(x - kW / 3) < 4 || std::abs(x - 2 * kW / 3) < 4) {
                    continue;  // windows straddling both surfaces
                }
                const bool kept = values[static_cast<std::size_t>(y) * kW + x] != kStereoInvalid;
                if (testing::StereoTestPair::onBlock(x, kW)) {
                    ++block;
                    blockKept += kept ? 1 : 0;
                } else if (pair.visible(x, kW)) {
                    ++background;
                    backgroundKept += kept ? 1 : 0;
                }
            }
        }
        ASSERT_GT(background, 2000u);
        if (c.reaches) {
            EXPECT_LE(backgroundKept, background / 100) << "probe " << c.probe;
        } else {
            EXPECT_GE(backgroundKept, background * 30 / 100) << "probe " << c.probe;
        }
        EXPECT_EQ(blockKept, block) << "probe " << c.probe;
    }
}

// The left-right check against a background beyond the search: the strip hidden from the right
// image takes the block's disparity, and the right image's own pixels there, whose background
// lies beyond the mirrored search too, take it as well, so the two agree (first runs: 267 of
// 1344 hidden pixels kept). The left image's own evidence cannot judge a pixel the right image
// does not see; the right image's can, on its side. With the probe reaching the background's
// disparity no background pixel is left with a match, hidden or not; two short of it, where
// only chance matches weigh against the invented disparities, part of the hidden ones stay
// (first runs: 118 of the 240). The block keeps its disparity either way.
TEST(StereoMatcher, TheRightImageIsJudgedBeyondTheRangeBeforeTheCheck) {
    constexpr int kW = 240, kH = 80, kFar = 6, kNear = 30;
    const auto pair = testing::makeStereoTestPair(kW, kH, 1, kFar, kNear, 21);
    StereoMatcher matcher;
    struct Counts {
        std::size_t seen = 0, seenMatched = 0, hidden = 0, hiddenMatched = 0, block = 0,
                    blockRight = 0;
    };
    const auto run = [&](std::int32_t probe, bool check) {
        StereoMatcherParams p = testing::stereoTestParams(16, 32);
        p.p2 = 2000;
        p.lr_check = check;
        p.probe_num = probe;
        typed_image<float> d;
        Counts c;
        EXPECT_TRUE(
            matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
        for (int y = 8; y < kH - 8; ++y) {
            for (int x = 12; x < kW - 12; ++x) {
                if (std::abs(x - kW / 3) < 4 || std::abs(x - 2 * kW / 3) < 4) {
                    continue;  // census windows straddling both surfaces
                }
                const float v = d.at(x, y, 0);
                if (testing::StereoTestPair::onBlock(x, kW)) {
                    ++c.block;
                    c.blockRight += std::abs(v - kNear) <= 1 ? 1 : 0;
                } else if (pair.visible(x, kW)) {
                    ++c.seen;
                    c.seenMatched += v != kStereoInvalid ? 1 : 0;
                } else {
                    ++c.hidden;
                    c.hiddenMatched += v != kStereoInvalid ? 1 : 0;
                }
            }
        }
        return c;
    };
    const Counts checked = run(0, true), leftOnly = run(16 - kFar, false);
    const Counts reaching = run(16 - kFar, true), short2 = run(16 - kFar - 2, true);
    ASSERT_GT(checked.hidden, 1000u);
    EXPECT_GT(checked.hiddenMatched, checked.hidden / 10) << "the check alone keeps no hidden";
    EXPECT_GT(leftOnly.hiddenMatched, checked.hidden / 10) << "the left image judged the hidden";
    EXPECT_EQ(reaching.seenMatched, 0u);
    EXPECT_EQ(reaching.hiddenMatched, 0u);
    EXPECT_GE(short2.hiddenMatched, checked.hiddenMatched * 30 / 100);
    for (const Counts& c : {checked, leftOnly, reaching, short2}) {
        EXPECT_EQ(c.blockRight, c.block);
    }
}

TEST(StereoMatcher, MatchesOnTheCpuAndAddsItsTimings) {
    const auto pair = testing::makeStereoTestPair(200, 80, 1, 12, 30, 5);
    StereoMatcher matcher;
    EXPECT_FALSE(matcher.hasOpenCL());
    StereoMatcherParams p = testing::stereoTestParams(0, 64);
    p.filter_threshold = 0.005f;
    p.holes_threshold = 0.001f;
    p.sigma_depth = 4.0f;
    p.sigma_space = 8.0f;
    std::vector<double> reports;
    typed_image<float> d;
    testing::LogCapture log;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p,
                                         [&](double v) { reports.push_back(v); }));
    EXPECT_EQ(log.out().find("GPU"), std::string::npos);
    EXPECT_GE(testing::shareCorrect(d, pair, 8), 0.95);
    // Margin max(5, 200 / 200) = 5: rows 0 to 4 are cleared.
    for (std::size_t x = 0; x < 200; ++x) {
        ASSERT_EQ(d.at(x, 4, 0), kStereoInvalid);
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[reports.size() - 3], 80.0);  // the driver's 100 %, mapped
    EXPECT_EQ(reports[reports.size() - 2], 99.0);
    EXPECT_EQ(reports.back(), 100.0);
    const StereoTimings t = matcher.timings();
    EXPECT_GT(t.disparity, 0.0);
    EXPECT_GT(t.filter, 0.0);
    EXPECT_EQ(t.samples, 64 * 200 * 80);
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
    EXPECT_EQ(matcher.timings().samples, 2 * 64 * 200 * 80);
    matcher.resetTimings();
    EXPECT_EQ(matcher.timings().samples, 0);
    EXPECT_EQ(matcher.timings().disparity, 0.0);
}

TEST(StereoMatcher, ReleasedBuffersAreBuiltAnewForTheSameResult) {
    // A lane without more pairs frees its buffers; a later pair (smaller or larger) builds them
    // anew and matches bit for bit as a matcher that kept them, and the timings stay.
    const auto pair = testing::makeStereoTestPair(200, 80, 1, 12, 30, 5);
    const auto wide = testing::makeStereoTestPair(300, 90, 1, 12, 30, 6);
    const StereoMatcherParams p = testing::stereoTestParams(0, 64);
    StereoMatcher kept, released;
    typed_image<float> a, b, wa, wb;
    testing::LogCapture log;
    ASSERT_TRUE(kept.computeDisparity(Image(pair.left), Image(pair.right), a, p, kNoProgress));
    ASSERT_TRUE(released.computeDisparity(Image(pair.left), Image(pair.right), b, p, kNoProgress));
    released.releaseBuffers();
    EXPECT_EQ(released.timings().samples, 64 * 200 * 80);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(kept.computeDisparity(Image(wide.left), Image(wide.right), wa, p, kNoProgress));
        ASSERT_TRUE(
            released.computeDisparity(Image(wide.left), Image(wide.right), wb, p, kNoProgress));
        ASSERT_EQ(wa.width * wa.height, wb.width * wb.height);
        EXPECT_EQ(std::memcmp(wa.data, wb.data, wa.width * wa.height * sizeof(float)), 0) << round;
        ASSERT_TRUE(kept.computeDisparity(Image(pair.left), Image(pair.right), a, p, kNoProgress));
        released.releaseBuffers();
        ASSERT_TRUE(
            released.computeDisparity(Image(pair.left), Image(pair.right), b, p, kNoProgress));
        EXPECT_EQ(std::memcmp(a.data, b.data, a.width * a.height * sizeof(float)), 0) << round;
    }
}

TEST(StereoMatcher, WidensTheBorderMarginWithTheWidth) {
    struct Case {
        std::size_t width, margin;
    };
    for (const Case& c : {Case{1000, 5}, Case{1999, 9}, Case{2000, 10}}) {
        const auto pair = testing::makeStereoTestPair(static_cast<int>(c.width), 40, 1, 4, 4, 9);
        StereoMatcher matcher;
        typed_image<float> d;
        testing::LogCapture quiet;
        ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d,
                                             testing::stereoTestParams(0, 32), kNoProgress));
        const auto rowValid = [&](std::size_t y) {
            return std::count_if(d.row(y), d.row(y) + c.width,
                                 [](float v) { return v != kStereoInvalid; });
        };
        EXPECT_EQ(rowValid(c.margin - 1), 0) << c.width;
        EXPECT_GT(rowValid(c.margin), 0) << c.width;
    }
}

TEST(StereoMatcher, FailsWithoutTouchingTheTimingsWhenTheChainRefuses) {
    // Two channels: the census stage refuses them.
    typed_image<unsigned char> odd(40, 40, 2);
    odd.clear();
    StereoMatcher matcher;
    typed_image<float> d;
    testing::LogCapture quiet;
    EXPECT_FALSE(matcher.computeDisparity(Image(odd), Image(odd), d,
                                          testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_EQ(matcher.timings().disparity, 0.0);
    EXPECT_EQ(matcher.timings().samples, 0);
}

TEST(StereoMatcher, RefusesAGappedOutputBeforeMatching) {
    const auto pair = testing::makeStereoTestPair(40, 40, 1, 3, 3, 1);
    typed_image<float> gapped(48, 40, 1);
    gapped.width = 40;
    StereoMatcher matcher;
    testing::LogCapture log;
    try {
        (void)matcher.computeDisparity(Image(pair.left), Image(pair.right), gapped,
                                       testing::stereoTestParams(0, 16), kNoProgress);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-continuous matrix");
    }
    EXPECT_EQ(log.out(), "");
}

TEST(StereoMatcher, AProgressThatThrowsLeavesTheMatcherUsable) {
    // An abort raised by the progress function travels out; nothing is held that would block
    // the next call.
    const auto pair = testing::makeStereoTestPair(64, 48, 1, 5, 9, 3);
    StereoMatcher matcher;
    typed_image<float> d;
    testing::LogCapture quiet;
    EXPECT_THROW((void)matcher.computeDisparity(Image(pair.left), Image(pair.right), d,
                                                testing::stereoTestParams(0, 32),
                                                [](double) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(matcher.timings().samples, 0);
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d,
                                         testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_GT(matcher.timings().samples, 0);
}

TEST(StereoMatcher, ChecksLeftAgainstRightOverTheMirroredRange) {
    // disp_min 10, disp_num 100: the right image searches [-109, -9).
    const auto pair = testing::makeStereoTestPair(240, 60, 1, 25, 60, 13);
    StereoMatcher matcher;
    typed_image<float> left, right;
    testing::LogCapture log;
    ASSERT_TRUE(matcher.computeDisparityLR(Image(pair.left), Image(pair.right), left, right,
                                           testing::stereoTestParams(10, 100), kNoProgress));
    EXPECT_NE(log.out().find("x100 disparity using 240x60x8u tiles, offset -109\n"),
              std::string::npos)
        << log.out();
    int valid = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 240; ++x) {
            const float dl = left.at(x, y, 0);
            if (dl == kStereoInvalid) {
                continue;
            }
            ++valid;
            const int xr = x - static_cast<int>(std::floor(dl + 0.5f));
            ASSERT_LE(std::abs(right.at(xr, y, 0) + dl), 1.0f) << x << "," << y;
        }
    }
    EXPECT_GT(valid, 240 * 60 / 2);
    EXPECT_EQ(matcher.timings().disparity, 0.0) << "the two-sided call adds no timings";
}

TEST(StereoMatcher, TheRightImageSearchesExactlyTheMirroredRange) {
    // Left disparities [10, 42) mirror to right ones [-41, -9). A best match on a range's first
    // or last disparity is no match, so a surface just inside either end of the left range must
    // be found inside the right range too, on both drivers.
    struct Case {
        int shift;
        bool coarseToFine;
    };
    for (const Case c : {Case{11, false}, Case{38, false}, Case{11, true}, Case{38, true}}) {
        SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " coarse " << c.coarseToFine);
        const auto pair = testing::makeStereoTestPair(240, 60, 1, c.shift, c.shift, 29);
        StereoMatcher matcher;
        StereoMatcherParams p = testing::stereoTestParams(10, 32);
        p.coarse_to_fine = c.coarseToFine;
        typed_image<float> left, right;
        testing::LogCapture log;
        ASSERT_TRUE(matcher.computeDisparityLR(Image(pair.left), Image(pair.right), left, right, p,
                                               kNoProgress));
        int exact = 0, total = 0;
        for (int y = 8; y < 52; ++y) {
            for (int x = 8; x < 240 - 8 - c.shift; ++x) {
                ++total;
                const float d = right.at(x, y, 0);
                exact += d != kStereoInvalid && std::abs(d + static_cast<float>(c.shift)) <= 0.5f;
            }
        }
        EXPECT_GT(exact, total * 3 / 4) << exact << " of " << total;
    }
}

TEST(StereoMatcher, RunsTheCoarseToFineDriverWhenAsked) {
    const auto pair = testing::makeStereoTestPair(200, 80, 1, 12, 30, 17);
    StereoMatcher matcher;
    StereoMatcherParams p = testing::stereoTestParams(0, 64);
    p.coarse_to_fine = true;
    typed_image<float> d;
    testing::LogCapture log;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
    EXPECT_NE(log.out().find("disparity, offset 0\n"), std::string::npos) << log.out();
    EXPECT_GE(testing::shareCorrect(d, pair, 8), 0.9);
    EXPECT_EQ(matcher.timings().samples, 0);
}

TEST(StereoMatcher, GivesTheSameDisparitiesAtEveryThreadCount) {
    const auto pair = testing::makeStereoTestPair(180, 70, 3, 9, 26, 37);
    const int saved = omp_get_max_threads();
    for (const bool coarseToFine : {false, true}) {
        StereoMatcherParams p = testing::stereoTestParams(0, 64);
        p.coarse_to_fine = coarseToFine;
        p.filter_threshold = 0.005f;
        p.holes_threshold = 0.001f;
        p.sigma_depth = 4.0f;
        p.sigma_space = 8.0f;
        std::vector<float> first;
        for (const int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            StereoMatcher matcher;
            typed_image<float> d;
            testing::LogCapture quiet;
            ASSERT_TRUE(
                matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
            const std::vector<float> values(d.data, d.data + 180 * 70);
            if (first.empty()) {
                first = values;
            } else {
                EXPECT_EQ(values, first) << threads << " threads, coarse to fine " << coarseToFine;
            }
        }
    }
    omp_set_num_threads(saved);
}

// The pair matched by `reused` (whatever it matched before) and by a fresh matcher.
bool matchReusedAndFresh(StereoMatcher& reused, const testing::StereoTestPair& pair,
                         const StereoMatcherParams& p, typed_image<float>& fromReused,
                         typed_image<float>& fromFresh) {
    StereoMatcher fresh;
    return reused.computeDisparity(Image(pair.left), Image(pair.right), fromReused, p,
                                   kNoProgress) &&
           fresh.computeDisparity(Image(pair.left), Image(pair.right), fromFresh, p, kNoProgress);
}

// A matcher keeps its chain's and its filters' buffers from call to call, uncleared and at the
// largest size met: a small pair after a larger one, and a pair with another range, must come out
// exactly as from a fresh matcher, with the left-right check's second pass and the 8-bit grey
// form included.
TEST(StereoMatcher, ReusedBuffersGiveWhatAFreshMatcherGives) {
    struct Case {
        int W, H, channels, dmin, ndisp;
        unsigned seed;
    };
    const Case cases[] = {
        {150, 60, 3, 0, 64, 5}, {90, 40, 3, 0, 32, 6},  {150, 60, 1, -4, 96, 7},
        {60, 30, 1, 0, 32, 8},  {150, 60, 3, 0, 64, 5},
    };
    testing::LogCapture quiet;
    StereoMatcher reused;
    for (const Case& c : cases) {
        const auto pair = testing::makeStereoTestPair(c.W, c.H, c.channels, 9, 22, c.seed);
        StereoMatcherParams p = testing::stereoTestParams(c.dmin, c.ndisp);
        p.lr_check = true;
        p.filter_threshold = 0.005f;  // the post-processing's scratch is kept too
        p.holes_threshold = 0.001f;
        p.sigma_depth = 4.0f;
        p.sigma_space = 8.0f;
        typed_image<float> fromReused, fromFresh;
        ASSERT_TRUE(matchReusedAndFresh(reused, pair, p, fromReused, fromFresh));
        const std::size_t n = static_cast<std::size_t>(c.W) * c.H;
        ASSERT_EQ(std::vector<float>(fromReused.data, fromReused.data + n),
                  std::vector<float>(fromFresh.data, fromFresh.data + n))
            << c.W << " x " << c.H << " x " << c.channels << ", " << c.ndisp << " disparities";
        EXPECT_GE(testing::shareCorrect(fromReused, pair, 8), 0.5);
    }
}

// The left-right check's second pass reuses what its first pass made of the images; a later call
// on new contents at the same addresses must not see the earlier ones.
TEST(StereoMatcher, NewContentsAtTheSameAddressesAreMatchedAfresh) {
    testing::LogCapture quiet;
    auto pair = testing::makeStereoTestPair(120, 50, 3, 6, 20, 31);
    const auto other = testing::makeStereoTestPair(120, 50, 3, 10, 30, 32);
    StereoMatcherParams p = testing::stereoTestParams(0, 64);
    p.lr_check = true;
    StereoMatcher reused;
    typed_image<float> first;
    ASSERT_TRUE(
        reused.computeDisparity(Image(pair.left), Image(pair.right), first, p, kNoProgress));
    const std::size_t samples = 120 * 50 * 3;
    std::copy(other.left.data, other.left.data + samples, pair.left.data);
    std::copy(other.right.data, other.right.data + samples, pair.right.data);
    typed_image<float> again, fresh;
    ASSERT_TRUE(
        reused.computeDisparity(Image(pair.left), Image(pair.right), again, p, kNoProgress));
    StereoMatcher matcher;
    ASSERT_TRUE(
        matcher.computeDisparity(Image(pair.left), Image(pair.right), fresh, p, kNoProgress));
    EXPECT_EQ(std::vector<float>(again.data, again.data + 120 * 50),
              std::vector<float>(fresh.data, fresh.data + 120 * 50));
}

// The left-right check's second (mirrored) matching with a path count of its own: the first
// matching keeps sg_paths and the second takes lr_check_paths (0: sg_paths), whatever the
// matcher matched before. The reference is the chain run by hand: both matchings, the check, the
// median and the borders.
TEST(StereoMatcher, TheMirroredMatchingTakesItsOwnPathCount) {
    constexpr int kW = 150, kH = 60, kMin = -2, kNum = 64;
    const auto pair = testing::makeStereoTestPair(kW, kH, 3, 9, 22, 41);
    struct Case {
        int paths, mirrored;
    };
    const Case cases[] = {{16, 8}, {16, 0}, {16, 4}, {8, 16}, {16, 16}, {8, 4}, {16, 8}};
    testing::LogCapture quiet;
    StereoMatcher reused;
    for (const Case& c : cases) {
        StereoMatcherParams p = testing::stereoTestParams(kMin, kNum);
        p.p2 = 2000;
        p.sg_paths = c.paths;
        p.lr_check = true;
        p.lr_check_paths = c.mirrored;
        typed_image<float> fromReused, fromFresh;
        ASSERT_TRUE(matchReusedAndFresh(reused, pair, p, fromReused, fromFresh));
        typed_image<float> left(kW, kH, 1), right(kW, kH, 1), aux(kW, kH, 1);
        const std::size_t n = static_cast<std::size_t>(kW) * kH;
        StereoParams block = stereoDriverParams(p, true);
        StereoPipeline first(block);
        block.sgPaths = c.mirrored > 0 ? c.mirrored : c.paths;
        StereoPipeline second(block);
        std::fill_n(left.data, n, kStereoInvalid);
        std::fill_n(right.data, n, kStereoInvalid);
        std::fill_n(aux.data, n, kStereoInvalid);
        ASSERT_TRUE(first.prepare8u(pair.left.data, pair.right.data, kW, kH, 3));
        ASSERT_TRUE(first.run(0, 0, kMin, kW, kH, kNum, left.data, aux.data));
        std::fill_n(aux.data, n, kStereoInvalid);
        ASSERT_TRUE(second.prepare8u(pair.right.data, pair.left.data, kW, kH, 3));
        ASSERT_TRUE(second.run(0, 0, 1 - kMin - kNum, kW, kH, kNum, right.data, aux.data));
        leftRightCheck(left, right);
        MedianFilter3x3 median;
        ASSERT_TRUE(median.resize(kW, kH));
        ASSERT_TRUE(median.apply(left.data));
        invalidateBorders(left.data, kW, kH, 5);
        const std::vector<float> want(left.data, left.data + n);
        EXPECT_EQ(std::vector<float>(fromFresh.data, fromFresh.data + n), want)
            << c.paths << " then " << c.mirrored << " paths";
        EXPECT_EQ(std::vector<float>(fromReused.data, fromReused.data + n), want)
            << c.paths << " then " << c.mirrored << " paths, reused";
        EXPECT_GE(testing::shareCorrect(fromReused, pair, 8), 0.5);
    }
}

TEST(StereoMatcher, WritesDumpsOnlyWhenAsked) {
    ScratchDirectory dir;
    const auto pair = testing::makeStereoTestPair(64, 48, 1, 5, 9, 19);
    StereoMatcher matcher;
    StereoMatcherParams p = testing::stereoTestParams(0, 32);
    p.dump_prefix = dir.path() + "/pair7_";
    typed_image<float> d;
    testing::LogCapture quiet;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    p.dump = true;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d, p, kNoProgress));
    for (const char* name : {"image_l.png", "image_r.png", "disp_raw.png", "params.txt", "disp.png",
                             "disp_fp32.tif"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string("pair7_") + name))) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              6);
}

class StereoMatcherDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        const auto found = testing::findOclTestDevice(why);
        if (!found) {
            GTEST_SKIP() << "OpenCL matcher tests skipped: " << why;
        }
        device = *found;
    }

    testing::OclTestDevice device;
};

TEST_F(StereoMatcherDevice, MatchesOnTheDeviceAndSharesItWithCopies) {
    const auto pair = testing::makeStereoTestPair(200, 80, 1, 12, 30, 5);
    StereoMatcher matcher;
    {
        testing::LogCapture quiet;
        ASSERT_TRUE(matcher.initOpenCL(device.platform, device.device));
    }
    StereoMatcher copy(matcher);
    EXPECT_TRUE(copy.hasOpenCL());
    typed_image<float> d;
    testing::LogCapture log;
    ASSERT_TRUE(copy.computeDisparity(Image(pair.left), Image(pair.right), d,
                                      testing::stereoTestParams(0, 64), kNoProgress));
    EXPECT_NE(log.out().find("[GPU] estimating 200x80x64"), std::string::npos) << log.out();
    EXPECT_EQ(log.out().find("GPU processing failed"), std::string::npos);
    EXPECT_GE(testing::shareCorrect(d, pair, 8), 0.95);
}

TEST_F(StereoMatcherDevice, WorksOnTheCpuAfterADeviceFailsToOpen) {
    // The test platform offers no GPU (PoCL): opening it without a device handle finds none.
    StereoMatcher matcher;
    testing::LogCapture log;
    const bool opened = matcher.initOpenCL(device.platform, nullptr);
    if (opened) {
        GTEST_SKIP() << "this platform has a GPU; the failing open cannot be staged";
    }
    EXPECT_NE(log.out().find("Can't initialize OpenCL"), std::string::npos) << log.out();
    EXPECT_FALSE(matcher.hasOpenCL());
    const auto pair = testing::makeStereoTestPair(64, 48, 1, 5, 9, 23);
    typed_image<float> d;
    log.clear();
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d,
                                         testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_EQ(log.out().find("GPU"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("[CPU] estimating"), std::string::npos);
}

TEST_F(StereoMatcherDevice, FallsBackToTheCpuWhenTheDeviceFailsMidway) {
    // A side whose engine never opened fails at its first device step, like a lost device.
    StereoMatcher matcher;
    matcher.attachOpenCL(std::make_shared<StereoOCL>());
    const auto pair = testing::makeStereoTestPair(64, 48, 1, 5, 9, 29);
    typed_image<float> d;
    testing::LogCapture log;
    ASSERT_TRUE(matcher.computeDisparity(Image(pair.left), Image(pair.right), d,
                                         testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_NE(log.out().find("GPU processing failed, switching to CPU mode\n"), std::string::npos)
        << log.out();
    StereoMatcher cpu;
    typed_image<float> expected;
    ASSERT_TRUE(cpu.computeDisparity(Image(pair.left), Image(pair.right), expected,
                                     testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_EQ(std::vector<float>(d.data, d.data + 64 * 48),
              std::vector<float>(expected.data, expected.data + 64 * 48));
}

// The aloe shares leave out the band without partners and the border margin that the matcher
// clears by design.
TEST(StereoMatcherAloe, CpuAndDeviceBesideOpenCvSemiGlobalMatching) {
    const int factor = 2;
    std::string why;
    const stereo_oracle::AloePair aloe = stereo_oracle::loadAloePair(factor, why);
    if (aloe.left.width == 0) {
        GTEST_SKIP() << why;
    }
    const auto& left = aloe.left;
    const auto& right = aloe.right;
    const auto& truth = aloe.truth;
    const int W = left.width, H = left.height;
    typed_image<unsigned char> l(W, H, 1), r(W, H, 1);
    std::copy(left.pixels.begin(), left.pixels.end(), l.data);
    std::copy(right.pixels.begin(), right.pixels.end(), r.data);
    // The depth map settings (census 7 x 7, p1 40, p2 800) with OpenCV's 8 paths; OpenCV gets
    // the same paths and block size with its own recommended penalties for that block.
    const int ndisp = 160;
    const int margin = std::max(5, W / 200);  // the matcher's border step
    StereoMatcherParams p = testing::stereoTestParams(0, ndisp);
    const std::vector<float> theirs =
        stereo_oracle::semiGlobalDisparity(left, right, 0, ndisp, 7, 8 * 49, 32 * 49);

    struct Side {
        const char* name;
        bool device;
    };
    const auto device = testing::findOclTestDevice(why);
    for (const Side& side : {Side{"CPU", false}, Side{"OpenCL", true}}) {
        StereoMatcher matcher;
        testing::LogCapture quiet;
        if (side.device && (!device || !matcher.initOpenCL(device->platform, device->device))) {
            std::printf("aloe on OpenCL skipped: %s\n", why.c_str());
            continue;
        }
        typed_image<float> d;
        ASSERT_TRUE(matcher.computeDisparity(Image(l), Image(r), d, p, kNoProgress));
        EXPECT_EQ(quiet.out().find("GPU processing failed"), std::string::npos);
        for (const float tolerance : {1.0f, 2.0f}) {
            const std::vector<float> values(d.data, d.data + d.width * d.height);
            const double ours =
                stereo_oracle::shareWithin(values, truth, factor, ndisp, margin, tolerance);
            const double opencv =
                stereo_oracle::shareWithin(theirs, truth, factor, ndisp, margin, tolerance);
            std::printf("aloe within %.0f px (%s): ours %.3f, OpenCV StereoSGBM %.3f\n", tolerance,
                        side.name, ours, opencv);
            // Measured: ours 0.824 and 0.846 (CPU), 0.823 and 0.844 (PoCL); OpenCV 0.828, 0.845.
            EXPECT_GE(ours, opencv - 0.02) << side.name << " within " << tolerance;
        }
    }
}

}  // namespace stereo_matcher_test
}  // namespace orb
