// The colour comparison of the texturing tests (testing/colour_comparison.h): which pixels it
// compares and how it counts them, each rule just either side of its limit.

#include "texture/testing/colour_comparison.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orb {
namespace colour_comparison_test {

using testing::ColourComparison;
using testing::ColourComparisonOptions;
using testing::compareColours;
using testing::comparisonMask;

// A depth image of w x h whose columns below `split` lie at `left` and the others at `right`.
typed_image<float> twoLevels(std::size_t w, std::size_t h, std::size_t split, float left,
                             float right) {
    typed_image<float> depth(w, h, 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            depth.at(x, y, 0) = x < split ? left : right;
        }
    }
    return depth;
}

std::vector<bool> maskRow(const typed_image<unsigned char>& mask, std::size_t y) {
    std::vector<bool> row;
    for (std::size_t x = 0; x < mask.width; ++x) {
        row.push_back(mask.at(x, y, 0) != 0);
    }
    return row;
}

TEST(ColourComparison, PixelsWithinTheMarginOfADepthStepAreLeftOut) {
    // The step lies between columns 9 and 10, both edge pixels; with a margin of 2 columns 7 to
    // 12 are left out, 6 and 13 compared.
    ColourComparisonOptions options;
    options.edgeMargin = 2;
    const typed_image<unsigned char> mask =
        comparisonMask(twoLevels(20, 12, 10, 10.0f, 20.0f), options);
    const std::vector<bool> row = maskRow(mask, 6);
    for (std::size_t x = 0; x < 20; ++x) {
        EXPECT_EQ(row[x], x < 7 || x > 12) << "column " << x;
    }
    // Rows are treated alike: no edge runs along them, so every row is the same, the image
    // border included.
    EXPECT_EQ(maskRow(mask, 0), row);
    EXPECT_EQ(maskRow(mask, 11), row);
    // Margin 0 leaves out the two edge pixels only.
    options.edgeMargin = 0;
    const std::vector<bool> thin =
        maskRow(comparisonMask(twoLevels(20, 12, 10, 10.0f, 20.0f), options), 3);
    for (std::size_t x = 0; x < 20; ++x) {
        EXPECT_EQ(thin[x], x != 9 && x != 10) << "column " << x;
    }
}

TEST(ColourComparison, DepthStepJustAtTheLimitIsNoEdge) {
    // 8 and 10 differ by exactly 0.25 of the nearer depth: no edge; 8 and 10.25 by more. The
    // nearer depth is the measure: 6.5 is within 0.25 of it from 8, 6.25 is not.
    ColourComparisonOptions options;
    options.depthStep = 0.25;
    options.edgeMargin = 1;
    const struct {
        float right;
        bool edge;
    } cases[] = {{10.0f, false}, {10.25f, true}, {6.5f, false}, {6.25f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.right);
        const typed_image<unsigned char> mask =
            comparisonMask(twoLevels(8, 4, 4, 8.0f, c.right), options);
        for (std::size_t x = 2; x < 6; ++x) {
            EXPECT_EQ(mask.at(x, 1, 0) == 0, c.edge) << "column " << x;
        }
        EXPECT_NE(mask.at(0, 1, 0), 0);
    }
}

TEST(ColourComparison, PixelsNextToUncoveredOnesAreLeftOut) {
    // Column 3 has no surface, so columns 2 and 4 border it: those three and their neighbours
    // within the margin of 1 are left out.
    ColourComparisonOptions options;
    options.edgeMargin = 1;
    typed_image<float> depth = twoLevels(9, 3, 0, 5.0f, 5.0f);
    for (std::size_t y = 0; y < 3; ++y) {
        depth.at(3, y, 0) = 0;
    }
    const std::vector<bool> row = maskRow(comparisonMask(depth, options), 1);
    for (std::size_t x = 0; x < 9; ++x) {
        EXPECT_EQ(row[x], x < 1 || x > 5) << "column " << x;
    }
}

TEST(ColourComparison, CountsDifferencesOnMaskedPixelsOnly) {
    // Photo black; render values 0.25 (just within the tolerance), 0.2501 (just outside) and
    // 0.1 in channel 0 of three compared pixels; a fourth pixel, far off, is masked out.
    typed_image<float> render(4, 1, 3);
    typed_image<unsigned char> photo(4, 1, 3);
    typed_image<unsigned char> mask(4, 1, 1);
    const float red[4] = {0.25f, 0.2501f, 0.1f, 1.0f};
    for (std::size_t x = 0; x < 4; ++x) {
        for (int c = 0; c < 3; ++c) {
            photo.at(x, 0, c) = 0;
            render.at(x, 0, c) = c == 0 ? red[x] : 0.0f;
        }
        mask.at(x, 0, 0) = x < 3 ? 255 : 0;
    }
    const ColourComparison result = compareColours(render, photo, mask, 0.25);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.pixels, 3u);
    EXPECT_FLOAT_EQ(result.median[0], 0.25f);
    EXPECT_EQ(result.median[1], 0.0);
    EXPECT_DOUBLE_EQ(result.withinShare, 2.0 / 3.0);
    // 8-bit photo values count as value / 255.
    photo.at(1, 0, 0) = 255;
    render.at(1, 0, 0) = 1.0f;
    EXPECT_DOUBLE_EQ(compareColours(render, photo, mask, 0.25).withinShare, 1.0);
}

TEST(ColourComparison, RefusesImagesOfDifferentSizes) {
    const typed_image<float> render(4, 2, 3);
    const typed_image<unsigned char> photo(4, 3, 3), mask(4, 2, 1), grey(4, 2, 1);
    EXPECT_FALSE(compareColours(render, photo, mask, 0.1).ok());
    EXPECT_FALSE(compareColours(render, grey, mask, 0.1).ok());
}

}  // namespace colour_comparison_test
}  // namespace orb
