/*
 * Draws a tiled, multi-resolution image into a view and tracks which tiles are still missing,
 * keeping loaded tiles in least-recently-used order. Each paint gathers the keys it needs, draws
 * what is already loaded and hands the set to request(), which adds empty entries and rebuilds the
 * pending set. A loader takes keys through nextRequest() and delivers tiles through store(), so a
 * later paint finds them. An entry without a tile is therefore a placeholder awaiting its data.
 */
#include "gui/photo_view/ortho_cache.h"

#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orb {

// One mutex serves all instances. It is not recursive, so code that holds it must not call find()
// or another locking method; insert() and evictOldest() take no lock and rely on request() holding
// it.
QMutex OrthoCache::mutex;

std::shared_ptr<OrthoCache::Tile> OrthoCache::find(const Key& key) const {
    QMutexLocker lock(&mutex);
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.tile;
}

// Only peeks: the key stays pending until store(), eviction, clear() or a new request() removes
// it, so calling again before then can return the same key.
bool OrthoCache::nextRequest(Key& key) const {
    QMutexLocker lock(&mutex);
    if (pending_.empty()) {
        return false;
    }
    key = *pending_.begin();
    return true;
}

void OrthoCache::store(const Key& key, const std::shared_ptr<Tile>& tile) {
    QMutexLocker lock(&mutex);
    const auto it = entries_.find(key);
    // The entry may have been evicted or cleared while the tile was being loaded. Such a late tile
    // is dropped rather than re-inserted, which keeps entries_ and lru_ in step.
    if (it == entries_.end()) {
        return;
    }
    it->second.tile = tile;
    pending_.erase(key);
}

void OrthoCache::clear() {
    QMutexLocker lock(&mutex);
    lru_.clear();
    entries_.clear();
    pending_.clear();
}

std::size_t OrthoCache::capacity() const {
    QMutexLocker lock(&mutex);
    return capacity_;
}

std::size_t OrthoCache::entryCount() const {
    QMutexLocker lock(&mutex);
    return entries_.size();
}

std::size_t OrthoCache::heldBytes() const {
    QMutexLocker lock(&mutex);
    std::size_t bytes = 0;
    for (const auto& [key, entry] : entries_) {
        if (entry.tile) {
            bytes += std::size_t(entry.tile->image.sizeInBytes()) +
                     entry.tile->data.height * entry.tile->data.stride * sizeof(float);
        }
    }
    return bytes;
}

std::set<OrthoCache::Key> OrthoCache::pendingKeys() const {
    QMutexLocker lock(&mutex);
    return pending_;
}

// Capacity only grows here, to hold at least one full set of needed tiles. Pending keys from the
// previous call are forgotten, but their placeholders stay and become pending again if needed
// later.
void OrthoCache::request(const std::set<Key>& needed) {
    QMutexLocker lock(&mutex);
    capacity_ = std::max(capacity_, needed.size());
    pending_.clear();
    for (const Key& k : needed) {
        const auto it = entries_.find(k);
        if (it == entries_.end()) {
            continue;
        }
        // Moving hits to the back before anything is inserted leaves unneeded entries at the
        // front, so the evictions below cannot remove a needed tile. splice() keeps the stored
        // iterator valid.
        if (std::next(it->second.lruPosition) != lru_.end()) {
            lru_.splice(lru_.end(), lru_, it->second.lruPosition);
        }
        if (!it->second.tile) {
            pending_.insert(k);
        }
    }
    for (const Key& k : needed) {
        if (entries_.count(k) == 0) {
            insert(k, nullptr);
            pending_.insert(k);
        }
    }
}

// The key must not be present yet, or lru_ would hold it twice. The list node is added first
// because the entry stores an iterator to it.
void OrthoCache::insert(const Key& key, const std::shared_ptr<Tile>& tile) {
    if (entries_.size() >= capacity_ && !entries_.empty()) {
        evictOldest();
    }
    lru_.push_back(key);
    entries_[key] = Entry{tile, std::prev(lru_.end())};
}

void OrthoCache::evictOldest() {
    const Key k = lru_.front();
    entries_.erase(k);
    pending_.erase(k);
    lru_.pop_front();
}

// Returns half-open tile index ranges. With width 1000 and tileWidth 256 there are 4 columns;
// pixels 300 to 600 give x0 = 1 and x1 = 3, so columns 1 and 2.
OrthoCache::Range OrthoCache::visibleRange(const Level& l, const WorldRect& r) {
    Range range;
    if (l.width == 0 || l.height == 0 || l.tileWidth == 0 || l.tileHeight == 0 ||
        l.right == l.left || l.bottom == l.top) {
        return range;
    }
    double x0 = r.minX, x1 = r.maxX, y0 = r.minY, y1 = r.maxY;
    // A level's axis may run against the world axis. With left 100, right 0 and width 1000, a view
    // from 20 to 40 is swapped to give pixels 600 to 800 in ascending order.
    if (l.left > l.right) {
        std::swap(x0, x1);
    }
    if (l.top > l.bottom) {
        std::swap(y0, y1);
    }
    double px0 = (x0 - l.left) * double(l.width) / (l.right - l.left);
    double px1 = (x1 - l.left) * double(l.width) / (l.right - l.left);
    double py0 = (y0 - l.top) * double(l.height) / (l.bottom - l.top);
    double py1 = (y1 - l.top) * double(l.height) / (l.bottom - l.top);
    // Converting a NaN or infinite value to an integer is undefined, so these leave before the
    // casts below.
    if (!(std::isfinite(px0) && std::isfinite(px1) && std::isfinite(py0) && std::isfinite(py1))) {
        return range;
    }
    px0 = std::max(px0, 0.0);
    px1 = std::min(px1, double(l.width));
    py0 = std::max(py0, 0.0);
    py1 = std::min(py1, double(l.height));
    if (px0 > px1 || py0 > py1) {
        return range;
    }
    const std::size_t columns = (l.width + l.tileWidth - 1) / l.tileWidth;
    const std::size_t rows = (l.height + l.tileHeight - 1) / l.tileHeight;
    range.x0 = std::size_t(std::floor(px0 / double(l.tileWidth)));
    range.y0 = std::size_t(std::floor(py0 / double(l.tileHeight)));
    range.x1 = std::min(columns, std::size_t(std::floor(px1 / double(l.tileWidth))) + 1);
    range.y1 = std::min(rows, std::size_t(std::floor(py1 / double(l.tileHeight))) + 1);
    return range;
}

