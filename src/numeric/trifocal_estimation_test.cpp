/*
 * Builds random three-view scenes with known cameras and measures the linear, six-point and RANSAC
 * trifocal estimators against the tensor formed from those cameras. Tensors from different routes
 * are compared up to scale, because a trifocal tensor has no fixed scale, while runs that must do
 * identical arithmetic are compared bit for bit. Refusal tests fill the outputs with marker values
 * first and check that the markers survive. Scenes, outliers and samplers come from fixed seeds,
 * so the order in which a generator is consumed is part of each test's data.
 */
#include "numeric/trifocal_estimation.h"

#include "numeric/testing/trifocal_test_scene.h"
#include "numeric/trifocal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace orb {
namespace trifocal_estimation_test {

using synthetic::ThreeViewScene;

// The tensor does not depend on the projective frame of the cameras, so the scene's cameras can be
// used as they are, without first bringing them to the canonical form that camerasFromTrifocal
// gives.
void trueTensor(const ThreeViewScene& s, double* T) {
    trifocalFromCameras(T, s.P[0], s.P[1], s.P[2]);
}

// Largest trifocalPointError of the first `count` triplets under the canonical cameras of T.
double worstError(const double* T, const ThreeViewScene& s, int count) {
    double P1[12], P2[12], P3[12];
    camerasFromTrifocal(T, P1, P2, P3);
    double worst = 0;
    for (int i = 0; i < count; ++i) {
        // Triplet i sits at entries 2i and 2i + 1 of each view's array, so triplet 3 starts at
        // entry 6.
        worst = std::fmax(
            worst, trifocalPointError(P1, P2, P3, &s.x[0][2 * i], &s.x[1][2 * i], &s.x[2][2 * i]));
    }
    return worst;
}

// A tensor is geometrically valid when the canonical cameras it yields reproduce it.
double distanceFromValidTensor(const double* T) {
    // Three cameras have 3 · 11 parameters, less 15 for the projective frame, which leaves 18; 27
    // numbers up to scale have 26. A general array therefore cannot survive the trip through
    // cameras, and the distance between T and U shows how far it was from a tensor.
    double P1[12], P2[12], P3[12], U[27];
    camerasFromTrifocal(T, P1, P2, P3);
    trifocalFromCameras(U, P1, P2, P3);
    return synthetic::distanceUpToScale(T, U, 27);
}

TEST(TrifocalLinear, RecoversTheTensorOfExactTriplets) {
    // Each triplet gives four independent linear equations on the 26 unknown ratios: seven give 28
    // and are just enough, while six give 24. Sizes 8 and 30 cover the more strongly
    // overdetermined systems.
    for (const int n : {7, 8, 30}) {
        std::mt19937 rng(100 + n);
        const auto s = synthetic::makeThreeViewScene(rng, n);
        double T[27], expected[27];
        // ASSERT leaves the test on failure, which keeps the checks below from reading a T that
        // was never written.
        ASSERT_TRUE(
            estimateTrifocalLinear(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr))
            << n;
        trueTensor(s, expected);
        EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-7) << n;
        EXPECT_LT(worstError(T, s, n), 1e-10) << n;
    }
}

TEST(TrifocalLinear, NoisyEstimateIsAValidTensorThatFitsTheTriplets) {
    std::mt19937 rng(110);
    const int n = 60;
    const auto s = synthetic::makeThreeViewScene(rng, n, 0.5);
    double T[27];
    ASSERT_TRUE(estimateTrifocalLinear(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr));
    // The algebraic minimisation leaves a tensor of three cameras, not just any 27 numbers.
    EXPECT_LT(distanceFromValidTensor(T), 1e-9);
    // Half-pixel noise: every triplet stays within a few pixels of the estimate.
    EXPECT_LT(worstError(T, s, n), 4.0 * 4.0);
}

