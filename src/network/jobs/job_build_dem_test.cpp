#include "network/jobs/job_build_dem.h"

#include "dem/dem_components.h"
#include "dem/elevation.h"
#include "dem/elevation_builder.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/jobs/tile_groups.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <tuple>

// The distributed DEM job end to end: a saved project whose frame holds the dense cloud of a
// rolling terrain, its DEM built by a real dispatch server and real processing nodes on
// 127.0.0.1, pixel by pixel the DEM of the local task; and the job's requests one at a time.

namespace orb {
namespace job_build_dem_test {

using testing::eventually;
using testing::NodeThread;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kSecret = "dem secret";

double terrain(double x, double y) {
    return 2 + 0.5 * std::sin(x / 2) + 0.1 * y;
}

// A chunk of one frame with a complete (identity) transform whose dense cloud samples the
// terrain over 8 x 6 m, meshed into a model.
std::shared_ptr<Chunk> terrainChunk() {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    std::vector<dense_fixtures::Input> points;
    for (double y = 0.05; y < 6; y += 0.1) {
        for (double x = 0.05; x < 8; x += 0.1) {
            points.push_back(dense_fixtures::oriented(x, y, terrain(x, y), 0, 0, 1));
        }
    }
    frame->setDenseCloud(dense_fixtures::cloudOf(points, 0.002, 0.1));
    ChunkTransform identity;
    identity.hasTranslation = identity.hasRotation = identity.hasScale = true;
    chunk->setTransform(identity);
    Region region;
    region.center = {4, 3, 2.5};
    region.size = {8, 6, 4};
    chunk->setRegion(region);
    // The model of that cloud, built by the local task: the DEM's source. The in-memory cloud
    // goes again, so the saved project holds the model only.
    testing::LogCapture quiet;
    TaskBuildModel model;
    model.loadParams({{"surface_type", Variant(1)}, {"interpolation", Variant(2)}});
    model.applyToFrame(frame, ProgressCallback());
    frame->setDenseCloud(std::shared_ptr<DenseCloud>());
    return chunk;
}

// A DEM by content: geometry, range and every level-0 height.
struct DemContent {
    std::uint64_t width = 0, height = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    float minValue = 0, maxValue = 0, nodata = 0;
    std::vector<float> heights;
    bool operator==(const DemContent& o) const {
        return width == o.width && height == o.height && left == o.left && top == o.top &&
               right == o.right && bottom == o.bottom && minValue == o.minValue &&
               maxValue == o.maxValue && nodata == o.nodata &&
               std::memcmp(heights.data(), o.heights.data(), heights.size() * 4) == 0 &&
               heights.size() == o.heights.size();
    }
};

DemContent contentOf(const Elevation& dem) {
    DemContent c;
    c.width = dem.width();
    c.height = dem.height();
    c.left = dem.topLeft().x;
    c.top = dem.topLeft().y;
    c.right = dem.bottomRight().x;
    c.bottom = dem.bottomRight().y;
    c.minValue = dem.minValue();
    c.maxValue = dem.maxValue();
    c.nodata = dem.nodataValue();
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    for (std::size_t r = 0; r < grid.height; ++r) {
        for (std::size_t col = 0; col < grid.width; ++col) {
            c.heights.push_back(grid.at(col, r, 0));
        }
    }
    return c;
}

class DemJob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDemComponents();
        installProjectXmlStorage();
        registerNetworkJobs();
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
    }

