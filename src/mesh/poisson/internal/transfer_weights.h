#pragma once

// Weights with which a fine B-spline draws on the coarser ones, per axis (the two-scale relation
// of the quadratic B-spline, with the boundary factor at the ends of the interval).

#include "mesh/poisson/octree_node.h"

namespace orb::internal {

// 1 for boundary type +1, 0.5 for -1, 0.75 for 0.
inline double boundaryFactor(int boundaryType) {
    return boundaryType == 1 ? 1.0 : boundaryType == -1 ? 0.5 : 0.75;
}

// The two coarse candidates of fine offset `offset` at depth `depth`: offsets relative to the
// parent and their weights.
inline void transferWeights(int offset, int depth, double wb, int relative[2], double weight[2]) {
    if (offset == 0) {
        relative[0] = 0;
        weight[0] = wb;
        relative[1] = 1;
        weight[1] = 0;
    } else if (offset == (1 << depth) - 1) {
        relative[0] = -1;
        weight[0] = 0;
        relative[1] = 0;
        weight[1] = wb;
    } else if (offset & 1) {
        relative[0] = 0;
        weight[0] = 0.75;
        relative[1] = 1;
        weight[1] = 0.25;
    } else {
        relative[0] = -1;
        weight[0] = 0.25;
        relative[1] = 0;
        weight[1] = 0.75;
    }
}

// Calls fn(m, wx, wy, wz) for each of the 2 × 2 × 2 coarse candidates of `node` that exists in
// its parent's neighbourhood `parents`, with the three axis weights.
template <class Fn>
void forEachCoarseCandidate(const OctNode& node, const Neighbourhood& parents, double wb, Fn&& fn) {
    int o[3];
    node.offsets(o[0], o[1], o[2]);
    int rel[3][2];
    double w[3][2];
    for (int a = 0; a < 3; ++a) {
        transferWeights(o[a], node.depth(), wb, rel[a], w[a]);
    }
    for (int c = 0; c < 8; ++c) {
        const int ix = c & 1;
        const int iy = (c >> 1) & 1;
        const int iz = (c >> 2) & 1;
        const OctNode* m =
            parents.neighbours[9 * (rel[0][ix] + 1) + 3 * (rel[1][iy] + 1) + (rel[2][iz] + 1)];
        if (m != nullptr) {
            fn(*m, w[0][ix], w[1][iy], w[2][iz]);
        }
    }
}

}  // namespace orb::internal
