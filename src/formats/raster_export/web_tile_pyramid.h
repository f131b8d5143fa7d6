#pragma once

// The world-wide tile pyramids of the tile exporters (MBTiles, XYZ web tiles, World Wind): a fixed
// square (or, for the geographic grid, a 2 x 1 rectangle) of the world cut into 2^L x 2^L tiles at
// level L, the automatic choice of the level range, the list of tiles of a level that hold data,
// and the parallel loop that reads, clips, encodes and stores them.
//
// Bounds: `extent` must be a finite, non-empty box and levels lie in 0..kMaxTileLevel; tile
// indices are clipped to the world, so an extent reaching past it yields no tile outside it,
// and a raster across 180 E has its tiles east of 180 at their wrapped columns (placeExtent);
// a level of more than kMaxTilesPerLevel tiles is refused, and every exporter judges its levels
// as a plan against the disk before its file is begun (checkPlan). Every tile read is clipped to
// `extent`: pixels whose centre lies outside it hold no data, so edge tiles carry nothing of
// the raster beyond the requested area.
// Threads: the grid is a plain value; `runTileLoop` runs its reads and encodings in parallel and
// its stores one at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/raster_plan_watch.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

class RasterSource;
class ZipWriter;
struct GeoImage;

// One tile of a pyramid level.
struct TileIndex {
    std::int64_t column = 0;
    std::int64_t row = 0;
};

class WebTileGrid {
  public:
    // Finest level any tile exporter writes: 2^L must stay a 32-bit signed count.
    static constexpr int kMaxTileLevel = 30;
    // Most tiles one level may list (its box, clipped to the world).
    static constexpr std::uint64_t kMaxTilesPerLevel = std::uint64_t{1} << 24;

    // The spherical Web Mercator pyramid ("EPSG::3857", one tile at level 0, 256-pixel tiles).
    WebTileGrid();
    // A grid over `system` between the two world corners whose level 0 has `columnsAtTop` tiles
    // across and one down.
    WebTileGrid(CoordinateSystem system, vector2<double> topLeft, vector2<double> bottomRight,
                int columnsAtTop, std::uint64_t tileSize);

    void setTileSize(std::uint64_t width, std::uint64_t height) {
        tileWidth = width;
        tileHeight = height;
    }
    // The world box (min x, min y, max x, max y) from the two world corners.
    std::array<double, 4> worldExtent() const;
    // Ground size (width, height) of one tile of the level, in `crs` units.
    vector2<double> levelResolution(int level) const;
    // The coarsest level chosen automatically: the finest at which a tile side is still at least
    // 1/0.7 times the longer side of the box; never negative.
    int levelForExtent(const std::array<double, 4>& box) const;
    // The finest level chosen automatically: the coarsest whose pixel is no larger than `size`
    // (`crs` units); never negative.
    int levelForPixelSize(double size) const;
    // The source's extent in `crs` placed in the world as the export places it (placeExtent): a
    // raster across 180 E is one box running on past the world's east edge, not the box around
    // the world its wrapped corners make. A grid in a local system has no world to place it in:
    // the source's extent as it is. Fails: the source's and the systems' exceptions.
    std::array<double, 4> placedExtent(const RasterSource& source) const;

    CoordinateSystem crs;
    vector2<double> worldTopLeft;
    vector2<double> worldBottomRight;
    std::array<double, 4> extent;
    int minLevel = -1;
    int maxLevel = -1;
    std::uint64_t tileWidth = 256;
    std::uint64_t tileHeight = 256;
    // The bytes free on the disk of a folder, which checkPlan judges the levels against
    // (foundation's availableBytes); nothing: not judged.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace =
        availableBytes;

  protected:
    // A grid over `system` whose level 0 has `columnsAtTop` tiles across and one down.
    WebTileGrid(const char* system, vector2<double> topLeft, vector2<double> bottomRight,
                int columnsAtTop, std::uint64_t tileSize);

