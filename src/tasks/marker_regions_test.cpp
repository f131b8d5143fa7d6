/*
 * Checks findDarkBlobs against a slower route to the same answer. scene draws a repeatable image,
 * throughLabels thresholds it and derives the dark regions from a full label image, and the test
 * compares both lists record by record. Both routes share the threshold and the ellipse fit, so a
 * difference points to the way regions are joined, ordered or summed.
 */
#include "tasks/marker_regions.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/processing/box_filter.h"

namespace orb {
namespace marker_regions_test {

// The blob stage by the general route: the labelled regions of the thresholded image, every
// light one dropped. findDarkBlobs joins runs instead of labelling pixels; it must list the same
// regions in the same order with the same moments.
std::vector<MarkerRegion> throughLabels(const typed_image<unsigned char>& grey, int window,
                                        bool inverted) {
    const size_t w = grey.width, h = grey.height;
    std::vector<unsigned char> source(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            // Reads the first channel alone, as findDarkBlobs does, and packs it so that the
            // stride is w.
            const unsigned char g = grey.at(x, y, 0);
            source[y * w + x] = inverted ? static_cast<unsigned char>(255 - g) : g;
        }
    }
    std::vector<unsigned char> binary(w * h, 255);
    adaptiveThresholdMeanU8(source.data(), w, binary.data(), w, w, h, window, kBlobDarkOffset);
    std::vector<int> labels(w * h);
    const int count = labelComponents(binary.data(), w, labels.data(), w, h);
    std::vector<MarkerRegion> dark;
    for (MarkerRegion& r : regionMoments(binary.data(), w, labels.data(), w, h, count)) {
        // Labelling numbers light and dark regions in one sequence; dropping the light ones keeps
        // the dark ones in scan order, which is the order expected of findDarkBlobs.
        if (!r.light) {
            fitBlobEllipse(r);
            dark.push_back(r);
        }
    }
    return dark;
}

// Noise, dark discs, and shapes whose arms meet only rows below their tops (a U, a W and a
// comb), so regions started apart are joined late, at an image edge too.
typed_image<unsigned char> scene(size_t w, size_t h, int channels, unsigned seed) {
    // Seeded by the caller, so repeated runs of one build see the same noise.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 6);
    typed_image<unsigned char> grey(w, h, channels);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            double v = 180 + noise(random);
            // Offsets from the middle of a 40 x 40 tile: discs of radius 8 repeat at (20, 20),
            // (60, 20) and so on.
            const double dx = static_cast<double>(x % 40) - 20,
                         dy = static_cast<double>(y % 40) - 20;
            if (dx * dx + dy * dy < 64) {
                v = 40;
            }
            // The arms cover columns 3..5 and 14..16 from row 0 and are bridged only in rows
            // 25..29, so they start as two regions and merge late.
            const bool uArms = (x >= 3 && x < 6) || (x >= 14 && x < 17);
            if (y < 30 && (uArms || (y >= 25 && x >= 3 && x < 17))) {
                v = 30;
            }
            // Teeth on every third column near the right edge, joined by the last three rows. At w
            // = 160 they stand at 141, 144, ... 159, the last one on the border. For w below 20
            // the subtraction wraps to a huge value and no tooth is drawn.
            const bool comb = x + 1 >= w - 20 && x % 3 == 0;
            if (comb || (x + 1 >= w - 20 && y + 3 >= h)) {
                v = 30;
            }
            for (int c = 0; c < channels; ++c) {
                grey.at(x, y, c) = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return grey;
}

TEST(FindDarkBlobs, ListsTheDarkRegionsOfTheLabelsInTheirOrderWithTheirMoments) {
    struct Case {
        size_t w, h;
        int channels;
        bool inverted;
        int window;
    };
    // The cases cover several channels, inversion, and images one pixel wide or high, which are
    // smaller than their window of 3.
    const Case cases[] = {{160, 120, 1, false, 15},
                          {97, 61, 3, false, 9},
                          {160, 120, 1, true, 15},
                          {1, 50, 1, false, 3},
                          {50, 1, 1, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " channels " << c.channels
                                          << (c.inverted ? " inverted" : ""));
        const typed_image<unsigned char> grey = scene(c.w, c.h, c.channels, 11);
        std::vector<unsigned char> thresholded;
        const std::vector<MarkerRegion> ours =
            findDarkBlobs(grey, c.window, c.inverted, &thresholded);
        const std::vector<MarkerRegion> expected = throughLabels(grey, c.window, c.inverted);
        // Fatal on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(ours.size(), expected.size());
        EXPECT_EQ(thresholded.size(), c.w * c.h);
        for (size_t k = 0; k < ours.size(); ++k) {
            const MarkerRegion &a = ours[k], &b = expected[k];
            ASSERT_EQ(a.count, b.count) << k;
            // Exact comparison is intended: the sums are whole numbers small enough for a double,
            // so adding by run or by pixel must agree to the last bit, and so must the values
            // computed from them.
            EXPECT_EQ(a.sumX, b.sumX) << k;
            EXPECT_EQ(a.sumXX, b.sumXX) << k;
            EXPECT_EQ(a.sumY, b.sumY) << k;
            EXPECT_EQ(a.sumYY, b.sumYY) << k;
            EXPECT_EQ(a.sumXY, b.sumXY) << k;
            EXPECT_EQ(a.meanX, b.meanX) << k;
            EXPECT_EQ(a.meanY, b.meanY) << k;
            EXPECT_EQ(a.minX, b.minX) << k;
            EXPECT_EQ(a.maxX, b.maxX) << k;
            EXPECT_EQ(a.minY, b.minY) << k;
            EXPECT_EQ(a.maxY, b.maxY) << k;
            EXPECT_EQ(a.a, b.a) << k;
            EXPECT_EQ(a.b, b.b) << k;
            EXPECT_EQ(a.keep, b.keep) << k;
            EXPECT_FALSE(a.light);
        }
    }
}

}  // namespace marker_regions_test
}  // namespace orb
