/*
 * Recovers a camera pose from a minimal number of correspondences. For three world points with
 * viewing rays, solveP3P finds the depths along the rays from a quartic, which gives the points in
 * the camera frame, and absoluteOrientationThreePoints aligns the two triangles. solvePoseMinimal
 * is separate and finds only a rotation, from two pairs of directions. No state is kept between
 * calls.
 */
#include "numeric/resection.h"

#include <cmath>

#include "numeric/linear_algebra.h"
#include "numeric/polynomial_roots.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Squared distance below which two world points of a P3P sample count as coincident.
constexpr double kP3PMinSquaredDistance = 1e-8;
// Cosine above which two rays of a P3P sample count as parallel.
constexpr double kP3PMaxCosine = 0.99999999;
// Length below which solvePoseMinimal treats a frame vector as zero.
constexpr double kMinimalPoseMinLength = 1e-20;

// Returning zero for a tiny vector makes a degenerate axis drop out of the sum in solvePoseMinimal
// instead of filling R with NaN.
vector3<double> normalizeOrZero(const vector3<double>& v) {
    const double length = v.norm();
    return length < kMinimalPoseMinLength ? vector3<double>() : v / length;
}

}  // namespace

// Finds the R and C that best satisfy Y = R·(X - C) in the least-squares sense. Centring both
// triangles removes C, the SVD of their covariance H gives R = V·Uᵀ, and C then follows from the
// means.
bool absoluteOrientationThreePoints(const vector3<double>* X, const vector3<double>* Y,
                                    Matrix3x3& R, vector3<double>& C) {
    const vector3<double> xMean = (X[0] + X[1] + X[2]) / 3.0;
    const vector3<double> yMean = (Y[0] + Y[1] + Y[2]) / 3.0;
    double H[9] = {};
    for (int i = 0; i < 3; ++i) {
        const vector3<double> dx = X[i] - xMean;
        const vector3<double> dy = Y[i] - yMean;
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                H[3 * j + k] += dx[j] * dy[k];
            }
        }
    }
    double w[3], uT[9], vT[9], work[6];
    svd(H, 3, 3, 3, w, uT, 3, vT, 3, work);
    // Three centred points span at most a plane, so the smallest singular value of H is zero up to
    // rounding and the sign of its axis is arbitrary. Flipping it therefore costs no accuracy of
    // fit. The last row is the right one only if svd sorts the singular values in descending
    // order.
    if (!(determinant3x3(uT) * determinant3x3(vT) > 0)) {
        // A reflection: flip the axis of the smallest singular value to get the nearest rotation.
        uT[6] = -uT[6];
        uT[7] = -uT[7];
        uT[8] = -uT[8];
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            R(i, j) = vT[i] * uT[j] + vT[3 + i] * uT[3 + j] + vT[6 + i] * uT[6 + j];
        }
    }
    // C = x̄ - R^T ȳ
    for (int i = 0; i < 3; ++i) {
        C[i] = xMean[i] - (R(0, i) * yMean.x + R(1, i) * yMean.y + R(2, i) * yMean.z);
    }
    return true;
}

