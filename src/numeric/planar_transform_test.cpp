/*
 * Checks the planar estimators against known transforms, independent oracles and degenerate
 * inputs. makeScene draws source points, maps them through a given matrix with apply, adds noise
 * or a gross offset, and records which pairs stayed good. The tests pass these arrays to an
 * estimator and compare its matrix with the truth, entry by entry or through gridDistance. The
 * ground-truth flags have the same form as the estimators' masks, so they serve both as a
 * selection and as the expected output. Scenes and samplers are seeded with fixed numbers, so a
 * failure can be repeated from the seed it prints.
 */
#include "numeric/planar_transform.h"

// Eigen is the independent oracle of the least-squares fits, OpenCV that of the homography.
#include "numeric/testing/eigen_oracle.h"
#include "numeric/testing/estimator_test_support.h"
#include "numeric/testing/opencv_oracle.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace orb {
namespace planar_transform_test {

// (x', y') = H(x, y) with the perspective division.
void apply(const double* H, double x, double y, double& u, double& v) {
    // There is no guard against w = 0, so the point must stay off the horizon of H. With
    // kPerspective, w runs from 0.856 at (0, 480) to 1.128 at (640, 0) over the frame; for the
    // similarity and affine matrices it is 1.
    const double w = H[6] * x + H[7] * y + H[8];
    u = (H[0] * x + H[1] * y + H[2]) / w;
    v = (H[3] * x + H[4] * y + H[5]) / w;
}

// Largest distance between the images of a 5 x 5 grid over the 640 x 480 frame under H and G.
double gridDistance(const double* H, const double* G) {
    // The maximum is kept rather than a mean, so an error confined to one corner of the frame
    // still shows. Comparing images instead of entries also makes the measure independent of the
    // scale of H and G.
    double worst = 0;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            // The indices run to 4 inclusive, so the grid reaches x = 640 and y = 480 and contains
            // all four corners.
            const double x = 160.0 * i, y = 120.0 * j;
            double u1, v1, u2, v2;
            apply(H, x, y, u1, v1);
            apply(G, x, y, u2, v2);
            worst = std::max(worst, std::hypot(u1 - u2, v1 - v2));
        }
    }
    return worst;
}

// The three arrays are parallel: pair i is source[2i], source[2i + 1], the same two slots of
// target, and inlier[i], which is 1 for a good pair and 0 for a displaced one.
struct PlanarScene {
    std::vector<double> source, target;  // n (x, y) each
    std::vector<unsigned char> inlier;   // ground truth
};

// n source points over the 640 x 480 frame, targets = H(source) moved within ±noise per
// coordinate; a share of the pairs (shuffled in) get targets at least 20 units from H(source).
PlanarScene makeScene(const double* H, unsigned seed, int n, double noise, double outlierShare) {
    std::mt19937 rng(seed);
    PlanarScene s;
    // Rounding keeps an inexact product from losing a pair to truncation. The tests rely on the
    // resulting count: a share of 0.4 of 100 pairs gives 40 outliers and leaves the 60 inliers
    // expected later.
    const int outliers = static_cast<int>(std::lround(outlierShare * n));
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) {
        order[i] = i;
    }
    // The first entries of the shuffled order become the outliers. This gives an exact number of
    // distinct outliers at scattered positions, which an independent draw per pair would not.
    std::shuffle(order.begin(), order.end(), rng);
    s.source.resize(2 * n);
    s.target.resize(2 * n);
    s.inlier.assign(n, 1);
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        const double x = synthetic::uniform(rng, 0, 640), y = synthetic::uniform(rng, 0, 480);
        double u, v;
        apply(H, x, y, u, v);
        if (k < outliers) {
            s.inlier[i] = 0;
            double du, dv;
            // Offsets shorter than 20 are drawn again, so an outlier cannot land near its true
            // image and pass the 3-unit threshold of the sampling tests under the true matrix.
            do {
                du = synthetic::uniform(rng, -100, 100);
                dv = synthetic::uniform(rng, -100, 100);
            } while (std::hypot(du, dv) < 20);
            u += du;
            v += dv;
        } else {
            // The noise is bounded, not Gaussian: a good pair is at most noise·√2 from its true
            // image, about 0.42 for a noise of 0.3, so it stays well inside a threshold of 3.
            u += synthetic::uniform(rng, -noise, noise);
            v += synthetic::uniform(rng, -noise, noise);
        }
        // Everything is stored under the shuffled index i, not the loop counter k, so that
        // coordinates and the inlier flag describe the same pair.
        s.source[2 * i] = x;
        s.source[2 * i + 1] = y;
        s.target[2 * i] = u;
        s.target[2 * i + 1] = v;
    }
    return s;
}

