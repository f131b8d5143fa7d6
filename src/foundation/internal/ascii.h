#pragma once

// ASCII character tests and case mapping, independent of the C locale: the C library's
// tolower/toupper would both need an unsigned char cast and could map bytes of UTF-8 sequences
// under a single-byte locale.

namespace orb::internal {

inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace orb::internal
