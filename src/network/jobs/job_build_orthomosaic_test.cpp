/*
 * Builds an orthomosaic through the distributed job and compares what was saved with a reference
 * from the local task. The OrthomosaicJob fixture writes a synthetic project to a scratch
 * directory and has node threads work a batch off through a real server. OrthomosaicJobRequests
 * instead runs single requests in the test's own thread, carrying the data folder and run token
 * from step to step. Results are read from a project opened again from disk, so the tests see what
 * was saved, not what a node held in memory. Two tests without a fixture cover the camera grouping
 * and the group file's format.
 */
#include "network/jobs/job_build_orthomosaic.h"

#include "dem/dem_components.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "ortho/testing/dem_scene.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

// The distributed orthomosaic job end to end: a saved project of 21 aligned nadir photos of
// rolling textured ground over a DEM (two orthophoto groups), its orthomosaic built by a real
// dispatch server and real processing nodes on 127.0.0.1, pixel by pixel the orthomosaic of the
// local task on the same project; and the job's requests one at a time.

namespace orb {
namespace job_build_orthomosaic_test {

using testing::eventually;
using testing::NodeThread;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kSecret = "orthomosaic secret";
// One more than kOrthophotoGroupSize, the smallest count that gives two groups: ceil(21 / 20) = 2,
// holding 11 and 10 cameras.
constexpr int kCameras = 21;

// The mosaic by content: grid, pixels, masks and seamline partition.
struct MosaicContent {
    std::uint64_t width = 0, height = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    // Row by row with the channels interleaved: channel ch of pixel (col, r) is at (r * width +
    // col) * channels + ch. The mask and the partition hold one value a pixel in the same row
    // order.
    std::vector<float> pixels;
    std::vector<unsigned char> mask;
    std::vector<unsigned int> partition;
    bool operator==(const MosaicContent& o) const {
        // The bounds are compared exactly, as both runs must derive the grid from the same region
        // and resolution. The pixels come last, since they are the one part with a tolerance.
        return width == o.width && height == o.height && left == o.left && top == o.top &&
               right == o.right && bottom == o.bottom && mask == o.mask &&
               partition == o.partition && samePixels(o);
    }
    // Two runs of the local task itself differ in the last bits of a blended pixel (the sums
    // run on the worker pool), so pixels agree to a few units of the last place; which photo
    // supplies each pixel, and where the mosaic has data, agree exactly.
    bool samePixels(const MosaicContent& o) const {
        // Checked first so that the loop below can index both vectors by one counter.
        if (pixels.size() != o.pixels.size()) {
            return false;
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Written as a negated "<=" so that a NaN in either mosaic counts as a difference; a
            // plain ">" would be false for NaN and let it pass. The tolerance is absolute: just
            // above 1.0, neighbouring floats lie about 1.2e-7 apart, so 1e-6 spans some eight of
            // them.
            if (!(std::abs(pixels[i] - o.pixels[i]) <= 1e-6f)) {
                return false;
            }
        }
        return true;
    }
};

// Copies the whole mosaic into memory, so the result stays usable after the mosaic and its files
// are gone; local() depends on that.
MosaicContent contentOf(const Orthomosaic& mosaic) {
    MosaicContent c;
    c.width = mosaic.width();
    c.height = mosaic.height();
    c.left = mosaic.left;
    c.top = mosaic.top;
    c.right = mosaic.right;
    c.bottom = mosaic.bottom;
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<float> values(image);
    typed_image<unsigned int> keys;
    mosaic.readPartition(0, 0, mosaic.width(), mosaic.height(), keys);
    for (std::size_t r = 0; r < values.height; ++r) {
        for (std::size_t col = 0; col < values.width; ++col) {
            for (int ch = 0; ch < values.channels; ++ch) {
                c.pixels.push_back(values.at(col, r, ch));
            }
            c.mask.push_back(mask.at(col, r, 0));
            c.partition.push_back(keys.at(col, r, 0));
        }
    }
    return c;
}

// Shared by the server tests and, through OrthomosaicJobRequests, by those of single requests. The
// helpers that use ASSERT return void, and a failed ASSERT leaves just the helper: the calling
// test goes on with the failure recorded.
class OrthomosaicJob : public ::testing::Test {
  protected:
    // OrthomosaicJobRequests inherits this, so with both suites in one process the registrations
    // run twice and have to bear repetition.
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDemComponents();
        registerOrthoComponents();
        installProjectXmlStorage();
        registerNetworkJobs();
    }
    static void TearDownTestSuite() {
        delete local_;
        // Reset because the next suite that inherits this fixture asks local() again; a pointer
        // left set would make it read freed memory.
        local_ = nullptr;
    }

