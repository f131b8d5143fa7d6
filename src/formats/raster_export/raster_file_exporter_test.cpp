#include "formats/raster_export/raster_file_exporter.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/output_file.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/rival_writers.h"
#include "foundation/testing/small_filesystem.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace raster_file_exporter_test {

using raster_export_test::kTerrainNoData;
using raster_export_test::TerrainDem;
using raster_export_test::terrainHeight;
using raster_export_test::utm33;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty when xmllint (Debian libxml2-utils) finds the file well formed or is missing.
std::string xmllintOk(const std::string& path) {
    if (!geotiff_fixture::haveTool("xmllint")) {
        return "";
    }
    return geotiff_fixture::run("xmllint --noout " + geotiff_fixture::quote(path) +
                                " >/dev/null 2>&1 || echo bad");
}

// The EPSG code GDAL identifies for the raster's coordinate system (gdalsrsinfo -e, which also
// sees through the bound system that a TOWGS84 clause makes), 0 when it finds none.
int gdalEpsg(const std::string& path) {
    const std::string text =
        geotiff_fixture::run("gdalsrsinfo -e " + geotiff_fixture::quote(path) + " 2>/dev/null");
    const size_t at = text.find("EPSG:");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 5);
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The DEM's tiles in a folder of their own; outputs go to `out`.
struct Fixture {
    Fixture() : terrain(tiles.path()) { source.setElevation(terrain.dem); }
    ScratchDirectory tiles;
    ScratchDirectory out;
    TerrainDem terrain;
    RasterSource source;
};

RasterFileExporter demExporter(int format, double resolution) {
    RasterFileExporter exporter;
    exporter.setCrs(utm33());
    exporter.format = format;
    exporter.region = {1000, 4750, 1300, 5000};
    exporter.resolutionX = exporter.resolutionY = resolution;
    return exporter;
}

// The whole DEM as one tiled TIFF: GDAL sees its size, georeference, no-data, band type,
// internal tiling and overviews, and reads the heights back.
TEST(RasterFileExporter, DemTiffOpensInGdalWithOverviewsAndHeights) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Fixture f;
    RasterFileExporter exporter = demExporter(RasterFormatTiff, 0.5);
    exporter.writeWorld = true;
    const std::string path = f.out / "dem.tif";
    exporter.write(f.source, path, ProgressCallback());
    EXPECT_EQ(filesIn(f.out.path()), (std::set<std::string>{"dem.tif", "dem.tfw"}));
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 600);
    EXPECT_EQ(info.height, 500);
    EXPECT_EQ(info.type, "Float32");
    EXPECT_EQ(info.epsg, 32633);
    ASSERT_TRUE(info.hasNoData);
    EXPECT_EQ(info.noData, kTerrainNoData);
    EXPECT_EQ(info.overviews, 2);  // 600 x 500 in 256-pixel tiles: levels of 600, 300, 150
    EXPECT_EQ(info.compression, "LZW");
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_DOUBLE_EQ(info.geoTransform[0], 1000);
    EXPECT_DOUBLE_EQ(info.geoTransform[1], 0.5);
    EXPECT_DOUBLE_EQ(info.geoTransform[3], 5000);
    EXPECT_DOUBLE_EQ(info.geoTransform[5], -0.5);
    const std::vector<double> v =
        raster_test::gdalValuesAt(path, {{0, 0}, {599, 499}, {310, 110}, {123, 321}});
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0], terrainHeight(1000.25, 4999.75), 1e-4);
    EXPECT_NEAR(v[1], terrainHeight(1299.75, 4750.25), 1e-4);
    EXPECT_EQ(v[2], kTerrainNoData);  // the hole
    EXPECT_NEAR(v[3], terrainHeight(1000 + 0.5 * 123.5, 5000 - 0.5 * 321.5), 1e-4);
    const std::string tiling = geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(path));
    EXPECT_NE(tiling.find("Block=256x256"), std::string::npos);
    // The value range of the valid heights travels in every directory.
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_NEAR(reader.minSampleValue, info.minimum, 1e-3);
    EXPECT_NEAR(reader.maxSampleValue, info.maximum, 1e-3);
    EXPECT_EQ(slurp(f.out / "dem.tfw"), "0.5\n0.0\n0.0\n-0.5\n1000.25\n4999.75\n");
}

// Tiles of 256 over the 600 x 500 grid: 3 x 2 files, the last column and row cut at the
// region's edge (88 and 244 pixels), named beside the path and nowhere else.
TEST(RasterFileExporter, TilesAreClippedToTheRegionAndNamedBesideThePath) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Fixture f;
    RasterFileExporter exporter = demExporter(RasterFormatAsciiGrid, 0.5);
    exporter.setTileSize(256, 256);
    std::filesystem::create_directory(f.out / "v1.2");
    exporter.writeWorld = true;
    exporter.write(f.source, f.out / "v1.2/dem.asc", ProgressCallback());
    EXPECT_EQ(filesIn(f.out.path()), std::set<std::string>{"v1.2"});
    std::set<std::string> expected;
    for (const char* tile : {"0-0", "1-0", "2-0", "0-1", "1-1", "2-1"}) {
        for (const char* ext : {".asc", ".prj", ".acw"}) {
            expected.insert(std::string("dem-") + tile + ext);
        }
    }
    EXPECT_EQ(filesIn(f.out / "v1.2"), expected);
    const raster_test::GdalInfo last = raster_test::gdalInfo(f.out / "v1.2/dem-2-1.asc");
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.width, 88);
    EXPECT_EQ(last.height, 244);
    ASSERT_EQ(last.geoTransform.size(), 6u);
    EXPECT_NEAR(last.geoTransform[0], 1256, 1e-9);
    EXPECT_NEAR(last.geoTransform[3], 4872, 1e-9);
    // The .prj beside it gives GDAL the system.
    EXPECT_NE(geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(f.out / "v1.2/dem-2-1.asc"))
                  .find("UTM zone 33N"),
              std::string::npos);
    const std::vector<double> v =
        raster_test::gdalValuesAt(f.out / "v1.2/dem-2-1.asc", {{87, 243}});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], terrainHeight(1299.75, 4750.25), 1e-3);
}

// A path naming no folder writes its tiles in the current folder, never at the root.
TEST(RasterFileExporter, APathWithoutAFolderStaysInTheCurrentFolder) {
    Fixture f;
    RasterFileExporter exporter = demExporter(RasterFormatXyz, 2.0);
    exporter.setTileSize(100, 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(f.out.path().c_str()), 0);
    EXPECT_NO_THROW(exporter.write(f.source, "dem.xyz", ProgressCallback()));
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(filesIn(f.out.path()),
              (std::set<std::string>{"dem-0-0.xyz", "dem-0-0.prj", "dem-0-0.xyz.aux.xml",
                                     "dem-1-0.xyz", "dem-1-0.prj", "dem-1-0.xyz.aux.xml"}));
    EXPECT_FALSE(std::filesystem::exists("/dem-0-0.xyz"));
}

