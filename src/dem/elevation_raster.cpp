/*
 * Serves rectangles of level-0 heights from blocks that are found in a map or read from the bound
 * DEM. readRows holds the mutex while it walks the blocks under the rectangle and copies the part
 * of each that overlaps it. The helpers block and evictBeyond take no lock themselves and rely on
 * their caller holding it. The map and the use-order list describe the same blocks, so they change
 * together.
 */
#include "dem/elevation_raster.h"

#include <algorithm>
#include <stdexcept>

#include "dem/elevation.h"
#include "foundation/exceptions.h"

namespace orb {

ElevationRaster::ElevationRaster() = default;
ElevationRaster::~ElevationRaster() = default;

void ElevationRaster::setElevation(const std::shared_ptr<Elevation>& elevation) {
    if (!elevation) {
        throw null_elevation();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    elevation_ = elevation;
    width_ = elevation->width(0);
    height_ = elevation->height(0);
    blocks_.clear();
    order_.clear();
}

void ElevationRaster::setCapacity(std::uint64_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = std::max<std::uint64_t>(1, capacity);
    evictBeyond(capacity_);
}

std::uint64_t ElevationRaster::blocksLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

std::uint64_t ElevationRaster::blocksHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

void ElevationRaster::evictBeyond(std::uint64_t count) {
    while (blocks_.size() > count) {
        blocks_.erase(order_.front());
        order_.pop_front();
    }
}

ElevationRaster::Block ElevationRaster::block(const Key& key) {
    const auto found = blocks_.find(key);
    if (found != blocks_.end()) {
        // splice moves the list node without invalidating the iterator stored in the map.
        order_.splice(order_.end(), order_, found->second.second);
        return found->second.first;
    }
    auto loaded = std::make_shared<typed_image<float>>();
    // Blocks on the right and bottom edges are clipped: at width 300 the block at 256 is 44 cells
    // wide.
    elevation_->readRegion(0, key.first, key.second, std::min(width_ - key.first, kBlockSize),
                           std::min(height_ - key.second, kBlockSize), *loaded);
    ++loads_;
    // Makes room before inserting; a capacity of at least 1 keeps the subtraction from wrapping.
    evictBeyond(capacity_ - 1);
    order_.push_back(key);
    blocks_.emplace(key, std::make_pair(loaded, std::prev(order_.end())));
    return loaded;
}

void ElevationRaster::readRows(std::uint64_t x, std::uint64_t y, typed_image<float>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!elevation_) {
        throw null_elevation();
    }
    const std::uint64_t w = out.width;
    const std::uint64_t h = out.height;
    if (w == 0 || h == 0) {
        return;
    }
    // Comparing w with width_ - x avoids x + w, which could wrap for a huge x.
    if (out.channels != 1 || x > width_ || w > width_ - x || y > height_ || h > height_ - y) {
        throw std::out_of_range("Rectangle outside the elevation raster");
    }
    for (std::uint64_t by = y / kBlockSize * kBlockSize; by < y + h; by += kBlockSize) {
        for (std::uint64_t bx = x / kBlockSize * kBlockSize; bx < x + w; bx += kBlockSize) {
            const Block b = block({bx, by});
            if (!b || b->empty()) {
                throw null_image();
            }
            // For x = 250 and w = 30, block 0 fills output columns 0 to 5 and block 256 fills 6 to
            // 29.
            const std::uint64_t c0 = std::max(bx, x);
            const std::uint64_t c1 = std::min(x + w, bx + b->width);
            for (std::uint64_t r = std::max(by, y); r < std::min(y + h, by + b->height); ++r) {
                std::copy(b->row(r - by) + (c0 - bx), b->row(r - by) + (c1 - bx),
                          out.row(r - y) + (c0 - x));
            }
        }
    }
}

}  // namespace orb
