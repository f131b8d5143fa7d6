#include "network/protocol/dispatch_server.h"

#include "foundation/testing/log_capture.h"
#include "network/protocol/internal/item_messages.h"
#include "network/protocol/json_client.h"
#include "network/protocol/testing/hand_clock.h"
#include "network/protocol/transport_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

// A real dispatch server on 127.0.0.1 (a port the system picks) and nodes driven by hand over
// real connections; every wait is bounded.

namespace orb {
namespace dispatch_server_test {

using testing::HandClock;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSecret = "dispatch secret";

// How long a test waits for what must come (a message, a close, a state): long, as a busy
// machine may deliver it late; a wait that passes ends when it comes.
constexpr unsigned int kEventMs = 30000;

bool eventually(const std::function<bool()>& pred, unsigned int ms = kEventMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A node the test plays over a real connection. The server's signs of life ("alive", sent
// whenever a node has heard nothing for a report interval) come between its other messages at
// any time: receive passes over them, aliveCount counts them, receiveAny sees them.
class HandNode : public JsonClient {
  public:
    Json::Value receive(unsigned int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            Json::Value m = JsonClient::receive(
                static_cast<unsigned int>(std::max<long long>(0, left.count())));
            if (m.isNull() || m["method"] != "alive") {
                return m;
            }
            ++aliveCount;
        }
    }
    Json::Value receiveAny(unsigned int timeoutMs) { return JsonClient::receive(timeoutMs); }
    int aliveCount = 0;
};

// Whether the log comes to hold `text` (the server writes its lines on its own thread).
bool logComesToHold(const testing::LogCapture& log, const std::string& text) {
    return eventually([&] { return log.out().find(text) != std::string::npos; });
}

class DispatchServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }
    void TearDown() override { server.stop(); }

    std::unique_ptr<HandNode> node() {
        auto c = std::make_unique<HandNode>();
        c->setSecret(kSecret);
        EXPECT_TRUE(c->connect("127.0.0.1:" + std::to_string(server.port()), 5841));
        return c;
    }
    // Registers (as a node of this version, with acknowledgements, confirmations and item
    // checks, less the ones named in `lacking`) and returns the reply.
    static Json::Value registerNode(HandNode& c, const std::string& version, int priority = 0,
                                    const std::set<std::string>& lacking = {}) {
        Json::Value p(Json::objectValue);
        p["version"] = version;
        if (priority != 0) {
            p["priority"] = priority;
        }
        for (const char* flag : {"acknowledgements", "confirmations", "item_checks"}) {
            if (lacking.count(flag) == 0) {
                p[flag] = true;
            }
        }
        EXPECT_TRUE(c.send(makeRequest("register", p, 1)));
        return c.receive(kEventMs);
    }
    // Whether a registration reply accepts, announcing the server's limits, confirmations and
    // item checks.
    static bool accepted(const Json::Value& reply) {
        return reply["result"].isObject() && reply["result"]["ack_timeout_ms"].isInt() &&
               reply["result"]["report_interval_ms"].isInt() &&
               reply["result"]["silence_timeout_ms"].isInt() &&
               reply["result"]["confirmations"] == Json::Value(true) &&
               reply["result"]["item_checks"] == Json::Value(true);
    }
    static Json::Value itemMessage(const char* method, const Json::Value& item) {
        Json::Value m(Json::objectValue);
        m["method"] = method;
        m["params"]["item"] = item;
        return m;
    }
    // The next message, which must be a "run": accepted unless told otherwise (and then
    // confirmed by the server), and returned.
    static Json::Value takeRun(HandNode& c, bool accept = true) {
        const Json::Value run = c.receive(kEventMs);
        EXPECT_EQ(run["method"], Json::Value("run")) << run;
        EXPECT_TRUE(run["params"]["item"].isUInt()) << run;
        if (accept) {
            acceptAndExpectConfirmation(c, run);
        }
        return run;
    }
    static void acceptAndExpectConfirmation(HandNode& c, const Json::Value& run) {
        EXPECT_TRUE(c.send(itemMessage("accepted", run["params"]["item"])));
        const Json::Value confirmed = c.receive(kEventMs);
        EXPECT_EQ(confirmed, itemMessage("confirmed", run["params"]["item"])) << confirmed;
    }
    static Json::Value finishedMessage(const Json::Value& run, const Json::Value& subtasks) {
        Json::Value p(Json::objectValue);
        p["item"] = run["params"]["item"];
        p["success"] = true;
        if (!subtasks.isNull()) {
            p["subtasks"] = subtasks;
        }
        Json::Value m(Json::objectValue);
        m["method"] = "finished";
        m["params"] = p;
        return m;
    }
    // Reports the item of `run` finished and takes the server's acknowledgement of the result.
    static void finish(HandNode& c, const Json::Value& run,
                       const Json::Value& subtasks = Json::Value()) {
        ASSERT_TRUE(c.send(finishedMessage(run, subtasks)));
        expectReceived(c, run);
    }
    static void fail(HandNode& c, const Json::Value& run, const std::string& message) {
        Json::Value p(Json::objectValue);
        p["item"] = run["params"]["item"];
        p["success"] = false;
        p["error"]["code"] = -1;
        p["error"]["message"] = message;
        Json::Value m(Json::objectValue);
        m["method"] = "finished";
        m["params"] = p;
        ASSERT_TRUE(c.send(m));
        expectReceived(c, run);
    }
    static void expectReceived(HandNode& c, const Json::Value& run) {
        const Json::Value ack = c.receive(kEventMs);
        EXPECT_EQ(ack["method"], Json::Value("received")) << ack;
        EXPECT_EQ(ack["params"]["item"].asUInt64(), run["params"]["item"].asUInt64()) << ack;
    }
    static void progress(HandNode& c, double percent) {
        Json::Value m(Json::objectValue);
        m["method"] = "progress";
        m["params"] = percent;
        ASSERT_TRUE(c.send(m));
    }
    // Short limits, so that the time-outs of a test pass in a fraction of a second.
    void shortTimeouts(int ackMs, int reportMs, int silenceMs) {
        DispatchTimeouts t;
        t.ackTimeoutMs = ackMs;
        t.reportIntervalMs = reportMs;
        t.silenceTimeoutMs = silenceMs;
        server.setTimeouts(t);
    }
    // Counts the server's limits on the test's clock from now on, whose reader is the server's
    // watchdog: before any connection, no other thread reads it.
    void handClock() {
        clock.watchFirstReader();
        server.setClock(clock.source());
        ASSERT_TRUE(clock.looksReach(1));
    }
    // Whether nothing went to `c` (signs of life aside, unless `aliveCounts`) before the server
    // read a question asked now: it answers a request of a method it lacks at once, so whatever
    // it sent before comes first.
    static bool nothingCameBefore(HandNode& c, bool aliveCounts = false) {
        static int question = 1000;
        const int id = ++question;
        EXPECT_TRUE(c.send(makeRequest("nothing", Json::Value(), id)));
        const Json::Value m = aliveCounts ? c.receiveAny(kEventMs) : c.receive(kEventMs);
        const bool answer = m["id"] == Json::Value(id) &&
                            m["error"]["message"] == Json::Value("Unknown method: nothing");
        EXPECT_TRUE(answer) << "came first: " << m;
        return answer;
    }
    std::shared_ptr<Batch> batch(std::set<int> chunks = {}) {
        NetworkTask t("BuildDepthMaps", {{"quality", Variant(2)}});
        t.chunks = std::move(chunks);
        auto b = scheduler.createBatch("p/a.psx", {t});
        b->resume();
        return b;
    }

