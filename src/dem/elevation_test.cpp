/*
 * Checks the elevation model against a synthetic terrain whose height is known at each cell, and
 * against small hand-written documents. The terrain fixture writes real tile files into a scratch
 * folder, and tests then read windows back, save, copy or reload the model and compare the cells
 * with the fixture's grid. Two helpers build archives from raw XML, one through the project's zip
 * writer and one through the zip command, so that loading can be tried on documents the model
 * itself would not write. Tests that need an outside tool skip themselves when it is absent.
 */
#include "dem/elevation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "dem/dem_components.h"
#include "dem/elevation_tiles.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/processor_time.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/text_form.h"

namespace orb {
namespace elevation_test {

constexpr float kNoData = Elevation::kDefaultNoData;

// EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns without a value and so
// compiles only in a function returning void.
CoordinateSystem utm33() {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init("EPSG::32633"));
    return crs;
}

// A terrain of known heights at the centre (gx, gy) of each cell, with a hole.
float terrain(double gx, double gy) {
    // Over the fixture's extent, y from 4750 to 5000, the heights lie between about 327 and 360.
    // They can thus be mistaken neither for the no-data value nor for the zeros that readRegion
    // puts outside the raster.
    return static_cast<float>(100 + 10 * std::sin(gx / 50) + 0.05 * gy);
}

// A DEM of 600 x 500 cells of 0.5 m in UTM 33N, tiles of 256, four levels, with its tile files
// written from the terrain, cells in a 30 x 20 rectangle left empty.
struct TerrainDem {
    // The raster's size, tile size, level count and extent must be set before the loop over the
    // tiles, since tileFootprint and writeTilePyramid read them from the model. With four levels
    // the coarsest cell spans 8 cells, which divides the tile size of 256 as the writer demands.
    explicit TerrainDem(const std::string& folder) : dem(std::make_shared<Elevation>()) {
        dem->setCoordinateSystem(utm33());
        dem->setSize(600, 500);
        dem->setTileSize(256, 256);
        dem->setLevelCount(4);
        dem->setNodataValue(kNoData);
        dem->setExtent({1000, 5000}, {1300, 4750});
        grid = typed_image<float>(600, 500, 1);
        for (size_t r = 0; r < 500; ++r) {
            for (size_t c = 0; c < 600; ++c) {
                // Columns 300 to 329 and rows 100 to 119 lie wholly in tile (1, 0), so the other
                // five tiles hold valid cells only. Tests rely on this when they compare heights
                // without looking for no-data.
                const bool hole = c >= 300 && c < 330 && r >= 100 && r < 120;
                // Cell centres are half a cell in from the corner: cell (0, 0) is taken at x =
                // 1000.25, y = 4999.75. Rows run downwards, so y falls as r grows.
                grid.at(c, r, 0) =
                    hole ? kNoData : terrain(1000 + 0.5 * (c + 0.5), 5000 - 0.5 * (r + 0.5));
            }
        }
        // 600 columns need three tiles and 500 rows need two. The x loop is the outer one, so the
        // model lists (0, 0), (0, 1), (1, 0), (1, 1), (2, 0), (2, 1); later tests index tiles() by
        // this order.
        for (std::uint64_t x = 0; x < 3; ++x) {
            for (std::uint64_t y = 0; y < 2; ++y) {
                std::uint64_t x0, y0, x1, y1;
                // The footprint is half open and clipped to the raster: tile (2, 1) gives columns
                // 512 to 599 and rows 256 to 499, hence a part of 88 x 244 cells.
                EXPECT_TRUE(dem->tileFootprint({x, y, ""}, x0, y0, x1, y1));
                typed_image<float> part(x1 - x0, y1 - y0, 1);
                for (size_t r = y0; r < y1; ++r) {
                    for (size_t c = x0; c < x1; ++c) {
                        part.at(c - x0, r - y0, 0) = grid.at(c, r, 0);
                    }
                }
                const std::string path =
                    folder + "/tile-" + std::to_string(x) + "-" + std::to_string(y) + ".tif";
                // The last argument asks for the value range to be stored in the file as well,
                // which the GDAL test reads back as the tile's maximum.
                writeTilePyramid(path, *dem, x, y, part, true);
                dem->addTile({x, y, path});
            }
        }
    }
    std::shared_ptr<Elevation> dem;
    typed_image<float> grid;
};

// Sizes round up at each level, so a partly filled last cell still counts: 1000 / 16 = 62.5 gives
// 63 columns at level 4. The top left corner stays put, while the bottom right one moves outwards
// to the end of that last whole cell.
TEST(Elevation, LevelGeometry) {
    Elevation dem;
    dem.setSize(1000, 7);
    dem.setExtent({0, 70}, {1000, 0});
    EXPECT_EQ(dem.width(0), 1000u);
    EXPECT_EQ(dem.width(1), 500u);
    EXPECT_EQ(dem.width(3), 125u);
    EXPECT_EQ(dem.width(4), 63u);
    EXPECT_EQ(dem.height(1), 4u);
    EXPECT_EQ(dem.height(3), 1u);
    EXPECT_EQ(dem.topLeft(4).x, 0);
    EXPECT_EQ(dem.bottomRight(0).x, 1000);
    EXPECT_EQ(dem.bottomRight(4).x, 1008);  // 63 cells of 16
    EXPECT_EQ(dem.bottomRight(1).y, -10);   // 4 rows of 20 m from 70
    // A model with no size has to answer 0 at any level asked here, without dividing by its zero
    // width for the resolution.
    Elevation empty;
    EXPECT_EQ(empty.width(0), 0u);
    EXPECT_EQ(empty.width(5), 0u);
    EXPECT_EQ(empty.resolution(0), 0);
    // Local units are metres: the resolution doubles with each level of even size.
    Elevation local;
    CoordinateSystem localSystem;
    ASSERT_TRUE(localSystem.init("LOCAL"));
    local.setCoordinateSystem(localSystem);
    local.setSize(400, 200);
    local.setExtent({0, 100}, {200, 0});
    // 200 m over 400 columns is 0.5 m a cell.
    EXPECT_DOUBLE_EQ(local.resolution(0), 0.5);
    EXPECT_DOUBLE_EQ(local.resolution(1), 1.0);
}

TEST(Elevation, ANewDemHasTheEmptyRangeAndTheDefaultNoData) {
    const Elevation dem;
    EXPECT_TRUE(dem.isLoaded());
    EXPECT_TRUE(dem.isModified());
    // The number is spelled out instead of using kNoData, so that a change of the default constant
    // fails here.
    EXPECT_EQ(dem.nodataValue(), -32767.0f);
    // The empty range is inverted, the minimum above the maximum, so the first height folded in
    // with min and max replaces both ends.
    EXPECT_EQ(dem.minValue(), std::numeric_limits<float>::max());
    EXPECT_EQ(dem.maxValue(), -std::numeric_limits<float>::max());
    ASSERT_NE(dem.meta(), nullptr);
    // Constructing from a path only remembers it: nothing is read until load, so a path that does
    // not exist is no error here.
    const Elevation named("/nowhere/elevation.zip");
    EXPECT_FALSE(named.isLoaded());
    EXPECT_FALSE(named.isModified());
    EXPECT_EQ(named.archivePath(), "/nowhere/elevation.zip");
}

// The 3 x 3 grid is odd on both sides, so the right and lower blocks are cut to one column or one
// row. Its rows are 1 3 5, then two empty cells and 7, then 9 and two empty cells; each mean
// divides by the number of valid cells and not by four.
TEST(ReduceHalf, MeansOfTheValidCellsOfEachBlock) {
    typed_image<float> grid(3, 3, 1);
    const float values[9] = {1, 3, 5, kNoData, kNoData, 7, 9, kNoData, kNoData};
    for (size_t i = 0; i < 9; ++i) {
        grid.at(i % 3, i / 3, 0) = values[i];
    }
    const typed_image<float> half = reduceHalf(grid, kNoData);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 2u);
    EXPECT_EQ(half.at(0, 0, 0), 2);  // 1 and 3
    EXPECT_EQ(half.at(1, 0, 0), 6);  // 5 and 7 of a block one column wide
    EXPECT_EQ(half.at(0, 1, 0), 9);
    EXPECT_EQ(half.at(1, 1, 0), kNoData);  // no valid cell
    EXPECT_TRUE(reduceHalf(typed_image<float>(), kNoData).empty());
}

