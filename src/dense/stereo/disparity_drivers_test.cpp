// The tiled disparity drivers: tile and chunk geometry, tiles and chunks against one whole run,
// the CPU chain against the OpenCL device (PoCL in CI), the self-check and the fall-back.

#include "dense/stereo/disparity_drivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "dense/stereo/testing/stereo_test_pair.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"

namespace orb {
namespace disparity_drivers_test {

const std::function<void(double)> kNoProgress = [](double) {};

// Share of pixels, in [x0, x1) x [y0, y1), where a and b hold the same (or both no) disparity
// within `tolerance`.
double shareAgreeing(const std::vector<float>& a, const std::vector<float>& b, int W, int x0,
                     int x1, int y0, int y1, float tolerance) {
    int agree = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const float u = a[static_cast<std::size_t>(y) * W + x];
            const float v = b[static_cast<std::size_t>(y) * W + x];
            agree += u == v || std::abs(u - v) <= tolerance ? 1 : 0;
        }
    }
    return static_cast<double>(agree) / ((x1 - x0) * (y1 - y0));
}

TEST(StereoTileGrid, CutsAboutAThousandPixelsATile) {
    struct Case {
        int W, tiles, tileW;
    };
    const Case cases[] = {
        {1000, 1, 1000}, {1535, 1, 1535}, {1536, 2, 768}, {4000, 4, 1000}, {31, 1, 31}};
    for (const Case& c : cases) {
        const StereoTileGrid g = stereoTileGrid(c.W, c.W);
        EXPECT_EQ(g.tilesX, c.tiles) << c.W;
        EXPECT_EQ(g.tileW, c.tileW) << c.W;
        EXPECT_EQ(g.tilesY, c.tiles) << c.W;
    }
}

TEST(StereoChunks, RoundUpOnTheDeviceOnly) {
    struct Case {
        int remaining, gpu, cpu;
    };
    const Case cases[] = {{17, 64, 17},    {64, 64, 64},    {65, 128, 65},   {128, 128, 128},
                          {129, 192, 129}, {192, 192, 192}, {193, 256, 193}, {300, 256, 256}};
    for (const Case& c : cases) {
        EXPECT_EQ(stereoChunkSize(c.remaining, true), c.gpu) << c.remaining;
        EXPECT_EQ(stereoChunkSize(c.remaining, false), c.cpu) << c.remaining;
    }
}

TEST(DisparityCpuDriver, CountsTheSamplesOfOverlappingChunks) {
    // 300 disparities from 0: [0, 256) then [240, 300); 257: 256 then 17 from 240. The image is
    // wide enough for every chunk to have partners.
    const auto pair = testing::makeStereoTestPair(320, 8, 1, 3, 3, 1);
    struct Case {
        int dnum;
        std::int64_t perPixel;
    };
    for (const Case& c : {Case{300, 256 + 60}, Case{257, 256 + 17}, Case{256, 256}}) {
        StereoMatcherState state;
        std::vector<float> d(320 * 8), aux(320 * 8);
        ASSERT_TRUE(estimateDisparityCPU(state, Image(pair.left), Image(pair.right), d.data(),
                                         aux.data(), testing::stereoTestParams(0, c.dnum),
                                         kNoProgress));
        EXPECT_EQ(state.timings.samples, c.perPixel * 320 * 8) << c.dnum;
    }
}

