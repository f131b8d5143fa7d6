#include "network/jobs/job_build_dense_cloud.h"

#include "dem/dem_components.h"
#include "dem/elevation.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/component_archive.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/report/chunk_info.h"
#include "formats/zip/zip_reader.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "network/jobs/depth_groups.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/elevation_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_registry.h"
#include "tiled/tiled_model.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

// The distributed dense cloud job end to end: a project of 24 analytically rendered views of a
// textured, tilted plane, placed at their true poses with tie points on the plane, built by a
// real dispatch server and real processing nodes on 127.0.0.1 (ports the system picks), its
// depth maps and dense points compared with those of the local task on the same saved project;
// and on that project the metadata the other distributed jobs record against their local tasks'.

namespace orb {
namespace job_build_dense_cloud_test {

using testing::eventually;
using testing::NodeThread;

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

struct Reference {
    CloudContent cloud;
    std::map<EntityKey, std::string> depth;
};

class DenseCloudJob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDenseCloudComponent();
        registerDemComponents();
        registerOrthoComponents();
        registerTiledModelComponent();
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
    // `tiePoints` false the frame has no tie points (the depth maps cannot be made). `widen`
    // stretches the region along x (with a high density, enough cells for several tiles).
    std::string saveProject(bool tiePoints = true, double widen = 1) {
        // Nothing is written over the photos or the project file of a project a document still
        // has open: the one opened before goes first.
        reopened.reset();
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
        region.size = {7 * widen, 5.5, 3};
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
            found = local_->emplace(storeDepth, localProducts(taskParams(false, storeDepth))).first;
        }
        return found->second;
    }

    // The local task's products with `params` on a copy of the project as saved now.
    Reference localProducts(const ParamMap& params) {
        ScratchDirectory copy;
        std::filesystem::copy(root.path(), copy.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->openProject(copy / "p.orx"));
        const auto frame = document->chunkByKey(0)->frameAt(0);
        TaskBuildDenseCloud task;
        task.loadParams(params);
        task.applyToFrame(frame, ProgressCallback());
        // Read back from the saved project, as the distributed products are.
        EXPECT_TRUE(frame->save(ProgressCallback()));
        auto saved = std::make_shared<Workspace>();
        EXPECT_TRUE(saved->openProject(copy / "p.orx"));
        const auto back = saved->chunkByKey(0)->frameAt(0);
        return {contentOf(back->denseCloud()), depthContentOf(*back)};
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

    // Waits for the batch's end (`status`, Completed or Aborted), then for its archiving and the
    // removal of its leftovers, which come after that status: once it returns, what is below the
    // root is what the batch leaves, and no sweep of it reaches a later copy of the project.
    void waitForTheEnd(const std::shared_ptr<Batch>& batch, int status) {
        ASSERT_TRUE(eventually(
            [&] { return batch->statusCode() == Completed || batch->statusCode() == Aborted; },
            120000));
        ASSERT_EQ(batch->statusCode(), status)
            << (batch->lastError() ? batch->lastError()->message : "");
        ASSERT_TRUE(eventually(
            [&] {
                const std::vector<std::shared_ptr<Batch>> finished = scheduler.finishedBatches();
                return std::find(finished.begin(), finished.end(), batch) != finished.end() &&
                       scheduler.pendingLeftoverSweeps() == 0;
            },
            60000));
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
        expectProducts(frame, storeDepth, local(storeDepth));
    }

    // The frame holds `reference`'s cloud and, with "store_depth", its depth maps in the one
    // data folder they were built in; else neither depth maps nor such a folder.
    void expectProducts(const std::shared_ptr<Frame>& frame, bool storeDepth,
                        const Reference& reference) {
        ASSERT_TRUE(frame->denseCloud());
        const CloudContent distributed = contentOf(frame->denseCloud());
        EXPECT_GT(reference.cloud.points.size(), 1000u);
        EXPECT_EQ(distributed.points.size(), reference.cloud.points.size());
        EXPECT_TRUE(distributed == reference.cloud);
        const std::map<EntityKey, std::string> depth = depthContentOf(*frame);
        if (storeDepth) {
            EXPECT_EQ(depth.size(), static_cast<std::size_t>(kRows * kColumns));
            EXPECT_TRUE(depth == reference.depth);
            ASSERT_TRUE(frame->depthMaps());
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
    NodeThread node(server.port(), root.path(), kSecret);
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
        nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
    }
    auto batch = submit(project, taskParams(true, true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame(), true);
}

// A node that goes away in the middle of an item of each parallel step (as one killed would,
// after its item has begun writing): the server hands the item to another node and the
// products are those of an undisturbed run.
class DenseCloudJobLosingANode : public DenseCloudJob,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(DenseCloudJobLosingANode, ItsItemRunsAgainElsewhere) {
    const std::string project = saveProject();
    local(false);
    startServer();
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        testing::HandNode c(server.port(), kSecret);
        ASSERT_TRUE(c.ok());
        for (int i = 0; i < 10 && !dropped; ++i) {
            std::shared_ptr<NetworkJobParams> request;
            ASSERT_TRUE(c.nextRun(request, 20000));
            if (request->subtaskName == GetParam()) {
                if (request->subtaskName != "buildDepthMaps") {
                    // Some of the item's files written, as when killed in the middle of it.
                    auto job = createNetworkJob(request, root.path());
                    ASSERT_TRUE(job && job->run(ProgressCallback()));
                }
                (void)c.progress(30.0);
                c.leave();
                dropped = true;
                return;
            }
            auto job = createNetworkJob(request, root.path());
            ASSERT_TRUE(job && job->run(ProgressCallback()));
            ASSERT_TRUE(c.finish(*request));
        }
    });
    auto batch = submit(project, taskParams(true));
    // The fake node's own receives bound its time, however slowly the items before its step run
    // (a sanitizer build under load); a failed assertion must not leave it joinable.
    fake.join();
    ASSERT_TRUE(dropped.load());
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame(), false);
}

INSTANTIATE_TEST_SUITE_P(EveryParallelStep, DenseCloudJobLosingANode,
                         ::testing::Values("buildDepthMaps", "filterDepthMaps", "buildDenseCloud"));

// A step that fails whatever node runs it ends the batch with its message once the retries
// are spent, and the frame keeps what it had.
TEST_F(DenseCloudJob, ADeterministicFailureEndsTheBatchWithItsMessage) {
    const std::string project = saveProject(false);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    testing::LogCapture quiet;
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Aborted; }, 60000));
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message, HasSubstr("Null point cloud"));
    EXPECT_FALSE(savedFrame()->denseCloud());
}

