#include "tasks/export/shapes_import_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/shapefile_writer.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace shapes_import_task_test {

ShapeFeature feature(std::int32_t type, std::vector<vector3<double>> vertices,
                     const std::string& name, const std::string& layer) {
    ShapeFeature f;
    f.type = type;
    f.vertices = std::move(vertices);
    f.hasZ = true;
    f.setAttribute("NAME", AttributeValue(name));
    if (!layer.empty()) {
        f.setAttribute("LAYER", AttributeValue(layer));
    }
    return f;
}

// Two areas (one with an "ELEVATION") in a Shapefile in UTM 33N, made by our writer.
std::string writeShapefile(const std::string& path) {
    ShapeFeatureSet set;
    if (!set.crs.init("EPSG::32633")) {
        throw std::runtime_error("EPSG::32633 unknown");
    }
    set.features.push_back(
        feature(ShapeFeature::Area, {{0, 0, 1}, {10, 0, 2}, {10, 10, 3}}, "field", "Fields"));
    set.features.push_back(
        feature(ShapeFeature::Area, {{20, 0, 1}, {30, 0, 1}, {30, 10, 1}}, "pond", ""));
    set.features.back().setAttribute("ELEVATION", AttributeValue("42.5"));
    ShapefileWriter writer;
    writer.exportPolygons = true;
    if (!writer.write(set, path)) {
        throw std::runtime_error("the Shapefile could not be written");
    }
    return path;
}

// A point and a line on layer "Roads" and a point without a layer, in DXF without a system.
std::string writeDxf(const std::string& path) {
    ShapeFeatureSet set;
    set.features.push_back(feature(ShapeFeature::Point, {{1, 2, 3}}, "sign", "Roads"));
    set.features.push_back(feature(ShapeFeature::Line, {{0, 0, 0}, {5, 5, 0}}, "lane", "Roads"));
    set.features.push_back(feature(ShapeFeature::Point, {{7, 8, 9}}, "well", ""));
    if (!DxfShapeWriter().write(set, path)) {
        throw std::runtime_error("the DXF could not be written");
    }
    std::remove((path.substr(0, path.size() - 4) + ".prj").c_str());
    return path;
}

// A chunk in WGS 84 (whose datum every file's system here shares; a chunk of local
// coordinates would refuse their shapes) with a line on a layer "Roads", of no system.
std::shared_ptr<Chunk> chunkWithShapes() {
    auto chunk = Chunk::create();
    CoordinateSystem wgs84;
    if (!wgs84.init("EPSG::4326")) {
        throw std::runtime_error("EPSG::4326 unknown");
    }
    chunk->setCrs(wgs84);
    const auto frame = chunk->addFrame();
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(CoordinateSystem());
    const auto roads = shapes->addGroup();
    roads->setLabel("Roads");
    const auto old = shapes->addShape();
    old->type = Shape::Polyline;
    old->vertexList = {{100, 100, 0}, {200, 100, 0}};
    old->group = roads;
    frame->setShapes(shapes);
    return chunk;
}

std::shared_ptr<ShapeGroup> groupOf(const Shape& shape) {
    return shape.group.lock();
}

TEST(ShapesImport, ReplacesWithTheShapefilesAreas) {
    registerExportTasks();
    ScratchDirectory dir;
    const std::string file = writeShapefile(dir / "AREAS.SHP");
    const auto chunk = chunkWithShapes();
    const auto task = createTask("ImportShapes");
    ASSERT_TRUE(task);
    task->loadParams(
        ParamMap{{"path", Variant(file)}, {"replace", Variant(1)}, {"boundary_type", Variant(2)}});
    task->applyToChunk(chunk, ProgressCallback());
    const auto shapes = chunk->currentFrame()->shapes();
    ASSERT_TRUE(shapes);
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    EXPECT_EQ(shapes->crs().wkt(), utm.wkt());
    const auto list = shapes->shapes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->type, Shape::Polygon);
    EXPECT_EQ(list[0]->boundary, Shape::OuterBoundary);
    EXPECT_EQ(list[0]->label, "field");
    EXPECT_EQ(groupOf(*list[0])->label(), "Fields");
    ASSERT_EQ(list[0]->vertexList.size(), 3u);
    EXPECT_EQ(list[1]->label, "pond");
    EXPECT_EQ(groupOf(*list[1])->label(), "No Layer");
    EXPECT_TRUE(list[1]->has_z);
    for (const auto& v : list[1]->vertexList) {
        EXPECT_EQ(v.z, 42.5);
    }
    EXPECT_FALSE(shapes->findGroup("Roads")) << "the old shapes are gone";
}

