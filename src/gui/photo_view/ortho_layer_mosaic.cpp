/*
 * Draws an orthomosaic, its seamlines and single photos' orthophotos into a world-coordinate view,
 * and finds the photos that cover a polygon. Loader callbacks read regions and turn them into
 * cached tiles; the paint calls draw from those caches and wake the loaders, and a loaded signal
 * reports new tiles. setOrthomosaic has to succeed before there is anything to paint. The tile
 * callbacks share one colour settings object, which is rewritten while the mosaic's loaders are
 * stopped and the overlays are gone. The overlap search works on a copied OverlapSource instead of
 * the layer's own members.
 */
#include "gui/photo_view/ortho_layer_mosaic.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "gui/models/qimage_conversion.h"
#include "image/core/channel_layout_of.h"
#include "image/core/convert.h"
#include "image/core/image.h"
#include "image/processing/polygon_fill.h"
#include "image/processing/tone.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"

namespace orb {

// One photo's orthophoto shown over the mosaic, with a loader and tile cache of its own.
// imageIndex is valid just for the store it was looked up in, so an overlay must not outlive a
// change of store_.
struct OrthoLayerMosaic::Overlay {
    int camera = -1;
    int imageIndex = -1;  // the photo's position in the store's list of images
    std::unique_ptr<OrthoTileLoader> loader;
};

OrthoLayerMosaic::OrthoLayerMosaic(QObject* parent) : QObject(parent) {}

OrthoLayerMosaic::~OrthoLayerMosaic() {
    stopLoaders();
}

// Both pointers are checked because this also runs before the first mosaic is set, and from the
// destructor. Overlay loaders are not touched here: callers that need them gone clear overlays_.
void OrthoLayerMosaic::stopLoaders() {
    if (loader_) {
        loader_->stop();
    }
    if (seamLoader_) {
        seamLoader_->stop();
    }
}

// Needs both loaders to exist; setOrthomosaic and reload call it as their last step, when caches,
// colours and store are in place.
void OrthoLayerMosaic::startLoaders() {
    loader_->start();
    seamLoader_->start();
}

// Replaces the mosaic and everything derived from it. The old state is dropped before the new
// mosaic is looked at, so a null or zero-sized mosaic returns false and leaves the layer empty,
// not showing the previous one.
bool OrthoLayerMosaic::setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic) {
    stopLoaders();
    loader_.reset();
    seamLoader_.reset();
    overlays_.clear();
    store_.reset();
    mosaic_.reset();
    if (!mosaic || mosaic->width(0) == 0 || mosaic->height(0) == 0) {
        return false;
    }
    mosaic_ = mosaic;
    std::shared_ptr<Orthomosaic> m = mosaic;
    // Fills the shared settings before any loader can run; the callback below captures the
    // pointer, so a later takeColours reaches it without building a new loader.
    takeColours();
    loader_ = std::make_unique<OrthoTileLoader>(
        [m, colours = colours_](const OrthoCache::Level& level, const OrthoCache::Key& key) {
            auto tile = std::make_shared<OrthoCache::Tile>();
            const std::uint64_t x0 = std::uint64_t(key.x) * kTileSize;
            const std::uint64_t y0 = std::uint64_t(key.y) * kTileSize;
            // A key past the level's edge gives a tile without an image. The test also protects
            // the unsigned subtractions below, which would wrap to huge sizes.
            if (x0 >= level.width || y0 >= level.height) {
                return tile;
            }
            // Tiles in the last column and row are cut to the level: on a level one and a half
            // tiles wide, the tile at x = 1 is half a tile wide.
            const std::uint64_t w = std::min<std::uint64_t>(level.width - x0, kTileSize);
            const std::uint64_t h = std::min<std::uint64_t>(level.height - y0, kTileSize);
            Image image;
            typed_image<unsigned char> mask;
            m->readRegion(key.level, x0, y0, w, h, image, mask);
            tile->image = renderTile(std::move(image), mask, *colours);
            return tile;
        });
    // At least one level, even if levelCount is 0 or negative, and no more than either the mosaic
    // format or the view allows. The front() call below relies on that first level.
    const int levels =
        std::min(std::clamp(mosaic->levelCount, 1, Orthomosaic::kMaxLevel + 1), kViewLevels);
    for (int l = 0; l < levels; ++l) {
        OrthoCache::Level level;
        level.width = mosaic->width(l);
        level.height = mosaic->height(l);
        level.tileWidth = level.tileHeight = kTileSize;
        const auto tl = mosaic->topLeft(l);
        const auto br = mosaic->bottomRight(l);
        level.left = tl.x, level.top = tl.y, level.right = br.x, level.bottom = br.y;
        loader_->cache().levels.push_back(level);
    }
    // Seamline records: one per orthomosaic tile, in a cache of one level cut as the mosaic is.
    seamLoader_ = std::make_unique<OrthoTileLoader>(
        [m](const OrthoCache::Level& level, const OrthoCache::Key& key) {
            auto record = std::make_shared<OrthoCache::Tile>();
            const std::uint64_t x0 = std::uint64_t(key.x) * level.tileWidth;
            const std::uint64_t y0 = std::uint64_t(key.y) * level.tileHeight;
            // Same guard as for the colour tiles, but in the seam level's own tile size, which may
            // differ from kTileSize.
            if (x0 >= level.width || y0 >= level.height) {
                return record;
            }
            const std::uint64_t w = std::min<std::uint64_t>(level.width - x0, level.tileWidth);
            const std::uint64_t h = std::min<std::uint64_t>(level.height - y0, level.tileHeight);
            (void)m->seamlines(x0, y0, w, h, record->outlines);  // true, or it throws
            return record;
        });
    // A copy of level 0, so the records share its extent and pixel size; just the cutting into
    // tiles is replaced, falling back to kTileSize where the mosaic gives no positive size.
    OrthoCache::Level seams = loader_->cache().levels.front();
    seams.tileWidth = std::size_t(mosaic->tileWidth > 0 ? mosaic->tileWidth : kTileSize);
    seams.tileHeight = std::size_t(mosaic->tileHeight > 0 ? mosaic->tileHeight : kTileSize);
    seamLoader_->cache().levels.push_back(seams);
    // Queued, so the signal is passed on from the event loop of this object's thread and not from
    // inside the loader's own call.
    connect(loader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerMosaic::loaded,
            Qt::QueuedConnection);
    connect(seamLoader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerMosaic::loaded,
            Qt::QueuedConnection);
    // Without image blocks the mosaic and its seamlines still show; only overlays and the
    // overlap search need them.
    (void)openImageBlocks();
    startLoaders();
    return true;
}

