#pragma once

// Random read access to the full-resolution heights of a DEM for the orthophoto renderer: level 0
// is cut into blocks of 256 x 256 cells, a block is read from the tile files on first use, and the
// least recently used block leaves when a new one needs room (1024 blocks, 256 MiB of heights, by
// default).
//
// Threads: any number of callers; one mutex serialises every read, disk reads of missing blocks
// included. Owns: a share of the DEM and of the cached blocks (a block stays valid for a holder
// after eviction).

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/typed_image.h"

namespace orb {

class Elevation;

class ElevationRaster {
  public:
    static constexpr std::uint64_t kBlockSize = 256;
    static constexpr std::uint64_t kDefaultCapacity = 1024;

    ElevationRaster();
    ~ElevationRaster();
    ElevationRaster(const ElevationRaster&) = delete;
    ElevationRaster& operator=(const ElevationRaster&) = delete;

    // Binds the DEM and empties the cache (blocks of another DEM must not be served for it).
    // Fails: null_elevation for a null pointer; the raster is then unchanged.
    void setElevation(const std::shared_ptr<Elevation>& elevation);
    // The most blocks held at once (at least 1); blocks beyond it are evicted at once.
    void setCapacity(std::uint64_t capacity);

    // Copies the heights of the rectangle whose top-left cell is (x, y), of `out`'s width and
    // height, into `out` (one channel; its stride may exceed its width), reading missing blocks.
    // Fails: std::out_of_range when the rectangle leaves the level-0 raster or `out` has another
    // channel count (nothing copied); null_elevation without a DEM; the errors of
    // Elevation::readRegion for the blocks (the cells copied before stay).
    void readRows(std::uint64_t x, std::uint64_t y, typed_image<float>& out);

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    // Blocks read from the DEM so far (cache misses), and blocks held now.
    std::uint64_t blocksLoaded() const;
    std::uint64_t blocksHeld() const;

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    using Block = std::shared_ptr<typed_image<float>>;

    Block block(const Key& key);
    void evictBeyond(std::uint64_t count);

    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::shared_ptr<Elevation> elevation_;
    mutable std::mutex mutex_;
    std::uint64_t capacity_ = kDefaultCapacity;
    std::uint64_t loads_ = 0;
    std::list<Key> order_;  // least recently used first
    std::map<Key, std::pair<Block, std::list<Key>::iterator>> blocks_;
};

}  // namespace orb
