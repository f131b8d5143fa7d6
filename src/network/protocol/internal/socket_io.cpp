/*
 * Wraps the POSIX socket calls so that waits, sends and connects end within a bound and survive
 * signals. A relative time-out is turned once into a steady-clock deadline, and millisecondsLeft()
 * works out the rest before each poll, so an interrupted wait does not start over. Nothing is kept
 * between calls, and descriptors stay the caller's to close, except those that
 * connectWithTimeout() opened and could not connect.
 */
#include "network/protocol/internal/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orb::internal {

namespace {
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kMaxPort = 65535;
}  // namespace

std::optional<HostPort> splitAddress(const std::string& address, int defaultPort) {
    HostPort out;
    const size_t colon = address.find(':');
    long port = defaultPort;
    if (colon == std::string::npos) {
        out.host = address;
    } else {
        out.host = address.substr(0, colon);
        port = 0;
        // Stops at the first character that is not a digit: "host:12ab" gives 12 and "host:" gives
        // 0. The limit is tested after each digit, so a long text can't overflow: 70000 grows 7,
        // 70, 700, 7000, 70000 and is refused there.
        for (size_t i = colon + 1; i < address.size() && address[i] >= '0' && address[i] <= '9';
             ++i) {
            port = port * 10 + (address[i] - '0');
            if (port > kMaxPort) {
                return std::nullopt;
            }
        }
    }
    // Only a defaultPort out of range can fail here; a port read from the text was checked digit
    // by digit.
    if (port < 0 || port > kMaxPort) {
        return std::nullopt;
    }
    out.port = std::to_string(port);
    return out;
}

void setKeepAlive(int fd) {
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = kKeepAliveIdleSeconds;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

void setNoDelay(int fd) {
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setSendTimeout(int fd, int timeoutMs) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 us. Zero in both fields means no time-out to the kernel.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Part of the text may already have gone out, so after false the stream can be cut in
            // the middle of a line.
            return false;  // error, or EAGAIN once SO_SNDTIMEO has passed
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

int millisecondsLeft(const std::optional<TransportClock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - TransportClock::now());
    // A deadline in the past must give 0, since poll() takes a negative time as no limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

WaitResult waitReadable(int fd, int timeoutMs) {
    return waitReadableOrWoken(fd, -1, timeoutMs);
}

WaitResult waitReadableOrWoken(int fd, int wakeFd, int timeoutMs) {
    std::optional<TransportClock::time_point> deadline;
    if (timeoutMs >= 0) {
        deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    }
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(p, wakeFd == -1 ? 1 : 2, millisecondsLeft(deadline));
        if (r > 0) {
            // Hang-up and socket errors count as ready too: the caller's next read then reports
            // them. POLLNVAL means that the descriptor is not open, so there is nothing to read.
            if (p[0].revents != 0) {
                return (p[0].revents & POLLNVAL) ? WaitResult::error : WaitResult::ready;
            }
            return WaitResult::woken;
        }
        if (r == 0) {
            return WaitResult::timeout;
        }
        if (errno != EINTR) {
            return WaitResult::error;
        }
    }
}

int connectWithTimeout(const HostPort& address, int timeoutMs, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(),
                                 address.port.c_str(), &hints, &list);
    if (rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    // One deadline serves all addresses: with 5000 ms, a first address that fails after 1200 ms
    // leaves 3800 ms for the rest.
    const auto deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL, 0);
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            do {
                r = ::poll(&p, 1, millisecondsLeft(deadline));
            } while (r < 0 && errno == EINTR);
            // A failed connect also ends the poll, so r > 0 alone proves nothing; SO_ERROR holds
            // the outcome, 0 for connected.
            int soError = 0;
            socklen_t len = sizeof soError;
            ok = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 &&
                 soError == 0;
        }
        if (ok) {
            (void)::fcntl(fd, F_SETFL, flags);
        } else {
            ::close(fd);
            // Back to -1, as the loop goes on to the next address only while fd is negative.
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        error = "can't connect to " + address.host + ":" + address.port;
    }
    return fd;
}

std::string peerText(int fd) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
        return {};
    }
    char host[1025];
    char service[32];
    // The numeric flags avoid a name lookup, which could block.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), len, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    return std::string(host) + ":" + service;
}

bool isLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace orb::internal
