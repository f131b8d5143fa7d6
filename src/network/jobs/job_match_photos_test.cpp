#include "network/jobs/job_match_photos.h"

#include "alignment/sfm/hierarchical_alignment.h"
#include "document/components/component_registry.h"
#include "document/components/image_codecs.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "network/jobs/alignment_files.h"
#include "network/jobs/group_file.h"
#include "network/jobs/job_align_cameras.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

// The distributed photo matching job end to end: a project of rendered views of a textured
// wall, matched by a real dispatch server and real processing nodes on 127.0.0.1 (ports the
// system picks), its tie points compared with those of the local task.

namespace orb {
namespace job_match_photos_test {

using testing::eventually;
using testing::filesBelow;
using testing::NodeThread;

using ::testing::HasSubstr;

const std::string kSecret = "matching secret";
constexpr int kWidth = 200;
constexpr int kHeight = 150;
// 21 photos: two detection groups and, over their 210 pairs, three matching groups.
constexpr int kPhotos = 21;
constexpr int kShift = 30;

// A grey texture of soft blobs seen through a window shifted right by `shift` pixels.
std::string wallPhoto(int shift) {
    typed_image<unsigned char> image(kWidth, kHeight, 1);
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / double(1u << 24);
    };
    struct Blob {
        double x, y, r, v;
    };
    std::vector<Blob> blobs;
    const double wall = kWidth + kShift * kPhotos;
    for (int i = 0; i < 900; ++i) {
        blobs.push_back({next() * wall, next() * kHeight, 2 + 4 * next(), next()});
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double value = 0.5;
            for (const Blob& b : blobs) {
                const double dx = x + shift - b.x;
                const double dy = y - b.y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < 16 * b.r * b.r) {
                    value += (b.v - 0.5) * std::exp(-d2 / (2 * b.r * b.r));
                }
            }
            image.at(x, y, 0) =
                static_cast<unsigned char>(std::lround(255 * std::min(1.0, std::max(0.0, value))));
        }
    }
    std::string encoded;
    EXPECT_TRUE(encodeImage(encoded, Image(image), ImageFormat::PNG));
    return encoded;
}

// The content of a frame's tie points in its own numbering: entry t is track t, with its colour
// and its sorted projections (camera key, plane, x, y).
using Observation = std::tuple<std::int64_t, int, float, float>;
struct TrackContent {
    std::vector<Observation> projections;
    std::array<int, 3> color{};
    bool operator==(const TrackContent& o) const {
        return projections == o.projections && color == o.color;
    }
};

std::vector<TrackContent> numberedContentOf(const PointCloud& cloud) {
    const auto tracks = cloud.tracks();
    std::vector<TrackContent> content(tracks ? tracks->elements.size() : 0);
    for (std::size_t t = 0; t < content.size(); ++t) {
        for (int c = 0; c < 3; ++c) {
            content[t].color[c] = tracks->elements[t].color[c];
        }
    }
    for (const auto& [camera, plane] : cloud.projectionKeys()) {
        const auto projections = cloud.projections(camera, plane);
        for (const auto& p : projections->elements) {
            if (p.track_id < content.size()) {
                content[p.track_id].projections.emplace_back(camera, plane, p.coord[0], p.coord[1]);
            }
        }
    }
    for (TrackContent& t : content) {
        std::sort(t.projections.begin(), t.projections.end());
    }
    return content;
}

