#include "network/protocol/dispatch_client.h"

#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/parallel_for.h"
#include "foundation/staged_file.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/protocol/dispatch_server.h"
#include "network/protocol/internal/item_messages.h"
#include "network/protocol/testing/hand_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Real dispatch servers and processing nodes on 127.0.0.1 (ports the system picks), the nodes'
// jobs made by factories of the test; every wait is bounded.

namespace orb {
namespace dispatch_client_test {

const std::string kSecret = "node secret";

// How long a test waits for what must come (a reply, a message): long, as a busy machine may
// deliver it late; a wait that passes ends when it comes.
constexpr unsigned int kEventMs = 30000;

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
    // `sliceMs`, when not 0, is the longest one wait of the node's reader for a message.
    Node(int port, FunctionJob::Body body, int priority = 0, DispatchClient::TimeSource clock = {},
         unsigned int sliceMs = 0) {
        client.setClock(std::move(clock));
        if (sliceMs != 0) {
            client.setReceiveSlice(sliceMs);
        }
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
            thread = std::thread([this] {
                client.processRequests("root");
                served = true;
            });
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
    std::atomic<bool> served{false};  // processRequests has returned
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
// message, is woken instead of holding the connection to the end of its slice. Here the slice
// outlasts the test's wait and the server's limits are an hour and more (no sign of life comes
// to end a wait), so the forty items end only if each job's report wakes the reader.
TEST_F(DispatchClientTest, EachItemIsReportedAsItsJobEnds) {
    constexpr int kItems = 40;
    server.setTimeouts(DispatchTimeouts::fromAckTimeout(kMaxDispatchTimeoutMs));
    std::atomic<int> runs{0};
    Node a(
        server.port(),
        [&](NetworkJobParams& p, const ProgressCallback&) {
            if (p.subtaskName.empty()) {
                addSubtask(p, "item", {}, kItems, 100);
            }
            ++runs;
            return true;
        },
        0, {}, 10 * kEventMs);
    ASSERT_TRUE(a.connected);
    auto job = batch();
    ASSERT_TRUE(eventually([&] { return job->statusCode() == Completed; }, kEventMs));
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

// A failure that says nothing of itself is an "Unexpected error", unless the node knows more: a
// task it has no job for is named, and a job that returns false after a file it wrote failed
// says why that file failed.
TEST_F(DispatchClientTest, FailuresWithoutATextAreUnexpectedErrorsUnlessTheNodeKnowsWhy) {
    const ScratchDirectory scratch;
    const std::string missing = scratch.path() + "/missing/file.dat";
    struct Case {
        std::string task;
        enum { ReturnFalse, ThrowOther, FailAWrite } how;
        std::string message;
    };
    const Case cases[] = {
        {"Unknown", Case::ReturnFalse,
         "Unknown task 'Unknown': this node has no job or task of that name"},
        {"BuildDem", Case::ReturnFalse, "Unexpected error"},
        {"BuildDem", Case::ThrowOther, "Unexpected error"},
        {"BuildDem", Case::FailAWrite,
         "Can't create file: " + missing + " (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Node a(server.port(), [&](NetworkJobParams&, const ProgressCallback&) -> bool {
            if (c.how == Case::ThrowOther) {
                throw 42;
            }
            if (c.how == Case::FailAWrite) {
                return replaceFileWithBytes(missing, "bytes", nullptr, OutputUse::ProjectData);
            }
            return false;
        });
        ASSERT_TRUE(a.connected);
        auto job = batch(c.task);
        ASSERT_TRUE(eventually([&] { return job->statusCode() == Aborted; }));
        ASSERT_TRUE(job->lastError());
        EXPECT_EQ(job->lastError()->message, c.message);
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

// ---- Acknowledgements, against a server the test drives --------------------------------------

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// A dispatch server whose side the test plays: it answers "register" with `registerResult`,
// answers the node's questions whether it holds its item as told (yes by default), and queues
// every other message of its one node for the test, which answers as it likes. It sends no
// sign of life of its own: the silence time it announces is a minute unless told otherwise.
class HandServer : public NetworkServer {
  public:
    // How the node's questions ("holds") are answered.
    enum class Answer {
        yes,
        no,
        none,
        otherQuestion,     // a "yes" to a question never asked
        previousQuestion,  // a "yes" to the question before it, as one sent before it came
    };

    HandServer() {
        setSecret(kSecret);
        EXPECT_TRUE(bind("127.0.0.1:0", 5841));
        start();
    }
    ~HandServer() override { stop(); }

    // The result of every registration: the limits of an acknowledging, confirming server that
    // answers item checks.
    void announce(int ackMs, int reportMs, int silenceMs = 60000) {
        Json::Value result(Json::objectValue);
        result["ack_timeout_ms"] = ackMs;
        result["report_interval_ms"] = reportMs;
        result["silence_timeout_ms"] = silenceMs;
        result["confirmations"] = true;
        result["item_checks"] = true;
        setRegisterResult(result);
    }
    void setRegisterResult(const Json::Value& result) {
        std::lock_guard<std::mutex> lock(mutex_);
        registerResult_ = result;
    }
    // Questions from the `from`th on are answered so (those before it yes); the node asks once
    // as a job starts, before the job's first change asks again.
    void setAnswer(Answer answer, int from = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
        answerFrom_ = from;
    }
    // Questions the node asked.
    int questions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return questions_;
    }
    // The node's next message other than a report (progress, status) or a question, or null
    // after `ms`.
    Json::Value next(unsigned int ms = kEventMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (!messages_.empty()) {
                Json::Value m = messages_.front();
                messages_.pop_front();
                if (m["method"] != "progress" && m["method"] != "status" &&
                    m["method"] != "holds") {
                    return m;
                }
            }
            if (!arrived_.wait_until(lock, end, [&] { return !messages_.empty(); })) {
                return Json::Value();
            }
        }
    }
    // Times at which "progress" reports came.
    std::vector<Clock::time_point> reportTimes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    bool tell(const Json::Value& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_ != nullptr && session_->send(message);
    }
    // Ends the node's connection, as a server that takes the node as lost does.
    void hangUp() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_ != nullptr) {
            session_->close();
        }
    }
    bool connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_ != nullptr;
    }

