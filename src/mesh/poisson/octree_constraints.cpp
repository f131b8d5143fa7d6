/*
 * Builds one constraint per octree node by integrating the splatted normals against the gradient
 * of the node's basis function. BuildLaplacianConstraints sums three parts: normals at the node's
 * own depth, normals of finer depths, and normals of coarser depths. Finer contributions are
 * gathered one depth up and then restricted towards the root; coarser normals are prolonged
 * downwards and then read from the parent's depth. Nodes far enough from the cube's faces use
 * precomputed stencils, the others evaluate the same integral from the dot tables. The parallel
 * passes write only to the visited node's own entries, and depths run in sequence because each
 * restriction or prolongation builds on the one before.
 */
#include <cmath>

#include "foundation/parallel_for.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/internal/transfer_weights.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

// ∫ ∇F_N F_M per axis product: (D_x V_y V_z, V_x D_y V_z, V_x V_y D_z), the derivative on N's
// function, or on M's when `adjoint`. N of depth d; M of depth d, or d - 1 with `child`.
vector3<double> divergence(const DotTables& tables, int d, const int n[3], const int m[3],
                           bool child, bool adjoint) {
    double v[3];
    double g[3];
    for (int a = 0; a < 3; ++a) {
        v[a] = dotLookup(tables, d, n[a], m[a], false, false, child);
        g[a] = dotLookup(tables, d, n[a], m[a], !adjoint, adjoint, child);
    }
    return {g[0] * v[1] * v[2], v[0] * g[1] * v[2], v[0] * v[1] * g[2]};
}

// The products and their sum are formed in double; only the result is rounded to float.
float dotFloat(const vector3<float>& n, const vector3<double>& s) {
    return static_cast<float>(n.x * s.x + n.y * s.y + n.z * s.z);
}

// Written as negated equalities so that a NaN component counts as non-zero; a test with != would
// do the same, but one with < or > would drop it.
bool nonZero(const vector3<float>& n) {
    return !(n.x == 0) || !(n.y == 0) || !(n.z == 0);
}

void offsetsOf(const OctNode& n, int o[3]) {
    n.offsets(o[0], o[1], o[2]);
}

// Offsets within [lo, 2^d - lo) on every axis.
bool within(const int o[3], int d, int lo) {
    // The range is empty when 2^d <= 2 * lo: with lo = 4, depth 3 gives [4, 4) and depth 4 gives
    // [4, 12). Shallow depths therefore never take the stencil path.
    const int hi = (1 << d) - lo;
    return o[0] >= lo && o[1] >= lo && o[2] >= lo && o[0] < hi && o[1] < hi && o[2] < hi;
}

// Start of a child's 125-entry block, in the layout FillChildDivergenceStencils writes. Child 5
// has x and z set, so its block starts at 500 + 125 = 625.
int childStencilBase(const OctNode& node) {
    const int bits = node.childBits();
    return 500 * (bits & 1) + 250 * ((bits >> 1) & 1) + 125 * ((bits >> 2) & 1);
}

}  // namespace

void Octree::FillDivergenceStencil(int d, const DotTables& tables, vector3<double> s[125]) const {
    for (int i = 0; i < 125; ++i) {
        s[i] = {};
    }
    // Below depth 2 the stencil stays zero. It is not read there, since no offset passes the
    // caller's interior test with a margin of 2.
    if (d < 2) {
        return;
    }
    // A node in the middle of the grid stands for every interior one. At depth 3, c = 4 and m
    // covers 2 to 6 on each axis; entry 62 = 25 * 2 + 5 * 2 + 2 is the node itself.
    const int c = 1 << (d - 1);
    const int r[3] = {c, c, c};
    for (int i = 0; i < 125; ++i) {
        const int m[3] = {c + i / 25 - 2, c + i / 5 % 5 - 2, c + i % 5 - 2};
        s[i] = divergence(tables, d, r, m, false, false);
    }
}