TEST(Elevation, ReadsWindowsAcrossTilesAtEveryLevel) {
    ScratchDirectory dir;
    const TerrainDem t(dir.path());
    // Level 0: a window over four tiles equals the grid.
    typed_image<float> out;
    // Columns 200 to 319 and rows 230 to 289 cross both the column 256 and the row 256 tile
    // boundary.
    t.dem->readRegion(0, 200, 230, 120, 60, out);
    ASSERT_EQ(out.width, 120u);
    for (size_t r = 0; r < 60; ++r) {
        for (size_t c = 0; c < 120; ++c) {
            // Exact equality is meant: level 0 is stored without loss, so even the last bit must
            // match. The loop uses ASSERT so that one bad window does not print thousands of
            // failures.
            ASSERT_EQ(out.at(c, r, 0), t.grid.at(200 + c, 230 + r, 0)) << c << "," << r;
        }
    }
    // Level 2: the tiles' own reductions are those of the whole grid (tiles of 256 cells).
    const typed_image<float> level2 = reduceHalf(reduceHalf(t.grid, kNoData), kNoData);
    ASSERT_EQ(t.dem->width(2), 150u);
    t.dem->readRegion(2, 0, 0, 150, 125, out);
    for (size_t r = 0; r < 125; ++r) {
        for (size_t c = 0; c < 150; ++c) {
            ASSERT_EQ(out.at(c, r, 0), level2.at(c, r, 0)) << c << "," << r;
        }
    }
    // Straddling the right edge: data up to column width(L), zeros after it.
    t.dem->readRegion(1, 290, 10, 20, 2, out);
    EXPECT_NE(out.at(9, 0, 0), 0);
    EXPECT_EQ(out.at(10, 0, 0), 0);
    // Wholly outside: zeros.
    t.dem->readRegion(0, 700, 0, 4, 4, out);
    EXPECT_EQ(out.at(3, 3, 0), 0);
    // An image of the right size is overwritten in place.
    typed_image<float> big(10, 10, 1);
    // The copy shares its pixels with big, and narrowing its width and height leaves the row
    // spacing at 10. If readRegion allocated a new image, big would stay zero at (3, 3); if it
    // packed rows of 4, the cells would land elsewhere in big.
    typed_image<float> window = big;
    window.width = 4;
    window.height = 4;
    big.clear();
    t.dem->readRegion(0, 0, 0, 4, 4, window);
    EXPECT_EQ(big.at(3, 3, 0), t.grid.at(3, 3, 0));
    // Column 4 lies just past the window and must be left as it was.
    EXPECT_EQ(big.at(4, 0, 0), 0);
}

