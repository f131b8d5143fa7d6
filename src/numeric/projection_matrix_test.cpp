/*
 * Builds random cameras from known K, R and C, composes them into 3x4 matrices and checks that
 * projection, decomposition and normalization give the known parts back. Scaling the matrix by
 * positive and negative factors shows where the factor ends up. Seeds are fixed per test, and a
 * hand-written singular matrix covers the case with no inverse.
 */
#include "numeric/projection_matrix.h"

#include <gtest/gtest.h>

#include <random>

#include "numeric/rotation.h"

namespace orb {
namespace projection_matrix_test {

struct Camera {
    Matrix3x3 K, R;
    vector3<double> C;
};

Camera randomCamera(std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-1, 1);
    Camera cam;
    // The diagonal stays positive (800 to 1200, and 1 at the end), which makes the split into K
    // and R unique, so results can be compared entry by entry.
    cam.K(0, 0) = 1000 + 200 * d(rng);
    cam.K(0, 1) = 3 * d(rng);
    cam.K(0, 2) = 640 + 50 * d(rng);
    cam.K(1, 1) = 1000 + 200 * d(rng);
    cam.K(1, 2) = 480 + 50 * d(rng);
    cam.K(2, 2) = 1;
    rodriguesToMatrix({2 * d(rng), 2 * d(rng), 2 * d(rng)}, cam.R);
    cam.C = vector3<double>(10 * d(rng), 10 * d(rng), 10 * d(rng));
    return cam;
}

// The bound is absolute near 0 and relative for large entries: with tol 1e-10, an entry of 1000
// may differ by about 1e-7.
void expectNear(const Matrix3x3& a, const Matrix3x3& b, double tol) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tol * (1 + std::fabs(b.m[i]))) << i;
    }
}

TEST(ComposeProjection, ProjectsWorldPointsThroughKRAndTheCentre) {
    std::mt19937 rng(1);
    const Camera cam = randomCamera(rng);
    double P[12];
    composeProjection(P, cam.K, cam.R, cam.C);
    const vector3<double> X(1.5, -2, 7);
    // Worked out from X - C, without the translation column, so it checks t = -R * C as well as
    // the row-major layout. The values are compared before the perspective division, so the scale
    // counts too.
    const vector3<double> expect = cam.K * (cam.R * (X - cam.C));
    for (int r = 0; r < 3; ++r) {
        const double q = P[4 * r] * X.x + P[4 * r + 1] * X.y + P[4 * r + 2] * X.z + P[4 * r + 3];
        EXPECT_NEAR(q, expect[r], 1e-9 * (1 + std::fabs(expect[r])));
    }
}

TEST(DecomposeProjection, RoundTripsComposeAndKeepsScaleFactorsInK) {
    std::mt19937 rng(2);
    for (int i = 0; i < 30; ++i) {
        const Camera cam = randomCamera(rng);
        double P[12];
        composeProjection(P, cam.K, cam.R, cam.C);
        for (double factor : {1.0, 2.0, -1.0, -0.5}) {
            SCOPED_TRACE(factor);
            double Ps[12];
            for (int k = 0; k < 12; ++k) {
                Ps[k] = factor * P[k];
            }
            Matrix3x3 K, R;
            vector3<double> C;
            ASSERT_TRUE(decomposeProjection(Ps, K, R, C));
            // The whole factor, sign included, must land in K while R stays a rotation. For -1 the
            // decomposition first reaches a positive K with -R, then negates both.
            Matrix3x3 scaledK = cam.K;
            for (double& v : scaledK.m) {
                v *= factor;
            }
            expectNear(K, scaledK, 1e-10);
            expectNear(R, cam.R, 1e-10);
            EXPECT_NEAR((C - cam.C).norm(), 0, 1e-9);

            vector3<double> centre;
            projectionCentre(Ps, centre);
            // Exact, since both functions compute the centre from the same matrix by the same
            // helper. The factor itself cancels between the inverse and the last column.
            EXPECT_EQ(centre, C);
        }
    }
}

TEST(NormalizeProjection, RemovesPositiveAndNegativeFactors) {
    std::mt19937 rng(3);
    const Camera cam = randomCamera(rng);
    double P[12];
    composeProjection(P, cam.K, cam.R, cam.C);
    for (double factor : {2.0, -1.0, -3.5}) {
        double Ps[12];
        for (int k = 0; k < 12; ++k) {
            Ps[k] = factor * P[k];
        }
        // K(2,2) of the camera is 1, so dividing by the decomposed K(2,2), which equals the
        // factor, restores P itself and not just a multiple.
        normalizeProjection(Ps);
        for (int k = 0; k < 12; ++k) {
            EXPECT_NEAR(Ps[k], P[k], 1e-9 * (1 + std::fabs(P[k]))) << k;
        }
    }
}

TEST(DecomposeProjection, SingularLeftBlockGivesTheOriginAsCentre) {
    // The second row of the left block, 2 4 6, is twice the first, so the block has no inverse.
    const double P[12] = {1, 2, 3, 4, 2, 4, 6, 5, 0, 1, 1, 6};
    Matrix3x3 K, R;
    // Starts at 9 so that the zeros must have been written by the call.
    vector3<double> C(9, 9, 9);
    EXPECT_TRUE(decomposeProjection(P, K, R, C));
    EXPECT_EQ(C, vector3<double>(0, 0, 0));
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(std::isfinite(K.m[i]));
        EXPECT_TRUE(std::isfinite(R.m[i]));
    }
    vector3<double> centre(9, 9, 9);
    projectionCentre(P, centre);
    EXPECT_EQ(centre, vector3<double>(0, 0, 0));
}

}  // namespace projection_matrix_test

}  // namespace orb
