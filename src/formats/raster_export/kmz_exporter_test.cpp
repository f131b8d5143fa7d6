#include "formats/raster_export/kmz_exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace kmz_exporter_test {

using raster_export_test::gdalBandValues;
using raster_export_test::MercatorColour;
using raster_export_test::zipEntry;
using raster_export_test::zipEntryNames;

std::string xmllintComplaint(const std::string& text) {
    if (!geotiff_fixture::haveTool("xmllint")) {
        return "";
    }
    return geotiff_fixture::run("printf '%s' " + geotiff_fixture::quote(text) +
                                " | xmllint --noout - 2>&1 || echo bad");
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Image and document names of a 13-level pyramid cut into sections of 5 digits.
TEST(KmzExporter, QuadtreeKeysAndPaths) {
    KmzExporter exporter;
    exporter.format = 3;
    struct Case {
        std::uint64_t x, y;
        int level;
        const char* image;
    };
    // Level-0 tile whose key is 01 23012 03211: x and y bits read from the key digits.
    const std::string key0 = "012301203211";
    std::uint64_t x0 = 0, y0 = 0;
    for (char d : key0) {
        x0 = 2 * x0 + static_cast<std::uint64_t>((d - '0') & 1);
        y0 = 2 * y0 + static_cast<std::uint64_t>((d - '0') >> 1);
    }
    for (const Case& c :
         {Case{0, 0, 12, "a.png"}, Case{0, 1, 11, "b2.png"}, Case{1, 0, 10, "c01/a.png"},
          Case{x0 >> 9, y0 >> 9, 9, "c01/b2.png"}, Case{x0, y0, 0, "c01/f23012/f03211.png"}}) {
        EXPECT_EQ(exporter.tileImagePath(c.x, c.y, c.level, 13, 1), c.image) << c.level;
    }
    EXPECT_EQ(KmzExporter::tileKey(x0, y0, 0, 13), key0);
    EXPECT_EQ(exporter.keyPath("01", 2), "c01");
    EXPECT_EQ(exporter.keyPath("0123012", 7), "c01/f23012");
    EXPECT_EQ(exporter.keyPath("", 0), "a");
    EXPECT_EQ(exporter.keyPath("01230", 12), "c01/d230");
    exporter.format = 4;
    EXPECT_EQ(exporter.tileExtension(2), ".jpg");
    EXPECT_EQ(exporter.tileExtension(1), ".png");
    exporter.format = 9;
    EXPECT_EQ(exporter.tileExtension(2), "");
}

KmzExporter exporterOver(int format) {
    KmzExporter exporter;
    exporter.format = format;
    exporter.extent = {0.02, 0.02, 0.04, 0.04};
    exporter.pixelSize = {0.5e-4, 0.5e-4};
    return exporter;
}

// 400 x 400 pixels in 256-pixel tiles: two levels, four tiles below one; the documents are well
// formed KML with one overlay per tile, under a root that links to them. GDAL opens the archive
// (the top tile: its driver follows network links, not folders) and reads each tile as a
// 256 x 256 RGBA PNG; the east tiles stop at the extent.
TEST(KmzExporter, TwoLevelArchive) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    MercatorColour raster;
    ScratchDirectory out;
    KmzExporter exporter = exporterOver(3);
    const std::string path = out / "ortho.kmz";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const auto names = zipEntryNames(path);
    ASSERT_FALSE(names.empty());
    // The root first (readers take the first document), the tree's top document last.
    EXPECT_EQ(names.front(), "doc.kml");
    EXPECT_EQ(names.back(), "a.kml");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"a.png", "b0.png", "b1.png", "b2.png", "b3.png", "a.kml",
                                     "doc.kml"}));
    const std::string root = zipEntry(path, "doc.kml");
    EXPECT_EQ(xmllintComplaint(root), "");
    EXPECT_EQ(countOf(root, "<NetworkLink>"), 1u);
    EXPECT_EQ(countOf(root, "<GroundOverlay>"), 0u);
    EXPECT_NE(root.find("<href>a.kml</href>"), std::string::npos);
    const std::string doc = zipEntry(path, "a.kml");
    EXPECT_EQ(xmllintComplaint(doc), "");
    EXPECT_EQ(countOf(doc, "<GroundOverlay>"), 5u);
    EXPECT_EQ(countOf(doc, "<NetworkLink>"), 0u);
    EXPECT_EQ(countOf(doc, "<minLodPixels>128</minLodPixels>"), 5u);
    EXPECT_NE(doc.find("<href>b3.png</href>"), std::string::npos);
    EXPECT_NE(doc.find("xmlns=\"http://www.opengis.net/kml/2.2\""), std::string::npos);

    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // GDAL's super-overlay driver opens the archive itself, through its first document.
    const raster_test::GdalInfo whole = raster_test::gdalInfo(path);
    ASSERT_TRUE(whole.ok) << "gdalinfo does not open " << path;
    EXPECT_EQ(whole.bands, 4);
    const std::string east = "/vsizip/" + path + "/b1.png";
    const raster_test::GdalInfo info = raster_test::gdalInfo(east);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.bands, 4);
    // Tile (1, 0) starts at x pixel 256 of 400: its column 143 is the last inside the extent.
    const auto alpha = gdalBandValues(east, 4, {{142, 10}, {143, 10}, {144, 10}, {200, 10}});
    ASSERT_EQ(alpha.size(), 4u);
    EXPECT_EQ(alpha[0], 255);
    EXPECT_EQ(alpha[2], 0);
    EXPECT_EQ(alpha[3], 0);
    // The colours inside come from the raster, carried from degrees to its Mercator grid.
    const auto red = gdalBandValues(east, 1, {{142, 10}, {30, 200}});
    const auto green = gdalBandValues(east, 2, {{142, 10}, {30, 200}});
    ASSERT_EQ(red.size(), 2u);
    ASSERT_EQ(green.size(), 2u);
    const std::vector<std::pair<double, double>> at = {{142, 10}, {30, 200}};
    for (size_t i = 0; i < at.size(); ++i) {
        const vector2<double> degrees{0.02 + (256 + at[i].first + 0.5) * 0.5e-4,
                                      0.04 - (at[i].second + 0.5) * 0.5e-4};
        const vector2<double> metres =
            CoordinateSystem::transform2d(degrees, exporter.crs, MercatorColour::mercator());
        EXPECT_NEAR(red[i], MercatorColour::expectedRed(metres.x), 2) << i;
        EXPECT_NEAR(green[i], MercatorColour::expectedGreen(metres.y), 2) << i;
    }
}