    HandClock clock;  // outlives the server, whose watchdog reads it
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

TEST_F(DispatchServerTest, NodeRunsAnItemAndItsSubtasks) {
    auto n = node();
    const Json::Value reply = registerNode(*n, "2.1");
    ASSERT_TRUE(accepted(reply)) << reply;
    EXPECT_EQ(reply["result"]["ack_timeout_ms"], Json::Value(kDefaultAckTimeoutMs));
    EXPECT_EQ(reply["result"]["report_interval_ms"], Json::Value(kDefaultAckTimeoutMs / 2));
    auto b = batch({2});
    const Json::Value run = takeRun(*n);
    EXPECT_EQ(run["params"]["path"], Json::Value("p/a.psx"));
    EXPECT_EQ(run["params"]["chunk"], Json::Value(2));
    EXPECT_FALSE(run["params"].isMember("frame"));
    EXPECT_FALSE(run["params"].isMember("subtask"));
    EXPECT_EQ(run["params"]["task"]["name"], Json::Value("BuildDepthMaps"));
    EXPECT_EQ(run["params"]["task"]["params"]["quality"], Json::Value(2));
    // The server's first batch on the project: its first request removes earlier leftovers.
    EXPECT_EQ(run["params"]["remove_leftovers"], Json::Value(true));

    progress(*n, 50.0);
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 50; }));
    progress(*n, 1e300);  // held to 100
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 100; }));
    progress(*n, -5.0);
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 0; }));

    Json::Value subtasks(Json::arrayValue);
    SubtaskResult s;
    s.name = "BuildDepthMaps.1";
    s.size = 2;
    s.duration = 90;
    subtasks.append(s.toJson());
    finish(*n, run, subtasks);
    std::set<Json::UInt> numbers = {run["params"]["item"].asUInt()};
    for (Json::UInt index = 0; index < 2; ++index) {
        const Json::Value next = takeRun(*n);
        EXPECT_EQ(next["params"]["subtask"]["name"], Json::Value("BuildDepthMaps.1"));
        EXPECT_EQ(next["params"]["subtask"]["index"], Json::Value(static_cast<int>(index)));
        EXPECT_EQ(next["params"]["subtask"]["size"], Json::Value(2));
        EXPECT_FALSE(next["params"].isMember("remove_leftovers"));
        numbers.insert(next["params"]["item"].asUInt());
        finish(*n, next);
    }
    EXPECT_EQ(numbers.size(), 3u) << "every hand-out has a number of its own";
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
    // A later batch on the same project leaves that to the batches before it.
    auto again = batch({2});
    const Json::Value later = takeRun(*n);
    EXPECT_EQ(later["params"]["chunk"], Json::Value(2));
    EXPECT_FALSE(later["params"].isMember("remove_leftovers"));
}

