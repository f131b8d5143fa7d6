#include "network/jobs/job_build_dense_cloud.h"

#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/depth_groups.h"
#include "network/jobs/network_jobs.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

// The distributed dense cloud job end to end: a project of 24 analytically rendered views of a
// textured, tilted plane, placed at their true poses with tie points on the plane, built by a
// real dispatch server and real processing nodes on 127.0.0.1 (ports the system picks), its
// depth maps and dense points compared with those of the local task on the same saved project.

namespace orb {
namespace job_build_dense_cloud_test {

using ::testing::HasSubstr;

const std::string kSecret = "dense secret";
// 24 cameras: two depth-map groups of 12.
constexpr int kColumns = 6;
constexpr int kRows = 4;
constexpr double kSpacing = 0.6;
constexpr double kPlaneZ = 10;

// The content of a dense cloud: its root cube and, level by level, every point (position
// restored in its cube, normal, colour, class byte), sorted; equal only for the same points
// bit for bit, whatever the nodes' order in the file.
using PointContent = std::tuple<int, std::array<double, 3>, std::array<int, 7>>;
struct CloudContent {
    std::array<double, 6> root{};
    int levels = 0;
    std::vector<PointContent> points;
    bool operator==(const CloudContent&) const = default;
};

CloudContent contentOf(const std::shared_ptr<DenseCloud>& cloud) {
    CloudContent out;
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    out.levels = index.levels;
    for (int i = 0; i < 3; ++i) {
        out.root[i] = index.rootOrigin[i];
        out.root[3 + i] = index.rootSize[i];
    }
    DenseTree::NodeData node;
    for (int depth = 0; depth < index.levels; ++depth) {
        for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, depth)) {
            reader.readNode(c, node);
            for (std::uint64_t i = 0; i < node.count; ++i) {
                const DenseTree::Point& p = node.points[i];
                const vector3<double> at = DenseTree::pointPosition(c, p);
                out.points.emplace_back(
                    depth, std::array<double, 3>{at.x, at.y, at.z},
                    std::array<int, 7>{p.normal[0], p.normal[1], p.normal[2], p.colour[0],
                                       p.colour[1], p.colour[2], p.classByte});
            }
        }
    }
    std::sort(out.points.begin(), out.points.end());
    return out;
}