void Octree::FillChildDivergenceStencils(int d, const DotTables& tables, vector3<double> s[1000],
                                         bool adjoint) const {
    for (int i = 0; i < 1000; ++i) {
        s[i] = {};
    }
    if (d < 2) {
        return;
    }
    // c is even, so c + x, c + y, c + z are the eight children of the parent at q on each axis. At
    // depth 4, c = 8 and q = 4: children 8 and 9 both pair with coarse offsets 2 to 6.
    const int c = 1 << (d - 1);
    const int q = 1 << (d - 2);
    for (int child = 0; child < 8; ++child) {
        const int x = child & 1;
        const int y = (child >> 1) & 1;
        const int z = (child >> 2) & 1;
        const int r[3] = {c + x, c + y, c + z};
        for (int i = 0; i < 125; ++i) {
            const int m[3] = {q - 2 + i / 25, q - 2 + i / 5 % 5, q - 2 + i % 5};
            s[500 * x + 250 * y + 125 * z + i] = divergence(tables, d, r, m, true, adjoint);
        }
    }
}

// Adds to each depth-k coefficient the weighted coefficients of its candidates at depth k - 1.
// Nodes write their own entry and read the coarser depth only, so the parts do not conflict. Depth
// k - 1 must be complete first, and k must be at least 1 because the parent is dereferenced.
void Octree::ProlongVectors(int k, std::vector<vector3<float>>& coefficients) const {
    const int start = levelIndex.levelStart[at(k)];
    const int count = levelIndex.levelStart[at(k + 1)] - start;
    const double wb = internal::boundaryFactor(boundaryType);
    internal::parallelParts(at(count), std::max(threads, 1), [&](size_t, size_t begin, size_t end) {
        ReadOnlyNeighbourKey key;
        key.setDepth(k);
        for (size_t i = begin; i < end; ++i) {
            const OctNode* node = levelIndex.nodes[at(start) + i];
            const Neighbourhood& parents = key.collect(node->parent);
            vector3<float>& out = coefficients[at(node->index)];
            internal::forEachCoarseCandidate(
                *node, parents, wb, [&](const OctNode& m, double wx, double wy, double wz) {
                    out += coefficients[at(m.index)] * static_cast<float>(wy * wx * wz);
                });
        }
    });
}

namespace {

// Per-depth work of the constraint build, shared by its passes.
struct ConstraintPass {
    // The references must outlive the pass. Both users clamp threads to at least 1, and
    // addCoarserNormals sizes its per-part caches by it.
    const Octree& tree;
    const DotTables& tables;
    const NormalField& normals;
    int threads;

    // Runs body(part, key, node) over the depth-d nodes, one key per part (part < threads).
    template <class Body>
    void forDepth(int d, Body&& body) const {
        const LevelIndex& index = tree.levelIndex;
        const int start = index.levelStart[at(d)];
        const int count = index.levelStart[at(d + 1)] - start;
        internal::parallelParts(at(count), threads, [&](size_t part, size_t begin, size_t end) {
            ReadOnlyNeighbourKey key;
            key.setDepth(std::max(d, 0));
            for (size_t i = begin; i < end; ++i) {
                body(part, key, *index.nodes[at(start) + i]);
            }
        });
    }
};

}  // namespace

// Sums what the normals one depth below `coarse` contribute to it. `around` must be centred on
// `coarse`, which must lie above the deepest level, as normalChildren covers only those nodes.
// Returns 0 when the finer depth is not beyond minDepth.
float Octree::gatherFromFiner(const NormalField& normals,
                              const std::vector<uint8_t>& normalChildren, const DotTables& tables,
                              const OctNode& coarse, const WideNeighbourhood& around,
                              const vector3<double>* childStencils) const {
    const int d = coarse.depth() + 1;
    if (d <= minDepth) {
        return 0;
    }
    int mo[3];
    offsetsOf(coarse, mo);
    float sum = 0;
    for (const OctNode* p : around.neighbours) {
        if (p == nullptr || p->children == nullptr) {
            continue;
        }
        const unsigned withNormal = normalChildren[at(p->index)];
        if (withNormal == 0) {
            continue;
        }
        int po[3];
        offsetsOf(*p, po);
        // The slot of `coarse` in the neighbourhood of p, the reverse of p's slot in `around`.
        // With coarse at 10 and p at 9 on an axis, the slot is 10 - 9 + 2 = 3.
        const int position[3] = {mo[0] - po[0] + 2, mo[1] - po[1] + 2, mo[2] - po[2] + 2};
        for (int c = 0; c < 8; ++c) {
            if (((withNormal >> c) & 1) == 0) {
                continue;
            }
            const OctNode& fine = p->children[c];
            // Not null below: a child's bit is set only after the same lookup found a non-zero
            // normal.
            const vector3<float>* n = normals.find(fine.index);
            int lo[3];
            int hi[3];
            childOverlapRange(fine, lo, hi);
            bool overlaps = true;
            for (int a = 0; a < 3; ++a) {
                overlaps = overlaps && position[a] >= lo[a] && position[a] < hi[a];
            }
            if (!overlaps) {
                continue;
            }
            int fo[3];
            offsetsOf(fine, fo);
            // A margin of 4 keeps all five coarse slots inside the grid: offset 4 has parent 2,
            // whose slots are 0 to 4.
            if (within(fo, d, 4)) {
                sum += dotFloat(*n, childStencils[childStencilBase(fine) + 25 * position[0] +
                                                  5 * position[1] + position[2]]);
            } else {
                // The derivative belongs to the node receiving the constraint. Here that is the
                // coarse one, passed as M, hence `adjoint`; the same-depth and coarser passes give
                // the receiver as N and pass false. The child stencils must be filled with the
                // matching flag.
                sum += dotFloat(*n, divergence(tables, d, fo, mo, true, true));
            }
        }
    }
    return sum;
}

