#include "crs/geoid.h"

#include <cmath>
#include <tuple>

namespace orb {

namespace {

// The parts of a grid descriptor that height() uses, copied so that they can be read without
// the registry's lock (descriptors never change once registered).
struct GridShape {
    double left = 0, top = 0, right = 0, bottom = 0;
    std::uint64_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    float noData = 0;
    bool geographic = false;
};

GridShape shapeOf(const GeoidGrid& g) {
    return {g.left,   g.top,       g.right,      g.bottom, g.width,
            g.height, g.tileWidth, g.tileHeight, g.noData, g.crs.isGeographic()};
}

// The sample (c, r) at the top left of the four around a point, and the point's place between
// them.
struct Cell {
    std::uint64_t c = 0, r = 0;
    double fu = 0, fv = 0;
};

// False when the point has no four samples around it in the grid.
bool cellOf(const GridShape& g, double x, double y, Cell& cell) {
    if (!std::isfinite(x) || !std::isfinite(y) || g.tileWidth == 0 || g.tileHeight == 0) {
        return false;
    }
    if (x < g.left && g.geographic) {
        x += 360;
    }
    const double w = static_cast<double>(g.width);
    const double h = static_cast<double>(g.height);
    const double u = (x - g.left) * w / (g.right - g.left) - 0.5;
    const double v = (y - g.top) * h / (g.bottom - g.top) - 0.5;
    // Compared as reals first, so that no huge or non-finite value is turned into an integer.
    if (!(u >= 0) || !(v >= 0) || !(u < w - 1) || !(v < h - 1)) {
        return false;
    }
    // u and v are not negative here, so truncation is their floor (without a libm call).
    cell.c = static_cast<std::uint64_t>(u);
    cell.r = static_cast<std::uint64_t>(v);
    if (cell.c + 1 >= g.width || cell.r + 1 >= g.height) {
        return false;
    }
    cell.fu = u - static_cast<double>(cell.c);
    cell.fv = v - static_cast<double>(cell.r);
    return true;
}

// Bilinear height from the four samples; false when one is missing.
bool interpolate(const GridShape& g, const Cell& cell, float s00, float s10, float s01, float s11,
                 double& result) {
    for (const float s : {s00, s10, s01, s11}) {
        if (s == g.noData || std::isnan(s)) {
            return false;
        }
    }
    const double fu = cell.fu, fv = cell.fv;
    result = s00 * (1 - fu) * (1 - fv) + s10 * fu * (1 - fv) + s01 * (1 - fu) * fv +
             static_cast<double>(s11) * fu * fv;
    return true;
}

// The tile of this thread's last height() that lay within one tile, and the registry's tile
// order just after that call.
struct LastTile {
    std::uint64_t registry = 0;  // serial; 0 for none
    std::uint64_t order = 0;
    int index = -1;
    GridShape shape;
    GeoidTileKey key;
    GeoidTile tile;
};
// The thread's LastTile. Its tile makes it non-trivially destructible, and compound systems may
// be projected from static destructors, which run after the main thread's thread_local objects
// are gone: a plain flag (which has no destructor) says when that happened, and from then on
// every call takes the locked path.
thread_local bool lastTileGone = false;
struct LastTileHolder {
    LastTile value;
    ~LastTileHolder() { lastTileGone = true; }
};
thread_local LastTileHolder lastTileHolder;

LastTile* lastTileOfThread() {
    return lastTileGone ? nullptr : &lastTileHolder.value;
}

std::atomic<std::uint64_t> registrySerials{0};

}  // namespace

bool operator<(const GeoidTileKey& a, const GeoidTileKey& b) {
    return std::tie(a.grid, a.column, a.row) < std::tie(b.grid, b.column, b.row);
}

GeoidRegistry& GeoidRegistry::instance() {
    // Never destroyed: compound systems may be projected from static destructors.
    static GeoidRegistry* registry = new GeoidRegistry(kTileCapacity);
    return *registry;
}

GeoidRegistry::GeoidRegistry(std::uint64_t capacity)
    : serial_(++registrySerials), capacity_(capacity == 0 ? 1 : capacity) {}

int GeoidRegistry::addGrid(const GeoidGrid& grid) {
    MutexLocker lock(mutex_);
    grids_.push_back(grid);
    return static_cast<int>(grids_.size()) - 1;
}

int GeoidRegistry::find(const std::string& datumName, const std::string& datumAuthority,
                        const CoordinateSystem& geographic) {
    MutexLocker lock(mutex_);
    for (size_t i = 0; i < grids_.size(); ++i) {
        const GeoidGrid& g = grids_[i];
        if (!(g.crs == geographic) || g.datumAuthority != datumAuthority) {
            continue;
        }
        if (datumAuthority.empty() && g.datumName != datumName) {
            continue;
        }
        return static_cast<int>(i);
    }
    return -1;
}

int GeoidRegistry::gridCount() {
    MutexLocker lock(mutex_);
    return static_cast<int>(grids_.size());
}

GeoidGrid GeoidRegistry::grid(int index) {
    MutexLocker lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= grids_.size()) {
        return GeoidGrid();
    }
    return grids_[static_cast<size_t>(index)];
}

