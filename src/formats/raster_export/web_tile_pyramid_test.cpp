#include "formats/raster_export/web_tile_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/testing/mercator_colour.h"

namespace orb {
namespace web_tile_pyramid_test {

using raster_export_test::MercatorColour;

constexpr double kWorld = 40075016.68557849;
constexpr double kHalfWorld = 20037508.342789244;

// The protected planning steps, opened for the tests.
struct OpenGrid : WebTileGrid {
    using WebTileGrid::chooseLevels;
    using WebTileGrid::listTiles;
    using WebTileGrid::tileRange;
};

TEST(WebTileGrid, LevelResolutionIsOneTileOfTheWorldSquare) {
    const WebTileGrid grid;
    EXPECT_DOUBLE_EQ(grid.levelResolution(0).x, kWorld);
    EXPECT_DOUBLE_EQ(grid.levelResolution(0).y, kWorld);
    EXPECT_DOUBLE_EQ(grid.levelResolution(1).x, kWorld / 2);
    EXPECT_NEAR(grid.levelResolution(8).x / 256, 611.49622628141, 1e-9);
    const auto world = grid.worldExtent();
    EXPECT_DOUBLE_EQ(world[0], -kHalfWorld);
    EXPECT_DOUBLE_EQ(world[3], kHalfWorld);
}

TEST(WebTileGrid, AutomaticLevelsEachSideOfTheirThresholds) {
    const WebTileGrid grid;
    struct Case {
        double side;
        int level;
    };
    for (const Case& c : {Case{kWorld * 0.7, 0}, Case{kWorld * 0.7 / 4, 2},
                          Case{kWorld * 0.7 / 4 * 1.001, 1}, Case{kWorld * 2, 0}}) {
        EXPECT_EQ(grid.levelForExtent({0, 0, c.side, c.side / 2}), c.level) << c.side;
        EXPECT_EQ(grid.levelForExtent({0, 0, c.side / 2, c.side}), c.level) << c.side;
    }
    const double levelZeroPixel = 156543.03392804097;
    EXPECT_EQ(grid.levelForPixelSize(levelZeroPixel), 0);
    EXPECT_EQ(grid.levelForPixelSize(levelZeroPixel * 0.999), 1);
    EXPECT_EQ(grid.levelForPixelSize(levelZeroPixel * 4), 0);
    EXPECT_EQ(grid.levelForPixelSize(levelZeroPixel / 2), 1);
    EXPECT_EQ(grid.levelForPixelSize(levelZeroPixel / 2 * 0.999), 2);
}

// Tile indices never leave the world: an extent reaching past it (or absurdly far) is cut at its
// edge instead of giving negative or out-of-range indices.
TEST(WebTileGrid, TileRangesAreClippedToTheWorld) {
    OpenGrid grid;
    struct Case {
        std::array<double, 4> extent;
        int level;
        std::int64_t c0, c1, r0, r1;
    };
    const double huge = 1e300;
    for (const Case& c : {
             Case{{-3e7, -3e7, 3e7, 3e7}, 2, 0, 3, 0, 3},
             Case{{-huge, -huge, huge, huge}, 30, 0, (1 << 30) - 1, 0, (1 << 30) - 1},
             Case{{1, 1, kHalfWorld - 1, kHalfWorld - 1}, 1, 1, 1, 0, 0},
             Case{{1, 1, kHalfWorld + 1, kHalfWorld + 1}, 1, 1, 1, 0, 0},
         }) {
        grid.extent = c.extent;
        const auto north = grid.tileRange(c.level, false);
        EXPECT_EQ(north.c0, c.c0);
        EXPECT_EQ(north.c1, c.c1);
        EXPECT_EQ(north.r0, c.r0);
        EXPECT_EQ(north.r1, c.r1);
        const auto south = grid.tileRange(c.level, true);
        const std::int64_t last = (std::int64_t{1} << c.level) - 1;
        EXPECT_EQ(south.r0, last - c.r1);
        EXPECT_EQ(south.r1, last - c.r0);
    }
}

TEST(WebTileGrid, PlanningRefusesWhatItCannotBound) {
    MercatorColour raster;
    OpenGrid grid;
    EXPECT_THROW(grid.chooseLevels(raster.source), std::runtime_error);  // empty extent
    grid.extent = {0, 0, std::numeric_limits<double>::infinity(), 1};
    EXPECT_THROW(grid.chooseLevels(raster.source), std::runtime_error);
    grid.extent = {2000, 2000, 5000, 5000};
    grid.minLevel = 5;
    grid.maxLevel = 3;
    const auto one = grid.chooseLevels(raster.source);
    EXPECT_EQ(one.min, 3);
    EXPECT_EQ(one.max, 3);
    grid.maxLevel = WebTileGrid::kMaxTileLevel;
    EXPECT_EQ(grid.chooseLevels(raster.source).max, WebTileGrid::kMaxTileLevel);
    grid.maxLevel = WebTileGrid::kMaxTileLevel + 1;
    EXPECT_THROW(grid.chooseLevels(raster.source), std::runtime_error);
    grid.maxLevel = 3;
    grid.setTileSize(0, 256);
    EXPECT_THROW(grid.chooseLevels(raster.source), std::runtime_error);
    grid.setTileSize(256, 256);
    // Automatic levels for 10 m pixels over a 3 km box: finest 14 (9.55 m), coarsest 13.
    grid.minLevel = grid.maxLevel = -1;
    const auto automatic = grid.chooseLevels(raster.source);
    EXPECT_EQ(automatic.max, 14);
    EXPECT_EQ(automatic.min, 13);
    // A world-wide level 13 would list 2^26 tiles.
    grid.extent = {-kHalfWorld, -kHalfWorld, kHalfWorld, kHalfWorld};
    EXPECT_THROW(grid.listTiles(raster.source, 13, false), std::runtime_error);
}

// The tiles that hold data, counted from the top level down by asking only the children of those
// that do: a diagonal line of tiles is counted whole down to level 10; a raster that fills every
// tile is counted exactly while the questions stay within kMaxPlanProbes (levels 0 to 8, 87381
// questions: level 9 would take 262144 more), the finer levels at the count of the last one
// asked; columns past the wrap count once.
TEST(PyramidTiles, AreCountedFromTheTopDownWithinTheQuestionsOfAPlan) {
    const auto square = [](int finest) {
        std::vector<PyramidLevelTiles> levels;
        for (int level = 0; level <= finest; ++level) {
            const std::int64_t last = (std::int64_t{1} << level) - 1;
            levels.push_back({0, last, 0, last, 0});
        }
        return levels;
    };
    std::uint64_t asked = 0;
    const auto diagonal =
        countTilesHoldingData(square(10), [&](size_t, std::int64_t c, std::int64_t r) {
            ++asked;
            return c == r;
        });
    std::vector<std::uint64_t> expected;
    for (int level = 0; level <= 10; ++level) {
        expected.push_back(std::uint64_t{1} << level);
    }
    EXPECT_EQ(diagonal, expected);
    EXPECT_EQ(asked, 1u + 4 * 1023);  // the top tile, then four children of each of 1023

    asked = 0;
    const auto full = countTilesHoldingData(square(12), [&](size_t, std::int64_t, std::int64_t) {
        ++asked;
        return true;
    });
    expected.clear();
    for (int level = 0; level <= 12; ++level) {
        expected.push_back(std::uint64_t{1} << (2 * std::min(level, 8)));
    }
    EXPECT_EQ(full, expected);
    EXPECT_EQ(asked, 87381u);
    EXPECT_LE(asked, kMaxPlanProbes);

    // Columns 2 to 9 of a level whose world has 4: each wrapped column once per row.
    const auto wrapped = countTilesHoldingData(
        {{2, 9, 0, 1, 4}}, [](size_t, std::int64_t, std::int64_t) { return true; });
    EXPECT_EQ(wrapped, std::vector<std::uint64_t>{8});
}

TEST(WebTileGrid, LevelSharesShrinkByAQuarter) {
    EXPECT_DOUBLE_EQ(pyramidLevelShare(0)[0], 0);
    EXPECT_DOUBLE_EQ(pyramidLevelShare(0)[1], 75);
    EXPECT_DOUBLE_EQ(pyramidLevelShare(1)[0], 75);
    EXPECT_DOUBLE_EQ(pyramidLevelShare(1)[1], 93.75);
    EXPECT_DOUBLE_EQ(pyramidLevelShare(2)[1], 98.4375);
}

GeoImage rgbaRow() {
    GeoImage block;
    block.allocate(ImageDataType::U8, 4, 1, ChannelLayout(ChannelLayout::kRGB), true);
    typed_image<unsigned char> pixels(block.image);
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < pixels.channels; ++c) {
            pixels.at(x, 0, c) = 200;
        }
        block.mask.at(x, 0, 0) = 255;
    }
    appendMaskAlpha(block);
    block.setExtent({0, 1}, {4, 0});
    block.setFull(true);
    return block;
}

