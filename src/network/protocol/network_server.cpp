#include "network/protocol/network_server.h"

#include "foundation/log.h"
#include "network/protocol/internal/handshake.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/socket_io.h"
#include "network/protocol/protocol_records.h"

#include <netdb.h>
#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace orb {

namespace {
constexpr int kBacklog = 16;
constexpr size_t kSessionReadBytes = 4096;
// How often waiting threads look whether the server is stopping, in milliseconds (stop() also
// wakes the accept loop at once, and shuts the sessions' sockets down, which wakes theirs).
constexpr int kPollSliceMs = 200;
// Pause after a failed accept (out of descriptors, for one), so a lasting failure does not spin.
constexpr int kAcceptRetryMs = 100;
// How long stop() waits for sessions whose hooks are still busy.
constexpr auto kStopWait = std::chrono::seconds(60);
}  // namespace

// ---- Session ------------------------------------------------------------------------------

NetworkServer::Session::Session(int socket, NetworkServer* server, std::string peer)
    : socket_(socket), server_(server), peer_(std::move(peer)) {}

NetworkServer::Session::~Session() = default;

bool NetworkServer::Session::send(const Json::Value& value) {
    if (!internal::isSendable(value)) {
        return false;
    }
    const std::string text = internal::writeJsonLine(value);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (socket_ == -1 || !internal::sendAll(socket_, text)) {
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
    ssize_t n;
    do {
        n = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(text.size())) {
        if (n > 0) {
            ::shutdown(socket_, SHUT_RDWR);  // half a line is on its way: the stream is lost
        }
        return false;
    }
    if (server_->verbose) {
        logOut() << "[" << server_->address_ << " -> " << peer_ << "] " << text << std::flush;
    }
    return true;
}

void NetworkServer::Session::run() {
    NetworkServer* server = server_;
    bool connected = false;
    try {
        serve(connected);
    } catch (const std::exception& e) {
        logOut() << "session " << peer_ << " failed: " << e.what() << std::endl;
    }
    server->closeSession(this);
    if (connected) {
        try {
            server->onDisconnect(this);
        } catch (const std::exception& e) {
            logOut() << "disconnect handler failed for " << peer_ << ": " << e.what() << std::endl;
        }
    }
    server->removeSession(this);  // the last touch of the server: stop() may return after it
    delete this;
}

void NetworkServer::Session::serve(bool& connected) {
    NetworkServer& server = *server_;
    internal::LineBuffer buffer(server.options_.maxLineBytes);
    std::string error;
    if (!internal::serverHandshake(socket_, buffer, server.secret_,
                                   server.options_.handshakeTimeoutMs, error)) {
        logOut() << "refused connection from " << peer_ << ": " << error << std::endl;
        return;
    }
    auto hook = [&](auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logOut() << "message handler failed for " << peer_ << ": " << e.what() << std::endl;
        }
    };
    connected = true;
    hook([&] { server.onConnect(this); });
    std::optional<internal::TransportClock::time_point> partialSince;
    std::string line;
    for (;;) {
        internal::LineStatus status;
        while ((status = buffer.takeLine(line)) == internal::LineStatus::line) {
            if (server.verbose) {
                logOut() << "[" << server.address_ << " <- " << peer_ << "] " << line << std::endl;
            }
            Json::Value message;
            std::string errors;
            if (internal::parseJsonLine(line, message, errors)) {
                hook([&] { server.onMessage(this, message); });
            } else {
                logOut() << errors << ": " << internal::clipForLog(line) << std::endl;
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
        const internal::WaitResult w = internal::waitReadable(socket_, kPollSliceMs);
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

// ---- NetworkServer ------------------------------------------------------------------------

NetworkServer::NetworkServer() : stopWakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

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

bool NetworkServer::bind(const std::string& address, int defaultPort) {
    const std::optional<internal::HostPort> target = internal::splitAddress(address, defaultPort);
    if (!target) {
        logOut() << "invalid port in address " << address << std::endl;
        return false;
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
        logOut() << gai_strerror(rc) << std::endl;
        return false;
    }
    bool refusedPublic = false;
    int fd = -1;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        if (secret_.empty() && !internal::isLoopbackAddress(a->ai_addr)) {
            refusedPublic = true;
            continue;
        }
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        // A restarted server takes its port back while old connections linger in TIME_WAIT.
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Listening at once: a peer that connects right after start() is queued, not refused.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        if (refusedPublic) {
            logOut() << "no network secret is set: refusing to listen on " << host
                     << " (set a secret, or listen on a loopback address)" << std::endl;
        } else {
            logOut() << "Could not connect" << std::endl;
        }
        return false;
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
    while (!stopping_) {
        const internal::WaitResult w =
            internal::waitReadableOrWoken(listenSocket_, stopWakeFd_, kPollSliceMs);
        if (w == internal::WaitResult::timeout || w == internal::WaitResult::woken || stopping_) {
            continue;
        }
        sockaddr_storage peerAddress{};
        socklen_t len = sizeof peerAddress;
        const int fd = w == internal::WaitResult::ready
                           ? ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peerAddress),
                                       &len, SOCK_CLOEXEC)
                           : -1;
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                // One failure (out of descriptors, a peer that reset) must not end accepting.
                logOut() << "accept failed: " << std::strerror(errno) << std::endl;
                sleepMilliseconds(kAcceptRetryMs);
            }
            continue;
        }
        std::string peer;
        char host[1025];
        char service[32];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&peerAddress), len, host, sizeof host,
                          service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            peer = std::string(host) + ":" + service;
            logOut() << "accepted connection from " << peer << std::endl;
        } else {
            logOut() << "accepted connection from unknown host (getnameinfo failed)" << std::endl;
        }
        setKeepAlive(fd);
        internal::setSendTimeout(fd, options_.sendTimeoutMs);
        auto* session = new Session(fd, this, peer);
        if (!addSession(session)) {
            ::close(fd);
            delete session;
        }
    }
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