    // The DEM surface over 24 m x 16 m at 10 cm pixels.
    static ParamMap taskParams(bool distribute) {
        // The two modes differ in "network_distribute" alone, so a difference between their
        // mosaics comes from the distribution. The region spans 24 by 16 units, which at 0.1 a
        // pixel makes the 240 x 160 grid expectLocalProducts checks.
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"ortho_surface", Variant(0)},
                {"resolution", Variant(0.1)},
                {"hole_filling_depth", Variant(0)},
                {"region", Variant(std::vector<double>{-12, -8, 12, 8})}};
    }

    // The scene saved as a project "p.orx" in `folder`, its photos as TIFF files beside it.
    static void saveProject(const std::string& folder, int cameras = kCameras) {
        testing::DemScene scene{200, 150, 250};
        scene.heightAt = [](double x, double y) { return 0.8 * std::sin(x / 9) * std::cos(y / 7); };
        scene.setDem(240, 240, 0.25, -30, -30);
        for (int i = 0; i < cameras; ++i) {
            // Seven cameras a row, 3 apart in x from -9 to 9, the rows 5 apart in y; the integer
            // division i / 7 picks the row. Camera 20 stands at (9, 5, 51), so 21 cameras fill
            // three rows. A call with 3 cameras gives just the start of the first row.
            const vector3<double> centre{-9.0 + 3.0 * (i % 7), -5.0 + 5.0 * (i / 7),
                                         50.0 + 0.5 * (i % 3)};
            auto camera = scene.addNadirCamera(centre);
            std::ofstream out(folder + "/photo" + std::to_string(i) + ".tif", std::ios::binary);
            ASSERT_TRUE(writeImageF32(out, ImageFormat::TIFF, scene.drawPhoto(*camera), TagMap()));
            out.close();
            auto photo = Photo::create();
            photo->setPath(folder + "/photo" + std::to_string(i) + ".tif");
            camera->setPhoto(photo, 0);
        }
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->insertChunk(scene.chunk));
        ASSERT_TRUE(document->saveAll(folder + "/p.orx", ProgressCallback()));
    }

    // The local task's orthomosaic of the same project, the reference of the distributed runs.
    static const MosaicContent& local() {
        // Built on first use and kept for the rest of the suite, as one local build serves all
        // comparisons. EXPECT is used because ASSERT can't be used in a function that returns a
        // value.
        if (local_ == nullptr) {
            ScratchDirectory dir;
            saveProject(dir.path());
            TaskBuildOrthomosaic task;
            task.loadParams(taskParams(false));
            auto document = std::make_shared<Workspace>();
            EXPECT_TRUE(document->openProject(dir / "p.orx"));
            auto frame = document->chunkByKey(0)->frameAt(0);
            task.applyToFrame(frame, ProgressCallback());
            // The content is copied out here, before the scratch directory and the workspace end
            // with this block.
            local_ = new MosaicContent(contentOf(*frame->orthomosaic()));
        }
        return *local_;
    }

    std::shared_ptr<Frame> savedFrame() {
        // Each call opens the project anew and replaces the workspace of the call before, so a
        // frame from an earlier call should not be used after a later one.
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / "p.orx"));
        return reopened->chunkByKey(0)->frameAt(0);
    }
    // Held as a member so that the workspace outlives savedFrame() while the test works with the
    // returned frame.
    std::shared_ptr<Workspace> reopened;

    void startServer() {
        server.setSecret(kSecret);
        // Port 0 lets the system pick a free port, so tests running side by side don't collide;
        // the nodes ask server.port() for the real one.
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }

    std::shared_ptr<Batch> submit(const ParamMap& params) {
        NetworkTask t("BuildOrthomosaic", params);
        // Frame 0 of chunk 0, the frame savedFrame() opens. The batch names the project relative
        // to the root folder that the nodes are given.
        t.frames = {{0, {0}}};
        auto batch = scheduler.createBatch("p.orx", {t});
        batch->resume();
        return batch;
    }

    // Runs after a failed ASSERT too. The request tests never start the server, so stop() is also
    // called on one that was not started.
    void TearDown() override { server.stop(); }

    // Not recursive, and folders are listed with the files: a run folder left in a data folder
    // shows up under its token.
    static std::set<std::string> filesOf(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    void expectLocalProducts(const std::shared_ptr<Frame>& frame) {
        ASSERT_TRUE(frame->orthomosaic());
        ASSERT_TRUE(frame->orthomosaic()->load(ProgressCallback()));
        const MosaicContent distributed = contentOf(*frame->orthomosaic());
        EXPECT_EQ(distributed.width, 240u);
        EXPECT_EQ(distributed.height, 160u);
        EXPECT_TRUE(distributed == local());
        // The exact set matters. Two image blocks stand for the two orthophoto groups, the mosaic
        // fits one tile with its partition, and a run folder that "finalize" failed to delete
        // would appear as an extra name.
        EXPECT_EQ(filesOf(directoryName(frame->orthomosaic()->archivePath())),
                  (std::set<std::string>{"orthomosaic.zip", "images0.zip", "images1.zip",
                                         "tile-0-0.tif", "tile-0-0-p.tif"}));
    }

    static MosaicContent* local_;
    ScratchDirectory root;
    BatchScheduler scheduler;
    // Declared after the scheduler it points to, so it is destroyed before it.
    DispatchServer server{&scheduler};
};

