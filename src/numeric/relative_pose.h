#pragma once

// Relative orientation of two (or three) calibrated cameras once an essential matrix is known:
// decomposition of E into the second camera's pose with a chirality vote, refinement of the pose
// and the points by the block-sparse Levenberg-Marquardt driver, inlier re-marking through the
// fundamental matrix (or trifocal tensor) of the cameras, and re-expression of projection
// matrices in the first camera's frame.
//
// Projection matrices are 3x4, 12 doubles, row-major, P = K·[R | −R·C] (numeric/
// projection_matrix.h). E satisfies x2ᵀ·E·x1 = 0 with x1 in the first view; for cameras [I | 0]
// and [R | t], E = [t]×·R. Correspondence arrays hold n elements in the same order: bearing
// vectors (any length, each in its camera's frame) for decomposeEssential, pixel coordinates for
// the operations that take projection matrices. Masks are n bytes, non-zero = inlier; a null
// mask selects every pair. All functions keep no state; only the refinements allocate (and may
// throw std::bad_alloc). Every refinement traces at the level of numericVerbosity().
//
// Threads: any number of callers at once; the refinements read the process-wide trace level.

#include "foundation/matrix.h"
#include "foundation/vector.h"

#include <cstddef>

namespace orb {

struct SparseLMProblem;

// Rewrites P1 and P2 in place in the frame of the first camera: P1 = K1·[I | 0] and
// P2 = K2·[R2·R1ᵀ | −R2·R1ᵀ·R1·(C2 − C1)], each keeping the intrinsic matrix its decomposition
// gives; the scale is unchanged.
void relativePose(double* P1, double* P2);

// The same for three cameras.
void relativePoseThreeViews(double* P1, double* P2, double* P3);

// E = [t]×·R; t = 0 gives the zero matrix.
void essentialFromPose(Matrix3x3& E, const Matrix3x3& R, const double* t);

// Splits E into P1 = [I | 0] and P2 = [R | t] with |t| = 1: of the four candidates
// [Ra | u3], [Ra | −u3], [Rb | u3], [Rb | −u3] from the SVD of E, the one that puts the most
// selected pairs in front of both cameras along their bearing vectors wins (the earlier one on a
// tie, the first with no pair). E and −E give the same result. Always returns true.
bool decomposeEssential(const Matrix3x3& E, double* P1, double* P2, const vector3<double>* first,
                        const vector3<double>* second, std::size_t n, const unsigned char* mask);

// Refines the pose of the second camera together with the selected pairs' points (inverse-depth
// blocks) by minimising the pixel reprojection error in both views. P1 and P2 are rewritten as
// K1·[I | 0] and K2·[R | −R·C] in the first camera's frame; the baseline length is free. first and
// second are pixel coordinates; threshold and maxIterations go to the driver, whose result is not
// consulted. Pairs whose initial triangulation has no finite inverse-depth form (a point at
// infinity in the first camera) are left out rather than let one such pair stall the whole
// refinement. Always returns true.
bool refineRelativePose(double* P1, double* P2, const vector2<double>* first,
                        const vector2<double>* second, std::size_t n, const unsigned char* mask,
                        double threshold, int maxIterations);

// The three-view counterpart: P1 rewritten as K1·[I | 0], P2 and P3 recomposed from their
// refined rotations and centres. Always returns true.
bool refineRelativePoseThreeViews(double* P1, double* P2, double* P3, const vector2<double>* first,
                                  const vector2<double>* second, const vector2<double>* third,
                                  double threshold, std::size_t n, const unsigned char* mask,
                                  int maxIterations);

// Rewrites the whole mask against the fundamental matrix of P1 and P2: 1 when the pair's distance
// to its epipolar line is below threshold pixels in both images (strict), else 0. Returns the
// number of entries whose value changed.
std::size_t countEpipolarInliersFromCameras(const double* P1, const double* P2,
                                            const vector2<double>* first,
                                            const vector2<double>* second, std::size_t n,
                                            unsigned char* mask, double threshold);

// The three-view counterpart through the trifocal tensor of the three cameras.
std::size_t countTrifocalInliersFromCameras(const double* P1, const double* P2, const double* P3,
                                            const vector2<double>* first,
                                            const vector2<double>* second,
                                            const vector2<double>* third, double threshold,
                                            std::size_t n, unsigned char* mask);

// out = M·P for a 3x3 M (9 doubles) and a 3x4 P; with out null the result replaces P.
void premultiplyProjection(double* P, const double* M, double* out);

// out = P·T for a 4x4 T (16 doubles); with out null the result replaces P.
void postmultiplyProjection(double* P, const double* T, double* out);

// Residual and Jacobian callbacks of the two refinements (see SparseLMProblem). Shared
// parameters: rotation vector and centre of the second camera (and of the third); blocks: the
// inverse-depth point (u, v, ρ) = (X/Z, Y/Z, 1/Z) in the first camera's frame; context: the
// intrinsic matrices K1, K2 (, K3), 9 doubles each. Residuals per block: (x1, y1, x2, y2
// (, x3, y3)). Each returns 0.
int relativePairResiduals(const SparseLMProblem& problem, const double* shared,
                          const double* blocks, double* out);
int relativePairJacobian(const SparseLMProblem& problem, const double* shared, const double* blocks,
                         double* out);
int relativeTripleResiduals(const SparseLMProblem& problem, const double* shared,
                            const double* blocks, double* out);
int relativeTripleJacobian(const SparseLMProblem& problem, const double* shared,
                           const double* blocks, double* out);

}  // namespace orb
