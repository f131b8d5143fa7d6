#include "tasks/export/orthomosaic_export_task.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "document/model/palette.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace orthomosaic_export_task_test {

namespace fs = std::filesystem;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The scene chunk with a built mosaic of 96 x 32 one-metre pixels in UTM 33N (x 0 to 96, y 0 to
// 32): photo A (100) on the left two thirds, photo B (200) on the right, its tiles in `tiles`.
std::shared_ptr<Chunk> chunkWithMosaic(const std::string& tiles) {
    auto m = ortho_testing::builtUtmSceneMosaic(tiles, ChannelLayout::kGray);
    const auto chunk = sceneChunk();
    chunk->currentFrame()->setOrthomosaic(m);
    return chunk;
}

// The extent comes back from the mosaic's boundary through the system, to within rounding.
void expectGeoTransform(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6) << "element " << i;
    }
}

// A default task given only a path writes the whole mosaic at its own pixel size in its own
// system: a GeoTIFF, the encoding its name asks for (raster format 4 has no single image).
TEST(OrthomosaicExport, ADefaultTaskWritesTheGeoTiffGdalReads) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    TaskExportOrthomosaic task;
    task.loadParams(ParamMap{{"path", Variant(dir / "out/mosaic.tif")}});
    task.applyToChunk(chunk, ProgressCallback());
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "out/mosaic.tif");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.epsg, 32633);
    expectGeoTransform(info.geoTransform, {0, 1, 0, 32, 0, -1});
    EXPECT_EQ(raster_test::gdalValuesAt(dir / "out/mosaic.tif", {{10, 16}, {90, 16}}),
              (std::vector<double>{100, 200}));
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"mosaic.tif"});
}

// A region and a pixel size from the parameter map: x 16 to 80, y 8 to 24 at 2 units gives
// 32 x 8.
// Tiles of 16 pixels cut it into 2 x 1 files named by column and row.
TEST(OrthomosaicExport, RegionPixelSizeAndTilesReachTheFiles) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    TaskExportOrthomosaic task;
    task.loadParams(ParamMap{{"path", Variant(dir / "out/part.tif")},
                             {"raster_format", Variant(1)},
                             {"region", Variant(std::vector<double>{16, 8, 80, 24})},
                             {"resolution_x", Variant(2.0)},
                             {"resolution_y", Variant(2.0)},
                             {"write_tiles", Variant(1)},
                             {"tile_width", Variant(16)},
                             {"tile_height", Variant(16)}});
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"part-0-0.tif", "part-1-0.tif"}));
    const raster_test::GdalInfo right = raster_test::gdalInfo(dir / "out/part-1-0.tif");
    ASSERT_TRUE(right.ok);
    EXPECT_EQ(right.width, 16);
    EXPECT_EQ(right.height, 8);
    EXPECT_EQ(right.epsg, 32633);
    expectGeoTransform(right.geoTransform, {48, 2, 0, 24, 0, -2});
}

// MBTiles in Web Mercator, which GDAL's MBTiles driver opens as a georeferenced raster.
TEST(OrthomosaicExport, MbTilesOpenInGdal) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    TaskExportOrthomosaic task;
    task.loadParams(ParamMap{{"path", Variant(dir / "mosaic.mbtiles")},
                             {"format", Variant(3)},
                             {"tile_width", Variant(256)},
                             {"tile_height", Variant(256)}});
    task.applyToChunk(chunk, ProgressCallback());
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "mosaic.mbtiles");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.epsg, 3857);
    EXPECT_GT(info.width, 0);
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_GT(info.geoTransform[1], 0);
}

// The same built mosaic placed in WGS 84 across 180 E (Fiji): its 96 x 32 pixels from
// 179.99975 to 180.00035 E (180 at pixel column 40) and 17.4997 to 17.5002 S.
std::shared_ptr<Chunk> chunkWithFijiMosaic(const std::string& tiles) {
    auto m = ortho_testing::builtUtmSceneMosaic(tiles, ChannelLayout::kGray);
    EXPECT_TRUE(m->crs.init("EPSG::4326"));
    m->setExtent({179.99975, -17.4997}, {180.00035, -17.5002});
    const auto chunk = sceneChunk();
    chunk->currentFrame()->setOrthomosaic(m);
    return chunk;
}