// Only positions and sizes count in these tests, so the tile files named here are never created.
TEST(Elevation, TileRegionTestsNeedOverlapNotContact) {
    ScratchDirectory dir;
    Elevation dem;
    dem.setSize(600, 500);
    dem.setTileSize(256, 256);
    dem.addTile({1, 0, dir / "t.tif"});  // columns 256..511, rows 0..255
    struct Case {
        int level;
        std::uint64_t x, y, w, h;
        bool expected;
    };
    // Each window is placed one cell to either side of a tile edge, as touching edges share no
    // cell. At level 1 a column covers two level-0 columns, so 127 ends at 255, just left of the
    // tile, and 128 starts at 256, its first column.
    const Case cases[] = {
        {0, 250, 0, 6, 1, false},                               // ends on the tile's left edge
        {0, 250, 0, 7, 1, true},                                // one column into it
        {0, 512, 0, 5, 5, false},                               // starts at its right edge
        {0, 511, 255, 1, 1, true}, {0, 300, 256, 4, 4, false},  // below it
        {1, 127, 0, 1, 1, false},  // level-1 column 127 is level-0 254..255
        {1, 128, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dem.hasTilesInRegion(c.level, c.x, c.y, c.w, c.h), c.expected)
            << c.level << ": " << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    Elevation none;
    none.setSize(600, 500);
    none.setTileSize(256, 256);
    EXPECT_FALSE(none.hasTilesInRegion(0, 0, 0, 600, 500));
    // A tile past the raster, or whose position overflows, holds nothing.
    dem.addTile({3, 0, dir / "u.tif"});
    // The largest index times the tile width of 256 does not fit 64 bits. A wrapped product must
    // not be taken for a position within the raster.
    dem.addTile({std::numeric_limits<std::uint64_t>::max(), 0, dir / "v.tif"});
    EXPECT_FALSE(dem.hasTilesInRegion(0, 512, 0, 1000, 10));
}

// Tile files are opened when a window needs them, so a damaged or absent one spoils only the reads
// that touch it. The last window here has 2^62 cells, which as floats is 2^64 bytes, a size that
// wraps to 0 in 64 bits; it has to end in bad_alloc and not in a tiny buffer.
TEST(Elevation, MissingOrForeignTileFilesFailOnlyWhereTheWindowMeetsThem) {
    ScratchDirectory dir;
    const TerrainDem t(dir.path());
    std::filesystem::remove(dir / "tile-2-1.tif");
    typed_image<float> out;
    // This window lies in tile (0, 0) alone, so the removed file is not needed.
    EXPECT_NO_THROW(t.dem->readRegion(0, 0, 0, 100, 100, out));
    try {
        // Columns 590 to 593 and rows 490 to 493 belong to tile (2, 1). A try block is used in
        // place of EXPECT_THROW because the message, with the path in it, is part of what is
        // checked.
        t.dem->readRegion(0, 590, 490, 4, 4, out);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open tile: " + dir / "tile-2-1.tif");
    }
    // A level the file does not hold.
    EXPECT_THROW(t.dem->readRegion(4, 0, 0, 2, 2, out), std::runtime_error);
    // The fixture's files hold levels 0 to 3, so 4 is the first one past the end and -1 the first
    // one before it.
    EXPECT_THROW(t.dem->readRegion(-1, 0, 0, 2, 2, out), std::runtime_error);
    // A file of another sample type is refused, not read into a buffer of its own.
    std::filesystem::copy_file(dir / "tile-0-0.tif", dir / "kept.tif");
    {
        TiffWriter writer;
        ASSERT_TRUE(writer.open(dir / "tile-0-0.tif", false));
        // Width, height and channel count equal those of the tile replaced, so at level 0 the
        // sample type is what tells the two files apart.
        ASSERT_TRUE(writer.beginImageChannels(256, 256, 1, ImageDataType::U16));
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(typed_image<unsigned short>(256, 256, 1))));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_THROW(t.dem->readRegion(0, 0, 0, 4, 4, out), std::runtime_error);
    // A window too large to allocate.
    EXPECT_THROW(t.dem->readRegion(0, 0, 0, std::uint64_t{1} << 31, std::uint64_t{1} << 31, out),
                 std::bad_alloc);
}