// The records of a step of several records tell their nodes which share of the step is theirs;
// a record that is a step of its own says nothing of steps.
TEST_F(DispatchServerTest, ARunNamesItsRecordsShareOfAStep) {
    auto n = node();
    ASSERT_TRUE(accepted(registerNode(*n, "2.1")));
    NetworkTask uv("BuildUV", {});
    uv.frames = {{0, {1}}};
    NetworkTask texture("BuildTexture", {});
    texture.frames = {{0, {1}}};
    texture.continuesStep = true;
    NetworkTask alone("BuildTiledModel", {});
    alone.frames = {{0, {1}}};
    auto b = scheduler.createBatch("p/a.psx", {uv, texture, alone});
    b->resume();
    const Json::Value first = takeRun(*n);
    EXPECT_EQ(first["params"]["task"]["name"], Json::Value("BuildUV"));
    const Json::Value& holds = first["params"]["step"];
    EXPECT_TRUE(isRunToken(holds["token"].asString())) << first;
    EXPECT_EQ(holds["holds"], Json::Value(true));
    EXPECT_EQ(holds["takes"], Json::Value(false));
    finish(*n, first);
    const Json::Value second = takeRun(*n);
    EXPECT_EQ(second["params"]["task"]["name"], Json::Value("BuildTexture"));
    EXPECT_EQ(second["params"]["step"]["token"], holds["token"]);
    EXPECT_EQ(second["params"]["step"]["holds"], Json::Value(false));
    EXPECT_EQ(second["params"]["step"]["takes"], Json::Value(true));
    finish(*n, second);
    const Json::Value third = takeRun(*n);
    EXPECT_EQ(third["params"]["task"]["name"], Json::Value("BuildTiledModel"));
    EXPECT_FALSE(third["params"].isMember("step")) << third;
    finish(*n, third);
}

