#include "network/protocol/control_server.h"

#include "network/protocol/json_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

// A real control server on 127.0.0.1 (a port the system picks) and a real client.

namespace orb {
namespace control_server_test {

using ::testing::HasSubstr;

const std::string kSecret = "control secret";

// How long a test waits for what must come (a reply, a message): long, as a busy machine may
// deliver it late; a wait that passes ends when it comes.
constexpr unsigned int kEventMs = 30000;

class FakeNode : public Node {
  public:
    bool isIdle() override { return !item; }
    bool run(const std::shared_ptr<Workitem>& w) override {
        item = w;
        return true;
    }
    bool abort() override { return abortSends; }
    std::shared_ptr<Workitem> workitem() override { return item; }
    std::shared_ptr<NodeError> lastError() override { return error; }
    size_t errorCount() override { return error ? 1 : 0; }
    std::string hostname() override { return "node-a"; }
    std::string version() override { return "2.1.0"; }
    void finish() {
        auto w = std::move(item);
        w->finished();
    }

    std::shared_ptr<Workitem> item;
    std::shared_ptr<NodeError> error;
    bool abortSends = true;
};

class ControlServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program's server asks its task table; here a name stands for a refused task.
        server.setTaskCheck([](const NetworkTask& task) {
            return task.name == "BuildNothing" ? "unknown task name 'BuildNothing'" : "";
        });
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
        server.start();
        client.setSecret(kSecret);
        ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(server.port()), 5840));
    }
    void TearDown() override {
        client.disconnect();
        server.stop();
    }
    // Sends {"id", "method", "params"} and returns the reply.
    Json::Value call(const std::string& method, const Json::Value& params = Json::Value()) {
        EXPECT_TRUE(client.send(makeRequest(method, params, ++id)));
        const Json::Value reply = client.receive(kEventMs);
        EXPECT_EQ(reply["id"], Json::Value(id)) << method;
        return reply;
    }
    static Json::Value params(const std::string& key, const Json::Value& value) {
        Json::Value p(Json::objectValue);
        p[key] = value;
        return p;
    }
    Json::Value createBatch(const std::string& path, const std::string& task = "BuildModel") {
        Json::Value p = params("path", path);
        p["tasks"].append(NetworkTask(task, {{"face_count", Variant(1000)}}).toJson());
        return call("createBatch", p);
    }
    std::string errorOf(const Json::Value& reply) { return reply["error"]["message"].asString(); }

    BatchScheduler scheduler;
    ControlServer server{&scheduler};
    JsonClient client;
    int id = 0;
};

TEST_F(ControlServerTest, EmptyListsUnknownMethodsAndMissingIds) {
    EXPECT_EQ(call("listBatches")["result"], Json::Value(Json::arrayValue));
    EXPECT_EQ(call("listNodes")["result"], Json::Value(Json::arrayValue));
    // An unknown method is answered with an error that names it, never with "id" alone.
    const Json::Value unknown = call("launchRockets");
    EXPECT_EQ(unknown.getMemberNames(), (std::vector<std::string>{"error", "id"}));
    EXPECT_EQ(errorOf(unknown), "Unknown method: launchRockets");
    EXPECT_EQ(unknown["error"]["code"], Json::Value(-1));
    EXPECT_EQ(unknown["id"], Json::Value(id));
    Json::Value noMethod(Json::objectValue);
    noMethod["id"] = 77;
    ASSERT_TRUE(client.send(noMethod));
    const Json::Value missing = client.receive(kEventMs);
    EXPECT_EQ(errorOf(missing), "Missing method");
    EXPECT_EQ(missing["id"], Json::Value(77));
    Json::Value noId(Json::objectValue);
    noId["method"] = "listBatches";
    ASSERT_TRUE(client.send(noId));
    const Json::Value reply = client.receive(kEventMs);
    EXPECT_TRUE(reply.isMember("id"));
    EXPECT_TRUE(reply["id"].isNull());
}