// Each tile format of a mosaic across 180 E, through the task with its default extent: the
// finest level written holds the tiles of both sides, the world's last column and, for the part
// past 180, its first (MBTiles rows and World Wind levels as they count them).
TEST(OrthomosaicExport, AMosaicAcross180EastHasTilesOnBothSides) {
    if (!geotiff_fixture::haveTool("unzip") || !geotiff_fixture::haveTool("sqlite3")) {
        GTEST_SKIP() << "unzip / sqlite3 are not installed";
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithFijiMosaic(dir / "tiles");
    struct Case {
        TaskExportOrthomosaic::Output format;
        const char* name;
        const char* list;     // prints "<level> <column>" per tile
        std::int64_t worlds;  // columns of level 0
    };
    for (const Case c : {
             Case{TaskExportOrthomosaic::XyzTiles, "tiles.zip",
                  "unzip -Z1 '%s' | grep png | tr / ' ' | cut -d' ' -f1,2", 1},
             Case{TaskExportOrthomosaic::MbTiles, "tiles.mbtiles",
                  "sqlite3 -separator ' ' '%s' 'SELECT zoom_level, tile_column FROM tiles'", 1},
             Case{TaskExportOrthomosaic::WorldWindTiles, "layer.zip",
                  "unzip -Z1 '%s' | grep png | tr /_ '  ' | cut -d' ' -f1,4 | sed 's/.png//'", 2},
         }) {
        SCOPED_TRACE(c.name);
        TaskExportOrthomosaic task;
        task.format = c.format;
        task.path = dir / c.name;
        task.tileWidth = task.tileHeight = 256;
        task.applyToChunk(chunk, ProgressCallback());
        char command[512];
        std::snprintf(command, sizeof command, c.list, task.path.c_str());
        std::istringstream lines(geotiff_fixture::run(command));
        std::map<int, std::set<std::int64_t>> columns;
        int level = 0;
        for (std::int64_t column = 0; lines >> level >> column;) {
            columns[level].insert(column);
        }
        ASSERT_FALSE(columns.empty());
        const auto& [finest, stored] = *columns.rbegin();
        // The 64 m mosaic lies in two tiles there, the world's first column and its last (a
        // power of two less one; World Wind names levels from the coarsest written).
        const std::int64_t last = *stored.rbegin();
        EXPECT_EQ(stored, (std::set<std::int64_t>{0, last})) << finest;
        EXPECT_EQ((last + 1) & last, 0) << last;
        EXPECT_EQ((last + 1) % (1024 * c.worlds), 0) << last;
    }
}

// The chunk's raster transform as index colours: photo A (100) at the formula's 0.5 is the Gray
// palette's middle, photo B (200) at 1 its white, in the RGBA file GDAL reads.
TEST(OrthomosaicExport, IndexColoursComeThroughThePalette) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    auto transform = std::make_shared<ColorTransform>();
    transform->formula = "b1 / 200";
    transform->palette = defaultPalette(Gray);
    chunk->frameBase()->setRasterTransform(transform);
    TaskExportOrthomosaic task;
    task.path = dir / "coloured.tif";
    task.rasterTransform = 2;
    task.applyToChunk(chunk, ProgressCallback());
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "coloured.tif");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.bands, 4);
    EXPECT_EQ(info.type, "Byte");
    const std::vector<double> red =
        raster_test::gdalValuesAt(dir / "coloured.tif", {{10, 16}, {90, 16}});
    ASSERT_EQ(red.size(), 2u);
    EXPECT_NEAR(red[0], 127.5, 1);
    EXPECT_EQ(red[1], 255);
}

// Raster format 4 names no single image for a path without an image extension; a write that
// cannot create its file fails; neither leaves a file.
TEST(OrthomosaicExport, FailuresReportAndLeaveNoFile) {
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    const std::string blocker = dir.write("out/blocker", "x");
    struct Case {
        std::string path;
        int rasterFormat;
        std::string message;  // the start of the error's text
        int format = 0;
        int rasterTransform = 0;
    };
    const std::vector<Case> cases = {
        {dir / "out/mosaic.dat", 4, "Unsupported raster format"},
        {blocker + "/mosaic.tif", 1, "Can't"},
        // Index values are floats: no PNG or JPEG tile holds them.
        {dir / "out/mosaic.mbtiles", 4, "Can't export index values as tiles", 3, 1},
        {dir / "out/mosaic.zip", 4, "Can't export index values as tiles", 4, 1},
    };
    for (const Case& c : cases) {
        TaskExportOrthomosaic task;
        task.path = c.path;
        task.rasterFormat = c.rasterFormat;
        task.format = c.format;
        task.rasterTransform = c.rasterTransform;
        std::string message = "(no exception)";
        try {
            task.applyToChunk(chunk, ProgressCallback());
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.path << ": " << message;
        EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"blocker"}) << c.path;
    }
    TaskExportOrthomosaic noPath;
    EXPECT_THROW(noPath.applyToChunk(chunk, ProgressCallback()), std::runtime_error);
    TaskExportOrthomosaic task;
    task.path = dir / "out/x.tif";
    EXPECT_THROW(task.applyToChunk(sceneChunk(), ProgressCallback()), null_orthomosaic);
    EXPECT_FALSE(task.isApplicableToChunk(sceneChunk()));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
}

