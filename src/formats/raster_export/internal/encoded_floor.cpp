#include "formats/raster_export/internal/encoded_floor.h"

#include <algorithm>
#include <cmath>

namespace orb::internal {

namespace {

// TIFF's codes of the codecs whose bound is known here.
constexpr int kTiffLzw = 5;
constexpr int kTiffJpeg = 7;
constexpr int kTiffDeflate = 8;
constexpr int kTiffPackBits = 32773;
constexpr int kTiffOldDeflate = 32946;

// The fewest LZW codes that can cover `bytes` bytes: m with m (m + 1) / 2 >= bytes.
long double leastLzwCodes(long double bytes) {
    if (bytes <= 0) {
        return 0;
    }
    long double m = std::ceil((std::sqrt(8 * bytes + 1) - 1) / 2);
    while (m > 1 && (m - 1) * m / 2 >= bytes) {  // the root's rounding, either way
        --m;
    }
    while (m * (m + 1) / 2 < bytes) {
        ++m;
    }
    return m;
}

}  // namespace

long double leastTiffTileBytes(int compression, long double tileBytes, long double tileCells,
                               int channels) {
    switch (compression) {
        case kTiffUncompressed:
            return tileBytes;
        case kTiffLzw:
            return std::ceil((leastLzwCodes(tileBytes) + 2) * kLzwLeastCodeBits / 8);
        case kTiffDeflate:
        case kTiffOldDeflate:
            return std::ceil(tileBytes / kDeflateMostRatio) + kZlibFrameBytes;
        case kTiffPackBits:
            return std::ceil(tileBytes / kPackBitsMostRatio);
        case kTiffJpeg:
            return std::ceil(tileCells / 64 * std::max(channels, 1) * kJpegLeastBitsPerBlock / 8);
        default:
            return 0;
    }
}

long double leastTiffBytes(std::uint64_t width, std::uint64_t height, std::uint64_t tileWidth,
                           std::uint64_t tileHeight, double cellBytes, int channels,
                           int compression, bool bigTiff) {
    tileWidth = std::max<std::uint64_t>(tileWidth, 1);
    tileHeight = std::max<std::uint64_t>(tileHeight, 1);
    const long double tileCells =
        static_cast<long double>(tileWidth) * static_cast<long double>(tileHeight);
    const long double tile = leastTiffTileBytes(
        compression, tileCells * static_cast<long double>(cellBytes), tileCells, channels);
    // Each tile's offset and byte count: 4 bytes each in classic TIFF, 8 in BigTIFF.
    const long double place = bigTiff ? 16 : 8;
    long double bytes = 0;
    // The levels RasterFileExporter and OrthophotoExporter write: the full size, then halvings
    // (rounded up) until one tile holds the level.
    for (int k = 0; k < 64; ++k) {
        const std::uint64_t scale = std::uint64_t{1} << k;
        const std::uint64_t wk = (width + scale - 1) / scale, hk = (height + scale - 1) / scale;
        const long double tiles = static_cast<long double>((wk + tileWidth - 1) / tileWidth) *
                                  static_cast<long double>((hk + tileHeight - 1) / tileHeight);
        bytes += tiles * (tile + place);
        if ((tileWidth << k) >= width && (tileHeight << k) >= height) {
            break;
        }
    }
    return bytes;
}

long double leastPngBytes(std::uint64_t width, std::uint64_t height, double cellBytes) {
    const long double rows =
        static_cast<long double>(height) * (1 + static_cast<long double>(width) * cellBytes);
    return kPngFixedBytes + std::ceil(rows / kDeflateMostRatio);
}

long double leastJpegBytes(std::uint64_t width, std::uint64_t height, bool colour) {
    const long double cells = static_cast<long double>(width) * static_cast<long double>(height);
    const long double blocks = colour ? cells * 6 / 256 : cells / 64;
    return std::ceil(blocks * kJpegLeastBitsPerBlock / 8);
}

}  // namespace orb::internal
