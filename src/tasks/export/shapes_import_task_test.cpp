#include "tasks/export/shapes_import_task.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/export_tasks.h"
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

std::shared_ptr<Chunk> chunkWithShapes() {
    auto chunk = Chunk::create();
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
    const std::vector<std::string> files = {dir / "cut.shp", dir / "missing.dxf", dir / "notes.txt",
                                            dir / "bad.kml", dir / "noext"};
    for (const bool replace : {false, true}) {
        for (const std::string& file : files) {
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
                EXPECT_EQ(std::string(e.what()), "Can't import shapes: " + file);
            }
            EXPECT_EQ(chunk->currentFrame()->shapes(), shapes);
            EXPECT_EQ(shapes->shapes().size(), 1u);
        }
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
    setNetworkBasePath(dir / "root");
    const auto chunk = chunkWithShapes();
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), task_parameter_error);
    setNetworkBasePath("");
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
