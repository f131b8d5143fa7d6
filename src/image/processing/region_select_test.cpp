/*
 * Checks region selection and the pixel helpers around it on small synthetic images whose expected
 * result is either written out or recomputed by a second method. makeImage turns a colour function
 * such as scene into an image, SelTools divides it into labelled regions, and click or paint calls
 * set per-region flags that outline() turns into polygon rings. fillRings rasterises those rings
 * again so that they can be compared pixel by pixel, while floodReference yields the area a click
 * should reach. Several cases also pin down when the changed flag is raised by a selection call
 * and lowered by an outline call.
 */
#include "image/processing/region_select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "image/processing/testing/flood_test_support.h"

namespace orb {
namespace region_select_test {

// The value callback is a plain function pointer, so a lambda passed here must not capture
// anything.
typed_image<unsigned char> makeImage(size_t width, size_t height, int channels,
                                     unsigned char (*value)(size_t, size_t, int)) {
    typed_image<unsigned char> image(width, height, channels);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = value(x, y, c);
            }
        }
    }
    return image;
}

// Two discs of different colours on a textured ground, so that regions of several sizes exist.
unsigned char scene(size_t x, size_t y, int c) {
    // The double constants convert the unsigned coordinates before the subtraction, so pixels left
    // of or above a centre give negative differences instead of wrapping around.
    const double d1 = std::hypot(x - 14.0, y - 12.0), d2 = std::hypot(x - 36.0, y - 22.0);
    if (d1 < 8) {
        return static_cast<unsigned char>(200 - 10 * c);
    }
    if (d2 < 6) {
        // Channel 1 of this disc is 60 + 40 = 100, which lies inside the ground's range, so in
        // colour images the other channels have to tell the two apart.
        return static_cast<unsigned char>(60 + 40 * c);
    }
    // The remainder keeps the ground within 100 to 110, so two ground pixels differ by at most 10
    // in a channel, while the first disc is at least 90 away in channel 0.
    return static_cast<unsigned char>(100 + (x * 3 + y * 5 + c * 7) % 11);
}

std::vector<unsigned char> fillRings(const PolygonRings& rings, int width, int height) {
    // The mask starts at zero, so pixels that no ring covers stay 0; covered pixels are expected
    // to come out as 255.
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height);
    fillPolygons(rings, mask.data(), static_cast<size_t>(width), width, height, 0);
    return mask;
}

// The 4-connected area below `tolerance` around (x, y).
std::vector<unsigned char> floodReference(const std::vector<unsigned char>& distances, int width,
                                          int height, int x, int y, int tolerance) {
    return floodArea(width, height, x, y, [&](size_t i) { return distances[i] < tolerance; });
}

TEST(SelTools, ConstantImageIsOneRegionThatAClickSelectsWhole) {
    SelTools tool;
    EXPECT_EQ(tool.tolerance, 16);
    const auto image =
        makeImage(20, 15, 3, [](size_t, size_t, int) -> unsigned char { return 77; });
    ASSERT_TRUE(tool.setImage(image));
    EXPECT_EQ(tool.regionCount, 1u);
    EXPECT_EQ(tool.image.data, image.data);  // shares the pixels
    ASSERT_TRUE(tool.selectAt(3, 4));
    PolygonRings rings;
    ASSERT_TRUE(tool.outline(rings));
    ASSERT_EQ(rings.size(), 1u);
    // The ring has one point per pixel edge of the border, 20 + 20 + 15 + 15 = 70, so straight
    // runs are not merged into four corners.
    EXPECT_EQ(rings[0].size(), 2u * 20 + 2u * 15);

    // A paint stroke anywhere selects the same single region.
    SelTools paint;
    ASSERT_TRUE(paint.setImage(image));
    ASSERT_TRUE(paint.addRegionAt(19, 14));
    ASSERT_TRUE(paint.outline(rings));
    EXPECT_EQ(fillRings(rings, 20, 15), std::vector<unsigned char>(300, 255));
}