TEST_F(DispatchServerTest, RegistrationRules) {
    testing::LogCapture log;
    // A node of an older version, which would never acknowledge its work, would start it
    // without the server's word or would write without it, is told what it lacks.
    const std::pair<const char*, const char*> kFlags[] = {{"acknowledgements", "acknowledgements"},
                                                          {"confirmations", "confirmations"},
                                                          {"item_checks", "checks"}};
    for (const auto& [flag, what] : kFlags) {
        SCOPED_TRACE(flag);
        const std::string lacks = std::string("the node lacks work item ") + what;
        auto older = node();
        EXPECT_EQ(registerNode(*older, "2.1", 0, {flag})["error"]["message"],
                  Json::Value(lacks + " (\"" + flag + "\":true in its registration): update it"));
        EXPECT_THAT(log.out(), HasSubstr("registration failed: " + lacks));
        EXPECT_TRUE(scheduler.nodes().empty());
    }
    auto first = node();
    EXPECT_TRUE(accepted(registerNode(*first, "2.1")));
    EXPECT_EQ(registerNode(*first, "2.1")["error"]["message"], Json::Value("Duplicate register"));
    auto longVersion = node();
    EXPECT_EQ(registerNode(*longVersion, std::string(kMaxNameBytes + 1, 'v'))["error"]["message"],
              Json::Value("Invalid version"));
    auto other = node();
    EXPECT_EQ(registerNode(*other, "2.1 ")["error"]["message"], Json::Value("Version mismatch"));
    EXPECT_THAT(log.out(), HasSubstr("registration failed: version mismatch"));
    // Every refusal is kept for the operator: the address, what the node claimed and why; a
    // duplicate registration of a registered node is no refused node.
    {
        const std::vector<RefusedNode> refused = scheduler.refusedNodes().list(std::time(nullptr));
        ASSERT_EQ(refused.size(), 5u);
        EXPECT_EQ(refused[0].address, "127.0.0.1");
        EXPECT_EQ(refused[0].version, "2.1 ");
        EXPECT_EQ(refused[0].reason, "Version mismatch");
        EXPECT_EQ(refused[0].nodesVersion, "2.1");
        EXPECT_EQ(refused[0].count, 1u);
        std::set<std::string> reasons;
        for (const RefusedNode& r : refused) {
            reasons.insert(r.reason.substr(0, r.reason.find(" (")));
        }
        EXPECT_EQ(reasons, (std::set<std::string>{"Version mismatch", "Invalid version",
                                                  "the node lacks work item acknowledgements",
                                                  "the node lacks work item confirmations",
                                                  "the node lacks work item checks"}));
    }
    Json::Value status(Json::objectValue);
    status["method"] = "status";
    ASSERT_TRUE(other->send(status));
    EXPECT_TRUE(
        eventually([&] { return log.out().find("Error: not registered") != std::string::npos; }));
    // A request of a method the dispatch protocol lacks gets an error that names it.
    ASSERT_TRUE(first->send(makeRequest("launchRockets", Json::Value(), 9)));
    const Json::Value unknown = first->receive(kEventMs);
    EXPECT_EQ(unknown["error"]["message"], Json::Value("Unknown method: launchRockets"));
    EXPECT_EQ(unknown["id"], Json::Value(9));
    first->disconnect();
    EXPECT_TRUE(eventually([&] { return scheduler.nodes().empty(); }));
    EXPECT_TRUE(
        eventually([&] { return log.out().find("node 0 (127.0.0.1:") != std::string::npos; }));
    EXPECT_THAT(log.out(), HasSubstr(") disconnected"));
    EXPECT_TRUE(accepted(registerNode(*other, "2.1 ")));

    auto high = node();
    EXPECT_TRUE(accepted(registerNode(*high, "2.1 ", 2)));
    // The reply goes out before the node joins the scheduler.
    ASSERT_TRUE(eventually([&] { return scheduler.nodes().size() == 2; }));
    batch();
    EXPECT_EQ(high->receive(kEventMs)["method"], Json::Value("run"));
    EXPECT_TRUE(other->receive(200).isNull());
}

// A failure is kept with its node and batch, and the server's log says which item failed: its
// task, chunk, frame and step, which the node's message alone may not ("Operation not
// applicable").
TEST_F(DispatchServerTest, FailuresAreRecordedAndTheItemOfferedAgain) {
    testing::LogCapture log;
    auto n = node();
    registerNode(*n, "1");
    NetworkTask task("BuildDepthMaps", {{"quality", Variant(2)}});
    task.frames = {{3, {2}}};
    auto b = scheduler.createBatch("p/a.psx", {task});
    b->resume();
    const Json::Value first = takeRun(*n);
    fail(*n, first, "Operation not applicable");
    EXPECT_TRUE(logComesToHold(
        log, " failed on work item " + first["params"]["item"].asString() +
                 " (BuildDepthMaps on chunk 3 frame 2, batch 0): Operation not applicable\n"))
        << log.out();
    const Json::Value second = takeRun(*n);
    fail(*n, second, "Out of memory");
    const Json::Value again = takeRun(*n);  // the same item, handed out again
    EXPECT_NE(again["params"]["item"], first["params"]["item"]);
    ASSERT_TRUE(eventually([&] { return scheduler.findNode(0) != nullptr; }));
    auto impl = scheduler.findNode(0);
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->errorCount(), 2u);
    EXPECT_EQ(impl->lastError()->message, "Out of memory");
    EXPECT_EQ(impl->lastError()->batchId, b->id());
    EXPECT_EQ(b->lastError()->nodeId, 0);
    // The batch names the item beside the node's message.
    EXPECT_EQ(b->lastError()->message, "Out of memory");
    EXPECT_EQ(b->lastError()->task, "BuildDepthMaps");
    EXPECT_EQ(b->lastError()->chunk, 3);
    EXPECT_EQ(b->lastError()->frame, 2);

    // A report whose subtasks cannot be held fails the item instead of reaching the queue.
    Json::Value bad(Json::arrayValue);
    bad.append(Json::Value(Json::objectValue));
    bad[0]["name"] = "S";
    bad[0]["size"] = -1;
    bad[0]["duration"] = 10;
    finish(*n, again, bad);
    takeRun(*n);
    EXPECT_EQ(impl->errorCount(), 3u);
    EXPECT_THAT(impl->lastError()->message, HasSubstr("invalid report: Invalid subtask size"));
    EXPECT_EQ(b->status().tasks[0].nodesFailed, 3u);
}