// Over a frame that holds an earlier build's depth maps, a build that does not reuse them makes
// its own at its own settings and reads only those at every step: the frame ends as the local
// task leaves it over the same frame, with its cloud and, with "store_depth", the new depth maps,
// else none; the earlier ones go from the project either way. The earlier maps are made at
// another downscale (a quarter of the pixels: another resolution, other cells), or at the run's
// own size and settings but all at one depth a unit beyond the plane (a cloud from them lies
// there).
TEST_F(DenseCloudJob, ABuildOverEarlierDepthMapsUsesOnlyItsOwn) {
    enum class Earlier { OtherDownscale, WrongDepth };
    struct Case {
        const char* name;
        Earlier earlier;
    };
    const Case kCases[] = {
        {"earlier depth maps and cloud at downscale 2", Earlier::OtherDownscale},
        {"earlier depth maps at a wrong depth", Earlier::WrongDepth},
    };
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    testing::LogCapture quiet;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string project = saveProject();
        {
            const auto frame = savedFrame();
            if (c.earlier == Earlier::OtherDownscale) {
                TaskBuildDenseCloud task;
                task.loadParams({{"downscale", Variant(2)}, {"store_depth", Variant(1)}});
                task.applyToFrame(frame, ProgressCallback());
            } else {
                testing::installConstantDepthMaps(*frame, static_cast<float>(kPlaneZ + 1));
            }
            ASSERT_TRUE(frame->save(ProgressCallback()));
        }
        const std::map<EntityKey, std::string> earlier = depthContentOf(*savedFrame());
        ASSERT_EQ(earlier.size(), static_cast<std::size_t>(kRows * kColumns));
        // The cloud is built before the depth maps are kept or dropped: one reference for both.
        const Reference reference = localProducts(taskParams(false, true));
        ASSERT_EQ(reference.depth.size(), earlier.size());
        ASSERT_FALSE(reference.depth == earlier);
        reopened.reset();
        ScratchDirectory prepared;
        std::filesystem::copy(root.path(), prepared.path(),
                              std::filesystem::copy_options::recursive);
        for (const bool storeDepth : {false, true}) {
            SCOPED_TRACE(storeDepth ? "store_depth" : "no store_depth");
            reopened.reset();
            std::filesystem::remove_all(root.path());
            std::filesystem::copy(prepared.path(), root.path(),
                                  std::filesystem::copy_options::recursive);
            auto batch = submit(project, taskParams(true, storeDepth));
            waitForTheEnd(batch, Completed);
            const auto frame = savedFrame();
            ASSERT_TRUE(frame->denseCloud());
            expectProducts(frame, storeDepth, reference);
            EXPECT_EQ(frame->denseCloud()->meta()->value("dense_cloud/depth_downscale"), "1");
        }
        reopened.reset();
        std::filesystem::remove_all(root.path());
        std::filesystem::create_directories(root.path());
    }
}