// n points on the line y = 0.731·x + 12.3, at uneven steps: rounding keeps them only nearly on
// it, as real collinear data would be.
std::vector<double> obliqueLine(int n) {
    std::vector<double> p;
    for (int k = 0; k < n; ++k) {
        // The first values are 0.1, 1.52 and 3.04, with gaps that keep growing. No two points
        // coincide, so collinearity is the sole reason to reject the set.
        const double x = 0.1 + 1.37 * k + 0.05 * k * k;
        p.insert(p.end(), {x, 0.731 * x + 12.3});
    }
    return p;
}

// Homographies of growing strength; all keep the 640 x 480 frame on one side of the horizon.
const double kHomographies[][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {1.2, -0.3, 15, 0.25, 0.9, -7, 0, 0, 1},
    {0.9, 0.05, 30, -0.1, 1.1, 12, 2e-4, -3e-4, 1},
    {0.5, 0.2, 100, 0.1, 0.7, 50, 1e-3, 5e-4, 1},
};
// Equal to the third entry of kHomographies, for the tests that need one truly perspective matrix.
const double kPerspective[9] = {0.9, 0.05, 30, -0.1, 1.1, 12, 2e-4, -3e-4, 1};

TEST(EstimateHomography, ReproducesAKnownHomographyFromFourAndFromManyPairs) {
    // The corners form a convex quadrilateral with no three on a line, which a fit from exactly
    // four pairs requires.
    const double quad[8] = {10, 20, 600, 40, 580, 450, 30, 470};
    for (const auto& truth : kHomographies) {
        // Four pairs: the 8 x 9 system directly.
        double target[8];
        for (int k = 0; k < 4; ++k) {
            apply(truth, quad[2 * k], quad[2 * k + 1], target[2 * k], target[2 * k + 1]);
        }
        double H[9];
        ASSERT_TRUE(estimateHomography(H, quad, target, 4, nullptr));
        // The estimator promises a last entry of exactly 1, so no tolerance is allowed here.
        EXPECT_EQ(1.0, H[8]);
        EXPECT_LT(gridDistance(H, truth), 1e-6);
        for (int k = 0; k < 9; ++k) {
            // Truth and result both have 1 as last entry, so no common scale has to be removed
            // before comparing. The tolerance grows with the entry: about 1e-6 for a translation
            // of 100 and about 1e-8 for a perspective term of 2e-4.
            EXPECT_NEAR(truth[k], H[k], 1e-8 * (1 + std::fabs(truth[k]))) << k;
        }

        // Many pairs: through the 9 x 9 normal matrix.
        const auto s = makeScene(truth, 3, 25, 0, 0);
        ASSERT_TRUE(estimateHomography(H, s.source.data(), s.target.data(), 25, nullptr));
        EXPECT_EQ(1.0, H[8]);
        EXPECT_LT(gridDistance(H, truth), 1e-6);
    }
}

TEST(EstimateHomography, UsesOnlyTheSelectedPairs) {
    // 12 of the 30 pairs are displaced by at least 20 units. Passing the ground truth as the mask
    // leaves 18 exact pairs; using even one of the others would spoil the 1e-6 agreement.
    const auto s = makeScene(kPerspective, 4, 30, 0, 0.4);
    double H[9];
    ASSERT_TRUE(estimateHomography(H, s.source.data(), s.target.data(), 30, s.inlier.data()));
    EXPECT_LT(gridDistance(H, kPerspective), 1e-6);
}

TEST(EstimateHomography, AgreesWithOpenCVOnNoisyPairs) {
#ifdef ORB_HAVE_OPENCV
    // OpenCV's plain fit (method 0) normalises both sets and polishes the transfer error, ours
    // is the algebraic optimum; on half-pixel noise both land within a fraction of a pixel.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        // Seeds 1 to 5 select entries 1, 2, 3, 0 and 1, so every matrix of the table is covered.
        const auto s = makeScene(kHomographies[seed % 4], seed, 60, 0.5, 0);
        const std::vector<double> oracle = opencv_oracle::findHomography(s.source, s.target);
        // gridDistance reads nine entries through a bare pointer, so a result of another size has
        // to stop the test here.
        ASSERT_EQ(9u, oracle.size());
        const double* G = oracle.data();
        double H[9];
        ASSERT_TRUE(estimateHomography(H, s.source.data(), s.target.data(), 60, nullptr));
        EXPECT_LT(gridDistance(H, G), 0.3) << "seed " << seed;
        EXPECT_LT(gridDistance(H, kHomographies[seed % 4]), 0.6) << "seed " << seed;
    }