TEST(Elevation, TileFilesCarryTheirGeoreferenceForGdal) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const TerrainDem t(dir.path());
    // Tile (1, 0): columns 256..511, rows 0..255, from x = 1128, y = 5000.
    const std::string path = dir / "tile-1-0.tif";
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.height, 256);
    EXPECT_EQ(info.type, "Float32");
    EXPECT_EQ(info.epsg, 32633);
    // The order is GDAL's: left edge, cell width, row rotation, top edge, column rotation, cell
    // height. The height is negative because rows run down from the top.
    EXPECT_EQ(info.geoTransform, (std::vector<double>{1128, 0.5, 0, 5000, 0, -0.5}));
    EXPECT_TRUE(info.hasNoData);
    EXPECT_EQ(info.noData, -32767);
    EXPECT_EQ(info.compression, "LZW");
    // Positions are counted within the tile: (60, 110) is column 316, row 110 of the raster,
    // inside the hole, and (255, 255) is column 511 of the raster.
    const std::vector<double> values =
        raster_test::gdalValuesAt(path, {{0, 0}, {60, 110}, {255, 255}});
    ASSERT_EQ(values.size(), 3u);
    EXPECT_FLOAT_EQ(values[0], t.grid.at(256, 0, 0));
    EXPECT_EQ(values[1], kNoData);  // in the hole
    EXPECT_FLOAT_EQ(values[2], t.grid.at(511, 255, 0));
    // The edge tile (2, 1) of 88 x 244 cells.
    const raster_test::GdalInfo edge = raster_test::gdalInfo(dir / "tile-2-1.tif");
    EXPECT_EQ(edge.width, 88);
    EXPECT_EQ(edge.height, 244);
    // The corner is 1000 + 512 * 0.5 = 1256 and 5000 - 256 * 0.5 = 4872.
    EXPECT_EQ(edge.geoTransform, (std::vector<double>{1256, 0.5, 0, 4872, 0, -0.5}));
    // The hole does not reach this tile, so the search for the highest cell needs no test for
    // no-data.
    float highest = -1e30f;
    for (size_t r = 256; r < 500; ++r) {
        for (size_t c = 512; c < 600; ++c) {
            highest = std::max(highest, t.grid.at(c, r, 0));
        }
    }
    EXPECT_NEAR(edge.maximum, highest, 1e-3);  // gdalinfo prints six digits
}

TEST(Elevation, ArchiveRoundTrip) {
    ScratchDirectory dir;
    TerrainDem t(dir.path());
    // These numbers need all the digits of their type: printed with the usual six, 1.2345678 would
    // come back as 1.23457. The minimum lies above the maximum on purpose of the check below only
    // in that both must return exactly as set.
    t.dem->setRange(1.2345678f, -0.1f);
    // Moving the extent after the tiles were written does not disturb the reads below, since
    // readRegion is asked by cell and not by ground position.
    t.dem->setExtent({1000.0000000000001, 5000.1}, {1300, 4750});
    t.dem->meta()->setValue("elevation/source_data", "1");
    const std::string archive = dir / "elevation.zip";
    ASSERT_TRUE(t.dem->writeArchive(archive, ProgressCallback()));
    // A successful write clears the modified mark and takes over the path; the repeated save at
    // the end depends on both.
    EXPECT_FALSE(t.dem->isModified());
    EXPECT_EQ(t.dem->archivePath(), archive);

    Elevation back(archive);
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_TRUE(back.crs() == utm33());
    EXPECT_EQ(back.topLeft().x, 1000.0000000000001);
    EXPECT_EQ(back.topLeft().y, 5000.1);
    EXPECT_EQ(back.width(), 600u);
    EXPECT_EQ(back.tileHeight(), 256u);
    EXPECT_EQ(back.levelCount(), 4);
    EXPECT_EQ(back.minValue(), 1.2345678f);
    EXPECT_EQ(back.maxValue(), -0.1f);
    EXPECT_EQ(back.nodataValue(), kNoData);
    EXPECT_EQ(back.meta()->value("elevation/source_data"), "1");
    ASSERT_EQ(back.tiles().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(back.tiles()[i].x, t.dem->tiles()[i].x);
        EXPECT_EQ(back.tiles()[i].y, t.dem->tiles()[i].y);
        // Paths are compared in canonical form, since a path rebuilt on loading may be spelled
        // differently and still name the same file.
        EXPECT_EQ(std::filesystem::canonical(back.tiles()[i].path),
                  std::filesystem::canonical(t.dem->tiles()[i].path));
    }
    typed_image<float> out;
    // The window crosses column and row 256, so the reloaded model must find four of its tile
    // files.
    back.readRegion(0, 250, 250, 10, 10, out);
    EXPECT_EQ(out.at(9, 9, 0), t.grid.at(259, 259, 0));

    // Saving again to the same path without a change writes nothing.
    std::ofstream(archive, std::ios::trunc) << "not rewritten";
    ASSERT_TRUE(t.dem->writeArchive(archive, ProgressCallback()));
    EXPECT_EQ(slurp(archive), "not rewritten");
    // With no path there is nowhere to write, which is reported as false and not as an exception.
    EXPECT_FALSE(Elevation().writeArchive("", ProgressCallback()));
}

// All threads call load on one object. Whichever does the reading, load may return true to a
// thread only once the tile list is complete.
TEST(Elevation, ConcurrentLoadsAllSeeTheWholeArchive) {
    ScratchDirectory dir;
    TerrainDem t(dir.path());
    ASSERT_TRUE(t.dem->writeArchive(dir / "elevation.zip", ProgressCallback()));
    Elevation shared(dir / "elevation.zip");
    std::vector<std::thread> threads;
    std::atomic<int> loaded{0};
    std::atomic<int> sixTiles{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (shared.load(ProgressCallback())) {
                ++loaded;
                // The list is read straight after this thread's own load, while others may still
                // be inside theirs, so a load that emptied and refilled it would show up as a
                // count other than six.
                sixTiles += shared.tiles().size() == 6 ? 1 : 0;
            }
        });
    }
    // The threads use the locals by reference, so they must be joined before the counters are read
    // and before the test returns.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(loaded.load(), 8);
    EXPECT_EQ(sixTiles.load(), 8);
    EXPECT_FALSE(shared.isModified());
}

