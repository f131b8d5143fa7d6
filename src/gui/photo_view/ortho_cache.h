#pragma once

// OrthoCache: the tile store behind every raster layer of the ortho view. One cache describes
// one raster as a pyramid of levels cut into tiles (filled by its owning layer before the
// layer's loader starts), keeps the tiles the loader produced as ready-to-paint images, remembers
// which tiles the last paint needed and has not got (the loader's work list, smallest key first:
// the finest level shown, row by row), evicts the least recently used tiles beyond the largest
// view seen, and paints the visible part, coarse levels first, covering the gaps of the chosen
// level with coarser tiles.
//
// Conventions: world coordinates are those of the raster's plane; a level maps pixel p along x to
// left + p (right - left) / width (the same for y with top, bottom, height); left may exceed
// right and top bottom (a north-up raster has top > bottom). Level 0 is full resolution.
//
// Owns: its entries; tiles are shared with whoever paints or reads them.
// Threads: the interface thread paints, finds and clears; the owner's loader thread takes
// requests and stores tiles. One process-wide mutex guards every cache's entries and work list,
// held only around container operations, never while a tile is produced or painted. `levels`
// is written only while no loader runs.
// Fails: nothing reports an error; a tile stored for a key that lost its entry is dropped.

#include <QImage>
#include <QMutex>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

class QPainter;

namespace orb {

// An axis-aligned world rectangle: minimum x, minimum y, maximum x, maximum y.
struct WorldRect {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

class OrthoCache {
  public:
    struct Key {
        int level = 0;
        std::size_t x = 0;  // column, 0 at the level's left edge
        std::size_t y = 0;  // row, 0 at the level's top edge
        bool operator<(const Key& o) const {
            return std::tie(level, y, x) < std::tie(o.level, o.y, o.x);
        }
        bool operator==(const Key& o) const = default;
    };
    struct Level {
        std::size_t width = 0, height = 0;          // pixels
        std::size_t tileWidth = 0, tileHeight = 0;  // a full tile
        double left = 0, top = 0, right = 0, bottom = 0;
    };
    struct Tile {
        QImage image;             // painted; at most tileWidth x tileHeight
        typed_image<float> data;  // raw values where the layer keeps them (heights)
        // Closed rings in world coordinates where the layer keeps vector records (seamlines).
        std::vector<std::vector<vector2<double>>> outlines;
    };
    struct Range {
        std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };

    static QMutex mutex;

    std::shared_ptr<Tile> find(const Key& key) const;
    [[nodiscard]] bool nextRequest(Key& key) const;
    void store(const Key& key, const std::shared_ptr<Tile>& tile);
    void clear();
    void request(const std::set<Key>& needed);
    bool isComplete(int level, const WorldRect& r) const;
    // Draws the visible loaded tiles (when draw) and requests every tile the view needs.
    void paint(QPainter& painter, int viewWidth, int viewHeight, const WorldRect& view, bool draw);

    // The visible tiles of a level for a world rectangle.
    static Range visibleRange(const Level& level, const WorldRect& r);
    // The level a view of that pixel size shows.
    int chooseLevel(int viewWidth, int viewHeight, const WorldRect& view) const;

    std::vector<Level> levels;
    std::size_t capacity() const;
    std::size_t entryCount() const;
    // Bytes of the tile images and raw values the entries hold.
    std::size_t heldBytes() const;
    std::set<Key> pendingKeys() const;

  private:
    struct Entry {
        std::shared_ptr<Tile> tile;
        std::list<Key>::iterator lruPosition;
    };
    void insert(const Key& key, const std::shared_ptr<Tile>& tile);
    void evictOldest();

    std::set<Key> pending_;
    std::size_t capacity_ = 0;
    std::list<Key> lru_;
    std::map<Key, Entry> entries_;
};

}  // namespace orb
