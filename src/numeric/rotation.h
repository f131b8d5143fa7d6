#pragma once

// Fixed-size matrix kernels: rotation vectors, RQ decomposition, axis rotations, Euler angles,
// closed-form 3x3 and 4x4 inverses, small products, Gram products and a weighted polynomial fit.
//
// Matrix3x3 / Matrix4x4 / Matrix4x4f are row-major (element (r, c) at 3r + c or 4r + c). Angles are
// radians. A rotation vector's direction is the axis and its length the angle (right-handed,
// counter-clockwise about the axis seen from its tip). The fixed-size kernels allocate nothing and
// read their inputs completely before writing, so an output may alias an input.
//
// Threads: no state is kept; safe on any number of threads on different outputs.

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// R = rotation of the rotation vector r. When J is not null it receives 27 doubles (3 rows of 9):
// row i holds the derivatives of the nine entries of R (row-major) by component i of r. For
// |r| < 2^-52 R is the identity and J the derivative of the skew part at zero.
void rodriguesToMatrix(const vector3<double>& r, Matrix3x3& R, double* J = nullptr);

// r = rotation vector of R. R need not be exactly orthonormal: it is first replaced by the nearest
// orthonormal matrix. The angle comes from both the antisymmetric part and the trace, so that
// small rotations keep the rotation to rounding (1e-6 radians is no identity) and the identity
// gives exactly zero. Half turns (angle within about 1e-5 of pi) take the axis from the
// symmetric part, its sense from the antisymmetric part (an exact half turn: the first non-zero
// component positive), so that they keep the rotation to rounding too.
void matrixToRodrigues(const Matrix3x3& R, vector3<double>& r);

// M = R * Q with R upper triangular and Q a rotation, by three Givens rotations. The result has
// R(2,2) >= 0 and R(1,1) <= 0; the sign of R(0,0) is not fixed. A step whose pair of entries is
// already zero rotates by nothing, so singular M still gives finite factors. Always returns true.
bool rqDecomposition(const Matrix3x3& M, Matrix3x3& R, Matrix3x3& Q);

// Right-handed rotations about the coordinate axes by an angle in radians.
Matrix3x3 rotationX(double angle);
Matrix3x3 rotationY(double angle);
Matrix3x3 rotationZ(double angle);

// Order of the elementary rotations in M = R_a(alpha) * R_b(beta) * R_c(gamma) for the order abc.
enum class EulerOrder { XYZ, XZY, YXZ, YZX, ZXY, ZYX };

// Angles about x, y and z (radians) for M = Rz(z) * Ry(y) * Rx(x). At gimbal lock (middle entry at
// +-1) the middle angle is +-pi/2, the last angle (x) is 0 and the first (z) takes the rest.
void matrixToEulerAngles(const Matrix3x3& M, double& x, double& y, double& z);
// The same extraction for any order; the results are always written as (x, y, z).
void matrixToEulerAngles(const Matrix3x3& M, EulerOrder order, double& x, double& y, double& z);

// [[0, -z, y], [z, 0, -x], [-y, x, 0]]: crossProductMatrix(a) * b = a x b.
Matrix3x3 crossProductMatrix(const vector3<double>& v);

// out = inverse of M as adjugate / determinant (expanded along the first row). Returns false, with
// out untouched, only when the determinant is exactly zero; a nearly singular M is inverted.
[[nodiscard]] bool invert(const Matrix3x3& M, Matrix3x3& out);
// The same for 4x4 matrices (determinant from the 2x2 minors of rows 0-1 and 2-3).
[[nodiscard]] bool invert(const Matrix4x4& M, Matrix4x4& out);
[[nodiscard]] bool invert(const Matrix4x4f& M, Matrix4x4f& out);
// The same on a raw row-major array of 9 doubles (out may equal m). The raw 4x4 form,
// invert4x4, comes with foundation/matrix.h, whose inverse shares it.
[[nodiscard]] bool invert3x3(const double* m, double* out);

// Determinant of a raw row-major 3x3 array, expanded along the first row:
// m0 (m4 m8 - m5 m7) - m1 (m3 m8 - m5 m6) + m2 (m3 m7 - m4 m6).
double determinant3x3(const double* m);

// out = M^T.
void transpose(const Matrix3x3& M, Matrix3x3& out);
void transpose(const Matrix4x4& M, Matrix4x4& out);
void transpose(const Matrix4x4f& M, Matrix4x4f& out);

// out = A * B (the kernels of foundation/matrix.h, without the value operators' +0 start).
void multiplyMatrix3x3(const Matrix3x3& A, const Matrix3x3& B, Matrix3x3& out);
void multiplyMatrix4x4(const Matrix4x4& A, const Matrix4x4& B, Matrix4x4& out);
void multiplyMatrix4x4(const Matrix4x4f& A, const Matrix4x4f& B, Matrix4x4f& out);

// The 4x4 single-precision identity.
Matrix4x4f identity4x4f();

// M <- T * M, or T^T * M when transposed is set.
void premultiply(Matrix3x3& M, const Matrix3x3& T, bool transposed = false);
// M <- M * T, or M * T^T when transposed is set.
void postmultiply(Matrix3x3& M, const Matrix3x3& T, bool transposed = false);
// out = M * v, or M^T * v when transposed is set.
void transformVector(const Matrix3x3& M, const vector3<double>& v, vector3<double>& out,
                     bool transposed = false);

// Edits of a homogeneous 2D transform M (3x3), each M <- E * M:
// mirror: E = diag(mirrorX ? -1 : 1, mirrorY ? -1 : 1, 1).
void planeMirror(Matrix3x3& M, bool mirrorX, bool mirrorY);
// rotate: E = [[c, s, 0], [-s, c, 0], [0, 0, 1]] with c = cos(angle), s = sin(angle).
void planeRotate(Matrix3x3& M, double angle);
// scale: E = diag(sx, sy, 1).
void planeScale(Matrix3x3& M, double sx, double sy);
// translate: E = [[1, 0, tx], [0, 1, ty], [0, 0, 1]].
void planeTranslate(Matrix3x3& M, double tx, double ty);

// Gram products of a general dense row-major matrix S (height rows, width columns, row stride
// sstep in doubles). Delta may be null (no subtraction), a matrix of S's size (stride deltaStep),
// or, when deltaWidth < width, a single column (stride deltaStep) whose value for each row is
// subtracted from every element of that row. Results are symmetric; D has row stride dstep.
// D (width x width) = scale * (S - Delta)^T * (S - Delta).
void transposedProduct(const double* S, int sstep, double* D, int dstep, const double* delta,
                       int deltaStep, double scale, int width, int height, int deltaWidth);
// D (height x height) = scale * (S - Delta) * (S - Delta)^T.
void productTransposed(const double* S, int sstep, double* D, int dstep, const double* delta,
                       int deltaStep, double scale, int width, int height, int deltaWidth);

// Weighted least-squares polynomial of the given degree through n points (x[j], y[j]); weights
// 1 / (sigma[j] + 2^-52), or 1 when sigma is null. coefficients receives degree + 1 values,
// constant term first. Returns false, coefficients untouched, when n < degree + 1 or the normal
// matrix is ill-conditioned (smallest singular value <= 2^-51 times their sum).
[[nodiscard]] bool polynomialFit(const double* x, const double* y, const double* sigma, int n,
                                 double* coefficients, int degree);

}  // namespace orb