    struct LevelRange {
        int min = 0;
        int max = 0;
    };
    // Columns c0..c1 and rows r0..r1 (both included) of a level over `extent`, clipped to the
    // world; once placeExtent let the extent run on past the world's east edge, columns count on
    // there (c1 up to twice the columns less one) and stand for their wrapped columns.
    struct TileRange {
        std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    };
    TileRange tileRange(int level, bool rowsFromSouth) const;
    // Checks the extent and tile size, places the extent in the world (placeExtent), fills the
    // automatic levels, prints "generating levels: " and returns (min, max), min <= max.
    // Fails: std::runtime_error "Empty extent", "Invalid tile size", "Invalid level range".
    LevelRange chooseLevels(const RasterSource& source);
    // Judges the plan of levels `range` of the source written to the archive at `path`
    // (crs/raster_plan.h), before it is begun: a level of more than kMaxTilesPerLevel tiles over
    // the extent, and more bytes than freeSpace says the disk of the path's folder has, counting
    // at each level the tiles that hold data (countTilesHoldingData: those the source does not
    // report empty) at `leastTileBytes` each, the least a compressed tile takes in the archive.
    // The plan's size is the finest level's tiles in cells.
    // Fails: std::runtime_error "<path> of <W> x <H> cells refused: <cause>" ("it would take at
    // least <N> compressed, more than the <M> free on the disk of <folder>" for the disk).
    // Returns the watch of the levels as they are written (crs/raster_plan_watch.h): their
    // tiles that hold data, one unit each, a sample of them first; none without freeSpace.
    std::optional<RasterPlanWatch> checkPlan(const RasterSource& source, const LevelRange& range,
                                             const std::string& path,
                                             long double leastTileBytes) const;
    // The world's grid wraps at 180 E. A raster running across it keeps one unbroken range of
    // longitudes here: an extent given as the box around the world that its wrapped longitudes
    // make (the source's extentIn in Web Mercator, wider than half a turn) becomes the raster's
    // own, running on past the world's east edge; any extent moves by whole turns to start
    // within the world, and one wider than the world is the world. Running on past the east
    // edge, it has the tiles there listed and read (tileRange, listTiles, tileShifts).
    void placeExtent(const RasterSource& source);
    // The tiles of level L over `extent` that the source reports not empty, rows outer, columns
    // inner, both increasing; rows are counted from the south edge when `rowsFromSouth`, else from
    // the north. Columns are the world's (wrapped): a tile east of 180 is listed at its column
    // near the west edge. Fails: std::runtime_error "Too many tiles".
    std::vector<TileIndex> listTiles(const RasterSource& source, int level,
                                     bool rowsFromSouth) const;
    // North-west and south-east corners of a tile.
    std::array<vector2<double>, 2> tileCorners(int level, const TileIndex& tile,
                                               bool rowsFromSouth) const;
    // The tile's places over the extent: its own corners and/or those one world further east
    // (the part of an extent past the east edge), as the x offsets 0 and the world's width.
    std::vector<double> tileShifts(int level, const TileIndex& tile) const;
    // The source level all tiles of a level are read from (one tile centred on the extent).
    int sourceLevelFor(const RasterSource& source, int level) const;

    // Reads every tile of the list as a tileWidth x tileHeight block at each of its places
    // (tileShifts), clips each to `extent` and lays them together, skips it when empty, and hands
    // it to `encode` (in parallel; returns the bytes or throws), then the bytes to `store` under
    // one lock; reports stored count x 100 / list size. The first exception stops the loop and is
    // rethrown with its kind afterwards.
    // While the watch's sample is not written, the tiles go with a sample spread over them
    // first; each stored tile is handed to the watch with its bytes and `tileOverhead` more
    // (its entry's records in an archive).
    void runTileLoop(const RasterSource& source, int level, bool rowsFromSouth,
                     const std::vector<TileIndex>& tiles,
                     const std::function<std::string(const GeoImage&)>& encode,
                     const std::function<void(const TileIndex&, const std::string&)>& store,
                     const ProgressCallback& progress) const;

    // The watch of the export being written (write's own, borrowed), and what each stored tile
    // takes beside its bytes; none: not watched.
    RasterPlanWatch* watch_ = nullptr;
    long double tileOverhead_ = 0;
    // Lends a write's watch to runTileLoop for the scope of the write.
    struct WatchScope {
        WatchScope(WebTileGrid& grid, std::optional<RasterPlanWatch>& watch, long double overhead)
            : grid_(grid) {
            grid_.watch_ = watch ? &*watch : nullptr;
            grid_.tileOverhead_ = overhead;
        }
        ~WatchScope() { grid_.watch_ = nullptr; }
        WatchScope(const WatchScope&) = delete;
        WatchScope& operator=(const WatchScope&) = delete;

      private:
        WebTileGrid& grid_;
    };

