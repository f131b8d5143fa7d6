/*
 * Evaluates the solution and its gradient at the corners of octree nodes. BuildCornerValueTables
 * samples the one-dimensional splines and their derivatives once, and cornerValueLookup turns a
 * node, corner and function offset into an entry of those tables. The stencil fillers multiply
 * three such entries for a node in the middle of the grid. GetCornerValueAndGradient then sums
 * coefficients over neighbours at the node's own depth and at its parent's, weighted by stencils
 * for interior nodes and by direct lookups elsewhere. Tables must therefore be built before
 * stencils, and both before any evaluation.
 */
#include <cstdlib>

#include "foundation/log.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

// Row h holds 11 samples, so the five rows of values fill entries 0 to 54 and the derivatives
// follow from 55 in the same order. BuildCornerValueTables writes this layout, and the two must
// change together.
double cornerEntry(const CornerValueTable& t, int h, int q, bool derivative) {
    return t.values[(derivative ? 55 : 0) + 11 * h + q];
}

}  // namespace

double cornerValueLookup(const CornerValueTables& tables, int a, int b, int c, int f,
                         bool derivative, bool child) {
    // A bad corner is logged and clamped, not rejected: 2 or more becomes 1, a negative one
    // becomes 0.
    if (c != 0 && c != 1) {
        logErr() << "[WARNING] Clamping corner to {0,1}\n";
        c = c >= 2 ? 1 : 0;
    }
    if (!child) {
        if (a < 0 || a >= static_cast<int>(tables.size())) {
            return 0;
        }
        const int r = 1 << a;
        if (b < 0 || b >= r || f < 0 || f >= r || std::abs(b - f) > 2) {
            return 0;
        }
        // Sample q lies at f - 2 + q / 2 in cell units, and the corner at b + c, which gives this
        // index. For b = 5, c = 1, f = 4 it is 8, and 4 - 2 + 4 = 6 is the corner. The limit of 2
        // on b - f keeps q within 0 to 10.
        return cornerEntry(tables[at(a)], offsetClass(f, r), 2 * (b + c - f) + 4, derivative);
    }
    if (a < 1 || a - 1 >= static_cast<int>(tables.size()) || b < 0 || f < 0) {
        return 0;
    }
    const int r = 1 << (a - 1);
    if ((b >> 1) >= r || f >= r || std::abs((b >> 1) - f) > 2) {
        return 0;
    }
    // Here b counts cells half as wide as those of f, so the corner sits at (b + c) / 2 and no
    // doubling is needed. For b = 5, c = 1, f = 3 the index is 4, which is position 3 in the
    // coarser cells.
    return cornerEntry(tables[at(a - 1)], offsetClass(f, r), b + c - 2 * f + 4, derivative);
}

void Octree::BuildCornerValueTables(CornerValueTables& tables) const {
    tables.assign(at(splines.depth + 1), {});
    for (int d = 0; d <= splines.depth; ++d) {
        const int r = 1 << d;
        for (int h = 0; h < 5; ++h) {
            // Rows 0 to 2 sample the first three functions of a depth and rows 3 and 4 the last
            // two: with r = 8 these are 0, 1, 2, 6 and 7. At shallow depths some rows name no
            // function and are skipped, while others name the same one twice.
            const int m = h < 3 ? h : h + r - 5;
            if (m < 0 || m >= r) {
                continue;
            }
            // Depths above d hold 1 + 2 + ... + r / 2 = r - 1 functions, so those of depth d start
            // at r - 1.
            const PiecewisePolynomial<2>& f = splines.functions[at(r - 1 + m)];
            const PiecewisePolynomial<1> df = f.derivative();
            for (int q = 0; q <= 10; ++q) {
                // Samples are half a cell apart because a corner of a child can fall in the middle
                // of a cell of its parent's depth.
                const double x = (m - 2 + q / 2.0) / r;
                tables[at(d)].values[11 * h + q] = f(x);
                tables[at(d)].values[55 + 11 * h + q] = df(x);
            }
        }
    }
}