TEST(ShapesImport, AddsToTheShapesThereAndJoinsTheirGroups) {
    ScratchDirectory dir;
    const std::string file = writeDxf(dir / "roads.dxf");
    const auto chunk = chunkWithShapes();
    const auto shapes = chunk->currentFrame()->shapes();
    TaskImportShapes task;
    task.path = file;
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(chunk->currentFrame()->shapes(), shapes) << "added, not replaced";
    const auto list = shapes->shapes();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]->id, 1);
    EXPECT_EQ(list[1]->type, Shape::Point);
    EXPECT_EQ(list[1]->boundary, Shape::NoBoundary);
    EXPECT_EQ(list[1]->label, "sign");
    ASSERT_EQ(list[1]->vertexList.size(), 1u);
    EXPECT_EQ(list[1]->vertexList[0].x, 1);
    EXPECT_EQ(list[1]->vertexList[0].y, 2);
    EXPECT_EQ(list[2]->type, Shape::Polyline);
    EXPECT_EQ(groupOf(*list[1]), groupOf(*list[0])) << "joins the group labelled Roads";
    EXPECT_EQ(groupOf(*list[2]), groupOf(*list[0]));
    EXPECT_EQ(groupOf(*list[3])->label(), "No Layer");
    EXPECT_EQ(shapes->groups().size(), 2u);
}

// A Shapefile of GeoJSON `features` in UTM 33N written by GDAL's ogr2ogr, with the ESRI ".prj"
// it writes (datum "D_WGS_1984", no authorities), as users' Shapefiles come; "" when a tool is
// missing.
std::string ogrShapefile(const std::string& folder, const std::string& name,
                         const std::string& features) {
    if (!geotiff_fixture::haveTool("ogr2ogr")) {
        return "";
    }
    const std::string json = folder + "/" + name + ".geojson";
    std::ofstream(json) << R"({"type": "FeatureCollection", "features": [)" << features << "]}";
    const std::string base = geotiff_fixture::quote(folder + "/" + name);
    geotiff_fixture::run("ogr2ogr -q -f 'ESRI Shapefile' -a_srs EPSG:32633 " + base + ".shp " +
                         geotiff_fixture::quote(json));
    const std::string shp = folder + "/" + name + ".shp";
    return std::ifstream(shp).good() ? shp : "";
}

// A GeoJSON point feature named `name` at (x, y), 2-D, with `properties` beside its name.
std::string pointFeature(const std::string& name, double x, double y,
                         const std::string& properties) {
    std::ostringstream out;
    out.precision(12);
    out << R"({"type": "Feature", "properties": {"NAME": ")" << name << '"' << properties
        << R"(}, "geometry": {"type": "Point", "coordinates": [)" << x << ", " << y << "]}}";
    return out.str();
}

// A chunk whose frame holds one old line in the system `code`.
std::shared_ptr<Chunk> chunkWithShapesIn(const std::string& code) {
    const auto chunk = chunkWithShapes();
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(code)) << code;
    chunk->currentFrame()->shapes()->setCrs(crs);
    return chunk;
}

