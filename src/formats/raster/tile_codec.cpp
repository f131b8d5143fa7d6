#include "formats/raster/internal/tile_codec.h"

#include <zlib.h>

#include <algorithm>

namespace orb::internal {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
// Once the next code would be 4094 the table is cleared, as TIFF writers do, so that readers
// that add their lagging entry never step past 4095.
constexpr int kTableFull = (1 << kMaxBits) - 2;
// Open-addressed table of (prefix code, byte) -> code, entries packed as key << 12 | code in one
// word so a probe touches one cache line; twice the largest entry count keeps probes short.
constexpr size_t kHashBits = 13;
constexpr size_t kHashSize = size_t{1} << kHashBits;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// Codes are gathered MSB first in a 64-bit word and stored a byte at a time once 8 are ready;
// the output has room reserved for the worst case, so no store checks capacity.
struct BitWriter {
    unsigned char* out;
    uint64_t accumulator = 0;
    int pending = 0;
    inline void put(uint32_t code, int bits) {
        accumulator = (accumulator << bits) | code;
        pending += bits;
        while (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<unsigned char>(accumulator >> pending);
        }
    }
    inline void flush() {
        if (pending > 0) {
            *out++ = static_cast<unsigned char>(accumulator << (8 - pending));
            pending = 0;
        }
    }
};

inline size_t slotOf(uint32_t key) {
    return (key * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

void encodeTiffLzw(const unsigned char* data, size_t size, std::vector<unsigned char>& out) {
    // Every code is at most 12 bits for at least one byte of input, plus the clear codes (one
    // per 3836 codes at least) and the first clear and the end code.
    out.resize(size + size / 2 + size / 1024 + 16);
    BitWriter bits{out.data()};
    int width = kMinBits;
    bits.put(kClearCode, width);
    if (size == 0) {
        bits.put(kEndCode, width);
        bits.flush();
        out.resize(static_cast<size_t>(bits.out - out.data()));
        return;
    }
    std::vector<uint32_t> table(kHashSize, kEmpty);
    int next = kFirstCode;
    // Codes widen when the next entry no longer fits: the reader learns each entry one code
    // later ("early change").
    int widenAt = (1 << width) - 1;
    uint32_t prefix = data[0];
    for (size_t i = 1; i < size; ++i) {
        const uint32_t key = (prefix << 8) | data[i];
        size_t slot = slotOf(key);
        uint32_t entry;
        while ((entry = table[slot]) != kEmpty && (entry >> 12) != key) {
            slot = (slot + 1) & (kHashSize - 1);
        }
        if (entry != kEmpty) {
            prefix = entry & 0xFFFu;
            continue;
        }
        bits.put(prefix, width);
        if (next == kTableFull) {
            bits.put(kClearCode, width);
            std::fill(table.begin(), table.end(), kEmpty);
            next = kFirstCode;
            width = kMinBits;
            widenAt = (1 << width) - 1;
        } else {
            table[slot] = (key << 12) | static_cast<uint32_t>(next++);
            if (next > widenAt && width < kMaxBits) {
                ++width;
                widenAt = (1 << width) - 1;
            }
        }
        prefix = data[i];
    }
    bits.put(prefix, width);
    // The reader adds an entry for that last code too, and may widen before the end code.
    if (next != kTableFull && next + 1 > widenAt && width < kMaxBits) {
        ++width;
    }
    bits.put(kEndCode, width);
    bits.flush();
    out.resize(static_cast<size_t>(bits.out - out.data()));
}

bool encodeTiffDeflate(const unsigned char* data, size_t size, std::vector<unsigned char>& out) {
    uLongf length = compressBound(static_cast<uLong>(size));
    out.resize(length);
    if (compress2(out.data(), &length, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        return false;
    }
    out.resize(length);
    return true;
}

}  // namespace orb::internal
