/*
 * Checks the path list, the work-group shape and the device aggregation against independently
 * written expectations. The host tests walk the lists and compare shapes with tabulated ones,
 * without a device. The device tests draw a random band and costs from a seeded generator, run the
 * kernels through the fixture and require bit-exact equality with a slow reference. That reference
 * takes its predecessors straight from the direction table and never consults the path list, so a
 * mistake in the list cannot cancel itself out. Without a suitable OpenCL device the fixture skips
 * its tests.
 */
#include "dense/stereo/gpu_sgm_aggregation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dense/stereo/internal/ocl_kernel_sources.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace gpu_sgm_aggregation_test {

TEST(SgmPathList, RowsOfASmallTileStartAtTheLeftColumn) {
    int paths = 0;
    const std::vector<std::int32_t> list = buildSgmPathList(kSgmDirections[0], 5, 3, paths);
    ASSERT_EQ(paths, 3);
    ASSERT_EQ(list.size(), 8u * (5 + 3 + 6));
    // Border order: top row, bottom row backwards, right column, left column backwards.
    const std::vector<std::int32_t> head(list.begin(), list.begin() + 12);
    // A start index is x0 + 5 * y0, so 0, 10 and 5 are column 0 of rows 0, 2 and 1. Row 2 comes
    // before row 1 because its start belongs to the bottom border, which is listed ahead of the
    // left column.
    EXPECT_EQ(head, (std::vector<std::int32_t>{0, 5, 1, 1, 10, 5, 1, 1, 5, 5, 1, 1}));
    EXPECT_TRUE(std::all_of(list.begin() + 12, list.end(), [](int v) { return v == 0; }));
}

// The predecessor of (x, y) as the direction table defines it, independent of the path list.
std::pair<int, int> sgmTestPredecessor(const SgmDirection& d, int x, int y) {
    // The two masked terms are added, not reduced to one bit, so what matters is whether the sum
    // is non-zero. The selector is evaluated at the pixel being entered, not at the one being
    // left.
    const bool even = ((x & d.bi) + (y & d.bj)) != 0;
    return {x - (even ? d.di0 : d.di1), y - (even ? d.dj0 : d.dj1)};
}

TEST(SgmPathList, EveryPixelLiesOnExactlyOnePathOfEachDirection) {
    // The sizes include a single pixel, a single column and a single row, where one pixel lies on
    // several borders at once and could be listed as a start twice.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {7, 1}, {5, 3}, {8, 8}, {13, 6}};
    for (const auto& [w, h] : sizes) {
        for (std::size_t p = 0; p < kSgmDirections.size(); ++p) {
            const SgmDirection& dir = kSgmDirections[p];
            int paths = 0;
            const std::vector<std::int32_t> list = buildSgmPathList(dir, w, h, paths);
            std::vector<int> visits(static_cast<std::size_t>(w * h), 0);
            for (int k = 0; k < paths; ++k) {
                const std::int32_t* r = &list[static_cast<std::size_t>(4 * k)];
                int index = r[0];
                for (int n = 0; n < r[1]; ++n) {
                    // Both bounds are fatal assertions because the index is used on visits
                    // straight afterwards; a merely recorded failure would go on to access memory
                    // outside the vector.
                    ASSERT_GE(index, 0);
                    ASSERT_LT(index, w * h) << "direction " << p << " leaves the tile";
                    ++visits[static_cast<std::size_t>(index)];
                    // Steps alternate by position on the path, whereas the predecessor is chosen
                    // by the pixel's own coordinates. The list therefore has to put first the step
                    // that leaves this path's start pixel, and that can differ between paths of
                    // one direction.
                    const int next = index + ((n & 1) ? r[3] : r[2]);
                    // The step after the last pixel normally leads out of the tile, so it has no
                    // predecessor relation to check.
                    if (n + 1 < r[1]) {
                        // The next pixel's predecessor is this one.
                        const auto [px, py] = sgmTestPredecessor(dir, next % w, next / w);
                        EXPECT_EQ(px + w * py, index) << "direction " << p;
                    }
                    index = next;
                }
            }
            // A count of 0 is a pixel that would get no path cost for this direction, and a count
            // of 2 or more one that would have it added repeatedly.
            EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int v) { return v == 1; }))
                << "direction " << p << " on " << w << " x " << h;
        }
    }
}