TEST(SelTools, WandSelectsExactlyTheRegionsItsAreaTouches) {
    const int width = 50, height = 34;
    for (int channels : {1, 3}) {
        const auto image = makeImage(width, height, channels, scene);
        SelTools tool;
        ASSERT_TRUE(tool.setImage(image));
        // Two discs on an even ground would make three regions, so a higher count shows that the
        // texture has split the ground as well.
        ASSERT_GT(tool.regionCount, 3u);
        struct Click {
            int x, y, tolerance;
        };
        // The clicks cover both discs, a small tolerance inside the texture and a wide one. At
        // (20, 30) channel 0 is 100 + 210 % 11 = 101, so tolerance 40 takes in the whole ground
        // but stops at the second disc, whose 60 is 41 away.
        for (const Click& click :
             {Click{14, 12, 16}, Click{36, 22, 1}, Click{2, 30, 5}, Click{20, 30, 40}}) {
            // Each click starts from an empty selection, because the check below also fails on
            // flags left over from an earlier one.
            ASSERT_TRUE(tool.clearSelection());
            tool.tolerance = click.tolerance;
            ASSERT_TRUE(tool.selectAt(click.x, click.y));

            // Independent oracle: breadth-first area below the tolerance, then its regions.
            std::vector<unsigned char> distances(static_cast<size_t>(width) * height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    int d = 0;
                    for (int c = 0; c < channels; ++c) {
                        d = std::max(d,
                                     std::abs(image.at(x, y, c) - image.at(click.x, click.y, c)));
                    }
                    distances[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(d);
                }
            }
            const auto area =
                floodReference(distances, width, height, click.x, click.y, click.tolerance);
            std::set<int> touched;
            for (size_t i = 0; i < area.size(); ++i) {
                if (area[i]) {
                    touched.insert(tool.labels[i]);
                }
            }
            for (size_t r = 0; r < tool.regionCount; ++r) {
                // Compares both ways: a touched region must be selected in full, and an untouched
                // one must not be selected.
                EXPECT_EQ(tool.selected[r] != 0, touched.count(static_cast<int>(r)) == 1)
                    << "region " << r << " click " << click.x << "," << click.y;
            }

            // The outline fills back to exactly the union of the selected regions.
            PolygonRings rings;
            ASSERT_TRUE(tool.outline(rings));
            // Asking for the outline brings it up to date, which lowers the flag that the click
            // had raised.
            EXPECT_FALSE(tool.changed);
            const auto filled = fillRings(rings, width, height);
            for (size_t i = 0; i < filled.size(); ++i) {
                ASSERT_EQ(filled[i] != 0, tool.selected[static_cast<size_t>(tool.labels[i])] != 0)
                    << "pixel " << i;
            }
        }
    }
}

TEST(SelTools, ZeroToleranceSelectsNothingButCountsAsAChange) {
    const auto image = makeImage(30, 20, 1, scene);
    SelTools tool;
    ASSERT_TRUE(tool.setImage(image));
    // The comparison is strict, so with tolerance 0 even the clicked pixel, at distance 0, does
    // not pass.
    tool.tolerance = 0;
    ASSERT_TRUE(tool.selectAt(10, 10));
    EXPECT_TRUE(tool.changed);
    EXPECT_EQ(std::count(tool.selected.begin(), tool.selected.end(), 1), 0);
    // The rings start with a dummy point so that an outline() that leaves its argument alone would
    // be noticed.
    PolygonRings rings = {{{1, 1}}};
    ASSERT_TRUE(tool.outline(rings));
    EXPECT_TRUE(rings.empty());
}

TEST(SelTools, RefusesFourChannelsAndPointsOutsideTheImage) {
    const auto rgba = makeImage(12, 10, 4, scene);
    SelTools tool;
    ASSERT_TRUE(tool.setImage(rgba));
    // This image holds both disc and ground pixels, yet it counts as one region: four channels are
    // accepted but not segmented. Painting still works on that region, while the wand refuses.
    EXPECT_EQ(tool.regionCount, 1u);
    EXPECT_FALSE(tool.selectAt(3, 3));
    EXPECT_TRUE(tool.addRegionAt(3, 3));

    const auto gray = makeImage(12, 10, 1, scene);
    ASSERT_TRUE(tool.setImage(gray));
    struct Point {
        int x, y;
    };
    // The image is 12 by 10, so 12 and 10 are the first coordinates past the right and bottom
    // edges.
    for (const Point& p : {Point{-1, 0}, Point{0, -1}, Point{12, 0}, Point{0, 10}}) {
        EXPECT_FALSE(tool.selectAt(p.x, p.y));
        EXPECT_FALSE(tool.addRegionAt(p.x, p.y));
        EXPECT_FALSE(tool.removeRegionAt(p.x, p.y));
    }

    SelTools empty;
    EXPECT_FALSE(empty.selectAt(0, 0));
    EXPECT_FALSE(empty.addRegionAt(0, 0));
    EXPECT_FALSE(empty.clearSelection());
    // Without an image updateOutline() reports failure, whereas outline() succeeds and hands back
    // no rings.
    EXPECT_FALSE(empty.updateOutline());
    PolygonRings rings = {{{1, 1}}};
    EXPECT_TRUE(empty.outline(rings));
    EXPECT_TRUE(rings.empty());
    EXPECT_FALSE(empty.hasImage());
}

TEST(SelTools, PaintingChangesTheSelectionOnlyWhenAFlagChanges) {
    const auto image = makeImage(50, 34, 3, scene);
    SelTools tool;
    ASSERT_TRUE(tool.setImage(image));
    ASSERT_TRUE(tool.addRegionAt(14, 12));
    EXPECT_TRUE(tool.changed);
    ASSERT_TRUE(tool.updateOutline());
    EXPECT_FALSE(tool.changed);
    ASSERT_TRUE(tool.addRegionAt(14, 12));  // already selected
    EXPECT_FALSE(tool.changed);
    ASSERT_TRUE(tool.removeRegionAt(14, 12));
    EXPECT_TRUE(tool.changed);
    PolygonRings rings;
    ASSERT_TRUE(tool.outline(rings));
    EXPECT_TRUE(rings.empty());

    ASSERT_TRUE(tool.addRegionAt(40, 5));
    ASSERT_TRUE(tool.outline(rings));
    EXPECT_FALSE(rings.empty());
    ASSERT_TRUE(tool.clearSelection());
    // Clearing empties the stored outlines at once, without an updateOutline() call in between.
    EXPECT_TRUE(tool.outlines.empty());
    ASSERT_TRUE(tool.outline(rings));
    EXPECT_TRUE(rings.empty());
}

