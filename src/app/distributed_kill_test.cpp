// Fault survival of distributed processing: a server and three node processes of the built
// program on 127.0.0.1, a batch of matching, alignment (both split over the nodes) and a dense
// cloud (whole on one node), nodes killed by SIGKILL at seeded random moments and started again.
// Every batch either completes with the products of the local tasks or fails with a message, and
// once the server has swept what its lost nodes left, no job's data folder is there.
//
// The tasks of the batch are the rows of kTasks: a new job type is one more row (its parameters,
// its scope, its data folder prefix and how its product is compared with the local one).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/image_codecs.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "network/jobs/network_jobs.h"
#include "network/protocol/control_client.h"
#include "network/protocol/protocol_records.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_registry.h"

namespace orb {
namespace distributed_kill_test {

using testing::printedPort;
using testing::programPath;
using testing::RunningProgram;
using namespace std::chrono_literals;

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr int kPhotos = 12;
constexpr int kShift = 30;
const std::string kSecret = "kill test secret";

// A grey texture of soft blobs seen through a window shifted right by `shift` pixels: a camera
// moving along a textured wall.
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

// A frame's tie points whatever the numbering of its tracks: per track its colour and sorted
// projections, the tracks sorted.
using Observation = std::tuple<std::int64_t, int, float, float>;
using TiePointContent = std::vector<std::pair<std::vector<Observation>, std::array<int, 3>>>;

TiePointContent contentOf(const PointCloud& cloud) {
    const auto tracks = cloud.tracks();
    TiePointContent content(tracks ? tracks->elements.size() : 0);
    for (std::size_t t = 0; t < content.size(); ++t) {
        for (int c = 0; c < 3; ++c) {
            content[t].second[c] = tracks->elements[t].color[c];
        }
    }
    for (const auto& [camera, plane] : cloud.projectionKeys()) {
        // Held by name: a cloud read from a project gives each call a copy of its own.
        const auto projections = cloud.projections(camera, plane);
        for (const auto& p : projections->elements) {
            if (p.track_id < content.size()) {
                content[p.track_id].first.emplace_back(camera, plane, p.coord[0], p.coord[1]);
            }
        }
    }
    for (auto& t : content) {
        std::sort(t.first.begin(), t.first.end());
    }
    content.erase(std::remove_if(content.begin(), content.end(),
                                 [](const auto& t) { return t.first.empty(); }),
                  content.end());
    std::sort(content.begin(), content.end());
    return content;
}

// One task of the batch.
struct TaskRow {
    std::string name;
    ParamMap params;  // as sent to the server (network_distribute set by the row)
    bool frameScope;  // applies to frame 0 of chunk 0, else to chunk 0
    // Prefixes of the job's data folders beside the chunk or frame; a folder the frame keeps a
    // product in is the product's, not a leftover.
    std::vector<std::string> dataFolders;
    // Compares the distributed product in `got` with the local one in `local`; failures are
    // reported through gtest.
    std::function<void(const Chunk& local, const Chunk& got)> compare;
};

void compareTiePoints(const Chunk& local, const Chunk& got) {
    ASSERT_TRUE(got.frameAt(0)->pointCloud());
    const TiePointContent a = contentOf(*local.frameAt(0)->pointCloud());
    const TiePointContent b = contentOf(*got.frameAt(0)->pointCloud());
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a.size(), b.size());
    std::size_t sameProjections = 0, sameColors = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        sameProjections += a[i].first == b[i].first;
        sameColors += a[i].second == b[i].second;
    }
    EXPECT_TRUE(a == b) << "the tie points differ from the local task's " << sameProjections << " "
                        << sameColors << " of " << a.size();
}

void comparePoses(const Chunk& local, const Chunk& got) {
    std::size_t aligned = 0;
    for (const auto& camera : local.cameras()) {
        const auto other = got.cameraByKey(camera->key);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->hasTransform(0), camera->hasTransform(0)) << camera->key;
        if (!camera->hasTransform(0)) {
            continue;
        }
        ++aligned;
        const Matrix4x4 a = camera->transform(0);
        const Matrix4x4 b = other->transform(0);
        for (int i = 0; i < 16; ++i) {
            ASSERT_NEAR(a.data()[i], b.data()[i], 1e-6) << camera->key << " " << i;
        }
    }
    EXPECT_EQ(aligned, static_cast<std::size_t>(kPhotos));
    const Calibration a = local.sensors().at(0)->calibration(0);
    const Calibration b = got.sensors().at(0)->calibration(0);
    EXPECT_NEAR(a.f, b.f, 1e-6 * a.f);
    EXPECT_NEAR(a.k1, b.k1, 1e-6);
}

