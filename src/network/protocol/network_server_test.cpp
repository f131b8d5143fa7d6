#include "network/protocol/network_server.h"

#include "foundation/testing/child_process.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/python.h"
#include "foundation/testing/scoped_env.h"
#include "network/protocol/digest.h"
#include "network/protocol/internal/handshake.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/socket_io.h"
#include "network/protocol/json_client.h"
#include "network/protocol/protocol_records.h"
#include "network/protocol/testing/thread_crypto_watch.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

extern char** environ;

// Every server and peer here is on 127.0.0.1 with a port the system picks; every wait is bounded.

namespace orb {
namespace network_server_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

const std::string kSecret = "correct horse battery staple";

// Polls pred every 10 ms for at most ms milliseconds.
// How long a test waits for what must come (a reply, a close, a log line): long, as a busy
// machine may deliver it late; a wait that passes ends when it comes.
constexpr unsigned int kEventMs = 30000;

bool eventually(const std::function<bool()>& pred, unsigned int ms = kEventMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Answers each request with its params as the result; "finished" checks its subtasks, "hold"
// holds its session until the test sets `released` (a minute at most) first.
class EchoServer : public NetworkServer {
  public:
    ~EchoServer() override { stop(); }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> messages{0};
    std::atomic<int> echoed{0};  // echo replies sent
    std::atomic<bool> released{false};

  protected:
    void onConnect(Session*) override { ++connects; }
    void onDisconnect(Session*) override { ++disconnects; }
    void onMessage(Session* s, const Json::Value& m) override {
        ++messages;
        const std::string method = m["method"].asString();
        if (method == "finished") {
            try {
                for (const Json::Value& st : m["params"]["subtasks"]) {
                    (void)SubtaskResult::fromJson(st);
                }
                (void)s->send(makeReply(m["id"], Json::Value(true)));
            } catch (const ProtocolError& e) {
                (void)s->send(errorReply(m["id"], e.what()));
            }
            return;
        }
        if (method == "hold") {
            (void)eventually([this] { return released.load(); }, 60000);
        }
        if (s->send(makeReply(m["id"], m["params"]))) {
            ++echoed;
        }
    }
};

// `lookMs`, when not 0, is how long the server's waits last before they look whether it stops.
std::unique_ptr<EchoServer> startServer(const std::string& secret,
                                        const TransportOptions& options = {}, int lookMs = 0) {
    auto server = std::make_unique<EchoServer>();
    server->setSecret(secret);
    server->setOptions(options);
    if (lookMs != 0) {
        server->setLookInterval(lookMs);
    }
    EXPECT_TRUE(server->bind("127.0.0.1:0", 5840));
    server->start();
    return server;
}

std::string where(const NetworkServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

Json::Value request(int id, const Json::Value& params, const std::string& method = "echo") {
    return makeRequest(method, params, id);
}

// The compact text of a message, without its LF.
std::string message(const Json::Value& value) {
    const std::string line = internal::writeJsonLine(value);
    return line.substr(0, line.size() - 1);
}

// Bytes a sealed line adds to its message, for the first message of a connection (LF not
// counted).
size_t sealedOverhead() {
    internal::MessageAuth probe(internal::MessageAuth::Side::client, "k", std::string(64, '0'),
                                std::string(64, '1'));
    return probe.seal("").size() - 1;
}

// A hand-driven peer: raw bytes out, lines in.
class RawPeer {
  public:
    explicit RawPeer(const NetworkServer& server) : buffer_(1 << 20) {
        std::string error;
        fd_ =
            internal::connectWithTimeout({"127.0.0.1", std::to_string(server.port())}, 2000, error);
        EXPECT_GE(fd_, 0) << error;
    }
    // A peer whose connection comes from the loopback address `source` (127.x.y.z).
    RawPeer(const NetworkServer& server, const char* source) : buffer_(1 << 20) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(server.port()));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << source;
    }
    int fd() const { return fd_; }
    // The next line as it came, without its LF; empty after timeoutMs or when the server closed.
    std::string readLine(int timeoutMs = 2000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (buffer_.takeLine(line) != internal::LineStatus::line) {
            if (internal::waitReadable(fd_, internal::millisecondsLeft(deadline)) !=
                internal::WaitResult::ready) {
                return {};
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        return line;
    }
    ~RawPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool handshake(const std::string& secret) {
        std::string error;
        const bool ok = internal::clientHandshake(fd_, buffer_, secret, 2000, error, auth_);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    void sendRaw(const std::string& bytes) { ASSERT_TRUE(internal::sendAll(fd_, bytes)); }
    // The line, LF included, that carries `message` as the next message of this peer.
    std::string sealed(const std::string& message) { return auth_.seal(message); }
    void sendMessage(const std::string& message) { sendRaw(sealed(message)); }
    // The next line as JSON, null after timeoutMs or when the server closed.
    Json::Value readMessage(int timeoutMs = 2000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (buffer_.takeLine(line) != internal::LineStatus::line) {
            if (internal::waitReadable(fd_, internal::millisecondsLeft(deadline)) !=
                internal::WaitResult::ready) {
                return Json::Value();
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return Json::Value();
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        Json::Value v;
        std::string message;
        std::string errors;
        EXPECT_TRUE(auth_.open(line, message, errors)) << errors;
        EXPECT_TRUE(internal::parseJsonLine(message, v, errors)) << errors;
        return v;
    }
    // True when the server closes the connection within timeoutMs (bytes before are dropped).
    bool closedWithin(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (internal::waitReadable(fd_, internal::millisecondsLeft(deadline)) !=
                internal::WaitResult::ready) {
                return false;
            }
            char chunk[4096];
            if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) {
                return true;
            }
        }
    }

  private:
    int fd_ = -1;
    internal::LineBuffer buffer_;
    internal::MessageAuth auth_;
};

// Connects a client with the secret; fails the test when it cannot.
std::unique_ptr<JsonClient> connectClient(const NetworkServer& server,
                                          const std::string& secret = kSecret) {
    auto client = std::make_unique<JsonClient>();
    client->setSecret(secret);
    EXPECT_TRUE(client->connect(where(server), 5840));
    return client;
}

// One request and its reply within 2 s.
bool roundTrip(JsonClient& client, int id) {
    Json::Value params(Json::objectValue);
    params["n"] = id;
    if (!client.send(request(id, params))) {
        return false;
    }
    const Json::Value reply = client.receive(kEventMs);
    return reply["id"] == Json::Value(id) && reply["result"]["n"] == Json::Value(id);
}

TEST(NetworkServer, RequestsRoundTripInOrder) {
    auto server = startServer(kSecret);
    auto client = connectClient(*server);
    for (int id = 1; id <= 50; ++id) {
        ASSERT_TRUE(roundTrip(*client, id)) << id;
    }
    EXPECT_EQ(server->connects, 1);
    client->disconnect();
    EXPECT_TRUE(eventually([&] { return server->disconnects == 1; }));
    EXPECT_EQ(server->messages, 50);
}

// Sessions end detached, and the process may end as soon as stop() has returned: libcrypto's
// teardown at exit frees what its per-thread state needs, so a thread of the server that left
// that state to its exit destructors crashed the process as it exited. None leaves any: neither a
// session that ended with its peer, nor one that stop() ended, nor the accepting thread.
TEST(NetworkServer, ItsThreadsLeaveNoLibcryptoStateToTheirExit) {
    ASSERT_EQ(testing::ThreadCryptoWatch::unavailable(), "");
    testing::ThreadCryptoWatch watch;
    auto server = startServer(kSecret);
    auto gone = connectClient(*server);
    EXPECT_TRUE(roundTrip(*gone, 1));
    gone->disconnect();
    EXPECT_TRUE(eventually([&] { return server->disconnects == 1; }));
    auto open = connectClient(*server);
    EXPECT_TRUE(roundTrip(*open, 2));
    server->stop();
    ASSERT_TRUE(watch.waitForOthersToEnd(10000));
    EXPECT_EQ(watch.othersSeen().size(), 3u);  // the accepting thread and both sessions
    EXPECT_THAT(watch.leftToExit(), IsEmpty());
}

TEST(NetworkServer, PeerWithoutTheSecretIsRefusedBeforeAnyMessage) {
    auto server = startServer(kSecret);
    testing::LogCapture log;
    for (const std::string& secret : {std::string("wrong secret"), std::string()}) {
        JsonClient client;
        client.setSecret(secret);
        EXPECT_FALSE(client.connect(where(*server), 5840)) << secret;
        EXPECT_FALSE(client.isConnected());
        EXPECT_FALSE(client.send(request(1, Json::Value(1))));
    }
    // A peer that skips the handshake and sends a request at once is closed unanswered.
    RawPeer raw(*server);
    raw.sendRaw(internal::writeJsonLine(request(1, Json::Value(1))));
    EXPECT_TRUE(raw.closedWithin(kEventMs));
    EXPECT_TRUE(
        eventually([&] { return log.out().find("refused connection from") != std::string::npos; }));
    EXPECT_EQ(server->connects, 0);
    EXPECT_EQ(server->messages, 0);
    EXPECT_THAT(log.all(), Not(HasSubstr(kSecret)));
    // The right secret still gets in.
    auto good = connectClient(*server);
    EXPECT_TRUE(roundTrip(*good, 1));
}

TEST(NetworkServer, WithoutASecretBothSidesMustHaveNone) {
    auto server = startServer("");
    JsonClient withSecret;
    withSecret.setSecret(kSecret);
    EXPECT_FALSE(withSecret.connect(where(*server), 5840));  // cannot prove itself: not trusted
    auto plain = connectClient(*server, "");
    EXPECT_TRUE(roundTrip(*plain, 7));
}

TEST(NetworkServer, WithoutASecretOnlyLoopbackIsBound) {
    testing::LogCapture log;
    NetworkServer open;
    EXPECT_FALSE(open.bind("0.0.0.0:0", 5840));
    EXPECT_THAT(log.out(), HasSubstr("refusing to listen on 0.0.0.0"));
    NetworkServer any;
    ASSERT_TRUE(any.bind(":0", 5840));  // every address becomes loopback
    EXPECT_THAT(log.out(), HasSubstr("listening on loopback only"));
    any.start();
    JsonClient client;
    EXPECT_TRUE(client.connect("127.0.0.1:" + std::to_string(any.port()), 5840));
    client.disconnect();
    any.stop();
    // With a secret, every address may be bound.
    NetworkServer secured;
    secured.setSecret(kSecret);
    EXPECT_TRUE(secured.bind("0.0.0.0:0", 5840));
}

// A bind that fails keeps why, naming the address and the reason (the system's for a port that
// is taken); one that succeeds keeps nothing.
TEST(NetworkServer, AFailedBindSaysWhichAddressAndWhy) {
    testing::LogCapture log;
    NetworkServer holder;
    holder.setSecret(kSecret);
    ASSERT_TRUE(holder.bind("127.0.0.1:0", 5840));
    EXPECT_EQ(holder.bindFailure(), "");
    const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
    struct Case {
        std::string address;
        std::string secret;
        std::string failure;  // the start of bindFailure()
    };
    const Case cases[] = {
        {taken, kSecret, taken + ": Address already in use"},
        {"127.0.0.1:65536", kSecret, "127.0.0.1:65536: invalid port"},
        {"0.0.0.0:0", "", "0.0.0.0:0: no network secret is set: refusing to listen on 0.0.0.0"},
        {"127.0.0.1:0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        NetworkServer server;
        server.setSecret(c.secret);
        EXPECT_EQ(server.bind(c.address, 5840), c.failure.empty());
        EXPECT_EQ(server.bindFailure().substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(server.bindFailure().empty(), c.failure.empty()) << server.bindFailure();
    }
}

TEST(NetworkServer, MalformedLinesGetAnErrorReplyAndTheSessionGoesOn) {
    auto server = startServer(kSecret);
    RawPeer raw(*server);
    ASSERT_TRUE(raw.handshake(kSecret));
    for (const char* bad : {"{not json", "", "{\"a\":1} trailing",
                            "[[[[[[[[[[[[[[[[[[[["
                            "[[[[[[[[[[[[[[[[[[[[[["
                            "[[[[[[[[[[[[[[[[[[[[[["
                            "[[[[[[[[[[]]]"}) {
        const Json::Value reply = raw.readMessage(0) /* nothing pending */;
        EXPECT_TRUE(reply.isNull());
        raw.sendMessage(bad);
        const Json::Value error = raw.readMessage();
        EXPECT_EQ(error["error"]["message"], Json::Value("Malformed JSON message")) << bad;
        EXPECT_EQ(error["error"]["code"], Json::Value(-1));
        EXPECT_TRUE(error["id"].isNull());
    }
    raw.sendMessage(message(request(9, Json::Value("after"))));
    EXPECT_EQ(raw.readMessage()["result"], Json::Value("after"));
    EXPECT_EQ(server->messages, 1);
}

TEST(NetworkServer, OverLongLineEndsOnlyThatSession) {
    TransportOptions options;
    options.maxLineBytes = 1024;
    auto server = startServer(kSecret, options);
    // A request whose sealed line, without its LF, is `bytes` long (the first of its peer).
    auto lineOf = [](RawPeer& peer, size_t bytes) {
        const std::string head = R"({"id":1,"method":"echo","params":")";
        const std::string tail = "\"}";
        const size_t envelope = sealedOverhead();
        return peer.sealed(head + std::string(bytes - envelope - head.size() - tail.size(), 'x') +
                           tail);
    };
    {
        RawPeer inside(*server);
        ASSERT_TRUE(inside.handshake(kSecret));
        const std::string line = lineOf(inside, 1024);
        ASSERT_EQ(line.size(), 1025u);
        inside.sendRaw(line);
        EXPECT_EQ(inside.readMessage()["id"], Json::Value(1));
    }
    for (const bool sealed : {true, false}) {
        RawPeer outside(*server);
        ASSERT_TRUE(outside.handshake(kSecret));
        outside.sendRaw(sealed ? lineOf(outside, 1025) : std::string(5000, 'x'));
        EXPECT_EQ(outside.readMessage()["error"]["message"], Json::Value("Message too long"));
        EXPECT_TRUE(outside.closedWithin(2000));
    }
    auto client = connectClient(*server);
    EXPECT_TRUE(roundTrip(*client, 2));
}

TEST(NetworkServer, NegativeOrHugeSubtaskSizesAreRefusedWithAnError) {
    auto server = startServer(kSecret);
    auto client = connectClient(*server);
    struct Case {
        const char* size;
        bool accepted;
    };
    const Case cases[] = {{"-1", false},
                          {"4294967295", false},
                          {"1e12", false},
                          {"-9223372036854775808", false},
                          {"3", true}};
    int id = 0;
    for (const Case& c : cases) {
        Json::Value subtask;
        std::string errors;
        ASSERT_TRUE(internal::parseJsonLine(
            std::string(R"({"name":"s","params":null,"duration":1,"size":)") + c.size + "}",
            subtask, errors));
        Json::Value params(Json::objectValue);
        params["subtasks"].append(subtask);
        ASSERT_TRUE(client->send(request(++id, params, "finished")));
        const Json::Value reply = client->receive(kEventMs);
        EXPECT_EQ(reply["id"], Json::Value(id));
        if (c.accepted) {
            EXPECT_EQ(reply["result"], Json::Value(true)) << c.size;
        } else {
            EXPECT_THAT(reply["error"]["message"].asString(), HasSubstr("Invalid subtask size"))
                << c.size;
        }
    }
}

TEST(NetworkServer, TwoMessagesInOnePacketAreBothHandledAndSplitOnesJoined) {
    auto server = startServer(kSecret);
    RawPeer raw(*server);
    ASSERT_TRUE(raw.handshake(kSecret));
    const std::string first = raw.sealed(message(request(1, Json::Value("a"))));
    raw.sendRaw(first + raw.sealed(message(request(2, Json::Value("b")))));
    EXPECT_EQ(raw.readMessage()["id"], Json::Value(1));
    EXPECT_EQ(raw.readMessage()["id"], Json::Value(2));
    const std::string line = raw.sealed(message(request(3, Json::Value("split"))));
    raw.sendRaw(line.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raw.sendRaw(line.substr(10));
    EXPECT_EQ(raw.readMessage()["result"], Json::Value("split"));
}

// A listening socket of the test's own, for a server side driven by hand.
class RawListener {
  public:
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    int accept() {
        if (internal::waitReadable(fd_, 3000) != internal::WaitResult::ready) {
            return -1;
        }
        return ::accept(fd_, nullptr, nullptr);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(JsonClient, ReturnsABufferedMessageWithoutWaitingForMoreBytes) {
    // A registration reply and the first work notification sent back to back in one packet:
    // the second must be seen at once, not after new bytes that may never come.
    RawListener listener;
    std::thread serverSide([&] {
        const int fd = listener.accept();
        ASSERT_GE(fd, 0);
        internal::LineBuffer buffer(4096);
        std::string error;
        internal::MessageAuth auth;
        ASSERT_TRUE(internal::serverHandshake(fd, buffer, kSecret, 2000, error, auth)) << error;
        std::string both = auth.seal(R"({"id":1,"result":true})");
        both += auth.seal(R"({"method":"run"})");
        ASSERT_TRUE(internal::sendAll(fd, both));
        // Holds the connection open until the client is done.
        (void)internal::waitReadable(fd, kEventMs);
        ::close(fd);
    });
    JsonClient client;
    client.setSecret(kSecret);
    ASSERT_TRUE(client.connect(listener.address(), 5841));
    EXPECT_EQ(client.receive(kEventMs)["id"], Json::Value(1));
    // The peer sends nothing more: a receive that waited for the socket instead of taking the
    // buffered message would end with nothing.
    const Json::Value second = client.receive(1000);
    EXPECT_EQ(second["method"], Json::Value("run"));
    // Nothing more: a timed receive gives null and stays connected.
    EXPECT_TRUE(client.receive(50).isNull());
    EXPECT_TRUE(client.isConnected());
    client.disconnect();
    serverSide.join();
}

TEST(JsonClient, DropsBadLinesAndLeavesAServerThatSendsTooMuch) {
    RawListener listener;
    std::thread serverSide([&] {
        const int fd = listener.accept();
        ASSERT_GE(fd, 0);
        internal::LineBuffer buffer(4096);
        std::string error;
        internal::MessageAuth auth;
        ASSERT_TRUE(internal::serverHandshake(fd, buffer, kSecret, 2000, error, auth)) << error;
        const std::string deep = std::string(100, '[') + std::string(100, ']');
        std::string lines = auth.seal("{bad");
        lines += auth.seal(deep);
        lines += auth.seal(R"({"ok":1})");
        ASSERT_TRUE(internal::sendAll(fd, lines));
        ASSERT_TRUE(internal::sendAll(fd, std::string(3000, 'x')));
        (void)internal::waitReadable(fd, 3000);
        ::close(fd);
    });
    JsonClient client;
    client.setSecret(kSecret);
    TransportOptions options;
    options.maxLineBytes = 2048;
    client.setOptions(options);
    ASSERT_TRUE(client.connect(listener.address(), 5841));
    EXPECT_EQ(client.receive(kEventMs)["ok"], Json::Value(1));
    testing::LogCapture log;
    EXPECT_TRUE(client.receive(kEventMs).isNull());
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(log.out(), HasSubstr("longer than 2048 bytes"));
    serverSide.join();
}

TEST(JsonClient, RefusesAServerThatCannotProveTheSecret) {
    // A server that answers the challenge with a made-up proof.
    RawListener listener;
    std::thread serverSide([&] {
        const int fd = listener.accept();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(internal::sendAll(fd, "{\"auth\":\"hmac-sha256\",\"challenge\":\"" +
                                              std::string(64, 'a') +
                                              "\",\"messages\":\"hmac-sha256\"}\n"));
        (void)internal::waitReadable(fd, 2000);  // the client's answer
        ASSERT_TRUE(internal::sendAll(
            fd, "{\"auth\":\"ok\",\"response\":\"" + std::string(64, '0') + "\"}\n"));
        (void)internal::waitReadable(fd, 2000);
        ::close(fd);
    });
    testing::LogCapture log;
    JsonClient client;
    client.setSecret(kSecret);
    EXPECT_FALSE(client.connect(listener.address(), 5841));
    EXPECT_THAT(log.out(), HasSubstr("the server did not prove the shared secret"));
    serverSide.join();
}

TEST(JsonClient, RefusesEmptyValuesAndReportsAClosedPeer) {
    auto server = startServer(kSecret);
    auto client = connectClient(*server);
    EXPECT_FALSE(client->send(Json::Value()));
    EXPECT_FALSE(client->send(Json::Value(Json::arrayValue)));
    EXPECT_FALSE(client->send(Json::Value(Json::objectValue)));
    EXPECT_TRUE(client->receive(0).isNull());
    EXPECT_TRUE(client->isConnected());
    testing::LogCapture log;
    server->stop();
    EXPECT_TRUE(client->receive(kEventMs).isNull());
    EXPECT_FALSE(client->isConnected());
    EXPECT_THAT(log.out(), HasSubstr("disconnected from server"));
}

// A peer that closed its side shows at once, without a read and with its last message still
// unread; a message waiting to be read is no sign of it. The message is still handed out.
TEST(JsonClient, TellsAPeerThatClosedItsSideWithoutReading) {
    auto server = startServer(kSecret);
    auto client = connectClient(*server);
    EXPECT_FALSE(client->peerHasClosed());
    ASSERT_TRUE(client->send(request(4, Json::Value(Json::objectValue))));
    // Sent: on loopback, in the client's receive buffer.
    ASSERT_TRUE(eventually([&] { return server->echoed.load() == 1; }));
    EXPECT_FALSE(client->peerHasClosed()) << "an unread reply is no end";
    server->stop();
    EXPECT_TRUE(eventually([&] { return client->peerHasClosed(); }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->receive(kEventMs)["id"], Json::Value(4));
    EXPECT_TRUE(client->receive(kEventMs).isNull());
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(client->peerHasClosed());
}

TEST(NetworkServer, SlowOrDeadPeersDoNotBlockOthers) {
    TransportOptions options;
    options.handshakeTimeoutMs = 300;
    options.lineTimeoutMs = 300;
    auto server = startServer(kSecret, options);
    RawPeer silent(*server);  // never answers the challenge
    RawPeer stalled(*server);
    ASSERT_TRUE(stalled.handshake(kSecret));
    stalled.sendRaw("{\"id\":1,\"meth");  // stops inside a message
    auto busy = connectClient(*server);
    // Held until the other's round trip is done: a server that served it after the busy one
    // would hold it a minute, past its reply time.
    ASSERT_TRUE(busy->send(request(1, Json::Value(Json::objectValue), "hold")));
    ASSERT_TRUE(eventually([&] { return server->messages >= 1; }));

    auto other = connectClient(*server);
    EXPECT_TRUE(roundTrip(*other, 5));
    server->released = true;
    EXPECT_TRUE(silent.closedWithin(kEventMs));
    EXPECT_TRUE(stalled.closedWithin(kEventMs));
    EXPECT_EQ(busy->receive(kEventMs)["id"], Json::Value(1));
}

// stop() ends every session and returns once each has ended, hooks included: a session busy in
// its hook holds the stop until the hook returns, and the others end meanwhile. The server here
// looks whether it stops less often than the test waits, so only stop's own wakes end the waits.
TEST(NetworkServer, StopEndsEverySessionAndWaitsForIt) {
    auto server = startServer(kSecret, {}, static_cast<int>(2 * kEventMs));
    std::vector<std::unique_ptr<JsonClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient(*server));
        ASSERT_TRUE(roundTrip(*clients.back(), i));
    }
    auto busy = connectClient(*server);
    ASSERT_TRUE(busy->send(request(9, Json::Value(Json::objectValue), "hold")));
    ASSERT_TRUE(eventually([&] { return server->messages == 4; }));
    std::atomic<bool> stopped{false};
    std::atomic<int> endedAtStop{-1};
    std::thread stopping([&] {
        server->stop();
        endedAtStop = server->disconnects.load();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return server->disconnects == 3; }));
    EXPECT_FALSE(stopped) << "stop returned while a session's hook ran";
    server->released = true;
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    stopping.join();
    EXPECT_EQ(endedAtStop, 4) << "every session had ended when stop returned";
    clients.push_back(std::move(busy));
    for (auto& c : clients) {
        EXPECT_TRUE(c->receive(kEventMs).isNull());
        EXPECT_FALSE(c->isConnected());
    }
}

// stop() wakes the accept loop instead of letting it see the flag at the end of its wait: the
// server here looks whether it stops less often than the test waits, so the stop returns only if
// it wakes the loop.
TEST(NetworkServer, StopEndsTheAcceptLoopAtOnce) {
    auto server = startServer(kSecret, {}, static_cast<int>(2 * kEventMs));
    auto client = connectClient(*server);
    ASSERT_TRUE(roundTrip(*client, 1));
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        server->stop();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); })) << "the accept loop waited on";
    stopping.join();
}

// The lowest descriptor number free now: with the limit there, no new descriptor can be made.
int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

TEST(NetworkServer, AFailedAcceptDoesNotEndAccepting) {
    auto server = startServer(kSecret);
    testing::LogCapture log;
    // A socket made while descriptors are free, connected once none are: the server's accept
    // fails (out of descriptors) until the limit is restored.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server->port()));
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool failedAccept =
        eventually([&] { return log.out().find("accept failed") != std::string::npos; });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(failedAccept);
    internal::LineBuffer buffer(4096);
    std::string error;
    internal::MessageAuth auth;
    EXPECT_TRUE(internal::clientHandshake(fd, buffer, kSecret, 3000, error, auth)) << error;
    ::close(fd);
    auto client = connectClient(*server);
    EXPECT_TRUE(roundTrip(*client, 1));
}

TEST(NetworkServer, VerboseSidesPrintEveryMessageWithTheirAddresses) {
    auto server = startServer(kSecret);
    server->verbose = true;
    auto client = connectClient(*server);
    client->verbose = true;
    testing::LogCapture log;
    ASSERT_TRUE(client->send(request(1, Json::Value("v"))));
    ASSERT_FALSE(client->receive(kEventMs).isNull());
    const std::string at = where(*server);
    const std::string sent = R"({"id":1,"method":"echo","params":"v"})";
    const std::string reply = R"({"id":1,"result":"v"})";
    EXPECT_THAT(log.out(), HasSubstr("[-> " + at + "] " + sent + "\n"));
    EXPECT_THAT(log.out(), HasSubstr("[<- " + at + "] " + reply + "\n"));
    EXPECT_THAT(log.out(), HasSubstr(" <- 127.0.0.1:"));
    EXPECT_THAT(log.out(), HasSubstr("] " + sent + "\n"));
    // The server prints its reply after sending it: the client may have it first.
    EXPECT_TRUE(eventually([&] { return log.out().find(" -> 127.0.0.1:") != std::string::npos; }));
}

TEST(NetworkServer, SessionsBeyondTheLimitAreClosed) {
    TransportOptions options;
    options.maxSessions = 2;
    auto server = startServer(kSecret, options);
    auto a = connectClient(*server);
    auto b = connectClient(*server);
    JsonClient third;
    third.setSecret(kSecret);
    EXPECT_FALSE(third.connect(where(*server), 5840));
    a->disconnect();
    EXPECT_TRUE(eventually([&] { return server->disconnects == 1; }));
    // The freed slot is given back just after onDisconnect returns.
    JsonClient c;
    c.setSecret(kSecret);
    EXPECT_TRUE(eventually([&] { return c.connect(where(*server), 5840); }));
    EXPECT_TRUE(roundTrip(c, 3));
}

// The body of the child process of the next test (run only by it): a client that takes its
// secret from the operator's environment, makes one request, then stops inside a message.
TEST(NetworkProcess, DISABLED_ChildClient) {
    const char* port = std::getenv("ORB_TEST_SERVER_PORT");
    ASSERT_NE(port, nullptr);
    JsonClient client;
    client.setSecret(loadNetworkSecret());
    ASSERT_TRUE(client.connect(std::string("127.0.0.1:") + port, 5840));
    ASSERT_TRUE(client.send(request(1, Json::Value("from child"))));
    ASSERT_FALSE(client.receive(kEventMs).isNull());
    // A second request, then nothing until the parent kills this process mid-work (bounded
    // regardless).
    ASSERT_TRUE(client.send(request(2, Json::Value("x"))));
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

TEST(NetworkProcess, ClientProcessKilledMidWorkLeavesTheServerServing) {
    auto server = startServer(kSecret);
    const std::string portVar = "ORB_TEST_SERVER_PORT=" + std::to_string(server->port());
    const std::string secretVar = "ORB_NETWORK_SECRET=" + kSecret;
    std::vector<std::string> env = {portVar, secretVar, "ORB_NETWORK_SECRET_FILE="};
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=NetworkProcess.DISABLED_ChildClient";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child's secret came from its environment: its two requests arrive.
    const bool served = eventually([&] { return server->messages >= 2; }, 10000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(served);
    EXPECT_TRUE(eventually([&] { return server->disconnects == 1; }));
    auto client = connectClient(*server);
    EXPECT_TRUE(roundTrip(*client, 3));
}

// Every way of touching the stream after the handshake closes the session before the message
// reaches the server's handler; the genuine messages before it were handled.
TEST(NetworkServer, MessagesThatFailAuthenticationCloseTheSessionUnhandled) {
    auto server = startServer(kSecret);
    testing::LogCapture log;
    const std::string batch = message(request(2, Json::Value("p.orx"), "createBatch"));
    struct Case {
        const char* what;
        // What the peer sends after a genuine first message, given its sealing.
        std::function<std::string(RawPeer&)> send;
        const char* reason;
    };
    const Case cases[] = {
        {"changed",
         [&](RawPeer& p) {
             std::string line = p.sealed(batch);
             line.replace(line.find("p.orx"), 5, "q.orx");
             return line;
         },
         "message authentication failed"},
        {"dropped",
         [&](RawPeer& p) {
             (void)p.sealed(batch);
             return p.sealed(message(request(3, Json::Value(3))));
         },
         "message out of sequence (expected 1, got 2)"},
        {"reordered",
         [&](RawPeer& p) {
             const std::string second = p.sealed(batch);
             return p.sealed(message(request(3, Json::Value(3)))) + second;
         },
         "message out of sequence (expected 1, got 2)"},
        {"replayed",
         [&](RawPeer& p) {
             const std::string second = p.sealed(batch);
             return second + second;
         },
         "message out of sequence (expected 2, got 1)"},
        {"unsealed", [&](RawPeer&) { return batch + "\n"; }, "not an authenticated message"},
    };
    int handled = 0;
    for (const Case& c : cases) {
        RawPeer raw(*server);
        ASSERT_TRUE(raw.handshake(kSecret));
        raw.sendMessage(message(request(1, Json::Value(1))));
        EXPECT_EQ(raw.readMessage()["id"], Json::Value(1)) << c.what;
        ++handled;
        const std::string rest = c.send(raw);
        raw.sendRaw(rest);
        if (std::string(c.what) == "replayed") {
            // The genuine second message is handled, its copy is not.
            EXPECT_EQ(raw.readMessage()["id"], Json::Value(2)) << c.what;
            ++handled;
        }
        EXPECT_TRUE(raw.closedWithin(2000)) << c.what;
        EXPECT_TRUE(eventually([&] { return log.out().find(c.reason) != std::string::npos; }))
            << c.what << "\n"
            << log.out();
        EXPECT_EQ(server->messages, handled) << c.what;
        log.clear();
    }
    EXPECT_TRUE(eventually([&] { return server->disconnects == 5; }));
    auto client = connectClient(*server);
    EXPECT_TRUE(roundTrip(*client, 9));
}

TEST(JsonClient, DisconnectsAtAServerMessageThatFailsAuthentication) {
    for (const bool change : {false, true}) {
        RawListener listener;
        std::thread serverSide([&] {
            const int fd = listener.accept();
            ASSERT_GE(fd, 0);
            internal::LineBuffer buffer(4096);
            std::string error;
            internal::MessageAuth auth;
            ASSERT_TRUE(internal::serverHandshake(fd, buffer, kSecret, 2000, error, auth)) << error;
            std::string line = auth.seal(R"({"id":1,"result":"p.orx"})");
            if (change) {
                line.replace(line.find("p.orx"), 5, "q.orx");
            }
            ASSERT_TRUE(internal::sendAll(fd, line));
            (void)internal::waitReadable(fd, 3000);
            ::close(fd);
        });
        testing::LogCapture log;
        JsonClient client;
        client.setSecret(kSecret);
        ASSERT_TRUE(client.connect(listener.address(), 5840));
        const Json::Value reply = client.receive(kEventMs);
        EXPECT_EQ(reply.isNull(), change);
        EXPECT_EQ(client.isConnected(), !change);
        EXPECT_EQ(log.out().find("refused: message authentication failed") != std::string::npos,
                  change);
        client.disconnect();
        serverSide.join();
    }
}

// The proofs of the handshake as the wire defines them (transport_options.h).
std::string clientProof(const std::string& serverNonce, const std::string& clientNonce,
                        const char* label = "orbisculp-client\nmessages=hmac-sha256\n") {
    return hmacSha256Hex(kSecret, label + serverNonce + "\n" + clientNonce);
}
std::string serverProof(const std::string& serverNonce, const std::string& clientNonce) {
    return hmacSha256Hex(
        kSecret, "orbisculp-server\nmessages=hmac-sha256\n" + serverNonce + "\n" + clientNonce);
}

// A proof that is empty, cut short or a digit too long is no proof, on either side.
TEST(Handshake, EmptyCutOrLongProofsAreRefusedBothWays) {
    const std::string clientNonce(64, 'c');
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> alter;  // of the right proof
        bool accepted;
    };
    const Case cases[] = {
        {"right", [](const std::string& p) { return p; }, true},
        {"empty", [](const std::string&) { return std::string(); }, false},
        {"one digit short", [](const std::string& p) { return p.substr(0, 63); }, false},
        {"half", [](const std::string& p) { return p.substr(0, 32); }, false},
        {"one digit long", [](const std::string& p) { return p + "0"; }, false},
        {"last digit changed",
         [](const std::string& p) { return p.substr(0, 63) + (p[63] == '0' ? "1" : "0"); }, false},
    };
    auto server = startServer(kSecret);
    for (const Case& c : cases) {
        // A client's answer to the real server.
        RawPeer raw(*server);
        Json::Value hello;
        std::string errors;
        ASSERT_TRUE(internal::parseJsonLine(raw.readLine(), hello, errors)) << errors;
        Json::Value answer(Json::objectValue);
        answer["challenge"] = clientNonce;
        answer["messages"] = "hmac-sha256";
        answer["response"] = c.alter(clientProof(hello["challenge"].asString(), clientNonce));
        raw.sendRaw(internal::writeJsonLine(answer));
        Json::Value reply;
        ASSERT_TRUE(internal::parseJsonLine(raw.readLine(), reply, errors)) << c.what;
        EXPECT_EQ(reply["auth"], Json::Value(c.accepted ? "ok" : "refused")) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(reply["reason"], Json::Value("the client did not prove the shared secret"));
            EXPECT_TRUE(raw.closedWithin(2000)) << c.what;
        }

        // The server's proof to a real client.
        RawListener listener;
        std::thread serverSide([&] {
            const int fd = listener.accept();
            ASSERT_GE(fd, 0);
            const std::string serverNonce(64, 'd');
            ASSERT_TRUE(internal::sendAll(fd, R"({"auth":"hmac-sha256","challenge":")" +
                                                  serverNonce + R"(","messages":"hmac-sha256"})" +
                                                  "\n"));
            internal::LineBuffer buffer(4096);
            std::string line;
            while (buffer.takeLine(line) != internal::LineStatus::line) {
                char chunk[1024];
                ASSERT_EQ(internal::waitReadable(fd, 2000), internal::WaitResult::ready);
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                ASSERT_GT(n, 0);
                buffer.append(chunk, static_cast<size_t>(n));
            }
            Json::Value clientAnswer;
            std::string e;
            ASSERT_TRUE(internal::parseJsonLine(line, clientAnswer, e));
            Json::Value ok(Json::objectValue);
            ok["auth"] = "ok";
            ok["response"] =
                c.alter(serverProof(serverNonce, clientAnswer["challenge"].asString()));
            ASSERT_TRUE(internal::sendAll(fd, internal::writeJsonLine(ok)));
            (void)internal::waitReadable(fd, 2000);
            ::close(fd);
        });
        testing::LogCapture log;
        JsonClient client;
        client.setSecret(kSecret);
        EXPECT_EQ(client.connect(listener.address(), 5840), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_THAT(log.out(), HasSubstr("the server did not prove the shared secret"));
        }
        client.disconnect();
        serverSide.join();
    }
}

