#pragma once

// Crossing-free simplification of contour lines held in a Dcel.
//
// Contour generation builds the Dcel of all contours (buildDcel) and then calls simplifyDcel
// once for every entry of Dcel::contourFaces, in that order, on one thread, with one tolerance
// for all. Each call drops vertices by the farthest-point rule but accepts a chord only when it
// meets no edge of the contour itself or of the contours around it except at shared endpoints,
// and writes its result back into the Dcel, so later contours are checked against the simplified
// shape of earlier ones. Contours keep their level, their closed or open state and their first
// point. Tolerances are distances in the units of the point coordinates.
//
// Threads: simplifyDcel and a ContourSimplifier change the Dcel they are given, so one thread at a
// time per Dcel; the segment geometry functions are pure. Fails: std::invalid_argument for a
// negative or NaN tolerance and the scanline's std::runtime_error, both before the Dcel changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/vector.h"
#include "numeric/dcel.h"
#include "numeric/internal/contour_segment.h"
#include "numeric/persistent_scanline.h"

namespace orb {

// Simplifies the contour whose face is `face` (an entry of Dcel::contourFaces) and returns a new
// segment with the face's value, the kept points and the face's closed flag. A closed result
// runs with the outside on its left (clockwise when y points up) and does not repeat its first
// point. The Dcel is changed in place: removed points are merged out of the chain, and a contour
// that a chord passed by, so that it now lies on the other side of the ring, moves to the region
// on that side (Dcel::regions and Face::region), where later contours will find it.
// Throws std::invalid_argument for a negative or NaN tolerance (nothing is changed then), and
// the std::runtime_error failures of PersistentSkipList, raised before any change to the Dcel.
std::shared_ptr<contours::Segment> simplifyDcel(Dcel& dcel, std::uint64_t face, double tolerance);

// Number of half-edges of the face's chain (for an open polyline: its forward half-edges).
std::uint64_t faceEdgeCount(const Dcel& dcel, std::uint64_t face);

// The points met along the face's chain, starting at the origin of Face::edge. For a closed
// chain the first point is repeated at the end only when `withClosingPoint` is set.
std::vector<vector2<double>> facePolyline(const Dcel& dcel, std::uint64_t face,
                                          bool withClosingPoint);

// Distance from p to the closed segment a-b (to a when the segment has zero length).
double pointSegmentDistance(const vector2<double>& a, const vector2<double>& b,
                            const vector2<double>& p);

// Whether the closed segments p1-p2 and q1-q2 share a point (exact; zero-length segments are
// points).
bool segmentsIntersect(const vector2<double>& p1, const vector2<double>& p2,
                       const vector2<double>& q1, const vector2<double>& q2);

// Distance between the closed segments p1-p2 and q1-q2: 0 when they intersect, otherwise the
// least endpoint-to-segment distance.
double segmentDistance(const vector2<double>& p1, const vector2<double>& p2,
                       const vector2<double>& q1, const vector2<double>& q2);

// Working state of one simplifyDcel call. Use: prepare(), which also runs the sweep, then
// simplifyRange() over the point ranges, then read `removed`.
class ContourSimplifier {
  public:
    ContourSimplifier(Dcel& dcel, std::uint64_t face, double tolerance);

    // Collects the edges that may conflict with chords of this contour (edges of the contour
    // itself and of the contours around it, near its coarse outline), sweeps them into the
    // persistent scanline and fills points, edgePositions and removed.
    void prepare();
    // Runs the sweep over the sorted events; the only writer of the scanline.
    void sweep(const std::vector<SweepEvent>& events);
    // Simplifies the points from index i to j (i < j), marking dropped points in `removed`.
    // Ranges are processed from an explicit stack, so long contours cannot exhaust the call
    // stack.
    void simplifyRange(std::size_t i, std::size_t j);

    Dcel& dcel;
    std::uint64_t face;
    double tolerance;
    PersistentSkipList scanline;
    // The insertion log, in sweep order: version after each insertion, event x, half-edge.
    std::vector<int> insertVersions;
    std::vector<double> insertX;
    std::vector<std::uint64_t> insertEdges;
    // Both half-edges of every edge of the contour's own chain -> position k along the chain
    // (the edge from point k to point k + 1).
    std::unordered_map<std::uint64_t, int> edgePositions;
    // The face's points; for a closed contour the first point is repeated at the end.
    std::vector<vector2<double>> points;
    std::vector<bool> removed;

  private:
    bool chordConflicts(std::size_t i, std::size_t j) const;
    bool edgeConflicts(std::uint64_t edge, std::size_t i, std::size_t j, const vector2<double>& a,
                       const vector2<double>& b) const;
};

}  // namespace orb