// A pixel whose centre lies on the box's edge stays; one whose centre lies just beyond loses
// its colour and coverage.
TEST(ClipBlockToBox, PixelCentresJustInsideAndOutside) {
    for (const double east : {2.5, 2.4999}) {
        GeoImage block = rgbaRow();
        clipBlockToBox(block, {0, 0, east, 1});
        const typed_image<unsigned char> pixels(block.image);
        const bool thirdKept = east >= 2.5;
        EXPECT_EQ(block.mask.at(2, 0, 0), thirdKept ? 255 : 0) << east;
        EXPECT_EQ(pixels.at(2, 0, 0), thirdKept ? 200 : 0) << east;
        EXPECT_EQ(pixels.at(2, 0, pixels.channels - 1), thirdKept ? 255 : 0) << east;
        EXPECT_EQ(block.mask.at(3, 0, 0), 0);
        EXPECT_EQ(pixels.at(3, 0, 0), 0);
        EXPECT_EQ(block.mask.at(1, 0, 0), 255);
        EXPECT_FALSE(block.full);
        EXPECT_FALSE(block.empty);
    }
    GeoImage outside = rgbaRow();
    clipBlockToBox(outside, {10, 10, 20, 20});
    EXPECT_TRUE(outside.empty);

    GeoImage heights;
    heights.allocate(ImageDataType::F32, 2, 1, ChannelLayout(ChannelLayout::kGray), false);
    heights.setIsElevation(true);
    heights.setNoDataValue(-9999);
    heights.setExtent({0, 1}, {2, 0});
    typed_image<float> values(heights.image);
    values.at(0, 0, 0) = 5;
    values.at(1, 0, 0) = 6;
    clipBlockToBox(heights, {0, 0, 1, 1});
    EXPECT_EQ(values.at(0, 0, 0), 5);
    EXPECT_EQ(values.at(1, 0, 0), -9999);
    EXPECT_FALSE(heights.full);
    EXPECT_FALSE(heights.empty);
}

}  // namespace web_tile_pyramid_test
}  // namespace orb