class MatchingJob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
        registerNetworkJobs();
        photos_ = new ScratchDirectory;
        for (int i = 0; i < kPhotos; ++i) {
            std::ofstream(*photos_ / ("v" + std::to_string(i) + ".png"), std::ios::binary)
                << wallPhoto(kShift * i);
        }
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
        delete photos_;
        photos_ = nullptr;
    }

    // The local task's tie points with a preselection mode, the reference of the distributed
    // runs (made once per mode).
    static const std::vector<TrackContent>& local(int preselection) {
        if (local_ == nullptr) {
            local_ = new std::map<int, std::vector<TrackContent>>;
        }
        auto found = local_->find(preselection);
        if (found == local_->end()) {
            auto chunk = makeChunk(kPhotos);
            TaskMatchPhotos task;
            task.loadParams(taskParams(false, preselection));
            task.applyToFrame(chunk->frameAt(0), ProgressCallback());
            found =
                local_->emplace(preselection, numberedContentOf(*chunk->frameAt(0)->pointCloud()))
                    .first;
        }
        return found->second;
    }

    static ParamMap taskParams(bool distribute, int preselection = 0) {
        // Without geometric filtering (whose samples are random) and track selection the
        // products are fully determined, so they can be compared exactly.
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"filter_matches", Variant(0)},
                {"tiepoint_limit", Variant(0)},
                {"keypoint_limit", Variant(2000)},
                {"preselection", Variant(preselection)}};
    }

    static std::shared_ptr<Chunk> makeChunk(int photos) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        for (int i = 0; i < photos; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel("v" + std::to_string(i));
            auto photo = Photo::create();
            photo->setPath(*photos_ / ("v" + std::to_string(i) + ".png"));
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        return chunk;
    }

    // A saved project of `photos` views in the test's root folder; its path relative to it.
    std::string saveProject(int photos) {
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(makeChunk(photos)));
        EXPECT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
        return "p.orx";
    }

    // The frame as the project on disk now holds it (its document kept until the next call).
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
        NetworkTask t("MatchPhotos", params);
        t.frames = {{0, {0}}};
        auto batch = scheduler.createBatch(project, {t});
        batch->resume();
        return batch;
    }

    void TearDown() override { server.stop(); }

    // The data folders left beside the frame archive.
    std::vector<std::string> dataFolders(const Frame& frame) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(directoryName(frame.path()))) {
            if (e.path().filename().string().rfind(kMatchingFolderName, 0) == 0) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    void expectLocalProducts(const std::shared_ptr<Frame>& frame, int preselection = 0) {
        ASSERT_TRUE(frame->pointCloud());
        // Track for track in the local numbering, which alignment walks the tracks in.
        const std::vector<TrackContent> distributed = numberedContentOf(*frame->pointCloud());
        const std::vector<TrackContent>& reference = local(preselection);
        EXPECT_GT(reference.size(), 100u);
        EXPECT_EQ(distributed.size(), reference.size());
        EXPECT_TRUE(distributed == reference);
        const auto meta = frame->pointCloud()->meta();
        EXPECT_EQ(meta->value("match/match_point_limit"), "2000");
        EXPECT_EQ(meta->value("match/match_tiepoint_limit"), "0");
        EXPECT_TRUE(dataFolders(*frame).empty());
    }

    static ScratchDirectory* photos_;
    static std::map<int, std::vector<TrackContent>>* local_;
    ScratchDirectory root;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

ScratchDirectory* MatchingJob::photos_ = nullptr;
std::map<int, std::vector<TrackContent>>* MatchingJob::local_ = nullptr;

TEST_F(MatchingJob, OneNodeGivesTheLocalTiePoints) {
    const std::string project = saveProject(kPhotos);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

TEST_F(MatchingJob, ThreeNodesGiveTheLocalTiePoints) {
    const std::string project = saveProject(kPhotos);
    startServer();
    std::vector<std::unique_ptr<NodeThread>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
    }
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

// With preliminary matching: detect, prematch, select, match, finalize and cleanup.
TEST_F(MatchingJob, PreliminaryMatchingOnThreeNodesGivesTheLocalTiePoints) {
    const std::string project = saveProject(kPhotos);
    startServer();
    std::vector<std::unique_ptr<NodeThread>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
    }
    testing::LogCapture log;
    auto batch = submit(project, taskParams(true, 1));
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    EXPECT_THAT(log.out(), HasSubstr("pairs selected in"));
    expectLocalProducts(savedFrame(), 1);
}

// A task without a distributed job runs whole on one node, which saves what its scope covers.
TEST_F(MatchingJob, ATaskWithoutAJobOfItsOwnRunsWholeOnANode) {
    const std::string project = saveProject(3);
    startServer();
    NodeThread node(server.port(), root.path(), kSecret);
    auto batch = scheduler.createBatch(
        project, {NetworkTask("DuplicateChunk",
                              {{"chunk", Variant(0u)}, {"label", Variant(std::string("copy"))}})});
    batch->resume();
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 30000))
        << (batch->lastError() ? batch->lastError()->message : "");
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->openProject(root / "p.orx"));
    ASSERT_EQ(document->chunkCount(), 2u);
    EXPECT_EQ(document->chunks().at(1)->label(), "copy");
}

