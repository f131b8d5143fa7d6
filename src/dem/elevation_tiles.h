#pragma once

// Tile files of an elevation model: the half-size reduction of a height grid, the ground corners
// of a window of a level, and the writing of one tile's pyramid as a GeoTIFF file (directory k
// holding level k of the tile: one channel of 32-bit floats in 256 x 256 internal tiles, LZW, the
// no-data value and the georeference of the level's window).
//
// Threads: stateless; reduceHalf's rows run on the worker pool with results independent of the
// thread count.

#include <cstdint>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Internal TIFF tile size of the tile files, in cells.
inline constexpr std::uint32_t kElevationBlockSize = 256;

// A grid of ceil(w / 2) x ceil(h / 2) cells (origin (0, 0)), each the single-precision mean of the
// cells of its 2 x 2 block that exist and differ from `nodata`; `nodata` where none does. NaN
// counts as a value. The empty grid for an empty one.
typed_image<float> reduceHalf(const typed_image<float>& grid, float nodata);

// The ground corners of the window of n x m cells starting at cell (i, j) of `level`:
// first (left + 2^level i (right - left) / width, top + 2^level j (bottom - top) / height), then
// the first plus (2^level n (right - left) / width, 2^level m (bottom - top) / height).
struct GroundWindow {
    vector2<double> first;
    vector2<double> second;
};
GroundWindow groundWindow(const Elevation& dem, int level, std::uint64_t i, std::uint64_t j,
                          std::uint64_t n, std::uint64_t m);

// Writes the tile file of tile (x, y) of `dem` (its geometry, system, level count and no-data
// value) at `path` from the tile's level-0 cells `grid` (exactly its footprint): level 0 is the
// grid, each further level reduceHalf of the one before. With `withRange`, every directory also
// carries the range of the level-0 cells that differ from the no-data value (the largest float
// and its negative when there is none). The file goes through a temporary name, so a failure
// leaves any earlier file at `path` as it was.
// Fails: std::invalid_argument when the tile lies outside the raster, the grid is not its
// footprint, the level count is not 1..Elevation::kMaxLevel + 1 or the tile size is no
// multiple of 2^(levels - 1) (the levels would not align with the whole raster's);
// std::runtime_error "Can't create file: ", "Can't write image: " or "Can't close image: " followed
// by the path.
void writeTilePyramid(const std::string& path, const Elevation& dem, std::uint64_t x,
                      std::uint64_t y, const typed_image<float>& grid, bool withRange);

// The same with every level given: levels[k] must be the tile's level-k footprint,
// ceil(w0 / 2^k) x ceil(h0 / 2^k) cells; the range comes from levels[0]. Fails as above, and
// std::invalid_argument when the level count or a level's size differs.
void writeTileLevels(const std::string& path, const Elevation& dem, std::uint64_t x,
                     std::uint64_t y, const std::vector<typed_image<float>>& levels,
                     bool withRange);

}  // namespace orb
