#pragma once

// Tile compression outside libtiff, so that the tiles of a region can be compressed on the
// worker pool and handed to libtiff as raw tiles in order (libtiff's own codecs run on the
// writer's thread only). The streams are the ones TIFF readers decode for compression codes 5
// (LZW, MSB-first codes of 9 to 12 bits with the early change, a clear code first and when the
// table fills, an end code last) and 8 (a zlib stream). They need not be byte for byte what
// libtiff would write: libtiff also clears the LZW table when the ratio drops, which we don't.
//
// Threads: stateless functions; the scratch they need is their own per call.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orb::internal {

// TIFF LZW of `size` bytes into `out` (replaced). Incompressible input grows by at most 3/2.
void encodeTiffLzw(const unsigned char* data, size_t size, std::vector<unsigned char>& out);

// A zlib stream (TIFF's deflate) at zlib's default level. Fails: false when zlib refuses
// (memory), `out` is then unspecified.
[[nodiscard]] bool encodeTiffDeflate(const unsigned char* data, size_t size,
                                     std::vector<unsigned char>& out);

}  // namespace orb::internal