// Copies the chunk's display settings into the object that the tile callbacks share. It takes no
// lock, so the loaders must be stopped and the overlays gone before it is called. Without a
// mosaic, chunk or frame base the defaults are put back.
void OrthoLayerMosaic::takeColours() {
    const auto chunk = mosaic_ ? mosaic_->chunk() : nullptr;
    TileColours colours;
    if (chunk && chunk->frameBase()) {
        const auto& base = chunk->frameBase();
        const double factor = base->imageBrightness();
        // A brightness that is zero, negative, infinite or NaN counts as 1, which leaves the pixel
        // values unscaled.
        colours.brightness = std::isfinite(factor) && factor > 0 ? factor : 1;
        // Installed values are never changed, only replaced: the loaders may share them.
        colours.calibration = base->cirCalibration();
        colours.transform = base->rasterTransform();
        colours.masterChannel = base->masterChannel();
    }
    *colours_ = colours;
}

// All or nothing: the blocks are collected in a local store, and store_ is replaced after the last
// one has loaded. One unreadable block returns false and leaves store_ as it was.
bool OrthoLayerMosaic::openImageBlocks() {
    if (!mosaic_) {
        return false;
    }
    auto store = std::make_shared<OrthoimageStore>();
    for (const std::string& path : mosaic_->imageBlockPaths()) {
        auto block = std::make_shared<OrthoimageBlock>();
        if (!block->load(path)) {
            logOut() << "can't open image block: " << path << std::endl;
            return false;
        }
        store->addBlock(block);
    }
    store_ = std::move(store);
    return true;
}

