#include "network/jobs/job_build_tiled_model.h"

#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tiled/testing/terrain_scene.h"
#include "tiled/tiled_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

// The distributed tiled model job end to end: a saved project of a textured terrain model seen
// by nine photos, its tiled model built by a real dispatch server and real processing nodes on
// 127.0.0.1, byte for byte the tile file of the local task on the same project; and the job's
// requests one at a time, with damaged and hostile work-item files.

namespace orb {
namespace job_build_tiled_model_test {

using testing::eventually;
using testing::NodeThread;
using testing::TerrainScene;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kSecret = "tiled model secret";

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The product by content: the tile file's bytes, the transform and the metadata but for the
// build's duration (a clock reading).
struct TiledContent {
    std::string tiles;
    Matrix4x4 transform;
    std::map<std::string, std::string> meta;
    bool operator==(const TiledContent& o) const {
        return tiles == o.tiles && meta == o.meta &&
               std::equal(std::begin(transform.m), std::end(transform.m),
                          std::begin(o.transform.m));
    }
};

TiledContent contentOf(const TiledModel& model) {
    TiledContent c;
    EXPECT_EQ(model.tiles.size(), 1u);
    if (!model.tiles.empty()) {
        c.tiles = bytesOf(model.tiles[0]);
    }
    c.transform = model.transform;
    for (const auto& [key, value] : *model.meta) {
        if (key != kTiledMetaDuration) {
            c.meta[key] = value;
        }
    }
    return c;
}

class TiledModelJob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerTiledModelComponent();
        installProjectXmlStorage();
        registerNetworkJobs();
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
    }

    // The terrain's model at 64-pixel tiles of 0.08 units a pixel: two levels.
    static ParamMap taskParams(bool distribute) {
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"source_data", Variant(1)},
                {"tile_size", Variant(64)},
                {"pixel_size", Variant(0.08)},
                {"face_size", Variant(20.0)}};
    }

    // The scene saved as a project "p.orx" in `folder`, its photos beside it.
    static void saveProject(const std::string& folder) {
        TerrainScene scene(folder, 0.25);
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->insertChunk(scene.chunk));
        ASSERT_TRUE(document->saveAll(folder + "/p.orx", ProgressCallback()));
    }

    // The local task's tiled model of the same project, the reference of the distributed runs.
    static const TiledContent& local() {
        if (local_ == nullptr) {
            ScratchDirectory dir;
            saveProject(dir.path());
            TaskBuildTiledModel task;
            task.loadParams(taskParams(false));
            auto document = std::make_shared<Workspace>();
            EXPECT_TRUE(document->openProject(dir / "p.orx"));
            auto frame = document->chunkByKey(0)->frameAt(0);
            testing::LogCapture quiet;
            task.applyToFrame(frame, ProgressCallback());
            local_ = new TiledContent(contentOf(*frame->tiledModel()));
        }
        return *local_;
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

    std::shared_ptr<Batch> submit(const ParamMap& params) {
        NetworkTask t("BuildTiledModel", params);
        t.frames = {{0, {0}}};
        auto batch = scheduler.createBatch("p.orx", {t});
        batch->resume();
        return batch;
    }

    void TearDown() override { server.stop(); }

    static std::set<std::string> filesOf(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    void expectLocalProducts(const std::shared_ptr<Frame>& frame) {
        ASSERT_TRUE(frame->tiledModel());
        ASSERT_TRUE(frame->tiledModel()->load(ProgressCallback()));
        const TiledContent distributed = contentOf(*frame->tiledModel());
        EXPECT_GT(distributed.tiles.size(), 16u);
        EXPECT_NE(distributed.tiles.find("TIMG"), std::string::npos) << "no texture in the tiles";
        EXPECT_EQ(distributed.tiles.size(), local().tiles.size());
        EXPECT_TRUE(distributed == local());
        EXPECT_EQ(filesOf(directoryName(frame->tiledModel()->archivePath())),
                  (std::set<std::string>{"tiled_model.zip", "tiled_model.tls"}));
    }

    static TiledContent* local_;
    ScratchDirectory root;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

TiledContent* TiledModelJob::local_ = nullptr;

TEST_F(TiledModelJob, OneAndThreeNodesGiveTheLocalTiles) {
    saveProject(root.path());
    startServer();
    testing::LogCapture quiet;
    for (const int count : {1, 3}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<NodeThread>> nodes;
        for (int i = 0; i < count; ++i) {
            nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
        }
        auto batch = submit(taskParams(true));
        ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 120000));
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
        expectLocalProducts(savedFrame());
    }
}

