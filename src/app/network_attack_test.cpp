// Network processing as an operator's cluster meets hostile peers and failures: a server and
// nodes of the built program on 127.0.0.1, a relay between a peer and the server that changes,
// drops, reorders or replays one message of each kind, a flood of sockets that never finish the
// handshake beside an honest client, batches aborted and a server killed in the middle of one,
// and a request of a method the server lacks. Every process is ended by its test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <QImage>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <omp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "app/version.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/camera_xml.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/testing/testdata_cache.h"
#include "network/jobs/network_jobs.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/control_client.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_timeouts.h"
#include "network/protocol/json_client.h"
#include "network/protocol/network_ports.h"
#include "network/protocol/protocol_records.h"
#include "network/protocol/testing/hand_clock.h"
#include "network/protocol/transport_options.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/task_registry.h"

namespace orb {
namespace network_attack_test {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::printedPort;
using testing::programPath;
using testing::RunningProgram;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSecret = "attack test secret";

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Times `needle` occurs in `text`.
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// ---- The relay -------------------------------------------------------------------------------

// A TCP relay on 127.0.0.1 in front of a server's port. On the first connection it carries, it
// does one thing to one message after the handshake in one direction (the first message its
// plan selects); every later connection passes untouched, as an honest network would. A cut
// makes a connection's path half-open, as a dropped NAT or firewall entry or a cut cable leaves
// it: the relay closes its connection to the server, which sees the peer go at once, and keeps
// the peer's open and silent, taking and dropping whatever the peer sends. A plan's cut falls on
// the first connection whose message it selects (a peer may have connected again before),
// cut() on the latest connection. A hold keeps the message, and every later one the same way,
// until release(): the peer that sent it waits for what it asked as long as the test likes.
class Relay {
  public:
    enum class Op { change, drop, reorder, replay, cut, hold };
    enum class Direction { toServer, toPeer };
    struct Plan {
        Direction direction;
        Op op;
        // Whether this message (the "msg" of a sealed line) is the one; null: the first one.
        std::function<bool(const Json::Value& message)> select;
    };
    // Shown each message of the plan's connections that goes the other way than the plan's,
    // for a selection that depends on them.
    using Observer = std::function<void(const Json::Value& message)>;

    // A relay that only carries, until cut().
    explicit Relay(int targetPort)
        : Relay(targetPort,
                {Direction::toServer, Op::change, [](const Json::Value&) { return false; }}) {}
    Relay(int targetPort, Plan plan, Observer observe = nullptr)
        : target_(targetPort), plan_(std::move(plan)), observe_(std::move(observe)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accepting_ = std::thread([this] { acceptLoop(); });
    }
    ~Relay() {
        stop_ = true;
        accepting_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::thread& t : pumps_) {
            t.join();
        }
        for (int fd : sockets_) {
            ::close(fd);
        }
        ::close(listen_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Makes the latest connection's path half-open now.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!links_.empty()) {
            cutLocked(*links_.back());
        }
    }
    // Sends what a hold kept, in order, and carries the rest as it comes.
    void release() { released_ = true; }
    // Whether the plan was carried out, and on which message.
    bool acted() const { return acted_; }
    Json::Value actedOn() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return actedOn_;
    }

  private:
    void acceptLoop() {
        bool first = true;
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int peer = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(peer);
                ::close(server);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_.push_back(peer);
            sockets_.push_back(server);
            auto link = std::make_shared<Link>();
            link->server = server;
            links_.push_back(link);
            // A cut waits for its message on every connection until it is made.
            const bool tamper = first || plan_.op == Op::cut;
            pumps_.emplace_back(
                [=, this] { pump(peer, server, Direction::toServer, tamper, *link); });
            pumps_.emplace_back(
                [=, this] { pump(server, peer, Direction::toPeer, tamper, *link); });
            first = false;
        }
    }

    // One carried connection: the relay's socket toward the server, and whether it is cut.
    struct Link {
        int server = -1;
        std::atomic<bool> cut{false};
    };

    // Closes the relay's side toward the server of `link`; mutex_ held.
    static void cutLocked(Link& link) {
        if (!link.cut.exchange(true)) {
            ::shutdown(link.server, SHUT_RDWR);
        }
    }

    // Copies lines from `from` to `to` of `link`; `tamper`: this connection is the plan's.
    void pump(int from, int to, Direction direction, bool tamper, Link& link) {
        // Handshake lines that pass before the messages: the client's answer one way, the
        // challenge and the proof the other.
        size_t skip = direction == Direction::toServer ? 1 : 2;
        const bool mine = tamper && direction == plan_.direction;
        // Once cut, what the peer sends goes nowhere, and nothing reaches it.
        const auto isCut = [&] { return link.cut.load(); };
        std::string buffer;
        std::string held;
        std::string kept;  // what a hold keeps back, in order
        bool holding = false;
        auto sendAll = [&](const std::string& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                sent += static_cast<size_t>(n);
            }
            return true;
        };
        while (!stop_) {
            if (holding && released_) {
                holding = false;
                if (!sendAll(kept)) {
                    return;
                }
                kept.clear();
            }
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            if (isCut()) {
                buffer.clear();
                continue;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            size_t lf;
            while (!isCut() && (lf = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, lf + 1);
                buffer.erase(0, lf + 1);
                if (tamper && !mine && skip == 0 && observe_) {
                    observe_(parse(line)["msg"]);
                }
                if (holding) {
                    kept += line;
                    continue;
                }
                if (skip > 0 || !mine || acted_) {
                    skip -= skip > 0 ? 1 : 0;
                    if (!held.empty() && mine) {
                        // The message after the held one goes first, then the held one.
                        (void)sendAll(line + held);
                        held.clear();
                        continue;
                    }
                    if (!sendAll(line)) {
                        return;
                    }
                    continue;
                }
                const Json::Value message = parse(line)["msg"];
                if (plan_.select && !plan_.select(message)) {
                    (void)sendAll(line);
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    actedOn_ = message;
                }
                // Told before the line goes: its receiver may answer at once.
                acted_ = true;
                switch (plan_.op) {
                    case Op::change: {
                        // The project of a request becomes another, as in the attack this
                        // guards against; any other message has one letter changed.
                        const size_t project = line.find("p.orx");
                        const size_t at = line.find("\"msg\":") + 9;
                        const size_t letter =
                            project != std::string::npos
                                ? project
                                : line.find_first_of("abcdefghijklmnopqrstuvwxy", at);
                        line[letter] = static_cast<char>(line[letter] + 1);
                        (void)sendAll(line);
                        break;
                    }
                    case Op::drop:
                        break;
                    case Op::reorder:
                        held = line;
                        break;
                    case Op::replay:
                        (void)sendAll(line + line);
                        break;
                    case Op::cut: {
                        std::lock_guard<std::mutex> lock(mutex_);
                        cutLocked(link);
                        break;
                    }
                    case Op::hold:
                        holding = !released_;
                        kept = line;
                        if (!holding) {
                            (void)sendAll(line);
                        }
                        break;
                }
            }
        }
        if (!isCut()) {
            ::shutdown(to, SHUT_RDWR);
            ::shutdown(from, SHUT_RDWR);
        }
    }

    int target_;
    Plan plan_;
    Observer observe_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
    std::atomic<bool> released_{false};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;  // under mutex_
    Json::Value actedOn_;
    std::thread accepting_;
    std::vector<std::thread> pumps_;
    std::vector<int> sockets_;
};

const char* opName(Relay::Op op) {
    switch (op) {
        case Relay::Op::change:
            return "changed";
        case Relay::Op::drop:
            return "dropped";
        case Relay::Op::reorder:
            return "reordered";
        case Relay::Op::replay:
            return "replayed";
        case Relay::Op::cut:
            return "cut off";
        case Relay::Op::hold:
            return "held";
    }
    return "";
}

// What the receiver of a touched message says in its log.
std::string refusalOf(Relay::Op op) {
    return op == Relay::Op::change ? "refused: message authentication failed"
                                   : "refused: message out of sequence";
}

const Relay::Op kOps[] = {Relay::Op::change, Relay::Op::drop, Relay::Op::reorder,
                          Relay::Op::replay};

// ---- The cluster -------------------------------------------------------------------------

// A free port of 127.0.0.1 now (for a server that must come back on the same one).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class NetworkAttacks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerProcessingLibraries(); }

    void SetUp() override {
        root_ = dir_ / "root";
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(dir_ / "home");
        const std::string secretFile = dir_.write("secret", kSecret + "\n");
        ::chmod(secretFile.c_str(), 0600);
        env_ = {"HOME=" + dir_ / "home",
                "XDG_CONFIG_HOME=" + dir_ / "home/.config",
                "XDG_DATA_HOME=" + dir_ / "home/.local/share",
                "ORB_NETWORK_SECRET=",
                "ORB_NETWORK_SECRET_FILE=" + secretFile,
                "OMP_NUM_THREADS=2",
                "DISPLAY=",
                "WAYLAND_DISPLAY=",
                "QT_QPA_PLATFORM="};
    }

    // Starts the server (again: numbered output files), on the given ports or free ones, with
    // `options` besides.
    void startServer(int controlPort = 0, int dispatchPort = 0,
                     const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--server", "--control",
                                         "127.0.0.1:" + std::to_string(controlPort), "--dispatch",
                                         "127.0.0.1:" + std::to_string(dispatchPort)};
        args.insert(args.end(), options.begin(), options.end());
        server_ = std::make_unique<RunningProgram>(programPath(), args, dir_.path(), env_,
                                                   "server" + std::to_string(serverStarts_++));
        ASSERT_TRUE(server_->waitForOutput("Dispatch server listening", 30s)) << server_->err();
        ASSERT_TRUE(server_->waitForOutput("Control server listening", 30s)) << server_->err();
        control_ = printedPort(server_->out(), "Control");
        dispatch_ = printedPort(server_->out(), "Dispatch");
        client_ = std::make_unique<ControlClient>();
        client_->setSecret(kSecret);
        client_->setReplyTimeout(10000);
        ASSERT_TRUE(client_->connect("127.0.0.1:" + std::to_string(control_), 5840));
    }

    // A node of the built program that connects to `dispatch` ("host:port"), with `options`
    // besides.
    std::unique_ptr<RunningProgram> startNode(const std::string& dispatch,
                                              const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--node", "--dispatch", dispatch, "--root", root_};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<RunningProgram>(programPath(), args, dir_.path(), env_,
                                                "node" + std::to_string(nodeStarts_++));
    }

    // The first `count` views of a rendered ring as photos of a new chunk, copied into
    // `folder`/photos (the root's by default).
    std::shared_ptr<Chunk> photoChunk(int count, const std::string& folder = "") {
        const testing::RenderedScene scene = ringScene();
        if (!scene.ok()) {
            ADD_FAILURE() << "no rendered scene: " << scene.error;
            return nullptr;
        }
        const std::string photos = (folder.empty() ? root_ : folder) + "/photos";
        std::filesystem::create_directories(photos);
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(scene.width, scene.height, 0);
        for (int i = 0; i < count; ++i) {
            const std::string copy = photos + "/" + scene.views[i].label + ".png";
            std::filesystem::copy_file(scene.views[i].path, copy,
                                       std::filesystem::copy_options::overwrite_existing);
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel(scene.views[i].label);
            auto photo = Photo::create();
            photo->setPath(copy);
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        return chunk;
    }

    static testing::RenderedScene ringScene() {
        testing::RenderedSceneSpec spec;
        spec.photos = 20;
        return testing::renderScene(spec);
    }

    // Saves `chunk` as `name`/p.orx below `folder` (the root's by default); the path relative to
    // that folder.
    std::string saveProject(const std::string& name, const std::shared_ptr<Chunk>& chunk,
                            const std::string& folder = "") {
        const std::string base = folder.empty() ? root_ : folder;
        std::filesystem::create_directories(base + "/" + name);
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->insertChunk(chunk));
        EXPECT_TRUE(document->saveAll(base + "/" + name + "/p.orx", ProgressCallback()));
        return name + "/p.orx";
    }

    // A chunk of 20 rendered views matched and aligned by the tasks, saved as `name`/p.orx below
    // `folder` with its photos in `folder`/photos.
    bool makeAlignedProject(const std::string& folder, const std::string& name) {
        auto chunk = photoChunk(20, folder);
        if (!chunk) {
            return false;
        }
        auto match = createTask("MatchPhotos");
        match->loadParams({{"network_distribute", Variant(0)}});
        match->applyToFrame(chunk->frameAt(0), ProgressCallback());
        auto align = createTask("AlignCameras");
        align->loadParams({{"network_distribute", Variant(0)}});
        align->applyToChunk(chunk, ProgressCallback());
        (void)saveProject(name, chunk, folder);
        return !::testing::Test::HasFailure();
    }

    // makeAlignedProject below the root; the path relative to the root, empty when there are no
    // photos. The aligned project is the same for every test of this file and build, so it is
    // made once into the test data cache (keyed by this file, the scene, the thread count and the
    // tasks' libraries)
    // and copied below the root, photos and all. Either way it is checked here: the ring aligns.
    std::string alignedProject(const std::string& name) {
        testing::CacheKey key;
        key.addSource("src/app/network_attack_test.cpp")
            .add(std::filesystem::path(ringScene().directory).filename().string())
            .add(omp_get_max_threads())
            .addLibrary("tasks");
        const std::string entry = testing::cachedEntry(
            "aligned-projects", key,
            [&](const std::string& folder) { return makeAlignedProject(folder, "aligned"); });
        if (entry.empty()) {
            if (!makeAlignedProject(root_, name)) {
                return {};
            }
        } else {
            std::filesystem::copy(entry + "/photos", root_ + "/photos",
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy(entry + "/aligned", root_ + "/" + name,
                                  std::filesystem::copy_options::recursive);
        }
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->openProject(root_ + "/" + name + "/p.orx"));
        int aligned = 0;
        if (const auto chunk = document->chunkByKey(0)) {
            for (const auto& camera : chunk->cameras()) {
                aligned += camera->hasTransform(0) ? 1 : 0;
            }
        }
        EXPECT_GE(aligned, 15) << "the rendered ring did not align";
        return name + "/p.orx";
    }

    // Submits and resumes a batch of one task on frame 0 of chunk 0.
    int submit(const std::string& project, const std::string& task, const ParamMap& params) {
        NetworkTask t(task, params);
        t.frames = {{0, {0}}};
        const int batch = client_->createBatch(project, {t});
        EXPECT_GE(batch, 0) << project;
        EXPECT_TRUE(client_->resumeBatch(batch));
        return batch;
    }

    // Whether `count` nodes come to be registered with the server within `limit`.
    bool nodesRegister(std::size_t count, std::chrono::seconds limit) {
        return eventually(
            [&] {
                ControlClient::NodeList nodes;
                return client_->listNodes(nodes) && nodes.size() == count;
            },
            limit);
    }

    // Waits for the batch to end; its status.
    ControlClient::BatchStatus waitForEnd(int batch, std::chrono::seconds limit) {
        ControlClient::BatchStatus status;
        (void)eventually(
            [&] {
                return client_->getBatchStatus(batch, status) &&
                       (status.status == Completed || status.status == Aborted);
            },
            limit);
        return status;
    }

    ScratchDirectory dir_;
    std::string root_;
    std::vector<std::string> env_;
    std::unique_ptr<RunningProgram> server_;
    std::unique_ptr<ControlClient> client_;
    int control_ = 0;
    int dispatch_ = 0;
    int serverStarts_ = 0;
    int nodeStarts_ = 0;
};

