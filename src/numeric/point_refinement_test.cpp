/*
 * Checks the point refiners on synthetic scenes in which three cameras see one random point.
 * makeViews supplies the cameras, the optionally noisy observations and the true point; the tests
 * start from that point or from a linear triangulation, and reprojectionError measures the result
 * with its own projection code. The last test covers the trace level, which is shared by the whole
 * process and therefore has to be put back to 0.
 */
#include "numeric/point_refinement.h"

#include "foundation/testing/log_capture.h"
#include "numeric/numeric_trace.h"
#include "numeric/testing/synthetic_two_view.h"
#include "numeric/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace point_refinement_test {

struct Views {
    double P[3][12];
    double x[3][2];
    vector3<double> point;
};

Views makeViews(std::mt19937& rng, double noise) {
    Views v;
    const Matrix3x3 K = synthetic::intrinsics(1000, 500, 400);
    composeProjection(v.P[0], K, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(v.P[1], K, synthetic::randomRotation(rng, 0.2), vector3<double>(1, 0, 0));
    composeProjection(v.P[2], K, synthetic::randomRotation(rng, 0.2), vector3<double>(-1, 0.2, 0));
    v.point = synthetic::uniformPoint(rng, -1, 1, -1, 1, 4, 8);
    // A normal distribution requires a positive deviation, so a tiny one is used for zero noise.
    // It is never drawn from in that case, and the observations stay exact projections.
    std::normal_distribution<double> jitter(0.0, noise > 0 ? noise : 1e-300);
    for (int i = 0; i < 3; ++i) {
        const auto p = synthetic::project(v.P[i], v.point);
        v.x[i][0] = p.x + (noise > 0 ? jitter(rng) : 0);
        v.x[i][1] = p.y + (noise > 0 ? jitter(rng) : 0);
    }
    return v;
}

double reprojectionError(const double* X, const Views& v, int views) {
    double sum = 0;
    for (int i = 0; i < views; ++i) {
        const double* P = v.P[i];
        const double s = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
        const double u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3]) / s - v.x[i][0];
        const double w = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3]) / s - v.x[i][1];
        sum += u * u + w * w;
    }
    return sum;
}

TEST(PointRefinement, ExactPointStaysWhereItIs) {
    std::mt19937 rng(1);
    const auto v = makeViews(rng, 0.0);
    double X[4] = {v.point.x, v.point.y, v.point.z, 1.0};
    ASSERT_TRUE(refinePointTwoViews(X, v.P[0], v.P[1], v.x[0], v.x[1], 20, 1e-10));
    EXPECT_NEAR(v.point.x, X[0], 1e-12);
    EXPECT_NEAR(v.point.z, X[2], 1e-12);
    // The start already fits the observations up to rounding, so W is compared exactly.
    EXPECT_EQ(1.0, X[3]);
}

TEST(PointRefinement, LowersTheReprojectionErrorOfTheLinearPoint) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 20; ++trial) {
        const auto v = makeViews(rng, 1.0);
        double X[4];
        triangulateThreeViews(X, v.P[0], v.P[1], v.P[2], v.x[0], v.x[1], v.x[2]);
        const double before = reprojectionError(X, v, 3);
        ASSERT_TRUE(
            refinePointThreeViews(X, v.P[0], v.P[1], v.P[2], v.x[0], v.x[1], v.x[2], 50, 1e-12));
        // Equality is allowed because the linear point may already be the optimum; the factor
        // leaves room for rounding in the sums.
        EXPECT_LE(reprojectionError(X, v, 3), before * (1 + 1e-12));
    }
}

TEST(PointRefinement, MultiViewOfTwoCamerasEqualsTheTwoViewRefinement) {
    std::mt19937 rng(3);
    const auto v = makeViews(rng, 0.5);
    double A[4], B[4];
    triangulateTwoViews(A, v.P[0], v.P[1], v.x[0], v.x[1]);
    // Both refinements must start from identical bits. They then hand the same arrays to the same
    // routine, which is why the results are compared without a tolerance.
    std::copy(A, A + 4, B);
    const bool twoViews = refinePointTwoViews(A, v.P[0], v.P[1], v.x[0], v.x[1], 30, 1e-12);
    double cameras[24], observations[4] = {v.x[0][0], v.x[0][1], v.x[1][0], v.x[1][1]};
    std::copy(v.P[0], v.P[0] + 12, cameras);
    std::copy(v.P[1], v.P[1] + 12, cameras + 12);
    EXPECT_EQ(refinePointMultiView(B, cameras, observations, 2, 30, 1e-12), twoViews);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(A[i], B[i]);
    }
}

TEST(NumericTrace, LevelStartsSilentAndFollowsTheLastSetter) {
    // This holds only if nothing earlier in the process has raised the level.
    EXPECT_EQ(0, optimizerTraceLevel());
    setOptimizerTraceLevel(2);
    // The level is set under one name and read under the other, which shows that both refer to the
    // same value.
    EXPECT_EQ(2, numericVerbosity());
    std::mt19937 rng(4);
    const auto v = makeViews(rng, 0.5);
    double X[4];
    triangulateTwoViews(X, v.P[0], v.P[1], v.x[0], v.x[1]);
    // The capture starts after the triangulation, so the text examined comes from the refinement.
    testing::LogCapture log;
    (void)refinePointTwoViews(X, v.P[0], v.P[1], v.x[0], v.x[1], 5, 1e-12);  // the trace counts
    const std::string trace = log.out();
    setNumericVerbosity(0);
    EXPECT_NE(std::string::npos, trace.find("LM start")) << trace;
    EXPECT_EQ(0, optimizerTraceLevel());
    // The first trace must be dropped, or the check for silence would see it again.
    log.clear();
    (void)refinePointTwoViews(X, v.P[0], v.P[1], v.x[0], v.x[1], 5, 1e-12);  // the trace counts
    EXPECT_EQ("", log.out());
}

}  // namespace point_refinement_test

}  // namespace orb
