#include "tiled/tiled_model_kml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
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

// A global EGM96 grid, registered once: zero heights around longitude 10, latitude 45 (where
// heights above the geoid are then ellipsoidal heights), and an undulation of kUndulation metres
// west of longitude -99 and south of latitude -18 (cells of 9 degrees).
constexpr float kUndulation = 30;
void registerTestGeoid() {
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
        std::vector<float> heights(40 * 20, 0.0f);
        for (int row = 12; row < 20; ++row) {
            for (int column = 0; column < 9; ++column) {
                heights[static_cast<size_t>(row * 40 + column)] = kUndulation;
            }
        }
        page.pixels = geotiff_fixture::floatPixels(heights);
        const std::string path = dir / "egm96.tif";
        EXPECT_TRUE(geotiff_fixture::write(path, {page}));
        return registerGeoid(path);
    }();
    ASSERT_TRUE(registered);
}

// The sample tree placed at a longitude and latitude (10, 45 by default), 100 m above the
// ellipsoid.
TiledModelIndex placedIndex(double longitude = 10, double latitude = 45) {
    TiledModelIndex index = testing::sampleIndex();
    CoordinateSystem wgs84;
    EXPECT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
    const vector3<double> g = wgs84.unproject({longitude, latitude, 100});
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
            GTEST_SKIP()
                << "unzip or xmllint is not installed (scripts/setup --tests installs them)";
        }
        registerTestGeoid();
    }

    // Writes the tree; returns the extracted entry names (validated).
    std::vector<std::string> written(const TiledModelIndex& index, bool expected = true) {
        return writtenBy([&](ZipWriter& zip) { return writeKmlTree(index, zip); }, expected);
    }
    std::vector<std::string> writtenFlat(const TiledModelIndex& index, int levelsPerFile,
                                         bool expected = true) {
        return writtenBy(
            [&](ZipWriter& zip) { return writeFlatKmlTree(index, zip, levelsPerFile); }, expected);
    }
    std::vector<std::string> writtenBy(const std::function<bool(ZipWriter&)>& write,
                                       bool expected) {
        const std::string archive = dir_ / "export.zip";
        std::filesystem::remove_all(dir_ / "x");
        ZipWriter zip;
        EXPECT_TRUE(zip.open(archive));
        zip.beginEntry("index.dat", false);  // the exporter's entries come first
        EXPECT_EQ(write(zip), expected);
        EXPECT_TRUE(zip.close());
        int status = 0;
        order_ = zip_test::run("unzip -Z1 " + zip_test::shellQuote(archive), status);
        std::filesystem::create_directories(dir_ / "x");
        return extractAndValidate(archive, dir_ / "x");
    }
    std::string file(const std::string& name) { return dir_ / ("x/" + name); }

    ScratchDirectory dir_;
    // The archive's entry names in their order, one a line (unzip -Z1).
    std::string order_;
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

TEST_F(TiledModelKml, TheFlatOriginStandsOnTheEllipsoid) {
    // Where the geoid lies kUndulation above the ellipsoid: the model origin 100 m above the
    // ellipsoid is 70 m above the geoid, the ellipsoid's point below it 30 m below the geoid.
    const TiledModelIndex index = placedIndex(-150, -60);
    const KmlOrigin o = kmlOrigin(index);
    const KmlOrigin flat = flatKmlOrigin(index);
    EXPECT_NEAR(o.altitude, 100 - kUndulation, 1e-6);
    EXPECT_NEAR(flat.longitude, -150, 1e-9);
    EXPECT_NEAR(flat.latitude, -60, 1e-9);
    EXPECT_NEAR(flat.altitude, -kUndulation, 1e-6);
}

