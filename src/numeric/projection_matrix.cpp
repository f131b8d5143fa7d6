#include "numeric/projection_matrix.h"

#include "numeric/rotation.h"

namespace orb {

namespace {

Matrix3x3 leftBlock(const double* P) {
    Matrix3x3 M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            M(r, c) = P[4 * r + c];
        }
    }
    return M;
}

// C = -M^-1 * p4, with the zero inverse (so C = 0) for a singular block.
vector3<double> centreOf(const double* P, const Matrix3x3& M) {
    Matrix3x3 inv;
    if (!invert(M, inv)) {
        return vector3<double>(0, 0, 0);
    }
    const vector3<double> p4(P[3], P[7], P[11]);
    return -(inv * p4);
}

}  // namespace

void composeProjection(double* P, const Matrix3x3& K, const Matrix3x3& R,
                       const vector3<double>& C) {
    const vector3<double> t = -(R * C);
    double Rt[12];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Rt[4 * r + c] = R(r, c);
        }
        Rt[4 * r + 3] = t[r];
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            P[4 * r + c] = K(r, 0) * Rt[c] + K(r, 1) * Rt[4 + c] + K(r, 2) * Rt[8 + c];
        }
    }
}

bool decomposeProjection(const double* P, Matrix3x3& K, Matrix3x3& R, vector3<double>& C) {
    const Matrix3x3 M = leftBlock(P);
    Matrix3x3 k, rot;
    rqDecomposition(M, k, rot);
    C = centreOf(P, M);
    // Positive diagonal of K, one column at a time; each step keeps K * R = M.
    if (k(0, 0) < 0) {
        k(0, 0) = -k(0, 0);
        for (int c = 0; c < 3; ++c) {
            rot(0, c) = -rot(0, c);
        }
    }
    if (k(1, 1) < 0) {
        k(0, 1) = -k(0, 1);
        k(1, 1) = -k(1, 1);
        for (int c = 0; c < 3; ++c) {
            rot(1, c) = -rot(1, c);
        }
    }
    if (k(2, 2) < 0) {
        k(0, 2) = -k(0, 2);
        k(1, 2) = -k(1, 2);
        k(2, 2) = -k(2, 2);
        for (int c = 0; c < 3; ++c) {
            rot(2, c) = -rot(2, c);
        }
    }
    // A negative factor on P would leave R improper: move the sign into K instead.
    if (determinant3x3(rot.m) < 0) {
        for (int i = 0; i < 9; ++i) {
            rot.m[i] = -rot.m[i];
            k.m[i] = -k.m[i];
        }
    }
    K = k;
    R = rot;
    return true;
}

void normalizeProjection(double* P) {
    Matrix3x3 K, R;
    vector3<double> C;
    decomposeProjection(P, K, R, C);
    if (K(2, 2) != 0.0) {
        const double f = K(2, 2);
        for (double& v : K.m) {
            v /= f;
        }
    }
    composeProjection(P, K, R, C);
}

void projectionCentre(const double* P, vector3<double>& C) {
    C = centreOf(P, leftBlock(P));
}

}  // namespace orb
