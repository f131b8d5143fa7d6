/*
 * Checks the tile geometry of TiledGrid and the XML helpers that write, read and validate its
 * parameters. The geometry tests use small rasters whose edges can be worked out by hand, plus
 * values near the 64-bit limit. The XML tests build a document in memory, read it back into a
 * GridExtent and a TiledGrid, and compare fields. The last test runs the validator over a table of
 * accepted and refused grids, including the exact text of each refusal.
 */
#include "formats/raster/tiled_grid.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "formats/raster/tiled_grid_xml.h"

namespace orb {
namespace tiled_grid_test {

// hasTilesInRegion is a template that reads just x and y from a tile, so this minimal type is
// enough to drive it.
struct TileAt {
    std::uint64_t x;
    std::uint64_t y;
};

TEST(TiledGrid, LevelSizeRoundsUpAndStaysDefinedPastTheWordSize) {
    struct Case {
        std::uint64_t n;
        int level;
        std::uint64_t expected;
    };
    // The last entry is the one that would wrap if rounding were done by adding first: 2^64 - 1
    // halves to 2^63 - 1 with remainder 1, giving 2^63. {1, 63} is the largest shift still done by
    // the general path, where 0 plus a remainder gives 1.
    const Case cases[] = {
        {10, 0, 10}, {10, -3, 10},
        {8, 3, 1},   {9, 3, 2},
        {0, 5, 0},   {1, 63, 1},
        {0, 64, 0},  {7, 64, 1},
        {7, 200, 1}, {std::numeric_limits<std::uint64_t>::max(), 1, std::uint64_t{1} << 63}};
    for (const Case& c : cases) {
        EXPECT_EQ(TiledGrid::levelSize(c.n, c.level), c.expected) << c.n << " at " << c.level;
    }
}

TEST(TiledGrid, FootprintIsClippedAtTheRasterEdgeAndRefusedBeyondIt) {
    // Neither side is a multiple of 100, so the grid has 3 columns and 2 rows of tiles, the last
    // of each cut short. Tile (2, 1) would reach (300, 200) and is clipped to (250, 130).
    const TiledGrid grid{250, 130, 100, 100, 3};
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(grid.tileFootprint(2, 1, x0, y0, x1, y1));
    EXPECT_EQ(x0, 200u);
    EXPECT_EQ(y0, 100u);
    EXPECT_EQ(x1, 250u);  // the last column of tiles is partial
    EXPECT_EQ(y1, 130u);
    EXPECT_FALSE(grid.tileFootprint(3, 0, x0, y0, x1, y1));  // starts at the raster's width
    // Row 2 would start at 200, past the height of 130.
    EXPECT_FALSE(grid.tileFootprint(0, 2, x0, y0, x1, y1));
    // A position whose product overflows 64 bits lies outside, not wrapped back inside.
    EXPECT_FALSE(grid.tileFootprint(std::uint64_t{1} << 60, 0, x0, y0, x1, y1));
    // With a tile width of 0 the tile would start at column 0, inside the raster, so the position
    // test alone would accept it; the explicit zero check refuses it. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_FALSE((TiledGrid{250, 130, 0, 100, 1}).tileFootprint(0, 0, x0, y0, x1, y1));
}

TEST(TiledGrid, WindowsMustOverlapNotTouchAfterScalingToLevelZero) {
    // Footprint [100, 200) x [0, 100); level 2 pixels are 4 level-0 pixels wide.
    struct Case {
        int level;
        std::uint64_t x, y, w, h;
        bool expected;
    };
    // Pairs of windows sit on either side of an edge, so turning a strict comparison into <= would
    // fail here. At level 2, x = 24 with w = 1 ends at column 100 and misses, while w = 2 reaches
    // 104 and overlaps.
    const Case cases[] = {
        {0, 99, 0, 1, 1, false},  // ends where the footprint starts
        {0, 99, 0, 2, 1, true},   // one column inside
        {0, 199, 99, 1, 1, true},   {0, 200, 0, 5, 5, false},
        {0, 150, 100, 5, 5, false}, {2, 24, 0, 1, 1, false},  // level-0 columns [96, 100)
        {2, 24, 0, 2, 1, true},     {2, 50, 0, 1, 1, false},  // [200, 204)
        {2, 49, 24, 1, 1, true},                              // [196, 200) x [96, 100)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TiledGrid::windowOverlaps(c.level, c.x, c.y, c.w, c.h, 100, 0, 200, 100),
                  c.expected)
            << c.level << ": " << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // Scaling a far window must not wrap around into the footprint.
    EXPECT_FALSE(TiledGrid::windowOverlaps(62, 4, 0, 1, 1, 100, 0, 200, 100));
}

TEST(TiledGrid, HasTilesInRegionLooksAtEveryTileAndRefusesBadLevels) {
    // The listed tiles cover columns [0, 100) and [300, 400). Columns [100, 300) lie within the
    // raster but have no tile, which is the gap the windows below probe.
    const TiledGrid grid{400, 100, 100, 100, 2};
    const std::vector<TileAt> tiles = {{0, 0}, {3, 0}};
    EXPECT_TRUE(grid.hasTilesInRegion(tiles, 0, 310, 10, 5, 5));
    EXPECT_FALSE(grid.hasTilesInRegion(tiles, 0, 150, 10, 100, 5));  // only the gap's tiles
    EXPECT_TRUE(grid.hasTilesInRegion(tiles, 1, 149, 0, 2, 1));      // [298, 302)
    EXPECT_FALSE(grid.hasTilesInRegion(tiles, 1, 50, 0, 50, 1));     // [100, 200) lies between
    EXPECT_FALSE(grid.hasTilesInRegion(tiles, -1, 0, 0, 10, 10));
    // Level 63 is turned away before any window is scaled.
    EXPECT_FALSE(grid.hasTilesInRegion(tiles, TiledGrid::kMaxLevel + 1, 0, 0, 1, 1));
    // One pixel at level 62 spans 2^62 level-0 columns, so it covers tile (0, 0). The grid has a
    // levelCount of 2, which the search does not consult.
    EXPECT_TRUE(grid.hasTilesInRegion(tiles, TiledGrid::kMaxLevel, 0, 0, 1, 1));
    // The window covers the whole raster, yet without listed tiles there is nothing to find.
    EXPECT_FALSE(grid.hasTilesInRegion(std::vector<TileAt>{}, 0, 0, 0, 400, 100));
}

TEST(TiledGridXml, ParamsComeBackWholeAndKeepTheirElementOrder) {
    XMLDocument doc("params");
    // A width of 2^40 + 3 would come back as 3 if it passed through 32 bits. The other sizes all
    // differ, so swapped fields would show.
    const TiledGrid grid{(std::uint64_t{1} << 40) + 3, 7, 256, 128, 5};
    addGridParams(*doc.root, {-1.5, 2.25, 3.5, -4.75}, grid);
    ASSERT_EQ(doc.root->childCount(), 3u);
    EXPECT_EQ(doc.root->child(0)->name, "extent");
    EXPECT_EQ(doc.root->child(1)->name, "dimensions");
    EXPECT_EQ(doc.root->child(2)->name, "levelCount");
    EXPECT_EQ(doc.root->child(2)->text, "5");
    const auto dimensions = doc.root->child(1);
    ASSERT_EQ(dimensions->childCount(), 4u);
    EXPECT_EQ(dimensions->child(0)->name, "width");
    EXPECT_EQ(dimensions->child(0)->text, "1099511627779");  // not cut to 32 bits
    EXPECT_EQ(dimensions->child(3)->name, "tileHeight");

    // Both targets start from their defaults, so the values compared below must come from the XML.
    // The extent's numbers are exact in binary, which lets the checks use plain equality.
    GridExtent extent;
    TiledGrid back;
    readGridExtent(*doc.root->child(0), extent);
    readGridDimensions(*dimensions, back);
    EXPECT_EQ(extent.left, -1.5);
    EXPECT_EQ(extent.top, 2.25);
    EXPECT_EQ(extent.right, 3.5);
    EXPECT_EQ(extent.bottom, -4.75);
    EXPECT_EQ(back.width, grid.width);
    EXPECT_EQ(back.height, 7u);
    EXPECT_EQ(back.tileWidth, 256u);
    EXPECT_EQ(back.tileHeight, 128u);
}

TEST(TiledGridXml, MissingChildrenKeepTheFieldsAndTheLastOfANameWins) {
    XMLDocument doc("dimensions");
    doc.root->addChild("width", "10");
    doc.root->addChild("width", "20");
    // Five distinct starting values make it clear which fields were left alone: width alone has
    // elements, and its second one, 20, replaces 10.
    TiledGrid grid{1, 2, 3, 4, 5};
    readGridDimensions(*doc.root, grid);
    EXPECT_EQ(grid.width, 20u);
    EXPECT_EQ(grid.height, 2u);
    EXPECT_EQ(grid.tileWidth, 3u);
    EXPECT_EQ(grid.tileHeight, 4u);
    EXPECT_EQ(grid.levelCount, 5);
}

TEST(TiledGridXml, ReadGridParamTakesOnlyTheGridChildren) {
    XMLDocument doc("params");
    addGridParams(*doc.root, {1, 2, 3, 4}, TiledGrid{50, 60, 16, 8, 3});
    // This lands at index 3, after the three grid elements, and stands for a parameter that
    // belongs to the caller.
    doc.root->addChild("nodataValue", "-9");
    GridExtent extent;
    TiledGrid grid;
    // One call handles one child, so the extent and grid fill up over the three calls. The return
    // value tells the caller whether the child was consumed.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(readGridParam(*doc.root->child(i), extent, grid)) << i;
    }
    EXPECT_FALSE(readGridParam(*doc.root->child(3), extent, grid));
    EXPECT_EQ(extent.bottom, 4);
    EXPECT_EQ(grid.width, 50u);
    EXPECT_EQ(grid.tileHeight, 8u);
    EXPECT_EQ(grid.levelCount, 3);
}

TEST(TiledGridXml, CheckGridParamsRefusesWhatNoGridCanBe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const GridExtent good{0, 10, 10, 0};
    struct Case {
        const char* what;
        GridExtent extent;
        TiledGrid grid;
        bool hasTiles;
        const char* reason;  // nullptr: accepted
    };
    // The accepted entries sit next to the refused ones to pin each limit. Levels 0..62 make 63
    // levels, so a count of 63 passes and 64 fails. The largest doubles are finite, but right
    // minus left overflows, whereas 8e307 on each side spans 1.6e308 and still fits. A zero tile
    // size matters once tiles are listed, and passes without them.
    const Case cases[] = {
        {"a plain grid", good, {10, 10, 4, 4, 3}, true, nullptr},
        {"no levels", good, {10, 10, 4, 4, 0}, false, nullptr},
        {"the most levels", good, {10, 10, 4, 4, TiledGrid::kMaxLevel + 1}, true, nullptr},
        {"one level too many",
         good,
         {10, 10, 4, 4, TiledGrid::kMaxLevel + 2},
         true,
         "the level count 64 is outside 0..63"},
        {"1000 levels", good, {10, 10, 4, 4, 1000}, true, "the level count 1000 is outside 0..63"},
        {"-1 levels", good, {10, 10, 4, 4, -1}, true, "the level count -1 is outside 0..63"},
        {"a NaN left edge", {nan, 10, 10, 0}, {10, 10, 4, 4, 1}, true, "the extent is not finite"},
        {"an infinite bottom",
         {0, 10, 10, -inf},
         {10, 10, 4, 4, 1},
         true,
         "the extent is not finite"},
        {"an extent of the largest doubles",
         {-1.7976931348623157e308, 1, 1.7976931348623157e308, 0},
         {10, 10, 4, 4, 1},
         true,
         "the extent spans more than a double holds"},
        {"an extent just inside", {-8e307, 1, 8e307, 0}, {10, 10, 4, 4, 1}, true, nullptr},
        {"tiles of width 0",
         good,
         {10, 10, 0, 4, 1},
         true,
         "tiles are listed but the tile size is 0"},
        {"tiles of height 0",
         good,
         {10, 10, 4, 0, 1},
         true,
         "tiles are listed but the tile size is 0"},
        {"a zero tile size without tiles", good, {10, 10, 0, 0, 1}, false, nullptr},
        {"tiles of 1 x 1", good, {10, 10, 1, 1, 1}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so an accepted grid must leave it empty and a refusal cannot match
        // text left by an earlier one.
        std::string reason;
        EXPECT_EQ(checkGridParams(c.extent, c.grid, c.hasTiles, reason), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason == nullptr ? "" : c.reason);
    }
}

}  // namespace tiled_grid_test
}  // namespace orb