MosaicContent* OrthomosaicJob::local_ = nullptr;

// The second turn works on the project the first one saved, whose frame already has a mosaic. The
// data folder's name may then differ, which is why expectLocalProducts finds it through the
// archive path.
TEST_F(OrthomosaicJob, OneAndThreeNodesGiveTheLocalOrthomosaic) {
    saveProject(root.path());
    startServer();
    for (const int count : {1, 3}) {
        SCOPED_TRACE(count);
        // Local to the turn, so the nodes of the first turn are gone before those of the second
        // start, and the count is the real number of workers.
        std::vector<std::unique_ptr<NodeThread>> nodes;
        for (int i = 0; i < count; ++i) {
            nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
        }
        auto batch = submit(taskParams(true));
        // Waits for any final state, not just success, so that a failed batch shows its error
        // message at once instead of running into the timeout.
        ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000));
        ASSERT_EQ(batch->statusCode(), Completed)
            << (batch->lastError() ? batch->lastError()->message : "");
        expectLocalProducts(savedFrame());
    }
}

// A node that goes away in the middle of rectifying a group: another node rectifies it again.
TEST_F(OrthomosaicJob, AnItemOfANodeThatDisconnectsRunsAgainElsewhere) {
    saveProject(root.path());
    startServer();
    // Atomic because the fake node's thread sets it while the test's thread polls it.
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        testing::HandNode c(server.port(), kSecret);
        ASSERT_TRUE(c.ok());
        for (int i = 0; i < 10 && !dropped; ++i) {
            std::shared_ptr<NetworkJobParams> request;
            ASSERT_TRUE(c.nextRun(request, 20000));
            // The steps before this one are really run below, since the server has no other node
            // yet and the batch would otherwise never reach the rectifying step.
            if (request->subtaskName == "rectifyImages") {
                // Leaves without running or finishing the item, so the server has to hand it out
                // again. The flag is set after leaving, so the real nodes start once this one has
                // gone.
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
    ASSERT_TRUE(eventually([&] { return dropped.load(); }, 30000));
    // Joined before the real nodes start, so the abandoned item is certain to have gone to the
    // fake node.
    fake.join();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000));
    ASSERT_EQ(batch->statusCode(), Completed)
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

// A step that fails alike everywhere (no camera sees the region) ends the batch with its text.
TEST_F(OrthomosaicJob, ADeterministicFailureEndsTheBatchWithItsMessage) {
    saveProject(root.path());
    startServer();
    NodeThread a(server.port(), root.path(), kSecret);
    ParamMap params = taskParams(true);
    // The cameras reach no further than x = 9, so this region begins 491 units beyond the nearest
    // one and no footprint meets it.
    params["region"] = Variant(std::vector<double>{500, 500, 510, 510});
    auto batch = submit(params);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000));
    EXPECT_EQ(batch->statusCode(), Aborted);
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message, HasSubstr("Empty camera list"));
    // The failed batch must not have put an unfinished mosaic into the saved frame.
    EXPECT_FALSE(savedFrame()->orthomosaic());
}

