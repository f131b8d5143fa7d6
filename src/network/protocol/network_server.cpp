#include "network/protocol/network_server.h"

#include "foundation/log.h"
#include "network/protocol/internal/handshake.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/socket_io.h"
#include "network/protocol/protocol_records.h"
#include "network/protocol/thread_crypto.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orb {

std::string peerHost(const std::string& peer) {
    const std::size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

namespace {
// Connections the kernel queues for the accept loop: a burst of connects (a flood beside honest
// peers) must not fill the queue, whose overflow would make an honest peer's connect wait for
// its retransmission.
constexpr int kBacklog = 512;
// Connections taken from the queue at one wake of the accept loop, so that the handshakes in
// progress are served between bursts.
constexpr int kAcceptBurst = 64;
constexpr size_t kSessionReadBytes = 4096;
// How often waiting threads look whether the server is stopping, in milliseconds, unless
// setLookInterval says otherwise (stop() also wakes the accept loop at once, and shuts the
// sessions' sockets down, which wakes theirs).
constexpr int kPollSliceMs = 200;
// Pause after a failed accept (out of descriptors, for one), so a lasting failure does not spin.
constexpr int kAcceptRetryMs = 100;
// How long stop() waits for sessions whose hooks are still busy.
constexpr auto kStopWait = std::chrono::seconds(60);
}  // namespace

// ---- Session ------------------------------------------------------------------------------

NetworkServer::Session::Session(int socket, NetworkServer* server, std::string peer,
                                internal::MessageAuth auth, std::string received)
    : socket_(socket),
      server_(server),
      peer_(std::move(peer)),
      auth_(std::move(auth)),
      received_(std::move(received)) {}

NetworkServer::Session::~Session() = default;

bool NetworkServer::Session::send(const Json::Value& value) {
    if (!internal::isSendable(value)) {
        return false;
    }
    const std::string text = internal::writeJsonLine(value);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (socket_ == -1 || !internal::sendAll(socket_, auth_.seal(text.substr(0, text.size() - 1)))) {
        return false;
    }
    if (server_->verbose) {
        logOut() << "[" << server_->address_ << " -> " << peer_ << "] " << text << std::flush;
    }
    return true;
}

bool NetworkServer::Session::trySend(const Json::Value& value) {
    if (!internal::isSendable(value)) {
        return false;
    }
    const std::string text = internal::writeJsonLine(value);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (socket_ == -1) {
        return false;
    }
    const std::string line = auth_.seal(text.substr(0, text.size() - 1));
    ssize_t n;
    do {
        n = ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        if (n > 0) {
            ::shutdown(socket_, SHUT_RDWR);  // half a line is on its way: the stream is lost
        } else {
            auth_.unseal();  // nothing went out: the next message takes this number
        }
        return false;
    }
    if (server_->verbose) {
        logOut() << "[" << server_->address_ << " -> " << peer_ << "] " << text << std::flush;
    }
    return true;
}

void NetworkServer::Session::close() {
    // Under the send lock, as closeSession closes the descriptor, so a number reused by a later
    // connection is never shut down.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (socket_ != -1) {
        ::shutdown(socket_, SHUT_RDWR);
    }
}

void NetworkServer::Session::run() {
    NetworkServer* server = server_;
    try {
        server->onConnect(this);
    } catch (const std::exception& e) {
        logOut() << "connect handler failed for " << peer_ << ": " << e.what() << std::endl;
    }
    try {
        serve();
    } catch (const std::exception& e) {
        logOut() << "session " << peer_ << " failed: " << e.what() << std::endl;
    }
    server->closeSession(this);
    try {
        server->onDisconnect(this);
    } catch (const std::exception& e) {
        logOut() << "disconnect handler failed for " << peer_ << ": " << e.what() << std::endl;
    }
    // Released now, not in this detached thread's exit destructors: once stop() has returned
    // the process may end, and libcrypto's teardown at exit frees what they would work on.
    releaseThreadCrypto();
    server->removeSession(this);  // the last touch of the server: stop() may return after it
    delete this;
}

