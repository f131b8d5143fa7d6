#pragma once

// Places along the three-dimensional Z-order (Morton) curve: the bits of three cell coordinates
// interleaved, so that cells near each other in space mostly sit near each other along the curve.
//
// Threads: pure functions, safe on any thread. Fails: never.

#include <cstdint>

namespace orb {

// The low 21 bits of v spread out so that bit l lands at bit 3l; higher bits are dropped.
constexpr std::uint64_t spreadBits21(std::uint64_t v) {
    v &= 0x1FFFFFu;
    v = (v | v << 32) & 0x1F00000000FFFFull;
    v = (v | v << 16) & 0x1F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// The inverse of spreadBits21: every third bit from bit 0, gathered into the low 21 bits.
constexpr std::uint64_t compactBits21(std::uint64_t v) {
    v &= 0x1249249249249249ull;
    v = (v | v >> 2) & 0x10C30C30C30C30C3ull;
    v = (v | v >> 4) & 0x100F00F00F00F00Full;
    v = (v | v >> 8) & 0x1F0000FF0000FFull;
    v = (v | v >> 16) & 0x1F00000000FFFFull;
    v = (v | v >> 32) & 0x1FFFFFu;
    return v;
}

// The place of cell (x, y, z) along the curve, each coordinate below 2^21: x in bits 0, 3, 6 …,
// y in bits 1, 4, 7 …, z in bits 2, 5, 8 ….
constexpr std::uint64_t zOrder(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    return spreadBits21(x) | spreadBits21(y) << 1 | spreadBits21(z) << 2;
}

}  // namespace orb