std::uint64_t GeoidRegistry::cachedTileCount() {
    MutexLocker lock(mutex_);
    return tiles_.size();
}

bool GeoidRegistry::isCached(const GeoidTileKey& key) {
    MutexLocker lock(mutex_);
    return tiles_.count(key) != 0;
}

bool GeoidRegistry::heightFromLastTile(int index, double x, double y, double& result) {
    const LastTile* memory = lastTileOfThread();
    if (!memory) {
        return false;
    }
    const LastTile& last = *memory;
    if (last.registry != serial_ || last.index != index ||
        last.order != tileOrder_.load(std::memory_order_acquire)) {
        return false;
    }
    // The last tile is still the most recently used one: the locked lookup of it would change
    // nothing and give this very tile.
    Cell cell;
    if (!cellOf(last.shape, x, y, cell)) {
        return false;
    }
    const GridShape& g = last.shape;
    const std::uint64_t cc = cell.c % g.tileWidth;
    const std::uint64_t rc = cell.r % g.tileHeight;
    const typed_image<float>& t = *last.tile;
    if (cc + 1 >= g.tileWidth || rc + 1 >= g.tileHeight || cc + 1 >= t.width ||
        rc + 1 >= t.height || static_cast<std::int32_t>(cell.c / g.tileWidth) != last.key.column ||
        static_cast<std::int32_t>(cell.r / g.tileHeight) != last.key.row) {
        return false;
    }
    return interpolate(g, cell, t.row(rc)[cc], t.row(rc)[cc + 1], t.row(rc + 1)[cc],
                       t.row(rc + 1)[cc + 1], result);
}

bool GeoidRegistry::height(int index, double x, double y, double& result) {
    // A false from the fast path may mean a missing sample; the locked path finds it again.
    if (heightFromLastTile(index, x, y, result)) {
        return true;
    }
    MutexLocker lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= grids_.size()) {
        return false;
    }
    const GridShape g = shapeOf(grids_[static_cast<size_t>(index)]);
    Cell cell;
    if (!cellOf(g, x, y, cell)) {
        return false;
    }
    const std::uint64_t c = cell.c, r = cell.r;
    const std::uint64_t cc = c % g.tileWidth;
    const std::uint64_t rc = r % g.tileHeight;

    float s00 = 0, s10 = 0, s01 = 0, s11 = 0;
    if (cc + 1 < g.tileWidth && rc + 1 < g.tileHeight) {
        const GeoidTileKey key{index, static_cast<std::int32_t>(c / g.tileWidth),
                               static_cast<std::int32_t>(r / g.tileHeight)};
        const GeoidTile t = tileLocked(key);
        if (!t || t->empty() || cc + 1 >= t->width || rc + 1 >= t->height) {
            return false;
        }
        s00 = t->row(rc)[cc];
        s10 = t->row(rc)[cc + 1];
        s01 = t->row(rc + 1)[cc];
        s11 = t->row(rc + 1)[cc + 1];
        if (LastTile* last = lastTileOfThread()) {
            *last = {serial_, tileOrder_.load(std::memory_order_relaxed), index, g, key, t};
        }
    } else if (!sampleLocked(index, c, r, s00) || !sampleLocked(index, c + 1, r, s10) ||
               !sampleLocked(index, c, r + 1, s01) || !sampleLocked(index, c + 1, r + 1, s11)) {
        // Across a tile edge an unreadable tile is a failure, never a height of 0.
        return false;
    }
    return interpolate(g, cell, s00, s10, s01, s11, result);
}

