#include "dem/elevation_raster.h"

#include <gtest/gtest.h>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace elevation_raster_test {

// A DEM of 300 x 600 cells in one tile whose cell (c, r) holds c + 1000 r.
std::shared_ptr<Elevation> countingDem(const ScratchDirectory& dir) {
    auto dem = std::make_shared<Elevation>();
    dem->setSize(300, 600);
    dem->setTileSize(1024, 1024);
    dem->setLevelCount(1);
    dem->setExtent({0, 600}, {300, 0});
    typed_image<float> grid(300, 600, 1);
    for (size_t r = 0; r < 600; ++r) {
        for (size_t c = 0; c < 300; ++c) {
            grid.at(c, r, 0) = static_cast<float>(c + 1000 * r);
        }
    }
    writeTilePyramid(dir / "tile-0-0.tif", *dem, 0, 0, grid, true);
    dem->addTile({0, 0, dir / "tile-0-0.tif"});
    return dem;
}

TEST(ElevationRaster, ReadsAcrossBlocksAndLoadsEachOnce) {
    ScratchDirectory dir;
    ElevationRaster raster;
    raster.setElevation(countingDem(dir));
    EXPECT_EQ(raster.width(), 300u);
    // Inside one block: one load, and none the second time.
    typed_image<float> small(10, 10, 1);
    raster.readRows(5, 5, small);
    raster.readRows(5, 5, small);
    EXPECT_EQ(raster.blocksLoaded(), 1u);
    EXPECT_EQ(small.at(9, 9, 0), 14 + 1000 * 14);
    // Across four blocks (the right ones 44 cells wide), into a window of a larger image.
    typed_image<float> big(40, 40, 1);
    big.clear();
    typed_image<float> window = big;
    window.width = 30;
    window.height = 20;
    raster.readRows(250, 250, window);
    EXPECT_EQ(raster.blocksLoaded(), 4u);
    for (size_t r = 0; r < 20; ++r) {
        for (size_t c = 0; c < 30; ++c) {
            ASSERT_EQ(big.at(c, r, 0), static_cast<float>(250 + c + 1000 * (250 + r)));
        }
    }
    EXPECT_EQ(big.at(30, 0, 0), 0);  // outside the window
    // Nothing for an empty rectangle; refused past the edge.
    typed_image<float> none;
    raster.readRows(299, 599, none);
    typed_image<float> past(2, 1, 1);
    EXPECT_THROW(raster.readRows(299, 0, past), std::out_of_range);
}

TEST(ElevationRaster, EvictsTheLeastRecentlyUsedBlock) {
    ScratchDirectory dir;
    ElevationRaster raster;
    raster.setElevation(countingDem(dir));
    raster.setCapacity(2);
    typed_image<float> cell(1, 1, 1);
    raster.readRows(0, 0, cell);    // block A
    raster.readRows(0, 256, cell);  // block B
    raster.readRows(0, 0, cell);    // A again: B is now the oldest
    raster.readRows(0, 512, cell);  // C evicts B
    EXPECT_EQ(raster.blocksLoaded(), 3u);
    EXPECT_EQ(raster.blocksHeld(), 2u);
    raster.readRows(0, 0, cell);  // A is still held
    EXPECT_EQ(raster.blocksLoaded(), 3u);
    raster.readRows(0, 256, cell);  // B was evicted: read again
    EXPECT_EQ(raster.blocksLoaded(), 4u);
    EXPECT_EQ(cell.at(0, 0, 0), 256000);
}

TEST(ElevationRaster, BindingAnotherDemEmptiesTheCache) {
    ScratchDirectory a, b;
    ElevationRaster raster;
    raster.setElevation(countingDem(a));
    typed_image<float> cell(1, 1, 1);
    raster.readRows(3, 0, cell);
    auto other = countingDem(b);
    other->setSize(200, 100);
    raster.setElevation(other);
    EXPECT_EQ(raster.blocksHeld(), 0u);
    EXPECT_EQ(raster.width(), 200u);
    EXPECT_THROW(raster.setElevation(nullptr), null_elevation);
    EXPECT_EQ(raster.width(), 200u);
    ElevationRaster unbound;
    EXPECT_THROW(unbound.readRows(0, 0, cell), null_elevation);
}

}  // namespace elevation_raster_test
}  // namespace orb