TEST(ChooseSgmBlocks, SplitsDisparitiesOverTheWorkGroupLimit) {
    struct Case {
        int ndisp;
        std::size_t group, item0, kernel;
        int blocks, h;  // h 0: no shape
    };
    // The expected shape has the fewest blocks whose h, rounded up to a multiple of 32, fits the
    // smallest limit. For 96 disparities and a group of 64, one block needs h = 96, too many; two
    // need 48, rounded to 64, which fits and covers 128. For 256 with a kernel limit of 96, two
    // blocks need 128, while three need 86, rounded to 96.
    const Case cases[] = {
        {256, 1024, 1024, 1024, 1, 256},
        {256, 256, 1024, 1024, 1, 256},  // just inside
        {256, 255, 1024, 1024, 2, 128},  // just outside
        {256, 128, 1024, 1024, 2, 128},
        {96, 64, 1024, 1024, 2, 64},
        {256, 1024, 64, 1024, 4, 64},
        {256, 1024, 1024, 96, 3, 96},
        {64, 16, 1024, 1024, 1, 0},  // below 32 work-items: no shape, no endless loop
        {2048, 32, 1024, 1024, 64, 32},
        {4096, 32, 1024, 1024, 1, 0},  // more blocks than a work-item holds
    };
    for (const Case& c : cases) {
        const auto shape = chooseSgmBlocks(c.ndisp, c.group, c.item0, c.kernel);
        // In a row with h 0 the blocks entry is a filler and is not compared.
        if (c.h == 0) {
            EXPECT_FALSE(shape.has_value()) << c.ndisp << " on " << c.group;
        } else {
            ASSERT_TRUE(shape.has_value()) << c.ndisp << " on " << c.group;
            EXPECT_EQ(shape->blocks, c.blocks) << c.ndisp << " on " << c.group;
            EXPECT_EQ(shape->h, c.h) << c.ndisp << " on " << c.group;
        }
    }
}

// ---- The device kernels against a brute-force recurrence. ----

struct SgmTestCase {
    // The cases are written as positional initialisers, so the order of these fields is part of
    // every table below. W and H are the band's size; the tile is ncols x nrows at (col0, row0)
    // inside it.
    int W, H, c, bits;
    int col0, row0, ncols, nrows, ndisp, passes, P1, P2;
    std::size_t workGroupCap = 0;  // below ndisp: several disparities per work-item
};

// Band samples: 8-bit values or floats holding small multiples of 1/64 (exact in float).
struct SgmTestBand {
    std::vector<std::uint8_t> u8;
    std::vector<float> f32;
    // Only one of the two vectors is filled, and an empty u8 marks a float band. The index counts
    // samples, not pixels.
    float at(std::size_t i) const { return u8.empty() ? f32[i] : static_cast<float>(u8[i]); }
};

SgmTestBand sgmTestBand(const SgmTestCase& t, std::mt19937& rng) {
    SgmTestBand band;
    const std::size_t n = static_cast<std::size_t>(t.W * t.H * t.c);
    std::uniform_int_distribution<int> value(0, 255);
    for (std::size_t i = 0; i < n; ++i) {
        if (t.bits == 8) {
            band.u8.push_back(static_cast<std::uint8_t>(value(rng)));
        } else {
            band.f32.push_back(static_cast<float>(value(rng)) / 64.0f);
        }
    }
    return band;
}

