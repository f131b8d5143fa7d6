// The CPU stereo chain: its factory, cost cap, minimum filter, and that a run drives the stages
// exactly as calling them by hand does.

#include "dense/stereo/stereo_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dense/stereo/census_cost.h"
#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/sgm_optimizer.h"
#include "dense/stereo/testing/stereo_test_pair.h"
#include "dense/stereo/wta_optimizer.h"

namespace orb {
namespace stereo_pipeline_test {

// Only aggregation 1 may lower the cap; the same 31 x 31 window leaves it at 255 for the adaptive
// weights and for no aggregation.
TEST(StereoPipeline, CapsTheCostForBoxWindowsOnly) {
    struct Case {
        int aggregation, width, height, cap;
    };
    // The expected caps come from two integer divisions: 65535 / 21 = 3120 and 3120 / 21 = 148;
    // 65535 / 31 = 2114 and 2114 / 31 = 68. For 15 x 15 the result, 291, lies above maxCost, so
    // 255 stands.
    const Case cases[] = {
        {1, 15, 15, 255},                                     // 65535 / 15 / 15 = 291
        {1, 21, 21, 148}, {1, 31, 31, 68}, {2, 31, 31, 255},  // adaptive weights keep maxCost
        {0, 31, 31, 255},
    };
    for (const Case& c : cases) {
        StereoParams p;
        p.maxCost = 255;
        p.aggregation = c.aggregation;
        p.aggrWidth = c.width;
        p.aggrHeight = c.height;
        EXPECT_EQ(stereoCostCap(p), c.cap) << c.aggregation << " " << c.width;
    }
}

TEST(StereoPipeline, BuildsTheStagesTheBlockNames) {
    struct Case {
        int cost, aggregation, minFilter, optimizer;
        bool hasCost, hasAggr, hasMin, hasOpt;
    };
    // Each listed cost, aggregation and optimiser number occurs at least once, and the last two
    // rows add numbers just outside the lists, such as cost 0 and 6. The minimum filter is built
    // from size 2 upwards, not for 0 or 1.
    const Case cases[] = {
        {3, 0, 1, 7, true, false, false, true},    {1, 1, 0, 1, true, true, false, true},
        {2, 2, 3, 2, true, true, true, true},      {4, 0, 4, 3, true, false, true, true},
        {5, 0, 2, 4, true, false, true, true},     {3, 0, 0, 5, true, false, false, true},
        {3, 0, 0, 6, true, false, false, true},    {0, 3, 1, 8, false, false, false, false},
        {6, -1, 1, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        StereoParams p;
        p.costType = c.cost;
        p.aggregation = c.aggregation;
        p.minFilterSize = c.minFilter;
        p.optimizer = c.optimizer;
        // One set of window sizes serves all rows, so the stages that take a window get a positive
        // one.
        p.aggrWidth = p.aggrHeight = 5;
        p.censusWidth = p.censusHeight = 5;
        p.maxCost = 255;
        p.sgPaths = 8;
        // Only the constructor is exercised; nothing is prepared or run, so the checks depend on
        // the block alone.
        StereoPipeline pipeline(p);
        EXPECT_EQ(pipeline.hasCost(), c.hasCost) << c.cost;
        EXPECT_EQ(pipeline.hasAggregation(), c.hasAggr) << c.aggregation;
        EXPECT_EQ(pipeline.hasMinFilter(), c.hasMin) << c.minFilter;
        EXPECT_EQ(pipeline.hasOptimizer(), c.hasOpt) << c.optimizer;
    }
}

// Covers both ends of the prepare contract: a chain without stages accepts a pair, and a stage
// that refuses makes the whole chain refuse.
TEST(StereoPipeline, PreparesWithoutStagesAndRefusesStagesWithoutTheOperations) {
    const std::vector<std::uint8_t> image(64, 7);
    StereoPipeline empty(StereoParams{});
    EXPECT_TRUE(empty.prepare8u(image.data(), image.data(), 8, 8, 1));
    float out = 0.0f;
    // Passing the same float for both outputs does no harm, because run returns before it touches
    // either of them.
    EXPECT_FALSE(empty.run(0, 0, 0, 1, 1, 1, &out, &out)) << "a run needs a cost stage";
    StereoParams ad;
    ad.costType = 1;  // offers its work through its own operations only
    ad.maxCost = 255;
    StereoPipeline refusing(ad);
    // The cost stage is the only one in this chain, so the false can come from nowhere else.
    EXPECT_FALSE(refusing.prepare8u(image.data(), image.data(), 8, 8, 1));
}

// The drivers' configuration: census 7 x 7 and the semi-global optimiser.
StereoParams censusSemiGlobal(int crossCheck) {
    // Aggregation, curvature and the post-filters keep their zero defaults. A run is therefore the
    // census costs followed by the semi-global optimiser, which the tests can repeat by hand, and
    // maxCost reaches the census unlowered.
    StereoParams p;
    p.costType = 3;
    p.optimizer = 7;
    p.censusWidth = p.censusHeight = 7;
    p.maxCost = 255;
    p.sgP1 = 40;
    p.sgP2 = 800;
    p.sgPaths = 8;
    p.wtaCrossCheck = crossCheck;
    // Size 1 builds no minimum filter.
    p.minFilterSize = 1;
    return p;
}

TEST(StereoPipeline, RunEqualsTheStagesCalledByHandAndReusesItsBuffer) {
    const auto pair = testing::makeStereoTestPair(80, 40, 1, 6, 11, 3);
    StereoPipeline pipeline(censusSemiGlobal(1));
    ASSERT_TRUE(pipeline.prepare8u(pair.left.data, pair.right.data, 80, 40, 1));
    StereoCostCensus census(7, 7, 255);
    // The arguments follow makeOptimizer: paths, the two penalties, minimum curvature and cross
    // check. They must match censusSemiGlobal(1), or the comparison below would fail for reasons
    // unrelated to the pipeline.
    StereoOptSG sg(8, 40, 800, 0, 1);
    ASSERT_TRUE(census.prepare8u(pair.left.data, pair.right.data, 80, 40, 1));
    ASSERT_TRUE(sg.prepare8u(pair.left.data, pair.right.data, 80, 40, 1));
    struct Region {
        int x0, y0, dmin, width, height, ndisp;
    };
    // Equal sizes at other origins reuse the buffer; a new ndisp reallocates it.
    const Region regions[] = {
        {10, 5, 0, 50, 20, 32}, {20, 12, 2, 50, 20, 32}, {0, 0, 4, 60, 30, 16}};
    const std::uint16_t* firstBuffer = nullptr;
    for (const Region& r : regions) {
        const std::size_t n = static_cast<std::size_t>(r.width) * r.height;
        // The outputs start invalid for every region, since a run keeps whatever result is already
        // there and cheaper.
        std::vector<float> disparity(n, kStereoInvalid), aux(n, kStereoInvalid);
        ASSERT_TRUE(pipeline.run(r.x0, r.y0, r.dmin, r.width, r.height, r.ndisp, disparity.data(),
                                 aux.data()));
        // The hand-called stages get a cost buffer of their own, so they cannot pick up anything
        // the pipeline left behind.
        std::vector<std::uint16_t> costs(n * r.ndisp);
        ASSERT_TRUE(census.compute(r.x0, r.y0, r.dmin, r.width, r.height, r.ndisp, costs.data()));
        std::vector<float> expected(n, kStereoInvalid), expectedAux(n, kStereoInvalid);
        ASSERT_TRUE(sg.optimize(r.x0, r.y0, r.dmin, r.width, r.height, r.ndisp, costs.data(),
                                expected.data(), expectedAux.data()));
        EXPECT_EQ(disparity, expected) << r.x0 << " " << r.y0;
        EXPECT_EQ(aux, expectedAux);
        if (firstBuffer == nullptr) {
            firstBuffer = pipeline.costBuffer();
        } else if (r.ndisp == 32) {
            // The first two regions both take 50 x 20 x 32 = 32000 costs, so the second must find
            // the block of the first. The pointer is not compared for the third region, which has
            // 16 disparities.
            EXPECT_EQ(pipeline.costBuffer(), firstBuffer) << "equal size reuses the buffer";
        }
    }
}

// Room made for the largest region up front: regions that grow up to it (each larger than all
// before, which would reallocate) keep the one cost buffer, and the results are those of a
// pipeline that made no room; so are those of a region just past the room. A reserve of nothing
// changes nothing.
TEST(StereoPipeline, ReservedRoomServesEveryRegionWithinIt) {
    const auto pair = testing::makeStereoTestPair(80, 40, 1, 6, 11, 3);
    StereoPipeline reserved(censusSemiGlobal(1));
    StereoPipeline plain(censusSemiGlobal(1));
    // Both pipelines get the same pair, so the call to reserve is the only difference between
    // them.
    for (StereoPipeline* p : {&reserved, &plain}) {
        ASSERT_TRUE(p->prepare8u(pair.left.data, pair.right.data, 80, 40, 1));
    }
    // Room for 60 x 30 x 32 = 57600 costs.
    reserved.reserve(60, 30, 32);
    // A width of zero returns early and must leave the room made just before intact.
    reserved.reserve(0, 30, 32);
    struct Region {
        int x0, y0, dmin, width, height, ndisp;
    };
    // Growing regions; the last holds exactly the room (60 x 30 x 32).
    const Region regions[] = {{10, 5, 0, 20, 10, 16},
                              {5, 5, 2, 40, 20, 16},
                              {0, 3, 1, 50, 25, 32},
                              {0, 0, 0, 60, 30, 32}};
    const std::uint16_t* buffer = nullptr;
    for (const Region& r : regions) {
        const std::size_t n = static_cast<std::size_t>(r.width) * r.height;
        std::vector<float> d(n, kStereoInvalid), aux(n, kStereoInvalid);
        std::vector<float> want(n, kStereoInvalid), wantAux(n, kStereoInvalid);
        ASSERT_TRUE(
            reserved.run(r.x0, r.y0, r.dmin, r.width, r.height, r.ndisp, d.data(), aux.data()));
        ASSERT_TRUE(
            plain.run(r.x0, r.y0, r.dmin, r.width, r.height, r.ndisp, want.data(), wantAux.data()));
        EXPECT_EQ(d, want) << r.width << "x" << r.height << "x" << r.ndisp;
        EXPECT_EQ(aux, wantAux);
        if (buffer == nullptr) {
            // Taken after the first run; every later region has to report the same address.
            buffer = reserved.costBuffer();
        }
        EXPECT_EQ(reserved.costBuffer(), buffer) << "a region within the room reallocates";
    }
    // One disparity more than the room: a larger buffer, the same results as the plain pipeline.
    const std::size_t n = 60 * 30;
    std::vector<float> d(n, kStereoInvalid), aux(n, kStereoInvalid);
    std::vector<float> want(n, kStereoInvalid), wantAux(n, kStereoInvalid);
    // 60 x 30 x 33 = 59400 costs exceed the 57600 reserved, so setRegion has to get a larger
    // block. Only the results are compared here, not the address.
    ASSERT_TRUE(reserved.run(0, 0, 0, 60, 30, 33, d.data(), aux.data()));
    ASSERT_TRUE(plain.run(0, 0, 0, 60, 30, 33, want.data(), wantAux.data()));
    EXPECT_EQ(d, want);
    EXPECT_EQ(aux, wantAux);
}

// The mirrored pair of the left-right check: preparing it from the pair just prepared (the
// census swaps its descriptors) must give what preparing it afresh gives, grey and colour, 8-bit
// and float; a stage with nothing prepared refuses the swap.
TEST(StereoPipeline, MirroredPrepareGivesTheFreshResult) {
    const int W = 70, H = 26, D = 32;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    for (const int channels : {1, 3}) {
        const auto pair = testing::makeStereoTestPair(W, H, channels, 5, 14, 21);
        const std::size_t samples = n * static_cast<std::size_t>(channels);
        // The float images hold the same sample values as the 8-bit ones, only converted.
        const std::vector<float> leftF(pair.left.data, pair.left.data + samples);
        const std::vector<float> rightF(pair.right.data, pair.right.data + samples);
        for (const bool floats : {false, true}) {
            StereoPipeline mirrored(censusSemiGlobal(1));
            StereoPipeline fresh(censusSemiGlobal(1));
            if (floats) {
                // The pair goes in the usual order first, because the swap needs descriptors
                // already made from it. The mirrored call then names the old right image as left.
                ASSERT_TRUE(mirrored.prepareFloat(leftF.data(), rightF.data(), W, H, channels));
                ASSERT_TRUE(
                    mirrored.prepareMirroredFloat(rightF.data(), leftF.data(), W, H, channels));
                ASSERT_TRUE(fresh.prepareFloat(rightF.data(), leftF.data(), W, H, channels));
            } else {
                ASSERT_TRUE(mirrored.prepare8u(pair.left.data, pair.right.data, W, H, channels));
                ASSERT_TRUE(
                    mirrored.prepareMirrored8u(pair.right.data, pair.left.data, W, H, channels));
                ASSERT_TRUE(fresh.prepare8u(pair.right.data, pair.left.data, W, H, channels));
            }
            std::vector<float> d1(n, kStereoInvalid), a1(n, kStereoInvalid);
            std::vector<float> d2(n, kStereoInvalid), a2(n, kStereoInvalid);
            // Swapping the images negates the disparities, so the range 0 to 31 becomes -31 to 0:
            // dmin is -D + 1 = -31 and D = 32 values follow.
            ASSERT_TRUE(mirrored.run(0, 0, -D + 1, W, H, D, d1.data(), a1.data()));
            ASSERT_TRUE(fresh.run(0, 0, -D + 1, W, H, D, d2.data(), a2.data()));
            EXPECT_EQ(d1, d2) << channels << " channels, float " << floats;
            EXPECT_EQ(a1, a2) << channels << " channels, float " << floats;
            // Two images without a single match would also compare equal, so more than half of the
            // 70 x 26 = 1820 pixels must hold a disparity.
            EXPECT_GT(
                std::count_if(d1.begin(), d1.end(), [](float v) { return v != kStereoInvalid; }),
                static_cast<std::ptrdiff_t>(n / 2));
        }
    }
    // This is the answer that makes the pipeline fall back to a full prepare.
    StereoCostCensus unprepared(7, 7, 255);
    EXPECT_FALSE(unprepared.prepareMirrored());
}

// The left-right check's second matching may take fewer paths than the first: switching a kept
// chain's path count must give what a chain built with that count gives, keep the prepared pair
// and the buffers, and refuse a chain without the semi-global optimiser.
TEST(StereoPipeline, SwitchedPathCountGivesTheFreshResult) {
    const int W = 70, H = 26, D = 32;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    const auto pair = testing::makeStereoTestPair(W, H, 3, 5, 14, 23);
    StereoParams first = censusSemiGlobal(1);
    first.sgPaths = 16;
    StereoPipeline switched(first);
    ASSERT_TRUE(switched.prepare8u(pair.left.data, pair.right.data, W, H, 3));
    std::vector<float> before(n, kStereoInvalid), beforeAux(n, kStereoInvalid);
    // This first run, with 16 paths, gives the reference for the return to 16 below and allocates
    // the cost buffer whose address must last.
    ASSERT_TRUE(switched.run(0, 0, 0, W, H, D, before.data(), beforeAux.data()));
    const std::uint16_t* buffer = switched.costBuffer();
    // The list ends with 16, the count the chain was built with, so the last round also shows that
    // switching back restores the first result.
    for (const int paths : {8, 4, 16}) {
        ASSERT_TRUE(switched.switchPathCount(paths));
        StereoParams block = first;
        block.sgPaths = paths;
        // Compares the whole block, so a switch that altered another parameter would be caught as
        // well.
        EXPECT_TRUE(switched.params() == block) << paths;
        StereoPipeline fresh(block);
        ASSERT_TRUE(fresh.prepare8u(pair.left.data, pair.right.data, W, H, 3));
        std::vector<float> d1(n, kStereoInvalid), a1(n, kStereoInvalid);
        std::vector<float> d2(n, kStereoInvalid), a2(n, kStereoInvalid);
        // The kept chain is not prepared again after the switch, whereas the fresh one had to be;
        // equal results show that the prepared pair survived.
        ASSERT_TRUE(switched.run(0, 0, 0, W, H, D, d1.data(), a1.data()));
        ASSERT_TRUE(fresh.run(0, 0, 0, W, H, D, d2.data(), a2.data()));
        EXPECT_EQ(d1, d2) << paths << " paths";
        EXPECT_EQ(a1, a2) << paths << " paths";
        EXPECT_EQ(switched.costBuffer(), buffer) << "the switch reallocated the costs";
        if (paths != 16) {
            // Guards against a switch that changes params() but not the optimiser. The aux values
            // are compared because different path counts may still pick the same disparities.
            EXPECT_NE(a1, beforeAux) << paths << " paths sum as 16 do";
        } else {
            EXPECT_EQ(d1, before);
        }
    }
    StereoParams winnerOnly = first;
    winnerOnly.optimizer = 1;
    StereoPipeline wta(winnerOnly);
    // The chain has an optimiser, but not number 7, so the call must refuse before its cast. The
    // stored count then stays at 16.
    EXPECT_FALSE(wta.switchPathCount(8));
    EXPECT_EQ(wta.params().sgPaths, 16);
}

// Repeats the post-filter order by hand on an unfiltered result and expects the pipeline to agree
// exactly. The hole filler is left out of every case.
TEST(StereoPipeline, PostFiltersRunMedianFirstAndLast) {
    const int W = 60, H = 30, D = 24;
    const auto pair = testing::makeStereoTestPair(W, H, 1, 4, 12, 8);
    const std::size_t n = static_cast<std::size_t>(W) * H;
    StereoPipeline plain(censusSemiGlobal(1));
    ASSERT_TRUE(plain.prepare8u(pair.left.data, pair.right.data, W, H, 1));
    std::vector<float> raw(n, kStereoInvalid), aux(n, kStereoInvalid);
    // The raw image comes from a chain without post-filters; since the optimiser runs before any
    // of them, each filtered chain starts from these same disparities.
    ASSERT_TRUE(plain.run(0, 0, 0, W, H, D, raw.data(), aux.data()));
    struct Case {
        int post1, post2;
    };
    // The cases are the median alone, both filters, and the region filter alone with a size of 30
    // pixels.
    for (const Case& c : {Case{1, 0}, Case{1, 30}, Case{0, 30}}) {
        StereoParams p = censusSemiGlobal(1);
        p.postFilter1 = c.post1;
        p.postFilter2 = c.post2;
        StereoPipeline filtered(p);
        ASSERT_TRUE(filtered.prepare8u(pair.left.data, pair.right.data, W, H, 1));
        std::vector<float> got(n, kStereoInvalid), gotAux(n, kStereoInvalid);
        ASSERT_TRUE(filtered.run(0, 0, 0, W, H, D, got.data(), gotAux.data()));
        // A fresh copy for each case, because the filters work in place.
        std::vector<float> expected = raw;
        MedianFilter3x3 median;
        ASSERT_TRUE(median.resize(W, H));
        // Built in every case for simplicity, but applied only when post2 is non-zero.
        RegionSizeFilter regions(c.post2);
        ASSERT_TRUE(regions.resize(W, H));
        if (c.post1 != 0) {
            ASSERT_TRUE(median.apply(expected.data()));
        }
        if (c.post2 != 0) {
            ASSERT_TRUE(regions.apply(expected.data()));
        }
        // The second median pass follows the region step. In the case {1, 0} it comes directly
        // after the first, so the median runs twice there too.
        if (c.post1 != 0) {
            ASSERT_TRUE(median.apply(expected.data()));
        }
        EXPECT_EQ(got, expected) << c.post1 << " " << c.post2;
    }
}

// With one range for all pixels, the ranged path has a known answer: the 9 pixel shift that the
// count below looks for.
TEST(StereoPipeline, RangedRunWithOneRangeEverywhereFindsTheShift) {
    const int W = 70, H = 30;
    const auto pair = testing::makeStereoTestPair(W, H, 1, 9, 9, 5);
    StereoPipeline pipeline(censusSemiGlobal(0));
    ASSERT_TRUE(pipeline.prepare8u(pair.left.data, pair.right.data, W, H, 1));
    const std::size_t n = static_cast<std::size_t>(W) * H;
    // The upper bound is exclusive, so every pixel searches disparities 0 to 23.
    std::vector<std::int32_t> lo(n, 0), hi(n, 24);
    std::vector<float> disparity(n, kStereoInvalid), aux(n, kStereoInvalid);
    ASSERT_TRUE(pipeline.runRanged(0, 0, W, H, lo.data(), hi.data(), disparity.data(), aux.data()));
    int right = 0;
    for (int y = 8; y < H - 8; ++y) {
        // Starting at x = 30 keeps the match in the right image even at the largest disparity, 30
        // - 23 = 7, with room for the 3 pixel radius of the census window. The other borders leave
        // out 8 pixels.
        for (int x = 30; x < W - 8; ++x) {
            // Half a pixel of tolerance also accepts results that are not whole numbers.
            right += std::abs(disparity[y * W + x] - 9.0f) < 0.5f ? 1 : 0;
        }
    }
    // The counted area is 14 rows of 32 pixels, 448 in all, and 448 x 95 / 100 gives 425 in
    // integer arithmetic. The 38 is the sum of the left margin of 30 and the right margin of 8.
    EXPECT_GE(right, (H - 16) * (W - 38) * 95 / 100);
    StereoParams noOptimizer = censusSemiGlobal(0);
    // The cost stage alone is enough for prepare8u, but runRanged must refuse, as it has nothing
    // to turn the volume into disparities.
    noOptimizer.optimizer = 0;
    StereoPipeline costOnly(noOptimizer);
    ASSERT_TRUE(costOnly.prepare8u(pair.left.data, pair.right.data, W, H, 1));
    EXPECT_FALSE(
        costOnly.runRanged(0, 0, W, H, lo.data(), hi.data(), disparity.data(), aux.data()));
}

// Checks the two line passes against a direct search of the square window, for each pixel and
// disparity.
TEST(StereoMinFilter, EqualsTheWindowMinimumOfEveryPlane) {
    const int W = 13, H = 9, D = 5;
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cost(0, 1000);
    std::vector<std::uint16_t> input(static_cast<std::size_t>(W) * H * D);
    for (auto& v : input) {
        v = static_cast<std::uint16_t>(cost(rng));
    }
    struct Case {
        int size, radius;
    };
    // An even size acts as the odd size below it: 2 leaves the costs unchanged and 4 behaves as 3.
    // Radius 4 on 9 rows cuts the window at the top or bottom border in every row but the middle
    // one.
    const Case cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {9, 4}};
    for (const Case& c : cases) {
        // The filter overwrites its costs, so it gets a copy and input stays available for the
        // direct search.
        std::vector<std::uint16_t> costs = input;
        StereoMinFilter filter(c.size);
        ASSERT_TRUE(filter.apply(0, 0, 0, W, H, D, costs.data()));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                for (int k = 0; k < D; ++k) {
                    // The largest 16-bit value, so the first cost in the window replaces or equals
                    // it.
                    std::uint16_t m = 65535;
                    // The window is cut at the borders, not padded, just as the filter treats the
                    // ends of a line.
                    for (int j = std::max(0, y - c.radius); j <= std::min(H - 1, y + c.radius);
                         ++j) {
                        for (int i = std::max(0, x - c.radius); i <= std::min(W - 1, x + c.radius);
                             ++i) {
                            // Disparity runs fastest, then x, then y. For x = 2, y = 1 and k = 3
                            // the index is (1 x 13 + 2) x 5 + 3 = 78.
                            m = std::min(m, input[(static_cast<std::size_t>(j) * W + i) * D + k]);
                        }
                    }
                    // An assertion that stops at the first mismatch, since one wrong pass could
                    // otherwise report up to 585 costs for each size.
                    ASSERT_EQ(costs[(static_cast<std::size_t>(y) * W + x) * D + k], m)
                        << "size " << c.size << " at " << x << "," << y << "," << k;
                }
            }
        }
    }
}

}  // namespace stereo_pipeline_test
}  // namespace orb
