// Shapefiles written by us and read by GDAL/OGR, shapelib and shapely, and Shapefiles written by
// GDAL read by us.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "formats/shapes/shapefile_reader.h"
#include "formats/shapes/shapefile_writer.h"
#include "formats/shapes/testing/shape_tools.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace shapefile_oracle_test {

// Builds a feature from plain literals, turning each string into an attribute value. A key given
// with "" is still set, which is not the same as leaving it out.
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

// Our files through ogr2ogr to GeoJSON, then shapely: one line per feature with its geometry
// (WKT), validity, whether a polygon's shell runs counter-clockwise, its area and the three
// attributes, and any warning GDAL printed.
const char* kGeoJsonToLines = R"(
import json, sys
from shapely.geometry import shape
for f in json.load(open(sys.argv[1]))['features']:
    g = shape(f['geometry'])
    p = f['properties']
    ccw = g.exterior.is_ccw if g.geom_type == 'Polygon' else ''
    print('%s|%s|%s|%g|%s|%s|%s' % (g.wkt, g.is_valid, ccw, g.area, p.get('NAME'), p.get('LAYER'),
                                     p.get('ELEVATION')))
)";

// Every test here gets its own fixture object, and with it its own scratch directory. The tools
// run with that directory as their working directory, which is why they are given bare file names.
class ShapefileOracle : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!orb::testing::toolInstalled("/usr/bin/ogr2ogr")) {
            // A skip in SetUp also keeps the test body from running. It covers the whole fixture,
            // so the tests that use only shapelib or only our own reader are skipped without
            // ogr2ogr as well.
            GTEST_SKIP() << "gdal-bin is not installed";
        }
    }
    ScratchDirectory dir;
};