TEST_F(DispatchServerTest, LostNodeHandsItsItemToAnother) {
    testing::LogCapture log;
    auto a = node();
    registerNode(*a, "1");
    auto b = batch();
    const Json::Value run = takeRun(*a);
    auto spare = node();
    registerNode(*spare, "1");
    a->disconnect();
    const Json::Value next = takeRun(*spare);
    // The lost node's record goes on the server's thread, maybe after the item was handed on.
    EXPECT_TRUE(eventually([&] { return scheduler.nodes().size() == 1u; }));
    EXPECT_EQ(b->status().tasks[0].nodesFailed, 1u);
    // The server says so the moment it notices.
    EXPECT_THAT(log.out(), HasSubstr("node 0 (127.0.0.1:"));
    EXPECT_THAT(log.out(),
                HasSubstr(") lost while working on work item " +
                          std::to_string(run["params"]["item"].asUInt()) +
                          " (BuildDepthMaps, batch 0): the item goes back to its queue"));
    finish(*spare, next);
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
}

TEST_F(DispatchServerTest, NodeThatStopsReadingNeverHoldsUpTheServer) {
    // Acknowledgements are short: the stuck node's socket may drain into its receive buffer
    // once the aborts stop, and then the batch's item goes to it, unacknowledged, first.
    shortTimeouts(200, 1000, 5000);
    // A send that waited would stay in the call past every wait of the test.
    TransportOptions options;
    options.sendTimeoutMs = static_cast<int>(10 * kEventMs);
    server.setOptions(options);
    auto stuck = node();  // registers, then never reads again
    registerNode(*stuck, "1");
    ASSERT_TRUE(eventually([&] { return scheduler.findNode(0) != nullptr; }));
    auto impl = scheduler.findNode(0);
    ASSERT_TRUE(impl);
    // Fill the node's socket with aborts until one is refused: that one, and every call before
    // it, returns without waiting for room, so the filling ends.
    std::atomic<bool> refused{false};
    std::atomic<bool> filled{false};
    std::thread filling([&] {
        for (int i = 0; i < 2000000 && !refused; ++i) {
            refused = !impl->abort();
        }
        filled = true;
    });
    const bool ended = eventually([&] { return filled.load(); });
    EXPECT_TRUE(ended) << "a call waited for the stuck node";
    if (!ended) {
        server.stop();  // ends the waiting send
    }
    filling.join();
    EXPECT_TRUE(refused);
    // The scheduler, and other nodes, carry on: the item reaches the fresh node at once while
    // the stuck node's socket is full, else when the stuck node has acknowledged none of its
    // sends, well inside the fresh node's wait.
    auto fresh = node();
    EXPECT_TRUE(accepted(registerNode(*fresh, "1")));
    batch();
    takeRun(*fresh);
}

