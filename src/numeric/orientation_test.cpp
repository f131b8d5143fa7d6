/*
 * Checks the side tests and the rational conversion against an oracle built on Boost's
 * cpp_rational, whose conversion from floating point is separate from toRational. Hand-made cases
 * fix the sign convention and the special points, while seeded random triples close to a line push
 * work past the static filter into the later stages. The stages are also called directly, because
 * the adaptive entry point hides which of them answered. A filter may return no value, but a value
 * it does return must equal the oracle's.
 */
#include "numeric/orientation.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

namespace orb {
namespace orientation_test {

using boost::multiprecision::cpp_rational;
using P = vector2<double>;
using Pf = vector2<float>;

// Independent oracle: Boost's own exact conversion of floating values into rationals, and the
// determinant evaluated over them, mapped to this system's sign convention (-1 for a left turn).
template <class T>
int oracleOrientation(const vector2<T>& p, const vector2<T>& q, const vector2<T>& r) {
    const cpp_rational px(p.x), py(p.y), qx(q.x), qy(q.y), rx(r.x), ry(r.y);
    const cpp_rational det = (qx - px) * (ry - py) - (qy - py) * (rx - px);
    return det > 0 ? -1 : (det < 0 ? 1 : 0);
}

// Points on or next to the line through two random points: the third point is an affine
// combination rounded to doubles (so usually off the line by a rounding error), sometimes nudged
// by a few units in the last place.
template <class T>
std::vector<std::array<vector2<T>, 3>> nearCollinearTriples(unsigned seed, int count) {
    // With t drawn from -2 to 3, r falls before p, between p and q, or beyond q. Coordinates and t
    // are narrowed to T before r is computed, so its rounding error is one of T's own precision.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-1000.0, 1000.0);
    std::uniform_real_distribution<double> param(-2.0, 3.0);
    std::uniform_int_distribution<int> nudge(-2, 2);
    std::vector<std::array<vector2<T>, 3>> triples;
    for (int i = 0; i < count; ++i) {
        const vector2<T> p(static_cast<T>(coord(rng)), static_cast<T>(coord(rng)));
        const vector2<T> q(static_cast<T>(coord(rng)), static_cast<T>(coord(rng)));
        const T t = static_cast<T>(param(rng));
        vector2<T> r(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y));
        // k steps to zero from either side: 2 moves r.y up two representable values, -2 moves it
        // down two, and 0 leaves the rounded point alone.
        for (int k = nudge(rng); k != 0; k += (k > 0 ? -1 : 1)) {
            r.y = std::nextafter(r.y, k > 0 ? std::numeric_limits<T>::infinity()
                                            : -std::numeric_limits<T>::infinity());
        }
        triples.push_back({p, q, r});
    }
    return triples;
}

struct Case {
    P p, q, r;
    int expected;
};

TEST(Orientation, GivesMinusOneForALeftTurnAndPlusOneForARightTurn) {
    // For (0,0), (1,0), (0,1) the determinant is 1 * 1 - 0 * 0 = 1, which gives -1. The 0.1, 0.2,
    // 0.3 points are exactly collinear in spite of rounding, because x and y of each point hold
    // the same double.
    const Case cases[] = {
        {{0, 0}, {1, 0}, {0, 1}, -1},
        {{0, 0}, {0, 1}, {1, 0}, 1},
        {{0, 0}, {1, 1}, {2, 2}, 0},
        {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, 0},
        {{1e-300, 1e-300}, {3e-300, 3e-300}, {-7.5, -7.5}, 0},
        {{2, 3}, {2, 3}, {5, 7}, 0},  // p equal to q
        {{2, 3}, {5, 7}, {2, 3}, 0},  // p equal to r
        {{2, 3}, {5, 7}, {5, 7}, 0},  // q equal to r
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientation2d(c.p, c.q, c.r), c.expected)
            << "(" << c.p.x << "," << c.p.y << ") (" << c.q.x << "," << c.q.y << ") (" << c.r.x
            << "," << c.r.y << ")";
        // Narrowing can change the geometry, so the expected value is worked out again from the
        // float points: 1e-300 and 3e-300 both become 0, which makes p and q the same point.
        const Pf pf(c.p), qf(c.q), rf(c.r);
        EXPECT_EQ(orientation2d(pf, qf, rf), oracleOrientation(pf, qf, rf));
    }
}

