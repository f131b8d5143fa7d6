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

#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/typed_image.h"

namespace orb {

namespace {

constexpr double kWebMercatorHalf = 20037508.342789244;
constexpr std::uint64_t kMaxTileSide = 16384;

CoordinateSystem systemNamed(const char* name) {
    CoordinateSystem system;
    if (!system.init(name)) {
        throw std::runtime_error(std::string("Unknown coordinate system: ") + name);
    }
    return system;
}

double log2Of(double value) {
    return std::log(value) / 0.6931471805599453;
}

// A rounded level as an int: not-a-number and negatives give 0, values past any usable level
// one more than the finest allowed (which the range check then refuses).
int levelFromDouble(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(value, double{WebTileGrid::kMaxTileLevel + 1}));
}

// Index of the grid line at or before `offset` / `span`, clipped to [0, count - 1].
std::int64_t clippedIndex(double offset, double span, std::int64_t count) {
    const double index = std::trunc(offset / span);
    if (!(index > 0)) {
        return 0;
    }
    return index >= static_cast<double>(count - 1) ? count - 1 : static_cast<std::int64_t>(index);
}

template <class T>
void clearOutside(GeoImage& block, const std::array<double, 4>& box, bool& anyData, bool& anyHole) {
    typed_image<T> pixels(block.image);
    const size_t w = pixels.width, h = pixels.height;
    const double stepX = (block.bottomRight.x - block.topLeft.x) / static_cast<double>(w);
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
                block.mask.at(x, y, 0) = 0;
            }
            (block.mask.at(x, y, 0) == 0 ? anyHole : anyData) = true;
        }
    }
}

}  // namespace

WebTileGrid::WebTileGrid(const char* tilesName)
    : WebTileGrid("EPSG::3857", {-kWebMercatorHalf, kWebMercatorHalf},
                  {kWebMercatorHalf, -kWebMercatorHalf}, 1, 256, tilesName) {}

WebTileGrid::WebTileGrid(const char* system, vector2<double> topLeft, vector2<double> bottomRight,
                         int columnsAtTop, std::uint64_t tileSize, const char* tilesName)
    : crs(systemNamed(system)),
      worldTopLeft(topLeft),
      worldBottomRight(bottomRight),
      extent{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()},
      tileWidth(tileSize),
      tileHeight(tileSize),
      columnsAtTop_(columnsAtTop),
      tilesName_(tilesName) {}

std::array<double, 4> WebTileGrid::worldExtent() const {
    return {
        std::min(worldTopLeft.x, worldBottomRight.x), std::min(worldTopLeft.y, worldBottomRight.y),
        std::max(worldTopLeft.x, worldBottomRight.x), std::max(worldTopLeft.y, worldBottomRight.y)};
}

vector2<double> WebTileGrid::levelResolution(int level) const {
    const std::array<double, 4> world = worldExtent();
    const double tiles =
        static_cast<double>(std::uint64_t{1} << (static_cast<unsigned>(level) % 64));
    return {(world[2] - world[0]) / columnsAtTop_ / tiles, (world[3] - world[1]) / tiles};
}

int WebTileGrid::levelForExtent(const std::array<double, 4>& box) const {
    const double side = std::max(box[3] - box[1], box[2] - box[0]);
    return levelFromDouble(std::floor(log2Of(levelResolution(0).x * 0.7 / side)));
}

int WebTileGrid::levelForPixelSize(double size) const {
    return levelFromDouble(
        std::ceil(log2Of(levelResolution(0).x / static_cast<double>(tileWidth) / size)));
}

