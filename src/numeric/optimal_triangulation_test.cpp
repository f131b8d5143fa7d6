#include "numeric/optimal_triangulation.h"

#include "numeric/epipolar.h"
#include "numeric/testing/trifocal_test_scene.h"
#include "numeric/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orb {
namespace optimal_triangulation_test {

// Sum of squared distances of x1 and x2 from a pair of corresponding epipolar lines, minimised
// over the pencil by brute force: the lines through the first epipole e are swept by the
// direction θ of their point at infinity y(θ), the second line being F·y(θ). A dense sweep then
// golden-section search around the best sample; independent of the polynomial method.
double bruteForceCorrectionCost(const double* F, const double* x1, const double* x2) {
    // e = r0 × r1 spans the right null space of a rank-2 F.
    const double e[3] = {F[1] * F[5] - F[2] * F[4], F[2] * F[3] - F[0] * F[5],
                         F[0] * F[4] - F[1] * F[3]};
    auto cost = [&](double theta) {
        const double y[3] = {std::cos(theta), std::sin(theta), 0};
        const double l1[3] = {e[1] * y[2] - e[2] * y[1], e[2] * y[0] - e[0] * y[2],
                              e[0] * y[1] - e[1] * y[0]};
        double l2[3];
        for (int r = 0; r < 3; ++r) {
            l2[r] = F[3 * r] * y[0] + F[3 * r + 1] * y[1] + F[3 * r + 2] * y[2];
        }
        const double d1 = l1[0] * x1[0] + l1[1] * x1[1] + l1[2];
        const double d2 = l2[0] * x2[0] + l2[1] * x2[1] + l2[2];
        return d1 * d1 / (l1[0] * l1[0] + l1[1] * l1[1]) +
               d2 * d2 / (l2[0] * l2[0] + l2[1] * l2[1]);
    };
    constexpr int kSamples = 200000;
    const double step = M_PI / kSamples;
    double best = std::numeric_limits<double>::infinity(), bestTheta = 0;
    for (int i = 0; i < kSamples; ++i) {
        const double c = cost(i * step);
        if (c < best) {
            best = c;
            bestTheta = i * step;
        }
    }
    double lo = bestTheta - step, hi = bestTheta + step;
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 200; ++i) {
        const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
        if (cost(a) < cost(b)) {
            hi = b;
        } else {
            lo = a;
        }
    }
    return std::fmin(best, cost((lo + hi) / 2));
}

