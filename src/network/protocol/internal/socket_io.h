#pragma once

// Socket helpers of the JSON line transport: address texts, keep-alive, bounded waits and sends.
//
// Threads: stateless; each call works on the descriptor it is given. Fails: by result, as each
// function says; nothing throws.

#include <chrono>
#include <optional>
#include <string>

struct sockaddr;

namespace orb::internal {

using TransportClock = std::chrono::steady_clock;

// Host and decimal port text of an address "host" or "host:port".
struct HostPort {
    std::string host;  // before the first colon (the whole text without one); may be empty
    std::string port;  // decimal text, for the resolver
};

// Splits at the first colon; the port is the leading digits after it (none give 0), otherwise
// defaultPort. Empty when the port is above 65535 (a text that would wrap to another port).
std::optional<HostPort> splitAddress(const std::string& address, int defaultPort);

// SO_KEEPALIVE on and 60 s of idle time before the first probe (TCP_KEEPIDLE), so a peer that
// vanished is noticed by the kernel; results are ignored, as a socket works without them.
void setKeepAlive(int fd);

// Sends each message at once (TCP_NODELAY): a message is one whole line in one send, and an
// acknowledgement followed at once by another message must not wait for the peer's delayed
// acknowledgement of the first; the result is ignored, as for keep-alive.
void setNoDelay(int fd);

// Bounds every blocking send on the socket (SO_SNDTIMEO).
void setSendTimeout(int fd, int timeoutMs);

// Sends all of text with MSG_NOSIGNAL (a closed peer gives an error, never SIGPIPE), retrying
// interrupted and partial sends. False on an error or when the send time-out passes.
[[nodiscard]] bool sendAll(int fd, const std::string& text);

enum class WaitResult { ready, timeout, error, woken };

// Waits until fd is readable (or closed by the peer) or timeoutMs pass; a negative time-out waits
// without limit. Interrupted waits resume with the time left.
WaitResult waitReadable(int fd, int timeoutMs);
// As waitReadable, but also ends, with woken, as soon as wakeFd is readable (an eventfd another
// thread writes to); fd being readable wins when both are. wakeFd -1: waitReadable.
WaitResult waitReadableOrWoken(int fd, int wakeFd, int timeoutMs);

// Milliseconds left until deadline, at least 0; -1 for no deadline.
int millisecondsLeft(const std::optional<TransportClock::time_point>& deadline);

// Connects to the first resolved address of host:port within timeoutMs (a non-blocking connect
// waited on with poll). Returns the connected blocking socket, or -1 with error set.
int connectWithTimeout(const HostPort& address, int timeoutMs, std::string& error);

// "address:port" of a socket's peer in numeric form; empty when it cannot be formatted.
std::string peerText(int fd);

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
bool isLoopbackAddress(const ::sockaddr* address);

}  // namespace orb::internal
