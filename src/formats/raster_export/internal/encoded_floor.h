#pragma once

// The least bytes the raster exports' compressed output can take: floors that no compression of
// any cells goes below, so that an export's plan is refused for the disk only when even its most
// compressible content could not fit, while what is written uncompressed is counted exactly.
//
// Each floor is the codec's own bound as our writers drive it, and lies below the best those
// writers reach on the program's most compressible content (one value everywhere, bands of
// no-data, a raster of no-data but a block): encoded_floor_test.cpp measures that content
// through the exporters themselves and finds every output above its floor and the best within
// ten times of it. Its figures for 1024 x 1024 cells (the best written / the floor, in bytes;
// a TIFF's 22 tiles of 256 x 256 with its reduced levels; an archive with its own documents):
// - TIFF LZW, heights or RGBA:   20123 / 17325 (1.16)   - TIFF deflate:      7543 / 5649 (1.34)
// - TIFF PackBits:               87743 / 86184 (1.02)   - TIFF JPEG, RGBA:  68173 / 21672 (3.15)
// - PNG:                          4314 / 4129 (1.04)    - JPEG:             17011 / 6144 (2.77)
// - XYZ tiles:                   10073 / 2964 (3.40)    - MBTiles:          36864 / 12402 (2.97)
// - World Wind tiles:             4613 / 1064 (4.34)    - KMZ, PNG tiles:    5826 / 1596 (3.65)
// - KMZ, JPEG tiles:             13744 / 1596 (8.61: each tile's tables, deflated, beside the
//   entry's 76 bytes)
// and an uncompressed TIFF 5506751 / 5505192, its directories aside.
//
// Threads: constants and stateless functions.

#include <cstdint>

namespace orb::internal {

// Deflate (zlib: PNG's image data, TIFF codes 8 and 32946, EXR's zip): one match covers at most
// 258 bytes and its length and distance codes take a bit each at the least, so no deflate stream
// packs more than 1032 bytes into one.
inline constexpr long double kDeflateMostRatio = 1032;
// A zlib stream's header and Adler-32 check.
inline constexpr long double kZlibFrameBytes = 6;
// LZW (TIFF code 5): each code names a string at most one byte longer than the longest its table
// held before it, so m codes after a clear code cover at most m (m + 1) / 2 bytes; every code
// takes 9 bits at the least, and a clear code comes first and an end code last.
inline constexpr int kLzwLeastCodeBits = 9;
// PackBits (TIFF code 32773): a run of at most 128 equal bytes takes two.
inline constexpr long double kPackBitsMostRatio = 64;
// Baseline JPEG (libjpeg's and libtiff's): each 8 x 8 block of each component takes its DC
// difference and its end of block, a bit each at the least in any Huffman table. Our JPEG files
// are grey (a block per 8 x 8 cells) or YCbCr at half resolution in colour (six blocks per
// 16 x 16 cells); a TIFF's JPEG tiles keep a full block for each channel.
inline constexpr long double kJpegLeastBitsPerBlock = 2;
// PNG's signature, header chunk, one image data chunk, end chunk and zlib frame: 8 + 25 + 12 +
// 12 + 6 bytes.
inline constexpr long double kPngFixedBytes = 63;
// A zip entry's local header and central directory record, its name aside: 30 + 46 bytes. A
// tile in a zip archive (XYZ, World Wind, KMZ) is deflated again, which packs a compressed
// tile of one value to a few dozen bytes: the entry's records are its floor.
inline constexpr long double kZipEntryFixedBytes = 76;

// TIFF's code for no compression.
inline constexpr int kTiffUncompressed = 1;

// The least bytes of one TIFF tile of `tileCells` cells of `channels` channels, `tileBytes`
// bytes uncompressed, under TIFF compression code `compression`: exactly `tileBytes`
// uncompressed (1); 0 for a code whose bound is not known here (LZMA, Zstandard, WebP...).
long double leastTiffTileBytes(int compression, long double tileBytes, long double tileCells,
                               int channels);

// The least bytes of the tiles and tile tables of a tiled TIFF of width x height cells of
// `cellBytes` bytes in `channels` channels, in tiles of tileWidth x tileHeight (each written
// whole, as TIFF pads the edge tiles), with its reduced levels as the exporters write them
// (halved until one tile holds the level): exact when uncompressed, its directories aside.
long double leastTiffBytes(std::uint64_t width, std::uint64_t height, std::uint64_t tileWidth,
                           std::uint64_t tileHeight, double cellBytes, int channels,
                           int compression, bool bigTiff);

// The least bytes of a PNG of width x height cells of `cellBytes` bytes (each row a filter byte
// more), and of a JPEG of width x height cells in colour or grey.
long double leastPngBytes(std::uint64_t width, std::uint64_t height, double cellBytes);
long double leastJpegBytes(std::uint64_t width, std::uint64_t height, bool colour);

}  // namespace orb::internal
