#include "tasks/export/points_export_task.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/report_export_task.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace points_export_task_test {

namespace fs = std::filesystem;
using export_test::georeference;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// Applies a task loaded from `map` to the scene's tie points (dense_points 0 added).
void exportTiePoints(const std::shared_ptr<Chunk>& chunk, ParamMap map) {
    map["dense_points"] = Variant(0);
    TaskExportPoints task;
    task.loadParams(map);
    task.applyToChunk(chunk, ProgressCallback());
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The scene's four tie points (0.5 t, 0.25 t, 0) go into a LAS file chosen by its extension;
// Python's struct module reads back the header's count and every point.
TEST(PointsExport, TiePointsFromAParameterMapReadBackFromLas) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the LAS oracle cannot run";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    exportTiePoints(chunk, {{"path", Variant(dir / "cloud.LAS")}, {"format", Variant(0)}});
    const testing::LasOracleFile las = testing::readLasWithPython(dir / "cloud.LAS");
    ASSERT_EQ(las.count, 4u);
    ASSERT_EQ(las.points.size(), 4u);
    std::set<std::pair<long, long>> got;
    for (const auto& p : las.points) {
        got.insert({std::lround(p.x * 100), std::lround(p.y * 100)});
        EXPECT_NEAR(p.z, 0, 1e-3);
    }
    EXPECT_EQ(got, (std::set<std::pair<long, long>>{{0, 0}, {50, 25}, {100, 50}, {150, 75}}));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"cloud.LAS"});
}

// Projected into UTM 33N through the chunk's complete transform: internal (x, y, z) lies x m
// east, y m north and z + 100 m up from (500000, 5000000).
TEST(PointsExport, GeoreferencedTiePointsReadBackFromPlyWithOpen3d) {
    if (!testing::open3dAvailable()) {
        GTEST_SKIP() << "python3-open3d is missing: no independent PLY reader";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    georeference(*chunk);
    exportTiePoints(chunk, {{"path", Variant(dir / "cloud.ply")},
                            {"format", Variant(2)},
                            {"coordinates", Variant("EPSG::32633")},
                            {"shift", Variant(std::vector<double>{-500000, -5000000, 0})}});
    const auto read = testing::readWithOpen3d({{dir / "cloud.ply", "ply"}});
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].positions.size(), 12u);
    std::set<std::pair<long, long>> got;
    for (std::size_t i = 0; i < 4; ++i) {
        got.insert({std::lround(read[0].positions[3 * i] * 100),
                    std::lround(read[0].positions[3 * i + 1] * 100)});
        EXPECT_NEAR(read[0].positions[3 * i + 2], export_test::kOriginHeight, 0.01);
    }
    EXPECT_EQ(got, (std::set<std::pair<long, long>>{{0, 0}, {50, 25}, {100, 50}, {150, 75}}));
}

// A format that contradicts the path's extension, or an extension no writer has, is refused
// before anything is written: the default format 1 would put OBJ text into "cloud.las".
TEST(PointsExport, AFormatTheExtensionDeniesIsRefusedBeforeWriting) {
    struct Case {
        std::int32_t format;
        const char* file;
        const char* message;  // a part of the error's text
    };
    const std::vector<Case> cases = {
        {1, "cloud.las", "Invalid parameter \"format\""},
        {2, "cloud.xyz", "Invalid parameter \"format\""},
        {0, "cloud.txt", "Unsupported format: .txt"},
        {0, "cloud", "Unsupported format: "},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const auto chunk = sceneChunk();
        const std::string message = messageOf([&] {
            exportTiePoints(chunk,
                            {{"path", Variant(dir / c.file)}, {"format", Variant(c.format)}});
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.file << ": " << message;
        EXPECT_TRUE(namesIn(dir.path()).empty()) << c.file;
    }
    // An extension the format agrees with, or none a point format claims, is taken.
    ScratchDirectory dir;
    exportTiePoints(sceneChunk(), {{"path", Variant(dir / "cloud.obj")}});
    exportTiePoints(sceneChunk(), {{"path", Variant(dir / "cloud.txt")}, {"format", Variant(4)}});
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"cloud.obj", "cloud.txt"}));
}

