/*
 * Computes the iso value as the mean of the solution at the cell centres, weighted by the length
 * of each node's normal. Tables of spline values at cell centres come first, then the stencils
 * made from them, then the solution of the coarser depths summed into one array. With these, a
 * leaf needs just its own neighbourhood and that of its parent. ComputeIsoValue runs from the
 * deepest depth up, since a refined node takes the mean of its children's values.
 */
#include <cmath>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

// Parts each depth's nodes are cut into for the weighted sums.
constexpr int kSumParts = 64;

// Here h picks the row, k in -1..1 the cell distance and l in -1..1 the quarter-cell shift. For h
// = 2, k = -1, l = 0 the entry is 18 + 0 + 1 = 19.
double centerEntry(const CenterValueTable& t, int h, int k, int l) {
    return t.values[9 * h + 3 * (k + 1) + (l + 1)];
}

}  // namespace

// Gives the value of spline c at the centre of cell b along one axis. Both are offsets at depth a,
// but with child set the spline belongs to depth a - 1. Offsets out of range, or more than one
// cell apart, give 0.
double centerValueLookup(const CenterValueTables& tables, int a, int b, int c, bool child) {
    if (!child) {
        if (a < 0 || a >= static_cast<int>(tables.size())) {
            return 0;
        }
        const int r = 1 << a;
        if (b < 0 || b >= r || c < 0 || c >= r || std::abs(b - c) > 1) {
            return 0;
        }
        return centerEntry(tables[at(a)], offsetClass(c, r), b - c, 0);
    }
    if (a < 1 || a - 1 >= static_cast<int>(tables.size()) || b < 0 || c < 0) {
        return 0;
    }
    const int r = 1 << (a - 1);
    // The centre of a child lies a quarter of the parent's width from the parent's centre, on the
    // side told by its low bit. Cell b = 5 has parent 2 and l = 1, so its centre is at 2.5 + 0.25
    // = 2.75 parent cells, which equals 5.5 / 2.
    const int parent = b >> 1;
    if (parent >= r || c >= r || std::abs(parent - c) > 1) {
        return 0;
    }
    return centerEntry(tables[at(a - 1)], offsetClass(c, r), parent - c, (b & 1) ? 1 : -1);
}

void Octree::BuildCenterValueTables(CenterValueTables& tables) const {
    tables.assign(at(splines.depth + 1), {});
    for (int d = 0; d <= splines.depth; ++d) {
        const int r = 1 << d;
        for (int h = 0; h < 5; ++h) {
            // Rows 0 to 2 hold the first three splines and rows 3 and 4 the last two: with r = 8
            // these are 0, 1, 2, 6 and 7. Depths with few cells have no spline for some rows,
            // which are skipped.
            const int m = h < 3 ? h : h + r - 5;
            if (m < 0 || m >= r) {
                continue;
            }
            // The depths before this one hold 1 + 2 + 4 + ... = r - 1 splines, so those of depth d
            // start at r - 1.
            const auto& f = splines.functions[at(r - 1 + m)];
            for (int k = -1; k <= 1; ++k) {
                for (int l = -1; l <= 1; ++l) {
                    tables[at(d)].values[9 * h + 3 * (k + 1) + (l + 1)] =
                        f((m + 0.5 + k + l / 4.0) / r);
                }
            }
        }
    }
}

// Fills the weights of the 27 neighbours for a cell in the middle of depth d. Below depth 2 the
// middle cell r lacks a neighbour on some side, and the stencil is left as it was.
void Octree::FillCenterStencil(int d, const CenterValueTables& tables, double s[27]) const {
    if (d < 2) {
        return;
    }
    const int r = 1 << (d - 1);
    double f[3];
    for (int a = 0; a < 3; ++a) {
        f[a] = centerValueLookup(tables, d, r, r + a - 1, false);
    }
    for (int i = 0; i < 27; ++i) {
        // Rounding to float gives the same weight that centerValue computes when it cannot use the
        // stencil. The index order matches the neighbourhood entries.
        s[i] = static_cast<float>(f[i / 9] * f[i / 3 % 3] * f[i % 3]);
    }
}

