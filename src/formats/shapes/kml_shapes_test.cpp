/*
 * Exercises KmlShapeWriter and KmlShapeReader through real files in a scratch directory. Most
 * writer checks build a ShapeFeatureSet from the small helpers, save it and inspect the parsed XML
 * tree; the reader checks feed it handwritten KML, or its own and GDAL's output, and look at
 * featureSet, error() and limits. The writer puts out WGS 84 longitude, latitude and height above
 * the geoid, so the fixture has to register a constant geoid before any of its tests runs.
 * Comparisons with PROJ and GDAL are skipped where those tools are not installed.
 */
#include "formats/shapes/kml_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crs/projections.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "formats/shapes/testing/shape_tools.h"
#include "foundation/address_sanitizer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb {
namespace kml_shapes_test {

using Node = XMLDocument::Node;

// Binary mode keeps the bytes as they are on disk, so a search in the result sees just what was
// saved. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a feature from the raw type code: 0 is a point, 1 a line, 2 an area, and the tests also
// pass a code of no known kind. With hasZ false the z in the vertices is a mere filler and is not
// meant as a height.
ShapeFeature feature(std::int32_t type, std::vector<vector3<double>> vertices, bool hasZ,
                     std::map<std::string, std::string> attributes = {}) {
    ShapeFeature f;
    f.type = type;
    f.vertices = std::move(vertices);
    f.hasZ = hasZ;
    for (const auto& [k, v] : attributes) {
        f.setAttribute(k, AttributeValue(v));
    }
    return f;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros return from the function without a value and so
// do not compile in one that returns something. A failed init is recorded and the test goes on.
// The same holds for written() below.
CoordinateSystem wgs84() {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.init("EPSG::4326"));
    return cs;
}

// The expected heights in these tests rest on the registered geoid lying 10 m above the ellipsoid
// everywhere: an ellipsoidal 150 has to come out as 140. Tests that never write use plain TEST and
// do without the fixture.
class KmlShapes : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test compares heights without its
    // geoid.
    void SetUp() override { ASSERT_TRUE(orb::testing::registerConstantEgm96()); }

    // Writes the set and parses what was written.
    std::shared_ptr<Node> written(const ShapeFeatureSet& set) {
        // The name is the same on every call, so a second call in one test replaces the first
        // file. Tests that want the raw bytes read this same file afterwards.
        const std::string path = dir / "out.kml";
        EXPECT_TRUE(KmlShapeWriter().write(set, path));
        XMLDocument doc("x");
        EXPECT_TRUE(doc.load(path));
        // The shared pointer keeps the root alive after the local XMLDocument is gone.
        return doc.root;
    }
    // gtest constructs the fixture anew for each test, so no test sees files that another one
    // left.
    ScratchDirectory dir;
};

TEST_F(KmlShapes, EmptySetIsTheDocumentAndItsStyle) {
    ShapeFeatureSet set;
    set.crs = wgs84();
    const auto root = written(set);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "kml");
    // The namespace is looked up in the raw text, since the name of the parsed root does not show
    // it.
    EXPECT_NE(slurp(dir / "out.kml").find("<kml xmlns=\"http://www.opengis.net/kml/2.2\">"),
              std::string::npos);
    const auto document = root->findChild("Document");
    ASSERT_TRUE(document);
    // The style is the sole child: a kind without features gets no empty folder.
    ASSERT_EQ(document->childCount(), 1u);
    const auto style = document->findChild("Style");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->attribute("id"), "default");
    // KML colours are written alpha, blue, green, red: 7F is about half opaque, blue and green are
    // 00 and red is FF, a translucent red.
    EXPECT_EQ(style->findChild("LineStyle")->findChild("color")->text, "7F0000FF");
    EXPECT_EQ(style->findChild("PolyStyle")->findChild("fill")->text, "false");
}

// The set mixes the kinds and puts the area before the line, while the folders must still come as
// points, lines, areas. Of the six features three are dropped without failing the save: the point
// with two vertices, the line with one and the type that is no known kind.
TEST_F(KmlShapes, PlacemarksGoIntoTheFolderOfTheirKind) {
    ShapeFeatureSet set;
    set.crs = wgs84();
    set.features.push_back(feature(0, {{37.5, 55.75, 0}, {1, 1, 0}}, false));  // two vertices
    set.features.push_back(feature(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, {{"NAME", "a"}}));
    set.features.push_back(feature(1, {{0, 0, 0}, {1, 1, 0}}, false, {{"LAYER", "roads"}}));
    set.features.push_back(feature(1, {{0, 0, 0}}, false));  // too short
    set.features.push_back(feature(7, {{0, 0, 0}}, false));  // no known kind
    set.features.push_back(feature(0, {{37.5, 55.75, 0}}, false));
    const auto document = written(set)->findChild("Document");
    const auto folders = document->children("Folder");
    ASSERT_EQ(folders.size(), 3u);
    // Name and description of a folder carry the same title, so one table serves both checks.
    const char* titles[] = {"Point Features", "Line Features", "Area Features"};
    // One placemark per folder is what remains once the malformed point and the short line are
    // left out.
    const size_t placemarks[] = {1, 1, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(folders[i]->findChild("name")->text, titles[i]);
        EXPECT_EQ(folders[i]->findChild("description")->text, titles[i]);
        EXPECT_EQ(folders[i]->children("Placemark").size(), placemarks[i]) << titles[i];
    }
    const auto point = folders[0]->findChild("Placemark");
    EXPECT_FALSE(point->findChild("name")) << "no name: no element";
    // The description holds the LAYER attribute, or a fallback name for the kind when there is
    // none, as for this point; the line further down has LAYER and shows "roads".
    EXPECT_EQ(point->findChild("description")->text, "Unknown Point Feature");
    EXPECT_EQ(point->findChild("Point")->findChild("coordinates")->text,
              "37.5000000000,55.7500000000");
    // Without a height the tuple has two numbers and altitudeMode is absent.
    EXPECT_FALSE(point->findChild("Point")->findChild("altitudeMode"));
    EXPECT_EQ(point->findChild("styleUrl")->text, "#default");
    EXPECT_EQ(folders[1]->findChild("Placemark")->findChild("description")->text, "roads");

    const auto area = folders[2]->findChild("Placemark");
    EXPECT_EQ(area->findChild("name")->text, "a");
    // KML rings are closed, so the writer repeats the first vertex at the end: three vertices give
    // four tuples. The reader drops that last one again.
    EXPECT_EQ(area->findChild("Polygon")
                  ->findChild("outerBoundaryIs")
                  ->findChild("LinearRing")
                  ->findChild("coordinates")
                  ->text,
              "0.0000000000,0.0000000000 1.0000000000,0.0000000000 1.0000000000,1.0000000000 "
              "0.0000000000,0.0000000000");
}