TEST_F(TiledModelKml, FlatTreeKeepsEveryDocumentAtTheTop) {
    TiledModelIndex index = placedIndex();
    index.levelsPerFolder = 1;  // the mesh files still lie in folders
    const auto names = writtenFlat(index, 1);
    // Depth 0 in "doc.kml", each depth-1 node a document of its own beside it; the last level
    // stays in its parent's document. The deeper documents come first in the archive.
    EXPECT_EQ(names, (std::vector<std::string>{"b2.kml", "b4.kml", "doc.kml"}));
    EXPECT_EQ(order_, "index.dat\nb2.kml\nb4.kml\ndoc.kml\n");
    const std::string top = file("doc.kml");
    EXPECT_EQ(xpath(top, "count(//*[local-name()='Folder'])"), "1");
    EXPECT_EQ(xpath(top, "string((//*[local-name()='NetworkLink'])[1]/*[local-name()='Link']/*)"),
              "b2.kml");
    EXPECT_EQ(xpath(top, "string((//*[local-name()='NetworkLink'])[2]/*[local-name()='Link']/*)"),
              "b4.kml");
    EXPECT_EQ(
        xpath(top, "string(//*[local-name()='NetworkLink'][1]//*[local-name()='minLodPixels'])"),
        "256");
    EXPECT_EQ(
        xpath(top, "string(//*[local-name()='NetworkLink'][1]//*[local-name()='maxLodPixels'])"),
        "-1");
    EXPECT_EQ(xpath(top, "string(//*[local-name()='minLodPixels'][1])"), "200");
    EXPECT_EQ(xpath(top,
                    "string(//*[local-name()='Placemark']/*[local-name()='Model']//"
                    "*[local-name()='href'])"),
              "a.ctm");
    // The Models name the whole mesh file names, which resolve from the archive's top.
    const std::string b2 = file("b2.kml");
    EXPECT_EQ(xpath(b2, "count(//*[local-name()='MultiGeometry']/*[local-name()='Model'])"), "2");
    EXPECT_EQ(xpath(b2, "string((//*[local-name()='href'])[1])"), "b2/a.ctm");
    EXPECT_EQ(xpath(b2, "string((//*[local-name()='href'])[2])"), "b2/a1.ctm");
    EXPECT_EQ(xpath(b2,
                    "string(//*[local-name()='Folder']/*[local-name()='Folder']//"
                    "*[local-name()='maxLodPixels'])"),
              "-1");
    EXPECT_EQ(xpath(b2,
                    "count(//*[local-name()='Folder']/*[local-name()='Folder']/"
                    "*[local-name()='Placemark']/*)"),
              "0");
    // Placed on the ellipsoid below the origin: here the geoid is the ellipsoid, so altitude 0;
    // the Region is the tree's own (the node box east of the origin, clipped to the bounds).
    EXPECT_NEAR(std::stod(xpath(
                    b2, "string((//*[local-name()='Location'])[1]/*[local-name()='altitude'])")),
                0, 1e-6);
    const double west = std::stod(xpath(b2, "string((//*[local-name()='west'])[1])"));
    const double east = std::stod(xpath(b2, "string((//*[local-name()='east'])[1])"));
    EXPECT_LT(west, 10);
    EXPECT_NEAR((east - 10) * 111319.49 * std::cos(45 * M_PI / 180), 1.0, 0.01);
    const double low = std::stod(xpath(b2, "string((//*[local-name()='minAltitude'])[1])"));
    EXPECT_NEAR(low, 0 - 2.5, 1e-3);  // the bounds' lowest z below the flat origin
}

