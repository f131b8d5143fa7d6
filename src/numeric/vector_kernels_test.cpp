/*
 * Tests the ray-triangle routine and the vector kernels against hand-worked cases and simple
 * references. The strided kernels are compared with loops that use index to find each logical
 * element, over many lengths and increment signs. The packed and plain versions are also called
 * directly and compared with each other and with the dispatching functions at different
 * alignments. Whole arrays are compared in these sweeps, so a write to an element outside the walk
 * shows up as well. Random inputs use fixed seeds.
 */
#include "numeric/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "foundation/cpu_features.h"

namespace orb {

namespace vector_kernels_test {

using V3 = vector3<float>;

// t, u and v are compared for hits alone; the rows for misses just fill them with zeros.
struct RayCase {
    const char* name;
    V3 origin, direction;
    bool hit;
    float t, u, v;
};

TEST(IntersectRayTriangle, ReportsHitsAndMissesOfTheUnitTriangle) {
    // With this triangle a hit at (x, y, 0) has u = x and v = y, so the expected values can be
    // read off the origin. t counts in multiples of the direction: from z = -2 along (0, 0, 2) it
    // is 1, not 2.
    const V3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    const RayCase cases[] = {
        {"inside, from below", {0.2f, 0.2f, -1}, {0, 0, 1}, true, 1.0f, 0.2f, 0.2f},
        {"inside, hit behind the origin", {0.2f, 0.2f, 1}, {0, 0, 1}, true, -1.0f, 0.2f, 0.2f},
        {"through corner P1", {1, 0, -2}, {0, 0, 1}, true, 2.0f, 1.0f, 0.0f},
        {"through corner P2", {0, 1, -2}, {0, 0, 2}, true, 1.0f, 0.0f, 1.0f},
        {"on the hypotenuse", {0.5f, 0.5f, -1}, {0, 0, 1}, true, 1.0f, 0.5f, 0.5f},
        {"back face counts", {0.25f, 0.5f, 3}, {0, 0, -1}, true, 3.0f, 0.25f, 0.5f},
        {"outside beyond u", {1.5f, 0.1f, -1}, {0, 0, 1}, false, 0, 0, 0},
        {"outside below v", {0.5f, -0.1f, -1}, {0, 0, 1}, false, 0, 0, 0},
        {"outside past the hypotenuse", {0.6f, 0.6f, -1}, {0, 0, 1}, false, 0, 0, 0},
        {"parallel, in the plane", {-1, 0.2f, 0}, {1, 0, 0}, false, 0, 0, 0},
        {"parallel, above the plane", {-1, 0.2f, 1}, {1, 0.3f, 0}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to values that no row expects, so a hit that left an output unwritten would fail.
        float t = -99, u = -99, v = -99;
        const bool hit = intersectRayTriangle(c.origin, c.direction, p0, p1, p2, t, u, v);
        // Stops the test on a wrong verdict, since comparing t, u and v would then mean nothing.
        ASSERT_EQ(hit, c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-6f);
            EXPECT_NEAR(u, c.u, 1e-6f);
            EXPECT_NEAR(v, c.v, 1e-6f);
        }
    }
}

// Computes the hit point twice, along the ray and from the barycentric weights, and requires the
// two to agree. This ties t, u and v together without an outside reference.
TEST(IntersectRayTriangle, HitPointMatchesBarycentricPointOnAGeneralTriangle) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-3, 3);
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        const V3 p0(d(rng), d(rng), d(rng)), p1(d(rng), d(rng), d(rng)), p2(d(rng), d(rng), d(rng));
        const V3 origin(d(rng), d(rng), d(rng)), dir(d(rng), d(rng), d(rng));
        float t, u, v;
        if (!intersectRayTriangle(origin, dir, p0, p1, p2, t, u, v)) {
            continue;
        }
        ++hits;
        const V3 onRay = origin + dir * t;
        const V3 onTriangle = p0 * (1 - u - v) + p1 * u + p2 * v;
        // The tolerance is wide because a ray nearly parallel to the plane has a small
        // determinant, which magnifies single-precision rounding.
        EXPECT_NEAR((onRay - onTriangle).norm(), 0.0f, 2e-3f);
        EXPECT_GE(u, 0.0f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(u + v, 1.0f);
    }
    // Misses are skipped above, so without this check the test could pass having compared nothing.
    EXPECT_GT(hits, 10);
}

// Straightforward references with BLAS increment semantics.
std::ptrdiff_t index(int i, int n, int inc) {
    // Maps logical element i to its array offset. For n = 3 and inc = -1, element 0 is at offset 2
    // and element 2 at offset 0, the same order the kernels walk in.
    return inc >= 0 ? static_cast<std::ptrdiff_t>(i) * inc
                    : static_cast<std::ptrdiff_t>(n - 1 - i) * -inc;
}