// Two sources of height are covered. With hasZ false the ELEVATION attribute applies to every
// vertex, so 150 becomes 140 at both ends of the line; with hasZ true each vertex uses its own z.
TEST_F(KmlShapes, HeightsAreCarriedAboveTheGeoid) {
    ShapeFeatureSet set;
    set.crs = wgs84();  // ellipsoidal heights
    set.features.push_back(
        feature(1, {{10, 20, 0}, {10.5, 20.5, 0}}, false, {{"ELEVATION", "150"}}));
    // Pins the number format of heights: 1234567900.5 less the geoid's 10 is 1234567890.5, which
    // nine significant digits turn into 1.23456789e+09. The next height, 133.456 less 10, must
    // come out as 123.456 with no rounding noise and no padding zeros.
    set.features.push_back(feature(0, {{10, 20, 1.2345678905e9 + 10}}, true));
    set.features.push_back(feature(0, {{10, 20, 133.456}}, true));
    const auto document = written(set)->findChild("Document");
    const auto folders = document->children("Folder");
    ASSERT_EQ(folders.size(), 2u);
    const auto line = folders[1]->findChild("Placemark")->findChild("LineString");
    // "absolute" makes KML viewers measure from sea level and not from the terrain, which is why
    // the geoid height has to be taken off first.
    EXPECT_EQ(line->findChild("altitudeMode")->text, "absolute");
    EXPECT_EQ(line->findChild("coordinates")->text,
              "10.0000000000,20.0000000000,140 10.5000000000,20.5000000000,140");
    const auto points = folders[0]->children("Placemark");
    EXPECT_EQ(points[0]->findChild("Point")->findChild("coordinates")->text,
              "10.0000000000,20.0000000000,1.23456789e+09");
    EXPECT_EQ(points[1]->findChild("Point")->findChild("coordinates")->text,
              "10.0000000000,20.0000000000,123.456");
}

// EPSG 32633 is itself on WGS 84, so there is no datum shift in play and the two programs must
// agree on the projection alone. That is what allows a tolerance as tight as 1e-9 degrees, about a
// tenth of a millimetre on the ground.
TEST_F(KmlShapes, ProjectedVerticesMatchProj) {
    if (!orb::testing::toolInstalled("/usr/bin/cs2cs")) {
        GTEST_SKIP() << "proj-bin is not installed";
    }
    ShapeFeatureSet set;
    ASSERT_TRUE(set.crs.init("EPSG::32633"));
    set.features.push_back(feature(0, {{500000, 4649776.22482, 0}}, false));
    set.features.push_back(feature(0, {{612345.5, 5512345.25, 0}}, false));
    const auto points =
        written(set)->findChild("Document")->findChild("Folder")->children("Placemark");
    // The loop below pairs placemarks with lines of cs2cs output by position, so the counts must
    // agree first. The input file lists the points in the order they were added to the set.
    ASSERT_EQ(points.size(), 2u);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before cs2cs opens it.
    std::ofstream(dir / "in.txt") << "500000 4649776.22482\n612345.5 5512345.25\n";
    const auto run = orb::testing::runTool(
        {"/usr/bin/cs2cs", "-f", "%.10f", "EPSG:32633", "EPSG:4326", "in.txt"}, dir.path());
    ASSERT_TRUE(run.ok) << run.output;
    std::istringstream proj(run.output);
    for (const auto& p : points) {
        double lat = 0, lon = 0, h = 0;
        // For EPSG:4326 cs2cs prints latitude first, the axis order of the authority, while KML
        // puts longitude first. Hence lat is read before lon here, and x is compared with lon
        // below.
        ASSERT_TRUE(proj >> lat >> lon >> h) << run.output;
        ShapeFeature ours;
        // Reading the text back with the reader's own parser compares numbers and not spellings.
        KmlShapeReader::parseCoordinates(p->findChild("Point")->findChild("coordinates")->text,
                                         ours);
        ASSERT_EQ(ours.vertices.size(), 1u);
        EXPECT_NEAR(ours.vertices[0].x, lon, 1e-9);
        EXPECT_NEAR(ours.vertices[0].y, lat, 1e-9);
    }
}

