/*
 * Tests the bundle refinement, its two callbacks and the metric camera recovery on synthetic
 * scenes with known cameras. Refined tensors are judged by their distance to the truth up to
 * scale, or by a reprojection cost computed here independently of the solver's own points. The
 * analytic derivatives are checked against central differences of the residual callback. Tests of
 * what is left out compare a filtered run with one on packed data, entry by entry.
 */
#include "numeric/trifocal_refine.h"

#include "foundation/testing/log_capture.h"
#include "numeric/numeric_trace.h"
#include "numeric/point_refinement.h"
#include "numeric/testing/trifocal_test_scene.h"
#include "numeric/triangulation.h"
#include "numeric/trifocal.h"
#include "numeric/trifocal_estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orb {
namespace trifocal_refine_test {

using synthetic::ThreeViewScene;

// Sum over the selected triplets of the squared reprojection error of the best point for the
// canonical cameras of T (linear triangulation refined by Levenberg-Marquardt): the cost that
// the bundle adjustment minimises.
double bundleCost(const double* T, const ThreeViewScene& s, const unsigned char* mask) {
    double P[3][12];
    camerasFromTrifocal(T, P[0], P[1], P[2]);
    double sum = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        const double* x[3] = {&s.x[0][2 * i], &s.x[1][2 * i], &s.x[2][2 * i]};
        double X[4];
        // The linear triangulation is only the starting point. Scoring it directly would mix its
        // own error into the cost and blur the comparison between two tensors.
        triangulateThreeViews(X, P[0], P[1], P[2], x[0], x[1], x[2]);
        // An unconverged refinement still holds the driver's best point, which is what is scored.
        (void)refinePointThreeViews(X, P[0], P[1], P[2], x[0], x[1], x[2], 100, 1e-14);
        for (int v = 0; v < 3; ++v) {
            sum += synthetic::squaredReprojectionError(P[v], X, x[v]);
        }
    }
    return sum;
}

TEST(TrifocalRefine, ExactTensorStaysPut) {
    std::mt19937 rng(300);
    const int n = 15;
    const auto s = synthetic::makeThreeViewScene(rng, n);
    double T[27], expected[27];
    trifocalFromCameras(expected, s.P[0], s.P[1], s.P[2]);
    // T starts at the exact answer, so the residuals are already zero up to rounding and the
    // solver has nothing to gain by moving. The rebuilt tensor may still differ in scale.
    std::copy(expected, expected + 27, T);
    ASSERT_TRUE(
        refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-12, 50));
    EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-8);
}

TEST(TrifocalRefine, EmptySelectionRebuildsTheTensorFromItsCameras) {
    std::mt19937 rng(301);
    const int n = 10;
    const auto s = synthetic::makeThreeViewScene(rng, n);
    double T[27], expected[27];
    trifocalFromCameras(expected, s.P[0], s.P[1], s.P[2]);
    std::copy(expected, expected + 27, T);
    const std::vector<unsigned char> none(n, 0);
    ASSERT_TRUE(
        refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, none.data(), 1e-12, 50));
    EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-9);
    // With n = 0 the point arrays are never read, so null pointers are allowed. T has already been
    // rebuilt once at this stage, so this also shows that a second rebuild does not drift.
    ASSERT_TRUE(refineTrifocal(T, nullptr, nullptr, nullptr, 0, nullptr, 1e-12, 50));
    EXPECT_LT(synthetic::distanceUpToScale(expected, T, 27), 1e-9);
}

TEST(TrifocalRefine, TensorWhoseCamerasOverflowIsLeftAsItWas) {
    std::mt19937 rng(302);
    const int n = 10;
    const auto s = synthetic::makeThreeViewScene(rng, n);
    double T[27], kept[27];
    trifocalFromCameras(T, s.P[0], s.P[1], s.P[2]);
    for (double& v : T) {
        // The scaled entries are still finite, but a product of two of them is of the order of
        // 1e400, beyond the largest double of about 1.8e308, so what is rebuilt from them is not
        // finite.
        v *= 1e200;
    }
    std::copy(T, T + 27, kept);
    EXPECT_FALSE(
        refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-12, 50));
    // Compared exactly, since a refused refinement may not even rescale T.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(kept[i], T[i]);
    }
}

