/*
 * Checks the projective fit by building targets from transforms that are known in advance and
 * comparing what the estimator returns. The helpers map points through a 4x4 matrix, measure how
 * far two matrices disagree over a cube, and generate seeded scenes with noise and outliers. The
 * tests then cover exact recovery on both solver paths, masking, bounded noise, and inputs that
 * must be refused without writing the output.
 */
#include "numeric/projective_transform_3d.h"

#include "numeric/testing/estimator_test_support.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace orb {

namespace projective_transform_3d_test {

// q = T(p) with the perspective division.
void apply(const double* T, const double* p, double* q) {
    // The divisor changes from point to point and is not checked for zero, so callers keep points
    // off the plane at infinity. For the fourth transform it is smallest at (-5, -5, 5): 1 - 0.25
    // - 0.15 - 0.2 = 0.4.
    const double w = T[12] * p[0] + T[13] * p[1] + T[14] * p[2] + T[15];
    for (int r = 0; r < 3; ++r) {
        q[r] = (T[4 * r] * p[0] + T[4 * r + 1] * p[1] + T[4 * r + 2] * p[2] + T[4 * r + 3]) / w;
    }
}

// Largest distance between the images of a 5 x 5 x 5 grid over [-5, 5]³ under T and U.
double gridDistance(const double* T, const double* U) {
    double worst = 0;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            for (int k = 0; k <= 4; ++k) {
                // The indices 0 to 4 give -5, -2.5, 0, 2.5 and 5, so the corners of the cube,
                // where the divisor is most extreme, are included.
                const double p[3] = {-5 + 2.5 * i, -5 + 2.5 * j, -5 + 2.5 * k};
                double a[3], b[3];
                apply(T, p, a);
                apply(U, p, b);
                worst = std::max(worst, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
            }
        }
    }
    return worst;
}

// Transforms of growing strength, each with T33 = 1 and the cube [-5, 5]³ in front of its
// plane at infinity.
const double kTransforms[][16] = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1.1, 0.1, -0.2, 3, -0.05, 0.9, 0.15, -1, 0.2, -0.1, 1.2, 2, 0, 0, 0, 1},
    {1.1, 0.1, -0.2, 3, -0.05, 0.9, 0.15, -1, 0.2, -0.1, 1.2, 2, 0.01, -0.02, 0.015, 1},
    {0.6, 0.3, 0.1, 10, 0.2, 1.4, -0.3, 5, -0.1, 0.2, 0.8, -4, 0.05, 0.03, -0.04, 1},
};

// Coordinates are packed three per point, while inlier holds one byte per point with 1 for use, so
// it can be passed directly as the estimator's mask.
struct SpatialScene {
    std::vector<double> source, target;
    std::vector<unsigned char> inlier;
};

// n source points in [-5, 5]³, targets T(source) moved within ±noise per coordinate; the first
// outlierShare of them get targets at least 2 units away.
SpatialScene makeScene(const double* T, unsigned seed, int n, double noise, double outlierShare) {
    std::mt19937 rng(seed);
    SpatialScene s;
    // A share of 0.3 of 30 points gives 9, so points 0 to 8 become outliers and the remaining 21
    // follow the transform.
    const int outliers = static_cast<int>(std::lround(outlierShare * n));
    for (int i = 0; i < n; ++i) {
        double p[3], q[3];
        for (double& v : p) {
            v = synthetic::uniform(rng, -5, 5);
        }
        apply(T, p, q);
        for (double& v : q) {
            // An outlier coordinate moves by 2 plus or minus up to 1, in either direction, so each
            // one shifts by 1 to 3 units. With noise 0 the other targets stay exact.
            v += i < outliers ? (synthetic::uniform(rng, 0, 1) < 0.5 ? -2 : 2) +
                                    synthetic::uniform(rng, -1, 1)
                              : synthetic::uniform(rng, -noise, noise);
        }
        s.source.insert(s.source.end(), p, p + 3);
        s.target.insert(s.target.end(), q, q + 3);
        s.inlier.push_back(i < outliers ? 0 : 1);
    }
    return s;
}

