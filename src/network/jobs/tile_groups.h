#pragma once

// The tile partition of the distributed raster jobs (DEM, orthomosaic): the level-0 tiles of a
// raster grid dealt out in turn to at most kMaxTileGroups groups, one tile work item per group,
// and the "tiles.grp" file that hands the groups to the work items (the group file framing of
// group_file.h, elements TileKey of 16 bytes: column, row).
//
// So a raster job never occupies more than ten nodes in a tile step, however large the raster:
// with `size` keys per group, G = min(ceil(n / size), 10) and key i goes to group i mod G.
//
// Threads: pure functions; the file is written whole, under a temporary name, before any reader.
// Fails: by result only (false), as group_file.h: a group index at or past the file's group count
// and counts beyond the bytes present are refused before anything is allocated.

#include <cstdint>
#include <string>
#include <vector>

namespace orb {

// One level-0 tile of a raster grid: column = pixel x / tile width, row = pixel y / tile height.
struct TileKey {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    bool operator==(const TileKey& o) const { return column == o.column && row == o.row; }
};
static_assert(sizeof(TileKey) == 16, "tile keys are written as two 64-bit words");

// Most tile groups of a partition.
constexpr std::uint64_t kMaxTileGroups = 10;
// Keys a tile group aims at.
constexpr std::uint64_t kTileGroupSize = 10;

// Fills `groups` (old contents dropped) with G = min(ceil(n / size), kMaxTileGroups) groups, key
// i in group i mod G; no groups for no keys. A size of 0 counts as 1.
void partitionTiles(const std::vector<TileKey>& keys, std::vector<std::vector<TileKey>>& groups,
                    std::uint64_t size);

// Writes the groups to the tile-group file at `path`. False when it cannot be written whole.
[[nodiscard]] bool writeTileGroups(const std::vector<std::vector<TileKey>>& groups,
                                   const std::string& path);
// Reads group `index` into `keys` (replaced). False for an index at or past the group count and
// a file that does not hold the group whole.
[[nodiscard]] bool readTileGroup(std::uint64_t index, std::vector<TileKey>& keys,
                                 const std::string& path);

}  // namespace orb
