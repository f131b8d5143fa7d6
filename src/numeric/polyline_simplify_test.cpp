#include "numeric/polyline_simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orb {
namespace polyline_simplify_test {

using P = vector2<double>;
using Pf = vector2<float>;

// Distance from p to the infinite line through a and b (to a when they coincide).
double lineDistance(const P& a, const P& b, const P& p) {
    const P d = b - a;
    const double length = d.norm();
    if (length == 0.0) {
        return (p - a).norm();
    }
    return std::fabs(d.cross(p - a)) / length;
}

TEST(PolylineSimplification, HandlesTheSmallAndDegenerateCases) {
    struct Case {
        const char* name;
        std::vector<P> input;
        bool closed;
        double tolerance;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {"square ring with a repeated first point",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
         true,
         0.01,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"ring close to one chord",
         {{0, 0}, {1, 0.05}, {2, 0}, {3, -0.05}},
         true,
         0.1,
         {{0, 0}, {3, -0.05}}},
        {"ring collapsing onto its first point", {{0, 0}, {0.05, 0}, {0, 0.05}}, true, 0.1, {}},
        {"open polyline of two points", {{0, 0}, {5, 5}}, false, 0.1, {}},
        {"three collinear points", {{0, 0}, {1, 1}, {2, 2}}, false, 0.1, {{0, 0}, {2, 2}}},
        {"two interior points equally far: the first is kept",
         {{0, 0}, {1, 1}, {2, 1}, {3, 0}},
         false,
         0.5,
         {{0, 0}, {1, 1}, {3, 0}}},
        {"open polyline returning to its start",
         {{0, 0}, {1, 0}, {1, 1}, {0, 0}},
         false,
         0.1,
         {{0, 0}, {0, 0}}},
        {"a point exactly at the tolerance is dropped",
         {{0, 0}, {1, 1}, {2, 0}},
         false,
         1.0,
         {{0, 0}, {2, 0}}},
        {"a point beyond the tolerance is kept",
         {{0, 0}, {1, 1}, {2, 0}},
         false,
         0.99,
         {{0, 0}, {1, 1}, {2, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simplifyPolylineDouble(c.input, c.closed, c.tolerance), c.expected) << c.name;
    }
}

TEST(PolylineSimplification, FloatRingsShorterThanThreePointsAreDropped) {
    const std::vector<std::vector<Pf>> input{
        {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
        {{0, 0}, {1, 0.05f}, {2, 0}, {3, -0.05f}},  // collapses onto one chord
        {{0, 0}, {4, 0}, {4, 4}},
    };
    EXPECT_TRUE(simplifyPolylineCore(input[1], 0.1f).empty());
    const auto out = simplifyPolyline(input, 0.1f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (std::vector<Pf>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(out[1], input[2]);
}

// Random walks: every dropped point lies within the tolerance of the line through the kept
// points around it, the output is a subsequence of the input starting with its first point, and
// dropped closing points of a ring lie within the tolerance of the first point.
TEST(PolylineSimplification, KeepsEveryDroppedPointWithinTheTolerance) {
    std::mt19937 rng(11);
    std::normal_distribution<double> step(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const bool closed = trial % 2 == 0;
        const double tolerance = 0.2 + 0.1 * (trial % 30);
        std::vector<P> input{{0, 0}};
        const int n = 3 + trial * 3;
        for (int i = 1; i < n; ++i) {
            input.push_back(input.back() + P(step(rng), step(rng)));
        }
        const auto out = simplifyPolylineDouble(input, closed, tolerance);
        if (out.empty()) {
            continue;
        }
        ASSERT_EQ(out.front(), input.front());
        // Map the output back onto input indices.
        std::vector<std::size_t> kept;
        std::size_t next = 0;
        for (const P& p : out) {
            while (next < input.size() && !(input[next] == p)) {
                ++next;
            }
            ASSERT_LT(next, input.size()) << "output is not a subsequence of the input";
            kept.push_back(next++);
        }
        const std::size_t last = kept.back();
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
            for (std::size_t i = kept[k] + 1; i < kept[k + 1]; ++i) {
                ASSERT_LE(lineDistance(input[kept[k]], input[kept[k + 1]], input[i]),
                          tolerance * (1 + 1e-12));
            }
        }
        if (closed) {
            for (std::size_t i = last + 1; i < input.size(); ++i) {
                ASSERT_LE((input[i] - input[0]).norm(), tolerance);
            }
        } else {
            ASSERT_EQ(last, input.size() - 1);
        }
    }
}

TEST(PolylineSimplification, KeepsEveryCornerOfAWideningZigzag) {
    // Every span's farthest point sits next to its end: the spans nest as deep as the polyline
    // is long.
    std::vector<P> zigzag;
    for (int i = 0; i < 5000; ++i) {
        zigzag.push_back({double(i), (i % 2 ? -1.0 : 1.0) * i});
    }
    EXPECT_EQ(simplifyPolylineDouble(zigzag, false, 0.1), zigzag);
}

}  // namespace polyline_simplify_test

}  // namespace orb
