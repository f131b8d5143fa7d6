/*
 * Runs the seven-point solver, the sampling estimator and its two helpers on synthetic pairs whose
 * true matrix and inlier flags are known. Matrices are compared up to scale, because a fundamental
 * matrix has no fixed scale or sign. Scene seeds are fixed, and so are the sampler seeds where a
 * sampler is passed, so a failure can be repeated. Where the estimator must find nothing, the
 * outputs are filled beforehand and checked for being unchanged.
 */
#include "numeric/fundamental_ransac.h"

#include "numeric/testing/estimator_test_support.h"
#include "numeric/testing/fundamental_test_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace orb {
namespace fundamental_ransac_test {

using fundamental_scene::det3;
using fundamental_scene::makePairs;

TEST(FundamentalSevenPoint, OneCandidateIsTheTrueMatrix) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const auto s = makePairs(seed, 7, 0, 0);
        // Seven pairs leave a cubic in one unknown with one to three real roots, so there is room
        // for three matrices of nine entries.
        double solutions[27];
        const int count = fundamentalSevenPoint(solutions, s.points1.data(), s.points2.data());
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 3);
        double best = 1e9;
        for (int c = 0; c < count; ++c) {
            const double* F = solutions + 9 * c;
            // Only the closest candidate is compared with the true matrix; the others fit the same
            // seven pairs equally well and cannot be told apart here.
            best = std::fmin(best, synthetic::distanceUpToScale(F, s.F, 9));
            // Every candidate is singular and fits all seven pairs.
            double norm = 0;
            for (int k = 0; k < 9; ++k) {
                norm += F[k] * F[k];
            }
            // The determinant grows with the cube of the scale. norm is the sum of squares, so its
            // power 1.5 is the cubed Frobenius norm and the ratio does not depend on the scale of
            // F.
            EXPECT_NEAR(0, det3(F) / std::pow(norm, 1.5), 1e-9) << "seed " << seed;
            for (int i = 0; i < 7; ++i) {
                EXPECT_LT(
                    fundamental_scene::epipolarDistance(F, &s.points1[2 * i], &s.points2[2 * i]),
                    1e-6);
            }
        }
        EXPECT_LT(best, 1e-7) << "seed " << seed;
    }
}

TEST(FundamentalSevenPoint, NullArgumentsGiveNoSolution) {
    const auto s = makePairs(3, 7, 0, 0);
    double solutions[27];
    EXPECT_EQ(0, fundamentalSevenPoint(nullptr, s.points1.data(), s.points2.data()));
    EXPECT_EQ(0, fundamentalSevenPoint(solutions, nullptr, s.points2.data()));
    EXPECT_EQ(0, fundamentalSevenPoint(solutions, s.points1.data(), nullptr));
}

TEST(RansacFundamental, FindsTheInliersAmongThirtyPercentOutliers) {
    for (unsigned seed = 10; seed < 15; ++seed) {
        // A new sampler for each seed keeps one scene's draws independent of how many samples the
        // previous scene used.
        SampleGenerator sampler(seed);
        const auto s = makePairs(seed, 200, 0.5, 0.3);
        double F[9];
        // Starting at 7 makes an entry that was never written distinguishable from both 0 and 1.
        std::vector<unsigned char> mask(s.size(), 7);
        const std::size_t count = ransacFundamental(F, s.points1.data(), s.points2.data(), s.size(),
                                                    mask.data(), 3.0, 0.99, sampler);
        // A seven-point model from noisy pairs is rough: it may miss a few true pairs near the
        // threshold (the refinement recovers them) but must not accept an outlier.
        ASSERT_NO_FATAL_FAILURE(
            estimator_test::expectMaskSeparatesOutliers(mask, s.inlier, count, 14, seed));
    }
}