// Fills, for each of the eight children, the weights of the 27 neighbours of its parent. From
// depth 3 on r is even, so r + bit are the two children of cell r / 2, and the splines r / 2 - 1
// to r / 2 + 1 exist.
void Octree::FillChildCenterStencils(int d, const CenterValueTables& tables, double s[216]) const {
    if (d < 3) {
        return;
    }
    const int r = 1 << (d - 1);
    double g[2][3];
    for (int bit = 0; bit < 2; ++bit) {
        for (int a = 0; a < 3; ++a) {
            g[bit][a] = centerValueLookup(tables, d, r + bit, r / 2 - 1 + a, true);
        }
    }
    for (int n = 0; n < 8; ++n) {
        for (int i = 0; i < 27; ++i) {
            s[27 * n + i] = static_cast<float>(g[n & 1][i / 9] * g[(n >> 1) & 1][i / 3 % 3] *
                                               g[(n >> 2) & 1][i % 3]);
        }
    }
}

// Adds the part of the node's own depth, read from solution, to the part of the coarser depths,
// read from accumulated at the parent's neighbours. The stencil pointers are read only when
// interior is true; childStencil must already point at the 27 weights of this child.
float Octree::centerValue(const OctNode& node, ReadOnlyNeighbourKey& key,
                          const std::vector<float>& solution, const std::vector<float>& accumulated,
                          const CenterValueTables& tables, const double* stencil,
                          const double* childStencil, bool interior) const {
    if (node.children != nullptr) {
        logErr() << "[WARNING] getCenterValue assumes leaf node\n";
    }
    const int d = node.depth();
    int o[3];
    node.offsets(o[0], o[1], o[2]);
    float v = 0;
    const Neighbourhood& own = key.collect(&node);
    for (int i = 0; i < 27; ++i) {
        const OctNode* m = own.neighbours[i];
        if (m == nullptr) {
            continue;
        }
        float f = 0;
        if (interior) {
            f = static_cast<float>(stencil[i]);
        } else {
            int mo[3];
            m->offsets(mo[0], mo[1], mo[2]);
            f = static_cast<float>(centerValueLookup(tables, d, o[0], mo[0], false) *
                                   centerValueLookup(tables, d, o[1], mo[1], false) *
                                   centerValueLookup(tables, d, o[2], mo[2], false));
        }
        v += f * solution[at(m->index)];
    }
    // At minDepth no coarser solution takes part, so the parent is not looked at.
    if (d > minDepth) {
        const Neighbourhood& parents = key.collect(node.parent);
        for (int i = 0; i < 27; ++i) {
            const OctNode* p = parents.neighbours[i];
            if (p == nullptr) {
                continue;
            }
            float g = 0;
            if (interior) {
                g = static_cast<float>(childStencil[i]);
            } else {
                int po[3];
                p->offsets(po[0], po[1], po[2]);
                g = static_cast<float>(centerValueLookup(tables, d, o[0], po[0], true) *
                                       centerValueLookup(tables, d, o[1], po[1], true) *
                                       centerValueLookup(tables, d, o[2], po[2], true));
            }
            v += g * accumulated[at(p->index)];
        }
    }
    return v;
}

std::vector<float> Octree::AccumulateCoarserSolution(const std::vector<float>& solution) const {
    const int deepest = OctNode::subtreeDepth(&root);
    const LevelIndex& index = levelIndex;
    // The array stops before the deepest depth, because a node reads it only at its parent's
    // depth.
    std::vector<float> accumulated(at(index.levelStart[at(deepest)]), 0.0f);
    for (int i = index.levelStart[at(minDepth)]; i < index.levelStart[at(deepest)]; ++i) {
        accumulated[at(i)] = solution[at(i)];
    }
    // Depths go from coarse to fine, so that what depth j - 1 received is passed on to depth j
    // along with its own values.
    for (int j = minDepth + 1; j < deepest; ++j) {
        Prolong(j, accumulated.data() + index.levelStart[at(j - 1)],
                accumulated.data() + index.levelStart[at(j)]);
    }
    return accumulated;
}

