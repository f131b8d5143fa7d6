#pragma once

// Fields of the binary state streams that carry renderers and builders between the nodes of a
// distributed build: numbers in the machine's (little-endian) order, texts as a 32-bit byte count
// and the bytes. Every count read is checked against the bytes the stream still holds, and a text
// also against a cap, before anything is sized from it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "crs/coordinate_system.h"

namespace orb::internal {

// A WKT text longer than this is no coordinate system; refused before anything is allocated
// even when the stream cannot tell how many bytes it holds.
inline constexpr std::uint32_t kMaxStateText = 16u << 20;

template <class T>
void putField(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
[[nodiscard]] bool getField(std::istream& in, T& value) {
    in.read(reinterpret_cast<char*>(&value), sizeof(T));
    return static_cast<bool>(in);
}

// Bytes left between the read position and the end; the largest count when the stream cannot
// tell (then reads fail at its end instead).
inline std::uint64_t streamBytesLeft(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return std::numeric_limits<std::uint64_t>::max();
    }
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || end < here) {
        return 0;
    }
    return static_cast<std::uint64_t>(end - here);
}

// Reads a count of items of `itemBytes` each, refused when the stream holds fewer bytes.
[[nodiscard]] inline bool getFieldCount(std::istream& in, std::uint32_t& count,
                                        std::uint64_t itemBytes) {
    return getField(in, count) &&
           static_cast<std::uint64_t>(count) <= streamBytesLeft(in) / itemBytes;
}

inline void putFieldText(std::ostream& out, const std::string& text) {
    putField(out, static_cast<std::uint32_t>(text.size()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A text field: its count is refused above the cap or beyond the bytes left, and the bytes are
// read piece by piece, so a stream that cannot tell its size reserves nothing it does not hold.
[[nodiscard]] inline bool getFieldText(std::istream& in, std::string& text) {
    std::uint32_t n = 0;
    if (!getField(in, n) || n > kMaxStateText || n > streamBytesLeft(in)) {
        return false;
    }
    text.clear();
    std::size_t left = n;
    char buffer[4096];
    while (left > 0) {
        const std::size_t piece = std::min(left, sizeof(buffer));
        in.read(buffer, static_cast<std::streamsize>(piece));
        if (!in) {
            return false;
        }
        text.append(buffer, piece);
        left -= piece;
    }
    return true;
}

// The WKT a system field carries: empty for an invalid system.
inline std::string fieldSystemText(const CoordinateSystem& crs) {
    return crs.isValid() ? crs.wkt() : std::string();
}

// A system field: a text replaces the member with the system it names; none leaves it. A text
// that names no system fails and leaves the member as it was.
[[nodiscard]] inline bool getFieldSystem(std::istream& in, CoordinateSystem& crs) {
    std::string text;
    if (!getFieldText(in, text)) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    CoordinateSystem parsed;
    if (!parsed.init(text)) {
        return false;
    }
    crs = parsed;
    return true;
}

}  // namespace orb::internal
