// The coarse-to-fine driver: level counts and sizes, search ranges, the consistency checks, and
// that the pyramid finds the disparities of a textured pair.

#include "dense/stereo/coarse_to_fine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dense/stereo/stereo_dumps.h"
#include "dense/stereo/testing/stereo_test_pair.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"

namespace orb {
namespace coarse_to_fine_test {

typed_image<float> filled(std::size_t w, std::size_t h, float value) {
    typed_image<float> image(w, h, 1);
    std::fill(image.data, image.data + w * h, value);
    return image;
}

TEST(CoarseToFine, CountsLevelsFromTheDisparityCount) {
    const int cases[][2] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {256, 5}, {257, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(pyramidLevelCount(c[0]), c[1]) << c[0];
    }
}

TEST(CoarseToFine, HalvesImagesRoundingUp) {
    typed_image<unsigned char> grey(1001, 751, 1);
    std::fill(grey.data, grey.data + 1001 * 751, 77);
    Image level(grey);
    const std::size_t sizes[][2] = {{501, 376}, {251, 188}, {126, 94}, {63, 47}};
    for (const auto& s : sizes) {
        level = halveImage(level, 3);
        ASSERT_EQ(level.width, s[0]);
        ASSERT_EQ(level.height, s[1]);
        // A constant image stays constant, border included (weights are renormalised).
        const typed_image<unsigned char> view(level);
        EXPECT_EQ(view.at(0, 0, 0), 77);
        EXPECT_EQ(view.at(s[0] - 1, s[1] - 1, 0), 77);
    }
    EXPECT_TRUE(halveImage(Image(typed_image<unsigned short>(4, 4, 1)), 3).empty());
    typed_image<float> ramp(3, 1, 1);
    ramp.data[0] = 1.0f;
    ramp.data[1] = 3.0f;
    ramp.data[2] = 8.0f;
    const typed_image<float> box(halveImageBox(Image(ramp)));
    ASSERT_EQ(box.width, 2u);
    EXPECT_EQ(box.data[0], 2.0f);
    EXPECT_EQ(box.data[1], 8.0f);
}

TEST(CoarseToFine, RangesAroundTheNeighbourhoodMedian) {
    // A valid centre 20 with 18 and 22 in its window: median 20, [max(4, 15), min(36, 26)) =
    // [15, 26) rounded outward to [12, 28); doubled: [24, 56).
    typed_image<float> d = filled(40, 40, kStereoInvalid);
    d.at(20, 20, 0) = 20.0f;
    d.at(18, 20, 0) = 18.9f;  // truncated to 18
    d.at(22, 22, 0) = 22.0f;
    typed_image<std::int32_t> lo, hi;
    disparityRanges(d, lo, hi);
    EXPECT_EQ(lo.at(20, 20, 0), 12);
    EXPECT_EQ(hi.at(20, 20, 0), 28);
    // An invalid pixel far from every valid one (outside 31 x 31) gets no range.
    EXPECT_EQ(lo.at(0, 39, 0), kStereoNoRange);
    EXPECT_EQ(hi.at(0, 39, 0), kStereoNoRange);
    // An invalid pixel within 15 of them uses the wider spread: median 20, [-12, 52) narrowed
    // to [15, 26), then [12, 28).
    EXPECT_EQ(lo.at(5, 20, 0), 12);
    upsampleRange(lo, 80, 80);
    upsampleRange(hi, 80, 80);
    EXPECT_EQ(lo.at(40, 41, 0), 24);
    EXPECT_EQ(hi.at(41, 40, 0), 56);
    EXPECT_EQ(lo.at(1, 79, 0), kStereoNoRange);
}

TEST(CoarseToFine, RoundsNegativeRangesOutward) {
    typed_image<float> d = filled(3, 1, -5.0f);
    typed_image<std::int32_t> lo, hi;
    disparityRanges(d, lo, hi);
    // median -5: [max(-21, -8), min(11, -1)) = [-8, -1) -> floor -8, ceil 0.
    EXPECT_EQ(lo.data[1], -8);
    EXPECT_EQ(hi.data[1], 0);
}

TEST(CoarseToFine, LeftRightCheckKeepsAgreeingPixelsOnly) {
    struct Case {
        float right;
        bool kept;
    };
    for (const Case& c : {Case{-10.4f, true}, Case{-11.2f, false}, Case{kStereoInvalid, false}}) {
        typed_image<float> L = filled(100, 1, kStereoInvalid);
        typed_image<float> R = filled(100, 1, kStereoInvalid);
        L.data[50] = 10.0f;
        R.data[40] = c.right;
        leftRightCheck(L, R);
        EXPECT_EQ(L.data[50] == 10.0f, c.kept) << c.right;
        if (c.right != kStereoInvalid) {
            // The right pixel is checked against the left row as it was before the check.
            EXPECT_EQ(R.data[40] == c.right, c.kept) << c.right;
        }
    }
}

// Each side is judged against the other side as it was before the check, even where the partner
// itself falls. Row 0: left 10 (d = 4) points at right 6, which disagrees (-6), so left 10 goes;
// right 7 (-3.5) points back at left 10 and agrees with its 4, so right 7 stays although left 10
// is gone. Row 1, the mirror: left 11 (d = 4) agrees with right 7 (-3.5), whose own partner, left
// 10 (d = 6), disagrees, so right 7 goes and left 11 stays.
TEST(CoarseToFine, LeftRightCheckJudgesBothSidesBeforeEitherChanges) {
    typed_image<float> L = filled(16, 2, kStereoInvalid);
    typed_image<float> R = filled(16, 2, kStereoInvalid);
    L.at(10, 0, 0) = 4.0f;
    R.at(6, 0, 0) = -6.0f;
    R.at(7, 0, 0) = -3.5f;
    L.at(11, 1, 0) = 4.0f;
    L.at(10, 1, 0) = 6.0f;
    R.at(7, 1, 0) = -3.5f;
    leftRightCheck(L, R);
    struct Expect {
        const char* what;
        float got;
        float kept;
    };
    const Expect expected[] = {
        {"row 0, left 10 against a disagreeing right 6", L.at(10, 0, 0), kStereoInvalid},
        {"row 0, right 6 pointing at an empty left 12", R.at(6, 0, 0), kStereoInvalid},
        {"row 0, right 7 agreeing with the removed left 10", R.at(7, 0, 0), -3.5f},
        {"row 1, left 11 agreeing with the removed right 7", L.at(11, 1, 0), 4.0f},
        {"row 1, left 10 pointing at an empty right 4", L.at(10, 1, 0), kStereoInvalid},
        {"row 1, right 7 against a disagreeing left 10", R.at(7, 1, 0), kStereoInvalid},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(e.got, e.kept) << e.what;
    }
    // Nothing else is valid.
    int valid = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        valid += (L.data[i] != kStereoInvalid) + (R.data[i] != kStereoInvalid);
    }
    EXPECT_EQ(valid, 2);
}

TEST(CoarseToFine, CoarseRightCheckComparesWithTheHalfResolutionMatch) {
    struct Case {
        float coarse;
        bool kept;
    };
    for (const Case& c : {Case{-5.0f, true}, Case{-8.0f, true}, Case{-9.0f, false}}) {
        typed_image<float> L = filled(100, 2, kStereoInvalid);
        typed_image<float> K = filled(50, 1, kStereoInvalid);
        L.at(50, 1, 0) = 10.0f;
        L.at(5, 0, 0) = 10.0f;  // its match lies left of the image
        K.at(20, 0, 0) = c.coarse;
        coarseRightCheck(L, K);
        EXPECT_EQ(L.at(50, 1, 0) == 10.0f, c.kept) << c.coarse;
        EXPECT_EQ(L.at(5, 0, 0), kStereoInvalid);
    }
}

TEST(CoarseToFine, FindsTheLayersOfATexturedPair) {
    const auto pair = testing::makeStereoTestPair(240, 120, 1, 14, 37, 71);
    StereoMatcherParams p;
    p.disp_min = 0;
    p.disp_num = 64;  // three levels
    p.p1 = 10;
    p.p2 = 120;
    p.sg_paths = 8;
    p.census_width = p.census_height = 5;
    StereoMatcherState state;
    typed_image<float> left, right, auxLeft, auxRight;
    testing::LogCapture log;
    ASSERT_TRUE(estimateDisparityPyramid(state, Image(pair.left), Image(pair.right), left, right,
                                         auxLeft, auxRight, false, p, [](double) {}));
    EXPECT_NE(log.out().find("[CPU] estimating 60x30x16x8u disparity, offset 0\n"
                             "[CPU] estimating 120x60x32x8u disparity, offset 0\n"
                             "[CPU] estimating 240x120x64x8u disparity, offset 0\n"),
              std::string::npos)
        << log.out();
    EXPECT_GE(testing::shareCorrect(left, pair, 8), 0.9);
    EXPECT_TRUE(right.empty()) << "a one-sided run leaves the caller's right image alone";
    EXPECT_EQ(state.timings.samples, 0);

    typed_image<float> twoLeft, twoRight;
    ASSERT_TRUE(estimateDisparityPyramidPair(state, Image(pair.left), Image(pair.right), twoLeft,
                                             twoRight, true, p, [](double) {}));
    ASSERT_EQ(twoRight.width, 240u);
    // Right disparities are the negated left ones at the matching pixels.
    int agree = 0, valid = 0;
    for (int y = 10; y < 110; ++y) {
        for (int x = 60; x < 230; ++x) {
            const float d = twoLeft.at(x, y, 0);
            if (d == kStereoInvalid) {
                continue;
            }
            ++valid;
            const int xr = x - static_cast<int>(std::floor(d + 0.5f));
            const float e = twoRight.at(xr, y, 0);
            // Speckle removal after the check may have dropped the right partner.
            agree += e == kStereoInvalid || std::abs(e + d) <= 1.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(agree, valid) << "the final left-right check leaves only agreeing pairs";
    EXPECT_GT(valid, 100 * 170 * 8 / 10);
}

TEST(CoarseToFine, DumpsEveryLevelUnderItsPrefix) {
    ScratchDirectory dir;
    const auto pair = testing::makeStereoTestPair(64, 40, 1, 6, 6, 72);
    StereoMatcherParams p;
    p.disp_num = 32;  // two levels
    p.p1 = 10;
    p.p2 = 120;
    p.sg_paths = 4;
    p.census_width = p.census_height = 5;
    p.dump = true;
    p.dump_prefix = dir.path() + "/pair_";
    StereoMatcherState state;
    typed_image<float> left;
    testing::LogCapture quiet;
    ASSERT_TRUE(estimateDisparityPyramidLeft(state, Image(pair.left), Image(pair.right), left, p,
                                             [](double) {}));
    const char* expected[] = {"pair_l0_l.png",        "pair_l0_d_l_raw.png",  "pair_l0_r.png",
                              "pair_l0_d_r_raw.png",  "pair_l0_d_l.png",      "pair_l0_d_r.png",
                              "pair_l0_d_l_fp32.tif", "pair_l0_d_r_fp32.tif", "pair_l1_l.png",
                              "pair_l1_l_min.png",    "pair_l1_l_max.png",    "pair_l1_d_l.png",
                              "pair_l1_d_l_fp32.tif", "pair_l1_d_l_raw.png",  "pair_l1_r.png"};
    for (const char* name : expected) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    // Level 0 searches the global range (no range files); the finest level of a one-sided run
    // has no right disparity.
    for (const char* name : {"pair_l0_l_min.png", "pair_l1_d_r.png", "pair_l1_r_min.png"}) {
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              15);
}

TEST(CoarseToFine, RefusesOtherSampleTypes) {
    typed_image<unsigned short> wide(40, 40, 1);
    wide.clear();
    StereoMatcherParams p;
    p.disp_num = 32;
    StereoMatcherState state;
    typed_image<float> left;
    try {
        (void)estimateDisparityPyramidLeft(state, Image(wide), Image(wide), left, p, [](double) {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type");
    }
}

}  // namespace coarse_to_fine_test
}  // namespace orb