TEST(SelTools, ResetKeepsOutlineAndToleranceButDropsTheImage) {
    const auto image = makeImage(20, 20, 1, scene);
    SelTools tool;
    tool.tolerance = 9;
    ASSERT_TRUE(tool.setImage(image));
    ASSERT_TRUE(tool.selectAt(14, 12));
    PolygonRings rings;
    ASSERT_TRUE(tool.outline(rings));
    const size_t regions = tool.regionCount;
    tool.reset();
    EXPECT_FALSE(tool.hasImage());
    EXPECT_EQ(tool.image.R, -1);
    EXPECT_TRUE(tool.labels.empty());
    EXPECT_TRUE(tool.selected.empty());
    EXPECT_EQ(tool.outlines, rings);
    // The region count outlives the labels and flags it describes, so after reset() it must not be
    // used as a bound for indexing them.
    EXPECT_EQ(tool.regionCount, regions);
    EXPECT_EQ(tool.tolerance, 9);
    ASSERT_TRUE(tool.setImage(typed_image<unsigned char>()));
    EXPECT_FALSE(tool.hasImage());
}

TEST(ColorDistanceImage, TakesTheLargestChannelDifference) {
    const unsigned char rgb[] = {10, 20, 30, 0, 255, 30, 99};  // two pixels and padding
    const unsigned char reference[] = {12, 20, 25};
    unsigned char out[2] = {};
    // The stride of 7 skips the padding byte 99. Pixel 0 differs by 2, 0 and 5, giving 5; pixel 1
    // differs by 12, 235 and 5, giving 235.
    ASSERT_TRUE(colorDistanceImage(rgb, 7, out, 2, 2, 1, 3, reference));
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 235);
    const unsigned char gray[] = {0, 200};
    ASSERT_TRUE(colorDistanceImage(gray, 2, out, 2, 2, 1, 1, reference));
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 188);
    // Channel counts of 2 and 4 are refused.
    EXPECT_FALSE(colorDistanceImage(gray, 2, out, 2, 1, 1, 2, reference));
    EXPECT_FALSE(colorDistanceImage(gray, 2, out, 2, 1, 1, 4, reference));
}

TEST(FloodFillBelow, MatchesABreadthFirstSearchOnRandomDistances) {
    // The fixed seed makes runs repeatable. Another standard library may draw other distances,
    // which does no harm because the reference is computed from the same ones.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> value(0, 20);
    for (int trial = 0; trial < 40; ++trial) {
        const int width = 8 + trial % 19, height = 5 + trial % 13;
        std::vector<unsigned char> distances(static_cast<size_t>(width) * height);
        for (auto& d : distances) {
            d = static_cast<unsigned char>(value(rng));
        }
        const int x = trial % width, y = (trial * 7) % height, tolerance = 12;
        std::vector<unsigned char> mask(distances.size(), 0);
        floodFillBelow(distances.data(), mask.data(), width, height, x, y, tolerance);
        EXPECT_EQ(mask, floodReference(distances, width, height, x, y, tolerance))
            << "trial " << trial;
    }
    std::vector<unsigned char> distances(16, 0), mask(16, 0);
    // Column 4 is just outside a 4-wide image. Used unchecked as an index it would land on the
    // first pixel of row 1, which passes the tolerance, so the mask would show it.
    floodFillBelow(distances.data(), mask.data(), 4, 4, 4, 0, 5);
    EXPECT_EQ(mask, std::vector<unsigned char>(16, 0));
}

TEST(FillSpanBelow, ReportsTheColumnsBesideTheRun) {
    const unsigned char distances[] = {9, 1, 1, 1, 9, 1};
    unsigned char mask[6] = {};
    int left = 99, right = 99;
    // Column 0 holds 9, which is not below 5, so nothing is filled and left and right keep their
    // old values.
    EXPECT_FALSE(fillSpanBelow(distances, mask, 6, 0, 0, 5, left, right));
    EXPECT_EQ(left, 99);
    // Starting inside the run, the fill spreads both ways over columns 1 to 3 and reports 0 and 4,
    // the columns just outside it.
    EXPECT_TRUE(fillSpanBelow(distances, mask, 6, 0, 2, 5, left, right));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 4);
    // The run touches the end of the row, so right becomes 6, which is the width and not a valid
    // column.
    EXPECT_TRUE(fillSpanBelow(distances, mask, 6, 0, 5, 5, left, right));
    EXPECT_EQ(left, 4);
    EXPECT_EQ(right, 6);
    const unsigned char expected[6] = {0, 1, 1, 1, 0, 1};
    EXPECT_TRUE(std::equal(mask, mask + 6, expected));
}

}  // namespace region_select_test

}  // namespace orb