#else
    GTEST_SKIP() << "OpenCV (calib3d) was not found at build time; no oracle to compare with";
#endif
}

TEST(EstimateHomography, DegenerateInputIsRejectedWithTheMatrixUntouched) {
    // A case gives a name, source coordinates, target coordinates and a mask. In "mask of three"
    // the four points form a valid square, so the rejection must come from counting selected pairs
    // rather than n. The oblique lines are collinear only up to rounding and therefore need a
    // relative test instead of a comparison with zero.
    const std::vector<estimator_test::DegenerateCase> cases = {
        {"three pairs", {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {}},
        {"mask of three", {0, 0, 1, 0, 0, 1, 1, 1}, {0, 0, 1, 0, 0, 1, 1, 1}, {1, 1, 0, 1}},
        {"three of four sources collinear", {0, 0, 1, 1, 2, 2, 0, 5}, {0, 0, 1, 0, 1, 1, 0, 1}, {}},
        {"three of four targets collinear", {0, 0, 1, 0, 1, 1, 0, 1}, {3, 1, 4, 1, 0, 5, 5, 1}, {}},
        {"all sources on a line",
         {0, 0, 1, 2, 2, 4, 3, 6, 4, 8},
         {0, 0, 1, 0, 1, 1, 0, 1, 2, 3},
         {}},
        {"targets without spread along x",
         {0, 0, 1, 0, 1, 1, 0, 1, 2, 3},
         {7, 0, 7, 1, 7, 2, 7, 3, 7, 4},
         {}},
        {"coincident sources", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 1, 0, 1, 1, 0, 1, 2, 3}, {}},
        {"sources on an oblique line",
         obliqueLine(7),
         {0, 0, 1, 0, 1, 1, 0, 1, 2, 3, 5, 1, 4, 4},
         {}},
        {"targets on an oblique line",
         {0, 0, 1, 0, 1, 1, 0, 1, 2, 3, 5, 1, 4, 4},
         obliqueLine(7),
         {}},
        {"non-finite target", {0, 0, 1, 0, 1, 1, 0, 1, 2, 3}, {0, 0, 1, 0, NAN, 1, 0, 1, 2, 3}, {}},
    };
    estimator_test::expectRejectedUntouched(estimateHomography, 2, 9, cases);
    const unsigned char mask[1] = {1};
    const double p[2] = {0, 0};
    double H[9];
    // With n = 0 the non-zero mask byte lies outside the range and must not count as a selected
    // pair.
    EXPECT_FALSE(estimateHomography(H, p, p, 0, mask));
}

TEST(RansacHomography, SeparatesThirtyPercentOutliers) {
    for (unsigned seed = 10; seed < 15; ++seed) {
        // Each seed gets its own sampler, so its draws do not depend on the iterations before it.
        SampleGenerator sampler(seed);
        const auto s = makeScene(kHomographies[seed % 4], seed, 200, 0.3, 0.3);
        double H[9];
        // An output mask holds 0 or 1, so the fill value 9 is distinct from a written entry.
        std::vector<unsigned char> mask(200, 9);
        const std::size_t count = ransacHomography(H, s.source.data(), s.target.data(), 200,
                                                   mask.data(), 3.0, 0.99, sampler);
        // A four-pair model from noisy pairs is rough: it may miss a few true pairs near the
        // threshold, but must accept no outlier, and a fit on its inliers is close to the truth.
        ASSERT_NO_FATAL_FAILURE(
            estimator_test::expectMaskSeparatesOutliers(mask, s.inlier, count, 14, seed));
        EXPECT_LT(gridDistance(H, kHomographies[seed % 4]), 10.0) << "seed " << seed;
        // The mask written by the sampling goes straight back in as the selection. Fitting all
        // accepted pairs averages the noise, which is why the bound drops from 10 to 0.5.
        ASSERT_TRUE(estimateHomography(H, s.source.data(), s.target.data(), 200, mask.data()));
        EXPECT_LT(gridDistance(H, kHomographies[seed % 4]), 0.5) << "seed " << seed;
    }
}