// The folders beside the frame's archive.
std::vector<std::string> foldersBeside(const Frame& frame) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directoryName(frame.path()))) {
        if (e.is_directory()) {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A build that reuses the frame's depth maps takes them only at the downscale it asks for, as the
// local task does: at theirs it gives the local task's cloud over the same frame, the depth maps
// kept; at another the batch ends with the local task's refusal, and the project is as it was.
TEST_F(DenseCloudJob, ReusedDepthMapsAreTakenOnlyAtTheirDownscale) {
    saveProject();
    {
        const auto frame = savedFrame();
        TaskBuildDenseCloud task;
        task.loadParams({{"downscale", Variant(2)}, {"store_depth", Variant(1)}});
        task.applyToFrame(frame, ProgressCallback());
        ASSERT_TRUE(frame->save(ProgressCallback()));
    }
    const auto earlier = savedFrame();
    const CloudContent earlierCloud = contentOf(earlier->denseCloud());
    const std::map<EntityKey, std::string> earlierDepth = depthContentOf(*earlier);
    ASSERT_EQ(earlierDepth.size(), static_cast<std::size_t>(kRows * kColumns));
    const std::vector<std::string> earlierFolders = foldersBeside(*earlier);
    reopened.reset();
    ScratchDirectory prepared;
    std::filesystem::copy(root.path(), prepared.path(), std::filesystem::copy_options::recursive);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    testing::LogCapture quiet;
    struct Case {
        int downscale;
        bool taken;
    };
    for (const Case c : {Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE("downscale " + std::to_string(c.downscale));
        reopened.reset();
        std::filesystem::remove_all(root.path());
        std::filesystem::copy(prepared.path(), root.path(),
                              std::filesystem::copy_options::recursive);
        ParamMap params = taskParams(false);
        params["downscale"] = Variant(c.downscale);
        params["reuse_depth"] = Variant(1);
        Reference reference;
        std::string refusal;
        try {
            reference = localProducts(params);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        ASSERT_EQ(refusal.empty(), c.taken) << refusal;
        params["network_distribute"] = Variant(1);
        auto batch = submit("p.orx", params);
        waitForTheEnd(batch, c.taken ? Completed : Aborted);
        const auto frame = savedFrame();
        ASSERT_TRUE(frame->denseCloud());
        EXPECT_TRUE(depthContentOf(*frame) == earlierDepth);
        if (c.taken) {
            EXPECT_GT(reference.cloud.points.size(), 500u);  // a quarter of the pixels
            EXPECT_TRUE(contentOf(frame->denseCloud()) == reference.cloud);
            EXPECT_EQ(frame->denseCloud()->meta()->value("dense_cloud/depth_downscale"), "2");
        } else {
            ASSERT_TRUE(batch->lastError());
            EXPECT_THAT(refusal, HasSubstr("built at downscale 2, not 1"));
            EXPECT_THAT(batch->lastError()->message, HasSubstr(refusal));
            EXPECT_TRUE(contentOf(frame->denseCloud()) == earlierCloud);
            EXPECT_EQ(foldersBeside(*frame), earlierFolders);
        }
    }
}

// The keys a frame's saved products record of the filtering their depth maps had: the current
// and the earlier key as the depth maps' archive holds them (read before anything takes the
// earlier as the current), then the cloud's; "-" for each key absent.
std::vector<std::string> filterKeysOf(const Frame& frame) {
    MetaData stored;
    if (const auto depth = frame.depthMaps()) {
        ZipReader zip;
        XMLDocument doc("depth_maps");
        EXPECT_TRUE(readComponentDocument(depth->archivePath(), "depth_maps", zip, doc));
        if (const auto meta = doc.root->findChild("meta")) {
            for (const auto& property : meta->children("property")) {
                stored.setValue(property->attribute("name"), property->attribute("value"));
            }
        }
    }
    const auto valueOf = [](const MetaData& meta, const char* key) {
        return meta.contains(key) ? meta.value(key) : std::string("-");
    };
    const auto cloud = frame.denseCloud();
    return {valueOf(stored, "depth/depth_filter_mode"), valueOf(stored, "depth/filter_mode"),
            valueOf(cloud ? *cloud->meta() : MetaData(), "dense_cloud/depth_filter_mode")};
}

// Every filter mode a build is given travels with what it makes, locally and on the nodes
// alike: the depth maps kept with "store_depth" record it as "depth/depth_filter_mode", the key
// the report, the workspace pane and the dialog read, and the cloud built from them as
// "dense_cloud/depth_filter_mode", which the model and the DEM hand on; as the saved project
// holds them.
TEST_F(DenseCloudJob, TheFilterModeTravelsWithTheDepthMapsAndTheCloud) {
    saveProject();
    ScratchDirectory prepared;
    std::filesystem::copy(root.path(), prepared.path(), std::filesystem::copy_options::recursive);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    testing::LogCapture quiet;
    for (const int mode : {0, 1, 2, 3}) {
        const std::string code = std::to_string(mode);
        SCOPED_TRACE("filter mode " + code);
        ParamMap params = taskParams(false, true);
        params["filter_mode"] = Variant(mode);
        {
            ScratchDirectory copy;
            std::filesystem::copy(prepared.path(), copy.path(),
                                  std::filesystem::copy_options::recursive);
            auto document = std::make_shared<Workspace>();
            ASSERT_TRUE(document->openProject(copy / "p.orx"));
            TaskBuildDenseCloud task;
            task.loadParams(params);
            task.applyToFrame(document->chunkByKey(0)->frameAt(0), ProgressCallback());
            ASSERT_TRUE(document->chunkByKey(0)->frameAt(0)->save(ProgressCallback()));
            auto saved = std::make_shared<Workspace>();
            ASSERT_TRUE(saved->openProject(copy / "p.orx"));
            EXPECT_EQ(filterKeysOf(*saved->chunkByKey(0)->frameAt(0)),
                      (std::vector<std::string>{code, "-", code}))
                << "the local task";
        }
        reopened.reset();
        std::filesystem::remove_all(root.path());
        std::filesystem::copy(prepared.path(), root.path(),
                              std::filesystem::copy_options::recursive);
        params["network_distribute"] = Variant(1);
        auto batch = submit("p.orx", params);
        waitForTheEnd(batch, Completed);
        EXPECT_EQ(filterKeysOf(*savedFrame()), (std::vector<std::string>{code, "-", code}))
            << "the network job";
    }
}

// The metadata each product of a build records (the depth maps kept with "store_depth", the
// cloud), the form of its value, the value when the build's parameters fix it, and the row of
// the chunk information that shows it (the window and the report alike) with what it shows.
enum class Form { Integer, Real, Seconds };
struct ProductKey {
    bool depthMaps;  // else the dense cloud
    const char* key;
    Form form;
    const char* value;    // null: any well-formed value
    const char* section;  // null: no row shows it
    const char* row;
    const char* shown;  // null: the duration's words
};
// Built at downscale 1, filter mode 1 and density 50, none of them the default.
const ProductKey kDenseCloudKeys[] = {
    {true, "depth/depth_downscale", Form::Integer, "1", "Depth Maps", "Quality", "Ultra High"},
    {true, "depth/depth_filter_mode", Form::Integer, "1", "Depth Maps", "Filtering mode",
     "Moderate"},
    {true, "depth/duration", Form::Seconds, nullptr, "Depth Maps", "Processing time", nullptr},
    {false, "dense_cloud/resolution", Form::Real, nullptr, nullptr, nullptr, nullptr},
    {false, "dense_cloud/density", Form::Real, "50", nullptr, nullptr, nullptr},
    {false, "dense_cloud/duration", Form::Seconds, nullptr, "Dense Point Cloud",
     "Dense cloud generation time", nullptr},
    {false, "depth/duration", Form::Seconds, nullptr, "Dense Point Cloud",
     "Depth maps generation time", nullptr},
    {false, "dense_cloud/depth_downscale", Form::Integer, "1", "Dense Point Cloud", "Quality",
     "Ultra High"},
    {false, "dense_cloud/depth_filter_mode", Form::Integer, "1", "Dense Point Cloud",
     "Depth filtering", "Moderate"},
};

// Whether `text` is a number of the form: a decimal integer, or a finite real (seconds never
// below 0), as the classic locale writes them.
bool wellFormed(Form form, const std::string& text) {
    if (text.empty() ||
        text.find_first_not_of(form == Form::Integer ? "-0123456789" : "-0123456789.e+") !=
            std::string::npos) {
        return false;
    }
    const double value = stringToDouble(text);
    return std::isfinite(value) && (form != Form::Seconds || value >= 0) &&
           (form != Form::Real || value > 0);
}

// The value of the row `row` in a parameter group of section `section`; null without one.
const std::string* infoRow(const std::vector<ChunkInfoItem>& items, const std::string& section,
                           const std::string& row) {
    for (const ChunkInfoItem& s : items) {
        if (s.name != section) {
            continue;
        }
        for (const ChunkInfoItem& group : s.children) {
            for (const ChunkInfoItem& item : group.children) {
                if (item.name == row) {
                    return &item.value;
                }
            }
        }
    }
    return nullptr;
}

// Every key of the table is written by the build on each road that runs it (the local task, the
// whole task on a node, the job split over the nodes), reaches the saved project with a value of
// its form, and the chunk information shows its row: a key written under one name and read
// under another fails here. The cloud's "depth/duration" is its depth maps' own, and its
// "dense_cloud/duration" the cloud stage's alone: the two stages' times, neither of them 0, add
// up within the whole build as the test times it (a cloud timed from the depth maps' start
// would hold the depth stage twice over).
TEST_F(DenseCloudJob, EveryRoadRecordsTheKeysItsProductsAreReadBy) {
    saveProject();
    ScratchDirectory prepared;
    std::filesystem::copy(root.path(), prepared.path(), std::filesystem::copy_options::recursive);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    testing::LogCapture quiet;
    enum class Road { LocalTask, WholeTaskOnANode, Distributed };
    const std::pair<Road, const char*> kRoads[] = {{Road::LocalTask, "the local task"},
                                                   {Road::WholeTaskOnANode, "the task on a node"},
                                                   {Road::Distributed, "the distributed job"}};
    for (const auto& [road, name] : kRoads) {
        SCOPED_TRACE(name);
        reopened.reset();
        std::filesystem::remove_all(root.path());
        std::filesystem::copy(prepared.path(), root.path(),
                              std::filesystem::copy_options::recursive);
        ParamMap params = taskParams(road == Road::Distributed, true);
        params["filter_mode"] = Variant(1);
        params["density"] = Variant(50.0f);
        double build = 0;  // seconds, around the whole build
        if (road == Road::LocalTask) {
            const auto frame = savedFrame();
            TaskBuildDenseCloud task;
            task.loadParams(params);
            const auto start = std::chrono::steady_clock::now();
            task.applyToFrame(frame, ProgressCallback());
            build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ASSERT_TRUE(frame->save(ProgressCallback()));
        } else {
            const auto start = std::chrono::steady_clock::now();
            waitForTheEnd(submit("p.orx", params), Completed);
            build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const auto frame = savedFrame();
        ASSERT_TRUE(frame->depthMaps());
        ASSERT_TRUE(frame->denseCloud());
        std::vector<ChunkInfoItem> items;
        collectChunkInfo(frame, items, ProgressCallback());
        for (const ProductKey& k : kDenseCloudKeys) {
            SCOPED_TRACE(std::string(k.depthMaps ? "depth maps " : "dense cloud ") + k.key);
            const MetaData& meta =
                k.depthMaps ? *frame->depthMaps()->meta() : *frame->denseCloud()->meta();
            if (!meta.contains(k.key)) {
                ADD_FAILURE() << "not recorded";
                continue;
            }
            const std::string value = meta.value(k.key);
            EXPECT_TRUE(wellFormed(k.form, value)) << value;
            if (k.value != nullptr) {
                EXPECT_EQ(value, k.value);
            }
            if (k.section != nullptr) {
                const std::string* shown = infoRow(items, k.section, k.row);
                ASSERT_TRUE(shown) << k.section << " / " << k.row;
                EXPECT_EQ(*shown,
                          k.shown ? std::string(k.shown) : durationText(stringToDouble(value)));
            }
        }
        EXPECT_EQ(frame->denseCloud()->meta()->value("depth/duration", "cloud"),
                  frame->depthMaps()->meta()->value("depth/duration", "maps"));
        const double depthStage =
            stringToDouble(frame->depthMaps()->meta()->value("depth/duration"));
        const double cloudStage =
            stringToDouble(frame->denseCloud()->meta()->value("dense_cloud/duration"));
        EXPECT_GT(depthStage, 0);
        EXPECT_GT(cloudStage, 0);
        EXPECT_LE(depthStage + cloudStage, build)
            << "depth maps " << depthStage << " s, cloud " << cloudStage << " s";
    }
}

// The processing time every distributed job records, as its local task does, in the metadata
// of what it makes (the tie points, the chunk for the alignment, the dense cloud, the DEM, the
// orthomosaic, the tiled model), and the row of the chunk information that shows it. A split job
// times a stage from a start it keeps in a file of its run's folder; the test moves that start
// back by `earlier` seconds, each stage by another figure.
enum class Product { TiePoints, Chunk, DenseCloud, Dem, Ortho, Tiled };
struct StageTime {
    Product product;
    const char* key;
    const char* section;
    const char* row;
    const char* start;  // the name of the file the job keeps the stage's start in
    double earlier;
};
struct JobKey {
    const char* task;
    ParamMap params;  // beside "network_distribute"
    std::vector<StageTime> times;
};
const JobKey kJobKeys[] = {
    {"MatchPhotos",
     {},
     {{Product::TiePoints, "match/duration", "Point Cloud", "Matching time", "match.start", 3661}}},
    {"AlignCameras",
     {},
     {{Product::Chunk, "align/duration", "Point Cloud", "Alignment time", "align.start", 61}}},
    {"BuildDenseCloud",
     {{"downscale", Variant(1)}},
     {{Product::DenseCloud, "depth/duration", "Dense Point Cloud", "Depth maps generation time",
       "depth.start", 7322},
      {Product::DenseCloud, "dense_cloud/duration", "Dense Point Cloud",
       "Dense cloud generation time", "cloud.start", 125}}},
    {"BuildDem",
     {},
     {{Product::Dem, "elevation/duration", "DEM", "Processing time", "elevation.start", 90061}}},
    {"BuildOrthomosaic",
     {{"ortho_surface", Variant(0)}},
     {{Product::Ortho, "orthomosaic/duration", "Orthomosaic", "Processing time",
       "orthomosaic.start", 183000}}},
    {"BuildTiledModel",
     {},
     {{Product::Tiled, "tiled_model/duration", "Tiled Model", "Processing time",
       "tiled_model.start", 1000}}},
};

// The metadata of the frame's product, as keys and values (none without the product).
std::map<std::string, std::string> productMeta(const Frame& frame, Product product) {
    std::shared_ptr<MetaData> meta;
    switch (product) {
        case Product::TiePoints:
            meta = frame.pointCloud() ? frame.pointCloud()->meta() : nullptr;
            break;
        case Product::Chunk:
            meta = frame.chunk() ? frame.chunk()->meta() : nullptr;
            break;
        case Product::DenseCloud:
            meta = frame.denseCloud() ? frame.denseCloud()->meta() : nullptr;
            break;
        case Product::Dem:
            meta = frame.elevation() ? frame.elevation()->meta() : nullptr;
            break;
        case Product::Ortho:
            meta = frame.orthomosaic() ? frame.orthomosaic()->meta() : nullptr;
            break;
        case Product::Tiled:
            meta = frame.tiledModel() ? frame.tiledModel()->meta : nullptr;
            break;
    }
    return meta ? std::map<std::string, std::string>(meta->begin(), meta->end())
                : std::map<std::string, std::string>();
}

// The files below `folder` whose name ends in ".start": a stage's start a job left behind.
std::vector<std::string> stageStartsBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".start") == 0) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

// Moves each stage start below `folder` that is not in `moved` back by the seconds of its
// stage in `times` (the file holds the job's stamp, decimal seconds since the epoch), and adds
// it to `moved`. A start that no stage of `times` names fails the test.
void moveStageStarts(const std::string& folder, const std::vector<StageTime>& times,
                     std::set<std::string>& moved) {
    for (const std::string& path : stageStartsBelow(folder)) {
        if (!moved.insert(path).second) {
            continue;
        }
        const std::string name = std::filesystem::path(path).filename().string();
        const auto stage = std::find_if(times.begin(), times.end(),
                                        [&](const StageTime& t) { return name == t.start; });
        if (stage == times.end()) {
            ADD_FAILURE() << "a stage start of no stage of the table: " << path;
            continue;
        }
        std::ifstream in(path);
        const std::string stamp((std::istreambuf_iterator<char>(in)), {});
        const double written = stringToDouble(stamp);
        ASSERT_GT(written, 0) << path << ": " << stamp;
        std::ofstream(path, std::ios::trunc) << doubleToString(written - stage->earlier);
    }
}

// Each job split over a node, on a copy of one project whose dense cloud and DEM the local tasks
// built (the mosaic on the DEM: the frame has no model), beside its local task on another copy:
// the job records each stage's time, the stage's start moved back by the test before any item
// after the one that wrote it, so that the time is the seconds the start was moved by and no
// more than the batch took beyond them; the chunk information shows it; the product carries every
// key the local task's does, with the same value but for the times; the starts are gone once the
// batch has ended. The items run on a node the test drives.
TEST_F(DenseCloudJob, EveryDistributedJobRecordsItsProcessingTime) {
    saveProject();
    {
        testing::LogCapture quiet;
        const auto frame = savedFrame();
        TaskBuildDenseCloud dense;
        dense.loadParams(taskParams(false));
        dense.applyToFrame(frame, ProgressCallback());
        TaskBuildDem dem;
        dem.applyToFrame(frame, ProgressCallback());
        ASSERT_TRUE(frame->save(ProgressCallback()));
        reopened.reset();
    }
    ScratchDirectory prepared;
    std::filesystem::copy(root.path(), prepared.path(), std::filesystem::copy_options::recursive);
    const auto restore = [&] {
        reopened.reset();
        std::filesystem::remove_all(root.path());
        std::filesystem::copy(prepared.path(), root.path(),
                              std::filesystem::copy_options::recursive);
    };
    startServer();
    testing::LogCapture quiet;
    for (const JobKey& k : kJobKeys) {
        SCOPED_TRACE(k.task);
        ParamMap params = k.params;
        params["network_distribute"] = Variant(0);
        restore();
        const std::shared_ptr<AbstractTask> task = createTask(k.task);
        ASSERT_TRUE(task);
        task->loadParams(params);
        const auto localFrame = savedFrame();
        if (task->scope() == ChunkScope) {
            task->applyToChunk(localFrame->chunk(), ProgressCallback());
        } else {
            task->applyToFrame(localFrame, ProgressCallback());
        }
        std::map<Product, std::map<std::string, std::string>> local;
        std::set<std::string> timeKeys;
        for (const StageTime& time : k.times) {
            local[time.product] = productMeta(*localFrame, time.product);
            EXPECT_EQ(local[time.product].count(time.key), 1u)
                << time.key << ": the local task records it";
            timeKeys.insert(time.key);
        }

        restore();
        params["network_distribute"] = Variant(1);
        NetworkTask t(k.task, params);
        if (task->scope() == ChunkScope) {
            t.chunks = {0};
        } else {
            t.frames = {{0, {0}}};
        }
        const auto submitted = std::chrono::steady_clock::now();
        const auto batch = scheduler.createBatch("p.orx", {t});
        batch->resume();
        const auto ended = [&] {
            const std::vector<std::shared_ptr<Batch>> finished = scheduler.finishedBatches();
            return std::find(finished.begin(), finished.end(), batch) != finished.end() &&
                   scheduler.pendingLeftoverSweeps() == 0;
        };
        {
            // The batch's items, its leftovers' removal among them, one after another; every
            // receive is bounded, and so is the whole.
            testing::HandNode hand(server.port(), kSecret);
            ASSERT_TRUE(hand.ok());
            std::set<std::string> moved;
            const auto deadline = submitted + std::chrono::minutes(3);
            while (!ended() && std::chrono::steady_clock::now() < deadline) {
                std::shared_ptr<NetworkJobParams> request;
                if (!hand.nextRun(request, 200)) {
                    continue;
                }
                moveStageStarts(root.path(), k.times, moved);
                const std::shared_ptr<NetworkJob> job = createNetworkJob(request, root.path());
                ASSERT_TRUE(job && job->run(ProgressCallback())) << request->subtaskName;
                ASSERT_TRUE(hand.finish(*request));
            }
            ASSERT_TRUE(ended()) << "the batch did not end";
            EXPECT_EQ(moved.size(), k.times.size());
        }
        const double span =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - submitted).count();
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
        EXPECT_THAT(stageStartsBelow(root.path()), ::testing::IsEmpty());
        const auto frame = savedFrame();
        std::vector<ChunkInfoItem> items;
        collectChunkInfo(frame, items, ProgressCallback());
        for (const auto& [product, localMeta] : local) {
            const std::map<std::string, std::string> meta = productMeta(*frame, product);
            for (const auto& [key, value] : localMeta) {
                SCOPED_TRACE(key);
                const auto found = meta.find(key);
                if (found == meta.end()) {
                    ADD_FAILURE() << "recorded by the local task only";
                } else if (timeKeys.count(key) == 0) {
                    EXPECT_EQ(found->second, value);
                }
            }
        }
        for (const StageTime& time : k.times) {
            SCOPED_TRACE(time.key);
            const std::map<std::string, std::string> meta = productMeta(*frame, time.product);
            const auto found = meta.find(time.key);
            if (found == meta.end()) {
                ADD_FAILURE() << "not recorded";
                continue;
            }
            EXPECT_TRUE(wellFormed(Form::Seconds, found->second)) << found->second;
            // The stamps are written to 15 digits: a few microseconds either way.
            const double seconds = stringToDouble(found->second);
            EXPECT_GE(seconds, time.earlier - 1e-3);
            EXPECT_LE(seconds, time.earlier + span + 1e-3);
            const std::string* shown = infoRow(items, time.section, time.row);
            ASSERT_TRUE(shown) << time.section << " / " << time.row;
            EXPECT_EQ(*shown, durationText(seconds));
        }
    }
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
    static ParamMap folder(const std::string& name, const std::string& cloud = "dense_cloud") {
        return {{"depth_maps_folder", Variant(name)}, {"dense_cloud_folder", Variant(cloud)}};
    }
    // The folder of the run whose steps carry `params`, inside the data folder named under `key`.
    std::string runFolderOf(const ParamMap& params, const char* key) {
        return directoryName(savedFrame()->path()) + "/" + params.at(key).toString() + "/" +
               params.at(kRunTokenKey).toString();
    }
    // Runs every step of the chain item by item from the first request on, as the server would
    // (each subtask's items in index order, the subtasks in the order reported); `before` runs
    // ahead of each item and may stop the chain by returning false. The steps' names in order.
    std::vector<std::string> runChain(
        const ParamMap& params,
        const std::function<bool(const SubtaskResult&, std::uint64_t)>& before = nullptr) {
        std::vector<std::string> names;
        std::vector<SubtaskResult> queue;
        EXPECT_TRUE(runRequest("", {}, 0, 0, params));
        queue = request->subtasks;
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const SubtaskResult step = queue[q];
            names.push_back(step.name);
            for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(step.size); ++i) {
                if (before && !before(step, i)) {
                    return names;
                }
                EXPECT_TRUE(runRequest(step.name, step.params, i, step.size, params)) << step.name;
                queue.insert(queue.end(), request->subtasks.begin(), request->subtasks.end());
            }
        }
        return names;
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
        for (const char* step : {"cleanup2", "cleanup1", "buildDepthMaps", "initializeDepthMaps",
                                 "filterDepthMaps", "buildDenseCloud", "finalizeDenseCloud"}) {
            try {
                (void)runRequest(step, folder(name));
                ADD_FAILURE() << step << " accepted \"" << name << "\"";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("Invalid data folder: ")) << name;
            }
        }
    }
    // The same for the dense-cloud folder, with a valid depth-map folder.
    std::filesystem::create_directories(frameFolder + "/dense_cloud");
    for (const std::string& name : {std::string(""), std::string(".."),
                                    std::string("../dense_cloud"), std::string("/tmp/dense_cloud"),
                                    std::string("dense_cloud.1x"), std::string("depth_maps")}) {
        for (const char* step : {"cleanup1", "cleanup2", "filterDepthMaps", "buildDenseCloud"}) {
            try {
                (void)runRequest(step, folder("depth_maps", name));
                ADD_FAILURE() << step << " accepted \"" << name << "\"";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("Invalid data folder: ")) << name;
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps"));
    EXPECT_FALSE(runRequest("unknownStep", folder("depth_maps")));
    EXPECT_FALSE(runRequest("Cleanup1", folder("depth_maps")));
}

// A damaged group file fails the items that read it with the file's name.
TEST_F(DenseCloudJobRequests, ADamagedGroupFileIsRefused) {
    saveProject();
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap chain = request->subtasks.at(0).params;
    const std::string groups = runFolderOf(chain, "depth_maps_folder") + "/depth.grp";
    std::vector<DepthMapGroup> written = {{{0, {RectifiedPair{}}}}};
    ASSERT_TRUE(saveDepthGroups(written, groups));
    std::filesystem::resize_file(groups, std::filesystem::file_size(groups) - 3);
    for (const char* step : {"buildDepthMaps", "finalizeDepthMaps"}) {
        try {
            (void)runRequest(step, chain);
            ADD_FAILURE() << step;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Can't load work items: " + groups)) << step;
        }
    }
    // A group file that cannot be written fails the step instead of reporting success.
    std::filesystem::remove(groups);
    std::filesystem::create_directories(groups + "/in_the_way");
    try {
        (void)runRequest("initializeDepthMaps", chain);
        ADD_FAILURE() << "an unwritten partition was reported as done";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Can't save work items: "));
    }
}

// A cleanup stopped between the answer to its removal of the regions file and the removal itself
// goes on after another node did the cleanup again, a second batch replaced the cloud (its save
// freeing the first batch's folder name) and a third, given that name, wrote its own regions
// file: the late removal reaches the first run's file only, and the third batch ends with its
// cloud.
TEST_F(DenseCloudJobRequests, ARemovalThatGoesOnLateNeverReachesALaterBatchsFile) {
    saveProject();
    testing::LogCapture quiet;
    ParamMap first = taskParams(true);
    first["store_depth"] = Variant(1);
    ParamMap cleanup;
    (void)runChain(first, [&](const SubtaskResult& step, std::uint64_t) {
        cleanup = step.params;
        return step.name != "cleanup2";
    });
    ASSERT_TRUE(savedFrame()->denseCloud());
    ParamMap reuse = taskParams(true);
    reuse["reuse_depth"] = Variant(1);
    const std::string cloudFolder = directoryName(savedFrame()->path()) + "/dense_cloud";
    std::vector<SubtaskResult> rest;  // the third batch's steps after its plan
    testing::FileStates written;
    testing::LateAnswer gate("regions.dat", [&] {
        EXPECT_TRUE(runRequest("cleanup2", cleanup, 0, 1, first));  // done again elsewhere
        (void)runChain(reuse);
        (void)runChain(reuse, [&](const SubtaskResult& step, std::uint64_t) {
            return step.name != "filterDepthMaps";
        });
        rest = request->subtasks;  // what its "initializeDenseCloud" reported
        written = testing::filesBelow(cloudFolder);
    });
    {
        const FileChangeGateScope scope(&gate);
        EXPECT_TRUE(runRequest("cleanup2", cleanup, 0, 1, first));
    }
    ASSERT_TRUE(gate.answered());
    ASSERT_FALSE(rest.empty());
    ASSERT_EQ(rest[0].params.at("dense_cloud_folder").toString(), "dense_cloud");
    EXPECT_TRUE(testing::filesBelow(cloudFolder) == written)
        << "the late removal reached the later batch";
    for (const SubtaskResult& step : rest) {
        for (std::int64_t i = 0; i < step.size; ++i) {
            EXPECT_TRUE(runRequest(step.name, step.params, std::uint64_t(i),
                                   std::uint64_t(step.size), reuse))
                << step.name;
        }
    }
    ASSERT_TRUE(savedFrame()->denseCloud());
    EXPECT_EQ(directoryName(savedFrame()->denseCloud()->archivePath()), cloudFolder);
}

// Every regular file below `folder` with its bytes (folders' times change with what is made and
// removed in them; the files are what a project is).
std::map<std::string, std::string> fileBytesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// A last step whose join fails (its file cannot be made) fails naming it, and the project is as
// it was: the depth maps done before it never reached the frame, with or without
// "store_depth"; once the batch's leftovers go, every file below the root is the one it was.
TEST_F(DenseCloudJobRequests, AJoinThatFailsLeavesTheProjectAsItWas) {
    for (const bool storeDepth : {false, true}) {
        SCOPED_TRACE(storeDepth ? "store_depth" : "no store_depth");
        saveProject();
        const std::map<std::string, std::string> before = fileBytesBelow(root.path());
        testing::LogCapture quiet;
        ParamMap last;
        (void)runChain(taskParams(true, storeDepth), [&](const SubtaskResult& step, std::uint64_t) {
            last = step.params;
            return step.name != "finalizeDenseCloud";
        });
        ASSERT_EQ(last.count("dense_cloud_folder"), 1u);
        const std::string frameFolder = directoryName(savedFrame()->path());
        ASSERT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps/data0.zip"));
        EXPECT_FALSE(savedFrame()->depthMaps());
        // Where the joined cloud goes, a folder: the join cannot make its file.
        std::filesystem::create_directories(
            frameFolder + "/" + last.at("dense_cloud_folder").toString() + "/dense_cloud.oc3");
        try {
            (void)runRequest("finalizeDenseCloud", last, 0, 1, taskParams(true, storeDepth));
            ADD_FAILURE() << "the join was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("/dense_cloud.oc3"));
        }
        EXPECT_FALSE(savedFrame()->depthMaps());
        EXPECT_FALSE(savedFrame()->denseCloud());
        ASSERT_TRUE(runRequest(kRemoveLeftoversStep, {}, 0, 1));
        EXPECT_TRUE(fileBytesBelow(root.path()) == before);
        std::filesystem::remove_all(root.path());
        std::filesystem::create_directories(root.path());
    }
}

// A request of an earlier run that comes once a later batch was given the same folder names:
// every step is refused before it reads or writes, and the cleanups, which may have been run to
// their end by a node taken as lost, are done and change nothing (the later run's depth maps,
// which wait in its folder until its cloud is in, stay).
TEST_F(DenseCloudJobRequests, ARequestOfAnotherRunChangesNothing) {
    saveProject();
    testing::LogCapture quiet;
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap earlier = request->subtasks.at(0).params;
    const std::string frameFolder = directoryName(savedFrame()->path());
    std::filesystem::remove_all(frameFolder + "/depth_maps");  // the earlier batch's folders went
    std::filesystem::remove_all(frameFolder + "/dense_cloud");
    ParamMap later;
    (void)runChain(taskParams(true), [&](const SubtaskResult& step, std::uint64_t) {
        later = step.params;
        return step.name != "initializeDenseCloud";  // the later run's depth maps are done
    });
    ASSERT_EQ(later.at("depth_maps_folder").toString(), "depth_maps");
    ASSERT_EQ(later.at("dense_cloud_folder").toString(), "dense_cloud");
    ASSERT_FALSE(savedFrame()->depthMaps()) << "the frame changes only with the cloud";
    ASSERT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps/data0.zip"));
    const testing::FileStates before = testing::filesBelow(root.path());
    ParamMap stale = later;
    stale[kRunTokenKey] = earlier.at(kRunTokenKey);
    for (const char* step :
         {"initializeDepthMaps", "buildDepthMaps", "finalizeDepthMaps", "initializeDenseCloud",
          "filterDepthMaps", "buildDenseCloud", "finalizeDenseCloud"}) {
        try {
            (void)runRequest(step, stale);
            ADD_FAILURE() << step << " of the earlier run was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Stale data folder: dense_cloud/" +
                                            earlier.at(kRunTokenKey).toString()))
                << step;
        }
    }
    EXPECT_TRUE(runRequest("cleanup1", stale));
    EXPECT_TRUE(runRequest("cleanup2", stale));
    EXPECT_TRUE(testing::filesBelow(root.path()) == before);
    EXPECT_TRUE(runRequest("initializeDenseCloud", later));
}