// A peer of the protocol before message authentication is refused with a message naming it.
TEST(Handshake, APeerWithoutMessageAuthenticationIsRefusedByName) {
    auto server = startServer(kSecret);
    testing::LogCapture log;
    RawPeer old(*server);
    Json::Value hello;
    std::string errors;
    ASSERT_TRUE(internal::parseJsonLine(old.readLine(), hello, errors));
    EXPECT_EQ(hello["messages"], Json::Value("hmac-sha256"));
    const std::string clientNonce(64, 'c');
    Json::Value answer(Json::objectValue);
    answer["challenge"] = clientNonce;
    answer["response"] =
        clientProof(hello["challenge"].asString(), clientNonce, "orbisculp-client\n");
    old.sendRaw(internal::writeJsonLine(answer));
    Json::Value reply;
    ASSERT_TRUE(internal::parseJsonLine(old.readLine(), reply, errors));
    EXPECT_EQ(reply["auth"], Json::Value("refused"));
    EXPECT_EQ(
        reply["reason"],
        Json::Value("the client lacks message authentication (\"messages\":\"hmac-sha256\")"));
    EXPECT_TRUE(old.closedWithin(2000));
    EXPECT_TRUE(eventually([&] {
        return log.out().find(": the client lacks message authentication") != std::string::npos;
    }));
    EXPECT_EQ(server->connects, 0);

    // A server that does not offer it is left by the client.
    RawListener listener;
    std::thread serverSide([&] {
        const int fd = listener.accept();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(internal::sendAll(
            fd, R"({"auth":"hmac-sha256","challenge":")" + std::string(64, 'd') + "\"}\n"));
        (void)internal::waitReadable(fd, 2000);
        ::close(fd);
    });
    JsonClient client;
    client.setSecret(kSecret);
    EXPECT_FALSE(client.connect(listener.address(), 5840));
    EXPECT_THAT(
        log.out(),
        HasSubstr("the server lacks message authentication (\"messages\":\"hmac-sha256\")"));
    serverSide.join();
}

