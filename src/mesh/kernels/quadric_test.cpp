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

TEST(Quadric, SolversGiveUpAtTheSingularityLimitRelativeToTheQuadricsScale) {
    // diag(1, 1, c) times k: scale s = k(2 + c), determinant k³c, so the solve needs
    // c > 1e-12 (2 + c)³, about 8.0e-12; along d = (0, 0, 1), dᵀAd = kc needs c > 1e-12 (2 + c),
    // about 2.0e-12. Whatever k: the limit follows the quadric's scale.
    struct Case {
        double c;
        bool solves;
        bool segment;
    };
    const Case cases[] = {{8.01e-12, true, true},
                          {7.99e-12, false, true},
                          {2.01e-12, false, true},
                          {1.99e-12, false, false}};
    for (const double k : {1.0, 1e-9, 1e6}) {
        for (const Case& c : cases) {
            Quadric q;
            q.a2 = k;
            q.b2 = k;
            q.c2 = k * c.c;
            vector3<double> x{9, 9, 9};
            EXPECT_EQ(q.optimalPoint(x), c.solves) << c.c << " at scale " << k;
            EXPECT_EQ(q.optimalOnSegment({0, 0, 1}, {0, 0, 0}, x), c.segment)
                << c.c << " at scale " << k;
        }
    }
}

TEST(Quadric, SmallAreaWeightedPatchStillSolvesForItsCorner) {
    // Three faces meeting near (1, 2, 3) with normals a few degrees apart, each weighted by an
    // area of 1e-6 (faces of a millimetre, in metres): a well-posed system whose determinant is
    // about 4e-23 (1.3e-6 of its scale cubed). An absolute limit took it for singular and fell
    // back to the segment.
    const double area = 1e-6;
    Quadric q;
    for (const vector3<double>& n : {vector3<double>{0.05, 0, 1}, vector3<double>{-0.03, 0.04, 1},
                                     vector3<double>{0, -0.05, 1}}) {
        const vector3<double> u = n / n.norm();
        q += Quadric::fromPlane(u.x, u.y, u.z, -u.dot({1, 2, 3})) * area;
    }
    vector3<double> x;
    ASSERT_TRUE(q.optimalPoint(x));
    EXPECT_NEAR(x.x, 1, 1e-6);
    EXPECT_NEAR(x.y, 2, 1e-6);
    EXPECT_NEAR(x.z, 3, 1e-6);
    // The edge passes 1.5e-3 above the corner: only the solve reaches it.
    const Quadric::Placement p = q.bestPlacement({1.01, 2.01, 3.002}, {0.99, 1.99, 3.001});
    EXPECT_NEAR(p.point.x, 1, 1e-5);
    EXPECT_NEAR(p.point.y, 2, 1e-5);
    EXPECT_NEAR(p.point.z, 3, 1e-5);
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
    Quadric barely;  // singular; along y a curvature far below the limit, smallest at y = 0
    barely.a2 = 1;
    barely.b2 = 1e-25;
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
        {"midpoint", barely, {0, -1, 0}, {0, 1, 0}, {0, 0, 0}, 0},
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