// A node that goes away in the middle of texturing a block: another node textures it again.
TEST_F(TiledModelJob, AnItemOfANodeThatDisconnectsRunsAgainElsewhere) {
    saveProject(root.path());
    startServer();
    testing::LogCapture quiet;
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        testing::HandNode c(server.port(), kSecret);
        ASSERT_TRUE(c.ok());
        for (int i = 0; i < 20 && !dropped; ++i) {
            std::shared_ptr<NetworkJobParams> request;
            ASSERT_TRUE(c.nextRun(request, 30000));
            if (request->subtaskName == "buildTextureBlock") {
                c.leave();
                dropped = true;
                return;
            }
            bool ran = false;
            try {
                auto job = createNetworkJob(request, root.path());
                ran = job && job->run(ProgressCallback());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            ASSERT_TRUE(ran);
            ASSERT_TRUE(c.finish(*request));
        }
    });
    auto batch = submit(taskParams(true));
    ASSERT_TRUE(eventually([&] { return dropped.load(); }, 60000));
    fake.join();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 120000));
    ASSERT_EQ(batch->statusCode(), Completed)
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

class TiledModelJobRequests : public TiledModelJob {
  protected:
    bool runRequest(const std::string& subtask, const std::string& folder, std::uint64_t index = 0,
                    const ParamMap& task = taskParams(true)) {
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = "BuildTiledModel";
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
    // The folder of the run the last first request made in data folder `name`.
    std::string runFolder(const std::string& name) {
        return frameFolder() + "/" + name + "/" + tokens.at(name);
    }
    std::map<std::string, std::string> tokens;  // the run token of each data folder's last run
    // Runs every item of the subtasks the last request reported, in order, until `stop` is
    // reported (not run).
    void runChain(const std::string& folder, const std::string& stop) {
        std::vector<SubtaskResult> pending = request->subtasks;
        while (!pending.empty()) {
            const SubtaskResult step = pending.front();
            pending.erase(pending.begin());
            if (step.name == stop) {
                return;
            }
            std::vector<SubtaskResult> added;
            for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(step.size); ++i) {
                ASSERT_TRUE(runRequest(step.name, folder, i)) << step.name << " " << i;
                added.insert(added.end(), request->subtasks.begin(), request->subtasks.end());
            }
            pending.insert(pending.begin(), added.begin(), added.end());
        }
    }
    std::string frameFolder() { return directoryName(savedFrame()->path()); }
    void expectError(const std::function<void()>& body, const std::string& text) {
        try {
            body();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    std::shared_ptr<NetworkJobParams> request;
};

TEST_F(TiledModelJobRequests, ThePlanItsFoldersAndRefusedNames) {
    saveProject(root.path());
    testing::LogCapture log;
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].name, "initialize");
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "tiled_model");
    ASSERT_TRUE(runRequest("", ""));
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "tiled_model.1");

    ASSERT_TRUE(runRequest("initialize", "tiled_model"));
    std::vector<std::tuple<std::string, std::uint64_t, double>> plan;
    for (const SubtaskResult& s : request->subtasks) {
        plan.emplace_back(s.name, s.size, s.duration);
        EXPECT_EQ(s.params.at("data_folder").toString(), "tiled_model");
    }
    // Nine photos: one downscale group; two levels of one block each.
    using Step = std::tuple<std::string, std::uint64_t, double>;
    EXPECT_EQ(plan, (std::vector<Step>{{"downscale", 1, 10.0},
                                       {"buildModelBlock", 2, 40.0},
                                       {"buildModelSelector", 1, 1.0},
                                       {"buildTextureBlock", 2, 40.0},
                                       {"finalize", 1, 9.0}}));
    EXPECT_THAT(log.out(), HasSubstr("selected 9 cameras"));
    EXPECT_THAT(log.out(), HasSubstr("block size: 64"));
    // What the steps hand on lies in the run's folder, nothing else in the data folder yet.
    const std::string folder = runFolder("tiled_model");
    EXPECT_EQ(filesOf(frameFolder() + "/tiled_model"),
              (std::set<std::string>{tokens.at("tiled_model")}));
    EXPECT_EQ(filesOf(folder), (std::set<std::string>{"tiled_model.dat", "tiled_model.start",
                                                      "downscale.grp", "blocks.dat"}));
    std::vector<TiledModelBlock> blocks;
    ASSERT_TRUE(JobBuildTiledModel::loadBlocks(blocks, folder + "/blocks.dat"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], (TiledModelBlock{0, 0, 0, 0, 1, 1, 1}));
    EXPECT_FALSE(runRequest("unknown", "tiled_model"));

    for (const std::string& name :
         {std::string(), std::string(".."), std::string("/tmp"), std::string("tiled_model/.."),
          std::string("orthomosaic"), std::string("tiled_model.1/../.."),
          std::string("tiled_model.x")}) {
        SCOPED_TRACE(name);
        expectError([&] { (void)runRequest("cleanup1", name); }, "Invalid data folder: " + name);
    }
    expectError([&] { (void)runRequest("downscale", "tiled_model", 1); },
                "Can't load camera keys: " + folder + "/downscale.grp");
    expectError([&] { (void)runRequest("buildModelBlock", "tiled_model", 2); },
                "Can't load block: " + folder + "/blocks.dat");
    expectError([&] { (void)runRequest("buildTextureBlock", "tiled_model", 2); },
                "Out of range group id");
    expectError([&] { (void)runRequest("finalize", "tiled_model"); },
                "Can't load model block: " + folder + "/block0.dat");
    // Blocks of a level the build has not, or reaching past their level's grid.
    const std::string blocksFile = folder + "/blocks.dat";
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks({{5, 0, 0, 0, 1, 1, 1}}, blocksFile));
    expectError([&] { (void)runRequest("buildModelBlock", "tiled_model", 0); },
                "Out of range level");
    expectError([&] { (void)runRequest("buildTextureBlock", "tiled_model", 0); },
                "Out of range level");
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks({{0, 0, 0, 0, 2, 1, 1}}, blocksFile));
    expectError([&] { (void)runRequest("buildModelBlock", "tiled_model", 0); },
                "Can't load block index: " + blocksFile);
    expectError([&] { (void)runRequest("buildModelSelector", "tiled_model"); },
                "Can't load block index: " + blocksFile);
    EXPECT_FALSE(savedFrame()->tiledModel());
}