// Builds the overlay of one camera but does not start its loader; paintOverlay does that once the
// overlay is in the list. Returns null if the store has no image with that camera id.
std::shared_ptr<OrthoLayerMosaic::Overlay> OrthoLayerMosaic::makeOverlay(int camera) {
    if (!mosaic_ || !store_) {
        return nullptr;
    }
    const auto images = store_->allImages();
    const auto found = std::find_if(images.begin(), images.end(),
                                    [camera](const auto& info) { return info.id == camera; });
    if (found == images.end()) {
        return nullptr;
    }
    // Normalised bounds, so the divisors below are not negative for a north-up mosaic whose top is
    // above its bottom. A zero extent gives infinity or NaN, which the negated comparisons further
    // down reject.
    const WorldRect b = bounds();
    const double x0 = found->left, y0 = found->top, x1 = found->right, y1 = found->bottom;
    // The photo's size in level-0 mosaic pixels.
    const double m =
        std::trunc(std::abs(x1 - x0) * double(mosaic_->width(0)) / (b.maxX - b.minX) + 0.5);
    // Adding 0.5 and truncating rounds to the nearest pixel: a photo 100.3 units high on a mosaic
    // of 2000 pixels over 1000 units is 200.6 pixels, so 201.
    const double t =
        std::trunc(std::abs(y1 - y0) * double(mosaic_->height(0)) / (b.maxY - b.minY) + 0.5);
    // A record whose extent gives no pixels, or more than any level could address, shows nothing.
    if (!(m >= 1) || !(t >= 1) || !(m <= kMaxOverlaySide) || !(t <= kMaxOverlaySide)) {
        return nullptr;
    }
    auto overlay = std::make_shared<Overlay>();
    overlay->camera = camera;
    overlay->imageIndex = int(found - images.begin());
    // Each overlay's loader reads through its own reader, made on its own thread, over the store
    // that gave imageIndex.
    overlay->loader = std::make_unique<OrthoTileLoader>(
        [store = store_, index = overlay->imageIndex, colours = colours_,
         roles = mosaic_->channelLayout, reader = std::shared_ptr<OrthoimageStore::Reader>()](
            const OrthoCache::Level&, const OrthoCache::Key& key) mutable {
            auto tile = std::make_shared<OrthoCache::Tile>();
            // The lambda is mutable and keeps the reader between calls, so it is created for the
            // first tile and reused for the rest.
            if (!reader) {
                reader = store->createReader();
            }
            if (!reader || !reader->openImage(index, key.level)) {
                return tile;
            }
            // The size comes from the image just opened, not from the level's computed size, so
            // that a read stays inside the stored pixels even where the two differ by rounding.
            const std::uint64_t w = reader->width(), h = reader->height();
            const std::uint64_t tx = std::uint64_t(key.x) * kTileSize;
            const std::uint64_t ty = std::uint64_t(key.y) * kTileSize;
            if (tx >= w || ty >= h) {
                return tile;
            }
            const auto tw = std::uint32_t(std::min<std::uint64_t>(w - tx, kTileSize));
            const auto th = std::uint32_t(std::min<std::uint64_t>(h - ty, kTileSize));
            Image image, maskImage;
            // The order matters: the reader holds one open image at a time, so the colour region
            // is read before openMask switches it to the mask. If any step fails the tile stays
            // without an image, and no half-read photo is shown.
            if (!reader->readRegion(std::uint32_t(tx), std::uint32_t(ty), tw, th, image) ||
                !reader->openMask(index, key.level) ||
                !reader->readRegion(std::uint32_t(tx), std::uint32_t(ty), tw, th, maskImage)) {
                return tile;
            }
            // A photo's orthophoto has the mosaic's bands: it takes the mosaic's channel roles.
            if (image.channels == roles.count) {
                image.R = roles.valid(roles.R), image.G = roles.valid(roles.G);
                image.B = roles.valid(roles.B), image.A = roles.valid(roles.A);
                image.I = roles.valid(roles.I), image.Z = roles.valid(roles.Z);
            }
            tile->image =
                renderTile(std::move(image), typed_image<unsigned char>(maskImage), *colours);
            return tile;
        });
    // Levels laid out as the mosaic's: level j's origin moves (1 - 2^j) / 2 level-0 pixels.
    const int levels = std::clamp(mosaic_->levelCount, 1, Orthomosaic::kMaxLevel + 1);
    for (int j = 0; j < levels; ++j) {
        // For j = 1 and m = 201, f is 2: the level is ceil(100.5) = 101 pixels wide, its left edge
        // lies half a level-0 pixel before x0, and it spans 202 of them. The signed x1 - x0 and y1
        // - y0 keep the photo's axis directions, so a north-up photo has its bottom below its top.
        const double f = std::ldexp(1.0, j);
        OrthoCache::Level level;
        level.width = std::size_t(std::ceil(m / f));
        level.height = std::size_t(std::ceil(t / f));
        level.tileWidth = level.tileHeight = kTileSize;
        level.left = x0 + (1 - f) / 2 * (x1 - x0) / m;
        level.top = y0 + (1 - f) / 2 * (y1 - y0) / t;
        level.right = level.left + double(level.width) * f * (x1 - x0) / m;
        level.bottom = level.top + double(level.height) * f * (y1 - y0) / t;
        overlay->loader->cache().levels.push_back(level);
    }
    connect(overlay->loader.get(), &OrthoTileLoader::loaded, this, &OrthoLayerMosaic::loaded,
            Qt::QueuedConnection);
    return overlay;
}

