#include "network/protocol/dispatch_client.h"

#include "foundation/exceptions.h"
#include "network/protocol/dispatch_server.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Real dispatch servers and processing nodes on 127.0.0.1 (ports the system picks), the nodes'
// jobs made by factories of the test; every wait is bounded.

namespace orb {
namespace dispatch_client_test {

const std::string kSecret = "node secret";

bool eventually(const std::function<bool()>& pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A job that calls the test's function.
class FunctionJob : public NetworkJob {
  public:
    using Body = std::function<bool(NetworkJobParams&, const ProgressCallback&)>;
    FunctionJob(std::shared_ptr<NetworkJobParams> params, Body body)
        : NetworkJob(std::move(params), "root"), body_(std::move(body)) {}
    bool run(const ProgressCallback& progress) override { return body_(*params(), progress); }

  private:
    Body body_;
};

// A node on its own thread, serving until the server goes.
class Node {
  public:
    Node(int port, FunctionJob::Body body, int priority = 0) {
        client.setSecret(kSecret);
        client.setVersion(1, 2, 3, 4);
        client.setPriority(priority);
        client.setJobFactory([body](const std::shared_ptr<NetworkJobParams>& p,
                                    const std::string&) -> std::shared_ptr<NetworkJob> {
            if (p->taskName == "Unknown") {
                return nullptr;
            }
            return std::make_shared<FunctionJob>(p, body);
        });
        connected = client.connect("127.0.0.1:" + std::to_string(port), 5841);
        if (connected) {
            thread = std::thread([this] { client.processRequests("root"); });
        }
    }
    ~Node() {
        client.requestStop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    DispatchClient client;
    bool connected = false;
    std::thread thread;
};

class DispatchClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }
    // Stops the server, which ends every node's connection and so its thread.
    void TearDown() override { server.stop(); }

    std::shared_ptr<Batch> batch(const std::string& task = "BuildDem") {
        NetworkTask t(task, {{"quality", Variant(2)}});
        t.chunks = {0};
        auto b = scheduler.createBatch("p/a.orx", {t});
        b->resume();
        return b;
    }

    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

TEST_F(DispatchClientTest, RunsTheSubtasksAJobReportsInTheirOrder) {
    std::mutex lock;
    std::vector<std::string> seen;
    auto body = [&](NetworkJobParams& p, const ProgressCallback&) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(p.subtaskName + ":" + std::to_string(p.subtaskIndex) + "/" +
                           std::to_string(p.subtaskSize));
        }
        EXPECT_EQ(p.path, "p/a.orx");
        EXPECT_EQ(p.chunk, 0);
        EXPECT_EQ(p.frame, -1);
        EXPECT_EQ(p.taskParams.at("quality").toInt(), 2);
        if (p.subtaskName.empty()) {
            addSubtask(p, "three", {{"level", Variant(7)}}, 3, 60);
            addSubtask(p, "one", {}, 1, 30);
        } else if (p.subtaskName == "three") {
            EXPECT_EQ(p.subtaskParams.at("level").toInt(), 7);
        }
        return true;
    };
    Node a(server.port(), body);
    Node b(server.port(), body);
    ASSERT_TRUE(a.connected && b.connected);
    auto job = batch();
    ASSERT_TRUE(eventually([&] { return job->statusCode() == Completed; }));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], ":0/0");
    std::vector<std::string> middle(seen.begin() + 1, seen.begin() + 4);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<std::string>{"three:0/3", "three:1/3", "three:2/3"}));
    EXPECT_EQ(seen[4], "one:0/1");
}