TEST(EstimateProjective3D, ReproducesAKnownTransformFromFiveAndFromManyPoints) {
    // Five points, no four of them in one plane: the 15 x 16 system directly.
    const double five[15] = {-4, -3, -2, 4, -3.5, -1, -1, 4, -3, 0.5, -0.5, 4, 3, 3.5, 2.5};
    for (const auto& truth : kTransforms) {
        double target[15];
        for (int k = 0; k < 5; ++k) {
            apply(truth, five + 3 * k, target + 3 * k);
        }
        double T[16];
        ASSERT_TRUE(estimateProjective3D(T, five, target, 5, nullptr));
        // Exact equality is justified because the estimator assigns 1 to the last entry after
        // dividing by it.
        EXPECT_EQ(1.0, T[15]);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(truth[k], T[k], 1e-9 * (1 + std::fabs(truth[k]))) << k;
        }

        // Many points: through the 16 x 16 normal matrix.
        const auto s = makeScene(truth, 2, 30, 0, 0);
        ASSERT_TRUE(estimateProjective3D(T, s.source.data(), s.target.data(), 30, nullptr));
        EXPECT_EQ(1.0, T[15]);
        for (int k = 0; k < 16; ++k) {
            // The tolerance is ten times wider than for five points, since forming the normal
            // matrix squares the condition number of the system.
            EXPECT_NEAR(truth[k], T[k], 1e-8 * (1 + std::fabs(truth[k]))) << k;
        }
    }
}

TEST(EstimateProjective3D, UsesOnlyTheSelectedPoints) {
    const auto s = makeScene(kTransforms[3], 3, 30, 0, 0.3);
    double T[16];
    ASSERT_TRUE(estimateProjective3D(T, s.source.data(), s.target.data(), 30, s.inlier.data()));
    EXPECT_LT(gridDistance(T, kTransforms[3]), 1e-8);
}

TEST(EstimateProjective3D, NoisyPointsGiveATransformCloseToTheTruth) {
    for (unsigned seed = 4; seed < 8; ++seed) {
        // Seeds 4 to 7 modulo 4 give 0 to 3, so each transform is tried once.
        const auto& truth = kTransforms[seed % 4];
        const auto s = makeScene(truth, seed, 100, 0.01, 0);
        double T[16];
        ASSERT_TRUE(estimateProjective3D(T, s.source.data(), s.target.data(), 100, nullptr));
        EXPECT_LT(gridDistance(T, truth), 0.05) << "seed " << seed;
    }
}

TEST(EstimateProjective3D, DegenerateInputIsRejectedWithTheTransformUntouched) {
    // Points on the plane z = 0.3·x − 0.2·y + 2.
    std::vector<double> plane;
    for (int i = 0; i < 8; ++i) {
        // The integer division i / 3 steps y in rows. For i = 4, x = -0.3, y = 1 + 1.6 = 2.6 and z
        // = 1.39. Eight points take the scatter check rather than the four-point volume check.
        const double x = i % 3 - 1.3, y = i / 3 + 0.4 * i;
        plane.insert(plane.end(), {x, y, 0.3 * x - 0.2 * y + 2});
    }
    const auto s = makeScene(kTransforms[2], 5, 8, 0, 0);
    // The first four points lie on z = 0 and the fifth is above them, so the volume check fails
    // once the fifth is left out.
    std::vector<double> fiveFourCoplanar = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.2, 0.3, 1};
    std::vector<double> fiveGeneral = {-4, -3,  -2,   4, -3.5, -1,  -1, 4,
                                       -3, 0.5, -0.5, 4, 3,    3.5, 2.5};
    // Targets sharing one z are also coplanar, so the flatness check refuses them before the
    // per-axis deviation is computed.
    std::vector<double> flatInZ = s.target;
    for (int i = 0; i < 8; ++i) {
        flatInZ[3 * i + 2] = 1.5;
    }
    std::vector<double> nonFinite = s.target;
    // Index 7 is the y of the third point. The NaN reaches the sum of squares in the flatness
    // check, whose negated comparison then reports the set as flat.
    nonFinite[7] = NAN;

    const std::vector<estimator_test::DegenerateCase> cases = {
        {"four points",
         std::vector<double>(s.source.begin(), s.source.begin() + 12),
         std::vector<double>(s.target.begin(), s.target.begin() + 12),
         {}},
        {"mask of four", s.source, s.target, {1, 1, 0, 1, 0, 0, 0, 1}},
        {"coplanar sources", plane, s.target, {}},
        {"coplanar targets", s.source, plane, {}},
        {"five points, four in one plane", fiveFourCoplanar, fiveGeneral, {}},
        {"five targets, four in one plane", fiveGeneral, fiveFourCoplanar, {}},
        {"targets without spread along z", s.source, flatInZ, {}},
        {"coincident sources", std::vector<double>(24, 1.5), s.target, {}},
        {"non-finite target", s.source, nonFinite, {}},
    };
    estimator_test::expectRejectedUntouched(estimateProjective3D, 3, 16, cases);
    const unsigned char mask[1] = {1};
    double T[16];
    // With n = 0 nothing is counted as selected, so the call returns before fitting although the
    // mask pointer is set.
    EXPECT_FALSE(estimateProjective3D(T, s.source.data(), s.target.data(), 0, mask));
}

}  // namespace projective_transform_3d_test

}  // namespace orb
