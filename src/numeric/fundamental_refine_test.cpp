/*
 * Checks the refinement from its parts upwards: epipoles, canonical cameras and the analytic
 * Jacobian first, then whole runs on exact, noisy, outlier-ridden, empty and partly unusable
 * input. The synthetic scenes supply a true matrix to compare with, up to scale because the
 * refinement returns unit norm. The noisy tests take their starting matrix from the seven-point
 * solver or the sampling estimator, so they also depend on those working.
 */
#include "numeric/fundamental_refine.h"

#include "numeric/epipolar.h"
#include "numeric/fundamental_ransac.h"
#include "numeric/testing/fundamental_test_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orb {
namespace fundamental_refine_test {

using fundamental_scene::frobenius;
using fundamental_scene::makePairs;

// Root mean square of the larger epipolar distance over the selected pairs.
double rmsEpipolarDistance(const double* F, const fundamental_scene::Pairs& s,
                           const unsigned char* mask) {
    // An empty selection would give 0 / 0, a NaN; the callers here pass no mask and 60 pairs, so m
    // is 60.
    double sum = 0;
    int m = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!mask || mask[i]) {
            const double d =
                fundamental_scene::epipolarDistance(F, &s.points1[2 * i], &s.points2[2 * i]);
            sum += d * d;
            ++m;
        }
    }
    return std::sqrt(sum / m);
}

TEST(FundamentalEpipoles, AreTheNullVectorsOfTheMatrix) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const auto s = makePairs(seed, 1, 0, 0);
        double F[9];
        // Scaling F to unit norm gives the 1e-12 limits below the same meaning for every seed,
        // whatever the size of the scene's matrix.
        const double n = frobenius(s.F);
        for (int k = 0; k < 9; ++k) {
            F[k] = s.F[k] / n;
        }
        double e1[3], e2[3];
        fundamentalEpipoles(F, e1, e2);
        EXPECT_NEAR(1, std::hypot(e1[0], e1[1], e1[2]), 1e-12);
        EXPECT_NEAR(1, std::hypot(e2[0], e2[1], e2[2]), 1e-12);
        // Row r of F times e1 and e2 times column r of F must both vanish; swapping the two
        // epipoles would fail here.
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(0, F[3 * r] * e1[0] + F[3 * r + 1] * e1[1] + F[3 * r + 2] * e1[2], 1e-12);
            EXPECT_NEAR(0, e2[0] * F[r] + e2[1] * F[3 + r] + e2[2] * F[6 + r], 1e-12);
        }
        // The first epipole is the image of the second camera centre in the first camera.
        vector3<double> C;
        projectionCentre(s.P2, C);
        const auto img = synthetic::project(s.P1, C);
        // Dividing by the third coordinate removes the sign and scale the decomposition leaves
        // open, so both sides are plain image coordinates.
        EXPECT_NEAR(img.x, e1[0] / e1[2], 1e-6);
        EXPECT_NEAR(img.y, e1[1] / e1[2], 1e-6);
    }
}

TEST(CanonicalCameras, ReproduceTheFundamentalMatrix) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const auto s = makePairs(seed, 1, 0, 0);
        double P1[12], P2[12], G[9];
        canonicalCamerasFromFundamental(s.F, P1, P2);
        // Exact comparison is right here: the entries of P1 are assigned as 0 and 1, not computed.
        const double I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(I[k], P1[k]);
        }
        // Makes the full round trip from F to cameras and back, the same one the refinement relies
        // on when it has no points to adjust.
        fundamentalFromProjections(G, P1, P2);
        EXPECT_LT(synthetic::distanceUpToScale(G, s.F, 9), 1e-9) << "seed " << seed;
    }
}

TEST(TwoViewJacobian, MatchesDifferencesOfTheProjection) {
    const double camera[12] = {0.9, 0.1, -0.2, 0.3, -0.1, 1.1, 0.2, -0.4, 0.05, -0.02, 1.0, 0.2};
    const double points[6] = {0.3, -0.2, 0.4, -0.5, 0.1, 0.25};
    // The two callbacks read only the block count and stride from the problem, so the other fields
    // can stay at their defaults.
    SparseLMProblem problem{};
    problem.blockCount = 2;
    problem.blockStride = 3;
    // Two points with 15 parameters and 4 measurements need 120 derivatives and 8 predictions.
    double J[120], base[8], moved[8];
    ASSERT_EQ(0, twoViewJacobian(problem, camera, points, J));
    ASSERT_EQ(0, twoViewProjection(problem, camera, points, base));
    // The truncation error of a one-sided difference is of the order of h, and rounding adds
    // roughly 1e-16 / 1e-7 = 1e-9. Both lie well below the limit of 1e-5.
    const double h = 1e-7;
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 15; ++k) {
            double c[12], q[6];
            std::copy(camera, camera + 12, c);
            std::copy(points, points + 6, q);
            if (k < 12) {
                c[k] += h;
            } else {
                // For the second point (p = 1) and k = 13 this moves q[3 + 13 - 12] = q[4], its v.
                // The derivatives are then at J[60 + 52 + r].
                q[3 * p + k - 12] += h;
            }
            twoViewProjection(problem, c, q, moved);
            // A moved camera entry changes the predictions of both points; the outer loop compares
            // them one point at a time.
            for (int r = 0; r < 4; ++r) {
                EXPECT_NEAR((moved[4 * p + r] - base[4 * p + r]) / h, J[60 * p + 4 * k + r], 1e-5)
                    << "point " << p << " parameter " << k << " measurement " << r;
            }
        }
    }
}

