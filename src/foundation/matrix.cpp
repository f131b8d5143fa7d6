/*
 * Multiplies and inverts small row-major matrices and splits a transform into rotation and scale.
 * The raw-array kernels do the arithmetic, the 4x4 ones through templates shared by float and
 * double, and the matrix operators wrap them. Kernels build their result in a local array and copy
 * it out last, which is what permits output over an input. The product operators then turn
 * negative zeros into positive ones, a step the kernels leave out, so the two may differ in the
 * sign of a zero.
 */
#include "foundation/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orb {

namespace {

// out = a · b for row-major 4x4 arrays; out may alias either input.
template <class T>
void multiply4(const T* a, const T* b, T* out) {
    // Written straight to an aliased out, element (0, 0) would replace a[0] before element (0, 1)
    // reads it.
    T t[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] +
                           a[4 * r + 3] * b[12 + c];
        }
    }
    std::copy(t, t + 16, out);
}

// Inverse of a row-major 4x4 array from the 2x2 minors of rows 0-1 (s) and rows 2-3 (c).
template <class T>
bool invert4(const T* a, T* out) {
    // Minors 0 to 5 take the column pairs 01, 02, 03, 12, 13, 23, in s as in c. The determinant
    // multiplies each s by the c of the two other columns, hence s0 with c5 and s1 with c4. For
    // the diagonal 2, 3, 4, 1, s0 is 6 and c5 is 4, so det is 24 and r[0] is 3 * 4 / 24 = 0.5.
    const T s0 = a[0] * a[5] - a[1] * a[4];
    const T s1 = a[0] * a[6] - a[2] * a[4];
    const T s2 = a[0] * a[7] - a[3] * a[4];
    const T s3 = a[1] * a[6] - a[2] * a[5];
    const T s4 = a[1] * a[7] - a[3] * a[5];
    const T s5 = a[2] * a[7] - a[3] * a[6];
    const T c0 = a[8] * a[13] - a[9] * a[12];
    const T c1 = a[8] * a[14] - a[10] * a[12];
    const T c2 = a[8] * a[15] - a[11] * a[12];
    const T c3 = a[9] * a[14] - a[10] * a[13];
    const T c4 = a[9] * a[15] - a[11] * a[13];
    const T c5 = a[10] * a[15] - a[11] * a[14];
    const T det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // A product that underflows counts as singular too: a diagonal of 1e-12 has the determinant
    // 1e-48, which is 0 in float but not in double. A NaN determinant compares unequal to 0, so
    // the result is NaN and the return value true.
    if (det == T(0)) {
        return false;
    }
    const T k = T(1) / det;
    T r[16];
    r[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * k;
    r[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * k;
    r[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * k;
    r[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * k;
    r[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * k;
    r[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * k;
    r[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * k;
    r[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * k;
    r[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * k;
    r[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * k;
    r[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * k;
    r[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * k;
    r[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * k;
    r[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * k;
    r[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * k;
    r[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * k;
    std::copy(r, r + 16, out);
    return true;
}

// The value products fill a zeroed result, so every sum starts from +0: adding +0 afterwards
// gives the same bits (a sum of negative zeros becomes +0, nothing else changes).
template <std::size_t N>
void startFromPositiveZero(double (&m)[N]) {
    for (double& v : m) {
        v += 0.0;
    }
}

}  // namespace

void multiply3x3(const double* a, const double* b, double* out) {
    double t[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            t[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
    std::copy(t, t + 9, out);
}

void multiply4x4(const double* a, const double* b, double* out) {
    multiply4(a, b, out);
}

void multiply4x4(const float* a, const float* b, float* out) {
    multiply4(a, b, out);
}

bool invert4x4(const double* a, double* out) {
    return invert4(a, out);
}

bool invert4x4(const float* a, float* out) {
    return invert4(a, out);
}

Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    multiply3x3(a.m, b.m, r.m);
    startFromPositiveZero(r.m);
    return r;
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    multiply4x4(a.m, b.m, r.m);
    startFromPositiveZero(r.m);
    return r;
}

vector3<double> operator*(const Matrix3x3& a, const vector3<double>& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

// The bottom row of t is not read, so a projective transform gives the same point as an affine one
// with equal upper rows.
vector3<double> transformPoint(const Matrix4x4& t, const vector3<double>& v) {
    return {t.m[0] * v.x + t.m[1] * v.y + t.m[2] * v.z + t.m[3],
            t.m[4] * v.x + t.m[5] * v.y + t.m[6] * v.z + t.m[7],
            t.m[8] * v.x + t.m[9] * v.y + t.m[10] * v.z + t.m[11]};
}

Matrix4x4 inverse(const Matrix4x4& m) {
    Matrix4x4 r;
    // A singular matrix leaves r zero, which is this operation's answer for it.
    (void)invert4x4(m.m, r.m);
    return r;
}

namespace {

double columnLength(const Matrix4x4& a, int j) {
    const double q = a.m[j] * a.m[j] + a.m[4 + j] * a.m[4 + j] + a.m[8 + j] * a.m[8 + j];
    // Zero and NaN sums are returned as they are.
    return q > 0 ? std::sqrt(q) : q;
}

}  // namespace

Matrix3x3 rotationPart(const Matrix4x4& a) {
    Matrix3x3 r;
    for (int j = 0; j < 3; ++j) {
        const double l = columnLength(a, j);
        // A zero column gets the factor 0 rather than a division by zero. A column (0, 3, 4) has
        // length 5 and becomes (0, 0.6, 0.8).
        const double f = l != 0 ? 1 / l : 0;
        for (int i = 0; i < 3; ++i) {
            r.m[3 * i + j] = a.m[4 * i + j] * f;
        }
    }
    return r;
}

// Lengths carry no sign, so a mirrored axis reports a positive scale and its reflection stays in
// rotationPart.
vector3<double> scalePart(const Matrix4x4& a) {
    return {columnLength(a, 0), columnLength(a, 1), columnLength(a, 2)};
}

}  // namespace orb