// Paints one camera's overlay, creating it on first use. With draw false it still creates the
// overlay, passes the request to its cache and wakes the loader.
void OrthoLayerMosaic::paintOverlay(QPainter& painter, int width, int height, const WorldRect& view,
                                    int camera, bool draw) {
    if (!mosaic_ || width <= 0 || height <= 0) {
        return;
    }
    auto found = std::find_if(overlays_.begin(), overlays_.end(),
                              [camera](const auto& o) { return o->camera == camera; });
    std::shared_ptr<Overlay> overlay;
    if (found != overlays_.end()) {
        // An overlay found here keeps its place in the list, so the one dropped at the limit is
        // the oldest made, not the least recently painted.
        overlay = *found;
    } else {
        overlay = makeOverlay(camera);
        // A failed lookup is not remembered; a camera without a usable photo is searched for again
        // at the next paint.
        if (!overlay) {
            return;
        }
        if (overlays_.size() >= kMaxOverlays) {
            overlays_.erase(overlays_.begin());  // its loader is joined as it goes
        }
        overlays_.push_back(overlay);
        overlay->loader->start();
    }
    overlay->loader->cache().paint(painter, width, height, view, draw);
    overlay->loader->wake();
}

// Cameras in order of creation, the first being the next to be dropped when the list is full.
std::vector<int> OrthoLayerMosaic::overlayCameras() const {
    std::vector<int> out;
    for (const auto& o : overlays_) {
        out.push_back(o->camera);
    }
    return out;
}

// True as well when there are no overlays.
bool OrthoLayerMosaic::overlaysIdle() const {
    return std::all_of(overlays_.begin(), overlays_.end(),
                       [](const auto& o) { return o->loader->cache().pendingKeys().empty(); });
}

// A snapshot for findOverlappingImages: copies of the pointers and of the pyramid's levels, so a
// later setOrthomosaic or reload on the layer does not swap them during a search.
OrthoLayerMosaic::OverlapSource OrthoLayerMosaic::overlapSource() const {
    OverlapSource source;
    source.mosaic = mosaic_;
    source.store = store_;
    if (loader_) {
        source.levels = loader_->cache().levels;
    }
    return source;
}

namespace {

// The pixel window [p0, p1) of the world interval lo..hi along one axis of a level whose edge
// `from` maps to pixel 0 and `to` to pixel n.
void pixelWindow(double lo, double hi, double from, double to, std::size_t n, std::int64_t& p0,
                 std::int64_t& p1) {
    // A north-up level has its top above its bottom, so the interval's high end comes first. With
    // from = 512, to = 0 and n = 512, the interval 100..200 gives pixel(200) = 312 and pixel(100)
    // = 412, the window [312, 412).
    const double first = to < from ? hi : lo;
    const double last = to < from ? lo : hi;
    const double scale = double(n) / (to - from);
    // Clamped to the level before the conversion: a degenerate level maps to nothing.
    const auto pixel = [&](double v) {
        const double x = std::trunc((v - from) * scale);
        return std::int64_t(std::isfinite(x) ? std::clamp(x, 0.0, double(n)) : 0.0);
    };
    p0 = pixel(first);
    p1 = pixel(last);
}

// v rounded half away from zero, within +-2^62 (no read succeeds beyond).
std::int64_t roundedPlacement(double v) {
    // The limit leaves room in 64 bits for the sums made with the result later, such as iy - py0 +
    // h. NaN and infinities become 0.
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    return std::isfinite(v) ? std::int64_t(std::round(std::clamp(v, -kLimit, kLimit))) : 0;
}

}  // namespace

