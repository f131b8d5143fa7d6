#include "numeric/rotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/linear_algebra.h"

namespace orb {

namespace {

// Rotation angles below this (2^-52) are treated as no rotation.
constexpr double kZeroAngle = 2.220446049250313e-16;
// Below this sine a rotation whose cosine is not positive is close to a half turn, where
// v = 2 sin(angle) k holds too little of the axis.
constexpr double kSmallSine = 1e-5;
// Added to every sigma of polynomialFit so that a zero sigma gives a large but finite weight.
constexpr double kSigmaOffset = 2.220446049250313e-16;
// Relative conditioning limit of the polynomial fit's normal matrix (2^-51).
constexpr double kFitConditionLimit = 4.440892098500626e-16;

template <class M>
void transpose4(const M& in, M& out) {
    M t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t.m[4 * c + r] = in.m[4 * r + c];
        }
    }
    out = t;
}

}  // namespace

void rodriguesToMatrix(const vector3<double>& r, Matrix3x3& R, double* J) {
    const double theta = r.norm();
    if (theta < kZeroAngle) {
        R = Matrix3x3::identity();
        if (J != nullptr) {
            std::fill(J, J + 27, 0.0);
            J[5] = J[15] = J[19] = -1.0;
            J[7] = J[11] = J[21] = 1.0;
        }
        return;
    }
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double c1 = 1.0 - c;
    const double k[3] = {r.x / theta, r.y / theta, r.z / theta};
    const double kkT[9] = {k[0] * k[0], k[0] * k[1], k[0] * k[2], k[1] * k[0], k[1] * k[1],
                           k[1] * k[2], k[2] * k[0], k[2] * k[1], k[2] * k[2]};
    const double skew[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix3x3 out;
    for (int i = 0; i < 9; ++i) {
        out.m[i] = c * identity[i] + c1 * kkT[i] + s * skew[i];
    }
    if (J != nullptr) {
        // Skew matrices of the unit vectors: derivatives of [k]x by each k_i.
        static constexpr double kUnitSkew[3][9] = {{0, 0, 0, 0, 0, -1, 0, 1, 0},
                                                   {0, 0, 1, 0, 0, 0, -1, 0, 0},
                                                   {0, -1, 0, 1, 0, 0, 0, 0, 0}};
        for (int i = 0; i < 3; ++i) {
            const double a0 = -s * k[i];
            const double a1 = (s - 2.0 * c1 / theta) * k[i];
            const double a2 = c1 / theta;
            const double a3 = (c - s / theta) * k[i];
            const double a4 = s / theta;
            // d(k k^T)/dk_i: k in row i and in column i, 2 k_i on the diagonal element.
            double dkk[9] = {};
            for (int j = 0; j < 3; ++j) {
                dkk[3 * i + j] += k[j];
                dkk[3 * j + i] += k[j];
            }
            for (int e = 0; e < 9; ++e) {
                J[9 * i + e] = a0 * identity[e] + a1 * kkT[e] + a2 * dkk[e] + a3 * skew[e] +
                               a4 * kUnitSkew[i][e];
            }
        }
    }
    R = out;
}

void matrixToRodrigues(const Matrix3x3& Rin, vector3<double>& r) {
    // Nearest orthonormal matrix U * V^T.
    double a[9];
    std::copy(Rin.m, Rin.m + 9, a);
    double w[3], work[6], uT[9], vT[9];
    svd(a, 3, 3, 3, w, uT, 3, vT, 3, work);
    Matrix3x3 R;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            R.m[3 * i + j] = uT[i] * vT[j] + uT[3 + i] * vT[3 + j] + uT[6 + i] * vT[6 + j];
        }
    }
    const vector3<double> v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    const double s = std::sqrt(v.norm2() / 4.0);
    const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    if (s < kSmallSine && c <= 0.0) {
        // Near a half turn: the symmetric part of R less c I is (1 - c) k k^T, whose column of
        // the largest diagonal entry is k times a factor far from zero. Square roots of the
        // diagonal sums R_ii + 1, near zero for two of them, would turn the axis by the root of
        // their rounding (1.5e-8), and the arc cosine near -1 the angle likewise.
        int j = 0;
        for (int i = 1; i < 3; ++i) {
            if (R(i, i) > R(j, j)) {
                j = i;
            }
        }
        vector3<double> k;
        for (int i = 0; i < 3; ++i) {
            k[i] = (i == j ? R(i, i) - c : (R(i, j) + R(j, i)) / 2.0);
        }
        const double length = k.norm();
        if (!(length > 0.0)) {
            r = vector3<double>(0, 0, 0);  // no rotation's symmetric part: a reflection (-I)
            return;
        }
        k = k / length;
        // Short of a half turn, k and -k are two rotations: v = 2 sin(angle) k has the sense.
        // At a half turn (v zero) both are the same; the first component is then taken positive.
        const double sense = k.x * v.x + k.y * v.y + k.z * v.z;
        const double lead = k.x != 0.0 ? k.x : (k.y != 0.0 ? k.y : k.z);
        if (sense < 0.0 || (sense == 0.0 && lead < 0.0)) {
            k = vector3<double>(-k.x, -k.y, -k.z);
        }
        r = k * std::atan2(s, c);
        return;
    }
    if (s == 0.0) {
        r = vector3<double>(0, 0, 0);  // the identity: v is zero
        return;
    }
    // v = 2 sin(angle) k. The angle from both parts: an arc cosine of the trace alone loses
    // digits near 0 (some 1e-16 / sin(angle) of it), where the axis still comes from v whole.
    r = v * (std::atan2(s, c) / (2.0 * s));
}