void WebTileGrid::refuseAcross180(const RasterSource& source) const {
    const CoordinateSystem geographic = systemNamed("EPSG::4326");
    const std::array<double, 4> raster = source.extentIn(geographic);  // one unbroken range
    const double turns = std::floor((raster[0] + 180) / 360);
    const double west = raster[0] - 360 * turns, east = raster[2] - 360 * turns;
    if (!(east > 180)) {
        return;  // within one turn of the world's grid (or nothing to tell)
    }
    // The tiles hold one side only when the extent lies within the world, less than half a turn
    // wide: a box around the world is the form the other side's wrapped longitudes give it.
    const std::array<double, 4> world = worldExtent();
    const double middle = (extent[1] + extent[3]) / 2;
    const double e0 = CoordinateSystem::transform2d({extent[0], middle}, crs, geographic).x;
    const double e1 = CoordinateSystem::transform2d({extent[2], middle}, crs, geographic).x;
    if (extent[0] >= world[0] && extent[2] <= world[2] && e1 - e0 <= 180) {
        return;
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(10);
    text << "The raster runs across 180\u00b0 E (" << west << " to " << east
         << " degrees of longitude), which " << tilesName_
         << " tiles cannot hold here; export GeoTIFF instead";
    throw std::runtime_error(text.str());
}

WebTileGrid::LevelRange WebTileGrid::chooseLevels(const RasterSource& source) const {
    checkExportExtent(extent);
    refuseAcross180(source);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > kMaxTileSide ||
        tileHeight > kMaxTileSide) {
        throw std::runtime_error("Invalid tile size");
    }
    LevelRange range;
    range.max = maxLevel;
    if (range.max < 0) {
        const auto [mx, my] =
            crs.metersPerUnit({(extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2});
        range.max = levelForPixelSize(source.pixelSize() / ((mx + my) / 2));
    }
    range.min = minLevel < 0 ? levelForExtent(extent) : minLevel;
    range.min = std::min(range.min, range.max);
    if (range.max > kMaxTileLevel) {
        throw std::runtime_error("Invalid level range");
    }
    logOut() << "generating levels: " << range.min << " .. " << range.max << std::endl;
    return range;
}

WebTileGrid::TileRange WebTileGrid::tileRange(int level, bool rowsFromSouth) const {
    const vector2<double> span = levelResolution(level);
    const std::int64_t rows = std::int64_t{1} << level;
    const std::int64_t columns = rows * columnsAtTop_;
    const std::array<double, 4> world = worldExtent();
    const double minX = std::clamp(extent[0], world[0], world[2]);
    const double maxX = std::clamp(extent[2], world[0], world[2]);
    const double minY = std::clamp(extent[1], world[1], world[3]);
    const double maxY = std::clamp(extent[3], world[1], world[3]);
    const std::int64_t c0 = clippedIndex(minX - worldTopLeft.x, span.x, columns);
    const std::int64_t c1 = clippedIndex(maxX - worldTopLeft.x, span.x, columns);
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
    const std::uint64_t count =
        static_cast<std::uint64_t>(c1 - c0 + 1) * static_cast<std::uint64_t>(r1 - r0 + 1);
    if (count > kMaxTilesPerLevel) {
        throw std::runtime_error("Too many tiles");
    }
    std::vector<TileIndex> tiles;
    for (std::int64_t r = r0; r <= r1; ++r) {
        for (std::int64_t c = c0; c <= c1; ++c) {
            const TileIndex tile{c, r};
            const auto corners = tileCorners(level, tile, rowsFromSouth);
            if (!source.isBlockEmpty(corners[0], corners[1], crs)) {
                tiles.push_back(tile);
            }
        }
    }
    return tiles;
}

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
    // Failures here throw, so the loop never stops on a false.
    (void)runPyramidTiles(
        source, tiles.size(), tileWidth, tileHeight, crs, sourceLevelFor(source, level), extent,
        [&](size_t i) { return tileCorners(level, tiles[i], rowsFromSouth); },
        [&](size_t, const GeoImage& block, std::string& bytes) {
            bytes = encode(block);
            return true;
        },
        [&](size_t i, const std::string& bytes) {
            store(tiles[i], bytes);
            return true;
        },
        progress);
}

bool runPyramidTiles(const RasterSource& source, size_t count, std::uint64_t tileWidth,
                     std::uint64_t tileHeight, const CoordinateSystem& crs, int sourceLevel,
                     const std::array<double, 4>& extent,
                     const std::function<std::array<vector2<double>, 2>(size_t)>& corners,
                     const std::function<bool(size_t, const GeoImage&, std::string&)>& encode,
                     const std::function<bool(size_t, const std::string&)>& store,
                     const ProgressCallback& progress) {
    ExceptionHolder holder;
    std::atomic<bool> success{true};
    std::mutex storeLock;
    size_t stored = 0;
    internal::parallelForSlots(count, 1, internal::loopThreads(), [&](size_t i, int) {
        if (!success.load()) {
            return;
        }
        runCapturing(holder, [&] {
            const auto corner = corners(i);
            GeoImage block;
            source.readBlock(block, tileWidth, tileHeight, corner[0], corner[1], crs, sourceLevel);
            clipBlockToBox(block, extent);
            if (block.empty) {
                return;
            }
            std::string bytes;
            if (!encode(i, block, bytes)) {
                success = false;
                return;
            }
            if (holder.failed()) {
                return;
            }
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
        adaptor.setProgress(100);
    }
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

void clipBlockToBox(GeoImage& block, const std::array<double, 4>& box) {
    if (block.image.empty() || block.image.width == 0 || block.image.height == 0) {
        return;
    }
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
    out.imbue(std::locale::classic());
    out << value;  // default float field: %g with six significant digits
    return out.str();
}

}  // namespace orb