// The depth maps of a frame, key by key, as their stored bytes.
std::map<EntityKey, std::string> depthContentOf(const Frame& frame) {
    std::map<EntityKey, std::string> out;
    const auto depth = frame.depthMaps();
    if (!depth) {
        return out;
    }
    for (const EntityKey key : depth->items()) {
        const typed_image<float> image = depth->depthMap(key)->image();
        std::string bytes = std::to_string(image.width) + "x" + std::to_string(image.height);
        for (std::size_t y = 0; y < image.height; ++y) {
            for (std::size_t x = 0; x < image.width; ++x) {
                const float v = image.at(x, y, 0);
                bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        out[key] = std::move(bytes);
    }
    return out;
}

bool eventually(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A processing node on a thread of its own, serving until stopped.
class NodeThread {
  public:
    NodeThread(int port, const std::string& root) {
        client.setSecret(kSecret);
        if (client.connect("127.0.0.1:" + std::to_string(port), 5841)) {
            thread = std::thread([this, root] { client.processRequests(root); });
        }
    }
    ~NodeThread() {
        client.requestStop();
        if (thread.joinable()) {
            thread.join();
        }
        client.disconnect();
    }
    DispatchClient client;
    std::thread thread;
};

struct Reference {
    CloudContent cloud;
    std::map<EntityKey, std::string> depth;
};

class DenseCloudJob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDenseCloudComponent();
        installProjectXmlStorage();
        registerNetworkJobs();
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
    }

    static ParamMap taskParams(bool distribute, bool storeDepth = false) {
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"downscale", Variant(1)},
                {"store_depth", Variant(storeDepth ? 1 : 0)}};
    }

    // The scene saved as "p.orx" in the test's root folder, its photos beside it; with
    // `tiePoints` false the frame has no tie points (the depth maps cannot be made).
    std::string saveProject(bool tiePoints = true) {
        std::vector<vector3<double>> centres;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                centres.push_back({c * kSpacing, r * kSpacing, 0});
            }
        }
        testing::SyntheticStereoScene scene(centres, 96, 72, 100, kPlaneZ, 0.05, -0.03);
        EXPECT_TRUE(scene.writePhotos(root.path()));
        if (tiePoints) {
            std::vector<vector3<float>> points;
            for (double y = -3; y <= 5; y += 0.25) {
                for (double x = -4; x <= 7; x += 0.25) {
                    points.emplace_back(static_cast<float>(x), static_cast<float>(y),
                                        static_cast<float>(kPlaneZ + 0.05 * x - 0.03 * y));
                }
            }
            scene.addTiePoints(points);
        }
        Region region;
        region.center = {1.5, 0.9, kPlaneZ + 0.05 * 1.5 - 0.03 * 0.9};
        region.size = {7, 5.5, 3};
        scene.chunk->setRegion(region);
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(scene.chunk));
        EXPECT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
        return "p.orx";
    }

    // The local task's products on the saved project (made once per depth option).
    const Reference& local(bool storeDepth) {
        if (local_ == nullptr) {
            local_ = new std::map<bool, Reference>;
        }
        auto found = local_->find(storeDepth);
        if (found == local_->end()) {
            ScratchDirectory copy;
            std::filesystem::copy(root.path(), copy.path(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
            auto document = std::make_shared<Workspace>();
            EXPECT_TRUE(document->openProject(copy / "p.orx"));
            const auto frame = document->chunkByKey(0)->frameAt(0);
            TaskBuildDenseCloud task;
            task.loadParams(taskParams(false, storeDepth));
            task.applyToFrame(frame, ProgressCallback());
            // Read back from the saved project, as the distributed products are.
            EXPECT_TRUE(frame->save(ProgressCallback()));
            auto saved = std::make_shared<Workspace>();
            EXPECT_TRUE(saved->openProject(copy / "p.orx"));
            const auto back = saved->chunkByKey(0)->frameAt(0);
            Reference reference{contentOf(back->denseCloud()), depthContentOf(*back)};
            found = local_->emplace(storeDepth, std::move(reference)).first;
        }
        return found->second;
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
        NetworkTask t("BuildDenseCloud", params);
        t.frames = {{0, {0}}};
        auto batch = scheduler.createBatch(project, {t});
        batch->resume();
        return batch;
    }

    void TearDown() override { server.stop(); }

    std::vector<std::string> dataFolders(const Frame& frame) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(directoryName(frame.path()))) {
            if (e.path().filename().string().rfind(kDepthMapsFolderName, 0) == 0 &&
                e.is_directory()) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    void expectLocalProducts(const std::shared_ptr<Frame>& frame, bool storeDepth) {
        ASSERT_TRUE(frame->denseCloud());
        const Reference& reference = local(storeDepth);
        const CloudContent distributed = contentOf(frame->denseCloud());
        EXPECT_GT(reference.cloud.points.size(), 1000u);
        EXPECT_EQ(distributed.points.size(), reference.cloud.points.size());
        EXPECT_TRUE(distributed == reference.cloud);
        const std::map<EntityKey, std::string> depth = depthContentOf(*frame);
        if (storeDepth) {
            EXPECT_EQ(depth.size(), static_cast<std::size_t>(kRows * kColumns));
            EXPECT_TRUE(depth == reference.depth);
            EXPECT_EQ(frame->depthMaps()->meta()->value("depth/depth_downscale"), "1");
            EXPECT_EQ(dataFolders(*frame).size(), 1u);  // the blocks of the stored depth maps
        } else {
            EXPECT_TRUE(depth.empty());
            EXPECT_TRUE(dataFolders(*frame).empty());
        }
    }

    static std::map<bool, Reference>* local_;
    ScratchDirectory root;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

std::map<bool, Reference>* DenseCloudJob::local_ = nullptr;

TEST_F(DenseCloudJob, OneNodeGivesTheLocalDenseCloud) {
    const std::string project = saveProject();
    local(false);
    startServer();
    NodeThread node(server.port(), root.path());
    testing::LogCapture log;
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    EXPECT_THAT(log.out(), HasSubstr("scheduled 2 depth map groups"));
    expectLocalProducts(savedFrame(), false);
}

TEST_F(DenseCloudJob, ThreeNodesGiveTheLocalDepthMapsAndDenseCloud) {
    const std::string project = saveProject();
    local(true);
    startServer();
    std::vector<std::unique_ptr<NodeThread>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path()));
    }
    auto batch = submit(project, taskParams(true, true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame(), true);
}