// Collects the ids of the cameras whose mask has a set pixel inside the polygon. It narrows down
// in steps: world boxes first, then one pyramid level on which the polygon is rasterised, then
// each candidate's mask on that level. A missing mosaic, store, reader or mask throws; an empty or
// flat polygon simply gives no cameras.
void OrthoLayerMosaic::findOverlappingImages(const OverlapSource& source,
                                             const std::vector<vector2<double>>& polygon,
                                             std::set<unsigned>& cameras,
                                             const ProgressCallback& progress) {
    cameras.clear();
    if (!source.mosaic) {
        throw null_orthomosaic();
    }
    if (!source.store) {
        throw std::runtime_error("Null orthoimage store");
    }
    progress.setStatus("Selecting overlapping images...");
    const auto images = source.store->allImages();
    if (polygon.empty() || images.empty()) {
        return;
    }
    double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
    for (const auto& v : polygon) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    }
    // Written as negated comparisons so that a box with a NaN side is refused along with one of
    // zero width or height.
    if (!(maxX > minX) || !(maxY > minY)) {
        return;
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& r = images[i];
        // Touching boxes count as candidates, since the pixel test below decides. The min and max
        // are needed because a record's top may be greater than its bottom.
        if (std::min(r.left, r.right) <= maxX && std::max(r.left, r.right) >= minX &&
            std::min(r.top, r.bottom) <= maxY && std::max(r.top, r.bottom) >= minY) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return;
    }
    const auto reader = source.store->createReader();
    if (!reader) {
        throw std::runtime_error("Null orthoimage reader");
    }
    if (source.levels.empty()) {
        throw std::runtime_error("Empty cache pyramid");
    }
    // The coarsest level on which the box spans more than kOverlapWindowSide pixels each way.
    int level = 0;
    // Runs from coarse to fine and stops at the first level that is detailed enough. Level 0 is
    // not tested: it is the fallback for a box too small for the others.
    for (int l = int(source.levels.size()) - 1; l >= 1; --l) {
        const OrthoCache::Level& c = source.levels[std::size_t(l)];
        if ((maxX - minX) / kOverlapWindowSide > std::abs(c.right - c.left) / double(c.width) &&
            (maxY - minY) / kOverlapWindowSide > std::abs(c.bottom - c.top) / double(c.height)) {
            level = l;
            break;
        }
    }
    const OrthoCache::Level& lv = source.levels[std::size_t(level)];
    std::int64_t px0 = 0, px1 = 0, py0 = 0, py1 = 0;
    pixelWindow(minX, maxX, lv.left, lv.right, lv.width, px0, px1);
    pixelWindow(minY, maxY, lv.top, lv.bottom, lv.height, py0, py1);
    // Reached by a box that lies off the level, or within one pixel of it: 3.2 to 3.8 truncates to
    // the empty window [3, 3).
    if (px0 >= px1 || py0 >= py1) {
        return;
    }
    const std::uint64_t ww = std::uint64_t(px1 - px0), wh = std::uint64_t(py1 - py0);
    // Checked before the window's buffer is allocated, as level 0 may be taken for a mosaic with a
    // single level however large the polygon is.
    if (ww * wh > kMaxOverlapWindowPixels) {
        throw std::runtime_error("Polygon too large: " + std::to_string(ww) + " x " +
                                 std::to_string(wh) + " pixels at the finest level it needs");
    }
    // The polygon in window pixels.
    const double X0 = lv.left + (lv.right - lv.left) * double(px0) / double(lv.width);
    const double X1 = lv.left + (lv.right - lv.left) * double(px1) / double(lv.width);
    const double Y0 = lv.top + (lv.bottom - lv.top) * double(py0) / double(lv.height);
    const double Y1 = lv.top + (lv.bottom - lv.top) * double(py1) / double(lv.height);
    PolygonRings rings(1);
    for (const auto& v : polygon) {
        // The window's origin is subtracted in double before the cast, so large world coordinates
        // do not lose their fraction in a float. Y1 - Y0 is negative on a north-up level and
        // cancels the sign: with Y0 = 200, Y1 = 100 and wh = 100, y = 150 falls on row 50.
        rings[0].push_back({float((v.x - X0) * double(ww) / (X1 - X0)),
                            float((v.y - Y0) * double(wh) / (Y1 - Y0))});
    }
    std::vector<unsigned char> inside(ww * wh);
    fillPolygons(rings, inside.data(), ww, int(ww), int(wh), 0);

    const double n = double(candidates.size());
    for (std::size_t j = 0; j < candidates.size(); ++j) {
        progress.setProgress(double(j) * 100 / n);
        const std::size_t index = candidates[j];
        const auto key = std::uint32_t(images[index].id);
        // The reader wants the position in allImages, not the camera id. The mask is opened on the
        // window's level so that their pixels have the same size and can be compared one to one.
        if (!reader->openMask(int(index), level)) {
            throw std::runtime_error("Can't open mask: " + std::to_string(key));
        }
        const vector2<double> origin = reader->topLeft();
        // Where the mask's first pixel falls on the mosaic level's grid. This may be negative or
        // past the window, for a photo that reaches beyond the mosaic or the polygon.
        const std::int64_t ix =
            roundedPlacement((origin.x - lv.left) * double(lv.width) / (lv.right - lv.left));
        const std::int64_t iy =
            roundedPlacement((origin.y - lv.top) * double(lv.height) / (lv.bottom - lv.top));
        const auto w = std::int64_t(reader->width()), h = std::int64_t(reader->height());
        // Rows and columns shared by window and mask, counted from the window's corner. With py0 =
        // 100, py1 = 200, iy = 60 and h = 80, r0 is 0 and r1 is 40; the read below then starts at
        // mask row 100 + 0 - 60 = 40 and takes 40 rows.
        const std::int64_t r0 = std::max<std::int64_t>(0, iy - py0);
        const std::int64_t r1 = std::min<std::int64_t>(py1 - py0, iy - py0 + h);
        const std::int64_t c0 = std::max<std::int64_t>(0, ix - px0);
        const std::int64_t c1 = std::min<std::int64_t>(px1 - px0, ix - px0 + w);
        if (r0 >= r1 || c0 >= c1) {
            continue;
        }
        Image read;
        if (!reader->readRegion(std::uint32_t(px0 + c0 - ix), std::uint32_t(py0 + r0 - iy),
                                std::uint32_t(c1 - c0), std::uint32_t(r1 - r0), read)) {
            throw std::runtime_error("Can't read image: " + std::to_string(key));
        }
        const typed_image<unsigned char> mask(read);
        bool covered = false;
        for (std::int64_t r = r0; r < r1 && !covered; ++r) {
            const unsigned char* line = inside.data() + std::size_t(r) * ww;
            for (std::int64_t c = c0; c < c1; ++c) {
                // The polygon buffer is indexed from the window's corner and the mask from the
                // corner of the region read, hence the offsets c0 and r0. One shared pixel settles
                // the photo.
                if (line[c] != 0 && mask.at(std::size_t(c - c0), std::size_t(r - r0), 0) != 0) {
                    covered = true;
                    break;
                }
            }
        }
        if (covered) {
            cameras.insert(key);
        }
    }
    progress.setProgress(100);
}