// A map that gives a path and no format (a network batch's, a script's) takes the format the
// path's extension names, as a local export without a format does; a format the map gives
// stays, and one the extension denies, or an extension no point format has with format 0, is
// refused on loading, naming the parameter, the task unchanged.
TEST(PointsExport, AMapWithoutAFormatTakesTheOneItsPathNames) {
    struct Case {
        std::int32_t before;  // the task's format before loading
        ParamMap map;
        std::int32_t format;  // after loading
    };
    const std::vector<Case> taken = {
        {1, {{"path", Variant("cloud.ply")}}, 2},
        {1, {{"path", Variant("out/{chunklabel}.LAS")}}, 5},
        {4, {{"path", Variant("cloud.e57")}}, 9},
        {1, {{"path", Variant("cloud.ply")}, {"format", Variant(2)}}, 2},
        {1, {{"path", Variant("cloud.ply")}, {"format", Variant(0)}}, 0},
        // An extension no point format has keeps the format: XYZ text goes to ".txt".
        {4, {{"path", Variant("cloud.txt")}}, 4},
        {1, {{"path", Variant("cloud.txt")}}, 1},
        // Without a path in the map nothing follows from it.
        {4, {{"precision", Variant(3)}}, 4},
    };
    for (const Case& c : taken) {
        TaskExportPoints task;
        task.format = c.before;
        task.loadParams(c.map);
        EXPECT_EQ(task.format, c.format)
            << (c.map.count("path") != 0 ? c.map.at("path").toString() : "no path");
    }
    struct Refusal {
        ParamMap map;
        const char* key;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {{{"path", Variant("cloud.ply")}, {"format", Variant(1)}}, "format", "OBJ into .ply"},
        {{{"path", Variant("cloud.las")}, {"format", Variant(12)}}, "format", "LAZ into .las"},
        {{{"path", Variant("cloud.txt")}, {"format", Variant(0)}}, "path", "no format named"},
        {{{"path", Variant("cloud")}, {"format", Variant(0)}}, "path", "no extension"},
    };
    for (const Refusal& r : refusals) {
        TaskExportPoints task;
        testing::expectRefused(task, r.map, r.key, r.what);
    }
    // A format set on a task whose path names another is refused too, once the map gives it.
    TaskExportPoints xyz;
    xyz.loadParams({{"path", Variant("cloud.txt")}, {"format", Variant(4)}});
    testing::expectRefused(xyz, {{"path", Variant("cloud.ply")}, {"format", Variant(4)}}, "format",
                           "XYZ into .ply");
    // What the map decided is written when the task is saved, so it reads back the same.
    TaskExportPoints ply;
    ply.loadParams({{"path", Variant("cloud.ply")}});
    ParamMap saved;
    ply.saveParams(saved);
    EXPECT_EQ(saved.at("format").toInt(), 2);
}

// The PLY a map without a format asks for by its path is what the file holds.
TEST(PointsExport, APathWithoutAFormatWritesTheFormatItNames) {
    ScratchDirectory dir;
    exportTiePoints(sceneChunk(), {{"path", Variant(dir / "cloud.ply")}, {"binary", Variant(0)}});
    std::ifstream file(dir / "cloud.ply", std::ios::binary);
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first, "ply");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"cloud.ply"});
}

// A write that cannot create its file reports it with the system's reason, and leaves nothing
// behind.
TEST(PointsExport, AFailedWriteReportsItAndLeavesNoFile) {
    ScratchDirectory dir;
    // A folder that is a plain file: no temporary can be made in it, whatever the user's rights.
    dir.write("blocker", "x");
    const std::string target = dir / "blocker/cloud.obj";
    const std::string message = messageOf([&] {
        exportTiePoints(sceneChunk(), {{"path", Variant(target)}});
    });
    EXPECT_EQ(message, "Can't write points: " + target + " (Not a directory)");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"blocker"});
}

// Replaces the frame's tie points by `coords` (internal coordinates), in their order.
void setTiePoints(Chunk& chunk, const std::vector<std::array<float, 3>>& coords) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < coords.size(); ++t) {
        tracks->elements.push_back(PointCloud::Track{});
        PointCloud::Point p;
        p.coord[0] = coords[t][0];
        p.coord[1] = coords[t][1];
        p.coord[2] = coords[t][2];
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = t;
        points->elements.push_back(p);
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    chunk.currentFrame()->setPointCloud(cloud);
}