TEST_F(ShapefileOracle, GdalAndShapelyReadOurShapesAsMeant) {
    // Asks for an interpreter that can import these modules; an empty path means there is none,
    // and the test is skipped rather than failed.
    const std::string python = orb::testing::pythonWith("shapely, json");
    if (python.empty()) {
        GTEST_SKIP() << "python3-shapely is not installed";
    }
    ShapeFeatureSet set;
    // Counter-clockwise and open, as a user draws it: must arrive as a valid polygon.
    set.features.push_back(feature(2, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}, false,
                                   {{"NAME", "field"}, {"LAYER", "plots"}, {"ELEVATION", "12.5"}}));
    // Already clockwise, so its vertices must arrive in the order given here, whereas the ring
    // above has to be turned round. It has no attributes, which shows what the writer puts into
    // columns that exist only because of the first feature.
    set.features.push_back(feature(2, {{10, 0, 0}, {10, 2, 0}, {12, 2, 0}, {12, 0, 0}}, false));
    ShapefileWriter areas;
    areas.exportPolygons = true;
    ASSERT_TRUE(areas.write(set, dir / "areas.shp"));

    ShapeFeatureSet lines;
    lines.features.push_back(feature(1, {{1, 1, 5}, {2, 3, 6}}, true, {{"NAME", "road"}}));
    // The shortest line a caller can hand over besides an empty one; the writer has to repeat its
    // vertex to make a line of two.
    lines.features.push_back(feature(1, {{7, 7, 1}}, true));  // one vertex
    ShapefileWriter lineWriter;
    lineWriter.exportPolylines = true;
    ASSERT_TRUE(lineWriter.write(lines, dir / "lines.shp"));

    // Collects the lines of both files, areas first and in record order, since the comparison
    // below is by position.
    std::vector<std::string> got;
    for (const char* name : {"areas", "lines"}) {
        const auto converted =
            orb::testing::runTool({"/usr/bin/ogr2ogr", "-f", "GeoJSON", std::string(name) + ".json",
                                   std::string(name) + ".shp"},
                                  dir.path());
        ASSERT_TRUE(converted.ok) << converted.output;
        // ogr2ogr can succeed and still warn about a file, so its exit status alone does not show
        // that the file was accepted as it is.
        EXPECT_EQ(converted.output.find("Warning"), std::string::npos) << converted.output;
        const auto listed = orb::testing::runTool(
            {python, "-c", kGeoJsonToLines, std::string(name) + ".json"}, dir.path());
        ASSERT_TRUE(listed.ok) << listed.output;
        std::istringstream in(listed.output);
        // Reading by getline drops the line ends and adds no empty entry after the last one.
        for (std::string line; std::getline(in, line);) {
            got.push_back(line);
        }
    }
    // The first ring went in counter-clockwise and comes out reversed from the same starting
    // vertex, hence False in the third field; its area is 4 * 3 = 12. The second feature reads
    // "None" for its empty name, the fallback as its layer and 0.0 as its height. Lines leave the
    // third field empty and have the area 0. The script prints "None" both for a null value and
    // for a property that is not there.
    const std::vector<std::string> expected = {
        "POLYGON ((0 0, 0 3, 4 3, 4 0, 0 0))|True|False|12|field|plots|12.5",
        "POLYGON ((10 0, 10 2, 12 2, 12 0, 10 0))|True|False|4|None|Unknown Area Type|0.0",
        "LINESTRING Z (1 1 5, 2 3 6)|True||0|road|Unknown Line Type|None",
        // A line of one vertex arrives as the zero-length line it is (shapely calls those
        // invalid), not as a record readers refuse.
        "LINESTRING Z (7 7 1, 7 7 1)|False||0|None|Unknown Line Type|None",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(ShapefileOracle, ShapelibReadsOurFiles) {
    if (!orb::testing::toolInstalled("/usr/bin/shpdump") ||
        !orb::testing::toolInstalled("/usr/bin/dbfdump")) {
        GTEST_SKIP() << "shapelib's tools are not installed";
    }
    ShapeFeatureSet set;
    // Both triangles run counter-clockwise, so the check of the winding below holds only if the
    // writer reverses them. The heights 1, 2 and 3 differ so that a vertex can be told by its z.
    set.features.push_back(feature(2, {{0, 0, 1}, {4, 0, 2}, {4, 3, 3}}, true, {{"NAME", "tri"}}));
    // An empty name next to "tri" shows that the column is as wide as its longest value, 3, and
    // that the record is still written.
    set.features.push_back(feature(2, {{5, 5, 0}, {6, 5, 0}, {6, 6, 0}}, true, {{"NAME", ""}}));
    ShapefileWriter w;
    w.exportPolygons = true;
    ASSERT_TRUE(w.write(set, dir / "s.shp"));
    const auto shp = orb::testing::runTool({"/usr/bin/shpdump", "-validate", "s.shp"}, dir.path());
    ASSERT_TRUE(shp.ok) << shp.output;
    // hasZ on the features must select the shape type with heights, and both features must land in
    // the one file.
    EXPECT_NE(shp.output.find("Shapefile Type: PolygonZ   # of Shapes: 2"), std::string::npos)
        << shp.output;
    // Triangles, closed: four vertices each.
    EXPECT_NE(shp.output.find("nVertices=4, nParts=1"), std::string::npos) << shp.output;
    // -validate reports rings "wound in the wrong direction" and "invalid ring orderings".
    EXPECT_EQ(shp.output.find("wrong direction"), std::string::npos) << shp.output;
    // The newline before the 0 pins the whole number; without it a count such as 10 would match
    // too.
    EXPECT_NE(shp.output.find("\n0 object has invalid ring orderings"), std::string::npos)
        << shp.output;
    // The first vertex stays first although the ring is reversed, and it keeps its own height of
    // 1.
    EXPECT_NE(shp.output.find("(0,0, 1) Ring"), std::string::npos) << shp.output;

    const auto dbf = orb::testing::runTool({"/usr/bin/dbfdump", "-h", "-m", "s.dbf"}, dir.path());
    ASSERT_TRUE(dbf.ok) << dbf.output;
    EXPECT_NE(dbf.output.find("NAME: tri"), std::string::npos) << dbf.output;
    // Neither feature sets "LAYER", so the table holds the fallback name of an area.
    EXPECT_NE(dbf.output.find("LAYER: Unknown Area Type"), std::string::npos) << dbf.output;
    // dbfdump counts from 0, so this is the second record, the one with the empty name.
    EXPECT_NE(dbf.output.find("Record: 1"), std::string::npos) << dbf.output;
    EXPECT_NE(dbf.output.find("Title=`NAME', Width=3"), std::string::npos) << dbf.output;
}

TEST_F(ShapefileOracle, WeReadWhatGdalWrites) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before ogr2ogr opens it. GDAL takes the geometry from the WKT column and the attributes from
    // the others.
    std::ofstream(dir / "points.csv")
        << "WKT,NAME,LAYER,ELEVATION\n"
           "\"POINT Z (500000.25 4649776.5 12)\",a,poles,1.5\n"
           "\"POINT Z (500001 4649777 13)\",,Unknown Point Feature,\n";
    // Counter-clockwise in the source: GDAL writes it clockwise and closed.
    std::ofstream(dir / "areas.csv") << "WKT,NAME\n\"POLYGON ((0 0,4 0,4 3,0 3,0 0))\",plot\n";
    for (const char* name : {"points", "areas"}) {
        // The option -a_srs only assigns the coordinate system and leaves the coordinates as they
        // are; it is what makes GDAL write a .prj for the reader to find.
        const auto run = orb::testing::runTool(
            {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", "-a_srs", "EPSG:32633",
             std::string(name) + ".shp", std::string(name) + ".csv"},
            dir.path());
        ASSERT_TRUE(run.ok) << run.output;
    }
    ShapefileReader reader;
    ASSERT_TRUE(reader.read(dir / "points.shp")) << reader.error();
    // A reference into the reader, so it describes the points only until the next read.
    const auto& ps = reader.featureSet.features;
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_TRUE(ps[0].hasZ);
    // Compared without a tolerance: 500000.25 is a sum of powers of two, and a Shapefile stores
    // coordinates as doubles.
    EXPECT_EQ(ps[0].vertices[0].x, 500000.25);
    EXPECT_EQ(ps[0].vertices[0].z, 12.0);
    EXPECT_EQ(ps[0].name(), "a");
    EXPECT_EQ(ps[0].layerName(), "poles");
    EXPECT_EQ(ps[0].attribute("ELEVATION").toDouble(), 1.5);
    // The file does name a layer for this point, but it equals the fallback for points, so the
    // reader leaves the key unset.
    EXPECT_FALSE(ps[1].hasAttribute("LAYER"));
    EXPECT_TRUE(reader.featureSet.crs.isHorizontal()) << "GDAL's .prj (ESRI's WKT)";

    // The same reader is used again. The count of 1 below also shows that the two points of the
    // first read are gone.
    ASSERT_TRUE(reader.read(dir / "areas.shp")) << reader.error();
    ASSERT_EQ(reader.featureSet.features.size(), 1u);
    const auto& ring = reader.featureSet.features[0];
    EXPECT_EQ(ring.type, ShapeFeature::Area);
    // The source ring lists five positions, the last equal to the first.
    ASSERT_EQ(ring.vertices.size(), 4u) << "read without the repeated closing vertex";
    EXPECT_EQ(ring.name(), "plot");
}

