#include "foundation/polyline_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orb {
namespace polyline_distance_test {

using P = vector2<double>;

const std::vector<P> kL = {{0, 0}, {10, 0}, {10, 10}};

// Distance to a segment by dense sampling: an independent, slow estimate.
double sampledSegmentDistance(const P& p, const P& a, const P& b) {
    double best = std::numeric_limits<double>::max();
    const int kSamples = 20000;
    for (int i = 0; i <= kSamples; ++i) {
        const double t = double(i) / kSamples;
        best = std::min(best, (p - (a + (b - a) * t)).norm());
    }
    return best;
}

TEST(PointToSegmentDistance, MeasuresToTheNearestPointOfTheClosedSegment) {
    struct Case {
        P p, a, b;
        double expected;
    };
    const Case kCases[] = {
        {{5, 3}, {0, 0}, {10, 0}, 3},              // interior foot
        {{-3, 4}, {0, 0}, {10, 0}, 5},             // before the start
        {{13, -4}, {0, 0}, {10, 0}, 5},            // beyond the end
        {{3, 4}, {1, 1}, {1, 1}, std::sqrt(13)},   // zero length: distance to the start
        {{10, 0}, {0, 0}, {10, 0}, 0},             // on the end point
        {{0, 2}, {-1, -1}, {1, 1}, std::sqrt(2)},  // diagonal
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(pointToSegmentDistance(c.p, c.a, c.b), c.expected, 1e-12)
            << c.p.x << "," << c.p.y;
    }
}

TEST(PointToSegmentDistance, AgreesWithDenseSampling) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const P p{u(rng), u(rng)}, a{u(rng), u(rng)}, b{u(rng), u(rng)};
        // The sampling step bounds the estimate's error by half the sample spacing.
        EXPECT_NEAR(pointToSegmentDistance(p, a, b), sampledSegmentDistance(p, a, b),
                    (b - a).norm() / 20000 + 1e-12);
    }
}

TEST(DistanceToPolyline, FindsTheNearestSegmentOfAnOpenPolyline) {
    int index = 99;
    EXPECT_NEAR(distanceToPolyline(kL, {5, 1}, index, false), 1, 1e-12);
    EXPECT_EQ(index, 0);
    EXPECT_NEAR(distanceToPolyline(kL, {12, 5}, index, false), 2, 1e-12);
    EXPECT_EQ(index, 1);
}

TEST(DistanceToPolyline, ClosedPolylineIncludesTheClosingSegment) {
    int index = 99;
    EXPECT_NEAR(distanceToPolyline(kL, {4, 6}, index, true), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(index, 2);
    EXPECT_NEAR(distanceToPolyline(kL, {4, 6}, index, false), 6, 1e-12);
    EXPECT_EQ(index, 0);
    EXPECT_NEAR(distanceToPolylineNoIndex(kL, {4, 6}, true), std::sqrt(2.0), 1e-12);
}

TEST(DistanceToPolyline, TiesKeepTheLowerIndex) {
    // (10,0) is equally near to both segments: it is their shared vertex.
    int index = 99;
    EXPECT_EQ(distanceToPolyline(kL, {11, -1}, index, false), std::sqrt(2.0));
    EXPECT_EQ(index, 0);
    // Equidistant from the bottom and the right side of a square.
    const std::vector<P> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_NEAR(distanceToPolyline(square, {8, 2}, index, true), 2, 1e-12);
    EXPECT_EQ(index, 0);
}

TEST(DistanceToPolyline, EmptyAndSingleVertexPolylinesHaveNoSegment) {
    int index = 99;
    EXPECT_EQ(distanceToPolyline({}, {1, 2}, index, false), 1.7976931348623157e308);
    EXPECT_EQ(index, -1);
    index = 99;
    EXPECT_EQ(distanceToPolyline({{1, 1}}, {4, 5}, index, true), 5.0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(distanceToPolylineNoIndex({}, {0, 0}, true), std::numeric_limits<double>::max());
}

}  // namespace polyline_distance_test

}  // namespace orb