// ---- Control connections -------------------------------------------------------------------

// A control client's request changed, dropped, reordered or replayed on its way: the server
// refuses it, closes the connection and logs why; nothing of it takes effect.
TEST_F(NetworkAttacks, ATouchedControlRequestIsRefusedAndDoesNothing) {
    startServer();
    for (const Relay::Op op : kOps) {
        const std::string name = opName(op);
        SCOPED_TRACE(name);
        Relay relay(control_, {Relay::Direction::toServer, op, nullptr});
        const size_t refusals = countOf(server_->out(), refusalOf(op));
        testing::LogCapture log;
        JsonClient client;
        client.setSecret(kSecret);
        ASSERT_TRUE(client.connect(relay.address(), 5840));
        Json::Value create(Json::objectValue);
        create["path"] = name + "/p.orx";
        create["tasks"].append(NetworkTask("BuildDem", {}).toJson());
        // Two requests back to back: the second shows the gap a dropped or moved first leaves.
        ASSERT_TRUE(client.send(makeRequest("createBatch", create, 1)));
        ASSERT_TRUE(client.send(makeRequest("listBatches", Json::Value(), 2)));
        ASSERT_TRUE(eventually([&] { return relay.acted(); }, 5s));
        const Json::Value first = client.receive(5000);
        if (op == Relay::Op::replay) {
            EXPECT_TRUE(first["result"].isIntegral()) << "the genuine request is served";
            EXPECT_EQ(first["result"].asInt(), 0);
            EXPECT_TRUE(client.receive(5000).isNull());
        } else {
            EXPECT_TRUE(first.isNull());
        }
        EXPECT_FALSE(client.isConnected());
        EXPECT_TRUE(
            eventually([&] { return countOf(server_->out(), refusalOf(op)) == refusals + 1; }, 5s))
            << server_->out();
        ControlClient::BatchList batches;
        ASSERT_TRUE(client_->listBatches(batches));
        const size_t expected = op == Relay::Op::replay ? 1 : 0;
        EXPECT_EQ(std::count_if(batches.begin(), batches.end(),
                                [&](const auto& b) { return b.path.rfind(name + "/", 0) == 0; }),
                  static_cast<std::ptrdiff_t>(expected));
    }
    // The p.orx of the changed request never became q.orx, nor anything else.
    ControlClient::BatchList batches;
    ASSERT_TRUE(client_->listBatches(batches));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].path, "replayed/p.orx");
}

// The server's reply touched on its way: the client refuses it and disconnects; a call of the
// control client fails instead of reading a forged result.
TEST_F(NetworkAttacks, ATouchedControlReplyIsRefusedByTheClient) {
    startServer();
    for (const Relay::Op op : kOps) {
        SCOPED_TRACE(opName(op));
        Relay relay(control_, {Relay::Direction::toPeer, op, nullptr});
        testing::LogCapture log;
        JsonClient client;
        client.setSecret(kSecret);
        ASSERT_TRUE(client.connect(relay.address(), 5840));
        ASSERT_TRUE(client.send(makeRequest("listBatches", Json::Value(), 1)));
        ASSERT_TRUE(client.send(makeRequest("listNodes", Json::Value(), 2)));
        const Json::Value first = client.receive(5000);
        if (op == Relay::Op::replay) {
            EXPECT_EQ(first["id"], Json::Value(1));
            EXPECT_TRUE(client.receive(5000).isNull());
        } else {
            EXPECT_TRUE(first.isNull());
        }
        EXPECT_TRUE(relay.acted());
        EXPECT_FALSE(client.isConnected());
        EXPECT_THAT(log.out(), HasSubstr(refusalOf(op)));
    }
    Relay relay(control_, {Relay::Direction::toPeer, Relay::Op::change, nullptr});
    ControlClient control;
    control.setSecret(kSecret);
    ASSERT_TRUE(control.connect(relay.address(), 5840));
    ControlClient::BatchList batches;
    EXPECT_FALSE(control.listBatches(batches));
    EXPECT_FALSE(control.isConnected());
}

