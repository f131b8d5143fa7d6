/*
 * Checks the GPU stereo matcher against values worked out on the CPU. One fixture drives the whole
 * matcher: init, then a census of both bands, then computeTile, with readDsi where the costs
 * themselves are compared. The Hamming and box-filter tests recompute each cost by brute force,
 * while the shifted pair and the aloe pair judge the disparity map by its share of correct pixels.
 * The other fixture builds the winner-takes-all kernel alone and feeds it small cost tables, so
 * refinement and the left-right check can be tested with exact numbers. Both fixtures skip their
 * tests when no OpenCL test device is found.
 */
#include "dense/stereo/stereo_ocl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/internal/ocl_kernel_sources.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/testing/log_capture.h"
#include "image/formats/image_io.h"

namespace orb {
namespace stereo_ocl_test {

TEST(CensusWordCount, PacksThirtyTwoBitsOrTenColourPixelsPerWord) {
    EXPECT_EQ(censusWordCount(7, 1), 2);  // 49 bits: 32 + 17
    // 32 / 3 is cut to 10 window pixels, so a colour word carries 30 bits and a pixel's three bits
    // are never split between two words.
    EXPECT_EQ(censusWordCount(7, 3), 5);  // 10 + 10 + 10 + 10 + 9 window pixels
    EXPECT_EQ(censusWordCount(5, 1), 1);  // 25 bits
    EXPECT_EQ(censusWordCount(3, 3), 1);  // 9 pixels
}

// Census words of pixel (x, y) of a W x H band, straight from the definition.
std::vector<std::uint32_t> stereoOclTestCensus(const std::vector<std::uint8_t>& band, int W, int H,
                                               int c, int wsize, int x, int y) {
    // perWord counts window pixels, not bits: 32 for one channel, 10 for three.
    const int r = (wsize - 1) / 2, perWord = 32 / c;
    std::vector<std::uint32_t> words;
    std::uint32_t word = 0;
    int used = 0;
    for (int wy = y - r; wy <= y + r; ++wy) {
        for (int wx = x - r; wx <= x + r; ++wx) {
            for (int ch = 0; ch < c; ++ch) {
                const bool in = wx >= 0 && wy >= 0 && wx < W && wy < H;
                // Window pixels outside the band count as 0, so their bit is set whenever the
                // centre sample is above 0.
                const int v = in ? band[static_cast<std::size_t>((wy * W + wx) * c + ch)] : 0;
                // The comparison is strict, so the centre pixel and samples equal to it give 0.
                // The bit order is free here, because the tests use these words only for Hamming
                // distances, which depend just on both sides being packed alike.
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
    // Flushes a partly filled last word. A 5 x 5 window gives one word of 25 bits for one channel,
    // and words of 10, 10 and 5 pixels for three.
    if (used > 0) {
        words.push_back(word);
    }
    return words;
}

// Gives each test its own initialised matcher, since GoogleTest builds a new fixture object per
// test; parameters changed by one test do not reach the next.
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
        // A 5 x 5 census has at most 75 differing bits even with three channels, so this cap never
        // cuts a real cost and 255 marks candidates without a right pixel.
        stereo.params.match_max = 255;
        stereo.params.lr_check = 1;
        // The penalties and the pass count matter only to tests that set aggregation to 2.
        stereo.params.P1 = 8;
        stereo.params.P2 = 60;
        stereo.params.passes = 8;
    }
    StereoOCL stereo;
};

std::vector<std::uint8_t> stereoOclTestNoise(int W, int H, int c, unsigned seed) {
    // A fixed seed gives the same band on every run, and different seeds give the left and right
    // bands unrelated content.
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
        // The tile lies inside the band and the chunk starts below zero, covering disparities -3
        // to 28. Tile pixel 0 is band column 4: index 0 looks at right column 7, index 7 at column
        // 0, and from index 8 on the right pixel is off the band.
        const int W = 23, H = 9, col0 = 4, row0 = 2, ncols = 15, nrows = 5, dmin = -3, ndisp = 32;
        const auto left = stereoOclTestNoise(W, H, c, 11), right = stereoOclTestNoise(W, H, c, 12);
        ASSERT_TRUE(stereo.census8u(left.data(), right.data(), W, H, c));
        std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        std::vector<float> cost = disp;
        // With neither aggregation nor box filter, the costs read back are the plain Hamming
        // costs.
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
                    // A candidate whose right column is off the band must hold the cap itself, not
                    // a distance to a zero-filled census.
                    int expected = 255;
                    if (xr >= 0 && xr < W) {
                        const auto r = stereoOclTestCensus(right, W, H, c, 5, xr, row0 + y);
                        expected = 0;
                        for (std::size_t n = 0; n < l.size(); ++n) {
                            expected += std::popcount(l[n] ^ r[n]);
                        }
                        expected = std::min(expected, 255);
                    }
                    // The read-back order is pixel-major: all disparities of one pixel lie next to
                    // each other.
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
            // Right pixel x copies left pixel x + shift, so left pixel x matches right pixel x -
            // shift. With a shift of 7, right column 10 holds left column 17. Right columns from
            // 57 on repeat the last left column and have no true match.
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
    // Both rounds reuse the census images computed above; computeTile can run repeatedly on the
    // same bands.
    for (const int aggregation : {0, 2}) {
        stereo.params.aggregation = aggregation;
        // Tile columns 16 to 55 match right columns 9 to 48, so neither the matches nor their 5 x
        // 5 windows touch the repeated columns at the right edge.
        const int ncols = 40, nrows = 16, col0 = 16, row0 = 4;
        std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        std::vector<float> cost = disp;
        ASSERT_TRUE(stereo.computeTile(col0, row0, 0, ncols, nrows, 32, disp.data(), cost.data()));
        int exact = 0;
        for (const float d : disp) {
            exact += std::abs(d - shift) < 0.5f ? 1 : 0;
        }
        // At least 577 of the 640 pixels must round to the true shift; the rest is slack for
        // ambiguous texture.
        EXPECT_GT(exact, ncols * nrows * 9 / 10) << "aggregation " << aggregation;
        // Starting the chunk at the shift puts the match at index 0, which means "no match".
        std::vector<float> none(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity);
        // Fresh maps are needed: with the earlier costs still stored, an unchanged pixel would not
        // show that index 0 was rejected.
        std::vector<float> noneCost = none;
        ASSERT_TRUE(
            stereo.computeTile(col0, row0, shift, ncols, nrows, 32, none.data(), noneCost.data()));
        const int unchanged =
            static_cast<int>(std::count(none.begin(), none.end(), kInvalidDisparity));
        EXPECT_GT(unchanged, ncols * nrows * 9 / 10) << "aggregation " << aggregation;
    }
}

TEST_F(StereoOclDevice, RefusesBadShapes) {
    // Large enough for two channels, so the first refusal concerns the channel count and not a
    // short buffer.
    std::vector<std::uint8_t> band(16 * 8 * 2, 1);
    testing::LogCapture log;
    EXPECT_FALSE(stereo.census8u(band.data(), band.data(), 16, 8, 2));
    // A valid census must be in place before the tile calls, so that their refusals come from the
    // tile's shape.
    ASSERT_TRUE(stereo.census8u(band.data(), band.data(), 16, 8, 1));
    std::vector<float> disp(16 * 8, kInvalidDisparity), cost = disp;
    // 48 disparities are not a multiple of 32.
    EXPECT_FALSE(stereo.computeTile(0, 0, 0, 16, 8, 48, disp.data(), cost.data()));
    EXPECT_FALSE(stereo.computeTile(1, 0, 0, 16, 8, 32, disp.data(), cost.data()));  // off the band
    // These refusals are expected to be silent, as is the accepted census before them.
    EXPECT_EQ(log.all(), "");
    EXPECT_FALSE(stereo.fitsInMemory(16, 8, 2, 8, 16, 8, 32));
    EXPECT_TRUE(stereo.fitsInMemory(16, 8, 1, 8, 16, 8, 32));
}

TEST_F(StereoOclDevice, BoxFilterSumsClampedWindowsOfTheCosts) {
    const int W = 20, H = 9, ncols = 20, nrows = 9, ndisp = 32;
    const auto left = stereoOclTestNoise(W, H, 1, 31), right = stereoOclTestNoise(W, H, 1, 32);
    ASSERT_TRUE(stereo.census8u(left.data(), right.data(), W, H, 1));
    stereo.params.aggregation = 0;
    stereo.params.match_max = 20;  // keeps 5 x 3 box sums far below 16 bits
    std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity),
        cost = disp;
    // box_filter is still 0 here, so this run leaves the unfiltered costs. They must be read back
    // before the second run on the same tile replaces them.
    ASSERT_TRUE(stereo.computeTile(0, 0, 0, ncols, nrows, ndisp, disp.data(), cost.data()));
    std::vector<std::uint16_t> raw, boxed;
    ASSERT_TRUE(stereo.readDsi(raw));
    stereo.params.box_filter = 1;
    stereo.params.size_x = 5;
    stereo.params.size_y = 3;
    ASSERT_TRUE(stereo.computeTile(0, 0, 0, ncols, nrows, ndisp, disp.data(), cost.data()));
    ASSERT_TRUE(stereo.readDsi(boxed));
    // Coordinates beyond the tile repeat its border. At x = 0 the offsets -2, -1 and 0 all read
    // column 0, which therefore counts three times in each window row.
    const auto at = [&](int x, int y, int k) {
        x = std::clamp(x, 0, ncols - 1);
        y = std::clamp(y, 0, nrows - 1);
        return static_cast<int>(raw[static_cast<std::size_t>((y * ncols + x) * ndisp + k)]);
    };
    for (int y = 0; y < nrows; ++y) {
        for (int x = 0; x < ncols; ++x) {
            for (int k = 0; k < ndisp; ++k) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        sum += at(x + dx, y + dy, k);
                    }
                }
                // The filter yields a plain sum without dividing by the window area; 15 costs
                // capped at 20 reach at most 300.
                ASSERT_EQ(boxed[static_cast<std::size_t>((y * ncols + x) * ndisp + k)], sum)
                    << x << "," << y << " index " << k;
            }
        }
    }
}