  protected:
    void onConnect(Session* s) override {
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = s;
    }
    void onDisconnect(Session*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = nullptr;
    }
    void onMessage(Session* s, const Json::Value& m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (m["method"] == "register") {
            (void)s->send(makeReply(m["id"], registerResult_));
            return;
        }
        if (m["method"] == "progress") {
            reports_.push_back(Clock::now());
        }
        if (m["method"] == "holds") {
            ++questions_;
            const Json::Value& p = m["params"];
            const Json::UInt64 question = p["question"].asUInt64();
            const Answer answer = questions_ < answerFrom_ ? Answer::yes : answer_;
            if (answer == Answer::yes || answer == Answer::no) {
                (void)s->send(
                    internal::itemAnswer(p["item"].asUInt(), question, answer == Answer::yes));
            } else if (answer == Answer::otherQuestion) {
                (void)s->send(internal::itemAnswer(p["item"].asUInt(), question + 1000, true));
            } else if (answer == Answer::previousQuestion) {
                (void)s->send(internal::itemAnswer(p["item"].asUInt(), question - 1, true));
            }
        }
        messages_.push_back(m);
        arrived_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    Session* session_ = nullptr;
    Json::Value registerResult_;
    Answer answer_ = Answer::yes;
    int answerFrom_ = 1;
    int questions_ = 0;
    std::deque<Json::Value> messages_;
    std::vector<Clock::time_point> reports_;
};

// The clock a node counts its limits on, moved by the test; it watches the node's loop.
using testing::HandClock;

Json::Value runOf(Json::UInt item) {
    Json::Value m(Json::objectValue);
    m["method"] = "run";
    m["params"]["item"] = item;
    m["params"]["path"] = "p/a.orx";
    m["params"]["task"]["name"] = "BuildDem";
    return m;
}

Json::Value itemMessage(const char* method, Json::UInt item) {
    Json::Value m(Json::objectValue);
    m["method"] = method;
    m["params"]["item"] = item;
    return m;
}

void expectItemMessage(const Json::Value& m, const char* method, Json::UInt item) {
    EXPECT_EQ(m["method"], Json::Value(method)) << m;
    EXPECT_EQ(m["params"]["item"].asUInt64(), item) << m;
}

// The node registers with acknowledgements, confirmations and item checks and takes the
// server's limits; a reply without them (an older server) or with limits out of range is
// refused, naming what the server lacks.
TEST(DispatchClientAcknowledgements, RegistrationTakesTheServersLimits) {
    HandServer server;
    struct Case {
        const char* what;
        Json::Value result;
        const char* lacking;  // null: accepted
    };
    auto limits = [](int ack, int report, bool confirmations = true, int silence = 60000,
                     bool checks = true) {
        Json::Value r(Json::objectValue);
        r["ack_timeout_ms"] = ack;
        r["report_interval_ms"] = report;
        if (confirmations) {
            r["confirmations"] = true;
        }
        if (silence != 0) {
            r["silence_timeout_ms"] = silence;
        }
        if (checks) {
            r["item_checks"] = true;
        }
        return r;
    };
    Json::Value onlyAck(Json::objectValue);
    onlyAck["ack_timeout_ms"] = 1000;
    onlyAck["confirmations"] = true;
    Json::Value notConfirming = limits(1000, 500);
    notConfirming["confirmations"] = false;
    const Case cases[] = {
        {"an older server", Json::Value(true), "acknowledgements"},
        {"no report interval", onlyAck, "acknowledgements"},
        {"no time at all", limits(0, 100), "acknowledgements"},
        {"past an hour", limits(100, kMaxDispatchTimeoutMs + 1), "acknowledgements"},
        {"no confirmations", limits(1000, 500, false), "confirmations"},
        {"confirmations false", notConfirming, "confirmations"},
        {"no item checks", limits(1000, 500, true, 60000, false), "checks"},
        {"no silence time", limits(1000, 500, true, 0), "checks"},
        {"silence under two report intervals", limits(1000, 500, true, 999), "checks"},
        {"silence past six hours", limits(1000, 500, true, kMaxSilenceTimeoutMs + 1), "checks"},
        {"silence of two report intervals", limits(1000, 500, true, 1000), nullptr},
        {"an hour, six of silence", limits(kMaxDispatchTimeoutMs, 1, true, kMaxSilenceTimeoutMs),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setRegisterResult(c.result);
        testing::LogCapture log;
        DispatchClient client;
        client.setSecret(kSecret);
        EXPECT_EQ(client.connect("127.0.0.1:" + std::to_string(server.port()), 5841),
                  c.lacking == nullptr);
        if (c.lacking == nullptr) {
            const Json::Value& r = c.result;
            EXPECT_EQ(client.ackTimeout(), std::chrono::milliseconds(r["ack_timeout_ms"].asInt()));
            EXPECT_EQ(client.reportInterval(),
                      std::chrono::milliseconds(r["report_interval_ms"].asInt()));
            EXPECT_EQ(client.silenceTimeout(),
                      std::chrono::milliseconds(r["silence_timeout_ms"].asInt()));
        } else {
            EXPECT_THAT(log.out(), HasSubstr(std::string("registration failed: the server lacks "
                                                         "work item ") +
                                             c.lacking));
            EXPECT_FALSE(client.isConnected());
        }
    }
}

// A "run" is accepted at once but its job starts only when the server confirms it, once,
// however often the confirmation comes. An acceptance left unconfirmed is sent again once per
// acknowledgement time; after kMaxDispatchSends sends the item is dropped unrun and the node
// leaves processRequests to connect anew.
TEST(DispatchClientConfirmations, AJobStartsOnlyOnceTheServerConfirmsIt) {
    constexpr int kAckMs = 200;
    HandServer server;
    server.announce(kAckMs, 1000);
    testing::LogCapture log;
    std::atomic<int> runs{0};
    HandClock clock;
    Node node(
        server.port(),
        [&](NetworkJobParams&, const ProgressCallback&) {
            ++runs;
            return true;
        },
        0, clock.source());
    ASSERT_TRUE(node.connected);
    clock.watch(node.thread.get_id());
    const std::string again =
        "the server did not confirm work item 5 within 200 ms: "
        "accepting it again (send 2 of 3)";
    ASSERT_TRUE(server.tell(runOf(5)));
    expectItemMessage(server.next(), "accepted", 5);
    // Just inside the acknowledgement time the acceptance is not sent again; at it, it is.
    clock.advance(kAckMs - 1);
    ASSERT_TRUE(clock.looked());
    EXPECT_THAT(log.out(), Not(HasSubstr(again)));
    clock.advance(1);
    expectItemMessage(server.next(), "accepted", 5);
    EXPECT_THAT(log.out(), HasSubstr(again));
    EXPECT_EQ(runs, 0) << "nothing runs before the confirmation";
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 5)));
    expectItemMessage(server.next(), "finished", 5);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 5)));
    ASSERT_TRUE(server.tell(itemMessage("received", 5)));
    // The item sent again is answered once what came before it was read: it is acknowledged,
    // neither run again nor its acknowledged result sent again, then or later.
    ASSERT_TRUE(server.tell(runOf(5)));
    expectItemMessage(server.next(), "accepted", 5);
    for (int i = 0; i < 3; ++i) {
        clock.advance(kAckMs);
        ASSERT_TRUE(clock.looked());
    }
    EXPECT_TRUE(server.next(kAckMs).isNull());
    EXPECT_EQ(runs, 1);
    // A confirmation of another hand-out starts nothing; the acceptance is sent until it gives up.
    ASSERT_TRUE(server.tell(runOf(6)));
    expectItemMessage(server.next(), "accepted", 6);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 5)));
    clock.advance(kAckMs);
    expectItemMessage(server.next(), "accepted", 6);
    clock.advance(kAckMs);
    expectItemMessage(server.next(), "accepted", 6);
    clock.advance(kAckMs);
    EXPECT_TRUE(eventually([&] {
        return log.out().find(
                   "work item 6 dropped: the server did not confirm it in 3 sends of "
                   "its acceptance; connecting anew") != std::string::npos;
    }));
    node.thread.join();  // processRequests has returned
    EXPECT_EQ(runs, 1);
}