// Rereads the same mosaic after its data or colours have changed: the loaders and their levels
// stay, the tiles go. The loaders must be stopped first, because both the caches and the shared
// colours are changed below.
void OrthoLayerMosaic::reload() {
    if (!loader_) {
        return;
    }
    stopLoaders();
    loader_->cache().clear();
    seamLoader_->cache().clear();
    // Overlays go with their loaders and readers: their image indices belong to the old store.
    overlays_.clear();
    (void)openImageBlocks();
    takeColours();
    startLoaders();
}

// Draws the seamline records already in the cache and requests the rest, so outlines fill in over
// several paints. With draw false it stops after the request.
void OrthoLayerMosaic::paintSeamlines(QPainter& painter, int width, int height,
                                      const WorldRect& view, bool draw) {
    if (!seamLoader_ || width <= 0 || height <= 0 || !(view.maxX > view.minX) ||
        !(view.maxY > view.minY)) {
        return;
    }
    OrthoCache& cache = seamLoader_->cache();
    const OrthoCache::Range r = OrthoCache::visibleRange(cache.levels.front(), view);
    std::set<OrthoCache::Key> needed;
    std::vector<std::shared_ptr<OrthoCache::Tile>> shown;
    for (std::size_t y = r.y0; y < r.y1; ++y) {
        for (std::size_t x = r.x0; x < r.x1; ++x) {
            const OrthoCache::Key key{0, x, y};
            // A record without outlines still counts as found, so a tile that has no seamlines is
            // not requested over and over.
            if (auto record = cache.find(key)) {
                shown.push_back(std::move(record));
            } else {
                needed.insert(key);
            }
        }
    }
    cache.request(needed);
    seamLoader_->wake();
    if (!draw) {
        return;
    }
    const double sx = width / (view.maxX - view.minX), sy = height / (view.maxY - view.minY);
    painter.save();
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.setBrush(Qt::NoBrush);
    for (const auto& record : shown) {
        for (const auto& ring : record->outlines) {
            QPolygonF line;
            for (const auto& v : ring) {
                // World y grows upwards and the painter's y downwards, hence maxY - v.y: for a
                // view of 0..512 on 64 pixels, y = 512 lands on row 0 and y = 384 on row 16.
                line << QPointF((v.x - view.minX) * sx, (view.maxY - v.y) * sy);
            }
            // A ring of one point has no edges, so it is drawn as a line from the point to itself.
            if (line.size() == 1) {
                painter.drawLine(line[0], line[0]);
            } else if (!line.isEmpty()) {
                painter.drawPolygon(line);
            }
        }
    }
    painter.restore();
}