bool rqDecomposition(const Matrix3x3& Min, Matrix3x3& R, Matrix3x3& Q) {
    Matrix3x3 M = Min;
    // A zero pair of entries needs no rotation: each step then uses the (c, s) that makes its
    // Givens matrix the identity instead of dividing 0 by 0.
    double d = std::sqrt(M(2, 1) * M(2, 1) + M(2, 2) * M(2, 2));
    double s = d != 0.0 ? M(2, 1) / d : 0.0;
    double c = d != 0.0 ? M(2, 2) / d : -1.0;
    Matrix3x3 Qx;
    Qx.m[0] = 1;
    Qx(1, 1) = -c;
    Qx(1, 2) = -s;
    Qx(2, 1) = s;
    Qx(2, 2) = -c;
    multiplyMatrix3x3(M, Qx, M);
    M(2, 1) = 0;

    d = std::sqrt(M(2, 0) * M(2, 0) + M(2, 2) * M(2, 2));
    c = d != 0.0 ? M(2, 2) / d : 1.0;
    s = d != 0.0 ? M(2, 0) / d : 0.0;
    Matrix3x3 Qy;
    Qy(0, 0) = c;
    Qy(0, 2) = s;
    Qy(1, 1) = 1;
    Qy(2, 0) = -s;
    Qy(2, 2) = c;
    multiplyMatrix3x3(M, Qy, M);
    M(2, 0) = 0;

    d = std::sqrt(M(1, 0) * M(1, 0) + M(1, 1) * M(1, 1));
    s = d != 0.0 ? M(1, 0) / d : 0.0;
    c = d != 0.0 ? M(1, 1) / d : -1.0;
    Matrix3x3 Qz;
    Qz(0, 0) = -c;
    Qz(0, 1) = -s;
    Qz(1, 0) = s;
    Qz(1, 1) = -c;
    Qz(2, 2) = 1;
    multiplyMatrix3x3(M, Qz, M);
    M(1, 0) = 0;

    R = M;
    Matrix3x3 QxT, QyT, QzT, q;
    transpose(Qx, QxT);
    transpose(Qy, QyT);
    transpose(Qz, QzT);
    multiplyMatrix3x3(QzT, QyT, q);
    multiplyMatrix3x3(q, QxT, Q);
    return true;
}