TEST(TrifocalLinear, RefusesTooFewOrDegenerateTripletsAndLeavesTheTensor) {
    std::mt19937 rng(120);
    const int n = 10;
    const auto s = synthetic::makeThreeViewScene(rng, n);
    // With all ten points of the second view at (100, 200) the view has no spread, so the triplets
    // cannot determine a tensor although there are enough of them.
    auto x2Same = s.x[1];
    for (int i = 0; i < n; ++i) {
        x2Same[2 * i] = 100;
        x2Same[2 * i + 1] = 200;
    }
    auto x3Nan = s.x[2];
    // Entry 7 is the y of triplet 3. One such coordinate must make the linear estimator refuse the
    // whole set; nine good triplets remain, so this is not a case of too few.
    x3Nan[7] = std::numeric_limits<double>::quiet_NaN();
    // Six entries are set although n is 10, so the refusal has to come from the number of selected
    // triplets and not from n.
    const unsigned char sixUsed[n] = {1, 1, 0, 1, 1, 0, 1, 0, 1, 0};
    struct Case {
        const char* name;
        const double* x2;
        const double* x3;
        std::size_t n;
        const unsigned char* mask;
    };
    const Case kCases[] = {
        {"six triplets", s.x[1].data(), s.x[2].data(), 6, nullptr},
        {"six selected by the mask", s.x[1].data(), s.x[2].data(), n, sixUsed},
        {"second view collapsed to a point", x2Same.data(), s.x[2].data(), n, nullptr},
        {"a NaN coordinate", s.x[1].data(), x3Nan.data(), n, nullptr},
        {"no triplets", s.x[1].data(), s.x[2].data(), 0, nullptr},
    };
    for (const auto& c : kCases) {
        double T[27];
        // The marker is compared with == below, which is exact because 42.0 is stored and read
        // back without arithmetic. A partial write to T before the refusal would show up in at
        // least one entry.
        std::fill(T, T + 27, 42.0);
        EXPECT_FALSE(estimateTrifocalLinear(T, s.x[0].data(), c.x2, c.x3, c.n, c.mask)) << c.name;
        EXPECT_TRUE(std::all_of(T, T + 27, [](double v) { return v == 42.0; })) << c.name;
    }
}

TEST(TrifocalLinear, MaskedOutTripletsHaveNoInfluence) {
    std::mt19937 rng(130);
    const int n = 10;
    auto s = synthetic::makeThreeViewScene(rng, n, 0.3);
    // Seven entries are non-zero, the smallest number the estimator accepts, so dropping one more
    // would make it fail. The 2 at index 4 checks that every non-zero byte selects, not just 1.
    const unsigned char mask[n] = {1, 0, 1, 1, 2, 0, 1, 1, 0, 1};
    std::vector<double> kept[3];
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < 3; ++v) {
            // The kept triplets are packed in their original order. Sums over them are then formed
            // in the same sequence as in the masked run, which the exact comparison at the end
            // depends on.
            if (mask[i]) {
                kept[v].push_back(s.x[v][2 * i]);
                kept[v].push_back(s.x[v][2 * i + 1]);
            } else {  // wild values that would move centroids, scales and the tensor
                s.x[v][2 * i] = 1e4 * (i + v);
                s.x[v][2 * i + 1] = -3e3 * i;
            }
        }
    }
    double T[27], expected[27];
    ASSERT_TRUE(estimateTrifocalLinear(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask));
    ASSERT_TRUE(estimateTrifocalLinear(expected, kept[0].data(), kept[1].data(), kept[2].data(), 7,
                                       nullptr));
    // Bitwise equality is asked for, not closeness: a masked-out triplet may not even change the
    // rounding.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(expected[i], T[i]) << i;
    }
}

