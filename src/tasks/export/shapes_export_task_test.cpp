#include "tasks/export/shapes_export_task.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "crs/testing/geotiff_fixture.h"
#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/shapes/shape_features.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "foundation/exceptions.h"
#include "foundation/testing/rival_writers.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace shapes_export_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;
using raster_export_test::TerrainDem;
using raster_export_test::terrainHeight;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

std::shared_ptr<Shape> addShape(Shapes& shapes, Shape::Type type, const std::string& label,
                                std::vector<vector3<double>> vertices, bool hasZ) {
    auto shape = shapes.addShape();
    shape->type = type;
    shape->label = label;
    shape->vertexList = std::move(vertices);
    shape->has_z = hasZ;
    return shape;
}

// A chunk whose current frame holds, in UTM 33N: in the default group a flat point "P1" and a
// point without vertices; in group "Roads" (id 1) a point with a height and no label and a
// polyline "Main"; in group "Hidden" (id 2) a point.
struct ShapesChunk {
    ShapesChunk() {
        frame = chunk->addFrame();
        shapes = std::make_shared<Shapes>();
        shapes->setCrs(raster_export_test::utm33());
        addShape(*shapes, Shape::Point, "P1", {{1100, 4900, 0}}, false);
        addShape(*shapes, Shape::Point, "Empty", {}, false);
        auto roads = shapes->addGroup();
        roads->setLabel("Roads");
        shapes->setActiveGroup(roads);
        addShape(*shapes, Shape::Point, "", {{1110, 4910, 42.5}}, true);
        addShape(*shapes, Shape::Polyline, "Main", {{1000, 4800, 1}, {1050, 4850, 2}}, true);
        auto hidden = shapes->addGroup();
        hidden->setLabel("Hidden");
        shapes->setActiveGroup(hidden);
        addShape(*shapes, Shape::Point, "H", {{1200, 4800, 3}}, true);
        frame->setShapes(shapes);
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
};

ParamMap exportMap(const std::string& path, std::vector<unsigned> groups) {
    ParamMap map{{"path", Variant(path)}};
    if (!groups.empty()) {
        map["groups"] = Variant(groups);
    }
    return map;
}

// The groups travel in the parameter map, so a batch or network export writes what was chosen.
TEST(ShapesExport, AShapefileFromTheParameterMapThatOgrReadsBack) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    ScratchDirectory out;
    ShapesChunk scene;
    ParamMap map = exportMap(out / "points.SHP", {0, 1});
    map["export_points"] = Variant(1);
    ParamMap saved;
    {
        TaskExportShapes original;
        original.loadParams(map);
        original.saveParams(saved);
    }
    EXPECT_EQ(saved.at("groups").toString().empty(), false);
    TaskExportShapes task;
    task.loadParams(saved);
    EXPECT_EQ(task.groupIds, (std::set<std::uint32_t>{0, 1}));
    task.applyToChunk(scene.chunk, ProgressCallback());
    const std::string info = run("ogrinfo -ro -al " + quote(out / "points.SHP"));
    ASSERT_FALSE(info.empty()) << "ogrinfo could not read the export";
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;  // "Empty" left out
    EXPECT_NE(info.find("NAME (String) = P1"), std::string::npos) << info;
    EXPECT_NE(info.find("LAYER (String) = Roads"), std::string::npos) << info;
    EXPECT_EQ(info.find("No Layer"), std::string::npos) << info;
    EXPECT_EQ(info.find("Hidden"), std::string::npos) << info;
    EXPECT_NE(info.find("42.5"), std::string::npos) << info;
    EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;
    // Points and the polyline in one Shapefile: refused by the writer, nothing written.
    task.exportPolylines = true;
    task.path = out / "mixed.shp";
    EXPECT_THROW(task.applyToChunk(scene.chunk, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(filesIn(out.path()).count("mixed.shp"), 0u);
}

TEST(ShapesExport, KmlAndDxfWriteEveryChosenShape) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    ASSERT_TRUE(testing::registerConstantEgm96());
    ScratchDirectory out;
    ShapesChunk scene;
    TaskExportShapes task;  // the switches concern Shapefiles only
    task.loadParams(exportMap(out / "shapes.kml", {1, 2}));
    task.applyToChunk(scene.chunk, ProgressCallback());
    const std::string kml = run("ogrinfo -ro -al " + quote(task.path));
    EXPECT_NE(kml.find("Main"), std::string::npos) << kml;
    EXPECT_NE(kml.find("LINESTRING"), std::string::npos) << kml;
    // In the file itself: ogrinfo's listing also names the file, whose scratch folder may hold
    // the letters P1.
    const std::string text = slurp(task.path);
    EXPECT_NE(text.find("<name>Main</name>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<name>P1</name>"), std::string::npos) << text;
    task.path = out / "shapes.dxf";
    task.applyToChunk(scene.chunk, ProgressCallback());
    const std::string dxf = run("ogrinfo -ro -al " + quote(task.path));
    EXPECT_NE(dxf.find("Layer (String) = Roads"), std::string::npos) << dxf;
    EXPECT_NE(dxf.find("Layer (String) = Hidden"), std::string::npos) << dxf;
}

TEST(ShapesExport, RefusalsAndFailuresLeaveNoFile) {
    ScratchDirectory out;
    ShapesChunk scene;
    // Without "groups" nothing is chosen: refused, where an empty file used to count as done.
    TaskExportShapes none;
    none.loadParams(exportMap(out / "none.kml", {}));
    EXPECT_THROW(none.applyToChunk(scene.chunk, ProgressCallback()), task_parameter_error);
    TaskExportShapes off;
    off.loadParams(exportMap(out / "off.shp", {0}));
    EXPECT_THROW(off.applyToChunk(scene.chunk, ProgressCallback()), task_parameter_error);
    TaskExportShapes text;
    text.loadParams(exportMap(out / "shapes.txt", {0}));
    try {
        text.applyToChunk(scene.chunk, ProgressCallback());
        ADD_FAILURE() << "a text file was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export shapes: " + text.path +
                                             " (the shape formats are .shp, .kml and .dxf)");
    }
    const std::string blocker = out.write("blocker", "x");
    TaskExportShapes dxf;
    dxf.loadParams(exportMap(blocker + "/shapes.dxf", {0}));
    try {
        dxf.applyToChunk(scene.chunk, ProgressCallback());
        ADD_FAILURE() << "written below a file";
    } catch (const std::runtime_error& e) {
        // One message: the export, and why it failed.
        EXPECT_EQ(std::string(e.what()), "Can't export shapes: " + blocker +
                                             "/shapes.dxf: Can't create file: " + blocker +
                                             "/shapes.prj (Not a directory)");
    }
    // KML holds WGS 84: shapes of a local system are refused, naming the file and the system.
    ShapesChunk local;
    CoordinateSystem localSystem;
    ASSERT_TRUE(localSystem.init("LOCAL"));
    local.shapes->setCrs(localSystem);
    TaskExportShapes kml;
    kml.loadParams(exportMap(out / "local.kml", {0}));
    try {
        kml.applyToChunk(local.chunk, ProgressCallback());
        ADD_FAILURE() << "local shapes went to KML";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export shapes: " + kml.path +
                                             ": Unsupported datum transformation from the "
                                             "shapes' \"" +
                                             localSystem.name() + "\" to KML's WGS 84");
    }
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    auto bare = Chunk::create();
    bare->addFrame();
    EXPECT_THROW(dxf.applyToChunk(bare, ProgressCallback()), null_shapes);
    EXPECT_FALSE(dxf.isApplicableToChunk(bare));
    EXPECT_TRUE(dxf.isApplicableToChunk(scene.chunk));
    EXPECT_THROW(dxf.applyToChunk(nullptr, ProgressCallback()), null_chunk);
}