// Replaces the frame's tie points by 11 points (0.1 t, 0, 0), t = 0..10.
void setLineOfTiePoints(Chunk& chunk) {
    std::vector<std::array<float, 3>> coords;
    for (int t = 0; t <= 10; ++t) {
        coords.push_back({0.1f * static_cast<float>(t), 0, 0});
    }
    setTiePoints(chunk, coords);
}

// With the chunk's region empty, the tiles cover every point: the whole extent (x 0 to 1), not
// its 10th to 90th percentile, is cut into 4 columns of 0.3 and 1 row.
TEST(PointsExport, TilesOfAnEmptyRegionHoldEveryTiePoint) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the LAS oracle cannot run";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    setLineOfTiePoints(*chunk);
    exportTiePoints(chunk, {{"path", Variant(dir / "cloud.las")},
                            {"format", Variant(5)},
                            {"export_normals", Variant(0)},
                            {"write_tiles", Variant(1)},
                            {"tile_width", Variant(0.3)},
                            {"tile_height", Variant(1.0)}});
    const std::set<std::string> tiles{"cloud-0-0.las", "cloud-1-0.las", "cloud-2-0.las",
                                      "cloud-3-0.las"};
    ASSERT_EQ(namesIn(dir.path()), tiles);
    std::set<long> xs;
    for (const std::string& tile : tiles) {
        for (const auto& p : testing::readLasWithPython(dir / tile).points) {
            xs.insert(std::lround(p.x * 10));
        }
    }
    EXPECT_EQ(xs.size(), 11u);
    EXPECT_EQ(*xs.begin(), 0);
    EXPECT_EQ(*xs.rbegin(), 10);
}

// The point numbers of an XYZ tile file, each point's z being its number above `base`.
std::multiset<long> pointNumbersIn(const std::string& file, double base) {
    std::multiset<long> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double x = 0, y = 0, z = 0;
        if (fields >> x >> y >> z) {
            out.insert(std::lround(z - base));
        }
    }
    return out;
}