TEST(RansacFundamental, EightPairsOfOneMatrixAreAllInliers) {
    SampleGenerator sampler(5);
    const auto s = makePairs(5, 8, 0, 0);
    double F[9];
    unsigned char mask[8] = {};
    EXPECT_EQ(
        8u, ransacFundamental(F, s.points1.data(), s.points2.data(), 8, mask, 1e-3, 0.99, sampler));
    // The mask started at zero, so each 1 was written by the call.
    for (unsigned char m : mask) {
        EXPECT_EQ(1, m);
    }
    EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-6);
    // The mask is optional.
    EXPECT_EQ(8u, ransacFundamental(F, s.points1.data(), s.points2.data(), 8, nullptr, 1e-3, 0.99,
                                    sampler));
}

TEST(RansacFundamental, FewerThanEightPairsWriteNothing) {
    const auto s = makePairs(6, 7, 0, 0);
    // Nine different values reveal a write to any entry, even one that only reorders or clears
    // them.
    double F[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char mask[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(0u, ransacFundamental(F, s.points1.data(), s.points2.data(), 7, mask, 1.0, 0.99));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(k + 1, F[k]);
    }
    for (unsigned char m : mask) {
        EXPECT_EQ(9, m);
    }
}

TEST(RansacFundamental, ZeroThresholdAcceptsNoPairAndWritesNothing) {
    // The comparison is strict: even exact pairs fail a threshold of 0.
    SampleGenerator sampler(7);
    const auto s = makePairs(7, 12, 0, 0);
    double F[9] = {};
    // Only the first entry is 5; the initialiser leaves the other eleven at zero.
    unsigned char mask[12] = {5};
    EXPECT_EQ(
        0u, ransacFundamental(F, s.points1.data(), s.points2.data(), 12, mask, 0.0, 0.99, sampler));
    EXPECT_EQ(5, mask[0]);
    for (double f : F) {
        EXPECT_EQ(0, f);
    }
}

// The cap is log(1 - confidence) / log(1 - ratio^size), without rounding up: 7.08 gives 7. For 10
// inliers in 100 and samples of four the formula gives about 46,000, so a cap of 5 stays.
TEST(SampleCap, IsLoweredOnlyForConfidencesStrictlyInsideTheUnitInterval) {
    // log(0.01) / log(1 - 0.9^7) = 7.08
    EXPECT_EQ(7, lowerSampleCap(500, 90, 100, 7, 0.99));
    // Confidence 1 would need log(0), an infinite number of samples; 0 would ask for none, and a
    // negative value for a negative number. The cap stays at 500 for all three.
    EXPECT_EQ(500, lowerSampleCap(500, 90, 100, 7, 1.0));
    EXPECT_EQ(500, lowerSampleCap(500, 90, 100, 7, 0.0));
    EXPECT_EQ(500, lowerSampleCap(500, 90, 100, 7, -0.5));
    // log(0.01) / log(1 - 0.25) = 16.0... for two-point samples at half inliers.
    EXPECT_EQ(16, lowerSampleCap(1000, 50, 100, 2, 0.99));
    // Never raised, and a count of zero carries no information.
    EXPECT_EQ(5, lowerSampleCap(5, 10, 100, 4, 0.99));
    // With no inliers the denominator is log(1) = 0, so the formula has no usable value.
    EXPECT_EQ(1000, lowerSampleCap(1000, 0, 100, 3, 0.99));
}

TEST(SampleDraw, GivesDistinctIndicesBelowTheCount) {
    SampleGenerator sampler(11);
    // Seven independent draws from nine values would all differ only about 4 percent of the time,
    // so 200 trials would expose repeated indices.
    for (int trial = 0; trial < 200; ++trial) {
        std::uint64_t idx[7];
        ASSERT_TRUE(drawDistinctSample(idx, 7, 9, sampler));
        std::set<std::uint64_t> seen(idx, idx + 7);
        EXPECT_EQ(7u, seen.size());
        // The set is ordered, so its last element is the largest index; being unsigned, the
        // indices need no lower check.
        EXPECT_LT(*seen.rbegin(), 9u);
    }
    std::uint64_t idx[7];
    // Seven distinct indices cannot come from six, nor one from none, so the draw must report
    // failure instead of searching on.
    EXPECT_FALSE(drawDistinctSample(idx, 7, 6, sampler));
    EXPECT_FALSE(drawDistinctSample(idx, 1, 0, sampler));
}

}  // namespace fundamental_ransac_test

}  // namespace orb
