/*
 * Checks the triangulation functions on noise-free projections, where the known point must come
 * back, and the conditioning measure on hand-picked camera pairs. The fixed cameras kP1 and kP2
 * serve cases that can be worked out by hand, while seeded generators make the random cases
 * repeatable. Results are mostly compared through expectProportional, since a homogeneous point is
 * defined only up to scale and the sign of a singular vector is arbitrary.
 */
#include "numeric/triangulation.h"

#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace triangulation_test {

// [I | 0] and [I | (−1, 0, 0)]: the point (0, 0, 1) is seen at (0, 0) and (−1, 0).
const double kP1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
const double kP2[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};

void expectProportional(const double* want, const double* got, double tol) {
    EXPECT_LT(synthetic::distanceUpToScale(want, got, 4), tol)
        << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
}

TEST(Triangulation, TwoViewsOfTheUnitPoint) {
    const double x1[2] = {0, 0}, x2[2] = {-1, 0};
    const double want[4] = {0, 0, 1, 1};
    double X[4];
    ASSERT_TRUE(triangulateTwoViews(X, kP1, kP2, x1, x2));
    expectProportional(want, X, 1e-12);
    // The comparison above ignores length, so the unit norm of the DLT result needs its own check.
    EXPECT_NEAR(1.0, std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2] + X[3] * X[3]), 1e-12);

    const double cameras[24] = {1, 0, 0, 0,  0, 1, 0, 0, 0, 0, 1, 0,
                                1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
    const double homogeneous[6] = {0, 0, 1, -1, 0, 1};
    ASSERT_TRUE(triangulateMultiView(X, cameras, homogeneous, 2));
    expectProportional(want, X, 1e-12);
    const double plain[4] = {0, 0, -1, 0};
    ASSERT_TRUE(triangulateMultiViewInhomogeneous(X, cameras, plain, 2));
    expectProportional(want, X, 1e-12);

    ASSERT_TRUE(triangulateTwoViewsInverseDepth(X, kP1, kP2, x1, x2));
    // The inverse-depth form fixes the scale through its third coordinate, so the entries can be
    // compared directly, without normalising.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(want[i], X[i], 1e-12);
    }
}

TEST(Triangulation, InverseDepthOfASingularSystemIsTheZeroSolution) {
    const double x[2] = {0, 0};
    // The nines differ from every expected value, so an entry left unwritten would fail the test.
    double X[4] = {9, 9, 9, 9};
    // Using one camera twice gives the rows (−1, 0, 0, 0) and (0, −1, 0, 0) two times over. The
    // normal matrix is then diag(2, 2, 0), whose determinant is exactly zero, which is why the
    // checks below can ask for exact equality.
    triangulateTwoViewsInverseDepth(X, kP1, kP1, x, x);
    EXPECT_EQ(0.0, X[0]);
    EXPECT_EQ(0.0, X[1]);
    EXPECT_EQ(1.0, X[2]);
    EXPECT_EQ(0.0, X[3]);
}

TEST(Triangulation, HomogeneousPointsIgnoreTheirScale) {
    std::mt19937 rng(3);
    const auto scene = synthetic::makeScene(rng, 5);
    double P2[12];
    // Identity intrinsics make the projections match the scene's bearing vectors, which are
    // directions in each camera's own frame.
    composeProjection(P2, Matrix3x3::identity(), scene.R, scene.C);
    // X must stay a reference into scene.points: its address gives the index of the matching
    // bearing vectors below, which a copy would break.
    for (const auto& X : scene.points) {
        const auto a = synthetic::project(kP1, X);
        const auto b = synthetic::project(P2, X);
        const double x1[3] = {a.x, a.y, 1}, x2[3] = {b.x, b.y, 1};
        // The two views get different factors, one of them negative. With exact projections this
        // changes the length and sign of the rows but not their common null vector.
        const double y1[3] = {2 * a.x, 2 * a.y, 2}, y2[3] = {-3 * b.x, -3 * b.y, -3};
        double U[4], V[4];
        triangulateTwoViewsHomogeneous(U, kP1, P2, x1, x2);
        triangulateTwoViewsHomogeneous(V, kP1, P2, y1, y2);
        expectProportional(U, V, 1e-10);
        // Bearing vectors of any length give the same point.
        triangulateTwoBearings(V, kP1, P2, scene.first[&X - &scene.points[0]],
                               scene.second[&X - &scene.points[0]]);
        expectProportional(U, V, 1e-10);
    }
}

