#pragma once

// The boxes of one tiled model level's blocks and a pyramid of coarser boxes above them, which
// answer the two questions of block texturing: which cameras see a group of blocks, and which
// blocks those cameras see. A distributed build stores the grid in a small file and reads it
// back on every node.
//
// Conventions: boxes are axis-aligned in grid (tile) coordinates, minimum x, y, z then maximum;
// empty when a minimum exceeds its maximum (emptyBox()). Level 0 is the block grid, each further
// level halves the one below (rounded up) down to a single cell; cell (x, y, z) of a level is
// element x + nx (y + ny z). The transform maps chunk-internal coordinates to grid coordinates.
//
// File (little-endian): nx, ny, nz and the count of stored boxes as 64-bit integers, the
// transform's matrix as 16 doubles row by row, the cell indices of the stored boxes (64-bit,
// ascending) and the boxes (six doubles each). Only non-empty level-0 boxes are stored: 160 + 56
// x count bytes.
//
// Calling order: init, setBlockBox for the level-0 cells, update; then queries and write.
// Threads: building needs exclusive access; the queries and write only read, so several threads
// may query one grid. Fails: write and read report by their result.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/model/entity_table.h"
#include "foundation/region.h"

namespace orb {

class Camera;
class Frame;

class TiledModelBlockGrid {
  public:
    struct Level {
        std::uint64_t nx = 0, ny = 0, nz = 0;
        std::vector<Box3> cells;
    };
    // A level-0 cell; sets order by x, then y, then z.
    using Index = std::array<std::uint64_t, 3>;
    // Level-0 cells [x0, x1) x [y0, y1) x [z0, z1); callers keep it within level 0.
    struct Range {
        std::int32_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    };

    // Discards every level and builds the empty pyramid for these level-0 counts; none when a
    // count is 0. Fails: std::runtime_error "Grid size overflow" when the cells cannot be counted
    // in 64 bits (the grid then has no levels).
    void init(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);
    // Stores the box of level-0 cell (x, y, z); nothing without levels or outside level 0.
    void setBlockBox(std::uint64_t x, std::uint64_t y, std::uint64_t z, const Box3& box);
    // Recomputes the coarser levels from level 0 and keeps the transform; nothing at all
    // without levels.
    void update(const CoordinateTransform& transform);

    // The oriented box in chunk-internal coordinates of a box in grid coordinates.
    Region blockRegion(const Box3& box) const;
    // The keys among `keys` of the frame's enabled, aligned cameras that see the union of the
    // non-empty boxes of the range; empty when they are all empty (no camera is looked at).
    KeySet camerasForBlocks(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                            const Range& range) const;
    // The level-0 cells with boxes that one of the cameras sees (descending the pyramid from the
    // top cell, skipping whatever no camera sees), plus every non-empty cell of the range.
    std::set<Index> blocksForCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                     const Range& range) const;

    // Writes the grid file through a temporary file renamed into place. Fails: false, any file
    // at `path` unchanged.
    [[nodiscard]] bool write(const std::string& path) const;
    // Replaces the grid by the file's. Fails: false (with `reason`), the grid then as before,
    // for a file cut short, a count its bytes do not hold, more than 2^24 cells (the pyramid is
    // allocated whole) or an index outside level 0.
    [[nodiscard]] bool read(const std::string& path, std::string* reason = nullptr);

    const std::vector<Level>& levels() const { return levels_; }
    const CoordinateTransform& transform() const { return transform_; }

  private:
    std::vector<Level> levels_;
    CoordinateTransform transform_;
};

// Bytes of the grid file before its indices.
inline constexpr std::uint64_t kBlockGridHeaderBytes = 160;

}  // namespace orb
