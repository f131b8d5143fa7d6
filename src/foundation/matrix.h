#pragma once

// Small row-major 3x3 and 4x4 matrices and the transforms they carry.
//
// Threads: plain values and pure functions, safe on any thread. Fails: never (a singular matrix
// inverts to zero).

#include "foundation/vector.h"

namespace orb {

// Small row-major matrices: element (r, c) at index 3r + c or 4r + c. A 4x4 transform acts on
// column vectors (x, y, z, 1): its upper-left 3x3 block is rotation times scale, its last column
// the translation. Default-constructed matrices are zero.

struct Matrix3x3 {
    double m[9] = {};

    static Matrix3x3 identity() {
        Matrix3x3 r;
        r.m[0] = r.m[4] = r.m[8] = 1;
        return r;
    }
    double& operator()(int r, int c) { return m[3 * r + c]; }
    double operator()(int r, int c) const { return m[3 * r + c]; }
    double& operator[](int i) { return m[i]; }
    double operator[](int i) const { return m[i]; }
    double* data() { return m; }
    const double* data() const { return m; }
    bool operator==(const Matrix3x3&) const = default;
};

struct Matrix4x4 {
    double m[16] = {};

    static Matrix4x4 identity() {
        Matrix4x4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
        return r;
    }
    double& operator()(int r, int c) { return m[4 * r + c]; }
    double operator()(int r, int c) const { return m[4 * r + c]; }
    double& operator[](int i) { return m[i]; }
    double operator[](int i) const { return m[i]; }
    double* data() { return m; }
    const double* data() const { return m; }
    bool operator==(const Matrix4x4&) const = default;
};

// The same layout in single precision, for the float variants of the numerical code.
struct Matrix4x4f {
    float m[16] = {};
    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }
};

// A · B. Each element sums from +0, so a sum of negative zeros gives +0.
Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b);
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
// M · v for a 3x3 matrix.
vector3<double> operator*(const Matrix3x3& a, const vector3<double>& v);
// Applies a 4x4 transform to the point (v, 1), without the perspective division.
vector3<double> transformPoint(const Matrix4x4& t, const vector3<double>& v);

// Adjugate divided by the determinant; the zero matrix when the determinant is exactly 0 (no
// tolerance: a nearly singular matrix is inverted).
Matrix4x4 inverse(const Matrix4x4& a);
// The upper-left 3x3 block with each column divided by its length; a zero column stays zero.
// Returns the rotation of a similarity transform; shear is not removed, reflections are kept.
Matrix3x3 rotationPart(const Matrix4x4& a);
// The lengths of the three columns of the upper-left 3x3 block.
vector3<double> scalePart(const Matrix4x4& a);

// Kernels on raw row-major arrays: the arithmetic behind the operations above, shared with the
// fixed-size kernels of the numerical code (numeric/rotation.h). Each reads its inputs completely
// before writing, so `out` may be an input.

// out = a · b for 3x3 arrays (9 values); element (r, c) is a(r, 0) b(0, c) + a(r, 1) b(1, c) +
// a(r, 2) b(2, c), summed in that order.
void multiply3x3(const double* a, const double* b, double* out);
// out = a · b for 4x4 arrays (16 values), summed in the same order.
void multiply4x4(const double* a, const double* b, double* out);
void multiply4x4(const float* a, const float* b, float* out);
// out = the inverse of the 4x4 array a: the adjugate from the six 2x2 minors of rows 0-1 and the
// six of rows 2-3, divided by the determinant. Fails: returns false, out untouched, only when the
// determinant is exactly 0; a nearly singular matrix is inverted.
[[nodiscard]] bool invert4x4(const double* a, double* out);
[[nodiscard]] bool invert4x4(const float* a, float* out);

}  // namespace orb