// Added to shapes of another system, every vertex is carried from the file's system into
// theirs, as cs2cs (proj-bin) carries it: longitude, latitude and height above EGM96 of a KML
// file into UTM 33N (the test grid puts the geoid 10 m above the ellipsoid everywhere), and
// UTM 33N of a Shapefile written by ogr2ogr into longitude and latitude.
//   printf "15 45 120\n15.01 45.02 0\n14.99 44.98 0\n" | cs2cs -f %.4f
//       +proj=longlat +datum=WGS84 +to +init=epsg:32633
//   printf "500000 4982950.4\n500100 4983050\n" | cs2cs -f %.9f
//       +init=epsg:32633 +to +proj=longlat +datum=WGS84
TEST(ShapesImport, ShapesAddedToAnotherSystemAreCarriedIntoIt) {
    ScratchDirectory dir;
    std::ofstream(dir / "marks.kml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n"
           "<Placemark><name>mast</name><Point><coordinates>15,45,120</coordinates></Point>"
           "</Placemark>\n"
           "<Placemark><name>track</name><LineString><coordinates>15.01,45.02,0 14.99,44.98,0"
           "</coordinates></LineString></Placemark>\n"
           "</Document></kml>\n";
    const std::string shp = ogrShapefile(dir.path(), "marks",
                                         pointFeature("mast", 500000, 4982950.4, "") + ", " +
                                             pointFeature("post", 500100, 4983050, ""));
    if (shp.empty()) {
        GTEST_SKIP() << "ogr2ogr (Debian gdal-bin) is missing: no independent Shapefile";
    }
    struct Case {
        std::string file;
        const char* layerSystem;
        double tolerance;  // metres in UTM, degrees in longitude and latitude (about 1 mm)
        std::vector<std::vector<vector3<double>>> shapes;  // the new shapes' vertices, in order
    };
    const std::vector<Case> cases = {
        {dir / "marks.kml",
         "EPSG::32633",
         1e-3,
         {{{500000.0, 4982950.4002, 130}},
          {{500787.8787, 4985172.1993, 10}, {499211.5729, 4980728.7063, 10}}}},
        {shp, "EPSG::4326", 1e-8, {{{15.0, 44.999999998, 0}}, {{15.001268809, 45.000896583, 0}}}},
    };
    ASSERT_TRUE(testing::registerConstantEgm96());
    static_assert(testing::kConstantGeoidHeight == 10.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto chunk = chunkWithShapesIn(c.layerSystem);
        TaskImportShapes task;
        task.path = c.file;
        task.applyToChunk(chunk, ProgressCallback());
        const auto shapes = chunk->currentFrame()->shapes();
        EXPECT_EQ(shapes->crs().authority(), c.layerSystem) << "the layer keeps its system";
        const auto list = shapes->shapes();
        ASSERT_EQ(list.size(), 1 + c.shapes.size());
        for (std::size_t i = 0; i < c.shapes.size(); ++i) {
            const auto& got = list[1 + i]->vertexList;
            ASSERT_EQ(got.size(), c.shapes[i].size()) << i;
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].x, c.shapes[i][k].x, c.tolerance) << i << ", " << k;
                EXPECT_NEAR(got[k].y, c.shapes[i][k].y, c.tolerance) << i << ", " << k;
                EXPECT_NEAR(got[k].z, c.shapes[i][k].z, 1e-3) << i << ", " << k;
            }
        }
    }
}

