/*
 * Calls the stage operations on classes that override nothing, then checks that each call returned
 * false and that the caller's buffers still hold their initial values.
 */
#include "dense/stereo/stereo_stages.h"

#include <gtest/gtest.h>

#include <vector>

#include "dense/stereo/cost_volume.h"

namespace orb {
namespace stereo_stages_test {

// Empty derived types leave the inherited bodies in place, so the calls below run the defaults
// themselves.
struct StagesBareCost : StereoCost {};
struct StagesBareAggr : StereoAggr {};
struct StagesBareOpt : StereoOpt {};

TEST(StereoStages, BasesRefuseEveryOperationAndTouchNothing) {
    const std::vector<std::uint8_t> im8(4, 1);
    const std::vector<float> imf(4, 1.0f);
    // A 2 x 2 region with one disparity needs 4 costs; the fill value 9 would reveal a write.
    std::vector<std::uint16_t> costs(4, 9);
    std::vector<float> out(4, 2.0f);
    StereoCostVolume volume;
    StagesBareCost cost;
    StagesBareAggr aggr;
    StagesBareOpt opt;
    EXPECT_FALSE(cost.prepare8u(im8.data(), im8.data(), 2, 2, 1));
    EXPECT_FALSE(cost.prepareFloat(imf.data(), imf.data(), 2, 2, 1));
    EXPECT_FALSE(cost.compute(0, 0, 0, 2, 2, 1, costs.data()));
    EXPECT_FALSE(cost.computeRanged(volume));
    EXPECT_FALSE(aggr.prepare8u(im8.data(), im8.data(), 2, 2, 1));
    EXPECT_FALSE(aggr.prepareFloat(imf.data(), imf.data(), 2, 2, 1));
    EXPECT_FALSE(aggr.aggregate(0, 0, 0, 2, 2, 1, costs.data()));
    EXPECT_FALSE(opt.prepare8u(im8.data(), im8.data(), 2, 2, 1));
    EXPECT_FALSE(opt.prepareFloat(imf.data(), imf.data(), 2, 2, 1));
    // One buffer can serve as both outputs here only because the default body writes neither.
    EXPECT_FALSE(opt.optimize(0, 0, 0, 2, 2, 1, costs.data(), out.data(), out.data()));
    EXPECT_FALSE(opt.optimizeRanged(volume, out.data(), out.data()));
    EXPECT_EQ(costs, std::vector<std::uint16_t>(4, 9));
    EXPECT_EQ(out, std::vector<float>(4, 2.0f));
}

}  // namespace stereo_stages_test

}  // namespace orb