    static ParamMap taskParams(bool distribute, int source = 2) {
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"interpolation", Variant(2)},
                {"source_data", Variant(source)}};
    }

    // The local task's DEM, the reference of the distributed runs (made once).
    static const DemContent& local() {
        if (local_ == nullptr) {
            ScratchDirectory dir;
            auto chunk = terrainChunk();
            fs::create_directories(dir / "0");
            chunk->frameAt(0)->setPath(dir / "0/frame.zip");
            TaskBuildDem task;
            task.loadParams(taskParams(false));
            task.applyToFrame(chunk->frameAt(0), ProgressCallback());
            local_ = new DemContent(contentOf(*chunk->frameAt(0)->elevation()));
        }
        return *local_;
    }

    std::string saveProject() {
        // Nothing is written over the project file of a project a document still has open: the
        // one opened before goes first.
        reopened.reset();
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(terrainChunk()));
        EXPECT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
        return "p.orx";
    }

    std::shared_ptr<Frame> savedFrame() {
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / "p.orx"));
        return reopened->chunkByKey(0)->frameAt(0);
    }
    std::shared_ptr<Workspace> reopened;

    void startServer() {
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }

    std::shared_ptr<Batch> submit(const std::string& project, const ParamMap& params) {
        NetworkTask t("BuildDem", params);
        t.frames = {{0, {0}}};
        auto batch = scheduler.createBatch(project, {t});
        batch->resume();
        return batch;
    }

    void TearDown() override { server.stop(); }

    // The files of the DEM's folder: only the products are left.
    static std::set<std::string> filesOf(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    void expectLocalProducts(const std::shared_ptr<Frame>& frame) {
        ASSERT_TRUE(frame->elevation());
        ASSERT_TRUE(frame->elevation()->load(ProgressCallback()));
        const DemContent distributed = contentOf(*frame->elevation());
        EXPECT_GT(distributed.heights.size(), 1000u);
        EXPECT_TRUE(distributed == local());
        EXPECT_EQ(filesOf(directoryName(frame->elevation()->archivePath())),
                  (std::set<std::string>{"elevation.zip", "tile-0-0.tif"}));
    }

    static DemContent* local_;
    ScratchDirectory root;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

DemContent* DemJob::local_ = nullptr;

TEST_F(DemJob, OneAndThreeNodesGiveTheLocalDem) {
    for (const int count : {1, 3}) {
        SCOPED_TRACE(count);
        const std::string project = saveProject();
        if (count == 1) {
            startServer();
        }
        std::vector<std::unique_ptr<NodeThread>> nodes;
        for (int i = 0; i < count; ++i) {
            nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
        }
        auto batch = submit(project, taskParams(true));
        ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000))
            << (batch->lastError() ? batch->lastError()->message : "");
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
        expectLocalProducts(savedFrame());
    }
}

// The tiles of a DEM: column, row and file name of each record, in list order.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> tilesOf(const Elevation& dem) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
    for (const Elevation::Tile& tile : dem.tiles()) {
        out.emplace_back(tile.x, tile.y, fs::path(tile.path).filename().string());
    }
    return out;
}

