/*
 * Runs the opening exchange of a connection, in which the server speaks first. Its hello carries a
 * challenge, the client answers with a challenge of its own and a proof over both, and the server
 * replies with its proof under another label. ServerHandshake holds the server's steps without
 * touching a socket; serverHandshake drives them over a descriptor, while clientHandshake performs
 * its side directly. One deadline spans all reads of a handshake, and keys are derived only after
 * the peer's proof has matched.
 */
#include "network/protocol/internal/handshake.h"

#include "foundation/utf8.h"
#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/socket_io.h"

#include <openssl/rand.h>
#include <sys/socket.h>

#include <optional>

namespace orb::internal {

namespace {

// Travels as 64 hex digits, the one length isNonce accepts.
constexpr size_t kNonceBytes = 32;
// Most of a refusal's reason that a client prints.
constexpr size_t kMaxReasonBytes = 200;
// The proofs name the message authentication both sides agreed to, so that a relay that removes
// or changes "messages" in a line makes the proof fail; the two labels keep one side's proof from
// serving as the other's.
constexpr const char* kClientLabel = "orbisculp-client\nmessages=hmac-sha256\n";
constexpr const char* kServerLabel = "orbisculp-server\nmessages=hmac-sha256\n";
// Also a marker: clientHandshake compares its error with this text to tell a closed connection
// from a timeout or a malformed line.
constexpr const char* kClosed = "connection closed during the handshake";
constexpr const char* kMalformed = "malformed handshake";

std::optional<std::string> randomNonce() {
    unsigned char bytes[kNonceBytes];
    // RAND_bytes returns 1 only on success; with any other result the buffer is not used, so the
    // handshake fails instead of going on with a guessable challenge.
    if (RAND_bytes(bytes, static_cast<int>(kNonceBytes)) != 1) {
        return std::nullopt;
    }
    return toHex(bytes, kNonceBytes);
}

// Accepts lower-case hex only. MessageAuth decodes the same text with fromHex, which gives nothing
// for other input, and a line break inside it would blur the fields of the proof.
bool isNonce(const Json::Value& v) {
    if (!v.isString() || v.asString().size() != 2 * kNonceBytes) {
        return false;
    }
    for (char c : v.asString()) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool sendLine(int fd, const Json::Value& v) {
    return sendAll(fd, writeJsonLine(v));
}

// One handshake line as a JSON object; false for anything else.
bool parseObject(const std::string& line, Json::Value& out) {
    // The parser's messages are dropped, as callers report a fixed text. The length is tested
    // first, so nothing above 1024 bytes is parsed.
    std::string errors;
    return line.size() <= kMaxHandshakeLine && parseJsonLine(line, out, errors) && out.isObject();
}

// Reads one handshake line (without its LF) before the deadline.
bool readLine(int fd, LineBuffer& buffer, TransportClock::time_point deadline, std::string& line,
              std::string& error) {
    // Looks in the buffer before receiving, because an earlier read may already have brought the
    // whole line; waiting first could then time out with the line in hand.
    for (;;) {
        switch (buffer.takeLine(line)) {
            case LineStatus::line:
                return true;
            case LineStatus::tooLong:
                error = kMalformed;
                return false;
            case LineStatus::none:
                break;
        }
        // The buffer's own limit is the caller's choice and can be larger than a handshake line,
        // so the unfinished part is bounded here.
        if (buffer.pending() > kMaxHandshakeLine) {
            error = kMalformed;
            return false;
        }
        // The remaining time is computed anew each round, so a peer that sends a few bytes at a
        // time cannot stretch the deadline.
        const WaitResult w = waitReadable(fd, millisecondsLeft(deadline));
        if (w == WaitResult::timeout) {
            error = "handshake timed out";
            return false;
        }
        char chunk[1024];
        // A wait that failed becomes -1 and shares the path of a receive error and of 0, the
        // peer's orderly close.
        const ssize_t n = w == WaitResult::ready ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0) {
            error = kClosed;
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Reads one handshake line as a JSON object before the deadline.
bool readObject(int fd, LineBuffer& buffer, TransportClock::time_point deadline, Json::Value& out,
                std::string& error) {
    std::string line;
    if (!readLine(fd, buffer, deadline, line, error)) {
        return false;
    }
    if (!parseObject(line, out)) {
        error = kMalformed;
        return false;
    }
    return true;
}

// The label ends in a line break and the challenges are hex, so the fields cannot run into each
// other. Both sides must pass the server's challenge first, or their results differ.
std::string proof(const std::string& secret, const char* label, const std::string& serverNonce,
                  const std::string& clientNonce) {
    return hmacSha256Hex(secret, std::string(label) + serverNonce + "\n" + clientNonce);
}

// A peer's reason as a printable line of bounded length.
std::string printableReason(const Json::Value& reason) {
    if (!reason.isString() || reason.asString().empty()) {
        return "no reason given";
    }
    std::string text = utf8::truncated(reason.asString(), kMaxReasonBytes);
    // Replaces only ASCII control characters, byte for byte: a line break cannot split the printed
    // message, and the bytes of multi-byte UTF-8 characters stay as they are.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

std::string ServerHandshake::refusal(const std::string& reason) {
    Json::Value refused(Json::objectValue);
    refused["auth"] = "refused";
    refused["reason"] = reason;
    return writeJsonLine(refused);
}

std::string ServerHandshake::hello() {
    Json::Value hello(Json::objectValue);
    // With nothing to prove, the handshake ends here: auth_ is left as constructed and answer()
    // would refuse any line.
    if (secret_.empty()) {
        hello["auth"] = "none";
        accepted_ = true;
        return writeJsonLine(hello);
    }
    const std::optional<std::string> nonce = randomNonce();
    if (!nonce) {
        return {};
    }
    // Kept because answer() computes both proofs and the keys from it; while it is empty, answer()
    // refuses, so hello() has to come first.
    challenge_ = *nonce;
    hello["auth"] = "hmac-sha256";
    hello["challenge"] = challenge_;
    hello["messages"] = kMessageAuthName;
    return writeJsonLine(hello);
}

std::string ServerHandshake::answer(const std::string& line, std::string& error) {
    Json::Value answer;
    // The parse has to succeed before the lookups below: JsonCpp's operator[] by name does not
    // work on arrays or strings. A member missing from an object reads as null and fails its
    // comparison.
    if (secret_.empty() || challenge_.empty() || accepted_ || !parseObject(line, answer)) {
        error = kMalformed;
        return refusal(error);
    }
    if (answer["messages"] != kMessageAuthName) {
        // A client of an older protocol: it would send its messages unauthenticated.
        error = std::string("the client lacks message authentication (\"messages\":\"") +
                kMessageAuthName + "\")";
        return refusal(error);
    }
    const Json::Value& clientNonce = answer["challenge"];
    const Json::Value& response = answer["response"];
    // The type tests stand before asString(), which throws for arrays and objects.
    if (!isNonce(clientNonce) || !response.isString() ||
        !sameText(response.asString(),
                  proof(secret_, kClientLabel, challenge_, clientNonce.asString()))) {
        error = "the client did not prove the shared secret";
        return refusal(error);
    }
    // The server's challenge goes first on either side; only the Side argument differs, and it
    // decides which key sends and which receives.
    auth_ = MessageAuth(MessageAuth::Side::server, secret_, challenge_, clientNonce.asString());
    accepted_ = true;
    Json::Value ok(Json::objectValue);
    ok["auth"] = "ok";
    ok["response"] = proof(secret_, kServerLabel, challenge_, clientNonce.asString());
    return writeJsonLine(ok);
}

bool serverHandshake(int fd, LineBuffer& buffer, const std::string& secret, int timeoutMs,
                     std::string& error, MessageAuth& auth) {
    const auto deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    ServerHandshake handshake(secret);
    const std::string hello = handshake.hello();
    if (hello.empty()) {
        error = "no random challenge available";
        return false;
    }
    if (!sendAll(fd, hello)) {
        error = kClosed;
        return false;
    }
    // Accepted already means that there is no secret. The client then sends no answer, and reading
    // one would block until the deadline or swallow its first message.
    if (!handshake.accepted()) {
        std::string line;
        if (!readLine(fd, buffer, deadline, line, error)) {
            return false;
        }
        // A refusal is sent as a courtesy: the connection closes either way.
        const std::string reply = handshake.answer(line, error);
        // The outcome of the send is examined only after accepted(), so a refusal that could not
        // be delivered still leaves its reason in error.
        const bool sent = sendAll(fd, reply);
        if (!handshake.accepted()) {
            return false;
        }
        if (!sent) {
            error = kClosed;
            return false;
        }
    }
    auth = handshake.takeAuth();
    return true;
}

bool clientHandshake(int fd, LineBuffer& buffer, const std::string& secret, int timeoutMs,
                     std::string& error, MessageAuth& auth) {
    const auto deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    // Drops keys from earlier use first, so a failure further down or a server without a secret
    // cannot leave them in place.
    auth = MessageAuth();
    Json::Value hello;
    if (!readObject(fd, buffer, deadline, hello, error)) {
        return false;
    }
    const Json::Value& kind = hello["auth"];
    if (kind == "none") {
        // A client that has a secret insists on the proof; going on here would mean talking
        // unauthenticated to a server that has shown nothing.
        if (!secret.empty()) {
            error = "the server has no shared secret and cannot prove itself";
            return false;
        }
        return true;
    }
    if (kind == "refused") {
        error = "the server refused the connection: " + printableReason(hello["reason"]);
        return false;
    }
    if (kind != "hmac-sha256" || !isNonce(hello["challenge"])) {
        error = kMalformed;
        return false;
    }
    if (secret.empty()) {
        error = "the server asks for a shared secret and none is set";
        return false;
    }
    if (hello["messages"] != kMessageAuthName) {
        // A server of an older protocol: its messages would come unauthenticated.
        error = std::string("the server lacks message authentication (\"messages\":\"") +
                kMessageAuthName + "\")";
        return false;
    }
    const std::string serverNonce = hello["challenge"].asString();
    const std::optional<std::string> clientNonce = randomNonce();
    if (!clientNonce) {
        error = "no random challenge available";
        return false;
    }
    Json::Value answer(Json::objectValue);
    answer["challenge"] = *clientNonce;
    answer["messages"] = kMessageAuthName;
    answer["response"] = proof(secret, kClientLabel, serverNonce, *clientNonce);
    if (!sendLine(fd, answer)) {
        error = kClosed;
        return false;
    }
    Json::Value reply;
    if (!readObject(fd, buffer, deadline, reply, error)) {
        // Only the closed connection is reworded; a timeout or a malformed line keeps the text
        // from readObject.
        if (error == kClosed) {
            error = "the server closed the connection during the handshake";
        }
        return false;
    }
    // Tested before the proof, since a refusal carries none and its reason would be hidden behind
    // the message below.
    if (reply["auth"] == "refused") {
        error = "the server refused the connection: " + printableReason(reply["reason"]);
        return false;
    }
    const Json::Value& response = reply["response"];
    // An "ok" alone proves nothing. The response must match under the server's label, so sending
    // the client's own proof back fails too.
    if (reply["auth"] != "ok" || !response.isString() ||
        !sameText(response.asString(), proof(secret, kServerLabel, serverNonce, *clientNonce))) {
        error = "the server did not prove the shared secret";
        return false;
    }
    auth = MessageAuth(MessageAuth::Side::client, secret, serverNonce, *clientNonce);
    return true;
}

}  // namespace orb::internal