// The chain run item by item, every step of the dense-cloud phase twice (as when its node went
// away after its work but before it reported): each rerun finds what it needs and the cloud is
// the local task's; the cleanups leave neither depth maps nor any intermediate file.
TEST_F(DenseCloudJobRequests, EveryCloudStepRunsAgainToTheSameCloud) {
    saveProject();
    const Reference& reference = local(false);
    testing::LogCapture log;
    std::map<std::string, ParamMap> reported;
    const auto names = runChain(taskParams(true), [&](const SubtaskResult& step, std::uint64_t i) {
        reported[step.name] = step.params;
        const bool cloudStep = step.name == "initializeDenseCloud" ||
                               step.name == "filterDepthMaps" || step.name == "buildDenseCloud" ||
                               step.name == "finalizeDenseCloud";
        if (cloudStep) {
            EXPECT_TRUE(runRequest(step.name, step.params, i, step.size));  // the lost first run
        }
        return true;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"initializeDepthMaps", "buildDepthMaps",
                                               "finalizeDepthMaps", "initializeDenseCloud",
                                               "filterDepthMaps", "buildDenseCloud",
                                               "finalizeDenseCloud", "cleanup1", "cleanup2"}));
    EXPECT_THAT(log.out(), HasSubstr("scheduled 2 depth filtering groups"));
    EXPECT_THAT(log.out(), HasSubstr("scheduled 1 dense cloud regions"));
    EXPECT_GT(reported.at("buildDenseCloud").at("resolution").toDouble(), 0);
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->denseCloud());
    EXPECT_TRUE(contentOf(frame->denseCloud()) == reference.cloud);
    EXPECT_FALSE(frame->depthMaps());
    EXPECT_TRUE(dataFolders(*frame).empty());
    // The cloud's own files stay in its folder; nothing else does.
    std::vector<std::string> left;
    const std::string cloudFolder = directoryName(frame->path()) + "/dense_cloud";
    for (const auto& e : std::filesystem::directory_iterator(cloudFolder)) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dense_cloud.oc3", "dense_cloud.zip"}));
    const auto meta = frame->denseCloud()->meta();
    EXPECT_EQ(meta->value("dense_cloud/depth_downscale"), "1");
    // The cleanups run again: nothing left to do, nothing fails.
    const ParamMap params = reported.at("cleanup1");
    ASSERT_TRUE(runRequest("cleanup2", params));
}