// An "abort" of an item not yet confirmed ends it at once, as aborted, and a confirmation that
// follows starts nothing; a connection that ends before the confirmation drops the item unrun.
TEST(DispatchClientConfirmations, AnItemEndsUnrunWhenAbortedOrCutOffBeforeItsConfirmation) {
    HandServer server;
    server.announce(10000, 5000);
    testing::LogCapture log;
    std::atomic<int> runs{0};
    Node node(server.port(), [&](NetworkJobParams&, const ProgressCallback&) {
        ++runs;
        return true;
    });
    ASSERT_TRUE(node.connected);
    ASSERT_TRUE(server.tell(runOf(7)));
    expectItemMessage(server.next(), "accepted", 7);
    Json::Value abort(Json::objectValue);
    abort["method"] = "abort";
    ASSERT_TRUE(server.tell(abort));
    const Json::Value result = server.next();
    expectItemMessage(result, "finished", 7);
    EXPECT_EQ(result["params"]["error"]["message"], Json::Value("Aborted by user"));
    ASSERT_TRUE(server.tell(itemMessage("received", 7)));
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 7)));
    EXPECT_TRUE(server.next(300).isNull());
    EXPECT_THAT(log.out(), HasSubstr("work item 7 aborted before it started"));

    ASSERT_TRUE(server.tell(runOf(8)));
    expectItemMessage(server.next(), "accepted", 8);
    server.hangUp();
    node.thread.join();
    EXPECT_THAT(log.out(), HasSubstr("work item 8 dropped: the connection to the server ended "
                                     "before it confirmed the item"));
    EXPECT_EQ(runs, 0);
}