TEST(Elevation, SizesBeyondThirtyOneBitsSurviveTheArchive) {
    ScratchDirectory dir;
    // One side at a time beyond 31 bits: both at once would pass kMaxCells.
    const std::uint64_t sizes[][2] = {{std::uint64_t{3} << 31, 7},
                                      {5, (std::uint64_t{1} << 33) + 5}};
    // Both rounds write the same file name; each model is new and therefore modified, so the
    // second write is not skipped.
    for (const auto& size : sizes) {
        Elevation dem;
        dem.setSize(size[0], size[1]);
        dem.setTileSize(4096, 4096);
        dem.setLevelCount(1);
        // The index 2^31 + 1 does not fit a signed 32-bit number. The tile lies far outside the
        // raster and has no file, yet the archive must keep it as given.
        dem.addTile({(std::uint64_t{1} << 31) + 1, 3, dir / "tile.tif"});
        ASSERT_TRUE(dem.writeArchive(dir / "big.zip", ProgressCallback()));
        Elevation back(dir / "big.zip");
        ASSERT_TRUE(back.load(ProgressCallback()));
        EXPECT_EQ(back.width(), size[0]);
        EXPECT_EQ(back.height(), size[1]);
        ASSERT_EQ(back.tiles().size(), 1u);
        EXPECT_EQ(back.tiles()[0].x, (std::uint64_t{1} << 31) + 1);
    }
}

// A DEM document of `params` (children of "params") and `rest` (after it), stored as the
// "doc.xml" of a new archive at `path`.
void writeElevationArchive(const std::string& path, const std::string& params,
                           const std::string& rest = "") {
    // Callers pass a path in a folder of its own that need not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ZipWriter zip;
    zip.setCompressionLevel(0);
    // A fatal assertion here leaves only this helper; the calling test goes on and then fails at
    // its load.
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(writeString(zip.beginEntry("doc.xml", true),
                            "<?xml version=\"1.0\"?>\n<elevation version=\"1.2.0\"><params>" +
                                params + "</params>" + rest + "</elevation>"));
    ASSERT_TRUE(zip.close());
}

