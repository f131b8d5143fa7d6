#include "tiled/tiled_model_kml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crs/geoid_grid.h"
#include "crs/testing/geotiff_fixture.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/tiled_file_fixture.h"

namespace orb {
namespace tiled_model_kml_test {

std::string schemaPath() {
    // ORB_SOURCE_DIR is set by the test runner; run by hand, the folder beside this file.
    if (const char* root = std::getenv("ORB_SOURCE_DIR")) {
        return std::string(root) + "/src/tiled/testdata/kml_tree.xsd";
    }
    const std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/testdata/kml_tree.xsd";
}

// A global EGM96 grid of zero heights, registered once: heights above the geoid are then
// ellipsoidal heights.
void registerFlatGeoid() {
    static const bool registered = [] {
        static ScratchDirectory dir;
        geotiff_fixture::Page page;
        page.width = 40;
        page.height = 20;
        page.tileWidth = page.tileHeight = 16;
        page.description = "VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]]";
        page.tiepoint = {0, 0, 0, -180, 90, 0};
        page.scale = {9, 9, 0};
        CoordinateSystem wgs84;
        EXPECT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
        EXPECT_TRUE(wgs84.toGeoKeys(page.keys, page.doubles, page.ascii));
        page.hasNoData = true;  // without it 0 would mark a missing sample
        page.noData = "-9999";
        page.pixels = geotiff_fixture::floatPixels(std::vector<float>(40 * 20, 0.0f));
        const std::string path = dir / "egm96.tif";
        EXPECT_TRUE(geotiff_fixture::write(path, {page}));
        return registerGeoid(path);
    }();
    ASSERT_TRUE(registered);
}

// The sample tree placed at longitude 10, latitude 45, 100 m above the ellipsoid.
TiledModelIndex placedIndex() {
    TiledModelIndex index = testing::sampleIndex();
    CoordinateSystem wgs84;
    EXPECT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
    const vector3<double> g = wgs84.unproject({10, 45, 100});
    index.crs = wgs84;
    index.transform = Matrix4x4::identity();
    index.transform.m[3] = g.x;
    index.transform.m[7] = g.y;
    index.transform.m[11] = g.z;
    index.meshFormat = kTiledMeshFormatCtm;
    index.meshCounts = {1, 0, 1, 2};  // old ids: the root one, node 3 two, node 1 none
    return index;
}

// The ".kml" entries of the archive, extracted into `dir`, each checked against the schema.
std::vector<std::string> extractAndValidate(const std::string& archive, const std::string& dir) {
    int status = 0;
    const std::string unzip = zip_test::run(
        "unzip -o -q " + zip_test::shellQuote(archive) + " -d " + zip_test::shellQuote(dir),
        status);
    EXPECT_EQ(status, 0) << unzip;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".kml") {
            const std::string name = std::filesystem::relative(e.path(), dir).string();
            names.push_back(name);
            const std::string lint =
                zip_test::run("xmllint --noout --schema " + zip_test::shellQuote(schemaPath()) +
                                  " " + zip_test::shellQuote(e.path().string()) + " 2>&1",
                              status);
            EXPECT_EQ(status, 0) << name << ": " << lint;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string xpath(const std::string& file, const std::string& query) {
    int status = 0;
    std::string text = zip_test::run(
        "xmllint --xpath " + zip_test::shellQuote(query) + " " + zip_test::shellQuote(file),
        status);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

class TiledModelKml : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!zip_test::haveTool("unzip") || !zip_test::haveTool("xmllint")) {
            GTEST_SKIP() << "unzip or xmllint is not installed (scripts/setup installs them)";
        }
        registerFlatGeoid();
    }

    // Writes the tree; returns the extracted entry names (validated).
    std::vector<std::string> written(const TiledModelIndex& index, bool expected = true) {
        const std::string archive = dir_ / "export.zip";
        ZipWriter zip;
        EXPECT_TRUE(zip.open(archive));
        zip.beginEntry("index.dat", false);  // the exporter's entries come first
        EXPECT_EQ(writeKmlTree(index, zip), expected);
        EXPECT_TRUE(zip.close());
        std::filesystem::create_directories(dir_ / "x");
        return extractAndValidate(archive, dir_ / "x");
    }
    std::string file(const std::string& name) { return dir_ / ("x/" + name); }