TEST(DisparityCpuDriver, LeavesOutChunksWithoutPartnersInTheImage) {
    // 40 columns: of [0, 1000) only the chunk [0, 256) has partners, so the result and the work
    // are those of [0, 256) alone; of [-1000, 300) the chunks from -280 on. Ranges at the int32
    // limits end at once with nothing found instead of wrapping or running for hours.
    const auto pair = testing::makeStereoTestPair(40, 36, 1, 3, 7, 1);
    const auto run = [&](int dmin, int dnum, StereoMatcherState& state) {
        typed_image<float> d, aux;
        testing::LogCapture quiet;
        EXPECT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d, aux,
                                           testing::stereoTestParams(dmin, dnum), kNoProgress));
        return std::vector<float>(d.data, d.data + 40 * 36);
    };
    struct Case {
        int dmin, dnum, sameDmin, sameDnum;
        std::int64_t perPixel;
    };
    const Case cases[] = {
        {0, 1000, 0, 256, 256},
        {-1000, 1300, -280, 580, 256 + 256},  // [-280, -24) and [-40, 216); [200, 300) is past
    };
    for (const Case& c : cases) {
        StereoMatcherState wide, narrow;
        EXPECT_EQ(run(c.dmin, c.dnum, wide), run(c.sameDmin, c.sameDnum, narrow)) << c.dmin;
        EXPECT_EQ(wide.timings.samples, c.perPixel * 40 * 36) << c.dmin;
        EXPECT_EQ(narrow.timings.samples, c.perPixel * 40 * 36) << c.dmin;
    }
    const int limits[][2] = {{2147483647 - 100, 300}, {-2147483647 - 1, 512}};
    for (const auto& l : limits) {
        StereoMatcherState state;
        const std::vector<float> d = run(l[0], l[1], state);
        EXPECT_EQ(std::count(d.begin(), d.end(), kStereoInvalid), 40 * 36) << l[0];
        EXPECT_EQ(state.timings.samples, 0);
    }
    // [-2^31, -1): chunks start at -2^31 + 240 k; the last one, [-128, -1), is the only one
    // with partners.
    StereoMatcherState all, one;
    EXPECT_EQ(run(-2147483647 - 1, 2147483647, all), run(-128, 127, one));
    EXPECT_EQ(all.timings.samples, 127 * 40 * 36);
}

TEST(DisparityCpuDriver, TilesAndChunksAgreeWithOneWholeRun) {
    // 1600 columns make two tiles of 800; 300 disparities two chunks. The layers lie at 270
    // (second chunk only) and 250 (in the overlap of both).
    const int W = 1600, H = 48;
    const auto pair = testing::makeStereoTestPair(W, H, 1, 250, 270, 21);
    const StereoMatcherParams params = testing::stereoTestParams(0, 300);
    StereoMatcherState state;
    testing::LogCapture log;
    typed_image<float> tiled, aux;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), tiled, aux,
                                       params, kNoProgress));
    EXPECT_NE(log.out().find("[CPU] estimating 1600x48x300 disparity using 800x48x8u tiles, "
                             "offset 0\n"),
              std::string::npos)
        << log.out();

    StereoPipeline whole(stereoDriverParams(params, true));
    ASSERT_TRUE(whole.prepare8u(pair.left.data, pair.right.data, W, H, 1));
    std::vector<float> once(static_cast<std::size_t>(W) * H, kStereoInvalid);
    std::vector<float> onceAux(once.size(), kStereoInvalid);
    ASSERT_TRUE(whole.run(0, 0, 0, W, H, 300, once.data(), onceAux.data()));
    const std::vector<float> tiledValues(tiled.data, tiled.data + once.size());
    // Paths are cut at the tile margins and each chunk's sums see only its own range, so a few
    // pixels near seams and occlusions may differ; the matched area agrees.
    // (Measured: 96 % equal.)
    EXPECT_GE(shareAgreeing(tiledValues, once, W, 300, W - 8, 6, H - 6, 0.25f), 0.98);
}

TEST(DisparityCpuDriver, ReportsEveryTileAndEndsAtAHundred) {
    const auto pair = testing::makeStereoTestPair(1600, 1600, 1, 2, 2, 2);
    std::vector<double> reports;
    StereoMatcherState state;
    typed_image<float> d, aux;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d, aux,
                                       testing::stereoTestParams(0, 16),
                                       [&](double p) { reports.push_back(p); }));
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.front(), 25.0);
    EXPECT_EQ(reports.back(), 100.0);
}

