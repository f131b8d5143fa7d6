/*
 * Exercises the random-sampling searches for an essential matrix on synthetic two-view scenes
 * whose rotation, translation and inlier labels are known. A seeded generator builds the bearings,
 * noise and outliers are mixed in, and the returned matrix, count and mask are compared with that
 * ground truth. Scene and sampler have separate generators, so a scene can stay fixed while the
 * sampling is replayed. Some cases fill the outputs with marker values first, to show that a
 * search which gives up leaves them as they were.
 */
#include "numeric/ransac_essential.h"

#include "numeric/relative_pose.h"
#include "numeric/testing/synthetic_two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orb {
namespace ransac_essential_test {

// Confidence as callers pass it: the single-precision 0.99.
constexpr double kConfidence = static_cast<double>(0.99f);

// Ground truth for one run: isInlier[i] labels the pair scene.first[i], scene.second[i] with 1 or
// 0, so summing the labels counts the inliers.
struct NoisyScene {
    synthetic::TwoViewScene scene;
    std::vector<char> isInlier;
};

// Bearing vectors with angular noise of about sigma radians on the inliers and random directions
// for the given fraction of outliers.
NoisyScene makeNoisyScene(std::mt19937& rng, int n, double outlierFraction, double sigma) {
    // Pairs start out labelled as inliers; the loop then turns the leading n * outlierFraction of
    // them, rounded down, into outliers. With 101 pairs at 0.3 that gives 30 outliers at indices 0
    // to 29 and 71 inliers behind them.
    NoisyScene s{synthetic::makeScene(rng, n), std::vector<char>(n, 1)};
    std::normal_distribution<double> noise(0.0, sigma);
    const int outliers = static_cast<int>(n * outlierFraction);
    for (int i = 0; i < n; ++i) {
        if (i < outliers) {
            s.isInlier[i] = 0;
            // Replacing just the second bearing breaks the correspondence. The new direction
            // points forward, within 0.5 of the axis in x and y, so by chance it can still lie
            // close to the epipolar plane; checks on marked pairs need some slack for that.
            vector3<double> v(synthetic::uniform(rng, -0.5, 0.5),
                              synthetic::uniform(rng, -0.5, 0.5), 1.0);
            s.scene.second[i] = v / v.norm();
        } else {
            // Noise goes on all three components, but renormalising cancels the part along the ray
            // to first order, leaving an angular error of about sigma across it.
            auto jitter = [&](vector3<double> v) {
                v = v + vector3<double>(noise(rng), noise(rng), noise(rng));
                return v / v.norm();
            };
            s.scene.first[i] = jitter(s.scene.first[i]);
            s.scene.second[i] = jitter(s.scene.second[i]);
        }
    }
    return s;
}

TEST(RansacEssential, AdaptiveIterationCountFollowsTheConfidenceFormula) {
    // A sample takes five pairs, so the inlier ratio enters to the fifth power: log(1 - 0.99) /
    // log(1 - 0.5^5) is about 145.05, truncated to 145.
    EXPECT_EQ(145, adaptiveIterationCount(500, 0.5, 0.99));
    // Outside the open interval (0, 1) the formula would give a zero, negative, infinite or
    // undefined count, so the current limit has to come back unchanged.
    for (double confidence : {0.0, 1.0, -0.5, 1.5, std::nan("")}) {
        EXPECT_EQ(500, adaptiveIterationCount(500, 0.5, confidence)) << confidence;
    }
    // Never raised: a low ratio asks for more iterations than the current limit.
    EXPECT_EQ(40, adaptiveIterationCount(40, 0.1, 0.99));
    // N is about 7.5 here, so the expected count is 7; rounding up would give 8.
    const double N = std::log(1 - 0.95) / std::log(1 - std::pow(0.8, 5));
    EXPECT_EQ(static_cast<int>(N), adaptiveIterationCount(500, 0.8, 0.95));
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        const int current = static_cast<int>(synthetic::uniform(rng, 1, 600));
        EXPECT_LE(adaptiveIterationCount(current, synthetic::uniform(rng, 0, 1),
                                         synthetic::uniform(rng, 0, 1)),
                  current);
    }
}