// What GDAL writes of a record of several rings, parts or points: each ring (outer or hole),
// part and point a feature of its own, every one with its record's values, the next record's
// values on the next record's features. One file a case, written by ogr2ogr from GeoJSON.
TEST_F(ShapefileOracle, WeReadGdalsRingsPartsAndPointsEachWithItsRecordsValues) {
    using Vertices = std::vector<vector3<double>>;
    struct Expected {
        std::int32_t type;
        std::string name;   // of the record the feature came from
        Vertices vertices;  // in any order (GDAL winds rings its own way), closing one out
    };
    struct Case {
        const char* what;
        std::string geometry;  // GeoJSON of the first feature, named "first"
        bool hasZ;
        std::vector<Expected> features;  // then a point or polygon named "second"
    };
    // GeoJSON repeats the first position at the end of a ring; the expected vertices below leave
    // it out. The coordinates from 40 on keep this feature apart from all the first ones.
    const std::string second2d =
        R"({"type": "Polygon", "coordinates": [[[40,0],[50,0],[50,9],[40,0]]]})";
    const Expected secondArea{ShapeFeature::Area, "second", {{40, 0, 0}, {50, 0, 0}, {50, 9, 0}}};
    // The features are listed in the order they must be read in: the rings of one part together,
    // outer before hole, then the next part, and the second record last. So the multipolygon gives
    // 1 + 2 features named "first" and one named "second". Inputs without heights expect z = 0.
    const std::vector<Case> cases = {
        {"a polygon with a hole",
         R"({"type": "Polygon", "coordinates": [[[0,0],[9,0],[9,9],[0,9],[0,0]],)"
         R"([[1,1],[1,2],[2,2],[1,1]]]})",
         false,
         {{ShapeFeature::Area, "first", {{0, 0, 0}, {9, 0, 0}, {9, 9, 0}, {0, 9, 0}}},
          {ShapeFeature::Area, "first", {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
          secondArea}},
        {"a multipolygon of two parts, the second with a hole",
         R"({"type": "MultiPolygon", "coordinates": [[[[0,0],[4,0],[4,4],[0,0]]],)"
         R"([[[20,0],[30,0],[30,10],[20,10],[20,0]],[[22,2],[22,4],[24,4],[22,2]]]]})",
         false,
         {{ShapeFeature::Area, "first", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}},
          {ShapeFeature::Area, "first", {{20, 0, 0}, {30, 0, 0}, {30, 10, 0}, {20, 10, 0}}},
          {ShapeFeature::Area, "first", {{22, 2, 0}, {22, 4, 0}, {24, 4, 0}}},
          secondArea}},
        {"a polygon with a hole, with heights",
         R"({"type": "Polygon", "coordinates": [[[0,0,5],[9,0,6],[9,9,7],[0,0,5]],)"
         R"([[1,1,8],[2,1,8],[2,2,9],[1,1,8]]]})",
         true,
         {{ShapeFeature::Area, "first", {{0, 0, 5}, {9, 0, 6}, {9, 9, 7}}},
          {ShapeFeature::Area, "first", {{1, 1, 8}, {2, 1, 8}, {2, 2, 9}}},
          {ShapeFeature::Area, "second", {{40, 0, 1}, {50, 0, 1}, {50, 9, 1}}}}},
        {"a multilinestring with heights",
         R"({"type": "MultiLineString", "coordinates": [[[0,0,1],[1,1,2]],)"
         R"([[5,5,3],[6,5,4],[7,7,5]]]})",
         true,
         {{ShapeFeature::Line, "first", {{0, 0, 1}, {1, 1, 2}}},
          {ShapeFeature::Line, "first", {{5, 5, 3}, {6, 5, 4}, {7, 7, 5}}},
          {ShapeFeature::Line, "second", {{40, 0, 1}, {50, 0, 1}, {50, 9, 1}}}}},
        {"a multipoint with heights",
         R"({"type": "MultiPoint", "coordinates": [[1,2,3],[4,5,6],[7,8,9]]})",
         true,
         {{ShapeFeature::Point, "first", {{1, 2, 3}}},
          {ShapeFeature::Point, "first", {{4, 5, 6}}},
          {ShapeFeature::Point, "first", {{7, 8, 9}}},
          {ShapeFeature::Point, "second", {{40, 0, 1}}}}},
    };
    // The second feature: of the first's kind, so that GDAL writes both into one file.
    const auto secondGeometry = [&](const Case& c) -> std::string {
        // The kind is taken from the first expected feature. The line and point cases both have
        // heights, so only polygons need a choice between the flat and the raised geometry. A
        // MultiPoint of one point is used because single points and multipoints are different
        // shape types.
        switch (c.features.front().type) {
            case ShapeFeature::Point:
                return R"({"type": "MultiPoint", "coordinates": [[40,0,1]]})";
            case ShapeFeature::Line:
                return R"({"type": "LineString", "coordinates": [[40,0,1],[50,0,1],[50,9,1]]})";
            default:
                return c.hasZ ? R"({"type": "Polygon", "coordinates": )"
                                R"([[[40,0,1],[50,0,1],[50,9,1],[40,0,1]]]})"
                              : second2d;
        }
    };
    // Takes a copy and orders it by x, then y, then z, so the winding and the starting vertex do
    // not matter. Duplicates stay in, so a closing vertex left in by the reader would still show
    // as one too many.
    const auto sorted = [](Vertices v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        });
        return v;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // All cases share one scratch directory, so each needs its own file names.
        const std::string base = "case" + std::to_string(i);
        std::ofstream(dir / (base + ".geojson"))
            << R"({"type": "FeatureCollection", "features": [)"
            << R"({"type": "Feature", "properties": {"NAME": "first", "LAYER": "plots"}, )"
            << R"("geometry": )" << c.geometry << "}, "
            << R"({"type": "Feature", "properties": {"NAME": "second", "LAYER": "plots"}, )"
            << R"("geometry": )" << secondGeometry(c) << "}]}";
        const auto run = orb::testing::runTool(
            {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", base + ".shp", base + ".geojson"},
            dir.path());
        ASSERT_TRUE(run.ok) << run.output;
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(dir / (base + ".shp"))) << reader.error();
        const auto& got = reader.featureSet.features;
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same k.
        ASSERT_EQ(got.size(), c.features.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].type, c.features[k].type);
            EXPECT_EQ(got[k].hasZ, c.hasZ);
            // This is where a value table out of step with the shapes would show: a hole that used
            // up a record of its own would take the name "second" or leave the last feature
            // without one.
            EXPECT_EQ(got[k].name(), c.features[k].name);
            EXPECT_EQ(got[k].layerName(), "plots");
            EXPECT_EQ(sorted(got[k].vertices), sorted(c.features[k].vertices));
        }
    }
}