TEST(RasterFileExporter, BilAndXyzFilesAreReadByGdal) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Fixture f;
    for (const int format : {RasterFormatBil, RasterFormatXyz}) {
        RasterFileExporter exporter = demExporter(format, 1.0);
        exporter.region = {1010, 4760, 1140, 4990};  // clear of the hole: every cell for XYZ
        const std::string path = f.out / (format == RasterFormatBil ? "dem.bil" : "dem.xyz");
        exporter.write(f.source, path, ProgressCallback());
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        SCOPED_TRACE(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, 130);
        EXPECT_EQ(info.height, 230);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        EXPECT_NEAR(info.geoTransform[0], 1010, 1e-6);
        EXPECT_NEAR(info.geoTransform[3], 4990, 1e-6);
        EXPECT_EQ(gdalEpsg(path), 32633);  // the .prj for BIL, GDAL's auxiliary file for XYZ
        const std::vector<double> v = raster_test::gdalValuesAt(path, {{5, 7}});
        ASSERT_EQ(v.size(), 1u);
        // Cells of 1 m over 0.5 m source cells: the bilinear mean of four of them.
        EXPECT_NEAR(v[0], terrainHeight(1015.5, 4982.5), 2e-3);
    }
    EXPECT_TRUE(std::filesystem::exists(f.out / "dem.hdr"));
    EXPECT_TRUE(std::filesystem::exists(f.out / "dem.prj"));
}

