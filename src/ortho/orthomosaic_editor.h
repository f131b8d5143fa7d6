#pragma once

// The orthomosaic editor: decides which photo supplies each pixel of an orthomosaic (the seamline
// partition) from the photos' orthophotos in the mosaic's image blocks, blends the photos into
// the tiles' pyramid levels (orthomosaic_blending.h) and writes the tiles' image and partition
// files; applies the user's seamline patches (polygon shapes of the frame that force or forbid
// photos inside them) to the tiles they touch only. Every operation works on a set of tiles, so
// a whole build, a rebuild and a distributed share of tiles take the same steps.
//
// Nothing here renders photos: the orthophotos come from the image blocks that the builder's
// surface renderer wrote, so the editor works on any mosaic whose blocks exist.
//
// Tile files are written through a temporary renamed into place (orthomosaic_tiles.h), tile by
// tile: an interrupted run leaves every tile either as it was or rebuilt, and a tile no patch
// touches is never rewritten. A tile's image and partition are two files, so a run stopped
// between them leaves a tile of one state's partition and the other's pixels: a mosaic that a
// saved project names is edited only through a copy in a folder of its own (Orthomosaic::linkTo),
// as the reset and update tasks do, never in place.
//
// A photo wins a pixel by weight (N - d) a / 255: d the pixel centre's distance to the photo's
// nadir (its camera centre on the map) in level-0 pixels, N the largest distance from any
// photo's nadir to a corner of its own rectangle (maxFootprintRadius), a the feathered coverage
// of its orthophoto's mask (0 outside, rising linearly over the first 10 pixels inside its edge
// to 255). Equal weights keep the photo that came first (nearest nadir to the region's centre).
//
// Owns: nothing but shared references to the mosaic and the store.
// Threads: one operation at a time per editor, on the caller's thread; the parallel work runs
// on the worker pool inside the partition, the polygon fill and the level blend. The store is
// read-only.
// Fails: std::runtime_error with the texts given per operation; the tiles finished before a
// failure keep their new files.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_blending.h"

namespace orb {

class OrthomosaicEditor {
  public:
    // The partition value of a pixel no photo covers.
    static constexpr std::uint32_t kNoPhoto = 0xFFFFFFFFu;
    // The width in pixels of the coverage ramp inside a photo's edge.
    static constexpr int kFeatherPixels = 10;
    // Most level-0 pixels of one tile (16384 x 16384; built tiles have 4096 x 4096) and of the
    // partition window a blend reads around it: a crafted project must not make one tile claim
    // more memory than any real mosaic does.
    static constexpr std::uint64_t kMaxTilePixels = std::uint64_t{1} << 28;
    static constexpr std::uint64_t kMaxWindowPixels = std::uint64_t{1} << 29;

    // One pyramid level of a blended tile: its first column and row in that level's grid, the
    // image (the mosaic's data type and channel count) and its coverage (8-bit, one channel,
    // the same size, 255 where the level has data).
    struct Level {
        std::int64_t x = 0;
        std::int64_t y = 0;
        Image image;
        typed_image<unsigned char> mask;
    };
    // A tile's position in the tile grid; sets of keys order by x, then y.
    using TileKey = std::pair<std::uint64_t, std::uint64_t>;

    // An editor whose image blocks are opened by the first operation that needs them.
    explicit OrthomosaicEditor(std::shared_ptr<Orthomosaic> mosaic);
    // An editor on an already opened store.
    OrthomosaicEditor(std::shared_ptr<Orthomosaic> mosaic, std::shared_ptr<OrthoimageStore> store);

    // Loads the mosaic's image blocks in order unless a store is set. Fails: "Can't open image
    // block: <path>", the store then still unset.
    void openImageBlocks();

    // Recomputes and writes the partition of the tiles whose key is listed (others ignored);
    // prints "selected <n> tiles" and "partition updated in <T> sec".
    void updatePartition(const std::set<TileKey>& keys, const ProgressCallback& progress);
    // Blends and writes the image files of the listed tiles from their current partition;
    // prints "selected <n> tiles" and "orthomosaic updated in <T> sec".
    void buildMosaic(const std::set<TileKey>& keys, const ProgressCallback& progress);
    // updatePartition (0..25 %) and buildMosaic (25..100 %) over every tile.
    void build(const ProgressCallback& progress);
    // Applies every usable patch (a polygon shape with a patch that names photos) to the
    // partition of the tiles its polygon's box touches and rebuilds those tiles' images.
    // Returns the patches applied, by shape id, as they were read. Prints "no shape layer"
    // and changes nothing without a shapes component.
    // Fails: null_frame when the mosaic belongs to no frame.
    std::map<int, Orthomosaic::Patch> applyPatches(const ProgressCallback& progress);
    // What the reset task does: build, then a kPixelsChanged notification.
    void reset(const ProgressCallback& progress);
    // What the update task does: applyPatches, then removes the patches applied (and only
    // those, unchanged since: Orthomosaic::removeAppliedPatches), then a kPixelsChanged
    // notification. Returns the ids removed.
    std::set<int> update(const ProgressCallback& progress);

