/*
 * Holds a frame's elevation raster as grid fields plus a list of tile files, and reads pixel
 * windows from those files on demand. Windows are assembled tile by tile, with the level
 * arithmetic left to TiledGrid. Copies come in two kinds: `copy` shares the tile files, while
 * `copyTo` and `save` duplicate them into another folder. Both kinds load the source first and
 * pass through `copyFieldsTo`.
 */
#include "dem/elevation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "formats/raster/geotiff_reader.h"
#include "formats/raster/tiled_grid.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "image/core/image.h"
#include "image/formats/tiff_region_reader.h"

namespace orb {

namespace {

using Wide = unsigned __int128;

// Largest window readRegion allocates, in pixels.
constexpr std::uint64_t kMaxWindowPixels = (std::uint64_t{1} << 62) - 1;

}  // namespace

// The range starts inverted, so the first height folded in with min and max replaces both ends.
// The lower start is the negated max because numeric_limits<float>::min() is the smallest positive
// normal value.
Elevation::Elevation()
    : minValue_(std::numeric_limits<float>::max()),
      maxValue_(-std::numeric_limits<float>::max()),
      meta_(std::make_shared<MetaData>()) {}

// The delegated constructor leaves the flags of a new in-memory DEM, loaded and modified; both are
// cleared here so that the first load reads the archive.
Elevation::Elevation(const std::string& path) : Elevation() {
    binding_.bind(path);
    loaded_ = false;
    modified_ = false;
}

Elevation::~Elevation() = default;

// Built afresh from the fields on each call, so a setter cannot leave an outdated geometry behind.
TiledGrid Elevation::grid() const {
    return {width_, height_, tileWidth_, tileHeight_, levelCount_};
}

std::uint64_t Elevation::width(int level) const {
    return TiledGrid::levelSize(width_, level);
}
std::uint64_t Elevation::height(int level) const {
    return TiledGrid::levelSize(height_, level);
}

vector2<double> Elevation::topLeft(int level) const {
    return levelTopLeft(extent(), grid(), level, LevelAnchor::corner);
}

vector2<double> Elevation::bottomRight(int level) const {
    return levelBottomRight(extent(), grid(), level, LevelAnchor::corner);
}

double Elevation::resolution(int level) const {
    return levelResolution(crs_, extent(), grid(), level, LevelAnchor::corner);
}

void Elevation::setSize(std::uint64_t width, std::uint64_t height) {
    width_ = width;
    height_ = height;
}

void Elevation::setTileSize(std::uint64_t width, std::uint64_t height) {
    tileWidth_ = width;
    tileHeight_ = height;
}

void Elevation::setRange(float minimum, float maximum) {
    minValue_ = minimum;
    maxValue_ = maximum;
}

void Elevation::setExtent(const vector2<double>& topLeft, const vector2<double>& bottomRight) {
    left_ = topLeft.x;
    top_ = topLeft.y;
    right_ = bottomRight.x;
    bottom_ = bottomRight.y;
}

bool Elevation::tileFootprint(const Tile& tile, std::uint64_t& x0, std::uint64_t& y0,
                              std::uint64_t& x1, std::uint64_t& y1) const {
    return grid().tileFootprint(tile.x, tile.y, x0, y0, x1, y1);
}

bool Elevation::hasTilesInRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                 std::uint64_t h) const {
    return grid().hasTilesInRegion(tiles_, level, x, y, w, h);
}

void Elevation::readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                           std::uint64_t h, typed_image<float>& out) const {
    // Tested first because the shifts by `level` below are undefined for a negative or too large
    // count.
    if (level < 0 || level > kMaxLevel) {
        throw std::runtime_error("Invalid level");
    }
    if (out.width != w || out.height != h || out.channels != 1 || out.empty()) {
        // Dividing avoids the product w * h, which could wrap around 64 bits. For w = 2^32 the
        // quotient is 2^30 - 1, so h = 2^30, exactly 2^62 pixels, is refused.
        if (w != 0 && h > kMaxWindowPixels / w) {
            throw std::bad_alloc();
        }
        out = typed_image<float>(w, h, 1);
    }
    // Clearing comes before the early return and the tile loop, because a reused buffer still
    // holds old pixels and nothing else writes where no tile lies.
    out.clear();
    if (tiles_.empty() || w == 0 || h == 0) {
        return;
    }
    const TiledGrid geometry = grid();
    for (const Tile& tile : tiles_) {
        std::uint64_t fx0, fy0, fx1, fy1;
        if (!geometry.tileFootprint(tile.x, tile.y, fx0, fy0, fx1, fy1) ||
            !TiledGrid::windowOverlaps(level, x, y, w, h, fx0, fy0, fx1, fy1)) {
            continue;
        }
        TiffReader reader;
        if (!reader.open(tile.path) || !reader.setDirectory(level)) {
            throw std::runtime_error("Can't open tile: " + tile.path);
        }
        // The tile's image at this level: origin and size in level pixels.
        const std::uint64_t ox = fx0 >> level;
        const std::uint64_t oy = fy0 >> level;
        const std::uint64_t tw = TiledGrid::levelSize(fx1 - fx0, level);
        const std::uint64_t th = TiledGrid::levelSize(fy1 - fy0, level);
        // Overlap in the tile's own pixels, columns [c0, c1) and rows [r0, r1). With 32-cell tiles
        // on a 40-cell width, a level-0 window at x = 30 with w = 10 takes columns 30 to 31 of
        // tile 0 and columns 0 to 7 of tile 1 (ox = 32, tw = 8).
        const std::uint64_t c0 = x > ox ? x - ox : 0;
        const std::uint64_t r0 = y > oy ? y - oy : 0;
        // The sum x + w is formed in 128 bits, since a window near the top of the 64-bit range
        // would wrap.
        const std::uint64_t c1 =
            static_cast<std::uint64_t>(std::min<Wide>(tw, static_cast<Wide>(x) + w - ox));
        const std::uint64_t r1 =
            static_cast<std::uint64_t>(std::min<Wide>(th, static_cast<Wide>(y) + h - oy));
        // Truncated origins and rounded sizes can leave nothing to read although the footprints
        // overlap. A tile over columns 5 to 8 has ox = 1 and tw = 1 at level 2, so a window from x
        // = 2 gets c0 = 1 and c1 = 1.
        if (c1 <= c0 || r1 <= r0) {
            continue;
        }
        // A file of another type, channel count or size than the grid says would be read into a
        // new buffer instead of the window, or past its edge: refuse it.
        if (reader.dataType != ImageDataType::F32 || reader.channelCount != 1 ||
            reader.width < tw || reader.height < th) {
            throw std::runtime_error("Can't read tile: " + tile.path);
        }
        Image view(out);
        view.width = c1 - c0;
        view.height = r1 - r0;
        // Moves the view to the overlap's first pixel inside `out`. In the example above, tile 1
        // lands at column 32 + 0 - 30 = 2, right after the two columns of tile 0.
        view.data = out.row(oy + r0 - y) + (ox + c0 - x);
        if (!reader.readRegion(static_cast<uint32_t>(c0), static_cast<uint32_t>(r0),
                               static_cast<uint32_t>(view.width),
                               static_cast<uint32_t>(view.height), view)) {
            throw std::runtime_error("Can't read tile: " + tile.path);
        }
    }
}