  private:
    int columnsAtTop_ = 1;
    bool wrapsEast_ = false;  // set by placeExtent
};

// The parallel loop of every tile exporter over `count` tiles: tile i is read as a tileWidth x
// tileHeight block between `corners(i)` (north-west, south-east in `crs`) from `sourceLevel`,
// moved east by each of `shifts(i)` (one read at the corners when `shifts` is empty), each read
// clipped to `extent` and laid over the others; the tile is skipped when empty; `encode` turns
// it into bytes in parallel, then
// `store` gets them under one lock; progress reports stored count x 100 / count. Returns false,
// and starts no further tile, once an `encode` or a `store` returned false. The first exception
// stops the loop as well and is rethrown with its kind afterwards.
[[nodiscard]] bool runPyramidTiles(
    const RasterSource& source, size_t count, std::uint64_t tileWidth, std::uint64_t tileHeight,
    const CoordinateSystem& crs, int sourceLevel, const std::array<double, 4>& extent,
    const std::function<std::array<vector2<double>, 2>(size_t)>& corners,
    const std::function<std::vector<double>(size_t)>& shifts,
    const std::function<bool(size_t, const GeoImage&, std::string&)>& encode,
    const std::function<bool(size_t, const std::string&)>& store, const ProgressCallback& progress);

// One level of a quadtree pyramid over an extent, as countTilesHoldingData reads it: columns
// c0..c1 and rows r0..r1, both included; `wrap` the level's columns around the world where
// columns from it on stand for the wrapped ones (a raster across 180 E), 0 for none.
struct PyramidLevelTiles {
    std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    std::int64_t wrap = 0;
};

// Most tiles countTilesHoldingData asks about, so that a plan is judged at once: a second or so.
inline constexpr std::uint64_t kMaxPlanProbes = std::uint64_t{1} << 18;

// The tiles that hold data at each of `levels`, coarse to fine, each level halving the tiles of
// the one before (tile (c, r) has the children (2c..2c+1, 2r..2r+1) on the next), as
// `holdsData(level, column, row)` says (the source's isBlockEmpty, as the exporters ask before
// they read a tile): every tile of the first level is asked, then only the children of those
// that hold data, which is what a sparse raster's pyramid holds and no more. Once the next level
// would take the questions past kMaxPlanProbes, it and the finer ones count the tiles of the last
// level asked (each tile that holds data has a child that does): never more than they hold.
// Tiles on columns that wrap count once. Threads: calls `holdsData` on the caller's thread.
std::vector<std::uint64_t> countTilesHoldingData(
    const std::vector<PyramidLevelTiles>& levels,
    const std::function<bool(size_t level, std::int64_t column, std::int64_t row)>& holdsData);

// The progress share of the k-th level written (k = 0 the finest): from and to in percent.
std::array<double, 2> pyramidLevelShare(int k);

// Writes a new zip archive at `path`: levels maxLevel down to minLevel, each by `writeLevel`
// with its share of `progress` (pyramidLevelShare), then the entry `docName` that `writeDoc`
// makes. Fails: false when the document cannot be made or stored (nothing is left at the path);
// std::runtime_error "Can't create file: <path>", "Can't write file: <path>".
[[nodiscard]] bool writePyramidArchive(
    const std::string& path, int minLevel, int maxLevel,
    const std::function<void(ZipWriter&, int, const ProgressCallback&)>& writeLevel,
    const std::string& docName, const std::function<bool(std::ostream&)>& writeDoc,
    const ProgressCallback& progress);

// Checks an export box (min x, min y, max x, max y): finite and not empty.
// Fails: std::runtime_error "Empty extent".
void checkExportExtent(const std::array<double, 4>& extent);

// The block as PNG bytes, the tile form of the web tile exporters.
// Fails: std::runtime_error "Can't compress tile".
std::string encodePngTile(const GeoImage& block);

// Marks every pixel of the block whose centre lies outside the box (min x, min y, max x, max y in
// the block's system) as holding no data: colour pixels zeroed in every channel with mask 0,
// heights set to the no-data value; `full` and `empty` follow.
void clipBlockToBox(GeoImage& block, const std::array<double, 4>& box);

// Text with "&", "<" and ">" written as XML character entities.
std::string escapeMarkupText(const std::string& text);

// General notation with at most six significant digits (as printf's %g), classic locale.
std::string shortNumber(double value);

}  // namespace orb