// A job asks before it writes whether its node still holds the item: once the server has
// closed the connection (a node taken as lost), the answer is no and the job stops with
// work_item_lost, writing nothing.
TEST(DispatchClientConfirmations, AJobWhoseConnectionWasClosedIsToldItLostItsItem) {
    HandServer server;
    server.announce(10000, 5000);
    std::atomic<bool> started{false};
    std::atomic<bool> hungUp{false};
    std::atomic<int> heldBefore{-1};
    std::string error;
    Node node(server.port(), [&](NetworkJobParams& p, const ProgressCallback&) {
        heldBefore = p.held && p.held() ? 1 : 0;
        started = true;
        while (!hungUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        try {
            ensureHeld(p);
        } catch (const work_item_lost& e) {
            error = e.what();
            throw;
        }
        return true;
    });
    ASSERT_TRUE(node.connected);
    ASSERT_TRUE(server.tell(runOf(9)));
    expectItemMessage(server.next(), "accepted", 9);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 9)));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    server.hangUp();
    ASSERT_TRUE(eventually([&] { return !server.connected(); }));
    hungUp = true;
    node.thread.join();
    EXPECT_EQ(heldBefore, 1);
    EXPECT_EQ(error, "Work item lost: the server took it from this node");
}

// The node runs every job under its gate: once the server has closed the connection, no file
// changes whatever the job does and on whichever of its threads, without the job asking anything
// itself. A file replaced, a new one, files written by a pool loop, a removal, a tree removed and
// a folder made are all refused, nothing is left of the refused writes, and the job's failure
// says the item was lost even though the job itself claims success.
TEST(DispatchClientConfirmations, AJobTakenOffItsItemChangesNoFileOnAnyOfItsThreads) {
    const ScratchDirectory dir;
    const std::string kept = dir.write("kept.dat", "old");
    std::filesystem::create_directories(dir / "tree");
    (void)dir.write("tree/leaf.dat", "leaf");
    HandServer server;
    server.announce(10000, 5000);
    testing::LogCapture log;
    std::atomic<bool> started{false};
    std::atomic<bool> hungUp{false};
    std::atomic<int> changed{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    Node node(server.port(), [&](NetworkJobParams&, const ProgressCallback&) {
        // Held: the write goes through.
        changed +=
            replaceFileWithBytes(dir / "before.dat", "held", nullptr, OutputUse::ProjectData);
        started = true;
        while (!hungUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        changed += replaceFileWithBytes(kept, "new", nullptr, OutputUse::ProjectData);
        changed += replaceFileWithBytes(dir / "new.dat", "new", nullptr, OutputUse::ProjectData);
        internal::parallelFor(8, 1, 4, [&](std::size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // workers take blocks
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            changed += replaceFileWithBytes(dir / ("pool" + std::to_string(i) + ".dat"), "new",
                                            nullptr, OutputUse::ProjectData);
        });
        changed += removeFile(kept);
        changed += removeDirectoryTree(dir / "tree");
        changed += makeDirectory(dir / "made");
        return true;
    });
    ASSERT_TRUE(node.connected);
    ASSERT_TRUE(server.tell(runOf(9)));
    expectItemMessage(server.next(), "accepted", 9);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 9)));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_EQ(changed, 1);
    server.hangUp();
    ASSERT_TRUE(eventually([&] { return !server.connected(); }));
    hungUp = true;
    node.thread.join();
    EXPECT_EQ(changed, 1) << "a change went through after the item was lost";
    EXPECT_GT(threads.size(), 1u) << "no block ran on a worker: nothing shown";
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        names.insert(std::filesystem::relative(e.path(), dir.path()).string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"before.dat", "kept.dat", "tree", "tree/leaf.dat"}));
    EXPECT_EQ(slurp(kept), "old");
    EXPECT_THAT(log.out(), HasSubstr("work item 9 lost: the server took it from this node; " +
                                     kept + " and what follows are left as they are"));
    EXPECT_THAT(log.out(), HasSubstr(kWorkItemLostText));
}

