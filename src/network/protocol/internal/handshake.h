#pragma once

// The shared-secret handshake of a new connection (its lines are described in
// transport_options.h): each side proves the secret to the other, both agree to authenticate every
// later message, and the keys of that authentication come out of it. Bytes that follow the
// handshake stay in the connection's buffer for the message loop.
//
// Threads: one connection per call or object. Fails: by result, with the reason in error (never
// the secret).

#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/message_auth.h"

#include <string>

namespace orb::internal {

// The message authentication a handshake offers and requires ("messages" in its lines).
constexpr const char* kMessageAuthName = "hmac-sha256";
// Longest handshake line; anything longer is not a handshake.
constexpr size_t kMaxHandshakeLine = 1024;

// The server's side as steps, so that one thread can hold many handshakes at once:
//   ServerHandshake h(secret);
//   send(h.hello());                       // complete at once without a secret
//   std::string reply = h.answer(line, error);  // the client's one line
//   send(reply); if (h.accepted()) { MessageAuth auth = h.takeAuth(); ... }
// Borrows: the secret, which must outlive it. Threads: one thread at a time.
class ServerHandshake {
  public:
    explicit ServerHandshake(const std::string& secret) : secret_(secret) {}

    // The first line, LF included: the challenge, or {"auth":"none"} without a secret (the
    // handshake is then accepted). Empty when no random challenge can be made.
    std::string hello();
    // The client's answer (a line without its LF) and the line to send back: {"auth":"ok"} with
    // the server's proof when the client proved the secret and authenticates its messages, else
    // a refusal whose "reason" says what the client lacks (the same text in `error`).
    std::string answer(const std::string& line, std::string& error);
    bool accepted() const { return accepted_; }
    // The connection's message authentication (disabled without a secret); once, when accepted.
    MessageAuth takeAuth() { return std::move(auth_); }

    // {"auth":"refused","reason":reason} and its LF.
    static std::string refusal(const std::string& reason);

  private:
    const std::string& secret_;
    std::string challenge_;
    bool accepted_ = false;
    MessageAuth auth_;
};

// The server's side on a blocking socket, within timeoutMs. True, with the connection's message
// authentication in `auth`, when the client proved the secret (or neither side has one).
[[nodiscard]] bool serverHandshake(int fd, LineBuffer& buffer, const std::string& secret,
                                   int timeoutMs, std::string& error, MessageAuth& auth);

// The client's side. True, with `auth` set, when the server proved the secret and offers message
// authentication (or both sides have no secret). A refusal's reason is passed on in `error`.
[[nodiscard]] bool clientHandshake(int fd, LineBuffer& buffer, const std::string& secret,
                                   int timeoutMs, std::string& error, MessageAuth& auth);

}  // namespace orb::internal
