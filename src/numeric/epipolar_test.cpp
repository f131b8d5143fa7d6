/*
 * Checks the fundamental matrix against a known essential matrix and against projected 3D points,
 * then the inlier test against plain point-to-line distances, and last the change count and mask
 * rewriting of both point layouts. Random inputs come from generators with fixed seeds, so a
 * failing trial can be repeated.
 */
#include "numeric/epipolar.h"

#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace orb {
namespace epipolar_test {

TEST(Epipolar, FundamentalOfCanonicalPairIsTheEssentialMatrix) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 10; ++trial) {
        const Matrix3x3 R = synthetic::randomRotation(rng, 1.0);
        const vector3<double> t = synthetic::uniformPoint(rng, -1, 1, -1, 1, -1, 1);
        // P1 is [I | 0], which makes F proportional to [t]×·R and lets the essential matrix serve
        // as the expected value.
        const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        double P2[12];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                P2[4 * r + c] = R.m[3 * r + c];
            }
            // The translation fills the fourth column, entries 3, 7 and 11 of the row-major 3x4
            // matrix.
            P2[4 * r + 3] = t[r];
        }
        double F[9];
        fundamentalFromCameras(F, P1, P2);
        // F carries an arbitrary factor, so the nine entries are compared up to scale and not one
        // by one.
        EXPECT_LT(synthetic::distanceUpToScale(F, synthetic::essential(R, t).m, 9), 1e-12);
    }
}

TEST(Epipolar, FundamentalOfGeneralCamerasSatisfiesTheConstraint) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 10; ++trial) {
        double P1[12], P2[12];
        composeProjection(P1, synthetic::intrinsics(900, 320, 240),
                          synthetic::randomRotation(rng, 1.0), vector3<double>(0.3, -0.2, 0.1));
        composeProjection(P2, synthetic::intrinsics(1200, 300, 260),
                          synthetic::randomRotation(rng, 1.0), vector3<double>(1.5, 0.4, -0.3));
        double F[9];
        fundamentalFromProjections(F, P1, P2);
        // The residual grows with the scale of F, which is not normalised. Dividing by its
        // Frobenius norm makes the 1e-9 bound independent of that scale.
        double norm = 0;
        for (double f : F) {
            norm += f * f;
        }
        for (int i = 0; i < 10; ++i) {
            const vector3<double> X = synthetic::uniformPoint(rng, -3, 3, -3, 3, -3, 3);
            const auto a = synthetic::project(P1, X);
            const auto b = synthetic::project(P2, X);
            // This is p2ᵀ·F·p1 written out, with a as the point in the first image and b as the
            // one in the second.
            const double v = b.x * (F[0] * a.x + F[1] * a.y + F[2]) +
                             b.y * (F[3] * a.x + F[4] * a.y + F[5]) +
                             (F[6] * a.x + F[7] * a.y + F[8]);
            EXPECT_NEAR(0, v / std::sqrt(norm), 1e-9);
        }
    }
}

