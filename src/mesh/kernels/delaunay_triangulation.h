#pragma once

// A triangulated irregular network approximating a regular grid of heights: the height-field
// mesher starts from the grid's four corners and inserts, one at a time, the grid point that the
// triangulation approximates worst, keeping it Delaunay, until a point budget is reached or the
// largest error falls below its threshold; then it reads the points and triangles.
//
// Conventions: grid point (x, y) is column x, row y, with height heights[y * width + x]; triangle
// vertices are grid coordinates in positive orientation, (x1 - x0)(y2 - y0) - (y1 - y0)(x2 - x0)
// > 0. A triangle's error is the largest weighted vertical distance of a grid point inside it
// (its closed area, vertices excepted) from the plane through its corners:
// |height - plane|, multiplied by exp(-4 s / |height - plane|) in triangles whose longest edge is
// shorter than 50 grid units, s being the plane's slope: steep small triangles are refined less.
// Predicates on grid coordinates are exact (integer arithmetic), so points on a circumcircle
// never flip an edge and points on an edge always split it.
//
// Owns: its triangle blocks, heap and used grid. Borrows: the heights (HeightGrid), for its whole
// life. Threads: one thread at a time.
// Fails: reports nothing; memory exhaustion throws std::bad_alloc and leaves the triangulation
// as it was before the call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orb {

// The heights to approximate, borrowed: `width` x `height` floats, row-major.
struct HeightGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    const float* heights = nullptr;
};

// Integer grid coordinates.
struct GridPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const GridPoint&) const = default;
};

struct DelaunayTriangle;

// A neighbour link: the neighbouring triangle's address with, in its two low bits, the index of
// the shared edge in that neighbour; 0 on the hull.
using DelaunayLink = std::uint64_t;

// One triangle. Edge i runs from vertex i to vertex (i + 1) mod 3; links[i] is the triangle
// across it.
struct DelaunayTriangle {
    static constexpr std::int32_t kNotInHeap = -47;

    // Index of the triangle's entry in the error heap, or kNotInHeap.
    std::int32_t heapPosition = kNotInHeap;
    std::array<GridPoint, 3> vertices{};
    std::array<DelaunayLink, 3> links{};
    // The grid point, not yet inserted, with the largest error; valid while in the heap.
    std::uint32_t candidateX = 0;
    std::uint32_t candidateY = 0;
    // The next (older) triangle of the list of all triangles.
    DelaunayTriangle* next = nullptr;

    DelaunayTriangle* neighbour(int edge) const {
        return reinterpret_cast<DelaunayTriangle*>(links[edge] & ~DelaunayLink{3});
    }
    int neighbourEdge(int edge) const { return int(links[edge] & 3); }
};

// A max-heap of (error, triangle) whose triangles know their entry's index, so that a key can be
// changed or an entry removed directly. Equal keys keep their places.
class ErrorHeap {
  public:
    struct Entry {
        double key = 0;
        DelaunayTriangle* triangle = nullptr;
    };

    ErrorHeap();
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The entry with the largest key; the heap must not be empty.
    const Entry& top() const { return entries_.front(); }
    // Room for `count` entries in all, growing by doubling, so that pushes up to that size cannot
    // fail.
    void reserve(std::size_t count);
    void push(DelaunayTriangle* triangle, double key);
    // Changes the key of a triangle in the heap.
    void update(DelaunayTriangle* triangle, double key);
    // Takes a triangle in the heap out of it; its position becomes kNotInHeap.
    void remove(DelaunayTriangle* triangle);
    // Takes the top out and returns its triangle; the heap must not be empty.
    DelaunayTriangle* pop();

  private:
    void swapEntries(std::size_t i, std::size_t j);
    void siftUp(std::size_t i);
    void siftDown(std::size_t i);

    std::vector<Entry> entries_;
};

// A pool block of triangles; blocks are chained and freed with the triangulation only.
struct TriangleBlock {
    explicit TriangleBlock(std::int32_t capacity);
    std::int32_t capacity = 0;
    std::unique_ptr<DelaunayTriangle[]> triangles;
    std::unique_ptr<TriangleBlock> next;
};

class DelaunayTriangulation {
  public:
    static constexpr std::int32_t kBlockSize = 32768;
    // The largest grid side: beyond it exact predicates would overflow.
    static constexpr std::uint64_t kMaxGridSide = std::uint64_t{1} << 30;

    // Two triangles over the grid rectangle, split by the diagonal from (0, 0) to (w - 1, h - 1),
    // their four corners inserted and both scanned for their worst point. A grid with fewer than
    // 2 or more than kMaxGridSide points in a direction, or without heights, gives an empty
    // triangulation: no triangles, no points, an empty heap.
    explicit DelaunayTriangulation(const HeightGrid& grid);
    ~DelaunayTriangulation();
    DelaunayTriangulation(const DelaunayTriangulation&) = delete;
    DelaunayTriangulation& operator=(const DelaunayTriangulation&) = delete;

    // Inserts the worst point of the triangle with the largest error. False when no grid point
    // is left off its triangle's plane (the heap is empty); every later call is false too.
    [[nodiscard]] bool insertNext();
    // The largest error of any triangle, or 0 when none is left.
    double maxError() const;

    // Points inserted so far, the four corners included.
    std::uint64_t pointCount() const { return pointCount_; }
    // width x height bytes, row-major: 1 where the grid point is a vertex.
    const std::vector<std::uint8_t>& usedGrid() const { return used_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    // The list of all triangles, newest first, through DelaunayTriangle::next; null when empty.
    const DelaunayTriangle* triangles() const { return head_; }
    std::uint64_t triangleCount() const { return triangleCount_; }

  private:
    float heightAt(const GridPoint& p) const;
    void reserveForInsertion();
    DelaunayTriangle* newTriangle(const DelaunayTriangle* copyOf);
    void scan(DelaunayTriangle* t);
    void insert(const GridPoint& p, DelaunayTriangle* start);
    void splitInside(DelaunayTriangle* t, const GridPoint& p);
    void splitHullEdge(DelaunayTriangle* t, int e, const GridPoint& p);
    void splitSharedEdge(DelaunayTriangle* t, int e, const GridPoint& p);
    void legalize(DelaunayTriangle* start, int k);
    void flip(DelaunayTriangle* t, int edge);

    std::vector<std::uint8_t> used_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    DelaunayTriangle* head_ = nullptr;
    ErrorHeap heap_;
    std::uint64_t pointCount_ = 0;
    HeightGrid grid_;
    std::int32_t blockSize_ = kBlockSize;
    std::unique_ptr<TriangleBlock> firstBlock_;
    TriangleBlock* currentBlock_ = nullptr;
    std::int32_t usedInBlock_ = 0;
    std::uint64_t triangleCount_ = 0;
};

}  // namespace orb