TEST(RansacHomography, FourExactPairsAreFittedAtOnce) {
    SampleGenerator sampler(1);
    const double quad[8] = {10, 20, 600, 40, 580, 450, 30, 470};
    double target[8];
    for (int k = 0; k < 4; ++k) {
        apply(kPerspective, quad[2 * k], quad[2 * k + 1], target[2 * k], target[2 * k + 1]);
    }
    double H[9];
    unsigned char mask[4] = {};
    // Four pairs allow just one set of four, so the model must fit its own sample: every exact
    // pair has to fall within the threshold of 1e-3.
    EXPECT_EQ(4u, ransacHomography(H, quad, target, 4, mask, 1e-3, 0.99, sampler));
    EXPECT_LT(gridDistance(H, kPerspective), 1e-6);
    for (unsigned char m : mask) {
        EXPECT_EQ(1, m);
    }
    // The mask is optional.
    EXPECT_EQ(4u, ransacHomography(H, quad, target, 4, nullptr, 1e-3, 0.99, sampler));
}

TEST(RansacHomography, TooFewPairsOrNoInlierWriteNothing) {
    SampleGenerator sampler(2);
    const auto s = makeScene(kPerspective, 5, 12, 0, 0);
    double H[9];
    // The values 7 and 5 act as markers. Both failing calls below share this H and mask, so the
    // checks at the end detect a write by either of them.
    std::fill(H, H + 9, 7.0);
    std::vector<unsigned char> mask(12, 5);
    // The arrays hold 12 pairs but n is 3, one short of a minimal sample.
    EXPECT_EQ(0u, ransacHomography(H, s.source.data(), s.target.data(), 3, mask.data(), 1, 0.99,
                                   sampler));
    // Threshold 0: the strict test accepts not even exact pairs.
    EXPECT_EQ(0u, ransacHomography(H, s.source.data(), s.target.data(), 12, mask.data(), 0, 0.99,
                                   sampler));
    for (double v : H) {
        EXPECT_EQ(7.0, v);
    }
    EXPECT_EQ(std::vector<unsigned char>(12, 5), mask);
}

TEST(CountHomographyInliers, CountsOnlyEntriesThatChangeSide) {
    // H doubles the point and adds (1, −1), so the images are (1, −1), (3, 1), (5, 3) and (7, 5).
    // The transfer errors are 0, 0.5, 0.05 and 0; against a threshold of 0.1 the verdict is 1, 0,
    // 1, 1.
    const double H[9] = {2, 0, 1, 0, 2, -1, 0, 0, 1};
    const double source[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    const double target[8] = {1, -1, 3, 1.5, 5, 3.05, 7, 5};  // the second is 0.5 off
    struct Case {
        unsigned char before[4];
        std::size_t changes;
    };
    // Changes are counted against the verdict 1, 0, 1, 1. Starting from 0, 1, 0, 0 all four
    // entries switch, while 2, 0, 3, 1 counts none because 2 and 3 already read as inliers.
    const Case cases[] = {
        {{1, 0, 1, 1}, 0}, {{0, 0, 1, 1}, 1}, {{1, 1, 1, 1}, 1},
        {{2, 0, 3, 1}, 0}, {{0, 1, 0, 0}, 4},
    };
    for (const auto& c : cases) {
        unsigned char mask[4];
        std::copy(c.before, c.before + 4, mask);
        EXPECT_EQ(c.changes, countHomographyInliers(H, source, target, 4, mask, 0.1));
        // The final mask is the same for every starting mask, including those with values other
        // than 0 and 1.
        const unsigned char expected[4] = {1, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(expected[i], mask[i]) << i;
        }
    }
}

// x' = a·x − b·y + tx, y' = b·x + a·y + ty with scale 1.5 and angle 0.7.
const double kSimilarity[9] = {1.5 * 0.7648421872844885,
                               -1.5 * 0.644217687237691,
                               3,
                               1.5 * 0.644217687237691,
                               1.5 * 0.7648421872844885,
                               -2,
                               0,
                               0,
                               1};

// Two pairs give four equations for the four unknowns a, b, tx and ty, so the least-squares fit
// has no residual and must return the truth up to rounding.
TEST(EstimateSimilarity2D, ReproducesTwoDistinctPairsExactly) {
    const double source[4] = {1, 2, 4, -1};
    double target[4];
    for (int k = 0; k < 2; ++k) {
        apply(kSimilarity, source[2 * k], source[2 * k + 1], target[2 * k], target[2 * k + 1]);
    }
    double H[9];
    ASSERT_TRUE(estimateSimilarity2D(H, source, target, 2, nullptr));
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(kSimilarity[k], H[k], 1e-12) << k;
    }
}