// Systems on other datums reach WGS 84 with their datum shift (about 100 m for ED50 and
// OSGB36, which a writer that dropped it would leave out): PROJ's cs2cs, which may take another
// of the published transformations, agrees to within a few metres.
TEST_F(KmlShapes, OtherDatumsAreShiftedToWgs84) {
    if (!orb::testing::toolInstalled("/usr/bin/cs2cs")) {
        GTEST_SKIP() << "proj-bin is not installed";
    }
    // The two names differ only in the separator: ours has a double colon, PROJ's a single one. x
    // is the easting and y the northing, in metres.
    struct Case {
        const char* ours;
        const char* proj;
        double x, y;
    };
    const Case kCases[] = {
        {"EPSG::27700", "EPSG:27700", 530000, 180000},   // OSGB36 / British National Grid
        {"EPSG::23031", "EPSG:23031", 430000, 4580000},  // ED50 / UTM zone 31N
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ours);
        ShapeFeatureSet set;
        ASSERT_TRUE(set.crs.init(c.ours));
        set.features.push_back(feature(0, {{c.x, c.y, 0}}, false));
        const auto points =
            written(set)->findChild("Document")->findChild("Folder")->children("Placemark");
        ASSERT_EQ(points.size(), 1u);
        std::ofstream(dir / "in.txt") << std::to_string(c.x) << " " << std::to_string(c.y) << "\n";
        const auto run = orb::testing::runTool(
            {"/usr/bin/cs2cs", "-f", "%.10f", c.proj, "EPSG:4326", "in.txt"}, dir.path());
        ASSERT_TRUE(run.ok) << run.output;
        std::istringstream proj(run.output);
        double lat = 0, lon = 0, h = 0;
        ASSERT_TRUE(proj >> lat >> lon >> h) << run.output;
        ShapeFeature ours;
        KmlShapeReader::parseCoordinates(
            points[0]->findChild("Point")->findChild("coordinates")->text, ours);
        ASSERT_EQ(ours.vertices.size(), 1u);
        // Degrees to metres on the ground: 111 km a degree of latitude.
        const double north = (ours.vertices[0].y - lat) * 111e3;
        // Meridians draw together towards the poles, so a degree of longitude shrinks with the
        // cosine of the latitude. Near London, at about 51.5 degrees, it is some 69 km and not
        // 111.
        const double east = (ours.vertices[0].x - lon) * 111e3 * std::cos(lat * M_PI / 180);
        // The bound has to stay well below the 100 m of a lost shift and above the few metres by
        // which published transformations differ. An error of 0.0001 degrees in latitude alone is
        // 11 m and already fails.
        EXPECT_LT(std::hypot(north, east), 10) << "metres from PROJ's place";
    }
}

// Covers a set whose system was never initialised and one with a local system. Neither can be
// related to WGS 84, and the writer must find that out before it creates the file, or a partial
// one would be left behind.
TEST_F(KmlShapes, SystemsWithoutADatumThrowAndWriteNothing) {
    ShapeFeatureSet none;
    none.features.push_back(feature(0, {{1, 2, 0}}, false));
    ShapeFeatureSet local = none;
    ASSERT_TRUE(local.crs.init("LOCAL"));
    for (const ShapeFeatureSet* set : {&none, &local}) {
        // Both sets use the same path, so a file left by the first would also fail the check for
        // the second.
        EXPECT_THROW((void)KmlShapeWriter().write(*set, dir / "no.kml"), UnsupportedDatumTransform);
        EXPECT_FALSE(std::filesystem::exists(dir / "no.kml"));
    }
}

// The directory "missing" does not exist. A save that the file system refuses is told by the
// return value, unlike an unusable coordinate system, which throws.
TEST_F(KmlShapes, AFailedSaveIsReported) {
    ShapeFeatureSet set;
    set.crs = wgs84();
    EXPECT_FALSE(KmlShapeWriter().write(set, dir / "missing/out.kml"));
}

TEST_F(KmlShapes, ReadsBackWhatItWrote) {
    ShapeFeatureSet set;
    set.crs = wgs84();
    set.features.push_back(
        feature(0, {{1.25, 2.5, 30}}, true, {{"NAME", "pole"}, {"LAYER", "poles"}}));
    // Markup characters and quotes in a name must be escaped on writing and restored on reading,
    // or the file would not parse.
    set.features.push_back(feature(1, {{0, 0, 0}, {1, 1, 0}}, false, {{"NAME", "road <&> \"x\""}}));
    set.features.push_back(feature(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false));
    ASSERT_TRUE(KmlShapeWriter().write(set, dir / "rt.kml"));
    KmlShapeReader reader;
    ASSERT_TRUE(reader.read(dir / "rt.kml"));
    // Heights read from KML count from the geoid, so the reader's system has a vertical part as
    // well. It does not turn them back into the ellipsoidal heights the set started with, as the
    // 20 for an original 30 shows.
    EXPECT_TRUE(reader.featureSet.crs.isCompound());
    // Folders are walked from the last: areas, lines, points.
    const auto& got = reader.featureSet.features;
    ASSERT_EQ(got.size(), 3u);
    // The pole was added first and comes back last, because its folder is the first in the file.
    EXPECT_EQ(got[2].name(), "pole");
    EXPECT_EQ(got[2].layerName(), "poles");
    EXPECT_TRUE(got[2].hasZ);
    EXPECT_DOUBLE_EQ(got[2].vertices[0].z, 20.0) << "30 m above the ellipsoid, 10 above the geoid";
    EXPECT_EQ(got[1].name(), "road <&> \"x\"");
    EXPECT_FALSE(got[1].hasAttribute("LAYER")) << "the fallback name is no layer";
    EXPECT_FALSE(got[1].hasZ);
    EXPECT_EQ(got[0].vertices.size(), 3u) << "the closing vertex is dropped";
    EXPECT_EQ(got[0].type, ShapeFeature::Area);
}