// Grids of two tiles across and one down, and the reverse: strips 4100 cells long over the
// terrain at a cell size the model source honours. Built over two nodes, each DEM lists the
// local build's tiles in its order under the same names, and every height of every tile is the
// local one.
TEST_F(DemJob, NonSquareTileGridsGiveTheLocalDemTileForTile) {
    using Tiles = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>;
    struct Case {
        const char* what;
        std::vector<double> region;  // min x, min y, max x, max y
        double resolution;
        std::uint64_t width, height;
        Tiles tiles;
    };
    const Case cases[] = {
        {"two columns, one row",
         {0.5, 1, 7.5, 1.02},
         7.0 / 4100,
         4100,
         11,
         {{0, 0, "tile-0-0.tif"}, {1, 0, "tile-1-0.tif"}}},
        {"one column, two rows",
         {1, 0.5, 1.02, 5.5},
         5.0 / 4100,
         16,
         4100,
         {{0, 0, "tile-0-0.tif"}, {0, 1, "tile-0-1.tif"}}},
    };
    // One terrain for the local builds and one saved project for the distributed ones: each
    // build replaces the frame's DEM, in a folder of its own.
    ScratchDirectory localDir;
    const auto chunk = terrainChunk();
    fs::create_directories(localDir / "0");
    chunk->frameAt(0)->setPath(localDir / "0/frame.zip");
    const std::string project = saveProject();
    startServer();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamMap params = taskParams(true);
        params["region"] = Variant(c.region);
        params["resolution"] = Variant(c.resolution);

        TaskBuildDem task;
        task.loadParams(params);
        task.applyToFrame(chunk->frameAt(0), ProgressCallback());
        const std::shared_ptr<Elevation> local = chunk->frameAt(0)->elevation();
        ASSERT_TRUE(local);
        const Elevation& localDem = *local;
        ASSERT_EQ(localDem.width(), c.width);
        ASSERT_EQ(localDem.height(), c.height);
        ASSERT_EQ(tilesOf(localDem), c.tiles);

        auto batch = submit(project, params);
        ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000))
            << (batch->lastError() ? batch->lastError()->message : "");
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
        const auto frame = savedFrame();
        ASSERT_TRUE(frame->elevation());
        ASSERT_TRUE(frame->elevation()->load(ProgressCallback()));
        const Elevation& dem = *frame->elevation();
        EXPECT_EQ(tilesOf(dem), c.tiles);
        for (const auto& [x, y, name] : c.tiles) {
            SCOPED_TRACE(name);
            typed_image<float> expected, got;
            const std::uint64_t x0 = x * ElevationBuilder::kTileSize;
            const std::uint64_t y0 = y * ElevationBuilder::kTileSize;
            const std::uint64_t w = std::min(ElevationBuilder::kTileSize, c.width - x0);
            const std::uint64_t h = std::min(ElevationBuilder::kTileSize, c.height - y0);
            localDem.readRegion(0, x0, y0, w, h, expected);
            dem.readRegion(0, x0, y0, w, h, got);
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            std::size_t differing = 0, valid = 0;
            for (std::size_t r = 0; r < h; ++r) {
                for (std::size_t col = 0; col < w; ++col) {
                    const float e = expected.at(col, r, 0);
                    differing += std::memcmp(&e, &got.at(col, r, 0), sizeof e) != 0 ? 1 : 0;
                    valid += e != localDem.nodataValue() ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0u);
            EXPECT_GT(valid, w * h / 2) << "a tile of heights, not of no-data";
        }
        EXPECT_TRUE(contentOf(dem) == contentOf(localDem));
        std::set<std::string> files{"elevation.zip"};
        for (const auto& tile : c.tiles) {
            files.insert(std::get<2>(tile));
        }
        EXPECT_EQ(filesOf(directoryName(dem.archivePath())), files);
    }
}

// A node that goes away in the middle of a tile item (as one killed would): the server hands
// the item to another node and the DEM is that of an undisturbed run.
TEST_F(DemJob, AnItemOfANodeThatDisconnectsRunsAgainElsewhere) {
    const std::string project = saveProject();
    startServer();
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        testing::HandNode c(server.port(), kSecret);
        ASSERT_TRUE(c.ok());
        for (int i = 0; i < 10 && !dropped; ++i) {
            std::shared_ptr<NetworkJobParams> request;
            ASSERT_TRUE(c.nextRun(request, 20000));
            if (request->subtaskName == "buildRawTiles") {
                (void)c.progress(30.0);
                c.leave();
                dropped = true;
                return;
            }
            auto job = createNetworkJob(request, root.path());
            bool ran = false;
            try {
                ran = job && job->run(ProgressCallback());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            ASSERT_TRUE(ran);
            ASSERT_TRUE(c.finish(*request));
        }
    });
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return dropped.load(); }, 30000));
    fake.join();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000))
        << (batch->lastError() ? batch->lastError()->message : "");
    ASSERT_EQ(batch->statusCode(), Completed)
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