void NetworkServer::Session::serve() {
    NetworkServer& server = *server_;
    internal::LineBuffer buffer(server.options_.maxLineBytes);
    buffer.append(received_.data(), received_.size());
    received_.clear();
    auto hook = [&](auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logOut() << "message handler failed for " << peer_ << ": " << e.what() << std::endl;
        }
    };
    std::optional<internal::TransportClock::time_point> partialSince;
    std::string line;
    std::string text;
    for (;;) {
        internal::LineStatus status;
        while ((status = buffer.takeLine(line)) == internal::LineStatus::line) {
            std::string errors;
            if (!auth_.open(line, text, errors)) {
                // A changed, lost, reordered, replayed or forged message: nothing that follows
                // can be trusted either.
                logOut() << "message from " << peer_ << " refused: " << errors
                         << "; closing the connection" << std::endl;
                return;
            }
            if (server.verbose) {
                logOut() << "[" << server.address_ << " <- " << peer_ << "] " << text << std::endl;
            }
            Json::Value message;
            if (internal::parseJsonLine(text, message, errors)) {
                hook([&] { server.onMessage(this, message); });
            } else {
                logOut() << errors << ": " << internal::clipForLog(text) << std::endl;
                (void)send(errorReply(Json::Value(), "Malformed JSON message"));
            }
        }
        if (status == internal::LineStatus::tooLong) {
            logOut() << "message from " << peer_ << " longer than " << server.options_.maxLineBytes
                     << " bytes; closing the connection" << std::endl;
            (void)send(errorReply(Json::Value(), "Message too long"));
            break;
        }
        if (buffer.pending() == 0) {
            partialSince.reset();
        } else if (!partialSince) {
            partialSince = internal::TransportClock::now();
        }
        const internal::WaitResult w = internal::waitReadable(socket_, server.lookMs_);
        if (server.stopping_) {
            break;
        }
        if (w == internal::WaitResult::timeout) {
            if (partialSince && internal::TransportClock::now() - *partialSince >
                                    std::chrono::milliseconds(server.options_.lineTimeoutMs)) {
                logOut() << "unfinished message from " << peer_ << " timed out; closing the "
                         << "connection" << std::endl;
                break;
            }
            continue;
        }
        char chunk[kSessionReadBytes];
        ssize_t n = -1;
        if (w == internal::WaitResult::ready) {
            do {
                n = ::recv(socket_, chunk, sizeof chunk, 0);
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// ---- Handshakes ---------------------------------------------------------------------------

// The connections of the accept loop that have not finished their handshake, each with its
// deadline. Owned by the accept loop's thread; closes what it still holds when it goes.
struct NetworkServer::Handshakes {
    struct Pending {
        Pending(int fd_, std::string host_, std::string peer_,
                internal::TransportClock::time_point deadline_, const std::string& secret)
            : fd(fd_),
              host(std::move(host_)),
              peer(std::move(peer_)),
              deadline(deadline_),
              handshake(secret) {}
        int fd;
        std::string host;  // numeric address, the key of the per-address bound
        std::string peer;  // host:port, for log lines
        internal::TransportClock::time_point deadline;
        internal::ServerHandshake handshake;
        internal::LineBuffer buffer{internal::kMaxHandshakeLine};
    };

    explicit Handshakes(NetworkServer& owner) : server(owner) {}
    ~Handshakes() {
        for (const auto& p : pending) {
            ::close(p->fd);
        }
    }
    Handshakes(const Handshakes&) = delete;
    Handshakes& operator=(const Handshakes&) = delete;

    // Takes a new connection in, closing an older handshake when the pool is full, and sends
    // the server's first line.
    void admit(int fd, std::string host, std::string peer);
    // Reads what connection `index` sent and answers it; it leaves the pool when it is done.
    void serve(size_t index);
    // Closes the handshakes whose time is up.
    void expire(internal::TransportClock::time_point now);
    // The earliest deadline, if any.
    std::optional<internal::TransportClock::time_point> nextDeadline() const;

    // Closes connection `index` (after a courtesy line, when given) with a log line.
    void refuse(size_t index, const std::string& why, const std::string& line = {});
    // Hands connection `index` to a session thread of its own.
    void promote(size_t index);
    // The pool's slot for a newcomer from `host`: the oldest handshake of that address when it
    // holds its share, else, when the pool is full, the oldest of the address holding most.
    void makeRoom(const std::string& host);

    NetworkServer& server;
    std::vector<std::unique_ptr<Pending>> pending;  // in the order of their arrival
};

namespace {

// Sends a short line on a non-blocking socket in one go; false when it did not all go out.
bool sendAtOnce(int fd, const std::string& line) {
    ssize_t n;
    do {
        n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(line.size());
}

void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags != -1) {
        (void)::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

}  // namespace

void NetworkServer::Handshakes::admit(int fd, std::string host, std::string peer) {
    makeRoom(host);
    pending.push_back(
        std::make_unique<Pending>(fd, std::move(host), std::move(peer),
                                  internal::TransportClock::now() +
                                      std::chrono::milliseconds(server.options_.handshakeTimeoutMs),
                                  server.secret_));
    const size_t index = pending.size() - 1;
    const std::string hello = pending[index]->handshake.hello();
    if (hello.empty()) {
        refuse(index, "no random challenge available");
        return;
    }
    if (!sendAtOnce(fd, hello)) {
        refuse(index, "connection closed during the handshake");
        return;
    }
    if (pending[index]->handshake.accepted()) {
        promote(index);  // no secret: nothing to prove
    }
}

void NetworkServer::Handshakes::makeRoom(const std::string& host) {
    std::map<std::string, size_t> counts;
    for (const auto& p : pending) {
        ++counts[p->host];
    }
    std::string victim;
    if (counts[host] >= static_cast<size_t>(server.options_.maxPendingPerAddress)) {
        victim = host;
    } else if (pending.size() >= static_cast<size_t>(server.options_.maxPendingHandshakes)) {
        size_t most = 0;
        for (const auto& p : pending) {  // the first seen of equals holds the oldest handshake
            if (counts[p->host] > most) {
                most = counts[p->host];
                victim = p->host;
            }
        }
    } else {
        return;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i]->host == victim) {
            refuse(i, "too many unfinished handshakes; closing the oldest of its address");
            return;
        }
    }
}

void NetworkServer::Handshakes::serve(size_t index) {
    Pending& p = *pending[index];
    for (;;) {
        char chunk[1024];
        ssize_t n;
        do {
            n = ::recv(p.fd, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            refuse(index, "connection closed during the handshake");
            return;
        }
        p.buffer.append(chunk, static_cast<size_t>(n));
        if (p.buffer.pending() > internal::kMaxHandshakeLine) {
            break;  // judged below: no handshake line is that long
        }
    }
    std::string line;
    const internal::LineStatus status = p.buffer.takeLine(line);
    if (status == internal::LineStatus::none && p.buffer.pending() <= internal::kMaxHandshakeLine) {
        return;  // the answer is not complete yet
    }
    if (status != internal::LineStatus::line) {
        refuse(index, "malformed handshake",
               internal::ServerHandshake::refusal("malformed handshake"));
        return;
    }
    std::string error;
    const std::string reply = p.handshake.answer(line, error);
    if (!p.handshake.accepted()) {
        refuse(index, error, reply);
        return;
    }
    if (server.sessionsFull()) {
        // Decided before the proof goes out, so the client never takes itself for connected.
        refuse(index, "too many connections",
               internal::ServerHandshake::refusal("too many connections"));
        return;
    }
    if (!sendAtOnce(p.fd, reply)) {
        refuse(index, "connection closed during the handshake");
        return;
    }
    promote(index);
}

void NetworkServer::Handshakes::expire(internal::TransportClock::time_point now) {
    for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i]->deadline <= now) {
            std::ostringstream why;  // the limit named, as the operator set it
            why << "handshake timed out: not finished within "
                << server.options_.handshakeTimeoutMs / 1000.0 << " s";
            refuse(i, why.str());
        }
    }
}