// A feature with an "ELEVATION" is three-dimensional at that height, even from a file of 2-D
// points (written by ogr2ogr); without one it stays 2-D. Replacing and adding alike.
TEST(ShapesImport, AnElevationMakesAFeatureThreeDimensional) {
    ScratchDirectory dir;
    const std::string with = ogrShapefile(
        dir.path(), "with", pointFeature("mast", 500000, 4982950.4, R"(, "ELEVATION": 7.5)"));
    const std::string without = ogrShapefile(
        dir.path(), "without", pointFeature("mast", 500000, 4982950.4, R"(, "HEIGHT": 7.5)"));
    if (with.empty() || without.empty()) {
        GTEST_SKIP() << "ogr2ogr (Debian gdal-bin) is missing: no independent Shapefile";
    }
    struct Case {
        std::string file;
        bool replace;
        bool hasZ;
        double z;
    };
    const Case cases[] = {
        {with, true, true, 7.5},
        {with, false, true, 7.5},
        {without, true, false, 0},
        {without, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.replace ? ", replacing" : ", adding"));
        const auto chunk = chunkWithShapesIn("EPSG::32633");
        TaskImportShapes task;
        task.path = c.file;
        task.replace = c.replace;
        task.applyToChunk(chunk, ProgressCallback());
        const auto list = chunk->currentFrame()->shapes()->shapes();
        ASSERT_EQ(list.size(), c.replace ? 1u : 2u);
        const Shape& mast = *list.back();
        EXPECT_EQ(mast.label, "mast");
        EXPECT_EQ(mast.has_z, c.hasZ);
        ASSERT_EQ(mast.vertexList.size(), 1u);
        EXPECT_NEAR(mast.vertexList[0].z, c.z, 1e-6);
    }
}

// A record of several rings or parts, as GDAL writes a polygon with a hole and a multipolygon,
// imports whole: each ring and part a polygon of the record's label and layer, the hole too
// (every area takes the task's boundary type), the next record's shapes with their own.
TEST(ShapesImport, EachRingAndPartOfARecordIsAShapeWithTheRecordsLabelAndLayer) {
    ScratchDirectory dir;
    const std::string shp = ogrShapefile(
        dir.path(), "plots",
        R"({"type": "Feature", "properties": {"NAME": "yard", "LAYER": "Plots"}, "geometry": )"
        R"({"type": "Polygon", "coordinates": [[[500000,4982950],[500090,4982950],)"
        R"([500090,4983040],[500000,4982950]],[[500050,4982960],[500080,4982960],)"
        R"([500080,4982990],[500050,4982960]]]}}, )"
        R"({"type": "Feature", "properties": {"NAME": "fields", "LAYER": "Farm"}, "geometry": )"
        R"({"type": "MultiPolygon", "coordinates": [[[[500200,4982950],[500300,4982950],)"
        R"([500300,4983050],[500200,4982950]]],[[[500400,4982950],[500500,4982950],)"
        R"([500500,4983050],[500400,4982950]]]]}})");
    if (shp.empty()) {
        GTEST_SKIP() << "ogr2ogr (Debian gdal-bin) is missing: no independent Shapefile";
    }
    const auto chunk = chunkWithShapesIn("EPSG::32633");
    TaskImportShapes task;
    task.path = shp;
    task.replace = true;
    task.boundaryType = Shape::OuterBoundary;
    task.applyToChunk(chunk, ProgressCallback());
    const auto list = chunk->currentFrame()->shapes()->shapes();
    const struct {
        const char* label;
        const char* layer;
        double firstX;  // the smallest x of the ring
    } kExpected[] = {{"yard", "Plots", 500000},
                     {"yard", "Plots", 500050},
                     {"fields", "Farm", 500200},
                     {"fields", "Farm", 500400}};
    ASSERT_EQ(list.size(), std::size(kExpected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->type, Shape::Polygon);
        EXPECT_EQ(list[i]->boundary, Shape::OuterBoundary);
        EXPECT_EQ(list[i]->label, kExpected[i].label);
        ASSERT_TRUE(groupOf(*list[i]));
        EXPECT_EQ(groupOf(*list[i])->label(), kExpected[i].layer);
        ASSERT_EQ(list[i]->vertexList.size(), 3u) << "each ring without its closing vertex";
        double least = list[i]->vertexList[0].x;
        for (const auto& v : list[i]->vertexList) {
            least = std::min(least, v.x);
        }
        EXPECT_EQ(least, kExpected[i].firstX);
    }
}