TEST(RasterFileExporter, ADemNeverBecomesAnEmptyJpegOrPng) {
    Fixture f;
    for (const int format : {RasterFormatJpeg, RasterFormatPng, RasterFormatKmzTiles}) {
        RasterFileExporter exporter = demExporter(format, 1.0);
        const std::string path = f.out / "dem.img";
        try {
            exporter.write(f.source, path, ProgressCallback());
            ADD_FAILURE() << "format " << format << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Can't save file: " + path, 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(f.out.path()));
}

// Grids that cannot be made: a clear error and no file.
TEST(RasterFileExporter, HostileGridsFailClearly) {
    Fixture f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::array<double, 4> region;
        double resolution;
        const char* message;  // after the path when it begins with a space
    };
    const char* const noDistance =
        " refused: its cells of %s in WGS 84 / UTM zone 33N are no ground distance: ";
    const auto cells = [noDistance](const char* size, const char* why) {
        char text[256];
        std::snprintf(text, sizeof text, noDistance, size);
        return std::string(text) + why;
    };
    const std::string notPositive = "a cell's sides must be finite and positive";
    const std::vector<std::pair<Case, std::string>> cases = {
        {{{1000, 4750, 1000.4, 5000}, 0.5, "Empty raster"}, ""},   // narrower than a pixel
        {{{1000, 4750, 1300, 4750.49}, 0.5, "Empty raster"}, ""},  // lower than a pixel
        {{{1300, 4750, 1000, 5000}, 0.5, "Empty raster"}, ""},     // inverted
        {{{1000, 4750, 1300, 5000}, -0.5, ""}, cells("-0.5 x -0.5", notPositive.c_str())},
        {{{1000, 4750, 1300, 5000}, 0, ""}, cells("0 x 0", notPositive.c_str())},
        {{{1000, 4750, 1300, 5000}, nan, ""}, cells("nan x nan", notPositive.c_str())},
        {{{nan, 4750, 1300, 5000}, 0.5, ""},
         " refused: its extent (nan, 4750) to (1300, 5000) is not finite"},
        {{{0, 0, 1e300, 1e300}, 1e-300, ""},
         cells("1e-300 x 1e-300", "a side would count inf of them, more than 4294967295")},
        // Cells that overflow the TIFF's 32-bit sides: one cell past the bound and just inside.
        {{{1000, 4750, 1300, 5000}, 300 / 4294967296.0, ""},
         cells("6.98492e-08 x 6.98492e-08",
               "a side would count 4.29497e+09 of them, more than 4294967295")},
    };
    for (const auto& [c, refused] : cases) {
        RasterFileExporter exporter = demExporter(RasterFormatTiff, c.resolution);
        exporter.region = c.region;
        const std::string expected = refused.empty() ? c.message : (f.out / "dem.tif") + refused;
        try {
            exporter.write(f.source, f.out / "dem.tif", ProgressCallback());
            ADD_FAILURE() << "accepted " << c.region[2];
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_TRUE(filesIn(f.out.path()).empty()) << expected;
    }
    // One JPEG, PNG or text file is read whole: beyond the bound it must be tiled.
    RasterFileExporter huge = demExporter(RasterFormatXyz, 0.001);
    huge.freeSpace = [](const std::string&) { return std::uint64_t{1} << 50; };  // 1.1 PB
    try {
        huge.write(f.source, f.out / "huge.xyz", ProgressCallback());
        ADD_FAILURE() << "read a block of 300000 x 250000 cells whole";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  (f.out / "huge.xyz") +
                      " of 300000 x 250000 cells refused: one file of 300000 x 250000 cells is "
                      "read whole, 300 GB of memory, more than the 268435456 cells a block may "
                      "hold (export it in tiles)");
    }
    // Just one pixel: written.
    RasterFileExporter one = demExporter(RasterFormatXyz, 0.5);
    one.region = {1100, 4900, 1100.5, 4900.5};
    one.write(f.source, f.out / "one.xyz", ProgressCallback());
    EXPECT_EQ(filesIn(f.out.path()),
              (std::set<std::string>{"one.xyz", "one.prj", "one.xyz.aux.xml"}));
}

// A plan no disk or writer holds is refused before any file is claimed, naming its size and the
// cause; each bound with a case just inside it and just outside. A plan that passes is stopped
// where the export would claim its files (beforeWriting), so that no case writes a byte even
// when a judgement is lost; the disk's room is the exporter's own seam. DEM: 600 x 500 float
// cells of 0.5 m; colour: 512 x 512 RGBA cells of 10 m.
TEST(RasterFileExporter, PlansNoDiskOrWriterHoldsAreRefusedBeforeAnyFile) {
    Fixture f;
    raster_export_test::MercatorColour colour;
    struct Case {
        const char* what;
        int format;
        bool colour;
        std::optional<std::uint64_t> room;
        std::function<void(RasterFileExporter&)> change;
        std::string said;  // after "<path> of "; "<W> x <H> cells: written" when it passes
    };
    const auto none = [](RasterFileExporter&) {};
    const auto cells = [](double size) {
        return [size](RasterFileExporter& e) { e.resolutionX = e.resolutionY = size; };
    };
    const auto tiles = [](std::uint64_t w, std::uint64_t h) {
        return [w, h](RasterFileExporter& e) { e.setTileSize(w, h); };
    };
    const auto uncompressed = [](RasterFileExporter& e) { e.tiffCompression = 1; };
    const auto deflated = [](double size) {
        return [size](RasterFileExporter& e) {
            e.resolutionX = e.resolutionY = size;
            e.tiffCompression = 8;
        };
    };
    const std::uint64_t roomy = 1000000000000000;  // 1 PB
    const std::vector<Case> cases = {
        // The disk, uncompressed, exactly: a TIFF as its padded tiles, their tables and its
        // reduced levels (6, 2 and 1 tiles of 256 x 256 floats and 8 bytes of place each), BIL
        // with its side files, an ASCII grid at its shortest cell.
        {"an uncompressed TIFF that just fits", RasterFormatTiff, false, 2359368, uncompressed,
         "600 x 500 cells: written"},
        {"an uncompressed TIFF a byte short", RasterFormatTiff, false, 2359367, uncompressed,
         "600 x 500 cells refused: it would take 2.4 MB uncompressed, more than the 2.4 MB free"},
        // A BIL's header and .prj take a block of the disk each.
        {"a BIL that just fits", RasterFormatBil, false, 1200000 + 2 * 4096, none,
         "600 x 500 cells: written"},
        {"a BIL a byte short", RasterFormatBil, false, 1200000 + 2 * 4096 - 1, none,
         "600 x 500 cells refused: it would take 1.2 MB uncompressed, more than the 1.2 MB free"},
        {"an ASCII grid of six bytes a cell", RasterFormatAsciiGrid, false, 1799999, none,
         "600 x 500 cells refused: it would take 1.8 MB uncompressed, more than the 1.8 MB free"},
        // The disk, compressed, at the least the cells can take (internal/encoded_floor.h): the
        // DEM's 9 tiles as LZW (817 bytes and 8 of place each, against 1.2 MB of floats), the
        // colour raster at 2.5 m (2048 x 2048 cells, 16.8 MB of RGBA) as PNG, JPEG and a TIFF of
        // 85 deflated tiles.
        {"an LZW TIFF that just fits", RasterFormatTiff, false, 7425, none,
         "600 x 500 cells: written"},
        {"an LZW TIFF a byte short", RasterFormatTiff, false, 7424, none,
         "600 x 500 cells refused: it would take at least 7.4 kB compressed, more than the "
         "7.4 kB free"},
        {"a PNG that just fits", RasterFormatPng, true, 16322, cells(2.5),
         "2048 x 2048 cells: written"},
        {"a PNG a byte short", RasterFormatPng, true, 16321, cells(2.5),
         "2048 x 2048 cells refused: it would take at least 16.3 kB compressed, more than the "
         "16.3 kB free"},
        {"a JPEG that just fits", RasterFormatJpeg, true, 24576, cells(2.5),
         "2048 x 2048 cells: written"},
        {"a JPEG a byte short", RasterFormatJpeg, true, 24575, cells(2.5),
         "2048 x 2048 cells refused: it would take at least 24.6 kB compressed, more than the "
         "24.6 kB free"},
        {"a deflated TIFF that just fits", RasterFormatTiff, true, 22865, deflated(2.5),
         "2048 x 2048 cells: written"},
        {"a deflated TIFF a byte short", RasterFormatTiff, true, 22864, deflated(2.5),
         "2048 x 2048 cells refused: it would take at least 22.9 kB compressed, more than the "
         "22.9 kB free"},
        // A plan absurd by orders of magnitude is refused whatever it compresses to.
        {"an LZW DEM of cells of 0.3 mm", RasterFormatTiff, false, 10000000000, cells(3e-4),
         "1000000 x 833333 cells refused: it would take at least 14.0 GB compressed, more than "
         "the 10.0 GB free"},
        // Geographic cells that are no ground distance: a box wider than half the globe, one
        // past a pole.
        {"a box of 190 degrees of longitude", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.setCrs(CoordinateSystem("EPSG::4326"));
             e.region = {10, 40, 200, 41};
             e.resolutionX = e.resolutionY = 0.5;
         },
         "380 x 2 cells refused: its cells are no ground distance: it spans 190 degrees of "
         "longitude, more than 180"},
        {"a box past the north pole", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.setCrs(CoordinateSystem("EPSG::4326"));
             e.region = {10, 80, 11, 91};
             e.resolutionX = e.resolutionY = 0.5;
         },
         "2 x 22 cells refused: its cells are no ground distance: it reaches past a pole "
         "(latitudes 80 to 91)"},
        // Tiles that hold no data make no file and take no room: a region half outside the DEM
        // (x 1000 to 1556, the DEM ending at 1300) in tiles of 300 x 500 leaves its two east
        // columns out (each tile of data with its two side files).
        {"tiles outside the data take no room", RasterFormatBil, false,
         600 * 500 * 4 + 2 * 2 * 4096,
         [](RasterFileExporter& e) {
             e.region[2] = 1556;
             e.setTileSize(300, 500);
         },
         "1112 x 500 cells: written"},
        {"tiles with data a byte short", RasterFormatBil, false, 600 * 500 * 4 + 2 * 2 * 4096 - 1,
         [](RasterFileExporter& e) {
             e.region[2] = 1556;
             e.setTileSize(300, 500);
         },
         "1112 x 500 cells refused: it would take 1.2 MB uncompressed, more than the 1.2 MB free"},
        // Tiles of a cell: each of their 3 files a block of the disk, 16 x 16 x 3 x 4096 bytes.
        {"tiles of a cell that just fit", RasterFormatBil, false, 3145728,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1008, 4758};
             e.setTileSize(1, 1);
         },
         "16 x 16 cells: written"},
        {"tiles of a cell a byte short", RasterFormatBil, false, 3145727,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1008, 4758};
             e.setTileSize(1, 1);
         },
         "16 x 16 cells refused: it would take 3.1 MB uncompressed, more than the 3.1 MB free"},
        // The count of files: 512 x 512 tiles of a cell each, and one column more.
        {"as many tiles as one export writes", RasterFormatBil, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1256, 5006};
             e.setTileSize(1, 1);
         },
         "512 x 512 cells: written"},
        {"one column of tiles more", RasterFormatBil, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1256.5, 5006};
             e.setTileSize(1, 1);
         },
         "513 x 512 cells refused: its tiles of 1 x 1 cells make 513 x 512 files, more than "
         "the 262144 one export writes (choose larger tiles)"},
        {"tiles of a cell over the DEM", RasterFormatTiff, false, 1000000000000, tiles(1, 1),
         "600 x 500 cells refused: its tiles of 1 x 1 cells make 600 x 500 files, more than "
         "the 262144 one export writes (choose larger tiles)"},
        // A JPEG's sides: 65500 cells of 0.078125 m along x, and one more; the same along y,
        // where a file taller than JPEG holds, not wider, would fail only once written.
        {"a JPEG as wide as JPEG holds", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 1000, 1000 + 65500 * 0.078125, 1010};
             e.resolutionX = 0.078125;
         },
         "65500 x 1 cells: written"},
        {"a JPEG a cell wider", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 1000, 1000 + 65501 * 0.078125, 1010};
             e.resolutionX = 0.078125;
         },
         "65501 x 1 cells refused: a JPEG holds at most 65500 cells a side, not 65501 x 1 "
         "(export it in tiles, or as TIFF or PNG)"},
        {"a JPEG as tall as JPEG holds", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {3000, 1000, 3010, 1000 + 65500 * 0.078125};
             e.resolutionY = 0.078125;
         },
         "1 x 65500 cells: written"},
        {"a JPEG a cell taller", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {3000, 1000, 3010, 1000 + 65501 * 0.078125};
             e.resolutionY = 0.078125;
         },
         "1 x 65501 cells refused: a JPEG holds at most 65500 cells a side, not 1 x 65501 "
         "(export it in tiles, or as TIFF or PNG)"},
        {"JPEG tiles as tall as JPEG holds", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {3000, 1000, 3020, 1000 + 65501 * 0.078125};
             e.resolutionY = 0.078125;
             e.setTileSize(1, 65500);
         },
         "2 x 65501 cells: written"},
        {"JPEG tiles a cell taller", RasterFormatJpeg, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {3000, 1000, 3020, 1000 + 65502 * 0.078125};
             e.resolutionY = 0.078125;
             e.setTileSize(1, 65501);
         },
         "2 x 65502 cells refused: a JPEG holds at most 65500 cells a side, not 1 x 65501 "
         "(export it in tiles, or as TIFF or PNG)"},
        // A PNG or text block read whole: 2^28 cells, and a row more.
        {"a PNG block of 2^28 cells", RasterFormatPng, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {0, 0, 16384, 16384};
             e.resolutionX = e.resolutionY = 1;
         },
         "16384 x 16384 cells: written"},
        {"a PNG block of a row more", RasterFormatPng, true, roomy,
         [](RasterFileExporter& e) {
             e.region = {0, 0, 16384, 16385};
             e.resolutionX = e.resolutionY = 1;
         },
         "16384 x 16385 cells refused: one file of 16384 x 16385 cells is read whole, 1.1 GB of "
         "memory, more than the 268435456 cells a block may hold (export it in tiles)"},
        // An uncompressed classic TIFF of 4.18 GB and of 4.33 GB (with its reduced levels and
        // tile tables) against the 4.29 GB its offsets address, and the latter as BigTIFF.
        {"an uncompressed classic TIFF of 4.18 GB", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1280, 5030};
             e.resolutionX = e.resolutionY = 0.01;
             e.tiffCompression = 1;
         },
         "28000 x 28000 cells: written"},
        {"an uncompressed classic TIFF of 4.33 GB", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1285, 5035};
             e.resolutionX = e.resolutionY = 0.01;
             e.tiffCompression = 1;
         },
         "28500 x 28500 cells refused: a TIFF of 28500 x 28500 cells takes 4.3 GB uncompressed "
         "with its reduced levels, more than the 4.3 GB a classic TIFF addresses (write it as "
         "BigTIFF)"},
        {"the same as BigTIFF", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1285, 5035};
             e.resolutionX = e.resolutionY = 0.01;
             e.tiffCompression = 1;
             e.bigTiff = true;
         },
         "28500 x 28500 cells: written"},
        // The table of a TIFF's tiles: 2^26 tiles of 16 x 16, and a column more.
        {"a TIFF of 2^26 tiles", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1000 + 65536, 4750 + 65536};
             e.tiffTileWidth = e.tiffTileHeight = 16;
         },
         "131072 x 131072 cells: written"},
        {"a TIFF of a column of tiles more", RasterFormatTiff, false, roomy,
         [](RasterFileExporter& e) {
             e.region = {1000, 4750, 1000 + 65536.5, 4750 + 65536};
             e.tiffTileWidth = e.tiffTileHeight = 16;
         },
         "131073 x 131072 cells refused: a TIFF of 131073 x 131072 cells holds 67117056 tiles "
         "of 16 x 16, whose table of places takes more memory than the 67108864 one file may "
         "list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory out;
        RasterFileExporter e = demExporter(c.format, 0.5);
        if (c.colour) {
            e.setCrs(raster_export_test::MercatorColour::mercator());
            e.region = {1000, 1000, 6120, 6120};
            e.resolutionX = e.resolutionY = 10;
        }
        c.change(e);
        std::vector<std::string> asked;
        e.freeSpace = [&c, &asked](const std::string& folder) {
            asked.push_back(folder);
            return c.room;
        };
        e.beforeWriting = [](const std::vector<std::string>&) {
            throw std::runtime_error("written");
        };
        const std::string path =
            out / (std::string("raster") + rasterFormatRow(c.format)->extensions[0]);
        std::string said;
        try {
            e.write(c.colour ? colour.source : f.source, path, ProgressCallback());
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        // "written": the plan passed, and the export reached the claim of its files.
        const bool written = c.said.ends_with(": written");
        const std::string expected =
            path + " of " + (written ? c.said.substr(0, c.said.size() - 9) + " cells" : c.said);
        if (written) {
            EXPECT_EQ(said, "written") << expected;
        } else {
            EXPECT_EQ(said.substr(0, said.find(" on the disk of ")), expected);
        }
        EXPECT_TRUE(filesIn(out.path()).empty()) << said;
        if (said.find(" free on the disk of ") != std::string::npos) {
            EXPECT_EQ(said.substr(said.find(" free on the disk of ")),
                      " free on the disk of " + out.path() + "/");
        }
        // The disk is asked once, of the path's folder, by every plan that reaches it.
        if (written || said.find(" free on the disk of ") != std::string::npos) {
            EXPECT_EQ(asked, std::vector<std::string>{out.path() + "/"});
        }
    }
}

