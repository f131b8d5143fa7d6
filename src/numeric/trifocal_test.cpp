/*
 * Checks the trifocal tensor routines on synthetic views whose true cameras and points are known.
 * Each test seeds its own generator and gets three cameras from makeTriple, then builds a tensor
 * with trifocalFromCameras or measures the cameras directly, so no state passes between tests.
 * Image points come from projecting known 3D points and are therefore exact up to rounding, which
 * allows tight tolerances. Tensors from different camera sets are compared up to scale, since a
 * trifocal tensor has no fixed overall factor.
 */
#include "numeric/trifocal.h"

#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orb {
namespace trifocal_test {

// Three 3x4 projection matrices, row-major: entry (r, c) lies at 4 * r + c.
struct Triple {
    double P1[12], P2[12], P3[12];
};

// The first camera has identity rotation and zero translation; the other two get random rotations
// and fixed translations. The two rotations are drawn from rng in separate statements, so a given
// seed yields the same triple, and points drawn afterwards depend on these draws having come
// first.
Triple makeTriple(std::mt19937& rng) {
    Triple t;
    const Matrix3x3 K = synthetic::intrinsics(800, 320, 240);
    composeProjection(t.P1, K, Matrix3x3::identity(), vector3<double>(0, 0, 0));
    composeProjection(t.P2, K, synthetic::randomRotation(rng, 0.4), vector3<double>(1, 0.1, 0.2));
    composeProjection(t.P3, K, synthetic::randomRotation(rng, 0.4), vector3<double>(-0.8, 0.5, 0));
    return t;
}

TEST(Trifocal, CanonicalCamerasReproduceTheTensor) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 10; ++trial) {
        const auto t = makeTriple(rng);
        double T[28], Q1[12], Q2[12], Q3[12], U[28];
        trifocalFromCameras(T, t.P1, t.P2, t.P3);
        camerasFromTrifocal(T, Q1, Q2, Q3);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Exact comparison: the recovered first camera must be [I | 0] itself, not merely
                // close to it.
                EXPECT_EQ(r == c ? 1.0 : 0.0, Q1[4 * r + c]);
            }
        }
        // The recovered cameras may differ from the originals by a projective change of space, so
        // the matrices are not compared. The tensor does not depend on that change, so rebuilding
        // it is the meaningful round trip.
        trifocalFromCameras(U, Q1, Q2, Q3);
        EXPECT_LT(synthetic::distanceUpToScale(T, U, 27), 1e-9);
    }
}

TEST(Trifocal, TensorSatisfiesThePointLineLineIncidence) {
    std::mt19937 rng(2);
    const auto t = makeTriple(rng);
    double T[27];
    trifocalFromCameras(T, t.P1, t.P2, t.P3);
    for (int i = 0; i < 10; ++i) {
        const vector3<double> X = synthetic::uniformPoint(rng, -1, 1, -1, 1, 4, 6);
        const auto a = synthetic::project(t.P1, X);
        const auto b = synthetic::project(t.P2, X);
        const auto c = synthetic::project(t.P3, X);
        // Lines through the second and third image points: the rows and columns y = const and
        // x = const through them.
        const double lines2[2][3] = {{1, 0, -b.x}, {0, 1, -b.y}};
        // A line (a, b, c) holds the points with a * x + b * y + c = 0, so (1, 0, -c.x) is the
        // vertical line through c and (0, 1, -c.y) the horizontal one.
        const double lines3[2][3] = {{1, 0, -c.x}, {0, 1, -c.y}};
        const double x[3] = {a.x, a.y, 1};
        for (const auto& l2 : lines2) {
            for (const auto& l3 : lines3) {
                double sum = 0, scale = 0;
                for (int p = 0; p < 3; ++p) {
                    for (int j = 0; j < 3; ++j) {
                        for (int k = 0; k < 3; ++k) {
                            // Fixes the tensor layout: 9 * p + 3 * j + k, with p for the first
                            // image and j, k for the lines in the second and third. Entry p = 1, j
                            // = 2, k = 0 is T[15].
                            const double term = x[p] * l2[j] * l3[k] * T[9 * p + 3 * j + k];
                            sum += term;
                            scale += std::fabs(term);
                        }
                    }
                }
                // The terms cancel in the sum but not in the sum of magnitudes, so the quotient is
                // a relative residual that does not depend on the tensor's scale or the size of
                // the pixel coordinates.
                EXPECT_NEAR(0, sum / scale, 1e-10);
            }
        }
    }
}

TEST(Trifocal, ExactTripletHasNoErrorAndDisplacedOneDoes) {
    std::mt19937 rng(3);
    const auto t = makeTriple(rng);
    const vector3<double> X(0.2, -0.3, 5);
    const auto a = synthetic::project(t.P1, X);
    const auto b = synthetic::project(t.P2, X);
    const auto c = synthetic::project(t.P3, X);
    const double x1[2] = {a.x, a.y}, x2[2] = {b.x, b.y}, x3[2] = {c.x, c.y};
    EXPECT_NEAR(0, trifocalPointError(t.P1, t.P2, t.P3, x1, x2, x3), 1e-14);
    // The shift (3, -4) has squared length 9 + 16 = 25, the upper bound below: keeping X where it
    // was would cost that much in the third image alone, and a better point must cost less.
    const double moved[2] = {c.x + 3, c.y - 4};
    const double e = trifocalPointError(t.P1, t.P2, t.P3, x1, x2, moved);
    EXPECT_GT(e, 1.0);
    EXPECT_LT(e, 25.0);
}