// One reply of the server lost on its way to a control client, the connection left open (as a
// hung link would): that call fails once its time is up on the client's clock (it still waits a
// millisecond before), and the client's next call connects anew and is answered. The lost call is
// not sent again: a batch whose creation lost its reply exists once.
TEST_F(NetworkAttacks, ADroppedControlReplyFailsItsCallAndTheNextOneIsAnswered) {
    startServer();
    constexpr unsigned int kReplyMs = 1500;
    struct Case {
        const char* what;
        int lostReply;  // the id of the request whose reply goes
    };
    const Case cases[] = {{"the first reply", 1}, {"the reply to a batch's creation", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay relay(control_,
                    {Relay::Direction::toPeer, Relay::Op::drop,
                     [&](const Json::Value& m) { return m["id"] == Json::Value(c.lostReply); }});
        testing::LogCapture log;
        ControlClient control;
        control.setSecret(kSecret);
        control.setReplyTimeout(kReplyMs);
        testing::HandClock clock;
        control.setClock(clock.source());
        ASSERT_TRUE(control.connect(relay.address(), 5840));
        const std::string project = "lost" + std::to_string(c.lostReply) + "/p.orx";
        ControlClient::NodeList nodes;
        // Each call on a thread of its own, the clock moved only for the one whose reply is
        // lost: the other is answered as it stands.
        const auto call = [&](const std::function<void()>& body, bool lost) {
            std::atomic<bool> done{false};
            const int looks = clock.looks();
            std::thread calling([&] {
                body();
                done = true;
            });
            if (lost) {
                EXPECT_TRUE(clock.looksReach(looks + 1));  // its time counted from now
                clock.advance(static_cast<int>(kReplyMs) - 1);
                EXPECT_TRUE(clock.looked());
                EXPECT_FALSE(done) << "it failed before its time";
                clock.advance(1);
            }
            EXPECT_TRUE(eventually([&] { return done.load(); }, 60s));
            clock.advance(60 * static_cast<int>(kReplyMs));  // a call still waiting ends
            calling.join();
        };
        bool listed = false;
        int batch = -1;
        call([&] { listed = control.listNodes(nodes); }, c.lostReply == 1);
        call([&] { batch = control.createBatch(project, {NetworkTask("BuildDem", {})}); },
             c.lostReply == 2);
        EXPECT_EQ(listed, c.lostReply != 1);
        EXPECT_TRUE(relay.acted());
        if (c.lostReply == 2) {
            EXPECT_EQ(batch, -1) << "the lost reply was answered";
        } else {
            EXPECT_GE(batch, 0) << log.out();
        }
        // The calls after it are answered on a connection of their own.
        EXPECT_GE(control.findBatch(project), 0) << log.out();
        ControlClient::BatchList batches;
        ASSERT_TRUE(control.listBatches(batches)) << log.out();
        EXPECT_EQ(std::count_if(batches.begin(), batches.end(),
                                [&](const auto& b) { return b.path == project; }),
                  1);
        EXPECT_TRUE(control.isConnected());
        EXPECT_THAT(log.out(),
                    HasSubstr(std::string("no reply to ") +
                              (c.lostReply == 1 ? "listNodes" : "createBatch") + " in time"));
        EXPECT_EQ(countOf(log.out(), "connecting anew to " + relay.address()), 1u) << log.out();
        // A client its user disconnected stays so.
        control.disconnect();
        EXPECT_FALSE(control.listBatches(batches));
        EXPECT_FALSE(control.isConnected());
    }
}

// ---- Floods ----------------------------------------------------------------------------------

// A socket connected to 127.0.0.1:`port` from the loopback address `source`; -1 when it cannot.
int connectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `count` sockets that never answer the challenge, opened again as soon as the server closes
// them, on a thread of their own, from `sources` in turn; ended with the object.
class Flood {
  public:
    Flood(int port, int count, std::vector<std::string> sources) {
        thread_ = std::thread([=, this] {
            std::vector<pollfd> fds;
            size_t next = 0;
            while (!stop_) {
                while (fds.size() < static_cast<size_t>(count) && !stop_) {
                    const int fd = connectFrom(sources[next++ % sources.size()].c_str(), port);
                    if (fd >= 0) {
                        fds.push_back({fd, POLLIN, 0});
                        ++opened_;
                    }
                }
                if (::poll(fds.data(), fds.size(), 50) <= 0) {
                    continue;
                }
                for (size_t i = fds.size(); i-- > 0;) {
                    char chunk[4096];
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                        ::recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0) {
                        ::close(fds[i].fd);  // closed by the server: open another
                        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
            }
            for (const pollfd& p : fds) {
                ::close(p.fd);
            }
        });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    long opened() const { return opened_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::thread thread_;
};

// Sockets that never prove the secret beside an authenticated session: idle ones from a few
// addresses and from the honest client's own, then ones from other addresses that come back as
// fast as the server closes them. Every honest client is answered, and the session that was
// there keeps working. The server gives a handshake an hour, so no flooding socket leaves by its
// time while the test runs: an honest client is answered only where the pool makes room for it,
// and one it shut out would wait past its own handshake and reply limits of a minute (limits
// that only end the wait, far above what a loaded machine takes).
TEST_F(NetworkAttacks, AFloodOfUnauthenticatedSocketsNeverShutsAnHonestClientOut) {
    startServer(0, 0, {"--handshake_timeout", "3600"});
    ASSERT_TRUE(server_->waitForOutput("Peers complete their handshake within 3600 s", 30s))
        << server_->out();
    const std::string address = "127.0.0.1:" + std::to_string(control_);
    auto honest = [&](const char* phase) {
        std::vector<double> seconds;
        for (int i = 0; i < 25; ++i) {
            const auto start = Clock::now();
            ControlClient client;
            client.setSecret(kSecret);
            TransportOptions patient;
            patient.handshakeTimeoutMs = 60000;
            patient.connectTimeoutMs = 60000;
            client.setOptions(patient);
            client.setReplyTimeout(60000);
            ControlClient::BatchList batches;
            ASSERT_TRUE(client.connect(address, 5840) && client.listBatches(batches))
                << phase << " request " << i;
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        std::cout << phase << ": 25 honest requests, the slowest answered in "
                  << *std::max_element(seconds.begin(), seconds.end()) << " s" << std::endl;
    };
    {
        std::vector<int> idle;
        for (int i = 0; i < 500; ++i) {
            const std::string source = "127.0.0." + std::to_string(1 + i % 10);
            const int fd = connectFrom(source.c_str(), control_);
            ASSERT_GE(fd, 0) << i;
            idle.push_back(fd);
        }
        honest("500 idle sockets");
        for (int fd : idle) {
            ::close(fd);
        }
    }
    {
        // 16 addresses of 25 sockets: within each address's share, past the pool's bound.
        std::vector<std::string> sources;
        for (int a = 2; a < 18; ++a) {
            sources.push_back("127.0.0." + std::to_string(a));
        }
        Flood steady(control_, 400, sources);
        ASSERT_TRUE(eventually([&] { return steady.opened() >= 400; }, 10s));
        honest("a steady flood of 400");
        std::cout << "the flood opened " << steady.opened() << " sockets" << std::endl;
    }
    ControlClient::BatchList batches;
    EXPECT_TRUE(client_->listBatches(batches)) << "the session from before the flood was closed";
}

// "--handshake_timeout" sets the time both of the server's interfaces give a connection to prove
// the secret (10 s without it): a socket that says nothing is closed by the server, which says
// why, on the control and the dispatch port alike.
TEST_F(NetworkAttacks, TheHandshakeTimeoutClosesASilentSocketOnEitherPort) {
    startServer();
    ASSERT_TRUE(server_->waitForOutput("Peers complete their handshake within 10 s", 30s))
        << server_->out();
    startServer(0, 0, {"--handshake_timeout", "1"});
    ASSERT_TRUE(server_->waitForOutput("Peers complete their handshake within 1 s", 30s))
        << server_->out();
    for (const int port : {control_, dispatch_}) {
        SCOPED_TRACE(port);
        const int fd = connectFrom("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        // The server's challenge comes first; then nothing more until the server closes.
        bool closed = false;
        ASSERT_TRUE(eventually(
            [&] {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                closed = n == 0;
                return closed || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            60s));
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    EXPECT_TRUE(eventually(
        [&] {
            return countOf(server_->out(), ": handshake timed out: not finished within 1 s") >= 2;
        },
        60s))
        << server_->out();
}

// A request of a method the server lacks is answered with an error that names it.
TEST_F(NetworkAttacks, AnUnknownMethodIsAnsweredWithItsName) {
    startServer();
    JsonClient client;
    client.setSecret(kSecret);
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(control_), 5840));
    ASSERT_TRUE(client.send(makeRequest("launchRockets", Json::Value(), 2)));
    const Json::Value reply = client.receive(5000);
    EXPECT_EQ(reply["id"], Json::Value(2));
    EXPECT_FALSE(reply.isMember("result"));
    EXPECT_EQ(reply["error"]["message"], Json::Value("Unknown method: launchRockets"));
    EXPECT_EQ(reply["error"]["code"], Json::Value(-1));
    // The connection serves on.
    ASSERT_TRUE(client.send(makeRequest("listNodes", Json::Value(), 3)));
    EXPECT_TRUE(client.receive(5000)["result"].isArray());
}

// ---- Dispatch connections ------------------------------------------------------------------

// Waits for an event that comes unless the program hangs: the limit only ends a hung run with a
// message, far above the minute that the slowest of them (a batch's end) takes on a machine
// busy with several times its cores' worth of other work, and well inside the entry's limit.
constexpr auto kUnlessHung = 300s;

// The silence time of a server started with "--node_timeout 1": six acknowledgement times.
constexpr double kSilenceS = kSilentAckTimeouts * 1.0;

// A job of matching that reports, asks before each write and hears the server's signs of life
// while it works, and ends in a second or two on a quiet machine; `keypoints` more make it
// longer.
ParamMap smallMatching(int keypoints = 1000) {
    return {{"network_distribute", Variant(0)}, {"keypoint_limit", Variant(keypoints)}};
}

// A message of the dispatch protocol that the relay changes, drops, reorders or replays: a
// node's registration or its first progress or status report on its way to the server, or the
// server's "run" on its way to the node.
struct TouchedMessage {
    enum class Kind { registration, report, run };
    std::string name;  // the test's
    Kind kind;
    Relay::Op op;

    Relay::Direction direction() const {
        return kind == Kind::run ? Relay::Direction::toPeer : Relay::Direction::toServer;
    }
    std::string what() const {
        const char* of[] = {"registration", "report", "run"};
        return std::string(of[static_cast<int>(kind)]) + " " + opName(op);
    }
};

void PrintTo(const TouchedMessage& c, std::ostream* out) {
    *out << c.what();
}

// The registration changed or replayed, a report and a run each way the relay touches them.
std::vector<TouchedMessage> touchedMessages() {
    const auto named = [](const char* kind, Relay::Op op) {
        std::string done = opName(op);
        done[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(done[0])));
        return kind + done;
    };
    std::vector<TouchedMessage> cases = {
        {named("Registration", Relay::Op::change), TouchedMessage::Kind::registration,
         Relay::Op::change},
        {named("Registration", Relay::Op::replay), TouchedMessage::Kind::registration,
         Relay::Op::replay},
    };
    for (const Relay::Op op : kOps) {
        cases.push_back({named("Report", op), TouchedMessage::Kind::report, op});
    }
    for (const Relay::Op op : kOps) {
        cases.push_back({named("Run", op), TouchedMessage::Kind::run, op});
    }
    return cases;
}

class TouchedDispatchMessage : public NetworkAttacks,
                               public ::testing::WithParamInterface<TouchedMessage> {};

// A dispatch message touched on its way: the side that receives it closes the connection and
// logs why; the node connects again (the relay lets later connections pass) and the batch
// completes. A "run" dropped or held back is noticed without help: the node does not
// acknowledge it, the server sends it again, and the node sees the gap. Each message and way
// is an entry of its own, with a server of its own.
TEST_P(TouchedDispatchMessage, IsRefusedAndTheBatchStillCompletes) {
    const TouchedMessage& c = GetParam();
    startServer(0, 0, {"--node_timeout", "1"});
    const auto isReport = [](const Json::Value& m) {
        return m["method"] == "progress" || m["method"] == "status";
    };
    const TouchedMessage::Kind kind = c.kind;
    Relay relay(dispatch_, {c.direction(), c.op, [kind, isReport](const Json::Value& m) {
                                switch (kind) {
                                    case TouchedMessage::Kind::registration:
                                        return m["method"] == "register";
                                    case TouchedMessage::Kind::report:
                                        return isReport(m);
                                    case TouchedMessage::Kind::run:
                                        return m["method"] == "run";
                                }
                                return false;
                            }});
    auto node = startNode(relay.address());
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("touched", chunk);
    const int batch = submit(project, "MatchPhotos", smallMatching());
    ASSERT_TRUE(eventually([&] { return relay.acted(); }, kUnlessHung)) << node->out();
    if (kind == TouchedMessage::Kind::report) {
        ASSERT_TRUE(isReport(relay.actedOn()))
            << "the job ended before its first report: " << relay.actedOn();
    }
    const bool refusedByServer = c.direction() == Relay::Direction::toServer;
    const std::string refusal = refusalOf(c.op);
    EXPECT_TRUE(eventually(
        [&] { return countOf(refusedByServer ? server_->out() : node->out(), refusal) == 1; },
        kUnlessHung))
        << (refusedByServer ? server_->out() : node->out());
    const ControlClient::BatchStatus status = waitForEnd(batch, kUnlessHung);
    EXPECT_EQ(status.status, Completed) << status.errorMessage << "\n" << node->out();
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->openProject(root_ + "/" + project));
    const auto cloud = document->chunkByKey(0)->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    EXPECT_GT(cloud->tracks()->elements.size(), 100u);
    node->sendSignal(SIGTERM);
    EXPECT_FALSE(node->wait(10s).timedOut);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TouchedDispatchMessage, ::testing::ValuesIn(touchedMessages()),
                         [](const ::testing::TestParamInfo<TouchedMessage>& info) {
                             return info.param.name;
                         });

// One message of a kind of the dispatch protocol that the relay drops between the server and
// its node, on a connection that goes on (nothing follows to show the gap at once), and what the
// server or the node logs on noticing the loss.
struct DroppedMessage {
    const char* name;  // the test's
    const char* what;
    Relay::Direction direction;
    const char* method;  // of the dropped message; null: the reply to the registration
    struct Log {
        bool server;  // else the node's
        std::string text;
    };
    std::vector<Log> logged;
    bool abort = false;  // the batch is aborted once the node works: the "abort" is dropped
};

void PrintTo(const DroppedMessage& c, std::ostream* out) {
    *out << c.what;
}

const std::string kGap = refusalOf(Relay::Op::drop);

const DroppedMessage kDroppedMessages[] = {
    {"Registration",
     "registration",
     Relay::Direction::toServer,
     "register",
     {{true, "did not register within 1000 ms: closing it"}}},
    {"RegistrationReply", "registration reply", Relay::Direction::toPeer, nullptr, {{false, kGap}}},
    // Toward the node, the server's next message shows the gap: at the latest its next sign
    // of life, half an acknowledgement time later, before anything is sent again.
    {"Run", "run", Relay::Direction::toPeer, "run", {{false, kGap}}},
    // The node's next report (its sign of life) shows the gap, if the run's time is not up
    // first.
    {"RunAcknowledgement",
     "acknowledgement of the run",
     Relay::Direction::toServer,
     "accepted",
     {{true, kGap}}},
    {"RunConfirmation",
     "confirmation of the run",
     Relay::Direction::toPeer,
     "confirmed",
     {{false, kGap}}},
    {"ProgressReport", "progress report", Relay::Direction::toServer, "progress", {{true, kGap}}},
    {"Result",
     "result",
     Relay::Direction::toServer,
     "finished",
     {{false, "the server did not acknowledge the result of work item"}, {true, kGap}}},
    {"ResultAcknowledgement",
     "acknowledgement of the result",
     Relay::Direction::toPeer,
     "received",
     {{false, kGap}}},
    {"Abort", "abort", Relay::Direction::toPeer, "abort", {{false, kGap}}, true},
    {"SignOfLife", "sign of life", Relay::Direction::toPeer, "alive", {{false, kGap}}},
    // The node's next report shows the gap; its question is never answered, and its job
    // writes nothing more.
    {"HoldsQuestion",
     "question whether the node holds its item",
     Relay::Direction::toServer,
     "holds",
     {{true, kGap}, {false, "is no longer this node's"}}},
    {"HeldAnswer",
     "answer to that question",
     Relay::Direction::toPeer,
     "held",
     {{false, kGap}, {false, "is no longer this node's"}}},
};

// What the server or the node logs when it comes to its last resort: the silence time, or the
// last send of a message that was never acknowledged. A loss noticed at the first chance costs
// a batch an acknowledgement time or two, the last resort six, or three sends.
const char* const kServerLastResort = " is taken as lost: ";
const char* const kNodeLastResorts[] = {"server silent for ", " sends: connecting anew",
                                        " sends of its acceptance; connecting anew"};

class DroppedDispatchMessage : public NetworkAttacks,
                               public ::testing::WithParamInterface<DroppedMessage> {};

// One message of each kind dropped on a connection that goes on: the drop is noticed at the
// first chance the protocol gives (an acknowledgement that does not come, or the gap that a
// later message shows) and logged, and the batch ends promptly. Promptly is counted in the
// program's own words, not by a clock that a busy machine's other work runs down: neither side
// comes to its last resort, the silence time or the last of its sends, where a drop once held
// the batch until the link carried something else. Each kind is an entry of its own, a batch
// of matching and a server of its own: the server runs with a node time-out of one second.
TEST_P(DroppedDispatchMessage, IsNoticedAndTheBatchEndsPromptly) {
    const DroppedMessage& c = GetParam();
    startServer(0, 0, {"--node_timeout", "1"});
    const char* method = c.method;
    Relay relay(dispatch_, {c.direction, Relay::Op::drop, [method](const Json::Value& m) {
                                return method ? m["method"] == method : m.isMember("result");
                            }});
    auto node = startNode(relay.address());
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("dropped", chunk);
    // The aborted job has more to do, so that it still works when the abort comes.
    const int batch =
        submit(project, "MatchPhotos", c.abort ? smallMatching(40000) : smallMatching());
    if (c.abort) {
        // Once the batch's job runs (it reports progress): no message of the server follows
        // the abort at once (as the confirmation of the run would), so the next sign of life
        // shows its loss.
        ASSERT_TRUE(eventually(
            [&] {
                ControlClient::NodeList nodes;
                return client_->listNodes(nodes) && nodes.size() == 1 &&
                       nodes[0].status == InProgress && nodes[0].batch_id == batch &&
                       nodes[0].progress > 0;
            },
            kUnlessHung));
        EXPECT_TRUE(client_->abortBatch(batch));
    }
    ASSERT_TRUE(eventually([&] { return relay.acted(); }, kUnlessHung)) << node->out();
    const auto dropped = Clock::now();
    const ControlClient::BatchStatus status = waitForEnd(batch, kUnlessHung);
    const double seconds = std::chrono::duration<double>(Clock::now() - dropped).count();
    std::cout << c.what << " dropped: the batch ended " << seconds << " s after the drop"
              << std::endl;
    EXPECT_EQ(status.status, c.abort ? Aborted : Completed) << status.errorMessage << "\n"
                                                            << node->out();
    // Some of it comes after the batch has ended (a result sent again, once taken).
    for (const DroppedMessage::Log& l : c.logged) {
        auto log = [&] { return l.server ? server_->out() : node->out(); };
        EXPECT_TRUE(
            eventually([&] { return log().find(l.text) != std::string::npos; }, kUnlessHung))
            << (l.server ? "server" : "node") << " without \"" << l.text << "\":\n"
            << log();
    }
    EXPECT_THAT(server_->out(), Not(HasSubstr(kServerLastResort)));
    for (const char* lastResort : kNodeLastResorts) {
        EXPECT_THAT(node->out(), Not(HasSubstr(lastResort)));
    }
    node->sendSignal(SIGTERM);
    EXPECT_FALSE(node->wait(10s).timedOut);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DroppedDispatchMessage, ::testing::ValuesIn(kDroppedMessages),
                         [](const ::testing::TestParamInfo<DroppedMessage>& info) {
                             return std::string(info.param.name);
                         });

// A node that stops answering in the middle of its work (SIGSTOP: its connection stays open, as
// when a machine hangs or its link fails without a word): the server takes it as lost after the
// silence time, says so, closes its connection and gives its work item to the other node, which
// finishes the batch. When the silent node goes on, it stops its job without writing.
TEST_F(NetworkAttacks, ANodeThatFallsSilentIsTakenAsLostAndTheOtherFinishes) {
    startServer(0, 0, {"--node_timeout", "1"});
    const std::string dispatch = "127.0.0.1:" + std::to_string(dispatch_);
    auto silent = startNode(dispatch);
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("silent", chunk);
    const int batch =
        submit(project, "MatchPhotos",
               {{"network_distribute", Variant(0)}, {"keypoint_limit", Variant(40000)}});
    ASSERT_TRUE(
        eventually([&] { return silent->out().find("processing job") != std::string::npos; }, 60s))
        << silent->out();
    auto other = startNode(dispatch);
    ASSERT_TRUE(nodesRegister(2, 60s));
    silent->sendSignal(SIGSTOP);
    const std::string said = "is taken as lost: it sent nothing for ";
    ASSERT_TRUE(
        eventually([&] { return server_->out().find(said) != std::string::npos; }, kUnlessHung))
        << server_->out();
    // The silence time the server holds to is the one configured, six acknowledgement times,
    // and the silence it counted on its own clock from the last word it heard reaches it.
    const std::string out = server_->out();
    const double silentMs = std::stod(out.substr(out.find(said) + said.size()));
    EXPECT_THAT(
        out.substr(out.find(said)),
        HasSubstr(" ms (the silence time is " + std::to_string(static_cast<int>(kSilenceS * 1000)) +
                  " ms) while working on work item "));
    EXPECT_GE(silentMs, kSilenceS * 1000) << out;
    // Logged once the closed connection is gone, a moment after.
    EXPECT_TRUE(eventually(
        [&] { return server_->out().find("lost while working on work item") != std::string::npos; },
        10s))
        << server_->out();
    const ControlClient::BatchStatus status = waitForEnd(batch, 120s);
    EXPECT_EQ(status.status, Completed) << status.errorMessage << "\n" << other->out();
    EXPECT_THAT(other->out(), HasSubstr("processing job: MatchPhotos"));
    // Going on, the silent node finds its connection closed and stops its job before it saves:
    // the project stays as the other node left it.
    const auto finished = testing::filesBelow(root_ + "/silent");
    // Registered anew once it goes on, however often it registered before.
    const size_t registrations = countOf(silent->out(), "registration accepted");
    silent->sendSignal(SIGCONT);
    EXPECT_TRUE(eventually(
        [&] {
            return silent->out().find("Aborted by user") != std::string::npos ||
                   silent->out().find("Work item lost") != std::string::npos;
        },
        30s))
        << silent->out();
    EXPECT_TRUE(eventually(
        [&] { return countOf(silent->out(), "registration accepted") > registrations; }, 30s))
        << silent->out();
    EXPECT_TRUE(testing::filesBelow(root_ + "/silent") == finished)
        << "the late node wrote into the project";
    silent->sendSignal(SIGTERM);
    other->sendSignal(SIGTERM);
    EXPECT_FALSE(silent->wait(10s).timedOut);
    EXPECT_FALSE(other->wait(10s).timedOut);
}

// A batch whose task names a chunk or a frame the project lacks ends with a message that says
// which and what the project has, not a bare "Null frame".
TEST_F(NetworkAttacks, ATaskOnAChunkOrFrameTheProjectLacksEndsSayingWhich) {
    startServer();
    auto node = startNode("127.0.0.1:" + std::to_string(dispatch_));
    ASSERT_TRUE(nodesRegister(1, 60s));
    auto chunk = photoChunk(3);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("lacking", chunk);
    NetworkTask frame("InvertMasks", {});
    frame.frames = {{0, {5}}};
    NetworkTask chunks("InvertMasks", {});
    chunks.chunks = {3};
    struct Case {
        NetworkTask task;
        std::string message;
    };
    const Case cases[] = {
        {frame, "Null frame: chunk 0 has no frame 5; it has 1 frame"},
        {chunks, "Null chunk: the project has no chunk 3; it has 1 chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const int batch = client_->createBatch(project, {c.task});
        ASSERT_GE(batch, 0) << client_->refusal();
        ASSERT_TRUE(client_->resumeBatch(batch));
        const ControlClient::BatchStatus status = waitForEnd(batch, 60s);
        EXPECT_EQ(status.status, Aborted);
        EXPECT_EQ(status.errorMessage, c.message) << node->out();
    }
    node->sendSignal(SIGTERM);
    EXPECT_FALSE(node->wait(10s).timedOut);
}

// A photo replaced by a copy at half its size: each item that reads photos on a node (matching
// as one item and split per photo, image quality, marker detection) ends its batch saying
// "Image size mismatch" and naming the photo, and the project on disk holds nothing of it.
TEST_F(NetworkAttacks, AnItemOnAPhotoOfAnotherSizeEndsItsBatchNamingThePhoto) {
    startServer();
    auto node = startNode("127.0.0.1:" + std::to_string(dispatch_));
    ASSERT_TRUE(nodesRegister(1, 60s));
    struct Case {
        const char* task;
        ParamMap params;
        bool chunkTask;
    };
    const Case cases[] = {
        {"MatchPhotos", {{"network_distribute", Variant(1)}}, false},
        {"MatchPhotos", {{"network_distribute", Variant(0)}}, false},
        {"AnalyzePhotos", {}, false},
        {"DetectMarkers", {}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task + std::string(" ") + std::to_string(n));
        const std::string folder = root_ + "/case" + std::to_string(n);
        auto chunk = photoChunk(4, folder);
        ASSERT_TRUE(chunk);
        const std::string halved = chunk->frameAt(0)->cameras()[1]->photo(0)->path();
        const QImage image(QString::fromStdString(halved));
        ASSERT_FALSE(image.isNull()) << halved;
        ASSERT_TRUE(image.scaled(image.width() / 2, image.height() / 2)
                        .save(QString::fromStdString(halved)));
        const std::string project = saveProject("case" + std::to_string(n++), chunk, root_);
        const std::string before = slurp(root_ + "/" + project);
        NetworkTask task(c.task, c.params);
        if (c.chunkTask) {
            task.chunks = {0};
        } else {
            task.frames = {{0, {0}}};
        }
        const int batch = client_->createBatch(project, {task});
        ASSERT_GE(batch, 0) << client_->refusal();
        ASSERT_TRUE(client_->resumeBatch(batch));
        const ControlClient::BatchStatus status = waitForEnd(batch, 120s);
        EXPECT_EQ(status.status, Aborted);
        EXPECT_EQ(status.errorMessage, "Image size mismatch: " + halved) << node->out();
        EXPECT_EQ(slurp(root_ + "/" + project), before);
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->openProject(root_ + "/" + project));
        const std::shared_ptr<Chunk> read = document->chunkByKey(0);
        EXPECT_FALSE(read->frameAt(0)->pointCloud());
        EXPECT_TRUE(read->markers().empty());
        for (const std::shared_ptr<Camera>& camera : read->frameAt(0)->cameras()) {
            EXPECT_TRUE(camera->photo(0)->meta()->value("Image/Quality").empty());
        }
    }
    node->sendSignal(SIGTERM);
    EXPECT_FALSE(node->wait(10s).timedOut);
}

// ---- Leftovers -------------------------------------------------------------------------------

// What distributed jobs left in the folder of frame 0 of `project` that the frame does not keep:
// a job's data folder no component's archive lies in, a run's folder in any, and any of the
// dense cloud job's files between steps; empty when nothing is left. Also the folder itself, in
// `folder`.
std::string leftoversOf(const std::string& project, std::string& folder) {
    auto document = std::make_shared<Workspace>();
    if (!document->openProject(project)) {
        return "can't open " + project;
    }
    const auto frame = document->chunkByKey(0)->frameAt(0);
    folder = std::filesystem::path(frame->path()).parent_path().string();
    std::vector<std::string> archives;
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (const auto c = frame->slotNoLoad(slot); c && !c->archivePath().empty()) {
            archives.push_back(std::filesystem::weakly_canonical(c->archivePath()).string());
        }
    }
    const std::regex jobFolder(R"((point_cloud\.tmp|depth_maps|dense_cloud)(\.[0-9]+)?)");
    const std::regex betweenSteps(
        R"(depth\.grp|volumes\.dat|regions\.dat|filtered\.grp|points[0-9]+\.oc3|depth[0-9]+\.(exr|xml)|color[0-9]+\.png|\.initializing)");
    // The nodes may remove a job's folders while they are listed: a walk that loses its ground
    // says so, so that a caller waiting for the folder to be clean looks again.
    const auto changed = [](const std::string& what) {
        return " (" + what + " changed while it was listed)";
    };
    std::string left;
    std::error_code error;
    for (std::filesystem::directory_iterator e(folder, error), end; e != end; e.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = e->path().filename().string();
        if (!e->is_directory(error) || !std::regex_match(name, jobFolder)) {
            continue;
        }
        std::error_code resolving;
        const std::filesystem::path resolved =
            std::filesystem::weakly_canonical(e->path(), resolving);
        if (resolving) {
            return left + changed(name);  // removed while its path was resolved
        }
        const std::string dir = resolved.string() + "/";
        const bool kept = std::any_of(archives.begin(), archives.end(),
                                      [&](const std::string& a) { return a.rfind(dir, 0) == 0; });
        if (!kept) {
            left += " folder " + name;
        }
        std::error_code listing;
        for (std::filesystem::directory_iterator r(e->path(), listing), last; r != last;
             r.increment(listing)) {
            if (!listing && isRunToken(r->path().filename().string())) {
                left += " run folder " + name + "/" + r->path().filename().string();
            }
        }
        std::error_code walk;
        for (std::filesystem::recursive_directory_iterator f(e->path(), walk), last; f != last;
             f.increment(walk)) {
            if (walk) {
                break;
            }
            if (std::regex_match(f->path().filename().string(), betweenSteps)) {
                left += " file " + name + "/" + f->path().filename().string();
            }
        }
        if (walk) {
            return left + changed(name);
        }
    }
    if (error) {
        return left + changed(folder);
    }
    return left;
}

// Whether the dense cloud job's partition has been written in a run's folder of a job folder in
// the frame's folder: its first steps are done, the batch is in the middle of its work.
bool depthGroupsWritten(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator e(folder, error), end; e != end;
         e.increment(error)) {
        if (error) {
            return false;  // the nodes changed the folder while it was listed: looked at again
        }
        if (e.depth() <= 2 && e->path().filename() == "depth.grp") {
            return true;
        }
    }
    return false;
}

// A node stopped while idle (SIGSTOP) is sent its work item three times and taken as lost, and
// the other node finishes the batch. When the stopped node goes on (SIGCONT) it finds its
// connection gone before the server confirmed the item, drops the item, runs nothing and
// writes nothing into the finished project; then it connects anew and serves on.
TEST_F(NetworkAttacks, ANodeStoppedWhileIdleDropsItsItemWhenItGoesOn) {
    startServer(0, 0, {"--node_timeout", "1"});
    const std::string dispatch = "127.0.0.1:" + std::to_string(dispatch_);
    auto stopped = startNode(dispatch);
    ASSERT_TRUE(stopped->waitForOutput("registration accepted", 30s)) << stopped->out();
    stopped->sendSignal(SIGSTOP);
    auto other = startNode(dispatch);
    ASSERT_TRUE(nodesRegister(2, 60s));
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("stopped", chunk);
    // The stopped node registered first: the first work item is offered to it.
    const int batch =
        submit(project, "MatchPhotos",
               {{"network_distribute", Variant(1)}, {"keypoint_limit", Variant(40000)}});
    ASSERT_TRUE(eventually(
        [&] {
            return server_->out().find("is taken as lost: it did not acknowledge work item") !=
                   std::string::npos;
        },
        60s))
        << server_->out();
    const ControlClient::BatchStatus status = waitForEnd(batch, 120s);
    ASSERT_EQ(status.status, Completed) << status.errorMessage << "\n" << other->out();
    std::string folder;
    std::string left;
    ASSERT_TRUE(eventually(
        [&] { return (left = leftoversOf(root_ + "/" + project, folder)).empty(); }, 60s))
        << "left behind:" << left;
    const auto finished = testing::filesBelow(root_ + "/stopped");
    // Registered anew once it goes on, however often it registered before.
    const size_t registrations = countOf(stopped->out(), "registration accepted");
    stopped->sendSignal(SIGCONT);
    EXPECT_TRUE(stopped->waitForOutput(
        "dropped: the connection to the server ended before it confirmed the item", 30s))
        << stopped->out();
    EXPECT_TRUE(eventually(
        [&] { return countOf(stopped->out(), "registration accepted") > registrations; }, 30s))
        << stopped->out();
    EXPECT_THAT(stopped->out(), Not(HasSubstr("processing job")));
    EXPECT_EQ(leftoversOf(root_ + "/" + project, folder), "");
    EXPECT_TRUE(testing::filesBelow(root_ + "/stopped") == finished)
        << "the late node wrote into the project";
    stopped->sendSignal(SIGTERM);
    other->sendSignal(SIGTERM);
    EXPECT_FALSE(stopped->wait(10s).timedOut);
    EXPECT_FALSE(other->wait(10s).timedOut);
}

const ParamMap kDense = {{"network_distribute", Variant(1)},
                         {"downscale", Variant(4)},
                         {"filter_mode", Variant(1)},
                         {"point_threshold", Variant(10)}};

// A batch aborted in the middle of a distributed dense cloud leaves nothing of the job's in the
// project once it has ended: its unfinished folders go, and so do the job's files beside what
// the frame keeps.
TEST_F(NetworkAttacks, AnAbortedBatchLeavesNoIntermediateFiles) {
    startServer();
    const std::string project = alignedProject("aborted");
    ASSERT_FALSE(project.empty());
    std::string folder;
    ASSERT_EQ(leftoversOf(root_ + "/" + project, folder), "");
    auto a = startNode("127.0.0.1:" + std::to_string(dispatch_));
    auto b = startNode("127.0.0.1:" + std::to_string(dispatch_));
    const int batch = submit(project, "BuildDenseCloud", kDense);
    ASSERT_TRUE(eventually([&] { return depthGroupsWritten(folder); }, 120s)) << a->out();
    EXPECT_TRUE(client_->abortBatch(batch));
    EXPECT_EQ(waitForEnd(batch, 60s).status, Aborted);
    std::string left;
    EXPECT_TRUE(eventually(
        [&] { return (left = leftoversOf(root_ + "/" + project, folder)).empty(); }, 60s))
        << "left behind:" << left << "\n"
        << server_->out();
    EXPECT_THAT(a->out() + b->out(), HasSubstr("removed leftover folder"));
}

// Every file below `folder` (its path below it) with its bytes.
std::map<std::string, std::string> filesWithBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            // By its text: the folder may be seen through another process's root (/proc/<pid>/
            // root), which no canonical path keeps.
            files[e.path().string().substr(folder.size())] =
                testing::readWholeFile(e.path().string());
        }
    }
    return files;
}