// The aloe pair of the OpenCV samples with its ground-truth disparities (full size, in pixels, 0
// where unknown).
typed_image<unsigned char> stereoOclTestAloe(const char* name) {
    const std::filesystem::path dir =
        "/var/cache/orbisculp-testdata/opencv-doc/usr/share/doc/opencv-doc/examples/data";
    std::ifstream in(dir / name, std::ios::binary);
    // An unopened file gives an empty image, which the test turns into a skip instead of a
    // failure.
    if (!in) {
        return {};
    }
    return readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kGray), 0, TagMap());
}

TEST_F(StereoOclDevice, MatchesTheAloePairToItsGroundTruth) {
    const auto left = stereoOclTestAloe("aloeL.jpg"), right = stereoOclTestAloe("aloeR.jpg");
    const auto truth = stereoOclTestAloe("aloeGT.png");
    if (left.empty() || right.empty() || truth.empty()) {
        GTEST_SKIP() << "aloe pair missing: extract the opencv-doc package under "
                        "/var/cache/orbisculp-testdata/opencv-doc/";
    }
    const int W = static_cast<int>(left.width), H = static_cast<int>(left.height);
    // census8u takes no stride, so the rows must be packed without padding.
    ASSERT_EQ(left.stride, left.width);
    stereo.params.wsize = 7;
    stereo.params.aggregation = 2;
    stereo.params.P1 = 10;
    stereo.params.P2 = 120;
    stereo.params.passes = 8;
    ASSERT_TRUE(stereo.census8u(left.data, right.data, W, H, 1));
    const int ncols = 160, nrows = 96, col0 = W / 2 - ncols / 2, row0 = H / 2 - nrows / 2;
    std::vector<float> disp(static_cast<std::size_t>(ncols * nrows), kInvalidDisparity),
        cost = disp;
    // One chunk of 128 disparities holds every true disparity of the tile (about 40 to 110).
    ASSERT_TRUE(stereo.computeTile(col0, row0, 0, ncols, nrows, 128, disp.data(), cost.data()));
    int known = 0, matched = 0, close = 0;
    for (int y = 0; y < nrows; ++y) {
        for (int x = 0; x < ncols; ++x) {
            const int gt =
                truth.at(static_cast<std::size_t>(col0 + x), static_cast<std::size_t>(row0 + y), 0);
            const float d = disp[static_cast<std::size_t>(y * ncols + x)];
            // Pixels of unknown truth are left out of all three counters, so close is a part of
            // matched and matched a part of known.
            if (gt == 0) {
                continue;
            }
            ++known;
            if (d == kInvalidDisparity) {
                continue;
            }
            ++matched;
            close += std::abs(d - static_cast<float>(gt)) <= 1.0f ? 1 : 0;
        }
    }
    // Keeps the percentages below from resting on a handful of pixels.
    ASSERT_GT(known, ncols * nrows / 2);
    // GoogleTest prints this trace only when a check after it fails.
    SCOPED_TRACE(std::to_string(matched) + " of " + std::to_string(known) +
                 " known pixels matched, " + std::to_string(close) + " within one pixel");
    // Measured on PoCL: 76 % matched, 86 % of those within one pixel; occlusions, the tile's short
    // border paths and the left-right check account for the rest.
    EXPECT_GT(matched, known * 65 / 100);
    // Measured against the matched pixels, so accuracy is judged apart from coverage.
    EXPECT_GT(close, matched * 80 / 100);
}