TEST(TrifocalRefine, LowersTheReprojectionErrorOfTheLinearEstimate) {
    for (unsigned seed = 310; seed < 313; ++seed) {
        std::mt19937 rng(seed);
        const int n = 40;
        auto s = synthetic::makeThreeViewScene(rng, n, 1.0);
        // Outliers outside the mask must not pull the adjustment.
        std::vector<unsigned char> mask(n, 1);
        // Masks out triplets 0, 7, ..., 35, six of the 40, and shifts their x in the third view by
        // 80 pixels. Were the mask ignored, these shifts would dominate the unit noise.
        for (int i = 0; i < n; i += 7) {
            mask[i] = 0;
            s.x[2][2 * i] += 80;
        }
        double T[27];
        ASSERT_TRUE(
            estimateTrifocalLinear(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data()));
        // Measured with the same function and mask before and after, with the points found anew
        // each time, so the change in cost comes from the tensor alone.
        const double before = bundleCost(T, s, mask.data());
        ASSERT_TRUE(refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(),
                                   1e-10, 100));
        const double after = bundleCost(T, s, mask.data());
        // The strict inequality holds because the linear estimate minimises an algebraic error
        // and, on noisy data, does not sit at the minimum of the reprojection error.
        EXPECT_LT(after, before) << seed;
        // About 2 degrees of freedom per triplet remain for unit noise in 6 coordinates.
        EXPECT_LT(after, 4.0 * n) << seed;
    }
}

TEST(TrifocalRefine, LeavesOutMaskedAndNonFiniteTriplets) {
    std::mt19937 rng(320);
    const int n = 20;
    auto s = synthetic::makeThreeViewScene(rng, n, 0.5);
    double start[27];
    trifocalFromCameras(start, s.P[0], s.P[1], s.P[2]);

    std::vector<double> kept[3];
    std::vector<unsigned char> mask(n, 1);
    for (int i = 0; i < n; ++i) {
        // Drops triplets 2, 7, 12 and 17: the first two through the mask, the last two through a
        // NaN in the second view. Sixteen go into the packed arrays.
        const bool drop = i % 5 == 2;
        for (int v = 0; v < 3; ++v) {
            if (!drop) {
                kept[v].push_back(s.x[v][2 * i]);
                kept[v].push_back(s.x[v][2 * i + 1]);
            }
        }
        if (drop && i < 10) {
            mask[i] = 0;
        } else if (drop) {  // unmasked, but unusable
            s.x[1][2 * i + 1] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    double expected[27], T[27];
    std::copy(start, start + 27, expected);
    std::copy(start, start + 27, T);
    // The reference run sees nothing but the 16 good triplets, in their original order and without
    // a mask.
    ASSERT_TRUE(refineTrifocal(expected, kept[0].data(), kept[1].data(), kept[2].data(),
                               kept[0].size() / 2, nullptr, 1e-12, 30));
    ASSERT_TRUE(
        refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(), 1e-12, 30));
    // Both runs give the solver identical blocks in identical order, so even the rounding must
    // agree. A skipped triplet that left an empty block or shifted an observation would break
    // this.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(expected[i], T[i]) << i;
    }
}