// Wraps a body in the XML declaration and a kml root with its namespace. The body brings its own
// Document, so a test can also leave it out.
std::string kmlFile(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">" + body +
           "</kml>";
}

// The five features are, in reading order, the point of the document's first own placemark, the
// line, outer ring and second inner ring of "multi", and the point in the folder, although the
// folder stands first in the file.
TEST_F(KmlShapes, ReadsPlacemarksByTheirPlaceInTheDocument) {
    const std::string path = dir.write(
        "a.kml",
        kmlFile(
            "<Document>"
            "<Folder><Placemark><name>in folder</name><Point><coordinates>5,5</coordinates>"
            "</Point></Placemark></Folder>"
            "<Placemark><name>\n  first\n</name><description>Unknown Point Feature</description>"
            "<Point><coordinates>1,2 3,4</coordinates></Point></Placemark>"
            "<Placemark><name>multi</name><Point><coordinates>9,9</coordinates></Point>"
            "<MultiGeometry><LineString><coordinates>0,0,1 1,1,2</coordinates></LineString>"
            "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0"
            "</coordinates></LinearRing></outerBoundaryIs>"
            "<innerBoundaryIs><LinearRing><coordinates>0,0 1,0 0,0</coordinates></LinearRing>"
            "</innerBoundaryIs>"
            "<innerBoundaryIs><LinearRing><coordinates>2,2 3,2 3,3 2,2</coordinates>"
            "</LinearRing></innerBoundaryIs></Polygon></MultiGeometry></Placemark>"
            "</Document>"));
    KmlShapeReader reader;
    ASSERT_TRUE(reader.read(path));
    const auto& got = reader.featureSet.features;
    ASSERT_EQ(got.size(), 5u);
    // Blanks and line breaks in a name are kept as they stand.
    EXPECT_EQ(got[0].name(), "\n  first\n");
    EXPECT_FALSE(got[0].hasAttribute("LAYER"));
    // The reader is laxer than the writer here: it accepts a point with two tuples, which the
    // writer would leave out.
    EXPECT_EQ(got[0].vertices.size(), 2u) << "a point of two tuples";
    // A placemark with a MultiGeometry gives the geometries inside it and nothing for a Point
    // beside it, so 9,9 appears nowhere.
    EXPECT_EQ(got[1].type, ShapeFeature::Line) << "the MultiGeometry only, not the own Point";
    EXPECT_TRUE(got[1].hasZ);
    EXPECT_EQ(got[1].layerName(), "") << "no description: an empty layer";
    EXPECT_EQ(got[2].vertices.size(), 3u) << "outer ring";
    // Inner rings become areas of their own. Dropping the closing tuple leaves two vertices of the
    // first, too few for an area, and three of the second.
    EXPECT_EQ(got[3].vertices.size(), 3u) << "second inner ring; the three-tuple one gives nothing";
    EXPECT_EQ(got[3].vertices[0].x, 2.0);
    EXPECT_EQ(got[3].name(), "multi");
    EXPECT_EQ(got[4].name(), "in folder") << "folders after the document's own placemarks";
}

// A placemark of several geometries gives its name and its description (the layer) to every
// feature it makes, the first, the middle and the last alike; a description that is the
// fallback name of one kind is no layer for that kind's features only. Each copy counts against
// the attribute bound, as it takes its own memory.
TEST_F(KmlShapes, AMultiGeometryGivesItsNameAndLayerToEveryFeature) {
    const std::string geometries =
        "<MultiGeometry><Point><coordinates>1,2</coordinates></Point>"
        "<LineString><coordinates>0,0 1,1</coordinates></LineString>"
        "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 4,0 4,4 0,0</coordinates>"
        "</LinearRing></outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates>1,1 2,1 2,2 "
        "1,1</coordinates></LinearRing></innerBoundaryIs></Polygon>"
        "<Point><coordinates>5,6</coordinates></Point></MultiGeometry>";
    // Features follow the order of the geometries, the polygon giving two in a row: its outer ring
    // and then its hole.
    const std::int32_t kinds[] = {ShapeFeature::Point, ShapeFeature::Line, ShapeFeature::Area,
                                  ShapeFeature::Area, ShapeFeature::Point};
    // The second description is the line's fallback name. The writer puts it there when a line has
    // no layer, so on lines it must not turn into one, while on points and areas it is an ordinary
    // description.
    const struct {
        const char* description;
        std::int32_t kindWithoutLayer;  // -1: every feature has the layer
    } kCases[] = {{"survey marks", -1}, {"Unknown Line Type", ShapeFeature::Line}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.description);
        const std::string path =
            dir.write("multi.kml", kmlFile(std::string("<Document><Placemark><name>site 7</name>"
                                                       "<description>") +
                                           c.description + "</description>" + geometries +
                                           "</Placemark></Document>"));
        KmlShapeReader reader;
        ASSERT_TRUE(reader.read(path)) << reader.error();
        const auto& got = reader.featureSet.features;
        ASSERT_EQ(got.size(), std::size(kinds));
        std::uint64_t attributeBytes = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].type, kinds[i]);
            EXPECT_EQ(got[i].name(), "site 7");
            const bool layered = got[i].type != c.kindWithoutLayer;
            EXPECT_EQ(got[i].hasAttribute("LAYER"), layered);
            // Without a LAYER attribute layerName() answers with the default name of the kind, so
            // hasAttribute() above is what tells a real layer from a fallback.
            EXPECT_EQ(got[i].layerName(), layered ? c.description : defaultLayerName(kinds[i]));
            // An attribute costs a fixed amount E plus the lengths of its key and value: 4 for
            // NAME and 6 for "site 7". For "survey marks" five names and five layers make 10E + 5
            // * 10 + 5 * 17 = 10E + 135; for "Unknown Line Type" only four layers count, giving 9E
            // + 50 + 88 = 9E + 138.
            attributeBytes += kShapeAttributeEntryBytes + 4 + 6;
            if (layered) {
                attributeBytes += kShapeAttributeEntryBytes + 5 + std::strlen(c.description);
            }
        }
        // Every copy is charged: one byte fewer than they take refuses the file.
        reader.limits.maxAttributeBytes = attributeBytes;
        EXPECT_TRUE(reader.read(path)) << reader.error();
        reader.limits.maxAttributeBytes = attributeBytes - 1;
        EXPECT_FALSE(reader.read(path));
        EXPECT_NE(reader.error().find("bytes of attributes"), std::string::npos) << reader.error();
    }
}