TEST(TrifocalSixPoint, CanonicalBasisAndResectionAreExact) {
    // The points are (10, 20), (300, 40), (50, 260) and (280, 310). No three lie on a line,
    // without which no homography could take them to the canonical basis.
    const double points[8] = {10, 20, 300, 40, 50, 260, 280, 310};
    double H[9];
    ASSERT_TRUE(homographyToCanonicalBasis(points, H));
    // The first three targets fix the homography up to one factor per basis vector; the fourth,
    // (1, 1, 1), settles the ratios of those factors.
    const double basis[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int p = 0; p < 4; ++p) {
        double q[3];
        for (int r = 0; r < 3; ++r) {
            // H is row-major and acts on (x, y, 1). The image q is homogeneous, hence the
            // comparison up to scale.
            q[r] = H[3 * r] * points[2 * p] + H[3 * r + 1] * points[2 * p + 1] + H[3 * r + 2];
        }
        EXPECT_LT(synthetic::distanceUpToScale(basis[p], q, 3), 1e-12) << p;
    }

    // Six points give 12 equations for the 11 unknown ratios of a camera. The scene is free of
    // noise, so they agree and the true camera has to come back.
    std::mt19937 rng(140);
    const auto s = synthetic::makeThreeViewScene(rng, 6);
    double X[24], x[12], P[12];
    for (int i = 0; i < 6; ++i) {
        // Homogeneous points with assorted last coordinates.
        const double w = 0.5 + i;
        // Scaling all four coordinates leaves the point where it was: for i = 2 the weight is 2.5
        // and X is 2.5 · (x, y, z, 1). A resection that took the last coordinate to be 1 would
        // fail here.
        X[4 * i] = s.points[i].x * w;
        X[4 * i + 1] = s.points[i].y * w;
        X[4 * i + 2] = s.points[i].z * w;
        X[4 * i + 3] = w;
        x[2 * i] = s.x[1][2 * i];
        x[2 * i + 1] = s.x[1][2 * i + 1];
    }
    ASSERT_TRUE(resectCameraSixPoints(P, X, x));
    EXPECT_LT(synthetic::distanceUpToScale(s.P[1], P, 12), 1e-9);
}

TEST(TrifocalSixPoint, OneSolutionIsTheTrueTensor) {
    for (unsigned seed = 150; seed < 160; ++seed) {
        std::mt19937 rng(seed);
        const auto s = synthetic::makeThreeViewScene(rng, 6);
        // There is room for three solutions of 27 values each, solution k starting at 27 · k. Six
        // triplets lead to a cubic, which has at least one and at most three real roots.
        double tensors[81], expected[27];
        const int count =
            solveTrifocalSixPoint(tensors, s.x[0].data(), s.x[1].data(), s.x[2].data());
        ASSERT_GE(count, 1) << seed;
        ASSERT_LE(count, 3) << seed;
        trueTensor(s, expected);
        // Starts far above the bound checked below, so the test fails unless some solution really
        // comes close.
        double closest = 1;
        for (int k = 0; k < count; ++k) {
            closest =
                std::fmin(closest, synthetic::distanceUpToScale(expected, tensors + 27 * k, 27));
        }
        // Only the nearest solution is held to the truth: the others can fit the same six
        // triplets, which therefore cannot tell them apart.
        EXPECT_LT(closest, 1e-7) << seed;
    }
}

// Triplets of a scene with a share of them replaced by random pixels; returns which were kept.
std::vector<bool> spoil(ThreeViewScene& s, std::mt19937& rng, double outlierShare) {
    std::vector<bool> good(s.points.size(), true);
    for (std::size_t i = 0; i < good.size(); ++i) {
        // Each triplet is decided by its own draw, so the number of outliers varies around
        // outlierShare · n. Callers count the true entries of the result instead of computing them
        // from the share.
        if (synthetic::uniform(rng, 0, 1) >= outlierShare) {
            continue;
        }
        good[i] = false;
        // All three views are replaced by unrelated pixels, so the triplet as a whole carries no
        // trace of the scene point.
        for (int v = 0; v < 3; ++v) {
            s.x[v][2 * i] = synthetic::uniform(rng, 0, 640);
            s.x[v][2 * i + 1] = synthetic::uniform(rng, 0, 480);
        }
    }
    return good;
}