// Level 0's corners put in order, whichever way the mosaic's axes run; a default WorldRect without
// a mosaic.
WorldRect OrthoLayerMosaic::bounds() const {
    if (!mosaic_) {
        return {};
    }
    const auto tl = mosaic_->topLeft(0);
    const auto br = mosaic_->bottomRight(0);
    return {std::min(tl.x, br.x), std::min(tl.y, br.y), std::max(tl.x, br.x), std::max(tl.y, br.y)};
}

namespace {

// The tile as the view draws it: its colour brought to 8 bits (`shift` right, scaled by
// `brightness`) and its mask as the alpha (masked pixels transparent; no mask of the tile's size:
// opaque).
template <class T>
QImage toDisplay(const typed_image<T>& pixels, const typed_image<unsigned char>& mask, int shift,
                 double brightness) {
    typed_image<unsigned char> colour(pixels.width, pixels.height, 3);
    typed_image<unsigned char> alpha(pixels.width, pixels.height, 1);
    const bool hasMask = mask.width == pixels.width && mask.height == pixels.height;
    for (std::size_t y = 0; y < pixels.height; ++y) {
        for (std::size_t x = 0; x < pixels.width; ++x) {
            const bool masked = hasMask && mask.at(x, y, 0) == 0;
            alpha.at(x, y, 0) = masked ? 0 : 255;
            for (int k = 0; k < 3; ++k) {
                // Images with fewer than three channels repeat their last one, so a single channel
                // shows as grey.
                const int ch = std::min(k, pixels.channels - 1);
                const int v = int(pixels.at(x, y, ch)) >> shift;
                // The factor works on the shifted 8-bit value and saturates: at 1.5, 100 becomes
                // 150 and 200 becomes 255.
                const int shown = brightness == 1
                                      ? std::clamp(v, 0, 255)
                                      : int(std::clamp(std::round(v * brightness), 0.0, 255.0));
                colour.at(x, y, k) = static_cast<unsigned char>(masked ? 0 : shown);
            }
        }
    }
    return qimageFromImageWithAlpha(colour, alpha);
}

// The image's channels as R, G, B (same data type), by its roles and the master channel.
Image displayChannels(Image image, std::int32_t masterChannel) {
    const bool anyRole = image.R >= 0 || image.G >= 0 || image.B >= 0 || image.A >= 0 ||
                         image.I >= 0 || image.Z >= 0;
    if (!anyRole && image.channels >= 3) {
        image.R = 0, image.G = 1, image.B = 2;  // stored without roles: as it always was shown
    }
    ChannelLayout target(ChannelLayout::kRGB);
    // A master channel the image does not have is passed on as -1, meaning none chosen.
    target.colorSource = masterChannel >= 0 && masterChannel < image.channels ? masterChannel : -1;
    Image out = convertImage(image, target, image.dataType);
    // If the conversion gives nothing, the image goes on with its own channels, which toDisplay
    // can cope with.
    return out.empty() ? image : out;
}

}  // namespace

