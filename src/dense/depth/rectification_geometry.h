#pragma once

// Planar rectification of a pair of pinhole cameras given by their 3x4 projection matrices
// P = K [R | -R O] (row-major, 12 doubles; R world to camera, O the centre): the rectifying
// rotation of each camera, the rectifying homographies with a common focal length, a local
// balance of the homographies at two reference points, and the bounds of an image mapped by a
// homography. A homography maps homogeneous source pixels (x, y, 1) to rectified ones; applied
// to a point it is the product followed by division by the third component.
//
// Threads: pure functions on small fixed-size matrices, reentrant; nothing reported. Degenerate
// input gives degenerate output: normalising a vector shorter than 1e-20 gives the zero vector, and
// an intrinsic matrix of determinant 0 a zero inverse (so a zero homography).

#include <array>

#include "foundation/matrix.h"

namespace orb {

// Box of rectified pixels: xmin, ymin, xmax, ymax; +-FLT_MAX stands for an unbounded side.
using RectifiedBox = std::array<float, 4>;

// The rectifying rotation of each camera, relative to its own frame, as rows (x, y, z axes of
// the rectified frame): A's x axis is the unit baseline towards B in A's frame, its y axis
// normalise(z x baseline) and its z axis the optical axis made orthogonal to the baseline,
// pointing forward; B's rows are solved from the pair's essential matrix so that the rectified
// pair has the epipolar geometry of two cameras displaced along x (for consistent input
// R_B = R_A R^T, R B's rotation relative to A). Always returns true.
bool rectifyingRotations(const double* PA, const double* PB, Matrix3x3& RA, Matrix3x3& RB);

// HA = Kn RA KA^-1 and HB = Kn RB KB^-1 with Kn = [[fn, 0, width/2], [0, fn, height/2], [0, 0, 1]]
// (width/2 and height/2 in single precision), fn the mean of the four focal terms of KA and KB
// divided by `divisor`. Returns fn.
double rectifyingHomographies(const double* PA, const double* PB, Matrix3x3& HA, Matrix3x3& HB,
                              double width, double height, int divisor);

// The local Jacobian of H at (x, y) written as [[sx, k], [0, sy]] times a rotation: horizontal
// scale sx, vertical scale sy and shear k.
void localJacobianParts(const Matrix3x3& H, double x, double y, double& sx, double& sy, double& k);

// Rectifying homographies (principal points at the origin) balanced at the reference points pA
// and pB: each becomes a rotation times the uniform scale t sy there, with one vertical factor
// t = (1/syA + 1/syB) / 2 for both, so rows stay aligned. Always returns true.
bool balancedRectifyingHomographies(const double* PA, const double* PB, const double* pA,
                                    const double* pB, Matrix3x3& HA, Matrix3x3& HB);

// Bounds of a width x height image mapped by H: its corners in front of the horizon
// (denominator > 0), widened to +-FLT_MAX on the sides towards which the image runs off where the
// horizon line crosses its border.
RectifiedBox mappedImageBounds(unsigned width, unsigned height, const Matrix3x3& H);

// Cuts `box` to at most 2r x 2r about the mapped image centre.
void limitBoxToCentre(RectifiedBox& box, unsigned width, unsigned height, const Matrix3x3& H,
                      float r);

// rectifyingHomographies with divisor 1, each then shifted horizontally so that the image centre
// maps to column width/2. Always returns true.
bool centredRectifyingHomographies(const double* PA, const double* PB, Matrix3x3& HA, Matrix3x3& HB,
                                   double width, double height);

// Source pixels covered by one rectified pixel step along x (sx) and along y (sy) at the
// rectified position of p. Always returns true.
bool rectifiedSamplingSteps(const Matrix3x3& H, const double* p, double& sx, double& sy);

}  // namespace orb