// Work-item results that are damaged or crafted: each refused with the file's name, the frame
// without a tiled model; the item run again over them gives the local product.
TEST_F(TiledModelJobRequests, DamagedResultsAreRefusedWithTheFileName) {
    saveProject(root.path());
    testing::LogCapture quiet;
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "tiled_model"));
    runChain("tiled_model", "finalize");
    const std::string top = frameFolder() + "/tiled_model";
    const std::string folder = runFolder("tiled_model");
    const std::string block = folder + "/block1.dat";
    const std::string tex = folder + "/tex1.dat";
    const std::string goodBlock = bytesOf(block);
    const std::string goodTex = bytesOf(tex);
    ASSERT_GT(goodBlock.size(), 64u);
    auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
    struct Case {
        const char* what;
        std::string path;
        std::string bytes;
        std::string message;
    };
    std::string lengths = goodBlock;  // a stream length far past the file
    const std::uint64_t cells = *reinterpret_cast<const std::uint64_t*>(goodBlock.data());
    lengths.replace(8 + 48 * cells, 8, u64(1ull << 60));
    std::string garbled = goodBlock;  // stream bytes that are no tile
    for (std::size_t i = 8 + 56 * cells; i < garbled.size() && i < 8 + 56 * cells + 16; ++i) {
        garbled[i] = 'x';
    }
    const Case cases[] = {
        {"block cut short", block, goodBlock.substr(0, goodBlock.size() / 2),
         "Can't load model block: " + block},
        {"huge cell count", block, u64(1ull << 62) + goodBlock.substr(8),
         "Can't load model block: " + block},
        {"stream length past the file", block, lengths, "Can't load model block: " + block},
        {"stream bytes garbled", block, garbled, "Can't load model block: " + block},
        {"textures cut short", tex, goodTex.substr(0, goodTex.size() - 1),
         "Can't load texture block: " + tex},
        {"texture cell count not the block's", tex, u64(cells + 1) + goodTex.substr(8),
         "Can't load texture block: " + tex},
        {"huge texture count", tex, u64(cells) + std::string(4 * cells, '\xff'),
         "Can't load texture block: " + tex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(c.path, std::ios::binary | std::ios::trunc) << c.bytes;
        expectError([&] { (void)runRequest("finalize", "tiled_model"); }, c.message);
        EXPECT_FALSE(fs::exists(top + "/tiled_model.zip"));
        std::ofstream(block, std::ios::binary | std::ios::trunc) << goodBlock;
        std::ofstream(tex, std::ios::binary | std::ios::trunc) << goodTex;
    }
    // A block list that no longer covers the grid: the tile tables would not hold the tiles.
    std::vector<TiledModelBlock> blocks;
    ASSERT_TRUE(JobBuildTiledModel::loadBlocks(blocks, folder + "/blocks.dat"));
    std::vector<TiledModelBlock> fewer(blocks.begin(), blocks.end() - 1);
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks(fewer, folder + "/blocks.dat"));
    expectError([&] { (void)runRequest("finalize", "tiled_model"); },
                "Can't load block index: " + folder + "/blocks.dat");
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks(blocks, folder + "/blocks.dat"));
    // The files restored, the item run again gives the product.
    ASSERT_TRUE(runRequest("finalize", "tiled_model"));
    EXPECT_TRUE(fs::exists(top + "/tiled_model.zip"));
    fs::remove(top + "/tiled_model.zip");
    // A state file naming an image block outside the folder: cleanup deletes nothing there.
    const std::string victim = root / "keep.txt";
    std::ofstream(victim) << "mine";
    TiledModelBuilder hostile;
    ASSERT_TRUE(hostile.readState(folder + "/tiled_model.dat"));
    hostile.addBlockPath(victim);
    ASSERT_TRUE(hostile.writeState(folder + "/tiled_model.dat"));
    expectError([&] { (void)runRequest("cleanup1", "tiled_model"); },
                "Can't load tiled model data: " + folder + "/tiled_model.dat");
    EXPECT_TRUE(fs::exists(victim));
    std::ofstream(folder + "/tiled_model.dat", std::ios::binary | std::ios::trunc) << "short";
    expectError([&] { (void)runRequest("downscale", "tiled_model"); },
                "Can't load tiled model data: " + folder + "/tiled_model.dat");
    EXPECT_FALSE(savedFrame()->tiledModel());
    // apply before any archive: refused, nothing installed.
    expectError([&] { (void)runRequest("apply", "tiled_model"); },
                "Can't load tiled model: " + top + "/tiled_model.zip");
    EXPECT_FALSE(savedFrame()->tiledModel());
}

