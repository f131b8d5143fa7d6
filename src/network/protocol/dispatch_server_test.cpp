#include "network/protocol/dispatch_server.h"

#include "foundation/testing/log_capture.h"
#include "network/protocol/json_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

// A real dispatch server on 127.0.0.1 (a port the system picks) and nodes driven by hand over
// real connections; every wait is bounded.

namespace orb {
namespace dispatch_server_test {

using ::testing::HasSubstr;

const std::string kSecret = "dispatch secret";

bool eventually(const std::function<bool()>& pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class DispatchServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }
    void TearDown() override { server.stop(); }

    std::unique_ptr<JsonClient> node() {
        auto c = std::make_unique<JsonClient>();
        c->setSecret(kSecret);
        EXPECT_TRUE(c->connect("127.0.0.1:" + std::to_string(server.port()), 5841));
        return c;
    }
    // Registers and returns the reply.
    static Json::Value registerNode(JsonClient& c, const std::string& version, int priority = 0) {
        Json::Value p(Json::objectValue);
        p["version"] = version;
        if (priority != 0) {
            p["priority"] = priority;
        }
        EXPECT_TRUE(c.send(makeRequest("register", p, 1)));
        return c.receive(3000);
    }
    static void finish(JsonClient& c, const Json::Value& subtasks = Json::Value()) {
        Json::Value p(Json::objectValue);
        p["success"] = true;
        if (!subtasks.isNull()) {
            p["subtasks"] = subtasks;
        }
        Json::Value m(Json::objectValue);
        m["method"] = "finished";
        m["params"] = p;
        ASSERT_TRUE(c.send(m));
    }
    static void fail(JsonClient& c, const std::string& message) {
        Json::Value p(Json::objectValue);
        p["success"] = false;
        p["error"]["code"] = -1;
        p["error"]["message"] = message;
        Json::Value m(Json::objectValue);
        m["method"] = "finished";
        m["params"] = p;
        ASSERT_TRUE(c.send(m));
    }
    std::shared_ptr<Batch> batch(std::set<int> chunks = {}) {
        NetworkTask t("BuildDepthMaps", {{"quality", Variant(2)}});
        t.chunks = std::move(chunks);
        auto b = scheduler.createBatch("p/a.psx", {t});
        b->resume();
        return b;
    }

    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

TEST_F(DispatchServerTest, NodeRunsAnItemAndItsSubtasks) {
    auto n = node();
    EXPECT_EQ(registerNode(*n, "2.1")["result"], Json::Value(true));
    auto b = batch({2});
    const Json::Value run = n->receive(3000);
    EXPECT_EQ(run["method"], Json::Value("run"));
    EXPECT_EQ(run["params"]["path"], Json::Value("p/a.psx"));
    EXPECT_EQ(run["params"]["chunk"], Json::Value(2));
    EXPECT_FALSE(run["params"].isMember("frame"));
    EXPECT_FALSE(run["params"].isMember("subtask"));
    EXPECT_EQ(run["params"]["task"]["name"], Json::Value("BuildDepthMaps"));
    EXPECT_EQ(run["params"]["task"]["params"]["quality"], Json::Value(2));
    // The server's first batch on the project: its first request removes earlier leftovers.
    EXPECT_EQ(run["params"]["remove_leftovers"], Json::Value(true));

    Json::Value progress(Json::objectValue);
    progress["method"] = "progress";
    progress["params"] = 50.0;
    ASSERT_TRUE(n->send(progress));
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 50; }));
    progress["params"] = 1e300;  // held to 100
    ASSERT_TRUE(n->send(progress));
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 100; }));
    progress["params"] = -5.0;
    ASSERT_TRUE(n->send(progress));
    EXPECT_TRUE(eventually([&] { return b->status().tasks[0].progress == 0; }));

    Json::Value subtasks(Json::arrayValue);
    SubtaskResult s;
    s.name = "BuildDepthMaps.1";
    s.size = 2;
    s.duration = 90;
    subtasks.append(s.toJson());
    finish(*n, subtasks);
    for (Json::UInt index = 0; index < 2; ++index) {
        const Json::Value next = n->receive(3000);
        EXPECT_EQ(next["params"]["subtask"]["name"], Json::Value("BuildDepthMaps.1"));
        EXPECT_EQ(next["params"]["subtask"]["index"], Json::Value(static_cast<int>(index)));
        EXPECT_EQ(next["params"]["subtask"]["size"], Json::Value(2));
        EXPECT_FALSE(next["params"].isMember("remove_leftovers"));
        finish(*n);
    }
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
    // A later batch on the same project leaves that to the batches before it.
    auto again = batch({2});
    const Json::Value later = n->receive(3000);
    EXPECT_EQ(later["params"]["chunk"], Json::Value(2));
    EXPECT_FALSE(later["params"].isMember("remove_leftovers"));
}