// Two processes export the shapes to one path again and again: every export of either succeeds
// (each keeps its own temporaries, the later rename wins), and what stands there at the end is a
// whole Shapefile. One export used to fail now and then with no reason given, its temporary
// swept by the other's claim.
TEST(ShapesExport, TwoProcessesExportingToOnePathBothSucceed) {
    ScratchDirectory out;
    ShapesChunk scene;
    const std::string path = out / "roads.shp";
    constexpr int kRounds = 40;
    // The failures of one process, each with its reason (the child's reach the test's output).
    const auto exportAll = [&](int rounds) {
        std::string failures;
        for (int i = 0; i < rounds; ++i) {
            TaskExportShapes task;
            ParamMap map = exportMap(path, {1});
            map["export_points"] = Variant(true);
            task.loadParams(map);
            try {
                task.applyToChunk(scene.chunk, ProgressCallback());
            } catch (const std::exception& e) {
                failures += "export " + std::to_string(i) + ": " + e.what() + "\n";
            }
        }
        return failures;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        omp_set_num_threads(1);  // the pool's workers of earlier tests are not in the child
        const std::string failures = exportAll(kRounds);
        std::fputs(failures.c_str(), stderr);
        std::_Exit(failures.empty() ? 0 : 1);
    }
    EXPECT_EQ(exportAll(kRounds), "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an export of the child failed";
    EXPECT_EQ(filesIn(out.path()), (std::set<std::string>{"roads.cpg", "roads.dbf", "roads.prj",
                                                          "roads.shp", "roads.shx"}));
}

// The record counts of the Shapefile at `path` as its three files say them: the main file's
// records (walked through their headers), the index's entries and the table's rows; -1 for a
// file that is missing or not of its form.
struct ShapefileCounts {
    long shp = -1, shx = -1, dbf = -1;
};
ShapefileCounts shapefileCounts(const std::string& path) {
    const auto big32 = [](const std::string& b, std::size_t at) {
        return static_cast<long>((static_cast<unsigned char>(b[at]) << 24) |
                                 (static_cast<unsigned char>(b[at + 1]) << 16) |
                                 (static_cast<unsigned char>(b[at + 2]) << 8) |
                                 static_cast<unsigned char>(b[at + 3]));
    };
    ShapefileCounts counts;
    const std::string base = path.substr(0, path.size() - 4);
    const std::string shp = fs::exists(path) ? slurp(path) : std::string();
    if (shp.size() >= 100 && big32(shp, 24) * 2 == static_cast<long>(shp.size())) {
        counts.shp = 0;
        std::size_t at = 100;
        while (at + 8 <= shp.size()) {
            at += 8 + 2 * static_cast<std::size_t>(big32(shp, at + 4));
            ++counts.shp;
        }
        if (at != shp.size()) {
            counts.shp = -1;
        }
    }
    const std::string shx = fs::exists(base + ".shx") ? slurp(base + ".shx") : std::string();
    if (shx.size() >= 100 && (shx.size() - 100) % 8 == 0 &&
        big32(shx, 24) * 2 == static_cast<long>(shx.size())) {
        counts.shx = static_cast<long>((shx.size() - 100) / 8);
    }
    const std::string dbf = fs::exists(base + ".dbf") ? slurp(base + ".dbf") : std::string();
    if (dbf.size() >= 32) {
        counts.dbf = static_cast<long>(static_cast<unsigned char>(dbf[4]) |
                                       (static_cast<unsigned char>(dbf[5]) << 8) |
                                       (static_cast<unsigned char>(dbf[6]) << 16) |
                                       (static_cast<unsigned char>(dbf[7]) << 24));
    }
    return counts;
}

// Two processes export shapes to one Shapefile at once, round after round, on one processor (so
// that one is often stopped in the middle of its renames while the other runs): each writer's set
// is known by its count of polygons and its coordinate system, and what stands after each round
// is the whole set of one of them, its index and table of its own geometry. The four files used to
// end up of both writers now and then (a third of the rounds on one processor).
TEST(ShapesExport, TwoProcessesExportingToOneShapefileLeaveOneWritersWholeSet) {
    ScratchDirectory out;
    const std::string path = out / "parcels.shp";
    const int sizes[2] = {3000, 2900};
    const char* const systems[2] = {"EPSG::32633", "EPSG::32632"};
    std::shared_ptr<Chunk> chunks[2];
    std::string prjs[2];
    for (int w = 0; w < 2; ++w) {
        ShapesChunk scene;
        auto shapes = std::make_shared<Shapes>();
        CoordinateSystem crs;
        ASSERT_TRUE(crs.init(systems[w]));
        shapes->setCrs(crs);
        prjs[w] = crs.wkt();
        for (int i = 0; i < sizes[w]; ++i) {
            const double x = 1000 + 10 * (i % 100), y = 4000 + 10 * (i / 100);
            addShape(*shapes, Shape::Polygon, "p" + std::to_string(i),
                     {{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}}, false);
        }
        scene.frame->setShapes(shapes);
        chunks[w] = scene.chunk;
    }
    const auto write = [&](int writer, int) -> std::string {
        TaskExportShapes task;
        ParamMap map = exportMap(path, {0});
        map["export_polygons"] = Variant(true);
        task.loadParams(map);
        task.applyToChunk(chunks[writer], ProgressCallback());
        return std::string();
    };
    const auto check = [&](int) -> std::string {
        const ShapefileCounts counts = shapefileCounts(path);
        const std::string prj = slurp(out / "parcels.prj");
        for (int w = 0; w < 2; ++w) {
            if (counts.shp == sizes[w] && counts.shx == sizes[w] && counts.dbf == sizes[w] &&
                prj == prjs[w]) {
                return std::string();
            }
        }
        return "a set of both writers: " + std::to_string(counts.shp) + " shapes, " +
               std::to_string(counts.shx) + " indexed, " + std::to_string(counts.dbf) +
               " rows, the .prj of " +
               (prj == prjs[0]   ? "33N"
                : prj == prjs[1] ? "32N"
                                 : "neither");
    };
    EXPECT_EQ(testing::runRivalWriters(30, write, check), "");
    EXPECT_EQ(filesIn(out.path()),
              (std::set<std::string>{"parcels.cpg", "parcels.dbf", "parcels.prj", "parcels.shp",
                                     "parcels.shx"}));
    if (geotiff_fixture::haveTool("ogrinfo")) {
        const std::string info = run("ogrinfo -ro -al -so " + quote(path) + " 2>&1 | cat");
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        EXPECT_NE(info.find("Feature Count: "), std::string::npos) << info;
    }
}

// Flat shapes take heights from the DEM where it has samples; samples over no tile count as
// no-data (they read 0, which gave heights pulled toward 0 along the edge of the tiles).
TEST(ShapesExport, FlatShapesTakeHeightsOnlyFromSamples) {
    ScratchDirectory dir;
    TerrainDem terrain(dir.path());
    // The same DEM with only its first tile (columns 0..255, rows 0..255).
    auto partial = std::make_shared<Elevation>();
    partial->setCoordinateSystem(terrain.dem->crs());
    partial->setSize(600, 500);
    partial->setTileSize(256, 256);
    partial->setLevelCount(4);
    partial->setNodataValue(raster_export_test::kTerrainNoData);
    partial->setExtent({TerrainDem::kLeft, TerrainDem::kTop},
                       {TerrainDem::kRight, TerrainDem::kBottom});
    partial->addTile({0, 0, terrain.tilePaths[0]});
    ASSERT_EQ(terrain.tilePaths[0], dir / "tile-0-0.tif");

    const double col = 256.2;  // 0.7 of a sample into the missing tile's first column
    const double gx = TerrainDem::kLeft + 0.5 * col;
    const double gy = TerrainDem::kTop - 0.5 * 50.5;
    ShapeFeatureSet set;
    set.crs = raster_export_test::utm33();
    auto flat = [](std::vector<vector3<double>> v) {
        ShapeFeature f;
        f.type = ShapeFeature::Line;
        f.vertices = std::move(v);
        return f;
    };
    set.features = {
        flat({{gx, gy, 0}}),                                   // at the edge of the tile
        flat({{1050.25, 4950.25, 0}, {900, 4950, -7}}),        // one inside, one outside
        flat({{1000 + 0.5 * 310.5, 5000 - 0.5 * 110.5, -3}}),  // in the full DEM's hole
    };
    set.features.push_back(flat({{1050.25, 4950.25, 9}}));
    set.features.back().hasZ = true;  // has its own height: never sampled
    ShapeFeatureSet full = set;

    TaskExportShapes::sampleHeights(*partial, set, ProgressCallback());
    EXPECT_TRUE(set.features[0].hasZ);
    EXPECT_NEAR(set.features[0].vertices[0].z, terrainHeight(TerrainDem::kLeft + 0.5 * 255.5, gy),
                0.5);
    EXPECT_FALSE(set.features[1].hasZ);
    EXPECT_NEAR(set.features[1].vertices[0].z, terrainHeight(1050.25, 4950.25), 0.1);
    EXPECT_EQ(set.features[1].vertices[1].z, -7);

    TaskExportShapes::sampleHeights(*terrain.dem, full, ProgressCallback());
    EXPECT_NEAR(full.features[0].vertices[0].z, terrainHeight(gx, gy), 0.1);
    EXPECT_FALSE(full.features[2].hasZ);  // four no-data neighbours
    EXPECT_EQ(full.features[2].vertices[0].z, -3);
    EXPECT_EQ(full.features[3].vertices[0].z, 9);
}

TEST(ShapesExport, ParametersTravel) {
    ScratchDirectory dir;
    TaskExportShapes task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.exportPolygons = true;
    ParamMap polygons;
    task.saveParams(polygons);
    EXPECT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons.at("export_polygons").toInt(), 1);
    task.format = 2;
    task.groupIds = {0, 3};
    task.path = dir / "s.shp";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("path").toString(), "s.shp");
    TaskExportShapes back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    EXPECT_EQ(back.groupIds, task.groupIds);
    TaskExportShapes target;
    testing::expectRefused(target, ParamMap{{"path", Variant("../s.shp")}}, "path",
                           "a path leaving the root", root);
}

}  // namespace shapes_export_task_test
}  // namespace orb