TEST_F(ControlServerTest, BatchLifeThroughTheProtocol) {
    auto node = std::make_shared<FakeNode>();
    scheduler.addNode(node);
    EXPECT_EQ(createBatch("site/survey.psx")["result"], Json::Value(0));
    EXPECT_EQ(errorOf(createBatch("site/survey.psx")),
              "Can't create batch: batch 0 of site/survey.psx is paused; the project takes "
              "another batch once it is completed or aborted");
    const Json::Value listed = call("listBatches")["result"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], Json::Value("paused"));
    EXPECT_EQ(listed[0]["path"], Json::Value("site/survey.psx"));
    EXPECT_FALSE(node->item);

    EXPECT_EQ(call("resumeBatch", params("batch_id", 0))["result"], Json::Value(true));
    ASSERT_TRUE(node->item);
    const Json::Value nodes = call("listNodes")["result"];
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]["status"], Json::Value("inprogress"));
    EXPECT_EQ(nodes[0]["hostname"], Json::Value("node-a"));
    EXPECT_EQ(nodes[0]["task"]["name"], Json::Value("BuildModel"));
    EXPECT_EQ(nodes[0]["task"]["params"]["face_count"], Json::Value(1000));
    EXPECT_EQ(call("listBatches")["result"][0]["task"]["status"], Json::Value("inprogress"));
    EXPECT_EQ(call("findBatch", params("path", "site/survey.psx"))["result"], Json::Value(0));
    EXPECT_EQ(call("pauseNode", params("node_id", 0))["result"], Json::Value(true));
    EXPECT_EQ(call("listNodes")["result"][0]["status"], Json::Value("paused"));

    node->finish();
    EXPECT_EQ(errorOf(call("findBatch", params("path", "site/survey.psx"))), "Can't find batch");
    const Json::Value status = call("getBatchStatus", params("batch_id", 0))["result"];
    EXPECT_EQ(status["status"], Json::Value("completed"));
    ASSERT_EQ(status["tasks"].size(), 1u);
    EXPECT_EQ(status["tasks"][0]["progress"], Json::Value(100.0));
    EXPECT_EQ(createBatch("site/survey.psx")["result"], Json::Value(1));
}

TEST_F(ControlServerTest, ProjectPathsMustStayBelowTheNetworkRoot) {
    for (const char* path : {"/etc/passwd", "../x.psx", "a/../../x.psx", "a/./b.psx", "a//b.psx",
                             "a\\..\\b.psx", "", "a/"}) {
        EXPECT_THAT(errorOf(createBatch(path)), HasSubstr("Can't create batch")) << path;
    }
    EXPECT_EQ(createBatch("projects/2026/a..b.psx")["result"], Json::Value(0));
    EXPECT_TRUE(scheduler.batches().size() == 1);
    EXPECT_FALSE(isConfinedProjectPath(std::string("a\0b", 3)));
}

// A batch holding one task its check refuses is refused whole, with the check's reason, and
// no batch is made: no node would retry what every node fails.
TEST_F(ControlServerTest, ABatchWithATaskItsCheckRefusesIsNotMade) {
    Json::Value p = params("path", "a.psx");
    p["tasks"].append(NetworkTask("BuildModel", {}).toJson());
    p["tasks"].append(NetworkTask("BuildNothing", {}).toJson());
    EXPECT_EQ(errorOf(call("createBatch", p)),
              "Can't create batch: unknown task name 'BuildNothing'");
    EXPECT_TRUE(scheduler.batches().empty());
    EXPECT_EQ(createBatch("a.psx")["result"], Json::Value(0));
}

// The batch check judges the batch whole, with its project's path, once every task passed: a
// batch it refuses is answered with its reason and not made; one for a project whose batch is
// still active is refused naming that batch, the project's files never read for it meanwhile.
TEST(ControlServerBatchCheck, ABatchItsCheckRefusesIsNotMade) {
    BatchScheduler scheduler;
    ControlServer server{&scheduler};
    std::vector<std::string> asked;  // the projects the check was asked about
    server.setBatchCheck([&](const std::string& path, const std::vector<NetworkTask>& tasks) {
        asked.push_back(path);
        return tasks.size() > 1 ? "two tasks write one file" : "";
    });
    const auto create = [&](const std::string& path, std::size_t tasks) {
        Json::Value request(Json::objectValue);
        request["method"] = "createBatch";
        request["params"]["path"] = path;
        for (std::size_t i = 0; i < tasks; ++i) {
            request["params"]["tasks"].append(NetworkTask("ExportModel", {}).toJson());
        }
        return server.handleRequest(request);
    };
    EXPECT_EQ(create("a.psx", 2)["error"]["message"].asString(),
              "Can't create batch: two tasks write one file");
    EXPECT_TRUE(scheduler.batches().empty());
    EXPECT_EQ(create("a.psx", 1)["result"].asInt(), 0);
    EXPECT_EQ(create("a.psx", 2)["error"]["message"].asString(),
              "Can't create batch: batch 0 of a.psx is paused; the project takes another batch "
              "once it is completed or aborted");
    EXPECT_EQ(asked, (std::vector<std::string>{"a.psx", "a.psx"}));
}

