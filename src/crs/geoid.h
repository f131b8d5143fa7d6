#pragma once

// The process-wide registry of geoid grids: one-band float GeoTIFF files on disk, each serving
// one vertical datum, from which compound systems take the geoid height (the height of the geoid
// above the ellipsoid, metres) so that ellipsoidal height = height above the datum + geoid
// height. Grids are read tile by tile through a least-recently-used cache shared by all grids;
// files are never read whole.
//
// Owns: the registry owns its descriptors and the cached tiles and opens the grid files itself.
// Threads: every operation takes the registry's mutex, so any thread may call it (see
// GeoidRegistry). Fails: false or 0 for a point, index or tile it cannot serve; nothing is thrown
// for unreadable files.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/thread.h"
#include "foundation/typed_image.h"

namespace orb {

// The descriptor of one registered grid, copied from the file's header at registration
// (geoid_grid.h). Sample (c, r) covers [left + c*dx, left + (c+1)*dx] x [top - (r+1)*dy,
// top - r*dy] with dx = (right - left) / width, dy = (top - bottom) / height; its value belongs
// to the cell's centre; row 0 is the top row.
struct GeoidGrid {
    std::string path;            // as registered
    std::string datumName;       // name of the file's VERT_DATUM
    std::string datumAuthority;  // "<authority>::<code>", empty when the datum has none
    std::uint64_t width = 0;     // samples
    std::uint64_t height = 0;
    std::uint64_t tileWidth = 0;  // TIFF tile size in samples
    std::uint64_t tileHeight = 0;
    double left = 0;  // outer edges, in units of `crs` (degrees for a geographic grid)
    double top = 0;
    double right = 0;
    double bottom = 0;
    float noData = 0;      // marks a missing sample
    CoordinateSystem crs;  // the grid's horizontal system; LOCAL when the file has none

    // geoid_grid.cpp: fills the descriptor from the file's first directory; false when the file
    // is not a usable grid (see geoid_grid.h).
    [[nodiscard]] bool read(const std::string& path);
};

// One cached tile: grid index, tile column, tile row; ordered by grid, column, row.
struct GeoidTileKey {
    std::int32_t grid = 0;
    std::int32_t column = 0;
    std::int32_t row = 0;
};
bool operator<(const GeoidTileKey& a, const GeoidTileKey& b);

// A tile's samples (one float channel, row stride possibly above the width).
using GeoidTile = std::shared_ptr<typed_image<float>>;

// The registry. Every operation holds the registry's mutex for its whole duration, so it may be
// called from any thread, also inside parallel loops. One exception, for speed: height() within
// the tile of the same thread's previous height() goes without the lock while that tile is still
// the most recently used one (no tile was loaded, evicted or touched since), since the locked
// lookup would then return the same tile and change nothing.
class GeoidRegistry {
  public:
    // Most tiles the cache holds.
    static constexpr std::uint64_t kTileCapacity = 128;

    // The one registry of the process, created on first use, never destroyed before exit.
    static GeoidRegistry& instance();

    explicit GeoidRegistry(std::uint64_t capacity = kTileCapacity);
    GeoidRegistry(const GeoidRegistry&) = delete;
    GeoidRegistry& operator=(const GeoidRegistry&) = delete;

    // geoid_grid.cpp: reads the file's header and appends the grid; false (registry unchanged)
    // when the file is not a usable grid. Earlier grids of the same datum are not looked for.
    [[nodiscard]] bool add(const std::string& path);
    // Appends an already filled descriptor; returns its index.
    int addGrid(const GeoidGrid& grid);

    // Index of the first grid whose crs equals `geographic` (CoordinateSystem equality) and
    // whose datum authority equals `datumAuthority`; when that authority is empty the datum
    // names must be equal too. -1 when none qualifies.
    int find(const std::string& datumName, const std::string& datumAuthority,
             const CoordinateSystem& geographic);

    // Geoid height at (x, y) in the units of the grid's crs (longitude, latitude in degrees for
    // a geographic grid; a longitude left of the grid is tried once more 360 degrees east),
    // bilinear between the four sample centres around the point. False, `height` untouched, for
    // a bad index, a non-finite coordinate, a point outside the area between the outermost
    // sample centres, a missing (noData or NaN) sample, or a tile that cannot be read.
    [[nodiscard]] bool height(int index, double x, double y, double& height);

    // One sample through the cache; 0 for an index, column or row out of range or a tile that
    // cannot be read.
    float sample(int index, std::uint64_t column, std::uint64_t row);

    // The cached tile, loading it on a miss; empty when it cannot be loaded (not cached then).
    GeoidTile tile(const GeoidTileKey& key);

    // Number of registered grids and a copy of one descriptor (a default one when out of range).
    int gridCount();
    GeoidGrid grid(int index);
    // Number of tiles cached now; whether a key is cached (no recency change). For tests.
    std::uint64_t cachedTileCount();
    bool isCached(const GeoidTileKey& key);

  private:
    struct CachedTile {
        GeoidTile tile;
        std::list<GeoidTileKey>::iterator position;
    };

    // The steps below expect the mutex held.
    GeoidTile tileLocked(const GeoidTileKey& key);
    [[nodiscard]] bool sampleLocked(int index, std::uint64_t column, std::uint64_t row,
                                    float& value);
    // geoid_grid.cpp: reads one tile from the grid's file.
    GeoidTile loadTile(const GeoidTileKey& key);
    void insertTile(const GeoidTileKey& key, const GeoidTile& tile);
    void evictOldestTile();

    // height() from the thread's last tile without the lock (geoid.cpp); false when that does not
    // apply or finds no height.
    [[nodiscard]] bool heightFromLastTile(int index, double x, double y, double& height);

    std::vector<GeoidGrid> grids_;
    Mutex mutex_;
    // Tells registries apart for the per-thread memory of height(), also one made at the address
    // of a destroyed one.
    const std::uint64_t serial_;
    // Changes whenever the order or set of cached tiles does.
    std::atomic<std::uint64_t> tileOrder_{0};
    std::uint64_t capacity_;
    std::list<GeoidTileKey> recent_;  // least recently used first
    std::map<GeoidTileKey, CachedTile> tiles_;
};

// GeoidRegistry::find on the process registry.
int findGeoid(const std::string& datumName, const std::string& datumAuthority,
              const CoordinateSystem& geographic);

// GeoidRegistry::height on the process registry.
[[nodiscard]] bool geoidHeight(int index, double x, double y, double& height);

}  // namespace orb