// Another process stopped with temporaries it had made for the files of an item: a node taken
// off the item, which a rename it was allowed would put in place once it goes on.
class RivalWriter {
  public:
    struct Temporary {
        std::string destination;
        bool closed;  // written and waiting for its set's commit (its lock parked), else open
    };
    // Forks the rival, which makes the temporaries and stops; their paths in `paths()`.
    explicit RivalWriter(const std::vector<Temporary>& temporaries) {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            std::vector<OutputFile> files;
            std::string names;
            for (const Temporary& t : temporaries) {
                files.emplace_back(t.destination, OutputUse::ProjectData);
                (void)!::write(::open(files.back().temporaryPath().c_str(), O_WRONLY), "rival", 5);
                if (t.closed) {
                    files.back().close();
                }
                names += files.back().temporaryPath() + "\n";
            }
            (void)!::write(ready[1], names.data(), names.size());
            char byte;
            (void)!::read(go[0], &byte, 1);  // stopped until the node has done the item
            std::string renamed;
            for (OutputFile& f : files) {
                renamed += f.commit() ? '1' : '0';
            }
            (void)!::write(ready[1], renamed.data(), renamed.size());
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        from_ = ready[0];
        go_ = go[1];
        std::string line;
        char c;
        while (paths_.size() < temporaries.size() && ::read(from_, &c, 1) == 1) {
            if (c == '\n') {
                paths_.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
    }
    ~RivalWriter() {
        if (go_ >= 0) {
            ::close(go_);
        }
        if (pid_ > 0) {
            (void)::waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) {
            ::close(from_);
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }
    // Lets the rival go on: it renames each temporary; for each, whether the rename went through.
    std::string goOn() {
        ::close(go_);
        go_ = -1;
        std::string renamed;
        char c;
        while (renamed.size() < paths_.size() && ::read(from_, &c, 1) == 1) {
            renamed += c;
        }
        return renamed;
    }

  private:
    pid_t pid_ = -1;
    int from_ = -1;
    int go_ = -1;
    std::vector<std::string> paths_;
};

// A node that does an item again, which a rival process had begun (a node taken as lost, stopped
// between its question and its rename), removes every temporary the rival holds of each file
// before the node's own rename onto it, whichever kind it is and whichever way the node writes
// the file, so the rival going on puts nothing in place. A rival's temporary of a file the node
// does not write, and a temporary of the node's own process, are left.
TEST(DispatchClientConfirmations, ANodeDoingAnItemAgainRemovesEveryRivalTemporaryOfItsFiles) {
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    struct Case {
        const char* what;
        RivalWriter::Temporary temporary;
        bool rival;  // to be removed by the node's rename, else left
    };
    const std::vector<Case> cases = {
        {"a temporary still being written", {dir / "a/one.dat", false}, true},
        {"a temporary written, waiting for its set", {dir / "a/two.dat", true}, true},
        {"the first of two temporaries of one file", {dir / "a/set1.dat", false}, true},
        {"the second of two temporaries of one file", {dir / "a/set1.dat", true}, true},
        {"a temporary of a file of a set the node stages", {dir / "a/set2.dat", true}, true},
        {"a temporary in a second folder", {dir / "b/three.dat", false}, true},
        {"a temporary of a file the node does not write", {dir / "a/other.dat", true}, false},
    };
    std::vector<RivalWriter::Temporary> temporaries;
    for (const Case& c : cases) {
        temporaries.push_back(c.temporary);
    }
    RivalWriter rival(temporaries);
    ASSERT_EQ(rival.paths().size(), cases.size()) << "the rival made no temporaries";
    for (const std::string& path : rival.paths()) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }
    // A writer of the node's own process, not renamed by the job.
    OutputFile own(dir / "a/one.dat", OutputUse::ProjectData);
    ASSERT_TRUE(own.isOpen());

    HandServer server;
    server.announce(10000, 5000);
    testing::LogCapture log;
    Node node(server.port(), [&](NetworkJobParams&, const ProgressCallback&) {
        StagedFileSet set;
        return replaceFileWithBytes(dir / "a/one.dat", "ours", nullptr, OutputUse::ProjectData) &&
               replaceFileWithBytes(dir / "a/two.dat", "ours", nullptr, OutputUse::ProjectData) &&
               set.stage(dir / "a/set1.dat", "ours") && set.stage(dir / "a/set2.dat", "ours") &&
               set.commit() &&
               replaceFileWithBytes(dir / "b/three.dat", "ours", nullptr, OutputUse::ProjectData);
    });
    ASSERT_TRUE(node.connected);
    ASSERT_TRUE(server.tell(runOf(9)));
    expectItemMessage(server.next(), "accepted", 9);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 9)));
    const Json::Value finished = server.next(20000);
    expectItemMessage(finished, "finished", 9);
    EXPECT_EQ(finished["params"]["success"], Json::Value(true)) << finished;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(std::filesystem::exists(rival.paths()[i]), !cases[i].rival);
    }
    EXPECT_TRUE(std::filesystem::exists(own.temporaryPath())) << "the node's own was removed";
    const std::string renamed = rival.goOn();
    ASSERT_EQ(renamed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(renamed[i], cases[i].rival ? '0' : '1');
        EXPECT_EQ(slurp(cases[i].temporary.destination), cases[i].rival ? "ours" : "rival");
    }
    EXPECT_THAT(log.out(), HasSubstr("removed the unfinished write of " + dir / "b/three.dat" +
                                     " by another process: a node taken off this item"));
}

