#include "foundation/matrix.h"

#include <cmath>

namespace orb {

Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
            }
        }
    }
    return r;
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                r.m[4 * i + j] += a.m[4 * i + k] * b.m[4 * k + j];
            }
        }
    }
    return r;
}

vector3<double> operator*(const Matrix3x3& a, const vector3<double>& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

vector3<double> transformPoint(const Matrix4x4& t, const vector3<double>& v) {
    return {t.m[0] * v.x + t.m[1] * v.y + t.m[2] * v.z + t.m[3],
            t.m[4] * v.x + t.m[5] * v.y + t.m[6] * v.z + t.m[7],
            t.m[8] * v.x + t.m[9] * v.y + t.m[10] * v.z + t.m[11]};
}

Matrix4x4 inverse(const Matrix4x4& m) {
    const double* a = m.m;
    // 2x2 minors of rows 0-1 and of rows 2-3.
    const double A0 = a[0] * a[5] - a[1] * a[4], A1 = a[0] * a[6] - a[2] * a[4];
    const double A2 = a[0] * a[7] - a[3] * a[4], A3 = a[1] * a[6] - a[2] * a[5];
    const double A4 = a[1] * a[7] - a[3] * a[5], A5 = a[2] * a[7] - a[3] * a[6];
    const double B0 = a[8] * a[13] - a[9] * a[12], B1 = a[8] * a[14] - a[10] * a[12];
    const double B2 = a[8] * a[15] - a[11] * a[12], B3 = a[9] * a[14] - a[10] * a[13];
    const double B4 = a[9] * a[15] - a[11] * a[13], B5 = a[10] * a[15] - a[11] * a[14];
    const double det = A0 * B5 - A1 * B4 + A2 * B3 + A3 * B2 - A4 * B1 + A5 * B0;
    Matrix4x4 r;
    if (det == 0) {
        return r;
    }
    const double f = 1 / det;
    r.m[0] = (a[5] * B5 - a[6] * B4 + a[7] * B3) * f;
    r.m[1] = (-a[1] * B5 + a[2] * B4 - a[3] * B3) * f;
    r.m[2] = (a[13] * A5 - a[14] * A4 + a[15] * A3) * f;
    r.m[3] = (-a[9] * A5 + a[10] * A4 - a[11] * A3) * f;
    r.m[4] = (-a[4] * B5 + a[6] * B2 - a[7] * B1) * f;
    r.m[5] = (a[0] * B5 - a[2] * B2 + a[3] * B1) * f;
    r.m[6] = (-a[12] * A5 + a[14] * A2 - a[15] * A1) * f;
    r.m[7] = (a[8] * A5 - a[10] * A2 + a[11] * A1) * f;
    r.m[8] = (a[4] * B4 - a[5] * B2 + a[7] * B0) * f;
    r.m[9] = (-a[0] * B4 + a[1] * B2 - a[3] * B0) * f;
    r.m[10] = (a[12] * A4 - a[13] * A2 + a[15] * A0) * f;
    r.m[11] = (-a[8] * A4 + a[9] * A2 - a[11] * A0) * f;
    r.m[12] = (-a[4] * B3 + a[5] * B1 - a[6] * B0) * f;
    r.m[13] = (a[0] * B3 - a[1] * B1 + a[2] * B0) * f;
    r.m[14] = (-a[12] * A3 + a[13] * A1 - a[14] * A0) * f;
    r.m[15] = (a[8] * A3 - a[9] * A1 + a[10] * A0) * f;
    return r;
}

namespace {

double columnLength(const Matrix4x4& a, int j) {
    const double q = a.m[j] * a.m[j] + a.m[4 + j] * a.m[4 + j] + a.m[8 + j] * a.m[8 + j];
    return q > 0 ? std::sqrt(q) : q;
}

}  // namespace

Matrix3x3 rotationPart(const Matrix4x4& a) {
    Matrix3x3 r;
    for (int j = 0; j < 3; ++j) {
        const double l = columnLength(a, j);
        const double f = l != 0 ? 1 / l : 0;
        for (int i = 0; i < 3; ++i) {
            r.m[3 * i + j] = a.m[4 * i + j] * f;
        }
    }
    return r;
}

vector3<double> scalePart(const Matrix4x4& a) {
    return {columnLength(a, 0), columnLength(a, 1), columnLength(a, 2)};
}

}  // namespace orb