TEST(VectorKernels, AddScaledWithIncrementsTwoAndThreeTouchesEveryThirdElement) {
    // The sizes end exactly at the last element used: 7 elements reach x[6 * 2] = x[12] and y[6 *
    // 3] = y[18].
    std::vector<double> x(13), y(19, 100.0);
    for (int i = 0; i < 13; ++i) {
        x[i] = i;
    }
    addScaled(7, x.data(), 2, y.data(), 3, 0.5);
    for (int i = 0; i < 19; ++i) {
        if (i % 3 == 0) {
            // Element k pairs y[3 * k] with x[2 * k], whose value is 2 * k. So y[6] has k = 2 and
            // becomes 100 + 0.5 * 4 = 102.
            EXPECT_EQ(y[i], 100.0 + 0.5 * (2 * (i / 3))) << i;
        } else {
            EXPECT_EQ(y[i], 100.0) << i;
        }
    }
}

// Multiplying through would turn y[0] and y[1] into NaN, as 0 * NaN and 0 * infinity are both NaN.
TEST(VectorKernels, AddScaledWithZeroFactorLeavesYEvenForNonFiniteX) {
    std::vector<double> x = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1, 2, 3};
    std::vector<double> y = {1, 2, 3, 4, 5};
    addScaled(5, x.data(), 1, y.data(), 1, 0.0);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5}));
    // addScaled returns on a zero factor before it picks a path, so the plain version's own check
    // needs a direct call.
    addScaledPlain(5, x.data(), 1, y.data(), 1, 0.0);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(VectorKernels, ScaleVectorIgnoresZeroAndNegativeIncrements) {
    for (int inc : {0, -1, -3}) {
        std::vector<double> x = {1, 2, 3, 4};
        scaleVector(4, x.data(), inc, 10.0);
        EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4})) << inc;
    }
    std::vector<double> x = {1, 2, 3, 4, 5};
    // Three elements at increment 2 are offsets 0, 2 and 4; the values 2 and 4 in between must
    // survive.
    scaleVector(3, x.data(), 2, -2.0);
    EXPECT_EQ(x, (std::vector<double>{-2, 2, -6, 4, -10}));
}

TEST(VectorKernels, NonPositiveCountsDoNothing) {
    std::vector<double> x = {1, 2}, y = {3, 4};
    // Zero and negative counts take the same early exit. Both vectors are checked after all the
    // calls, so a write by any kernel would show.
    for (int n : {0, -1}) {
        addScaled(n, x.data(), 1, y.data(), 1, 2.0);
        copyVector(n, x.data(), 1, y.data(), 1);
        swapVectors(n, x.data(), 1, y.data(), 1);
        EXPECT_EQ(dotProduct(n, x.data(), 1, y.data(), 1), 0.0);
    }
    EXPECT_EQ(x, (std::vector<double>{1, 2}));
    EXPECT_EQ(y, (std::vector<double>{3, 4}));
}

TEST(VectorKernels, AllKernelsMatchReferencesForEveryIncrementSign) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1, 1);
    const int incs[] = {1, 2, 3, -1, -2};
    // The lengths probe the unrolled loops: 3 runs the remainder alone, 4 and 8 whole blocks, and
    // 5, 9 and 17 blocks with one element over. Length 1 makes both walk directions coincide.
    for (int n : {1, 3, 4, 5, 8, 9, 17}) {
        for (int incx : incs) {
            for (int incy : incs) {
                SCOPED_TRACE(::testing::Message()
                             << "n=" << n << " incx=" << incx << " incy=" << incy);
                // The walk touches offsets up to (n - 1) * |inc|, so these lengths hold it, and
                // for larger increments leave some elements that must stay unchanged.
                const int lx = n * std::abs(incx), ly = n * std::abs(incy);
                std::vector<double> x(lx), y(ly);
                for (auto& v : x) {
                    v = d(rng);
                }
                for (auto& v : y) {
                    v = d(rng);
                }

                std::vector<double> expect = y;
                for (int i = 0; i < n; ++i) {
                    expect[index(i, n, incy)] += 0.75 * x[index(i, n, incx)];
                }
                std::vector<double> got = y;
                addScaled(n, x.data(), incx, got.data(), incy, 0.75);
                // Exact equality is justified because each element takes one multiplication and
                // one addition whatever the path or order.
                EXPECT_EQ(got, expect);

                double dot = 0;
                for (int i = 0; i < n; ++i) {
                    dot += x[index(i, n, incx)] * y[index(i, n, incy)];
                }
                // A tolerance is needed here: the kernels group the additions differently from
                // this loop, and floating-point addition is not associative.
                EXPECT_NEAR(dotProduct(n, x.data(), incx, y.data(), incy), dot, 1e-14);

                // Start again from y, because addScaled has changed got and the gaps between
                // copied elements must still hold the old values.
                got = y;
                copyVector(n, x.data(), incx, got.data(), incy);
                expect = y;
                for (int i = 0; i < n; ++i) {
                    expect[index(i, n, incy)] = x[index(i, n, incx)];
                }
                EXPECT_EQ(got, expect);

                std::vector<double> sx = x, sy = y;
                swapVectors(n, sx.data(), incx, sy.data(), incy);
                std::vector<double> ex = x, ey = y;
                for (int i = 0; i < n; ++i) {
                    std::swap(ex[index(i, n, incx)], ey[index(i, n, incy)]);
                }
                // Both sides are checked, since a swap that lost one operand could still leave the
                // other correct.
                EXPECT_EQ(sx, ex);
                EXPECT_EQ(sy, ey);
            }
        }
    }
}