// What runs stopped on the way leave, among folders of other kinds and names: one stopped after
// its cloud and depth maps ("store_depth") were installed, before its cleanups (the folders the
// frame now keeps, with the partitions in them), and a later one stopped after its depth maps
// (folders the frame does not name, the project as it was). The server's removal of leftovers
// takes exactly the job's files, and the first request of the next server's first batch does
// the same before its own folders are made.
TEST_F(DenseCloudJobRequests, LeftoversOfAStoppedRunGoAndWhatTheFrameKeepsStays) {
    for (const bool atFirstRequest : {false, true}) {
        SCOPED_TRACE(atFirstRequest ? "first request" : "removal step");
        saveProject();
        std::string token;
        const auto names =
            runChain(taskParams(true, true), [&](const SubtaskResult& step, std::uint64_t) {
                token = step.params.at(kRunTokenKey).toString();
                return step.name != "cleanup1";  // stopped: the batch was aborted
            });
        ASSERT_EQ(names.back(), "cleanup1");
        const std::string frameFolder = directoryName(savedFrame()->path());
        ASSERT_TRUE(savedFrame()->depthMaps());
        ASSERT_TRUE(savedFrame()->denseCloud());
        const std::string depthRun = frameFolder + "/depth_maps/" + token;
        ASSERT_TRUE(std::filesystem::exists(depthRun + "/depth.grp"));
        const std::string cloudRun = frameFolder + "/dense_cloud/" + token;
        ASSERT_TRUE(std::filesystem::exists(cloudRun + "/regions.dat"));
        const testing::FileStates kept = testing::filesBelow(frameFolder + "/depth_maps");
        const auto later =
            runChain(taskParams(true, true), [&](const SubtaskResult& step, std::uint64_t) {
                return step.name != "initializeDenseCloud";
            });
        ASSERT_EQ(later.back(), "initializeDenseCloud");
        ASSERT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps.1/data0.zip"));
        ASSERT_TRUE(std::filesystem::is_directory(frameFolder + "/dense_cloud.1"));
        EXPECT_TRUE(testing::filesBelow(frameFolder + "/depth_maps") == kept);
        // Where an older version kept its partition, beside the blocks.
        std::ofstream(frameFolder + "/depth_maps/depth.grp") << "old";
        // Decoys and other leftovers around them.
        ScratchDirectory outside;
        std::filesystem::create_directories(outside / "kept");
        std::filesystem::create_directory_symlink(outside / "kept", frameFolder + "/dense_cloud.2");
        std::filesystem::create_directories(frameFolder + "/point_cloud.tmp.3");
        std::ofstream(frameFolder + "/point_cloud.tmp.3/matches.dat") << "x";
        std::filesystem::create_directories(frameFolder + "/depth_maps_old");
        std::filesystem::create_directories(frameFolder + "/elevation.4");
        std::ofstream(frameFolder + "/elevation.4/.initializing") << "";
        const int held = ::open((frameFolder + "/elevation.4/.initializing").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a first step at work there
        std::filesystem::create_directories(frameFolder + "/orthomosaic");
        std::ofstream(frameFolder + "/orthomosaic/.initializing") << "";  // a dead first step's
        const std::string chunkFolder = directoryName(frameFolder);
        std::filesystem::create_directories(chunkFolder + "/align.tmp");

        testing::LogCapture log;
        if (atFirstRequest) {
            request = std::make_shared<NetworkJobParams>();
            request->path = "p.orx";
            request->chunk = 0;
            request->frame = 0;
            request->taskName = "BuildDenseCloud";
            request->taskParams = taskParams(true);
            request->removeLeftovers = true;
            ASSERT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback()));
            // The freed names are the new run's.
            EXPECT_EQ(request->subtasks.at(0).params.at("dense_cloud_folder").toString(),
                      "dense_cloud.1");
            EXPECT_EQ(request->subtasks.at(0).params.at("depth_maps_folder").toString(),
                      "depth_maps.1");
        } else {
            ASSERT_TRUE(runRequest(kRemoveLeftoversStep, {}, 0, 1));
            EXPECT_TRUE(request->subtasks.empty());
        }
        ::close(held);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(frameFolder)) {
            if (e.is_directory()) {
                left.push_back(e.path().filename().string());
            }
        }
        std::sort(left.begin(), left.end());
        // The frame's own component folders (its tie points and thumbnails) stay too.
        std::vector<std::string> expected = {"dense_cloud",    "dense_cloud.2", "depth_maps",
                                             "depth_maps_old", "elevation.4",   "point_cloud",
                                             "thumbnails"};
        if (atFirstRequest) {
            expected = {"dense_cloud", "dense_cloud.1", "dense_cloud.2",
                        "depth_maps",  "depth_maps.1",  "depth_maps_old",
                        "elevation.4", "point_cloud",   "thumbnails"};
        }
        EXPECT_EQ(left, expected);
        EXPECT_FALSE(std::filesystem::exists(depthRun));
        EXPECT_FALSE(std::filesystem::exists(cloudRun));
        EXPECT_FALSE(std::filesystem::exists(frameFolder + "/depth_maps/depth.grp"));
        EXPECT_TRUE(std::filesystem::exists(outside / "kept"));
        EXPECT_TRUE(std::filesystem::exists(chunkFolder + "/align.tmp"));  // another level's
        // The depth maps the frame keeps are whole.
        const auto frame = savedFrame();
        ASSERT_TRUE(frame->depthMaps());
        EXPECT_EQ(depthContentOf(*frame).size(), static_cast<std::size_t>(kRows * kColumns));
        EXPECT_THAT(log.out(),
                    HasSubstr("removed leftover folder " + frameFolder + "/dense_cloud.1"));
        EXPECT_THAT(log.out(),
                    HasSubstr("removed leftover folder " + frameFolder + "/depth_maps.1"));
        EXPECT_THAT(log.out(),
                    HasSubstr("removed 2 leftover files from " + frameFolder + "/depth_maps"));

        // A chunk's target (a task given chunks) takes the chunk's folders and its frames'.
        std::filesystem::create_directories(frameFolder + "/point_cloud.tmp.9");
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->taskName = "AlignCameras";
        request->subtaskName = kRemoveLeftoversStep;
        request->subtaskSize = 1;
        ASSERT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback()));
        EXPECT_FALSE(std::filesystem::exists(chunkFolder + "/align.tmp"));
        EXPECT_FALSE(std::filesystem::exists(frameFolder + "/point_cloud.tmp.9"));
        EXPECT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps_old"));
        EXPECT_TRUE(savedFrame()->depthMaps());
        std::filesystem::remove_all(root.path());
        std::filesystem::create_directories(root.path());
    }
}