// Blanks separate tuples and commas separate numbers, with no blank allowed inside a tuple: "1, 2"
// falls into "1," and "2", neither of which has two numbers. An empty field between commas counts,
// so "1,,2" has a height; a comma at the end adds no field, so "1,2," has none. A fourth number is
// ignored.
TEST_F(KmlShapes, ParsesCoordinateTuples) {
    const struct {
        const char* text;
        size_t vertices;
        bool hasZ;
    } cases[] = {
        {"10.5,20.25,100 30,40,50", 2, true},
        {"10.5,20.25,100 30,40", 2, false},
        {"1, 2", 0, false},
        {"1,,2", 1, true},
        {"1,2,", 1, false},
        {"\t1,2,3\n 4,5,6,7 ", 2, true},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        ShapeFeature f;
        KmlShapeReader::parseCoordinates(c.text, f);
        EXPECT_EQ(f.vertices.size(), c.vertices) << '"' << c.text << '"';
        EXPECT_EQ(f.hasZ, c.hasZ) << '"' << c.text << '"';
    }
    ShapeFeature f;
    // A tuple without height makes hasZ false for the whole feature, yet the heights that were
    // given stay in the vertices and the absent one is 0. Code that uses z has to ask hasZ first.
    KmlShapeReader::parseCoordinates("10.5,20.25,100 30,40", f);
    EXPECT_EQ(f.vertices[0].z, 100.0);
    EXPECT_EQ(f.vertices[1].z, 0.0);
}

// Each refusal says why: the XML layer's sentence, or what the document lacks.
TEST_F(KmlShapes, RefusesWhatIsNoKmlDocument) {
    // The flag read serves twice: it is the expected result of the call and whether the coordinate
    // system is valid afterwards, since a refused file must leave neither features nor a system
    // behind. A placemark without geometry is accepted and gives no feature, whereas a document
    // with no placemark at all is refused.
    const struct {
        const char* what;
        std::string text;
        bool read;
        std::string why;  // what error() starts with
    } cases[] = {
        {"no Document",
         kmlFile("<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>"), false,
         "no \"Document\" in the \"kml\" element"},
        {"no placemark", kmlFile("<Document><Folder/></Document>"), false,
         "no placemark in its document"},
        {"other root", "<gpx><Document/></gpx>", false,
         "not a KML file: its root element is \"gpx\", not \"kml\""},
        {"not XML", "<kml><Document>", false, "Malformed XML at line 1"},
        {"empty", "", false, "Empty XML text"},
        {"placemark without geometry", kmlFile("<Document><Placemark/></Document>"), true, ""},
    };
    for (const auto& c : cases) {
        KmlShapeReader reader;
        const std::string path = dir.write("bad.kml", c.text);
        EXPECT_EQ(reader.read(path), c.read) << c.what;
        EXPECT_TRUE(reader.featureSet.features.empty()) << c.what;
        EXPECT_EQ(reader.featureSet.crs.isValid(), c.read) << c.what;
        // The file first, then why.
        const std::string expected = c.why.empty() ? "" : path + ": " + c.why;
        // Compares the beginning alone, as the XML layer's sentence may go on with details of the
        // parser. For the accepted case the expected text is empty and so matches whatever error()
        // holds.
        EXPECT_EQ(reader.error().substr(0, expected.size()), expected)
            << c.what << ": " << reader.error();
    }
    KmlShapeReader reader;
    EXPECT_FALSE(reader.read(dir / "missing.kml"));
    // When the file cannot be opened, the reason is the operating system's message behind the
    // path.
    EXPECT_EQ(reader.error(), (dir / "missing.kml") + ": No such file or directory");
}