// A JPEG as long as the plan lets through is one the encoder writes: strips of one cell, of
// kMaxJpegSide cells along x and along y (a few kB each), are written whole and GDAL reads their
// size. The plan let 65535 cells through, and libjpeg refused a side past 65500 once the export
// was under way, saying only "Can't write file".
TEST(RasterFileExporter, JpegsAsLongAsThePlanLetsThroughAreWrittenWhole) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    raster_export_test::MercatorColour colour;
    const std::uint64_t side = RasterFileExporter::kMaxJpegSide;
    const double cell = 0.078125;
    const double length = static_cast<double>(side) * cell;
    struct Case {
        const char* what;
        std::array<double, 4> region;
        double cellX, cellY;
        std::uint64_t width, height;
    };
    const Case cases[] = {
        {"along x", {1000, 3000, 1000 + length, 3010}, cell, 10, side, 1},
        {"along y", {3000, 1000, 3010, 1000 + length}, 10, cell, 1, side},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory out;
        RasterFileExporter e;
        e.setCrs(raster_export_test::MercatorColour::mercator());
        e.format = RasterFormatJpeg;
        e.region = c.region;
        e.resolutionX = c.cellX;
        e.resolutionY = c.cellY;
        const std::string path = out / "strip.jpg";
        try {
            e.write(colour.source, path, ProgressCallback());
        } catch (const std::runtime_error& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, static_cast<long>(c.width));
        EXPECT_EQ(info.height, static_cast<long>(c.height));
    }
}