Matrix3x3 rotationX(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix3x3 m;
    m(0, 0) = 1;
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

Matrix3x3 rotationY(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix3x3 m;
    m(0, 0) = c;
    m(0, 2) = s;
    m(1, 1) = 1;
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

Matrix3x3 rotationZ(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix3x3 m;
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    m(2, 2) = 1;
    return m;
}

void matrixToEulerAngles(const Matrix3x3& M, double& x, double& y, double& z) {
    matrixToEulerAngles(M, EulerOrder::ZYX, x, y, z);
}

void matrixToEulerAngles(const Matrix3x3& M, EulerOrder order, double& x, double& y, double& z) {
    constexpr double kHalfPi = std::numbers::pi / 2.0;
    auto m = [&M](int r, int c) { return M(r, c); };
    // For each order: t is the entry that fixes the middle angle; at +-1 (gimbal lock) the last
    // angle is 0 and the first takes the whole remaining rotation.
    switch (order) {
        case EulerOrder::XYZ: {
            const double t = m(0, 2);
            if (t >= 1.0) {
                y = kHalfPi;
                x = std::atan2(m(1, 0), m(1, 1));
                z = 0;
            } else if (t <= -1.0) {
                y = -kHalfPi;
                x = -std::atan2(m(1, 0), m(1, 1));
                z = 0;
            } else {
                y = std::asin(t);
                x = std::atan2(-m(1, 2), m(2, 2));
                z = std::atan2(-m(0, 1), m(0, 0));
            }
            break;
        }
        case EulerOrder::XZY: {
            const double t = m(0, 1);
            if (t >= 1.0) {
                z = -kHalfPi;
                x = std::atan2(-m(2, 0), m(2, 2));
                y = 0;
            } else if (t <= -1.0) {
                z = kHalfPi;
                x = std::atan2(m(2, 0), m(2, 2));
                y = 0;
            } else {
                z = std::asin(-t);
                x = std::atan2(m(2, 1), m(1, 1));
                y = std::atan2(m(0, 2), m(0, 0));
            }
            break;
        }
        case EulerOrder::YXZ: {
            const double t = m(1, 2);
            if (t >= 1.0) {
                x = -kHalfPi;
                y = std::atan2(-m(0, 1), m(0, 0));
                z = 0;
            } else if (t <= -1.0) {
                x = kHalfPi;
                y = -std::atan2(-m(0, 1), m(0, 0));
                z = 0;
            } else {
                x = std::asin(-t);
                y = std::atan2(m(0, 2), m(2, 2));
                z = std::atan2(m(1, 0), m(1, 1));
            }
            break;
        }
        case EulerOrder::YZX: {
            const double t = m(1, 0);
            if (t >= 1.0) {
                z = kHalfPi;
                y = std::atan2(m(2, 1), m(2, 2));
                x = 0;
            } else if (t <= -1.0) {
                z = -kHalfPi;
                y = -std::atan2(m(2, 1), m(2, 2));
                x = 0;
            } else {
                z = std::asin(t);
                y = std::atan2(-m(2, 0), m(0, 0));
                x = std::atan2(-m(1, 2), m(1, 1));
            }
            break;
        }
        case EulerOrder::ZXY: {
            const double t = m(2, 1);
            if (t >= 1.0) {
                x = kHalfPi;
                z = std::atan2(m(0, 2), m(0, 0));
                y = 0;
            } else if (t <= -1.0) {
                x = -kHalfPi;
                z = -std::atan2(m(0, 2), m(0, 0));
                y = 0;
            } else {
                x = std::asin(t);
                z = std::atan2(-m(0, 1), m(1, 1));
                y = std::atan2(-m(2, 0), m(2, 2));
            }
            break;
        }
        case EulerOrder::ZYX: {
            const double t = m(2, 0);
            if (t >= 1.0) {
                y = -kHalfPi;
                z = std::atan2(-m(1, 2), m(1, 1));
                x = 0;
            } else if (t <= -1.0) {
                y = kHalfPi;
                z = std::atan2(m(1, 2), m(1, 1));
                x = 0;
            } else {
                y = std::asin(-t);
                z = std::atan2(m(1, 0), m(0, 0));
                x = std::atan2(m(2, 1), m(2, 2));
            }
            break;
        }
    }
}

Matrix3x3 crossProductMatrix(const vector3<double>& v) {
    Matrix3x3 m;
    m(0, 1) = -v.z;
    m(0, 2) = v.y;
    m(1, 0) = v.z;
    m(1, 2) = -v.x;
    m(2, 0) = -v.y;
    m(2, 1) = v.x;
    return m;
}

double determinant3x3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool invert3x3(const double* a, double* out) {
    const double c0 = a[4] * a[8] - a[5] * a[7];
    const double c1 = a[5] * a[6] - a[3] * a[8];
    const double c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    if (det == 0.0) {
        return false;
    }
    const double k = 1.0 / det;
    double r[9];
    r[0] = c0 * k;
    r[1] = (a[2] * a[7] - a[1] * a[8]) * k;
    r[2] = (a[1] * a[5] - a[2] * a[4]) * k;
    r[3] = c1 * k;
    r[4] = (a[0] * a[8] - a[2] * a[6]) * k;
    r[5] = (a[2] * a[3] - a[0] * a[5]) * k;
    r[6] = c2 * k;
    r[7] = (a[1] * a[6] - a[0] * a[7]) * k;
    r[8] = (a[0] * a[4] - a[1] * a[3]) * k;
    std::copy(r, r + 9, out);
    return true;
}

bool invert(const Matrix3x3& M, Matrix3x3& out) {
    return invert3x3(M.m, out.m);
}
bool invert(const Matrix4x4& M, Matrix4x4& out) {
    return invert4x4(M.m, out.m);
}
bool invert(const Matrix4x4f& M, Matrix4x4f& out) {
    return invert4x4(M.m, out.m);
}

void transpose(const Matrix3x3& M, Matrix3x3& out) {
    Matrix3x3 t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            t(c, r) = M(r, c);
        }
    }
    out = t;
}

