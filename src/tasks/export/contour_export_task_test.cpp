#include "tasks/export/contour_export_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "crs/geoid.h"
#include "crs/testing/geotiff_fixture.h"
#include "dem/contours.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/shapes/shape_features.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/elevation_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace contour_export_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

std::shared_ptr<contours::Segment> segment(double value, bool polygon,
                                           std::vector<vector2<double>> vertices) {
    auto s = std::make_shared<contours::Segment>();
    s->value = value;
    s->polygon = polygon;
    s->vertices = std::move(vertices);
    return s;
}

// A chunk whose current frame holds, in UTM 33N: an open line at 100, a ring at 125.5, a
// segment without vertices and a line of one vertex at 7.
std::shared_ptr<Chunk> contourChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    auto contours = std::make_shared<Contours>();
    contours->crs = export_test::utm33n();
    contours->segments = {
        segment(100, false, {{500000, 5000000}, {500010, 5000000}, {500020, 5000005}}),
        segment(125.5, true, {{500000, 5000100}, {500010, 5000100}, {500010, 5000110}}),
        segment(50, false, {}),
        segment(7, false, {{500030, 5000030}}),
    };
    frame->setContours(contours);
    return chunk;
}

TEST(ContourExport, FeaturesCarryNameElevationAndLayer) {
    ShapeFeatureSet set;
    TaskExportContours::collectFeatures(contourChunk(), set);
    ASSERT_EQ(set.features.size(), 3u);  // the empty segment is left out
    EXPECT_TRUE(set.crs == export_test::utm33n());
    const ShapeFeature& line = set.features[0];
    EXPECT_EQ(line.type, ShapeFeature::Line);
    EXPECT_FALSE(line.hasZ);
    EXPECT_EQ(line.vertices.size(), 3u);
    EXPECT_EQ(line.vertices[2].z, 0);
    EXPECT_EQ(line.attribute("NAME").text, "100 m");
    EXPECT_EQ(line.attribute("ELEVATION").text, "100");
    EXPECT_EQ(line.attribute("LAYER").text, "Contour Line, Minor");
    EXPECT_EQ(set.features[1].type, ShapeFeature::Area);
    EXPECT_EQ(set.features[1].attribute("NAME").text, "125.5 m");
    EXPECT_EQ(set.features[2].type, ShapeFeature::Line);
    EXPECT_EQ(set.features[2].vertices.size(), 1u);
    EXPECT_THROW(TaskExportContours::collectFeatures(Chunk::create(), set), null_frame);
}

// A Shapefile holds one shape type: the open contours (the one-vertex line among them) in one
// file, the rings in another; both kinds at once are refused by the writer, nothing written.
TEST(ContourExport, AShapefileThatOgrReadsBack) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    ScratchDirectory out;
    TaskExportContours task;
    task.loadParams(
        ParamMap{{"path", Variant(out / "contours.SHP")}, {"export_polylines", Variant(1)}});
    task.applyToChunk(contourChunk(), ProgressCallback());
    const std::string info = run("ogrinfo -ro -al " + quote(out / "contours.SHP"));
    ASSERT_FALSE(info.empty()) << "ogrinfo could not read the export";
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("NAME (String) = 100 m"), std::string::npos) << info;
    EXPECT_NE(info.find("NAME (String) = 7 m"), std::string::npos) << info;
    EXPECT_NE(info.find("LAYER (String) = Contour Line, Minor"), std::string::npos) << info;
    EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;
    task.exportPolylines = false;
    task.exportPolygons = true;
    task.path = out / "rings.shp";
    task.applyToChunk(contourChunk(), ProgressCallback());
    const std::string rings = run("ogrinfo -ro -al " + quote(out / "rings.shp"));
    EXPECT_NE(rings.find("Feature Count: 1"), std::string::npos) << rings;
    EXPECT_NE(rings.find("NAME (String) = 125.5 m"), std::string::npos) << rings;
    task.exportPolylines = true;
    task.path = out / "both.shp";
    EXPECT_THROW(task.applyToChunk(contourChunk(), ProgressCallback()), std::runtime_error);
    EXPECT_EQ(filesIn(out.path()).count("both.shp"), 0u);
}

TEST(ContourExport, DxfAndKmlWriteEveryContour) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    ScratchDirectory out;
    TaskExportContours task;  // every switch off: they concern Shapefiles only
    task.path = out / "contours.dxf";
    task.applyToChunk(contourChunk(), ProgressCallback());
    // The lines on the contour layer (a line of one vertex has no geometry in DXF), each name
    // as a text entity.
    const std::string dxf = run("ogrinfo -ro -al " + quote(task.path));
    std::size_t lines = 0;
    for (std::size_t at = dxf.find("Layer (String) = Contour_Line_Minor"); at != std::string::npos;
         at = dxf.find("Layer (String) = Contour_Line_Minor", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << dxf;
    for (const char* name : {"100 m", "125.5 m", "7 m"}) {
        EXPECT_NE(dxf.find(std::string("Text (String) = ") + name), std::string::npos) << dxf;
    }
    ASSERT_TRUE(testing::registerConstantEgm96());
    task.path = out / "contours.kml";
    task.applyToChunk(contourChunk(), ProgressCallback());
    const std::string kml = run("ogrinfo -ro -al " + quote(task.path));
    EXPECT_NE(kml.find("100 m"), std::string::npos) << kml;
    EXPECT_NE(kml.find("125.5 m"), std::string::npos) << kml;
}

// Features of every layer of a file as ogrinfo counts them ("Feature Count: n" summed).
std::size_t ogrFeatureCount(const std::string& path) {
    const std::string text = run("ogrinfo -ro -so -al " + quote(path));
    std::size_t total = 0;
    const std::string key = "Feature Count: ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        total += std::stoul(text.substr(at + key.size()));
    }
    return total;
}