void compareDenseClouds(const Chunk& local, const Chunk& got) {
    ASSERT_TRUE(local.frameAt(0)->denseCloud());
    ASSERT_TRUE(got.frameAt(0)->denseCloud()) << "no dense cloud";
    const double a = static_cast<double>(local.frameAt(0)->denseCloud()->pointCount());
    const double b = static_cast<double>(got.frameAt(0)->denseCloud()->pointCount());
    EXPECT_GT(a, 1000);
    // The poses it starts from agree to 1e-6, not to the last bit.
    EXPECT_NEAR(a, b, 0.01 * a);
}

const ParamMap kMatchParams = {{"filter_matches", Variant(0)},
                               {"tiepoint_limit", Variant(0)},
                               {"keypoint_limit", Variant(2000)}};
const ParamMap kAlignParams = {{"hierarchical_threshold", Variant(2)}};
const ParamMap kDenseParams = {
    {"downscale", Variant(2)}, {"filter_mode", Variant(1)}, {"point_threshold", Variant(10)}};

const std::vector<TaskRow>& taskRows() {
    static const std::vector<TaskRow> rows = {
        {"MatchPhotos", kMatchParams, true, {"point_cloud.tmp"}, compareTiePoints},
        {"AlignCameras", kAlignParams, false, {"align.tmp"}, comparePoses},
        {"BuildDenseCloud", kDenseParams, true, {"depth_maps", "dense_cloud"}, compareDenseClouds},
    };
    return rows;
}

ParamMap withDistribution(ParamMap params, bool distribute) {
    params["network_distribute"] = Variant(distribute ? 1 : 0);
    return params;
}

// A private home, so that settings and crash folders stay in the scratch folder.
std::vector<std::string> environmentIn(const ScratchDirectory& dir, const std::string& secretFile) {
    std::filesystem::create_directories(dir / "home");
    return {"HOME=" + dir / "home",
            "XDG_CONFIG_HOME=" + dir / "home/.config",
            "XDG_DATA_HOME=" + dir / "home/.local/share",
            "ORB_NETWORK_SECRET=",
            "ORB_NETWORK_SECRET_FILE=" + secretFile,
            "OMP_NUM_THREADS=2",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "QT_QPA_PLATFORM="};
}