float Octree::ComputeIsoValue(const std::vector<float>& solution,
                              const std::vector<float>& normalLengths) const {
    const int deepest = OctNode::subtreeDepth(&root);
    CenterValueTables tables;
    BuildCenterValueTables(tables);
    std::vector<double> same(27 * at(deepest + 1), 0.0);
    std::vector<double> child(216 * at(deepest + 1), 0.0);
    for (int d = minDepth; d <= deepest; ++d) {
        FillCenterStencil(d, tables, same.data() + 27 * d);
        FillChildCenterStencils(d, tables, child.data() + 216 * d);
    }
    const LevelIndex& index = levelIndex;
    const std::vector<float> accumulated = AccumulateCoarserSolution(solution);
    std::vector<float> values(at(index.levelStart[at(deepest + 1)]), 0.0f);
    float weightSum = 0;
    float valueSum = 0;
    for (int d = deepest; d >= minDepth; --d) {
        const int start = index.levelStart[at(d)];
        const int count = index.levelStart[at(d + 1)] - start;
        // This is the margin in cells inside which the stencils are not used. For boundary type 0
        // at depth 5 it is 10, so offsets 10 to 21 count as interior; below depth 2 it is so large
        // that no cell does. With either rule the first interior cells appear at depth 3 or later,
        // where both stencils have been filled.
        const int t = boundaryType == 0 ? (d < 2 ? (1 << 30) : (1 << (d - 2)) + 2) : 2;
        std::vector<float> partWeights(kSumParts, 0.0f);
        std::vector<float> partValues(kSumParts, 0.0f);
        // The number of parts is fixed and does not follow the thread count. Float sums depend on
        // their grouping, so adding up the same 64 parts in the same order keeps the result equal
        // for any number of threads.
        internal::parallelFor(kSumParts, 1, std::max(threads, 1), [&](size_t part) {
            const internal::IndexRange range = internal::staticPart(at(count), kSumParts, part);
            ReadOnlyNeighbourKey key;
            key.setDepth(deepest);
            for (size_t i = range.begin; i < range.end; ++i) {
                const OctNode& node = *index.nodes[at(start) + i];
                float value = 0;
                if (node.children != nullptr) {
                    for (int c = 0; c < 8; ++c) {
                        // The children were done in the pass of the depth below, which has ended
                        // by now.
                        value += values[at(node.children[c].index)] * 0.125f;
                    }
                } else {
                    int o[3];
                    node.offsets(o[0], o[1], o[2]);
                    const int hi = (1 << d) - t;
                    const bool interior =
                        o[0] >= t && o[1] >= t && o[2] >= t && o[0] < hi && o[1] < hi && o[2] < hi;
                    value =
                        centerValue(node, key, solution, accumulated, tables, same.data() + 27 * d,
                                    child.data() + 216 * d + 27 * node.childBits(), interior);
                }
                // The value is stored even when the weight is zero, since the parent's mean still
                // reads it.
                values[at(node.index)] = value;
                const float w = normalLengths[at(node.index)];
                if (!(w == 0)) {
                    partWeights[part] += w;
                    partValues[part] += value * w;
                }
            }
        });
        for (int part = 0; part < kSumParts; ++part) {
            weightSum += partWeights[at(part)];
            valueSum += partValues[at(part)];
        }
    }
    float iso = valueSum / weightSum;
    if (boundaryType == -1) {
        iso -= 0.5f;
    }
    return iso;
}

}  // namespace orb