std::string Elevation::archivePath() const {
    return binding_.path();
}

void Elevation::bindPath(const std::string& path) {
    binding_.bind(path);
}

std::uint64_t Elevation::dataSize() const {
    std::uint64_t total = 1;
    for (const Tile& tile : tiles_) {
        total += fileSize(tile.path);
    }
    return total;
}

// Leaves out the tile list, path and flags, which the callers settle themselves. Metadata is
// copied by content, so the two DEMs do not share one object. A new stored field must be added
// here, or copies lose it.
void Elevation::copyFieldsTo(Elevation& target) const {
    target.crs_ = crs_;
    target.left_ = left_;
    target.top_ = top_;
    target.right_ = right_;
    target.bottom_ = bottom_;
    target.width_ = width_;
    target.height_ = height_;
    target.tileWidth_ = tileWidth_;
    target.tileHeight_ = tileHeight_;
    target.nodata_ = nodata_;
    target.minValue_ = minValue_;
    target.maxValue_ = maxValue_;
    target.levelCount_ = levelCount_;
    *target.meta_ = *meta_;
}

std::shared_ptr<FrameComponent> Elevation::copy(const ProgressCallback& /*progress*/) const {
    if (!const_cast<Elevation*>(this)->load(ProgressCallback())) {  // the lazy load is a cache
        throw disk_io_error(
            withUnreadableReason("Can't read project: " + archivePath(), archivePath()));
    }
    auto result = std::make_shared<Elevation>();
    copyFieldsTo(*result);
    // Only the paths are copied: both DEMs now refer to the same files on disk.
    result->tiles_ = tiles_;
    return result;
}

std::shared_ptr<Elevation> Elevation::copyTo(const std::string& path,
                                             const ProgressCallback& progress) const {
    if (!const_cast<Elevation*>(this)->load(ProgressCallback())) {
        return nullptr;
    }
    std::vector<std::string> sources;
    for (const Tile& tile : tiles_) {
        sources.push_back(tile.path);
    }
    std::vector<std::string> targets;
    if (!copyComponentFiles(sources, directoryName(path), false, progress, targets)) {
        return nullptr;
    }
    auto result = std::make_shared<Elevation>();
    copyFieldsTo(*result);
    for (size_t i = 0; i < tiles_.size(); ++i) {
        // `targets` runs parallel to `sources`, which was filled in tile order, so index i names
        // the copy of tile i.
        result->tiles_.push_back({tiles_[i].x, tiles_[i].y, targets[i]});
    }
    // The result is bound but keeps the modified flag of a new DEM. Without that flag,
    // writeArchive in `save` would see its own path with no change and write nothing.
    result->bindPath(path);
    return result;
}

std::shared_ptr<FrameComponent> Elevation::save(const std::string& path,
                                                const ProgressCallback& progress) const {
    const std::shared_ptr<Elevation> result = copyTo(path, progress);
    // The caller's progress was spent on copying the tiles, so the archive is written with an
    // empty one.
    if (!result || !result->writeArchive(path, ProgressCallback())) {
        return nullptr;
    }
    return result;
}

std::shared_ptr<Chunk> Elevation::chunk() const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner || !owner->frameBase()) {
        return nullptr;
    }
    return owner->frameBase()->chunk();
}

void Elevation::notifyModified() {
    // A notification raised while blocked is dropped, not delivered after unblocking.
    if (!blocked_.load()) {
        modifiedSignal().emit(this);
    }
}

sigslot::signal1<Elevation*>& Elevation::modifiedSignal() {
    // A function-local static is created on first use, so listeners may connect even during the
    // start-up of other static objects.
    static sigslot::signal1<Elevation*> signal;
    return signal;
}

// Stops at the first damaged tile in list order; an empty result means that none was found. Tiles
// without a path have no file to check and are passed over.
std::string Elevation::damagedData() const {
    for (const Tile& tile : tiles_) {
        if (!tile.path.empty()) {
            if (const std::string why = incompleteTiff(tile.path); !why.empty()) {
                return tile.path + ": " + why;
            }
        }
    }
    return std::string();
}

}  // namespace orb
