#pragma once

// The rest of the fundamental-matrix toolkit: epipolar lines of single points, the summed
// algebraic error of correspondences, a refinement that keeps the epipole as the only free
// quantity and minimises the algebraic error, and the focal lengths of two cameras from F.
//
// Conventions as in numeric/fundamental_ransac.h: F is 9 doubles row-major with p2ᵀ·F·p1 = 0,
// p1 from the first point array; point arrays hold n (x, y) doubles; masks are n bytes,
// non-zero = selected. Lines are (a, b, c) for a·x + b·y + c = 0, not normalised. Nothing throws
// apart from std::bad_alloc in refineFundamentalAlgebraic.
//
// Threads: no state is kept; any number of callers at once.

#include "numeric/levenberg_marquardt.h"

#include <cstddef>
#include <cstdint>

namespace orb {

// line = F·(x, y, 1): the line in the second image on which the partner of (x, y) lies.
void epipolarLineInSecondImage(const double* F, double* line, double x, double y);

// line = Fᵀ·(x, y, 1): the line in the first image on which the partner of (x, y) lies.
void epipolarLineInFirstImage(const double* F, double* line, double x, double y);

// Σ (p2ᵀ·F·p1)² over the selected pairs; 0 when nothing is selected or n <= 0.
double fundamentalAlgebraicError(const double* F, const double* points1, const double* points2,
                                 std::int32_t n, const unsigned char* mask);

// The unit-norm F with F·e = 0 that minimises |rows·f|, f the row-major entries of F. rows holds
// m design rows of 9 doubles (x2·x1, x2·y1, x2, y2·x1, y2·y1, y2, x1, y1, 1); scratch holds m × 6
// doubles. With m = 0 there is nothing to minimise and f is one valid matrix with F·e = 0.
void fundamentalFromEpipole(const double* rows, double* scratch, std::size_t m, const double* e,
                            double* f);

// What the refinement hands the solver as its context.
struct AlgebraicEpipoleData {
    const double* rows = nullptr;  // m × 9 design rows
    double* scratch = nullptr;     // m × 6 doubles
    std::size_t m = 0;
};

// Residual callback of the refinement (context: AlgebraicEpipoleData): for the epipole e (3
// parameters) computes f = fundamentalFromEpipole(e) and writes residual i = row i · f. Returns
// 0.
int algebraicResidualsForEpipole(const LMProblem& problem, const double* e, double* out);

// Refines F on the selected pairs by moving only its epipole e (F·e = 0): for each e the best
// algebraic F with that epipole is solved in closed form, and e itself is adjusted by
// levenbergMarquardt (numeric differences, the caller's maxIterations and threshold, the
// process-wide optimizerTraceLevel). F is overwritten with the result (unit Frobenius norm, rank
// 2). Always returns 1; with no selected pair F is left as it is.
int refineFundamentalAlgebraic(double* F, const double* points1, const double* points2,
                               std::size_t n, const unsigned char* mask, int maxIterations,
                               double threshold);

// Focal lengths of two cameras with calibration diag(f, f, 1) (principal point at the origin,
// square pixels) from their F: f1 for the first image, f2 for the second, in the units of the
// point coordinates. Returns false with nothing written when either squared focal length is not
// positive (no such camera pair produces F), and where the method is undefined: an epipole at
// infinity (zero third coordinate) or at the principal point, and optical axes that meet (the
// principal points correspond, F22 = 0), each also when it holds only up to rounding (an entry
// of the normalised F not above 10 times the disagreement of the positions that must equal it).
[[nodiscard]] bool focalLengthsFromFundamental(const double* F, double& f1, double& f2);

}  // namespace orb