double squaredDistance(const double* a, const double* b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

// Distance in pixels of c2 from the epipolar line F·c1.
double epipolarDistance(const double* F, const double* c1, const double* c2) {
    double l[3];
    for (int r = 0; r < 3; ++r) {
        l[r] = F[3 * r] * c1[0] + F[3 * r + 1] * c1[1] + F[3 * r + 2];
    }
    return std::fabs(l[0] * c2[0] + l[1] * c2[1] + l[2]) / std::hypot(l[0], l[1]);
}

TEST(OptimalTriangulation, ConsistentPairIsNotMovedAndTriangulatesLinearly) {
    std::mt19937 rng(11);
    const auto s = synthetic::makeThreeViewScene(rng, 10);
    double F[9];
    fundamentalFromProjections(F, s.P[0], s.P[1]);
    for (int i = 0; i < 10; ++i) {
        const double* x1 = &s.x[0][2 * i];
        const double* x2 = &s.x[1][2 * i];
        double c1[2], c2[2];
        ASSERT_TRUE(correctToEpipolarConstraint(F, x1, x2, c1, c2));
        EXPECT_LT(squaredDistance(c1, x1) + squaredDistance(c2, x2), 1e-14) << i;

        double optimal[4], linear[4];
        ASSERT_TRUE(triangulateOptimalTwoViews(optimal, s.P[0], s.P[1], x1, x2));
        const double h1[3] = {x1[0], x1[1], 1}, h2[3] = {x2[0], x2[1], 1};
        triangulateTwoViewsHomogeneous(linear, s.P[0], s.P[1], h1, h2);
        EXPECT_LT(synthetic::distanceUpToScale(optimal, linear, 4), 1e-9) << i;
        const auto& X = s.points[i];
        const double truth[4] = {X.x, X.y, X.z, 1};
        EXPECT_LT(synthetic::distanceUpToScale(optimal, truth, 4), 1e-9) << i;
    }
}

TEST(OptimalTriangulation, NoisyPairReachesTheBruteForceMinimum) {
    struct Case {
        unsigned seed;
        double noise;  // pixels
    };
    const Case kCases[] = {{21, 0.5}, {22, 2.0}, {23, 10.0}, {24, 40.0}};
    for (const auto& c : kCases) {
        std::mt19937 rng(c.seed);
        const auto s = synthetic::makeThreeViewScene(rng, 6, c.noise);
        double F[9];
        fundamentalFromProjections(F, s.P[0], s.P[2]);
        for (int i = 0; i < 6; ++i) {
            const double* x1 = &s.x[0][2 * i];
            const double* x2 = &s.x[2][2 * i];
            double c1[2], c2[2];
            ASSERT_TRUE(correctToEpipolarConstraint(F, x1, x2, c1, c2));
            EXPECT_LT(epipolarDistance(F, c1, c2), 1e-7) << c.seed << " " << i;
            const double cost = squaredDistance(c1, x1) + squaredDistance(c2, x2);
            const double brute = bruteForceCorrectionCost(F, x1, x2);
            EXPECT_NEAR(brute, cost, 1e-9 * (1 + brute)) << c.seed << " " << i;

            // The triangulated point reprojects onto the corrected pair, so its reprojection
            // error is the minimal correction cost.
            double X[4];
            ASSERT_TRUE(triangulateOptimalTwoViews(X, s.P[0], s.P[2], x1, x2));
            const double error = synthetic::squaredReprojectionError(s.P[0], X, x1) +
                                 synthetic::squaredReprojectionError(s.P[2], X, x2);
            EXPECT_NEAR(cost, error, 1e-6 * (1 + cost)) << c.seed << " " << i;
            // No other point does better than the optimal one: compare with the linear result.
            double linear[4];
            triangulateTwoViews(linear, s.P[0], s.P[2], x1, x2);
            EXPECT_LE(error, synthetic::squaredReprojectionError(s.P[0], linear, x1) +
                                 synthetic::squaredReprojectionError(s.P[2], linear, x2) + 1e-9);
        }
    }
}

TEST(OptimalTriangulation, TakesTheLineAtInfinityWhenItIsCheapest) {
    // In the normalised frame (measured points at the origins, epipoles (1, 0, f) and
    // (1, 0, f')) F = [[f·f'·d, −f'·c, −f'·d], [−f·b, a, b], [−f·d, c, d]] and the cost of the line
    // pair t is t²/(1 + f²t²) + (ct + d)²/((at + b)² + f'²(ct + d)²). With f = d = 1, f' = a = 1/2
    // and b = c = 0 it is (t² + 4)/(t² + 1) > 1 for every finite t and tends to 1 as t → ∞,
    // where the first corrected point is the epipole itself. The frame is shifted so that the
    // measured points are not at the origins.
    const double x1[2] = {3, -2}, x2[2] = {-5, 7};
    const double G[9] = {0.5, 0, -0.5, 0, 0.5, 0, -1, 0, 1};
    // F = T2⁻ᵀ·G·T1⁻¹ with T = [[1, 0, x], [0, 1, y], [0, 0, 1]].
    double F[9];
    for (int r = 0; r < 3; ++r) {
        F[3 * r] = G[3 * r];
        F[3 * r + 1] = G[3 * r + 1];
        F[3 * r + 2] = G[3 * r + 2] - G[3 * r] * x1[0] - G[3 * r + 1] * x1[1];
    }
    for (int col = 0; col < 3; ++col) {
        F[6 + col] -= x2[0] * F[col] + x2[1] * F[3 + col];
    }

    double c1[2], c2[2];
    ASSERT_TRUE(correctToEpipolarConstraint(F, x1, x2, c1, c2));
    EXPECT_NEAR(x1[0] + 1, c1[0], 1e-12);
    EXPECT_NEAR(x1[1], c1[1], 1e-12);
    EXPECT_NEAR(x2[0], c2[0], 1e-12);
    EXPECT_NEAR(x2[1], c2[1], 1e-12);
    EXPECT_GT(bruteForceCorrectionCost(F, x1, x2), 1.0 - 1e-9);
}

TEST(OptimalTriangulation, KeepsAPointOnTheEpipoleAndRefusesNonFiniteInput) {
    // Second centre on the optical axis of the first: both epipoles are the image origins.
    const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const double P2[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x1[2], x2[2];
        bool accepted;
    };
    const Case kCases[] = {
        {{0, 0}, {0.1, 0.2}, true},  // x2ᵀ·F·x1 = 0 for every x2
        {{0.3, -0.1}, {0, 0}, true},
        {{nan, 0}, {0.1, 0.2}, false},
        {{0.2, 0.1}, {inf, 0.2}, false},
    };
    double F[9];
    fundamentalFromProjections(F, P1, P2);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.x1[0]);
        double c1[2], c2[2];
        EXPECT_EQ(c.accepted, correctToEpipolarConstraint(F, c.x1, c.x2, c1, c2));
        if (c.accepted) {
            EXPECT_LT(squaredDistance(c1, c.x1) + squaredDistance(c2, c.x2), 1e-20);
        } else {
            EXPECT_EQ(0, std::memcmp(c1, c.x1, sizeof c1));
            EXPECT_EQ(0, std::memcmp(c2, c.x2, sizeof c2));
        }
        double X[4];
        EXPECT_EQ(c.accepted, triangulateOptimalTwoViews(X, P1, P2, c.x1, c.x2));
        if (c.accepted) {
            for (double v : X) {
                EXPECT_TRUE(std::isfinite(v));
            }
        }
    }
}

}  // namespace optimal_triangulation_test

}  // namespace orb
