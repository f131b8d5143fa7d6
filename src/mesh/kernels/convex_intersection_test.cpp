#include "mesh/kernels/convex_intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace orb {
namespace convex_intersection_test {

using ConvexSet = std::vector<vector3<double>>;

// The eight corners of the box [lo, hi].
ConvexSet convexBox(const vector3<double>& lo, const vector3<double>& hi) {
    ConvexSet s;
    for (int i = 0; i < 8; ++i) {
        s.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    return s;
}

ConvexSet convexShifted(ConvexSet s, const vector3<double>& d) {
    for (auto& p : s) {
        p += d;
    }
    return s;
}

// The corner tetrahedron (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1): its slanted face lies on
// x + y + z = 1.
const ConvexSet kConvexCornerTetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A tetrahedron whose point nearest to the corner tetrahedron is (t, t, t) and whose other points
// lie far beyond x + y + z = 1: the two meet exactly when 3t <= 1.
ConvexSet convexApexTetra(double t) {
    return {{2, 2, 1}, {t, t, t}, {2, 1, 2}, {1, 2, 2}};
}

TEST(ConvexSetsIntersect, BoxesAndTetrahedraJustInsideAndOutside) {
    const ConvexSet unit = convexBox({0, 0, 0}, {1, 1, 1});
    struct Case {
        const char* name;
        ConvexSet first;
        ConvexSet second;
        bool intersect;
    };
    const double e = 1e-9;
    const Case cases[] = {
        {"overlapping cubes", unit, convexShifted(unit, {0.5, 0.3, 0.2}), true},
        {"cubes 10 apart", unit, convexShifted(unit, {11, 0, 0}), false},
        {"box inside a box", convexBox({-5, -5, -5}, {5, 5, 5}), unit, true},
        {"cube just overlapping", unit, convexShifted(unit, {1 - e, 0.3, 0.2}), true},
        {"cube just apart", unit, convexShifted(unit, {1 + e, 0.3, 0.2}), false},
        {"cube just apart diagonally", unit, convexShifted(unit, {1 + e, 1 + e, 1 + e}), false},
        {"cube corner just inside", unit, convexShifted(unit, {1 - e, 1 - e, 1 - e}), true},
        {"tetra apex just inside", kConvexCornerTetra, convexApexTetra(1.0 / 3 - e), true},
        {"tetra apex just outside", kConvexCornerTetra, convexApexTetra(1.0 / 3 + e), false},
        {"tetra apart", kConvexCornerTetra, convexApexTetra(1), false},
        {"tetra through a cube", unit, convexShifted(convexApexTetra(-0.5), {0.2, 0, 0}), true},
        {"same single point", {{2, 3, 4}}, {{2, 3, 4}}, true},
        {"two single points", {{2, 3, 4}}, {{2, 3, 4.5}}, false},
        {"point inside a cube", {{0.5, 0.5, 0.5}}, unit, true},
        {"point just outside a cube", {{0.5, 0.5, 1 + e}}, unit, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convexSetsIntersect(c.first, c.second), c.intersect) << c.name;
        EXPECT_EQ(convexSetsIntersect(c.second, c.first), c.intersect) << c.name << ", swapped";
    }
}

TEST(ConvexSetsIntersect, TouchingHullsGiveAnAnswer) {
    // Sharing a face, an edge or a corner may go either way; it must end and not crash.
    const ConvexSet unit = convexBox({0, 0, 0}, {1, 1, 1});
    for (const vector3<double>& d : {vector3<double>{1, 0, 0}, vector3<double>{1, 1, 0},
                                     vector3<double>{1, 1, 1}, vector3<double>{1, 0.5, 0.5}}) {
        (void)convexSetsIntersect(unit, convexShifted(unit, d));  // either answer is right
    }
    (void)convexSetsIntersect(kConvexCornerTetra, convexApexTetra(1.0 / 3));
}

TEST(ConvexSetsIntersect, EmptySetsMeetNothing) {
    const ConvexSet unit = convexBox({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(convexSetsIntersect({}, unit));
    EXPECT_FALSE(convexSetsIntersect(unit, {}));
    EXPECT_FALSE(convexSetsIntersect({}, {}));
}

TEST(ConvexSetsIntersect, RandomSetsAgreeWithTheirConstruction) {
    // Separated pairs lie on either side of a random plane, at least `gap` from it; meeting pairs
    // are symmetric about a common point (their centroid), with three pairs or more so that both
    // hulls are solid and overlap in a volume about it, not only touch there. Points are shuffled
    // and sets carry interior points, so only the hulls decide.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> count(1, 12);
    auto unitVector = [&] {
        vector3<double> n;
        do {
            n = {u(rng), u(rng), u(rng)};
        } while (n.norm2() < 1e-3 || n.norm2() > 1);
        return n / n.norm();
    };
    for (int trial = 0; trial < 2000; ++trial) {
        const vector3<double> n = unitVector();
        const vector3<double> c{u(rng) * 10, u(rng) * 10, u(rng) * 10};
        const double gap = trial % 2 ? 1e-3 : 1.0;
        ConvexSet a, b;
        if (trial % 3 == 0) {
            for (int i = count(rng) + 2; i > 0; --i) {
                const vector3<double> r{u(rng), u(rng), u(rng)};
                a.push_back(c + r * 3.0);
                a.push_back(c - r * 3.0);
                const vector3<double> s{u(rng), u(rng), u(rng)};
                b.push_back(c + s);
                b.push_back(c - s);
            }
        } else {
            for (int i = count(rng); i > 0; --i) {
                vector3<double> p{u(rng) * 3, u(rng) * 3, u(rng) * 3};
                a.push_back(c + p - n * (p.dot(n) + std::abs(p.dot(n)) + gap));
                vector3<double> q{u(rng) * 3, u(rng) * 3, u(rng) * 3};
                b.push_back(c + q - n * (q.dot(n) - std::abs(q.dot(n)) - gap));
            }
        }
        std::shuffle(a.begin(), a.end(), rng);
        std::shuffle(b.begin(), b.end(), rng);
        EXPECT_EQ(convexSetsIntersect(a, b), trial % 3 == 0) << "trial " << trial;
    }
}

TEST(SupportPoint, TakesTheFarthestAlongTheDirectionAndTheEarlierOnATie) {
    const ConvexSet s = {{0, 0, 0}, {1, 5, 0}, {1, -5, 0}, {-3, 0, 0}};
    EXPECT_EQ(supportPoint(s, {1, 0, 0}), (vector3<double>{1, 5, 0}));
    EXPECT_EQ(supportPoint(s, {-1, 0, 0}), (vector3<double>{-3, 0, 0}));
    EXPECT_EQ(supportPoint(s, {0, -1, 0}), (vector3<double>{1, -5, 0}));
    EXPECT_EQ(supportPoint(s, {0, 0, 0}), (vector3<double>{0, 0, 0}));
    EXPECT_EQ(supportPoint({}, {1, 0, 0}), (vector3<double>{0, 0, 0}));
}

}  // namespace convex_intersection_test

}  // namespace orb