TEST(TrifocalRefine, AnalyticJacobianMatchesDifferences) {
    std::mt19937 rng(330);
    double shared[24];
    for (double& v : shared) {
        v = synthetic::uniform(rng, -1, 1);
    }
    // These are the third entries of the two depth rows, 8 + 2 and 12 + 10, and they multiply the
    // constant 1 in X. The other terms add up to at most 0.3 + 0.2 + 0.5 = 1 in size, so each
    // depth is at least 2.
    shared[10] = shared[22] = 3;  // keep both depths away from zero
    // Two blocks with different points, so that a wrong offset between blocks cannot go unnoticed.
    double blocks[2 * 3] = {0.3, -0.2, 0.5, -0.4, 0.1, 0.2};
    SparseLMProblem problem{};
    problem.sharedCount = 24;
    problem.blockDof = 3;
    problem.blockStride = 3;
    problem.blockResidualCount = 6;
    problem.blockCount = 2;
    double J[2 * 162];
    ASSERT_EQ(0, trifocalBundleJacobian(problem, shared, blocks, J));
    // For a central difference the truncation error is of the order of h², 1e-12, and rounding
    // contributes roughly 1e-16 / 1e-6 = 1e-10. Both stay well below the tolerance of 1e-7.
    const double h = 1e-6;
    double plus[12], minus[12];
    for (int block = 0; block < 2; ++block) {
        for (int p = 0; p < 27; ++p) {
            // Parameters 0 to 23 are the shared camera entries; 24 to 26 are x, y and w of the
            // current block, so p = 25 in block 1 is blocks[4].
            double* value = p < 24 ? &shared[p] : &blocks[3 * block + p - 24];
            const double kept = *value;
            *value = kept + h;
            trifocalBundleResiduals(problem, shared, blocks, plus);
            *value = kept - h;
            trifocalBundleResiduals(problem, shared, blocks, minus);
            *value = kept;
            // Column p of a block starts at 6 · p, so its derivatives are read at 162 · block + 6
            // · p + r, the order in which the callback must write them.
            for (int r = 0; r < 6; ++r) {
                const double numeric = (plus[6 * block + r] - minus[6 * block + r]) / (2 * h);
                EXPECT_NEAR(numeric, J[162 * block + 6 * p + r], 1e-7)
                    << "block " << block << " parameter " << p << " residual " << r;
            }
        }
    }
}

TEST(TrifocalRefine, RunsWithTheProcessTraceLevel) {
    std::mt19937 rng(340);
    const int n = 10;
    const auto s = synthetic::makeThreeViewScene(rng, n, 0.5);
    double T[27];
    trifocalFromCameras(T, s.P[0], s.P[1], s.P[2]);
    // The level belongs to the whole process and not to one call, so it is set back to 0 below;
    // otherwise later tests would trace as well.
    setOptimizerTraceLevel(2);
    testing::LogCapture log;
    (void)refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-12, 3);
    // The text is copied before the log is cleared for the second run, which must stay silent at
    // level 0.
    const std::string trace = log.out();
    setOptimizerTraceLevel(0);
    EXPECT_FALSE(trace.empty());
    log.clear();
    (void)refineTrifocal(T, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-12, 3);
    EXPECT_EQ("", log.out());
}

TEST(TrifocalMetricCameras, RecoverTheCalibratedCamerasUpToTheBaseline) {
    for (unsigned seed = 350; seed < 355; ++seed) {
        std::mt19937 rng(seed);
        const int n = 12;
        const auto s = synthetic::makeThreeViewScene(rng, n);
        double T[27];
        trifocalFromCameras(T, s.P[0], s.P[1], s.P[2]);
        // Any scale and sign of the tensor.
        for (double& v : T) {
            // The factor changes both size and sign, neither of which carries meaning in a tensor,
            // so the recovered cameras must not depend on it.
            v *= -3.5;
        }
        double P[3][12];
        ASSERT_TRUE(metricCamerasFromTrifocal(T, P[0], P[1], P[2], s.K[0].m, s.K[1].m, s.K[2].m,
                                              s.x[0].data(), s.x[1].data(), n, nullptr));
        // Expected: the scene's cameras with centres divided by the first baseline.
        const double baseline = s.C[1].norm();
        // Images alone leave the overall size of the scene open, and the recovery sets the
        // distance between the first two centres to 1. A scene with a baseline of 2 therefore has
        // its centres halved here.
        for (int v = 0; v < 3; ++v) {
            double expected[12];
            composeProjection(expected, s.K[v], s.R[v], s.C[v] / baseline);
            // Entries are compared directly, not up to scale: both cameras are composed from a
            // calibration, a rotation and a centre, which fixes scale and sign.
            for (int e = 0; e < 12; ++e) {
                EXPECT_NEAR(expected[e], P[v][e], 1e-6 * 1000) << seed << " view " << v << " " << e;
            }
        }
    }
}

}  // namespace trifocal_refine_test

}  // namespace orb