// The penalty of tile pixel (x, y) for direction dir, straight from the definition.
int sgmTestPenalty(const SgmTestCase& t, const SgmTestBand& band, const SgmDirection& dir, int x,
                   int y) {
    // A predecessor outside the tile is replaced axis by axis, even where the band has pixels
    // there. For a diagonal step (1, 1), pixel (0, 3) is compared with (0, 2): only the column is
    // put back. With both axes put back the pixel is compared with itself, which gives the full
    // P2.
    auto [px, py] = sgmTestPredecessor(dir, x, y);
    if (px < 0 || px >= t.ncols) {
        px = x;
    }
    if (py < 0 || py >= t.nrows) {
        py = y;
    }
    float diff = 0.0f;
    for (int ch = 0; ch < t.c; ++ch) {
        const auto sample = [&](int cx, int cy) {
            return band.at(
                static_cast<std::size_t>(((t.row0 + cy) * t.W + t.col0 + cx) * t.c + ch));
        };
        // The channel that differs most decides; differences are not summed over the channels.
        diff = std::max(diff, std::fabs(sample(x, y) - sample(px, py)));
    }
    // The lower bound of 1 prevents a division by zero on equal samples. With P2 = 120, an 8-bit
    // difference of 20 gives dist 5 and 120 / 5 = 24. Float samples are multiples of 1/64, so diff
    // * 64 is a whole number and the truncation loses nothing.
    const int dist = t.bits == 8 ? std::max(static_cast<int>(diff) / 4, 1)
                                 : std::max(static_cast<int>(diff * 64.0f), 1);
    // The floor keeps a large disparity step dearer than a step of one: with P1 = 8, P2 = 120 and
    // dist 25, the quotient 4 is raised to 9.
    return std::max(t.P2 / dist, t.P1 + 1);
}

// L of every pixel for one direction, by memoised recursion over predecessors.
void sgmTestPathCosts(const SgmTestCase& t, const SgmTestBand& band, const SgmDirection& dir,
                      const std::vector<std::uint16_t>& costs, std::vector<int>& L,
                      std::vector<char>& done, int x, int y) {
    const int D = t.ndisp;
    const std::size_t p = static_cast<std::size_t>(y * t.ncols + x);
    if (done[p]) {
        return;
    }
    const auto [px, py] = sgmTestPredecessor(dir, x, y);
    // A path begins where the predecessor falls outside the tile. This is also what ends the
    // recursion.
    const bool first = px < 0 || py < 0 || px >= t.ncols || py >= t.nrows;
    const int penalty = sgmTestPenalty(t, band, dir, x, y);
    const int* prev = nullptr;
    if (!first) {
        sgmTestPathCosts(t, band, dir, costs, L, done, px, py);
        // Taken after the recursion, which fills that pixel's costs. The pointer stays valid
        // because L was sized by the caller and is not resized here.
        prev = &L[static_cast<std::size_t>(py * t.ncols + px) * static_cast<std::size_t>(D)];
    }
    const int lmin = first ? 0 : *std::min_element(prev, prev + D);
    for (int d = 0; d < D; ++d) {
        int best = 0;
        if (!first) {
            best = prev[d];
            if (d > 0) {
                best = std::min(best, prev[d - 1] + t.P1);
            }
            if (d + 1 < D) {
                best = std::min(best, prev[d + 1] + t.P1);
            }
            // Subtracting the previous minimum keeps path costs from growing with path length:
            // best is at least 0, and the result exceeds the pixel's own cost by no more than the
            // penalty.
            best -= lmin;
        }
        // With previous costs 10, 4, 30, P1 = 10, penalty 8 and cost 7, d = 0 has min(10, 14) - 4
        // = 6 and gives 13. At d = 2, min(30, 14) - 4 = 10 is cut to 8 and gives 15. At a path's
        // first pixel best is 0, so the cost is stored unchanged.
        L[p * static_cast<std::size_t>(D) + static_cast<std::size_t>(d)] =
            std::min(costs[p * static_cast<std::size_t>(D) + static_cast<std::size_t>(d)] +
                         std::min(best, penalty),
                     65535);
    }
    done[p] = 1;
}