// A "run" of the item the node has (its acknowledgement was late or lost) is acknowledged again
// and not run twice; once the job has ended, its result goes out again with the acknowledgement.
TEST(DispatchClientAcknowledgements, ARunSentAgainIsAcknowledgedAgainAndRunOnce) {
    HandServer server;
    server.announce(10000, 5000);
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    Node node(server.port(), [&](NetworkJobParams&, const ProgressCallback&) {
        ++runs;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    });
    ASSERT_TRUE(node.connected);
    ASSERT_TRUE(server.tell(runOf(7)));
    expectItemMessage(server.next(), "accepted", 7);
    ASSERT_TRUE(server.tell(runOf(7)));
    expectItemMessage(server.next(), "accepted", 7);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 7)));
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    ASSERT_TRUE(server.tell(runOf(7)));
    expectItemMessage(server.next(), "accepted", 7);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 7)));
    release = true;
    const Json::Value result = server.next();
    expectItemMessage(result, "finished", 7);
    EXPECT_TRUE(result["params"]["success"].asBool());
    ASSERT_TRUE(server.tell(runOf(7)));
    expectItemMessage(server.next(), "accepted", 7);
    EXPECT_EQ(server.next(), result);
    ASSERT_TRUE(server.tell(itemMessage("received", 7)));
    EXPECT_TRUE(server.next(300).isNull());
    EXPECT_EQ(runs, 1);
    // A new item is a new job.
    ASSERT_TRUE(server.tell(runOf(8)));
    expectItemMessage(server.next(), "accepted", 8);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 8)));
    expectItemMessage(server.next(), "finished", 8);
    EXPECT_EQ(runs, 2);
}

// A result the server does not acknowledge goes out again once per acknowledgement time; after
// kMaxDispatchSends sends the node takes the server as gone and leaves processRequests (its loop
// then connects anew). A "received" ends the sends.
TEST(DispatchClientAcknowledgements, AnUnacknowledgedResultIsSentAgain) {
    constexpr int kAckMs = 200;
    for (const bool acknowledgeSecond : {false, true}) {
        SCOPED_TRACE(acknowledgeSecond ? "acknowledged after the second send" : "never");
        HandServer server;
        server.announce(kAckMs, 1000);
        testing::LogCapture log;
        HandClock clock;
        Node node(
            server.port(), [](NetworkJobParams&, const ProgressCallback&) { return true; }, 0,
            clock.source());
        ASSERT_TRUE(node.connected);
        clock.watch(node.thread.get_id());
        const std::string again =
            "the server did not acknowledge the result of work item 3 "
            "within 200 ms: sending it again (send ";
        ASSERT_TRUE(server.tell(runOf(3)));
        expectItemMessage(server.next(), "accepted", 3);
        ASSERT_TRUE(server.tell(itemMessage("confirmed", 3)));
        const Json::Value first = server.next();
        expectItemMessage(first, "finished", 3);
        // Just inside the acknowledgement time the result is not sent again; at it, it is.
        clock.advance(kAckMs - 1);
        ASSERT_TRUE(clock.looked());
        EXPECT_THAT(log.out(), Not(HasSubstr(again)));
        clock.advance(1);
        EXPECT_EQ(server.next(), first);
        EXPECT_THAT(log.out(), HasSubstr(again + "2 of 3)"));
        if (acknowledgeSecond) {
            ASSERT_TRUE(server.tell(itemMessage("received", 3)));
            // Answered once the "received" before it was read: acknowledged, the result not
            // sent again, then or later.
            ASSERT_TRUE(server.tell(runOf(3)));
            expectItemMessage(server.next(), "accepted", 3);
            for (int i = 0; i < 3; ++i) {
                clock.advance(kAckMs);
                ASSERT_TRUE(clock.looked());
            }
            EXPECT_TRUE(server.next(kAckMs).isNull());
            EXPECT_THAT(log.out(), Not(HasSubstr(again + "3 of 3)")));
            EXPECT_TRUE(node.client.isConnected());
            continue;
        }
        clock.advance(kAckMs);
        EXPECT_EQ(server.next(), first);
        clock.advance(kAckMs - 1);
        ASSERT_TRUE(clock.looked());
        EXPECT_THAT(log.out(), Not(HasSubstr("connecting anew")));
        clock.advance(1);
        EXPECT_TRUE(eventually(
            [&] { return log.out().find("connecting anew") != std::string::npos; }, kEventMs));
        EXPECT_THAT(log.out(), HasSubstr("the server did not acknowledge the result of work item "
                                         "3 in 3 sends: connecting anew"));
        EXPECT_TRUE(server.next(2 * kAckMs).isNull());
    }
}

