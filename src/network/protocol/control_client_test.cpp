/*
 * Checks ControlClient over real loopback connections, both against a ControlServer with its
 * scheduler and against a scripted peer. The first test walks one batch and one node through the
 * client's calls and checks the values it fills in for members the server leaves out. The other
 * two feed it sealed replies with a bad shape, an error, a wrong id or no answer, and check which
 * of these end the connection. CannedServer answers in order from its own thread, so each test
 * must make as many calls as it has scripted replies.
 */
#include "network/protocol/control_client.h"

#include "foundation/testing/log_capture.h"
#include "network/protocol/control_server.h"
#include "network/protocol/internal/handshake.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/socket_io.h"
#include "network/protocol/testing/hand_clock.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// A real control server (or a hand-driven one) on 127.0.0.1 and a real control client.

namespace orb {
namespace control_client_test {

const std::string kSecret = "client secret";

// Never holds a work item, so listNodes gets an entry without batch, progress or task, and the
// client's defaults show.
class IdleNode : public Node {
  public:
    bool isIdle() override { return true; }
    bool run(const std::shared_ptr<Workitem>&) override { return false; }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> workitem() override { return nullptr; }
    std::shared_ptr<NodeError> lastError() override { return nullptr; }
    size_t errorCount() override { return 0; }
    std::string hostname() override { return "idle"; }
    std::string version() override { return "1"; }
};

TEST(ControlClient, DrivesARealServer) {
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    ControlClient client;
    client.setSecret(kSecret);
    EXPECT_EQ(client.createBatch("a.psx", {}), -1);  // not connected: fails at once
    // The failed call still used up id 1, so a request that could not be sent advances the counter
    // too.
    EXPECT_EQ(client.requestId, 2);
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(server.port()), 5840));

    NetworkTask task("BuildDem", {{"resolution", Variant(0.5)}});
    task.chunks = {0};
    // 0 is a valid batch id, the first one given out; failure has to be -1, and a test for zero
    // would misread this success.
    EXPECT_EQ(client.createBatch("sites/a.psx", {task}), 0);
    // The batch just made is still active, and the scheduler takes one batch per project at a
    // time.
    EXPECT_EQ(client.createBatch("sites/a.psx", {task}), -1);  // error reply
    EXPECT_EQ(client.createBatch("../a.psx", {task}), -1);
    EXPECT_EQ(client.findBatch("sites/a.psx"), 0);
    EXPECT_TRUE(client.setBatchPriority(0, 7));

    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(0, status));
    EXPECT_EQ(status.path, "sites/a.psx");
    EXPECT_EQ(status.status, Paused);
    EXPECT_EQ(status.priority, 7);
    // The server adds last_error only when the batch has one; without it the client reports node
    // -1 and time 0. Node 0 would be a real node.
    EXPECT_EQ(status.errorNodeId, -1);
    EXPECT_EQ(status.errorTime, 0u);
    ASSERT_EQ(status.tasks.size(), 1u);
    EXPECT_EQ(status.tasks[0].name, "BuildDem");
    EXPECT_EQ(status.tasks[0].params.at("resolution").toDouble(), 0.5);
    EXPECT_EQ(status.tasks[0].items_total, 1);
    EXPECT_EQ(status.tasks[0].nodes_waiting, 1);
    EXPECT_FALSE(client.getBatchStatus(5, status));

    // Starts with three entries so that the size of 1 below proves the call replaces the list
    // instead of appending to it.
    ControlClient::BatchList batches(3);
    ASSERT_TRUE(client.listBatches(batches));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].task.name, "");  // no task in progress
    EXPECT_EQ(batches[0].task.status, Pending);
    EXPECT_GT(batches[0].time_started, 0);

    scheduler.addNode(std::make_shared<IdleNode>());
    ControlClient::NodeList nodes;
    ASSERT_TRUE(client.listNodes(nodes));
    ASSERT_EQ(nodes.size(), 1u);
    // With no work item the server sends no batch_id; -1 keeps that apart from batch 0.
    EXPECT_EQ(nodes[0].batch_id, -1);
    EXPECT_EQ(nodes[0].progress, 0);
    EXPECT_EQ(nodes[0].taskName, "");
    EXPECT_EQ(nodes[0].status, Ready);
    EXPECT_TRUE(client.pauseNode(0));
    EXPECT_TRUE(client.setNodePriority(0, 3));
    EXPECT_TRUE(client.resumeNode(0));
    EXPECT_FALSE(client.abortNode(9));
    EXPECT_TRUE(client.abortBatch(0));

    // Ids keep counting across a reconnect.
    const int next = client.requestId;
    // requestId is the id the next request will take: the one call after the reconnect uses it and
    // leaves it one higher.
    client.disconnect();
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(server.port()), 5840));
    // The batch was aborted above, yet it is still found by its id and still accepts a pause.
    EXPECT_TRUE(client.pauseBatch(0));
    EXPECT_EQ(client.requestId, next + 1);
    client.disconnect();
    server.stop();
}