// Oracle: the distances computed with division and square roots.
TEST(Epipolar, TestAgreesWithPointToLineDistances) {
    std::mt19937 rng(3);
    double F[9];
    // The nine entries are independent, so F need not have rank 2; the line test does not rely on
    // that property.
    for (double& f : F) {
        f = synthetic::uniform(rng, -1, 1);
    }
    for (int i = 0; i < 2000; ++i) {
        const double x1 = synthetic::uniform(rng, -3, 3), y1 = synthetic::uniform(rng, -3, 3);
        const double x2 = synthetic::uniform(rng, -3, 3), y2 = synthetic::uniform(rng, -3, 3);
        const double t = synthetic::uniform(rng, 0, 1);
        const double a = F[0] * x1 + F[1] * y1 + F[2], b = F[3] * x1 + F[4] * y1 + F[5];
        const double c = F[6] * x1 + F[7] * y1 + F[8];
        // d2 is the distance in the second image, from p2 to the line F·p1; d1 below is its
        // counterpart in the first image.
        const double d2 = std::fabs(a * x2 + b * y2 + c) / std::hypot(a, b);
        const double a2 = F[0] * x2 + F[3] * y2 + F[6], b2 = F[1] * x2 + F[4] * y2 + F[7];
        const double c2 = F[2] * x2 + F[5] * y2 + F[8];
        const double d1 = std::fabs(a2 * x1 + b2 * y1 + c2) / std::hypot(a2, b2);
        // Within 1e-9 of the threshold, rounding could tip the two formulas to different sides, so
        // such samples are skipped.
        if (std::fabs(d1 - t) < 1e-9 || std::fabs(d2 - t) < 1e-9) {
            continue;
        }
        EXPECT_EQ(d1 < t && d2 < t, passesEpipolarTest(F, x1, y1, x2, y2, t * t));
    }
    // On both lines with threshold 0: not an inlier, the comparison is strict.
    const double E[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};  // [t]× for t = (1, 0, 0)
    // Here a = 0, b = -1 and c = 0.2, so D = -0.2 + 0.2 = 0 and the test reads 0 > 0. With 1e-12
    // below it reads 1e-12 > 0 and passes.
    EXPECT_FALSE(passesEpipolarTest(E, 0.5, 0.2, -0.3, 0.2, 0.0));
    EXPECT_TRUE(passesEpipolarTest(E, 0.5, 0.2, -0.3, 0.2, 1e-12));
    // An all-zero F yields a line with a = b = 0, so even a threshold of 1 compares 0 > 0 and
    // fails.
    const double zero[9] = {};
    EXPECT_FALSE(passesEpipolarTest(zero, 0, 0, 0, 0, 1.0));
}

TEST(Epipolar, ReclassificationCountsOnlyChanges) {
    const double E[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    // Pairs on the same row are inliers of a horizontal baseline; the second pair is 0.5 off.
    const double points1[8] = {0.1, 0.2, 0.3, 0.4, -0.5, 0.0, 0.7, -0.1};
    const double points2[8] = {0.9, 0.2, 0.3, 0.9, 0.2, 0.0, 0.1, -0.1};
    // The start values cover four cases: 0 turning into 1, 0 staying 0, 2 read as an inlier, and 1
    // staying 1. Only the first counts as a change.
    unsigned char mask[4] = {0, 0, 2, 1};
    EXPECT_EQ(1u, countEpipolarInliers(E, points1, points2, 4, mask, 0.1));
    EXPECT_EQ(1, mask[0]);
    EXPECT_EQ(0, mask[1]);
    EXPECT_EQ(1, mask[2]);  // 2 read as inlier, confirmed, rewritten as 1 without a change
    EXPECT_EQ(1, mask[3]);
    // The mask now holds the result for the same inputs, so a second run must find nothing to
    // change.
    EXPECT_EQ(0u, countEpipolarInliers(E, points1, points2, 4, mask, 0.1));
    mask[0] = 0;
    EXPECT_EQ(1u, countEpipolarInliers(E, points1, points2, 4, mask, 0.1));

    std::vector<vector2<double>> a, b;
    for (int i = 0; i < 4; ++i) {
        a.emplace_back(points1[2 * i], points1[2 * i + 1]);
        b.emplace_back(points2[2 * i], points2[2 * i + 1]);
    }
    // Each entry is the opposite of the expected result 1, 0, 1, 1, so all four count as changes.
    unsigned char mask2[4] = {0, 1, 0, 0};
    EXPECT_EQ(4u, countEpipolarInliers(E, a.data(), b.data(), 4, mask2, 0.1));
    // A bytewise comparison works because both calls write exactly 0 or 1.
    EXPECT_EQ(0, std::memcmp(mask, mask2, 4));
}

}  // namespace epipolar_test

}  // namespace orb
