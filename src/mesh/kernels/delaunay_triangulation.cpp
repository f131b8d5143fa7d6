#include "mesh/kernels/delaunay_triangulation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mesh/kernels/internal/delaunay_predicates.h"

namespace orb {

namespace {

static_assert(sizeof(DelaunayTriangle*) <= sizeof(DelaunayLink));
static_assert(alignof(DelaunayTriangle) >= 4, "links keep the edge index in two low bits");

constexpr std::size_t kInitialHeapCapacity = 128;
// Below this longest edge (grid units) errors are damped by the plane's slope.
constexpr double kDampingEdgeLength = 50;
constexpr double kDampingFactor = 4;
constexpr double kLowestError = -3.4028234663852886e38;

DelaunayLink linkTo(DelaunayTriangle* t, int edge) {
    return reinterpret_cast<DelaunayLink>(t) | DelaunayLink(edge);
}

// Makes t's edge i and u's edge j neighbours.
void connect(DelaunayTriangle* t, int i, DelaunayTriangle* u, int j) {
    t->links[i] = linkTo(u, j);
    u->links[j] = linkTo(t, i);
}

// Gives t's edge i the neighbour `link` (0 on the hull) and points the neighbour back at t.
void attach(DelaunayTriangle* t, int i, DelaunayLink link) {
    t->links[i] = link;
    if (link != 0) {
        t->neighbour(i)->links[t->neighbourEdge(i)] = linkTo(t, i);
    }
}

// The x of the edge p -> q on row y (p.y <= y <= q.y). Dividing the exact product keeps a grid
// point on the edge exactly on it, so ceil and floor never lose a point of the closed triangle.
double edgeX(const GridPoint& p, const GridPoint& q, std::int64_t y) {
    if (q.y == p.y) {
        return p.x;
    }
    return p.x + double(q.x - p.x) * double(y - p.y) / double(q.y - p.y);
}

}  // namespace

// --- ErrorHeap ---

ErrorHeap::ErrorHeap() {
    entries_.reserve(kInitialHeapCapacity);
}

void ErrorHeap::reserve(std::size_t count) {
    if (entries_.capacity() < count) {
        entries_.reserve(std::max(2 * entries_.capacity(), count));
    }
}

void ErrorHeap::swapEntries(std::size_t i, std::size_t j) {
    std::swap(entries_[i], entries_[j]);
    entries_[i].triangle->heapPosition = std::int32_t(i);
    entries_[j].triangle->heapPosition = std::int32_t(j);
}

void ErrorHeap::siftUp(std::size_t i) {
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!(entries_[i].key > entries_[parent].key)) {
            return;
        }
        swapEntries(i, parent);
        i = parent;
    }
}

void ErrorHeap::siftDown(std::size_t i) {
    const std::size_t n = entries_.size();
    for (;;) {
        const std::size_t left = 2 * i + 1;
        if (left >= n) {
            return;
        }
        std::size_t child = left;
        if (left + 1 < n && entries_[left + 1].key > entries_[left].key) {
            child = left + 1;
        }
        if (!(entries_[child].key > entries_[i].key)) {
            return;
        }
        swapEntries(i, child);
        i = child;
    }
}

void ErrorHeap::push(DelaunayTriangle* triangle, double key) {
    entries_.push_back({key, triangle});
    triangle->heapPosition = std::int32_t(entries_.size() - 1);
    siftUp(entries_.size() - 1);
}

void ErrorHeap::update(DelaunayTriangle* triangle, double key) {
    const std::size_t i = std::size_t(triangle->heapPosition);
    const double old = entries_[i].key;
    entries_[i].key = key;
    if (key < old) {
        siftDown(i);
    } else {
        siftUp(i);
    }
}

void ErrorHeap::remove(DelaunayTriangle* triangle) {
    const std::size_t i = std::size_t(triangle->heapPosition);
    const std::size_t last = entries_.size() - 1;
    if (i != last) {
        swapEntries(i, last);
    }
    entries_.pop_back();
    triangle->heapPosition = DelaunayTriangle::kNotInHeap;
    if (i < entries_.size()) {
        siftUp(i);
        siftDown(i);
    }
}