TEST(RasterFileExporter, FailedWritesAreReportedAndLeaveNoPartialFile) {
    Fixture f;
    for (const int format : {RasterFormatTiff, RasterFormatAsciiGrid, RasterFormatBil}) {
        RasterFileExporter exporter = demExporter(format, 1.0);
        const std::string path = f.out / "missing-folder/dem.out";
        EXPECT_THROW(exporter.write(f.source, path, ProgressCallback()), std::runtime_error);
    }
    // A folder where the output should go is not replaced, nor a pipe: refused before anything
    // is written, saying why.
    std::filesystem::create_directory(f.out / "dem.asc");
    RasterFileExporter exporter = demExporter(RasterFormatAsciiGrid, 1.0);
    try {
        exporter.write(f.source, f.out / "dem.asc", ProgressCallback());
        ADD_FAILURE() << "wrote over a folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save file: " + (f.out / "dem.asc") + " (\"" +
                                             (f.out / "dem.asc") +
                                             "\" is a folder, not a regular file)");
    }
    const std::string pipe = f.out / "dem.tif";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    RasterFileExporter tiff = demExporter(RasterFormatTiff, 1.0);
    try {
        tiff.write(f.source, pipe, ProgressCallback());
        ADD_FAILURE() << "wrote over a pipe";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't save file: " + pipe + " (\"" + pipe + "\" is a FIFO, not a regular file)");
    }
    EXPECT_EQ(filesIn(f.out.path()), (std::set<std::string>{"dem.asc", "dem.tif"}));
    EXPECT_TRUE(std::filesystem::is_directory(f.out / "dem.asc"));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// Paths that name no file are refused before anything is written.
TEST(RasterFileExporter, PathsWithoutAFileNameAreRefused) {
    Fixture f;
    std::filesystem::create_directory(f.out / "sub");
    for (const std::string& path :
         {f.out / "sub/", f.out / "sub/..", f.out / "sub/.", std::string()}) {
        RasterFileExporter exporter = demExporter(RasterFormatXyz, 1.0);
        exporter.setTileSize(100, 100);
        try {
            exporter.write(f.source, path, ProgressCallback());
            ADD_FAILURE() << "accepted '" << path << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't save file: " + path);
        }
    }
    EXPECT_EQ(filesIn(f.out.path()), std::set<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(f.out / "sub"));
}

// Outside the data: a TIFF tile whose blocks are all empty leaves no file, nor sidecars, and an
// export left with no file at all says so, where it reported success with nothing written.
TEST(RasterFileExporter, EmptyOutputWritesNothingAndSaysSo) {
    Fixture f;
    RasterFileExporter exporter = demExporter(RasterFormatTiff, 0.5);
    exporter.writeWorld = true;
    f.source.setBoundaries({}, {{{990, 5010}, {1310, 5010}, {1310, 4740}, {990, 4740}}});
    try {
        exporter.write(f.source, f.out / "dem.tif", ProgressCallback());
        ADD_FAILURE() << "an export without data reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save file: " + (f.out / "dem.tif") +
                                             " (the export region holds no data: every cell "
                                             "would be no-data)");
    }
    EXPECT_TRUE(std::filesystem::is_empty(f.out.path()));
}

// A region inside the DEM's hole of no-data cells (columns 300..329, rows 100..119: x 1150 to
// 1165, y 4940 to 4950) holds no data: every format fails, one file or tiles, and writes
// nothing; half a metre more to the west takes in one column of data, and that one column
// makes the file, the tiles it does not reach (of 2 x 2) still leaving none.
TEST(RasterFileExporter, ARegionOfNoDataFailsAndOneColumnOfDataIsWritten) {
    Fixture f;
    struct Case {
        const char* what;
        int format;
        std::array<double, 4> region;
        bool tiles;                   // tiles of 16 x 16 cells
        std::set<std::string> files;  // none: refused
    };
    const std::array<double, 4> hole = {1150, 4940, 1165, 4950};
    const std::array<double, 4> holeAndAColumn = {1149.5, 4940, 1165, 4950};
    const Case cases[] = {
        {"TIFF over the hole", RasterFormatTiff, hole, false, {}},
        {"BIL over the hole", RasterFormatBil, hole, false, {}},
        {"ASCII grid tiles over the hole", RasterFormatAsciiGrid, hole, true, {}},
        {"TIFF over the hole and a column", RasterFormatTiff, holeAndAColumn, false, {"dem.tif"}},
        {"BIL over the hole and a column",
         RasterFormatBil,
         holeAndAColumn,
         false,
         {"dem.bil", "dem.hdr", "dem.prj"}},
        {"ASCII grid tiles over the hole and a column",
         RasterFormatAsciiGrid,
         holeAndAColumn,
         true,
         {"dem-0-0.asc", "dem-0-0.prj", "dem-0-1.asc", "dem-0-1.prj"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory out;
        RasterFileExporter exporter = demExporter(c.format, 0.5);
        exporter.region = {c.region[0], c.region[1], c.region[2], c.region[3]};
        if (c.tiles) {
            exporter.setTileSize(16, 16);
        }
        const std::string path = out / (c.format == RasterFormatTiff  ? "dem.tif"
                                        : c.format == RasterFormatBil ? "dem.bil"
                                                                      : "dem.asc");
        try {
            exporter.write(f.source, path, ProgressCallback());
            EXPECT_FALSE(c.files.empty()) << "an export without data reported success";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.files.empty()) << e.what();
            EXPECT_EQ(std::string(e.what()), "Can't save file: " + path +
                                                 " (the export region holds no data: every "
                                                 "cell would be no-data)");
        }
        EXPECT_EQ(filesIn(out.path()), c.files);
    }
}

// A colour raster in WGS 84 plugged in through the level interface: PNG and TIFF outputs carry
// RGB and the alpha from the coverage, a world file and a KML overlay; GDAL reads them.
TEST(RasterFileExporter, ColourRastersBecomePngAndTiffWithAlpha) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    typed_image<unsigned char> pixels(40, 20, 3);
    for (size_t r = 0; r < 20; ++r) {
        for (size_t c = 0; c < 40; ++c) {
            pixels.at(c, r, 0) = c < 30 ? 200 : 0;  // columns 30.. hold no data
            pixels.at(c, r, 1) = static_cast<unsigned char>(5 * r);
            pixels.at(c, r, 2) = 9;
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, wgs84, vector2<double>{13.0, 46.0}, vector2<double>{13.4, 45.8}));
    ScratchDirectory out;
    for (const int format : {RasterFormatPng, RasterFormatTiff}) {
        RasterFileExporter exporter;
        exporter.format = format;
        exporter.region = {13.0, 45.8, 13.4, 46.0};
        exporter.resolutionX = exporter.resolutionY = 0.01;
        exporter.writeKml = true;
        exporter.writeWorld = true;
        const std::string path = out / (format == RasterFormatPng ? "map.png" : "map.tif");
        exporter.write(source, path, ProgressCallback());
        SCOPED_TRACE(path);
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 20);
        EXPECT_EQ(info.bands, 4);
        EXPECT_EQ(info.type, "Byte");
        ASSERT_EQ(info.geoTransform.size(), 6u);  // from the world file for the PNG
        EXPECT_NEAR(info.geoTransform[0], 13.0, 1e-9);
        EXPECT_NEAR(info.geoTransform[3], 46.0, 1e-9);
        EXPECT_NEAR(info.geoTransform[1], 0.01, 1e-12);
        EXPECT_EQ(gdalEpsg(path), 4326);  // the PNG's from the files beside it
        const std::string alpha = geotiff_fixture::run(
            "gdallocationinfo -valonly -b 4 " + geotiff_fixture::quote(path) +
            " 5 5 && gdallocationinfo -valonly -b 4 " + geotiff_fixture::quote(path) + " 35 5");
        EXPECT_EQ(alpha, "255\n0\n");
        const std::vector<double> red = raster_test::gdalValuesAt(path, {{5, 5}});
        EXPECT_EQ(red, std::vector<double>{200});
    }
    const std::string kml = slurp(out / "map.kml");
    EXPECT_NE(kml.find("<north>46</north>"), std::string::npos);
    EXPECT_NE(kml.find("<href>map.tif</href>"), std::string::npos);  // the later export's
    EXPECT_TRUE(std::filesystem::exists(out / "map.pgw"));
    EXPECT_TRUE(std::filesystem::exists(out / "map.prj"));
    EXPECT_TRUE(std::filesystem::exists(out / "map.tfw"));
    EXPECT_EQ(xmllintOk(out / "map.kml"), "");
}