// A node that goes away in the middle of a work item (as one killed would): the server hands
// the item to another node and the products are those of an undisturbed run.
TEST_F(MatchingJob, AnItemOfANodeThatDisconnectsRunsAgainElsewhere) {
    const std::string project = saveProject(kPhotos);
    startServer();
    std::atomic<bool> dropped{false};
    std::thread fake([&] {
        testing::HandNode c(server.port(), kSecret);
        ASSERT_TRUE(c.ok());
        for (int i = 0; i < 10 && !dropped; ++i) {
            std::shared_ptr<NetworkJobParams> request;
            ASSERT_TRUE(c.nextRun(request, 20000));
            if (request->subtaskName == "detect") {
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
    ASSERT_TRUE(eventually([&] { return dropped.load(); }, 30000));
    fake.join();
    NodeThread a(server.port(), root.path(), kSecret);
    NodeThread b(server.port(), root.path(), kSecret);
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    expectLocalProducts(savedFrame());
}

// A node that stops while idle (as one under SIGSTOP: connected, registered, reading nothing)
// is sent its first item three times and taken as lost; the other node finishes the batch.
// When the stopped node goes on, it finds its connection gone and drops the item it was sent:
// it runs nothing and writes nothing into the finished project.
TEST_F(MatchingJob, ANodeTakenAsLostWhileStoppedDropsItsItemWhenItGoesOn) {
    const std::string project = saveProject(kPhotos);
    server.setTimeouts(DispatchTimeouts::fromAckTimeout(1000));
    startServer();
    testing::LogCapture log;
    DispatchClient stopped;
    stopped.setSecret(kSecret);
    ASSERT_TRUE(stopped.connect("127.0.0.1:" + std::to_string(server.port()), 5841));
    auto batch = submit(project, taskParams(true));
    ASSERT_TRUE(eventually(
        [&] {
            return log.out().find("is taken as lost: it did not acknowledge") != std::string::npos;
        },
        30000))
        << log.out();
    {
        NodeThread other(server.port(), root.path(), kSecret);
        ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
            << (batch->lastError() ? batch->lastError()->message : "");
        ASSERT_TRUE(eventually([&] { return scheduler.pendingLeftoverSweeps() == 0; }, 30000));
    }
    expectLocalProducts(savedFrame());
    reopened.reset();
    const auto before = filesBelow(root.path());
    testing::LogCapture late;
    std::thread goesOn([&] { stopped.processRequests(root.path()); });
    goesOn.join();
    EXPECT_FALSE(stopped.isConnected());
    EXPECT_THAT(late.out(), ::testing::Not(HasSubstr("processing job")));
    EXPECT_THAT(late.out(), HasSubstr("dropped: the connection to the server ended before it "
                                      "confirmed the item"));
    EXPECT_TRUE(filesBelow(root.path()) == before) << "the late node wrote into the project";
    expectLocalProducts(savedFrame());
}

// Direct runs of the job on one request, without a server.
class MatchingJobRequests : public MatchingJob {
  protected:
    bool runRequest(const std::string& subtask, const ParamMap& subtaskParams,
                    std::uint64_t index = 0, std::uint64_t size = 1) {
        request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = "MatchPhotos";
        request->taskParams = taskParams(true);
        for (const auto& [key, value] : matchingSettings) {
            request->taskParams[key] = value;
        }
        request->subtaskName = subtask;
        request->subtaskParams = subtaskParams;
        request->subtaskIndex = index;
        request->subtaskSize = size;
        return createNetworkJob(request, root.path())->run(ProgressCallback());
    }
    std::shared_ptr<NetworkJobParams> request;
    ParamMap matchingSettings;  // task parameters over taskParams(true)
    ParamMap chainParams;       // of the last runChain's steps

    // The folder of a run's files, from the parameters its steps carry.
    std::string runFolderOf(const ParamMap& params) {
        return directoryName(savedFrame()->path()) + "/" + params.at("data_folder").toString() +
               "/" + params.at(kRunTokenKey).toString();
    }

    // A whole distributed chain run item by item on this process (one node): its tie points.
    // The parameters its steps carried stay in `chainParams`.
    std::vector<TrackContent> runChain() {
        EXPECT_TRUE(runRequest("", {}, 0, 0));
        const std::vector<SubtaskResult> chain = request->subtasks;
        EXPECT_EQ(chain.size(), 3u);
        chainParams = chain.empty() ? ParamMap() : chain.front().params;
        for (const SubtaskResult& step : chain) {
            for (std::int64_t i = 0; i < step.size; ++i) {
                EXPECT_TRUE(
                    runRequest(step.name, step.params, std::uint64_t(i), std::uint64_t(step.size)))
                    << step.name;
            }
        }
        return numberedContentOf(*savedFrame()->pointCloud());
    }
};

// A node keeps the search indexes it built between the matching items of a job, under the
// matching settings they were built with: the same items matched again under other trees and
// neighbour checks, with the very keypoint files, build their own indexes and give what a
// node that never kept one gives.
TEST_F(MatchingJobRequests, KeptSearchIndexesServeOnlyTheSettingsTheyWereBuiltWith) {
    saveProject(kPhotos);
    const ParamMap coarse = {{"ntrees", Variant(1)}, {"neighbour_checks", Variant(1)}};
    const ParamMap fine = {{"ntrees", Variant(8)}, {"neighbour_checks", Variant(64)}};
    matchingSettings = coarse;
    const std::vector<TrackContent> coarseTracks = runChain();
    const ParamMap firstFolder = chainParams;
    // The matching items of that folder again, the keypoints and kept indexes as they are.
    matchingSettings = fine;
    ASSERT_TRUE(runRequest("", {}, 0, 0));  // a second folder: read only for its chain's sizes
    const std::vector<SubtaskResult> second = request->subtasks;
    ASSERT_EQ(second.size(), 3u);
    for (const SubtaskResult& step : second) {
        if (step.name == "detect") {
            continue;
        }
        for (std::int64_t i = 0; i < step.size; ++i) {
            ASSERT_TRUE(
                runRequest(step.name, firstFolder, std::uint64_t(i), std::uint64_t(step.size)))
                << step.name;
        }
    }
    const std::vector<TrackContent> fineAgain = numberedContentOf(*savedFrame()->pointCloud());
    // The reference: the fine settings in a folder of their own, which empties the store.
    const std::vector<TrackContent> fineTracks = runChain();
    EXPECT_FALSE(coarseTracks == fineTracks) << "the settings change nothing here: no test";
    EXPECT_EQ(fineAgain.size(), fineTracks.size());
    EXPECT_TRUE(fineAgain == fineTracks);
}

TEST_F(MatchingJobRequests, TheFirstRequestReportsTheChainInAFolderOfItsOwn) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    ASSERT_EQ(request->subtasks.size(), 3u);
    const std::vector<std::tuple<std::string, std::int64_t, double>> expected = {
        {"detect", 1, 40.0}, {"match", 1, 60.0}, {"finalize", 1, 0.0}};
    const std::string token = request->subtasks[0].params.at(kRunTokenKey).toString();
    EXPECT_TRUE(isRunToken(token)) << token;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(request->subtasks[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(request->subtasks[i].size, std::get<1>(expected[i]));
        EXPECT_EQ(request->subtasks[i].duration, std::get<2>(expected[i]));
        EXPECT_EQ(request->subtasks[i].params.at("data_folder").toString(), "point_cloud.tmp");
        EXPECT_EQ(request->subtasks[i].params.at(kRunTokenKey).toString(), token);
    }
    // Every file of the run is in its token's folder.
    const std::string run = runFolderOf(request->subtasks[0].params);
    EXPECT_TRUE(std::filesystem::exists(run + "/points.grp"));
    EXPECT_TRUE(std::filesystem::exists(run + "/match.grp"));
    // A second batch on the frame gets a folder of its own: neither overwrites nor deletes the
    // other's files.
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "point_cloud.tmp.1");
    EXPECT_NE(request->subtasks[0].params.at(kRunTokenKey).toString(), token);
    const std::shared_ptr<Frame> frame = savedFrame();
    EXPECT_EQ(dataFolders(*frame).size(), 2u);
    const ParamMap second = request->subtasks[0].params;
    ASSERT_TRUE(runRequest("cleanup", second));
    EXPECT_EQ(dataFolders(*frame), std::vector<std::string>{"point_cloud.tmp"});
}

TEST_F(MatchingJobRequests, DataFoldersOutsideTheJobsOwnAreRefused) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap chain = request->subtasks.at(0).params;
    const std::string frameFolder = directoryName(savedFrame()->path());
    ASSERT_TRUE(std::filesystem::create_directory(frameFolder + "/depth_maps"));
    const std::string refused[] = {"",
                                   "..",
                                   "../point_cloud.tmp",
                                   "depth_maps",
                                   "/tmp",
                                   "point_cloud.tmp/..",
                                   "point_cloud.tmp.x",
                                   "point_cloud.tmp.1/../.."};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        try {
            (void)runRequest("cleanup", {{"data_folder", Variant(name)}});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data folder: " + name);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps"));
    const std::string folder = runFolderOf(chain);
    EXPECT_TRUE(std::filesystem::exists(folder + "/points.grp"));
    // A step whose files are damaged fails with the file's name, the frame untouched.
    std::ofstream(folder + "/points.grp", std::ios::binary) << std::string(12, '\xff');
    try {
        (void)runRequest("detect", chain);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't load keypoint partition: " + folder + "/points.grp");
    }
    EXPECT_FALSE(runRequest("unknown", chain));
}

// A first step that fails takes its new folder with it: the server's retries of a step that
// keeps failing leave no folders behind.
TEST_F(MatchingJobRequests, AFailedFirstStepLeavesNoFolder) {
    saveProject(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)runRequest("", {}, 0, 0);
            ADD_FAILURE() << "initialized";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Not enough cameras");
        }
    }
    EXPECT_TRUE(dataFolders(*savedFrame()).empty());
}

