#pragma once

// Refinement of a trifocal tensor by three-view bundle adjustment, and calibrated cameras from a
// tensor.
//
// Tensors as in numeric/trifocal.h (27 doubles, arbitrary scale); cameras 3x4 row-major;
// calibration matrices 3x3 row-major with last row (0, 0, 1). Point arrays hold n (x, y) doubles
// per view, triplet i being the i-th point of each; the mask (n bytes, nullable) selects the
// triplets to use, non-zero = use. Nothing throws apart from std::bad_alloc.
//
// Threads: no state is kept; any number of callers at once.

#include "numeric/levenberg_marquardt.h"

#include <cstddef>

namespace orb {

// Minimises the reprojection error of the selected triplets over the cameras of the second and
// third views and one point per triplet, with the first camera held at [I | 0]: the canonical
// cameras of T start the adjustment, each triplet starts at its inverse-depth triangulation
// (x, y, 1, w) and is adjusted as (x, y, w), and levenbergMarquardtSparse runs with the
// process-wide optimizerTraceLevel, the caller's tolerance (relative parameter change) and
// iteration cap; its result code is not inspected. T is then rebuilt from the refined cameras.
// Triplets with a non-finite coordinate are left out, since one of them would spoil every
// camera entry. Returns true; false only when the rebuilt tensor is not finite, and T is then
// left as it was. With no usable triplet T is rebuilt from its own canonical cameras (unchanged
// up to scale).
[[nodiscard]] bool refineTrifocal(double* T, const double* points1, const double* points2,
                                  const double* points3, std::size_t n, const unsigned char* mask,
                                  double tolerance, int maxIterations);

// Three calibrated cameras from a tensor and the calibrations K1, K2, K3: P1 = K1·[I | 0] and
// P2 = K2·[R | t] (|t| = 1) from the fundamental matrix of views 1 and 2, the decomposition of
// its essential matrix being chosen by the selected pairs of points1 / points2 in front of both
// cameras (calibratedCamerasFromFundamental); the third camera from the fundamental matrices that
// link view 3 to views 1 and 2 (P3ᵀ·F13·P1 and P3ᵀ·F23·P2 skew-symmetric), keeping its
// rotation and centre and taking K3. The baseline of views 1 and 2 sets the scale of the centres.
// Always returns true; degenerate data (collinear centres, no pairs) give whatever the linear
// algebra yields.
bool metricCamerasFromTrifocal(const double* T, double* P1, double* P2, double* P3,
                               const double* K1, const double* K2, const double* K3,
                               const double* points1, const double* points2, std::size_t n,
                               const unsigned char* mask);

// Residual callback of the refinement. Shared parameters: the second camera A then the third B
// (24 values). Block i holds (x, y, w) for the point X = (x, y, 1, w); its six values are
// (x, y, A0·X / A2·X, A1·X / A2·X, B0·X / B2·X, B1·X / B2·X), Ak and Bk the rows. Returns 0.
int trifocalBundleResiduals(const SparseLMProblem& problem, const double* shared,
                            const double* blocks, double* out);

// Jacobian callback of the refinement, 162 values per block: the 6 derivatives of each of the 24
// camera entries (parameter-major), then those of x, y and w. Returns 0.
int trifocalBundleJacobian(const SparseLMProblem& problem, const double* shared,
                           const double* blocks, double* out);

}  // namespace orb