bool OrthoCache::isComplete(int level, const WorldRect& r) const {
    if (level < 0 || std::size_t(level) >= levels.size()) {
        return true;
    }
    const Range range = visibleRange(levels[std::size_t(level)], r);
    for (std::size_t y = range.y0; y < range.y1; ++y) {
        for (std::size_t x = range.x0; x < range.x1; ++x) {
            if (!find({level, x, y})) {
                return false;
            }
        }
    }
    return true;
}

// Searches from the highest index down for a level whose pixels are strictly smaller than a view
// pixel on both axes, else returns 0. At 2 world units per view pixel, levels of 0.5, 1, 2 and 4
// units yield index 1.
int OrthoCache::chooseLevel(int viewWidth, int viewHeight, const WorldRect& v) const {
    if (viewWidth <= 0 || viewHeight <= 0) {
        return 0;
    }
    const double vx = (v.maxX - v.minX) / viewWidth;
    const double vy = (v.maxY - v.minY) / viewHeight;
    for (int i = int(levels.size()) - 1; i >= 1; --i) {
        const Level& l = levels[std::size_t(i)];
        const double lx = std::abs(l.right - l.left) / double(l.width);
        const double ly = std::abs(l.bottom - l.top) / double(l.height);
        if (lx < vx && ly < vy) {
            return i;
        }
    }
    return 0;
}

void OrthoCache::paint(QPainter& painter, int viewWidth, int viewHeight, const WorldRect& view,
                       bool draw) {
    if (levels.empty()) {
        return;
    }
    const int chosen = chooseLevel(viewWidth, viewHeight, view);
    std::set<Key> needed;
    for (int li = int(levels.size()) - 1; li >= chosen; --li) {
        const Level& l = levels[std::size_t(li)];
        const Range range = visibleRange(l, view);
        if (range.empty()) {
            continue;
        }
        const double tw = (l.right - l.left) * double(l.tileWidth) / double(l.width);
        const double th = (l.bottom - l.top) * double(l.tileHeight) / double(l.height);
        // The view's edges on the side of the level's left and top edges.
        const double ex0 = l.left > l.right ? view.maxX : view.minX;
        const double ex1 = l.left > l.right ? view.minX : view.maxX;
        const double ey0 = l.top > l.bottom ? view.maxY : view.minY;
        const double ey1 = l.top > l.bottom ? view.minY : view.maxY;
        for (std::size_t y = range.y0; y < range.y1; ++y) {
            for (std::size_t x = range.x0; x < range.x1; ++x) {
                const Key key{li, x, y};
                needed.insert(key);
                const auto tile = find(key);
                // The key is already recorded, so with draw false the call still requests tiles
                // without painting.
                if (!tile || !draw) {
                    continue;
                }
                const double wx0 = l.left + double(x) * tw;
                // Scaling by the image's real size keeps a cut-off edge tile undistorted: 100
                // pixels of a 256-pixel tile cover 100/256 of tw.
                const double wx1 = wx0 + tile->image.width() * tw / double(l.tileWidth);
                const double wy0 = l.top + double(y) * th;
                const double wy1 = wy0 + tile->image.height() * th / double(l.tileHeight);
                WorldRect cut{std::max(std::min(wx0, wx1), view.minX),
                              std::max(std::min(wy0, wy1), view.minY),
                              std::min(std::max(wx0, wx1), view.maxX),
                              std::min(std::max(wy0, wy1), view.maxY)};
                // Skips this tile when the next lower level has loaded everything over its visible
                // part, as it would be painted over.
                if (li != chosen && isComplete(li - 1, cut)) {
                    continue;
                }
                auto sx = [&](double wx) { return int((wx - ex0) * viewWidth / (ex1 - ex0)); };
                auto sy = [&](double wy) { return int((wy - ey0) * viewHeight / (ey1 - ey0)); };
                const int sx0 = sx(wx0), sx1 = sx(wx1), sy0 = sy(wy0), sy1 = sy(wy1);
                painter.drawImage(QRectF(sx0, sy0, sx1 - sx0, sy1 - sy0), tile->image,
                                  QRectF(0, 0, tile->image.width(), tile->image.height()),
                                  Qt::AutoColor);
            }
        }
    }
    request(needed);
}

}  // namespace orb
