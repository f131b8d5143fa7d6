#include "dense/stereo/stereo_ocl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace {

TEST(CensusWordCount, PacksThirtyTwoBitsOrTenColourPixelsPerWord) {
    EXPECT_EQ(censusWordCount(7, 1), 2);  // 49 bits: 32 + 17
    EXPECT_EQ(censusWordCount(7, 3), 5);  // 10 + 10 + 10 + 10 + 9 window pixels
    EXPECT_EQ(censusWordCount(5, 1), 1);  // 25 bits
    EXPECT_EQ(censusWordCount(3, 3), 1);  // 9 pixels
}

// Census words of pixel (x, y) of a W x H band, straight from the definition.
std::vector<std::uint32_t> stereoOclTestCensus(const std::vector<std::uint8_t>& band, int W, int H,
                                               int c, int wsize, int x, int y) {
    const int r = (wsize - 1) / 2, perWord = 32 / c;
    std::vector<std::uint32_t> words;
    std::uint32_t word = 0;
    int used = 0;
    for (int wy = y - r; wy <= y + r; ++wy) {
        for (int wx = x - r; wx <= x + r; ++wx) {
            for (int ch = 0; ch < c; ++ch) {
                const bool in = wx >= 0 && wy >= 0 && wx < W && wy < H;
                const int v = in ? band[static_cast<std::size_t>((wy * W + wx) * c + ch)] : 0;
                word = (word << 1) |
                       (v < band[static_cast<std::size_t>((y * W + x) * c + ch)] ? 1u : 0u);
            }
            if (++used == perWord) {
                words.push_back(word);
                word = 0;
                used = 0;
            }
        }
    }
    if (used > 0) {
        words.push_back(word);
    }
    return words;
}

class StereoOclDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        const auto device = testing::findOclTestDevice(why);
        if (!device) {
            GTEST_SKIP() << "GPU stereo tests skipped: " << why;
        }
        testing::LogCapture log;  // keeps the device description out of the test output
        ASSERT_TRUE(stereo.init(device->platform, device->device, nullptr, false)) << log.out();
        EXPECT_NE(log.out().find("Using device: "), std::string::npos);
        stereo.params.wsize = 5;
        stereo.params.match_max = 255;
        stereo.params.lr_check = 1;
        stereo.params.P1 = 8;
        stereo.params.P2 = 60;
        stereo.params.passes = 8;
    }
    StereoOCL stereo;
};

std::vector<std::uint8_t> stereoOclTestNoise(int W, int H, int c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(W * H * c));
    for (auto& v : band) {
        v = static_cast<std::uint8_t>(value(rng));
    }
    return band;
}

TEST_F(StereoOclDevice, HammingCostsMatchTheCensusDefinition) {
    for (const int c : {1, 3}) {
        const int W = 23, H = 9, col0 = 4, row0 = 2, ncols = 15, nrows = 5, dmin = -3, ndisp = 32;
        const auto left = stereoOclTestNoise(W, H, c, 11), right = stereoOclTestNoise(W, H, c, 12);
        ASSERT_TRUE(stereo.census8u(left.data(), right.data(), W, H, c));
        std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        std::vector<float> cost = disp;
        stereo.params.aggregation = 0;
        ASSERT_TRUE(
            stereo.computeTile(col0, row0, dmin, ncols, nrows, ndisp, disp.data(), cost.data()));
        std::vector<std::uint16_t> dsi;
        ASSERT_TRUE(stereo.readDsi(dsi));
        for (int y = 0; y < nrows; ++y) {
            for (int x = 0; x < ncols; ++x) {
                const auto l = stereoOclTestCensus(left, W, H, c, 5, col0 + x, row0 + y);
                for (int k = 0; k < ndisp; ++k) {
                    const int xr = col0 + x - dmin - k;
                    int expected = 255;
                    if (xr >= 0 && xr < W) {
                        const auto r = stereoOclTestCensus(right, W, H, c, 5, xr, row0 + y);
                        expected = 0;
                        for (std::size_t n = 0; n < l.size(); ++n) {
                            expected += std::popcount(l[n] ^ r[n]);
                        }
                        expected = std::min(expected, 255);
                    }
                    ASSERT_EQ(dsi[static_cast<std::size_t>((y * ncols + x) * ndisp + k)], expected)
                        << "c " << c << " pixel " << x << "," << y << " index " << k;
                }
            }
        }
    }
}

// A textured pair whose right image is the left shifted by `shift` pixels.
void stereoOclTestShiftedPair(int W, int H, int shift, std::vector<std::uint8_t>& left,
                              std::vector<std::uint8_t>& right) {
    left = stereoOclTestNoise(W, H, 1, 21);
    right.assign(left.size(), 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int xs = std::min(x + shift, W - 1);
            right[static_cast<std::size_t>(y * W + x)] = left[static_cast<std::size_t>(y * W + xs)];
        }
    }
}

TEST_F(StereoOclDevice, FindsTheShiftOfATexturedPair) {
    const int W = 64, H = 24, shift = 7;
    std::vector<std::uint8_t> left, right;
    stereoOclTestShiftedPair(W, H, shift, left, right);
    ASSERT_TRUE(stereo.census8u(left.data(), right.data(), W, H, 1));
    for (const int aggregation : {0, 2}) {
        stereo.params.aggregation = aggregation;
        const int ncols = 40, nrows = 16, col0 = 16, row0 = 4;
        std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        std::vector<float> cost = disp;
        ASSERT_TRUE(stereo.computeTile(col0, row0, 0, ncols, nrows, 32, disp.data(), cost.data()));
        int exact = 0;
        for (const float d : disp) {
            exact += std::abs(d - shift) < 0.5f ? 1 : 0;
        }
        EXPECT_GT(exact, ncols * nrows * 9 / 10) << "aggregation " << aggregation;
        // Starting the chunk at the shift puts the match at index 0, which means "no match".
        std::vector<float> none(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        std::vector<float> noneCost = none;
        ASSERT_TRUE(
            stereo.computeTile(col0, row0, shift, ncols, nrows, 32, none.data(), noneCost.data()));
        const int unchanged =
            static_cast<int>(std::count(none.begin(), none.end(), kInvalidDisparity));
        EXPECT_GT(unchanged, ncols * nrows * 9 / 10) << "aggregation " << aggregation;
    }
}

TEST_F(StereoOclDevice, RefusesBadShapes) {
    std::vector<std::uint8_t> band(16 * 8 * 2, 1);
    testing::LogCapture log;
    EXPECT_FALSE(stereo.census8u(band.data(), band.data(), 16, 8, 2));
    ASSERT_TRUE(stereo.census8u(band.data(), band.data(), 16, 8, 1));
    std::vector<float> disp(16 * 8, kInvalidDisparity), cost = disp;
    EXPECT_FALSE(stereo.computeTile(0, 0, 0, 16, 8, 48, disp.data(), cost.data()));
    EXPECT_FALSE(stereo.computeTile(1, 0, 0, 16, 8, 32, disp.data(), cost.data()));  // off the band
    EXPECT_EQ(log.all(), "");
    EXPECT_FALSE(stereo.fitsInMemory(16, 8, 2, 8, 16, 8, 32));
    EXPECT_TRUE(stereo.fitsInMemory(16, 8, 1, 8, 16, 8, 32));
}

}  // namespace
}  // namespace orb