class DistributedKills : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerProcessingLibraries();
        photos_ = new ScratchDirectory;
        for (int i = 0; i < kPhotos; ++i) {
            std::ofstream(*photos_ / ("v" + std::to_string(i) + ".png"), std::ios::binary)
                << wallPhoto(kShift * i);
        }
        // The local tasks one after the other: the reference of every run.
        local_ = makeChunk().release();
        for (const TaskRow& row : taskRows()) {
            auto task = createTask(row.name);
            ASSERT_TRUE(task) << row.name;
            task->loadParams(withDistribution(row.params, false));
            if (row.frameScope) {
                task->applyToFrame((*local_)->frameAt(0), ProgressCallback());
            } else {
                task->applyToChunk(*local_, ProgressCallback());
            }
        }
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
        delete photos_;
        photos_ = nullptr;
    }

    static std::unique_ptr<std::shared_ptr<Chunk>> makeChunk() {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        for (int i = 0; i < kPhotos; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel("v" + std::to_string(i));
            auto photo = Photo::create();
            photo->setPath(*photos_ / ("v" + std::to_string(i) + ".png"));
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        return std::make_unique<std::shared_ptr<Chunk>>(chunk);
    }

    void SetUp() override {
        root_ = dir_ / "root";
        std::filesystem::create_directories(root_);
        secretFile_ = dir_.write("secret", kSecret + "\n");
        ::chmod(secretFile_.c_str(), 0600);
        env_ = environmentIn(dir_, secretFile_);
        server_ = std::make_unique<RunningProgram>(
            programPath(),
            std::vector<std::string>{"--server", "--control", "127.0.0.1:0", "--dispatch",
                                     "127.0.0.1:0"},
            dir_.path(), env_, "server");
        ASSERT_TRUE(server_->waitForOutput("Dispatch server listening", 30s)) << server_->err();
        ASSERT_TRUE(server_->waitForOutput("Control server listening", 30s)) << server_->err();
        dispatch_ = "127.0.0.1:" + std::to_string(printedPort(server_->out(), "Dispatch"));
        control_.setSecret(kSecret);
        control_.setReplyTimeout(10000);
        ASSERT_TRUE(control_.connect(
            "127.0.0.1:" + std::to_string(printedPort(server_->out(), "Control")), 5840));
    }

    // Starts node `i` (again, after a kill); its output files are numbered by start.
    void startNode(std::size_t i) {
        if (nodes_.size() <= i) {
            nodes_.resize(i + 1);
        }
        nodes_[i] = std::make_unique<RunningProgram>(
            programPath(),
            std::vector<std::string>{"--node", "--dispatch", dispatch_, "--root", root_},
            dir_.path(), env_, "node" + std::to_string(i) + "." + std::to_string(starts_++));
    }

    // The node logs of every start, for failure messages.
    std::string nodeLogs() {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("node", 0) == 0 && e.path().extension() == ".err") {
                text += "--- " + name + "\n" + testing::readWholeFile(e.path().string());
            }
        }
        return text;
    }

    // Saves the photos' project as `name`/p.orx below the root; its path relative to the root.
    std::string saveProject(const std::string& name) {
        std::filesystem::create_directories(root_ + "/" + name);
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(*makeChunk()));
        EXPECT_TRUE(document->saveAll(root_ + "/" + name + "/p.orx", ProgressCallback()));
        return name + "/p.orx";
    }

    struct RunResult {
        bool completed = false;
        std::string error;  // the batch's message when it did not complete
        int kills = 0;      // kills while the batch ran
        double seconds = 0;
    };

    // Submits the batch on `project` and kills a random node at each of `killTimes` (seconds
    // after the start, ascending), starting it again after a short pause.
    RunResult runBatch(const std::string& project, const std::vector<double>& killTimes,
                       std::mt19937& rng) {
        std::vector<NetworkTask> tasks;
        for (const TaskRow& row : taskRows()) {
            NetworkTask t(row.name, withDistribution(row.params, true));
            if (row.frameScope) {
                t.frames = {{0, {0}}};
            } else {
                t.chunks = {0};
            }
            tasks.push_back(t);
        }
        RunResult result;
        const int batch = control_.createBatch(project, tasks);
        EXPECT_GE(batch, 0);
        if (batch < 0) {
            return result;
        }
        EXPECT_TRUE(control_.resumeBatch(batch));
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        std::size_t nextKill = 0;
        ControlClient::BatchStatus status;
        while (elapsed() < 120) {
            EXPECT_TRUE(control_.getBatchStatus(batch, status));
            if (status.status == Completed || status.status == Aborted) {
                break;
            }
            if (nextKill < killTimes.size() && elapsed() >= killTimes[nextKill]) {
                ++nextKill;
                const std::size_t victim = rng() % nodes_.size();
                nodes_[victim]->sendSignal(SIGKILL);
                (void)nodes_[victim]->wait(10s);
                ++result.kills;
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
                startNode(victim);
            }
            std::this_thread::sleep_for(20ms);
        }
        result.seconds = elapsed();
        result.completed = status.status == Completed;
        result.error = status.errorMessage;
        EXPECT_TRUE(result.completed || !status.errorMessage.empty())
            << "status " << status.status << " after " << result.seconds << " s, no message\n"
            << nodeLogs();
        return result;
    }

    // The job data folders left below the project's folder but `kept`, each with what it holds.
    std::vector<std::string> leftovers(const std::string& project,
                                       const std::vector<std::filesystem::path>& kept) {
        std::vector<std::string> left;
        const std::string folder =
            std::filesystem::path(root_ + "/" + project).parent_path().string();
        std::error_code ec;
        for (auto e = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && e != std::filesystem::recursive_directory_iterator(); e.increment(ec)) {
            std::error_code kind;
            if (!e->is_directory(kind)) {
                continue;
            }
            const std::string name = e->path().filename().string();
            const auto prefixOf = [&](const std::string& prefix) {
                return name.rfind(prefix, 0) == 0;
            };
            for (const TaskRow& row : taskRows()) {
                if (std::none_of(row.dataFolders.begin(), row.dataFolders.end(), prefixOf) ||
                    std::find(kept.begin(), kept.end(), e->path()) != kept.end()) {
                    continue;
                }
                std::string files;
                std::error_code listed;
                for (auto f = std::filesystem::recursive_directory_iterator(e->path(), listed);
                     !listed && f != std::filesystem::recursive_directory_iterator();
                     f.increment(listed)) {
                    files += " " + f->path().lexically_relative(e->path()).string();
                }
                left.push_back(e->path().string() + " holding" + files);
            }
        }
        return left;
    }

    // Checks the products of a completed run, and that no data folder is left once the server
    // has swept what the batch's lost nodes left: that sweep comes after the batch's end.
    void checkProject(const std::string& project, bool completed) {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->openProject(root_ + "/" + project));
        const auto chunk = document->chunkByKey(0);
        ASSERT_TRUE(chunk);
        std::vector<std::filesystem::path> kept;
        for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
            const auto component = chunk->frameAt(0)->slotNoLoad(slot);
            if (component && !component->archivePath().empty()) {
                kept.push_back(std::filesystem::path(component->archivePath()).parent_path());
            }
        }
        if (completed) {
            for (const TaskRow& row : taskRows()) {
                SCOPED_TRACE(row.name);
                row.compare(**local_, *chunk);
            }
        }
        const auto end = std::chrono::steady_clock::now() + 60s;
        std::vector<std::string> left = leftovers(project, kept);
        while (!left.empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            left = leftovers(project, kept);
        }
        for (const std::string& l : left) {
            ADD_FAILURE() << "left behind: " << l << "\n" << server_->out() << nodeLogs();
        }
    }

    static ScratchDirectory* photos_;
    static std::shared_ptr<Chunk>* local_;
    ScratchDirectory dir_;
    std::string root_;
    std::string secretFile_;
    std::vector<std::string> env_;
    std::string dispatch_;
    std::unique_ptr<RunningProgram> server_;
    std::vector<std::unique_ptr<RunningProgram>> nodes_;
    int starts_ = 0;
    ControlClient control_;
};

