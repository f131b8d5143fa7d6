/*
 * Builds the rows of a sparse linear system for the nodes of one octree depth, or of a range
 * within it, and corrects the right-hand side for what coarser depths already contribute.
 * buildRows drives the work: it prepares the depth's stencils, then for each node gathers the
 * 5x5x5 neighbourhood, sizes the row, fills it and, at depths beyond minDepth, adjusts the node's
 * constraint. Well inside the cube the Laplacian entries are read from stencils; near the border
 * they are evaluated pair by pair. When constrainValues is set, sample terms enter both sides.
 * Node indices serve as positions, so the level index must be current.
 */
#include <cstdlib>

#include "foundation/parallel_for.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

// Maps a 0..2 position in the inner 3x3x3 block to its slot in the 125-entry neighbourhood, x
// slowest. The + 1 skips the outer layer: (1, 1, 1) gives 50 + 10 + 2 = 62, the centre.
int innerPosition(int a, int b, int c) {
    return 25 * (a + 1) + 5 * (b + 1) + (c + 1);
}

// Value at p of component k of the depth-d function of offset o along one axis; 0 outside the
// depth.
float componentValue(const BSplineTables& splines, int d, int o, int k, float p) {
    if (o < 0 || o >= (1 << d)) {
        return 0;
    }
    // Functions of all depths share one array, and depths 0..d-1 take up 2^d - 1 entries before
    // depth d starts. For d = 3 and o = 2 the index is 7 + 2 = 9.
    const size_t index = (size_t{1} << d) - 1 + static_cast<size_t>(o);
    return static_cast<float>(splines.components[index].components[k](p));
}

void nodeOffsets(const OctNode& n, int o[3]) {
    n.offsets(o[0], o[1], o[2]);
}

// Screening terms of the row of the centre node: terms[i] for neighbour position i, and the
// diagonal, accumulated in float.
void pointTerms(const BSplineTables& splines, const PointSampleSet& samples,
                const WideNeighbourhood& w, float terms[125], float& diagonal) {
    const OctNode& centre = *w.neighbours[WideNeighbourhood::kCentre];
    const int d = centre.depth();
    int o[3];
    nodeOffsets(centre, o);
    for (int i = 0; i < 125; ++i) {
        terms[i] = 0;
    }
    diagonal = 0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            for (int c = 0; c < 3; ++c) {
                // A sample is looked up by the index of the node that holds it. Only the 27
                // nearest cells matter, because the centre's function has three components per
                // axis and is zero beyond them.
                const OctNode* m = w.neighbours[innerPosition(a, b, c)];
                const PointSample* s = m == nullptr ? nullptr : samples.find(m->index);
                if (s == nullptr) {
                    continue;
                }
                float vx[3];
                float vy[3];
                float vz[3];
                for (int k = 0; k < 3; ++k) {
                    // The function at offset o + a - k has the cell at neighbour position a as its
                    // component k, so k = 0..2 runs over the three functions that reach the sample
                    // along this axis. Near the border some of these offsets leave the depth and
                    // componentValue returns 0.
                    vx[k] = componentValue(splines, d, o[0] + a - k, k, s->position.x);
                    vy[k] = componentValue(splines, d, o[1] + b - k, k, s->position.y);
                    vz[k] = componentValue(splines, d, o[2] + c - k, k, s->position.z);
                }
                // With k = a the offset is o itself, so this product is the centre node's own
                // function at the sample.
                const float beta = vx[a] * vy[b] * vz[c];
                // The same quantity also goes into terms[62], but multiplied in another order, so
                // the two floats may round differently. Interior rows use terms[62], border rows
                // use this sum.
                diagonal += beta * beta * s->weight;
                for (int k1 = 0; k1 < 3; ++k1) {
                    for (int k2 = 0; k2 < 3; ++k2) {
                        for (int k3 = 0; k3 < 3; ++k3) {
                            // The second function lies a - k1 cells from the centre, between -2
                            // and 2, and the + 2 turns that into a slot. For a = 0 and k1 = 2 the
                            // x position is 0, the lowest layer.
                            terms[25 * (a + 2 - k1) + 5 * (b + 2 - k2) + (c + 2 - k3)] +=
                                s->weight * beta * vx[k1] * vy[k2] * vz[k3];
                        }
                    }
                }
            }
        }
    }
}

