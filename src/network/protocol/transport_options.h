#pragma once

// Limits and the shared secret of the JSON line transport (JsonClient, NetworkServer), and where
// an operator's secret is read from.
//
// The connection handshake. Every connection proves itself before any message, both ways, with
// HMAC-SHA256 over a shared secret that the operator sets; the secret itself never crosses the
// wire and is never printed. The handshake is made of JSON lines of the ordinary framing:
//   server -> client  {"auth":"hmac-sha256","challenge":S}
//   client -> server  {"challenge":C,"response":R}
//   server -> client  {"auth":"ok","response":Q}
// where S and C are each side's 32 random bytes as 64 lower-case hex digits, and
//   R = hex HMAC-SHA256(secret, "orbisculp-client\n" + S + "\n" + C)
//   Q = hex HMAC-SHA256(secret, "orbisculp-server\n" + S + "\n" + C)
// A server whose check fails sends {"auth":"refused"} and closes the connection; a client whose
// check of Q fails disconnects. The two labels keep one side's answer from serving as the other's.
// A server without a secret sends {"auth":"none"} and listens on loopback addresses only; a
// client without a secret accepts only that, and a client with one refuses it (a server that
// cannot prove the secret is not trusted). Only after the handshake are lines handed on as
// messages.
//
// Threads: plain values. Fails: check() names the first bad field; loadNetworkSecret throws
// std::runtime_error for a secret file that cannot be read.

#include <cstddef>
#include <string>

namespace orb {

// Limits of one connection. Every wait and every input of a peer is bounded by one of them.
struct TransportOptions {
    // Longest line (one message, without its LF) accepted from a peer, in bytes; a longer one
    // ends the connection. Large enough for a batch of many tasks with their parameters.
    size_t maxLineBytes = 16u << 20;
    // Time for the whole handshake, from the connection to the last proof, in milliseconds.
    int handshakeTimeoutMs = 10000;
    // Time for a client's connect, in milliseconds.
    int connectTimeoutMs = 10000;
    // Time within which a line that has begun must end, in milliseconds: a peer that dribbles a
    // message, or stops in the middle of one, loses the connection.
    int lineTimeoutMs = 30000;
    // Time one send may block on a peer that does not read, in milliseconds; then the send
    // fails (and the client disconnects).
    int sendTimeoutMs = 10000;
    // Sessions a server keeps at once; further connections are closed at once.
    int maxSessions = 256;

    // Empty when every field is usable; otherwise the first bad field and why.
    std::string check() const;
};

// The secret the operator set: the contents of the file named by ORB_NETWORK_SECRET_FILE (one
// trailing line end dropped), else the value of ORB_NETWORK_SECRET, else empty (no secret:
// servers listen on loopback only). Fails: std::runtime_error when the named file cannot be read
// or is empty.
std::string loadNetworkSecret();

}  // namespace orb