TEST(Trifocal, ReclassificationRewritesTheMaskAndCountsChanges) {
    std::mt19937 rng(4);
    const auto t = makeTriple(rng);
    double T[27];
    trifocalFromCameras(T, t.P1, t.P2, t.P3);
    constexpr int n = 12;
    double p1[2 * n], p2[2 * n], p3[2 * n];
    for (int i = 0; i < n; ++i) {
        const vector3<double> X = synthetic::uniformPoint(rng, -1, 1, -1, 1, 4, 6);
        const auto a = synthetic::project(t.P1, X);
        const auto b = synthetic::project(t.P2, X);
        const auto c = synthetic::project(t.P3, X);
        p1[2 * i] = a.x;
        p1[2 * i + 1] = a.y;
        p2[2 * i] = b.x;
        p2[2 * i + 1] = b.y;
        p3[2 * i] = c.x;
        // Triplets 0, 1 and 2 are pushed 20 pixels off in the third image and must become
        // outliers.
        p3[2 * i + 1] = c.y + (i < 3 ? 20.0 : 0.0);
    }
    unsigned char mask[n] = {};
    // A non-zero value other than 1 already counts as an inlier, yet must be rewritten to 1.
    mask[5] = 2;
    // The return value counts changes, not inliers: entries 3 to 11 are nine inliers, but entry 5
    // was one before, so 12 - 3 - 1 = 8 flips.
    EXPECT_EQ(static_cast<std::size_t>(n - 3 - 1),
              countTrifocalInliers(T, p1, p2, p3, n, mask, 1.0));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(i < 3 ? 0 : 1, mask[i]) << i;
    }
    // A second pass with the same tensor finds the mask settled and reports no change.
    EXPECT_EQ(0u, countTrifocalInliers(T, p1, p2, p3, n, mask, 1.0));
}

// H·P for a 3x3 H and a 3x4 P.
void leftMultiply(const double* H, const double* P, double* out) {
    // out must not overlap P, because the first output row is written before the later rows read P
    // again.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * r + c] = H[3 * r] * P[c] + H[3 * r + 1] * P[4 + c] + H[3 * r + 2] * P[8 + c];
        }
    }
}

TEST(Trifocal, TransformFollowsAChangeOfImageCoordinates) {
    std::mt19937 rng(5);
    const auto t = makeTriple(rng);
    double T[27];
    trifocalFromCameras(T, t.P1, t.P2, t.P3);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double same[27];
    // transformTrifocal works in place, so the original is kept for comparison.
    std::copy(T, T + 27, same);
    transformTrifocal(same, identity, identity, identity);
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(T[i], same[i]);
    }

    // The tensor of the cameras H_v·P_v is the transformed tensor, up to scale.
    double H[3][9];
    for (auto& h : H) {
        for (int i = 0; i < 9; ++i) {
            // Indices 0, 4 and 8 are the diagonal. It stays at 0.7 or more with off-diagonal
            // entries up to 0.3, so the matrices as drawn are diagonally dominant and invertible.
            h[i] = (i % 4 == 0 ? 1.0 : 0.0) + synthetic::uniform(rng, -0.3, 0.3);
        }
    }
    H[0][2] = 40;  // a translation, as in coordinate normalisation
    double Q1[12], Q2[12], Q3[12], expected[27];
    leftMultiply(H[0], t.P1, Q1);
    leftMultiply(H[1], t.P2, Q2);
    leftMultiply(H[2], t.P3, Q3);
    trifocalFromCameras(expected, Q1, Q2, Q3);
    // T is overwritten here; expected was built from the transformed cameras alone, so the two
    // results are independent.
    transformTrifocal(T, H[0], H[1], H[2]);
    EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-10);
}

TEST(Trifocal, TransformWithASingularFirstMatrixZeroesTheTensor) {
    std::mt19937 rng(6);
    const auto t = makeTriple(rng);
    double T[27];
    trifocalFromCameras(T, t.P1, t.P2, t.P3);
    // The second row is twice the first, so the determinant is 0 and no inverse exists.
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    transformTrifocal(T, singular, identity, identity);
    for (double v : T) {
        EXPECT_EQ(0.0, v);
    }
}

TEST(Trifocal, NonFiniteTripletsAndTensorsAreNeverInliers) {
    std::mt19937 rng(7);
    const auto t = makeTriple(rng);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const vector3<double> X(0.1, 0.2, 5);
    const auto a = synthetic::project(t.P1, X);
    const auto b = synthetic::project(t.P2, X);
    const auto c = synthetic::project(t.P3, X);
    // Both triplets hold the same exact match, except that the second has NaN as its x in the
    // first image.
    double p1[4] = {a.x, a.y, nan, a.y}, p2[4] = {b.x, b.y, b.x, b.y}, p3[4] = {c.x, c.y, c.x, c.y};
    EXPECT_EQ(std::numeric_limits<double>::infinity(),
              trifocalPointError(t.P1, t.P2, t.P3, p1 + 2, p2 + 2, p3 + 2));

    double T[27];
    trifocalFromCameras(T, t.P1, t.P2, t.P3);
    // The mask starts out wrong in both places, so both entries must flip and the count is 2.
    unsigned char mask[2] = {0, 1};
    EXPECT_EQ(2u, countTrifocalInliers(T, p1, p2, p3, 2, mask, 1.0));
    EXPECT_EQ(1, mask[0]);
    EXPECT_EQ(0, mask[1]);
    // One NaN entry spoils the whole tensor: triplet 0 drops out, while triplet 1 was out already,
    // hence a single change.
    T[4] = nan;
    EXPECT_EQ(1u, countTrifocalInliers(T, p1, p2, p3, 2, mask, 1.0));
    EXPECT_EQ(0, mask[0]);
    EXPECT_EQ(0, mask[1]);
}

}  // namespace trifocal_test

}  // namespace orb