TEST(DisparityTiledDriver, RefusesPairsItCannotMatch) {
    const auto pair = testing::makeStereoTestPair(40, 40, 1, 3, 3, 1);
    const auto narrower = testing::makeStereoTestPair(39, 40, 1, 3, 3, 1);
    const auto colour = testing::makeStereoTestPair(40, 40, 3, 3, 3, 1);
    typed_image<unsigned short> wide(40, 40, 1);
    wide.clear();
    const StereoMatcherParams params = testing::stereoTestParams(0, 16);
    StereoMatcherState state;
    typed_image<float> d, aux;
    struct Case {
        const char* what;
        Image left, right;
        const char* message;
    };
    const Case cases[] = {
        {"width", Image(pair.left), Image(narrower.right), "Image size mismatch"},
        {"channels", Image(pair.left), Image(colour.right), "Image size mismatch"},
        {"type", Image(wide), Image(wide), "Unsupported data type"},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        try {
            (void)estimateDisparityTiled(state, c.left, c.right, d, aux, params, kNoProgress);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // A side beyond the drivers' int arithmetic is refused before any allocation.
    Image huge;
    huge.dataType = ImageDataType::U8;
    huge.width = kStereoMaxSide + 1;
    huge.height = 1;
    huge.channels = 1;
    EXPECT_THROW((void)estimateDisparityTiled(state, huge, huge, d, aux, params, kNoProgress),
                 std::bad_alloc);
    // An output of the right size whose rows have a gap is refused before any matching.
    typed_image<float> gapped(48, 40, 1);
    gapped.width = 40;
    testing::LogCapture log;
    EXPECT_THROW((void)estimateDisparityTiled(state, Image(pair.left), Image(pair.right), gapped,
                                              aux, params, kNoProgress),
                 std::runtime_error);
    EXPECT_EQ(log.out(), "");
}

TEST(DisparityTiledDriver, ReusesAnOutputOfTheRightSize) {
    const auto pair = testing::makeStereoTestPair(40, 40, 1, 3, 3, 1);
    typed_image<float> d(40, 40, 1), aux(10, 10, 1);
    const float* before = d.data;
    StereoMatcherState state;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d, aux,
                                       testing::stereoTestParams(0, 16), kNoProgress));
    EXPECT_EQ(d.data, before);
    EXPECT_EQ(aux.width, 40u);
    EXPECT_EQ(aux.stride, 40u);
}

class DisparityGpuDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        const auto device = testing::findOclTestDevice(why);
        if (!device) {
            GTEST_SKIP() << "GPU driver tests skipped: " << why;
        }
        state.ocl = std::make_shared<StereoOCL>();
        testing::LogCapture quiet;
        ASSERT_TRUE(state.ocl->init(device->platform, device->device, nullptr, false));
    }

    StereoMatcherState state;
};

TEST_F(DisparityGpuDriver, MatchesTheCpuChain) {
    // Two tiles across, 96 disparities (one chunk of 128 on the device, 96 on the CPU).
    const int W = 1600, H = 64;
    const auto pair = testing::makeStereoTestPair(W, H, 1, 20, 45, 31);
    const StereoMatcherParams params = testing::stereoTestParams(0, 96);
    typed_image<float> gpu, gpuAux;
    testing::LogCapture log;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), gpu, gpuAux,
                                       params, kNoProgress));
    EXPECT_NE(log.out().find("[GPU] estimating 1600x64x96 disparity using 800x64x8u tiles"),
              std::string::npos)
        << log.out();
    EXPECT_EQ(log.out().find("GPU processing failed"), std::string::npos);
    StereoMatcherState cpuState;
    typed_image<float> cpu, cpuAux;
    ASSERT_TRUE(estimateDisparityTiled(cpuState, Image(pair.left), Image(pair.right), cpu, cpuAux,
                                       params, kNoProgress));
    const std::size_t n = static_cast<std::size_t>(W) * H;
    const std::vector<float> g(gpu.data, gpu.data + n), c(cpu.data, cpu.data + n);
    // The device searches the rounded-up chunk of 128 where the CPU stops at 96, and its
    // sub-pixel arithmetic rounds differently: away from the search edge 99 % of the pixels are
    // equal and 99.9 % within a tenth of a pixel (measured: 99.6 % and 99.998 %).
    EXPECT_GE(shareAgreeing(g, c, W, 128, W - 8, 4, H - 4, 0.0f), 0.99);
    EXPECT_GE(shareAgreeing(g, c, W, 128, W - 8, 4, H - 4, 0.1f), 0.999);
    EXPECT_GE(shareAgreeing(g, c, W, 128, W - 8, 4, H - 4, 1.0f), 0.995);
}