TEST(EstimateSimilarity2D, AgreesWithEigenUmeyamaOnNoisyPairs) {
    // With free scale, the least-squares similarity is Umeyama's.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        auto s = makeScene(kSimilarity, seed, 40, 2.0, 0);
        // The scene has no outliers, so one good pair is deselected by hand to make the mask
        // matter. The oracle receives the remaining 39 pairs packed together, the estimator all 40
        // with the mask.
        s.inlier[3] = 0;
        std::vector<double> src, dst;
        for (int i = 0; i < 40; ++i) {
            if (!s.inlier[i]) {
                continue;
            }
            src.insert(src.end(), {s.source[2 * i], s.source[2 * i + 1]});
            dst.insert(dst.end(), {s.target[2 * i], s.target[2 * i + 1]});
        }
        const std::vector<double> oracle = eigen_oracle::umeyamaSimilarity2D(src, dst);
        double H[9];
        ASSERT_TRUE(estimateSimilarity2D(H, s.source.data(), s.target.data(), 40, s.inlier.data()));
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(oracle[k], H[k], 1e-9 * (1 + std::fabs(H[k])))
                << "seed " << seed << " entry " << k;
        }
    }
}

TEST(EstimateSimilarity2D, DegenerateInputIsRejectedWithTheMatrixUntouched) {
    // Coincident points are tried both at the origin and away from it. At 300.1 and 200.7 the
    // computed mean may be rounded, so the spread can come out tiny instead of zero and has to be
    // judged relative to the distance from the origin.
    const std::vector<estimator_test::DegenerateCase> cases = {
        {"one pair", {1, 2}, {3, 4}, {}},
        {"mask of one", {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 1}},
        {"both sources at the origin", {0, 0, 0, 0}, {1, 1, 2, 2}, {}},
        {"coincident sources away from the origin",
         {300.1, 200.7, 300.1, 200.7, 300.1, 200.7},
         {1, 1, 2, 2, 3, 5},
         {}},
        {"coincident targets", {1, 2, 4, -1, 0, 3}, {5, 5, 5, 5, 5, 5}, {}},
        {"non-finite source", {1, 2, INFINITY, -1}, {1, 2, 3, 4}, {}},
    };
    estimator_test::expectRejectedUntouched(estimateSimilarity2D, 2, 9, cases);
    const unsigned char mask[1] = {1};
    const double p[2] = {1, 1};
    double H[9];
    EXPECT_FALSE(estimateSimilarity2D(H, p, p, 0, mask));
}

TEST(RansacSimilarity2D, TwoPairsAreFittedOnTheFirstSample) {
    SampleGenerator sampler(3);
    const double source[4] = {1, 2, 4, -1};
    double target[4];
    for (int k = 0; k < 2; ++k) {
        apply(kSimilarity, source[2 * k], source[2 * k + 1], target[2 * k], target[2 * k + 1]);
    }
    double H[9];
    unsigned char mask[2] = {};
    // With two pairs, a sample of two distinct pairs is the whole set, so a single model already
    // explains everything.
    EXPECT_EQ(2u, ransacSimilarity2D(H, source, target, 2, mask, 1e-6, 0.99, sampler));
    EXPECT_EQ(1, mask[0]);
    EXPECT_EQ(1, mask[1]);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(kSimilarity[k], H[k], 1e-12);
    }
    // One pair is below the minimal sample of two, so the count must be 0 even with a generous
    // threshold.
    EXPECT_EQ(0u, ransacSimilarity2D(H, source, target, 1, mask, 1, 0.99, sampler));
}

TEST(RansacSimilarity2D, SeparatesFortyPercentOutliers) {
    for (unsigned seed = 20; seed < 25; ++seed) {
        SampleGenerator sampler(seed);
        const auto s = makeScene(kSimilarity, seed, 100, 0.3, 0.4);
        double H[9];
        std::vector<unsigned char> mask(100, 9);
        // Unlike the homography test, this one tolerates no missed pair: 40 of 100 are displaced,
        // and exactly the other 60 must be accepted.
        EXPECT_EQ(60u, ransacSimilarity2D(H, s.source.data(), s.target.data(), 100, mask.data(),
                                          3.0, 0.99, sampler))
            << "seed " << seed;
        // Comparing whole masks also proves that every initial 9 was overwritten.
        EXPECT_EQ(s.inlier, mask) << "seed " << seed;
        EXPECT_LT(gridDistance(H, kSimilarity), 2.0) << "seed " << seed;
    }
}