// A client written from the description of the wire in transport_options.h alone, with Python's
// own HMAC and an HKDF made from it (RFC 5869), speaks to the server: its proof is accepted, the
// server's proof and every reply's MAC check out, and a message with one letter changed closes
// the connection.
constexpr const char* kPythonPeer = R"PY(
import hashlib, hmac, json, os, socket, sys
secret = sys.argv[2].encode()
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
f = s.makefile("rwb")
hello = json.loads(f.readline())
assert hello["auth"] == "hmac-sha256" and hello["messages"] == "hmac-sha256", hello
S, C = hello["challenge"], os.urandom(32).hex()
proof = lambda label: hmac.new(secret, (label + S + "\n" + C).encode(), hashlib.sha256).hexdigest()
f.write((json.dumps({"challenge": C, "messages": "hmac-sha256",
                     "response": proof("orbisculp-client\nmessages=hmac-sha256\n")}) + "\n").encode())
f.flush()
ok = json.loads(f.readline())
assert ok["auth"] == "ok" and hmac.compare_digest(ok["response"], proof("orbisculp-server\nmessages=hmac-sha256\n")), ok
def hkdf(info):
    prk = hmac.new(bytes.fromhex(S) + bytes.fromhex(C), secret, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()
to_server = hkdf(b"orbisculp message key\nclient to server")
to_client = hkdf(b"orbisculp message key\nserver to client")
def seal(seq, message):
    head = '{"seq":%d,"msg":%s' % (seq, json.dumps(message, separators=(",", ":")))
    return head + ',"mac":"' + hmac.new(to_server, head.encode(), hashlib.sha256).hexdigest() + '"}\n'
def opened(seq):
    line = f.readline().decode().rstrip("\n")
    cut = line.rindex(',"mac":"')
    assert hmac.compare_digest(line[cut + 8:-2], hmac.new(to_client, line[:cut].encode(), hashlib.sha256).hexdigest()), line
    record = json.loads(line)
    assert record["seq"] == seq, line
    return record["msg"]
for seq in range(2):
    f.write(seal(seq, {"id": seq + 1, "method": "echo", "params": "python %d" % seq}).encode())
    f.flush()
    reply = opened(seq)
    assert reply == {"id": seq + 1, "result": "python %d" % seq}, reply
changed = seal(2, {"id": 3, "method": "echo", "params": "p.orx"}).replace("p.orx", "q.orx")
f.write(changed.encode())
f.flush()
assert f.readline() == b"", "the server answered a changed message"
print("OK")
)PY";