// Start of the node's 125 entries inside MatrixStencils::child. It must match the layout written
// by BuildChildStencils, where the x bit weighs most: child 5 (x and z bits set) starts at 500 +
// 125 = 625.
int childStencilOffset(const OctNode& node) {
    const int bits = node.childBits();
    return 500 * (bits & 1) + 250 * ((bits >> 1) & 1) + 125 * ((bits >> 2) & 1);
}

}  // namespace

// Derives the 125 neighbours from the parent's 27, so the key only needs records down to the
// parent's depth. The slots are cleared first because fillChildNeighbours leaves a slot untouched
// when its parent neighbour is missing or childless. A root gets only itself, a null node an
// all-null result.
void Octree::CollectWideNeighbourhood(ReadOnlyNeighbourKey& key, const OctNode* node,
                                      WideNeighbourhood& out) const {
    for (OctNode*& n : out.neighbours) {
        n = nullptr;
    }
    if (node == nullptr) {
        return;
    }
    if (node->parent == nullptr) {
        out.neighbours[WideNeighbourhood::kCentre] = const_cast<OctNode*>(node);
        return;
    }
    const Neighbourhood& parents = key.collect(node->parent);
    fillChildNeighbours<2>(parents, node->childBits(), out.neighbours);
}

// Away from the border an entry depends only on the difference of the two offsets, so one
// representative node in the middle stands for all. At d = 3 the centre is 4 and its partners run
// from 2 to 6 on each axis.
void Octree::BuildInteriorStencil(int d, const DotTables& tables, MatrixStencils& s) const {
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    const int centre[3] = {c, c, c};
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            for (int e = 0; e < 5; ++e) {
                const int other[3] = {c - 2 + a, c - 2 + b, c - 2 + e};
                s.interior[25 * a + 5 * b + e] = LaplacianEntry(tables, d, centre, other, false);
            }
        }
    }
}

// Entries between a node and the coarser nodes around its parent depend on which child the node
// is, hence eight tables. The fine node c + i has parent offset q because c = 2q: at d = 4, fine
// offsets 8 and 9 both belong to parent 4, whose partners run from 2 to 6.
void Octree::BuildChildStencils(int d, const DotTables& tables, MatrixStencils& s) const {
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    const int q = 1 << (d - 2);
    for (int child = 0; child < 8; ++child) {
        const int i = child & 1;
        const int j = (child >> 1) & 1;
        const int k = (child >> 2) & 1;
        const int fine[3] = {c + i, c + j, c + k};
        double* out = s.child + 500 * i + 250 * j + 125 * k;
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 5; ++b) {
                for (int e = 0; e < 5; ++e) {
                    const int coarse[3] = {q - 2 + a, q - 2 + b, q - 2 + e};
                    out[25 * a + 5 * b + e] = LaplacianEntry(tables, d, fine, coarse, true);
                }
            }
        }
    }
}

