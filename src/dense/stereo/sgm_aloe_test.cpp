// The CPU chain (census and semi-global optimiser) on the aloe pair with its ground truth,
// beside OpenCV's semi-global block matcher.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dense/stereo/census_cost.h"
#include "dense/stereo/sgm_optimizer.h"
#include "dense/stereo/testing/stereo_oracle.h"
#include "dense/stereo/wta_optimizer.h"

namespace orb {
namespace sgm_aloe_test {

TEST(StereoAloe, SemiGlobalNotWorseThanOpenCv) {
    // A quarter of the full size keeps the cost volume small. The ground truth holds full-size
    // disparities, so its values are divided by the same factor.
    const int factor = 4;
    std::string why;
    const stereo_oracle::AloePair aloe = stereo_oracle::loadAloePair(factor, why);
    if (aloe.left.width == 0) {
        GTEST_SKIP() << why;
    }
    const auto& left = aloe.left;
    const auto& right = aloe.right;
    const auto& truth = aloe.truth;
    const int ndisp = 80;
    const int w = left.width;
    const int h = left.height;

    StereoCostCensus census(7, 7, 255);
    // The matcher's settings: 7 x 7 census, 16 paths, p1 40, p2 800, left-right check.
    StereoOptSG sg(16, 40, 800, 0, 1);
    ASSERT_TRUE(census.prepare8u(left.pixels.data(), right.pixels.data(), w, h, 1));
    ASSERT_TRUE(sg.prepare8u(left.pixels.data(), right.pixels.data(), w, h, 1));
    std::vector<std::uint16_t> costs(static_cast<size_t>(w) * h * ndisp);
    ASSERT_TRUE(census.compute(0, 0, 0, w, h, ndisp, costs.data()));
    std::vector<float> ours(static_cast<size_t>(w) * h, kStereoInvalid);
    std::vector<float> aux(ours.size(), kStereoInvalid);
    ASSERT_TRUE(sg.optimize(0, 0, 0, w, h, ndisp, costs.data(), ours.data(), aux.data()));

    const std::vector<float> theirs =
        stereo_oracle::semiGlobalDisparity(left, right, 0, ndisp, 5, 8 * 25, 32 * 25);
    const double oursShare = stereo_oracle::shareWithin(ours, truth, factor, ndisp, 0, 1.0);
    const double theirShare = stereo_oracle::shareWithin(theirs, truth, factor, ndisp, 0, 1.0);
    std::printf("aloe within 1 px: ours %.3f, OpenCV StereoSGBM %.3f\n", oursShare, theirShare);
    // Both find about 82 % at this size; ours may trail by at most 3 points.
    EXPECT_GE(oursShare, theirShare - 0.03);
    EXPECT_GE(oursShare, 0.75);
}

}  // namespace sgm_aloe_test

}  // namespace orb