// A first step killed midway leaves its folder, marked, and its retry makes another: the next
// first request removes the folder whose marker no live step holds, and nothing else.
TEST_F(MatchingJobRequests, AFolderOfADeadFirstStepIsRemovedByTheNextOne) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));  // point_cloud.tmp, initialized: in use
    const std::string frameFolder = directoryName(savedFrame()->path());
    for (const char* name : {"point_cloud.tmp.1", "point_cloud.tmp.2", "depth_maps"}) {
        ASSERT_TRUE(std::filesystem::create_directory(frameFolder + "/" + name));
        std::ofstream(frameFolder + "/" + name + "/.initializing");
    }
    // point_cloud.tmp.2 is held by a step still running.
    const int held = ::open((frameFolder + "/point_cloud.tmp.2/.initializing").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    ::close(held);
    EXPECT_EQ(request->subtasks[0].params.at("data_folder").toString(), "point_cloud.tmp.1");
    std::vector<std::string> names = dataFolders(*savedFrame());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"point_cloud.tmp", "point_cloud.tmp.1",
                                               "point_cloud.tmp.2"}));
    EXPECT_FALSE(std::filesystem::exists(frameFolder + "/point_cloud.tmp.1/.initializing"));
    EXPECT_TRUE(std::filesystem::exists(runFolderOf(request->subtasks[0].params) + "/points.grp"));
    EXPECT_TRUE(std::filesystem::exists(frameFolder + "/depth_maps/.initializing"));
}