TEST(RansacEssential, SampleIsFiveDistinctIndicesOrFails) {
    SampleGenerator sampler(11);
    std::int32_t idx[5];
    // Exactly five pairs leave one possible set, so the sorted sample must read 0, 1, 2, 3, 4;
    // with fewer the draw has to report failure.
    ASSERT_TRUE(drawFivePointSample(idx, 5, sampler));
    std::int32_t sorted[5];
    std::copy(idx, idx + 5, sorted);
    std::sort(sorted, sorted + 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, sorted[i]);
    }
    EXPECT_FALSE(drawFivePointSample(idx, 4, sampler));
    EXPECT_FALSE(drawFivePointSample(idx, 0, sampler));
    for (int trial = 0; trial < 100; ++trial) {
        ASSERT_TRUE(drawFivePointSample(idx, 1000, sampler));
        std::copy(idx, idx + 5, sorted);
        std::sort(sorted, sorted + 5);
        // adjacent_find compares neighbours only, so it detects duplicates because the copy is
        // sorted. Sorting also lets the two range checks below cover the whole sample through its
        // largest and smallest index.
        EXPECT_EQ(sorted + 5, std::adjacent_find(sorted, sorted + 5));
        EXPECT_LT(sorted[4], 1000);
        EXPECT_GE(sorted[0], 0);
    }
}

TEST(RansacEssential, FewerThanSixPairsWriteNothing) {
    std::mt19937 rng(3);
    const auto scene = synthetic::makeScene(rng, 5);
    std::vector<vector2<double>> a, b;
    for (int i = 0; i < 5; ++i) {
        // The normalized variant takes image-plane points, so each bearing is divided by its z.
        a.emplace_back(scene.first[i].x / scene.first[i].z, scene.first[i].y / scene.first[i].z);
        b.emplace_back(scene.second[i].x / scene.second[i].z,
                       scene.second[i].y / scene.second[i].z);
    }
    Matrix3x3 E;
    // The markers 7 and 9 tell an untouched output from one that was cleared to zero. Five pairs
    // would fill one sample, yet the searches demand a sixth.
    E.m[0] = 7;
    unsigned char mask[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(0u, ransacEssential(E, scene.first.data(), scene.second.data(), 5, mask, 0.01, 0.01,
                                  kConfidence));
    EXPECT_EQ(0u,
              ransacEssentialNormalized(E, a.data(), b.data(), 5, mask, 0.01, 0.01, kConfidence));
    EXPECT_EQ(0, lmedsEssential(E, scene.first.data(), scene.second.data(), 5, mask, 0.01, 0.01,
                                kConfidence));
    EXPECT_EQ(7, E.m[0]);
    for (unsigned char m : mask) {
        EXPECT_EQ(9, m);
    }
}

TEST(RansacEssential, NoiseFreePairsEndAtOnceWithEveryPairAnInlier) {
    std::mt19937 rng(17);
    SampleGenerator sampler(17);
    const auto scene = synthetic::makeScene(rng, 60);
    Matrix3x3 E;
    std::vector<unsigned char> mask(60, 0);
    // With exact bearings the tolerance of 1e-6 only has to absorb rounding, so all 60 pairs must
    // pass.
    ASSERT_EQ(60u, ransacEssential(E, scene.first.data(), scene.second.data(), 60, mask.data(),
                                   1e-6, 1e-6, kConfidence, sampler));
    for (unsigned char m : mask) {
        EXPECT_EQ(1, m);
    }
    // An essential matrix is defined only up to a factor, so comparing elements directly could
    // reject a correct result.
    EXPECT_LT(synthetic::distanceUpToScale(E.m, synthetic::essential(scene.R, scene.t).m, 9), 1e-6);
}

TEST(RansacEssential, MaskOnEntryDoesNotChangeTheResult) {
    std::mt19937 rng(21);
    const auto noisy = makeNoisyScene(rng, 200, 0.3, 1e-4);
    Matrix3x3 E1, E2;
    std::vector<unsigned char> zeros(200, 0), garbage(200, 0xAB);
    SampleGenerator sampler(5);
    const auto n1 = ransacEssential(E1, noisy.scene.first.data(), noisy.scene.second.data(), 200,
                                    zeros.data(), 1e-3, 1e-3, kConfidence, sampler);
    // Reseeding puts the sampler back where the first run began. Both runs then draw the same
    // samples and differ only in the mask's initial bytes, which is what permits exact comparison
    // of the doubles below.
    sampler.seed(5);
    const auto n2 = ransacEssential(E2, noisy.scene.first.data(), noisy.scene.second.data(), 200,
                                    garbage.data(), 1e-3, 1e-3, kConfidence, sampler);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(zeros, garbage);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(E1.m[i], E2.m[i]);
    }
}