namespace {

// P(bit, a) or P'(bit, a) of the same-depth stencils, Q(bit, cbit, a) of the child stencils.
double sameFactor(const CornerValueTables& t, int d, int bit, int a, bool derivative) {
    // The stencil is taken for the node at offset r, just past the middle of the grid, with
    // neighbours at r - 1 to r + 1. For d = 3 that is node 4 with neighbours 3, 4 and 5.
    const int r = 1 << (d - 1);
    return cornerValueLookup(t, d, r, bit, r - 1 + a, derivative, false);
}

double childFactor(const CornerValueTables& t, int d, int bit, int cbit, int a, bool derivative) {
    // Both children r and r + 1 have the parent r / 2, whose neighbours start at r / 2 - 1. For d
    // = 4, nodes 8 and 9 share parent 4 with neighbours 3 to 5.
    const int r = 1 << (d - 1);
    return cornerValueLookup(t, d, r + bit, cbit, r / 2 - 1 + a, derivative, true);
}

}  // namespace

void Octree::FillCornerStencil(int d, const CornerValueTables& t, double* s) const {
    // At depth 1 the neighbour offsets 0 to 2 would run past the two cells of the grid; s is left
    // untouched.
    if (d < 2) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 27; ++i) {
            s[27 * k + i] = sameFactor(t, d, k & 1, i / 9, false) *
                            sameFactor(t, d, (k >> 1) & 1, i / 3 % 3, false) *
                            sameFactor(t, d, (k >> 2) & 1, i % 3, false);
        }
    }
}

void Octree::FillCornerGradientStencil(int d, const CornerValueTables& t, double* s) const {
    if (d < 2) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 27; ++i) {
            const int bits[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
            const int pos[3] = {i / 9, i / 3 % 3, i % 3};
            for (int axis = 0; axis < 3; ++axis) {
                double g = 1;
                for (int a = 0; a < 3; ++a) {
                    g *= sameFactor(t, d, bits[a], pos[a], a == axis);
                }
                // Only the factor along axis is a derivative, by the product rule's partial for
                // that axis. The order 3 * i + axis is what the evaluation reads back.
                s[81 * k + 3 * i + axis] = g;
            }
        }
    }
}

void Octree::FillChildCornerStencils(int d, const CornerValueTables& t, double* s) const {
    // The parent needs three neighbours inside its own grid, which depth 1 with its two cells
    // cannot give, so the first usable depth is 3.
    if (d < 3) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            for (int i = 0; i < 27; ++i) {
                // k is the corner and n the place of the node in its parent. The evaluation picks
                // a block of 27 by the same formula, 216 * corner + 27 * n.
                s[216 * k + 27 * n + i] =
                    childFactor(t, d, n & 1, k & 1, i / 9, false) *
                    childFactor(t, d, (n >> 1) & 1, (k >> 1) & 1, i / 3 % 3, false) *
                    childFactor(t, d, (n >> 2) & 1, (k >> 2) & 1, i % 3, false);
            }
        }
    }
}

void Octree::FillChildCornerGradientStencils(int d, const CornerValueTables& t, double* s) const {
    if (d < 3) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            for (int i = 0; i < 27; ++i) {
                const int bits[3] = {n & 1, (n >> 1) & 1, (n >> 2) & 1};
                const int corner[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
                const int pos[3] = {i / 9, i / 3 % 3, i % 3};
                for (int axis = 0; axis < 3; ++axis) {
                    double g = 1;
                    for (int a = 0; a < 3; ++a) {
                        g *= childFactor(t, d, bits[a], corner[a], pos[a], a == axis);
                    }
                    s[648 * k + 81 * n + 3 * i + axis] = g;
                }
            }
        }
    }
}

void Octree::FillCornerStencils(int d, const CornerValueTables& t, CornerStencils& s) const {
    FillCornerStencil(d, t, s.value.data());
    FillChildCornerStencils(d, t, s.childValue.data());
    FillCornerGradientStencil(d, t, s.gradient.data());
    FillChildCornerGradientStencils(d, t, s.childGradient.data());
}