std::vector<std::uint16_t> sgmTestReference(const SgmTestCase& t, const SgmTestBand& band,
                                            const std::vector<std::uint16_t>& costs) {
    std::vector<int> sum(costs.size(), 0);
    for (int p = 0; p < t.passes; ++p) {
        // Fresh for each direction: path costs and done marks of one direction mean nothing to the
        // next.
        std::vector<int> L(costs.size(), 0);
        std::vector<char> done(static_cast<std::size_t>(t.ncols * t.nrows), 0);
        for (int y = 0; y < t.nrows; ++y) {
            for (int x = 0; x < t.ncols; ++x) {
                sgmTestPathCosts(t, band, kSgmDirections[static_cast<std::size_t>(p)], costs, L,
                                 done, x, y);
            }
        }
        for (std::size_t i = 0; i < sum.size(); ++i) {
            // Clamping after each direction gives the same value as clamping once at the end,
            // since the terms are never negative. It also guarantees that the narrowing to 16 bits
            // below changes no value.
            sum[i] = std::min(sum[i] + L[i], 65535);
        }
    }
    return std::vector<std::uint16_t>(sum.begin(), sum.end());
}

class SgmAggregationDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        // A skip or a fatal assertion in SetUp keeps the test body from running, so the tests can
        // rely on created kernels.
        const auto device = testing::findOclTestDevice(why);
        if (!device) {
            GTEST_SKIP() << "GPU aggregation tests skipped: " << why;
        }
        ASSERT_TRUE(engine.init(device->platform, device->device));
        ASSERT_TRUE(program.build(engine, {std::string(internal::kOclSource_sgm_aggregation)},
                                  nullptr, false));
        ASSERT_TRUE(kernels.create(program.program()));
    }

    // Runs the kernels on the case; false when run refuses. result receives the costs.
    bool runCase(const SgmTestCase& t, const SgmTestBand& band,
                 const std::vector<std::uint16_t>& costs, std::vector<std::uint16_t>& result) {
        const std::size_t costBytes = costs.size() * sizeof(std::uint16_t);
        const std::size_t bandBytes =
            band.u8.empty() ? band.f32.size() * sizeof(float) : band.u8.size();
        const void* bandData = band.u8.empty() ? static_cast<const void*>(band.f32.data())
                                               : static_cast<const void*>(band.u8.data());
        Buffers b(engine);
        b.dsi = engine.createBuffer(CL_MEM_READ_WRITE, costBytes);
        b.sum = engine.createBuffer(CL_MEM_READ_WRITE, costBytes);
        b.image = engine.createBuffer(CL_MEM_READ_ONLY, bandBytes);
        b.p2 = engine.createBuffer(CL_MEM_READ_WRITE, std::size_t(t.ncols * t.nrows) * 4);
        // The list needs 8 * (ncols + nrows + 6) ints, that is 32 bytes for each unit of the
        // bracket; this allocates two units more. A 9 x 7 tile needs 704 bytes and gets 768.
        b.paths = engine.createBuffer(CL_MEM_READ_WRITE, std::size_t(t.ncols + t.nrows + 8) * 32);
        EXPECT_TRUE(b.dsi && b.sum && b.image && b.p2 && b.paths);
        EXPECT_TRUE(engine.writeBuffer(b.dsi, true, 0, costBytes, costs.data()));
        EXPECT_TRUE(engine.writeBuffer(b.image, true, 0, bandBytes, bandData));
        // One kernel group serves all cases of a test, so every setting is written before each
        // run; otherwise a case would inherit the previous one's.
        kernels.P1 = t.P1;
        kernels.P2 = t.P2;
        kernels.passes = t.passes;
        kernels.workGroupCap = t.workGroupCap;
        if (!kernels.run(b.dsi, b.sum, b.image, b.p2, b.paths, t.col0, t.row0, t.ncols, t.nrows,
                         t.W, t.H, t.c, t.bits, t.ndisp)) {
            return false;
        }
        result.assign(costs.size(), 0);
        // Read from dsi rather than sum, because run ends by replacing the costs with the sums.
        EXPECT_TRUE(engine.readBuffer(b.dsi, true, 0, costBytes, result.data()));
        return true;
    }

    // Ties the buffers to the scope of runCase, so they are released on the early return of a
    // refused run as well.
    struct Buffers {
        explicit Buffers(OclEngine& e) : engine(e) {}
        ~Buffers() {
            for (cl_mem m : {dsi, sum, image, p2, paths}) {
                (void)engine.releaseBuffer(m);
            }
        }
        OclEngine& engine;
        cl_mem dsi = nullptr, sum = nullptr, image = nullptr, p2 = nullptr, paths = nullptr;
    };

    // The declaration order matters: kernels keeps a reference to engine, and members are
    // destroyed in reverse, so the kernels and the program go before the engine.
    OclEngine engine;
    OclProgram program;
    AggregationKernels kernels{engine};
};