// The diagonal entries differ and the off-diagonal ones are not opposite, so no similarity could
// reproduce this matrix.
const double kAffine[9] = {1.3, -0.4, 25, 0.2, 0.8, -10, 0, 0, 1};

// Three pairs give six equations for the six free entries, so the fit is exact as long as the
// sources span a triangle.
TEST(EstimateAffine2D, ThreeNonCollinearPairsAreFittedExactly) {
    const double source[6] = {10, 20, 600, 40, 300, 450};
    double target[6];
    for (int k = 0; k < 3; ++k) {
        apply(kAffine, source[2 * k], source[2 * k + 1], target[2 * k], target[2 * k + 1]);
    }
    double H[9];
    ASSERT_TRUE(estimateAffine2D(H, source, target, 3, nullptr));
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(kAffine[k], H[k], 1e-10 * (1 + std::fabs(kAffine[k]))) << k;
    }
}

TEST(EstimateAffine2D, AgreesWithEigenLeastSquaresOnNoisyPairs) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        auto s = makeScene(kAffine, seed, 50, 2.0, 0.2);
        // The row count must match the scene: a share of 0.2 of 50 pairs removes 10 and leaves 40.
        eigen_oracle::DenseMatrix A(40, 3);
        eigen_oracle::DenseMatrix b(40, 2);
        for (int i = 0, j = 0; i < 50; ++i) {
            if (s.inlier[i]) {
                A(j, 0) = s.source[2 * i];
                A(j, 1) = s.source[2 * i + 1];
                A(j, 2) = 1;
                b(j, 0) = s.target[2 * i];
                // The row index advances in the last write of the row, after the other four
                // entries have used it.
                b(j++, 1) = s.target[2 * i + 1];
            }
        }
        const eigen_oracle::DenseMatrix x = eigen_oracle::leastSquares(A, b);  // 3 x 2
        double H[9];
        ASSERT_TRUE(estimateAffine2D(H, s.source.data(), s.target.data(), 50, s.inlier.data()));
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The oracle holds one column per target coordinate, whereas H holds one row,
                // hence the swapped indices.
                EXPECT_NEAR(x(c, r), H[3 * r + c], 1e-9 * (1 + std::fabs(x(c, r))))
                    << "seed " << seed;
            }
        }
        // The last row is set, not fitted, so it is compared exactly.
        EXPECT_EQ(0, H[6]);
        EXPECT_EQ(0, H[7]);
        EXPECT_EQ(1, H[8]);
    }
}

TEST(EstimateAffine2D, DegenerateInputIsRejectedWithTheMatrixUntouched) {
    // Two distinct points always lie on a line, so "two pairs" is rejected as collinear. The
    // sources off the axes follow a slope of 1.3 with decimals that binary cannot hold exactly, so
    // their system is singular only up to rounding.
    const std::vector<estimator_test::DegenerateCase> cases = {
        {"three collinear sources", {0, 0, 1, 1, 2, 2}, {0, 0, 1, 0, 0, 1}, {}},
        {"collinear sources off the axes",
         {0.1, 0.3, 1.1, 1.6, 2.1, 2.9, 3.1, 4.2},
         {0, 0, 1, 0, 0, 1, 1, 1},
         {}},
        {"sources on an oblique line",
         obliqueLine(10),
         {0, 0, 1, 0, 0, 1, 1, 1, 2, 5, 3, 1, 4, 4, 6, 2, 7, 9, 8, 3},
         {}},
        {"two pairs", {0, 0, 1, 0}, {0, 0, 1, 0}, {}},
        {"nothing selected", {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {0, 0, 0}},
        {"coincident sources", {4, 4, 4, 4, 4, 4}, {0, 0, 1, 0, 0, 1}, {}},
        {"non-finite target", {0, 0, 1, 0, 0, 1}, {0, 0, NAN, 0, 0, 1}, {}},
    };
    estimator_test::expectRejectedUntouched(estimateAffine2D, 2, 9, cases);
    const unsigned char mask[1] = {1};
    const double p[2] = {1, 1};
    double H[9];
    EXPECT_FALSE(estimateAffine2D(H, p, p, 0, mask));
}

}  // namespace planar_transform_test

}  // namespace orb