void Octree::GetCornerValueAndGradient(const OctNode& node, int corner, ReadOnlyNeighbourKey& key,
                                       const std::vector<float>& solution,
                                       const std::vector<float>& accumulated,
                                       const CornerValueTables& tables,
                                       const CornerStencils& stencils, bool interior, float& value,
                                       vector3<float>& gradient) const {
    const int d = node.depth();
    int o[3];
    node.offsets(o[0], o[1], o[2]);
    const int cb[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
    double v = boundaryType == -1 ? -0.5 : 0.0;
    double g[3] = {0, 0, 0};
    // Adds coefficient × the function of `m` (at position (a, b, c) of its neighbourhood).
    auto add = [&](const OctNode& m, int a, int b, int c, double coefficient, bool child,
                   const double* valueStencil, const double* gradientStencil) {
        const int i = 9 * a + 3 * b + c;
        // The stencils were computed for one node in the middle of the grid, so interior may be
        // set only where the functions around the node have the same shape as there. Otherwise
        // each factor is looked up from real offsets.
        if (interior) {
            v += valueStencil[i] * coefficient;
            for (int axis = 0; axis < 3; ++axis) {
                g[axis] += gradientStencil[3 * i + axis] * coefficient;
            }
            return;
        }
        int mo[3];
        m.offsets(mo[0], mo[1], mo[2]);
        double p[3];
        double dp[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] = cornerValueLookup(tables, d, o[axis], cb[axis], mo[axis], false, child);
            dp[axis] = cornerValueLookup(tables, d, o[axis], cb[axis], mo[axis], true, child);
        }
        v += p[0] * p[1] * p[2] * coefficient;
        g[0] += dp[0] * p[1] * p[2] * coefficient;
        g[1] += p[0] * dp[1] * p[2] * coefficient;
        g[2] += p[0] * p[1] * dp[2] * coefficient;
    };
    const Neighbourhood& own = key.collect(&node);
    // Only the eight cells that meet at the corner count: bit 0 selects positions 0 and 1 on an
    // axis, bit 1 positions 1 and 2. Absent neighbours add nothing.
    for (int a = cb[0]; a <= cb[0] + 1; ++a) {
        for (int b = cb[1]; b <= cb[1] + 1; ++b) {
            for (int c = cb[2]; c <= cb[2] + 1; ++c) {
                if (const OctNode* m = own.neighbours[9 * a + 3 * b + c]) {
                    add(*m, a, b, c, solution[at(m->index)], false,
                        &stencils.value[at(27 * corner)], &stencils.gradient[at(81 * corner)]);
                }
            }
        }
    }
    // Only the parent's depth is visited, so accumulated has to carry the still coarser depths
    // already.
    if (d > minDepth) {
        const Neighbourhood& parents = key.collect(node.parent);
        const int n = node.childBits();
        int lo[3];
        int hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            // When the corner bit equals the child bit, the corner is also one of the parent's and
            // two cells per axis suffice. Otherwise it lies midway along the parent's cell, where
            // all three functions can contribute.
            const bool same = cb[axis] == ((n >> axis) & 1);
            lo[axis] = same ? cb[axis] : 0;
            hi[axis] = same ? cb[axis] + 1 : 2;
        }
        for (int a = lo[0]; a <= hi[0]; ++a) {
            for (int b = lo[1]; b <= hi[1]; ++b) {
                for (int c = lo[2]; c <= hi[2]; ++c) {
                    if (const OctNode* m = parents.neighbours[9 * a + 3 * b + c]) {
                        add(*m, a, b, c, accumulated[at(m->index)], true,
                            &stencils.childValue[at(216 * corner + 27 * n)],
                            &stencils.childGradient[at(648 * corner + 81 * n)]);
                    }
                }
            }
        }
    }
    value = static_cast<float>(v);
    gradient = vector3<float>(static_cast<float>(g[0]), static_cast<float>(g[1]),
                              static_cast<float>(g[2]));
}

}  // namespace orb