std::vector<std::uint16_t> sgmTestCosts(const SgmTestCase& t, std::mt19937& rng, int maxCost) {
    std::uniform_int_distribution<int> cost(0, maxCost);
    std::vector<std::uint16_t> costs(static_cast<std::size_t>(t.ncols * t.nrows * t.ndisp));
    for (auto& v : costs) {
        v = static_cast<std::uint16_t>(cost(rng));
    }
    return costs;
}

TEST_F(SgmAggregationDevice, EqualsTheRecurrenceOnRandomCosts) {
    const SgmTestCase cases[] = {
        {9, 7, 1, 8, 0, 0, 9, 7, 32, 4, 10, 60},
        {12, 9, 3, 8, 2, 1, 7, 6, 64, 8, 8, 120},
        {10, 10, 1, 32, 1, 2, 8, 5, 96, 16, 5, 90},
        {6, 5, 3, 32, 0, 0, 6, 5, 128, 16, 40, 200},
        {1, 1, 1, 8, 0, 0, 1, 1, 32, 16, 3, 20},
        {11, 3, 1, 8, 0, 0, 11, 3, 64, 0, 3, 20},       // no pass: all zeros
        {9, 7, 1, 8, 0, 0, 9, 7, 256, 8, 10, 60, 128},  // two blocks of 128
        {9, 7, 3, 32, 1, 1, 7, 5, 96, 16, 7, 80, 32},   // three blocks of 32
        // One work-item a path, every disparity its own (a processor device's form).
        {9, 7, 1, 8, 0, 0, 9, 7, 32, 4, 10, 60, kPathPerWorkItem},
        {12, 9, 3, 8, 2, 1, 7, 6, 64, 8, 8, 120, kPathPerWorkItem},
        {10, 10, 1, 32, 1, 2, 8, 5, 96, 16, 5, 90, kPathPerWorkItem},
        {9, 7, 1, 8, 0, 0, 9, 7, 256, 8, 10, 60, kPathPerWorkItem},
        {1, 1, 1, 8, 0, 0, 1, 1, 32, 16, 3, 20, kPathPerWorkItem},
        {11, 3, 1, 8, 0, 0, 11, 3, 64, 0, 3, 20, kPathPerWorkItem},  // no pass: all zeros
    };
    // One generator runs through the whole table, so a case's data depend on the cases before it;
    // inserting or reordering rows changes the inputs of those that follow.
    std::mt19937 rng(7);
    for (const SgmTestCase& t : cases) {
        const SgmTestBand band = sgmTestBand(t, rng);
        const std::vector<std::uint16_t> costs = sgmTestCosts(t, rng, 255);
        std::vector<std::uint16_t> result;
        ASSERT_TRUE(runCase(t, band, costs, result)) << t.ndisp << " " << t.passes;
        EXPECT_EQ(result, sgmTestReference(t, band, costs))
            << t.ncols << " x " << t.nrows << ", " << t.ndisp << " disparities, " << t.passes
            << " passes, " << t.bits << " bits, group cap " << t.workGroupCap;
    }
}

