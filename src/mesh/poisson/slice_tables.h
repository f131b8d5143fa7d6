#pragma once

// Shared numbers for the corners, edges and faces of one plane (slice table) or one slab
// (cross-slice table) of a depth, so that every cell of the depth touching one of them names the
// same entry. The iso-surface sweep keeps two of each per depth (by parity of the plane or slab).
//
// Slots are indexed by the node's position minus the table's start. Corner slots: 4 per node by
// the square corner (u = x, v = y) of its face in the plane; edge slots: 4 by the square edge
// number; face slot: 1. Vertical edge slots: 4 by the footprint corner x + 2y; vertical face
// slots: 4 by the square edge beneath the face.

#include <array>
#include <cstdint>
#include <vector>

#include <unordered_map>

#include "foundation/vector.h"
#include "mesh/poisson/poisson_interfaces.h"

namespace orb {

// An iso-vertex placed on a cell edge: its index in the output mesh and the vertex.
struct IsoVertex {
    int index = -1;
    PoissonLib::PlyValueVertex<float> vertex;
};

// Edge key -> the vertex on that edge: the table's own edges and those handed up from finer cells.
using EdgeVertexMap = std::unordered_map<uint64_t, IsoVertex>;
// Edge key -> edge key: the two halves of a subdivided edge name each other (both directions).
using VertexPairMap = std::unordered_map<uint64_t, uint64_t>;

// A piece of iso-curve across a cell face, from the vertex on one edge to that on another.
struct EdgeSegment {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const EdgeSegment&) const = default;
};

// The segments recorded for one face slot of a table.
struct FaceSegments {
    EdgeSegment segments[2];
    int count = 0;
};

// Face key -> the segments handed up from finer faces inside that face (an entry, possibly
// empty, exists once any finer face has been handed up).
using FaceSegmentMap = std::unordered_map<uint64_t, std::vector<EdgeSegment>>;

// The depth-d nodes of slabs s - 1 and s, touching plane s from below (top face) or above.
// Threads: built by one call (which may run in parallel inside); then read by any number.
struct SliceTable {
    int start = 0;  // position of the first node
    int nodeCount = 0;
    std::vector<int> cornerSlots;
    std::vector<int> edgeSlots;
    std::vector<int> faceSlots;
    int cornerCount = 0;
    int edgeCount = 0;
    int faceCount = 0;
    // Per corner: value, gradient and a flag saying they are set.
    std::vector<float> cornerValues;
    std::vector<vector3<float>> cornerGradients;
    std::vector<uint8_t> cornerSet;
    // Per edge: its key and a flag saying it is set.
    std::vector<uint64_t> edgeKeys;
    std::vector<uint8_t> edgeSet;
    std::vector<uint8_t> faceSet;
    // Per node: the square index of its face in the plane (leaves).
    std::vector<uint8_t> squareIndex;
    EdgeVertexMap edgeVertices;
    VertexPairMap vertexPairs;
    std::vector<FaceSegments> faceRecords;
    FaceSegmentMap faceSegments;
};

// The depth-d nodes of slab s.
struct CrossSliceTable {
    int start = 0;
    int nodeCount = 0;
    std::vector<int> edgeSlots;  // vertical edges
    std::vector<int> faceSlots;  // vertical faces
    int edgeCount = 0;
    int faceCount = 0;
    std::vector<uint64_t> edgeKeys;
    std::vector<uint8_t> edgeSet;
    std::vector<uint8_t> faceSet;
    EdgeVertexMap edgeVertices;
    VertexPairMap vertexPairs;
    std::vector<FaceSegments> faceRecords;
    FaceSegmentMap faceSegments;
};

// The slice tables of every depth of one extraction: plane s of depth d uses [d][s & 1].
using SliceTablePairs = std::vector<std::array<SliceTable, 2>>;
// The cross-slice tables of every depth: slab s of depth d uses [d][s & 1].
using CrossSliceTablePairs = std::vector<std::array<CrossSliceTable, 2>>;

}  // namespace orb
