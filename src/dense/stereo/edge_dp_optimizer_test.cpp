/*
 * Checks the edge flags of one row against values worked out by hand, and then that a random pair
 * shifted by a known amount yields that shift nearly everywhere. Both tests build their own cost
 * arrays and call setImages and setDisparityRange before compute.
 */
#include "dense/stereo/edge_dp_optimizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace orb {
namespace edge_dp_optimizer_test {

TEST(StereoOptCVDP, EdgeFlagsOfARow) {
    // Left: a step up between columns 5 and 6; right: flat. Width 12.
    std::vector<std::uint8_t> left(12, 10);
    for (int x = 6; x < 12; ++x) {
        left[x] = 80;
    }
    const std::vector<std::uint8_t> right(12, 10);
    // Flat costs suffice, since the flags depend on the images alone. With a height of 1 no row
    // has neighbours both above and below, so the vertical bit 4 cannot appear.
    std::vector<std::uint16_t> costs(12 * 2, 1);
    std::vector<float> out(12, -1.0f);
    StereoOptCVDP cvdp;
    ASSERT_TRUE(cvdp.setImages(left.data(), right.data(), 12, 1, 1));
    ASSERT_TRUE(cvdp.setDisparityRange(0, 2, 1));
    ASSERT_TRUE(cvdp.compute(0, 0, 12, 1, costs.data(), out.data(), nullptr));
    const auto& f = cvdp.flags();
    // First three pixels 2, last three 1; pixel X (3 <= X <= width - 5) gets 1 when L(X - 1)
    // stands off min(L(X - 3), L(X - 2)): X = 7 (L(6) = 80 against 10). Pixel 8 = width - 4
    // is tested by neither rule.
    const std::vector<std::uint8_t> expected = {2, 2, 2, 0, 0, 0, 0, 1, 0, 1, 1, 1};
    EXPECT_EQ(f, expected);
}

TEST(StereoOptCVDP, RecoversAConstantShift) {
    const int w = 60;
    const int h = 20;
    const int nd = 8;
    const int shift = 4;
    std::mt19937 rng(12);
    std::vector<std::uint8_t> left(w * h);
    for (auto& v : left) {
        v = static_cast<std::uint8_t>(rng() % 5 * 50);
    }
    std::vector<std::uint8_t> right(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            right[y * w + x] = left[y * w + std::min(w - 1, x + shift)];
        }
    }
    std::vector<std::uint16_t> costs(w * h * nd);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < nd; ++k) {
                const int xr = std::max(0, x - k);
                // From column 4 on, index 4 costs 0 because right[x - 4] equals left[x]. Another
                // index costs 0 on a chance match and otherwise 20, as unequal levels differ by at
                // least 50.
                costs[(y * w + x) * nd + k] = static_cast<std::uint16_t>(
                    std::min(20, std::abs(left[y * w + x] - right[y * w + xr])));
            }
        }
    }
    StereoOptCVDP cvdp;
    ASSERT_TRUE(cvdp.setImages(left.data(), right.data(), w, h, 1));
    ASSERT_TRUE(cvdp.setDisparityRange(0, nd, 1));
    std::vector<float> out(w * h, -1.0f);
    EXPECT_FALSE(cvdp.compute(1, 0, w - 1, h, costs.data(), out.data(), nullptr));
    ASSERT_TRUE(cvdp.compute(0, 0, w, h, costs.data(), out.data(), nullptr));
    int good = 0;
    int counted = 0;
    for (int y = 0; y < h; ++y) {
        // Leaves out columns near both row ends; the remaining 42 columns in 20 rows give 840
        // pixels, of which 756 must be exact.
        for (int x = nd + 2; x < w - 8; ++x) {
            ++counted;
            good += out[y * w + x] == shift ? 1 : 0;
        }
    }
    EXPECT_GE(good, counted * 9 / 10) << good << " of " << counted;
}

}  // namespace edge_dp_optimizer_test

}  // namespace orb