TEST_F(SgmAggregationDevice, SaturatesInsteadOfWrapping) {
    // Costs near the top of 16 bits: 16 passes would wrap far past 65535. With groups of the
    // device's size and with one work-item a path.
    for (const std::size_t cap : {std::size_t{0}, kPathPerWorkItem}) {
        const SgmTestCase t{8, 4, 1, 8, 0, 0, 8, 4, 32, 16, 10, 100, cap};
        // Seeded inside the loop, so both group forms receive identical data.
        std::mt19937 rng(3);
        const SgmTestBand band = sgmTestBand(t, rng);
        std::vector<std::uint16_t> costs = sgmTestCosts(t, rng, 255);
        for (auto& v : costs) {
            // Costs become 9000 to 9255. A path cost is at least the pixel's own cost, so 16
            // passes add up to 144000 or more, which would wrap in 16 bits, while a single path
            // cost, at most 9255 + 100, still fits.
            v = static_cast<std::uint16_t>(v + 9000);
        }
        std::vector<std::uint16_t> result;
        ASSERT_TRUE(runCase(t, band, costs, result)) << cap;
        EXPECT_EQ(result, sgmTestReference(t, band, costs)) << cap;
        EXPECT_EQ(*std::max_element(result.begin(), result.end()), 65535) << cap;
    }
}

TEST_F(SgmAggregationDevice, RefusesBadShapesWithoutTouchingTheDevice) {
    const SgmTestCase good{8, 4, 1, 8, 0, 0, 8, 4, 32, 4, 10, 100};
    struct Case {
        const char* what;
        SgmTestCase t;
    };
    // Each row changes one value of the good case, so a refusal can be put down to that value
    // alone.
    const Case cases[] = {
        {"disparities not a multiple of 32", {8, 4, 1, 8, 0, 0, 8, 4, 48, 4, 10, 100}},
        {"tile right of the band", {8, 4, 1, 8, 1, 0, 8, 4, 32, 4, 10, 100}},
        {"tile below the band", {8, 4, 1, 8, 0, 1, 8, 4, 32, 4, 10, 100}},
        {"more passes than directions", {8, 4, 1, 8, 0, 0, 8, 4, 32, 17, 10, 100}},
        {"16-bit samples", {8, 4, 1, 16, 0, 0, 8, 4, 32, 4, 10, 100}},
    };
    std::mt19937 rng(5);
    const SgmTestBand band = sgmTestBand(good, rng);
    std::vector<std::uint16_t> result;
    // The unchanged case has to run first; otherwise a setup that refuses everything would pass
    // the loop below.
    ASSERT_TRUE(runCase(good, band, sgmTestCosts(good, rng, 255), result));
    for (const Case& c : cases) {
        testing::LogCapture log;
        // Costs and band keep the good case's size. The 48-disparity row thus has cost buffers too
        // small for its shape, and the refusal has to come before any kernel uses them.
        EXPECT_FALSE(runCase(c.t, band, sgmTestCosts(good, rng, 255), result)) << c.what;
        // The engine prints OpenCL failures, so an empty log tells a refusal by argument checks
        // from a failed device step.
        EXPECT_EQ(log.all(), "") << c.what;
    }
}

// A stereo matcher gives the aggregation one work-item a path on a processor device only; an
// engine that is not open has no device and keeps the device's own limit.
TEST_F(SgmAggregationDevice, MatchersCapTheGroupOnAProcessorDeviceOnly) {
    cl_device_type type = 0;
    ASSERT_EQ(oclGetDeviceInfo(engine.device(), CL_DEVICE_TYPE, sizeof type, &type, nullptr),
              CL_SUCCESS);
    // The device type is a bit field that may carry other flags, such as the default-device bit,
    // hence the mask instead of a comparison for equality.
    EXPECT_EQ(aggregationGroupCap(engine),
              (type & CL_DEVICE_TYPE_CPU) != 0 ? kPathPerWorkItem : std::size_t{0});
    const OclEngine closed;
    EXPECT_EQ(aggregationGroupCap(closed), 0u);
}

}  // namespace gpu_sgm_aggregation_test

}  // namespace orb
