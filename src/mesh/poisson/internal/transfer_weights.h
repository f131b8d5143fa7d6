#pragma once

// Weights with which a fine B-spline draws on the coarser ones, per axis (the two-scale relation
// of the quadratic B-spline, with the boundary factor at the ends of the interval).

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

}  // namespace orb::internal