TEST(OrthophotoPartition, CamerasAreDealtOutInTurnUpToTenGroups) {
    struct Case {
        int count;
        std::size_t groups;
        std::size_t largest;
    };
    // The counts sit on both sides of each change. 20 cameras fill one group and 21 make two; 181
    // is the first count to give ten. From 201 on the cap of ten holds and the groups grow
    // instead: ceil(201 / 10) = 21.
    const Case cases[] = {{0, 0, 0},     {1, 1, 1},     {20, 1, 20},   {21, 2, 11},    {180, 9, 20},
                          {181, 10, 19}, {200, 10, 20}, {201, 10, 21}, {1000, 10, 100}};
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> all;
    for (int i = 0; i < 1000; ++i) {
        all.push_back(frame->cameraByKey(chunk->addCamera()->key));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<std::shared_ptr<Camera>> cameras(all.begin(), all.begin() + c.count);
        // Starts with a stale group, so the case of no cameras also shows that old contents are
        // dropped.
        std::vector<std::set<int>> groups{{42}};
        JobBuildOrthomosaic::partitionCameras(cameras, groups, kOrthophotoGroupSize);
        ASSERT_EQ(groups.size(), c.groups);
        std::size_t largest = 0;
        std::size_t total = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::size_t i = 0;
            for (const int key : groups[g]) {
                // Undoes the dealing: the i-th key of group g belongs to camera g + i * G. With 21
                // cameras in 2 groups, entry 2 of group 1 is camera 5. This relies on the set
                // iterating in ascending order and the cameras coming in ascending key order.
                EXPECT_EQ(key, static_cast<int>(all[g + i * groups.size()]->key));
                ++i;
            }
            largest = std::max(largest, groups[g].size());
            total += groups[g].size();
        }
        // With the positions checked above, a matching total shows that no camera is missing or
        // dealt twice.
        EXPECT_EQ(total, static_cast<std::size_t>(c.count));
        EXPECT_EQ(largest, c.largest);
    }
}

TEST(OrthophotoGroupFile, GroupsReadBackAndCraftedFilesAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "orthophoto.grp";
    ASSERT_TRUE(JobBuildOrthomosaic::writeOrthophotoGroups({{3, 1, 2}}, path));
    // 8 bytes of group count, 8 for the one offset, 4 for the element count and 3 * 4 for the keys
    // make 32.
    EXPECT_EQ(fs::file_size(path), 32u);
    // Filled beforehand to show that a read replaces the old contents instead of adding to them.
    std::set<int> group{99};
    ASSERT_TRUE(JobBuildOrthomosaic::readOrthophotoGroup(0, group, path));
    EXPECT_EQ(group, (std::set<int>{1, 2, 3}));
    EXPECT_FALSE(JobBuildOrthomosaic::readOrthophotoGroup(1, group, path));
    std::vector<std::set<int>> groups;
    // An empty group in the middle must keep its place, as a group's index is also the subtask's
    // index.
    ASSERT_TRUE(JobBuildOrthomosaic::writeOrthophotoGroups({{5}, {}, {7, 9}}, path));
    ASSERT_TRUE(JobBuildOrthomosaic::readOrthophotoGroups(groups, path));
    EXPECT_EQ(groups, (std::vector<std::set<int>>{{5}, {}, {7, 9}}));

    auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    // A well-formed file with one group puts its offset, 16, right behind the count and the offset
    // table. In the first case 2^61 offsets of 8 bytes come to 2^64, which wraps to 0 in 64 bits,
    // so a size check that multiplies would be fooled. The second announces three keys and carries
    // two, and the last points to 99 in a file of 20 bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"huge group count", u64(1ull << 61) + u64(16)},
        {"count beyond the bytes", u64(1) + u64(16) + u32(3) + u32(1) + u32(2)},
        {"keys out of order", u64(1) + u64(16) + u32(2) + u32(2) + u32(1)},
        {"a key twice", u64(1) + u64(16) + u32(2) + u32(4) + u32(4)},
        {"offset past the end", u64(1) + u64(99) + u32(0)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the readers open it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_FALSE(JobBuildOrthomosaic::readOrthophotoGroup(0, group, path));
        EXPECT_FALSE(JobBuildOrthomosaic::readOrthophotoGroups(groups, path));
    }
}

