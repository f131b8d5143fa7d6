#pragma once

// Synthetic three-view ground truth for the tests of the trifocal code: three calibrated cameras
// around the origin looking down +z, points in front of all of them, and their pixel images.
// Header-only, used by tests alone.

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "numeric/projection_matrix.h"
#include "numeric/testing/synthetic_two_view.h"

#include <random>
#include <vector>

namespace orb {

namespace synthetic {

struct ThreeViewScene {
    Matrix3x3 K[3];
    Matrix3x3 R[3];
    vector3<double> C[3];  // camera centres; the first is the origin with R = I
    double P[3][12];       // K·[R | −R·C]
    std::vector<vector3<double>> points;
    std::vector<double> x[3];  // n (x, y) pixel pairs per view
};

// A point seen by every camera of the scene, n of them; noise is the standard deviation in
// pixels of Gaussian noise added to every coordinate.
inline ThreeViewScene makeThreeViewScene(std::mt19937& rng, int n, double noise = 0.0) {
    ThreeViewScene s;
    s.K[0] = intrinsics(800, 320, 240);
    s.K[1] = intrinsics(900, 330, 250);
    s.K[2] = intrinsics(700, 310, 230);
    s.R[0] = Matrix3x3::identity();
    s.R[1] = randomRotation(rng, 0.3);
    s.R[2] = randomRotation(rng, 0.3);
    s.C[0] = vector3<double>(0, 0, 0);
    s.C[1] = uniformPoint(rng, 0.6, 1.2, -0.3, 0.3, -0.2, 0.2);
    s.C[2] = uniformPoint(rng, -1.2, -0.6, 0.2, 0.6, -0.2, 0.2);
    for (int v = 0; v < 3; ++v) {
        composeProjection(s.P[v], s.K[v], s.R[v], s.C[v]);
    }
    std::normal_distribution<double> jitter(0.0, 1.0);
    while (static_cast<int>(s.points.size()) < n) {
        const vector3<double> X = uniformPoint(rng, -2, 2, -1.5, 1.5, 5, 9);
        bool visible = true;
        for (int v = 1; v < 3; ++v) {
            visible = visible && (s.R[v] * (X - s.C[v])).z > 2.0;
        }
        if (!visible) {
            continue;
        }
        s.points.push_back(X);
        for (int v = 0; v < 3; ++v) {
            const auto p = project(s.P[v], X);
            s.x[v].push_back(p.x + (noise > 0 ? noise * jitter(rng) : 0.0));
            s.x[v].push_back(p.y + (noise > 0 ? noise * jitter(rng) : 0.0));
        }
    }
    return s;
}

// Squared pixel distance between the image of the homogeneous point X under P and (x, y).
inline double squaredReprojectionError(const double* P, const double* X, const double* x) {
    const double s = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
    const double u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3]) / s - x[0];
    const double w = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3]) / s - x[1];
    return u * u + w * w;
}

}  // namespace synthetic

}  // namespace orb