std::optional<internal::TransportClock::time_point> NetworkServer::Handshakes::nextDeadline()
    const {
    std::optional<internal::TransportClock::time_point> next;
    for (const auto& p : pending) {
        if (!next || p->deadline < *next) {
            next = p->deadline;
        }
    }
    return next;
}

void NetworkServer::Handshakes::refuse(size_t index, const std::string& why,
                                       const std::string& line) {
    const std::unique_ptr<Pending> p = std::move(pending[index]);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
    if (!line.empty()) {
        (void)sendAtOnce(p->fd, line);  // a courtesy: the connection closes either way
    }
    logOut() << "refused connection from " << p->peer << ": " << why << std::endl;
    ::close(p->fd);
}

void NetworkServer::Handshakes::promote(size_t index) {
    const std::unique_ptr<Pending> p = std::move(pending[index]);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
    setBlocking(p->fd, true);  // sessions wait with poll and bound their sends with SO_SNDTIMEO
    auto* session =
        new Session(p->fd, &server, p->peer, p->handshake.takeAuth(), p->buffer.takeRest());
    if (!server.addSession(session)) {
        ::close(p->fd);
        delete session;
    }
}

// ---- NetworkServer ------------------------------------------------------------------------

NetworkServer::NetworkServer()
    : lookMs_(kPollSliceMs), stopWakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NetworkServer::~NetworkServer() {
    stop();
    if (!secret_.empty()) {
        OPENSSL_cleanse(secret_.data(), secret_.size());
    }
    if (stopWakeFd_ != -1) {
        ::close(stopWakeFd_);
    }
}

