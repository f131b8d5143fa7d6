#include "gui/network/network_connection.h"

#include "gui/models/testing/gui_test_support.h"
#include "network/protocol/control_server.h"
#include "network/protocol/network_server.h"
#include "network/protocol/testing/hand_clock.h"
#include "network/protocol/testing/thread_crypto_watch.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

// A NetworkConnection on the test's (interface) thread against real servers on 127.0.0.1.

namespace orb {
namespace network_connection_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char* kSecret = "interface secret";

// Runs the event loop until the spy has seen `count` signals or the time is up (a cutoff for
// signals that never come).
bool waitFor(QSignalSpy& spy, int count, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (spy.count() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        spy.wait(static_cast<int>(left));
    }
    return true;
}

// Runs the event loop until `done` holds (false after a minute: a cutoff only).
bool processUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Whether an event posted to the interface thread now is handled.
bool interfaceAnswers() {
    bool handled = false;
    QObject receiver;
    QTimer::singleShot(0, &receiver, [&handled] { handled = true; });
    return processUntil([&handled] { return handled; });
}

// A cutoff only: moves `clock` an hour on after each 90 s of wall time until it goes (after the
// test's own waits of a minute have failed), so that a wait the test's own thread should have
// ended (and did not) cannot hang the test.
class ClockCutoff {
  public:
    explicit ClockCutoff(testing::HandClock& clock) : clock_(clock) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!woken_.wait_for(lock, std::chrono::seconds(90), [this] { return gone_; })) {
                clock_.advance(3600 * 1000);
            }
        });
    }
    ~ClockCutoff() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            gone_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }

  private:
    testing::HandClock& clock_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool gone_ = false;
    std::thread thread_;
};

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// A port on which nothing listens.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Passes the handshake, then never answers.
class SilentServer : public NetworkServer {
  public:
    ~SilentServer() override { stop(); }

  protected:
    void onMessage(Session*, const Json::Value&) override {}
};

// Answers every request with the id of another.
class WrongIdServer : public NetworkServer {
  public:
    ~WrongIdServer() override { stop(); }

  protected:
    void onMessage(Session* s, const Json::Value& m) override {
        Json::Value reply(Json::objectValue);
        reply["id"] = m["id"].asInt() + 1;
        reply["result"] = 5;
        (void)s->send(reply);
    }
};

class NetworkConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        ::unsetenv("ORB_NETWORK_SECRET_FILE");
        ::setenv("ORB_NETWORK_SECRET", kSecret, 1);
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { ::unsetenv("ORB_NETWORK_SECRET"); }

    QSettings& settings(bool enable, int port, const QString& root = "/shared") {
        settings_.setValue("main/network/enable", enable);
        settings_.setValue("main/network/host", "127.0.0.1");
        settings_.setValue("main/network/port", port);
        settings_.setValue("main/network/root_path", root);
        return settings_;
    }

    static NetworkConnectionOptions quick() {
        NetworkConnectionOptions o;
        o.reconnectIntervalMs = 50;
        o.replyTimeoutMs = 400;
        o.transport.connectTimeoutMs = 1000;
        o.transport.handshakeTimeoutMs = 400;
        return o;
    }

    QTemporaryDir dir_;
    QSettings settings_{QDir(dir_.path()).filePath("settings.ini"), QSettings::IniFormat};
};

