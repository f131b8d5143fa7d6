#pragma once

// Block-wise marching cubes: turns a regular grid of scalar samples with colours into one indexed
// triangle mesh of the surface where the samples cross 0. The caller fills the samples of one
// block at a time and hands it to extractBlock; vertices on grid edges are found again through a
// map keyed by the global edge, so cells and blocks that share an edge share its vertex and the
// pieces of all blocks join without duplicates. Neighbouring blocks share their boundary layer of
// nodes. Cells touching a node without a value produce nothing, leaving holes where the surface
// is undefined.
//
// Conventions: grid node (i, j, k) lies at origin + (i, j, k) × cell size per axis, in float32.
// A value below 0 is inside (below); 0 and above, outside. Triangles face the non-negative side
// (right-hand rule). Output vertices carry the position interpolated on their edge and the colour
// interpolated with it, truncated.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/vector.h"

namespace orb {

// The value of a node that has none: 12345679872, the float of bits 0x5037F708 (one step above
// the float nearest 1.23456789e10), as the MLS mesher's grids have always marked it.
inline constexpr float kGridNoValue = std::bit_cast<float>(std::uint32_t{0x5037F708});

// One grid node of a block, filled by the caller.
struct GridSample {
    vector3<float> normal;  // surface normal at the node; not read by the extraction
    std::array<std::uint8_t, 3> color{};
    float value = 0;  // scalar value, or the marker
};

// Node indices (x, y, z) on the grid.
using GridIndex = std::array<std::int32_t, 3>;

// Owns: the vertex and face lists and the edge map, which grow over the whole run (one extractor
// per mesh).
// Threads: one thread at a time; the caller may fill a block's samples in parallel before
// handing it over.
// Fails: extractBlock returns false, appending nothing, for a block it cannot place on the grid.
class IsoSurfaceExtractor {
  public:
    using Face = std::array<std::uint32_t, 3>;
    static constexpr float kIsoValue = 0.0f;
    // Edge ends whose values differ by less than this get the midpoint and the mean colour.
    static constexpr float kFlatEdge = 1e-5f;

    IsoSurfaceExtractor() = default;

    // The sample value that marks a node without a value (kGridNoValue unless set). A sample that
    // is not finite has no value either: it would place a vertex at NaN.
    void setMarker(float marker) { marker_ = marker; }
    float marker() const { return marker_; }

    // Node (0, 0, 0) at `origin`, spacing `cellSize` per axis, `gridSize` nodes per axis. Set once,
    // before the first block.
    void setGrid(const vector3<float>& origin, const vector3<float>& cellSize,
                 const GridIndex& gridSize);

    // Polygonises every cell of the block whose first node is `first` and that has `counts` nodes
    // per axis: cells z outermost, then y, then x; `samples` holds the block's nodes with x
    // fastest, then y, then z. Appends to the vertex and face lists. A block with fewer than two
    // nodes along an axis has no cell.
    // Fails: false, changing nothing, when the grid has no nodes or more than 64-bit edge keys can
    // tell apart, when the block has a negative count or reaches outside the grid (its edges would
    // take other edges' keys), or when `samples` holds fewer than its nodes.
    [[nodiscard]] bool extractBlock(std::span<const GridSample> samples, const GridIndex& first,
                                    const GridIndex& counts);

    // The mesh so far. Face indices refer to vertices().
    const std::vector<Mesh::Vertex>& vertices() const { return vertices_; }
    const std::vector<Face>& faces() const { return faces_; }
    // Hand the lists over when all blocks are done, leaving them empty; no block may follow.
    std::vector<Mesh::Vertex> takeVertices() { return std::move(vertices_); }
    std::vector<Face> takeFaces() { return std::move(faces_); }

  private:
    bool gridUsable() const;
    bool hasValue(float value) const;
    const GridSample& sampleAt(const GridIndex& node) const;
    void polygoniseCell(const GridIndex& cell);
    std::uint32_t edgeVertex(const GridIndex& start, int axis);

    vector3<float> origin_;
    vector3<float> cellSize_;
    GridIndex gridSize_{};
    float marker_ = kGridNoValue;
    std::map<std::int64_t, std::uint32_t> edgeVertices_;
    // The block being extracted; empty outside extractBlock.
    std::span<const GridSample> samples_;
    GridIndex blockFirst_{};
    GridIndex blockCounts_{};
    std::vector<Mesh::Vertex> vertices_;
    std::vector<Face> faces_;
};

}  // namespace orb
