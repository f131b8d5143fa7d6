/*
 * Writes tiles of a small mosaic into a scratch directory and reads them back, once with
 * TiffReader and once with the GDAL tools, then checks that refused or failed writes leave
 * existing files as they were. The helper mosaic fixes the raster, and levelsOf makes pixels whose
 * values follow from their position, so expected values can be computed by hand. The size given to
 * levelsOf has to equal the tile's footprint in that mosaic, or writeTileImage refuses the levels.
 */
#include "ortho/orthomosaic_tiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace orthomosaic_tiles_test {

namespace fs = std::filesystem;

// Reads in binary mode so that two results can be compared byte for byte; a file that can't be
// opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A mosaic of 300 x 200 pixels of 0.5 m in UTM 33N, tiles of 256, three levels, its archive in
// `folder`.
std::shared_ptr<Orthomosaic> mosaic(const std::string& folder, ImageDataType type, int layout) {
    auto m = std::make_shared<Orthomosaic>(folder + "/orthomosaic.zip");
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    m->setSize(300, 200);
    // On 300 x 200 pixels this makes two tiles: (0, 0) of 256 x 200 and (1, 0) of 44 x 200.
    m->setTileSize(256, 256);
    m->setLevelCount(3);
    // 150 m over 300 columns and 100 m over 200 rows give the 0.5 m pixel; top is above bottom, so
    // the row step is -0.5.
    m->setExtent({500000, 5000100}, {500150, 5000000});
    m->setDataType(static_cast<int>(type));
    m->setChannelLayout(ChannelLayout(layout));
    return m;
}

// The levels of a tile of w0 x h0 pixels: sample (c, r, k) = 1000 level + 10 c + r + k, the
// mask set (with `set`) on the left half of each level.
template <class T>
std::vector<OrthomosaicTileLevel> levelsOf(std::uint64_t w0, std::uint64_t h0, int levels,
                                           int channels, unsigned char set) {
    std::vector<OrthomosaicTileLevel> out;
    for (int level = 0; level < levels; ++level) {
        // Adding 2^level - 1 before the shift rounds up: at level 2, 44 gives 47 >> 2 = 11 and 45
        // gives 48 >> 2 = 12.
        const size_t w = (w0 + (1u << level) - 1) >> level;
        const size_t h = (h0 + (1u << level) - 1) >> level;
        typed_image<T> image(w, h, channels);
        typed_image<unsigned char> mask(w, h, 1);
        for (size_t r = 0; r < h; ++r) {
            for (size_t c = 0; c < w; ++c) {
                for (int k = 0; k < channels; ++k) {
                    // The cast wraps for 8-bit samples: column 30 of row 0 at level 0 is 300,
                    // stored as 44.
                    image.at(c, r, k) = static_cast<T>(1000 * level + 10 * c + r + k);
                }
                // An odd width rounds the set half down: of 11 columns, 0 to 4 are set.
                mask.at(c, r, 0) = c < w / 2 ? set : 0;
            }
        }
        out.push_back({Image(image), mask});
    }
    return out;
}

TEST(OrthomosaicTiles, TileFilesHoldEveryLevelWithItsMask) {
    ScratchDirectory dir;
    // 16-bit samples take the LZW branch, which is lossless, so the pixels below can be compared
    // exactly.
    const auto m = mosaic(dir.path(), ImageDataType::U16, ChannelLayout::kRGB);
    // The cut corner tile (1, 0): 44 x 200 pixels.
    const Orthomosaic::Tile tile{1, 0, dir / "tile-1-0.tif", dir / "tile-1-0-p.tif"};
    // A mask of 1 (as float masks hold) counts as set, as 255 does.
    const auto levels = levelsOf<unsigned short>(44, 200, 3, 3, 1);
    std::string error;
    ASSERT_TRUE(writeTileImage(*m, tile, levels, error)) << error;
    TiffReader reader;
    ASSERT_TRUE(reader.open(tile.path));
    struct Expected {
        int directory;
        std::uint32_t width, height, subfile;
        int channels;
    };
    // Directory 4 expects subfile type 0 because the writer code sets none for the level-0 image.
    const Expected expected[] = {
        {0, 11, 50, 1, 3},  {1, 11, 50, 5, 1},  {2, 22, 100, 1, 3},
        {3, 22, 100, 5, 1}, {4, 44, 200, 0, 3}, {5, 44, 200, 4, 1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.directory);
        ASSERT_TRUE(reader.setDirectory(e.directory));
        EXPECT_EQ(reader.width, e.width);
        EXPECT_EQ(reader.height, e.height);
        EXPECT_EQ(reader.subfileType, e.subfile);
        EXPECT_EQ(reader.channelCount, e.channels);
        // The helper mosaic never assigns tiffTileWidth, so this is the value the mosaic starts
        // with.
        EXPECT_EQ(reader.tileWidth, 128u);
        Image out;
        ASSERT_TRUE(reader.readRegion(0, 0, e.width, e.height, out));
        // Integer division pairs each image with its mask: directories 0 and 1 are level 2, 2 and
        // 3 level 1, 4 and 5 level 0.
        const int level = 2 - e.directory / 2;
        if (e.channels == 3) {
            const typed_image<unsigned short> px(out);
            // The last sample of the last pixel shows that the image was written to its far
            // corner. At level 2 it is 2000 + 100 + 49 + 2 = 2151.
            EXPECT_EQ(px.at(e.width - 1, e.height - 1, 2),
                      1000 * level + 10 * (e.width - 1) + e.height - 1 + 2);
        } else {
            const typed_image<unsigned char> px(out);
            // The two columns on either side of the mask's edge: 4 and 5 at width 11, 21 and 22 at
            // width 44.
            EXPECT_EQ(px.at(e.width / 2 - 1, 3, 0), 255);
            EXPECT_EQ(px.at(e.width / 2, 3, 0), 0);
        }
    }
    // Level 0 starts at the tile's first pixel (256 x 0.5 m right of the mosaic's corner);
    // level 2 at the same point moved 1.5 level-0 pixels up and left.
    ASSERT_TRUE(reader.setDirectory(4));
    EXPECT_DOUBLE_EQ(reader.topLeft[0], 500128);
    // 200 rows of 0.5 m below 5000100.
    EXPECT_DOUBLE_EQ(reader.bottomRight[1], 5000000);
    ASSERT_TRUE(reader.setDirectory(0));
    EXPECT_DOUBLE_EQ(reader.topLeft[0], 500128 - 0.75);
    EXPECT_DOUBLE_EQ(reader.topLeft[1], 5000100 + 0.75);
    // A level-2 pixel spans 4 x 0.5 = 2 m, so the 11 columns end at 500149.25.
    EXPECT_DOUBLE_EQ(reader.bottomRight[0], 500128 - 0.75 + 11 * 2.0);
}