// The start already has zero error up to rounding, so the solver must not drift away from it. Only
// scale and sign may change.
TEST(RefineFundamental, LeavesAnExactMatrixUnchangedUpToScale) {
    const auto s = makePairs(4, 30, 0, 0);
    double F[9];
    std::copy(s.F, s.F + 9, F);
    EXPECT_EQ(
        1, refineFundamental(F, s.points1.data(), s.points2.data(), s.size(), nullptr, 20, 1e-6));
    EXPECT_NEAR(1, frobenius(F), 1e-12);
    EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-8);
}

TEST(RefineFundamental, ReducesTheEpipolarErrorOfARoughEstimate) {
    for (unsigned seed = 20; seed < 24; ++seed) {
        const auto s = makePairs(seed, 60, 0.5, 0);
        // A rough start: a seven-point model from the first seven noisy pairs.
        double candidates[27];
        const int count = fundamentalSevenPoint(candidates, s.points1.data(), s.points2.data());
        ASSERT_GE(count, 1);
        double F[9];
        // Larger than any error expected here, so the first candidate replaces it and F, which has
        // no initial value, gets filled.
        double start = 1e300;
        for (int c = 0; c < count; ++c) {
            // Candidates are ranked over all 60 pairs, because each fits its own seven almost
            // exactly and those could not separate them.
            const double e = rmsEpipolarDistance(candidates + 9 * c, s, nullptr);
            if (e < start) {
                start = e;
                std::copy(candidates + 9 * c, candidates + 9 * c + 9, F);
            }
        }
        refineFundamental(F, s.points1.data(), s.points2.data(), s.size(), nullptr, 50, 1e-10);
        const double refined = rmsEpipolarDistance(F, s, nullptr);
        // The true matrix does not give zero error on noisy points, so its own error is the
        // yardstick. The margin of 1.1 allows for the solver minimising reprojection error, not
        // the epipolar distance measured here.
        const double truth = rmsEpipolarDistance(s.F, s, nullptr);
        EXPECT_LT(refined, start) << "seed " << seed;
        // The optimum fits the noisy pairs at least about as well as the true geometry does.
        EXPECT_LT(refined, 1.1 * truth) << "seed " << seed;
        EXPECT_NEAR(1, frobenius(F), 1e-12);
    }
}

TEST(RefineFundamental, AlternatedWithReclassificationRecoversTheExactInlierSet) {
    // The structure-from-motion verification: sampling, then refinement and re-classification
    // until no pair changes side.
    for (unsigned seed = 30; seed < 34; ++seed) {
        SampleGenerator sampler(seed);
        const auto s = makePairs(seed, 150, 0.5, 0.3);
        double F[9];
        std::vector<unsigned char> mask(s.size());
        ASSERT_GT(ransacFundamental(F, s.points1.data(), s.points2.data(), s.size(), mask.data(),
                                    3.0, 0.99, sampler),
                  0u);
        // Each round refines on the current mask and then lets the new F rewrite that mask, so
        // pairs the sampling missed can come back. The limit of five ends the loop even if some
        // pair keeps changing side.
        for (int round = 0; round < 5; ++round) {
            refineFundamental(F, s.points1.data(), s.points2.data(), s.size(), mask.data(), 20,
                              1e-6);
            // A result of zero means that no pair changed side; another round would then start
            // from the same selection. The threshold is the same 3.0 as in the sampling, so both
            // steps classify alike.
            if (countEpipolarInliers(F, s.points1.data(), s.points2.data(), s.size(), mask.data(),
                                     3.0) == 0) {
                break;
            }
        }
        // Compares the vectors byte for byte, so one missed inlier or one accepted outlier is
        // enough to fail.
        EXPECT_EQ(s.inlier, mask) << "seed " << seed;
        // The limit is looser than in the exact tests because the inliers still carry noise.
        EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-2) << "seed " << seed;
    }
}

TEST(RefineFundamental, EmptySelectionStillGivesANormalisedMatrix) {
    const auto s = makePairs(8, 10, 0, 0);
    double F[9];
    for (int k = 0; k < 9; ++k) {
        // Tripling the input shows that the unit norm below comes from the call and not from the
        // matrix passed in.
        F[k] = 3 * s.F[k];
    }
    // With every entry zero no point block is built and the solver is not run; F only passes
    // through its canonical cameras and the final scaling.
    const std::vector<unsigned char> mask(s.size(), 0);
    EXPECT_EQ(1, refineFundamental(F, s.points1.data(), s.points2.data(), s.size(), mask.data(), 20,
                                   1e-6));
    EXPECT_NEAR(1, frobenius(F), 1e-12);
    EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-9);
}

TEST(RefineFundamental, SkipsPairsThatCannotBeParametrised) {
    // A pair whose triangulated point has no finite (u, v, w) form must not spoil the others.
    const auto s = makePairs(9, 20, 0, 0);
    std::vector<double> p1 = s.points1, p2 = s.points2;
    // The unusable pair is appended last, and the count of 21 passed below includes it. Had it
    // reached the solver, its NaN residuals would spread through the shared camera parameters into
    // every entry of F.
    p1.insert(p1.end(), {NAN, NAN});
    p2.insert(p2.end(), {NAN, NAN});
    double F[9];
    std::copy(s.F, s.F + 9, F);
    refineFundamental(F, p1.data(), p2.data(), 21, nullptr, 20, 1e-6);
    for (double f : F) {
        EXPECT_TRUE(std::isfinite(f));
    }
    // The limit is the same as in the exact test above without the extra pair, so the skipped pair
    // must leave no trace in the result.
    EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-8);
}

}  // namespace fundamental_refine_test

}  // namespace orb
