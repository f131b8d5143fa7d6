#include "formats/raster_export/world_wind_exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace world_wind_exporter_test {

using raster_export_test::AbortingProgress;
using raster_export_test::gdalBandValues;
using raster_export_test::MercatorColour;
using raster_export_test::zipEntry;
using raster_export_test::zipEntryNames;

// Empty when xmllint finds the text well formed (or is missing), else its complaint.
std::string xmllintComplaint(const std::string& text) {
    if (!geotiff_fixture::haveTool("xmllint")) {
        return "";
    }
    return geotiff_fixture::run("printf '%s' " + geotiff_fixture::quote(text) +
                                " | xmllint --noout - 2>&1 || echo bad");
}

TEST(WorldWindExporter, GeographicLevelsEachSideOfTheirThresholds) {
    const WorldWindExporter exporter;
    EXPECT_EQ(exporter.tileWidth, 512u);
    EXPECT_DOUBLE_EQ(exporter.levelResolution(0).x, 180);
    EXPECT_DOUBLE_EQ(exporter.levelResolution(0).y, 180);
    EXPECT_DOUBLE_EQ(exporter.levelResolution(3).x, 22.5);
    EXPECT_EQ(exporter.levelForExtent({0, 0, 0.01, 0.01}), 13);
    EXPECT_EQ(exporter.levelForExtent({0, 0, 180 * 0.7 / 8192, 0.001}), 13);
    EXPECT_EQ(exporter.levelForExtent({0, 0, 180 * 0.7 / 8192 * 1.001, 0.001}), 12);
    EXPECT_EQ(exporter.levelForPixelSize(4.5e-7), 20);
    EXPECT_EQ(exporter.levelForPixelSize(180.0 / 512), 0);
    EXPECT_EQ(exporter.levelForPixelSize(180.0 / 512 * 0.999), 1);
}