// Exports of the mosaic (96 m x 32 m) whose plan no disk or writer holds, as a batch or script
// gives them: cells of 0.1 um as one TIFF (a plan of petabytes), tiles of a cell at 1 cm (30
// million files), a KMZ of cells of a nanometre. Each is refused before a byte, naming the file,
// its size and the cause, and leaves nothing. Run in a child capped at 16 MB a file, so that an
// export the plan let through fails at once instead of filling the disk.
TEST(OrthomosaicExportDeathTest, PlansNoDiskOrWriterHoldsAreRefusedBeforeAByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory dir;
    const auto chunk = chunkWithMosaic(dir / "tiles");
    fs::create_directory(dir / "out");
    const std::string out = dir / "out";
    struct Case {
        const char* what;
        ParamMap params;
        std::string said;  // the error, or its start where the machine's disk ends it
    };
    const std::vector<Case> cases = {
        {"cells of 0.1 um",
         {{"path", Variant(out + "/mosaic.tif")},
          {"resolution_x", Variant(1e-7)},
          {"resolution_y", Variant(1e-7)}},
         out + "/mosaic.tif of 960000000 x 320000000 cells refused: it would take at least "
               "3.7 PB compressed, more than the "},
        {"tiles of a cell",
         {{"path", Variant(out + "/mosaic.tif")},
          {"resolution_x", Variant(0.01)},
          {"resolution_y", Variant(0.01)},
          {"write_tiles", Variant(1)},
          {"tile_width", Variant(1)},
          {"tile_height", Variant(1)}},
         out + "/mosaic.tif of 9600 x 3200 cells refused: its tiles of 1 x 1 cells make 9600 x "
               "3200 files, more than the 262144 one export writes (choose larger tiles)"},
        {"a KMZ of nanometre cells",
         {{"path", Variant(out + "/mosaic.kmz")},
          {"format", Variant(1)},
          {"resolution", Variant(1e-9)}},
         out + "/mosaic.kmz of 95741914155 x 31913988210 cells refused: its finest level holds "
               "2.914e+15 tiles of 1024 x 1024 cells, more than the 16777216 a KMZ's level may "
               "hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto child = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{16 << 20, 16 << 20};
            if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                std::_Exit(3);
            }
            TaskExportOrthomosaic task;
            task.loadParams(c.params);
            std::string said = "no failure";
            try {
                task.applyToChunk(chunk, ProgressCallback());
            } catch (const std::runtime_error& e) {
                said = e.what();
            }
            if (said.rfind(c.said, 0) != 0) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            std::_Exit(fs::is_empty(out) ? 0 : 2);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.said;
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// Tile sizes below 1 (the KMZ writer divides by them), negative resolutions and unreadable
// systems are refused on loading; 1 is taken.
TEST(OrthomosaicExport, ParametersRoundTripAndBadOnesAreRefused) {
    ParamMap none;
    TaskExportOrthomosaic().saveParams(none);
    EXPECT_TRUE(none.empty());
    TaskExportOrthomosaic task;
    task.loadParams(ParamMap{{"tile_width", Variant(1)},
                             {"projection", Variant("EPSG::32633")},
                             {"region", Variant(std::vector<double>{1, 2, 3, 4})}});
    ParamMap saved;
    task.saveParams(saved);
    TaskExportOrthomosaic copy;
    copy.loadParams(saved);
    EXPECT_EQ(copy.tileWidth, 1);
    EXPECT_EQ(copy.region, (std::array<double, 4>{1, 2, 3, 4}));
    EXPECT_EQ(copy.projection.authority(), "EPSG::32633");
    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {"tile_width", Variant(0), "tile width 0"},
        {"tile_height", Variant(-256), "a negative tile height"},
        {"resolution", Variant(-1.0), "a negative resolution"},
        {"format", Variant(5), "format 5"},
        {"raster_format", Variant(5), "raster format 5"},
        {"projection", Variant("GEOGCS[unfinished"), "an unreadable coordinate system"},
        {"region", Variant(std::vector<double>{1, 2, 3}), "a region of three values"},
    };
    for (const Refusal& r : refusals) {
        TaskExportOrthomosaic target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what);
    }
}

}  // namespace orthomosaic_export_task_test
}  // namespace orb
