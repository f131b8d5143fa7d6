#include "mesh/kernels/quadric.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace quadric_test {

Quadric quadricOfPlanes(std::initializer_list<std::array<double, 4>> planes) {
    Quadric q;
    for (const auto& p : planes) {
        const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        q += Quadric::fromPlane(p[0] / n, p[1] / n, p[2] / n, p[3] / n);
    }
    return q;
}

TEST(Quadric, EvaluatesTheSummedSquaredDistancesToItsPlanes) {
    // x = 1, y = 2 (weighted 3) and x + y + z = 6, measured at (2, 0, 1).
    const Quadric q =
        quadricOfPlanes({{1, 0, 0, -1}, {1, 1, 1, -6}}) + Quadric::fromPlane(0, 1, 0, -2) * 3.0;
    const double expected = 1.0 + 3.0 * 4.0 + 9.0 / 3.0;
    EXPECT_NEAR(q.evaluate({2, 0, 1}), expected, 1e-12);
}

TEST(Quadric, OptimalPointIsWherePlanesMeet) {
    const Quadric q = quadricOfPlanes({{1, 0, 0, -1}, {1, 1, 0, -3}, {0, 1, 1, -5}});
    vector3<double> x;
    ASSERT_TRUE(q.optimalPoint(x));
    EXPECT_NEAR(x.x, 1, 1e-12);
    EXPECT_NEAR(x.y, 2, 1e-12);
    EXPECT_NEAR(x.z, 3, 1e-12);
    EXPECT_NEAR(q.evaluate(x), 0, 1e-12);
}

TEST(Quadric, SolversGiveUpBelowTheAbsoluteSingularityLimit) {
    // diag(1, 1, c): determinant c; along d = (0, 0, 1), 2·dᵀAd = 2c.
    struct Case {
        double c;
        bool solves;
        bool segment;
    };
    const Case cases[] = {{1e-12, true, true},
                          {0.99e-12, false, true},
                          {0.5e-12, false, true},
                          {0.49e-12, false, false}};
    for (const Case& k : cases) {
        Quadric q;
        q.a2 = 1;
        q.b2 = 1;
        q.c2 = k.c;
        vector3<double> x{9, 9, 9};
        EXPECT_EQ(q.optimalPoint(x), k.solves) << k.c;
        EXPECT_EQ(q.optimalOnSegment({0, 0, 1}, {0, 0, 0}, x), k.segment) << k.c;
    }
}

TEST(Quadric, SegmentStepClampsToTheEdge) {
    struct Case {
        double planeX;
        double expectedX;
    };
    for (const Case& k : {Case{0.25, 0.25}, Case{5, 1}, Case{-2, 0}}) {
        const Quadric q = Quadric::fromPlane(1, 0, 0, -k.planeX);
        vector3<double> x;
        ASSERT_TRUE(q.optimalOnSegment({1, 0, 0}, {0, 0, 0}, x));
        EXPECT_DOUBLE_EQ(x.x, k.expectedX);
    }
}

TEST(Quadric, PlacementFallsThroughSolveSegmentEndpointsAndMidpoint) {
    struct Case {
        const char* what;
        Quadric q;
        vector3<double> pu, pw;
        vector3<float> point;
        double cost;
    };
    Quadric linear;  // error 2x: no curvature, so both solvers fail
    linear.ad = 1;
    Quadric barely;  // curvature far below the limit, smallest at x = 0
    barely.a2 = 1e-25;
    const Case cases[] = {
        {"solved",
         quadricOfPlanes({{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}}),
         {0, 0, 0},
         {5, 5, 5},
         {1, 2, 3},
         0},
        // Crease of the planes z = x and z = -x: the solve fails, the edge's best point wins.
        {"crease",
         quadricOfPlanes({{-1, 0, 1, 0}, {1, 0, 1, 0}}),
         {1, 0, -1},
         {-1, 0, -1},
         {0, 0, -1},
         1},
        // Flat: every point costs 0, the tie goes to the second endpoint.
        {"flat tie", Quadric::fromPlane(0, 0, 1, 0), {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0},
        {"first cheaper", linear, {-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}, -2},
        {"second cheaper", linear, {1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, -2},
        {"midpoint", barely, {-1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& k : cases) {
        const Quadric::Placement p = k.q.bestPlacement(k.pu, k.pw);
        EXPECT_NEAR(p.point.x, k.point.x, 1e-6) << k.what;
        EXPECT_NEAR(p.point.y, k.point.y, 1e-6) << k.what;
        EXPECT_NEAR(p.point.z, k.point.z, 1e-6) << k.what;
        EXPECT_NEAR(p.cost, k.cost, 1e-9) << k.what;
    }
}

}  // namespace quadric_test

}  // namespace orb