TEST(Orientation, DecidesEqualEndpointsInTheStageThatOwnsThem) {
    const P a(2, 3), b(5, 7);
    EXPECT_EQ(orientationStaticFilter(a, b, a), std::optional<int>(0));
    EXPECT_EQ(orientationStaticFilter(a, b, b), std::optional<int>(0));
    // With p equal to q, the difference and the error bound are both zero, so neither strict
    // comparison holds and the static filter passes the case on. The interval [0, 0] then settles
    // it.
    EXPECT_EQ(orientationStaticFilter(a, a, b), std::nullopt);
    EXPECT_EQ(orientationIntervalFilter(a, a, b), std::optional<int>(0));
}

TEST(Orientation, ResolvesADeterminantBelowDoubleResolutionExactly) {
    // 2^-53 is the spacing of doubles just above 0.5, so p.y is stored exactly, but 12 - p.y and
    // 24 - p.y round to 11.5 and 23.5 and the two products cancel. With e = 2^-53 the true value
    // is 11.5 * (23.5 - e) - (11.5 - e) * 23.5 = 12e, which is positive, so the answer is -1.
    const P p(0.5, 0.5 + std::ldexp(1.0, -53)), q(12, 12), r(24, 24);
    const double naive = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
    ASSERT_EQ(naive, 0.0) << "the plain evaluation should lose the sign here";
    EXPECT_EQ(orientationStaticFilter(p, q, r), std::nullopt);
    EXPECT_EQ(orientationIntervalFilter(p, q, r), std::nullopt);
    EXPECT_EQ(orientationExact(p, q, r), -1);
    EXPECT_EQ(orientation2d(p, q, r), -1);
    EXPECT_EQ(oracleOrientation(p, q, r), -1);
}

TEST(Orientation, AgreesWithExactRationalArithmeticOnNearCollinearPoints) {
    int undecidedByStatic = 0;
    int undecidedByInterval = 0;
    for (const auto& [p, q, r] : nearCollinearTriples<double>(1234, 20000)) {
        const int expected = oracleOrientation(p, q, r);
        ASSERT_EQ(orientation2d(p, q, r), expected);
        ASSERT_EQ(orientationExact(p, q, r), expected);
        if (const auto s = orientationStaticFilter(p, q, r)) {
            ASSERT_EQ(*s, expected);
        } else {
            ++undecidedByStatic;
        }
        if (const auto s = orientationIntervalFilter(p, q, r)) {
            ASSERT_EQ(*s, expected);
        } else {
            ++undecidedByInterval;
        }
        // Swapping q and r negates the answer; a cyclic rotation keeps it.
        ASSERT_EQ(orientation2d(p, r, q), -expected);
        ASSERT_EQ(orientation2d(q, r, p), expected);
    }
    // The cases must reach the later stages, or the test proves nothing about them.
    EXPECT_GT(undecidedByStatic, 1000);
    EXPECT_GT(undecidedByInterval, 100);
}

TEST(Orientation, FloatMemberAgreesWithExactRationalArithmetic) {
    int undecidedByStatic = 0;
    for (const auto& [p, q, r] : nearCollinearTriples<float>(99, 20000)) {
        const int expected = oracleOrientation(p, q, r);
        ASSERT_EQ(orientation2d(p, q, r), expected);
        if (const auto s = orientationStaticFilter(p, q, r)) {
            ASSERT_EQ(*s, expected);
        } else {
            ++undecidedByStatic;
        }
    }
    // Only the static filter, which works in float here, is counted; the interval stage widens the
    // points to double.
    EXPECT_GT(undecidedByStatic, 1000);
}