TEST_F(DisparityGpuDriver, SelfCheckPassesOnAgreementAndKeepsTheGpuResultOtherwise) {
    const int W = 96, H = 64;
    const auto pair = testing::makeStereoTestPair(W, H, 1, 10, 18, 41);
    StereoMatcherParams params = testing::stereoTestParams(0, 64);
    typed_image<float> plain, aux;
    {
        testing::LogCapture quiet;
        ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), plain, aux,
                                           params, kNoProgress));
    }
    params.self_check = true;
    {
        testing::LogCapture same;
        typed_image<float> d2, a2;
        ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d2, a2,
                                           params, kNoProgress));
        EXPECT_NE(same.out().find("self-check: passed\n"), std::string::npos) << same.out();
    }
    params.census_width = 5;  // the CPU side now matches a different census: a real mismatch
    typed_image<float> checked, checkedAux;
    testing::LogCapture log;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), checked,
                                       checkedAux, params, kNoProgress));
    EXPECT_NE(log.out().find("self-check: failed (disp: "), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("keeping the GPU result"), std::string::npos) << log.out();
    EXPECT_EQ(log.out().find("GPU processing failed"), std::string::npos);
    const std::size_t n = static_cast<std::size_t>(W) * H;
    EXPECT_EQ(std::vector<float>(checked.data, checked.data + n),
              std::vector<float>(plain.data, plain.data + n));
}

TEST_F(DisparityGpuDriver, FallsBackToTheCpuWhenTheDeviceFails) {
    // A StereoOCL whose engine was never opened fails at its first device step, as a lost
    // device does.
    state.ocl = std::make_shared<StereoOCL>();
    const auto pair = testing::makeStereoTestPair(64, 48, 1, 5, 9, 51);
    typed_image<float> d, aux;
    testing::LogCapture log;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d, aux,
                                       testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_NE(log.out().find("GPU processing failed, switching to CPU mode\n[CPU] estimating"),
              std::string::npos)
        << log.out();
    StereoMatcherState cpuOnly;
    typed_image<float> expected, expectedAux;
    ASSERT_TRUE(estimateDisparityTiled(cpuOnly, Image(pair.left), Image(pair.right), expected,
                                       expectedAux, testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_EQ(std::vector<float>(d.data, d.data + 64 * 48),
              std::vector<float>(expected.data, expected.data + 64 * 48));
    EXPECT_EQ(state.timings.samples, cpuOnly.timings.samples) << "a failed GPU run counts nothing";
}

TEST_F(DisparityGpuDriver, NeverUsesTheDeviceBelowThirtyTwoPixels) {
    const auto pair = testing::makeStereoTestPair(64, 31, 1, 5, 5, 61);
    typed_image<float> d, aux;
    testing::LogCapture log;
    ASSERT_TRUE(estimateDisparityTiled(state, Image(pair.left), Image(pair.right), d, aux,
                                       testing::stereoTestParams(0, 32), kNoProgress));
    EXPECT_EQ(log.out().find("GPU"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("[CPU] estimating 64x31x32"), std::string::npos);
}

}  // namespace disparity_drivers_test
}  // namespace orb