// The levels of a corridor 600 pixels long and 3 wide, each level halving both sides (rounding
// up) down to a single row; level k's red is 100 + 20 k, green its column, all covered.
class CorridorLevels : public RasterLevels {
  public:
    static constexpr double kPixel = 0.5, kLeft = 400000, kTop = 5200000;
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return 3; }
    std::uint64_t width(int level) const override { return (600 + (1u << level) - 1) >> level; }
    std::uint64_t height(int level) const override { return (3 + (1u << level) - 1) >> level; }
    vector2<double> topLeft(int) const override { return {kLeft, kTop}; }
    vector2<double> bottomRight(int level) const override {
        const double step = kPixel * static_cast<double>(1u << level);
        return {kLeft + step * static_cast<double>(width(level)),
                kTop - step * static_cast<double>(height(level))};
    }
    bool findTile(int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return true;
    }
    bool isElevation() const override { return false; }
    ImageDataType dataType() const override { return ImageDataType::U8; }
    ChannelLayout channelLayout() const override { return ChannelLayout(ChannelLayout::kRGB); }
    float noDataValue() const override { return 0; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>& mask) const override {
        typed_image<unsigned char> out(w, h, 3);
        mask = typed_image<unsigned char>(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                out.at(c, r, 0) = static_cast<unsigned char>(100 + 20 * level);
                out.at(c, r, 1) = static_cast<unsigned char>((x + c) % 256);
                out.at(c, r, 2) = static_cast<unsigned char>(y + r);
                mask.at(c, r, 0) = 255;
            }
        }
        out.setChannelLayout(channelLayout());
        image = Image(out);
    }

  private:
    CoordinateSystem crs_ = utm33();
};

// Exported at its stored resolution, every level of the TIFF holds the stored level's pixels,
// the corridor's last one, a single row, among them (bilinear resampling finds no pair of rows
// there and once left that overview transparent).
TEST(RasterFileExporter, ACorridorKeepsItsSingleRowOverview) {
    RasterSource source;
    source.setLevels(std::make_shared<CorridorLevels>());
    ScratchDirectory out;
    RasterFileExporter exporter;
    exporter.format = RasterFormatTiff;
    exporter.setCrs(utm33());
    exporter.region = {CorridorLevels::kLeft, CorridorLevels::kTop - 3 * CorridorLevels::kPixel,
                       CorridorLevels::kLeft + 600 * CorridorLevels::kPixel, CorridorLevels::kTop};
    exporter.resolutionX = exporter.resolutionY = CorridorLevels::kPixel;
    const std::string path = out / "corridor.tif";
    exporter.write(source, path, ProgressCallback());
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    const std::uint32_t sizes[3][2] = {{600, 3}, {300, 2}, {150, 1}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(reader.setDirectory(k));
        ASSERT_EQ(reader.width, sizes[k][0]);
        ASSERT_EQ(reader.height, sizes[k][1]);
        Image level;
        ASSERT_TRUE(reader.readRegion(0, 0, reader.width, reader.height, level));
        const typed_image<unsigned char> v(level);
        ASSERT_EQ(v.channels, 4);
        for (std::uint32_t r = 0; r < reader.height; ++r) {
            for (std::uint32_t c = 0; c < reader.width; c += 37) {
                EXPECT_EQ(v.at(c, r, 3), 255) << c << ", " << r;
                EXPECT_EQ(v.at(c, r, 0), 100 + 20 * k) << c << ", " << r;
                EXPECT_EQ(v.at(c, r, 1), c % 256) << c << ", " << r;
            }
        }
    }
    EXPECT_FALSE(reader.setDirectory(3));
}

// A DEM exported in degrees with cells of 0.5" x 0.3" and tiles of 5 x 7 cells: each axis keeps
// its own step and tile size (an x step used for y, or a tile width for its height, moves every
// cell), every tile's corners and KML box are where GDAL reads them, and each cell holds the
// height of the ground under its centre (found through PROJ, not our own transform).
TEST(RasterFileExporter, GeographicCellsAndTilesThatAreNotSquare) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty() || !geotiff_fixture::haveTool("cs2cs")) {
        GTEST_SKIP() << (missing.empty() ? "cs2cs (proj-bin) is not installed" : missing);
    }
    Fixture f;
    const double rx = 0.5 / 3600, ry = 0.3 / 3600;
    const double west = 10.52, south = 0.0435;  // inside the DEM's ground, in degrees
    RasterFileExporter exporter;
    exporter.format = RasterFormatTiff;
    exporter.region = {west, south, west + 12.5 * rx, south + 20.5 * ry};  // 12 x 20 cells
    exporter.resolutionX = rx;
    exporter.resolutionY = ry;
    exporter.setTileSize(5, 7);
    exporter.writeKml = true;
    exporter.write(f.source, f.out / "dem.tif", ProgressCallback());
    const double north = south + 20.5 * ry;  // the grid hangs from the region's north-west corner
    struct Tile {
        int column, row;
        long width, height;
    };
    const Tile kTiles[] = {{0, 0, 5, 7}, {2, 0, 2, 7}, {0, 2, 5, 6}, {2, 2, 2, 6}, {1, 1, 5, 7}};
    for (const Tile& tile : kTiles) {
        const std::string name =
            "dem-" + std::to_string(tile.column) + "-" + std::to_string(tile.row);
        SCOPED_TRACE(name);
        const std::string path = f.out / (name + ".tif");
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, tile.width);
        EXPECT_EQ(info.height, tile.height);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        const double left = west + tile.column * 5 * rx, top = north - tile.row * 7 * ry;
        EXPECT_NEAR(info.geoTransform[0], left, 1e-9);
        EXPECT_NEAR(info.geoTransform[1], rx, 1e-12);
        EXPECT_NEAR(info.geoTransform[3], top, 1e-9);
        EXPECT_NEAR(info.geoTransform[5], -ry, 1e-12);
        // The KML box beside it: north above south, east of west, on the tile's corners.
        const std::string kml = slurp(f.out / (name + ".kml"));
        const auto value = [&](const char* tag) {
            const std::string open = std::string("<") + tag + ">";
            const size_t at = kml.find(open);
            return at == std::string::npos ? std::nan("") : std::stod(kml.substr(at + open.size()));
        };
        EXPECT_NEAR(value("north"), top, 1e-9);
        EXPECT_NEAR(value("south"), top - tile.height * ry, 1e-9);
        EXPECT_NEAR(value("west"), left, 1e-9);
        EXPECT_NEAR(value("east"), left + tile.width * rx, 1e-9);
        // The last cell's height is the ground's under its centre.
        const double lon = left + (tile.width - 0.5) * rx, lat = top - (tile.height - 0.5) * ry;
        const std::string utm =
            geotiff_fixture::run("echo '" + std::to_string(lat) + " " + std::to_string(lon) +
                                 "' | cs2cs -f %.6f EPSG:4326 EPSG:32633");
        std::istringstream ground(utm);
        double gx = 0, gy = 0;
        ASSERT_TRUE(ground >> gx >> gy) << utm;
        const std::vector<double> v =
            raster_test::gdalValuesAt(path, {{tile.width - 1, tile.height - 1}});
        ASSERT_EQ(v.size(), 1u);
        // Read from the DEM level nearest the 15 m x 9 m cells, whose bilinear samples of the
        // curved ground are a few centimetres off; a half cell off in y alone would be 0.23.
        EXPECT_NEAR(v[0], terrainHeight(gx, gy), 0.05);
    }
}