TEST(Transport, AnIndependentPeerSpeaksTheDescribedWire) {
    const std::string python = testing::pythonWith("hashlib, hmac, json, socket");
    if (python.empty()) {
        GTEST_SKIP() << "no python3 with hashlib and hmac: the independent peer cannot run";
    }
    auto server = startServer(kSecret);
    testing::LogCapture log;
    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "peer_" + std::to_string(::getpid()) + ".py";
    const std::string out = dir + "peer_" + std::to_string(::getpid()) + ".log";
    { std::ofstream(script) << kPythonPeer; }
    const testing::ChildOutcome run = testing::runChildProcess(
        {python, script, std::to_string(server->port()), kSecret}, dir, out, false);
    EXPECT_TRUE(run.succeeded) << run.startError << testing::fileTail(out, 2000);
    EXPECT_THAT(testing::fileTail(out, 100), HasSubstr("OK"));
    EXPECT_EQ(server->messages, 2);
    EXPECT_TRUE(eventually([&] {
        return log.out().find("refused: message authentication failed") != std::string::npos;
    }));
    std::remove(script.c_str());
    std::remove(out.c_str());
}

// Sockets that never finish the handshake wait in a pool of their own: the sessions of
// authenticated peers keep their slots, and an honest peer is answered at once.
TEST(NetworkServer, UnfinishedHandshakesNeverTakeASessionsSlot) {
    TransportOptions options;
    options.maxSessions = 3;
    options.maxPendingHandshakes = 16;
    options.maxPendingPerAddress = 4;
    // Ten minutes: a client queued behind the flood would wait that long, past its own reply
    // and handshake times.
    options.handshakeTimeoutMs = 600000;
    auto server = startServer(kSecret, options);
    auto first = connectClient(*server);
    auto second = connectClient(*server);
    std::vector<std::unique_ptr<RawPeer>> flood;
    const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                             "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10"};
    for (int round = 0; round < 10; ++round) {
        for (const char* source : sources) {
            flood.push_back(std::make_unique<RawPeer>(*server, source));
        }
    }
    auto third = connectClient(*server);
    EXPECT_TRUE(roundTrip(*third, 3));
    EXPECT_TRUE(roundTrip(*first, 1));
    EXPECT_TRUE(roundTrip(*second, 2));
    // The sessions are full now: a fourth honest peer is told so in its handshake.
    testing::LogCapture log;
    JsonClient fourth;
    fourth.setSecret(kSecret);
    EXPECT_FALSE(fourth.connect(where(*server), 5840));
    EXPECT_THAT(log.out(), HasSubstr("the server refused the connection: too many connections"));
    EXPECT_EQ(server->connects, 3);
}