// A camera import aborted over the network, whenever the abort comes before the import's change
// reaches the project: the node told to stop ends its item at its next check and writes nothing,
// and the batch ends aborted. The abort reaches the node while it waits for the answer to a
// question whether it still holds its item, which a relay keeps back meanwhile: the item's first
// question (at the job's start), so that the import meets the abort at its first check, in the
// read of a large file or, for a file too short for its read to report, in its parse; or the
// first question after the node read the camera file, the one after the task (its change made in
// memory, before the save). A file that the import read or parsed on past its stop says so: the
// large one is zeros taken for a Bundler file, whose count line its parse refuses at once, the
// short one is cut short at its end; the node's failure is "Aborted by user".
TEST_F(NetworkAttacks, AnAbortedCameraImportWritesNothing) {
    startServer();
    const auto exchangeFile = [](const Chunk& chunk, std::size_t padTo, std::size_t cut) {
        std::ostringstream out;
        EXPECT_TRUE(CameraXmlWriter().exportCameras(out, &chunk));
        std::string text = out.str();
        std::string padding;
        while (text.size() + padding.size() < padTo) {
            padding += "<!--" + std::string(100, 'c') + "-->\n";
        }
        text.insert(text.find("?>") + 2, padding);
        return text.substr(0, text.size() - cut);
    };
    const auto source = export_test::sceneChunk();
    for (const auto& camera : source->cameras()) {
        if (camera->hasTransform()) {
            Matrix4x4 m = camera->storedTransform();
            m(0, 3) += 5;
            camera->setTransform(m);
        }
    }
    struct Case {
        const char* name;
        std::int32_t format;
        std::string text;
        // The abort comes at the item's first question (false), or at its first once the node
        // has read the camera file: the one after its task, which asks none meanwhile (true).
        bool afterTheRead;
    };
    const Case cases[] = {
        {"in the read", 2, std::string(std::size_t{5} << 20, '\0'), false},
        {"in the parse", 0, exchangeFile(*source, std::size_t{3} << 20, 40), false},
        {"just before the change", 0, exchangeFile(*source, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("import ") + c.name;
        const std::string project = saveProject(name, export_test::sceneChunk());
        {
            std::ofstream out(root_ + "/" + name + "/cameras.xml", std::ios::binary);
            out << c.text;
        }
        const auto before = filesWithBytes(root_ + "/" + name);
        // The node's reads of the camera file, which the kernel queues here before the read
        // returns, and so before any question the node asks after it.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(
            ::inotify_add_watch(watch, (root_ + "/" + name + "/cameras.xml").c_str(), IN_ACCESS),
            0);
        // The import's own item, as the server runs it (not a sweep of an earlier batch's
        // leftovers), and whether the abort went past the relay to the node.
        std::atomic<std::uint32_t> importItem{0};
        std::atomic<bool> abortSent{false};
        Relay relay(dispatch_,
                    {Relay::Direction::toServer, Relay::Op::hold,
                     [&importItem, watch, afterTheRead = c.afterTheRead,
                      read = false](const Json::Value& m) mutable {
                         if (m["method"] != "holds" || importItem == 0 ||
                             m["params"]["item"].asUInt() != importItem) {
                             return false;
                         }
                         char events[4096];
                         while (::read(watch, events, sizeof events) > 0) {
                             read = true;
                         }
                         return !afterTheRead || read;
                     }},
                    [&](const Json::Value& m) {
                        const Json::Value& params = m["params"];
                        if (m["method"] == "run" && params["task"]["name"] == "ImportCameras" &&
                            !params.isMember("subtask")) {
                            importItem = params["item"].asUInt();
                        }
                        abortSent = abortSent || m["method"] == "abort";
                    });
        auto node = startNode(relay.address());
        ASSERT_TRUE(nodesRegister(1, 60s)) << node->out();
        NetworkTask task("ImportCameras",
                         {{"path", Variant(name + "/cameras.xml")}, {"format", Variant(c.format)}});
        task.chunks = {0};
        const int batch = client_->createBatch(project, {task});
        ASSERT_GE(batch, 0) << server_->out();
        ASSERT_TRUE(client_->resumeBatch(batch));
        ASSERT_TRUE(eventually([&] { return relay.acted(); }, kUnlessHung)) << node->out();
        EXPECT_TRUE(client_->abortBatch(batch));
        ASSERT_TRUE(eventually([&] { return abortSent.load(); }, kUnlessHung)) << server_->out();
        relay.release();
        const ControlClient::BatchStatus status = waitForEnd(batch, kUnlessHung);
        EXPECT_EQ(status.status, Aborted) << status.errorMessage;
        // The node says why its job ended before it sends that end.
        const auto ended = [&] {
            const std::string out = node->out();
            return out.find("Aborted by user") != std::string::npos ||
                   out.find("Can't import file") != std::string::npos;
        };
        EXPECT_TRUE(eventually(ended, kUnlessHung)) << node->out();
        EXPECT_THAT(node->out(), HasSubstr("processing job: ImportCameras"));
        EXPECT_THAT(node->out(), HasSubstr("Aborted by user"));
        EXPECT_THAT(node->out(), Not(HasSubstr("Can't import file")));
        EXPECT_TRUE(filesWithBytes(root_ + "/" + name) == before) << "the node wrote into it";
        // The batch's leftovers swept before the node goes, so that no later node takes that.
        EXPECT_TRUE(eventually(
            [&] {
                return server_->out().find("step removeLeftovers 1 of 1, batch " +
                                           std::to_string(batch) + ")") != std::string::npos;
            },
            kUnlessHung))
            << server_->out();
        ::close(watch);
        node->sendSignal(SIGTERM);
        EXPECT_FALSE(node->wait(10s).timedOut);
    }
}

// Whether a test may give a node a disk of its own: a mount namespace (unshare -m of util-linux)
// and the right to mount in it (root, or a user namespace).
bool canMountADiskOfItsOwn() {
    return std::system(::geteuid() == 0 ? "unshare -m true >/dev/null 2>&1"
                                        : "unshare -rm true >/dev/null 2>&1") == 0;
}

// What the node's disk holds beyond the project: the distributed dense cloud's files up to its
// join (some 3.8 MB on this project at downscale 4: the depth-map block, the filtered maps and
// their colours, the region's points), not the joined cloud beside them (some 0.5 MB more).
constexpr std::uint64_t kRoomBeforeTheJoin = 4077568;

// A distributed dense cloud whose join fails on a full disk (the project's folder a tmpfs of the
// node's own, in a mount namespace, with room for the job's files up to its join): the batch
// ends with "Can't join dense clouds", and once its leftovers are gone the project's files are
// the ones it had, byte for byte: no depth maps, no frame archive rewritten, though the depth
// maps were done before the join.
TEST_F(NetworkAttacks, ADenseCloudWhoseJoinFailsOnAFullDiskLeavesTheProjectAsItWas) {
    if (!canMountADiskOfItsOwn()) {
        GTEST_SKIP() << "a disk of the node's own needs unshare -m (util-linux) and the right to "
                        "mount (root, or user namespaces)";
    }
    startServer();
    const std::string source = alignedProject("source");
    ASSERT_FALSE(source.empty());
    const std::map<std::string, std::string> before = filesWithBytes(root_ + "/source");
    const std::string disk = root_ + "/full";
    std::filesystem::create_directories(disk);
    // The node's own disk at the project's folder: the project copied in, then the disk made as
    // small as what it holds and the room above.
    std::vector<std::string> args = {"-m", "--propagation", "private"};
    if (::geteuid() != 0) {
        args.insert(args.begin(), "-r");
    }
    const std::string shell =
        "mount -t tmpfs -o size=64m,mode=0777 orb-small \"$0\" && cp -a \"$1\"/. \"$0\"/ && "
        "used=$(( ($(stat -f -c '%b - %f' \"$0\")) * $(stat -f -c '%S' \"$0\") )) && "
        "mount -o remount,size=$((used + " +
        std::to_string(kRoomBeforeTheJoin) + ")) \"$0\" && shift && exec \"$@\"";
    args.insert(args.end(),
                {"/bin/sh", "-c", shell, disk, root_ + "/source", programPath(), "--node",
                 "--dispatch", "127.0.0.1:" + std::to_string(dispatch_), "--root", root_});
    RunningProgram node("/usr/bin/unshare", args, dir_.path(), env_, "node");
    ASSERT_TRUE(nodesRegister(1, 60s)) << node.out() << node.err();
    const int batch = submit("full/p.orx", "BuildDenseCloud", kDense);
    const ControlClient::BatchStatus status = waitForEnd(batch, 300s);
    EXPECT_EQ(status.status, Aborted);
    EXPECT_EQ(status.errorMessage, "Can't join dense clouds") << node.out() << node.err();
    // The batch's leftovers go once it has ended.
    const std::regex removed("finished work item [0-9]+ \\([^)]*step removeLeftovers");
    ASSERT_TRUE(eventually(
        [&] {
            const std::string out = server_->out();
            return std::regex_search(out, removed);
        },
        60s))
        << server_->out();
    // The disk as the node sees it, in its own namespace.
    const std::string seen = "/proc/" + std::to_string(node.pid()) + "/root" + disk;
    const std::map<std::string, std::string> after = filesWithBytes(seen);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after) {
        names.push_back(name);
    }
    EXPECT_EQ(after.size(), before.size()) << ::testing::PrintToString(names);
    EXPECT_TRUE(after == before) << ::testing::PrintToString(names);
    node.sendSignal(SIGTERM);
    EXPECT_FALSE(node.wait(10s).timedOut);
}