TEST(RasterFileExporter, KmlOverlayInGeographicOutput) {
    RasterFileExporter exporter;
    ScratchDirectory dir;
    ASSERT_TRUE(RasterFileExporter::writeKmlOverlay(dir / "a.kml", "a&b.png", 45.5, 46, 13, 14));
    const std::string kml = slurp(dir / "a.kml");
    EXPECT_NE(kml.find("<href>a&amp;b.png</href>"), std::string::npos);
    EXPECT_NE(kml.find("<north>46</north>"), std::string::npos);
    EXPECT_NE(kml.find("xmlns=\"http://www.opengis.net/kml/2.2\""), std::string::npos);
    EXPECT_EQ(exporter.crs.authority(), "EPSG::4326");
}

// Every file of a folder with its bytes.
// An export whose disk fills, or whose folder the user may not write into, says which file and
// the system's reason, where the PNG, the BIL and a tile's world file said "Can't save file:
// <path>" alone. The full disk is a small filesystem in the child, filled until only the files
// written before the failing one fit (the size of the first tile, measured by the same export
// in a roomy folder): the world file after its tile fails alone. Nothing is left behind.
TEST(RasterFileExporterDeathTest, AFullDiskOrAReadOnlyFolderNamesTheFileAndTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        int format;
        bool colour;          // the Mercator colour raster, else the DEM
        bool tiles;           // tiles of 256 with world files
        const char* name;     // the path exported
        const char* failing;  // the file that fails, in the same folder
        bool readOnly;        // the folder may not be written into (as "nobody" when root)
        const char* reason;
    };
    const Case cases[] = {
        {"a PNG orthomosaic, full disk", RasterFormatPng, true, false, "ortho.png", "ortho.png",
         false, "No space left on device"},
        {"a BIL DEM, full disk", RasterFormatBil, false, false, "dem.bil", "dem.bil", false,
         "No space left on device"},
        {"a DEM tile's world file, full disk", RasterFormatTiff, false, true, "dem.tif",
         "dem-0-0.tfw", false, "No space left on device"},
        {"a PNG orthomosaic, read-only folder", RasterFormatPng, true, false, "ortho.png",
         "ortho.png", true, "Permission denied"},
        {"a BIL DEM, read-only folder", RasterFormatBil, false, false, "dem.bil", "dem.bil", true,
         "Permission denied"},
    };
    Fixture f;
    // The DEM's tiles are read by the user who may not write into the folder.
    std::filesystem::permissions(f.tiles.path(), std::filesystem::perms::all);
    raster_export_test::MercatorColour colour;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto exporter = [&c] {
            RasterFileExporter e = demExporter(c.format, 0.5);
            if (c.colour) {
                e.setCrs(raster_export_test::MercatorColour::mercator());
                e.region = {1000, 1000, 6120, 6120};
                e.resolutionX = e.resolutionY = 10;
            }
            if (c.tiles) {
                e.setTileSize(256, 256);
                e.writeWorld = true;
            }
            // The disk fills while the files are written: the plan, which counts them
            // uncompressed, is not judged against it.
            e.freeSpace = nullptr;
            return e;
        };
        const RasterSource& source = c.colour ? colour.source : f.source;
        // What fits before the failing file: the files of one tile, measured in a roomy folder.
        std::uint64_t room = 0;
        if (std::string(c.failing) != c.name) {
            ScratchDirectory roomy;
            exporter().write(source, roomy / c.name, ProgressCallback());
            room = std::filesystem::file_size(roomy / "dem-0-0.tif");
        }
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        if (c.readOnly) {
            std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
            std::filesystem::permissions(
                folder,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        }
        const std::string path = folder + "/" + c.name;
        const std::string expected =
            "Can't save file: " + folder + "/" + c.failing + " (" + c.reason + ")";
        const auto child = [&] {
            if (c.readOnly) {
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                    std::_Exit(3);
                }
            } else {
                const std::string why = testing::fullDiskLeaving(folder, 8 << 20, room);
                if (!why.empty()) {
                    std::fprintf(stderr, "no small filesystem: %s\n", why.c_str());
                    std::_Exit(4);
                }
            }
            std::string said = "no failure";
            try {
                exporter().write(source, path, ProgressCallback());
            } catch (const std::runtime_error& e) {
                said = e.what();
            }
            if (said != expected) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            std::error_code error;
            std::filesystem::remove(folder + "/filler", error);
            std::_Exit(std::filesystem::is_empty(folder) ? 0 : 2);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << expected;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

std::map<std::string, std::string> contentsOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        out[entry.path().filename().string()] = slurp(entry.path().string());
    }
    return out;
}