// Writes the diagonal to row[0], then the existing neighbours in slot order, and returns the
// number of entries. The row must already have room for them, as nothing is checked here. With
// half set, only neighbours of higher index are kept and the diagonal is halved, so that adding
// the transpose restores the full symmetric matrix.
int Octree::FillMatrixRow(const PointSampleSet& samples, const WideNeighbourhood& w, RowEntry* row,
                          int levelStartOfDepth, const DotTables& tables,
                          const double* interiorStencil, bool half) const {
    const OctNode& n = *w.neighbours[WideNeighbourhood::kCentre];
    const int d = n.depth();
    int o[3];
    nodeOffsets(n, o);
    float terms[125];
    float diagonalTerm = 0;
    if (constrainValues) {
        pointTerms(splines, samples, w, terms, diagonalTerm);
    }
    // Interior means that all offsets from o - 2 to o + 2 stay inside the depth. At d = 3, last is
    // 6, so offsets 2..5 qualify and their partners span 0..7.
    const int last = (1 << d) - 2;
    const bool interior =
        o[0] >= 2 && o[1] >= 2 && o[2] >= 2 && o[0] < last && o[1] < last && o[2] < last;
    int count = 1;
    if (interior) {
        float value[125];
        for (int i = 0; i < 125; ++i) {
            // The sum is formed in double and rounded once, whereas the border path below rounds
            // the Laplacian to float before adding. Merging the two paths can change the last bits
            // of the result.
            value[i] = constrainValues ? static_cast<float>(terms[i] + interiorStencil[i])
                                       : static_cast<float>(interiorStencil[i]);
        }
        row[0] = {n.index - levelStartOfDepth,
                  half ? value[WideNeighbourhood::kCentre] / 2 : value[WideNeighbourhood::kCentre]};
        for (int i = 0; i < 125; ++i) {
            const OctNode* m = w.neighbours[i];
            if (i != WideNeighbourhood::kCentre && m != nullptr && (!half || m->index >= n.index)) {
                row[count++] = {m->index - levelStartOfDepth, value[i]};
            }
        }
        return count;
    }
    float diagonal = static_cast<float>(LaplacianEntry(tables, d, o, o, false));
    if (constrainValues) {
        diagonal += diagonalTerm;
    }
    row[0] = {n.index - levelStartOfDepth, half ? diagonal / 2 : diagonal};
    for (int i = 0; i < 125; ++i) {
        const OctNode* m = w.neighbours[i];
        if (i == WideNeighbourhood::kCentre || m == nullptr || m->index < 0 ||
            (half && m->index < n.index)) {
            continue;
        }
        int mo[3];
        nodeOffsets(*m, mo);
        float value = static_cast<float>(LaplacianEntry(tables, d, o, mo, false));
        if (constrainValues) {
            value += terms[i];
        }
        row[count++] = {m->index - levelStartOfDepth, value};
    }
    return count;
}

void Octree::SubtractCoarseSolution(const PointSampleSet& samples, const WideNeighbourhood& own,
                                    const WideNeighbourhood& parents, const OctNode& node,
                                    std::vector<float>& constraints,
                                    const std::vector<float>& accumulated, const DotTables& tables,
                                    const double* childStencil) const {
    const int d = node.depth();
    int o[3];
    nodeOffsets(node, o);
    // The margin is 4 because it is two cells at the parent's depth. At d = 4, offsets 4..11 use
    // the stencil; their parents are 2..5 of 8, so every partner within two cells exists as an
    // offset.
    const int edge = (1 << d) - 4;
    const bool near =
        o[0] < 4 || o[1] < 4 || o[2] < 4 || o[0] >= edge || o[1] >= edge || o[2] >= edge;
    int lo[3];
    int hi[3];
    childOverlapRange(node, lo, hi);
    // Only this node's own entry is written, while accumulated is read at the indices of coarser
    // nodes.
    float& constraint = constraints[static_cast<size_t>(node.index)];
    for (int a = lo[0]; a < hi[0]; ++a) {
        for (int b = lo[1]; b < hi[1]; ++b) {
            for (int c = lo[2]; c < hi[2]; ++c) {
                const OctNode* m = parents.neighbours[25 * a + 5 * b + c];
                if (m == nullptr || m->index < 0) {
                    continue;
                }
                double e = 0;
                if (near) {
                    int mo[3];
                    nodeOffsets(*m, mo);
                    e = LaplacianEntry(tables, d, o, mo, true);
                } else {
                    e = childStencil[25 * a + 5 * b + c];
                }
                constraint -= static_cast<float>(e * accumulated[static_cast<size_t>(m->index)]);
            }
        }
    }
    if (!constrainValues) {
        return;
    }
    const size_t base = (size_t{1} << d) - 1;
    const SplineComponents& fx = splines.components[base + static_cast<size_t>(o[0])];
    const SplineComponents& fy = splines.components[base + static_cast<size_t>(o[1])];
    const SplineComponents& fz = splines.components[base + static_cast<size_t>(o[2])];
    double sigma = 0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            for (int c = 0; c < 3; ++c) {
                const OctNode* q = own.neighbours[innerPosition(a, b, c)];
                const PointSample* s = q == nullptr ? nullptr : samples.find(q->index);
                if (s != nullptr) {
                    // Component a of the node's own function covers the cell at neighbour position
                    // a, the same pairing as beta in pointTerms. s->value is used as it stands,
                    // without s->weight.
                    sigma += fx.components[a](s->position.x) * fy.components[b](s->position.y) *
                             fz.components[c](s->position.z) * s->value;
                }
            }
        }
    }
    constraint -= static_cast<float>(sigma);
}