TEST_F(NetworkConnectionTest, SubmitsABatchAndReportsOnTheInterfaceThread) {
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();

    NetworkConnection net(nullptr, quick());
    QSignalSpy connected(&net, &NetworkConnection::connected);
    QSignalSpy disconnected(&net, &NetworkConnection::disconnected);
    QSignalSpy ids(&net, &NetworkConnection::batchIdReceived);
    QSignalSpy ok(&net, &NetworkConnection::requestSucceeded);
    QSignalSpy statuses(&net, &NetworkConnection::batchStatusReceived);
    QSignalSpy failed(&net, &NetworkConnection::requestFailed);

    // Disabled: nothing connects, a request fails at once and still uses up its id.
    net.loadSettings(settings(false, server.port()));
    EXPECT_FALSE(net.isEnabled());
    EXPECT_EQ(net.port(), 0);
    EXPECT_TRUE(net.host().isEmpty());
    EXPECT_EQ(net.sendFindBatch("a.psx"), -1);
    EXPECT_FALSE(connected.wait(200));

    net.loadSettings(settings(true, server.port()));
    ASSERT_TRUE(waitFor(connected, 1));
    EXPECT_TRUE(net.isConnected());
    EXPECT_EQ(net.networkBasePath(), "/shared");

    QThread* slotThread = nullptr;
    ControlClient::BatchStatus seen;
    QObject::connect(&net, &NetworkConnection::batchStatusReceived, &net,
                     [&](int, const ControlClient::BatchStatus& s) {
                         slotThread = QThread::currentThread();
                         seen = s;
                     });

    NetworkTask task("BuildDem", {{"resolution", Variant(0.5)}});
    task.chunks = {0};
    const int create = net.sendCreateBatch("sites/a.psx", {task});
    EXPECT_EQ(create, 2);  // the refused request above took id 1
    const int resume = net.sendResumeBatch(0);
    const int status = net.sendGetBatchStatus(0);
    ASSERT_TRUE(waitFor(statuses, 1));
    ASSERT_EQ(ids.count(), 1);
    EXPECT_EQ(ids[0][0].toInt(), create);
    EXPECT_EQ(ids[0][1].toInt(), 0);
    ASSERT_EQ(ok.count(), 1);
    EXPECT_EQ(ok[0][0].toInt(), resume);
    EXPECT_EQ(statuses[0][0].toInt(), status);
    EXPECT_EQ(slotThread, QThread::currentThread());
    EXPECT_EQ(seen.path, "sites/a.psx");
    EXPECT_EQ(seen.status, Pending);  // resumed, waiting for a node
    ASSERT_EQ(seen.tasks.size(), 1u);
    EXPECT_EQ(seen.tasks[0].name, "BuildDem");
    EXPECT_EQ(seen.errorNodeId, -1);

    // Error replies fail their request; the connection stays up.
    const int unsafe = net.sendCreateBatch("../a.psx", {task});
    const int missing = net.sendGetBatchStatus(5);
    ASSERT_TRUE(waitFor(failed, 2));
    EXPECT_EQ(failed[0][0].toInt(), unsafe);
    EXPECT_EQ(failed[1][0].toInt(), missing);
    // The server's reason, not a bare refusal.
    EXPECT_EQ(failed[0][1].toString().toStdString(),
              "Can't create batch: the project path must be relative to the network root, "
              "without '.' or '..' parts");
    EXPECT_TRUE(net.isConnected());
    EXPECT_EQ(statuses.count(), 1);

    // Unchanged settings leave the connection alone; a new root path reconnects.
    net.loadSettings(settings(true, server.port()));
    EXPECT_FALSE(disconnected.wait(200));
    EXPECT_EQ(connected.count(), 1);
    net.loadSettings(settings(true, server.port(), "/other"));
    EXPECT_EQ(disconnected.count(), 1);
    ASSERT_TRUE(waitFor(connected, 2));
    const int find = net.sendFindBatch("sites/a.psx");
    ASSERT_TRUE(waitFor(ids, 2));
    EXPECT_EQ(ids[1][0].toInt(), find);
    EXPECT_EQ(ids[1][1].toInt(), 0);
    server.stop();
}

// The worker is a QThread, whose wait() returns before the thread's exit destructors run, and
// the program may end right after its connection is gone: libcrypto's teardown at exit frees
// what its per-thread state needs, so a worker that left that state to its exit destructors
// crashed the program as it ended (seen as a test program dying after its last test passed).
TEST_F(NetworkConnectionTest, ItsThreadLeavesNoLibcryptoStateToItsExit) {
    ASSERT_EQ(testing::ThreadCryptoWatch::unavailable(), "");
    testing::ThreadCryptoWatch watch;
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    {
        NetworkConnection net;
        QSignalSpy connected(&net, &NetworkConnection::connected);
        QSignalSpy failed(&net, &NetworkConnection::requestFailed);
        net.loadSettings(settings(true, server.port()));
        ASSERT_TRUE(waitFor(connected, 1));
        EXPECT_NE(net.sendFindBatch("a.psx"), -1);  // refused: the server has no batch
        ASSERT_TRUE(waitFor(failed, 1));
    }
    server.stop();
    ASSERT_TRUE(watch.waitForOthersToEnd(10000));
    EXPECT_THAT(watch.othersSeen(), Contains("network connect"));  // its name, cut by the system
    EXPECT_THAT(watch.leftToExit(), IsEmpty());
}