// Without a geoid grid for the KML's heights above EGM96 the export says which grid is missing
// and leaves no file. Its own suite: the grid other tests register stays for the process.
TEST(ContourExportWithoutGeoid, KmlNamesTheMissingGridAndWritesNothing) {
    if (findGeoid("EGM96 geoid", "EPSG::5171", CoordinateSystem("EPSG::4326")) >= 0) {
        GTEST_SKIP() << "an EGM96 grid is registered in this process (run this suite alone, as "
                        "ctest does)";
    }
    ScratchDirectory out;
    TaskExportContours task;
    task.path = out / "contours.kml";
    try {
        task.applyToChunk(contourChunk(), ProgressCallback());
        ADD_FAILURE() << "written without a geoid";
    } catch (const vertical_datum_missing& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Vertical datum missing: no geoid grid of EGM96 geoid (EPSG::5171) is registered");
    }
    EXPECT_TRUE(filesIn(out.path()).empty());
}

// Contours built on the terrain DEM in UTM 33N (lines and rings round its hole), exported to
// KML with an EGM96 grid registered: every contour of two vertices or more is a placemark, and
// ogrinfo counts as many as it does in the Shapefile of the same contours.
TEST(ContourExport, KmlOfAUtmChunkWritesEveryContour) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    ScratchDirectory tiles, out;
    raster_export_test::TerrainDem terrain(tiles.path());
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    terrain.dem->setRange(320, 375);  // heights 100 + 10 sin(x / 50) + 0.05 y
    frame->setElevation(terrain.dem);
    TaskBuildContours build;
    build.interval = 2.5f;
    build.applyToFrame(frame, ProgressCallback());
    ASSERT_TRUE(frame->contours());
    std::size_t drawable = 0;
    for (const auto& s : frame->contours()->segments) {
        drawable += s && s->vertices.size() >= (s->polygon ? 3u : 2u) ? 1 : 0;
    }
    ASSERT_GT(drawable, 20u);
    ASSERT_TRUE(testing::registerConstantEgm96());
    TaskExportContours kml;
    kml.path = out / "contours.kml";
    kml.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(ogrFeatureCount(kml.path), drawable);
    TaskExportContours shp;
    shp.exportPolylines = true;
    shp.path = out / "contours.shp";
    shp.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(ogrFeatureCount(shp.path), ogrFeatureCount(kml.path));
}

TEST(ContourExport, RefusalsLeaveNoFile) {
    ScratchDirectory out;
    TaskExportContours off;
    off.path = out / "contours.shp";
    // The switch defaults would write an empty Shapefile and call it done.
    EXPECT_THROW(off.applyToChunk(contourChunk(), ProgressCallback()), task_parameter_error);
    off.exportPoints = true;  // contours hold no points
    EXPECT_THROW(off.applyToChunk(contourChunk(), ProgressCallback()), task_parameter_error);
    TaskExportContours text;
    text.path = out / "contours.txt";
    try {
        text.applyToChunk(contourChunk(), ProgressCallback());
        ADD_FAILURE() << "a text file was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export contours: " + text.path +
                                             " (the shape formats are .shp, .kml and .dxf)");
    }
    const std::string blocker = out.write("blocker", "x");
    TaskExportContours dxf;
    dxf.path = blocker + "/contours.dxf";
    EXPECT_THROW(dxf.applyToChunk(contourChunk(), ProgressCallback()), std::runtime_error);
    // KML holds WGS 84: contours of a local system are refused, naming the file and the system.
    auto local = contourChunk();
    CoordinateSystem localSystem;
    ASSERT_TRUE(localSystem.init("LOCAL"));
    local->currentFrame()->contours()->crs = localSystem;
    TaskExportContours kml;
    kml.path = out / "contours.kml";
    try {
        kml.applyToChunk(local, ProgressCallback());
        ADD_FAILURE() << "local contours went to KML";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export contours: " + kml.path +
                                             ": Unsupported datum transformation from the "
                                             "contours' \"" +
                                             localSystem.name() + "\" to KML's WGS 84");
    }
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // No contours: null_contours, even for a path of another kind.
    auto bare = Chunk::create();
    bare->addFrame();
    EXPECT_THROW(text.applyToChunk(bare, ProgressCallback()), null_contours);
    EXPECT_FALSE(text.isApplicableToChunk(bare));
    EXPECT_TRUE(text.isApplicableToChunk(contourChunk()));
}

TEST(ContourExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportContours task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.format = 2;
    task.exportPolygons = true;
    task.path = dir / "c.shp";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("format").toInt(), 2);
    EXPECT_EQ(saved.at("path").toString(), "c.shp");
    TaskExportContours back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    TaskExportContours target;
    testing::expectRefused(target, ParamMap{{"path", Variant("../c.shp")}}, "path",
                           "a path leaving the root", root);
}

}  // namespace contour_export_task_test
}  // namespace orb