// Labels beyond ASCII, in the scripts users write them in.
const std::vector<std::string> kLabels = {"Café Straße", "Точка 1", "Łódź", "東京 ✓", "plain"};

// One point for each label, with the label's index as x, so the records stay in the order of the
// list.
ShapeFeatureSet labelledPoints(const std::vector<std::string>& labels) {
    ShapeFeatureSet set;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        set.features.push_back(feature(0, {{double(i), 1, 0}}, false, {{"NAME", labels[i]}}));
    }
    return set;
}

// GDAL decodes the table by its ".cpg" (and, with none, by the language driver byte as
// ISO-8859-1): it shows our labels as the user wrote them.
TEST_F(ShapefileOracle, GdalReadsOurLabelsBeyondAsciiAsWritten) {
    ShapefileWriter writer;
    writer.exportPoints = true;
    ASSERT_TRUE(writer.write(labelledPoints(kLabels), dir / "labels.shp"));
    const auto info =
        orb::testing::runTool({"/usr/bin/ogrinfo", "-ro", "-al", "-q", "labels.shp"}, dir.path());
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
    for (const std::string& label : kLabels) {
        // The newline closes the match, so a label followed by padding or stray bytes does not
        // pass for the label itself.
        EXPECT_NE(info.output.find("NAME (String) = " + label + "\n"), std::string::npos)
            << label << "\n"
            << info.output;
    }
}

