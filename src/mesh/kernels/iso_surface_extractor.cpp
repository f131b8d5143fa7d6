/*
 * Turns blocks of sampled grid values into triangles, cell by cell, adding to one growing mesh. A
 * block is first checked against the grid and its sample count, then lent to the object as a view
 * while its cells are walked. Each cell packs the signs of its eight corners into a case number,
 * which picks a table row of edge codes. Each code is resolved to a vertex through a map that
 * outlives the block, which is how later blocks find the vertices of earlier ones.
 */
#include "mesh/kernels/iso_surface_extractor.h"

#include <cmath>
#include <cstdint>

#include "mesh/kernels/internal/marching_cubes_tables.h"

namespace orb {

namespace {

constexpr int kCorners = 8;

// Truncates a colour channel formed in float (always within 0..255 here).
std::uint8_t channel(float c) {
    return static_cast<std::uint8_t>(c);
}

}  // namespace

// The edge keys are computed from the grid size, so changing it after a block would make stored
// keys stand for other edges.
void IsoSurfaceExtractor::setGrid(const vector3<float>& origin, const vector3<float>& cellSize,
                                  const GridIndex& gridSize) {
    origin_ = origin;
    cellSize_ = cellSize;
    gridSize_ = gridSize;
}

bool IsoSurfaceExtractor::gridUsable() const {
    for (std::int32_t n : gridSize_) {
        if (n <= 0) {
            return false;
        }
    }
    // Edge keys run up to nx·ny·nz·4 − 1, which fits in 63 bits while nx·ny·nz ≤ 2⁶¹; nx·ny < 2⁶²
    // cannot overflow.
    const std::int64_t layer = std::int64_t{gridSize_[0]} * gridSize_[1];
    // Dividing the limit avoids a product that could overflow, and the loop above has ruled out a
    // zero divisor. With a layer of 2^60 nodes, two layers pass (2^61 / 2 = 2^60) and three do
    // not.
    return layer <= (std::int64_t{1} << 61) / gridSize_[2];
}

bool IsoSurfaceExtractor::hasValue(float value) const {
    return value != marker_ && std::isfinite(value);
}

// Takes a global node, which must lie in the current block. With first node (2, 2, 2) and counts
// of 2, node (3, 2, 3) becomes (1, 0, 1), sample 5.
const GridSample& IsoSurfaceExtractor::sampleAt(const GridIndex& node) const {
    const std::int64_t x = node[0] - blockFirst_[0];
    const std::int64_t y = node[1] - blockFirst_[1];
    const std::int64_t z = node[2] - blockFirst_[2];
    return samples_[static_cast<size_t>((z * blockCounts_[1] + y) * blockCounts_[0] + x)];
}

bool IsoSurfaceExtractor::extractBlock(std::span<const GridSample> samples, const GridIndex& first,
                                       const GridIndex& counts) {
    if (!gridUsable()) {
        return false;
    }
    std::int64_t nodes = 1;
    for (int a = 0; a < 3; ++a) {
        if (counts[a] < 0 || first[a] < 0 ||
            std::int64_t{first[a]} + counts[a] > std::int64_t{gridSize_[a]}) {
            return false;
        }
        nodes *= counts[a];  // within the grid's node count, which fits
    }
    if (static_cast<std::uint64_t>(nodes) > samples.size()) {
        return false;
    }
    if (counts[2] < 2) {
        return true;
    }
    samples_ = samples;
    blockFirst_ = first;
    blockCounts_ = counts;
    for (std::int32_t z = 0; z + 1 < counts[2]; ++z) {
        for (std::int32_t y = 0; y + 1 < counts[1]; ++y) {
            for (std::int32_t x = 0; x + 1 < counts[0]; ++x) {
                const size_t own = (static_cast<size_t>(z) * counts[1] + y) * counts[0] + x;
                // Only a shortcut: polygoniseCell would reject this cell too, and it also checks
                // the other seven corners and non-finite values.
                if (samples[own].value == marker_) {
                    continue;
                }
                polygoniseCell({first[0] + x, first[1] + y, first[2] + z});
            }
        }
    }
    samples_ = {};
    return true;
}

void IsoSurfaceExtractor::polygoniseCell(const GridIndex& cell) {
    int cubeCase = 0;
    for (int c = 0; c < kCorners; ++c) {
        const GridIndex node{cell[0] + (c & 1), cell[1] + ((c >> 1) & 1), cell[2] + ((c >> 2) & 1)};
        const float value = sampleAt(node).value;
        // Returning before any edge is looked up means a rejected cell leaves no unused vertices
        // behind.
        if (!hasValue(value)) {
            return;
        }
        if (value < kIsoValue) {
            cubeCase |= 1 << c;
        }
    }
    if (internal::marchingCubesCutEdges()[cubeCase] == 0) {
        return;
    }
    const auto& row = internal::marchingCubesTriangles()[cubeCase];
    for (int i = 0; i < internal::kTriangleRowLength && row[i] >= 0; i += 3) {
        Face face{};
        for (int k = 0; k < 3; ++k) {
            // Code 5, for example, is a y-edge from corner 1 to corner 3, so it starts one node
            // along x from the cell.
            const internal::CubeEdgeCorners ends = internal::cubeEdgeCorners(row[i + k]);
            const GridIndex start{cell[0] + (ends.start & 1), cell[1] + ((ends.start >> 1) & 1),
                                  cell[2] + ((ends.start >> 2) & 1)};
            face[k] = edgeVertex(start, row[i + k] / 4);
        }
        faces_.push_back(face);
    }
}

std::uint32_t IsoSurfaceExtractor::edgeVertex(const GridIndex& start, int axis) {
    const std::int64_t key =
        ((std::int64_t{start[2]} * gridSize_[1] + start[1]) * gridSize_[0] + start[0]) * 4 + axis;
    // The stored index is the one push_back below will fill, so exactly one vertex must be
    // appended before returning.
    const auto [it, added] =
        edgeVertices_.try_emplace(key, static_cast<std::uint32_t>(vertices_.size()));
    if (!added) {
        return it->second;
    }
    GridIndex end = start;
    end[axis] += 1;
    const GridSample& s0 = sampleAt(start);
    const GridSample& s1 = sampleAt(end);
    vector3<float> p0;
    vector3<float> p1;
    for (int a = 0; a < 3; ++a) {
        p0[a] = origin_[a] + static_cast<float>(start[a]) * cellSize_[a];
        p1[a] = origin_[a] + static_cast<float>(end[a]) * cellSize_[a];
    }
    Mesh::Vertex v;
    const float f = s0.value;
    const float g = s1.value;
    if (std::fabs(f - g) < kFlatEdge) {
        v.position = (p0 + p1) * 0.5f;
        for (int c = 0; c < 3; ++c) {
            v.color[c] = channel((static_cast<float>(s0.color[c]) + s1.color[c]) * 0.5f);
        }
    } else {
        // The ends lie on different sides of the iso value, so t stays within 0 to 1; values -1
        // and 3 give 0.25.
        const float t = (kIsoValue - f) / (g - f);
        for (int a = 0; a < 3; ++a) {
            v.position[a] = p0[a] + t * (p1[a] - p0[a]);
        }
        for (int c = 0; c < 3; ++c) {
            const float c0 = s0.color[c];
            v.color[c] = channel(c0 + t * (static_cast<float>(s1.color[c]) - c0));
        }
    }
    vertices_.push_back(v);
    return it->second;
}

}  // namespace orb