// The winner-takes-all kernel on hand-made disparity-major costs of one tile row.
class StereoOclWta : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        const auto device = testing::findOclTestDevice(why);
        if (!device) {
            GTEST_SKIP() << "GPU winner-takes-all tests skipped: " << why;
        }
        ASSERT_TRUE(engine.init(device->platform, device->device));
        ASSERT_TRUE(program.build(engine, {std::string(internal::kOclSource_wta)}, nullptr, false));
        ASSERT_TRUE(kernel.create(engine, program.program(), "wta"));
    }

    // costs[k][x] for ncols pixels of one row, chunk [dmin, dmin + ndisp); runs on (disp, conf).
    void run(const std::vector<std::vector<std::uint16_t>>& costs, int col0, int width, int dmin,
             int lr, std::vector<float>& disp, std::vector<float>& conf) {
        const cl_int ndisp = static_cast<cl_int>(costs.size());
        const cl_int ncols = static_cast<cl_int>(costs[0].size()), nrows = 1, step = ncols;
        std::vector<std::uint16_t> flat;
        for (const auto& row : costs) {
            // Flattens to disparity-major order, where index k of pixel x sits at k * ncols + x,
            // unlike the pixel-major order of readDsi.
            flat.insert(flat.end(), row.begin(), row.end());
        }
        cl_mem dsi = engine.createBuffer(CL_MEM_READ_WRITE, flat.size() * 2);
        cl_mem d = engine.createBuffer(CL_MEM_READ_WRITE, disp.size() * 4);
        cl_mem c = engine.createBuffer(CL_MEM_READ_WRITE, conf.size() * 4);
        ASSERT_TRUE(engine.writeBuffer(dsi, true, 0, flat.size() * 2, flat.data()));
        // Both maps are uploaded as well as read back, because the kernel compares its best cost
        // with the stored one and leaves losing pixels as they were.
        ASSERT_TRUE(engine.writeBuffer(d, true, 0, disp.size() * 4, disp.data()));
        ASSERT_TRUE(engine.writeBuffer(c, true, 0, conf.size() * 4, conf.data()));
        // The order must match kernel arguments 4 to 10; arguments 0 to 3 are the costs, their row
        // step and the two maps.
        const cl_int args[] = {ncols, nrows, col0, width, dmin, ndisp, lr};
        ASSERT_TRUE(kernel.setArg(0, sizeof(cl_mem), &dsi));
        ASSERT_TRUE(kernel.setArg(1, sizeof(cl_int), &step));
        ASSERT_TRUE(kernel.setArg(2, sizeof(cl_mem), &d));
        ASSERT_TRUE(kernel.setArg(3, sizeof(cl_mem), &c));
        for (cl_uint i = 0; i < 7; ++i) {
            ASSERT_TRUE(kernel.setArg(4 + i, sizeof(cl_int), &args[i]));
        }
        const std::size_t global[2] = {static_cast<std::size_t>(ncols), 1};
        ASSERT_TRUE(engine.enqueueKernel(kernel, 2, nullptr, global, nullptr));
        ASSERT_TRUE(engine.readBuffer(d, true, 0, disp.size() * 4, disp.data()));
        ASSERT_TRUE(engine.readBuffer(c, true, 0, conf.size() * 4, conf.data()));
        for (cl_mem m : {dsi, d, c}) {
            EXPECT_TRUE(engine.releaseBuffer(m));
        }
    }

    OclEngine engine;
    OclProgram program;
    OclKernel kernel;
};

