#include "dense/stereo/scanline_optimizers.h"

#include <gtest/gtest.h>

#include <vector>

namespace orb {
namespace scanline_optimizers_test {

// A one-row region of `w` pixels over a grey image row, nd costs per pixel.
struct ScanlineRow {
    std::vector<std::uint8_t> image;
    std::vector<std::uint16_t> costs;
    std::vector<float> out1;
    std::vector<float> out2;
    ScanlineRow(int w, int nd, std::uint16_t fill)
        : image(w, 100), costs(w * nd, fill), out1(w, -7.0f), out2(w, -7.0f) {}
};

TEST(StereoScanline, EdgePenaltiesRowAndColumn) {
    // Steps of 0, 5 (below T = 6), 6 (at T: an edge) between grey pixels.
    const std::vector<std::uint8_t> row = {10, 10, 15, 21};
    std::vector<std::uint16_t> out(4, 9);
    edgePenaltyRow(out.data(), row.data(), 4, 1, 0, 7, 6, 3);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{21, 21, 7, 0}));
    // The same values down column 1 of a 2-wide image.
    const std::vector<std::uint8_t> col = {0, 10, 0, 10, 0, 15, 0, 21};
    edgePenaltyColumn(out.data(), col.data(), 2, 4, 1, 1, 7, 6, 3);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{21, 21, 7, 0}));
    // Colour: the limit is 3 T^2 over the summed squares (3 x 36 = 108; 6^2 x 3 = 108 is an edge).
    const std::vector<std::uint8_t> colour = {0, 0, 0, 6, 6, 5, 12, 12, 12};
    edgePenaltyRow(out.data(), colour.data(), 3, 3, 0, 7, 6, 3);
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 0);
}

TEST(StereoScanline, StageOperationsRefuse) {
    StereoOptSO so(1, 1, 1);
    StereoOptDP dp(1, 1, 1, 1);
    StereoOptRDP rdp(1, 1, 1, 1);
    const std::vector<std::uint8_t> im(4, 0);
    EXPECT_FALSE(so.prepare8u(im.data(), im.data(), 2, 2, 1));
    EXPECT_FALSE(dp.prepare8u(im.data(), im.data(), 2, 2, 1));
    EXPECT_FALSE(rdp.prepare8u(im.data(), im.data(), 2, 2, 1));
}

TEST(StereoScanline, SoFlatCostsGiveIndexZeroAndSmoothnessWins) {
    ScanlineRow flat(6, 5, 4);
    StereoOptSO so(10, 5, 2);
    ASSERT_TRUE(so.setImages(flat.image.data(), flat.image.data(), 6, 1, 1));
    ASSERT_TRUE(so.setDisparityRange(3, 5, 1));
    ASSERT_TRUE(so.compute(0, 0, 6, 1, flat.costs.data(), flat.out1.data(), flat.out2.data()));
    EXPECT_EQ(flat.out1, std::vector<float>(6, 0.0f));
    EXPECT_EQ(flat.out2, std::vector<float>(6, -7.0f));
    // Index 2 cheapest everywhere except pixel 3, which prefers index 4 by 5: cheaper than the
    // two jumps (2 x 20 in a smooth area) it would cost, so the row stays at 2; with P = 1 it
    // follows its own minimum.
    for (std::uint16_t P : {10, 1}) {
        ScanlineRow r(6, 5, 30);
        for (int j = 0; j < 6; ++j) {
            r.costs[j * 5 + 2] = 10;
        }
        r.costs[3 * 5 + 4] = 5;
        StereoOptSO s(P, 5, 2);
        ASSERT_TRUE(s.setImages(r.image.data(), r.image.data(), 6, 1, 1));
        ASSERT_TRUE(s.setDisparityRange(0, 5, 1));
        ASSERT_TRUE(s.compute(0, 0, 6, 1, r.costs.data(), r.out1.data(), r.out2.data()));
        EXPECT_EQ(r.out1[3], P == 10 ? 2.0f : 4.0f) << P;
        EXPECT_EQ(r.out1[2], 2.0f);
    }
}