// Format 4 stores full tiles as JPEG and tiles cut by the extent as PNG, named accordingly in
// the entries and in the documents.
TEST(KmzExporter, FullTilesAsJpegPartialAsPng) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    MercatorColour raster;
    ScratchDirectory out;
    KmzExporter exporter = exporterOver(4);
    const std::string path = out / "ortho.kmz";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const auto names = zipEntryNames(path);
    const std::set<std::string> entries(names.begin(), names.end());
    EXPECT_EQ(entries.count("b0.jpg"), 1u);
    EXPECT_EQ(entries.count("b1.png"), 1u);
    EXPECT_EQ(entries.count("b3.png"), 1u);
    const std::string doc = zipEntry(path, "a.kml");
    EXPECT_NE(doc.find("<href>b0.jpg</href>"), std::string::npos);
    EXPECT_NE(doc.find("<name>b1.png</name>"), std::string::npos);
}

// A format without an image encoder fails the export: false, and nothing at the path.
TEST(KmzExporter, UnencodableFormatLeavesNoFile) {
    MercatorColour raster;
    ScratchDirectory out;
    KmzExporter exporter = exporterOver(5);
    const std::string path = out / "ortho.kmz";
    EXPECT_FALSE(exporter.write(raster.source, path, ProgressCallback()));
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST(KmzExporter, RefusesGridsItCannotBound) {
    MercatorColour raster;
    ScratchDirectory out;
    KmzExporter unset = exporterOver(3);
    unset.pixelSize = {0, 0};
    EXPECT_THROW((void)unset.write(raster.source, out / "a.kmz", ProgressCallback()),
                 std::runtime_error);
    KmzExporter empty = exporterOver(3);
    empty.extent = {1, 1, 0, 0};
    EXPECT_THROW((void)empty.write(raster.source, out / "a.kmz", ProgressCallback()),
                 std::runtime_error);
    KmzExporter tiny = exporterOver(3);
    tiny.pixelSize = {1e-12, 1e-12};
    EXPECT_THROW((void)tiny.write(raster.source, out / "a.kmz", ProgressCallback()),
                 std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

KmzLevel singleTile() {
    KmzLevel level;
    level.columns = level.rows = 1;
    level.origin = {37.1, 0.5};
    level.tileSpan = {0.25, -0.25};
    level.tileState = {1};
    return level;
}

// The elevation flavour: gs:Elevation holding LatLonBox, drawOrder and gs:GeoRaster, no Icon
// and no GroundOverlay, regions of min(tile width, 200) pixels at the top; coordinates with 17
// significant digits; well formed with its namespace declared.
TEST(KmzExporter, ElevationFlavourDocument) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDirectory out;
    KmzExporter exporter;
    exporter.format = 3;
    const std::string path = out / "dem.kmz";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(exporter.writeDocuments(zip, {singleTile()}, true));
    ASSERT_TRUE(zip.close());
    const std::string doc = zipEntry(path, "a.kml");
    EXPECT_EQ(xmllintComplaint(doc), "");
    EXPECT_EQ(doc.find("GroundOverlay"), std::string::npos);
    EXPECT_EQ(doc.find("<Icon>"), std::string::npos);
    const size_t elevation = doc.find("<gs:Elevation>");
    const size_t box = doc.find("<LatLonBox>");
    const size_t order = doc.find("<drawOrder>1</drawOrder>");
    const size_t raster = doc.find("<gs:GeoRaster>a.png</gs:GeoRaster>");
    ASSERT_NE(elevation, std::string::npos);
    EXPECT_LT(elevation, box);
    EXPECT_LT(box, order);
    EXPECT_LT(order, raster);
    EXPECT_NE(doc.find("<minLodPixels>200</minLodPixels>"), std::string::npos);
    EXPECT_NE(doc.find("<west>37.100000000000001</west>"), std::string::npos);
    EXPECT_NE(doc.find("xmlns:gs="), std::string::npos);
}

// A tile that was not written leaves an empty Document and no other entry.
TEST(KmzExporter, UnwrittenTopTileGivesAnEmptyDocument) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDirectory out;
    KmzExporter exporter;
    KmzLevel level = singleTile();
    level.tileState = {0};
    const std::string path = out / "empty.kmz";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(exporter.writeDocuments(zip, {level}, false));
    ASSERT_TRUE(zip.close());
    EXPECT_EQ(zipEntryNames(path), std::vector<std::string>{"a.kml"});
    const std::string doc = zipEntry(path, "a.kml");
    EXPECT_EQ(doc.find("<Folder>"), std::string::npos);
    EXPECT_EQ(xmllintComplaint(doc), "");
}

// Thirteen levels in sections of five: the top document shows levels 12 and 11 and links at level
// 10 to c00/doc.kml, which shows 10 to 6 and links at 5 to c00/f00000/doc.kml, which shows 5 to 0;
// children are stored before their parents.
TEST(KmzExporter, ThirteenLevelDocumentTree) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDirectory out;
    KmzExporter exporter;
    exporter.format = 3;
    const std::vector<KmzLevel> levels(13, singleTile());
    const std::string path = out / "deep.kmz";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(exporter.writeDocuments(zip, levels, false));
    ASSERT_TRUE(zip.close());
    EXPECT_EQ(zipEntryNames(path),
              (std::vector<std::string>{"c00/f00000/doc.kml", "c00/doc.kml", "a.kml"}));
    struct Case {
        const char* entry;
        size_t folders;
        const char* link;
        const char* image;
    };
    for (const Case& c :
         {Case{"a.kml", 2, "<href>c00/doc.kml</href>", "<href>b0.png</href>"},
          Case{"c00/doc.kml", 5, "<href>f00000/doc.kml</href>", "<href>e0000.png</href>"},
          Case{"c00/f00000/doc.kml", 6, nullptr, "<href>f00000.png</href>"}}) {
        const std::string doc = zipEntry(path, c.entry);
        EXPECT_EQ(xmllintComplaint(doc), "") << c.entry;
        EXPECT_EQ(countOf(doc, "<Folder>"), c.folders) << c.entry;
        EXPECT_EQ(countOf(doc, "<NetworkLink>"), c.link ? 1u : 0u) << c.entry;
        if (c.link != nullptr) {
            EXPECT_NE(doc.find(c.link), std::string::npos) << c.entry;
        }
        EXPECT_NE(doc.find(c.image), std::string::npos) << c.entry;
    }
}

// A document that cannot be stored is reported, not taken for written.
TEST(KmzExporter, DocumentWriteFailureIsReported) {
    ZipWriter closed;  // no archive open: every entry is refused
    KmzExporter exporter;
    EXPECT_FALSE(exporter.writeDocuments(closed, {singleTile()}, false));
    std::ostringstream good;
    ZipWriter working;
    ASSERT_TRUE(working.openStream(good));
    EXPECT_TRUE(exporter.writeDocuments(working, {singleTile()}, false));
    EXPECT_TRUE(working.close());
}

}  // namespace kmz_exporter_test
}  // namespace orb