TEST(RansacEssential, RecoversPoseFromNoisyPairsWithThirtyPercentOutliers) {
    std::mt19937 rng(1234);
    SampleGenerator sampler(1234);
    constexpr int n = 400;
    constexpr double sigma = 1e-4;  // about 0.14 pixels per view at f = 1000
    constexpr double threshold = 1e-3;
    for (int trial = 0; trial < 5; ++trial) {
        const auto noisy = makeNoisyScene(rng, n, 0.3, sigma);
        Matrix3x3 E;
        std::vector<unsigned char> mask(n, 0);
        const auto count =
            ransacEssential(E, noisy.scene.first.data(), noisy.scene.second.data(), n, mask.data(),
                            threshold, threshold, kConfidence, sampler);
        ASSERT_GT(count, 0u);
        int truePositives = 0, marked = 0, inliers = 0;
        for (int i = 0; i < n; ++i) {
            marked += mask[i];
            inliers += noisy.isInlier[i];
            truePositives += mask[i] && noisy.isInlier[i];
        }
        // The raw mask bytes are summed, so the count matches only if a marked pair is stored as
        // 1; a mark of 255 would break the equality.
        EXPECT_EQ(count, static_cast<std::uint64_t>(marked));
        // Integer bounds: of 400 pairs 280 are inliers, so recall needs 280 * 95 / 100 = 266 hits.
        // For precision, a mask with 285 marks needs 276 true ones and may hold 9 outliers.
        EXPECT_GE(truePositives, inliers * 95 / 100) << "recall";
        EXPECT_GE(truePositives, marked * 97 / 100) << "precision";

        // P2 is a row-major 3x4 matrix [R | t], hence the stride of 4 and t at 3, 7 and 11.
        // decomposeEssential yields a t of unit length, so comparing it directly needs a scene
        // whose t is a unit vector too.
        double P1[12], P2[12];
        decomposeEssential(E, P1, P2, noisy.scene.first.data(), noisy.scene.second.data(), n,
                           mask.data());
        Matrix3x3 R;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                R.m[3 * r + c] = P2[4 * r + c];
            }
        }
        const vector3<double> t(P2[3], P2[7], P2[11]);
        // Every hypothesis that keeps the inliers within the threshold scores alike, so the
        // unrefined pose is as good as the threshold allows, not as the noise does.
        EXPECT_LT(synthetic::rotationDistance(R, noisy.scene.R), 5 * threshold);
        EXPECT_LT((t - noisy.scene.t).norm(), 20 * threshold);
    }
}