TEST_F(KmlShapes, NestedFoldersAreWalkedAndTooDeepDocumentsRefused) {
    // Folders are walked from a work list; the XML layer refuses documents nested deeper than
    // it parses safely.
    for (const int depth : {200, 5000}) {
        std::string body = "<Document>";
        for (int i = 0; i < depth; ++i) {
            body += "<Folder>";
        }
        body += "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>";
        for (int i = 0; i < depth; ++i) {
            body += "</Folder>";
        }
        body += "</Document>";
        KmlShapeReader reader;
        EXPECT_EQ(reader.read(dir.write("deep.kml", kmlFile(body))), depth == 200) << depth;
        EXPECT_EQ(reader.featureSet.features.size(), depth == 200 ? 1u : 0u) << depth;
    }
}

// Runs in both directions, so that an error made alike by our writer and our reader cannot hide:
// GDAL lists our file, and we read the file GDAL makes from a CSV.
TEST_F(KmlShapes, GdalReadsOursAndWeReadGdals) {
    if (!orb::testing::toolInstalled("/usr/bin/ogr2ogr")) {
        GTEST_SKIP() << "gdal-bin is not installed";
    }
    ShapeFeatureSet set;
    set.crs = wgs84();
    set.features.push_back(feature(0, {{1.25, 2.5, 0}}, false, {{"NAME", "pole"}}));
    set.features.push_back(
        feature(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, {{"NAME", "plot"}}));
    ASSERT_TRUE(KmlShapeWriter().write(set, dir / "ours.kml"));
    const auto info =
        orb::testing::runTool({"/usr/bin/ogrinfo", "-ro", "-al", "-q", "ours.kml"}, dir.path());
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_NE(info.output.find("Name (String) = pole"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("POINT (1.25 2.5)"), std::string::npos) << info.output;
    // The ring GDAL sees is closed, with the first corner repeated by our writer.
    EXPECT_NE(info.output.find("POLYGON ((0 0,1 0,1 1,0 0))"), std::string::npos) << info.output;

    // GDAL takes the geometry from the WKT column, and its KML driver puts the fields Name and
    // Description into the elements of those names. The line's description is our fallback name,
    // so it must come back without a layer.
    std::ofstream(dir / "theirs.csv") << "WKT,Name,Description\n"
                                         "\"POINT (3.5 4.25)\",a,roads\n"
                                         "\"LINESTRING (0 0,2 2)\",b,Unknown Line Type\n";
    const auto converted = orb::testing::runTool(
        {"/usr/bin/ogr2ogr", "-f", "KML", "theirs.kml", "theirs.csv"}, dir.path());
    ASSERT_TRUE(converted.ok) << converted.output;
    KmlShapeReader reader;
    ASSERT_TRUE(reader.read(dir / "theirs.kml")) << slurp(dir / "theirs.kml");
    const auto& got = reader.featureSet.features;
    ASSERT_EQ(got.size(), 2u) << slurp(dir / "theirs.kml");
    EXPECT_EQ(got[0].name(), "a");
    EXPECT_EQ(got[0].layerName(), "roads");
    // Exact comparison works because 3.5 and 4.25 have exact binary representations.
    EXPECT_EQ(got[0].vertices[0].x, 3.5);
    EXPECT_EQ(got[0].vertices[0].y, 4.25);
    EXPECT_EQ(got[1].type, ShapeFeature::Line);
    EXPECT_FALSE(got[1].hasAttribute("LAYER"));
}

// KML is XML: our documents declare UTF-8 and hold it, and we read what a document declares
// (GDAL's UTF-8, Latin-1, UTF-16 with its byte order mark) as the same labels.
TEST_F(KmlShapes, LabelsBeyondAsciiTravelBothWays) {
    // The labels cover UTF-8 sequences of two, three and four bytes. The last holds a character
    // outside the basic plane, given as escaped bytes.
    const std::vector<std::string> labels = {"Café Straße", "Точка 1", "東京 ✓",
                                             "\xF0\x9F\x93\x8D pin"};
    ShapeFeatureSet set;
    set.crs = wgs84();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        set.features.push_back(feature(0, {{double(i), 1, 0}}, false,
                                       {{"NAME", labels[i]}, {"LAYER", "Ebene " + labels[i]}}));
    }
    ASSERT_TRUE(KmlShapeWriter().write(set, dir / "ours.kml"));
    KmlShapeReader ours;
    ASSERT_TRUE(ours.read(dir / "ours.kml")) << ours.error();
    ASSERT_EQ(ours.featureSet.features.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(ours.featureSet.features[i].name(), labels[i]);
        EXPECT_EQ(ours.featureSet.features[i].layerName(), "Ebene " + labels[i]);
    }

    // Latin-1 as declared, and UTF-16 by its byte order mark.
    const std::string placemark =
        "<Placemark><name>Caf\xE9</name><Point><coordinates>1,2"
        "</coordinates></Point></Placemark>";
    std::ofstream(dir / "latin.kml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
        << placemark << "</Document></kml>\n";
    const std::string utf16Text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><kml><Document>"
        "<Placemark><name>Точка</name><Point><coordinates>1,2"
        "</coordinates></Point></Placemark></Document></kml>";
    std::string utf16 = "\xFF\xFE";  // little-endian; every character here is one code unit
    // Turns the UTF-8 literal into UTF-16, low byte first. Only sequences of one and two bytes are
    // handled, so the text above has to stay below U+0800. The Cyrillic capital D0 A2 gives (10 <<
    // 6) | 22 in hex, which is 0422, and is stored as 22 04.
    for (std::size_t i = 0; i < utf16Text.size();) {
        const auto b = static_cast<unsigned char>(utf16Text[i]);
        unsigned unit = b;
        std::size_t length = 1;
        if (b >= 0xC0) {
            unit = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf16Text[i + 1]) & 0x3F);
            length = 2;
        }
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
        i += length;
    }
    std::ofstream(dir / "utf16.kml", std::ios::binary) << utf16;
    // The first entry spells out the pair type so that the list has an element type to deduce; the
    // second can then be plain braces. Whatever the file's encoding, the name is expected in
    // UTF-8.
    for (const auto& [file, expected] :
         {std::pair<const char*, const char*>{"latin.kml", "Café"}, {"utf16.kml", "Точка"}}) {
        SCOPED_TRACE(file);
        KmlShapeReader reader;
        ASSERT_TRUE(reader.read(dir / file)) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 1u);
        EXPECT_EQ(reader.featureSet.features[0].name(), expected);
    }

    // The skip stands here and not at the top so that the checks above, which need no tool, run
    // everywhere.
    if (!orb::testing::toolInstalled("/usr/bin/ogr2ogr")) {
        GTEST_SKIP() << "gdal-bin is not installed";
    }
    const auto info =
        orb::testing::runTool({"/usr/bin/ogrinfo", "-ro", "-al", "-q", "ours.kml"}, dir.path());
    ASSERT_TRUE(info.ok) << info.output;
    for (const std::string& label : labels) {
        // The line break after the label makes the whole value match and not just its beginning.
        EXPECT_NE(info.output.find("Name (String) = " + label + "\n"), std::string::npos)
            << label << "\n"
            << info.output;
    }
    {
        // The inner block closes the stream, so the CSV is complete on disk before ogr2ogr reads
        // it.
        std::ofstream csv(dir / "theirs.csv", std::ios::binary);
        csv << "WKT,Name,Description\n";
        for (std::size_t i = 0; i < labels.size(); ++i) {
            csv << "\"POINT (" << i << " 1)\",\"" << labels[i] << "\",\"Ebene " << labels[i]
                << "\"\n";
        }
    }
    const auto converted = orb::testing::runTool(
        {"/usr/bin/ogr2ogr", "-f", "KML", "theirs.kml", "theirs.csv"}, dir.path());
    ASSERT_TRUE(converted.ok) << converted.output;
    KmlShapeReader theirs;
    ASSERT_TRUE(theirs.read(dir / "theirs.kml")) << theirs.error();
    ASSERT_EQ(theirs.featureSet.features.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(theirs.featureSet.features[i].name(), labels[i]);
        EXPECT_EQ(theirs.featureSet.features[i].layerName(), "Ebene " + labels[i]);
    }
}

