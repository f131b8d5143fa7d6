#pragma once

// The working copy of a coloured triangle mesh that quadric edge-collapse decimation
// (quadric_decimator.h) contracts: two arrays of plain records, vertices and faces, where each
// vertex finds its faces through a list threaded through the face records (no per-vertex
// containers), and queries mark what they visit in the records' tag bytes instead of sets.
//
// Conventions: indices are unsigned 32-bit, kNone (all bits set) stands for "none"; positions
// are floats relative to a centre the caller chose (so that quadrics are formed on small
// coordinates); bit 0 of a record's flags marks it live. A face list starts at the vertex's
// firstFace and continues, in each face, through next[k] at the corner k where the vertex
// stands; insertion is always at the head.
// Invariants after buildAdjacency: a live face has three distinct, valid vertex indices and
// stands in the lists of its three vertices; a dead face stands in no list; the list of a dead
// vertex is never read. Tags mean nothing between operations.
//
// Lifecycle: construct with the counts, fill positions, colours and corners, buildAdjacency once,
// decimate (QuadricDecimator), kill the vertices left without faces, compactVertices, read out
// the live faces in array order.
// Threads: not thread-safe at all; even the queries write the tags, so no two operations may run
// on one mesh at the same time.
// Fails: nothing is reported; faces with a repeated or out-of-range corner are dropped by
// buildAdjacency. Memory exhaustion propagates as std::bad_alloc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// One contraction of the edge (u, w) into u, worked out by DecimationMesh::prepareCollapse and
// carried out by applyCollapse.
struct CollapseRecord {
    std::uint32_t u = 0;                        // the survivor
    std::uint32_t w = 0;                        // the removed vertex
    vector3<float> offset;                      // placement minus u's old position
    std::array<std::uint8_t, 3> colorChange{};  // new colour minus u's old colour, modulo 256
    std::vector<std::uint32_t> keptFaces;       // faces of u that stay, then faces of w that stay
    std::uint32_t wFacesStart = 0;              // index in keptFaces where w's faces begin
    std::vector<std::uint32_t> removedFaces;    // faces holding both u and w
};

class DecimationMesh {
  public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint8_t kLive = 1;
    // A vertex that decimation keeps where it is: no edge of it is contracted (bit 1 of a
    // vertex's flags; set after buildAdjacency, which clears it).
    static constexpr std::uint8_t kLocked = 2;
    // Below this length a face's cross product counts as zero (normal (0, 0, 0)).
    static constexpr double kZeroLength = 1e-20;

    struct Vertex {
        vector3<float> position;              // relative to the caller's centre
        std::array<std::uint8_t, 3> color{};  // carried through contractions
        std::uint32_t firstFace = kNone;      // head of the face list
        std::int32_t stamp = 0;  // collapse counter when the vertex last survived a contraction
        std::uint8_t tag = 0;    // scratch of the neighbour and link queries
        std::uint8_t flags = 0;  // bit 0: live, bit 1: locked
    };
    struct Face {
        std::array<std::uint32_t, 3> corners{};                  // vertex indices
        std::array<std::uint32_t, 3> next{kNone, kNone, kNone};  // list links, per corner
        std::uint8_t tag = 0;    // scratch counter of prepareCollapse and sharedFaces
        std::uint8_t flags = 0;  // bit 0: live
    };

    // Both arrays get exactly these sizes (records zeroed, links none); the caller fills the
    // positions, colours and corners. Fails: std::length_error when a count does not fit below
    // kNone (an index must never read as "none").
    DecimationMesh(std::size_t vertexCount, std::size_t faceCount);

    std::vector<Vertex>& vertices() { return vertices_; }
    const std::vector<Vertex>& vertices() const { return vertices_; }
    std::vector<Face>& faces() { return faces_; }
    const std::vector<Face>& faces() const { return faces_; }

    // Marks every record live and threads the face lists, faces in ascending order, each
    // inserted at the head (so lists end up in descending face order). A face with a repeated
    // corner, or a corner that is no vertex index, is marked dead and left out of every list.
    void buildAdjacency();

    // Removes every dead vertex: live ones move down in order (all fields, live bit set) and the
    // corners of the faces in their lists are renumbered; the vertex array is cut to the live
    // count. Face records stay where they are, dead ones included.
    void compactVertices();

    // The faces of v's list, in list order.
    std::vector<std::uint32_t> facesOfVertex(std::uint32_t v) const;
    // Replaces `out` with the distinct vertices adjacent to v, in first-seen order (faces in list
    // order, corners 0, 1, 2 within each). Writes vertex tags.
    void neighboursOfVertex(std::uint32_t v, std::vector<std::uint32_t>& out);
    // Replaces `out` with the faces in both a's and b's lists, in a's list order. Writes face
    // tags.
    void sharedFaces(std::uint32_t a, std::uint32_t b, std::vector<std::uint32_t>& out);
    // The link condition of contracting w into u: false when u and w have a common neighbour
    // that is not the third corner of a face holding both (also true when w has no face). No
    // other test (flipped faces, triangle shape, valence) is made. Writes vertex tags.
    [[nodiscard]] bool canCollapse(std::uint32_t u, std::uint32_t w);
    // Fills `record` for contracting w into u at `placement`: the offset, the colour change
    // (the two colours weighted by the other endpoint's squared distance to the placement, so
    // the nearer endpoint weighs more; their mean when both distances are 0; truncated, and kept
    // within the two colours), the kept and the removed faces. Writes face tags.
    void prepareCollapse(std::uint32_t u, std::uint32_t w, CollapseRecord& record,
                         const vector3<float>& placement);
    // Carries out a prepared record: moves and recolours u, removes the shared faces, hands w's
    // other faces to u (corners renumbered, each linked at the head of u's list) and kills w.
    void applyCollapse(const CollapseRecord& record);
    // Unlinks the face from its three vertices' lists and clears its live bit.
    void removeFace(std::uint32_t face);
    // (p1 − p0) × (p2 − p0) of the corner positions, in double; with `normalise` divided by its
    // length, and (0, 0, 0) when that length is below kZeroLength.
    vector3<double> faceNormal(std::uint32_t face, bool normalise) const;
    // Half the length of that cross product.
    double faceArea(std::uint32_t face) const;

    // Calls f(face) for every face of v's list, in list order; f must not relink the list.
    template <class F>
    void forEachFace(std::uint32_t v, F&& f) const {
        for (std::uint32_t face = vertices_[v].firstFace; face != kNone;) {
            const Face& rec = faces_[face];
            const std::uint32_t next = rec.next[cornerOf(rec, v)];
            f(face);
            face = next;
        }
    }

  private:
    // The corner of `face` where v stands (0, 1 or 2); v must be one of its corners.
    static int cornerOf(const Face& face, std::uint32_t v) {
        return face.corners[0] == v ? 0 : (face.corners[1] == v ? 1 : 2);
    }
    void linkAtHead(std::uint32_t face, int corner);
    void unlink(std::uint32_t face, std::uint32_t v);

    std::vector<Vertex> vertices_;
    std::vector<Face> faces_;
};

}  // namespace orb