// Damaged values are refused at open, each with its reason on the error log; the values just
// inside each limit open.
TEST(Elevation, RefusesDocumentsThatCannotDescribeADem) {
    ScratchDirectory dir;
    // Top and bottom are fixed, so a case can go wrong only through left and right.
    const auto extent = [](const std::string& left, const std::string& right) {
        return "<extent><left>" + left + "</left><top>10</top><right>" + right +
               "</right><bottom>0</bottom></extent>";
    };
    // One tile size serves for both directions, which makes the size 0 case zero in both.
    const auto dims = [](const std::string& w, const std::string& h, const std::string& tile) {
        return "<dimensions><width>" + w + "</width><height>" + h + "</height><tileWidth>" + tile +
               "</tileWidth><tileHeight>" + tile + "</tileHeight></dimensions>";
    };
    const auto levels = [](const std::string& n) { return "<levelCount>" + n + "</levelCount>"; };
    const std::string plain = extent("0", "10") + dims("10", "10", "8") + levels("2");
    const std::string tile = "<tiles><tile x=\"0\" y=\"0\"><path>t.tif</path></tile></tiles>";
    struct Case {
        const char* what;
        std::string params;
        std::string rest;
        const char* message;  // nullptr: opens
    };
    // Cases come in pairs around a limit. 63 levels pass and 64 do not; an extent of 1.6e308 fits
    // a double, whose largest value is about 1.8e308, while 1e999 does not. For the cell count,
    // (2^32 - 1) * 2^30 is just under 2^62 and opens, 2^62 itself opens, and twice that is
    // refused.
    const Case cases[] = {
        {"a plain DEM", plain, tile, nullptr},
        {"width 1", extent("0", "10") + dims("1", "10", "8") + levels("1"), tile, nullptr},
        {"width 0", extent("0", "10") + dims("0", "10", "8") + levels("1"), "",
         "the raster has no pixels (0 x 10)"},
        {"no dimensions", extent("0", "10") + levels("1"), "", "the raster has no pixels (0 x 0)"},
        {"63 levels", extent("0", "10") + dims("10", "10", "8") + levels("63"), tile, nullptr},
        {"64 levels", extent("0", "10") + dims("10", "10", "8") + levels("64"), tile,
         "the level count 64 is outside 0..63"},
        {"1000 levels", extent("0", "10") + dims("10", "10", "8") + levels("1000"), tile,
         "the level count 1000 is outside 0..63"},
        {"-1 levels", extent("0", "10") + dims("10", "10", "8") + levels("-1"), tile,
         "the level count -1 is outside 0..63"},
        {"no levels", extent("0", "10") + dims("10", "10", "8") + levels("0"), tile,
         "the raster has no levels"},
        {"an extent of the largest doubles",
         extent("-1e999", "1e999") + dims("10", "10", "8") + levels("1"), "",
         "the extent spans more than a double holds"},
        {"an extent just inside", extent("-8e307", "8e307") + dims("10", "10", "8") + levels("1"),
         "", nullptr},
        {"tiles of size 0", extent("0", "10") + dims("10", "10", "0") + levels("1"), tile,
         "tiles are listed but the tile size is 0"},
        {"2^32 - 1 squared cells",
         extent("0", "10") + dims("4294967295", "4294967295", "4096") + levels("1"), "",
         "the raster of 4294967295 x 4294967295 cells has more than 2^62"},
        {"2^32 - 1 by 2^30 cells",
         extent("0", "10") + dims("4294967295", "1073741824", "4096") + levels("1"), "", nullptr},
        {"2^62 cells", extent("0", "10") + dims("4611686018427387904", "1", "4096") + levels("1"),
         "", nullptr},
        {"2^62 + 2^62 cells",
         extent("0", "10") + dims("4611686018427387904", "2", "4096") + levels("1"), "",
         "the raster of 4611686018427387904 x 2 cells has more than 2^62"},
        // Text that is no number reads as 0 (a NaN cannot be written in the document).
        {"a no-data text \"nan\"", plain + "<nodataValue>nan</nodataValue>", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name becomes its folder, so names must be unique and contain no slash.
        const std::string path = dir / (std::string(c.what) + "/elevation.zip");
        writeElevationArchive(path, c.params, c.rest);
        Elevation dem(path);
        // The capture has to start before load, as the reason for a refusal goes to the error log
        // while load itself only returns false.
        testing::LogCapture log;
        EXPECT_EQ(dem.load(ProgressCallback()), c.message == nullptr);
        EXPECT_EQ(dem.isLoaded(), c.message == nullptr);
        if (c.message == nullptr) {
            EXPECT_EQ(log.err(), "");
        } else {
            // The whole log is compared, so a refused document gives exactly one line, with the
            // path and the first reason found.
            EXPECT_EQ(log.err(), "Can't read elevation " + path + ": " + c.message + "\n");
            EXPECT_EQ(dem.width(), 0u);  // nothing taken from a refused document
            EXPECT_EQ(dem.levelCount(), 0);
        }
    }
}

// Writes an archive whose "doc.xml" is `xml`, through a DEM saved and its entry replaced.
std::string archiveWith(const ScratchDirectory& dir, const std::string& name,
                        const std::string& xml) {
    const std::string folder = dir / name;
    std::filesystem::create_directories(folder);
    // The document is first written as a plain file beside the future archive, then packed by the
    // zip command.
    const std::string doc = dir.write(name + "/doc.xml", xml);
    const std::string archive = folder + "/elevation.zip";
    // Changing into the folder first makes the entry's name plain "doc.xml", without directories.
    // The quotes are needed because names such as "other root" contain a space; a name with a
    // single quote would break the command.
    const std::string command = "cd '" + folder + "' && zip -q -0 elevation.zip doc.xml";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The loose copy goes away, so that a load can take the document only from the archive.
    std::filesystem::remove(doc);
    return archive;
}

// The smallest document that loads has one cell and one level, and needs neither a version, an
// extent, a tile size nor tiles. The last case is sound XML, but a raster of 0 x 0 is refused.
TEST(Elevation, LoadsOnlyWellFormedArchives) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip (Debian zip) is not installed";
    }
    ScratchDirectory dir;
    const std::string head = "<?xml version=\"1.0\"?>\n";
    struct Case {
        const char* name;
        std::string xml;
        bool loads;
    };
    const Case cases[] = {
        {"other root", head + "<contours version=\"1.2.0\"><params/></contours>", false},
        {"no params", head + "<elevation version=\"1.2.0\"><tiles/></elevation>", false},
        {"not xml", "<elevation", false},
        {"minimal",
         head + "<elevation><params><dimensions><width>1</width><height>1</height></dimensions>"
                "<levelCount>1</levelCount></params></elevation>",
         true},
        {"no dimensions", head + "<elevation><params/></elevation>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Elevation dem(archiveWith(dir, c.name, c.xml));
        EXPECT_EQ(dem.load(ProgressCallback()), c.loads);
        EXPECT_EQ(dem.isLoaded(), c.loads);
        if (c.loads) {
            EXPECT_TRUE(dem.crs().isLocal());  // no "crs": the local system
        }
    }
    // An absent file also makes load return false instead of throwing.
    EXPECT_FALSE(Elevation(dir / "missing.zip").load(ProgressCallback()));
}