// Adds the contribution of coarser normals. It adds to `constraints`, so these must already be
// sized to the node count and initialised.
void Octree::addCoarserNormals(const NormalField& normals, const DotTables& tables,
                               std::vector<float>& constraints) const {
    const int deepest = levelIndex.levels - 1;
    const int dMin = boundaryType == 0 ? 2 : 0;
    // The deepest level is left out, as its normals have no finer node to act on.
    const int coarseCount = levelIndex.levelStart[at(deepest)];
    std::vector<vector3<float>> coefficients(at(coarseCount));
    for (int i = 0; i < coarseCount; ++i) {
        if (const vector3<float>* n = normals.find(i)) {
            coefficients[at(i)] = *n;
        }
    }
    // Must run from coarse to fine: a normal at depth k reaches k + 1, then k + 2 through the sums
    // already made. A node then needs only its parent's depth to see all the prolonged ones.
    // Depths up to minDepth keep just their own normals.
    for (int k = dMin; k < deepest; ++k) {
        if (k > minDepth) {
            ProlongVectors(k, coefficients);
        }
    }
    const ConstraintPass pass{*this, tables, normals, std::max(threads, 1)};
    std::vector<vector3<double>> child(1000);
    // Starts at 1 because the root has no parent. The null entries in parentsOf thus differ from
    // any node's parent, which forces a gather on each part's first node.
    for (int d = 1; d <= deepest; ++d) {
        FillChildDivergenceStencils(d, tables, child.data(), false);
        // Siblings of one z slice follow each other: each part gathers a parent's
        // neighbourhood once for them.
        std::vector<const OctNode*> parentsOf(at(pass.threads), nullptr);
        std::vector<WideNeighbourhood> parentHoods(at(pass.threads));
        pass.forDepth(d, [&](size_t part, ReadOnlyNeighbourKey& key, const OctNode& node) {
            WideNeighbourhood& parents = parentHoods[part];
            if (parentsOf[part] != node.parent) {
                CollectWideNeighbourhood(key, node.parent, parents);
                parentsOf[part] = node.parent;
            }
            int o[3];
            offsetsOf(node, o);
            const bool interior = within(o, d, 4);
            int lo[3];
            int hi[3];
            childOverlapRange(node, lo, hi);
            float sum = 0;
            // Slots run over the parent's 5 x 5 x 5 neighbourhood, limited to those the child's
            // function overlaps.
            for (int a = lo[0]; a < hi[0]; ++a) {
                for (int b = lo[1]; b < hi[1]; ++b) {
                    for (int c = lo[2]; c < hi[2]; ++c) {
                        const int i = 25 * a + 5 * b + c;
                        const OctNode* m = parents.neighbours[i];
                        if (m == nullptr) {
                            continue;
                        }
                        const vector3<float>& coefficient = coefficients[at(m->index)];
                        if (interior) {
                            sum += dotFloat(coefficient, child[at(childStencilBase(node) + i)]);
                        } else {
                            int mo[3];
                            offsetsOf(*m, mo);
                            sum += dotFloat(coefficient, divergence(tables, d, o, mo, true, false));
                        }
                    }
                }
            }
            constraints[at(node.index)] += sum;
        });
    }
}