// Plays the server's part by hand: each request gets the parameters the server would pass on, with
// no scheduler or socket in the way.
class OrthomosaicJobRequests : public OrthomosaicJob {
  protected:
    bool runRequest(const std::string& subtask, const std::string& folder, std::uint64_t index = 0,
                    const ParamMap& task = taskParams(true)) {
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = "BuildOrthomosaic";
        request->taskParams = task;
        request->subtaskName = subtask;
        if (!subtask.empty()) {
            request->subtaskParams = {{"data_folder", Variant(folder)}};
            // A folder name without a recorded run gets no token, which suits the tests of refused
            // names: the folder is refused first.
            if (const auto token = tokens.find(folder); token != tokens.end()) {
                request->subtaskParams[kRunTokenKey] = Variant(token->second);
            }
            request->subtaskIndex = index;
            request->subtaskSize = 1;
        }
        const bool done = createNetworkJob(request, root.path())->run(ProgressCallback());
        // Remembers the token the first request reported, under its folder's name. A whole local
        // run reports no subtasks and leaves the map alone.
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
    std::map<std::string, std::string> tokens;  // the run token of each data folder's last run
    void expectError(const std::function<void()>& body, const std::string& text) {
        try {
            body();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The whole text is compared, path included. An exception of another type passes
            // through and fails the test in the framework.
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    std::shared_ptr<NetworkJobParams> request;
};

TEST_F(OrthomosaicJobRequests, TheChainAndItsFilesAndRefusals) {
    saveProject(root.path(), 3);
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_EQ(request->subtasks.size(), 1u);
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "orthomosaic");
    // The name is taken by the request above, so the counter starts at 1. The steps below go on
    // with the first folder.
    ASSERT_TRUE(runRequest("", ""));
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "orthomosaic.1");

    ASSERT_TRUE(runRequest("initialize", "orthomosaic"));
    ASSERT_EQ(request->subtasks.size(), 2u);
    EXPECT_EQ(request->subtasks[0].name, "rectifyImages");
    EXPECT_EQ(request->subtasks[0].size, 1u);
    EXPECT_EQ(request->subtasks[0].duration, 65.0);
    EXPECT_EQ(request->subtasks[1].name, "finalizeImages");
    EXPECT_EQ(request->subtasks[1].duration, 10.0);
    const std::string folder = frameFolder() + "/orthomosaic";
    const std::string run = runFolder("orthomosaic");
    EXPECT_EQ(filesOf(folder), (std::set<std::string>{tokens.at("orthomosaic")}));
    EXPECT_EQ(filesOf(run),
              (std::set<std::string>{"orthomosaic.dat", "orthomosaic.start", "orthophoto.grp"}));
    EXPECT_FALSE(runRequest("unknown", "orthomosaic"));

    // Covers an empty name, the parent folder, an absolute path, paths that climb out, and the
    // folder name of another product. "orthomosaic.1" does exist here, so the last name fails for
    // its path and not for a missing folder.
    for (const std::string& name :
         {std::string(), std::string(".."), std::string("/tmp"), std::string("orthomosaic/.."),
          std::string("elevation"), std::string("orthomosaic.1/../..")}) {
        SCOPED_TRACE(name);
        expectError([&] { (void)runRequest("finalize", name); }, "Invalid data folder: " + name);
    }
    // Three cameras make a single group, so index 1 lies past the end of a file that is otherwise
    // good.
    expectError([&] { (void)runRequest("rectifyImages", "orthomosaic", 1); },
                "Can't load camera keys: " + run + "/orthophoto.grp");
    // finalize before any tile: refused, the frame keeps no mosaic.
    expectError([&] { (void)runRequest("finalize", "orthomosaic"); },
                "Can't open orthomosaic: " + folder + "/orthomosaic.zip");
    // A mosaic without tiles is no product: refused instead of installed as a success.
    ASSERT_TRUE(runRequest("rectifyImages", "orthomosaic", 0));
    ASSERT_TRUE(runRequest("finalizeImages", "orthomosaic"));
    {
        Orthomosaic mosaic(folder + "/orthomosaic.zip");
        ASSERT_TRUE(mosaic.load(ProgressCallback()));
        ASSERT_FALSE(mosaic.tiles.empty());
        // Makes an archive that loads but has no tiles, so "finalize" gets past opening it and
        // meets the check for an empty mosaic. It is written under another name and then renamed
        // over the one the mosaic was loaded from.
        mosaic.tiles.clear();
        ASSERT_TRUE(mosaic.writeArchive(folder + "/empty.zip", ProgressCallback()));
        fs::rename(folder + "/empty.zip", folder + "/orthomosaic.zip");
    }
    expectError([&] { (void)runRequest("finalize", "orthomosaic"); }, "Empty orthomosaic");
    std::ofstream(run + "/orthomosaic.dat", std::ios::binary | std::ios::trunc) << "short";
    expectError([&] { (void)runRequest("rectifyImages", "orthomosaic", 0); },
                "Can't load orthomosaic data: " + run + "/orthomosaic.dat");
    EXPECT_FALSE(savedFrame()->orthomosaic());
}

// A request of an earlier run that comes once a later batch was given the same folder name:
// every step is refused before it reads or writes, but "finalize", which may have been run to
// its end by a node taken as lost, is done and changes nothing.
TEST_F(OrthomosaicJobRequests, ARequestOfAnotherRunChangesNothing) {
    saveProject(root.path(), 3);
    ASSERT_TRUE(runRequest("", ""));
    const std::string earlier = tokens.at("orthomosaic");
    // Frees the name, so the next first request gets "orthomosaic" again but with a token of its
    // own.
    fs::remove_all(frameFolder() + "/orthomosaic");  // the earlier batch's folder went
    ASSERT_TRUE(runRequest("", ""));
    ASSERT_TRUE(runRequest("initialize", "orthomosaic"));
    const testing::FileStates before = testing::filesBelow(root.path());
    const std::string later = tokens.at("orthomosaic");
    // From here the requests carry the right folder name with the token of the run whose folder is
    // gone.
    tokens["orthomosaic"] = earlier;
    for (const char* step :
         {"initialize", "rectifyImages", "finalizeImages", "buildPartition", "buildMosaic"}) {
        expectError([&] { (void)runRequest(step, "orthomosaic"); },
                    "Stale data folder: orthomosaic/" + earlier);
    }
    EXPECT_TRUE(runRequest("finalize", "orthomosaic"));
    EXPECT_TRUE(testing::filesBelow(root.path()) == before);
    EXPECT_FALSE(savedFrame()->orthomosaic());
    tokens["orthomosaic"] = later;
    // With its own token back, the later run still works: the refused requests did not harm its
    // files.
    EXPECT_TRUE(runRequest("rectifyImages", "orthomosaic"));
}

TEST_F(OrthomosaicJobRequests, AWholeRunSavesTheFrameWithoutSubtasks) {
    saveProject(root.path());
    ASSERT_TRUE(runRequest("", "", 0, taskParams(false)));
    EXPECT_TRUE(request->subtasks.empty());
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->orthomosaic());
    ASSERT_TRUE(frame->orthomosaic()->load(ProgressCallback()));
    EXPECT_TRUE(contentOf(*frame->orthomosaic()) == local());
}

}  // namespace job_build_orthomosaic_test
}  // namespace orb