    ScratchDirectory dir_;
};

TEST_F(TiledModelKml, PlacesTheModelAtItsOrigin) {
    const KmlOrigin o = kmlOrigin(placedIndex());
    EXPECT_NEAR(o.longitude, 10, 1e-9);
    EXPECT_NEAR(o.latitude, 45, 1e-9);
    EXPECT_NEAR(o.altitude, 100, 1e-6);
}

TEST_F(TiledModelKml, OneDocumentPerFolderLinkedByRegions) {
    TiledModelIndex index = placedIndex();
    index.levelsPerFolder = 1;  // every level below the root in a folder of its own
    const auto names = written(index);
    // Depth 0 in "doc.kml", depth 1 linked into b2/ and b4/; depth 2 (the last level) stays a
    // Folder in its parent's document.
    EXPECT_EQ(names, (std::vector<std::string>{"b2/doc.kml", "b4/doc.kml", "doc.kml"}));
    const std::string top = file("doc.kml");
    EXPECT_EQ(xpath(top, "count(//*[local-name()='Folder'])"), "1");
    EXPECT_EQ(xpath(top, "count(//*[local-name()='NetworkLink'])"), "2");
    EXPECT_EQ(xpath(top, "string((//*[local-name()='NetworkLink'])[1]/*[local-name()='Link']/*)"),
              "b2/doc.kml");
    // Root: minLodPixels min(256, 200), maxLodPixels 2 x 256; its one mesh directly in the
    // Placemark.
    EXPECT_EQ(xpath(top, "string(//*[local-name()='minLodPixels'][1])"), "200");
    EXPECT_EQ(xpath(top, "string(//*[local-name()='maxLodPixels'][1])"), "512");
    EXPECT_EQ(xpath(top,
                    "string(//*[local-name()='Placemark']/*[local-name()='Model']//"
                    "*[local-name()='href'])"),
              "a.ctm");
    // Links have no upper limit.
    EXPECT_EQ(
        xpath(top, "string(//*[local-name()='NetworkLink'][1]//*[local-name()='maxLodPixels'])"),
        "-1");
    // b2/doc.kml: node 3 with two meshes (MultiGeometry), then its child on the last level.
    const std::string b2 = file("b2/doc.kml");
    EXPECT_EQ(xpath(b2, "count(//*[local-name()='MultiGeometry']/*[local-name()='Model'])"), "2");
    EXPECT_EQ(xpath(b2, "string((//*[local-name()='href'])[1])"), "a.ctm");
    EXPECT_EQ(xpath(b2, "string((//*[local-name()='href'])[2])"), "a1.ctm");
    EXPECT_EQ(xpath(b2, "count(//*[local-name()='Folder']/*[local-name()='Folder'])"), "1");
    EXPECT_EQ(xpath(b2,
                    "string(//*[local-name()='Folder']/*[local-name()='Folder']//"
                    "*[local-name()='maxLodPixels'])"),
              "-1");
    // Node 1 (old id) has no mesh: an empty Placemark.
    EXPECT_EQ(xpath(b2,
                    "count(//*[local-name()='Folder']/*[local-name()='Folder']/"
                    "*[local-name()='Placemark']/*)"),
              "0");
    // The box: east of the origin by the cube's x extent, clipped to the bounds.
    const double west = std::stod(xpath(b2, "string((//*[local-name()='west'])[1])"));
    const double east = std::stod(xpath(b2, "string((//*[local-name()='east'])[1])"));
    EXPECT_LT(west, 10);
    EXPECT_GT(east, 10);
    EXPECT_NEAR((east - 10) * 111319.49 * std::cos(45 * M_PI / 180), 1.0, 0.01);
}

TEST_F(TiledModelKml, FlatLevelsGiveRegionsOfTheFullHeight) {
    TiledModelIndex index = placedIndex();
    index.flatLevels = true;
    (void)written(index);
    const std::string doc = file("doc.kml");
    // Every Region spans the model bounds' height (-2.5 to 0.75 above the origin), however deep.
    const std::string lows = xpath(doc, "count(//*[local-name()='minAltitude'])");
    EXPECT_EQ(lows, "4");
    for (int i = 1; i <= 4; ++i) {
        const std::string at = "(//*[local-name()='LatLonAltBox'])[" + std::to_string(i) + "]";
        const double low =
            std::stod(xpath(doc, "string(" + at + "/*[local-name()='minAltitude'])"));
        const double high =
            std::stod(xpath(doc, "string(" + at + "/*[local-name()='maxAltitude'])"));
        // Heights of the box corners: the z offsets plus the earth's fall over a metre or two.
        EXPECT_NEAR(low, 100 - 2.5, 1e-3) << i;
        EXPECT_NEAR(high, 100 + 0.75, 1e-3) << i;
    }
}

TEST_F(TiledModelKml, FewLevelsKeepOneDocument) {
    TiledModelIndex index = placedIndex();  // 3 levels, 5 per folder
    EXPECT_EQ(written(index), std::vector<std::string>{"doc.kml"});
    EXPECT_EQ(xpath(file("doc.kml"), "count(//*[local-name()='Folder'])"), "4");

    TiledModelIndex single = placedIndex();
    single.levelCount = 1;
    single.nodes.resize(1);
    single.nodes[0] = TiledModelIndex::Node{};
    single.meshCounts = {1};
    (void)written(single);
    EXPECT_EQ(xpath(file("doc.kml"), "string(//*[local-name()='maxLodPixels'])"), "-1");
    EXPECT_EQ(xpath(file("doc.kml"), "string(//*[local-name()='minLodPixels'])"), "200");
}

TEST_F(TiledModelKml, RefusesModelsThatCannotBePlaced) {
    TiledModelIndex local = placedIndex();
    local.crs = CoordinateSystem("LOCAL");
    EXPECT_EQ(written(local, false), std::vector<std::string>{});
    TiledModelIndex noFolders = placedIndex();
    noFolders.levelsPerFolder = 0;
    EXPECT_EQ(written(noFolders, false), std::vector<std::string>{});
    TiledModelIndex huge = placedIndex();
    huge.meshCounts = {0, 0, 0x80000000u, 0};  // past int: refused, never cut
    EXPECT_EQ(written(huge, false), std::vector<std::string>{});
    // Without nodes: a "doc.kml" of the kml element alone.
    TiledModelIndex empty = placedIndex();
    empty.nodes.clear();
    EXPECT_EQ(written(empty), std::vector<std::string>{"doc.kml"});
}

}  // namespace tiled_model_kml_test
}  // namespace orb