void transpose(const Matrix4x4& M, Matrix4x4& out) {
    transpose4(M, out);
}
void transpose(const Matrix4x4f& M, Matrix4x4f& out) {
    transpose4(M, out);
}

void multiplyMatrix3x3(const Matrix3x3& A, const Matrix3x3& B, Matrix3x3& out) {
    multiply3x3(A.m, B.m, out.m);
}

void multiplyMatrix4x4(const Matrix4x4& A, const Matrix4x4& B, Matrix4x4& out) {
    multiply4x4(A.m, B.m, out.m);
}

void multiplyMatrix4x4(const Matrix4x4f& A, const Matrix4x4f& B, Matrix4x4f& out) {
    multiply4x4(A.m, B.m, out.m);
}

Matrix4x4f identity4x4f() {
    Matrix4x4f m;
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

void premultiply(Matrix3x3& M, const Matrix3x3& T, bool transposedT) {
    Matrix3x3 Tt;
    if (transposedT) {
        transpose(T, Tt);
    }
    multiply3x3(transposedT ? Tt.m : T.m, M.m, M.m);
}

void postmultiply(Matrix3x3& M, const Matrix3x3& T, bool transposedT) {
    Matrix3x3 Tt;
    if (transposedT) {
        transpose(T, Tt);
    }
    multiply3x3(M.m, transposedT ? Tt.m : T.m, M.m);
}

void transformVector(const Matrix3x3& M, const vector3<double>& v, vector3<double>& out,
                     bool transposedM) {
    if (!transposedM) {
        out = M * v;  // a new value: v is read completely before out is written
        return;
    }
    const vector3<double> in = v;
    out = vector3<double>(M(0, 0) * in.x + M(1, 0) * in.y + M(2, 0) * in.z,
                          M(0, 1) * in.x + M(1, 1) * in.y + M(2, 1) * in.z,
                          M(0, 2) * in.x + M(1, 2) * in.y + M(2, 2) * in.z);
}

void planeMirror(Matrix3x3& M, bool mirrorX, bool mirrorY) {
    Matrix3x3 e = Matrix3x3::identity();
    e(0, 0) = mirrorX ? -1.0 : 1.0;
    e(1, 1) = mirrorY ? -1.0 : 1.0;
    premultiply(M, e);
}

void planeRotate(Matrix3x3& M, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix3x3 e = Matrix3x3::identity();
    e(0, 0) = c;
    e(0, 1) = s;
    e(1, 0) = -s;
    e(1, 1) = c;
    premultiply(M, e);
}

void planeScale(Matrix3x3& M, double sx, double sy) {
    Matrix3x3 e = Matrix3x3::identity();
    e(0, 0) = sx;
    e(1, 1) = sy;
    premultiply(M, e);
}

void planeTranslate(Matrix3x3& M, double tx, double ty) {
    Matrix3x3 e = Matrix3x3::identity();
    e(0, 2) = tx;
    e(1, 2) = ty;
    premultiply(M, e);
}

namespace {

// Element (r, c) of S - Delta for the three forms of Delta (none, full, one column).
struct Centred {
    const double* S;
    int sstep;
    const double* delta;
    int deltaStep;
    bool column;

    double operator()(int r, int c) const {
        const double v = S[static_cast<std::ptrdiff_t>(r) * sstep + c];
        if (delta == nullptr) {
            return v;
        }
        return v - delta[static_cast<std::ptrdiff_t>(r) * deltaStep + (column ? 0 : c)];
    }
};

// Fills the upper triangle of the size x size Gram matrix from rows of `vectors`, four output
// columns at a time, then mirrors it. rowOf(i, buffer) writes vector i (length len) into buffer.
template <class RowOf>
void gram(int size, int len, double* D, int dstep, double scale, RowOf rowOf) {
    std::vector<double> all(static_cast<std::size_t>(size) * len);
    for (int i = 0; i < size; ++i) {
        rowOf(i, all.data() + static_cast<std::size_t>(i) * len);
    }
    auto vec = [&](int i) { return all.data() + static_cast<std::size_t>(i) * len; };
    for (int i = 0; i < size; ++i) {
        const double* vi = vec(i);
        double* di = D + static_cast<std::ptrdiff_t>(i) * dstep;
        int j = i;
        for (; j + 4 <= size; j += 4) {
            const double *v0 = vec(j), *v1 = vec(j + 1), *v2 = vec(j + 2), *v3 = vec(j + 3);
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int k = 0; k < len; ++k) {
                const double a = vi[k];
                s0 += a * v0[k];
                s1 += a * v1[k];
                s2 += a * v2[k];
                s3 += a * v3[k];
            }
            di[j] = s0 * scale;
            di[j + 1] = s1 * scale;
            di[j + 2] = s2 * scale;
            di[j + 3] = s3 * scale;
        }
        for (; j < size; ++j) {
            const double* vj = vec(j);
            double s = 0;
            for (int k = 0; k < len; ++k) {
                s += vi[k] * vj[k];
            }
            di[j] = s * scale;
        }
    }
    for (int i = 1; i < size; ++i) {
        for (int j = 0; j < i; ++j) {
            D[static_cast<std::ptrdiff_t>(i) * dstep + j] =
                D[static_cast<std::ptrdiff_t>(j) * dstep + i];
        }
    }
}

}  // namespace