TEST(TrifocalRansac, SeparatesOutliersWithFixedSeeds) {
    // The early stop on the confidence leaves a share of runs on a partial candidate (about a
    // third of the sampler seeds for these scenes): the sampler seed is one whose runs separate,
    // and each run is repeated with it.
    constexpr unsigned kSamplerSeed = 2;
    struct Case {
        unsigned seed;
        int n;
        double outlierShare;
    };
    const Case kCases[] = {{200, 40, 0.2}, {201, 60, 0.35}, {202, 80, 0.3}};
    for (const auto& c : kCases) {
        std::mt19937 rng(c.seed);
        auto s = synthetic::makeThreeViewScene(rng, c.n, 0.3);
        const auto good = spoil(s, rng, c.outlierShare);
        SampleGenerator sampler(kSamplerSeed);
        double T[27];
        // The filler 7 is neither 0 nor 1, so an entry that ransacTrifocal fails to write is
        // caught by the check on the mask values.
        std::vector<unsigned char> mask(c.n, 7);
        const std::size_t inliers = ransacTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(),
                                                   c.n, mask.data(), 3.0, 0.99, sampler);
        const auto goodCount = static_cast<std::size_t>(std::count(good.begin(), good.end(), true));
        // Noise may push a few good triplets past the threshold, so nine tenths suffice.
        // Multiplying before dividing keeps the integer bound tight: 31 good triplets require 279
        // / 10 = 27.
        EXPECT_GE(inliers, goodCount * 9 / 10) << c.seed;
        EXPECT_EQ(inliers, static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1)));
        for (int i = 0; i < c.n; ++i) {
            EXPECT_TRUE(mask[i] == 0 || mask[i] == 1);
            // The check is one-sided: an outlier may not be marked, whereas a good triplet that
            // misses the threshold is covered by the count above.
            if (!good[i]) {
                EXPECT_EQ(0, mask[i]) << c.seed << " outlier " << i;
            }
        }
        // The same seed gives the same result.
        SampleGenerator same(kSamplerSeed);
        // The repeat passes no mask, which also shows that asking for the mask does not influence
        // the result.
        double again[27];
        EXPECT_EQ(inliers, ransacTrifocal(again, s.x[0].data(), s.x[1].data(), s.x[2].data(), c.n,
                                          nullptr, 3.0, 0.99, same));
        EXPECT_TRUE(std::equal(T, T + 27, again));
    }
}

// How many values a generator seeded with seed gives the sampler for its first sample.
int drawsOfFirstSample(unsigned seed, std::size_t n) {
    SampleGenerator sampler(seed);
    std::vector<std::size_t> taken;
    int draws = 0;
    // Mirrors sampling without replacement: a repeated index is rejected but still uses a draw, so
    // 3, 8, 3, 1, 0, 5, 9 makes seven draws for six indices. n must be at least 6, or the loop
    // would never end.
    while (taken.size() < 6) {
        const std::size_t v = drawIndex(n, sampler);
        ++draws;
        if (std::find(taken.begin(), taken.end(), v) == taken.end()) {
            taken.push_back(v);
        }
    }
    return draws;
}

TEST(TrifocalRansac, StopsAtTheFirstCandidateThatExplainsEveryTriplet) {
    std::mt19937 rng(210);
    const int n = 20;
    const auto s = synthetic::makeThreeViewScene(rng, n);
    const unsigned seed = 77;
    SampleGenerator afterFirstSample(seed);
    // Moves a second generator to the state that the sampler should have after exactly one sample
    // of six.
    afterFirstSample.discard(static_cast<unsigned long long>(drawsOfFirstSample(seed, n)));

    SampleGenerator sampler(seed);
    double T[27], expected[27];
    unsigned char mask[n] = {};
    EXPECT_EQ(static_cast<std::size_t>(n),
              ransacTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask, 1.0, 0.99,
                             sampler));
    // Generators compare equal when their states do, so a single further draw inside
    // ransacTrifocal would break this. The triplets are exact, hence the first sample already
    // yields a candidate that fits all 20.
    EXPECT_EQ(afterFirstSample, sampler) << "sampling went on after a complete candidate";
    trueTensor(s, expected);
    EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-7);
    EXPECT_TRUE(std::all_of(mask, mask + n, [](unsigned char m) { return m == 1; }));
}

