/*
 * Wraps libcrypto's one-shot digest and HMAC calls; the hex forms run the raw forms and pass their
 * bytes through toHex. A raw form returns only after libcrypto reports success and exactly 32
 * bytes, and throws otherwise.
 */
#include "network/protocol/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace orb {

namespace {

constexpr std::size_t kDigestBytes = 32;

// A pointer libcrypto accepts for `text`, also when it is empty (some versions refuse a null
// key pointer).
const unsigned char* bytesOf(std::string_view text) {
    // Static, so the pointer stays valid after the return.
    static const unsigned char kEmpty = 0;
    return text.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string sha256Bytes(std::string_view data) {
    // Sized up front because EVP_Digest writes straight into the string's storage.
    std::string out(kDigestBytes, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytesOf(data), data.size(), reinterpret_cast<unsigned char*>(out.data()),
                   &length, EVP_sha256(), nullptr) != 1 ||
        length != kDigestBytes) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    const std::string bytes = sha256Bytes(data);
    return toHex(bytes.data(), bytes.size());
}

std::string hmacSha256Bytes(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), bytesOf(key), static_cast<int>(key.size()), bytesOf(message),
             message.size(), mac, &length) == nullptr ||
        length != kDigestBytes) {
        OPENSSL_cleanse(mac, sizeof mac);
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    std::string out(reinterpret_cast<const char*>(mac), length);
    // A plain memset of a buffer about to go out of scope may be optimised away; this call is not.
    OPENSSL_cleanse(mac, sizeof mac);
    return out;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    std::string bytes = hmacSha256Bytes(key, message);
    std::string hex = toHex(bytes.data(), bytes.size());
    // Needs a non-const string; the returned hex still carries the same MAC.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return hex;
}

std::string toHex(const void* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    // Unsigned, so that a byte above 127 cannot shift to a negative index.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 175 gives 10 and 15, "af"; 5 gives "05".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace orb
