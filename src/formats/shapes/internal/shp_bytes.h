/*
 * Packs and unpacks integers and doubles by shifting bytes, so the result does not depend on the
 * byte order of the host. The append functions add to the end of a caller's string; the readers
 * take a bare pointer and check no length, so the caller must first make sure that 2, 4 or 8 bytes
 * are there.
 */
#pragma once

// Byte order helpers of the Shapefile main file and index (big-endian header words, little-endian
// content) and the fixed sizes of the format, shared by its reader and writer.

#include <cstdint>
#include <cstring>
#include <string>

namespace orb::internal {

inline constexpr std::int32_t kShpFileCode = 9994;
inline constexpr std::int32_t kShpVersion = 1000;
// A word here is 16 bits, so 50 words times 2 gives the 100 bytes.
inline constexpr std::int64_t kShpHeaderWords = 50;  // 100 bytes

// Highest byte first: 9994 is 0x270A and goes out as 00 00 27 0A.
inline void appendBig32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

inline void appendLittle32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.append(b, 4);
}

inline void appendLittle16(std::string& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.append(b, 2);
}

inline void appendDouble(std::string& out, double v) {
    std::uint64_t bits = 0;
    // Copying the bits avoids an aliasing violation; the low half then goes first, so 1.0 ends in
    // F0 3F.
    std::memcpy(&bits, &v, 8);
    appendLittle32(out, static_cast<std::uint32_t>(bits));
    appendLittle32(out, static_cast<std::uint32_t>(bits >> 32));
}

inline std::uint32_t big32(const unsigned char* p) {
    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 as int would reach
    // the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline std::uint32_t little32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline std::uint16_t little16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline double littleDouble(const unsigned char* p) {
    const std::uint64_t bits = std::uint64_t{little32(p)} | (std::uint64_t{little32(p + 4)} << 32);
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace orb::internal