// A removal for a project that is gone has nothing to do, and says so.
TEST_F(DenseCloudJobRequests, RemovingTheLeftoversOfAMissingProjectSucceeds) {
    testing::LogCapture log;
    EXPECT_TRUE(runRequest(kRemoveLeftoversStep, {}, 0, 1));
    EXPECT_THAT(log.out(), HasSubstr("no leftovers removed: Can't open project"));
}

// A working volume of several tiles: the regions built on separate items and joined node by node
// give the local task's cloud (every camera sees every tile here, so the local task's per-tile
// filtering uses the same neighbours). The local task runs on one thread and the job on all, so
// that a result hanging on the order in which threads finish (sums, merges) shows here.
TEST_F(DenseCloudJobRequests, SeveralRegionsJoinToTheLocalCloud) {
    saveProject(true, 3);
    ParamMap local = taskParams(false);
    local["density"] = Variant(100000.0);
    ParamMap distributed = taskParams(true);
    distributed["density"] = Variant(100000.0);
    testing::LogCapture log;
    ScratchDirectory copy;
    std::filesystem::copy(root.path(), copy.path(), std::filesystem::copy_options::recursive);
    CloudContent reference;
    {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->openProject(copy / "p.orx"));
        const auto frame = document->chunkByKey(0)->frameAt(0);
        TaskBuildDenseCloud task;
        task.loadParams(local);
        struct OneThread {
            int threads = omp_get_max_threads();
            OneThread() { omp_set_num_threads(1); }
            ~OneThread() { omp_set_num_threads(threads); }
        };
        {
            const OneThread one;
            task.applyToFrame(frame, ProgressCallback());
        }
        ASSERT_TRUE(frame->save(ProgressCallback()));
        auto saved = std::make_shared<Workspace>();
        ASSERT_TRUE(saved->openProject(copy / "p.orx"));
        reference = contentOf(saved->chunkByKey(0)->frameAt(0)->denseCloud());
    }
    std::uint64_t regions = 0;
    runChain(distributed, [&](const SubtaskResult& step, std::uint64_t) {
        if (step.name == "buildDenseCloud") {
            regions = step.size;
        }
        return true;
    });
    EXPECT_GE(regions, 2u);
    EXPECT_GT(reference.points.size(), 1000u);
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->denseCloud());
    const CloudContent joined = contentOf(frame->denseCloud());
    EXPECT_EQ(joined.points.size(), reference.points.size());
    EXPECT_TRUE(joined == reference);
}

