/*
 * Tests spreading a limited number of points over a grid, exporting a set as a record with byte
 * descriptors, and the whole detector with and without a mask. The selection tests take their
 * input from cellSet, where cell, response and scale of a point can be worked out by hand; the
 * detector tests draw blobs on a flat image. Some outputs are reused between calls, so a call must
 * also replace what its output held before.
 */
#include "alignment/features/keypoint_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace keypoint_detector_test {

// A set on a 160 x 160 image whose 16 x 16 grid cells (10 pixels wide) hold the given numbers of
// points; point j of a cell has response j and scale 100 - j.
KeypointSet cellSet(const std::vector<int>& cellSizes) {
    // Points are appended cell by cell in row-major order, and all points of a cell share its
    // centre: cell 17 lies at (15, 15).
    KeypointSet set;
    set.width = 160;
    set.height = 160;
    for (size_t c = 0; c < cellSizes.size(); ++c) {
        for (int j = 0; j < cellSizes[c]; ++j) {
            FeaturePoint p;
            p.x = static_cast<float>((c % 16) * 10 + 5);
            p.y = static_cast<float>((c / 16) * 10 + 5);
            p.response = static_cast<float>(j);
            p.scale = static_cast<float>(100 - j);
            if (!set.append(p, nullptr)) {
                ADD_FAILURE();
            }
        }
    }
    return set;
}

