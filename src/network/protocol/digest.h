#pragma once

// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), computed by OpenSSL's libcrypto: the proofs
// and message MACs of the network transport and the request signing of the web publishing
// uploads. Two output forms: 32 raw bytes, and 64 lower-case hexadecimal digits (leading zeros
// kept).
//
// Conventions: the key comes first and the message second, as in RFC 2104 and OpenSSL's HMAC; a
// key of any length is accepted (longer than the 64-byte block: hashed first), zero bytes and
// the empty key included, so a raw digest can be the next key of a chain. Bytes travel in
// std::string (any byte values).
//
// Threads: free functions without state; any thread. Fails: std::runtime_error when libcrypto
// refuses (it does not for these inputs); std::bad_alloc passes.

#include <cstddef>
#include <string>
#include <string_view>

namespace orb {

std::string sha256Bytes(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256Bytes(std::string_view key, std::string_view message);
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// Lower-case hex digits of `size` bytes.
std::string toHex(const void* data, std::size_t size);

}  // namespace orb
