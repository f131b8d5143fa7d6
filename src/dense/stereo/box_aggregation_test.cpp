#include "dense/stereo/box_aggregation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/cpu_features.h"

namespace orb {
namespace box_aggregation_test {

std::vector<std::uint16_t> boxRun(int ww, int wh, int w, int h, int a, int b,
                                  std::vector<std::uint16_t> costs, int features) {
    StereoAggrBox box(ww, wh, features);
    EXPECT_TRUE(box.setup(0, a, b));
    EXPECT_TRUE(box.aggregate(w, h, costs.data()));
    return costs;
}

TEST(StereoAggrBox, SmallCases) {
    // 1 x 1 leaves the costs; 3 x 1 on a constant row gives 3c up to both ends; 5 x 1 spreads
    // a first vector of 10 as 30, 20, 10, 0 (the first vector standing in beyond the border).
    const std::vector<std::uint16_t> row = {10, 0, 0, 0, 0, 0};
    EXPECT_EQ(boxRun(1, 1, 6, 1, 1, 1, row, 0), row);
    EXPECT_EQ(boxRun(3, 1, 5, 1, 1, 1, std::vector<std::uint16_t>(5, 7), 0),
              std::vector<std::uint16_t>(5, 21));
    EXPECT_EQ(boxRun(5, 1, 6, 1, 1, 1, row, 0), (std::vector<std::uint16_t>{30, 20, 10, 0, 0, 0}));
    // A fresh object keeps V = 0 without complaint but aggregates nothing; changing V to 0
    // throws and leaves it unusable again.
    StereoAggrBox fresh(3, 3);
    EXPECT_TRUE(fresh.setup(0, 0, 4));
    std::vector<std::uint16_t> c(4, 1);
    EXPECT_FALSE(fresh.aggregate(2, 2, c.data()));
    EXPECT_TRUE(fresh.setup(0, 1, 1));
    EXPECT_TRUE(fresh.aggregate(2, 2, c.data()));
    EXPECT_EQ(c, std::vector<std::uint16_t>(4, 9));
    EXPECT_THROW((void)fresh.setup(0, 0, 4), std::bad_alloc);
    EXPECT_FALSE(fresh.aggregate(2, 2, c.data()));
}

TEST(StereoAggrBox, MatchesBruteForceInEveryForm) {
    const int w = 13;
    const int h = 9;
    const int V = 12;
    std::mt19937 rng(2);
    std::vector<std::uint16_t> costs(w * h * V);
    for (auto& c : costs) {
        c = static_cast<std::uint16_t>(rng() % 148);  // the cap of a 21 x 21 window
    }
    for (int features : {0, cpuFeatures()}) {
        for (auto [ww, wh] :
             {std::pair{3, 5}, std::pair{21, 21}, std::pair{1, 7}, std::pair{4, 1}}) {
            const auto got = boxRun(ww, wh, w, h, 3, 4, costs, features);
            const int rx = (ww - 1) / 2;
            const int ry = (wh - 1) / 2;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int k = 0; k < V; ++k) {
                        int sum = 0;
                        for (int j = -ry; j <= ry; ++j) {
                            for (int i = -rx; i <= rx; ++i) {
                                const int xx = std::clamp(x + i, 0, w - 1);
                                const int yy = std::clamp(y + j, 0, h - 1);
                                sum += costs[(yy * w + xx) * V + k];
                            }
                        }
                        ASSERT_EQ(got[(y * w + x) * V + k], sum)
                            << ww << "x" << wh << " at " << x << "," << y << " form " << features;
                    }
                }
            }
        }
    }
}

}  // namespace box_aggregation_test

}  // namespace orb