DelaunayTriangle* ErrorHeap::pop() {
    DelaunayTriangle* t = entries_.front().triangle;
    remove(t);
    return t;
}

// --- Triangle pool ---

TriangleBlock::TriangleBlock(std::int32_t capacity_)
    : capacity(capacity_), triangles(new DelaunayTriangle[std::size_t(capacity_)]) {}

DelaunayTriangulation::~DelaunayTriangulation() {
    // Unchain iteratively: a long chain would otherwise be freed by deep recursion.
    std::unique_ptr<TriangleBlock> block = std::move(firstBlock_);
    while (block) {
        block = std::move(block->next);
    }
}

DelaunayTriangle* DelaunayTriangulation::newTriangle(const DelaunayTriangle* copyOf) {
    if (usedInBlock_ == currentBlock_->capacity) {
        if (!currentBlock_->next) {
            currentBlock_->next = std::make_unique<TriangleBlock>(blockSize_);
        }
        currentBlock_ = currentBlock_->next.get();
        usedInBlock_ = 0;
    }
    DelaunayTriangle* t = &currentBlock_->triangles[std::size_t(usedInBlock_++)];
    *t = DelaunayTriangle{};
    if (copyOf != nullptr) {
        t->vertices = copyOf->vertices;
        t->links = copyOf->links;
    }
    heap_.push(t, -1.0);
    t->next = head_;
    head_ = t;
    ++triangleCount_;
    return t;
}

// An insertion takes at most two new triangles, and the heap never holds more entries than there
// are triangles: make room for both first, so that running out of memory throws before anything
// changes.
void DelaunayTriangulation::reserveForInsertion() {
    constexpr int kMostNew = 2;
    if (usedInBlock_ + kMostNew > currentBlock_->capacity && !currentBlock_->next) {
        currentBlock_->next = std::make_unique<TriangleBlock>(blockSize_);
    }
    heap_.reserve(triangleCount_ + kMostNew);
}

// --- Construction ---

DelaunayTriangulation::DelaunayTriangulation(const HeightGrid& grid)
    : width_(grid.width), height_(grid.height), grid_(grid) {
    if (grid.width < 2 || grid.height < 2 || grid.width > kMaxGridSide ||
        grid.height > kMaxGridSide || grid.heights == nullptr) {
        return;
    }
    used_.assign(width_ * height_, 0);
    firstBlock_ = std::make_unique<TriangleBlock>(blockSize_);
    currentBlock_ = firstBlock_.get();

    const std::int32_t w = std::int32_t(width_ - 1);
    const std::int32_t h = std::int32_t(height_ - 1);
    DelaunayTriangle* a = newTriangle(nullptr);
    a->vertices = {GridPoint{w, h}, GridPoint{0, 0}, GridPoint{w, 0}};
    DelaunayTriangle* b = newTriangle(nullptr);
    b->vertices = {GridPoint{0, 0}, GridPoint{w, h}, GridPoint{0, h}};
    connect(a, 0, b, 0);
    scan(a);
    scan(b);
    for (const GridPoint& c :
         {GridPoint{0, 0}, GridPoint{w, 0}, GridPoint{0, h}, GridPoint{w, h}}) {
        used_[std::size_t(c.y) * width_ + std::size_t(c.x)] = 1;
    }
    pointCount_ = 4;
}

float DelaunayTriangulation::heightAt(const GridPoint& p) const {
    return grid_.heights[std::size_t(p.y) * width_ + std::size_t(p.x)];
}

// --- Scanning ---