TEST(StereoScanline, DpFollowsAClearMatchAndRdpMarksReliability) {
    ScanlineRow r(8, 6, 40);
    for (int j = 0; j < 8; ++j) {
        r.costs[j * 6 + 3] = 2;
    }
    StereoOptDP dp(5, 5, 2, 100);
    ASSERT_TRUE(dp.setImages(r.image.data(), r.image.data(), 8, 1, 1));
    ASSERT_TRUE(dp.setDisparityRange(0, 6, 1));
    ASSERT_TRUE(dp.compute(0, 0, 8, 1, r.costs.data(), r.out1.data(), r.out2.data()));
    EXPECT_EQ(r.out1, std::vector<float>(8, 3.0f));
    EXPECT_EQ(r.out2, std::vector<float>(8, -7.0f));

    StereoOptRDP rdp(5, 5, 2, 20);
    ASSERT_TRUE(rdp.setImages(r.image.data(), r.image.data(), 8, 1, 1));
    ASSERT_TRUE(rdp.setDisparityRange(0, 6, 1));
    ASSERT_TRUE(rdp.compute(0, 0, 8, 1, r.costs.data(), r.out1.data(), r.out2.data()));
    // At pixel 0 the best other path starts at another index (38 dearer) and jumps back once
    // (P x M = 10).
    EXPECT_EQ(r.out1, std::vector<float>(8, 3.0f));
    EXPECT_EQ(r.out2[0], 48.0f);
    EXPECT_EQ(r.out2[3], 58.0f);  // inside: a jump away and one back
    // Flat costs: every alternative is as good, h = 0 below R.
    ScanlineRow flat(8, 6, 9);
    ASSERT_TRUE(rdp.compute(0, 0, 8, 1, flat.costs.data(), flat.out1.data(), flat.out2.data()));
    EXPECT_EQ(flat.out1, std::vector<float>(8, 0.0f));
    EXPECT_EQ(flat.out2, std::vector<float>(8, 0.0f));
}

TEST(StereoScanline, RefuseRegionsOutsideTheImages) {
    ScanlineRow r(4, 2, 1);
    StereoOptSO so(1, 1, 1);
    EXPECT_FALSE(so.compute(0, 0, 4, 1, r.costs.data(), r.out1.data(), r.out2.data()));
    ASSERT_TRUE(so.setImages(r.image.data(), r.image.data(), 4, 1, 1));
    ASSERT_TRUE(so.setDisparityRange(0, 2, 1));
    EXPECT_TRUE(so.compute(0, 0, 4, 1, r.costs.data(), r.out1.data(), r.out2.data()));
    EXPECT_FALSE(so.compute(1, 0, 4, 1, r.costs.data(), r.out1.data(), r.out2.data()));
}

TEST(StereoScanline, OrdpDecidesClearPixelsAndLeavesAmbiguousOnes) {
    // 5 x 4 image; index 2 clearly cheapest everywhere except pixel (1, 1), whose costs are flat.
    const int w = 5;
    const int h = 4;
    const int nd = 4;
    const std::vector<std::uint8_t> image(w * h, 100);
    std::vector<std::uint16_t> costs(w * h * nd, 50);
    for (int i = 0; i < w * h; ++i) {
        costs[i * nd + 2] = 5;
    }
    for (int k = 0; k < nd; ++k) {
        costs[(1 * w + 1) * nd + k] = 50;
    }
    StereoOptORDP ordp(10, 5, 2, 15);
    std::vector<std::int32_t> out(w * h, -1);
    EXPECT_FALSE(ordp.compute(costs.data(), out.data()));
    ASSERT_TRUE(ordp.setImages(image.data(), image.data(), w, h, 1));
    ASSERT_TRUE(ordp.setDisparityRange(0, nd, 1));
    ASSERT_TRUE(ordp.compute(costs.data(), out.data()));
    // The flat pixel is decided by its neighbours through the smoothness term: every other index
    // costs two jumps more (2 x 20), beyond R = 15.
    EXPECT_EQ(out, std::vector<std::int32_t>(w * h, 2));
    // With R above the cost of the jumps no pixel has a single index within reach.
    StereoOptORDP loose(10, 5, 2, 1000);
    ASSERT_TRUE(loose.setImages(image.data(), image.data(), w, h, 1));
    ASSERT_TRUE(loose.setDisparityRange(0, nd, 1));
    ASSERT_TRUE(loose.compute(costs.data(), out.data()));
    EXPECT_EQ(out, std::vector<std::int32_t>(w * h, 0));
}

}  // namespace scanline_optimizers_test

}  // namespace orb