void Octree::BuildLaplacianConstraints(const NormalField& normals,
                                       std::vector<float>& constraints) const {
    const DotTables tables = buildDotTables(splines);
    const int levels = levelIndex.levels;
    const int deepest = levels - 1;
    const int dMin = boundaryType == 0 ? 2 : 0;
    const int coarseCount = levelIndex.levelStart[at(deepest)];
    constraints.assign(at(levelIndex.nodeCount()), 0.0f);
    // Kept apart from `constraints` until the restriction is done. Restricting the same-depth sums
    // too would count a normal twice at the next coarser depth, where gatherFromFiner has already
    // added it.
    std::vector<float> finer(at(coarseCount), 0.0f);
    const ConstraintPass pass{*this, tables, normals, std::max(threads, 1)};
    std::vector<vector3<double>> same(125);
    std::vector<vector3<double>> child(1000);
    // Normals sit near the surface only: a coarse node's gather visits just the children that
    // have one.
    std::vector<uint8_t> normalChildren(at(coarseCount), 0);
    const int workers = std::max(threads, 1);
    internal::parallelFor(at(coarseCount), internal::evenChunk(at(coarseCount), workers), workers,
                          [&](size_t i) {
                              const OctNode* node = levelIndex.nodes[i];
                              if (node->children == nullptr) {
                                  return;
                              }
                              unsigned bits = 0;
                              for (int c = 0; c < 8; ++c) {
                                  const vector3<float>* n = normals.find(node->children[c].index);
                                  // Bit c stands for child c: normals in children 0 and 3 give 1 +
                                  // 8 = 9. Each node writes its own byte, so the workers need no
                                  // lock.
                                  bits |= n != nullptr && nonZero(*n) ? 1u << c : 0u;
                              }
                              normalChildren[i] = static_cast<uint8_t>(bits);
                          });

    // Fine to coarse: same-depth gathers, and each coarser node gathers what the normals of the
    // depth below contribute to it.
    for (int d = deepest; d >= dMin; --d) {
        FillDivergenceStencil(d, tables, same.data());
        FillChildDivergenceStencils(d + 1, tables, child.data(), true);
        pass.forDepth(d, [&](size_t, ReadOnlyNeighbourKey& key, const OctNode& node) {
            WideNeighbourhood w;
            CollectWideNeighbourhood(key, &node, w);
            int o[3];
            offsetsOf(node, o);
            // A margin of 2 keeps the whole neighbourhood in the grid: at depth 3 offsets 2 to 5
            // qualify, and their neighbours span 0 to 7.
            const bool interior = within(o, d, 2);
            float& c = constraints[at(node.index)];
            for (int i = 0; i < 125; ++i) {
                const OctNode* m = w.neighbours[i];
                const vector3<float>* n = m == nullptr ? nullptr : normals.find(m->index);
                if (n == nullptr) {
                    continue;
                }
                if (interior) {
                    c += dotFloat(*n, same[at(i)]);
                } else {
                    int mo[3];
                    offsetsOf(*m, mo);
                    c += dotFloat(*n, divergence(tables, d, o, mo, false, false));
                }
            }
            // The deepest level has nothing below it, and `finer` and normalChildren have no
            // entries for it.
            if (d < deepest) {
                finer[at(node.index)] +=
                    gatherFromFiner(normals, normalChildren, tables, node, w, child.data());
            }
        });
    }
    // Runs from fine to coarse so that each depth already holds what came from below before it is
    // passed on. A depth-5 normal enters at depth 4 by the gather, then reaches 3, 2 and so on
    // from here.
    for (int d = deepest - 1; d >= std::max(dMin, 1); --d) {
        Restrict(d, finer.data() + levelIndex.levelStart[at(d)],
                 finer.data() + levelIndex.levelStart[at(d - 1)]);
    }
    for (int i = 0; i < coarseCount; ++i) {
        constraints[at(i)] += finer[at(i)];
    }
    finer = {};
    addCoarserNormals(normals, tables, constraints);
}

}  // namespace orb