bool NetworkServer::init() {
    return true;
}

void NetworkServer::setSecret(std::string secret) {
    if (!secret_.empty()) {
        OPENSSL_cleanse(secret_.data(), secret_.size());
    }
    secret_ = std::move(secret);
}

void NetworkServer::setOptions(const TransportOptions& options) {
    if (const std::string why = options.check(); !why.empty()) {
        throw std::invalid_argument("Invalid transport options: " + why);
    }
    options_ = options;
}

void NetworkServer::setKeepAlive(int socket) {
    internal::setKeepAlive(socket);
}

namespace {

// "host:port" of a socket address in numbers ("[::1]:5840" for IPv6), as the system took it.
std::string numericAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(address, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string name(host);
    return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + service;
}

}  // namespace

bool NetworkServer::bind(const std::string& address, int defaultPort) {
    bindFailure_.clear();
    const auto fail = [&](std::string why) {
        logOut() << "can't listen on " << why << std::endl;
        bindFailure_ = std::move(why);
        return false;
    };
    const std::optional<internal::HostPort> target = internal::splitAddress(address, defaultPort);
    if (!target) {
        return fail(address + ": invalid port");
    }
    std::string host = target->host;
    if (secret_.empty() && host.empty()) {
        logOut() << "no network secret is set: listening on loopback only" << std::endl;
        host = "127.0.0.1";
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    const int rc =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), target->port.c_str(), &hints, &list);
    if (rc != 0) {
        return fail(host + ":" + target->port + ": " + gai_strerror(rc));
    }
    bool refusedPublic = false;
    std::string refusal;  // the last address tried and why it could not be bound
    int fd = -1;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        if (secret_.empty() && !internal::isLoopbackAddress(a->ai_addr)) {
            refusedPublic = true;
            continue;
        }
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            refusal = numericAddress(a->ai_addr, a->ai_addrlen) + ": " + std::strerror(errno);
            continue;
        }
        // A restarted server takes its port back while old connections linger in TIME_WAIT.
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Listening at once: a peer that connects right after start() is queued, not refused.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            refusal = numericAddress(a->ai_addr, a->ai_addrlen) + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        if (!refusal.empty()) {
            return fail(refusal);
        }
        if (refusedPublic) {
            return fail(host + ":" + target->port +
                        ": no network secret is set: refusing to listen on " + host +
                        " (set a secret, or listen on a loopback address)");
        }
        return fail(host + ":" + target->port + ": no address to listen on");
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        char service[32];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, nullptr, 0, service,
                          sizeof service, NI_NUMERICSERV) == 0) {
            port_ = std::atoi(service);
        }
    }
    if (listenSocket_ != -1) {
        ::close(listenSocket_);
    }
    listenSocket_ = fd;
    address_ = target->host + ":" + std::to_string(port_);
    return true;
}

