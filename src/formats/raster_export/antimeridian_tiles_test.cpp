// The tile exporters over a raster across 180 E: the world's grids of the web tiles wrap at 180,
// so the tiles east of it are written at the world's first columns; a KMZ, whose boxes may run
// past 180, holds the whole raster there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace antimeridian_tiles_test {

using raster_export_test::MemoryColourLevels;

// 60 x 50 pixels of ten millionths of a degree, 179.99975 to 180.00035 E (180 at
// column 25), 17.4997 to 17.5002 S, every pixel stored. `east` moves the east edge.
RasterSource fijiColour(double east = 180.00035) {
    typed_image<unsigned char> pixels(60, 50, 3);
    for (size_t y = 0; y < 50; ++y) {
        for (size_t x = 0; x < 60; ++x) {
            for (int c = 0; c < 3; ++c) {
                pixels.at(x, y, c) = static_cast<unsigned char>(40 + x + 2 * c);
            }
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<MemoryColourLevels>(pixels, CoordinateSystem("EPSG::4326"),
                                                          vector2<double>{179.99975, -17.4997},
                                                          vector2<double>{east, -17.5002}));
    return source;
}

struct Exporters {
    XyzTileExporter xyz;
    MbTilesExporter mbtiles;
    WorldWindExporter worldWind;
};

enum class Format { Xyz, MbTiles, WorldWind };

WebTileGrid& gridOf(Exporters& e, Format f) {
    return f == Format::Xyz       ? static_cast<WebTileGrid&>(e.xyz)
           : f == Format::MbTiles ? static_cast<WebTileGrid&>(e.mbtiles)
                                  : static_cast<WebTileGrid&>(e.worldWind);
}

bool write(Exporters& e, Format f, const RasterSource& source, const std::string& path) {
    switch (f) {
        case Format::Xyz:
            return e.xyz.write(source, path, ProgressCallback());
        case Format::MbTiles:
            return e.mbtiles.write(source, path, ProgressCallback());
        case Format::WorldWind:
            return e.worldWind.write(source, path, ProgressCallback());
    }
    return false;
}

std::string shell(const std::string& command) {
    return geotiff_fixture::run(command);
}

// The tiles of the finest level that hold the raster (column, row, and the entry or database
// that has them), read back by unzip / sqlite3.
struct StoredTile {
    std::int64_t column = 0, row = 0;
    std::string entry;  // the zip entry; empty for MBTiles
};

std::vector<StoredTile> storedTiles(Format f, const std::string& path, int level) {
    std::vector<StoredTile> tiles;
    if (f == Format::MbTiles) {
        std::istringstream rows(shell("sqlite3 -separator ' ' " + geotiff_fixture::quote(path) +
                                      " 'SELECT tile_column, tile_row FROM tiles WHERE "
                                      "zoom_level = " +
                                      std::to_string(level) + "'"));
        StoredTile t;
        while (rows >> t.column >> t.row) {
            tiles.push_back(t);
        }
        return tiles;
    }
    std::istringstream names(shell("unzip -Z1 " + geotiff_fixture::quote(path)));
    std::string name;
    while (std::getline(names, name)) {
        // XYZ "<level>/<column>/<row>.png"; World Wind "<level>/<row>/<row>_<column>.png".
        int l = -1;
        long long a = -1, b = -1, c = -1;
        if (f == Format::Xyz && std::sscanf(name.c_str(), "%d/%lld/%lld.png", &l, &a, &b) == 3 &&
            l == level) {
            tiles.push_back({a, b, name});
        } else if (f == Format::WorldWind &&
                   std::sscanf(name.c_str(), "%d/%lld/%lld_%lld.png", &l, &a, &b, &c) == 4 &&
                   l == level) {
            tiles.push_back({c, a, name});
        }
    }
    return tiles;
}

// Each tile format, given the raster's whole extent in its grid's system as the export tasks
// and the window compute it (in Web Mercator the box around the world its wrapped east corner
// makes): the finest level holds tiles on both sides of 180, the world's last column and, for
// the part past 180, its first, and the raster's pixels reach the tiles' facing edges.
TEST(AntimeridianTiles, TilesEastOf180AreWrittenAtTheirWrappedColumns) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty() || !geotiff_fixture::haveTool("unzip") ||
        !geotiff_fixture::haveTool("sqlite3")) {
        GTEST_SKIP() << (missing.empty() ? "unzip / sqlite3 are not installed" : missing);
    }
    struct Case {
        Format format;
        const char* name;
        int level;                // finest level written
        std::int64_t lastColumn;  // the world's last column there
    };
    for (const Case c : {Case{Format::Xyz, "tiles.zip", 18, (1 << 18) - 1},
                         Case{Format::MbTiles, "tiles.mbtiles", 18, (1 << 18) - 1},
                         Case{Format::WorldWind, "layer.zip", 17, (2 << 17) - 1}}) {
        SCOPED_TRACE(c.name);
        ScratchDirectory out;
        const std::string path = out / c.name;
        Exporters e;
        WebTileGrid& grid = gridOf(e, c.format);
        const RasterSource source = fijiColour();
        grid.extent = source.extentIn(grid.crs);
        grid.minLevel = c.level - 1;
        grid.maxLevel = c.level;
        ASSERT_TRUE(write(e, c.format, source, path));
        // World Wind names levels from the coarsest written.
        const int named = c.format == Format::WorldWind ? 1 : c.level;
        const std::vector<StoredTile> tiles = storedTiles(c.format, path, named);
        std::set<std::int64_t> columns;
        for (const StoredTile& t : tiles) {
            columns.insert(t.column);
        }
        EXPECT_EQ(columns, (std::set<std::int64_t>{0, c.lastColumn}));
        if (c.format == Format::MbTiles) {
            // Bounds that do not wrap (GDAL warns of and ignores those that do): every longitude
            // at the survey's latitudes, the centre at 180.
            std::istringstream rows(shell("sqlite3 -separator ' ' " + geotiff_fixture::quote(path) +
                                          " \"SELECT value FROM metadata WHERE name IN "
                                          "('bounds', 'center') ORDER BY name\" | tr , ' '"));
            std::vector<double> v;
            for (double x; rows >> x;) {
                v.push_back(x);
            }
            ASSERT_EQ(v.size(), 7u);
            EXPECT_EQ(v[0], -180);
            EXPECT_NEAR(v[1], -17.5002, 1e-7);
            EXPECT_EQ(v[2], 180);
            EXPECT_NEAR(v[3], -17.4997, 1e-7);
            EXPECT_NEAR(180 - std::abs(v[4]), 0.00005, 1e-7);
            EXPECT_EQ(raster_test::gdalWarnings(path), "");
            continue;  // the same tiles as XYZ, stored in the database
        }
        const std::string doc = shell("unzip -p " + geotiff_fixture::quote(path) + " " +
                                      (c.format == Format::Xyz ? "index.html" : "layer.xml"));
        if (c.format == Format::Xyz) {
            // The page's bounds count the column past 180 on from the east edge.
            EXPECT_NE(doc.find("18: [[262143, 262144], "), std::string::npos) << doc;
        } else {
            EXPECT_NE(doc.find("longitude=\"-180\" units"), std::string::npos) << doc;
            EXPECT_NE(doc.find("longitude=\"180\" units"), std::string::npos) << doc;
        }
        // Alpha of the facing edge columns (the last column's east edge, the first's west edge):
        // the raster's pixels reach 180 from both sides.
        bool west = false, east = false;
        const std::uint64_t side = grid.tileWidth;
        for (const StoredTile& t : tiles) {
            std::vector<std::pair<long, long>> points;
            const long x = t.column == 0 ? 0 : static_cast<long>(side) - 1;
            for (long y = 0; y < static_cast<long>(side); y += 4) {
                points.push_back({x, y});
            }
            const std::string entry = "/vsizip/" + path + "/" + t.entry;
            for (const double alpha : raster_export_test::gdalBandValues(entry, 4, points)) {
                (t.column == 0 ? east : west) |= alpha == 255;
            }
        }
        EXPECT_TRUE(west);
        EXPECT_TRUE(east);
    }
}

