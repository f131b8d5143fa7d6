#pragma once

// The edge-ring table of a triangle mesh: for every face its three vertex indices and, for each
// of its edges, the next face around that edge (with that face's edge number), the faces of one
// edge linked into a cycle. Topology repair and mesh statistics walk these cycles.
//
// Conventions: edge 0 of a face (a, b, c) runs from a to b, edge 1 from b to c, edge 2 from c to a;
// the vertex opposite edge k is corner (k + 2) mod 3. An edge is the unordered pair of its vertex
// indices, so faces running it either way share its cycle; an edge of one face links to itself.
// Indices are only compared, never looked up, so any values (out of range, negative) are allowed.
// Threads: read-only after construction; any number of readers.
// Fails: std::length_error for more faces than signed 32-bit face numbers can count;
// std::bad_alloc when memory runs out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orb::internal {

// Position of face edge (face, edge) in a list of every face's three edges, in 64 bits: 3 F
// passes 2^31 from F = 715 827 883 faces on.
constexpr std::uint64_t faceEdgeIndex(std::uint64_t face, int edge) {
    return 3 * face + static_cast<std::uint64_t>(edge);
}

class EdgeRingTable {
  public:
    // The largest face count whose faces signed 32-bit face numbers can count.
    static constexpr std::uint64_t kMaxFaces =
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

    struct Face {
        std::array<std::int32_t, 3> v{};
        std::array<std::int32_t, 3> next{};      // next face around edge k
        std::array<std::int32_t, 3> nextEdge{};  // its edge number in the ring
    };

    explicit EdgeRingTable(const std::vector<std::array<std::int32_t, 3>>& faces);

    std::size_t size() const { return faces_.size(); }
    const Face& face(std::size_t f) const { return faces_[f]; }

    // Calls fn(face, edge) for every other face of the cycle of edge k of face f, in ring order,
    // and returns after coming back to f.
    template <class Fn>
    void walk(std::int32_t f, int k, Fn&& fn) const {
        std::int32_t g = faces_[static_cast<std::size_t>(f)].next[k];
        int e = faces_[static_cast<std::size_t>(f)].nextEdge[k];
        while (g != f || e != k) {
            fn(g, e);
            const Face& r = faces_[static_cast<std::size_t>(g)];
            const std::int32_t h = r.next[e];
            e = r.nextEdge[e];
            g = h;
        }
    }

  private:
    std::vector<Face> faces_;
};

// What the four tests of the topology repair found; each flag set when its test marked a face.
struct TopologyDefects {
    bool nullFaces = false;
    bool duplicateFaces = false;
    bool multipleEdges = false;
    bool flippedNormals = false;
    bool floatingFaces = false;
};

// Marks (1) the faces topology repair removes, in `marks` (resized to one byte per face, zeroed
// first): null faces (a repeated vertex index), duplicate faces (all but one face of a group on
// the same three vertices, either orientation: the first one, or the first of the other
// orientation when the neighbours run the first one's edges the same way more often than the
// other way), faces on edges shared by more than two faces (in
// index order until two remain) or run the same way by another face (the lower-indexed of the
// two), and floating faces (no edge shared with another face). Marked faces take no further part.
TopologyDefects markTopologyDefects(const EdgeRingTable& table, std::vector<std::uint8_t>& marks);

}  // namespace orb::internal
