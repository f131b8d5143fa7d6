/*
 * Computes the level sizes, tile footprints and window overlaps of a tiled raster, in half-open
 * level-0 pixel ranges. A footprint from tileFootprint can go straight into windowOverlaps, and
 * both widen to 128 bits before multiplying.
 */
#include "formats/raster/tiled_grid.h"

#include <algorithm>

namespace orb {

namespace {

// Tile positions and scaled windows exceed 64 bits for crafted grids; compare them wide.
using WideSize = unsigned __int128;

}  // namespace

std::uint64_t TiledGrid::levelSize(std::uint64_t n, int level) {
    if (level <= 0) {
        return n;
    }
    // Shifting a 64-bit value by 64 or more is undefined, so the rounded-up result is given
    // directly.
    if (level >= 64) {
        return n == 0 ? 0 : 1;
    }
    // Adding 2^level - 1 before the shift could wrap; testing the remainder cannot. For n = 9,
    // level 3: 1 + 1 = 2.
    return (n >> level) + ((n & ((std::uint64_t{1} << level) - 1)) != 0 ? 1 : 0);
}

bool TiledGrid::tileFootprint(std::uint64_t tx, std::uint64_t ty, std::uint64_t& x0,
                              std::uint64_t& y0, std::uint64_t& x1, std::uint64_t& y1) const {
    const WideSize first = static_cast<WideSize>(tx) * tileWidth;
    const WideSize firstRow = static_cast<WideSize>(ty) * tileHeight;
    if (tileWidth == 0 || tileHeight == 0 || first >= width || firstRow >= height) {
        return false;
    }
    x0 = static_cast<std::uint64_t>(first);
    y0 = static_cast<std::uint64_t>(firstRow);
    x1 = static_cast<std::uint64_t>(std::min<WideSize>(first + tileWidth, width));
    y1 = static_cast<std::uint64_t>(std::min<WideSize>(firstRow + tileHeight, height));
    return true;
}

bool TiledGrid::windowOverlaps(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                               std::uint64_t h, std::uint64_t x0, std::uint64_t y0,
                               std::uint64_t x1, std::uint64_t y1) {
    const WideSize s = WideSize{1} << level;
    const WideSize wx0 = x * s;
    const WideSize wy0 = y * s;
    // Widening x before adding w keeps the sum from wrapping at 64 bits.
    const WideSize wx1 = (static_cast<WideSize>(x) + w) * s;
    const WideSize wy1 = (static_cast<WideSize>(y) + h) * s;
    return wx0 < x1 && wy0 < y1 && x0 < wx1 && y0 < wy1;
}

}  // namespace orb
