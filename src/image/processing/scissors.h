#pragma once

// Intelligent scissors: a cost image of an 8-bit image and the cheapest-path search from a seed
// over it (Scissors), with the integer min-heap the search runs on (IndexHeap).
//
// Owns: a Scissors owns its cost image and search arrays; setImage reads the caller's pixels and
// keeps no pointer to them. Threads: an IndexHeap or a Scissors is used by one thread at a time.
// Fails: false (the previous state kept, or the tool left empty) for unusable input; setImage
// throws std::bad_alloc when the working memory cannot be had.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// A min-heap of (index, key) int pairs kept as an implicit tree (children of entry n at 2n + 1
// and 2n + 2) in an array that doubles when full. Ties: a pushed entry rises only while its key
// is strictly below its parent's; a sinking entry moves to the smaller child (the left one on
// equal keys) only while that key is strictly below its own. These rules decide which of two
// equally short paths the scissors search keeps.
class IndexHeap {
  public:
    static constexpr size_t kInitialCapacity = 512;

    // An empty heap of kInitialCapacity entries that never grows beyond maxEntries.
    explicit IndexHeap(size_t maxEntries = std::numeric_limits<size_t>::max());
    ~IndexHeap();
    IndexHeap(const IndexHeap&) = delete;
    IndexHeap& operator=(const IndexHeap&) = delete;

    // Adds an entry. Returns false, with the heap unchanged, when it is full and cannot grow
    // (memory exhausted or maxEntries reached).
    [[nodiscard]] bool push(int index, int key);
    // Removes the entry with the smallest key and returns its index; -1 when empty.
    int popMin();
    // Number of entries.
    size_t size() const { return size_; }

  private:
    struct Entry {
        int index;
        int key;
    };
    Entry* entries_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t maxEntries_;
};

// The engine of the intelligent scissors: from an 8-bit image it builds a cost image (gradient
// strength and edge direction per pixel); a search from a clicked seed over a window finds the
// cheapest 8-connected path to every window pixel, so that the path to the pointer can be read
// back at once as the pointer moves. Paths prefer strong edges and steps along the edge
// direction.
//
// Cost image: per pixel a strength 0 … 255 (normalised so the strongest interior pixel is 255)
// and a direction code 0 … 254 (the edge's angle + π/2 scaled to 0 … 254) or 255 where the
// gradient is too weak to have a direction; the outermost rows and columns have strength 0 and
// no direction. Coordinates are pixels (x right, y down).
class Scissors {
  public:
    // Empty: no image, no search.
    Scissors();
    ~Scissors();
    Scissors(const Scissors&) = delete;
    Scissors& operator=(const Scissors&) = delete;

    // Drops any earlier image and search and computes the cost image of `width` × `height`
    // pixels of `channels` interleaved 8-bit samples (row stride in bytes). Returns false, with
    // the tool left empty, for a null image, a size below 1 × 1 or fewer than 1 channel. Throws
    // std::bad_alloc when the working memory cannot be had.
    [[nodiscard]] bool setImage(const unsigned char* data, size_t stride, int width, int height,
                                int channels);

    // Frees the cost image and the search; width and height become 0.
    void clear();

    // Searches the window from (x0, y0) to (x1, y1) inclusive from the seed. The corners and the
    // seed are first clamped onto the image. Returns false, keeping the previous search, when
    // the window is empty in either direction (x0 >= x1 or y0 >= y1), does not contain the seed,
    // holds 2^31 pixels or more, has a side of 8421504 pixels or more (path costs are ints), or
    // when the search's queue cannot grow.
    [[nodiscard]] bool findPath(int x0, int y0, int x1, int y1, int seedX, int seedY);

    // The strongest edge pixel within `radius` of (x, y), weighting strength by an inverse-square
    // falloff that halves at radius / 2; (x, y) clamped into 0 … width, 0 … height when there is
    // no edge nearby or the radius is not positive.
    void snapToEdge(int radius, int x, int y, int& outX, int& outY) const;

    // The cheapest path of the last search from its seed to (x, y) as x, y pairs, seed first.
    // False before the first search or when (x, y) lies outside its window.
    [[nodiscard]] bool pathTo(int x, int y, std::vector<int>& points) const;

    // pathTo as points; on failure returns false and leaves the polyline as it was.
    [[nodiscard]] bool tracePath(int x, int y, std::vector<vector2<float>>& polyline) const;

    int width() const { return width_; }
    int height() const { return height_; }
    // The cost image at pixel (x, y) (no bounds check).
    unsigned char strength(int x, int y) const { return cost_[pixelIndex(x, y) * 2]; }
    unsigned char direction(int x, int y) const { return cost_[pixelIndex(x, y) * 2 + 1]; }

    // Cost 0 … 254 of stepping in direction class k (0 horizontal, 1 vertical, 2 the diagonal
    // through (-1, 1), 3 the diagonal through (1, 1)) through a pixel with direction code u: 0
    // along the edge, 254 across it; 255 for every class when u is 255.
    static unsigned char directionCost(int u, int k);

    // Caps the entries of the search's queue (for memory-limited callers and tests); a search
    // that would need more fails.
    void setQueueLimit(size_t entries) { queueLimit_ = entries; }

  private:
    size_t pixelIndex(int x, int y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    }
    void computeCost(const unsigned char* data, size_t stride, int channels);

    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> cost_;  // (strength, direction) per pixel, row-major
    int windowX_ = 0;
    int windowY_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    std::vector<int> predecessors_;  // window index of the predecessor, -1 for the seed
    size_t queueLimit_ = std::numeric_limits<size_t>::max();
};

}  // namespace orb