// A job's "finished" goes out as the job ends: the node's reader, waiting for the server's next
// message, is woken instead of holding the connection to the end of its slice (about 100 ms an
// item otherwise, 4 s for these forty).
TEST_F(DispatchClientTest, EachItemIsReportedAsItsJobEnds) {
    constexpr int kItems = 40;
    std::atomic<int> runs{0};
    Node a(server.port(), [&](NetworkJobParams& p, const ProgressCallback&) {
        if (p.subtaskName.empty()) {
            addSubtask(p, "item", {}, kItems, 100);
        }
        ++runs;
        return true;
    });
    ASSERT_TRUE(a.connected);
    const auto before = std::chrono::steady_clock::now();
    auto job = batch();
    ASSERT_TRUE(eventually([&] { return job->statusCode() == Completed; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
    EXPECT_EQ(runs.load(), kItems + 1);
}

TEST_F(DispatchClientTest, ADeterministicFailureEndsTheBatchWithItsMessage) {
    std::atomic<int> runs{0};
    std::atomic<int> sweeps{0};
    Node a(server.port(), [&](NetworkJobParams& p, const ProgressCallback&) -> bool {
        if (p.subtaskName == kRemoveLeftoversStep) {
            ++sweeps;
            return true;
        }
        ++runs;
        throw std::runtime_error("Null chunk");
    });
    ASSERT_TRUE(a.connected);
    auto job = batch();
    ASSERT_TRUE(eventually([&] { return job->statusCode() == Aborted; }));
    ASSERT_TRUE(job->lastError());
    EXPECT_EQ(job->lastError()->message, "Null chunk");
    // Once ended, the batch's target gets the removal of its leftovers, once.
    ASSERT_TRUE(eventually([&] { return sweeps == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(runs, static_cast<int>(kMaxItemFailures));
    EXPECT_EQ(sweeps, 1);
}

TEST_F(DispatchClientTest, FailuresWithoutATextAreUnexpectedErrors) {
    struct Case {
        std::string task;
        bool throwOther;
    };
    for (const Case& c :
         {Case{"Unknown", false}, Case{"BuildDem", false}, Case{"BuildDem", true}}) {
        SCOPED_TRACE(c.task + (c.throwOther ? " throwing" : ""));
        Node a(server.port(), [&](NetworkJobParams&, const ProgressCallback&) -> bool {
            if (c.throwOther) {
                throw 42;
            }
            return false;
        });
        ASSERT_TRUE(a.connected);
        auto job = batch(c.task);
        ASSERT_TRUE(eventually([&] { return job->statusCode() == Aborted; }));
        ASSERT_TRUE(job->lastError());
        EXPECT_EQ(job->lastError()->message, "Unexpected error");
    }
}

TEST_F(DispatchClientTest, ReportsProgressInItsSubrangeAndStopsOnAbort) {
    std::atomic<bool> started{false};
    std::string abortMessage;
    Node a(server.port(), [&](NetworkJobParams&, const ProgressCallback& progress) -> bool {
        progress.setSubrange(20, 60);
        progress.setProgress(50);
        progress.setStatus("Working...");
        started = true;
        try {
            for (int i = 0; i < 2000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                progress.checkAborted();
            }
        } catch (const aborted& e) {
            abortMessage = e.what();
            throw;
        }
        return true;
    });
    ASSERT_TRUE(a.connected);
    auto job = batch();
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    ASSERT_TRUE(eventually([&] { return job->status().tasks.at(0).progress == 40; }, 5000));
    ASSERT_TRUE(job->abort());
    ASSERT_TRUE(eventually([&] { return abortMessage == "Aborted by user"; }, 5000));
}

TEST(DispatchClientRequests, ReadsRunRequestsWithinTheirRanges) {
    auto parse = [](const std::string& text, NetworkJobParams& out) {
        Json::Value v;
        Json::Reader().parse(text, v);
        return DispatchClient::parseRunRequest(v, out);
    };
    NetworkJobParams p;
    ASSERT_TRUE(parse(R"({"path":"a.orx","chunk":3,"frame":0,"task":{"name":"MatchPhotos",
        "params":{"downscale":2}},"subtask":{"name":"detect","index":1,"size":2,
        "params":{"data_folder":"x"}}})",
                      p));
    EXPECT_EQ(p.path, "a.orx");
    EXPECT_EQ(p.chunk, 3);
    EXPECT_EQ(p.frame, 0);
    EXPECT_EQ(p.taskName, "MatchPhotos");
    EXPECT_EQ(p.taskParams.at("downscale").toInt(), 2);
    EXPECT_EQ(p.subtaskName, "detect");
    EXPECT_EQ(p.subtaskIndex, 1u);
    EXPECT_EQ(p.subtaskSize, 2u);
    EXPECT_EQ(p.subtaskParams.at("data_folder").toString(), "x");
    EXPECT_FALSE(p.removeLeftovers);
    ASSERT_TRUE(parse(R"({"path":"a.orx","task":{"name":"SaveProject"}})", p));
    EXPECT_EQ(p.chunk, -1);
    EXPECT_EQ(p.frame, -1);
    EXPECT_TRUE(p.subtaskName.empty());
    ASSERT_TRUE(
        parse(R"({"path":"a.orx","chunk":0,"remove_leftovers":true,"task":{"name":"T"}})", p));
    EXPECT_TRUE(p.removeLeftovers);

    const char* refused[] = {
        R"({"task":{"name":"T"}})",
        R"({"path":"a","task":"T"})",
        R"({"path":7,"task":{"name":"T"}})",
        R"({"path":"a","chunk":-1,"task":{"name":"T"}})",
        R"({"path":"a","chunk":2147483648,"task":{"name":"T"}})",
        R"({"path":"a","frame":1.5,"task":{"name":"T"}})",
        R"({"path":"a","task":{"name":"T","params":[1]}})",
        R"({"path":"a","task":{"name":"T"},"subtask":{"name":"s","index":2,"size":2}})",
        R"({"path":"a","task":{"name":"T"},"subtask":{"name":"s","index":0,"size":1048577}})",
        R"({"path":"a","task":{"name":"T"},"subtask":{"name":"s","index":-1,"size":2}})",
        R"({"path":"a","task":{"name":"T"},"subtask":{"index":0,"size":2}})",
        R"({"path":"a","task":{"name":"T"},"remove_leftovers":1})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text, p));
    }
    // Just inside the limits.
    EXPECT_TRUE(parse(R"({"path":"a","chunk":2147483647,"task":{"name":"T"},
        "subtask":{"name":"s","index":1048575,"size":1048576}})",
                      p));
}

TEST(DispatchClientRequests, FinishedMessagesCarryTheSubtasksOnlyWhenThereAreSome) {
    NetworkJobParams p;
    Json::Value m = DispatchClient::finishedMessage(p);
    EXPECT_EQ(m["method"], Json::Value("finished"));
    EXPECT_TRUE(m["params"]["success"].asBool());
    EXPECT_FALSE(m["params"].isMember("subtasks"));
    addSubtask(p, "detect", {}, 3, 40);
    addSubtask(p, "match", {}, 2, 60);
    m = DispatchClient::finishedMessage(p);
    ASSERT_EQ(m["params"]["subtasks"].size(), 2u);
    EXPECT_EQ(m["params"]["subtasks"][0]["name"], Json::Value("detect"));
    EXPECT_EQ(m["params"]["subtasks"][0]["size"], Json::Value(3));
    EXPECT_EQ(m["params"]["subtasks"][1]["duration"], Json::Value(60.0));
    m = DispatchClient::failedMessage("Null frame");
    EXPECT_FALSE(m["params"]["success"].asBool());
    EXPECT_EQ(m["params"]["error"]["code"], Json::Value(-1));
    EXPECT_EQ(m["params"]["error"]["message"], Json::Value("Null frame"));
}

}  // namespace dispatch_client_test
}  // namespace orb