// A working node reports at least once per report interval, changed or not, also while an
// aborted job winds down (the loop does not wait for it): the job here goes on until the test has
// seen the report it waits for.
TEST(DispatchClientAcknowledgements, AWorkingNodeReportsAtLeastEveryReportInterval) {
    constexpr int kReportMs = 150;
    HandServer server;
    server.announce(10000, kReportMs);
    HandClock clock;
    std::atomic<bool> working{false};
    std::atomic<bool> release{false};
    Node node(
        server.port(),
        [&](NetworkJobParams&, const ProgressCallback& progress) {
            progress.setProgress(30);
            working = true;
            (void)eventually([&] { return release.load(); }, kEventMs);
            progress.checkAborted();  // only now
            return true;
        },
        0, clock.source());
    ASSERT_TRUE(node.connected);
    clock.watch(node.thread.get_id());
    ASSERT_TRUE(server.tell(runOf(11)));
    expectItemMessage(server.next(), "accepted", 11);
    ASSERT_TRUE(server.tell(itemMessage("confirmed", 11)));
    ASSERT_TRUE(eventually([&] { return working.load(); }, kEventMs));
    const auto reports = [&] { return server.reportTimes().size(); };
    // Just inside the interval nothing is reported (the value changed less than a quiet second
    // ago); at it, the progress goes out, and again an interval later, unchanged.
    const std::size_t atStart = reports();
    clock.advance(kReportMs - 1);
    ASSERT_TRUE(clock.looked());
    EXPECT_EQ(reports(), atStart);
    for (int i = 1; i <= 2; ++i) {
        clock.advance(i == 1 ? 1 : kReportMs);
        EXPECT_TRUE(eventually([&] { return reports() >= atStart + i; }, kEventMs)) << i;
    }
    Json::Value abort(Json::objectValue);
    abort["method"] = "abort";
    ASSERT_TRUE(server.tell(abort));
    // Winding down, the job still reports once per interval.
    const std::size_t aborting = reports();
    for (int i = 1; i <= 2; ++i) {
        clock.advance(kReportMs);
        EXPECT_TRUE(eventually([&] { return reports() >= aborting + i; }, kEventMs)) << i;
    }
    release = true;
    const Json::Value result = server.next();
    expectItemMessage(result, "finished", 11);
    EXPECT_EQ(result["params"]["error"]["message"], Json::Value("Aborted by user"));
}

// ---- The server's silence and its word on each change --------------------------------------

// How long the node says its server had been silent when it took it as lost, in seconds, as it
// measured it on its own clock; -1 when it has not said so.
double silenceTaken(const std::string& out) {
    const std::string said = "server silent for ";
    const std::size_t at = out.find(said);
    return at == std::string::npos ? -1.0 : std::stod(out.substr(at + said.size()));
}

// A node that hears nothing from its server for the silence time takes the server as lost,
// idle or working, says so and leaves processRequests with the connection closed (its loop then
// connects anew); a working node's job is stopped and writes nothing. It is silent just inside
// the time on the node's clock and lost at it. Signs of life keep an idle node connected past
// many silence times, each coming just inside the time after the one before.
TEST(DispatchClientSilence, ANodeTakesASilentServerAsLostIdleOrWorking) {
    constexpr int kSilenceMs = 2000;
    const ScratchDirectory dir;
    struct Case {
        const char* what;
        bool working;
    };
    for (const Case c : {Case{"idle", false}, Case{"working", true}}) {
        SCOPED_TRACE(c.what);
        HandServer server;
        server.announce(10000, 100, kSilenceMs);
        // As a path gone half-open once the job has begun.
        server.setAnswer(HandServer::Answer::none, 2);
        testing::LogCapture log;
        std::atomic<bool> written{false};
        std::atomic<bool> jobEnded{false};
        const std::string file = dir / (std::string(c.what) + ".dat");
        HandClock clock;
        Node node(
            server.port(),
            [&](NetworkJobParams&, const ProgressCallback&) {
                written = replaceFileWithBytes(file, "late", nullptr, OutputUse::ProjectData);
                jobEnded = true;
                return true;
            },
            0, clock.source());
        ASSERT_TRUE(node.connected);
        clock.watch(node.thread.get_id());
        if (c.working) {
            ASSERT_TRUE(server.tell(runOf(4)));
            expectItemMessage(server.next(), "accepted", 4);
            ASSERT_TRUE(server.tell(itemMessage("confirmed", 4)));
            // The job's change waits for the answer that never comes.
            ASSERT_TRUE(eventually([&] { return server.questions() == 2; }, kEventMs));
        }
        clock.advance(kSilenceMs - 1);
        ASSERT_TRUE(clock.looked());
        EXPECT_FALSE(node.served);
        EXPECT_THAT(log.out(), Not(HasSubstr("server silent for ")));
        clock.advance(1);
        ASSERT_TRUE(eventually([&] { return node.served.load(); }, kEventMs)) << log.out();
        EXPECT_FALSE(node.client.isConnected());
        EXPECT_THAT(
            log.out(),
            HasSubstr(
                "server silent for 2 s (the silence time is 2 s; it sends a sign of life at least "
                "every 0.1 s): taking it as lost"));
        EXPECT_EQ(silenceTaken(log.out()), kSilenceMs / 1000.0) << log.out();
        EXPECT_THAT(log.out(), HasSubstr("disconnected from server"));
        EXPECT_TRUE(eventually([&] { return !server.connected(); }));
        if (c.working) {
            EXPECT_TRUE(jobEnded);
            EXPECT_FALSE(written);
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(server.questions(), 2);
            EXPECT_THAT(log.out(), HasSubstr("work item 4 is no longer this node's: "));
            EXPECT_THAT(log.out(), HasSubstr(kWorkItemLostText));
        }
    }
    // Signs of life, each just inside the silence time after the one before: the node stays, for
    // ten of its silence times.
    constexpr int kKeptSilenceMs = 600;
    HandServer server;
    server.announce(10000, 100, kKeptSilenceMs);
    HandClock clock;
    Node node(
        server.port(), [](NetworkJobParams&, const ProgressCallback&) { return true; }, 0,
        clock.source());
    ASSERT_TRUE(node.connected);
    clock.watch(node.thread.get_id());
    testing::LogCapture log;
    Json::Value alive(Json::objectValue);
    alive["method"] = "alive";
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(server.tell(alive));
        ASSERT_TRUE(clock.looked());  // the turn after the one that may have missed it reads it
        clock.advance(kKeptSilenceMs - 1);
        ASSERT_TRUE(clock.looked());
    }
    EXPECT_FALSE(node.served);
    EXPECT_TRUE(node.client.isConnected());
    EXPECT_THAT(log.out(), Not(HasSubstr("server silent for ")));
}