// Tiles with world files, exported again over an earlier export of the same names and killed at
// each rename of the set (a forked child ends at the K-th): every tile and world file is there,
// whole, old or new, a tile is new only with its world file new too (the world files go first),
// and the next export to the path leaves no temporary behind.
TEST(RasterFileExporter, AKillAtAnyRenameOfTilesLeavesEveryTileWholeAndTheNextExportSweeps) {
    Fixture f;
    const auto exporter = [](double left) {
        RasterFileExporter e = demExporter(RasterFormatTiff, 0.5);
        e.region = {left, 4750, left + 299.5, 5000};
        e.setTileSize(300, 300);
        e.writeWorld = true;
        return e;
    };
    const std::string path = f.out / "dem.tif";
    exporter(1000).write(f.source, path, ProgressCallback());
    const auto old = contentsOf(f.out.path());
    ASSERT_EQ(old.size(), 8u);  // four tiles and their world files
    std::map<std::string, std::string> fresh;
    for (std::uint64_t k = 1;; ++k) {
        for (const auto& [name, bytes] : old) {
            std::ofstream(f.out / name, std::ios::binary | std::ios::trunc) << bytes;
        }
        const int status = testing::runInChild([&] {
            omp_set_num_threads(1);  // the pool's workers stayed behind in the parent
            testing::stopAtOutputRename(k);
            exporter(1000.5).write(f.source, path, ProgressCallback());
            return 0;
        });
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << k;
        const auto now = contentsOf(f.out.path());
        if (status == 0) {
            fresh = now;
            EXPECT_EQ(k, 9u) << "eight renames";
            break;
        }
        std::size_t changed = 0;
        for (const auto& [name, bytes] : old) {
            ASSERT_EQ(now.count(name), 1u) << k << ": " << name;
            changed += now.at(name) != bytes;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tif" &&
                now.at(name) != bytes) {
                const std::string world = name.substr(0, name.size() - 4) + ".tfw";
                EXPECT_NE(now.at(world), old.at(world)) << k << ": " << name;
            }
        }
        EXPECT_EQ(changed, k - 1) << "one file a rename";
        // The temporaries not yet renamed, and the lock of the set that the killed commit held.
        EXPECT_EQ(now.size(), old.size() + 9 - k + 1) << k;
        exporter(1000.5).write(f.source, path, ProgressCallback());
        for (const auto& [name, bytes] : contentsOf(f.out.path())) {
            EXPECT_FALSE(isOutputTemporaryName(name)) << k << ": " << name;
        }
    }
    for (const auto& [name, bytes] : old) {
        EXPECT_NE(fresh.at(name), bytes) << name;
    }
}

// An image exported again without a world file leaves none of the earlier export's beside it,
// which would place the new image by the old one's grid (GDAL and ESRI's readers take it); GDAL's
// auxiliary file, which named the old image's system, goes too. A TIFF keeps its own grid.
TEST(RasterFileExporter, AnImageExportedWithoutAWorldFileKeepsNoEarlierOne) {
    const bool gdal = raster_test::gdalToolsMissing().empty();
    const raster_export_test::MercatorColour mercator;
    for (const int format : {RasterFormatPng, RasterFormatJpeg, RasterFormatTiff}) {
        const RasterFormatRow& row = *rasterFormatRow(format);
        SCOPED_TRACE(row.extensions[0]);
        ScratchDirectory out;
        const std::string path = out / (std::string("map") + row.extensions[0]);
        RasterFileExporter exporter;
        exporter.setCrs(raster_export_test::MercatorColour::mercator());
        exporter.format = format;
        exporter.region = {1000, 1000, 1600, 1300};
        exporter.resolutionX = exporter.resolutionY = 10;
        exporter.writeWorld = true;
        exporter.write(mercator.source, path, ProgressCallback());
        const std::string world = replaceFileExtension(path, row.worldFileExtension);
        ASSERT_TRUE(std::filesystem::exists(world));
        exporter.writeWorld = false;
        exporter.region = {2000, 2000, 2400, 2200};
        exporter.write(mercator.source, path, ProgressCallback());
        EXPECT_FALSE(std::filesystem::exists(world));
        EXPECT_FALSE(std::filesystem::exists(path + ".aux.xml"));
        if (gdal) {
            const raster_test::GdalInfo info = raster_test::gdalInfo(path);
            ASSERT_TRUE(info.ok);
            EXPECT_EQ(info.width, 40);
            if (format == RasterFormatTiff) {
                ASSERT_EQ(info.geoTransform.size(), 6u);
                EXPECT_NEAR(info.geoTransform[0], 2000, 1e-6);
            } else {
                EXPECT_TRUE(info.geoTransform.empty() || info.geoTransform[0] == 0)
                    << info.geoTransform[0];
            }
        }
    }
}

// Two processes export an image with its world file, .prj and GDAL's auxiliary file to one path
// at once, round after round, on one processor: one writer's image is of WGS 84, 40 x 20 cells,
// the other's of Web Mercator, 60 x 30, so each of the four files tells its writer. What stands
// after each round is the whole set of one of them, as that writer alone writes it; the files of
// both used to end up side by side now and then (an image placed by the other's world file).
TEST(RasterFileExporter, TwoProcessesExportingToOneImageLeaveOneWritersWholeSet) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    typed_image<unsigned char> pixels(40, 20, 3);
    for (size_t r = 0; r < 20; ++r) {
        for (size_t c = 0; c < 40; ++c) {
            pixels.at(c, r, 0) = static_cast<unsigned char>(5 * c);
            pixels.at(c, r, 1) = static_cast<unsigned char>(5 * r);
            pixels.at(c, r, 2) = 9;
        }
    }
    RasterSource geographic;
    geographic.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, wgs84, vector2<double>{13.0, 46.0}, vector2<double>{13.4, 45.8}));
    const raster_export_test::MercatorColour mercator;
    const auto exportOf = [&](int writer, const std::string& path) {
        RasterFileExporter exporter;
        exporter.format = RasterFormatPng;
        exporter.writeWorld = true;
        if (writer == 0) {
            exporter.setCrs(wgs84);
            exporter.region = {13.0, 45.8, 13.4, 46.0};
            exporter.resolutionX = exporter.resolutionY = 0.01;
            exporter.write(geographic, path, ProgressCallback());
        } else {
            exporter.setCrs(raster_export_test::MercatorColour::mercator());
            exporter.region = {1000, 1000, 1600, 1300};
            exporter.resolutionX = exporter.resolutionY = 10;
            exporter.write(mercator.source, path, ProgressCallback());
        }
    };
    ScratchDirectory out;
    std::map<std::string, std::string> alone[2];  // each writer's set as it writes it alone
    for (int w = 0; w < 2; ++w) {
        ScratchDirectory own;
        exportOf(w, own / "map.png");
        for (const std::string& name : filesIn(own.path())) {
            alone[w][name] = slurp(own / name);
        }
    }
    ASSERT_EQ(alone[0].size(), 4u);  // the image, its world file, .prj and .aux.xml
    ASSERT_NE(alone[0].at("map.pgw"), alone[1].at("map.pgw"));
    ASSERT_NE(alone[0].at("map.prj"), alone[1].at("map.prj"));
    ASSERT_NE(alone[0].at("map.png.aux.xml"), alone[1].at("map.png.aux.xml"));
    const auto write = [&](int writer, int) {
        exportOf(writer, out / "map.png");
        return std::string();
    };
    const auto check = [&](int) -> std::string {
        std::string seen;
        std::set<int> writers;
        for (const auto& [name, bytes] : alone[0]) {
            const std::string now = slurp(out / name);
            const int of = now == bytes ? 0 : now == alone[1].at(name) ? 1 : -1;
            writers.insert(of);
            seen += " " + name + (of < 0 ? " of neither" : " of " + std::to_string(of));
        }
        return writers.size() == 1 && writers.count(-1) == 0 ? std::string()
                                                             : "a set of both writers:" + seen;
    };
    EXPECT_EQ(testing::runRivalWriters(40, write, check), "");
    std::set<std::string> names;
    for (const auto& [name, bytes] : alone[0]) {
        names.insert(name);
    }
    EXPECT_EQ(filesIn(out.path()), names);  // no temporary, no lock left
}

}  // namespace raster_file_exporter_test
}  // namespace orb