void transposedProduct(const double* S, int sstep, double* D, int dstep, const double* delta,
                       int deltaStep, double scale, int width, int height, int deltaWidth) {
    if (S == nullptr || D == nullptr || width <= 0 || height < 0) {
        return;
    }
    const Centred e{S, sstep, delta, deltaStep, delta != nullptr && deltaWidth < width};
    // Columns of S - Delta, each gathered once into contiguous storage.
    gram(width, height, D, dstep, scale, [&](int i, double* out) {
        for (int r = 0; r < height; ++r) {
            out[r] = e(r, i);
        }
    });
}

void productTransposed(const double* S, int sstep, double* D, int dstep, const double* delta,
                       int deltaStep, double scale, int width, int height, int deltaWidth) {
    if (S == nullptr || D == nullptr || height <= 0 || width < 0) {
        return;
    }
    const Centred e{S, sstep, delta, deltaStep, delta != nullptr && deltaWidth < width};
    gram(height, width, D, dstep, scale, [&](int i, double* out) {
        for (int c = 0; c < width; ++c) {
            out[c] = e(i, c);
        }
    });
}

bool polynomialFit(const double* x, const double* y, const double* sigma, int n,
                   double* coefficients, int degree) {
    if (x == nullptr || y == nullptr || coefficients == nullptr || degree < 0 || n < degree + 1) {
        return false;
    }
    const int cols = degree + 1;
    std::vector<double> V(static_cast<std::size_t>(n) * cols);
    std::vector<double> b(cols, 0.0);
    for (int j = 0; j < n; ++j) {
        const double wj = sigma != nullptr ? 1.0 / (sigma[j] + kSigmaOffset) : 1.0;
        double power = 1.0;
        double* row = V.data() + static_cast<std::size_t>(j) * cols;
        for (int k = 0; k < cols; ++k) {
            row[k] = wj * power;
            power *= x[j];
        }
        for (int k = 0; k < cols; ++k) {
            b[k] += row[k] * wj * y[j];
        }
    }
    std::vector<double> N(static_cast<std::size_t>(cols) * cols);
    transposedProduct(V.data(), cols, N.data(), cols, nullptr, 0, 1.0, cols, n, 0);
    std::vector<double> w(cols), work(2 * cols), uT(N.size()), vT(N.size());
    svd(N.data(), cols, cols, cols, w.data(), uT.data(), cols, vT.data(), cols, work.data());
    double sum = 0.0;
    for (double v : w) {
        sum += v;
    }
    if (!(w[cols - 1] > kFitConditionLimit * sum)) {
        return false;
    }
    svdBackSubstitute(cols, cols, w.data(), uT.data(), cols, vT.data(), cols, b.data(), 1, 1,
                      coefficients, 1, work.data());
    return true;
}

}  // namespace orb