void Octree::buildRows(const PointSampleSet& samples, SparseRowMatrix& matrix,
                       std::vector<float>& constraints, const DotTables& tables, int d,
                       const std::vector<float>& accumulated, int first, int end, bool half) const {
    MatrixStencils stencils;
    BuildInteriorStencil(d, tables, stencils);
    BuildChildStencils(d, tables, stencils);
    const int n = end - first;
    matrix.resize(n);
    // Columns count from the depth's first node but rows count from first. If the depth starts at
    // 9 and first is 40, row 0 has its diagonal in column 31.
    const int levelStartOfDepth = levelIndex.levelStart[static_cast<size_t>(d)];
    internal::parallelParts(
        static_cast<size_t>(std::max(n, 0)), std::max(threads, 1),
        [&](size_t, size_t begin, size_t stop) {
            // The key caches neighbourhoods as it goes, so each range needs its own. Both
            // gathering calls below share it, and the second finds the grandparent's record
            // already filled.
            ReadOnlyNeighbourKey key;
            key.setDepth(d);
            WideNeighbourhood own;
            WideNeighbourhood parents;
            // Siblings of one z slice follow each other: their parent's neighbourhood is
            // gathered once.
            const OctNode* parentsOf = nullptr;
            for (size_t i = begin; i < stop; ++i) {
                const OctNode* node = levelIndex.nodes[static_cast<size_t>(first) + i];
                CollectWideNeighbourhood(key, node, own);
                const int row = static_cast<int>(i);
                // The row must be sized before its data pointer is taken. The size is then
                // replaced by the count FillMatrixRow actually wrote.
                matrix.setRowSize(row, countRowEntries(own, half));
                matrix.rowSizes[i] =
                    FillMatrixRow(samples, own, matrix.rows[i].data(), levelStartOfDepth, tables,
                                  stencils.interior, half);
                if (d > minDepth) {
                    if (node->parent != parentsOf) {
                        CollectWideNeighbourhood(key, node->parent, parents);
                        parentsOf = node->parent;
                    }
                    SubtractCoarseSolution(samples, own, parents, *node, constraints, accumulated,
                                           tables, stencils.child + childStencilOffset(*node));
                }
            }
        });
}

void Octree::BuildDepthMatrix(const PointSampleSet& samples, SparseRowMatrix& matrix,
                              std::vector<float>& constraints, const DotTables& tables, int d,
                              const std::vector<float>& accumulated) const {
    // The whole depth is present, so each symmetric pair can be stored once, in the row of the
    // lower index.
    buildRows(samples, matrix, constraints, tables, d, accumulated,
              levelIndex.levelStart[static_cast<size_t>(d)],
              levelIndex.levelStart[static_cast<size_t>(d) + 1], true);
}

void Octree::BuildSliceMatrix(const PointSampleSet& samples, SparseRowMatrix& matrix,
                              std::vector<float>& constraints, const DotTables& tables, int d,
                              const std::vector<float>& accumulated, int first, int end) const {
    // Full rows are needed here: a neighbour outside [first, end) has no row in this matrix, so
    // its half of a pair would be lost.
    buildRows(samples, matrix, constraints, tables, d, accumulated, first, end, false);
}

}  // namespace orb