// ---- Acknowledgements and time-outs ---------------------------------------------------------

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A "run" the node does not accept is sent again, the same hand-out each time, once per
// acknowledgement time (not a millisecond before); a node that accepts none of maxSends sends is
// taken as lost at the last one's acknowledgement time, its connection closed and its item given
// to another node. One that accepts the last send keeps its item. An "accepted" naming another
// item accepts nothing.
TEST_F(DispatchServerTest, AnUnacknowledgedRunIsSentAgainThenTheNodeIsTakenAsLost) {
    constexpr int kAckMs = 200;
    shortTimeouts(kAckMs, 1000, 5000);
    handClock();
    struct Case {
        const char* what;
        bool acceptsLastSend;
        bool acceptsAnotherItem;  // answers each send with an "accepted" of the next item
    };
    for (const Case c :
         {Case{"never accepts", false, false}, Case{"accepts the last send", true, false},
          Case{"accepts another item each time", false, true}}) {
        SCOPED_TRACE(c.what);
        testing::LogCapture log;
        auto a = node();
        ASSERT_TRUE(accepted(registerNode(*a, "1")));
        auto b = batch();
        const Json::Value first = takeRun(*a, false);
        const Json::UInt another = first["params"]["item"].asUInt() + 1;
        const auto acceptAnother = [&] {
            if (c.acceptsAnotherItem) {
                EXPECT_TRUE(a->send(itemMessage("accepted", another)));
            }
        };
        const std::string item = "work item " + std::to_string(first["params"]["item"].asUInt()) +
                                 " (BuildDepthMaps, batch " + std::to_string(b->id()) + ")";
        const std::string lost = "is taken as lost: it did not acknowledge " + item +
                                 " in 3 sends; closing its connection";
        acceptAnother();
        for (int send = 2; send <= kMaxDispatchSends; ++send) {
            SCOPED_TRACE(send);
            const std::string again = "did not acknowledge " + item +
                                      " within 200 ms: sending it again (send " +
                                      std::to_string(send) + " of 3)";
            clock.advance(kAckMs - 1);
            ASSERT_TRUE(clock.looked());
            EXPECT_TRUE(nothingCameBefore(*a));
            EXPECT_THAT(log.out(), Not(HasSubstr(again)));
            clock.advance(1);
            const Json::Value sentAgain =
                takeRun(*a, c.acceptsLastSend && send == kMaxDispatchSends);
            EXPECT_EQ(sentAgain, first);
            EXPECT_THAT(log.out(), HasSubstr(again));
            acceptAnother();
        }
        if (c.acceptsAnotherItem) {
            EXPECT_TRUE(nothingCameBefore(*a));
            EXPECT_THAT(log.out(), HasSubstr("acknowledged work item " + std::to_string(another) +
                                             ", which it does not have; ignored"));
        }
        auto spare = node();
        ASSERT_TRUE(accepted(registerNode(*spare, "1")));
        if (c.acceptsLastSend) {
            // Nothing is sent again, then or acknowledgement times later.
            for (int i = 0; i < 3; ++i) {
                clock.advance(kAckMs);
                ASSERT_TRUE(clock.looked());
            }
            EXPECT_TRUE(nothingCameBefore(*a));
            EXPECT_TRUE(a->isConnected());
            EXPECT_THAT(log.out(), Not(HasSubstr("taken as lost")));
            EXPECT_THAT(log.out(), Not(HasSubstr("(send 4 of 3)")));
            finish(*a, first);
        } else {
            clock.advance(kAckMs - 1);
            ASSERT_TRUE(clock.looked());
            EXPECT_TRUE(nothingCameBefore(*a));
            EXPECT_THAT(log.out(), Not(HasSubstr("taken as lost")));
            clock.advance(1);
            // The server closes the connection, and says why.
            EXPECT_TRUE(a->receive(kEventMs).isNull());
            EXPECT_FALSE(a->isConnected());
            EXPECT_THAT(log.out(), HasSubstr(lost));
            EXPECT_TRUE(logComesToHold(log, "lost while working on " + item)) << log.out();
            finish(*spare, takeRun(*spare));
        }
        EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
        EXPECT_EQ(b->status().tasks[0].nodesFailed, c.acceptsLastSend ? 0u : 1u);
        // The case's idle nodes leave, and the server has seen them go, before the next case:
        // a busy server could otherwise hand the next case's item to one of them and count
        // its departure as a failure.
        const std::size_t gone = countOf(log.out(), ") disconnected");
        spare.reset();
        a.reset();
        const std::size_t idle = c.acceptsLastSend ? 2 : 1;
        EXPECT_TRUE(eventually([&] { return countOf(log.out(), ") disconnected") >= gone + idle; }))
            << log.out();
    }
}

// A working node must say something at least once per silence time: one that reports each time
// a millisecond inside it keeps its item; one silent for the whole time is taken as lost, its
// silence logged as counted on the server's clock, and its item goes on.
TEST_F(DispatchServerTest, AWorkingNodeThatFallsSilentIsTakenAsLost) {
    constexpr int kSilenceMs = 1000;
    shortTimeouts(200, 100, kSilenceMs);
    handClock();
    testing::LogCapture log;
    auto a = node();
    ASSERT_TRUE(accepted(registerNode(*a, "1")));
    auto b = batch();
    const Json::Value run = takeRun(*a);
    const std::string lost = "is taken as lost: it sent nothing for ";
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        clock.advance(kSilenceMs - 1);
        ASSERT_TRUE(clock.looked());
        EXPECT_THAT(log.out(), Not(HasSubstr(lost)));
        progress(*a, 10.0 * i);
        // Heard once the server has taken it: the next silence counts from then.
        ASSERT_TRUE(eventually([&] { return b->status().tasks[0].progress == 10.0 * i; }));
    }
    EXPECT_TRUE(a->isConnected());
    auto spare = node();
    ASSERT_TRUE(accepted(registerNode(*spare, "1")));
    clock.advance(kSilenceMs - 1);
    ASSERT_TRUE(clock.looked());
    EXPECT_TRUE(nothingCameBefore(*a));
    EXPECT_THAT(log.out(), Not(HasSubstr(lost)));
    clock.advance(1);
    EXPECT_TRUE(a->receive(kEventMs).isNull());
    EXPECT_FALSE(a->isConnected());
    EXPECT_THAT(log.out(), HasSubstr(lost +
                                     "1000 ms (the silence time is 1000 ms) while working "
                                     "on work item " +
                                     std::to_string(run["params"]["item"].asUInt()) + " ("));
    finish(*spare, takeRun(*spare));
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
}