// What GDAL writes in its default encoding (ISO-8859-1 under the byte 0x57, no ".cpg"), in the
// encodings a ".cpg" names, and under a language driver byte alone, we read as the same labels.
TEST_F(ShapefileOracle, WeReadTheLabelsGdalWritesInEachEncoding) {
    // Each row has only characters that its encoding can hold; the scripts mixed in kLabels need
    // UTF-8.
    const struct {
        const char* encoding;  // GDAL's ENCODING option; "" for its default
        std::vector<std::string> labels;
    } cases[] = {
        {"", {"Café Straße", "Ångström", "plain"}},
        {"UTF-8", kLabels},
        {"CP1251", {"Точка 1", "Москва", "plain"}},
        {"CP1252", {"€ 5", "Café „Zur Post“"}},
        {"CP1250", {"Łódź", "Příbram"}},
        {"ISO-8859-1", {"Ærø", "Ça"}},
        {"CP437", {"über", "╔═╗"}},
        {"LDID/201", {"Точка 2"}},  // the byte 0xC9 and no ".cpg"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The loop variable is a reference into the array, so the difference of the pointers is
        // the index of the case. With a copy it would be meaningless.
        const std::string base = std::string("gdal") + std::to_string(&c - cases);
        {
            // The inner block closes and flushes the file before ogr2ogr runs, and binary mode
            // keeps the bytes of the labels and line ends as written.
            std::ofstream csv(dir / (base + ".csv"), std::ios::binary);
            csv << "WKT,NAME\n";
            for (std::size_t i = 0; i < c.labels.size(); ++i) {
                csv << "\"POINT (" << i << " 1)\",\"" << c.labels[i] << "\"\n";
            }
        }
        std::vector<std::string> args = {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile"};
        // With no option at all GDAL picks its own encoding, which is the case the empty string
        // stands for.
        if (*c.encoding != '\0') {
            args.insert(args.end(), {"-lco", std::string("ENCODING=") + c.encoding});
        }
        args.insert(args.end(), {base + ".shp", base + ".csv"});
        const auto run = orb::testing::runTool(args, dir.path());
        ASSERT_TRUE(run.ok) << run.output;
        // GDAL warns when it cannot convert a character. The file would then hold other labels
        // than the table says, so the comparison with our reader would mean nothing.
        ASSERT_EQ(run.output.find("Warning"), std::string::npos) << run.output;
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(dir / (base + ".shp"))) << reader.error();
        std::vector<std::string> names;
        for (const ShapeFeature& f : reader.featureSet.features) {
            names.push_back(f.name());
        }
        EXPECT_EQ(names, c.labels);
    }
}