// Blocks of one cell each: every block's texturing takes its neighbours' cells from their own
// block files, and the tile file holds every tile of the local build (the meshes themselves
// differ: the builder meshes and decimates a block at a time, so cut smaller they are not the
// local ones byte for byte).
TEST_F(TiledModelJobRequests, SmallBlocksTakeTheirNeighboursFromOtherBlockFiles) {
    saveProject(root.path());
    testing::LogCapture log;
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "tiled_model"));
    const std::string top = frameFolder() + "/tiled_model";
    const std::string folder = runFolder("tiled_model");
    std::vector<TiledModelBlock> blocks;
    ASSERT_TRUE(JobBuildTiledModel::loadBlocks(blocks, folder + "/blocks.dat"));
    std::vector<TiledModelBlock> cells;
    for (const TiledModelBlock& b : blocks) {
        for (std::int32_t z = b.z0; z < b.z1; ++z) {
            for (std::int32_t y = b.y0; y < b.y1; ++y) {
                for (std::int32_t x = b.x0; x < b.x1; ++x) {
                    cells.push_back({b.level, x, y, z, x + 1, y + 1, z + 1});
                }
            }
        }
    }
    ASSERT_GE(cells.size(), 4u);
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks(cells, folder + "/blocks.dat"));
    ASSERT_TRUE(runRequest("downscale", "tiled_model", 0));
    for (std::uint64_t i = 0; i < cells.size(); ++i) {
        ASSERT_TRUE(runRequest("buildModelBlock", "tiled_model", i));
    }
    ASSERT_TRUE(runRequest("buildModelSelector", "tiled_model"));
    std::size_t withNeighbours = 0;
    for (std::uint64_t i = 0; i < cells.size(); ++i) {
        log.clear();
        ASSERT_TRUE(runRequest("buildTextureBlock", "tiled_model", i));
        withNeighbours += log.out().find("selected 0 blocks") == std::string::npos ? 1 : 0;
    }
    EXPECT_GE(withNeighbours, 4u);
    ASSERT_TRUE(runRequest("finalize", "tiled_model"));
    runChain("tiled_model", "");
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->tiledModel());
    ASSERT_TRUE(frame->tiledModel()->load(ProgressCallback()));
    const TiledContent distributed = contentOf(*frame->tiledModel());
    EXPECT_EQ(distributed.meta, local().meta);
    EXPECT_EQ(filesOf(top), (std::set<std::string>{"tiled_model.zip", "tiled_model.tls"}));
}