TEST(Triangulation, EveryMethodRecoversRandomPointsFromGeneralCameras) {
    std::mt19937 rng(21);
    const Matrix3x3 K = synthetic::intrinsics(1000, 500, 400);
    for (int trial = 0; trial < 40; ++trial) {
        double P[3][12];
        composeProjection(P[0], K, Matrix3x3::identity(), vector3<double>(0, 0, 0));
        composeProjection(P[1], K, synthetic::randomRotation(rng, 0.3),
                          vector3<double>(1, synthetic::uniform(rng, -0.2, 0.2), 0.1));
        composeProjection(P[2], K, synthetic::randomRotation(rng, 0.3),
                          vector3<double>(-1, synthetic::uniform(rng, -0.2, 0.2), 0.2));
        const vector3<double> W = synthetic::uniformPoint(rng, -1, 1, -1, 1, 4, 8);
        const double want[4] = {W.x, W.y, W.z, 1};
        double x[3][2];
        for (int v = 0; v < 3; ++v) {
            const auto p = synthetic::project(P[v], W);
            x[v][0] = p.x;
            x[v][1] = p.y;
        }
        double X[4];
        triangulateTwoViews(X, P[0], P[1], x[0], x[1]);
        expectProportional(want, X, 1e-9);
        triangulateThreeViews(X, P[0], P[1], P[2], x[0], x[1], x[2]);
        expectProportional(want, X, 1e-9);
        triangulateTwoViewsInverseDepth(X, P[0], P[1], x[0], x[1]);
        // Exact equality holds because the third coordinate is stored as the constant 1, not
        // computed.
        EXPECT_EQ(1.0, X[2]);
        expectProportional(want, X, 1e-9);
        triangulateThreeViewsInverseDepth(X, P[0], P[1], P[2], x[0], x[1], x[2]);
        expectProportional(want, X, 1e-9);
        double all[36], points[6];
        // The n-view functions expect the cameras back to back, 12 doubles each, and the points in
        // the same view order.
        for (int v = 0; v < 3; ++v) {
            std::copy(P[v], P[v] + 12, all + 12 * v);
            points[2 * v] = x[v][0];
            points[2 * v + 1] = x[v][1];
        }
        triangulateMultiViewInhomogeneous(X, all, points, 3);
        // The bound is looser than for the stacked forms because summing outer products squares
        // the spread of the singular values and so amplifies rounding.
        expectProportional(want, X, 1e-8);
    }
}

TEST(Triangulation, ConditioningSeparatesWideFromDegenerateBaselines) {
    const double point[4] = {0, 0, 5, 1};
    // One view returns before the point is read, so a null pointer is allowed here.
    EXPECT_EQ(0.0, triangulationConditioning(nullptr, kP1, 1));
    // Both views leave the viewing direction free: G is diag(0.08, 0.08, 0) for this point, so the
    // ratio is zero up to rounding.
    const double same[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                             1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_LT(triangulationConditioning(point, same, 2), 1e-12);
    // Cameras at (±5, 0, 5) looking at the origin region see the point from 90 degrees apart.
    const double wide[24] = {1, 0, 0, 0,  0, 1, 0, 0, 0,  0, 1, 0,
                             0, 0, 1, -5, 0, 1, 0, 0, -1, 0, 0, 5};
    const double narrow[24] = {1, 0, 0, 0,     0, 1, 0, 0, 0, 0, 1, 0,
                               1, 0, 0, -0.01, 0, 1, 0, 0, 0, 0, 1, 0};
    // The first camera constrains X and Y, the second Y and Z, which gives G = diag(0.04, 0.08,
    // 0.04). The ratio is 0.04 / √0.0096, about 0.41, between the two bounds below.
    const double c = triangulationConditioning(point, wide, 2);
    EXPECT_GT(c, 0.1);
    EXPECT_LE(c, 1 / std::sqrt(3.0) + 1e-12);
    // A baseline of 0.01 at depth 5 leaves a smallest singular value of about 8e-8 against a norm
    // of about 0.11, a ratio near 7e-7.
    EXPECT_LT(triangulationConditioning(point, narrow, 2), 1e-3);
}

}  // namespace triangulation_test

}  // namespace orb