// A damaged, missing or unknown file fails naming it and leaves the shapes exactly as they were.
TEST(ShapesImport, AFileThatCannotBeReadChangesNothing) {
    ScratchDirectory dir;
    const std::string shp = writeShapefile(dir / "areas.shp");
    {
        std::string bytes;
        {
            std::ifstream in(shp, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream out(dir / "cut.shp", std::ios::binary);
        out << bytes.substr(0, bytes.size() - 20);
        std::ofstream(dir / "cut.dbf", std::ios::binary)
            << std::ifstream(dir / "areas.dbf", std::ios::binary).rdbuf();
    }
    std::ofstream(dir / "notes.txt") << "hello\n";
    std::ofstream(dir / "bad.kml") << "<kml><Document>";
    // One message each: the file, then why.
    const std::vector<std::pair<std::string, std::string>> files = {
        {dir / "cut.shp", "the main file ends within a record"},
        {dir / "missing.dxf", "No such file or directory"},
        {dir / "notes.txt", "no shape file by its extension"},
        {dir / "bad.kml", "Malformed XML at line 1"},
        {dir / "noext", "no shape file by its extension"}};
    for (const bool replace : {false, true}) {
        for (const auto& [file, why] : files) {
            SCOPED_TRACE(file);
            const auto chunk = chunkWithShapes();
            const auto shapes = chunk->currentFrame()->shapes();
            TaskImportShapes task;
            task.path = file;
            task.replace = replace;
            try {
                task.applyToChunk(chunk, ProgressCallback());
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(
                    std::string(e.what()).rfind("Can't import shapes: " + file + ": " + why, 0), 0u)
                    << e.what();
            }
            EXPECT_EQ(chunk->currentFrame()->shapes(), shapes);
            EXPECT_EQ(shapes->shapes().size(), 1u);
        }
    }
}

// Shapes of a system the chunk's cannot take (UTM on WGS 84 into local coordinates, either
// mode) or, when adding, that the shapes there cannot (a datum with no shift to WGS 84) are
// refused naming the file and both systems, the frame's shapes as they were.
TEST(ShapesImport, ShapesNoSystemThereTakesAreRefusedNamingBoth) {
    ScratchDirectory dir;
    const std::string shp = writeShapefile(dir / "areas.shp");
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    const std::string toLocal = "Can't import shapes: " + shp +
                                ": Unsupported datum transformation from the shapes' \"WGS 84 / "
                                "UTM zone 33N\" to the chunk's \"Local Coordinates (m)\"";
    struct Case {
        const char* name;
        bool replace;
        bool localChunk;  // else the shapes there are of an isolated datum
        std::string message;
    };
    const Case cases[] = {
        {"replacing, a local chunk", true, true, toLocal},
        {"adding, a local chunk", false, true, toLocal},
        {"adding to shapes of an isolated datum", false, false,
         "Can't import shapes: " + shp +
             ": Unsupported datum transformation from the shapes' \"WGS 84 / UTM zone 33N\" to "
             "the frame's shapes' \"isolated\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunk = chunkWithShapes();
        const auto shapes = chunk->currentFrame()->shapes();
        if (c.localChunk) {
            chunk->setCrs(local);
        } else {
            shapes->setCrs(CoordinateSystem(export_test::kIsolatedDatum));
        }
        TaskImportShapes task;
        task.path = shp;
        task.replace = c.replace;
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(chunk->currentFrame()->shapes(), shapes);
        EXPECT_EQ(shapes->shapes().size(), 1u);
    }
}

// Replacing drops the frame's shapes whatever their system: shapes of a datum nothing can be
// carried into (which an added import is refused for) are replaced by the file's, in the
// file's system, through the task and through the command's two steps alike.
TEST(ShapesImport, ReplacingIsNotRefusedForTheSystemOfTheShapesItReplaces) {
    ScratchDirectory dir;
    const std::string shp = writeShapefile(dir / "areas.shp");
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const struct {
        const char* road;
        bool task;  // else readFile, then mergeShapes, as the interface's command runs them
    } kRoads[] = {{"the task", true}, {"readFile and mergeShapes", false}};
    for (const auto& road : kRoads) {
        SCOPED_TRACE(road.road);
        const auto chunk = chunkWithShapes();
        const auto old = chunk->currentFrame()->shapes();
        old->setCrs(CoordinateSystem(export_test::kIsolatedDatum));
        if (road.task) {
            TaskImportShapes task;
            task.path = shp;
            task.replace = true;
            EXPECT_NO_THROW(task.applyToChunk(chunk, ProgressCallback()));
        } else {
            const auto imported = TaskImportShapes::readFile(shp, 0);
            ASSERT_TRUE(imported);
            EXPECT_EQ(TaskImportShapes::placementRefusal(chunk->currentFrame(), *imported, true),
                      "");
            EXPECT_NO_THROW(TaskImportShapes::mergeShapes(chunk->currentFrame(), imported, true));
        }
        const auto shapes = chunk->currentFrame()->shapes();
        EXPECT_NE(shapes, old) << "replaced";
        EXPECT_EQ(shapes->crs().wkt(), utm.wkt());
        ASSERT_EQ(shapes->shapes().size(), 2u);
        EXPECT_EQ(shapes->shapes()[0]->label, "field");
        EXPECT_EQ(old->shapes().size(), 1u) << "the old component is left as it was";
    }
}

// Shapes added to the frame's are refused when together they would hold more vertices than one
// import brings in (they could be neither saved nor opened again), naming the file and the
// bound, the frame's shapes as they were; at the bound they come in, and replacing is not
// refused.
TEST(ShapesImport, AddingPastTheBoundsOfOneFramesShapesIsRefused) {
    ScratchDirectory dir;
    const std::string shp = writeShapefile(dir / "areas.shp");  // two areas of three vertices
    const struct {
        std::size_t there;  // vertices of the line there
        bool replace;
        bool taken;
    } kCases[] = {
        {kMaxShapeVertices - 6, false, true},
        {kMaxShapeVertices - 5, false, false},
        {kMaxShapeVertices - 5, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.there) + (c.replace ? ", replacing" : ", adding"));
        const auto chunk = chunkWithShapesIn("EPSG::32633");
        const auto shapes = chunk->currentFrame()->shapes();
        shapes->shapes()[0]->vertexList.assign(c.there, vector3<double>(100, 100, 0));
        TaskImportShapes task;
        task.path = shp;
        task.replace = c.replace;
        if (c.taken) {
            EXPECT_NO_THROW(task.applyToChunk(chunk, ProgressCallback()));
            continue;
        }
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Can't import shapes: " + shp +
                          ": with the frame's shapes, more than 5000000 vertices, the most one "
                          "frame's shapes hold");
        }
        EXPECT_EQ(chunk->currentFrame()->shapes(), shapes);
        EXPECT_EQ(shapes->shapes().size(), 1u);
    }
}

TEST(ShapesImport, NoChunkAndPathsOutsideTheRootAreRefused) {
    ScratchDirectory dir;
    TaskImportShapes task;
    task.path = writeDxf(dir / "roads.dxf");
    EXPECT_THROW(task.applyToChunk(nullptr, ProgressCallback()), null_chunk);
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    TaskImportShapes target;
    testing::expectRefused(target, ParamMap{{"path", Variant(dir / "../roads.dxf")}}, "path",
                           "a path leaving the root", PathRoot{dir / "root"});
    testing::expectRefused(target, ParamMap{{"boundary_type", Variant(3)}}, "boundary_type",
                           "boundary type 3");
    const auto chunk = chunkWithShapes();
    {
        const ScopedNetworkBasePath root(dir / "root");
        EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    }
    EXPECT_EQ(chunk->currentFrame()->shapes()->shapes().size(), 1u);
    ParamMap map;
    TaskImportShapes onlyReplace;
    onlyReplace.replace = true;
    onlyReplace.saveParams(map);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("replace").toInt(), 1);
}

}  // namespace shapes_import_task_test
}  // namespace orb
