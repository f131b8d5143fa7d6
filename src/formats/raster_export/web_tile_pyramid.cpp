/*
 * Plans and writes the tiles of a web map pyramid from a raster. chooseLevels checks the extent,
 * moves it into the grid's world and picks the levels. checkPlan then estimates the least output,
 * and with a free space hook it returns a watch for the writing. For a level, listTiles names the
 * tiles that hold data, and runTileLoop has runPyramidTiles read, clip, encode and store them. An
 * extent that crosses the world's east edge runs on past it: tileRange counts columns beyond the
 * last, listTiles wraps them back, and tileShifts says where the source is read for them.
 * writePyramidArchive puts the levels into one zip, finest first, with a document as its last
 * entry.
 */
#include "formats/raster_export/web_tile_pyramid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "crs/raster_plan.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/typed_image.h"

namespace orb {

namespace {

// Half the side of the square Web Mercator world in metres: pi times the radius 6378137.
constexpr double kWebMercatorHalf = 20037508.342789244;
constexpr std::uint64_t kMaxTileSide = 16384;

CoordinateSystem systemNamed(const char* name) {
    CoordinateSystem system;
    if (!system.init(name)) {
        throw std::runtime_error(std::string("Unknown coordinate system: ") + name);
    }
    return system;
}

// The divisor is the natural logarithm of 2. A zero, negative or not-a-number argument gives minus
// infinity or not-a-number, which levelFromDouble turns into level 0.
double log2Of(double value) {
    return std::log(value) / 0.6931471805599453;
}

// A rounded level as an int: not-a-number and negatives give 0, values past any usable level
// one more than the finest allowed (which the range check then refuses).
int levelFromDouble(double value) {
    // Written as a negated comparison so that not-a-number takes this branch too.
    if (!(value > 0)) {
        return 0;
    }
    // The limit is applied while the value is still a double, since casting infinity or a value
    // past the range of int is undefined.
    return static_cast<int>(std::min(value, double{WebTileGrid::kMaxTileLevel + 1}));
}

// Index of the grid line at or before `offset` / `span`, clipped to [0, count - 1].
std::int64_t clippedIndex(double offset, double span, std::int64_t count) {
    // With a span of 256 and 4 lines, an offset of 700 gives 2, while an offset of 1024, the far
    // edge itself, gives 4 and is clipped to 3.
    const double index = std::trunc(offset / span);
    if (!(index > 0)) {
        return 0;
    }
    return index >= static_cast<double>(count - 1) ? count - 1 : static_cast<std::int64_t>(index);
}

// Empties the cells whose centre lies outside `box` (min x, min y, max x, max y; the borders count
// as inside) and reports what the block then holds. Elevation marks a hole by the no-data value in
// channel 0, other rasters by a zero in the mask. The two flags are only ever set here, so the
// caller must start them at false.
template <class T>
void clearOutside(GeoImage& block, const std::array<double, 4>& box, bool& anyData, bool& anyHole) {
    typed_image<T> pixels(block.image);
    const size_t w = pixels.width, h = pixels.height;
    const double stepX = (block.bottomRight.x - block.topLeft.x) / static_cast<double>(w);
    // Negative for a block whose top is north. The row centres then run downwards, and the test
    // against the box's least and greatest y holds either way.
    const double stepY = (block.bottomRight.y - block.topLeft.y) / static_cast<double>(h);
    for (size_t y = 0; y < h; ++y) {
        const double cy = block.topLeft.y + (static_cast<double>(y) + 0.5) * stepY;
        const bool rowInside = cy >= box[1] && cy <= box[3];
        for (size_t x = 0; x < w; ++x) {
            const double cx = block.topLeft.x + (static_cast<double>(x) + 0.5) * stepX;
            const bool inside = rowInside && cx >= box[0] && cx <= box[2];
            if (block.isElevation) {
                if (!inside) {
                    pixels.at(x, y, 0) = static_cast<T>(block.noDataValue);
                }
                (pixels.at(x, y, 0) == static_cast<T>(block.noDataValue) ? anyHole : anyData) =
                    true;
                continue;
            }
            if (!inside) {
                for (int c = 0; c < pixels.channels; ++c) {
                    pixels.at(x, y, c) = T(0);
                }
                // The colour alone does not make a hole: the count below and layOver both go by
                // the mask.
                block.mask.at(x, y, 0) = 0;
            }
            (block.mask.at(x, y, 0) == 0 ? anyHole : anyData) = true;
        }
    }
}

// Copies the pixels of `part` that hold data onto `block` (same size and type).
template <class T>
void layOver(GeoImage& block, const GeoImage& part, bool& anyData, bool& anyHole) {
    typed_image<T> into(block.image);
    const typed_image<T> from(part.image);
    for (size_t y = 0; y < into.height; ++y) {
        for (size_t x = 0; x < into.width; ++x) {
            // A cell without data in `part` leaves the block's cell as it was, and where both hold
            // data the part laid last wins.
            const bool has = part.isElevation ? from.at(x, y, 0) != static_cast<T>(part.noDataValue)
                                              : part.mask.at(x, y, 0) != 0;
            if (has) {
                for (int c = 0; c < into.channels; ++c) {
                    into.at(x, y, c) = from.at(x, y, c);
                }
                if (!block.isElevation) {
                    block.mask.at(x, y, 0) = part.mask.at(x, y, 0);
                }
            }
            // Judged on the block after the copy, not on the part, so that data the block held
            // before still counts.
            const bool held = block.isElevation
                                  ? into.at(x, y, 0) != static_cast<T>(block.noDataValue)
                                  : block.mask.at(x, y, 0) != 0;
            (held ? anyData : anyHole) = true;
        }
    }
}

// Lays the pixels of `part` that hold data over `block`; `full` and `empty` follow.
void layBlockOver(GeoImage& block, const GeoImage& part) {
    // An empty part changes nothing, so the block keeps its cells and its flags, and the sizes
    // need not agree.
    if (part.empty) {
        return;
    }
    // layOver runs over the block's width and height and reads the part at the same places, and it
    // views both as one cell type, so a mismatch must be refused first.
    if (block.image.width != part.image.width || block.image.height != part.image.height ||
        block.image.dataType != part.image.dataType) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    bool anyData = false, anyHole = false;
    switch (block.image.dataType) {
        case ImageDataType::U8:
            layOver<unsigned char>(block, part, anyData, anyHole);
            break;
        case ImageDataType::U16:
            layOver<unsigned short>(block, part, anyData, anyHole);
            break;
        case ImageDataType::U32:
            layOver<unsigned int>(block, part, anyData, anyHole);
            break;
        case ImageDataType::F32:
            layOver<float>(block, part, anyData, anyHole);
            break;
        case ImageDataType::F64:
            layOver<double>(block, part, anyData, anyHole);
            break;
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
    block.full = !anyHole;
    block.empty = !anyData;
}

}  // namespace

// The default is Web Mercator: a square world that is one tile of 256 x 256 cells at level 0.
WebTileGrid::WebTileGrid()
    : WebTileGrid("EPSG::3857", {-kWebMercatorHalf, kWebMercatorHalf},
                  {kWebMercatorHalf, -kWebMercatorHalf}, 1, 256) {}

WebTileGrid::WebTileGrid(const char* system, vector2<double> topLeft, vector2<double> bottomRight,
                         int columnsAtTop, std::uint64_t tileSize)
    : WebTileGrid(systemNamed(system), topLeft, bottomRight, columnsAtTop, tileSize) {}

// The extent starts inside out, its least values above its greatest, so checkExportExtent refuses
// a grid whose extent was never set.
WebTileGrid::WebTileGrid(CoordinateSystem system, vector2<double> topLeft,
                         vector2<double> bottomRight, int columnsAtTop, std::uint64_t tileSize)
    : crs(std::move(system)),
      worldTopLeft(topLeft),
      worldBottomRight(bottomRight),
      extent{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()},
      tileWidth(tileSize),
      tileHeight(tileSize),
      columnsAtTop_(columnsAtTop) {}

std::array<double, 4> WebTileGrid::worldExtent() const {
    return {
        std::min(worldTopLeft.x, worldBottomRight.x), std::min(worldTopLeft.y, worldBottomRight.y),
        std::max(worldTopLeft.x, worldBottomRight.x), std::max(worldTopLeft.y, worldBottomRight.y)};
}

// The span of one tile in units of the grid's system, not of one cell; levelForPixelSize divides
// by the tile's width for that. Each level halves it: the Web Mercator world of 40075016.69 m
// gives about 305.75 m at level 17. Only x is divided by the columns at the top, so a world of 360
// x 180 degrees with 2 columns has square tiles of 180 degrees at level 0.
vector2<double> WebTileGrid::levelResolution(int level) const {
    const std::array<double, 4> world = worldExtent();
    const double tiles =
        static_cast<double>(std::uint64_t{1} << (static_cast<unsigned>(level) % 64));
    return {(world[2] - world[0]) / columnsAtTop_ / tiles, (world[3] - world[1]) / tiles};
}

// The finest level at which the longer side of the box takes at most 70 % of a tile's width, or 0
// where even level 0 is too fine. For 4096 m in Web Mercator, 40075016.69 * 0.7 / 4096 is about
// 6849, whose logarithm 12.74 is rounded down to level 12, with tiles of about 9784 m.
int WebTileGrid::levelForExtent(const std::array<double, 4>& box) const {
    const double side = std::max(box[3] - box[1], box[2] - box[0]);
    return levelFromDouble(std::floor(log2Of(levelResolution(0).x * 0.7 / side)));
}

// Rounded up, so that the tiles' cells are no coarser than `size`, as far as levelFromDouble's
// limits allow. For 1 m and tiles of 256 cells in Web Mercator, log2(156543) is about 17.26, which
// gives level 18 with cells of about 0.6 m.
int WebTileGrid::levelForPixelSize(double size) const {
    return levelFromDouble(
        std::ceil(log2Of(levelResolution(0).x / static_cast<double>(tileWidth) / size)));
}

// Moves the extent by whole worlds until its west side lies within the world, letting its east
// side run on past the east edge, and records that in wrapsEast_. tileRange, tileShifts and the
// clipping of blocks rely on this placement, so it has to come before them.
void WebTileGrid::placeExtent(const RasterSource& source) {
    const std::array<double, 4> world = worldExtent();
    const double width = world[2] - world[0];
    const CoordinateSystem geographic = systemNamed("EPSG::4326");
    const std::array<double, 4> raster = source.extentIn(geographic);  // one unbroken range
    // Whole turns to take off so that the west side falls in [-180, 180): a raster from 190 to 200
    // degrees has one turn and becomes -170 to -160. One from 170 to 190 has none, and its east
    // side stays above 180.
    const double turns = std::floor((raster[0] + 180) / 360);
    const double west = raster[0] - 360 * turns, east = raster[2] - 360 * turns;
    const double middle = (extent[1] + extent[3]) / 2;
    const double e0 = CoordinateSystem::transform2d({extent[0], middle}, crs, geographic).x;
    const double e1 = CoordinateSystem::transform2d({extent[2], middle}, crs, geographic).x;
    // All three conditions mark a raster across the 180th meridian whose corners were projected
    // into one box. For 170 to 190 degrees that box runs from -170 to 170, 340 degrees wide, and
    // covers everything but the raster. It is replaced by 170 to 190. An extent already past the
    // world's edge, or one no wider than 180 degrees, is left alone.
    if (east > 180 && extent[0] >= world[0] && extent[2] <= world[2] && e1 - e0 > 180) {
        // The box around the world between the raster's two sides: the raster's own instead,
        // its east edge one world past its wrapped place.
        const double latitude = (raster[1] + raster[3]) / 2;
        const double x0 = CoordinateSystem::transform2d({west, latitude}, geographic, crs).x;
        const double x1 = CoordinateSystem::transform2d({east - 360, latitude}, geographic, crs).x;
        // Where a side cannot be transformed, the extent given is kept.
        if (std::isfinite(x0) && std::isfinite(x1)) {
            extent[0] = x0;
            extent[2] = x1 + width;
        }
    }
    const double shift = width * std::floor((extent[0] - world[0]) / width);
    if (std::isfinite(shift)) {
        extent[0] -= shift;
        extent[2] -= shift;
    }
    // An extent as wide as the world would meet its own columns again, so it becomes exactly the
    // world and does not wrap.
    if (extent[2] - extent[0] >= width) {
        extent[0] = world[0];
        extent[2] = world[2];
    }
    wrapsEast_ = extent[2] > world[2];
}

// Works on a copy, so this grid's extent and wrapsEast_ stay as they are. A system that is neither
// geographic nor projected skips the placing, which needs a transformation to longitudes.
std::array<double, 4> WebTileGrid::placedExtent(const RasterSource& source) const {
    WebTileGrid placed = *this;
    placed.extent = source.extentIn(crs);
    if (crs.isGeographic() || crs.isProjected()) {
        placed.placeExtent(source);
    }
    return placed.extent;
}

// Fills in the levels left negative and changes the grid on the way: the extent is placed here.
// The extent is checked before that, because placeExtent calculates with it, and the methods that
// list or count tiles need the placed one.
WebTileGrid::LevelRange WebTileGrid::chooseLevels(const RasterSource& source) {
    checkExportExtent(extent);
    placeExtent(source);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > kMaxTileSide ||
        tileHeight > kMaxTileSide) {
        throw std::runtime_error("Invalid tile size");
    }
    LevelRange range;
    range.max = maxLevel;
    if (range.max < 0) {
        // The source's pixel size is brought into units of the grid at the middle of the extent.
        // Where a unit is 0.5 m on the ground, pixels of 1 m are 2 units wide, and the default
        // grid gives level 17 instead of 18.
        const auto [mx, my] =
            crs.metersPerUnit({(extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2});
        range.max = levelForPixelSize(source.pixelSize() / ((mx + my) / 2));
    }
    range.min = minLevel < 0 ? levelForExtent(extent) : minLevel;
    // The finest level wins over a coarser bound set too high: 12 as the least and 10 as the
    // greatest give the single level 10.
    range.min = std::min(range.min, range.max);
    // Tested after the choice, so that it also catches the one level too many by which
    // levelFromDouble reports a pixel size too fine for the grid. It also bounds the shifts by
    // `level` in the methods that follow.
    if (range.max > kMaxTileLevel) {
        throw std::runtime_error("Invalid level range");
    }
    logOut() << "generating levels: " << range.min << " .. " << range.max << std::endl;
    return range;
}

// Estimates from below what the export writes, as the number of tiles that hold data times
// `leastTileBytes`, and has the plan checked against the free space. Needs the extent and the
// range as chooseLevels left them. The watch comes back only where the freeSpace hook is set;
// without it the plan is still checked, with no figure for the disk.
std::optional<RasterPlanWatch> WebTileGrid::checkPlan(const RasterSource& source,
                                                      const LevelRange& range,
                                                      const std::string& path,
                                                      long double leastTileBytes) const {
    RasterPlan plan;
    plan.what = path;
    const std::string name = fileName(path);
    // Keeps the separator at its end: "out/tiles.zip" gives "out/", and a bare file name gives
    // ".".
    const std::string folder = path.substr(0, path.size() - name.size());
    plan.folder = folder.empty() ? std::string(".") : folder;
    // From the finest level down, so that the plan has its width and height before a refusal can
    // be raised with it.
    for (int level = range.max; level >= range.min; --level) {
        const auto [c0, c1, r0, r1] = tileRange(level, false);
        const std::int64_t columns = (std::int64_t{1} << level) * columnsAtTop_;
        // Past the east edge the columns are the wrapped ones again: the world's at most.
        const auto across = static_cast<std::uint64_t>(std::min(c1 - c0 + 1, columns));
        const auto down = static_cast<std::uint64_t>(r1 - r0 + 1);
        if (level == range.max) {
            plan.width = across * tileWidth;
            plan.height = down * tileHeight;
        }
        const long double tiles = static_cast<long double>(across) * down;
        if (tiles > static_cast<long double>(kMaxTilesPerLevel)) {
            refuseRasterPlan(plan, "its level " + std::to_string(level) + " holds " +
                                       std::to_string(across) + " x " + std::to_string(down) +
                                       " tiles, more than the " +
                                       std::to_string(kMaxTilesPerLevel) +
                                       " one level may list (choose a coarser finest level)");
        }
    }
    // The tiles that hold data, asked from a level whose few tiles span the extent down to the
    // finest: a sparse raster is not counted by the extent of its box.
    const int first = std::min(range.min, levelForExtent(extent));
    // Starts at `first`, which may be coarser than any level written, so the count for a level
    // stands at index level - first.
    std::vector<PyramidLevelTiles> levels;
    for (int level = first; level <= range.max; ++level) {
        const auto [c0, c1, r0, r1] = tileRange(level, false);
        levels.push_back({c0, c1, r0, r1, (std::int64_t{1} << level) * columnsAtTop_});
    }
    const std::vector<std::uint64_t> holding =
        countTilesHoldingData(levels, [&](size_t i, std::int64_t column, std::int64_t row) {
            // Columns past the east edge are asked where they stand, beyond the world, as the
            // placed extent runs on there; tileShifts is not needed.
            const auto corners = tileCorners(first + static_cast<int>(i), {column, row}, false);
            return !source.isBlockEmpty(corners[0], corners[1], crs);
        });
    long double bytes = 0, tiles = 0;
    // Levels coarser than range.min served only to narrow the search and add no bytes.
    for (int level = range.min; level <= range.max; ++level) {
        const auto count = static_cast<long double>(holding[static_cast<size_t>(level - first)]);
        bytes += count * leastTileBytes;
        tiles += count;
    }
    plan.bytes = static_cast<double>(bytes);
    plan.counted = RasterPlanBytes::LeastCompressed;
    checkRasterPlan(plan, freeSpace ? freeSpace(plan.folder) : std::nullopt);
    if (!freeSpace) {
        return std::nullopt;
    }
    return RasterPlanWatch(plan, static_cast<std::size_t>(tiles), tiles, freeSpace);
}

// Walks down from the first level and asks only about the children of tiles that hold data. If one
// tile of a 2 x 2 level does, the next level costs 4 questions instead of 16. This relies on the
// levels following each other by a factor of two, and on a tile being empty only if its children
// are.
std::vector<std::uint64_t> countTilesHoldingData(
    const std::vector<PyramidLevelTiles>& levels,
    const std::function<bool(size_t level, std::int64_t column, std::int64_t row)>& holdsData) {
    std::vector<std::uint64_t> counts(levels.size(), 0);
    // Tiles on wrapped columns once: (row, wrapped column) distinct.
    const auto distinct = [](std::vector<TileIndex> tiles, std::int64_t wrap) {
        // With a wrap of 4, columns 0 and 4 are the same tile and count once. A wrap of 0 or less
        // leaves the columns alone.
        for (TileIndex& t : tiles) {
            t.column = wrap > 0 ? t.column % wrap : t.column;
        }
        // std::unique drops only neighbours, so equal tiles must first be brought together.
        std::sort(tiles.begin(), tiles.end(), [](const TileIndex& a, const TileIndex& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        return static_cast<std::uint64_t>(std::unique(tiles.begin(), tiles.end(),
                                                      [](const TileIndex& a, const TileIndex& b) {
                                                          return a.row == b.row &&
                                                                 a.column == b.column;
                                                      }) -
                                          tiles.begin());
    };
    std::uint64_t asked = 0;
    std::vector<TileIndex> holding;  // of the level asked last
    for (size_t i = 0; i < levels.size(); ++i) {
        const PyramidLevelTiles& level = levels[i];
        std::vector<TileIndex> candidates;
        // The children of a tile on the border can lie outside the range of the finer level and
        // are dropped here.
        const auto add = [&](std::int64_t c, std::int64_t r) {
            if (c >= level.c0 && c <= level.c1 && r >= level.r0 && r <= level.r1) {
                candidates.push_back({c, r});
            }
        };
        if (i == 0) {
            const long double all = static_cast<long double>(level.c1 - level.c0 + 1) *
                                    static_cast<long double>(level.r1 - level.r0 + 1);
            if (!(all <= static_cast<long double>(kMaxPlanProbes))) {
                return counts;  // a first level too wide to ask: nothing counted
            }
            for (std::int64_t r = level.r0; r <= level.r1; ++r) {
                for (std::int64_t c = level.c0; c <= level.c1; ++c) {
                    add(c, r);
                }
            }
        } else {
            for (const TileIndex& t : holding) {
                for (std::int64_t dr = 0; dr < 2; ++dr) {
                    for (std::int64_t dc = 0; dc < 2; ++dc) {
                        add(2 * t.column + dc, 2 * t.row + dr);
                    }
                }
            }
        }
        // The limit is on questions over all levels together. Once the next level would pass it,
        // the count of the last level asked stands for each one left: with 500 tiles there, every
        // finer level counts as 500, which keeps the sum an estimate from below.
        if (i > 0 && asked + candidates.size() > kMaxPlanProbes) {
            // Each tile of the last level asked that holds data has a child on every finer one.
            const std::uint64_t least = counts[i - 1];
            std::fill(counts.begin() + static_cast<std::ptrdiff_t>(i), counts.end(), least);
            return counts;
        }
        asked += candidates.size();
        std::vector<TileIndex> next;
        for (const TileIndex& t : candidates) {
            if (holdsData(i, t.column, t.row)) {
                next.push_back(t);
            }
        }
        // The unwrapped columns are kept, since the children are found by doubling them. Only the
        // count taken from the copy in `distinct` is wrapped.
        holding = std::move(next);
        counts[i] = distinct(holding, level.wrap);
    }
    return counts;
}

// The first and last column and row that the extent touches, both ends included. Columns may run
// past the last one of the world when wrapsEast_ is set. In a world of 360 degrees with 4 columns,
// an extent from 170 to 190 gives columns 3 to 4, since 350 / 90 and 370 / 90 are cut to 3 and 4.
WebTileGrid::TileRange WebTileGrid::tileRange(int level, bool rowsFromSouth) const {
    const vector2<double> span = levelResolution(level);
    const std::int64_t rows = std::int64_t{1} << level;
    const std::int64_t columns = rows * columnsAtTop_;
    const std::array<double, 4> world = worldExtent();
    // Past the east edge the columns count on once placeExtent let the extent run on there.
    const double eastEnd = wrapsEast_ ? 2 * world[2] - world[0] : world[2];
    const double minX = std::clamp(extent[0], world[0], world[2]);
    const double maxX = std::clamp(extent[2], world[0], eastEnd);
    const double minY = std::clamp(extent[1], world[1], world[3]);
    const double maxY = std::clamp(extent[3], world[1], world[3]);
    const std::int64_t c0 = clippedIndex(minX - worldTopLeft.x, span.x, columns);
    // An east side exactly on a grid line inside the world also takes in the tile beyond the line,
    // which it merely touches. tileShifts has a fallback for such tiles.
    const std::int64_t c1 =
        clippedIndex(maxX - worldTopLeft.x, span.x, wrapsEast_ ? 2 * columns : columns);
    std::int64_t r0 = 0, r1 = 0;
    if (rowsFromSouth) {
        r0 = clippedIndex(minY - worldBottomRight.y, span.y, rows);
        r1 = clippedIndex(maxY - worldBottomRight.y, span.y, rows);
    } else {
        r0 = clippedIndex(worldTopLeft.y - maxY, span.y, rows);
        r1 = clippedIndex(worldTopLeft.y - minY, span.y, rows);
    }
    return {c0, c1, r0, r1};
}

std::vector<TileIndex> WebTileGrid::listTiles(const RasterSource& source, int level,
                                              bool rowsFromSouth) const {
    const auto [c0, c1, r0, r1] = tileRange(level, rowsFromSouth);
    const std::int64_t columns = (std::int64_t{1} << level) * columnsAtTop_;
    // The wrapped columns, increasing: those past the east edge first (near the west edge).
    std::vector<std::array<std::int64_t, 2>> spans;
    // Three cases: no wrap; a wrapped part that meets or overlaps the start, which makes a whole
    // row; and two separate pieces. With 4 columns, 3 to 4 becomes column 0 and column 3, while 1
    // to 4 becomes 0 to 3. No column is listed twice.
    if (c1 < columns) {
        spans.push_back({c0, c1});
    } else if (c1 - columns >= c0 - 1) {
        spans.push_back({0, columns - 1});
    } else {
        spans.push_back({0, c1 - columns});
        spans.push_back({c0, columns - 1});
    }
    std::uint64_t across = 0;
    for (const auto& s : spans) {
        across += static_cast<std::uint64_t>(s[1] - s[0] + 1);
    }
    // Checked before the loops, so that an oversized level is refused without asking the source
    // about its tiles.
    if (across * static_cast<std::uint64_t>(r1 - r0 + 1) > kMaxTilesPerLevel) {
        throw std::runtime_error("Too many tiles");
    }
    std::vector<TileIndex> tiles;
    for (std::int64_t r = r0; r <= r1; ++r) {
        for (const auto& s : spans) {
            for (std::int64_t c = s[0]; c <= s[1]; ++c) {
                const TileIndex tile{c, r};
                const auto corners = tileCorners(level, tile, rowsFromSouth);
                // A wrapped tile may cover the source at two places. Data at either is enough, and
                // the break keeps the tile from being listed twice.
                for (const double shift : tileShifts(level, tile)) {
                    const vector2<double> by{shift, 0};
                    if (!source.isBlockEmpty(corners[0] + by, corners[1] + by, crs)) {
                        tiles.push_back(tile);
                        break;
                    }
                }
            }
        }
    }
    return tiles;
}

// Returns the top left and the bottom right corner whichever way rows are counted. From the south,
// row r has its top at line r + 1, so with two rows, row 0 from the south is row 1 from the north.
std::array<vector2<double>, 2> WebTileGrid::tileCorners(int level, const TileIndex& tile,
                                                        bool rowsFromSouth) const {
    const vector2<double> span = levelResolution(level);
    const double c = static_cast<double>(tile.column), r = static_cast<double>(tile.row);
    const double west = worldTopLeft.x + c * span.x;
    if (rowsFromSouth) {
        return {vector2<double>{west, worldBottomRight.y + (r + 1) * span.y},
                vector2<double>{west + span.x, worldBottomRight.y + r * span.y}};
    }
    return {vector2<double>{west, worldTopLeft.y - r * span.y},
            vector2<double>{west + span.x, worldTopLeft.y - (r + 1) * span.y}};
}

// The distances to add to a tile's x to reach the parts of the extent it shows: 0, one world's
// width, or both. With an extent from 170 to 190 degrees and 4 columns, column 3 gets 0 and column
// 0 gets 360. The single tile of level 0 gets both, and runPyramidTiles lays the two readings over
// each other.
std::vector<double> WebTileGrid::tileShifts(int level, const TileIndex& tile) const {
    const std::array<double, 4> world = worldExtent();
    const double width = world[2] - world[0];
    const double span = levelResolution(level).x;
    const double west = worldTopLeft.x + static_cast<double>(tile.column) * span;
    std::vector<double> shifts;
    for (const double shift : {0.0, width}) {
        if (west + shift < extent[2] && west + shift + span > extent[0]) {
            shifts.push_back(shift);
        }
    }
    if (shifts.empty()) {
        shifts.push_back(0);  // a tile at the extent's very edge: read where it is
    }
    return shifts;
}

// Asks for one tile placed at the middle of the extent, and the answer serves the whole level, so
// that all its tiles are read from the same source level.
int WebTileGrid::sourceLevelFor(const RasterSource& source, int level) const {
    const vector2<double> span = levelResolution(level);
    const double cx = (extent[0] + extent[2]) / 2, cy = (extent[1] + extent[3]) / 2;
    return source.levelFor(tileWidth, tileHeight, {cx - span.x / 2, cy + span.y / 2},
                           {cx + span.x / 2, cy - span.y / 2}, crs);
}

void WebTileGrid::runTileLoop(
    const RasterSource& source, int level, bool rowsFromSouth, const std::vector<TileIndex>& tiles,
    const std::function<std::string(const GeoImage&)>& encode,
    const std::function<void(const TileIndex&, const std::string&)>& store,
    const ProgressCallback& progress) const {
    // The watch's sample spread over the tiles, where it is still to be written.
    const std::vector<size_t> order = sampledFirst(
        1, tiles.size(), watch_ != nullptr && !watch_->sampled() ? watch_->sampleParts() : 0);
    // Failures here throw, so the loop never stops on a false.
    (void)runPyramidTiles(
        source, tiles.size(), tileWidth, tileHeight, crs, sourceLevelFor(source, level), extent,
        [&](size_t i) { return tileCorners(level, tiles[order[i]], rowsFromSouth); },
        [&](size_t i) { return tileShifts(level, tiles[order[i]]); },
        [&](size_t, const GeoImage& block, std::string& bytes) {
            bytes = encode(block);
            return true;
        },
        [&](size_t i, const std::string& bytes) {
            // aboutToWrite comes before the store and writtenMore after it, both with the same
            // size, overhead included. runPyramidTiles calls this under its lock, so the watch
            // sees one tile at a time.
            if (watch_ != nullptr) {  // a tile larger than the disk's room is never begun
                watch_->aboutToWrite(static_cast<long double>(bytes.size()) + tileOverhead_);
            }
            store(tiles[order[i]], bytes);
            if (watch_ != nullptr) {
                watch_->writtenMore(1, static_cast<long double>(bytes.size()) + tileOverhead_);
            }
            return true;
        },
        progress);
}

// Reads, clips and encodes tiles on several threads and stores them one at a time, in the order
// they are finished rather than by index. A false from `encode` or `store` makes the result false,
// while a captured exception is thrown again after the loop.
bool runPyramidTiles(const RasterSource& source, size_t count, std::uint64_t tileWidth,
                     std::uint64_t tileHeight, const CoordinateSystem& crs, int sourceLevel,
                     const std::array<double, 4>& extent,
                     const std::function<std::array<vector2<double>, 2>(size_t)>& corners,
                     const std::function<std::vector<double>(size_t)>& shifts,
                     const std::function<bool(size_t, const GeoImage&, std::string&)>& encode,
                     const std::function<bool(size_t, const std::string&)>& store,
                     const ProgressCallback& progress) {
    ExceptionHolder holder;
    std::atomic<bool> success{true};
    std::mutex storeLock;
    size_t stored = 0;
    internal::parallelForSlots(count, 1, internal::loopThreads(), [&](size_t i, int) {
        // After a false, the tiles not yet begun return at once.
        if (!success.load()) {
            return;
        }
        runCapturing(holder, [&] {
            const auto corner = corners(i);
            GeoImage block;
            bool first = true;
            for (const double shift : shifts ? shifts(i) : std::vector<double>{0.0}) {
                const vector2<double> by{shift, 0};
                GeoImage part;
                source.readBlock(part, tileWidth, tileHeight, corner[0] + by, corner[1] + by, crs,
                                 sourceLevel);
                // Each part is clipped at its own shifted place, against the unshifted extent,
                // before the parts are joined; afterwards one position could not describe both.
                clipBlockToBox(part, extent);
                if (first) {
                    block = std::move(part);
                    first = false;
                } else {
                    layBlockOver(block, part);
                }
            }
            // A tile without data is neither encoded nor stored nor counted, so the progress can
            // end below 100.
            if (block.empty) {
                return;
            }
            std::string bytes;
            if (!encode(i, block, bytes)) {
                success = false;
                return;
            }
            // A failure caught on another thread while this tile was being encoded keeps it from
            // being stored.
            if (holder.failed()) {
                return;
            }
            // The lock covers `store`, the count and the progress call, so a store callback needs
            // no lock against other tiles of this loop.
            const std::lock_guard<std::mutex> lock(storeLock);
            if (!store(i, bytes)) {
                success = false;
                return;
            }
            ++stored;
            progress.setProgress(static_cast<double>(stored) * 100 / static_cast<double>(count));
        });
    });
    rethrowCaptured(holder);
    return success.load();
}

std::array<double, 2> pyramidLevelShare(int k) {
    double from = 0, share = 0.75;
    for (int i = 0; i < k; ++i) {
        from += share;
        share *= 0.25;
    }
    return {100 * from, 100 * (from + share)};
}

bool writePyramidArchive(
    const std::string& path, int minLevel, int maxLevel,
    const std::function<void(ZipWriter&, int, const ProgressCallback&)>& writeLevel,
    const std::string& docName, const std::function<bool(std::ostream&)>& writeDoc,
    const ProgressCallback& progress) {
    ZipWriter zip;
    if (!zip.open(path)) {
        throw std::runtime_error("Can't create file: " + path + " (" + zip.error() + ")");
    }
    for (int level = maxLevel, k = 0; level >= minLevel; --level, ++k) {
        const auto share = pyramidLevelShare(k);
        const ProgressAdaptor adaptor(progress, share[0], share[1]);
        writeLevel(zip, level, adaptor);
        // Closes the level's share even where empty tiles kept the loop from reporting all of it.
        adaptor.setProgress(100);
    }
    // The document is built in memory first, so that no entry is begun for it if writeDoc fails.
    std::ostringstream doc;
    if (!writeDoc(doc)) {
        return false;  // the destroyed writer leaves nothing at the path
    }
    if (!writeString(zip.beginEntry(docName, true), doc.str())) {
        return false;
    }
    if (!zip.close()) {
        // The archive's own account names the file and the system's reason (a full disk).
        throw std::runtime_error(zip.error().empty() ? "Can't write file: " + path : zip.error());
    }
    return true;
}

void checkExportExtent(const std::array<double, 4>& extent) {
    for (double v : extent) {
        if (!std::isfinite(v)) {
            throw std::runtime_error("Empty extent");
        }
    }
    // Refuses a width or height of zero as well as sides in the wrong order.
    if (!(extent[0] < extent[2]) || !(extent[1] < extent[3])) {
        throw std::runtime_error("Empty extent");
    }
}

std::string encodePngTile(const GeoImage& block) {
    std::ostringstream bytes;
    if (!encodeBlock(block, bytes, ImageFormat::PNG, TagMap())) {
        throw std::runtime_error("Can't compress tile");
    }
    return bytes.str();
}

// Clears what lies outside the box and sets `full` and `empty` anew from all cells, so holes the
// source already had count too. A block without an image is left as it is, flags included.
void clipBlockToBox(GeoImage& block, const std::array<double, 4>& box) {
    if (block.image.empty() || block.image.width == 0 || block.image.height == 0) {
        return;
    }
    // clearOutside addresses the mask by the image's columns and rows, so the sizes must match.
    // Elevation is exempt, as its mask is not used there.
    if (!block.isElevation &&
        (block.mask.width != block.image.width || block.mask.height != block.image.height)) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    bool anyData = false, anyHole = false;
    switch (block.image.dataType) {
        case ImageDataType::U8:
            clearOutside<unsigned char>(block, box, anyData, anyHole);
            break;
        case ImageDataType::U16:
            clearOutside<unsigned short>(block, box, anyData, anyHole);
            break;
        case ImageDataType::U32:
            clearOutside<unsigned int>(block, box, anyData, anyHole);
            break;
        case ImageDataType::F32:
            clearOutside<float>(block, box, anyData, anyHole);
            break;
        case ImageDataType::F64:
            clearOutside<double>(block, box, anyData, anyHole);
            break;
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
    block.full = !anyHole;
    block.empty = !anyData;
}

// Goes through the input once, so the ampersands it writes are not escaped again. Quotes pass
// unchanged, which suits text between tags but not a quoted attribute value.
std::string escapeMarkupText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string shortNumber(double value) {
    std::ostringstream out;
    // Fixes the decimal point and leaves out digit grouping whatever the global locale:
    // 0.5971642834 becomes 0.597164, and 20037508.34 becomes 2.00375e+07.
    out.imbue(std::locale::classic());
    out << value;  // default float field: %g with six significant digits
    return out.str();
}

}  // namespace orb