// A server killed in the middle of a batch leaves the job's files (nobody is left to remove
// them); the restarted server knows no batches, and the first batch it runs on the project
// removes them before its own work, which ends with the dense cloud and nothing else.
TEST_F(NetworkAttacks, AServerKilledMidBatchLeavesNothingOnceTheProjectRunsAgain) {
    const int controlPort = freePort();
    const int dispatchPort = freePort();
    startServer(controlPort, dispatchPort);
    const std::string project = alignedProject("killed");
    ASSERT_FALSE(project.empty());
    std::string folder;
    ASSERT_EQ(leftoversOf(root_ + "/" + project, folder), "");
    auto a = startNode("127.0.0.1:" + std::to_string(dispatchPort));
    auto b = startNode("127.0.0.1:" + std::to_string(dispatchPort));
    // Both connected before the server goes: a node still starting (a busy machine can take
    // long to load the program) has no connection to lose.
    ASSERT_TRUE(nodesRegister(2, 120s)) << a->out() << b->out();
    (void)submit(project, "BuildDenseCloud", kDense);
    ASSERT_TRUE(eventually([&] { return depthGroupsWritten(folder); }, 120s)) << a->out();
    server_->sendSignal(SIGKILL);
    ASSERT_FALSE(server_->wait(30s).timedOut);
    client_.reset();
    // The nodes stop their jobs as their connections go, and try to connect again once the
    // jobs have ended; what the jobs wrote stays.
    const auto stopped = [](const std::string& out) {
        const size_t gone = out.find("disconnected from server");
        return gone != std::string::npos && out.find("can't connect to", gone) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return stopped(a->out()) && stopped(b->out()); }, 60s))
        << "node a:\n"
        << a->out() << "\nnode b:\n"
        << b->out() << "\nserver:\n"
        << server_->out();
    EXPECT_NE(leftoversOf(root_ + "/" + project, folder), "");

    startServer(controlPort, dispatchPort);
    ControlClient::BatchList batches;
    ASSERT_TRUE(client_->listBatches(batches));
    EXPECT_TRUE(batches.empty()) << "a restarted server starts with no batches";
    // It says so at its start, and to a client that asks for the batch it held before.
    EXPECT_THAT(server_->out(), HasSubstr("Batches are held in memory only: batches submitted "
                                          "before this start are gone"));
    {
        JsonClient asking;
        asking.setSecret(kSecret);
        ASSERT_TRUE(asking.connect("127.0.0.1:" + std::to_string(control_), 5840));
        Json::Value params(Json::objectValue);
        params["batch_id"] = 0;
        ASSERT_TRUE(asking.send(makeRequest("getBatchStatus", params, 1)));
        EXPECT_THAT(asking.receive(10000)["error"]["message"].asString(),
                    HasSubstr("batches are held in memory only, so a batch submitted before the "
                              "server restarted is gone"));
    }
    ASSERT_TRUE(nodesRegister(2, 30s));
    const int batch = submit(project, "BuildDenseCloud", kDense);
    const ControlClient::BatchStatus status = waitForEnd(batch, 300s);
    ASSERT_EQ(status.status, Completed) << status.errorMessage;
    EXPECT_EQ(leftoversOf(root_ + "/" + project, folder), "");
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->openProject(root_ + "/" + project));
    const auto frame = document->chunkByKey(0)->frameAt(0);
    ASSERT_TRUE(frame->denseCloud());
    EXPECT_GT(frame->denseCloud()->pointCount(), 1000u);
}

