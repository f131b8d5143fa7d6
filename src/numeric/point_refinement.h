#pragma once

// Refinement of a triangulated point by minimising its reprojection error.
//
// The point is four homogeneous doubles (X, Y, Z, W), refined in place with all four coordinates
// free (the optimiser's damping absorbs the free scale). Cameras are 3x4 row-major matrices (12
// doubles each); observations are (x, y) per view in view order. The dense Levenberg-Marquardt
// driver runs with the process-wide trace level (numeric/numeric_trace.h), the caller's iteration
// cap and relative-change tolerance. Each refinement returns true when the driver returned 0; the
// point holds the driver's result either way. Re-entrant: all state is on the stack.
//
// Threads: re-entrant, any number of callers at once.

#include <cstddef>

namespace orb {

struct LMProblem;

// Two views: x1 and x2 are (x, y).
[[nodiscard]] bool refinePointTwoViews(double* point, const double* P1, const double* P2,
                                       const double* x1, const double* x2, int maxIterations,
                                       double tolerance);

// Three views.
[[nodiscard]] bool refinePointThreeViews(double* point, const double* P1, const double* P2,
                                         const double* P3, const double* x1, const double* x2,
                                         const double* x3, int maxIterations, double tolerance);

// n views: cameras holds n matrices, observations 2n doubles.
[[nodiscard]] bool refinePointMultiView(double* point, const double* cameras,
                                        const double* observations, std::size_t n,
                                        int maxIterations, double tolerance);

// Residual callback: the projections (r0·X / r2·X, r1·X / r2·X) of the point into every camera
// of the problem's context (residualCount / 2 cameras). No guard against r2·X = 0. Returns 0.
int projectPointResiduals(const LMProblem& problem, const double* parameters, double* out);

// Jacobian callback: derivatives of those projections by the four coordinates, parameter-major
// (the residualCount derivatives of coordinate j are contiguous) unless jacobianByRows is set.
// Returns 0.
int projectPointJacobian(const LMProblem& problem, const double* parameters, double* out,
                         int jacobianByRows);

}  // namespace orb