// What a work item finds in the folder was written by another node: damaged or crafted files
// fail the item that reads them, with the file's name, and change nothing in the frame.
TEST_F(DenseCloudJobRequests, DamagedOrHostileWorkItemResultsAreRefused) {
    saveProject();
    testing::LogCapture quiet;
    ParamMap cloudStep;
    runChain(taskParams(true), [&](const SubtaskResult& step, std::uint64_t) {
        cloudStep = step.params;
        return step.name != "finalizeDenseCloud";  // stop with every region file written
    });
    const std::string folder = runFolderOf(cloudStep, "dense_cloud_folder");
    const auto expectRefused = [&](const char* step, std::uint64_t index, const ParamMap& params,
                                   const std::string& message) {
        try {
            (void)runRequest(step, params, index);
            ADD_FAILURE() << step << " accepted: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << step;
        }
    };
    const auto damage = [](const std::string& path, std::uintmax_t keep) {
        std::filesystem::resize_file(path, keep);
    };
    const auto saved = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto restore = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // A region file cut short: the join refuses it.
    const std::string points = folder + "/points0.oc3";
    const std::string pointBytes = saved(points);
    damage(points, pointBytes.size() / 2);
    expectRefused("finalizeDenseCloud", 0, cloudStep, "Can't load dense cloud: " + points);
    restore(points, pointBytes);
    // Partition files cut short or stating more than they hold.
    for (const char* name : {"volumes.dat", "regions.dat"}) {
        const std::string path = folder + "/" + name;
        const std::string bytes = saved(path);
        damage(path, bytes.size() - 7);
        expectRefused("buildDenseCloud", 0, cloudStep, path);
        std::string more = bytes;
        more[3] = char(0x7f);  // a count of about two thousand million records
        restore(path, more);
        expectRefused("buildDenseCloud", 0, cloudStep, path);
        restore(path, bytes);
    }
    // A region whose size is not a number never reaches the grid.
    {
        const std::string path = folder + "/regions.dat";
        const std::string bytes = saved(path);
        std::string nan = bytes;
        const double value = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(nan.data() + 4 + 12 * 8, &value, 8);
        restore(path, nan);
        expectRefused("buildDenseCloud", 0, cloudStep, "Can't load regions: " + path);
        restore(path, bytes);
    }
    // A filtered depth map that is not an image; a colour map missing.
    const std::string depth = folder + "/depth0.exr";
    const std::string depthBytes = saved(depth);
    restore(depth, "not an image");
    expectRefused("buildDenseCloud", 0, cloudStep, "Can't load depth map: " + depth);
    restore(depth, depthBytes);
    std::filesystem::rename(folder + "/color0.png", folder + "/color0.moved");
    expectRefused("buildDenseCloud", 0, cloudStep, "Can't load color maps: " + folder);
    std::filesystem::rename(folder + "/color0.moved", folder + "/color0.png");
    // Items past the partition and resolutions that are not positive numbers.
    expectRefused("buildDenseCloud", 5, cloudStep, "Invalid work item: 5");
    expectRefused("filterDepthMaps", 2, cloudStep, "Invalid work item: 2");
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        ParamMap params = cloudStep;
        params["resolution"] = Variant(bad);
        expectRefused("buildDenseCloud", 0, params, "Invalid resolution");
    }
    EXPECT_FALSE(savedFrame()->denseCloud());
    // Restored, the same files give the cloud.
    ASSERT_TRUE(runRequest("finalizeDenseCloud", cloudStep));
    EXPECT_TRUE(savedFrame()->denseCloud());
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