// Finds the triangle's worst grid point and files the triangle in the heap by its error, or takes
// it out when every point inside lies on its plane.
void DelaunayTriangulation::scan(DelaunayTriangle* t) {
    const std::array<GridPoint, 3>& v = t->vertices;
    const double z0 = heightAt(v[0]), z1 = heightAt(v[1]), z2 = heightAt(v[2]);
    const double x10 = v[1].x - v[0].x, y10 = v[1].y - v[0].y;
    const double x20 = v[2].x - v[0].x, y20 = v[2].y - v[0].y;
    const double d = x10 * y20 - y10 * x20;
    const double a = (y20 * (z1 - z0) - y10 * (z2 - z0)) / d;
    const double b = (x10 * (z2 - z0) - x20 * (z1 - z0)) / d;
    const double c = z0 - a * v[0].x - b * v[0].y;
    double longest2 = 0;
    for (int i = 0; i < 3; ++i) {
        const double dx = v[(i + 1) % 3].x - v[i].x;
        const double dy = v[(i + 1) % 3].y - v[i].y;
        longest2 = std::max(longest2, dx * dx + dy * dy);
    }
    const bool damped = std::sqrt(longest2) < kDampingEdgeLength;
    const double slope = std::sqrt(a * a + b * b);

    std::array<GridPoint, 3> s = v;  // top, middle, bottom by row
    std::stable_sort(s.begin(), s.end(),
                     [](const GridPoint& p, const GridPoint& q) { return p.y < q.y; });
    double best = kLowestError;
    GridPoint bestPoint;
    for (std::int64_t y = s[0].y; y <= s[2].y; ++y) {
        const double xLong = edgeX(s[0], s[2], y);
        const double xShort = y < s[1].y ? edgeX(s[0], s[1], y) : edgeX(s[1], s[2], y);
        const std::int64_t x0 = std::int64_t(std::ceil(std::min(xLong, xShort)));
        const std::int64_t x1 = std::int64_t(std::floor(std::max(xLong, xShort)));
        const std::size_t row = std::size_t(y) * width_;
        for (std::int64_t x = x0; x <= x1; ++x) {
            if (used_[row + std::size_t(x)] != 0) {
                continue;
            }
            double err = std::abs(grid_.heights[row + std::size_t(x)] - (a * x + b * y + c));
            if (damped && err > 0) {
                err *= std::exp(-kDampingFactor * slope / err);
            }
            if (err > best) {
                best = err;
                bestPoint = {std::int32_t(x), std::int32_t(y)};
            }
        }
    }
    if (best > 0) {
        t->candidateX = std::uint32_t(bestPoint.x);
        t->candidateY = std::uint32_t(bestPoint.y);
        if (t->heapPosition == DelaunayTriangle::kNotInHeap) {
            heap_.push(t, best);
        } else {
            heap_.update(t, best);
        }
    } else if (t->heapPosition != DelaunayTriangle::kNotInHeap) {
        heap_.remove(t);
    }
}

// --- Insertion ---

bool DelaunayTriangulation::insertNext() {
    if (heap_.empty()) {
        return false;
    }
    reserveForInsertion();
    DelaunayTriangle* t = heap_.pop();
    insert({std::int32_t(t->candidateX), std::int32_t(t->candidateY)}, t);
    return true;
}

double DelaunayTriangulation::maxError() const {
    return heap_.empty() ? 0.0 : heap_.top().key;
}

void DelaunayTriangulation::insert(const GridPoint& p, DelaunayTriangle* start) {
    std::uint8_t& used = used_[std::size_t(p.y) * width_ + std::size_t(p.x)];
    if (used != 0) {
        return;
    }
    used = 1;
    ++pointCount_;

    // Walk towards p across the first edge that has p strictly on its outer side.
    DelaunayTriangle* t = start != nullptr ? start : head_;
    std::array<std::int64_t, 3> side{};
    for (;;) {
        int across = -1;
        for (int i = 0; i < 3 && across < 0; ++i) {
            side[i] = internal::orientation(t->vertices[i], t->vertices[(i + 1) % 3], p);
            if (side[i] < 0) {
                across = i;
            }
        }
        if (across < 0) {
            break;
        }
        if (t->links[across] == 0) {
            return;  // outside the hull: only a point off the grid gets here
        }
        t = t->neighbour(across);
    }
    // p lies in t; the edge it lies closest to (exactly on it when its side is 0).
    const int e = int(std::min_element(side.begin(), side.end()) - side.begin());
    if (p == t->vertices[e] || p == t->vertices[(e + 1) % 3]) {
        return;
    }
    if (side[e] != 0) {
        splitInside(t, p);
        legalize(t, 2);
    } else if (t->links[e] == 0) {
        splitHullEdge(t, e, p);
        legalize(t, e);
    } else {
        splitSharedEdge(t, e, p);
        legalize(t, e);
    }
}