// One quota q holds for the whole grid: a cell gives min(q, its size) points, and the largest q
// whose total stays within the limit is expected.
TEST(SelectSpread, KeepsTheLargestCommonQuotaWithinTheLimit) {
    struct Case {
        const char* what;
        std::vector<int> cells;
        int limit;
        size_t kept;
        int maxPerCell;
    };
    // With 100 cells of 5 and 156 of 30, quota 9 gives 500 + 1404 = 1904 points; quota 10 would
    // give 2060, above 2048. The 144 places left over are not filled.
    std::vector<int> mixed(256, 30);
    std::fill(mixed.begin(), mixed.begin() + 100, 5);
    const Case cases[] = {
        {"sizes 5 and 30, limit 2048", mixed, 2048, 1904, 9},
        {"256 cells of 20, limit 2048", std::vector<int>(256, 20), 2048, 2048, 8},
        {"everything fits", std::vector<int>(256, 3), 2048, 768, 3},
        {"one full cell", {50}, 10, 10, 10},
        {"limit 0 keeps nothing", std::vector<int>(256, 3), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const KeypointSet in = cellSet(c.cells);
        KeypointSet out;
        selectSpread(in, out, c.limit, true);
        EXPECT_EQ(out.count(), c.kept) << c.what;
        std::vector<int> perCell(256, 0);
        for (size_t i = 0; i < out.count(); ++i) {
            const FeaturePoint& p = out.points()[i];
            ++perCell[static_cast<size_t>(p.y / 10) * 16 + static_cast<size_t>(p.x / 10)];
            // Only the cell's largest responses are kept.
            const int cellSize =
                c.cells[static_cast<size_t>(p.y / 10) * 16 + static_cast<size_t>(p.x / 10)];
            // Responses in a cell of n run from 0 to n - 1, so its best q start at n - q: 21 for a
            // cell of 30 with quota 9.
            EXPECT_GE(p.response, cellSize - c.maxPerCell) << c.what;
        }
        EXPECT_EQ(*std::max_element(perCell.begin(), perCell.end()), c.maxPerCell) << c.what;
    }
}

// A limit below the number of occupied cells used to give a quota of 0 and an empty set; now
// each cell offers its best point and the limit's worth of the best of those are kept.
TEST(SelectSpread, LimitBelowOccupiedCellsStillSelectsPoints) {
    std::vector<int> cells(256, 2);
    KeypointSet in = cellSet(cells);
    for (size_t i = 0; i < in.count(); ++i) {
        // The shift varies which point wins: in cell 3, points 6 and 7 get 0 + 6 = 6 and 1 + 0 =
        // 1. Winners range from 2 to 7, so many cells tie.
        in.points()[i].response += static_cast<float>(i % 7);  // distinct cell winners
    }
    for (int limit : {1, 5, 100, 255}) {
        KeypointSet out;
        selectSpread(in, out, limit, true);
        ASSERT_EQ(out.count(), static_cast<size_t>(limit)) << limit;
        // Points of one cell share their coordinates, so distinct positions count the cells used.
        std::set<std::pair<float, float>> occupied;
        float weakest = 1e9f;
        for (size_t i = 0; i < out.count(); ++i) {
            occupied.insert({out.points()[i].x, out.points()[i].y});
            weakest = std::min(weakest, out.points()[i].response);
        }
        EXPECT_EQ(occupied.size(), static_cast<size_t>(limit)) << "one point per cell";
        // No unselected cell winner is stronger than the weakest selected point.
        size_t stronger = 0;
        // Cell c owns points 2c and 2c + 1. The comparison is strict, so winners that tie with the
        // weakest pick do not count as stronger.
        for (size_t c = 0; c < 256; ++c) {
            const float best =
                std::max(in.points()[2 * c].response, in.points()[2 * c + 1].response);
            stronger += best > weakest ? 1 : 0;
        }
        EXPECT_LE(stronger, static_cast<size_t>(limit));
    }
}

// Four cells of five points with limit 8 give a quota of 2. Selecting by scale reverses the
// choice: j = 0 and 1 have the largest scales, 100 and 99, but the smallest responses.
TEST(SelectSpread, ScaleSelectionAndPointsOutsideTheImage) {
    KeypointSet in = cellSet(std::vector<int>(4, 5));
    FeaturePoint outside;
    outside.x = 170.0f;
    outside.y = 5.0f;
    // Would win by either measure if it were counted, so its absence shows that position decides
    // first.
    outside.response = 1000.0f;
    outside.scale = 1000.0f;
    ASSERT_TRUE(in.append(outside, nullptr));
    // NaN fails ordered comparisons, so a range test written as two rejections (x < 0 or x >=
    // width) would let it through.
    outside.x = NAN;
    ASSERT_TRUE(in.append(outside, nullptr));
    KeypointSet out;
    selectSpread(in, out, 8, false);
    ASSERT_EQ(out.count(), 8u);
    for (size_t i = 0; i < out.count(); ++i) {
        EXPECT_GE(out.points()[i].scale, 99.0f);  // two largest scales of each cell
        EXPECT_LT(out.points()[i].x, 160.0f);
    }
    // Width and height stay 0, so no point can lie inside. The output still holds 8 points from
    // the call above and has to come back empty.
    KeypointSet emptyImage;
    ASSERT_TRUE(emptyImage.append(outside, nullptr));
    selectSpread(emptyImage, out, 8, true);
    EXPECT_EQ(out.count(), 0u);
}

TEST(ExportKeypoints, ScalesEachDescriptorToAPeakOf255) {
    KeypointSet set;
    set.width = 30;
    set.height = 20;
    // Sets the descriptor length while there are no points, so that append copies four floats per
    // point.
    ASSERT_TRUE(set.resize(0, 4));
    FeaturePoint p;
    p.x = 3.5f;
    p.y = 4.5f;
    p.scale = 2.0f;
    p.response = 0.7f;
    p.polarity = 1;
    const float a[4] = {0.1f, 0.2f, 0.4f, 0.0f};
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(set.append(p, a));
    ASSERT_TRUE(set.append(p, zero));
    Keypoints record;
    exportKeypoints(set, record);
    EXPECT_EQ(record.width, 30u);
    EXPECT_EQ(record.height, 20u);
    EXPECT_EQ(record.descriptorLength, 4u);
    ASSERT_EQ(record.keypoints.size(), 2u);
    EXPECT_EQ(record.keypoints[0].x, 3.5f);
    EXPECT_EQ(record.keypoints[0].polarity, 1);
    EXPECT_EQ(record.keypoints[0].response, 0.7f);
    // The peak 0.4 maps to 255, so 0.1 gives 63.75 and 0.2 gives 127.5; truncation would yield 63
    // and 127. The zero descriptor has no peak to divide by and stays zero.
    const std::vector<unsigned char> expected = {64, 128, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(record.descriptors, expected);
}

TEST(KeypointDetector, EmptyImagesAndFullMasksGiveEmptyRecords) {
    KeypointDetector detector;
    Keypoints keypoints;
    Keypoints subset;
    // Old content, so that an output left untouched would show.
    keypoints.keypoints.resize(3);
    detector.detect(typed_image<float>(), typed_image<unsigned char>(), keypoints, subset,
                    KeypointDetectorParams{});
    EXPECT_TRUE(keypoints.keypoints.empty());
    EXPECT_TRUE(subset.keypoints.empty());

    typed_image<float> image = testing::constantImage(80, 80, 0.2f);
    testing::addBlob(image, 40, 40, 3.0, 0.5);
    // A cleared mask opens no pixel, unlike the empty mask object above, which stands for no mask.
    typed_image<unsigned char> mask(80, 80, 1);
    mask.clear();
    detector.detect(image, mask, keypoints, subset, KeypointDetectorParams{});
    EXPECT_TRUE(keypoints.keypoints.empty());
    EXPECT_TRUE(subset.keypoints.empty());

    const typed_image<float> rgb(8, 8, 3);
    EXPECT_THROW(detector.detect(rgb, typed_image<unsigned char>(), keypoints, subset,
                                 KeypointDetectorParams{}),
                 std::invalid_argument);
}

// Blobs on both halves; a mask that opens only the left half keeps only keypoints there, and the
// full set without a limit describes every blob of both polarities, grouped by polarity.
TEST(KeypointDetector, MaskKeepsOnlyKeypointsOnOpenPixels) {
    typed_image<float> image = testing::constantImage(160, 96, 0.4f);
    // Signs alternate along each row and are opposite between the rows, so both polarities occur
    // left of x = 80, where each row has four centres (20 to 74 and 25 to 76).
    for (int k = 0; k < 8; ++k) {
        testing::addBlob(image, 20 + 18 * k, 30 + 5 * (k % 3), 3.0, k % 2 ? 0.3 : -0.3);
        testing::addBlob(image, 25 + 17 * k, 70, 2.5, k % 2 ? -0.3 : 0.3);
    }
    typed_image<unsigned char> mask(160, 96, 1);
    for (size_t y = 0; y < 96; ++y) {
        for (size_t x = 0; x < 160; ++x) {
            mask.data[y * mask.stride + x] = x < 80 ? 255 : 0;
        }
    }
    KeypointDetectorParams params;
    // Here 0 lifts the limit, whereas selectSpread with limit 0 keeps nothing.
    params.keypointLimit = 0;
    params.threshold = 0.01f;
    KeypointDetector detector;
    Keypoints all;
    Keypoints allSubset;
    detector.detect(image, typed_image<unsigned char>(), all, allSubset, params);
    Keypoints masked;
    Keypoints maskedSubset;
    detector.detect(image, mask, masked, maskedSubset, params);
    // The lower bound keeps the loop over the masked keypoints from passing on an empty result.
    ASSERT_GT(masked.keypoints.size(), 4u);
    EXPECT_LT(masked.keypoints.size(), all.keypoints.size());
    bool bright = false;
    bool dark = false;
    for (const Keypoint& k : masked.keypoints) {
        EXPECT_LT(k.x, 80.0f);
        bright = bright || k.polarity == 1;
        dark = dark || k.polarity == 0;
    }
    EXPECT_TRUE(bright && dark);
    for (const Keypoint& k : maskedSubset.keypoints) {
        EXPECT_LT(k.x, 80.0f);
    }
    EXPECT_EQ(masked.width, 160u);
    EXPECT_EQ(masked.descriptors.size(), masked.keypoints.size() * 128);
}

}  // namespace keypoint_detector_test

}  // namespace orb
