/*
 * Wraps libcrypto's one-shot SHA-256 and HMAC calls: the raw functions let it write into a 32-byte
 * array sized beforehand, and the hex functions encode their result.
 */
#include "commands/publish/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace orb {

QByteArray sha256Bytes(const QByteArray& data) {
    QByteArray out(32, '\0');
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and reports the written size apart, so both are tested
    // before the bytes are handed out.
    if (EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char*>(out.data()), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

QByteArray sha256Hex(const QByteArray& data) {
    return sha256Bytes(data).toHex();
}

QByteArray hmacSha256Bytes(const QByteArray& message, const QByteArray& key) {
    QByteArray out(32, '\0');
    unsigned int length = 0;
    // HMAC with a null key pointer is refused by some libcrypto versions: an empty key is
    // passed as a pointer to an empty buffer.
    static const unsigned char kEmpty = 0;
    const void* keyData = key.isEmpty() ? static_cast<const void*>(&kEmpty)
                                        : static_cast<const void*>(key.constData());
    // Unlike EVP_Digest, HMAC signals failure with a null pointer. An empty key goes in with
    // length 0, so the placeholder byte behind its pointer does not enter the MAC.
    if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.constData()),
             static_cast<std::size_t>(message.size()), reinterpret_cast<unsigned char*>(out.data()),
             &length) == nullptr ||
        length != 32) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return out;
}

QByteArray hmacSha256Hex(const QByteArray& message, const QByteArray& key) {
    return hmacSha256Bytes(message, key).toHex();
}

}  // namespace orb