TEST_F(StereoOclWta, RefinesTheMinimumAndRejectsEdgeIndices) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> column;  // costs of pixel 0 over 8 indices
        float disp;                         // expected; kInvalidDisparity: unchanged
    };
    // The best index 3 of a chunk starting at 10 gives 13. For costs 22, 20, 30 the rises are 2
    // and 10, their ratio is 0.2, and (0.04 + 0.2 - 2) / 4 = -0.44 gives 12.56. A ratio of 1 gives
    // offset 0 and a ratio of 0 gives half a step. In the flat case indices 2 and 3 tie, and 12.5
    // is the answer whichever wins.
    const Case cases[] = {
        {"equal neighbours: offset 0", {50, 50, 30, 20, 30, 30, 50, 50}, 13.0f},
        {"left lower: negative offset",
         {50, 50, 22, 20, 30, 50, 50, 50},
         13.0f + (0.04f + 0.2f - 2) * 0.25f},
        {"right lower: positive offset",
         {50, 50, 30, 20, 22, 50, 50, 50},
         13.0f + (-0.04f - 0.2f + 2) * 0.25f},
        {"one side flat: offset 0.5", {50, 50, 20, 20, 50, 50, 50, 50}, 12.5f},
        {"best at index 0", {10, 50, 50, 50, 50, 50, 50, 50}, kInvalidDisparity},
        {"best at the last index", {50, 50, 50, 50, 50, 50, 50, 10}, kInvalidDisparity},
    };
    for (const Case& c : cases) {
        // One pixel at column 30 of a wide band, so every index has a right pixel.
        std::vector<std::vector<std::uint16_t>> costs;
        for (std::uint16_t v : c.column) {
            costs.push_back({v});
        }
        std::vector<float> disp{kInvalidDisparity}, conf{kInvalidDisparity};
        // Column 30 with disparities 10 to 17 looks at right columns 20 down to 13, all inside the
        // width of 100.
        run(costs, 30, 100, 10, 0, disp, conf);
        EXPECT_FLOAT_EQ(disp[0], c.disp) << c.what;
    }
}