// ---- Half-open paths -------------------------------------------------------------------------

// A node's output without the stereo matcher's lines of each pair, for messages.
std::string withoutPairLines(const std::string& out) {
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[CPU] ", 0) != 0 && line.rfind("timings: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// That a node took its server as lost once the silence time had passed, as its own line says:
// "server silent for <s> s (the silence time is <S> s; ...)", the silence measured on the node's
// clock from the last word it heard, and the time it holds to the one the server announced
// (six acknowledgement times of "--node_timeout 1").
void expectSilenceTakenInTime(const std::string& out) {
    const std::string said = "server silent for ";
    const std::size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const double silent = std::stod(out.substr(at + said.size()));
    EXPECT_GE(silent, kSilenceS) << out.substr(at);
    std::ostringstream limit;
    limit << " s (the silence time is " << kSilenceS << " s; ";
    EXPECT_THAT(out.substr(at, out.find('\n', at) - at), HasSubstr(limit.str()));
}

// A node whose path to the server goes half-open while it is idle: the server sees it go at
// once; the node, hearing no sign of life for the silence time (six acknowledgement times),
// takes the server as lost, says so, connects again and serves on. It waits the silence time.
TEST_F(NetworkAttacks, AnIdleNodeOnAPathGoneHalfOpenConnectsAgain) {
    startServer(0, 0, {"--node_timeout", "1"});
    Relay relay(dispatch_);
    auto node = startNode(relay.address());
    ASSERT_TRUE(node->waitForOutput("registration accepted", 60s)) << node->out();
    ASSERT_TRUE(nodesRegister(1, 30s));
    const size_t registrations = countOf(node->out(), "registration accepted");
    relay.cut();
    EXPECT_TRUE(
        eventually([&] { return server_->out().find(") disconnected") != std::string::npos; }, 30s))
        << server_->out();
    ASSERT_TRUE(eventually(
        [&] { return node->out().find("server silent for ") != std::string::npos; }, 60s))
        << node->out();
    EXPECT_TRUE(eventually(
        [&] { return countOf(node->out(), "registration accepted") > registrations; }, 60s))
        << node->out();
    const std::string out = node->out();
    EXPECT_THAT(out.substr(out.find("server silent for ")),
                HasSubstr("taking it as lost\ndisconnected from server\n"));
    expectSilenceTakenInTime(out);
    // Registered anew through the relay, which carries later connections: it serves on.
    ASSERT_TRUE(nodesRegister(1, 30s));
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("halfopen", chunk);
    const int batch =
        submit(project, "MatchPhotos",
               {{"network_distribute", Variant(0)}, {"keypoint_limit", Variant(4000)}});
    const ControlClient::BatchStatus status = waitForEnd(batch, 120s);
    EXPECT_EQ(status.status, Completed) << status.errorMessage << "\n" << node->out();
    node->sendSignal(SIGTERM);
    EXPECT_FALSE(node->wait(10s).timedOut);
}

// A node whose path goes half-open while it builds depth maps (cut at its first report of that
// work item): the server gives the item to the other node at once. The cut-off node, whose
// socket stays open, never hears the server's word that the item is still its own, so it
// writes nothing more into the project, where the other node now does the item; once its
// server has been silent for the silence time (and not much longer, working as it is) it says so
// and connects again. The batch ends with the other node's depth maps and dense cloud.
TEST_F(NetworkAttacks, ANodeCutOffWhileBuildingDepthMapsWritesNothingMore) {
    startServer(0, 0, {"--node_timeout", "1"});
    const std::string project = alignedProject("cutoff");
    ASSERT_FALSE(project.empty());
    // The items the server sent to the node that were its depth maps, and whether one of them
    // has been confirmed: the node builds depth maps from then on.
    struct Watch {
        std::mutex mutex;
        std::set<Json::UInt> depthItems;
        bool building = false;
        Json::UInt item = 0;
    };
    auto watch = std::make_shared<Watch>();
    Relay relay(dispatch_,
                {Relay::Direction::toServer, Relay::Op::cut,
                 [watch](const Json::Value& m) {
                     std::lock_guard<std::mutex> lock(watch->mutex);
                     return watch->building && m["method"] == "progress";
                 }},
                [watch](const Json::Value& m) {
                    std::lock_guard<std::mutex> lock(watch->mutex);
                    const Json::Value& p = m["params"];
                    if (m["method"] == "run" && p["subtask"]["name"] == "buildDepthMaps") {
                        watch->depthItems.insert(p["item"].asUInt());
                    } else if (m["method"] == "confirmed" && !watch->building &&
                               watch->depthItems.count(p["item"].asUInt()) != 0) {
                        watch->building = true;
                        watch->item = p["item"].asUInt();
                    }
                });
    // The cut-off node is the one the scheduler offers each step first.
    auto cutOff = startNode(relay.address(), {"--priority", "2"});
    auto other = startNode("127.0.0.1:" + std::to_string(dispatch_));
    ASSERT_TRUE(nodesRegister(2, 60s));
    const int batch = submit(project, "BuildDenseCloud", kDense);
    ASSERT_TRUE(eventually([&] { return relay.acted(); }, 180s))
        << "the node never reported while building depth maps\n"
        << withoutPairLines(cutOff->out());
    const std::string atCut = cutOff->out();
    const size_t job = atCut.rfind("processing job");
    ASSERT_NE(job, std::string::npos) << withoutPairLines(atCut);
    ASSERT_THAT(atCut.substr(job), Not(HasSubstr("depth maps block saved")))
        << "the node saved its depth maps before the cut: nothing shown";
    std::string item;
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        item = "work item " + std::to_string(watch->item) + " (";
    }
    EXPECT_TRUE(eventually(
        [&] { return server_->out().find("lost while working on " + item) != std::string::npos; },
        30s))
        << server_->out();
    const ControlClient::BatchStatus status = waitForEnd(batch, 300s);
    ASSERT_EQ(status.status, Completed) << status.errorMessage << "\n"
                                        << withoutPairLines(other->out());
    EXPECT_THAT(other->out(), HasSubstr("depth maps block saved"));
    // The cut-off node says why it stopped, and connects again.
    const size_t registrations = countOf(atCut, "registration accepted");
    EXPECT_TRUE(eventually(
        [&] { return countOf(cutOff->out(), "registration accepted") > registrations; }, 120s))
        << withoutPairLines(cutOff->out());
    // What it said from the cut until it registered again.
    std::string late = withoutPairLines(cutOff->out().substr(atCut.size()));
    late = late.substr(0, late.find("registration accepted"));
    EXPECT_THAT(late, HasSubstr("server silent for ")) << late;
    expectSilenceTakenInTime(late);
    EXPECT_THAT(late, HasSubstr("disconnected from server")) << late;
    EXPECT_THAT(late, Not(HasSubstr("depth maps block saved")))
        << "the cut-off node wrote its depth maps after the server gave its item away:\n"
        << late;
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->openProject(root_ + "/" + project));
    const auto frame = document->chunkByKey(0)->frameAt(0);
    ASSERT_TRUE(frame->denseCloud());
    EXPECT_GT(frame->denseCloud()->pointCount(), 1000u);
    cutOff->sendSignal(SIGTERM);
    other->sendSignal(SIGTERM);
    EXPECT_FALSE(cutOff->wait(10s).timedOut);
    EXPECT_FALSE(other->wait(10s).timedOut);
}