TEST_F(NetworkConnectionTest, MissingPortGoesToTheControlPort) {
    NetworkConnection net(nullptr, quick());
    settings_.setValue("main/network/enable", true);
    settings_.setValue("main/network/host", "127.0.0.1");
    net.loadSettings(settings_);
    EXPECT_EQ(net.port(), 5840);
    EXPECT_TRUE(net.isEnabled());
}

TEST_F(NetworkConnectionTest, HungServerTimesOutWhileTheInterfaceRuns) {
    SilentServer server;
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();

    testing::HandClock clock;
    const ClockCutoff cutoff(clock);
    NetworkConnectionOptions options = quick();
    options.replyClock = clock.source();  // only the worker's request reads it
    NetworkConnection net(nullptr, options);
    QSignalSpy connected(&net, &NetworkConnection::connected);
    QSignalSpy disconnected(&net, &NetworkConnection::disconnected);
    QSignalSpy failed(&net, &NetworkConnection::requestFailed);
    net.loadSettings(settings(true, server.port()));
    ASSERT_TRUE(waitFor(connected, 1));

    const int looks = clock.looks();
    const int id = net.sendGetBatchStatus(0);
    const int queued = net.sendPauseBatch(0);
    // The sends do not wait: they return before any of the request's time has passed.
    EXPECT_EQ(clock.elapsedMs(), 0);
    EXPECT_EQ(failed.count(), 0);
    ASSERT_TRUE(clock.looksReach(looks + 1));  // its time counted from now, on the worker
    // The interface runs while the request waits: an event posted to it is handled, and the
    // request is still waiting a millisecond inside its time.
    EXPECT_TRUE(interfaceAnswers());
    clock.advance(static_cast<int>(options.replyTimeoutMs) - 1);
    EXPECT_TRUE(clock.looked());
    EXPECT_TRUE(interfaceAnswers());
    EXPECT_EQ(failed.count(), 0);
    clock.advance(1);  // the limit
    ASSERT_TRUE(waitFor(failed, 2));
    EXPECT_EQ(clock.elapsedMs(), options.replyTimeoutMs);  // not the cutoff's hour
    EXPECT_EQ(failed[0][0].toInt(), id);
    EXPECT_THAT(failed[0][1].toString().toStdString(), HasSubstr("No reply from the server"));
    EXPECT_EQ(failed[1][0].toInt(), queued);  // behind it, not sent on a dead exchange
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(net.isConnected());
    ASSERT_TRUE(waitFor(connected, 2));  // the timer opens a fresh connection
    server.stop();
}

TEST_F(NetworkConnectionTest, ServerStuckInTheHandshakeDoesNotFreezeTheInterface) {
    // Accepts connections into its backlog and never says a word.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const auto readable = [](int socket, int ms) {
        pollfd p{socket, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    };
    {
        // Each of two attempts in turn: while the worker waits in its handshake (a minute's,
        // ended here by the server going), an event posted to the interface is handled.
        NetworkConnectionOptions options = quick();
        options.transport.handshakeTimeoutMs = 60000;
        NetworkConnection net(nullptr, options);
        QSignalSpy failedConnect(&net, &NetworkConnection::connectionFailed);
        net.loadSettings(settings(true, ntohs(a.sin_port)));
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The reconnect timer runs on the interface thread.
            ASSERT_TRUE(processUntil([&] { return readable(fd, 0); }));
            const int c = ::accept(fd, nullptr, nullptr);
            ASSERT_GE(c, 0);
            EXPECT_TRUE(interfaceAnswers());
            EXPECT_FALSE(readable(c, 0)) << "the worker left its handshake";
            EXPECT_EQ(failedConnect.count(), attempt);
            ::close(c);
            ASSERT_TRUE(waitFor(failedConnect, attempt + 1));
        }
        EXPECT_FALSE(net.isConnected());
    }
    // A server that stays silent: the handshake's own time ends each attempt.
    NetworkConnection net(nullptr, quick());
    QSignalSpy failedConnect(&net, &NetworkConnection::connectionFailed);
    net.loadSettings(settings(true, ntohs(a.sin_port)));
    ASSERT_TRUE(waitFor(failedConnect, 2));
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(net.sendAbortBatch(0), -1);
    ::close(fd);
}

