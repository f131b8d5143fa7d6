#pragma once

// Synthetic ground truth for the tests of the two-view code: random rotations, camera pairs and
// points with known bearing vectors and pixel projections. Header-only, used by tests alone.

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "numeric/projection_matrix.h"
#include "numeric/rotation.h"

#include <cmath>
#include <random>
#include <vector>

namespace orb {

namespace synthetic {

// Uniform value in [lo, hi).
inline double uniform(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// A point of uniform coordinates in [x0, x1) x [y0, y1) x [z0, z1), drawn z first, then y, then
// x: the order GCC evaluated the three draws in when they were a constructor's arguments, whose
// order C++ leaves open (clang draws x first), so every compiler makes the scenes the tests were
// tuned on.
inline vector3<double> uniformPoint(std::mt19937& rng, double x0, double x1, double y0, double y1,
                                    double z0, double z1) {
    const double z = uniform(rng, z0, z1);
    const double y = uniform(rng, y0, y1);
    const double x = uniform(rng, x0, x1);
    return {x, y, z};
}

// A rotation about a random axis by an angle up to maxAngle radians.
inline Matrix3x3 randomRotation(std::mt19937& rng, double maxAngle) {
    vector3<double> axis = uniformPoint(rng, -1, 1, -1, 1, -1, 1);
    axis = axis / axis.norm();
    Matrix3x3 R;
    rodriguesToMatrix(axis * uniform(rng, 0.05, maxAngle), R);
    return R;
}

inline Matrix3x3 intrinsics(double f, double cx, double cy) {
    Matrix3x3 K;
    K.m[0] = f;
    K.m[2] = cx;
    K.m[4] = f;
    K.m[5] = cy;
    K.m[8] = 1;
    return K;
}

// Camera 1 is [I | 0], camera 2 is [R | t] with |t| = 1 (t = −R·C).
struct TwoViewScene {
    Matrix3x3 R;
    vector3<double> t, C;
    std::vector<vector3<double>> points;  // world = first camera frame
    std::vector<vector3<double>> first;   // bearing vectors (unit length)
    std::vector<vector3<double>> second;
};

inline TwoViewScene makeScene(std::mt19937& rng, int n, double maxAngle = 0.4) {
    TwoViewScene s;
    s.R = randomRotation(rng, maxAngle);
    s.C = uniformPoint(rng, -1, 1, -0.3, 0.3, -0.3, 0.3);
    s.C = s.C / s.C.norm();
    s.t = -(s.R * s.C);
    while (static_cast<int>(s.points.size()) < n) {
        const vector3<double> X = uniformPoint(rng, -2, 2, -2, 2, 3, 8);
        const vector3<double> Xc = s.R * X + s.t;
        if (Xc.z < 1.0) {
            continue;
        }
        s.points.push_back(X);
        s.first.push_back(X / X.norm());
        s.second.push_back(Xc / Xc.norm());
    }
    return s;
}

// [t]×·R.
inline Matrix3x3 essential(const Matrix3x3& R, const vector3<double>& t) {
    Matrix3x3 tx;
    tx.m[1] = -t.z;
    tx.m[2] = t.y;
    tx.m[3] = t.z;
    tx.m[5] = -t.x;
    tx.m[6] = -t.y;
    tx.m[7] = t.x;
    return tx * R;
}

// Largest |a − s·b| over the entries, for the best scale s (a and b compared after normalising
// both to unit Frobenius norm, sign included).
inline double distanceUpToScale(const double* a, const double* b, int count) {
    double na = 0, nb = 0, dot = 0;
    for (int i = 0; i < count; ++i) {
        na += a[i] * a[i];
        nb += b[i] * b[i];
        dot += a[i] * b[i];
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    const double sign = dot < 0 ? -1.0 : 1.0;
    double worst = 0;
    for (int i = 0; i < count; ++i) {
        worst = std::fmax(worst, std::fabs(a[i] / na - sign * b[i] / nb));
    }
    return worst;
}

// Projects the world point X through P to pixel coordinates.
inline vector2<double> project(const double* P, const vector3<double>& X) {
    const double q0 = P[0] * X.x + P[1] * X.y + P[2] * X.z + P[3];
    const double q1 = P[4] * X.x + P[5] * X.y + P[6] * X.z + P[7];
    const double q2 = P[8] * X.x + P[9] * X.y + P[10] * X.z + P[11];
    return {q0 / q2, q1 / q2};
}

// Angle in radians of the rotation A·Bᵀ, from ‖A − B‖ = 2·√2·sin(θ/2), which stays accurate for
// small angles where the trace formula loses half the digits.
inline double rotationDistance(const Matrix3x3& A, const Matrix3x3& B) {
    double sum = 0;
    for (int i = 0; i < 9; ++i) {
        sum += (A.m[i] - B.m[i]) * (A.m[i] - B.m[i]);
    }
    const double s = std::fmin(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
    return 2.0 * std::asin(s);
}

}  // namespace synthetic

}  // namespace orb
