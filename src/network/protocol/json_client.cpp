/*
 * Runs one client connection at a time: connect() opens the socket and makes the handshake, which
 * sets up auth_, and then send() seals each message while receive() takes lines from buffer_,
 * opens them and parses them. The socket, the buffered bytes and the keys with their sequence
 * numbers belong together, so disconnect() drops all three at once. A socket_ of -1 means not
 * connected, and a failure in the stream leads back to that state.
 */
#include "network/protocol/json_client.h"

#include "foundation/log.h"
#include "network/protocol/internal/handshake.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/socket_io.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace orb {

namespace {
constexpr size_t kClientReadBytes = 4096;
}  // namespace

JsonClient::JsonClient() : buffer_(TransportOptions().maxLineBytes) {}

JsonClient::~JsonClient() {
    disconnect();
    if (!secret_.empty()) {
        OPENSSL_cleanse(secret_.data(), secret_.size());
    }
}

bool JsonClient::init() {
    return true;
}

void JsonClient::setSecret(std::string secret) {
    if (!secret_.empty()) {
        // Wiped before the assignment, which may free or reuse the old storage. OPENSSL_cleanse is
        // not optimised away as a plain memset could be.
        OPENSSL_cleanse(secret_.data(), secret_.size());
    }
    secret_ = std::move(secret);
}

void JsonClient::setOptions(const TransportOptions& options) {
    // Checked before anything is stored, so refused options leave the earlier ones in force.
    if (const std::string why = options.check(); !why.empty()) {
        throw std::invalid_argument("Invalid transport options: " + why);
    }
    options_ = options;
    buffer_.setMaxLineBytes(options.maxLineBytes);
}

void JsonClient::setKeepAlive(int socket) {
    internal::setKeepAlive(socket);
}

bool JsonClient::connect(const std::string& address, int defaultPort) {
    disconnect();
    const std::optional<internal::HostPort> target = internal::splitAddress(address, defaultPort);
    if (!target) {
        logOut() << "invalid port in address " << address << std::endl;
        return false;
    }
    std::string error;
    const int fd = internal::connectWithTimeout(*target, options_.connectTimeoutMs, error);
    if (fd < 0) {
        logOut() << error << std::endl;
        return false;
    }
    const std::string peer = internal::peerText(fd);
    setKeepAlive(fd);
    internal::setSendTimeout(fd, options_.sendTimeoutMs);
    internal::setNoDelay(fd);
    buffer_.clear();
    // The handshake reads into the buffer that receive() uses later, so bytes it leaves there are
    // not lost. On failure the descriptor is closed here directly: socket_ is still -1, and
    // disconnect() would do nothing.
    if (!internal::clientHandshake(fd, buffer_, secret_, options_.handshakeTimeoutMs, error,
                                   auth_)) {
        logOut() << "can't connect to " << target->host << ":" << target->port << ": " << error
                 << std::endl;
        ::close(fd);
        buffer_.clear();
        return false;
    }
    logOut() << "connected to " << (peer.empty() ? target->host + ":" + target->port : peer)
             << std::endl;
    socket_ = fd;
    address_ = target->host + ":" + target->port;
    return true;
}

void JsonClient::disconnect() {
    if (socket_ == -1) {
        return;
    }
    ::close(socket_);
    socket_ = -1;
    buffer_.clear();
    // Keys and sequence numbers hold for one connection only; the next handshake must start from a
    // fresh object.
    auth_ = internal::MessageAuth();
    logOut() << "disconnected from server" << std::endl;
}

bool JsonClient::peerHasClosed() const {
    if (socket_ == -1) {
        return true;
    }
    // POLLRDHUP shows the peer's close even while unread data waits in front of it, which a read
    // would return first. The other three flags are reported without being asked for.
    pollfd p{socket_, POLLRDHUP, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Json::Value JsonClient::receive(unsigned int timeoutMs) {
    return receive(timeoutMs, -1);
}

Json::Value JsonClient::receive(unsigned int timeoutMs, int wakeFd) {
    // Fixed once for the whole call, so dropped lines and partial reads do not extend the wait.
    std::optional<internal::TransportClock::time_point> deadline;
    if (timeoutMs != kWaitForever) {
        deadline = internal::TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    }
    std::string line;
    while (socket_ != -1) {
        // A message already held is handed out before any wait: two messages that came in one
        // packet must not wait for a third.
        const internal::LineStatus status = buffer_.takeLine(line);
        if (status == internal::LineStatus::line) {
            std::string message;
            std::string errors;
            if (!auth_.open(line, message, errors)) {
                // A changed, lost, replayed or forged message: nothing after it can be trusted.
                logOut() << "message from " << address_ << " refused: " << errors
                         << "; disconnecting" << std::endl;
                disconnect();
                break;
            }
            if (verbose) {
                logOut() << "[<- " << address_ << "] " << message << std::endl;
            }
            Json::Value value;
            if (internal::parseJsonLine(message, value, errors)) {
                return value;
            }
            logOut() << errors << ": " << internal::clipForLog(message) << std::endl;
            // The line passed its authentication, so the stream is still in step: only this
            // message is lost, and the next one may already be in the buffer.
            continue;
        }
        if (status == internal::LineStatus::tooLong) {
            logOut() << "message from server longer than " << options_.maxLineBytes << " bytes"
                     << std::endl;
            disconnect();
            break;
        }
        const internal::WaitResult w =
            internal::waitReadableOrWoken(socket_, wakeFd, internal::millisecondsLeft(deadline));
        if (w == internal::WaitResult::timeout || w == internal::WaitResult::woken) {
            // A line received in part stays in buffer_ and is completed by a later call.
            return Json::Value();
        }
        char chunk[kClientReadBytes];
        // Stays -1 when the wait itself failed, so that case takes the same way out as a read
        // error. A result of 0 is the peer's close.
        ssize_t n = -1;
        if (w == internal::WaitResult::ready) {
            do {
                n = ::recv(socket_, chunk, sizeof chunk, 0);
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) {
            disconnect();
            break;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    return Json::Value();
}

bool JsonClient::send(const Json::Value& value) {
    if (socket_ == -1 || !internal::isSendable(value)) {
        return false;
    }
    const std::string text = internal::writeJsonLine(value);
    // The text ends in an LF, cut here because seal() adds its own after the MAC. Sealing uses up
    // a sequence number and a failed send may have put out part of the line, so the connection
    // can't go on and is closed.
    if (!internal::sendAll(socket_, auth_.seal(text.substr(0, text.size() - 1)))) {
        disconnect();
        return false;
    }
    if (verbose) {
        logOut() << "[-> " << address_ << "] " << text << std::flush;
    }
    return true;
}

}  // namespace orb
