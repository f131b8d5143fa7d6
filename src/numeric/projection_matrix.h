#pragma once

// 3x4 camera projection matrices: P = K * [R | -R * C], 12 doubles, row-major. K is the upper
// triangular intrinsic matrix, R the rotation from world to camera coordinates, C the camera
// centre in world coordinates. A world point X is seen at (q0 / q2, q1 / q2) with q = P * (X, 1).
// P is defined up to a non-zero factor; decomposition keeps that factor in K.
//
// Threads: pure functions, safe on any number of threads.

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// P = K * [R | t] with t = -R * C.
void composeProjection(double* P, const Matrix3x3& K, const Matrix3x3& R, const vector3<double>& C);

// Splits P into K (upper triangular, non-negative diagonal unless P carries a negative factor, in
// which case K's diagonal is negative), R (a rotation, det R > 0 unless degenerate) and the centre
// C. A singular left 3x3 block gives C = (0, 0, 0). Always returns true.
bool decomposeProjection(const double* P, Matrix3x3& K, Matrix3x3& R, vector3<double>& C);

// Rescales P in place so that its intrinsic matrix has K(2,2) = 1 (also removes a negative
// factor). A zero K(2,2) leaves the scale as it is.
void normalizeProjection(double* P);

// C = -M^-1 * p4, M the left 3x3 block and p4 the last column of P; (0, 0, 0) when M is singular.
void projectionCentre(const double* P, vector3<double>& C);

}  // namespace orb