// A node that goes away in the middle of a depth-map item (as one killed would): the server
// hands the item to another node and the products are those of an undisturbed run.
TEST_F(DenseCloudJob, AnItemOfANodeThatDisconnectsRunsAgainElsewhere) {
    const std::string project = saveProject();
    local(false);
    startServer();
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        JsonClient c;
        c.setSecret(kSecret);
        ASSERT_TRUE(c.connect("127.0.0.1:" + std::to_string(server.port()), 5841));
        Json::Value p(Json::objectValue);
        p["version"] = "";
        ASSERT_TRUE(c.send(makeRequest("register", p, 1)));
        ASSERT_FALSE(c.receive(5000).isNull());
        for (int i = 0; i < 10 && !dropped; ++i) {
            const Json::Value run = c.receive(20000);
            auto request = std::make_shared<NetworkJobParams>();
            ASSERT_TRUE(DispatchClient::parseRunRequest(run["params"], *request));
            if (request->subtaskName == "buildDepthMaps") {
                Json::Value progress(Json::objectValue);
                progress["method"] = "progress";
                progress["params"] = 30.0;
                (void)c.send(progress);
                c.disconnect();
                dropped = true;
                return;
            }
            auto job = createNetworkJob(request, root.path());
            ASSERT_TRUE(job && job->run(ProgressCallback()));
            ASSERT_TRUE(c.send(DispatchClient::finishedMessage(*request)));
        }
    });
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return dropped.load(); }, 60000));
    fake.join();
    NodeThread a(server.port(), root.path());
    NodeThread b(server.port(), root.path());
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame(), false);
}

// A step that fails whatever node runs it ends the batch with its message once the retries
// are spent, and the frame keeps what it had.
TEST_F(DenseCloudJob, ADeterministicFailureEndsTheBatchWithItsMessage) {
    const std::string project = saveProject(false);
    startServer();
    NodeThread node(server.port(), root.path());
    testing::LogCapture quiet;
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Aborted; }, 60000));
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message, HasSubstr("Null point cloud"));
    EXPECT_FALSE(savedFrame()->denseCloud());
}

// Direct runs of the job on one request, without a server.
class DenseCloudJobRequests : public DenseCloudJob {
  protected:
    bool runRequest(const std::string& subtask, const ParamMap& subtaskParams,
                    std::uint64_t index = 0, std::uint64_t size = 1,
                    const ParamMap& params = taskParams(true)) {
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = "BuildDenseCloud";
        request->taskParams = params;
        request->subtaskName = subtask;
        request->subtaskParams = subtaskParams;
        request->subtaskIndex = index;
        request->subtaskSize = size;
        return createNetworkJob(request, root.path())->run(ProgressCallback());
    }
    static ParamMap folder(const std::string& name) {
        return {{"depth_maps_folder", Variant(name)}};
    }
    std::shared_ptr<NetworkJobParams> request;
};

TEST_F(DenseCloudJobRequests, EveryBatchGetsAFolderOfItsOwn) {
    saveProject();
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].name, "initializeDepthMaps");
    EXPECT_EQ(request->subtasks[0].params.at("depth_maps_folder").toString(), "depth_maps");
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    EXPECT_EQ(request->subtasks[0].params.at("depth_maps_folder").toString(), "depth_maps.1");
    // Reusing the stored depth maps needs no folder.
    ASSERT_TRUE(runRequest("", {}, 0, 0,
                           {{"network_distribute", Variant(1)}, {"reuse_depth", Variant(1)}}));
    EXPECT_EQ(request->subtasks[0].name, "initializeDenseCloud");
    EXPECT_EQ(request->subtasks[0].params.at("depth_maps_folder").toString(), "");
}

