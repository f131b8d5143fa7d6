#pragma once

// Quadric edge-collapse decimation of a coloured triangle mesh to a requested face count: edges
// are contracted one at a time, always the one whose contraction adds the least quadric error
// (the summed squared distances to the planes of the faces around its two endpoints, each plane
// weighted by its face's area), with constraint planes that hold open borders in place (each
// border edge adds the plane through it perpendicular to its face, weighted
// kBoundaryWeight · length²).
//
// Placement of the contracted vertex: the point of least error; when that system is (near)
// singular, the point of least error on the edge; when that is too, the better endpoint or the
// midpoint (Quadric::kSingularLimit). Contractions failing the link condition
// (DecimationMesh::canCollapse) are skipped; nothing else is refused (no test of flipped faces).
//
// Use: fill a DecimationMesh and build its adjacency, construct the decimator over it,
// initialize() once, then call decimate() repeatedly with a time slice until it returns false
// or liveFaces() is at most the target; slices resume exactly where the last one stopped, so any
// slicing gives the result of one call without a limit.
// A part of a larger mesh is decimated with the larger mesh's quadrics (initialize with the
// quadrics given) and with its vertices on the cut locked (DecimationMesh::kLocked): no edge of a
// locked vertex is contracted, so the parts still fit together, and the survivors' quadrics
// (quadrics()) carry what was contracted into a decimation of the joined parts.
//
// Borrows: the DecimationMesh, which must outlive the decimator and is changed by it.
// Threads: single-threaded; one decimator and its mesh on one thread at a time.
// Fails: nothing is reported as an error; decimate returns false when no contraction is left
// above the target. Memory exhaustion propagates as std::bad_alloc.

#include <cstdint>
#include <vector>

#include "mesh/kernels/decimation_mesh.h"
#include "mesh/kernels/quadric.h"

namespace orb {

// An edge waiting in the decimator's heap; its placement is worked out again when it is popped.
struct HeapEntry {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::int32_t stamp = 0;  // collapse counter when pushed; older than an endpoint's = stale
    float cost = 0;
};

// The contraction of one edge: where the survivor goes and the error it adds.
struct EdgeCandidate {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    vector3<float> placement;
    float cost = 0;
};

class QuadricDecimator {
  public:
    // Weight of a border edge's constraint plane (times the edge's squared length).
    static constexpr double kBoundaryWeight = 1000.0;

    // Sizes the quadrics to the mesh's vertex count (all zero) and counts its live faces, so the
    // mesh's adjacency must be built first.
    explicit QuadricDecimator(DecimationMesh& mesh);

    // Computes the quadrics (faces, then border constraints), resets the vertex stamps and fills
    // the heap with every edge. Call once, before decimate.
    void initialize();
    // The same with the quadrics given, one per vertex of the mesh (a part's share of the
    // quadrics of a larger mesh, or those a decimation left). Fails: std::invalid_argument when
    // their count is not the vertex count.
    void initialize(std::vector<Quadric> quadrics);

    // The quadric of one face's plane, area-weighted, as computeQuadrics adds it to each of the
    // face's corners: corners in double, relative to the mesh's centre.
    static Quadric faceQuadric(const vector3<double>& p0, const vector3<double>& p1,
                               const vector3<double>& p2);
    // The constraint plane of the border edge from pi to pj of a face of unit normal `normal`, as
    // addBoundaryConstraints adds it to both ends.
    static Quadric borderQuadric(const vector3<double>& pi, const vector3<double>& pj,
                                 const vector3<double>& normal);

    // Contracts the cheapest valid edges while more than `target` faces are live. Returns true
    // when the count reached the target (also at once when it already had) or when a contraction
    // ended after more than `timeLimit` seconds of this call (0: no limit; the clock is read only
    // after a performed contraction); false when no contraction was left above the target.
    [[nodiscard]] bool decimate(std::uint32_t target, float timeLimit);

    // Live faces: those at construction minus the faces each contraction removed.
    std::uint32_t liveFaces() const { return liveFaces_; }

    // The building blocks, exposed for the decimator's own tests.
    void computeQuadrics();
    void addBoundaryConstraints();
    void collectEdges();
    // Placement and cost of contracting `second` into `first`.
    EdgeCandidate evaluateEdge(std::uint32_t first, std::uint32_t second) const;
    const std::vector<Quadric>& quadrics() const { return quadrics_; }
    const std::vector<HeapEntry>& heap() const { return heap_; }
    std::int32_t collapseCounter() const { return collapseCounter_; }
    std::int64_t compactionThreshold() const { return compactionThreshold_; }

  private:
    bool isValid(const HeapEntry& e) const;
    // Whether the edge may be contracted at all (neither end locked).
    bool isFree(std::uint32_t a, std::uint32_t b) const;
    void pushEdge(std::uint32_t a, std::uint32_t b);
    void applyCollapse(const CollapseRecord& record);
    void compactHeap();

    DecimationMesh& mesh_;
    std::vector<Quadric> quadrics_;
    std::uint32_t liveFaces_ = 0;
    std::vector<HeapEntry> heap_;
    // The heap is compacted when a contraction would push it past this size (one tenth above
    // the initial edge count); wide enough for any edge count the index type allows.
    std::int64_t compactionThreshold_ = 0;
    std::int32_t collapseCounter_ = 0;
    std::vector<std::uint32_t> neighbours_;  // scratch of every contraction
    std::vector<std::uint32_t> shared_;      // scratch of the border search
    CollapseRecord record_;                  // scratch of every contraction
};

}  // namespace orb
