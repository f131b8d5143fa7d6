#include "crs/geoid.h"

#include <cmath>
#include <tuple>

bool operator<(const GeoidTileKey& a, const GeoidTileKey& b) {
    return std::tie(a.grid, a.column, a.row) < std::tie(b.grid, b.column, b.row);
}

GeoidRegistry& GeoidRegistry::instance() {
    // Never destroyed: compound systems may be projected from static destructors.
    static GeoidRegistry* registry = new GeoidRegistry(kTileCapacity);
    return *registry;
}

GeoidRegistry::GeoidRegistry(std::uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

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
        if (!(g.crs == geographic) || g.datumAuthority != datumAuthority)
            continue;
        if (datumAuthority.empty() && g.datumName != datumName)
            continue;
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
    if (index < 0 || static_cast<size_t>(index) >= grids_.size())
        return GeoidGrid();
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

bool GeoidRegistry::height(int index, double x, double y, double& result) {
    MutexLocker lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= grids_.size())
        return false;
    const GeoidGrid& g = grids_[static_cast<size_t>(index)];
    if (!std::isfinite(x) || !std::isfinite(y) || g.tileWidth == 0 || g.tileHeight == 0)
        return false;
    if (x < g.left && g.crs.isGeographic())
        x += 360;
    const double w = static_cast<double>(g.width);
    const double h = static_cast<double>(g.height);
    const double u = (x - g.left) * w / (g.right - g.left) - 0.5;
    const double v = (y - g.top) * h / (g.bottom - g.top) - 0.5;
    // Compared as reals first, so that no huge or non-finite value is turned into an integer.
    if (!(u >= 0) || !(v >= 0) || !(u < w - 1) || !(v < h - 1))
        return false;
    const std::uint64_t c = static_cast<std::uint64_t>(std::floor(u));
    const std::uint64_t r = static_cast<std::uint64_t>(std::floor(v));
    if (c + 1 >= g.width || r + 1 >= g.height)
        return false;
    const double fu = u - static_cast<double>(c);
    const double fv = v - static_cast<double>(r);
    const std::uint64_t cc = c % g.tileWidth;
    const std::uint64_t rc = r % g.tileHeight;

    float s00 = 0, s10 = 0, s01 = 0, s11 = 0;
    if (cc + 1 < g.tileWidth && rc + 1 < g.tileHeight) {
        const GeoidTileKey key{index, static_cast<std::int32_t>(c / g.tileWidth),
                               static_cast<std::int32_t>(r / g.tileHeight)};
        const GeoidTile t = tileLocked(key);
        if (!t || t->empty() || cc + 1 >= t->width || rc + 1 >= t->height)
            return false;
        s00 = t->row(rc)[cc];
        s10 = t->row(rc)[cc + 1];
        s01 = t->row(rc + 1)[cc];
        s11 = t->row(rc + 1)[cc + 1];
    } else if (!sampleLocked(index, c, r, s00) || !sampleLocked(index, c + 1, r, s10) ||
               !sampleLocked(index, c, r + 1, s01) || !sampleLocked(index, c + 1, r + 1, s11)) {
        // Across a tile edge an unreadable tile is a failure, never a height of 0.
        return false;
    }
    for (const float s : {s00, s10, s01, s11})
        if (s == g.noData || std::isnan(s))
            return false;
    result = s00 * (1 - fu) * (1 - fv) + s10 * fu * (1 - fv) + s01 * (1 - fu) * fv +
             static_cast<double>(s11) * fu * fv;
    return true;
}

float GeoidRegistry::sample(int index, std::uint64_t column, std::uint64_t row) {
    MutexLocker lock(mutex_);
    float value = 0;
    return sampleLocked(index, column, row, value) ? value : 0.0f;
}

bool GeoidRegistry::sampleLocked(int index, std::uint64_t column, std::uint64_t row, float& value) {
    if (index < 0 || static_cast<size_t>(index) >= grids_.size())
        return false;
    const GeoidGrid& g = grids_[static_cast<size_t>(index)];
    if (column >= g.width || row >= g.height || g.tileWidth == 0 || g.tileHeight == 0)
        return false;
    const GeoidTileKey key{index, static_cast<std::int32_t>(column / g.tileWidth),
                           static_cast<std::int32_t>(row / g.tileHeight)};
    const GeoidTile t = tileLocked(key);
    const std::uint64_t cc = column % g.tileWidth;
    const std::uint64_t rc = row % g.tileHeight;
    if (!t || t->empty() || cc >= t->width || rc >= t->height)
        return false;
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
        if (std::next(position) != recent_.end())
            recent_.splice(recent_.end(), recent_, position);
        return found->second.tile;
    }
    GeoidTile loaded = loadTile(key);
    if (loaded)
        insertTile(key, loaded);
    return loaded;
}

void GeoidRegistry::insertTile(const GeoidTileKey& key, const GeoidTile& tile) {
    if (tiles_.size() >= capacity_)
        evictOldestTile();
    recent_.push_back(key);
    tiles_[key] = CachedTile{tile, std::prev(recent_.end())};
}

void GeoidRegistry::evictOldestTile() {
    if (recent_.empty())
        return;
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
    if (kind != Compound)
        return false;
    CoordinateSystem geographic;
    geographic.kind = Horizontal;
    geographic.horizontal = horizontal;
    geographic.makeGeographic();
    vertical.datum.geoidIndex =
        findGeoid(vertical.datum.name, vertical.datum.authority, geographic);
    return vertical.datum.geoidIndex >= 0;
}
