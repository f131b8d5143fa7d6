#pragma once

#include <cstddef>
#include <cstdint>

namespace orb::internal {

// The CRC-32 of zip entries (the polynomial 0x04C11DB7, bit-reflected, pre- and post-inverted),
// continued from `crc` over `size` bytes at `data`: the same value as zlib's crc32_z(crc, data,
// size), so 0 starts a new checksum. On processors with AVX-512 and VPCLMULQDQ, runs of 256 bytes
// and more are folded by carry-less multiplication (several times zlib's table speed: a stored
// entry is checked about as fast as it is read); elsewhere, and for the short remainder, zlib's
// own function runs. Threads: any; stateless.
std::uint32_t zipCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

// zlib's crc32_z alone: the plain path, which zipCrc32 must equal for every input.
std::uint32_t zipCrc32Plain(std::uint32_t crc, const unsigned char* data, std::size_t size);

// Whether this processor takes zipCrc32's folding path.
bool zipCrc32Folds();

}  // namespace orb::internal
