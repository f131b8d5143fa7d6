#pragma once

// Little-endian fields and arrays of the tiled model's binary files. Arrays are read in bounded
// pieces, so what a reader holds never runs ahead of the bytes that arrived: a count that a
// damaged file states costs at most one piece beyond the bytes present.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>
#include <vector>

namespace orb::internal {

static_assert(std::endian::native == std::endian::little, "the file layouts are little-endian");

template <class T>
void putLe(std::uint8_t* at, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof value);
}

template <class T>
T getLe(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The size of a stream opened for reading, which is left at its start; what a stated count is
// checked against before anything is allocated for it. Fails: false when it cannot be measured.
inline bool streamBytes(std::istream& in, std::uint64_t& bytes) {
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(end);
    return true;
}

// Reads exactly `n` bytes. Fails: false when the stream ends or fails first.
inline bool readBytes(std::istream& in, void* to, std::size_t n) {
    in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    return in.good() || (in.eof() && static_cast<std::size_t>(in.gcount()) == n && !in.bad());
}

// Elements of one piece of an array read.
inline constexpr std::uint64_t kArrayPieceBytes = std::uint64_t{1} << 20;

// Reads `count` elements into `out` (replaced), growing it one piece at a time.
// Fails: false when the stream ends first.
template <class T>
bool readArray(std::istream& in, std::uint64_t count, std::vector<T>& out) {
    out.clear();
    const std::uint64_t piece = kArrayPieceBytes / sizeof(T);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t n = std::min(piece, count - done);
        out.resize(static_cast<std::size_t>(done + n));
        if (!readBytes(in, out.data() + done, static_cast<std::size_t>(n * sizeof(T)))) {
            out.clear();
            return false;
        }
        done += n;
    }
    return true;
}

// Skips `n` bytes by reading them. Fails: false when the stream ends first.
inline bool skipBytes(std::istream& in, std::uint64_t n) {
    char buffer[4096];
    while (n > 0) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buffer));
        if (!readBytes(in, buffer, step)) {
            return false;
        }
        n -= step;
    }
    return true;
}

template <class T>
void writeArray(std::ostream& out, const std::vector<T>& values) {
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(T)));
}

}  // namespace orb::internal