TEST(RansacEssential, NormalizedVariantRecoversPoseWithOutliers) {
    std::mt19937 rng(77);
    SampleGenerator sampler(77);
    constexpr int n = 300;
    const auto noisy = makeNoisyScene(rng, n, 0.3, 1e-4);
    std::vector<vector2<double>> a, b;
    for (int i = 0; i < n; ++i) {
        const auto& f = noisy.scene.first[i];
        const auto& s = noisy.scene.second[i];
        a.emplace_back(f.x / f.z, f.y / f.z);
        b.emplace_back(s.x / s.z, s.y / s.z);
    }
    Matrix3x3 E;
    std::vector<unsigned char> mask(n, 0);
    const auto count = ransacEssentialNormalized(E, a.data(), b.data(), n, mask.data(), 1e-3, 1e-3,
                                                 kConfidence, sampler);
    int truePositives = 0, inliers = 0;
    for (int i = 0; i < n; ++i) {
        inliers += noisy.isInlier[i];
        truePositives += mask[i] && noisy.isInlier[i];
    }
    // The 210 inliers demand 203 hits, and the count may exceed the hits by n / 50 = 6, room for
    // outliers that fit the epipolar geometry by chance.
    EXPECT_GE(truePositives, inliers * 97 / 100);
    EXPECT_LE(count, static_cast<std::uint64_t>(truePositives + n / 50));
    EXPECT_LT(
        synthetic::distanceUpToScale(E.m, synthetic::essential(noisy.scene.R, noisy.scene.t).m, 9),
        5e-3);
}

TEST(LmedsEssential, WithoutMaskReturnsHalfTheCount) {
    std::mt19937 rng(8);
    SampleGenerator sampler(8);
    const auto noisy = makeNoisyScene(rng, 101, 0.3, 1e-4);
    Matrix3x3 E;
    // The expected 50 is 101 / 2 rounded down, not the 71 true inliers: without a mask the result
    // says nothing about individual pairs.
    EXPECT_EQ(50, lmedsEssential(E, noisy.scene.first.data(), noisy.scene.second.data(), 101,
                                 nullptr, 1e-3, 1e-3, kConfidence, sampler));
}

TEST(LmedsEssential, MarksPairsBelowTheBestMedian) {
    std::mt19937 rng(9);
    SampleGenerator sampler(9);
    constexpr int n = 200;
    const auto noisy = makeNoisyScene(rng, n, 0.3, 1e-4);
    Matrix3x3 E;
    // The filler 7 is neither 0 nor 1, so the check below fails if any entry is left unwritten.
    std::vector<unsigned char> mask(n, 7);
    const int count = lmedsEssential(E, noisy.scene.first.data(), noisy.scene.second.data(), n,
                                     mask.data(), 1e-3, 1e-3, kConfidence, sampler);
    int marked = 0, outliersMarked = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(mask[i] == 0 || mask[i] == 1);
        marked += mask[i];
        outliersMarked += mask[i] && !noisy.isInlier[i];
    }
    EXPECT_EQ(count, marked);
    // Half the pairs lie at or below the median, all of them inliers at 30% outliers.
    EXPECT_GE(marked, n / 2 - 1);
    EXPECT_EQ(0, outliersMarked);
    EXPECT_LT(
        synthetic::distanceUpToScale(E.m, synthetic::essential(noisy.scene.R, noisy.scene.t).m, 9),
        5e-3);
}

// A confidence so low that the iteration count truncates to 0 never draws a sample: the result
// used to count inliers of whatever matrix the caller happened to pass in.
TEST(LmedsEssential, NoSearchReportsFailureInsteadOfTheCallersMatrix) {
    std::mt19937 rng(10);
    const auto noisy = makeNoisyScene(rng, 50, 0.0, 1e-4);
    // log(1 - 0.01) / log(1 - 0.5^5) is about 0.32, which truncates to 0 iterations.
    EXPECT_EQ(0, adaptiveIterationCount(500, 0.5, 0.01));
    Matrix3x3 E;  // zero matrix: every error is 0/0
    E.m[0] = 1;
    std::vector<unsigned char> mask(50, 5);
    // Fifty pairs are well above the minimum, so the 0 comes from the empty search and not from a
    // lack of data. The markers 1 and 5 must survive it.
    EXPECT_EQ(0, lmedsEssential(E, noisy.scene.first.data(), noisy.scene.second.data(), 50,
                                mask.data(), 1e-3, 1e-3, 0.01));
    EXPECT_EQ(1, E.m[0]);
    for (unsigned char m : mask) {
        EXPECT_EQ(5, m);
    }
}

}  // namespace ransac_essential_test

}  // namespace orb