TEST(Elevation, TilePathsStayInsideTheComponentsFolder) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip (Debian zip) is not installed";
    }
    ScratchDirectory dir;
    // Six tiles are listed and two stay. A path is judged after its dots are worked out:
    // "sub/../tile-1-2.tif" stays in the folder although it climbs once, while
    // "sub/../../dem/../outside.tif" ends beside it. The absolute path and the tile without a path
    // are dropped too.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<elevation><params>"
        "<dimensions><width>10</width><height>10</height><tileWidth>10</tileWidth>"
        "<tileHeight>10</tileHeight></dimensions><levelCount>1</levelCount></params><tiles>"
        "<tile><path>tile-0-0.tif</path></tile>"
        "<tile x=\"1\" y=\"2\"><path>sub/../tile-1-2.tif</path></tile>"
        "<tile x=\"3\"><path>../outside.tif</path></tile>"
        "<tile x=\"4\"><path>/etc/passwd</path></tile>"
        "<tile x=\"5\"><path>sub/../../dem/../outside.tif</path></tile>"
        "<tile x=\"6\"></tile>"
        "</tiles><meta><property value=\"dropped\"/><property name=\"k\" value=\"v\"/></meta>"
        "</elevation>";
    Elevation dem(archiveWith(dir, "dem", xml));
    // Unusable tiles are left out one by one; they do not make the load fail.
    ASSERT_TRUE(dem.load(ProgressCallback()));
    ASSERT_EQ(dem.tiles().size(), 2u);
    EXPECT_EQ(dem.tiles()[0].x, 0u);  // no attributes: tile (0, 0)
    EXPECT_EQ(dem.tiles()[0].y, 0u);
    EXPECT_EQ(dem.tiles()[0].path, dir / "dem/tile-0-0.tif");
    EXPECT_EQ(dem.tiles()[1].path, dir / "dem/tile-1-2.tif");
    // The property without a name has no key to be stored under and is dropped.
    EXPECT_EQ(dem.meta()->size(), 1u);
    EXPECT_EQ(dem.meta()->value("k"), "v");
}

TEST(Elevation, TilePathsOfAFramesDemStayInsideItsOwnFolder) {
    // A DEM of a frame used to be confined to the whole project folder, so that a crafted
    // archive could name another component's files ("../other/...") as its tiles; the
    // orthomosaic was confined to its own folder. Both now are.
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip (Debian zip) is not installed";
    }
    ScratchDirectory dir;
    // The neighbouring folder really exists, so the second tile is not left out merely because its
    // folder is missing.
    std::filesystem::create_directories(dir / "project/other");
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<elevation><params>"
        "<dimensions><width>10</width><height>10</height><tileWidth>10</tileWidth>"
        "<tileHeight>10</tileHeight></dimensions><levelCount>1</levelCount></params><tiles>"
        "<tile><path>tile-0-0.tif</path></tile>"
        "<tile x=\"1\"><path>../other/tile.tif</path></tile>"
        "</tiles></elevation>";
    const std::string archive = archiveWith(dir, "project/dem", xml);
    const auto frame = Chunk::create()->addFrame();
    // The frame's own path is what gives it its project folder, checked on the next line.
    frame->setPath(dir / "project/frame.zip");
    ASSERT_EQ(frame->projectFolder(), dir / "project");
    const auto dem = std::make_shared<Elevation>(archive);
    // The model joins the frame before it is loaded, since tile paths are checked during load.
    frame->setElevation(dem);
    ASSERT_TRUE(dem->load(ProgressCallback()));
    // "../other/tile.tif" is inside the project folder but outside the model's folder, so one tile
    // remains.
    ASSERT_EQ(dem->tiles().size(), 1u);
    EXPECT_EQ(dem->tiles()[0].path, dir / "project/dem/tile-0-0.tif");
}

// Each tile path used to be made canonical on its own, a fifth of a millisecond apiece: a DEM of
// 100,000 tiles took 12 to 18 s to open. The folder is resolved once and the tiles are checked
// by name (one file system call each), so the bound here is a generous one.
TEST(Elevation, OpensAHundredThousandTilesInWellUnderTheOldTime) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip (Debian zip) is not installed";
    }
    ScratchDirectory dir;
    // Only the folder is made; the tile files themselves do not exist, and loading must list them
    // regardless.
    std::filesystem::create_directories(dir / "dem/tiles");
    constexpr int kTiles = 100000;
    std::string xml =
        "<?xml version=\"1.0\"?>\n<elevation><params>"
        "<dimensions><width>256000</width><height>25600</height><tileWidth>256</tileWidth>"
        "<tileHeight>256</tileHeight></dimensions><levelCount>1</levelCount></params><tiles>";
    for (int i = 0; i < kTiles; ++i) {
        xml += "<tile x=\"" + std::to_string(i % 1000) + "\" y=\"" + std::to_string(i / 1000) +
               "\"><path>tiles/t" + std::to_string(i) + ".tif</path></tile>";
    }
    xml += "</tiles></elevation>";
    Elevation dem(archiveWith(dir, "dem", xml));
    // Started after the archive is built, so only load is measured. Processor time is used because
    // the wall clock would also count waiting for other programs.
    const testing::ProcessorStopwatch work(testing::ProcessorTimeOf::process);
    ASSERT_TRUE(dem.load(ProgressCallback()));
    const double seconds = work.seconds();
    ASSERT_EQ(dem.tiles().size(), static_cast<std::size_t>(kTiles));
    EXPECT_EQ(dem.tiles().back().path, dir / "dem/tiles/t99999.tif");
#if ORB_ADDRESS_SANITIZER
    const double bound = 12.0;  // the sanitizers' checks slow every file system call
#else
    const double bound = 4.0;
#endif
    EXPECT_LT(seconds, bound) << "a generous bound, far below the old per-entry cost";
}

