#pragma once

// The geometry of a multi-level tiled raster, shared by the elevation model and the orthomosaic
// so that both address their tile files the same way: a level-0 raster of width x height pixels
// cut into tiles of tileWidth x tileHeight, with levelCount levels, level L halving level 0 L
// times (ceil(n / 2^L) pixels). Tile (x, y) covers level-0 columns
// [x tileWidth, min((x + 1) tileWidth, width)) and rows likewise.
// A plain value: the owners keep their own fields and build one when they need the geometry.

#include <cstdint>

namespace orb {

struct TiledGrid {
    // Levels a window can address (2^level must fit the 64-bit window arithmetic).
    static constexpr int kMaxLevel = 62;

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    int levelCount = 0;

    // ceil(n / 2^level) without overflow; n for a level of 0 or below, 1 (0 for n = 0) at 64
    // or above.
    static std::uint64_t levelSize(std::uint64_t n, int level);
    std::uint64_t levelWidth(int level) const { return levelSize(width, level); }
    std::uint64_t levelHeight(int level) const { return levelSize(height, level); }

    // The level-0 footprint of tile (tx, ty): columns [x0, x1) and rows [y0, y1). False for a
    // tile outside the raster, a zero tile size or a position that overflows: it holds no data.
    bool tileFootprint(std::uint64_t tx, std::uint64_t ty, std::uint64_t& x0, std::uint64_t& y0,
                       std::uint64_t& x1, std::uint64_t& y1) const;
    // Whether the level-0 rectangle [x0, x1) x [y0, y1) overlaps (not only touches) the window
    // of w x h pixels at (x, y) of the level, scaled to level 0. The level must lie in
    // 0..kMaxLevel.
    static bool windowOverlaps(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                               std::uint64_t h, std::uint64_t x0, std::uint64_t y0,
                               std::uint64_t x1, std::uint64_t y1);
    // Whether some tile of `tiles` (anything with x and y) has a footprint overlapping that
    // window. False without tiles and for levels outside 0..kMaxLevel.
    template <class Tiles>
    bool hasTilesInRegion(const Tiles& tiles, int level, std::uint64_t x, std::uint64_t y,
                          std::uint64_t w, std::uint64_t h) const {
        if (level < 0 || level > kMaxLevel) {
            return false;
        }
        for (const auto& tile : tiles) {
            std::uint64_t x0, y0, x1, y1;
            if (tileFootprint(tile.x, tile.y, x0, y0, x1, y1) &&
                windowOverlaps(level, x, y, w, h, x0, y0, x1, y1)) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace orb