// ---- Late nodes ------------------------------------------------------------------------------

// Where a held node stops, once in its life: at the first change of a file whose name matches
// `file` that a work item of step `step` ("" for a target's first request) makes, before the
// node asks whether it still holds the item; or, `afterCheck`, at the first such change of kind
// `change` (a rename onto the file, its removal), after the node's question and before the
// change itself.
struct Hold {
    std::string step;
    std::string file;
    bool afterCheck = false;
    FileChange change = FileChange::Rename;
};

// The names of the changes a hold may wait after, as a held node is told them.
const std::pair<FileChange, const char*> kChangeNames[] = {{FileChange::Write, "write"},
                                                           {FileChange::Rename, "rename"},
                                                           {FileChange::Remove, "removal"},
                                                           {FileChange::MakeFolder, "folder"}};

const char* changeName(FileChange change) {
    for (const auto& [kind, name] : kChangeNames) {
        if (kind == change) {
            return name;
        }
    }
    return "";
}

FileChange changeNamed(const std::string& text) {
    for (const auto& [kind, name] : kChangeNames) {
        if (text == name) {
            return kind;
        }
    }
    ADD_FAILURE() << "no change called " << text;
    return FileChange::Rename;
}

// How a held node is told that its step is a target's first request.
const std::string kFirstRequest = "(first request)";

std::string describe(const Hold& hold) {
    return (hold.step.empty() ? std::string("the first request") : "\"" + hold.step + "\"") +
           (hold.afterCheck
                ? std::string(", after its check, at the ") + changeName(hold.change) + " of "
                : std::string(", at ")) +
           hold.file;
}

// The program of a held node: this test program, in the role of DISABLED_HeldNode.
std::string heldNodeProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A processing node that stops itself (SIGSTOP) at its hold: the gate it puts in front of the
// node's own for each job.
class HoldingGate : public FileChangeGate {
  public:
    HoldingGate(FileChangeGate* node, const Hold& hold, const std::string& step)
        : node_(node), hold_(hold), step_(step), file_(hold.file) {}

    bool allows(FileChange change, const std::string& path, const std::string& source) override {
        static std::atomic<bool> taken{false};
        const bool here = step_ == hold_.step && std::regex_match(fileName(path), file_) &&
                          (!hold_.afterCheck || change == hold_.change);
        if (here && !taken.exchange(true)) {
            const bool answer = hold_.afterCheck ? ask(change, path, source) : true;
            std::cout << "holding " << (hold_.afterCheck ? "after" : "before")
                      << " the node's check at " << path << std::endl;
            ::raise(SIGSTOP);
            return hold_.afterCheck ? answer : ask(change, path, source);
        }
        return ask(change, path, source);
    }

  private:
    bool ask(FileChange change, const std::string& path, const std::string& source) {
        return node_ == nullptr || node_->allows(change, path, source);
    }

    FileChangeGate* node_;
    Hold hold_;
    std::string step_;
    std::regex file_;
};

// Whether the program has stopped itself (state "T" in /proc/<pid>/stat) within `limit`: a held
// node says "holding" a moment before it stops, and a SIGCONT sent in between would be lost.
bool eventuallyStopped(const RunningProgram& program, std::chrono::milliseconds limit) {
    const std::string stat = "/proc/" + std::to_string(program.pid()) + "/stat";
    return eventually(
        [&] {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            // The state follows the command name in parentheses, which may hold any character.
            const std::size_t close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() &&
                   (line[close + 2] == 'T' || line[close + 2] == 't');
        },
        limit);
}

// The node's job of a request, run under the holding gate.
class HoldingJob : public NetworkJob {
  public:
    HoldingJob(std::shared_ptr<NetworkJob> job, const Hold& hold)
        : NetworkJob(job->params(), job->networkBasePath()), job_(std::move(job)), hold_(hold) {}

    bool run(const ProgressCallback& progress) override {
        HoldingGate gate(fileChangeGate(), hold_, params()->subtaskName);
        const FileChangeGateScope scope(&gate);
        return job_->run(progress);
    }

  private:
    std::shared_ptr<NetworkJob> job_;
    Hold hold_;
};

std::atomic<DispatchClient*> gStoppingNode{nullptr};

class LateNodes : public NetworkAttacks {
  protected:
    // A held node (DISABLED_HeldNode) connected to the server, with `priority`.
    std::unique_ptr<RunningProgram> startHeldNode(const Hold& hold, int priority) {
        std::vector<std::string> env = env_;
        env.push_back("ORB_TEST_HELD_DISPATCH=127.0.0.1:" + std::to_string(dispatch_));
        env.push_back("ORB_TEST_HELD_ROOT=" + root_);
        // An empty value would remove the variable: the first request has a name of its own.
        env.push_back("ORB_TEST_HELD_STEP=" + (hold.step.empty() ? kFirstRequest : hold.step));
        env.push_back("ORB_TEST_HELD_FILE=" + hold.file);
        env.push_back(std::string("ORB_TEST_HELD_AFTER_CHECK=") + (hold.afterCheck ? "1" : "0"));
        env.push_back(std::string("ORB_TEST_HELD_CHANGE=") + changeName(hold.change));
        env.push_back("ORB_TEST_HELD_PRIORITY=" + std::to_string(priority));
        return std::make_unique<RunningProgram>(
            heldNodeProgram(),
            std::vector<std::string>{"--gtest_filter=LateNodes.DISABLED_HeldNode",
                                     "--gtest_also_run_disabled_tests"},
            dir_.path(), env, "held" + std::to_string(heldStarts_++));
    }

    // Whether every node is idle (no work item).
    bool nodesIdle() {
        ControlClient::NodeList nodes;
        return client_->listNodes(nodes) &&
               std::all_of(nodes.begin(), nodes.end(),
                           [](const auto& n) { return n.batch_id < 0; });
    }

    // How the batches after the first go: `completed` run to their end one after another (each
    // taking the data folders over, so that the first batch's names come free), then the last,
    // `paused`, runs until it stops and is paused: at `stop` when one is given (a node held
    // there before its check, which takes the batch's items first), else after its first item.
    struct LaterBatches {
        std::vector<ParamMap> completed;
        ParamMap paused;
        std::optional<Hold> stop;
    };

    // A batch of `task` on frame 0 with `first` runs while one held node after another stops at
    // its hold (the first of `holds` has the highest priority, so each gets the next work item
    // until it stops) and is taken as lost; a normal node finishes the batch. A second batch
    // (`second`) on the same project does its first work item and is paused, with its folders in
    // the project. Then the held nodes go on: none of them changes any file below the root, and
    // the second batch ends as if they had never been.
    void runWithHeldNodes(const std::string& project, const std::string& task,
                          const ParamMap& first, const ParamMap& second,
                          const std::vector<Hold>& holds) {
        runWithHeldNodes(project, task, first, LaterBatches{{}, second, std::nullopt}, holds);
    }