TEST_F(StereoOclWta, KeepsALowerStoredCostAndChecksLeftRight) {
    std::vector<std::vector<std::uint16_t>> costs;
    for (std::uint16_t v : {50, 50, 30, 20, 30, 50, 50, 50}) {
        costs.push_back({v});
    }
    // The stored cost equals the column's minimum of 20, which tests the tie between chunks.
    std::vector<float> disp{4.0f}, conf{20.0f};  // not strictly lower: unchanged
    run(costs, 30, 100, 10, 0, disp, conf);
    EXPECT_EQ(disp[0], 4.0f);

    // Two pixels. Pixel 0 prefers index 3; its right pixel is seen by pixel 1 at index 4 (one
    // step away: accepted) or, in the second table, by pixel 2 at index 5 (two away: rejected).
    const auto pair = [](int other, int index) {
        std::vector<std::vector<std::uint16_t>> t(8, std::vector<std::uint16_t>(3, 60));
        t[3][0] = 20;
        // Equal neighbours keep the refinement offset at 0, so an accepted pixel 0 reads exactly
        // 13.
        t[2][0] = t[4][0] = 40;
        // Pixel 0 at index 3 sees right column 30 - 13 = 17. Pixel 1 at index 4 (31 - 14) and
        // pixel 2 at index 5 (32 - 15) see the same column, and their cost of 5 beats 20, so the
        // right pixel prefers their index.
        t[static_cast<std::size_t>(index)][static_cast<std::size_t>(other)] = 5;
        return t;
    };
    std::vector<float> d1(3, kInvalidDisparity), c1 = d1;
    run(pair(1, 4), 30, 100, 10, 1, d1, c1);
    EXPECT_FLOAT_EQ(d1[0], 13.0f);
    std::vector<float> d2(3, kInvalidDisparity), c2 = d2;
    run(pair(2, 5), 30, 100, 10, 1, d2, c2);
    EXPECT_EQ(d2[0], kInvalidDisparity);
}

}  // namespace stereo_ocl_test

}  // namespace orb
