// The tile exporters over a raster across 180 E. The world's grids of the web tiles end at 180,
// so an extent holding both sides is refused before anything is written and one side alone is
// exported; a KMZ, whose boxes may run past 180, holds the whole raster there.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

size_t filesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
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

// Each tile format, given the raster's whole extent in its grid's system (as the export tasks
// and the window compute it): refused with the message naming the longitudes, nothing written.
// Just inside the rule: the same raster ending at 180 exactly, and the raster's west side alone.
TEST(AntimeridianTiles, BothSidesAreRefusedBeforeWritingOneSideIsWritten) {
    struct Case {
        Format format;
        const char* name;
        const char* tiles;
    };
    for (const Case c :
         {Case{Format::Xyz, "tiles.zip", "XYZ"}, Case{Format::MbTiles, "tiles.mbtiles", "MBTiles"},
          Case{Format::WorldWind, "layer.zip", "World Wind"}}) {
        SCOPED_TRACE(c.name);
        ScratchDirectory out;
        const std::string path = out / c.name;
        {
            Exporters e;
            WebTileGrid& grid = gridOf(e, c.format);
            const RasterSource source = fijiColour();
            grid.extent = source.extentIn(grid.crs);
            grid.maxLevel = 18;
            try {
                (void)write(e, c.format, source, path);
                ADD_FAILURE() << "a raster across 180 was exported as tiles";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()),
                          std::string("The raster runs across 180\u00b0 E (179.99975 to 180.00035 "
                                      "degrees of longitude), which ") +
                              c.tiles + " tiles cannot hold here; export GeoTIFF instead");
            }
            EXPECT_EQ(filesIn(out.path()), 0u);
        }
        {
            // Ending at 180: nothing past it, the whole raster exported.
            Exporters e;
            WebTileGrid& grid = gridOf(e, c.format);
            const RasterSource source = fijiColour(180);
            grid.extent = source.extentIn(grid.crs);
            grid.maxLevel = 18;
            EXPECT_TRUE(write(e, c.format, source, path));
            EXPECT_TRUE(std::filesystem::exists(path));
        }
        {
            // The west side alone, given as a region: exported.
            std::filesystem::remove(path);
            Exporters e;
            WebTileGrid& grid = gridOf(e, c.format);
            const RasterSource source = fijiColour();
            const std::array<double, 4> all = source.extentIn(CoordinateSystem("EPSG::4326"));
            grid.extent = CoordinateSystem::transformExtent(
                {all[0], all[1], 179.99999, all[3]}, CoordinateSystem("EPSG::4326"), grid.crs);
            grid.maxLevel = 18;
            EXPECT_TRUE(write(e, c.format, source, path));
            EXPECT_TRUE(std::filesystem::exists(path));
        }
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