    // Rewrites the tile's partition with every patch applied (shapes by ascending id, so the
    // higher id decides where polygons overlap). Fails: null_frame without a frame.
    void applyPatchesToTile(const Orthomosaic::Tile& tile);
    // Positions in the mosaic's tiles of the tiles whose full grid cell overlaps or touches the
    // vertices' bounding box (map units); none for no vertices.
    std::set<std::size_t> tilesOfPolygon(const std::vector<vector2<double>>& vertices) const;
    // Fills `mask` (one 8-bit channel) with the polygon by the even-odd rule at pixel centres:
    // 255 inside, 0 outside; the mask covers the map rectangle from topLeft to bottomRight.
    // Rows are filled on the worker pool.
    static void rasterizePolygon(const std::vector<vector2<double>>& vertices,
                                 typed_image<unsigned char>& mask, const vector2<double>& topLeft,
                                 const vector2<double>& bottomRight);
    // Blends the tile's window and writes its image file, levels cut to the tile's footprint.
    // Fails: "Can't write tile: ..." with the reason (the old file stays); the blend's errors.
    void writeMosaicTile(const Orthomosaic::Tile& tile, const ProgressCallback& progress);

    // Appends one level per level of the mosaic, level 0 first, blended from the photos over
    // the level-0 window (x, y, w, h): level L spans [x_L, e_L) with x_0 = x, e_0 = x + w,
    // x_L+1 = x_L / 2 and e_L+1 = e_L / 2 + 1 (rows likewise). Reads the partition of the window
    // grown by 2^levelCount pixels on each side (clipped to the mosaic), blends with
    // accumulateImages, normalises, collapses the bands for mosaic blending, splits every level
    // into pixels and mask and fills the holes of the first holeFillingDepth levels (the image
    // only: the mask stays the photos' coverage). Prints "partition loaded in", "boundaries
    // extracted in" and "<n> images blended in <T> sec".
    // Fails: "Unsupported orthomosaic data type" for a data type other than U8, U16, U32, F32,
    // F64; "Negative channel count"; "Tile too large: <w>x<h>" beyond kMaxTilePixels (the tile)
    // or kMaxWindowPixels (the partition window); the readers' and accumulateImages' errors
    // (`levels` then unchanged).
    void blendTile(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                   std::vector<std::shared_ptr<Level>>& levels, const ProgressCallback& progress);
    // blendTile for a known pixel type T (the mosaic's data type).
    template <class T>
    void buildLevels(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                     std::vector<std::shared_ptr<Level>>& levels, const ProgressCallback& progress);

    // The bounds of every key of a partition window (extractBoundaries).
    static void extractBoundaries(const typed_image<unsigned int>& partition,
                                  ImageBoundsMap& bounds) {
        orb::extractBoundaries(partition, bounds);
    }

    // The reach N in level-0 pixels (0 without photos).
    double maxFootprintRadius() const;

    // Recomputes the partition of the region whose top-left level-0 pixel is (x, y) and whose
    // size is the partition image's. Pixels where `regionMask` (one 8-bit channel of the same
    // size; empty allows all) is 0 keep their value and take no part; the others start at
    // kNoPhoto. Photos whose id is in `exclude`, or not in a non-empty `include`, take no part.
    // Prints "<processed> of <n> processed in <T> sec".
    // Fails: std::runtime_error "Can't create image reader", "Can't open mask: <id>", "Can't
    // read orthophoto", "Region mask does not match the partition"; std::bad_alloc for a region
    // too large; the partition is then partly updated.
    void computePartition(std::int64_t x, std::int64_t y, typed_image<unsigned int>& partition,
                          const std::set<std::uint32_t>& include,
                          const std::set<std::uint32_t>& exclude,
                          const typed_image<unsigned char>& regionMask,
                          const ProgressCallback& progress) const;

    // The feathered coverage of the window of out's size at (x, y) of the reader's open mask
    // raster (values below 128 kept, covered ones rising from 1 at the edge to 255 at
    // kFeatherPixels inside it). Fails: "Can't read orthophoto" when the window cannot be read
    // as one 8-bit channel.
    static void readFeatheredMask(OrthoimageStore::Reader& reader, std::uint32_t x, std::uint32_t y,
                                  typed_image<unsigned char>& out);

    // Writes the tile's partition file (through a temporary renamed into place; only inside the
    // mosaic's folder). Fails: std::runtime_error "Can't write tile: ..." with the reason.
    void writePartitionTile(const Orthomosaic::Tile& tile,
                            const typed_image<unsigned int>& partition) const;

    // Fails: std::runtime_error "Tile too large: <w>x<h>" when w x h exceeds `limit`.
    static void requireSize(std::uint64_t w, std::uint64_t h, std::uint64_t limit);

  private:
    // Positions of the tiles whose key is listed, in the order of the mosaic's tiles.
    std::vector<std::size_t> selectTiles(const std::set<TileKey>& keys) const;

    std::shared_ptr<Orthomosaic> mosaic_;
    std::shared_ptr<OrthoimageStore> store_;
};

}  // namespace orb