void NetworkServer::run() {
    if (listenSocket_ == -1) {
        return;
    }
    logOut() << "waiting for incoming connections..." << std::endl;
    setBlocking(listenSocket_, false);  // a burst is taken until the queue is empty
    // Last, after the handshakes in progress are gone: this thread leaves no libcrypto state
    // to its exit destructors, as no thread of the transport does (thread_crypto.h).
    struct ReleaseCryptoAtEnd {
        ~ReleaseCryptoAtEnd() { releaseThreadCrypto(); }
    } releaseCrypto;
    Handshakes handshakes(*this);
    std::optional<internal::TransportClock::time_point> acceptPausedUntil;
    std::vector<pollfd> fds;
    while (!stopping_) {
        auto now = internal::TransportClock::now();
        if (acceptPausedUntil && now >= *acceptPausedUntil) {
            acceptPausedUntil.reset();
        }
        fds.assign({{listenSocket_, static_cast<short>(acceptPausedUntil ? 0 : POLLIN), 0},
                    {stopWakeFd_, POLLIN, 0}});
        for (const auto& p : handshakes.pending) {
            fds.push_back({p->fd, POLLIN, 0});
        }
        std::optional<internal::TransportClock::time_point> wakeAt = handshakes.nextDeadline();
        if (acceptPausedUntil && (!wakeAt || *acceptPausedUntil < *wakeAt)) {
            wakeAt = acceptPausedUntil;
        }
        const int timeout =
            wakeAt ? std::min(lookMs_, internal::millisecondsLeft(wakeAt) + 1) : lookMs_;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (stopping_) {
            break;
        }
        if (ready < 0 && errno != EINTR) {
            logOut() << "poll failed: " << std::strerror(errno) << std::endl;
            sleepMilliseconds(kAcceptRetryMs);
            continue;
        }
        // Backwards, so that a handshake leaving the pool leaves the earlier indexes as they are.
        for (size_t i = handshakes.pending.size(); ready > 0 && i-- > 0;) {
            if (fds[i + 2].revents != 0) {
                handshakes.serve(i);
            }
        }
        now = internal::TransportClock::now();
        handshakes.expire(now);
        if (ready <= 0 || (fds[0].revents & POLLIN) == 0) {
            continue;
        }
        for (int taken = 0; taken < kAcceptBurst; ++taken) {
            sockaddr_storage peerAddress{};
            socklen_t len = sizeof peerAddress;
            const int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peerAddress), &len,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // One failure (out of descriptors, for one) must not end accepting, nor spin
                    // while it lasts; the handshakes in progress are served meanwhile.
                    logOut() << "accept failed: " << std::strerror(errno) << std::endl;
                    acceptPausedUntil =
                        internal::TransportClock::now() + std::chrono::milliseconds(kAcceptRetryMs);
                }
                break;
            }
            std::string host;
            std::string peer;
            char hostText[1025];
            char service[32];
            if (::getnameinfo(reinterpret_cast<sockaddr*>(&peerAddress), len, hostText,
                              sizeof hostText, service, sizeof service,
                              NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
                host = hostText;
                peer = host + ":" + service;
                logOut() << "accepted connection from " << peer << std::endl;
            } else {
                logOut() << "accepted connection from unknown host (getnameinfo failed)"
                         << std::endl;
            }
            setKeepAlive(fd);
            internal::setSendTimeout(fd, options_.sendTimeoutMs);
            internal::setNoDelay(fd);
            handshakes.admit(fd, std::move(host), std::move(peer));
        }
    }
}

bool NetworkServer::sessionsFull() {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessions_.size() >= static_cast<size_t>(options_.maxSessions);
}

bool NetworkServer::addSession(Session* session) {
    // Started under the lock: the session deletes itself at its end, which it reaches only
    // through removeSession, so start() has stored the thread handle before that can happen.
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    if (stopping_) {
        return false;
    }
    if (sessions_.size() >= static_cast<size_t>(options_.maxSessions)) {
        logOut() << "too many connections: closing the one from " << session->peer() << std::endl;
        return false;
    }
    sessions_.insert(session);
    try {
        session->start();
    } catch (const std::exception&) {
        sessions_.erase(session);
        return false;
    }
    return true;
}

void NetworkServer::closeSession(Session* session) {
    // Under the session's send lock, so no send can reach a descriptor number reused by a later
    // connection, and under the sessions lock, so stop() never shuts down a reused one.
    std::lock_guard<std::mutex> sendLock(session->sendMutex_);
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    if (session->socket_ != -1) {
        ::close(session->socket_);
        session->socket_ = -1;
    }
}

void NetworkServer::removeSession(Session* session) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    sessions_.erase(session);
    sessionsDone_.notify_all();
}

void NetworkServer::stop() {
    stopping_ = true;
    if (stopWakeFd_ != -1) {
        const std::uint64_t one = 1;
        (void)!::write(stopWakeFd_, &one, sizeof one);  // stays readable: later stops see it too
    }
    if (attached()) {
        join();
    }
    std::unique_lock<std::mutex> lock(sessionsMutex_);
    for (Session* s : sessions_) {
        if (s->socket_ != -1) {
            ::shutdown(s->socket_, SHUT_RDWR);
        }
    }
    if (!sessionsDone_.wait_for(lock, kStopWait, [this] { return sessions_.empty(); })) {
        logOut() << sessions_.size() << " sessions still running at server stop" << std::endl;
    }
    lock.unlock();
    if (listenSocket_ != -1) {
        ::close(listenSocket_);
        listenSocket_ = -1;
    }
}

void NetworkServer::onConnect(Session*) {}
void NetworkServer::onDisconnect(Session*) {}
void NetworkServer::onMessage(Session*, const Json::Value&) {}

}  // namespace orb
