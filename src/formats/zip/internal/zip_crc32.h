#pragma once

#include <cstddef>
#include <cstdint>

namespace orb::internal {

// The CRC-32 of zip entries (the polynomial 0x04C11DB7, bit-reflected, pre- and post-inverted),
// continued from `crc` over `size` bytes at `data`: the same value as zlib's crc32_z(crc, data,
// size), so 0 starts a new checksum. Runs of 256 bytes and more are folded by carry-less
// multiplication where the processor has it (several times zlib's table speed: a stored entry is
// checked about as fast as it is read): on 512-bit registers with AVX-512 and VPCLMULQDQ, on
// 128-bit ones with PCLMULQDQ alone; elsewhere, and for the short remainder, zlib's own function
// runs. Threads: any; stateless.
std::uint32_t zipCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The ways zipCrc32 can go, each processor able to take a path able to take those before it.
enum class ZipCrc32Path { Plain, Fold128, Fold512 };

// The path zipCrc32 takes on this processor.
ZipCrc32Path zipCrc32Path();

// zipCrc32 by the given path; a path this processor cannot take gives zlib's plain one.
std::uint32_t zipCrc32By(ZipCrc32Path path, std::uint32_t crc, const unsigned char* data,
                         std::size_t size);

// zlib's crc32_z alone: the plain path, which zipCrc32 must equal for every input.
std::uint32_t zipCrc32Plain(std::uint32_t crc, const unsigned char* data, std::size_t size);

// Whether this processor takes one of zipCrc32's folding paths.
bool zipCrc32Folds();

}  // namespace orb::internal
