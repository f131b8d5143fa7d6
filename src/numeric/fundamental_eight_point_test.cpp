/*
 * Checks both estimators on synthetic scenes whose true matrix and inlier flags are known. The
 * direct fit is tested on exact, noisy, masked and refused input, and the sampling estimator on
 * outliers, a null mask, too few pairs, a zero threshold and coinciding points. Outputs that must
 * stay untouched are filled with recognisable values first, so a stray write shows up. Samplers
 * have fixed seeds, which makes each run repeatable.
 */
#include "numeric/fundamental_eight_point.h"

#include "numeric/testing/fundamental_test_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orb {
namespace fundamental_eight_point_test {

using fundamental_scene::det3;
using fundamental_scene::frobenius;
using fundamental_scene::makePairs;

TEST(FundamentalEightPoint, RecoversTheTrueMatrixFromEightExactPairs) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        // Eight pairs is the smallest accepted input. Without noise the eight equations have the
        // true matrix as their solution, so the tolerances can be tight.
        const auto s = makePairs(seed, 8, 0, 0);
        double F[9];
        EXPECT_EQ(8u, fundamentalEightPoint(F, s.points1.data(), s.points2.data(), 8, nullptr));
        EXPECT_NEAR(1, frobenius(F), 1e-12);
        EXPECT_NEAR(0, det3(F), 1e-12);
        // Compared up to scale because the fit returns unit norm with an arbitrary sign.
        EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-7) << "seed " << seed;
    }
}

TEST(FundamentalEightPoint, NoisyPairsGiveARankTwoMatrixCloseToTheTruth) {
    const auto s = makePairs(11, 100, 0.5, 0);
    double F[9];
    EXPECT_EQ(100u, fundamentalEightPoint(F, s.points1.data(), s.points2.data(), 100, nullptr));
    // Noise gives a least-squares solution of full rank in general, so this holds only through the
    // step that drops the third singular value.
    EXPECT_NEAR(0, det3(F), 1e-12);
    double worst = 0;
    for (int i = 0; i < 100; ++i) {
        worst = std::fmax(
            worst, fundamental_scene::epipolarDistance(F, &s.points1[2 * i], &s.points2[2 * i]));
    }
    EXPECT_LT(worst, 3.0);
}

TEST(FundamentalEightPoint, UsesOnlyTheSelectedPairs) {
    const auto s = makePairs(12, 40, 0, 0.4);
    double F[9];
    // 24 is 60 percent of the 40 pairs, the share left by an outlier fraction of 0.4. The noise is
    // zero, so a single outlier let into the fit would break the tight bound below.
    EXPECT_EQ(24u,
              fundamentalEightPoint(F, s.points1.data(), s.points2.data(), 40, s.inlier.data()));
    EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-7);
}

TEST(FundamentalEightPoint, RejectsTooFewOrDegeneratePairsWithTheMatrixUntouched) {
    const auto s = makePairs(13, 10, 0, 0);
    std::vector<double> same1(20, 4.5);  // every first point identical: no spread
    // Ten entries with seven set: n alone would pass, and only the count of selected pairs can
    // refuse it.
    std::vector<unsigned char> seven(10, 0);
    std::fill(seven.begin(), seven.begin() + 7, 1);
    struct Case {
        const char* name;
        const double* p1;
        const double* p2;
        std::size_t n;
        const unsigned char* mask;
    };
    // The rows cover the three refusals in turn: null or empty input, fewer than eight selected
    // pairs, and no spread. For the identical points the centroid is exactly 45 / 10 = 4.5, so
    // their mean distance is 0.
    const Case cases[] = {
        {"null first", nullptr, s.points2.data(), 10, nullptr},
        {"null second", s.points1.data(), nullptr, 10, nullptr},
        {"no pairs", s.points1.data(), s.points2.data(), 0, nullptr},
        {"seven pairs", s.points1.data(), s.points2.data(), 7, nullptr},
        {"mask of seven", s.points1.data(), s.points2.data(), 10, seven.data()},
        {"identical first points", same1.data(), s.points2.data(), 10, nullptr},
        {"identical second points", s.points1.data(), same1.data(), 10, nullptr},
    };
    for (const auto& c : cases) {
        // Distinct non-zero entries reveal a write to any position.
        double F[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(0u, fundamentalEightPoint(F, c.p1, c.p2, c.n, c.mask)) << c.name;
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(k + 1, F[k]) << c.name;
        }
    }
}

