/*
 * Wraps each message in a line with a sequence number and a MAC, and checks and unwraps such lines
 * at the other end. The constructor derives one key per direction from the secret and both
 * challenges, so one side's send key is the other's receive key. seal() numbers the lines and
 * open() takes only the next number, so lines must arrive in the order they were sealed, without
 * gaps. While disabled, both pass messages through, and seal() just adds the line break.
 */
#include "network/protocol/internal/message_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace orb::internal {

namespace {

// The wire form of an authenticated message: PREFIX + sequence + MIDDLE + message + SUFFIX +
// 64 hex digits + END. The MAC covers every byte before SUFFIX.
constexpr std::string_view kPrefix = "{\"seq\":";
constexpr std::string_view kMiddle = ",\"msg\":";
constexpr std::string_view kSuffix = ",\"mac\":\"";
constexpr std::string_view kEnd = "\"}";
constexpr size_t kMacDigits = 64;
// Digits of the largest 64-bit number.
constexpr size_t kMaxSequenceDigits = 20;
// The key derivation's labels, one per direction.
constexpr const char* kClientToServer = "orbisculp message key\nclient to server";
// The labels must differ: with one key for both directions, a line sent back to its sender would
// pass the MAC check there.
constexpr const char* kServerToClient = "orbisculp message key\nserver to client";

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes of a lower-case hex text; empty for anything else.
std::string fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        return {};
    }
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return {};
        }
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// The explicit size keeps zero bytes, at which a plain C string would end.
std::string keyText(const std::array<unsigned char, MessageAuth::kKeyBytes>& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// Reads the decimal sequence number at the front of `text` (no sign, no leading zero but for 0
// itself, within 64 bits); the digits taken in `digits`.
bool readSequence(std::string_view text, std::uint64_t& value, size_t& digits) {
    value = 0;
    digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        if (digits == kMaxSequenceDigits) {
            return false;
        }
        const std::uint64_t d = static_cast<std::uint64_t>(text[digits] - '0');
        // Tested before multiplying, as the product would wrap silently. For 18446744073709551615,
        // the value before the last digit is 1844674407370955161, exactly the bound for a 5, and
        // passes; a final 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - d) / 10) {
            return false;
        }
        value = value * 10 + d;
        ++digits;
    }
    return digits > 0 && (digits == 1 || text[0] != '0');
}

}  // namespace

// CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not tell how much of
// a MAC was right. It needs equal lengths, hence the size test first.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hkdfSha256(const std::string& key, const std::string& salt, const std::string& info,
                       size_t length) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    std::string out(length, '\0');
    size_t outLength = length;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
    const auto* i = reinterpret_cast<const unsigned char*>(info.data());
    // OpenSSL reports failure as 0 or a negative number, hence the comparisons with <= 0. The
    // order is fixed: initialise, set the digest and inputs, then derive.
    if (!ctx || key.empty() || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), s, static_cast<int>(salt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), k, static_cast<int>(key.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), i, static_cast<int>(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength) <= 0 ||
        outLength != length) {
        OPENSSL_cleanse(out.data(), out.size());
        throw std::runtime_error("HKDF-SHA256 failed");
    }
    return out;
}

MessageAuth::MessageAuth(Side side, const std::string& secret, const std::string& serverChallenge,
                         const std::string& clientChallenge)
    : enabled_(true) {
    // Two challenges of 64 digits give a salt of 64 bytes, the server's half first. Were the sides
    // to order them differently, their keys would differ and every MAC would fail.
    const std::string salt = fromHex(serverChallenge) + fromHex(clientChallenge);
    std::string toServer = hkdfSha256(secret, salt, kClientToServer, kKeyBytes);
    std::string toClient = hkdfSha256(secret, salt, kServerToClient, kKeyBytes);
    const std::string& send = side == Side::client ? toServer : toClient;
    const std::string& receive = side == Side::client ? toClient : toServer;
    // hkdfSha256 returns exactly the length asked for or throws, so these copies fill the arrays
    // without overrunning them.
    std::copy(send.begin(), send.end(), sendKey_.begin());
    std::copy(receive.begin(), receive.end(), receiveKey_.begin());
    // A string's destructor frees its memory without clearing it, so the key copies are wiped by
    // hand.
    OPENSSL_cleanse(toServer.data(), toServer.size());
    OPENSSL_cleanse(toClient.data(), toClient.size());
}