TEST(OrthomosaicTiles, GdalReadsTheTileAndThePartition) {
    const std::string missing = raster_test::gdalToolsMissing();
    // Without the GDAL tools the test is skipped with the reason, not failed.
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    // 8-bit RGB takes the JPEG branch, which the 16-bit test above doesn't reach.
    const auto m = mosaic(dir.path(), ImageDataType::U8, ChannelLayout::kRGB);
    const Orthomosaic::Tile tile{0, 0, dir / "tile-0-0.tif", dir / "tile-0-0-p.tif"};
    std::string error;
    ASSERT_TRUE(writeTileImage(*m, tile, levelsOf<unsigned char>(256, 200, 3, 3, 255), error))
        << error;
    const raster_test::GdalInfo info = raster_test::gdalInfo(tile.path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.epsg, 32633);
    EXPECT_EQ(info.type, "Byte");
    EXPECT_EQ(info.bands, 3);
    EXPECT_EQ(info.compression, "JPEG");
    // The file starts with the coarsest level: GDAL's first image is level 2, 64 x 50 pixels of
    // 2 m whose corner lies 1.5 level-0 pixels up and left.
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 50);
    // GDAL's order is left edge, pixel width, row rotation, top edge, column rotation, pixel
    // height; the height is negative because rows run south.
    EXPECT_EQ(info.geoTransform, (std::vector<double>{499999.25, 2, 0, 5000100.75, 0, -2}));
    // Level 0 and its mask, each directory opened on its own (GDAL counts them from 1).
    const std::string level0 = "GTIFF_DIR:5:" + tile.path;
    const raster_test::GdalInfo full = raster_test::gdalInfo(level0);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.width, 256);
    EXPECT_EQ(full.height, 200);
    EXPECT_EQ(full.epsg, 32633);
    EXPECT_EQ(full.geoTransform, (std::vector<double>{500000, 0.5, 0, 5000100, 0, -0.5}));
    const std::string mask0 = "GTIFF_DIR:6:" + tile.path;
    const raster_test::GdalInfo maskInfo = raster_test::gdalInfo(mask0);
    EXPECT_EQ(maskInfo.width, 256);
    EXPECT_EQ(maskInfo.compression, "LZW");
    // Columns 127 and 128 lie on either side of the mask's edge at 256 / 2.
    const std::vector<double> maskValues = raster_test::gdalValuesAt(mask0, {{127, 9}, {128, 9}});
    ASSERT_EQ(maskValues.size(), 2u);
    EXPECT_NE(maskValues[0], 0);  // 1-bit: GDAL shows a set sample as 1
    EXPECT_EQ(maskValues[1], 0);
    // The colour of a valid pixel, through JPEG: sample (c, r, 0) = 10 c + r, modulo 256.
    const std::vector<double> colour = raster_test::gdalValuesAt(level0, {{12, 3}});
    ASSERT_EQ(colour.size(), 1u);
    // JPEG is lossy, so the expected 123 is met only within a tolerance.
    EXPECT_NEAR(colour[0], (10 * 12 + 3) % 256, 12);

    typed_image<unsigned int> keys(256, 200, 1);
    for (size_t r = 0; r < 200; ++r) {
        for (size_t c = 0; c < 256; ++c) {
            // The key changes between columns 99 and 100, the two pixels read back below.
            keys.at(c, r, 0) = c < 100 ? 7u : kNoPartitionKey;
        }
    }
    ASSERT_TRUE(writePartitionFile(*m, tile, keys, error)) << error;
    const raster_test::GdalInfo p = raster_test::gdalInfo(tile.mask);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 256);
    EXPECT_EQ(p.height, 200);
    EXPECT_EQ(p.type, "UInt32");
    EXPECT_EQ(p.compression, "LZW");
    EXPECT_EQ(p.epsg, 32633);
    EXPECT_EQ(p.geoTransform, (std::vector<double>{500000, 0.5, 0, 5000100, 0, -0.5}));
    // The tool's values arrive as doubles, which hold 4294967295 exactly, so kNoPartitionKey can
    // be compared without a tolerance.
    EXPECT_EQ(raster_test::gdalValuesAt(tile.mask, {{99, 5}, {100, 5}}),
              (std::vector<double>{7, 4294967295.0}));
}