// Tiles cut the extent into columns of the tile width and rows of the tile height, each in
// ground metres: rows thinner than the columns are wide still reach the northernmost point, and
// in longitude and latitude (at 45 degrees north a degree of latitude is about 1.41 of
// longitude) the row height follows the metres of a degree of latitude. Every point lies in
// exactly the tile its position gives, well away from the tile edges.
TEST(PointsExport, TilesTakeTheirHeightFromTheNorthSouthScale) {
    struct Case {
        const char* what;
        bool geographic;  // the georeferenced chunk out in EPSG::4326, else the local system
        double tileWidth, tileHeight;
        std::vector<std::array<float, 2>> points;          // east, north (m); point k at z = k + 1
        std::map<std::string, std::multiset<long>> tiles;  // "i-j": the numbers of its points
    };
    const std::vector<Case> cases = {
        {"local, a fourth row begun 1 cm past 0.9",
         false,
         1.0,
         0.3,
         {{0, 0}, {0.6f, 0.35f}, {0.3f, 0.62f}, {0.9f, 0.91f}},
         {{"0-0", {1}}, {"0-1", {2}}, {"0-2", {3}}, {"0-3", {4}}}},
        {"local, 1 cm short of a fourth row",
         false,
         1.0,
         0.3,
         {{0, 0}, {0.6f, 0.35f}, {0.3f, 0.62f}, {0.9f, 0.89f}},
         {{"0-0", {1}}, {"0-1", {2}}, {"0-2", {3, 4}}}},
        {"longitude and latitude, rows of 0.5 m under columns of 1 m",
         true,
         1.0,
         0.5,
         {{0, 0}, {0.85f, 0.3f}, {0.4f, 0.7f}, {0.1f, 1.2f}},
         {{"0-0", {1, 2}}, {"0-1", {3}}, {"0-2", {4}}}},
        {"longitude and latitude, square tiles of 1 m",
         true,
         1.0,
         1.0,
         {{0, 0}, {0.6f, 0.85f}, {0.1f, 1.3f}, {0.9f, 2.6f}},
         {{"0-0", {1, 2}}, {"0-1", {3}}, {"0-2", {4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const auto chunk = sceneChunk();
        ParamMap params{
            {"path", Variant(dir / "cloud.xyz")}, {"format", Variant(4)},
            {"precision", Variant(10)},           {"export_normals", Variant(0)},
            {"export_colors", Variant(0)},        {"write_tiles", Variant(1)},
            {"tile_width", Variant(c.tileWidth)}, {"tile_height", Variant(c.tileHeight)}};
        double base = 0;
        if (c.geographic) {
            georeference(*chunk);
            params["coordinates"] = Variant("EPSG::4326");
            base = export_test::kOriginHeight;
        }
        std::vector<std::array<float, 3>> coords;
        for (std::size_t k = 0; k < c.points.size(); ++k) {
            coords.push_back({c.points[k][0], c.points[k][1], static_cast<float>(k + 1)});
        }
        setTiePoints(*chunk, coords);
        testing::LogCapture log;
        exportTiePoints(chunk, params);
        std::set<std::string> names;
        for (const auto& [tile, numbers] : c.tiles) {
            names.insert("cloud-" + tile + ".xyz");
            EXPECT_EQ(pointNumbersIn(dir / ("cloud-" + tile + ".xyz"), base), numbers) << tile;
        }
        EXPECT_EQ(namesIn(dir.path()), names);
    }
}

// The normals flag and the colours flag each decide their own part of every point, as Assimp
// reads the PLY files back: normals +z, colours (10 i, 20 j, 30 k) of the 2 x 2 x 2 grid.
TEST(PointsExport, NormalsAndColoursFollowEachTheirOwnFlag) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) is missing: no independent PLY reader";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->currentFrame()->setDenseCloud(
        testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.01));
    std::set<std::array<long, 3>> expectedColours;
    for (long i = 0; i < 2; ++i) {
        for (long j = 0; j < 2; ++j) {
            for (long k = 0; k < 2; ++k) {
                expectedColours.insert({10 * i, 20 * j, 30 * k});
            }
        }
    }
    for (const bool normals : {false, true}) {
        for (const bool colours : {false, true}) {
            const std::string file =
                dir / ("n" + std::to_string(normals) + "c" + std::to_string(colours) + ".ply");
            SCOPED_TRACE(file);
            TaskExportPoints task;
            task.loadParams(ParamMap{{"path", Variant(file)},
                                     {"format", Variant(2)},
                                     {"export_normals", Variant(normals ? 1 : 0)},
                                     {"export_colors", Variant(colours ? 1 : 0)}});
            task.applyToChunk(chunk, ProgressCallback());
            const std::vector<assimp_oracle::SceneVertex> points =
                assimp_oracle::readVertices(file);
            ASSERT_EQ(points.size(), 8u);
            std::set<std::array<long, 3>> got;
            for (const assimp_oracle::SceneVertex& point : points) {
                ASSERT_EQ(point.normal.size(), normals ? 1u : 0u);
                ASSERT_EQ(point.color.size(), colours ? 1u : 0u);
                if (normals) {
                    EXPECT_NEAR(point.normal[0][2], 1, 1e-6);
                }
                if (colours) {
                    got.insert({std::lround(point.color[0][0] * 255),
                                std::lround(point.color[0][1] * 255),
                                std::lround(point.color[0][2] * 255)});
                }
            }
            if (colours) {
                EXPECT_EQ(got, expectedColours);
            }
        }
    }
}

// The dense cloud, 3 x 3 x 3 points at 0.5, 1.5 and 2.5 on each axis: whole into one LAS file,
// then in tiles of 1.5 (an extent of 2: 2 x 2 tiles) that together hold every point once.
TEST(PointsExport, DenseCloudsReadBackWholeAndInTiles) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the LAS oracle cannot run";
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->currentFrame()->setDenseCloud(
        testing::denseCloudOf(testing::gridPoints(3, 1.0, 2), 0.01));
    TaskExportPoints whole;
    whole.loadParams(ParamMap{{"path", Variant(dir / "dense.las")}, {"format", Variant(0)}});
    whole.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(testing::readLasWithPython(dir / "dense.las").count, 27u);
    fs::create_directory(dir / "tiles");
    TaskExportPoints tiled;
    tiled.loadParams(ParamMap{{"path", Variant(dir / "tiles/dense.las")},
                              {"format", Variant(0)},
                              {"write_tiles", Variant(1)},
                              {"tile_width", Variant(1.5)},
                              {"tile_height", Variant(1.5)}});
    testing::LogCapture log;
    tiled.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(log.out(), "exporting 4 blocks (2x2)\n");
    const std::set<std::string> tiles{"dense-0-0.las", "dense-1-0.las", "dense-0-1.las",
                                      "dense-1-1.las"};
    ASSERT_EQ(namesIn(dir / "tiles"), tiles);
    std::uint64_t total = 0;
    for (const std::string& tile : tiles) {
        total += testing::readLasWithPython(dir / ("tiles/" + tile)).count;
    }
    EXPECT_EQ(total, 27u);
    EXPECT_EQ(testing::readLasWithPython(dir / "tiles/dense-0-0.las").count, 12u);  // 2 x 2 x 3
}