TEST_F(TiledModelKml, FlatTreeLevelsPerFile) {
    TiledModelIndex index = placedIndex();  // 3 levels
    struct Case {
        int levelsPerFile;
        std::vector<std::string> names;
        const char* topFolders;  // Folders of doc.kml
    };
    const Case cases[] = {
        // One level a file: the first holds the root, the depth-1 documents the rest (the last
        // level never starts a document).
        {1, {"b2.kml", "b4.kml", "doc.kml"}, "1"},
        // Two levels a file: the first holds what a first folder segment of 3 levels holds
        // (depths 0 and 1), and the last level stays with them.
        {2, {"doc.kml"}, "4"},
        {3, {"doc.kml"}, "4"},
        {1000, {"doc.kml"}, "4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writtenFlat(index, c.levelsPerFile), c.names) << c.levelsPerFile;
        EXPECT_EQ(xpath(file("doc.kml"), "count(//*[local-name()='Folder'])"), c.topFolders)
            << c.levelsPerFile;
    }
    // Refused: no level per file, and what the tree refuses.
    EXPECT_EQ(writtenFlat(index, 0, false), std::vector<std::string>{});
    TiledModelIndex local = placedIndex();
    local.crs = CoordinateSystem("LOCAL");
    EXPECT_EQ(writtenFlat(local, 1, false), std::vector<std::string>{});
    TiledModelIndex noFolders = placedIndex();
    noFolders.levelsPerFolder = 0;  // the mesh names would be empty
    EXPECT_EQ(writtenFlat(noFolders, 1, false), std::vector<std::string>{});
    TiledModelIndex empty = placedIndex();
    empty.nodes.clear();
    EXPECT_EQ(writtenFlat(empty, 1), std::vector<std::string>{"doc.kml"});
}

TEST_F(TiledModelKml, DocumentsWriteTheSubtreeOfTheWalksNode) {
    const TiledModelIndex index = placedIndex();
    const KmlOrigin origin = kmlOrigin(index);
    TiledModelIndex::NodeWalk walk(index);
    walk.advance();  // node 3 (old id), path 2, at depth 1
    ASSERT_EQ(walk.depth(), 1);
    const auto names = writtenBy(
        [&](ZipWriter& zip) { return writeFlatKmlDocument(index, zip, walk, 5, origin, 5); }, true);
    // Its document and nothing else; the walk stops at its sibling, the next subtree.
    EXPECT_EQ(names, std::vector<std::string>{"b2.kml"});
    EXPECT_EQ(walk.depth(), 1);
    EXPECT_EQ(walk.path(), std::string(1, '\4'));
    EXPECT_EQ(xpath(file("b2.kml"), "count(//*[local-name()='Folder'])"), "2");
    // A document of no level would only link itself: refused, nothing written, walk kept.
    for (const int ahead : {0, -1}) {
        TiledModelIndex::NodeWalk again(index);
        EXPECT_EQ(writtenBy(
                      [&](ZipWriter& zip) {
                          return writeFlatKmlDocument(index, zip, again, ahead, origin, 1);
                      },
                      false),
                  std::vector<std::string>{});
        EXPECT_EQ(again.node(), 0);
        TiledModelIndex::NodeWalk tree(index);
        EXPECT_EQ(
            writtenBy(
                [&](ZipWriter& zip) { return writeKmlDocument(index, zip, tree, ahead, origin); },
                false),
            std::vector<std::string>{});
    }
}

TEST_F(TiledModelKml, GdalReadsTheFlatDocuments) {
    if (!zip_test::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (GDAL) is not installed (scripts/setup --tests installs it)";
    }
    TiledModelIndex index = placedIndex();
    index.levelsPerFolder = 1;
    // Per document: its Folders, which GDAL reads as layers, and its Placemarks, read as their
    // layers' features, the first at the Models' location (the origin).
    struct Doc {
        const char* name;
        int folders;
        int placemarks;
    };
    const Doc docs[] = {{"doc.kml", 1, 1}, {"b2.kml", 2, 2}, {"b4.kml", 1, 1}};
    (void)writtenFlat(index, 1);
    for (const Doc& d : docs) {
        int status = 0;
        const std::string info = zip_test::run(
            "ogrinfo -ro -al -so " + zip_test::shellQuote(file(d.name)) + " 2>&1", status);
        EXPECT_EQ(status, 0) << d.name << ": " << info;
        int layers = 0;
        int features = 0;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            layers += line.rfind("Layer name: ", 0) == 0;
            if (line.rfind("Feature Count: ", 0) == 0) {
                features += std::stoi(line.substr(15));
            }
        }
        EXPECT_EQ(layers, d.folders) << d.name << ": " << info;
        EXPECT_EQ(features, d.placemarks) << d.name << ": " << info;
        EXPECT_NE(info.find("Extent: (10.000000, 45.000000) - (10.000000, 45.000000)"),
                  std::string::npos)
            << d.name << ": " << info;
    }
}

}  // namespace tiled_model_kml_test
}  // namespace orb