// Every file and folder below `folder` with its size, sorted; a folder that is not there gives
// nothing.
std::vector<std::string> listingOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        names.push_back(e.path().string() + ":" +
                        (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A request of an earlier run that comes when a later batch has been given the same folder name
// (a node cut off while its batch ended, an item handed out again after its folder went): every
// step of it is refused before it reads or writes, and its cleanup leaves the later run's files.
TEST_F(MatchingJobRequests, ARequestOfAnotherRunIsRefused) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap earlier = request->subtasks.at(0).params;
    const std::string folder = directoryName(savedFrame()->path()) + "/" + kMatchingFolderName;
    std::filesystem::remove_all(folder);  // the earlier batch's cleanup ran
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap later = request->subtasks.at(0).params;
    ASSERT_EQ(later.at("data_folder").toString(), kMatchingFolderName);
    const std::vector<std::string> before = listingOf(folder);
    for (const char* step : {"detect", "prematch", "select", "match", "finalize"}) {
        try {
            (void)runRequest(step, earlier);
            ADD_FAILURE() << step << " of the earlier run was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Stale data folder: point_cloud.tmp/")) << step;
        }
    }
    EXPECT_TRUE(runRequest("cleanup", earlier));
    EXPECT_EQ(listingOf(folder), before);
    EXPECT_TRUE(runRequest("cleanup", later));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A cleanup stopped between the answer to its removal of a file and the removal itself goes on
// after another node cleaned up again and a later batch on the frame got the folder's name and
// wrote its own file of that name: the late removal reaches the earlier run's file only, and the
// later batch runs to its tie points.
TEST_F(MatchingJobRequests, ARemovalThatGoesOnLateNeverReachesALaterBatchsFile) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap earlier = request->subtasks.at(0).params;
    const std::string folder = directoryName(savedFrame()->path()) + "/" + kMatchingFolderName;
    std::vector<SubtaskResult> laterChain;
    std::vector<std::string> laterFiles;
    testing::LateAnswer gate("points.grp", [&] {
        std::filesystem::remove_all(folder);  // the cleanup done again by another node
        ASSERT_TRUE(runRequest("", {}, 0, 0));
        laterChain = request->subtasks;
        laterFiles = listingOf(folder);
    });
    {
        const FileChangeGateScope scope(&gate);
        EXPECT_TRUE(runRequest("cleanup", earlier));
    }
    ASSERT_TRUE(gate.answered());
    ASSERT_EQ(laterChain.size(), 3u);
    ASSERT_EQ(laterChain[0].params.at("data_folder").toString(), kMatchingFolderName);
    EXPECT_EQ(listingOf(folder), laterFiles) << "the late removal reached the later batch";
    for (const SubtaskResult& step : laterChain) {
        for (std::int64_t i = 0; i < step.size; ++i) {
            EXPECT_TRUE(
                runRequest(step.name, step.params, std::uint64_t(i), std::uint64_t(step.size)))
                << step.name;
        }
    }
    ASSERT_TRUE(savedFrame()->pointCloud());
    EXPECT_GT(savedFrame()->pointCloud()->trackCount(), 50u);
}

TEST_F(MatchingJobRequests, AWholeRunSavesTheFrameWithoutSubtasks) {
    saveProject(3);
    request = std::make_shared<NetworkJobParams>();
    request->path = "p.orx";
    request->chunk = 0;
    request->frame = 0;
    request->taskName = "MatchPhotos";
    request->taskParams = taskParams(false);
    ASSERT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback()));
    EXPECT_TRUE(request->subtasks.empty());
    const auto frame = savedFrame();
    ASSERT_TRUE(frame->pointCloud());
    EXPECT_GT(frame->pointCloud()->trackCount(), 50u);
    EXPECT_TRUE(dataFolders(*frame).empty());
}