TEST(LmedsFundamental, SeparatesThirtyPercentOutliers) {
    for (unsigned seed = 20; seed < 24; ++seed) {
        SampleGenerator sampler(seed);
        const auto s = makePairs(seed, 150, 0.5, 0.3);
        double F[9];
        // 7 is neither 0 nor 1, so equality with the true flags also proves that every entry was
        // rewritten.
        std::vector<unsigned char> mask(s.size(), 7);
        const std::size_t count = lmedsFundamental(F, s.points1.data(), s.points2.data(), s.size(),
                                                   mask.data(), 3.0, 0.99, sampler);
        // 70 percent of 150 pairs. The exact count requires every true inlier to pass and every
        // outlier to fail.
        EXPECT_EQ(105u, count) << "seed " << seed;
        EXPECT_EQ(s.inlier, mask) << "seed " << seed;
        // The refits only replace the sampled model when they gain inliers, so F is either.
        EXPECT_LT(synthetic::distanceUpToScale(F, s.F, 9), 1e-2) << "seed " << seed;
    }
}

TEST(LmedsFundamental, WorksWithoutAMask) {
    SampleGenerator sampler(2);
    const auto s = makePairs(25, 60, 0.3, 0.2);
    double F[9];
    // A null mask makes the estimator allocate its own buffer for the refits; 48 is 80 percent of
    // 60.
    EXPECT_EQ(48u, lmedsFundamental(F, s.points1.data(), s.points2.data(), s.size(), nullptr, 3.0,
                                    0.99, sampler));
}

TEST(LmedsFundamental, FewerThanEightPairsWriteNothing) {
    // Seven pairs would fill one sample but leave none to judge it, so the call must return before
    // it draws.
    const auto s = makePairs(26, 7, 0, 0);
    double F[9] = {};
    unsigned char mask[7] = {4, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(0u, lmedsFundamental(F, s.points1.data(), s.points2.data(), 7, mask, 1.0, 0.99));
    EXPECT_EQ(0, F[0]);
    EXPECT_EQ(4, mask[0]);
}

TEST(LmedsFundamental, NoInlierAtAllLeavesTheMaskUntouched) {
    // Threshold 0: nothing passes the strict test, so the best-median model is written and the
    // mask is left alone.
    SampleGenerator sampler(3);
    const auto s = makePairs(27, 20, 0.5, 0);
    double F[9] = {};
    std::vector<unsigned char> mask(20, 4);
    EXPECT_EQ(0u, lmedsFundamental(F, s.points1.data(), s.points2.data(), 20, mask.data(), 0.0,
                                   0.99, sampler));
    EXPECT_EQ(std::vector<unsigned char>(20, 4), mask);
    // F started as zeros, so a positive norm proves that the best-median model was written
    // although the result is 0.
    EXPECT_GT(frobenius(F), 0);
}

TEST(LmedsFundamental, SurvivesPairsWhoseEpipolarLinesVanish) {
    // Many pairs sit at one point in both images: candidates through it give 0/0 errors there,
    // which must rank as infinitely bad rather than break the median selection.
    SampleGenerator sampler(4);
    auto s = makePairs(28, 40, 0, 0);
    // The 25 copies outnumber the other 15 pairs. If all 25 score infinity, the median at index 20
    // is infinite too and the candidate cannot be accepted.
    for (int i = 0; i < 25; ++i) {
        s.points1[2 * i] = s.points1[0];
        s.points1[2 * i + 1] = s.points1[1];
        s.points2[2 * i] = s.points2[0];
        s.points2[2 * i + 1] = s.points2[1];
    }
    // Zeroed so that the finiteness check below reads defined values even if no candidate is
    // accepted.
    double F[9] = {};
    std::vector<unsigned char> mask(40, 0);
    const std::size_t count = lmedsFundamental(F, s.points1.data(), s.points2.data(), 40,
                                               mask.data(), 1.0, 0.99, sampler);
    EXPECT_LE(count, 40u);
    for (double f : F) {
        EXPECT_TRUE(std::isfinite(f));
    }
}

}  // namespace fundamental_eight_point_test

}  // namespace orb