// Tile files are copied under their bare names into the new archive's folder. copyTo returns a
// model not yet written, hence modified, whereas save writes the archive too.
TEST(Elevation, CopyToCopiesTheTileFilesBesideTheNewArchive) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    const TerrainDem t(dir / "a");
    const auto copied = t.dem->copyTo(dir / "b/elevation.zip", ProgressCallback());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->archivePath(), dir / "b/elevation.zip");
    EXPECT_TRUE(copied->isModified());
    ASSERT_EQ(copied->tiles().size(), 6u);
    // Index 3 is tile (1, 1) in the fixture's order, with x as the outer loop.
    EXPECT_EQ(copied->tiles()[3].path, dir / "b/tile-1-1.tif");
    typed_image<float> out;
    copied->readRegion(0, 300, 300, 5, 5, out);
    EXPECT_EQ(out.at(4, 4, 0), t.grid.at(304, 304, 0));
    // Folder b already holds tiles of the same names from the copy above, and that must not stop
    // the save.
    ASSERT_NE(t.dem->save(dir / "b/saved.zip", ProgressCallback()), nullptr);
    Elevation saved(dir / "b/saved.zip");
    ASSERT_TRUE(saved.load(ProgressCallback()));
    EXPECT_EQ(saved.tiles()[5].path, dir / "b/tile-2-1.tif");

    // Two tiles of one file name: refused before anything is copied.
    std::filesystem::create_directories(dir / "d");
    std::filesystem::create_directories(dir / "a/sub");
    std::filesystem::copy_file(dir / "a/tile-0-0.tif", dir / "a/sub/tile-0-0.tif");
    // Both files are called tile-0-0.tif, so in a shared folder the second would replace the
    // first.
    Elevation twins;
    twins.setSize(600, 500);
    twins.setTileSize(256, 256);
    twins.addTile({0, 0, dir / "a/tile-0-0.tif"});
    twins.addTile({1, 0, dir / "a/sub/tile-0-0.tif"});
    EXPECT_EQ(twins.copyTo(dir / "d/elevation.zip", ProgressCallback()), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "d"));

    // The second tile file missing: no copy, the first copied file stays.
    std::filesystem::create_directories(dir / "c");
    // Tile (0, 1) is second in the list and (1, 0) third. Copying follows the list and stops at
    // the first failure, so the first file is present and the third is not.
    std::filesystem::remove(dir / "a/tile-0-1.tif");
    EXPECT_EQ(t.dem->copyTo(dir / "c/elevation.zip", ProgressCallback()), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "c/tile-0-0.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c/tile-1-0.tif"));
}

TEST(Elevation, SavingIntoItsOwnFolderKeepsTheTilesInPlace) {
    // copyFile refuses to copy a file onto itself: a DEM saved beside its own tiles used to fail
    // where the orthomosaic kept its files in place. A missing folder is made, as the
    // orthomosaic's copy does.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    const TerrainDem t(dir / "a");
    // save returns a more general component type, so the result is cast back before its tiles can
    // be looked at.
    const auto saved = std::dynamic_pointer_cast<Elevation>(
        t.dem->save(dir / "a/elevation.zip", ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->tiles().size(), 6u);
    EXPECT_EQ(saved->tiles()[3].path, dir / "a/tile-1-1.tif");
    typed_image<float> out;
    // Reading cells shows that the files still have their contents, which a copy onto themselves
    // could have emptied.
    saved->readRegion(0, 300, 300, 5, 5, out);
    EXPECT_EQ(out.at(4, 4, 0), t.grid.at(304, 304, 0));
    // The folder "new" is not created by the test.
    const auto fresh = t.dem->copyTo(dir / "new/elevation.zip", ProgressCallback());
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "new/tile-2-1.tif"));
}

TEST(Elevation, NotificationsCanBeBlocked) {
    Elevation dem;
    int calls = 0;
    // Only the address matters: it is the key under which the listener is connected and later
    // removed.
    const int owner = 0;
    Elevation::modifiedSignal().connect(&owner, [&](Elevation*) { ++calls; });
    dem.notifyModified();
    // blockNotifications returns the state before the call: false the first time, true the second.
    EXPECT_FALSE(dem.blockNotifications(true));
    EXPECT_TRUE(dem.blockNotifications(true));
    dem.notifyModified();
    EXPECT_EQ(calls, 1);
    // The signal is shared by all elevation models, and the listener refers to a local counter, so
    // it must be removed before the test ends.
    Elevation::modifiedSignal().disconnect(&owner);
    EXPECT_EQ(dem.chunk(), nullptr);
}

TEST(DemComponents, ProjectReadersMakeElevationModels) {
    // The factory is global to the process, so it is put back at the end to leave other tests
    // unaffected.
    const ComponentFactory before = componentFactory();
    registerDemComponents();
    const auto maker = componentFactory().fromPath[Frame::kElevation];
    ASSERT_NE(maker, nullptr);
    const auto component = maker("/p/elevation/elevation.zip");
    const auto dem = std::dynamic_pointer_cast<Elevation>(component);
    ASSERT_NE(dem, nullptr);
    // The maker only stores the path, which is why a file that does not exist will do.
    EXPECT_FALSE(dem->isLoaded());
    EXPECT_EQ(dem->archivePath(), "/p/elevation/elevation.zip");
    setComponentFactory(before);
}

}  // namespace elevation_test
}  // namespace orb
