#pragma once

// Exact one-dimensional integrals of products of the solver's quadratic B-splines and their
// derivatives, tabulated per depth, and the three-dimensional Laplacian entry built on them.
//
// Kinds of product of a first function f and a second g: 0 ∫ f g, 1 ∫ f' g, 2 ∫ f g', 3 ∫ f' g'
// (derivatives along the unit interval).
//
// Threads: no shared state; built tables are only read, so any number of threads may share them.

#include <cstdint>
#include <vector>

#include "mesh/poisson/bspline_tables.h"

namespace orb {

// A function on the R = 2^d cells of one depth, held exactly: per cell the integer coefficients of
// the degree-2 unit pieces (or, in derivative form, of the degree-1 pieces), over one common
// denominator.
struct SplineCells {
    int cellCount = 0;
    int64_t denominator = 1;
    bool derivativeForm = false;
    std::vector<int64_t> coefficients;  // 3 per cell (2 in derivative form)

    // The B-spline of offset o on R cells with its boundary images (sign s: the boundary type).
    static SplineCells fromBSpline(int cellCount, int offset, int boundarySign);
    // The same function on twice as many cells (the exact two-scale relation).
    static SplineCells refine(const SplineCells& f);
    // The derivative along the cell's own coordinate.
    static SplineCells derivative(const SplineCells& f);
};

// ∫ of the product of the depth-d1 B-spline at offset o1 and the depth-d2 one at offset o2, each
// differentiated when its flag is set; product integrals and boundary sign from `tables`.
double splineDot(const BSplineTables& tables, int d1, int o1, int d2, int o2, bool derivative1,
                 bool derivative2);

// 300 integrals of one depth: kind κ at 75κ + p; p = 5k + r for two functions of the depth (first
// at the representative offset of class k, second r - 2 further), p = 25 + 5(2k + b) + r for the
// depth's function at offset 2q + b against the coarser depth's at q + r - 2 (q the representative
// of class k one depth up).
struct DotTable {
    double entries[300] = {};
};
using DotTables = std::vector<DotTable>;

// Tables for depths 0 to the tables' depth.
DotTables buildDotTables(const BSplineTables& tables);

// Offset class at resolution R: 0 and 1 for the first offsets, 2 interior, 3 and 4 the last two.
int offsetClass(int offset, int resolution);

// One integral: both functions of depth d, or (child) the first of depth d and the second of depth
// d - 1. 0 where the functions do not overlap or the offsets lie outside their depths.
double dotLookup(const DotTables& tables, int depth, int o1, int o2, bool derivative1,
                 bool derivative2, bool child);

// ∫ ∇F1 · ∇F2 for the nodes of offsets o1 (depth d; it selects the table class) and o2 (depth d,
// or d - 1 with the child flag).
double laplacianEntry(const DotTables& tables, int depth, const int o1[3], const int o2[3],
                      bool child);

}  // namespace orb