// Tile sizes must be positive (0 divided the extent by zero); a grid of more than kMaxTiles
// tiles, each a pass over the whole cloud, is refused before any tile is written.
TEST(PointsExport, TileSizesAndCountsHaveLimits) {
    for (const char* key : {"tile_width", "tile_height"}) {
        for (const double bad : {0.0, -1.0}) {
            TaskExportPoints task;
            testing::expectRefused(task, ParamMap{{key, Variant(bad)}}, key, "a tile size");
        }
    }
    ScratchDirectory dir;
    // 1.5 / 1e-4 gives 15001 columns, one row: just over the limit; 1.5 / 2e-4 is 7501, inside.
    const std::string message = messageOf([&] {
        exportTiePoints(sceneChunk(), {{"path", Variant(dir / "cloud.xyz")},
                                       {"write_tiles", Variant(1)},
                                       {"format", Variant(4)},
                                       {"tile_width", Variant(1e-4)}});
    });
    EXPECT_EQ(message, "Too many tiles");
    EXPECT_TRUE(namesIn(dir.path()).empty());
    static_assert(TaskExportPoints::kMaxTiles == 10000);
}

TEST(PointsExport, ParametersRoundTripAndBadOnesAreRefused) {
    TaskExportPoints task;
    task.classes = {1};
    // Classes are replaced on loading, not merged into the old set.
    task.loadParams(ParamMap{{"classes", Variant(std::vector<std::uint32_t>{2, 6})}});
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2, 6}));
    ParamMap saved;
    task.saveParams(saved);
    TaskExportPoints copy;
    copy.loadParams(saved);
    EXPECT_EQ(copy.classes, task.classes);
    ParamMap none;
    TaskExportPoints().saveParams(none);
    EXPECT_TRUE(none.empty());
    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {"format", Variant(16), "format 16"},
        {"format", Variant(-1), "format -1"},
        {"coordinates", Variant("GEOGCS[unfinished"), "an unreadable coordinate system"},
        {"shift", Variant(std::vector<double>{10, 20}), "a shift of two values"},
    };
    for (const Refusal& r : refusals) {
        TaskExportPoints target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what);
    }
}

// In a chunk of several frames a path without {frame} would have every frame overwrite one file:
// the walk over the chunk is refused before anything is written (points, report, orthomosaic).
TEST(PointsExport, SeveralFramesNeedTheFrameFieldInThePath) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->addFrame();
    TaskExportPoints points;
    points.densePoints = false;
    TaskExportReport report;
    TaskExportOrthomosaic mosaic;
    const std::vector<std::pair<AbstractTask*, std::string*>> tasks = {
        {&points, &points.path}, {&report, &report.path}, {&mosaic, &mosaic.path}};
    for (const auto& [task, path] : tasks) {
        *path = dir / "out.obj";
        EXPECT_THROW(task->applyToChunk(chunk, ProgressCallback()), task_parameter_error)
            << task->name();
        EXPECT_TRUE(namesIn(dir.path()).empty()) << task->name();
    }
    // With the field each frame has a file of its own (the second frame has no tie points).
    points.path = dir / "out-{frame}.obj";
    EXPECT_THROW(points.applyToChunk(chunk, ProgressCallback()), null_point_cloud);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out-1.obj"});
}

TEST(PointsExport, MissingCloudsAreNamed) {
    const auto chunk = sceneChunk();
    TaskExportPoints task;
    task.path = "/nonexistent/cloud.ply";
    EXPECT_THROW(task.applyToFrame(chunk->currentFrame(), ProgressCallback()), null_dense_cloud);
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    EXPECT_FALSE(task.isApplicableToChunk(Chunk::create()));
}

}  // namespace points_export_task_test
}  // namespace orb