TEST_F(NetworkConnectionTest, RefusesAWrongSecretAndAnUnreadableSecretFile) {
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret("another secret");
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    {
        NetworkConnection net(nullptr, quick());
        QSignalSpy connected(&net, &NetworkConnection::connected);
        QSignalSpy failedConnect(&net, &NetworkConnection::connectionFailed);
        net.loadSettings(settings(true, server.port()));
        ASSERT_TRUE(waitFor(failedConnect, 2));  // refused, and tried again by the timer
        EXPECT_EQ(connected.count(), 0);
        EXPECT_FALSE(net.isConnected());
        for (const auto& args : failedConnect) {
            EXPECT_THAT(args[0].toString().toStdString(), Not(HasSubstr("secret")));
        }
    }
    const std::string missing = (QDir(dir_.path()).filePath("no-such-secret")).toStdString();
    ::setenv("ORB_NETWORK_SECRET_FILE", missing.c_str(), 1);
    NetworkConnection net(nullptr, quick());
    QSignalSpy failedConnect(&net, &NetworkConnection::connectionFailed);
    net.loadSettings(settings(true, server.port()));
    ASSERT_TRUE(waitFor(failedConnect, 1));
    EXPECT_THAT(failedConnect[0][0].toString().toStdString(),
                HasSubstr("Can't read network secret file"));
    EXPECT_FALSE(net.isConnected());
    ::unsetenv("ORB_NETWORK_SECRET_FILE");
    server.stop();
}

TEST_F(NetworkConnectionTest, RefusesAReplyWithTheWrongId) {
    WrongIdServer server;
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    NetworkConnection net(nullptr, quick());
    QSignalSpy connected(&net, &NetworkConnection::connected);
    QSignalSpy disconnected(&net, &NetworkConnection::disconnected);
    QSignalSpy ids(&net, &NetworkConnection::batchIdReceived);
    QSignalSpy failed(&net, &NetworkConnection::requestFailed);
    net.loadSettings(settings(true, server.port()));
    ASSERT_TRUE(waitFor(connected, 1));
    const int id = net.sendFindBatch("a.psx");
    ASSERT_TRUE(waitFor(failed, 1));
    EXPECT_EQ(failed[0][0].toInt(), id);
    EXPECT_EQ(ids.count(), 0);
    EXPECT_EQ(disconnected.count(), 1);  // out of step: closed, to be opened afresh
    server.stop();
}

TEST_F(NetworkConnectionTest, ReconnectsToARestartedServer) {
    BatchScheduler scheduler;
    auto server = std::make_unique<ControlServer>(&scheduler);
    server->setSecret(kSecret);
    ASSERT_TRUE(server->bind("127.0.0.1:0", 5840));
    const int port = server->port();
    server->start();

    NetworkConnection net(nullptr, quick());
    QSignalSpy connected(&net, &NetworkConnection::connected);
    QSignalSpy disconnected(&net, &NetworkConnection::disconnected);
    QSignalSpy ids(&net, &NetworkConnection::batchIdReceived);
    QSignalSpy failed(&net, &NetworkConnection::requestFailed);
    net.loadSettings(settings(true, port));
    ASSERT_TRUE(waitFor(connected, 1));
    ASSERT_GT(net.sendCreateBatch("a.psx", {NetworkTask("BuildDem", {})}), 0);
    ASSERT_TRUE(waitFor(ids, 1));

    server->stop();
    server.reset();
    const int lost = net.sendFindBatch("a.psx");
    ASSERT_TRUE(waitFor(failed, 1));
    EXPECT_EQ(failed[0][0].toInt(), lost);
    EXPECT_THAT(failed[0][1].toString().toStdString(), HasSubstr("lost"));
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(connected.wait(300));  // nothing listens: the attempts fail

    server = std::make_unique<ControlServer>(&scheduler);
    server->setSecret(kSecret);
    ASSERT_TRUE(server->bind("127.0.0.1:" + std::to_string(port), 5840));
    server->start();
    ASSERT_TRUE(waitFor(connected, 2));
    const int find = net.sendFindBatch("a.psx");  // the scheduler kept the batch
    ASSERT_TRUE(waitFor(ids, 2));
    EXPECT_EQ(ids[1][0].toInt(), find);
    EXPECT_EQ(ids[1][1].toInt(), 0);

    // Switching off and on again closes and reopens the one connection.
    net.loadSettings(settings(false, port));
    EXPECT_EQ(disconnected.count(), 2);
    EXPECT_EQ(net.sendFindBatch("a.psx"), -1);
    net.loadSettings(settings(true, port));
    ASSERT_TRUE(waitFor(connected, 3));
    server->stop();
}