TEST(KmlShapeReader, RefusesCoordinatesThatAreNotFiniteNamingThePlacemark) {
    // Size alone is no ground for refusal: 1e308 is still a finite double, and 1e-999 is too small
    // for one but is taken all the same. 1e999 overflows to infinity and is refused like a written
    // inf or nan, in whichever of the three places it stands.
    const struct {
        const char* tuple;
        bool taken;
    } kCases[] = {{"1e308,2,3", true}, {"1e-999,2", true},  {"nan,2,3", false},
                  {"1,inf,3", false},  {"1,2,-inf", false}, {"1,1e999", false}};
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        const std::string path = dir.write(
            "p.kml", std::string("<kml><Document><Placemark><name>a</name><Point><coordinates>1,2,"
                                 "3</coordinates></Point></Placemark><Placemark><name>b</name>"
                                 "<LineString><coordinates>0,0,0 ") +
                         c.tuple + "</coordinates></LineString></Placemark></Document></kml>");
        KmlShapeReader reader;
        EXPECT_EQ(reader.read(path), c.taken) << c.tuple;
        if (c.taken) {
            EXPECT_EQ(reader.featureSet.features.size(), 2u);
        } else {
            // One bad coordinate refuses the whole file, including the sound placemark "a" before
            // it. The message counts placemarks from 1, so "b" is number 2.
            EXPECT_TRUE(reader.featureSet.features.empty());
            EXPECT_NE(reader.error().find(path + ": placemark 2 \"b\""), std::string::npos)
                << reader.error();
            EXPECT_NE(reader.error().find("not a finite number"), std::string::npos);
        }
    }
}

// A refusal names the placemark by its place in the reading order, the document's own
// placemarks first, then its folders, the last first and each folder's own after it: counted
// across every container before the one that holds it.
TEST(KmlShapeReader, ANonFiniteCoordinateNamesItsPlacemarkAcrossContainers) {
    const auto placemark = [](const std::string& name, bool bad) {
        return "<Placemark><name>" + name + "</name><Point><coordinates>" +
               (bad ? "nan,1" : "1,2") + "</coordinates></Point></Placemark>";
    };
    // In the second case d1 is 1, the last folder's b1 to b3 are 2 to 4 and the first folder's a1
    // and a2 are 5 and 6. In the third d1 is 1, the outer folder's a1 and a2 are 2 and 3 and the
    // nested n1 is 4. In the last both a1 and d2 are bad, and d2 is named because the document's
    // own placemarks are read before any folder.
    const struct {
        const char* what;
        std::string body;
        std::string named;  // what the refusal names
    } kCases[] = {
        {"in a folder after the document's own",
         "<Folder>" + placemark("a1", false) + placemark("a2", true) + "</Folder>" +
             placemark("d1", false) + placemark("d2", false),
         "placemark 4 \"a2\""},
        {"in the first folder, read after the last",
         "<Folder>" + placemark("a1", false) + placemark("a2", true) + "</Folder><Folder>" +
             placemark("b1", false) + placemark("b2", false) + placemark("b3", false) +
             "</Folder>" + placemark("d1", false),
         "placemark 6 \"a2\""},
        {"in a nested folder, read after its own folder",
         "<Folder>" + placemark("a1", false) + "<Folder>" + placemark("n1", true) + "</Folder>" +
             placemark("a2", false) + "</Folder>" + placemark("d1", false),
         "placemark 4 \"n1\""},
        {"in the document, after folders in the file",
         "<Folder>" + placemark("a1", true) + "</Folder>" + placemark("d1", false) +
             placemark("d2", true),
         "placemark 2 \"d2\""},
    };
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            dir.write("p.kml", "<kml><Document>" + c.body + "</Document></kml>");
        KmlShapeReader reader;
        EXPECT_FALSE(reader.read(path));
        EXPECT_EQ(reader.error(), path + ": " + c.named + ": a coordinate is not a finite number");
    }
}