// The server confirms an acceptance of the item the node holds, as often as the node accepts it
// (a confirmation may have been lost); an acceptance of any other hand-out gets none, so that a
// node never starts an item that is not its own.
TEST_F(DispatchServerTest, AnAcceptanceIsConfirmedOnlyForTheItemTheNodeHolds) {
    testing::LogCapture log;
    auto a = node();
    ASSERT_TRUE(accepted(registerNode(*a, "1")));
    auto b = batch();
    const Json::Value run = takeRun(*a);
    acceptAndExpectConfirmation(*a, run);
    Json::Value other = run;
    other["params"]["item"] = run["params"]["item"].asUInt() + 1;
    ASSERT_TRUE(a->send(itemMessage("accepted", other["params"]["item"])));
    EXPECT_TRUE(nothingCameBefore(*a)) << "no confirmation of a hand-out the node lacks";
    EXPECT_TRUE(logComesToHold(log, "acknowledged work item " +
                                        std::to_string(other["params"]["item"].asUInt()) +
                                        ", which it does not have; ignored"))
        << log.out();
    finish(*a, run);
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
    // Once its item is done, the node's late acceptance of it is not confirmed either.
    ASSERT_TRUE(a->send(itemMessage("accepted", run["params"]["item"])));
    EXPECT_TRUE(nothingCameBefore(*a));
}

// A result sent again (its acknowledgement was late or lost), a result of an item the node no
// longer has and one naming no item it has are acknowledged, so that the node stops sending
// them, and discarded: the item takes one result.
TEST_F(DispatchServerTest, ASecondResultOfAnItemIsAcknowledgedAndDiscarded) {
    testing::LogCapture log;
    auto a = node();
    ASSERT_TRUE(accepted(registerNode(*a, "1")));
    auto b = batch();
    const Json::Value first = takeRun(*a);
    Json::Value subtasks(Json::arrayValue);
    SubtaskResult s;
    s.name = "step";
    s.size = 2;
    s.duration = 50;
    subtasks.append(s.toJson());
    finish(*a, first, subtasks);
    const Json::Value step0 = takeRun(*a);
    // The first item's result once more, while the node works on the next: discarded.
    finish(*a, first, subtasks);
    EXPECT_TRUE(logComesToHold(log, "result of work item " +
                                        std::to_string(first["params"]["item"].asUInt()) +
                                        " discarded (it works on work item " +
                                        std::to_string(step0["params"]["item"].asUInt()) +
                                        " (BuildDepthMaps, step step 1 of 2, batch 0) now)"))
        << log.out();
    // One naming a hand-out that never was.
    Json::Value bogus = first;
    bogus["params"]["item"] = 4000000000u;
    finish(*a, bogus);
    finish(*a, step0);
    const Json::Value step1 = takeRun(*a);
    EXPECT_EQ(step1["params"]["subtask"]["index"], Json::Value(1));
    finish(*a, step1);
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
    // The last result again, with no item left: discarded too.
    finish(*a, step1);
    EXPECT_TRUE(logComesToHold(log, "discarded (it has no work item)")) << log.out();
    EXPECT_TRUE(a->receive(300).isNull()) << "no region was added twice";
    ASSERT_EQ(b->status().tasks.size(), 1u);
    EXPECT_EQ(b->status().tasks[0].nodesFailed, 0u);
    EXPECT_EQ(countOf(log.out(), "discarded"), 3u) << log.out();
}

// A connection that proves the secret but never registers is closed at the acknowledgement
// time, and not a millisecond before; one that registers just inside it stays.
TEST_F(DispatchServerTest, AConnectionThatDoesNotRegisterIsClosed) {
    constexpr int kAckMs = 1000;
    shortTimeouts(kAckMs, 150, 2000);
    handClock();
    testing::LogCapture log;
    auto silent = node();
    auto late = node();
    // Answered, so the server has counted both from the time on its clock now.
    ASSERT_TRUE(nothingCameBefore(*silent));
    ASSERT_TRUE(nothingCameBefore(*late));
    clock.advance(kAckMs - 1);
    ASSERT_TRUE(clock.looked());
    EXPECT_THAT(log.out(), Not(HasSubstr("did not register")));
    ASSERT_TRUE(accepted(registerNode(*late, "1")));
    clock.advance(1);
    EXPECT_TRUE(silent->receive(kEventMs).isNull());
    EXPECT_FALSE(silent->isConnected());
    EXPECT_THAT(log.out(), HasSubstr("did not register within 1000 ms: closing it"));
    // The registered one stays, the registration time long past.
    clock.advance(kAckMs);
    ASSERT_TRUE(clock.looked());
    EXPECT_TRUE(nothingCameBefore(*late));
    EXPECT_TRUE(late->isConnected());
    EXPECT_EQ(countOf(log.out(), "did not register"), 1u);
}