TEST(OrthomosaicTiles, AFailedWriteLeavesTheOldTileWhole) {
    ScratchDirectory dir;
    const auto m = mosaic(dir.path(), ImageDataType::F32, ChannelLayout::kGray);
    const Orthomosaic::Tile tile{0, 0, dir / "tile-0-0.tif", dir / "tile-0-0-p.tif"};
    std::string error;
    ASSERT_TRUE(writeTileImage(*m, tile, levelsOf<float>(256, 200, 3, 1, 255), error)) << error;
    // Taken after the successful write, as the reference for the file's bytes after the failing
    // one.
    const std::string good = slurp(tile.path);
    // libtiff refuses internal tiles that are not multiples of 16, after the file was begun.
    m->tiffTileWidth = 17;
    EXPECT_FALSE(writeTileImage(*m, tile, levelsOf<float>(256, 200, 3, 1, 255), error));
    EXPECT_EQ(slurp(tile.path), good);
    // One entry means that the failed write left no temporary beside the tile.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(OrthomosaicTiles, RefusesWhatDoesNotMatchTheMosaic) {
    ScratchDirectory dir;
    fs::create_directories(dir / "mosaic");
    const auto m = mosaic(dir / "mosaic", ImageDataType::U8, ChannelLayout::kRGB);
    // Lies beside the mosaic folder, not in it, so a write to it has to be refused; its text is
    // compared at the end.
    const std::string victim = dir.write("victim.tif", "precious");
    const Orthomosaic::Tile good{1, 0, dir / "mosaic/t.tif", dir / "mosaic/t-p.tif"};
    const auto levels = levelsOf<unsigned char>(44, 200, 3, 3, 255);
    std::string error;
    struct Case {
        const char* what;
        Orthomosaic::Tile tile;
        std::vector<OrthomosaicTileLevel> levels;
    };
    auto shortLevels = levels;
    shortLevels.pop_back();
    // One column more gives widths of 45, 23 and 12 where the tile needs 44, 22 and 11.
    auto wrongSize = levelsOf<unsigned char>(45, 200, 3, 3, 255);
    auto wrongType = levelsOf<unsigned short>(44, 200, 3, 3, 255);
    auto wrongChannels = levelsOf<unsigned char>(44, 200, 3, 4, 255);
    // Each case departs from the accepted tile and levels in one respect. The path with .. begins
    // inside the folder but leads out of it, so comparing only the start of the path would let it
    // through.
    const Case cases[] = {
        {"outside the folder", {1, 0, victim, dir / "mosaic/t-p.tif"}, levels},
        {"out through ..", {1, 0, dir / "mosaic/../victim.tif", ""}, levels},
        {"tile beyond the raster", {2, 0, dir / "mosaic/t.tif", ""}, levels},
        {"a level missing", good, shortLevels},
        {"one pixel wider", good, wrongSize},
        {"another type", good, wrongType},
        {"another channel count", good, wrongChannels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each time so that a message from the case before can't satisfy the check below.
        error.clear();
        EXPECT_FALSE(writeTileImage(*m, c.tile, c.levels, error));
        EXPECT_FALSE(error.empty());
    }
    // The unchanged tile and levels succeed, so the refusals above come from what each case
    // altered.
    EXPECT_TRUE(writeTileImage(*m, good, levels, error)) << error;
    EXPECT_FALSE(
        writePartitionFile(*m, {1, 0, "", victim}, typed_image<unsigned int>(44, 200, 1), error));
    EXPECT_FALSE(writePartitionFile(*m, good, typed_image<unsigned int>(45, 200, 1), error));
    EXPECT_TRUE(writePartitionFile(*m, good, typed_image<unsigned int>(44, 200, 1), error));
    EXPECT_EQ(slurp(victim), "precious");
}

}  // namespace orthomosaic_tiles_test
}  // namespace orb