// t = (c0, c1, c2) becomes (c0, c1, p) beside new (p, c1, c2) and (c0, p, c2).
void DelaunayTriangulation::splitInside(DelaunayTriangle* t, const GridPoint& p) {
    const std::array<DelaunayLink, 3> outer = t->links;
    DelaunayTriangle* t1 = newTriangle(t);
    DelaunayTriangle* t2 = newTriangle(t);
    const std::array<GridPoint, 3> c = t->vertices;
    t->vertices = {c[0], c[1], p};
    t1->vertices = {p, c[1], c[2]};
    t2->vertices = {c[0], p, c[2]};
    connect(t, 1, t1, 0);
    connect(t, 2, t2, 0);
    connect(t1, 2, t2, 1);
    attach(t1, 1, outer[1]);
    attach(t2, 2, outer[2]);
}

// p on hull edge e of t: t takes p for vertex e, a copy takes it for vertex e + 1.
void DelaunayTriangulation::splitHullEdge(DelaunayTriangle* t, int e, const GridPoint& p) {
    const int e1 = (e + 1) % 3, e2 = (e + 2) % 3;
    const DelaunayLink outer = t->links[e2];
    DelaunayTriangle* t1 = newTriangle(t);
    t->vertices[e] = p;
    t1->vertices[e1] = p;
    connect(t, e2, t1, e1);
    attach(t1, e2, outer);
}

// p on edge e of t, shared with r's edge c: both split alike into four triangles.
void DelaunayTriangulation::splitSharedEdge(DelaunayTriangle* t, int e, const GridPoint& p) {
    DelaunayTriangle* r = t->neighbour(e);
    const int c = t->neighbourEdge(e);
    const int e1 = (e + 1) % 3, e2 = (e + 2) % 3;
    const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    const DelaunayLink outerT = t->links[e2];
    const DelaunayLink outerR = r->links[c2];
    DelaunayTriangle* t1 = newTriangle(t);
    DelaunayTriangle* r1 = newTriangle(r);
    t->vertices[e] = p;
    t1->vertices[e1] = p;
    r->vertices[c] = p;
    r1->vertices[c1] = p;
    connect(t, e, r1, c);
    connect(t1, e, r, c);
    connect(t, e2, t1, e1);
    attach(t1, e2, outerT);
    connect(r, c2, r1, c1);
    attach(r1, c2, outerR);
}

// Walks the triangles around p (p at index k of `start`), flipping each one's opposite edge while
// p lies inside the circumcircle of the triangle across it, then scans every triangle around p.
void DelaunayTriangulation::legalize(DelaunayTriangle* start, int k) {
    const GridPoint p = start->vertices[k];
    auto around = [start, k](auto&& visit) {
        DelaunayTriangle* t = start;
        int i = k;
        do {
            visit(t, i);
            const int back = (i + 2) % 3;
            if (t->links[back] == 0) {
                return;
            }
            DelaunayTriangle* next = t->neighbour(back);
            i = t->neighbourEdge(back);
            t = next;
        } while (t != start);
    };
    around([&](DelaunayTriangle* t, int i) {
        const int opposite = (i + 1) % 3;
        while (t->links[opposite] != 0) {
            const DelaunayTriangle* r = t->neighbour(opposite);
            if (!internal::inCircle(r->vertices[0], r->vertices[1], r->vertices[2], p)) {
                break;
            }
            flip(t, opposite);
        }
    });
    around([&](DelaunayTriangle* t, int) { scan(t); });
}

// Replaces the diagonal shared by t's edge m and r's edge j by the one joining the two opposite
// vertices; t keeps its vertex m + 2 at the same index.
void DelaunayTriangulation::flip(DelaunayTriangle* t, int m) {
    DelaunayTriangle* r = t->neighbour(m);
    const int j = t->neighbourEdge(m);
    const int m1 = (m + 1) % 3, j1 = (j + 1) % 3;
    const GridPoint p = t->vertices[(m + 2) % 3];
    const GridPoint q = r->vertices[(j + 2) % 3];
    const DelaunayLink outerT = t->links[m1];
    const DelaunayLink outerR = r->links[j1];
    t->vertices[m1] = q;
    r->vertices[j1] = p;
    attach(t, m, outerR);
    attach(r, j, outerT);
    connect(t, m1, r, j1);
}

}  // namespace orb
