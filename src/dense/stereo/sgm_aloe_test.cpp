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

// Share of the pixels with a ground truth (value > 0, divided by `truthScale`) outside the left
// band without partners whose disparity lies within 1 px of it (no disparity counts as wrong).
double aloeShareWithin1(const std::vector<float>& d, const stereo_oracle::OracleImage& truth,
                        double truthScale, int band) {
    int good = 0;
    int counted = 0;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = band; x < truth.width; ++x) {
            const int t = truth.pixels[static_cast<size_t>(y) * truth.width + x];
            if (t == 0) {
                continue;
            }
            ++counted;
            const float v = d[static_cast<size_t>(y) * truth.width + x];
            good += std::isfinite(v) && v != kStereoInvalid && std::abs(v - t / truthScale) <= 1.0
                        ? 1
                        : 0;
        }
    }
    return counted > 0 ? static_cast<double>(good) / counted : 0.0;
}

TEST(StereoAloe, SemiGlobalNotWorseThanOpenCv) {
    if (!stereo_oracle::available()) {
        GTEST_SKIP() << "OpenCV is not linked into this test binary";
    }
    const std::string leftPath = stereo_oracle::exampleDataPath("aloeL.jpg");
    if (!std::filesystem::exists(leftPath)) {
        GTEST_SKIP() << "aloe pair missing (" << leftPath << "): run scripts/setup";
    }
    // A quarter of the full size keeps the cost volume small. The ground truth holds full-size
    // disparities, so its values are divided by the same factor.
    const int factor = 4;
    const auto left = stereo_oracle::loadShrunk(leftPath, factor, false);
    const auto right =
        stereo_oracle::loadShrunk(stereo_oracle::exampleDataPath("aloeR.jpg"), factor, false);
    const auto truth =
        stereo_oracle::loadShrunk(stereo_oracle::exampleDataPath("aloeGT.png"), factor, true);
    ASSERT_GT(left.width, 0);
    ASSERT_EQ(right.width, left.width);
    ASSERT_EQ(truth.width, left.width);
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
    const double oursShare = aloeShareWithin1(ours, truth, factor, ndisp);
    const double theirShare = aloeShareWithin1(theirs, truth, factor, ndisp);
    std::printf("aloe within 1 px: ours %.3f, OpenCV StereoSGBM %.3f\n", oursShare, theirShare);
    // Both find about 82 % at this size; ours may trail by at most 3 points.
    EXPECT_GE(oursShare, theirShare - 0.03);
    EXPECT_GE(oursShare, 0.75);
}

}  // namespace sgm_aloe_test

}  // namespace orb