// A hand-driven server that answers each request with one canned line, or not at all.
class CannedServer {
  public:
    explicit CannedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port stays zero from the initialiser, so the system picks a free one; getsockname
        // reads it back for address().
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Listening starts here and not in the thread, so a client that connects before accept()
        // runs waits in the backlog and is not refused.
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: serve() uses the listening socket, and the port is already known to the
        // test's thread.
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing, as serve() may still be using the socket, and destroying a joinable
    // std::thread would end the program.
    ~CannedServer() {
        join();
        ::close(fd_);
    }
    // Waits for the server's thread; requests may be read after it.
    void join() {
        // Lets a test join early to read the requests and the destructor join again without error.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Filled by the server's thread without a lock, so read it only after join().
    std::vector<Json::Value> requests;

  private:
    // Serves a single connection. Each wait is limited to a minute, so join() returns even if the
    // client never connects or falls silent.
    void serve() {
        if (internal::waitReadable(fd_, 60000) != internal::WaitResult::ready) {
            return;
        }
        const int c = ::accept(fd_, nullptr, nullptr);
        internal::LineBuffer buffer(1 << 16);
        std::string error;
        internal::MessageAuth auth;
        // A successful handshake fills auth, which then opens each request and seals each reply.
        // The same buffer goes on to the requests, so bytes already read into it are kept.
        if (!internal::serverHandshake(c, buffer, kSecret, 60000, error, auth)) {
            ::close(c);
            return;
        }
        for (const std::string& reply : replies_) {
            std::string line;
            // Looks in the buffer before the socket: a whole line may be there already, and
            // waiting first could stall on it. A line split over several reads is collected by the
            // loop.
            while (buffer.takeLine(line) != internal::LineStatus::line) {
                if (internal::waitReadable(c, 60000) != internal::WaitResult::ready) {
                    ::close(c);
                    return;
                }
                char chunk[4096];
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            std::string message;
            Json::Value v;
            // ADD_FAILURE does not leave the function, so an unreadable request still takes its
            // place in the list and the indexes keep matching the replies.
            if (!auth.open(line, message, error) || !internal::parseJsonLine(message, v, error)) {
                ADD_FAILURE() << "unreadable request: " << error;
            }
            requests.push_back(v);
            if (!reply.empty()) {
                (void)internal::sendAll(c, auth.seal(reply));
            }
        }
        // Open until the client closes (a minute at most): the client's own time ends a wait.
        (void)internal::waitReadable(c, 60000);
        ::close(c);
    }

    std::vector<std::string> replies_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The first five replies carry the right ids, so only the shape of the result can make the calls
// fail. The sixth request still arrives, which shows that a misshapen result does not close the
// connection.
TEST(ControlClient, RefusesRepliesOfTheWrongShapeAndStopsWaiting) {
    CannedServer server({
        R"({"id":1,"result":-5})",   // a negative id
        R"({"id":2,"result":"3"})",  // a text id
        R"({"id":3,"result":[{"batch_id":1,"priority":"high"}]})",
        R"({"id":4,"result":[7,"x"]})",            // entries that are not objects
        R"({"id":5,"result":{"tasks":{"a":1}}})",  // tasks not an array
        "",                                        // no reply at all
    });
    constexpr int kReplyMs = 300;
    ControlClient client;
    client.setSecret(kSecret);
    client.setReplyTimeout(kReplyMs);
    ASSERT_TRUE(client.connect(server.address(), 5840));
    EXPECT_EQ(client.createBatch("a.psx", {NetworkTask("T", {})}), -1);
    EXPECT_EQ(client.findBatch("a.psx"), -1);
    ControlClient::BatchList batches;
    EXPECT_FALSE(client.listBatches(batches));
    ControlClient::NodeList nodes;
    EXPECT_FALSE(client.listNodes(nodes));
    ControlClient::BatchStatus status;
    EXPECT_FALSE(client.getBatchStatus(0, status));
    // The call that gets no reply waits its time on the client's clock: it is waiting a
    // millisecond inside it, and fails at it.
    testing::LogCapture log;
    testing::HandClock clock;
    client.setClock(clock.source());
    const std::string late = "no reply to pauseBatch in time";
    std::atomic<bool> done{false};
    // Starts as true, so the false expected at the end can only come from the call.
    std::atomic<bool> paused{true};
    const int looks = clock.looks();
    std::thread call([&] {
        paused = client.pauseBatch(0);
        done = true;
    });
    // Advancing before the call has read its starting time would move its deadline along, and the
    // steps of 299 and 1 ms would no longer meet it.
    EXPECT_TRUE(clock.looksReach(looks + 1));  // its time counted from now
    clock.advance(kReplyMs - 1);
    EXPECT_TRUE(clock.looked());
    EXPECT_FALSE(done);
    EXPECT_THAT(log.out(), ::testing::Not(::testing::HasSubstr(late)));
    clock.advance(1);
    // Real time limits this loop, so a client that misses its deadline fails the test instead of
    // hanging it.
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done && std::chrono::steady_clock::now() < cutoff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done) << "still waiting at its time";
    clock.advance(60 * kReplyMs);  // a call still waiting ends
    call.join();
    EXPECT_FALSE(paused);
    EXPECT_THAT(log.out(), ::testing::HasSubstr(late));
    EXPECT_FALSE(client.isConnected());  // a late reply must not answer the next request
    server.join();
    ASSERT_EQ(server.requests.size(), 6u);
    EXPECT_EQ(server.requests[0]["id"], Json::Value(1));
    // A task without chunks is sent with only these two members, and its empty params go out as
    // null, not as an empty object.
    EXPECT_EQ(server.requests[0]["params"]["tasks"][0].getMemberNames(),
              (std::vector<std::string>{"name", "params"}));
    EXPECT_TRUE(server.requests[0]["params"]["tasks"][0]["params"].isNull());
    EXPECT_FALSE(server.requests[2].isMember("params"));
    EXPECT_EQ(server.requests[5]["id"], Json::Value(6));
}

// The first reply has the right id and both an error and a result: the error wins, yet the
// connection stays usable for the second call. The third call expects id 3 and gets 7, so requests
// and replies no longer pair up and the client disconnects.
TEST(ControlClient, RefusesRepliesWithAnotherIdOrAnError) {
    CannedServer server({
        R"({"error":{"code":-1,"message":"busy"},"id":1,"result":true})",
        R"({"id":2,"result":true})",
        R"({"id":7,"result":true})",  // out of step
    });
    ControlClient client;
    client.setSecret(kSecret);
    client.setReplyTimeout(2000);
    ASSERT_TRUE(client.connect(server.address(), 5840));
    EXPECT_FALSE(client.pauseBatch(0));
    EXPECT_TRUE(client.pauseBatch(0));
    testing::LogCapture log;
    EXPECT_FALSE(client.pauseBatch(0));
    EXPECT_THAT(log.out(), ::testing::HasSubstr("reply to pauseBatch has the wrong id"));
    EXPECT_FALSE(client.isConnected());
    server.join();
}

}  // namespace control_client_test
}  // namespace orb