// A request whose node no longer holds its item (the server took the node as lost and handed
// the item on) writes nothing into the project, whichever kind of job it is: a distributed
// job's first step or later one, the task run whole, a task without a job of its own, and a
// removal of leftovers, which keeps what it would have removed.
TEST_F(MatchingJobRequests, ARequestItsNodeNoLongerHoldsWritesNothing) {
    saveProject(3);
    ASSERT_TRUE(runRequest("", {}, 0, 0));
    const ParamMap folder = request->subtasks.at(0).params;
    const std::string frameFolder = directoryName(savedFrame()->path());
    reopened.reset();
    ASSERT_TRUE(std::filesystem::create_directory(frameFolder + "/depth_maps"));
    auto make = [&](const std::string& task, const ParamMap& params, const std::string& subtask,
                    const ParamMap& subtaskParams) {
        auto r = std::make_shared<NetworkJobParams>();
        r->path = "p.orx";
        r->chunk = 0;
        r->frame = 0;
        r->taskName = task;
        r->taskParams = params;
        r->subtaskName = subtask;
        r->subtaskParams = subtaskParams;
        r->subtaskSize = subtask.empty() ? 0 : 1;
        return r;
    };
    struct Case {
        const char* what;
        std::shared_ptr<NetworkJobParams> request;
    };
    const std::vector<Case> cases = {
        {"a first step", make("MatchPhotos", taskParams(true), "", {})},
        {"a later step", make("MatchPhotos", taskParams(true), "cleanup", folder)},
        {"the task run whole", make("MatchPhotos", taskParams(false), "", {})},
        {"a task without a job",
         make("DuplicateChunk", {{"chunk", Variant(0u)}, {"label", Variant(std::string("c"))}}, "",
              {})},
        {"a removal of leftovers", make("MatchPhotos", taskParams(true), kRemoveLeftoversStep, {})},
    };
    const auto before = filesBelow(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        c.request->held = [&] {
            ++asked;
            return false;
        };
        const auto job = createNetworkJob(c.request, root.path());
        ASSERT_TRUE(job);
        EXPECT_THROW((void)job->run(ProgressCallback()), work_item_lost);
        EXPECT_GE(asked, 1);
        EXPECT_TRUE(filesBelow(root.path()) == before) << "written into the project";
    }
    // A node that holds its item goes on as ever.
    const auto held = make("MatchPhotos", taskParams(true), "cleanup", folder);
    held->held = [] { return true; };
    EXPECT_TRUE(createNetworkJob(held, root.path())->run(ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(frameFolder + "/" + folder.at("data_folder").toString()));
}

TEST_F(MatchingJobRequests, WholeTaskRequestsAreConfinedAndChecked) {
    saveProject(3);
    struct Case {
        std::string task;
        std::string path;
        int chunk;
        int frame;
        std::string error;  // empty: no job at all
    };
    const Case cases[] = {
        {"NoSuchTask", "p.orx", 0, 0, ""},
        {"MatchPhotos", "../p.orx", 0, 0, "Project outside the node's root folder: ../p.orx"},
        {"MatchPhotos", "/etc/p.orx", 0, 0, "Project outside the node's root folder: /etc/p.orx"},
        {"MatchPhotos", "missing.orx", 0, 0, "Can't open project: " + root / "missing.orx"},
        {"MatchPhotos", "p.orx", 5, 0, "Null chunk: the project has no chunk 5; it has 1 chunk"},
        {"MatchPhotos", "p.orx", -1, 0,
         "Null chunk: the task names no chunk; give it chunks or frames"},
        {"MatchPhotos", "p.orx", 0, 3, "Null frame: chunk 0 has no frame 3; it has 1 frame"},
        {"OptimizeCameras", "p.orx", 7, -1,
         "Null chunk: the project has no chunk 7; it has 1 chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task + " " + c.path);
        auto p = std::make_shared<NetworkJobParams>();
        p->taskName = c.task;
        p->path = c.path;
        p->chunk = c.chunk;
        p->frame = c.frame;
        auto job = createNetworkJob(p, root.path());
        if (c.error.empty()) {
            EXPECT_FALSE(job);
            continue;
        }
        ASSERT_TRUE(job);
        try {
            (void)job->run(ProgressCallback());
            ADD_FAILURE() << "ran";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// The distributed alignment of the matched wall: the same camera poses and calibrations as a
// local run that aligns hierarchically.
class AlignmentJob : public MatchingJob {
  protected:
    static void SetUpTestSuite() {
        MatchingJob::SetUpTestSuite();
        installHierarchicalAligner();
    }
    static ParamMap alignParams(bool distribute) {
        return {{"network_distribute", Variant(distribute ? 1 : 0)},
                {"hierarchical_threshold", Variant(2)}};
    }
    // A chunk of the photos with the local task's tie points.
    static std::shared_ptr<Chunk> matchedChunk() {
        auto chunk = makeChunk(kPhotos);
        TaskMatchPhotos task;
        task.loadParams(taskParams(false));
        task.applyToFrame(chunk->frameAt(0), ProgressCallback());
        return chunk;
    }
    std::string saveMatchedProject() {
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(matchedChunk()));
        EXPECT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
        return "p.orx";
    }
    std::shared_ptr<Chunk> savedChunk() {
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / "p.orx"));
        return reopened->chunkByKey(0);
    }
    static std::vector<std::string> alignmentFolders(const Chunk& chunk) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(directoryName(chunk.path()))) {
            if (e.path().filename().string().rfind(kAlignmentFolderName, 0) == 0) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(AlignmentJob, ThreeNodesGiveTheLocalPoses) {
    auto local = matchedChunk();
    TaskAlignCameras task;
    task.loadParams(alignParams(false));
    task.applyToChunk(local, ProgressCallback());

    const std::string project = saveMatchedProject();
    startServer();
    std::vector<std::unique_ptr<NodeThread>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<NodeThread>(server.port(), root.path(), kSecret));
    }
    NetworkTask t("AlignCameras", alignParams(true));
    t.chunks = {0};
    auto batch = scheduler.createBatch(project, {t});
    batch->resume();
    ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000))
        << (batch->lastError() ? batch->lastError()->message : "");
    const auto chunk = savedChunk();
    EXPECT_TRUE(alignmentFolders(*chunk).empty());
    std::size_t aligned = 0;
    for (const auto& camera : local->cameras()) {
        const auto other = chunk->cameraByKey(camera->key);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->hasTransform(0), camera->hasTransform(0)) << camera->key;
        if (!camera->hasTransform(0)) {
            continue;
        }
        ++aligned;
        const Matrix4x4 a = camera->transform(0);
        const Matrix4x4 b = other->transform(0);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(a.data()[i], b.data()[i], 1e-6) << camera->key << " " << i;
        }
    }
    EXPECT_EQ(aligned, static_cast<std::size_t>(kPhotos));
    const Calibration a = local->sensors().at(0)->calibration(0);
    const Calibration b = chunk->sensors().at(0)->calibration(0);
    EXPECT_NEAR(a.f, b.f, 1e-6 * a.f);
    EXPECT_NEAR(a.k1, b.k1, 1e-6);
    EXPECT_EQ(chunk->meta()->value("align/adaptive_fitting"), "true");
}

