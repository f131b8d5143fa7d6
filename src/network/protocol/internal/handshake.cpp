#include "network/protocol/internal/handshake.h"

#include "network/protocol/internal/json_codec.h"
#include "network/protocol/internal/socket_io.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <optional>
#include <stdexcept>

namespace orb::internal {

namespace {

constexpr size_t kNonceBytes = 32;
// Handshake lines are a few hundred bytes; anything longer is not a handshake.
constexpr size_t kMaxHandshakeLine = 1024;
constexpr const char* kClientLabel = "orbisculp-client\n";
constexpr const char* kServerLabel = "orbisculp-server\n";

std::string toHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

std::optional<std::string> randomNonce() {
    unsigned char bytes[kNonceBytes];
    if (RAND_bytes(bytes, static_cast<int>(kNonceBytes)) != 1) {
        return std::nullopt;
    }
    return toHex(bytes, kNonceBytes);
}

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

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool sendLine(int fd, const Json::Value& v) {
    return sendAll(fd, writeJsonLine(v));
}

// Reads one handshake line as a JSON object before the deadline.
bool readObject(int fd, LineBuffer& buffer, TransportClock::time_point deadline, Json::Value& out,
                std::string& error) {
    std::string line;
    for (;;) {
        switch (buffer.takeLine(line)) {
            case LineStatus::line: {
                std::string errors;
                if (line.size() > kMaxHandshakeLine || !parseJsonLine(line, out, errors) ||
                    !out.isObject()) {
                    error = "malformed handshake";
                    return false;
                }
                return true;
            }
            case LineStatus::tooLong:
                error = "malformed handshake";
                return false;
            case LineStatus::none:
                break;
        }
        if (buffer.pending() > kMaxHandshakeLine) {
            error = "malformed handshake";
            return false;
        }
        const WaitResult w = waitReadable(fd, millisecondsLeft(deadline));
        if (w == WaitResult::timeout) {
            error = "handshake timed out";
            return false;
        }
        char chunk[1024];
        const ssize_t n = w == WaitResult::ready ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0) {
            error = "connection closed during the handshake";
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::string proof(const std::string& secret, const char* label, const std::string& serverNonce,
                  const std::string& clientNonce) {
    return hmacSha256Hex(secret, std::string(label) + serverNonce + "\n" + clientNonce);
}

}  // namespace

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
             &size) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    const std::string hex = toHex(mac, size);
    OPENSSL_cleanse(mac, sizeof mac);
    return hex;
}

bool serverHandshake(int fd, LineBuffer& buffer, const std::string& secret, int timeoutMs,
                     std::string& error) {
    const auto deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    Json::Value hello(Json::objectValue);
    if (secret.empty()) {
        hello["auth"] = "none";
        if (!sendLine(fd, hello)) {
            error = "connection closed during the handshake";
            return false;
        }
        return true;
    }
    const std::optional<std::string> serverNonce = randomNonce();
    if (!serverNonce) {
        error = "no random challenge available";
        return false;
    }
    hello["auth"] = "hmac-sha256";
    hello["challenge"] = *serverNonce;
    if (!sendLine(fd, hello)) {
        error = "connection closed during the handshake";
        return false;
    }
    Json::Value answer;
    if (!readObject(fd, buffer, deadline, answer, error)) {
        return false;
    }
    const Json::Value& clientNonce = answer["challenge"];
    const Json::Value& response = answer["response"];
    if (!isNonce(clientNonce) || !response.isString() ||
        !sameText(response.asString(),
                  proof(secret, kClientLabel, *serverNonce, clientNonce.asString()))) {
        Json::Value refused(Json::objectValue);
        refused["auth"] = "refused";
        (void)sendLine(fd, refused);  // a courtesy: the connection closes either way
        error = "the peer did not prove the shared secret";
        return false;
    }
    Json::Value ok(Json::objectValue);
    ok["auth"] = "ok";
    ok["response"] = proof(secret, kServerLabel, *serverNonce, clientNonce.asString());
    if (!sendLine(fd, ok)) {
        error = "connection closed during the handshake";
        return false;
    }
    return true;
}

bool clientHandshake(int fd, LineBuffer& buffer, const std::string& secret, int timeoutMs,
                     std::string& error) {
    const auto deadline = TransportClock::now() + std::chrono::milliseconds(timeoutMs);
    Json::Value hello;
    if (!readObject(fd, buffer, deadline, hello, error)) {
        return false;
    }
    const Json::Value& kind = hello["auth"];
    if (kind == "none") {
        if (!secret.empty()) {
            error = "the server has no shared secret and cannot prove itself";
            return false;
        }
        return true;
    }
    if (kind != "hmac-sha256" || !isNonce(hello["challenge"])) {
        error = "malformed handshake";
        return false;
    }
    if (secret.empty()) {
        error = "the server asks for a shared secret and none is set";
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
    answer["response"] = proof(secret, kClientLabel, serverNonce, *clientNonce);
    if (!sendLine(fd, answer)) {
        error = "connection closed during the handshake";
        return false;
    }
    Json::Value reply;
    if (!readObject(fd, buffer, deadline, reply, error)) {
        if (error == "connection closed during the handshake") {
            error = "the server refused the shared secret";
        }
        return false;
    }
    if (reply["auth"] == "refused") {
        error = "the server refused the shared secret";
        return false;
    }
    const Json::Value& response = reply["response"];
    if (reply["auth"] != "ok" || !response.isString() ||
        !sameText(response.asString(), proof(secret, kServerLabel, serverNonce, *clientNonce))) {
        error = "the server did not prove the shared secret";
        return false;
    }
    return true;
}

}  // namespace orb::internal