// An "abort" whose item has not ended one acknowledgement time later (not a millisecond before)
// is sent again, up to maxSends sends in all; the item then ends as the node reports.
TEST_F(DispatchServerTest, AnAbortIsAskedAgainUntilTheItemEnds) {
    constexpr int kAckMs = 150;
    shortTimeouts(kAckMs, 75, 5000);
    handClock();
    testing::LogCapture log;
    auto a = node();
    ASSERT_TRUE(accepted(registerNode(*a, "1")));
    auto b = batch();
    const Json::Value run = takeRun(*a);
    ASSERT_TRUE(b->abort());
    for (int send = 1; send <= kMaxDispatchSends; ++send) {
        if (send > 1) {
            clock.advance(kAckMs - 1);
            ASSERT_TRUE(clock.looked());
            EXPECT_TRUE(nothingCameBefore(*a)) << "send " << send;
            clock.advance(1);
        }
        const Json::Value abort = a->receive(kEventMs);
        EXPECT_EQ(abort["method"], Json::Value("abort")) << "send " << send << ": " << abort;
        progress(*a, 5.0 * send);  // alive, still working
    }
    for (int i = 0; i < 3; ++i) {
        clock.advance(kAckMs);
        ASSERT_TRUE(clock.looked());
    }
    EXPECT_TRUE(nothingCameBefore(*a)) << "no more than " << kMaxDispatchSends << " aborts";
    EXPECT_THAT(log.out(), HasSubstr("150 ms after it was aborted: asking again"));
    EXPECT_EQ(countOf(log.out(), "after it was aborted: asking again"),
              static_cast<size_t>(kMaxDispatchSends - 1));
    fail(*a, run, "Aborted by user");
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Aborted; }));
}

// Every registered node hears from the server at least once per report interval, idle or
// working: whatever the server sends it, and when nothing else goes, {"method":"alive"}. Signs of
// life are never closer together than the interval: none comes a millisecond before it.
TEST_F(DispatchServerTest, EveryNodeHearsASignOfLifeWhenNothingElseIsSent) {
    constexpr int kReportMs = 100;
    shortTimeouts(10000, kReportMs, 5000);
    handClock();
    auto n = node();
    // The k-th sign of life after the server's last other message goes k intervals after it.
    const auto signsOfLife = [&](const char* what) {
        SCOPED_TRACE(what);
        for (int k = 1; k <= 4; ++k) {
            clock.advance(kReportMs - 1);
            ASSERT_TRUE(clock.looked());
            EXPECT_TRUE(nothingCameBefore(*n, true)) << k;
            clock.advance(1);
            const Json::Value m = n->receiveAny(kEventMs);
            ASSERT_EQ(m["method"], Json::Value("alive")) << k << ": " << m;
        }
    };
    const Json::Value reply = registerNode(*n, "1");
    ASSERT_TRUE(accepted(reply)) << reply;
    EXPECT_EQ(reply["result"]["silence_timeout_ms"], Json::Value(5000));
    signsOfLife("idle");
    auto b = batch();
    const Json::Value run = takeRun(*n, false);
    acceptAndExpectConfirmation(*n, run);  // the confirmation is the last other message
    signsOfLife("working");
    finish(*n, run);
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
}

// A node's question whether it still holds an item is answered at once, naming the question:
// yes for its current item once it has accepted it, no before, for another hand-out and once
// the item has ended; a no is logged.
TEST_F(DispatchServerTest, ANodeIsToldItHoldsAnItemOnlyWhileItDoes) {
    testing::LogCapture log;
    auto n = node();
    ASSERT_TRUE(accepted(registerNode(*n, "1")));
    auto b = batch();
    const Json::Value run = takeRun(*n, false);
    const Json::UInt item = run["params"]["item"].asUInt();
    Json::UInt64 question = 0;
    const auto ask = [&](Json::UInt about) {
        ++question;
        EXPECT_TRUE(n->send(internal::itemQuestion(about, question)));
        const Json::Value answer = n->receive(kEventMs);
        EXPECT_EQ(answer["method"], Json::Value("held")) << answer;
        EXPECT_EQ(answer["params"]["item"].asUInt(), about) << answer;
        EXPECT_EQ(answer["params"]["question"].asUInt64(), question) << answer;
        return answer["params"]["held"] == Json::Value(true);
    };
    EXPECT_FALSE(ask(item)) << "not yet accepted";
    acceptAndExpectConfirmation(*n, run);
    EXPECT_TRUE(ask(item));
    EXPECT_FALSE(ask(item + 1));
    EXPECT_TRUE(logComesToHold(log, "asked whether it holds work item " + std::to_string(item + 1) +
                                        ", which it does not: told no"))
        << log.out();
    EXPECT_TRUE(ask(item)) << "asked again";
    finish(*n, run);
    EXPECT_FALSE(ask(item)) << "once ended";
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
}

}  // namespace dispatch_server_test
}  // namespace orb