TEST_F(ShapefileOracle, OurFilesReadBackAsWritten) {
    ShapeFeatureSet set;
    ASSERT_TRUE(set.crs.init("EPSG::4326"));
    // The position in the set equals the type, 0 for points, 1 for lines and 2 for areas; the loop
    // below depends on that.
    set.features.push_back(feature(0, {{1.5, 2.25, 3}}, true, {{"NAME", "p"}, {"ELEVATION", "7"}}));
    // Neither 0.1 nor 0.2 is exact in binary, and 1e-9 lies beside 1e9, so a detour through
    // rounded text would show. The layer is the fallback of points set on a line, which must
    // survive as a real name.
    set.features.push_back(feature(1, {{0, 0, 0}, {0.1, 0.2, 0}, {1e-9, 1e9, 0}}, false,
                                   {{"LAYER", "Unknown Point Feature"}}));
    // Drawn clockwise on purpose for this check: a counter-clockwise ring would come back
    // reversed, and the vertices are compared by index.
    set.features.push_back(feature(2, {{0, 0, 4}, {0, 1, 5}, {1, 1, 6}}, true));
    // One kind a file: a Shapefile holds one shape type.
    std::vector<ShapeFeature> got;
    for (size_t i = 0; i < set.features.size(); ++i) {
        SCOPED_TRACE(i);
        ShapefileWriter w;
        w.exportPoints = i == 0;
        w.exportPolylines = i == 1;
        w.exportPolygons = i == 2;
        const std::string path = dir / ("rt" + std::to_string(i) + ".shp");
        // The whole set is passed each time and the single export flag picks the feature, so every
        // file must hold exactly one.
        ASSERT_TRUE(w.write(set, path));
        ShapefileReader reader;
        ASSERT_TRUE(reader.read(path)) << reader.error();
        ASSERT_EQ(reader.featureSet.features.size(), 1u);
        EXPECT_EQ(reader.featureSet.crs.wkt(), set.crs.wkt());
        got.push_back(reader.featureSet.features[0]);
        // Refers into got, whose next push_back may move the elements, so it is used only within
        // this round.
        const ShapeFeature& g = got.back();
        EXPECT_EQ(g.type, set.features[i].type);
        EXPECT_EQ(g.hasZ, set.features[i].hasZ);
        ASSERT_EQ(g.vertices.size(), set.features[i].vertices.size());
        for (size_t k = 0; k < g.vertices.size(); ++k) {
            EXPECT_EQ(g.vertices[k].x, set.features[i].vertices[k].x);
            EXPECT_EQ(g.vertices[k].y, set.features[i].vertices[k].y);
            // Without heights in the file the reader must give 0, whatever the source feature
            // holds in z.
            EXPECT_EQ(g.vertices[k].z, set.features[i].hasZ ? set.features[i].vertices[k].z : 0.0);
        }
        // The number counts within the file: the area is third in the set, yet it is the first
        // record of its own file.
        EXPECT_EQ(g.attribute("FID").text, "0");
        EXPECT_EQ(g.layerName(), set.features[i].layerName());
    }
    ASSERT_EQ(got.size(), 3u);
    // The text "7" does not come back as it was. The height is stored in a numeric column and
    // returns with three decimals, the same number in another spelling.
    EXPECT_EQ(got[0].attribute("ELEVATION").text, "7.000");
    EXPECT_EQ(got[0].name(), "p");
    EXPECT_FALSE(got[2].hasAttribute("LAYER")) << "the fallback name is no layer";
    EXPECT_TRUE(got[1].hasAttribute("LAYER")) << "another kind's fallback is a real layer";
}

}  // namespace shapefile_oracle_test
}  // namespace orb