// A batch without tasks would never end and would keep its project from any other batch: it is
// refused, saying so, whether its task list is empty or missing.
TEST_F(ControlServerTest, ABatchWithoutTasksIsRefusedSayingSo) {
    Json::Value empty = params("path", "a.psx");
    empty["tasks"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(errorOf(call("createBatch", empty)), "Can't create batch: the batch has no tasks");
    EXPECT_EQ(errorOf(call("createBatch", params("path", "a.psx"))),
              "Can't create batch: the batch has no tasks");
    EXPECT_TRUE(scheduler.batches().empty());
    EXPECT_EQ(createBatch("a.psx")["result"], Json::Value(0));
}

TEST_F(ControlServerTest, MisshapenRequestsGetErrorsAndChangeNothing) {
    Json::Value badTasks = params("path", "a.psx");
    Json::Value task = NetworkTask("T", {}).toJson();
    task["chunks"].append(-1);
    badTasks["tasks"].append(task);
    EXPECT_THAT(errorOf(call("createBatch", badTasks)), HasSubstr("Invalid chunk key"));
    EXPECT_THAT(errorOf(call("createBatch", params("path", 5))), HasSubstr("Can't create batch"));
    Json::Value notArray = params("path", "a.psx");
    notArray["tasks"] = "T";
    EXPECT_THAT(errorOf(call("createBatch", notArray)), HasSubstr("tasks must be an array"));
    EXPECT_TRUE(scheduler.batches().empty());

    ASSERT_EQ(createBatch("a.psx")["result"], Json::Value(0));
    for (const Json::Value& bad : {Json::Value(-1), Json::Value("0"), Json::Value(2147483648u)}) {
        EXPECT_EQ(errorOf(call("pauseBatch", params("batch_id", bad))), "Invalid batch id");
    }
    EXPECT_EQ(call("pauseBatch")["result"], Json::Value(true));  // no params: batch 0
    EXPECT_EQ(errorOf(call("setBatchPriority", params("priority", "high"))), "Invalid priority");
    EXPECT_EQ(call("setBatchPriority", params("priority", 1000000))["result"], Json::Value(true));
    EXPECT_EQ(scheduler.findBatch(0)->priority(), 1000000);
    EXPECT_EQ(errorOf(call("resumeNode", params("node_id", 0))), "Invalid node id");

    ASSERT_TRUE(client.send(Json::Value(Json::arrayValue).append(1)));
    EXPECT_EQ(client.receive(kEventMs)["error"]["message"], Json::Value("Invalid request"));
    Json::Value arrayParams(Json::objectValue);
    arrayParams["method"] = "pauseBatch";
    arrayParams["params"].append(0);
    arrayParams["id"] = 77;
    ASSERT_TRUE(client.send(arrayParams));
    EXPECT_EQ(client.receive(kEventMs)["error"]["message"], Json::Value("Invalid request"));
    EXPECT_EQ(call("listBatches")["result"].size(), 1u);  // still serving
}

// Batches live in the server's memory only: the id of a batch the server does not know (one of
// an earlier run, for a client that held it across a restart) is answered with when the server
// started and why such a batch is gone, by every method that takes a batch id.
TEST_F(ControlServerTest, AnUnknownBatchIdNamesTheServersStart) {
    ASSERT_EQ(createBatch("a.psx")["result"], Json::Value(0));
    char started[32];
    const std::time_t t = scheduler.started();
    std::tm parts{};
    ASSERT_TRUE(gmtime_r(&t, &parts));
    ASSERT_GT(std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &parts), 0u);
    for (const char* method :
         {"getBatchStatus", "resumeBatch", "pauseBatch", "abortBatch", "setBatchPriority"}) {
        EXPECT_EQ(errorOf(call(method, params("batch_id", 1))),
                  std::string("Invalid batch id: no batch 1 since the server started at ") +
                      started +
                      "; batches are held in memory only, so a batch submitted before the "
                      "server restarted is gone")
            << method;
    }
    EXPECT_TRUE(call("getBatchStatus", params("batch_id", 0))["result"].isObject());
}

TEST_F(ControlServerTest, AbortNodeThatCannotBeReachedStaysPaused) {
    auto node = std::make_shared<FakeNode>();
    node->abortSends = false;
    node->error = std::make_shared<NodeError>(NodeError{1700000000, 3, "out of memory"});
    scheduler.addNode(node);
    EXPECT_EQ(errorOf(call("abortNode", params("node_id", 0))), "Can't abort node");
    EXPECT_TRUE(node->paused);
    const Json::Value entry = call("listNodes")["result"][0];
    EXPECT_EQ(entry["status"], Json::Value("paused"));
    EXPECT_EQ(entry["error_count"], Json::Value(1));
    EXPECT_EQ(entry["last_error"]["message"], Json::Value("out of memory"));
    EXPECT_EQ(entry["last_error"]["batch_id"], Json::Value(3));
    EXPECT_EQ(call("setNodePriority",
                   [] {
                       Json::Value p(Json::objectValue);
                       p["node_id"] = 0;
                       p["priority"] = -4;
                       return p;
                   }())["result"],
              Json::Value(true));
    EXPECT_EQ(node->priority, -4);
    EXPECT_EQ(call("resumeNode", params("node_id", 0))["result"], Json::Value(true));
    EXPECT_FALSE(node->paused);
}

}  // namespace control_server_test
}  // namespace orb