// "layer.xml" for levels 13..20 of a 0.01 degree area: eight levels, the level-13 tile delta in
// six significant digits, the extent as the sector, the title escaped; well formed.
TEST(WorldWindExporter, LayerDescription) {
    WorldWindExporter exporter;
    exporter.extent = {37.7749, -0.0001, 37.7849, 0.25};
    exporter.title = "Site <A> & B";
    std::ostringstream out;
    ASSERT_TRUE(exporter.writeLayerXml(out, 13, 20));
    const std::string text = out.str();
    EXPECT_NE(text.find("\n    <NumLevels count=\"8\" numEmpty=\"0\"/>\n"), std::string::npos);
    // 180 / 2^13 exactly: a viewer multiplies it by the row numbers of the deepest level.
    EXPECT_NE(text.find("\n        <LatLon latitude=\"0.02197265625\" longitude=\"0.02197265625\" "
                        "units=\"degrees\"/>\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n          <LatLon latitude=\"-0.0001\" longitude=\"37.7749\" "
                        "units=\"degrees\"/>\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n          <LatLon latitude=\"0.25\" longitude=\"37.7849\" "
                        "units=\"degrees\"/>\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    <DisplayName>Site &lt;A&gt; &amp; B</DisplayName>\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("</Layer>\n"), text.size() - 9);
    EXPECT_EQ(xmllintComplaint(text), "");
}

// The sector and the level-0 delta read back as the very doubles of the export: a sector edge
// rounded to six digits moved by a metre, and the delta 180 / 2^16 so rounded put the tiles of
// level 19 (row 398894 at 46.95 degrees north) a third of a tile away.
TEST(WorldWindExporter, LayerNumbersReadBackExactly) {
    WorldWindExporter exporter;
    exporter.extent = {7.449498678357, 46.949716612049, 7.450526107995, 46.950276499834};
    std::ostringstream out;
    ASSERT_TRUE(exporter.writeLayerXml(out, 16, 19));
    const std::string text = out.str();
    std::vector<double> numbers;
    for (std::size_t at = text.find("<LatLon "); at != std::string::npos;
         at = text.find("<LatLon ", at + 1)) {
        for (const char* key : {"latitude=\"", "longitude=\""}) {
            const std::size_t from = text.find(key, at) + std::string(key).size();
            numbers.push_back(std::stod(text.substr(from, text.find('"', from) - from)));
        }
    }
    ASSERT_EQ(numbers.size(), 8u);  // south-west, north-east, tile origin, level-0 delta
    EXPECT_EQ(numbers[0], exporter.extent[1]);
    EXPECT_EQ(numbers[1], exporter.extent[0]);
    EXPECT_EQ(numbers[2], exporter.extent[3]);
    EXPECT_EQ(numbers[3], exporter.extent[2]);
    EXPECT_EQ(numbers[4], -90);
    EXPECT_EQ(numbers[5], -180);
    EXPECT_EQ(numbers[6], 180.0 / 65536);
    EXPECT_EQ(numbers[7], 180.0 / 65536);
}

// A 0.02 degree area over the raster at levels 12 and 13: tiles named by the relative level,
// the row counted northwards from -90 and the column eastwards from -180; every tile a 512 x 512
// RGBA PNG for GDAL; "layer.xml" last.
TEST(WorldWindExporter, ArchiveLayout) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    MercatorColour raster;
    ScratchDirectory out;
    WorldWindExporter exporter;
    exporter.extent = {0.02, 0.02, 0.04, 0.04};
    exporter.minLevel = 12;
    exporter.maxLevel = 13;
    const std::string path = out / "layer.zip";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const auto names = zipEntryNames(path);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "layer.xml");
    const std::set<std::string> expected = {"0/2048/2048_4096.png", "1/4096/4096_8192.png",
                                            "1/4096/4096_8193.png", "1/4097/4097_8192.png",
                                            "1/4097/4097_8193.png", "layer.xml"};
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(xmllintComplaint(zipEntry(path, "layer.xml")), "");

    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info =
        raster_test::gdalInfo("/vsizip/" + path + "/1/4097/4097_8192.png");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 512);
    EXPECT_EQ(info.height, 512);
    EXPECT_EQ(info.bands, 4);
    // Tile (8192, 4097) of level 13 spans longitude 0 to d and latitude d to 2d: pixels inside
    // the extent carry the raster, those west of longitude 0.02 are clipped away.
    const std::string tile = "/vsizip/" + path + "/1/4097/4097_8192.png";
    const double d = 180.0 / 8192, step = d / 512;
    const std::vector<std::pair<long, long>> pixels = {{489, 324}, {470, 100}, {400, 324}};
    const auto red = gdalBandValues(tile, 1, pixels);
    const auto alpha = gdalBandValues(tile, 4, pixels);
    ASSERT_EQ(red.size(), 3u);
    ASSERT_EQ(alpha.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        const vector2<double> degrees{(pixels[i].first + 0.5) * step,
                                      2 * d - (pixels[i].second + 0.5) * step};
        const vector2<double> metres =
            CoordinateSystem::transform2d(degrees, exporter.crs, MercatorColour::mercator());
        EXPECT_EQ(alpha[i], 255) << i;
        EXPECT_NEAR(red[i], MercatorColour::expectedRed(metres.x), 2) << i;
    }
    EXPECT_EQ(alpha[2], 0);
    EXPECT_EQ(red[2], 0);
}

TEST(WorldWindExporter, FailedExportLeavesNoFile) {
    MercatorColour raster;
    ScratchDirectory out;
    WorldWindExporter exporter;
    exporter.extent = {0.02, 0.02, 0.04, 0.04};
    exporter.minLevel = 12;
    exporter.maxLevel = 13;
    const std::string path = out / "layer.zip";
    EXPECT_THROW((void)exporter.write(raster.source, path, AbortingProgress(80)), aborted);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace world_wind_exporter_test
}  // namespace orb