// A finalize left without any block fails, and the chunk keeps the alignment it had: it is never
// saved with its cameras reset while the node reports success.
TEST_F(AlignmentJob, AFinalizeWithoutBlocksFailsAndKeepsTheOldAlignment) {
    auto chunk = matchedChunk();
    TaskAlignCameras task;
    task.loadParams(alignParams(false));
    task.applyToChunk(chunk, ProgressCallback());
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->insertChunk(chunk));
    ASSERT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));

    auto request = std::make_shared<NetworkJobParams>();
    request->path = "p.orx";
    request->chunk = 0;
    request->taskName = "AlignCameras";
    request->taskParams = alignParams(true);
    ASSERT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback()));
    ASSERT_EQ(request->subtasks.size(), 2u);
    EXPECT_EQ(request->subtasks[0].name, "align");
    const std::string folder = request->subtasks[0].params.at("data_folder").toString();
    EXPECT_EQ(folder, "align.tmp");
    const std::string token = request->subtasks[0].params.at("run_token").toString();
    const std::string path = directoryName(savedChunk()->path()) + "/" + folder + "/" + token;
    ASSERT_TRUE(
        writeGroups(std::vector<std::vector<std::int32_t>>{}, alignmentGroupsPath(path, 0)));

    auto finalize = std::make_shared<NetworkJobParams>(*request);
    finalize->subtasks.clear();
    finalize->subtaskName = "finalize";
    finalize->subtaskSize = 1;
    finalize->subtaskParams = {
        {"data_folder", Variant(folder)}, {"run_token", Variant(token)}, {"level", Variant(0)}};
    try {
        (void)createNetworkJob(finalize, root.path())->run(ProgressCallback());
        ADD_FAILURE() << "finalized";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't align cameras");
    }
    EXPECT_TRUE(finalize->subtasks.empty());
    std::size_t aligned = 0;
    for (const auto& camera : savedChunk()->cameras()) {
        aligned += camera->hasTransform(0) ? 1 : 0;
    }
    EXPECT_EQ(aligned, static_cast<std::size_t>(kPhotos));
}