TEST_F(NetworkConnectionTest, RetriesDoNotPileUpThreads) {
    const int port = closedPort();
    NetworkConnection net(nullptr, quick());
    QSignalSpy failedConnect(&net, &NetworkConnection::connectionFailed);
    const int before = threadCount();
    for (int i = 0; i < 5; ++i) {
        net.loadSettings(settings(true, port, QString("/root%1").arg(i)));
        ASSERT_TRUE(waitFor(failedConnect, 3 * (i + 1)));
        net.loadSettings(settings(false, port));
    }
    // Not more than before: a thread of an earlier test may still have been ending then.
    EXPECT_LE(threadCount(), before);
}

TEST(NetworkConnectionOptions, CheckNamesTheBadField) {
    struct Case {
        void (*change)(NetworkConnectionOptions&);
        const char* field;
    };
    const Case cases[] = {
        {[](NetworkConnectionOptions& o) { o.reconnectIntervalMs = 0; }, "reconnectIntervalMs"},
        {[](NetworkConnectionOptions& o) { o.replyTimeoutMs = 0; }, "replyTimeoutMs"},
        {[](NetworkConnectionOptions& o) { o.replyTimeoutMs = JsonClient::kWaitForever; },
         "replyTimeoutMs"},
        {[](NetworkConnectionOptions& o) { o.maxPendingRequests = 0; }, "maxPendingRequests"},
        {[](NetworkConnectionOptions& o) { o.transport.maxSessions = 0; }, "transport"},
    };
    EXPECT_EQ(NetworkConnectionOptions().check(), "");
    NetworkConnectionOptions inside;
    inside.reconnectIntervalMs = 1;
    inside.replyTimeoutMs = 1;
    inside.maxPendingRequests = 1;
    EXPECT_EQ(inside.check(), "");
    for (const Case& c : cases) {
        NetworkConnectionOptions o;
        c.change(o);
        EXPECT_THAT(o.check(), HasSubstr(c.field));
    }
    testing::ensureApplication();
    NetworkConnectionOptions bad;
    bad.maxPendingRequests = 0;
    EXPECT_THROW(NetworkConnection(nullptr, bad), std::invalid_argument);
}

TEST_F(NetworkConnectionTest, PendingRequestsAreBounded) {
    SilentServer server;
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    NetworkConnectionOptions o = quick();
    o.maxPendingRequests = 2;
    NetworkConnection net(nullptr, o);
    QSignalSpy connected(&net, &NetworkConnection::connected);
    QSignalSpy failed(&net, &NetworkConnection::requestFailed);
    net.loadSettings(settings(true, server.port()));
    ASSERT_TRUE(waitFor(connected, 1));
    EXPECT_GT(net.sendResumeNode(1), 0);
    EXPECT_GT(net.sendPauseNode(1), 0);   // just inside the limit
    EXPECT_EQ(net.sendAbortNode(1), -1);  // just outside
    ASSERT_TRUE(waitFor(failed, 2));
    server.stop();
}

}  // namespace network_connection_test
}  // namespace orb