// Writes one 3x4 pose [R | -R·C] per accepted root, packed from the start of poses, and returns
// their number. The caller must provide room for four. Three points cannot tell the candidates
// apart, so choosing one takes further data.
int solveP3P(double* poses, const vector3<double>* X, const vector3<double>* b) {
    const double D12 = (X[0] - X[1]).norm2();
    const double D23 = (X[1] - X[2]).norm2();
    const double D13 = (X[0] - X[2]).norm2();
    if (D12 < kP3PMinSquaredDistance || D23 < kP3PMinSquaredDistance ||
        D13 < kP3PMinSquaredDistance) {
        return 0;
    }
    const vector3<double> u[3] = {b[0] / b[0].norm(), b[1] / b[1].norm(), b[2] / b[2].norm()};
    const double c12 = u[0].dot(u[1]);
    const double c13 = u[0].dot(u[2]);
    const double c23 = u[1].dot(u[2]);
    if (c12 > kP3PMaxCosine || c13 > kP3PMaxCosine || c23 > kP3PMaxCosine) {
        return 0;
    }

    // Quartic in x = s2 / s1 (s_i the depths along the unit rays).
    const double K1 = D23 / D13;
    const double K2 = D23 / D12;
    const double L = K1 * K2;
    const double N = L - K1 - K2;
    const double Q = K1 + L - K2;
    double coefficients[5];
    coefficients[4] = N * N - 4 * K1 * K2 * c23 * c23;
    coefficients[3] =
        4 * N * K2 * (1 - K1) * c12 + 4 * K1 * c23 * ((L + K2 - K1) * c13 + 2 * K2 * c12 * c23);
    const double t = 2 * K2 * (1 - K1) * c12;
    coefficients[2] = 2 * Q * N + t * t +
                      4 * K1 *
                          (c23 * c23 * (K1 - K2) + (1 - K2) * K1 * c13 * c13 -
                           2 * (1 + K1) * K2 * c12 * c13 * c23);
    coefficients[1] = 4 * Q * K2 * (1 - K1) * c12 +
                      4 * K1 * ((L - K1 + K2) * c13 * c23 + 2 * K1 * K2 * c12 * c13 * c13);
    coefficients[0] = Q * Q - 4 * K1 * K1 * K2 * c13 * c13;

    double roots[4];
    const int rootCount = solvePolynomialRoots(coefficients, 5, roots);
    if (rootCount <= 0) {
        return 0;
    }
    int poseCount = 0;
    for (int i = 0; i < rootCount && i < 4; ++i) {
        const double x = roots[i];
        // A depth ratio that is not positive would put one of the first two points behind the
        // camera; the negated test drops NaN as well.
        if (!(x > 0)) {
            continue;
        }
        // Law of cosines for the triangle of camera, X[0] and X[1]. With x = 2, c12 = 0.5 and D12
        // = 3 the divisor is 4 - 2 + 1 = 3, so s1 = 1 and the second depth is 2.
        const double s1 = std::sqrt(D12 / (x * x - 2 * x * c12 + 1));
        // A and B are the constant terms of two quadratics in s3 / s1. Cancelling them against
        // each other leaves a linear equation for that ratio, whose divisor is the difference
        // tested next.
        const double A = x * x - K1;
        const double B = x * x * (1 - K2) + 2 * x * K2 * c12 - K2;
        if (A == (1 - K1) * B) {
            continue;
        }
        const double s3 =
            s1 * (-2 * x * c23 * A - 2 * (K1 * c13 - x * c23) * B) / ((1 - K1) * B - A);
        const vector3<double> Y[3] = {u[0] * s1, u[1] * (x * s1), u[2] * s3};
        Matrix3x3 R;
        vector3<double> C;
        absoluteOrientationThreePoints(X, Y, R, C);
        const vector3<double> RC = R * C;
        double* pose = poses + poseCount * kPoseSize;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                pose[4 * r + c] = R(r, c);
            }
            pose[4 * r + 3] = -RC[r];
        }
        ++poseCount;
    }
    return poseCount;
}

// Builds a frame from the normal, the sum and their cross product for each pair, and R carries A's
// frame onto B's. For unit vectors the sum is the bisector, so a mismatch in angle is shared
// equally: 90° against 92° leaves each direction 1° off.
bool solvePoseMinimal(Matrix3x3& R, const vector3<double>* A, const vector3<double>* B) {
    const vector3<double> na = normalizeOrZero(A[0].cross(A[1]));
    const vector3<double> ma = normalizeOrZero(A[0] + A[1]);
    const vector3<double> oa = na.cross(ma);
    const vector3<double> nb = normalizeOrZero(B[0].cross(B[1]));
    const vector3<double> mb = normalizeOrZero(B[0] + B[1]);
    const vector3<double> ob = nb.cross(mb);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            R(i, j) = nb[i] * na[j] + mb[i] * ma[j] + ob[i] * oa[j];
        }
    }
    return true;
}

}  // namespace orb
