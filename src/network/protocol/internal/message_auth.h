#pragma once

// Authentication of every message after the handshake (the wire form is described in
// transport_options.h). Each connection has two keys, one per direction, derived with HKDF-SHA256
// from the shared secret and both handshake challenges; each message carries its sequence number
// (0, 1, 2... per direction) and an HMAC-SHA256 under its direction's key over the number and the
// message. A changed, dropped, reordered, replayed or reflected message fails open(): its MAC, or
// its number against the one expected next.
//
// Without a secret there is nothing to derive keys from: a default-made MessageAuth is disabled
// and passes lines through unchanged (such a server listens on loopback only).
//
// Owns: the two keys, cleansed when destroyed. Threads: none inside; the two directions share no
// state, so one thread may seal (send) while another opens (receives), each serialised by its
// owner. Fails: open by result with the reason (never the keys); the keyed constructor throws
// std::runtime_error when the key derivation fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/protocol/digest.h"

namespace orb::internal {

// Whether two texts are equal, in time that depends on their length only: proofs and MACs are
// compared so that the time taken does not tell how much of a guess was right. Texts of
// different lengths (an empty or cut proof) are never equal.
bool sameText(const std::string& a, const std::string& b);

// HKDF-SHA256 (RFC 5869) of `key` with `salt` and `info`, `length` bytes (at most 8160).
// Fails: std::runtime_error when OpenSSL refuses (an empty key among others).
std::string hkdfSha256(const std::string& key, const std::string& salt, const std::string& info,
                       size_t length);

class MessageAuth {
  public:
    enum class Side { client, server };
    static constexpr size_t kKeyBytes = 32;

    // Disabled: seal appends the LF, open returns the line as it is.
    MessageAuth() = default;
    // The keys of one connection, seen from `side`. The challenges are the handshake's hex texts
    // (their bytes are the key derivation's salt, the server's first).
    MessageAuth(Side side, const std::string& secret, const std::string& serverChallenge,
                const std::string& clientChallenge);
    MessageAuth(const MessageAuth&) = delete;
    MessageAuth& operator=(const MessageAuth&) = delete;
    MessageAuth(MessageAuth&& other) noexcept;
    MessageAuth& operator=(MessageAuth&& other) noexcept;
    ~MessageAuth();

    bool enabled() const { return enabled_; }

    // The line, LF included, that carries `message` (compact JSON without a line break) under the
    // next sequence number of this side.
    std::string seal(const std::string& message);
    // Gives back the sequence number of the last seal, for a line of which not one byte was sent.
    void unseal();
    // The message of a received line (without its LF). False with the reason in `error` for a
    // line that is not an authenticated message, one whose MAC fails, and one whose sequence
    // number is not the next expected; the expected number is then unchanged.
    [[nodiscard]] bool open(const std::string& line, std::string& message, std::string& error);

    // Messages sealed and opened so far.
    std::uint64_t sealed() const { return sendSequence_; }
    std::uint64_t opened() const { return receiveSequence_; }

  private:
    void cleanse();

    bool enabled_ = false;
    std::array<unsigned char, kKeyBytes> sendKey_{};
    std::array<unsigned char, kKeyBytes> receiveKey_{};
    std::uint64_t sendSequence_ = 0;
    std::uint64_t receiveSequence_ = 0;
};

}  // namespace orb::internal