ScratchDirectory* DistributedKills::photos_ = nullptr;
std::shared_ptr<Chunk>* DistributedKills::local_ = nullptr;

// An undisturbed run times the batch; then runs with nodes killed at seeded moments within that
// time (the same seed gives the same moments and victims).
TEST_F(DistributedKills, EveryBatchCompletesWithTheLocalProductsOrFailsWithAMessage) {
    for (std::size_t i = 0; i < 3; ++i) {
        startNode(i);
    }
    for (auto& node : nodes_) {
        ASSERT_TRUE(node->waitForOutput("registration accepted", 30s)) << node->err();
    }
    std::mt19937 rng(20261228);
    // The kill moments follow the fastest of three undisturbed runs: one run slowed by a busy
    // machine would set moments that later runs finish before, and their kills would be missed.
    double calmSeconds = 0;
    for (int run = 0; run < 3; ++run) {
        const std::string name = "calm" + std::to_string(run);
        const RunResult calm = runBatch(saveProject(name), {}, rng);
        ASSERT_TRUE(calm.completed) << calm.error << nodeLogs();
        checkProject(name + "/p.orx", true);
        calmSeconds = run == 0 ? calm.seconds : std::min(calmSeconds, calm.seconds);
    }

    // Five runs at least, and more until twenty kills have hit a running batch: a run that a
    // quicker machine finishes before its later moments misses those kills (each kill's pause
    // before the restart delays the next), and the test must still kill as often as it means
    // to. A run's first moment comes before the calm runs' end, so thirty runs always do.
    constexpr int kMinRuns = 5;
    constexpr int kMaxRuns = 30;
    constexpr int kKillsPerRun = 5;
    constexpr int kMinKills = 20;
    int kills = 0, completed = 0, runs = 0;
    for (; runs < kMaxRuns && (runs < kMinRuns || kills < kMinKills); ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        std::uniform_real_distribution<double> moment(0.05 * calmSeconds, 0.9 * calmSeconds);
        std::vector<double> times;
        for (int k = 0; k < kKillsPerRun; ++k) {
            times.push_back(moment(rng));
        }
        std::sort(times.begin(), times.end());
        const std::string project = saveProject("run" + std::to_string(runs));
        const RunResult r = runBatch(project, times, rng);
        kills += r.kills;
        completed += r.completed ? 1 : 0;
        checkProject(project, r.completed);
        std::cout << "run " << runs << ": " << r.kills << " kills, "
                  << (r.completed ? "completed" : "failed: " + r.error) << " in " << r.seconds
                  << " s (calm " << calmSeconds << " s)" << std::endl;
    }
    EXPECT_GE(kills, kMinKills);
    // Five failures of one item end a batch; a few kills per run rarely reach that.
    EXPECT_GE(completed, runs - 1);
}

// A task that runs whole on a node aligns hierarchically as the local task does: the program
// has the hierarchical aligner installed.
TEST_F(DistributedKills, AWholeAlignmentOnANodeGivesTheLocalPoses) {
    startNode(0);
    ASSERT_TRUE(nodes_[0]->waitForOutput("registration accepted", 30s)) << nodes_[0]->err();
    auto chunk = *makeChunk();
    auto match = createTask("MatchPhotos");
    match->loadParams(withDistribution(kMatchParams, false));
    match->applyToFrame(chunk->frameAt(0), ProgressCallback());
    std::filesystem::create_directories(root_ + "/whole");
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->insertChunk(chunk));
    ASSERT_TRUE(document->saveAll(root_ + "/whole/p.orx", ProgressCallback()));
    NetworkTask t("AlignCameras", withDistribution(kAlignParams, false));
    t.chunks = {0};
    const int batch = control_.createBatch("whole/p.orx", {t});
    ASSERT_GE(batch, 0);
    ASSERT_TRUE(control_.resumeBatch(batch));
    ControlClient::BatchStatus status;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(control_.getBatchStatus(batch, status));
        if (status.status == Completed || !status.errorMessage.empty()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(status.status, Completed) << status.errorMessage;
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(reopened->openProject(root_ + "/whole/p.orx"));
    comparePoses(**local_, *reopened->chunkByKey(0));
}

}  // namespace distributed_kill_test
}  // namespace orb
