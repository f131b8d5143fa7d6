/*
 * Checks that OrthomosaicRasterLevels presents a built orthomosaic as the raster levels an export
 * reads, first directly and then through RasterFileExporter into a GeoTIFF that GDAL tools read
 * back. Both tests start from builtMosaic and probe the edge where photo B ends, so coverage is
 * checked as well as colour.
 */
#include "ortho/orthomosaic_raster_levels.h"

#include <gtest/gtest.h>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace orthomosaic_raster_levels_test {

// A built mosaic of 96 x 32 one-metre pixels in UTM 33N: photo A (100) on the left two thirds,
// photo B (200) on the right two thirds, nothing on the last four columns.
std::shared_ptr<Orthomosaic> builtMosaic(const ScratchDirectory& dir) {
    auto m = ortho_testing::sceneMosaic(dir.path(), 96, 32, 32, 2, ImageDataType::U8,
                                        ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    // Photo A covers columns 0 to 63; photo B starts at 32 and is 60 wide, so 32 + 60 = 92 is the
    // first empty column.
    ortho_testing::writeSceneBlock<unsigned char>(
        *m, dir / "images0.zip", {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 60, 32, 200, 80, 16}});
    OrthomosaicEditor(m).build(ProgressCallback());
    return m;
}

TEST(OrthomosaicRasterLevels, TheLevelsAreTheMosaics) {
    ScratchDirectory dir;
    const auto m = builtMosaic(dir);
    const OrthomosaicRasterLevels levels(m);
    EXPECT_EQ(levels.levelCount(), 2);
    EXPECT_EQ(levels.width(1), 48u);
    EXPECT_EQ(levels.topLeft(1).x, m->topLeft(1).x);
    EXPECT_EQ(levels.crs().authority(), "EPSG::32633");
    EXPECT_FALSE(levels.isElevation());
    EXPECT_TRUE(levels.findTile(0, 40, 0, 1, 1));
    // Column 96 is the first one past the right edge, so no tile meets this window.
    EXPECT_FALSE(levels.findTile(0, 96, 0, 4, 4));
    Image image;
    typed_image<unsigned char> mask;
    // The window is columns 90 to 93 of row 3, so index 1 is column 91, the last one photo B
    // covers.
    levels.readRegion(0, 90, 3, 4, 1, image, mask);
    EXPECT_EQ(typed_image<unsigned char>(image).at(0, 0, 0), 200);
    EXPECT_EQ(mask.at(1, 0, 0), 255);
    EXPECT_EQ(mask.at(2, 0, 0), 0);  // column 92: no photo
}

TEST(OrthomosaicRasterLevels, AnOrthomosaicExportsAsGeoTiff) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto m = builtMosaic(dir);
    RasterSource source;
    source.setLevels(std::make_shared<OrthomosaicRasterLevels>(m));
    RasterFileExporter exporter;
    exporter.format = RasterFormatTiff;
    exporter.crs = m->crs;
    exporter.region = {0, 0, 96, 32};
    exporter.resolutionX = exporter.resolutionY = 1;
    const std::string path = dir / "mosaic.tif";
    exporter.write(source, path, ProgressCallback());
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.bands, 2);  // grey and the alpha of the coverage
    EXPECT_EQ(info.epsg, 32633);
    // The top left corner is (0, 32) and rows run down to y = 0, hence the negative step.
    EXPECT_EQ(info.geoTransform, (std::vector<double>{0, 1, 0, 32, 0, -1}));
    // Columns 10 and 90 each lie under one photo only, so the values don't depend on how the
    // overlap is divided.
    EXPECT_EQ(raster_test::gdalValuesAt(path, {{10, 16}, {90, 16}}),
              (std::vector<double>{100, 200}));
    const std::string alpha = geotiff_fixture::run(
        "gdallocationinfo -valonly -b 2 " + geotiff_fixture::quote(path) +
        " 91 16 && gdallocationinfo -valonly -b 2 " + geotiff_fixture::quote(path) + " 92 16");
    EXPECT_EQ(alpha, "255\n0\n");
}

}  // namespace orthomosaic_raster_levels_test
}  // namespace orb