// A step that fails the same way on every node ends the batch with its message.
TEST_F(DemJob, ADeterministicFailureEndsTheBatchWithItsMessage) {
    const std::string project = saveProject();
    startServer();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    auto batch = submit(project, taskParams(true, 1));  // the frame has no dense cloud
    ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000));
    EXPECT_EQ(batch->statusCode(), Aborted);
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message, HasSubstr("Null dense cloud"));
    EXPECT_FALSE(savedFrame()->elevation());
}

TEST(TilePartition, TilesAreDealtOutInTurnUpToTenGroups) {
    struct Case {
        std::uint64_t count;
        std::size_t groups;
        std::size_t largest;
    };
    const Case cases[] = {{0, 0, 0},     {1, 1, 1},     {10, 1, 10},  {11, 2, 6},
                          {100, 10, 10}, {101, 10, 11}, {250, 10, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<TileKey> keys;
        for (std::uint64_t i = 0; i < c.count; ++i) {
            keys.push_back({i, 7});
        }
        std::vector<std::vector<TileKey>> groups{{{42, 42}}};
        partitionTiles(keys, groups, kTileGroupSize);
        ASSERT_EQ(groups.size(), c.groups);
        std::size_t largest = 0;
        std::size_t total = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t i = 0; i < groups[g].size(); ++i) {
                EXPECT_EQ(groups[g][i].column, g + i * groups.size());
            }
            largest = std::max(largest, groups[g].size());
            total += groups[g].size();
        }
        EXPECT_EQ(total, c.count);
        EXPECT_EQ(largest, c.largest);
    }
}

// A 20000 x 12000 DEM of 4096-cell tiles: 5 columns, 3 rows, x outer, in two groups.
TEST(TilePartition, AGridOfFifteenTilesMakesTwoInterleavedGroups) {
    Elevation dem;
    dem.setSize(20000, 12000);
    dem.setTileSize(4096, 4096);
    std::vector<TileKey> keys;
    for (const auto& [x, y] : ElevationBuilder::tileGrid(dem)) {
        keys.push_back({x, y});
    }
    ASSERT_EQ(keys.size(), 15u);
    std::vector<std::vector<TileKey>> groups;
    partitionTiles(keys, groups, kTileGroupSize);
    const std::vector<std::vector<TileKey>> expected = {
        {{0, 0}, {0, 2}, {1, 1}, {2, 0}, {2, 2}, {3, 1}, {4, 0}, {4, 2}},
        {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}, {4, 1}}};
    EXPECT_EQ(groups, expected);
}

TEST(TileGroupFile, GroupsReadBackAndCraftedFilesAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "tiles.grp";
    ASSERT_TRUE(writeTileGroups({{{12, 3}}}, path));
    EXPECT_EQ(fs::file_size(path), 36u);
    std::vector<TileKey> keys;
    ASSERT_TRUE(readTileGroup(0, keys, path));
    EXPECT_EQ(keys, (std::vector<TileKey>{{12, 3}}));
    EXPECT_FALSE(readTileGroup(1, keys, path));  // just past the group count
    EXPECT_EQ(JobBuildDem::rawTilePath("D", 12, 3), "D/tile-12-3-0.tif");
    EXPECT_EQ(ElevationBuilder::tilePath("D", 12, 3), "D/tile-12-3.tif");

    auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"huge group count", u64(1ull << 60) + u64(16)},
        {"offset past the end", u64(1) + u64(1000) + u32(1) + std::string(16, '\0')},
        {"offset inside the table", u64(1) + u64(8) + u32(1) + std::string(16, '\0')},
        {"count beyond the bytes", u64(1) + u64(16) + u32(2) + std::string(16, '\0')},
        {"huge count", u64(1) + u64(16) + u32(0xffffffffu) + std::string(16, '\0')},
        {"short table", u64(2) + u64(24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(readTileGroup(0, keys, path));
    }
    // Just inside: the count that the bytes hold exactly.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << u64(1) + u64(16) + u32(1) + std::string(16, '\0');
    EXPECT_TRUE(readTileGroup(0, keys, path));
}