// Turns a region of any supported data type into a display tile. Calibration comes first, on the
// source values; an enabled raster transform then decides the colours alone, and otherwise the
// image is brought to 8 or 16 bits, reduced to R, G, B and scaled by the brightness.
QImage OrthoLayerMosaic::renderTile(Image image, const typed_image<unsigned char>& mask,
                                    const TileColours& colours) {
    if (image.empty()) {
        return {};
    }
    if (colours.calibration && colours.calibration->enabled && image.channels == 3) {
        (void)colours.calibration->applyInPlace(image);  // other images are shown as they are
    }
    if (colours.transform && colours.transform->enabled) {
        const typed_image<unsigned char> coloured = colours.transform->applyToSource(image);
        // The mask is matched to the result pixel by pixel, so a transform that returns another
        // size is an error.
        if (coloured.width != image.width || coloured.height != image.height) {
            throw std::runtime_error("Can't apply raster transform");
        }
        // The transform's output is final: neither brightness nor master channel is applied to it.
        return toDisplay(coloured, mask, 0, 1);
    }
    const double brightness = colours.brightness;
    // The type checks form a chain: F64 becomes F32, F32 is tone mapped to 8 bits, and the result
    // passes through the U8 branches below like a stored 8-bit image.
    if (image.dataType == ImageDataType::F64) {
        image = convertImage(image, channelLayoutOf(image), ImageDataType::F32);
    }
    if (image.dataType == ImageDataType::F32) {
        image = toneMapToU8(image, kToneMapKey);
    }
    if (image.dataType == ImageDataType::U8 || image.dataType == ImageDataType::U16) {
        image = displayChannels(image, colours.masterChannel);
    }
    if (image.dataType == ImageDataType::U8) {
        typed_image<unsigned char> p(image);
        // Without channels toDisplay would index channel -1, so a null image is returned.
        return p.channels > 0 ? toDisplay(p, mask, 0, brightness) : QImage();
    }
    if (image.dataType == ImageDataType::U16) {
        typed_image<unsigned short> p(image);
        // The shift by 8 keeps the high byte of a 16-bit value: 51200 becomes 200.
        return p.channels > 0 ? toDisplay(p, mask, 8, brightness) : QImage();
    }
    throw std::runtime_error("Unsupported orthomosaic data type");
}

QImage OrthoLayerMosaic::renderTile(Image image, const typed_image<unsigned char>& mask) {
    return renderTile(std::move(image), mask, TileColours());
}

void OrthoLayerMosaic::paint(QPainter& painter, int width, int height, const WorldRect& view,
                             bool draw) {
    if (!loader_) {
        return;
    }
    loader_->cache().paint(painter, width, height, view, draw);
    loader_->wake();
}

// A layer without a mosaic is idle. seamLoader_ needs no check of its own, as it is created and
// reset together with loader_. Overlays are left to overlaysIdle.
bool OrthoLayerMosaic::idle() const {
    return !loader_ ||
           (loader_->cache().pendingKeys().empty() && seamLoader_->cache().pendingKeys().empty());
}

// Counts the mosaic's own tiles, not the seamline records or the overlays' caches.
std::size_t OrthoLayerMosaic::cacheBytes() const {
    return loader_ ? loader_->cache().heldBytes() : 0;
}

}  // namespace orb