TEST_F(DispatchServerTest, RegistrationRules) {
    testing::LogCapture log;
    auto first = node();
    EXPECT_EQ(registerNode(*first, "2.1")["result"], Json::Value(true));
    EXPECT_EQ(registerNode(*first, "2.1")["error"]["message"], Json::Value("Duplicate register"));
    auto longVersion = node();
    EXPECT_EQ(registerNode(*longVersion, std::string(kMaxNameBytes + 1, 'v'))["error"]["message"],
              Json::Value("Invalid version"));
    auto other = node();
    EXPECT_EQ(registerNode(*other, "2.1 ")["error"]["message"], Json::Value("Version mismatch"));
    EXPECT_THAT(log.out(), HasSubstr("registration failed: version mismatch"));
    Json::Value status(Json::objectValue);
    status["method"] = "status";
    ASSERT_TRUE(other->send(status));
    EXPECT_TRUE(
        eventually([&] { return log.out().find("Error: not registered") != std::string::npos; }));
    // A request of a method the dispatch protocol lacks gets an error that names it.
    ASSERT_TRUE(first->send(makeRequest("launchRockets", Json::Value(), 9)));
    const Json::Value unknown = first->receive(3000);
    EXPECT_EQ(unknown["error"]["message"], Json::Value("Unknown method: launchRockets"));
    EXPECT_EQ(unknown["id"], Json::Value(9));
    first->disconnect();
    EXPECT_TRUE(eventually([&] { return scheduler.nodes().empty(); }));
    EXPECT_EQ(registerNode(*other, "2.1 ")["result"], Json::Value(true));

    auto high = node();
    EXPECT_EQ(registerNode(*high, "2.1 ", 2)["result"], Json::Value(true));
    // The reply goes out before the node joins the scheduler.
    ASSERT_TRUE(eventually([&] { return scheduler.nodes().size() == 2; }));
    batch();
    EXPECT_EQ(high->receive(3000)["method"], Json::Value("run"));
    EXPECT_TRUE(other->receive(200).isNull());
}

TEST_F(DispatchServerTest, FailuresAreRecordedAndTheItemOfferedAgain) {
    auto n = node();
    registerNode(*n, "1");
    auto b = batch();
    ASSERT_EQ(n->receive(3000)["method"], Json::Value("run"));
    fail(*n, "Out of memory");
    ASSERT_EQ(n->receive(3000)["method"], Json::Value("run"));  // the same item again
    ASSERT_TRUE(eventually([&] { return scheduler.findNode(0) != nullptr; }));
    auto impl = scheduler.findNode(0);
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->errorCount(), 1u);
    EXPECT_EQ(impl->lastError()->message, "Out of memory");
    EXPECT_EQ(impl->lastError()->batchId, b->id());
    EXPECT_EQ(b->lastError()->nodeId, 0);

    // A report whose subtasks cannot be held fails the item instead of reaching the queue.
    Json::Value bad(Json::arrayValue);
    bad.append(Json::Value(Json::objectValue));
    bad[0]["name"] = "S";
    bad[0]["size"] = -1;
    bad[0]["duration"] = 10;
    finish(*n, bad);
    ASSERT_EQ(n->receive(3000)["method"], Json::Value("run"));
    EXPECT_EQ(impl->errorCount(), 2u);
    EXPECT_THAT(impl->lastError()->message, HasSubstr("invalid report: Invalid subtask size"));
    EXPECT_EQ(b->status().tasks[0].nodesFailed, 2u);
}

TEST_F(DispatchServerTest, LostNodeHandsItsItemToAnother) {
    auto a = node();
    registerNode(*a, "1");
    auto b = batch();
    ASSERT_EQ(a->receive(3000)["method"], Json::Value("run"));
    auto spare = node();
    registerNode(*spare, "1");
    a->disconnect();
    EXPECT_EQ(spare->receive(3000)["method"], Json::Value("run"));
    EXPECT_EQ(scheduler.nodes().size(), 1u);
    EXPECT_EQ(b->status().tasks[0].nodesFailed, 1u);
    finish(*spare);
    EXPECT_TRUE(eventually([&] { return b->statusCode() == Completed; }));
}

TEST_F(DispatchServerTest, NodeThatStopsReadingNeverHoldsUpTheServer) {
    auto stuck = node();  // registers, then never reads again
    registerNode(*stuck, "1");
    ASSERT_TRUE(eventually([&] { return scheduler.findNode(0) != nullptr; }));
    auto impl = scheduler.findNode(0);
    ASSERT_TRUE(impl);
    // Fill the node's socket with aborts until one is refused: that one, and every call before
    // it, returns at once (a waiting send would stay in the call for the send time-out).
    bool refused = false;
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 2000000 && !refused; ++i) {
        const auto start = std::chrono::steady_clock::now();
        refused = !impl->abort();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_TRUE(refused);
    EXPECT_LT(longest, std::chrono::seconds(1));
    // The scheduler, and other nodes, carry on.
    auto fresh = node();
    EXPECT_EQ(registerNode(*fresh, "1")["result"], Json::Value(true));
    batch();
    EXPECT_EQ(fresh->receive(3000)["method"], Json::Value("run"));
}

}  // namespace dispatch_server_test
}  // namespace orb