#if !ORB_ADDRESS_SANITIZER
// One long text costs about its own size: a placemark whose description, or whose coordinates'
// blanks, run to 64 MiB is read in a child whose address space is capped 200 MiB above what it
// maps. The description took some six times its size (libxml2's doubled text node, the tree's
// copy and three more on its way to the feature), the blanks four (the tree's copy and a string
// stream's). AddressSanitizer's shadow memory needs more address space than the cap.
TEST(KmlShapeReaderDeathTest, ALongTextCostsAboutItsOwnSize) {
    // In this style gtest starts the test binary afresh for a death test's child instead of merely
    // forking, so the child does not begin with the memory this process has gathered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 200 MiB of headroom fits three copies of a 64 MiB text (192) but not four (256), so one more
    // full copy on the way to the feature makes the read fail.
    constexpr std::size_t kText = std::size_t{64} << 20;
    const struct {
        const char* what;
        std::string head, tail;
        char fill;
    } kCases[] = {
        {"a description", "<description>", "</description><Point><coordinates>1,2", 'x'},
        {"blanks in the coordinates", "<Point><coordinates>1,2", "", ' '},
    };
    ScratchDirectory dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "long.kml";
        {
            std::ofstream out(path, std::ios::binary);
            out << "<kml><Document><Placemark><name>long</name>" << c.head;
            // The file is written in 64 pieces of 1 MiB, so the parent never holds the whole text
            // itself.
            const std::string piece(std::size_t{1} << 20, c.fill);
            for (std::size_t i = 0; i < kText / piece.size(); ++i) {
                out << piece;
            }
            out << c.tail << "</coordinates></Point></Placemark></Document></kml>";
        }
        testing::inCappedChild(std::uint64_t{200} << 20, 60, [&] {
            KmlShapeReader reader;
            if (!reader.read(path) || reader.featureSet.features.size() != 1) {
                return 1;
            }
            const ShapeFeature& f = reader.featureSet.features[0];
            // For the description the layer must have its full length, which shows that nothing
            // was cut off. The blanks leave no layer to measure, so that case rests on the counts
            // of features and vertices: trailing blanks must add no vertex to 1,2.
            const std::size_t layer = c.fill == 'x' ? f.layerName().size() : kText;
            return f.vertices.size() == 1 && layer == kText ? 0 : 1;
        });
    }
}
#endif

// A line string is taken whole however long its text: 800,000 vertices (some 16 MB of text, past
// the 10 MB at which libxml2 stops a text node) come back every one, with the placemark after it,
// where the import used to return 786,420 of them and report success.
TEST(KmlShapeReader, ALineStringPastTenMegabytesOfTextIsTakenWhole) {
    // Each tuple takes 20 characters, such as "10.100000,50.100000 ", so the vertices make
    // 16,000,000 bytes. Adding 100000 keeps every fraction at six digits without leading zeros,
    // and i stays below 900000, so all longitudes differ.
    constexpr int kVertices = 800000;
    std::string text = "<kml><Document><Placemark><name>track</name><LineString><coordinates>";
    text.reserve(24u * kVertices);
    for (int i = 0; i < kVertices; ++i) {
        text += "10." + std::to_string(100000 + i % 900000) + ",50." +
                std::to_string(100000 + i / 3) + " ";
    }
    text +=
        "</coordinates></LineString></Placemark>"
        "<Placemark><name>after</name><Point><coordinates>1,2</coordinates></Point>"
        "</Placemark></Document></kml>";
    // Guards the test itself: with fewer vertices or shorter numbers the text could drop below the
    // parser's limit, and the checks below would pass without proving anything.
    ASSERT_GT(text.size(), 10000000u);
    ScratchDirectory dir;
    const std::string path = dir.write("track.kml", text);
    KmlShapeReader reader;
    ASSERT_TRUE(reader.read(path)) << reader.error();
    const auto& features = reader.featureSet.features;
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0].vertices.size(), std::size_t(kVertices));
    // The last vertex has i = 799999, hence a fraction of 899999 and a longitude of 10.899999.
    // Count and last value together show that the end of the text arrived.
    EXPECT_DOUBLE_EQ(features[0].vertices.back().x, 10.0 + (100000 + (kVertices - 1)) * 1e-6);
    EXPECT_EQ(features[1].name(), "after");
}

}  // namespace kml_shapes_test
}  // namespace orb