// A request of an earlier run that comes once a later batch was given the same folder name:
// every step is refused before it reads or writes, but the cleanups, which may have been run to
// their end by a node taken as lost, are done and change nothing.
TEST_F(TiledModelJobRequests, ARequestOfAnotherRunChangesNothing) {
    saveProject(root.path());
    testing::LogCapture quiet;
    ASSERT_TRUE(runRequest("", ""));
    const std::string earlier = tokens.at("tiled_model");
    fs::remove_all(frameFolder() + "/tiled_model");  // the earlier batch's folder went
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "tiled_model"));
    const testing::FileStates before = testing::filesBelow(root.path());
    const std::string later = tokens.at("tiled_model");
    tokens["tiled_model"] = earlier;
    for (const char* step : {"initialize", "downscale", "buildModelBlock", "buildModelSelector",
                             "buildTextureBlock", "finalize", "apply"}) {
        expectError([&] { (void)runRequest(step, "tiled_model"); },
                    "Stale data folder: tiled_model/" + earlier);
    }
    EXPECT_TRUE(runRequest("cleanup1", "tiled_model"));
    EXPECT_TRUE(runRequest("cleanup2", "tiled_model"));
    EXPECT_TRUE(testing::filesBelow(root.path()) == before);
    tokens["tiled_model"] = later;
    EXPECT_TRUE(runRequest("downscale", "tiled_model"));
}

TEST_F(TiledModelJobRequests, AWholeRunSavesTheFrameWithoutSubtasks) {
    saveProject(root.path());
    testing::LogCapture quiet;
    ASSERT_TRUE(runRequest("", "", 0, taskParams(false)));
    EXPECT_TRUE(request->subtasks.empty());
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->tiledModel());
    ASSERT_TRUE(frame->tiledModel()->load(ProgressCallback()));
    EXPECT_TRUE(contentOf(*frame->tiledModel()) == local());
}

}  // namespace job_build_tiled_model_test
}  // namespace orb