TEST(VectorKernels, NegativeIncrementWalksFromTheFarEnd) {
    const double x[3] = {1, 2, 3};
    double y[3] = {0, 0, 0};
    // The source starts at x + 2 and steps back while the destination moves forward, so the copy
    // comes out reversed.
    copyVector(3, x, -1, y, 1);
    EXPECT_EQ(y[0], 3);
    EXPECT_EQ(y[1], 2);
    EXPECT_EQ(y[2], 1);
}

// Packed and plain paths over every alignment combination: addScaled is bit-identical, and the
// dot product agrees exactly whenever the sums are exact (small integers) and to rounding
// otherwise.
TEST(VectorKernels, PackedAndPlainPathsAgree) {
    // addScaledPacked and dotProductPacked are called directly below, without the processor check
    // in the dispatching functions, so it has to be made here.
    if ((cpuFeatures() & kCpuSse2) == 0) {
        GTEST_SKIP() << "processor without SSE2: the packed path is never selected";
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1e3, 1e3);
    std::uniform_int_distribution<int> small(-50, 50);
    // From a 16-byte aligned start, an offset of one double lands 8 bytes past a boundary. xo and
    // yo thus decide whether y needs the leading scalar step and whether x is then read with
    // aligned loads. With xo = 0 and yo = 1 the step aligns y but takes x off its boundary.
    alignas(16) double xs[80], ys[80], yPlain[80], yPacked[80], yDispatch[80];
    for (int xo = 0; xo < 2; ++xo) {
        for (int yo = 0; yo < 2; ++yo) {
            // Counts up to 37 give every remainder modulo 8 several times, with and without full
            // blocks. At most 38 of the 80 elements are in reach, and the rest guard against stray
            // writes.
            for (int n = 0; n <= 37; ++n) {
                SCOPED_TRACE(::testing::Message() << "n=" << n << " xo=" << xo << " yo=" << yo);
                for (int i = 0; i < 80; ++i) {
                    xs[i] = d(rng);
                    ys[i] = d(rng);
                }
                // addScaled updates y in place, so each of the three paths gets its own copy of
                // the same data.
                std::copy(ys, ys + 80, yPlain);
                std::copy(ys, ys + 80, yPacked);
                std::copy(ys, ys + 80, yDispatch);
                const double a = d(rng);
                addScaledPlain(n, xs + xo, 1, yPlain + yo, 1, a);
                addScaledPacked(n, xs + xo, yPacked + yo, a);
                addScaled(n, xs + xo, 1, yDispatch + yo, 1, a);
                for (int i = 0; i < 80; ++i) {
                    ASSERT_EQ(yPlain[i], yPacked[i]) << i;
                    ASSERT_EQ(yPlain[i], yDispatch[i]) << i;
                }

                const double plain = dotProductPlain(n, xs + xo, 1, ys + yo, 1);
                const double packed = dotProductPacked(n, xs + xo, ys + yo);
                // The added 1 keeps the bound above zero when the sum is 0, as for n = 0.
                EXPECT_NEAR(plain, packed, 1e-9 * (1 + std::fabs(plain)));

                // Products of these integers are at most 2500 in magnitude, so 37 of them sum to
                // at most 92500. Each partial sum is exact in a double, and the order of addition
                // no longer matters.
                for (int i = 0; i < 80; ++i) {
                    xs[i] = small(rng);
                    ys[i] = small(rng);
                }
                EXPECT_EQ(dotProductPlain(n, xs + xo, 1, ys + yo, 1),
                          dotProductPacked(n, xs + xo, ys + yo));
                // Here the dispatcher must match the packed result whichever path it takes,
                // because the sums are exact.
                EXPECT_EQ(dotProduct(n, xs + xo, 1, ys + yo, 1),
                          dotProductPacked(n, xs + xo, ys + yo));
            }
        }
    }
}

}  // namespace vector_kernels_test

TEST(VectorKernels, AllFiniteFindsAnyNanOrInfinityAndAcceptsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A count of zero or less must return before the pointer is read, so null is accepted.
    EXPECT_TRUE(allFinite(nullptr, 0));
    EXPECT_TRUE(allFinite(nullptr, -3));
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The extremes of the finite range: signed zeros, the largest magnitudes and the smallest
    // subnormal must all pass.
    const double finite[] = {0.0, -0.0, big, -big, tiny, 1.5};
    EXPECT_TRUE(allFinite(finite, 6));
    for (double bad : {nan, inf, -inf}) {
        // The bad value visits each position, so a scan that skipped the first or last element
        // would be caught. At position 0 the shortened call below has a count of 0.
        for (int at = 0; at < 6; ++at) {
            double v[6];
            std::copy(finite, finite + 6, v);
            v[at] = bad;
            EXPECT_FALSE(allFinite(v, 6)) << bad << " at " << at;
            // Values beyond the count are not looked at.
            EXPECT_EQ(allFinite(v, at), true) << at;
        }
    }
}

}  // namespace orb