MessageAuth::MessageAuth(MessageAuth&& other) noexcept {
    *this = std::move(other);
}

MessageAuth& MessageAuth::operator=(MessageAuth&& other) noexcept {
    // Without this test, a self-move would wipe the keys it is about to copy.
    if (this != &other) {
        cleanse();
        enabled_ = other.enabled_;
        sendKey_ = other.sendKey_;
        receiveKey_ = other.receiveKey_;
        sendSequence_ = other.sendSequence_;
        receiveSequence_ = other.receiveSequence_;
        // The arrays were copied, so the source is wiped and disabled; two objects with the same
        // key and counters would give one number to different messages.
        other.cleanse();
    }
    return *this;
}

MessageAuth::~MessageAuth() {
    cleanse();
}

// OPENSSL_cleanse is used because an optimiser may drop a plain memset on memory that is about to
// be released.
void MessageAuth::cleanse() {
    OPENSSL_cleanse(sendKey_.data(), sendKey_.size());
    OPENSSL_cleanse(receiveKey_.data(), receiveKey_.size());
    enabled_ = false;
    sendSequence_ = 0;
    receiveSequence_ = 0;
}

std::string MessageAuth::seal(const std::string& message) {
    if (!enabled_) {
        return message + "\n";
    }
    std::string line;
    // The wrapping needs at most 7 + 20 + 7 + 8 + 64 + 2 + 1 = 109 bytes, so the line is built
    // without growing again.
    line.reserve(message.size() + 128);
    line.append(kPrefix).append(std::to_string(sendSequence_)).append(kMiddle).append(message);
    // Taken while the line ends with the message: open() computes its MAC over the same bytes,
    // from the opening brace up to the suffix.
    const std::string mac = hmacSha256Hex(keyText(sendKey_), line);
    line.append(kSuffix).append(mac).append(kEnd).append("\n");
    ++sendSequence_;
    return line;
}

// Takes back the number of the last sealed line, so the next one gets it again. This fits only a
// line that never reached the peer; after a delivered one, the peer would refuse the reused
// number.
void MessageAuth::unseal() {
    if (enabled_ && sendSequence_ > 0) {
        --sendSequence_;
    }
}

bool MessageAuth::open(const std::string& line, std::string& message, std::string& error) {
    if (!enabled_) {
        message = line;
        return true;
    }
    constexpr size_t kTail = kSuffix.size() + kMacDigits + kEnd.size();
    const std::string_view text(line);
    // The length test comes first, since the offsets below would wrap around on a shorter text.
    // The least is 7 + 1 + 7 + 74 = 89 bytes, with one digit and an empty message.
    if (text.size() < kPrefix.size() + 1 + kMiddle.size() + kTail ||
        text.substr(0, kPrefix.size()) != kPrefix ||
        text.substr(text.size() - kTail, kSuffix.size()) != kSuffix ||
        text.substr(text.size() - kEnd.size()) != kEnd) {
        error = "not an authenticated message";
        return false;
    }
    const size_t covered = text.size() - kTail;
    const std::string mac(text.substr(covered + kSuffix.size(), kMacDigits));
    // The MAC is checked before anything else of the line is believed.
    if (!sameText(mac, hmacSha256Hex(keyText(receiveKey_), line.substr(0, covered)))) {
        error = "message authentication failed";
        return false;
    }
    std::uint64_t sequence = 0;
    size_t digits = 0;
    const std::string_view rest = text.substr(kPrefix.size(), covered - kPrefix.size());
    // The place of the middle part depends on the number of digits, so it can be checked only
    // after the number is read.
    if (!readSequence(rest, sequence, digits) || rest.substr(digits, kMiddle.size()) != kMiddle) {
        error = "not an authenticated message";
        return false;
    }
    // Equality refuses repeated, skipped and reordered lines alike; the counter moves only when a
    // line is accepted.
    if (sequence != receiveSequence_) {
        error = "message out of sequence (expected " + std::to_string(receiveSequence_) + ", got " +
                std::to_string(sequence) + ")";
        return false;
    }
    ++receiveSequence_;
    message.assign(rest.substr(digits + kMiddle.size()));
    return true;
}

}  // namespace orb::internal
