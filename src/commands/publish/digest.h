#pragma once

// SHA-256 and HMAC-SHA256 for request signing (the storage upload's AWS Signature Version 4),
// computed by OpenSSL's libcrypto. Two output forms: 32 raw bytes, and 64 lower-case hexadecimal
// characters (leading zeros kept).
//
// Conventions: the message comes first and the key second in the HMAC functions; a key of any
// length is accepted (longer than a block: hashed first, as RFC 2104 says), zero bytes included,
// so a raw digest can be the next key of a chain.
//
// Threads: free functions without state; any thread. Fails: std::runtime_error when libcrypto
// refuses (it does not for these inputs); std::bad_alloc passes.

#include <QByteArray>

namespace orb {

QByteArray sha256Bytes(const QByteArray& data);
QByteArray sha256Hex(const QByteArray& data);
QByteArray hmacSha256Bytes(const QByteArray& message, const QByteArray& key);
QByteArray hmacSha256Hex(const QByteArray& message, const QByteArray& key);

}  // namespace orb
