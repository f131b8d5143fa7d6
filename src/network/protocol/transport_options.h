#pragma once

// Limits and the shared secret of the JSON line transport (JsonClient, NetworkServer), and where
// an operator's secret is read from.
//
// The connection handshake. Every connection proves itself before any message, both ways, with
// HMAC-SHA256 over a shared secret that the operator sets; the secret itself never crosses the
// wire and is never printed. The handshake is made of JSON lines of the ordinary framing:
//   server -> client  {"auth":"hmac-sha256","challenge":S,"messages":"hmac-sha256"}
//   client -> server  {"challenge":C,"messages":"hmac-sha256","response":R}
//   server -> client  {"auth":"ok","response":Q}
// where S and C are each side's 32 random bytes as 64 lower-case hex digits, and
//   R = hex HMAC-SHA256(secret, "orbisculp-client\nmessages=hmac-sha256\n" + S + "\n" + C)
//   Q = hex HMAC-SHA256(secret, "orbisculp-server\nmessages=hmac-sha256\n" + S + "\n" + C)
// A server whose check fails sends {"auth":"refused","reason":...} naming what the client lacks
// (the secret's proof, message authentication: a client of an older protocol) or why it is
// turned away (too many connections), and closes the connection; a client whose check of Q
// fails, or whose server does not offer "messages", disconnects. The two labels keep one side's
// answer from serving as the other's, and naming "messages" in them keeps a relay from removing
// it. A server without a secret sends {"auth":"none"} and listens on loopback addresses only; a
// client without a secret accepts only that, and a client with one refuses it (a server that
// cannot prove the secret is not trusted).
//
// Messages. After a handshake with a secret, every line in either direction is
//   {"seq":N,"msg":M,"mac":"H"}
// where M is the message (one compact JSON value), N its sequence number in its direction (0 for
// the first message after the handshake, then 1, 2...; decimal, no leading zero) and H the hex
// HMAC-SHA256, under the key of that direction, of every byte of the line before ,"mac":. The
// keys are HKDF-SHA256 of the secret, with S and C (as bytes) for salt and the info texts
// "orbisculp message key\nclient to server" and "orbisculp message key\nserver to client", 32
// bytes each. A line whose MAC fails or whose number is not the next one (a message changed,
// dropped, reordered, replayed or sent back) is dropped and the connection closed, with a log
// line; no message of a connection is handed on before its line passed. Without a secret the
// messages are plain JSON lines.
//
// Connections that have not finished their handshake are held by the server's accept loop in a
// pool of their own, bounded in all and per peer address: they never take a slot of an
// authenticated session, and when the pool is full the oldest handshake of the address holding
// the most is closed for the newcomer, so a flood of idle sockets cannot keep an honest peer out.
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
    // Authenticated sessions a server keeps at once; a peer beyond them is refused at the end
    // of its handshake ("too many connections").
    int maxSessions = 256;
    // Connections a server holds in their handshake at once, in all and from one peer address.
    // Past a bound the oldest handshake of the busiest address is closed for the newcomer, so an
    // honest peer on another address always gets in, and one on a flooding address has the
    // time of that address's next maxPendingPerAddress connections to answer its challenge
    // (a fraction of a millisecond is enough on a local network).
    int maxPendingHandshakes = 256;
    int maxPendingPerAddress = 32;

    // Empty when every field is usable; otherwise the first bad field and why.
    std::string check() const;
};

// The secret the operator set: the contents of the file named by ORB_NETWORK_SECRET_FILE (one
// trailing line end dropped), else the value of ORB_NETWORK_SECRET, else empty (no secret:
// servers listen on loopback only). Fails: std::runtime_error when the named file cannot be read
// or is empty.
std::string loadNetworkSecret();

}  // namespace orb