// Just inside: the raster ending at 180 exactly has no tile past it (the world's last column
// only); its west side alone, given as a region, is written as one side.
TEST(AntimeridianTiles, ARasterEndingAt180OrOneSideStaysInTheLastColumn) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    const CoordinateSystem wgs84("EPSG::4326");
    for (const bool region : {false, true}) {
        SCOPED_TRACE(region ? "west side as a region" : "ending at 180");
        ScratchDirectory out;
        const std::string path = out / "tiles.zip";
        XyzTileExporter exporter;
        const RasterSource source = region ? fijiColour() : fijiColour(180);
        exporter.extent = region
                              ? CoordinateSystem::transformExtent(
                                    {179.99975, -17.5002, 179.99999, -17.4997}, wgs84, exporter.crs)
                              : source.extentIn(exporter.crs);
        exporter.minLevel = exporter.maxLevel = 18;
        ASSERT_TRUE(exporter.write(source, path, ProgressCallback()));
        std::set<std::int64_t> columns;
        for (const StoredTile& t : storedTiles(Format::Xyz, path, 18)) {
            columns.insert(t.column);
        }
        EXPECT_EQ(columns, std::set<std::int64_t>{(1 << 18) - 1});
    }
}

// The KMZ of the raster in its own unbroken degrees: GDAL's super-overlay driver places it from
// 179.99975 E on past 180, and its pixels on both sides of 180 hold the raster's colours.
TEST(AntimeridianTiles, KmzHoldsBothSidesPast180) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory out;
    const RasterSource source = fijiColour();
    KmzExporter exporter;
    exporter.format = 3;
    exporter.extent = source.extentIn(exporter.crs);
    exporter.pixelSize = source.gridPixelSize();
    const std::string path = out / "ortho.kmz";
    ASSERT_TRUE(exporter.write(source, path, ProgressCallback()));
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok) << "gdalinfo does not open " << path;
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_NEAR(info.geoTransform[0], 179.99975, 1e-9);
    EXPECT_NEAR(info.geoTransform[3], -17.4997, 1e-9);
    EXPECT_GE(info.geoTransform[0] + info.geoTransform[1] * static_cast<double>(info.width),
              180.00035 - 1e-9);
    // Pixel columns 5 (west of 180) and 55 (east of it) of the top tile: the raster's red.
    const auto red = raster_export_test::gdalBandValues(path, 1, {{5, 10}, {55, 10}});
    const auto alpha = raster_export_test::gdalBandValues(path, 4, {{5, 10}, {55, 10}});
    ASSERT_EQ(red.size(), 2u);
    ASSERT_EQ(alpha.size(), 2u);
    EXPECT_EQ(red[0], 45);
    EXPECT_EQ(red[1], 95);
    EXPECT_EQ(alpha[0], 255);
    EXPECT_EQ(alpha[1], 255);
}

}  // namespace antimeridian_tiles_test
}  // namespace orb
