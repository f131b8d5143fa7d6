#pragma once

// The shared-secret handshake of a new connection (described in transport_options.h), on a
// blocking socket and the connection's line buffer. Bytes that follow the handshake stay in the
// buffer for the message loop.
//
// Threads: one connection per call. Fails: by result, with the reason in error (never the
// secret).

#include "network/protocol/internal/line_buffer.h"

#include <string>

namespace orb::internal {

// The server's side: challenge, check of the client's answer, own proof. True when the client
// proved the secret (or when there is no secret and {"auth":"none"} was sent).
[[nodiscard]] bool serverHandshake(int fd, LineBuffer& buffer, const std::string& secret,
                                   int timeoutMs, std::string& error);

// The client's side. True when the server proved the secret (or both sides have none).
[[nodiscard]] bool clientHandshake(int fd, LineBuffer& buffer, const std::string& secret,
                                   int timeoutMs, std::string& error);

// Hex HMAC-SHA256 of message under key (64 lower-case digits).
std::string hmacSha256Hex(const std::string& key, const std::string& message);

}  // namespace orb::internal