// Folder names that are not one of the job's own, inside the frame's folder, are refused
// before any file is read, written or deleted.
TEST_F(DenseCloudJobRequests, FolderNamesOutsideTheJobAreRefused) {
    saveProject();
    const std::string outside = root / "depth_maps_outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/keep.txt") << "keep";
    const std::string frameFolder = directoryName(savedFrame()->path());
    std::filesystem::create_directories(frameFolder + "/depth_maps");
    for (const std::string& name :
         {std::string(""), std::string(".."), std::string("../depth_maps"),
          std::string("depth_maps/../.."), std::string("/tmp/depth_maps"),
          std::string("depth_maps.x"), std::string("depth_maps_outside"), std::string("other")}) {
        for (const char* step : {"cleanup", "buildDepthMaps", "initializeDepthMaps"}) {
            try {
                (void)runRequest(step, folder(name));
                ADD_FAILURE() << step << " accepted \"" << name << "\"";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("Invalid data folder: ")) << name;
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps"));
    EXPECT_FALSE(runRequest("unknownStep", folder("depth_maps")));
}

// A damaged group file fails the items that read it with the file's name.
TEST_F(DenseCloudJobRequests, ADamagedGroupFileIsRefused) {
    saveProject();
    const std::string frameFolder = directoryName(savedFrame()->path());
    std::filesystem::create_directories(frameFolder + "/depth_maps");
    const std::string groups = frameFolder + "/depth_maps/depth.grp";
    std::vector<DepthMapGroup> written = {{{0, {RectifiedPair{}}}}};
    ASSERT_TRUE(saveDepthGroups(written, groups));
    std::filesystem::resize_file(groups, std::filesystem::file_size(groups) - 3);
    for (const char* step : {"buildDepthMaps", "finalizeDepthMaps"}) {
        try {
            (void)runRequest(step, folder("depth_maps"));
            ADD_FAILURE() << step;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Can't load work items: ")) << step;
            EXPECT_THAT(e.what(), HasSubstr("depth.grp")) << step;
        }
    }
    // A group file that cannot be written fails the step instead of reporting success.
    std::filesystem::remove_all(frameFolder + "/depth_maps");
    try {
        (void)runRequest("initializeDepthMaps", folder("depth_maps"));
        ADD_FAILURE() << "an unwritten partition was reported as done";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Can't save work items: "));
    }
}

// The chain run item by item, the cloud step and the cleanup twice (as when their node went away
// after saving the frame but before it reported): the second cloud run still finds the depth
// maps and gives the same cloud, and the cleanup leaves neither depth maps nor folder.
TEST_F(DenseCloudJobRequests, TheCloudStepRunsAgainAfterItsFrameWasSaved) {
    saveProject();
    testing::LogCapture quiet;
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap step = request->subtasks.at(0).params;
    ASSERT_TRUE(runRequest("initializeDepthMaps", step));
    ASSERT_EQ(request->subtasks.size(), 2u);
    EXPECT_EQ(request->subtasks[0].name, "buildDepthMaps");
    EXPECT_EQ(request->subtasks[0].size, 2);
    EXPECT_EQ(request->subtasks[0].duration, 65.0);
    EXPECT_EQ(request->subtasks[1].name, "finalizeDepthMaps");
    for (std::uint64_t g = 0; g < 2; ++g) {
        ASSERT_TRUE(runRequest("buildDepthMaps", step, g, 2));
    }
    ASSERT_TRUE(runRequest("finalizeDepthMaps", step));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].name, "initializeDenseCloud");
    ASSERT_TRUE(runRequest("initializeDenseCloud", step));
    const CloudContent first = contentOf(savedFrame()->denseCloud());
    ASSERT_TRUE(runRequest("initializeDenseCloud", step));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].name, "cleanup");
    const auto frame = savedFrame();
    EXPECT_TRUE(contentOf(frame->denseCloud()) == first);
    ASSERT_TRUE(runRequest("cleanup", step));
    EXPECT_FALSE(savedFrame()->depthMaps());
    EXPECT_TRUE(dataFolders(*savedFrame()).empty());
    ASSERT_TRUE(runRequest("cleanup", step));  // run again: nothing left to do
}

// A group's result of several blocks is saved with every depth map, not as an empty block.
TEST(DepthMapsAsOneBlock, KeepsTheDepthMapsOfEveryBlock) {
    ScratchDirectory dir;
    auto depth = std::make_shared<DepthMaps>();
    for (int b = 0; b < 2; ++b) {
        DepthMapsBlock block;
        for (int k = 0; k < 2; ++k) {
            typed_image<float> image(4, 3, 1);
            image.at(1, 1, 0) = static_cast<float>(10 * b + k + 1);
            auto map = std::make_shared<DepthMap>();
            map->setImage(image);
            block.setDepthMap(static_cast<EntityKey>(2 * b + k), map);
        }
        const std::string path = dir / ("data" + std::to_string(b) + ".zip");
        ASSERT_TRUE(block.save(path, ProgressCallback()));
        depth->addBlock(path);
    }
    ASSERT_EQ(depth->blocks().size(), 2u);
    const auto one = depthMapsAsOneBlock(depth);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->keys(), (KeySet{0, 1, 2, 3}));
    EXPECT_EQ(one->depthMap(3)->image().at(1, 1, 0), 12.0f);
    // Saved and read back as a block of its own, it still holds all four.
    ASSERT_TRUE(one->save(dir / "merged.zip", ProgressCallback()));
    DepthMapsBlock back(dir / "merged.zip");
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_EQ(back.keys(), (KeySet{0, 1, 2, 3}));
    // No result at all: an empty block, still saved under its group number.
    EXPECT_TRUE(depthMapsAsOneBlock(nullptr)->keys().empty());
}

}  // namespace job_build_dense_cloud_test
}  // namespace orb