float GeoidRegistry::sample(int index, std::uint64_t column, std::uint64_t row) {
    MutexLocker lock(mutex_);
    float value = 0;
    return sampleLocked(index, column, row, value) ? value : 0.0f;
}

bool GeoidRegistry::sampleLocked(int index, std::uint64_t column, std::uint64_t row, float& value) {
    if (index < 0 || static_cast<size_t>(index) >= grids_.size()) {
        return false;
    }
    const GeoidGrid& g = grids_[static_cast<size_t>(index)];
    if (column >= g.width || row >= g.height || g.tileWidth == 0 || g.tileHeight == 0) {
        return false;
    }
    const GeoidTileKey key{index, static_cast<std::int32_t>(column / g.tileWidth),
                           static_cast<std::int32_t>(row / g.tileHeight)};
    const GeoidTile t = tileLocked(key);
    const std::uint64_t cc = column % g.tileWidth;
    const std::uint64_t rc = row % g.tileHeight;
    if (!t || t->empty() || cc >= t->width || rc >= t->height) {
        return false;
    }
    value = t->row(rc)[cc];
    return true;
}

GeoidTile GeoidRegistry::tile(const GeoidTileKey& key) {
    MutexLocker lock(mutex_);
    return tileLocked(key);
}

GeoidTile GeoidRegistry::tileLocked(const GeoidTileKey& key) {
    const auto found = tiles_.find(key);
    if (found != tiles_.end()) {
        const auto position = found->second.position;
        if (std::next(position) != recent_.end()) {
            recent_.splice(recent_.end(), recent_, position);
            tileOrder_.fetch_add(1, std::memory_order_release);
        }
        return found->second.tile;
    }
    GeoidTile loaded = loadTile(key);
    if (loaded) {
        insertTile(key, loaded);
    }
    return loaded;
}

void GeoidRegistry::insertTile(const GeoidTileKey& key, const GeoidTile& tile) {
    if (tiles_.size() >= capacity_) {
        evictOldestTile();
    }
    recent_.push_back(key);
    tiles_[key] = CachedTile{tile, std::prev(recent_.end())};
    tileOrder_.fetch_add(1, std::memory_order_release);
}

void GeoidRegistry::evictOldestTile() {
    if (recent_.empty()) {
        return;
    }
    tiles_.erase(recent_.front());
    recent_.pop_front();
}

int findGeoid(const std::string& datumName, const std::string& datumAuthority,
              const CoordinateSystem& geographic) {
    return GeoidRegistry::instance().find(datumName, datumAuthority, geographic);
}

bool geoidHeight(int index, double x, double y, double& height) {
    return GeoidRegistry::instance().height(index, x, y, height);
}

bool CoordinateSystem::bindGeoid() {
    if (kind != Compound) {
        return false;
    }
    CoordinateSystem geographic;
    geographic.kind = Horizontal;
    geographic.horizontal = horizontal;
    geographic.makeGeographic();
    vertical.datum.geoidIndex =
        findGeoid(vertical.datum.name, vertical.datum.authority, geographic);
    return vertical.datum.geoidIndex >= 0;
}

}  // namespace orb