// The chain driven by hand in the server's order (each reported subtask after the ones before it,
// its items in index order), the alignment groups split in two after "initialize" so that the
// blocks go through an "update", a "merge" pass and a second "update" before "finalize".
TEST_F(AlignmentJob, TwoGroupsAreMergedIntoOneBlock) {
    saveMatchedProject();
    std::vector<std::string> names;
    std::function<void(const std::string&, const ParamMap&, std::uint64_t, std::uint64_t)> runItem;
    runItem = [&](const std::string& name, const ParamMap& params, std::uint64_t index,
                  std::uint64_t size) {
        auto request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->taskName = "AlignCameras";
        request->taskParams = alignParams(true);
        request->subtaskName = name;
        request->subtaskParams = params;
        request->subtaskIndex = index;
        request->subtaskSize = size;
        ASSERT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback())) << name;
        names.push_back(name.empty() ? "initialize" : name);
        if (name.empty()) {
            const std::string folder = directoryName(savedChunk()->path()) + "/align.tmp/" +
                                       request->subtasks[0].params.at("run_token").toString();
            std::vector<AlignmentGroup> halves(2);
            for (std::int32_t key = 0; key < kPhotos; ++key) {
                halves[key < kPhotos / 2 ? 0 : 1].insert(key);
            }
            ASSERT_TRUE(saveAlignmentGroups(halves, alignmentGroupsPath(folder, 0)));
            request->subtasks[0].size = 2;
        }
        for (const SubtaskResult& s : request->subtasks) {
            for (std::int64_t i = 0; i < s.size; ++i) {
                runItem(s.name, s.params, static_cast<std::uint64_t>(i),
                        static_cast<std::uint64_t>(s.size));
            }
        }
    };
    runItem("", {}, 0, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"initialize", "align", "align", "update", "merge",
                                               "update", "finalize", "cleanup"}));
    const auto chunk = savedChunk();
    std::size_t aligned = 0;
    for (const auto& camera : chunk->cameras()) {
        aligned += camera->hasTransform(0) ? 1 : 0;
    }
    EXPECT_EQ(aligned, static_cast<std::size_t>(kPhotos));
    EXPECT_TRUE(alignmentFolders(*chunk).empty());
}

// A request of an earlier run (a node cut off while its batch ended, or an item handed out again
// after its folder went) that arrives when a later batch has been given the same folder name:
// it is refused and neither reads nor writes the later run's files, and its cleanup leaves them.
TEST_F(AlignmentJob, ARequestOfAnotherRunIsRefused) {
    saveMatchedProject();
    const auto first = [&] {
        auto request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->taskName = "AlignCameras";
        request->taskParams = alignParams(true);
        EXPECT_TRUE(createNetworkJob(request, root.path())->run(ProgressCallback()));
        return request->subtasks.at(0);
    };
    const auto item = [&](const std::string& name, const ParamMap& params) {
        auto request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->taskName = "AlignCameras";
        request->taskParams = alignParams(true);
        request->subtaskName = name;
        request->subtaskParams = params;
        request->subtaskSize = 1;
        return createNetworkJob(request, root.path())->run(ProgressCallback());
    };
    const SubtaskResult earlier = first();
    const std::string folder = directoryName(savedChunk()->path()) + "/align.tmp";
    std::filesystem::remove_all(folder);  // the earlier batch's cleanup ran
    const SubtaskResult later = first();
    ASSERT_EQ(later.params.at("data_folder").toString(), "align.tmp");
    EXPECT_NE(later.params.at("run_token").toString(), earlier.params.at("run_token").toString());
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            names.push_back(e.path().string() + ":" +
                            (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    for (const char* step : {"align", "update", "merge", "finalize"}) {
        try {
            (void)item(step, earlier.params);
            ADD_FAILURE() << step << " of the earlier run was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Stale data folder: align.tmp/")) << step;
        }
    }
    EXPECT_TRUE(item("cleanup", earlier.params));
    EXPECT_EQ(listing(), before);
    // Tokens that are not a token's form never become a path.
    for (const std::string& bad :
         {std::string(""), std::string(".."), std::string("../../x"),
          std::string("0123456789abcde"), std::string("0123456789ABCDEF"),
          std::string("0123456789abcdef0"), std::string("0123456789abcde/")}) {
        ParamMap params = later.params;
        params["run_token"] = Variant(bad);
        try {
            (void)item("align", params);
            ADD_FAILURE() << "accepted token \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Invalid run token: ")) << bad;
        }
    }
    EXPECT_EQ(listing(), before);
    // The later run's own requests go on, and its cleanup removes the folder.
    EXPECT_TRUE(item("align", later.params));
    EXPECT_TRUE(item("cleanup", later.params));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace job_match_photos_test
}  // namespace orb