TEST(Orientation, IsCorrectAndRestoresTheCallersModeUnderEveryRoundingMode) {
    const auto triples = nearCollinearTriples<double>(7, 3000);
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const auto& [p, q, r] : triples) {
            const int got = orientation2d(p, q, r);
            // The mode is read straight after the call, and round-to-nearest is set again before
            // the assertions. A failing ASSERT leaves the test function at once, so a mode still
            // set at that point would leak into later tests.
            const int mode_after = std::fegetround();
            std::fesetround(FE_TONEAREST);
            ASSERT_EQ(mode_after, mode);
            ASSERT_EQ(got, oracleOrientation(p, q, r));
            std::fesetround(mode);
        }
        std::fesetround(FE_TONEAREST);
    }
}

TEST(Orientation, HandlesProductsThatOverflowDouble) {
    // In the first row 1e300 * 1e300 overflows, so the static filter compares infinity with an
    // infinite bound and can't decide; the interval's lower bound stops at the largest finite
    // double, which is enough for -1. In the third row q.x - p.x itself overflows and infinity
    // times zero gives NaN, while the interval product counts a zero bound as zero and ends at [0,
    // 0].
    const Case cases[] = {
        {{0, 0}, {1e300, 0}, {0, 1e300}, -1},
        {{-1e300, -1e300}, {1e300, 1e300}, {1e300, -1e300}, 1},
        {{-1e308, 0}, {1e308, 0}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientation2d(c.p, c.q, c.r), c.expected);
        EXPECT_EQ(oracleOrientation(c.p, c.q, c.r), c.expected);
    }
}

TEST(Orientation, ReturnsZeroForNonFiniteCoordinates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const P cases[][3] = {
        {{nan, 0}, {1, 0}, {0, 1}},
        {{0, 0}, {1, nan}, {0, 1}},
        {{0, 0}, {1, 0}, {0, inf}},
        {{-inf, 0}, {inf, 0}, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orientation2d(c[0], c[1], c[2]), 0);
        EXPECT_EQ(orientationExact(c[0], c[1], c[2]), 0);
    }
    const float inf_f = std::numeric_limits<float>::infinity();
    // The determinant and its bound are both infinite here, so the static filter gives no sign and
    // the finiteness check after it returns 0.
    EXPECT_EQ(orientation2d(Pf(0, 0), Pf(inf_f, 1), Pf(2, 2)), 0);
}

TEST(Orientation, ConvertsFloatingValuesToTheirExactRationalValue) {
    // denorm_min is 2^-1074: its mantissa 0.5 becomes 2^52 and the shift is -1126, which cancels
    // to 1 over 2^1074. -0.0 does not compare below zero, so it converts to plain 0.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             0.1,
                             1.0 / 3.0,
                             12345678.901234,
                             std::ldexp(1.0, 200),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min() * 12345};
    // The two rational types differ, so the value is carried over by numerator and denominator.
    const auto boostValue = [](const cpp_rational& v) {
        return ExactRational(boost::multiprecision::numerator(v),
                             boost::multiprecision::denominator(v));
    };
    for (const double v : values) {
        EXPECT_EQ(toRational(v), boostValue(cpp_rational(v))) << v;
    }
    const float floats[] = {0.0f,
                            -1.5f,
                            0.1f,
                            16777215.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::denorm_min()};
    for (const float f : floats) {
        EXPECT_EQ(toRational(f), boostValue(cpp_rational(f))) << f;
    }
    // Literal fractions check the result without Boost's conversion: 0.75 becomes 0.75 * 2^53 over
    // 2^53 and cancels to 3/4.
    EXPECT_EQ(toRational(0.75), ExactRational(3, 4));
    EXPECT_EQ(toRational(-6.0f), ExactRational(-6, 1));
}

TEST(Orientation, RefusesToConvertNonFiniteValuesToRationals) {
    EXPECT_THROW(toRational(std::numeric_limits<double>::infinity()), std::domain_error);
    EXPECT_THROW(toRational(-std::numeric_limits<double>::infinity()), std::domain_error);
    EXPECT_THROW(toRational(std::numeric_limits<double>::quiet_NaN()), std::domain_error);
    EXPECT_THROW(toRational(std::numeric_limits<float>::quiet_NaN()), std::domain_error);
}

}  // namespace orientation_test

}  // namespace orb
