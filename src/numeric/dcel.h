#pragma once

// The doubly connected edge list of contour lines (Dcel) and its sweep-line construction
// (buildDcel), which finds for each side of each contour the area of the plane it lies in.
//
// Threads: a Dcel, a DisjointSets or an EdgesComparator is plain state for one thread at a time;
// buildDcel runs on the calling thread. Fails: std::runtime_error or std::length_error, listed at
// buildDcel, with nothing returned.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vector.h"
#include "numeric/internal/contour_segment.h"

namespace orb {

// The doubly connected edge list of a set of contour lines, with the sweep-line construction
// that finds, for each side of each contour, the area of the plane it lies in.
//
// Every contour becomes a chain of half-edge pairs. A closed contour has two faces (one per
// side), an open polyline one face shared by both directions. A face lies to the left of each
// of its half-edges, that is where orientation2d(origin, target, point) is -1 (y up). All
// references between records are indices into the vectors.
struct Dcel {
    struct HalfEdge {
        std::uint64_t origin = 0;  // vertex index
        std::uint64_t target = 0;  // vertex index
        std::uint64_t next = 0;    // half-edge that follows on the same face boundary
        std::uint64_t twin = 0;    // the opposite half-edge of the same segment
        std::uint64_t face = 0;
    };

    struct Face {
        std::uint64_t edge = 0;    // one half-edge of its boundary chain
        std::uint64_t region = 0;  // index into `regions`
        double value = 0.0;        // the contour value
        bool closed = false;       // the face belongs to a closed contour
        bool outer = false;        // the outer side of a closed contour (its left is outside)
        double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;  // box of the contour's vertices
    };

    // Vertices are never shared between contours: a point through which several contours pass
    // is stored once per contour.
    std::vector<vector2<double>> vertices;
    std::vector<HalfEdge> halfEdges;
    std::vector<Face> faces;
    // Each inner list holds the faces of one connected area between contours, ascending.
    std::vector<std::vector<std::uint64_t>> regions;
    // One face per input contour, in input order: the outer face of a closed contour, the only
    // face of an open polyline.
    std::vector<std::uint64_t> contourFaces;

    // Appends one contour and returns the index of its first face (the face of its forward
    // half-edges). Consecutive repeated points, and points equal to the first point, are dropped.
    // Throws std::runtime_error "Contour has fewer than two distinct points!" when no segment
    // remains (nothing is appended then).
    std::uint64_t addContour(const contours::Segment& segment);
};

// An event of a sweep over contour edges: `edge` is the half-edge oriented left to right (its
// origin is the lexicographically smaller endpoint, x first, then y); (x, y) is the event point;
// `begin` true inserts the edge into the scanline, false removes it.
struct SweepEvent {
    std::uint64_t edge = 0;
    double x = 0.0, y = 0.0;
    bool begin = false;
};

// The processing order of sweep events: ascending x, then ascending y; at one point removals
// before insertions; among events of one kind at one point, the greater half-edge index first.
bool sweepEventBefore(const SweepEvent& a, const SweepEvent& b);

// The scanline order of the DCEL sweep: true when half-edge a lies on the negative side of
// half-edge b at sweep position x (below it when y points up). Throws std::runtime_error
// "Scanline invariant for DCEL generation EdgesComparator failed!" when no endpoint of either
// edge lies on the sweep line and they share no vertex.
struct EdgesComparator {
    const Dcel* dcel = nullptr;
    double x = 0.0;

    bool operator()(std::uint64_t a, std::uint64_t b) const;
};

// Union-find over n elements by rank, without path compression. Elements are ints.
class DisjointSets {
  public:
    explicit DisjointSets(int n);
    // The root of i's set.
    int find(int i) const;
    // Joins the sets of a and b and returns the new root.
    int unite(int a, int b);
    // Number of disjoint sets.
    int countSets() const;

  private:
    std::vector<int> parent_;  // -1 for a root
    std::vector<int> rank_;
};

// Builds the DCEL of all contours of all levels in one sweep: faces get their regions, closed
// contours their outer side, and contourFaces one entry per contour in input order.
// The contours are expected not to cross one another. Throws std::runtime_error with one of:
// "Scanline invariant for DCEL generation EdgesComparator failed!",
// "Edge wasn't removed from DCEL scanline - was not found!",
// "Scanline is not empty on finishing DCEL generation!",
// "Both contour parts are not outers after DCEL generation!" (a closed contour without area),
// "Contour has fewer than two distinct points!", "Null contour segment!"; and std::length_error
// "Too many contour faces for DCEL generation" for INT_MAX faces or more (face indices are int).
// Nothing is returned on failure.
Dcel buildDcel(const std::vector<std::shared_ptr<contours::Segment>>& contours);

}  // namespace orb