// Direct runs of the job on one request, without a server.
class DemJobRequests : public DemJob {
  protected:
    bool runRequest(const std::string& subtask, const std::string& folder, std::uint64_t index = 0,
                    const ParamMap& task = taskParams(true)) {
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = "BuildDem";
        request->taskParams = task;
        request->subtaskName = subtask;
        if (!subtask.empty()) {
            request->subtaskParams = {{"data_folder", Variant(folder)}};
            if (const auto token = tokens.find(folder); token != tokens.end()) {
                request->subtaskParams[kRunTokenKey] = Variant(token->second);
            }
            request->subtaskIndex = index;
            request->subtaskSize = 1;
        }
        const bool done = createNetworkJob(request, root.path())->run(ProgressCallback());
        if (subtask.empty() && !request->subtasks.empty()) {
            const ParamMap& reported = request->subtasks[0].params;
            tokens[reported.at("data_folder").toString()] = reported.at(kRunTokenKey).toString();
        }
        return done;
    }
    std::string frameFolder() { return directoryName(savedFrame()->path()); }
    // The folder of the run the last first request made in data folder `name`.
    std::string runFolder(const std::string& name) {
        return frameFolder() + "/" + name + "/" + tokens.at(name);
    }
    std::shared_ptr<NetworkJobParams> request;
    std::map<std::string, std::string> tokens;  // the run token of each data folder's last run
};

TEST_F(DemJobRequests, TheChainIsReportedInAFolderOfItsOwn) {
    saveProject();
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].name, "initialize");
    EXPECT_EQ(request->subtasks[0].duration, 100.0);
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "elevation");
    ASSERT_TRUE(runRequest("", ""));
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "elevation.1");

    ASSERT_TRUE(runRequest("initialize", "elevation"));
    const std::vector<std::tuple<std::string, std::uint64_t, double>> expected = {
        {"buildRawTiles", 1, 45.0},
        {"buildTiles", 1, 45.0},
        {"finalizeTiles", 1, 5.0},
        {"finalize", 1, 5.0}};
    ASSERT_EQ(request->subtasks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(request->subtasks[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(request->subtasks[i].size, std::get<1>(expected[i]));
        EXPECT_EQ(request->subtasks[i].duration, std::get<2>(expected[i]));
        EXPECT_EQ(request->subtasks[i].params.at("data_folder").toString(), "elevation");
    }
    // The DEM's archive where the frame will keep it; what the steps hand on in the run's folder.
    EXPECT_EQ(filesOf(frameFolder() + "/elevation"),
              (std::set<std::string>{"elevation.zip", tokens.at("elevation")}));
    EXPECT_EQ(filesOf(runFolder("elevation")),
              (std::set<std::string>{"elevation-0.zip", "elevation.dat", "elevation.start",
                                     "tiles.grp"}));
    EXPECT_FALSE(runRequest("unknown", "elevation"));
}

TEST_F(DemJobRequests, DataFoldersOutsideTheJobsOwnAreRefused) {
    saveProject();
    ASSERT_TRUE(runRequest("", ""));
    const std::string refused[] = {"",
                                   "..",
                                   "../elevation",
                                   "/tmp",
                                   "elevation/..",
                                   "elevation.x",
                                   "depth_maps",
                                   "elevation.1/../.."};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        try {
            (void)runRequest("finalize", name);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data folder: " + name);
        }
    }
}

TEST_F(DemJobRequests, DamagedFilesAreRefusedWithTheirNames) {
    saveProject();
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "elevation"));
    const std::string folder = runFolder("elevation");
    // A tile index past the partition's groups.
    try {
        (void)runRequest("buildRawTiles", "elevation", 1);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't load tile keys: " + folder + "/tiles.grp");
    }
    std::ofstream(folder + "/elevation.dat", std::ios::binary | std::ios::trunc) << "short";
    try {
        (void)runRequest("buildRawTiles", "elevation", 0);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't load elevation data: " + folder + "/elevation.dat");
    }
}