// The pool's bounds: a peer address's share, then the whole pool, each just inside and just
// outside; past a bound the oldest handshake of the address holding the most is closed.
TEST(NetworkServer, HandshakePoolClosesTheOldestOfTheBusiestAddressPastItsBounds) {
    TransportOptions options;
    options.maxPendingHandshakes = 5;
    options.maxPendingPerAddress = 3;
    options.handshakeTimeoutMs = 30000;
    auto server = startServer(kSecret, options);
    std::vector<std::unique_ptr<RawPeer>> peers;
    auto add = [&](const char* source) {
        peers.push_back(std::make_unique<RawPeer>(*server, source));
        // Its challenge has come: the server holds its handshake.
        EXPECT_THAT(peers.back()->readLine(), HasSubstr("challenge")) << source;
    };
    // Which peers the server has closed by now.
    auto closed = [&] {
        std::vector<bool> out;
        for (auto& p : peers) {
            out.push_back(p->closedWithin(100));
        }
        return out;
    };
    for (int i = 0; i < 3; ++i) {
        add("127.0.0.2");
    }
    EXPECT_EQ(closed(), std::vector<bool>({false, false, false}));  // the address's share
    add("127.0.0.2");
    EXPECT_EQ(closed(), std::vector<bool>({true, false, false, false}));
    add("127.0.0.3");
    add("127.0.0.3");
    EXPECT_EQ(closed(), std::vector<bool>({true, false, false, false, false, false}));  // 5 held
    add("127.0.0.4");
    EXPECT_EQ(closed(), std::vector<bool>({true, true, false, false, false, false, false}));
    // The newcomers of the quiet addresses can still finish.
    RawPeer late(*server, "127.0.0.5");
    EXPECT_TRUE(late.handshake(kSecret));
}