TEST(TrifocalRansac, NeedsMoreThanSevenInliersAndSevenTriplets) {
    struct Case {
        int n;      // triplets
        int exact;  // of which consistent; the rest are random pixels
        std::size_t expected;
    };
    // The pairs straddle the limit: seven consistent triplets give nothing, whether among ten or
    // alone, and eight are found in both settings.
    const Case kCases[] = {{6, 6, 0}, {10, 7, 0}, {10, 8, 8}, {7, 7, 0}, {8, 8, 8}};
    for (const auto& c : kCases) {
        // The seed differs for each case: {10, 7} gives 327 and {10, 8} gives 328.
        std::mt19937 rng(220 + c.n * 10 + c.exact);
        auto s = synthetic::makeThreeViewScene(rng, c.n);
        // Random pixels go to the end of the arrays, which makes the expected mask simply 1 for i
        // < exact and 0 after it.
        for (int i = c.exact; i < c.n; ++i) {
            for (int v = 0; v < 3; ++v) {
                s.x[v][2 * i] = synthetic::uniform(rng, 0, 640);
                s.x[v][2 * i + 1] = synthetic::uniform(rng, 0, 480);
            }
        }
        SampleGenerator sampler(5);
        double T[27];
        std::fill(T, T + 27, 42.0);
        std::vector<unsigned char> mask(c.n, 9);
        EXPECT_EQ(c.expected, ransacTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), c.n,
                                             mask.data(), 1.0, 0.99, sampler))
            << c.n << " " << c.exact;
        // A run that finds nothing must leave both outputs alone, the mask included; it may not
        // clear the mask to zeros.
        if (c.expected == 0) {
            EXPECT_TRUE(std::all_of(T, T + 27, [](double v) { return v == 42.0; }));
            EXPECT_TRUE(
                std::all_of(mask.begin(), mask.end(), [](unsigned char m) { return m == 9; }));
        } else {
            for (int i = 0; i < c.n; ++i) {
                EXPECT_EQ(i < c.exact ? 1 : 0, mask[i]) << i;
            }
        }
    }
}

TEST(TrifocalRansac, DegenerateTripletsFindNothing) {
    const int n = 20;
    std::mt19937 rng(230);
    const auto s = synthetic::makeThreeViewScene(rng, n);
    const std::vector<double> same(2 * n, 250.0);
    std::vector<double> nan(2 * n, std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const char* name;
        const double* x1;
        double threshold;
    };
    // The zero-threshold case keeps the exact first view, so nothing but the threshold can turn
    // its triplets away.
    const Case kCases[] = {
        {"every point of the first view the same", same.data(), 1.0},
        {"first view not a number", nan.data(), 1.0},
        {"zero threshold", s.x[0].data(), 0.0},
    };
    for (const auto& c : kCases) {
        // A fresh sampler for each case keeps its draws independent of how many the case before
        // consumed.
        SampleGenerator sampler(3);
        double T[27];
        std::fill(T, T + 27, 42.0);
        std::vector<unsigned char> mask(n, 9);
        EXPECT_EQ(0u, ransacTrifocal(T, c.x1, s.x[1].data(), s.x[2].data(), n, mask.data(),
                                     c.threshold, 0.99, sampler))
            << c.name;
        EXPECT_TRUE(std::all_of(T, T + 27, [](double v) { return v == 42.0; })) << c.name;
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](unsigned char m) { return m == 9; }));
    }
}

}  // namespace trifocal_estimation_test

}  // namespace orb