// The raw archive is input like any other: a tile it lists outside the job's folder is never
// deleted; and a DEM without tiles is refused instead of installed.
TEST_F(DemJobRequests, FinalizeDeletesOnlyInsideItsFolderAndAnEmptyDemFails) {
    saveProject();
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "elevation"));
    const std::string folder = runFolder("elevation");
    const std::string outside = root / "keep.tif";
    std::ofstream(outside) << "precious";
    ElevationBuilder builder;
    ASSERT_TRUE(builder.readState(folder + "/elevation.dat"));
    auto hostile = builder.createElevation();
    hostile->addTile({0, 0, outside});
    ASSERT_TRUE(hostile->writeArchive(folder + "/elevation-0.zip", ProgressCallback()));
    auto empty = builder.createElevation();
    ASSERT_TRUE(
        empty->writeArchive(frameFolder() + "/elevation/elevation.zip", ProgressCallback()));
    try {
        (void)runRequest("finalizeTiles", "elevation");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty DEM");
    }
    // Finalize after a real DEM archive: the outside file stays.
    auto one = builder.createElevation();
    ASSERT_TRUE(one->writeArchive(frameFolder() + "/elevation/elevation.zip", ProgressCallback()));
    ASSERT_TRUE(runRequest("finalize", "elevation"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(savedFrame()->elevation());
    EXPECT_FALSE(fs::exists(folder));  // the run's files went once the frame was saved
}

// A request of an earlier run that comes once a later batch was given the same folder name:
// every step is refused before it reads or writes, but "finalize", which may have been run to
// its end by a node taken as lost, is done and changes nothing.
TEST_F(DemJobRequests, ARequestOfAnotherRunChangesNothing) {
    saveProject();
    ASSERT_TRUE(runRequest("", ""));
    const std::string earlier = tokens.at("elevation");
    fs::remove_all(frameFolder() + "/elevation");  // the earlier batch's folder went
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "elevation"));
    const testing::FileStates before = testing::filesBelow(root.path());
    const std::string later = tokens.at("elevation");
    tokens["elevation"] = earlier;
    for (const char* step : {"initialize", "buildRawTiles", "buildTiles", "finalizeTiles"}) {
        try {
            (void)runRequest(step, "elevation");
            ADD_FAILURE() << step << " of the earlier run was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Stale data folder: elevation/" + earlier) << step;
        }
    }
    EXPECT_TRUE(runRequest("finalize", "elevation"));
    EXPECT_TRUE(testing::filesBelow(root.path()) == before);
    EXPECT_FALSE(savedFrame()->elevation());
    tokens["elevation"] = later;
    EXPECT_TRUE(runRequest("buildRawTiles", "elevation"));
}

TEST_F(DemJobRequests, AWholeRunSavesTheFrameWithoutSubtasks) {
    saveProject();
    ASSERT_TRUE(runRequest("", "", 0, taskParams(false)));
    EXPECT_TRUE(request->subtasks.empty());
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->elevation());
    ASSERT_TRUE(frame->elevation()->load(ProgressCallback()));
    EXPECT_TRUE(contentOf(*frame->elevation()) == local());
}

// Numbers that are no numbers never reach the grid: the request is refused before a folder is
// made.
TEST_F(DemJobRequests, NanParametersAreRefusedBeforeAnyFolder) {
    saveProject();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const char*, Variant> cases[] = {
        {"resolution", Variant(nan)},
        {"region", Variant(std::vector<double>{0, 0, nan, 1})},
        {"nodata_value", Variant(nan)},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        ParamMap params = taskParams(true);
        params[key] = value;
        EXPECT_THROW((void)runRequest("", "", 0, params), task_parameter_error);
    }
    EXPECT_FALSE(fs::exists(frameFolder() + "/elevation"));
}

}  // namespace job_build_dem_test
}  // namespace orb