TEST(Transport, AddressTextsSplitAtTheFirstColon) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"example", true, "example", "5840"},
        {"example:", true, "example", "0"},
        {"h:6000", true, "h", "6000"},
        {"h:12abc", true, "h", "12"},
        {":65535", true, "", "65535"},
        {"h:65536", false, "", ""},
        {"h:99999999999999999999", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto hp = internal::splitAddress(c.text, 5840);
        ASSERT_EQ(hp.has_value(), c.valid) << c.text;
        if (hp) {
            EXPECT_EQ(hp->host, c.host) << c.text;
            EXPECT_EQ(hp->port, c.port) << c.text;
        }
    }
}

TEST(Transport, HmacMatchesTheStandardVector) {
    // RFC 4231, test case 2.
    EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Transport, OptionsCheckNamesTheBadField) {
    TransportOptions o;
    EXPECT_EQ(o.check(), "");
    o.maxLineBytes = 1023;
    EXPECT_THAT(o.check(), HasSubstr("maxLineBytes"));
    o = TransportOptions();
    o.sendTimeoutMs = 0;
    EXPECT_THAT(o.check(), HasSubstr("time-outs"));
    o = TransportOptions();
    o.maxSessions = 0;
    EXPECT_THAT(o.check(), HasSubstr("maxSessions"));
    JsonClient client;
    EXPECT_THROW(client.setOptions(o), std::invalid_argument);
    NetworkServer server;
    EXPECT_THROW(server.setOptions(o), std::invalid_argument);
}

TEST(Transport, SecretComesFromTheOperatorsFileOrEnvironment) {
    const std::string file =
        ::testing::TempDir() + "network_secret_" + std::to_string(::getpid()) + ".txt";
    { std::ofstream(file) << "from file\n"; }
    {
        testing::ScopedEnv f("ORB_NETWORK_SECRET_FILE", file);
        testing::ScopedEnv v("ORB_NETWORK_SECRET", "from variable");
        EXPECT_EQ(loadNetworkSecret(), "from file");
    }
    {
        testing::ScopedEnv f("ORB_NETWORK_SECRET_FILE", "");
        testing::ScopedEnv v("ORB_NETWORK_SECRET", "from variable");
        EXPECT_EQ(loadNetworkSecret(), "from variable");
    }
    {
        testing::ScopedEnv f("ORB_NETWORK_SECRET_FILE", file + ".missing");
        EXPECT_THROW(loadNetworkSecret(), std::runtime_error);
    }
    {
        std::ofstream(file) << "\n";
        testing::ScopedEnv f("ORB_NETWORK_SECRET_FILE", file);
        EXPECT_THROW(loadNetworkSecret(), std::runtime_error);
    }
    std::remove(file.c_str());
}

}  // namespace network_server_test
}  // namespace orb