    // The same with the batches after the first as `later` says.
    void runWithHeldNodes(const std::string& project, const std::string& task,
                          const ParamMap& first, const LaterBatches& later,
                          const std::vector<Hold>& holds) {
        std::vector<std::unique_ptr<RunningProgram>> held;
        std::vector<Hold> heldAt = holds;
        for (std::size_t i = 0; i < holds.size(); ++i) {
            held.push_back(startHeldNode(holds[i], static_cast<int>(holds.size() - i)));
        }
        auto other = startNode("127.0.0.1:" + std::to_string(dispatch_));
        ASSERT_TRUE(nodesRegister(holds.size() + 1, 120s));
        const int batch = submit(project, task, first);
        for (std::size_t i = 0; i < held.size(); ++i) {
            ASSERT_TRUE(held[i]->waitForOutput("holding", 300s))
                << describe(holds[i]) << " was never reached\n"
                << held[i]->out() << held[i]->err() << server_->out();
        }
        const ControlClient::BatchStatus status = waitForEnd(batch, 300s);
        ASSERT_EQ(status.status, Completed) << status.errorMessage << "\n" << other->out();
        EXPECT_GE(countOf(server_->out(), "is taken as lost"), holds.size()) << server_->out();
        for (const ParamMap& params : later.completed) {
            const ControlClient::BatchStatus between =
                waitForEnd(submit(project, task, params), 300s);
            ASSERT_EQ(between.status, Completed) << between.errorMessage << "\n" << other->out();
        }

        // The last batch up to its stop, then a pause: its folders and files stay as they are.
        if (later.stop) {
            heldAt.push_back(*later.stop);
            held.push_back(startHeldNode(*later.stop, 1));
            ASSERT_TRUE(nodesRegister(2, 120s));
        }
        NetworkTask next(task, later.paused);
        next.frames = {{0, {0}}};
        const int last = client_->createBatch(project, {next});
        ASSERT_GE(last, 0) << client_->refusal();
        ASSERT_TRUE(client_->resumeBatch(last));
        if (later.stop) {
            ASSERT_TRUE(held.back()->waitForOutput("holding", 300s))
                << describe(*later.stop) << " was never reached\n"
                << held.back()->out() << held.back()->err() << server_->out();
        } else {
            ASSERT_TRUE(eventually(
                [&] {
                    ControlClient::BatchStatus s;
                    return client_->getBatchStatus(last, s) && !s.tasks.empty() &&
                           (s.tasks[0].items_done > 0 || s.tasks[0].nodes_active > 0);
                },
                120s));
        }
        ASSERT_TRUE(client_->pauseBatch(last));
        ASSERT_TRUE(eventually([&] { return nodesIdle(); }, 120s));
        const testing::FileStates before = testing::filesBelow(root_);

        // A node may have been taken as lost, and have registered again, before its hold (a
        // busy machine can keep it from acknowledging in time): what counts is a registration
        // after it goes on.
        std::vector<std::size_t> registrations;
        for (const auto& node : held) {
            ASSERT_TRUE(eventuallyStopped(*node, 120s)) << node->out();
            registrations.push_back(countOf(node->out(), "registration accepted"));
            node->sendSignal(SIGCONT);
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE(describe(heldAt[i]));
            // Registered anew: its job has ended.
            EXPECT_TRUE(eventually(
                [&] { return countOf(held[i]->out(), "registration accepted") > registrations[i]; },
                120s))
                << held[i]->out();
            if (!heldAt[i].afterCheck) {
                EXPECT_THAT(held[i]->out(), HasSubstr("lost: the server took it from this node"));
            }
        }
        const testing::FileStates after = testing::filesBelow(root_);
        std::string changed;
        for (const auto& [path, state] : after) {
            const auto was = before.find(path);
            if (was == before.end() || was->second != state) {
                changed += "\n  " + path;
            }
        }
        for (const auto& [path, state] : before) {
            if (after.count(path) == 0) {
                changed += "\n  " + path + " (gone)";
            }
        }
        std::string logs;
        for (std::size_t i = 0; i < held.size(); ++i) {
            logs += "\n--- held " + describe(heldAt[i]) + ":\n" + held[i]->out() + held[i]->err();
        }
        EXPECT_EQ(changed, "") << "the held nodes changed files after the server took them as lost"
                               << logs;

        ASSERT_TRUE(client_->resumeBatch(last));
        const ControlClient::BatchStatus end = waitForEnd(last, 300s);
        EXPECT_EQ(end.status, Completed) << end.errorMessage;
        for (const auto& node : held) {
            node->sendSignal(SIGTERM);
            EXPECT_FALSE(node->wait(30s).timedOut);
        }
        other->sendSignal(SIGTERM);
        EXPECT_FALSE(other->wait(10s).timedOut);
        outputs_ = other->out();
        for (const auto& node : held) {
            outputs_ += node->out();
        }
    }

    int heldStarts_ = 0;
    std::string outputs_;  // every node's output, once the run ended
};

// The body of a held node (started only by the tests below): a processing node that runs every
// job as a node does, and stops itself at its hold once. SIGTERM ends it.
TEST_F(LateNodes, DISABLED_HeldNode) {
    const char* dispatch = std::getenv("ORB_TEST_HELD_DISPATCH");
    if (dispatch == nullptr) {
        GTEST_SKIP() << "a held node of the LateNodes tests, which start it";
    }
    const std::string step = std::getenv("ORB_TEST_HELD_STEP");
    const Hold hold{step == kFirstRequest ? std::string() : step, std::getenv("ORB_TEST_HELD_FILE"),
                    std::string(std::getenv("ORB_TEST_HELD_AFTER_CHECK")) == "1",
                    changeNamed(std::getenv("ORB_TEST_HELD_CHANGE"))};
    const std::string root = std::getenv("ORB_TEST_HELD_ROOT");
    registerNodeJobs();
    DispatchClient client;
    client.setSecret(loadNetworkSecret());
    client.setPriority(std::atoi(std::getenv("ORB_TEST_HELD_PRIORITY")));
    client.setVersion(kProgramVersion.major, kProgramVersion.minor, kProgramVersion.patch,
                      kProgramVersion.build);
    client.setJobFactory([hold](const std::shared_ptr<NetworkJobParams>& params,
                                const std::string& networkBasePath) -> std::shared_ptr<NetworkJob> {
        std::shared_ptr<NetworkJob> job = createNetworkJob(params, networkBasePath);
        return job ? std::make_shared<HoldingJob>(std::move(job), hold) : nullptr;
    });
    static std::atomic<bool> stop{false};
    gStoppingNode = &client;
    ::signal(SIGTERM, [](int) {
        stop = true;
        if (DispatchClient* node = gStoppingNode.load()) {
            node->requestStop();  // an atomic flag and an eventfd write
        }
    });
    while (!stop) {
        if (client.isConnected()) {
            client.processRequests(root);
            client.disconnect();
        } else if (!client.connect(dispatch, kDefaultDispatchPort)) {
            std::this_thread::sleep_for(1s);
        }
    }
    gStoppingNode = nullptr;
}

// Matching, with the preliminary matching steps: a node held at each step that writes (before
// its check; in the window between the check and the rename of the frame's archive; and in the
// one between the check and a cleanup's removal of a file the second batch writes under the
// same name, in a folder of the same name) writes nothing once the server has taken it as lost,
// into neither batch's files.
TEST_F(LateNodes, AMatchingNodeHeldAtAnyWriteChangesNothingOnceTakenAsLost) {
    startServer(0, 0, {"--node_timeout", "1"});
    auto chunk = photoChunk(12);
    ASSERT_TRUE(chunk);
    const std::string project = saveProject("late", chunk);
    const ParamMap first = {{"network_distribute", Variant(1)},
                            {"preselection", Variant(1)},
                            {"keypoint_limit", Variant(4000)}};
    const ParamMap second = {{"network_distribute", Variant(1)}, {"keypoint_limit", Variant(3000)}};
    runWithHeldNodes(project, "MatchPhotos", first, second,
                     {{"", "point_cloud\\.tmp.*"},
                      {"detect", "points[0-9]+\\.dat"},
                      {"prematch", "matches[0-9]+a\\.dat"},
                      {"select", "match\\.grp"},
                      {"match", "matches[0-9]+\\.dat"},
                      {"finalize", ".*"},
                      {"finalize", "frame\\.zip", true},
                      {"cleanup", ".*"},
                      {"cleanup", "points\\.grp", true, FileChange::Remove}});
    // The frame's archive that the node held after its check had staged went before its rename.
    EXPECT_THAT(outputs_, HasSubstr("frame.zip by another process: a node taken off this item"));
}

// The dense cloud, its depth maps kept: a node held at each step that writes changes nothing
// once taken as lost, neither the first batch's depth maps that the second batch reuses nor the
// second batch's own folders.
TEST_F(LateNodes, ADenseCloudNodeHeldAtAnyWriteChangesNothingOnceTakenAsLost) {
    startServer(0, 0, {"--node_timeout", "1"});
    const std::string project = alignedProject("late");
    ASSERT_FALSE(project.empty());
    ParamMap first = kDense;
    first["store_depth"] = Variant(1);
    ParamMap second = kDense;
    second["reuse_depth"] = Variant(1);
    second["filter_mode"] = Variant(2);
    runWithHeldNodes(project, "BuildDenseCloud", first, second,
                     {{"", "depth_maps.*"},
                      {"initializeDepthMaps", "depth\\.grp"},
                      {"buildDepthMaps", "data[0-9]+\\.zip"},
                      {"initializeDenseCloud", "volumes\\.dat"},
                      {"filterDepthMaps", "color[0-9]+\\.png"},
                      {"buildDenseCloud", "points[0-9]+\\.oc3"},
                      {"finalizeDenseCloud", ".*"},
                      {"finalizeDenseCloud", "depth_maps\\.zip", true},
                      {"finalizeDenseCloud", "frame\\.zip", true},
                      {"cleanup1", ".*"},
                      {"cleanup2", ".*"}});
    EXPECT_THAT(outputs_, HasSubstr("frame.zip by another process: a node taken off this item"));
}

// ---- Late nodes in every split job -----------------------------------------------------------

// A split job whose late node's change would reach a later batch's file of the same name: the
// first batch's node held after its check at that change (a removal of a file its run wrote in
// a job folder), `completed` batches between taking the job's folders over so that the first
// batch's names come free, and the last batch, given those names again, stopped (a node held
// before its check at `stop`) once it has written its own file of that name.
struct LateJobCase {
    const char* name;
    const char* task;
    bool model;  // the project holds a height field of its tie points, the job's source
    ParamMap params;
    int completed;
    Hold late;
    Hold stop;
};

void PrintTo(const LateJobCase& c, std::ostream* out) {
    *out << c.name;
}

class LateJobNodes : public LateNodes, public ::testing::WithParamInterface<LateJobCase> {
  protected:
    // alignedProject whose frame also holds a height field of its tie points as its model.
    std::string modelProject(const std::string& name) {
        const std::string project = alignedProject(name);
        if (project.empty()) {
            return {};
        }
        auto document = std::make_shared<Workspace>();
        EXPECT_TRUE(document->openProject(root_ + "/" + project));
        const auto frame = document->chunkByKey(0)->frameAt(0);
        auto model = createTask("BuildModel");
        model->loadParams({{"surface_type", Variant(1)}, {"source_data", Variant(0)}});
        model->applyToFrame(frame, ProgressCallback());
        EXPECT_TRUE(frame->save(ProgressCallback()));
        return ::testing::Test::HasFailure() ? std::string() : project;
    }
};

// However long a node is held between its check and a removal, what it removes when it goes
// on is its own run's file, gone by then, never the later batch's of the same name in the
// folder of the same name; that batch then ends as if the node had never been.
TEST_P(LateJobNodes, ALateRemovalNeverReachesALaterBatchsFile) {
    const LateJobCase& c = GetParam();
    startServer(0, 0, {"--node_timeout", "1"});
    const std::string project = c.model ? modelProject("late") : alignedProject("late");
    ASSERT_FALSE(project.empty());
    runWithHeldNodes(project, c.task, c.params,
                     LaterBatches{std::vector<ParamMap>(c.completed, c.params), c.params, c.stop},
                     {c.late});
}

const LateJobCase kLateJobCases[] = {
    {"DenseCloud",
     "BuildDenseCloud",
     false,
     kDense,
     0,
     {"cleanup2", "data[0-9]+\\.zip", true, FileChange::Remove},
     {"initializeDenseCloud", ".*"}},
    {"Dem",
     "BuildDem",
     true,
     {{"network_distribute", Variant(1)}, {"source_data", Variant(2)}},
     1,
     {"finalize", "tiles\\.grp", true, FileChange::Remove},
     {"buildRawTiles", ".*"}},
    {"Orthomosaic",
     "BuildOrthomosaic",
     true,
     {{"network_distribute", Variant(1)}},
     1,
     {"finalize", "tiles\\.grp", true, FileChange::Remove},
     {"buildPartition", ".*"}},
    {"TiledModel",
     "BuildTiledModel",
     true,
     {{"network_distribute", Variant(1)}, {"source_data", Variant(1)}},
     1,
     {"cleanup2", "blocks\\.dat", true, FileChange::Remove},
     {"downscale", ".*"}},
};

INSTANTIATE_TEST_SUITE_P(EverySplitJob, LateJobNodes, ::testing::ValuesIn(kLateJobCases),
                         [](const ::testing::TestParamInfo<LateJobCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace network_attack_test
}  // namespace orb
