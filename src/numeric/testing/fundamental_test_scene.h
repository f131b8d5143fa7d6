#pragma once

// Synthetic two-view correspondences for the tests of the fundamental-matrix estimators: two
// calibrated cameras looking at random points, pixel noise bounded by a given amplitude, and a
// share of pairs replaced by outliers that lie far from their epipolar lines. Header-only, used
// by tests alone.

#include "numeric/epipolar.h"
#include "numeric/testing/synthetic_two_view.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace orb {

namespace fundamental_scene {

// Outliers lie at least this far (pixels) from the epipolar line of their partner, in both
// images, so that any sensible threshold separates them from the inliers.
constexpr double kOutlierMinDistance = 20.0;

struct Pairs {
    double P1[12], P2[12], F[9];
    double K1[9], K2[9], R[9], t[3];
    std::vector<double> points1, points2;  // n (x, y) each
    std::vector<unsigned char> inlier;     // ground truth: 1 for a true correspondence
    std::size_t size() const { return inlier.size(); }
};

// Distances (pixels) of each point from the epipolar line of its partner: d1 in the first
// image, d2 in the second.
inline void epipolarDistances(const double* F, const double* p1, const double* p2, double& d1,
                              double& d2) {
    const double a = F[0] * p1[0] + F[1] * p1[1] + F[2];
    const double b = F[3] * p1[0] + F[4] * p1[1] + F[5];
    const double c = F[6] * p1[0] + F[7] * p1[1] + F[8];
    d2 = std::fabs(a * p2[0] + b * p2[1] + c) / std::hypot(a, b);
    const double a1 = F[0] * p2[0] + F[3] * p2[1] + F[6];
    const double b1 = F[1] * p2[0] + F[4] * p2[1] + F[7];
    const double c1 = F[2] * p2[0] + F[5] * p2[1] + F[8];
    d1 = std::fabs(a1 * p1[0] + b1 * p1[1] + c1) / std::hypot(a1, b1);
}

// The larger of the two distances of epipolarDistances.
inline double epipolarDistance(const double* F, const double* p1, const double* p2) {
    double d1, d2;
    epipolarDistances(F, p1, p2, d1, d2);
    return std::fmax(d1, d2);
}

// Frobenius norm of a 3x3 matrix.
inline double frobenius(const double* F) {
    double s = 0;
    for (int k = 0; k < 9; ++k) {
        s += F[k] * F[k];
    }
    return std::sqrt(s);
}

// Determinant of a 3x3 row-major matrix.
inline double det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// n pairs; noise: each coordinate moved uniformly within ±noise pixels; outlierShare: fraction
// of pairs whose second point is replaced by a random pixel far from its epipolar line.
inline Pairs makePairs(unsigned seed, int n, double noise, double outlierShare) {
    std::mt19937 rng(seed);
    Pairs s;
    const Matrix3x3 K1 = synthetic::intrinsics(800, 320, 240);
    const Matrix3x3 K2 = synthetic::intrinsics(900, 300, 260);
    const Matrix3x3 R = synthetic::randomRotation(rng, 0.3);
    vector3<double> C = synthetic::uniformPoint(rng, 0.5, 1, -0.3, 0.3, -0.2, 0.2);
    composeProjection(s.P1, K1, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(s.P2, K2, R, C);
    fundamentalFromProjections(s.F, s.P1, s.P2);
    const vector3<double> t = -(R * C);
    for (int k = 0; k < 9; ++k) {
        s.K1[k] = K1.m[k];
        s.K2[k] = K2.m[k];
        s.R[k] = R.m[k];
    }
    s.t[0] = t.x;
    s.t[1] = t.y;
    s.t[2] = t.z;
    const int outliers = static_cast<int>(std::lround(outlierShare * n));
    while (static_cast<int>(s.inlier.size()) < n) {
        const vector3<double> X = synthetic::uniformPoint(rng, -2, 2, -1.5, 1.5, 4, 9);
        const vector3<double> Xc = R * (X - C);
        if (Xc.z < 1) {
            continue;
        }
        auto a = synthetic::project(s.P1, X);
        auto b = synthetic::project(s.P2, X);
        a.x += synthetic::uniform(rng, -noise, noise);
        a.y += synthetic::uniform(rng, -noise, noise);
        b.x += synthetic::uniform(rng, -noise, noise);
        b.y += synthetic::uniform(rng, -noise, noise);
        const bool outlier = static_cast<int>(s.inlier.size()) < outliers;
        if (outlier) {
            const double p1[2] = {a.x, a.y};
            double p2[2], d1 = 0, d2 = 0;
            do {
                p2[0] = synthetic::uniform(rng, 0, 640);
                p2[1] = synthetic::uniform(rng, 0, 480);
                epipolarDistances(s.F, p1, p2, d1, d2);
            } while (!(std::fmin(d1, d2) > kOutlierMinDistance));
            b.x = p2[0];
            b.y = p2[1];
        }
        s.points1.insert(s.points1.end(), {a.x, a.y});
        s.points2.insert(s.points2.end(), {b.x, b.y});
        s.inlier.push_back(outlier ? 0 : 1);
    }
    // Spread the outliers among the inliers.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    Pairs shuffled = s;
    for (int i = 0; i < n; ++i) {
        const int j = order[i];
        shuffled.points1[2 * i] = s.points1[2 * j];
        shuffled.points1[2 * i + 1] = s.points1[2 * j + 1];
        shuffled.points2[2 * i] = s.points2[2 * j];
        shuffled.points2[2 * i + 1] = s.points2[2 * j + 1];
        shuffled.inlier[i] = s.inlier[j];
    }
    return shuffled;
}

}  // namespace fundamental_scene

}  // namespace orb