// Every change of a file a job makes waits for the server's word that the item is still the
// node's, given in answer to a question asked for that change: a yes lets it through, a no, no
// answer within the silence time (the server alive all the while), an answer to a question never
// asked and one to the question before refuse it. A refused change leaves nothing, the job
// stops, and its failure says the item was lost.
TEST(DispatchClientChecks, AChangeIsMadeOnlyOnTheServersWordThatTheItemIsStillTheNodes) {
    constexpr int kSilenceMs = 2000;
    const ScratchDirectory dir;
    struct Case {
        const char* what;
        HandServer::Answer answer;
        const char* refusal;  // null: the change is made
    };
    const Case cases[] = {
        {"yes", HandServer::Answer::yes, nullptr},
        {"no", HandServer::Answer::no, "the server says so"},
        {"no answer", HandServer::Answer::none,
         "the server did not answer within the silence time"},
        {"an answer to another question", HandServer::Answer::otherQuestion,
         "the server did not answer within the silence time"},
        {"an answer to the question before", HandServer::Answer::previousQuestion,
         "the server did not answer within the silence time"},
    };
    std::uint32_t item = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++item;
        HandServer server;
        server.announce(10000, 100, kSilenceMs);
        server.setAnswer(c.answer, 2);
        testing::LogCapture log;
        const std::string file = dir / ("item" + std::to_string(item) + ".dat");
        std::atomic<int> checked{0};
        HandClock clock;
        Node node(
            server.port(),
            [&](NetworkJobParams&, const ProgressCallback& progress) {
                const bool written =
                    replaceFileWithBytes(file, "ours", nullptr, OutputUse::ProjectData);
                ++checked;
                progress.checkAborted();  // a refusal stops the job here
                return written;
            },
            0, clock.source());
        ASSERT_TRUE(node.connected);
        clock.watch(node.thread.get_id());
        ASSERT_TRUE(server.tell(runOf(item)));
        expectItemMessage(server.next(), "accepted", item);
        ASSERT_TRUE(server.tell(itemMessage("confirmed", item)));
        if (c.answer != HandServer::Answer::yes && c.answer != HandServer::Answer::no) {
            // Unanswered just inside the silence time on the node's clock, the change waits,
            // and at it is refused; a sign of life keeps the server heard meanwhile.
            ASSERT_TRUE(eventually([&] { return server.questions() == 2; }, kEventMs));
            Json::Value alive(Json::objectValue);
            alive["method"] = "alive";
            clock.advance(kSilenceMs - 1);
            ASSERT_TRUE(server.tell(alive));
            ASSERT_TRUE(clock.looked());
            ASSERT_TRUE(clock.othersLooked());
            EXPECT_EQ(checked, 0);
            EXPECT_THAT(log.out(), Not(HasSubstr("is no longer this node's")));
            clock.advance(1);
        }
        const Json::Value result = server.next();
        expectItemMessage(result, "finished", item);
        EXPECT_EQ(checked, 1);
        // One as the job starts, one before the file's temporary is made and, once that was
        // allowed, one before its rename into place.
        EXPECT_EQ(server.questions(), c.refusal == nullptr ? 3 : 2);
        if (c.refusal == nullptr) {
            EXPECT_EQ(result["params"]["success"], Json::Value(true)) << result;
            EXPECT_EQ(slurp(file), "ours");
            continue;
        }
        EXPECT_EQ(result["params"]["error"]["message"], Json::Value(kWorkItemLostText)) << result;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_THAT(log.out(), HasSubstr("work item " + std::to_string(item) +
                                         " is no longer this node's: " + c.refusal));
        // The server was heard all along: the node serves on.
        EXPECT_TRUE(node.client.isConnected());
    }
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
    EXPECT_EQ(p.step.token, "");
    ASSERT_TRUE(parse(R"({"path":"a.orx","chunk":0,"task":{"name":"T"},
        "step":{"token":"0123456789abcdef","holds":false,"takes":true}})",
                      p));
    EXPECT_EQ(p.step.token, "0123456789abcdef");
    EXPECT_FALSE(p.step.holdsResults);
    EXPECT_TRUE(p.step.takesResults);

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
        R"({"path":"a","task":{"name":"T"},"step":{"token":"../x","holds":true,"takes":false}})",
        R"({"path":"a","task":{"name":"T"},"step":{"token":"0123456789abcdef","holds":true}})",
        R"({"path":"a","task":{"name":"T"},"step":true})",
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
