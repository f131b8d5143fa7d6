/*
 * Checks the float and 8-bit bilateral filters, their radius rule and the edge-replicating copy.
 * Reference values come from OpenCV where it is built in, from a direct evaluation with exact
 * exponentials, or from another run of the same filter with a different thread count, code path or
 * destination. Comparisons between two runs demand equal bits or values, while those against an
 * outside reference allow a small tolerance. Random inputs use a fixed seed in each test, so a
 * failure repeats. Thread counts and the AVX setting outlive a call, so the tests that change them
 * put them back before asserting.
 */
#include "image/processing/bilateral.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/processing/internal/vector_paths.h"
#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace bilateral_test {

using filter_test::FloatImage;

// The bilateral mean with exact exponentials (no range table), replicate border, one channel;
// non-finite neighbours are left out. Independent of the table and its interpolation.
FloatImage exactBilateral(const FloatImage& in, float sigmaColor, float sigmaSpace, int radius) {
    FloatImage out(in.width, in.height, 1);
    const long w = long(in.width), h = long(in.height);
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const double c = in.at(x, y, 0);
            double sum = 0, wsum = 0;
            for (long dy = -radius; dy <= radius; ++dy) {
                for (long dx = -radius; dx <= radius; ++dx) {
                    // Keeps the disc and drops the corners of the square. With radius 3, offset
                    // (2, 2) stays since 8 <= 9, and (3, 1) goes since 10 > 9.
                    if (dx * dx + dy * dy > radius * radius) {
                        continue;
                    }
                    const double v =
                        in.at(std::clamp(x + dx, 0L, w - 1), std::clamp(y + dy, 0L, h - 1), 0);
                    // A non-finite neighbour loses only its own tap. A non-finite centre fails
                    // this test at every tap, so wsum stays 0 and the pixel ends as NaN.
                    if (!std::isfinite(v) || !std::isfinite(c)) {
                        continue;
                    }
                    // The Gaussians carry no normalising factor, because a constant factor would
                    // cancel in sum / wsum.
                    const double ws =
                        std::exp(-(dx * dx + dy * dy) / (2.0 * sigmaSpace * sigmaSpace));
                    const double wr =
                        std::exp(-(v - c) * (v - c) / (2.0 * sigmaColor * sigmaColor));
                    sum += ws * wr * v;
                    wsum += ws * wr;
                }
            }
            // For a finite centre wsum is at least 1, since the tap at offset (0, 0) has both
            // weights equal to 1. The NaN branch is therefore reached only by a non-finite centre.
            // Sums stay in double and are narrowed once, here.
            out.at(x, y, 0) = wsum > 0 ? float(sum / wsum) : NAN;
        }
    }
    return out;
}

// Each image passes its own stride, so the two may differ in row padding. Giving the same image
// twice runs the filter in place.
void runFloat(const FloatImage& in, FloatImage& out, float sc, float ss, int diameter) {
    bilateralFilter(in.data.data(), in.stride, out.data.data(), out.stride, in.width, in.height, sc,
                    ss, in.channels, diameter);
}

// Rows are packed without padding, so the stride in bytes is width × channels. The samples start
// at 0.
struct U8Image {
    U8Image(size_t w, size_t h, int ch) : width(w), height(h), channels(ch), data(w * h * ch) {}
    size_t width, height;
    int channels;
    std::vector<unsigned char> data;
};

// Drops the fraction, so 76.9 becomes 76. Values must lie in 0 to 255, as converting a float
// outside the range of unsigned char is undefined. Samples are copied by flat index, so f must
// have no row padding either.
U8Image toU8(const FloatImage& f) {
    U8Image u(f.width, f.height, f.channels);
    for (size_t i = 0; i < u.data.size(); ++i) {
        u.data[i] = static_cast<unsigned char>(f.data[i]);
    }
    return u;
}

TEST(BilateralFilter, MatchesOpenCvBilateralFilter) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::bilateralFilter with a replicated border: the same disc of taps, the same 4096-bin
    // range table per channel for floats and the same 8-bit weight table.
    std::mt19937 rng(20240601);
    // bytes picks the 8-bit filter. sigmaColor is in sample units, which is why the float cases
    // use 0.1 to 0.3 and the byte cases 15 to 40.
    struct Case {
        size_t w, h;
        int channels;
        bool bytes;
        int diameter;
        float sigmaColor, sigmaSpace;
    };
    const Case kCases[] = {{37, 29, 1, false, 7, 0.1f, 2.0f}, {25, 19, 3, false, 5, 0.3f, 1.5f},
                           {41, 23, 1, false, 0, 0.2f, 2.5f}, {33, 27, 1, true, 7, 25.0f, 2.0f},
                           {21, 18, 3, true, 5, 40.0f, 3.0f}, {30, 20, 3, true, 0, 15.0f, 1.2f}};
    for (const Case& c : kCases) {
        const std::string what = std::to_string(c.channels) + (c.bytes ? " x 8-bit" : " x float") +
                                 ", diameter " + std::to_string(c.diameter);
        const FloatImage scene = filter_test::shapesImage(c.w, c.h, c.channels, 6.0f, rng);
        // OpenCV gets an explicit diameter so that both sides use the same disc. For sigmaSpace
        // 2.5 the radius is the integer part of 4.25, so 4, and the diameter passed is 9.
        const int cvDiameter =
            c.diameter != 0 ? c.diameter : 2 * bilateralRadius(c.sigmaSpace, 0) + 1;
        if (!c.bytes) {
            FloatImage in = scene;
            // Scales the samples by 1 / 255 to suit the small colour sigmas of the float cases.
            for (float& v : in.data) {
                v /= 255.0f;
            }
            const FloatImage expected =
                opencv_oracle::bilateralFilter(in, cvDiameter, c.sigmaColor, c.sigmaSpace);
            FloatImage out(in.width, in.height, in.channels, 2);
            runFloat(in, out, c.sigmaColor, c.sigmaSpace, c.diameter);
            filter_test::expectNear(out, expected, 2e-6, what);
            filter_test::expectPaddingUntouched(out, what);
        } else {
            const U8Image in = toU8(scene);
            const FloatImage expected =
                opencv_oracle::bilateralFilterBytes(scene, cvDiameter, c.sigmaColor, c.sigmaSpace);
            U8Image out(in.width, in.height, in.channels);
            const size_t stride = in.width * in.channels;
            bilateralFilterU8(in.data.data(), stride, out.data.data(), stride, in.width, in.height,
                              c.sigmaColor, c.sigmaSpace, in.channels, c.diameter);
            // OpenCV rounds halves to even and sums in another order: allow one step.
            const std::vector<unsigned char> e = filter_test::toBytes(expected);
            for (size_t k = 0; k < out.data.size(); ++k) {
                ASSERT_NEAR(out.data[k], e[k], 1.0) << what << " at " << k;
            }
        }
    }
#endif
}

TEST(BilateralFilter, AgreesWithExactGaussianWeights) {
    std::mt19937 rng(2);
    const FloatImage in = filter_test::randomImage(23, 17, 1, rng, -3.0f, 5.0f);
    FloatImage out(23, 17, 1);
    // Diameter 7 gives radius 7 / 2 = 3, which the exact version takes directly. Values span at
    // most 8, so the table's bins are about 8 / 4096 = 0.002 apart, very fine against a sigma of
    // 1.5.
    runFloat(in, out, 1.5f, 2.0f, 7);
    // The range table has 4096 bins over the value range; interpolation error is tiny.
    filter_test::expectNear(out, exactBilateral(in, 1.5f, 2.0f, 3), 1e-4, "exact weights");
}

TEST(BilateralFilter, RadiusFollowsDiameterOrSpatialSigma) {
    // The cap is 1073741822, so a full width of 2 × radius + 1 = 2147483645 still fits in an int.
    // Halving the largest int gives 1073741823, one above the cap, so the last case below is
    // capped too.
    constexpr int kHugeRadius = std::numeric_limits<int>::max() / 2 - 1;
    struct Case {
        float sigmaSpace;
        int diameter;
        int radius;
    };
    // Sigma 2 gives 3.5, so 3. Sigma 0.2 gives 0.8, which truncates to 0 and is raised to 1.
    // Diameter -3 divides to -1 and is also raised to 1. Sigmas of -1, 0 and NaN count as 1,
    // giving 2. Diameter 1 gives 0, raised to 1, and the sigma of 9 plays no part because the
    // diameter is not 0.
    const Case kCases[] = {{2.0f, 0, 3},
                           {0.2f, 0, 1},
                           {2.0f, 5, 2},
                           {2.0f, -3, 1},
                           {-1.0f, 0, 2},
                           {0.0f, 0, 2},
                           {NAN, 0, 2},
                           {9.0f, 1, 1},
                           // Huge parameters are capped instead of overflowing the int.
                           {1e30f, 0, kHugeRadius},
                           {INFINITY, 0, kHugeRadius},
                           {2.0f, std::numeric_limits<int>::max(), kHugeRadius}};
    for (const Case& c : kCases) {
        EXPECT_EQ(bilateralRadius(c.sigmaSpace, c.diameter), c.radius)
            << c.sigmaSpace << " " << c.diameter;
    }
}

TEST(BilateralFilter, UnallocatablePaddingThrowsBadAllocAndLeavesDestination) {
    // A radius of about 2^30 asks for a padded copy of more bytes than the address space holds.
    std::vector<float> src(4 * 4, 1.0f), dst(4 * 4, 42.0f);
    // Padding a side of 4 by 1073741822 at both ends gives 2^31, so the copy needs 2^62 floats or
    // 2^64 bytes. That product wraps to 0 in a 64-bit size_t, so the overflow has to be noticed
    // before allocating.
    EXPECT_THROW(bilateralFilter(src.data(), 4, dst.data(), 4, 4, 4, 1.0f, 1e30f, 1, 0),
                 std::bad_alloc);
    std::vector<unsigned char> s8(4 * 4 * 3, 1), d8(4 * 4 * 3, 42);
    // Here the size is 3 × 2^62 bytes, which a 64-bit size_t can hold but no allocation can
    // satisfy. This covers failure without a wrapped product.
    EXPECT_THROW(bilateralFilterU8(s8.data(), 12, d8.data(), 12, 4, 4, 1.0f, 1.0f, 3,
                                   std::numeric_limits<int>::max()),
                 std::bad_alloc);
    // The value 42 surviving shows that the padded copy is obtained before the first output sample
    // is written.
    for (float v : dst) {
        ASSERT_EQ(v, 42.0f);
    }
    for (unsigned char v : d8) {
        ASSERT_EQ(v, 42);
    }
}

TEST(BilateralFilter, ConstantImageStaysConstant) {
    for (int ch : {1, 3}) {
        FloatImage in(9, 7, ch);
        // A constant image has a value range of zero, so bin positions cannot be found by dividing
        // by that range. Any set of positive weights must still average to the constant, up to
        // rounding for floats.
        std::fill(in.data.begin(), in.data.end(), 0.3f);
        FloatImage out(9, 7, ch);
        runFloat(in, out, 0.1f, 2.0f, 0);
        for (float v : out.data) {
            ASSERT_FLOAT_EQ(v, 0.3f) << ch;
        }
        U8Image u(9, 7, ch);
        std::fill(u.data.begin(), u.data.end(), 77);
        bilateralFilterU8(u.data.data(), 9 * ch, u.data.data(), 9 * ch, 9, 7, 5.0f, 2.0f, ch, 0);
        for (unsigned char v : u.data) {
            ASSERT_EQ(v, 77) << ch;
        }
    }
}

TEST(BilateralFilter, NonPositiveSigmasBehaveAsOne) {
    std::mt19937 rng(4);
    const FloatImage in = filter_test::randomImage(12, 10, 1, rng, 0.0f, 3.0f);
    FloatImage reference(12, 10, 1), other(12, 10, 1);
    runFloat(in, reference, 1.0f, 1.0f, 0);
    // Both parameters are tried at zero and at a negative value. Exact equality needs the
    // replacement by 1 to reach the radius as well as the weights: sigmaSpace 1 gives radius 2.
    for (auto [sc, ss] : {std::pair{0.0f, -2.0f}, std::pair{-1.0f, 0.0f}}) {
        runFloat(in, other, sc, ss, 0);
        EXPECT_EQ(other.data, reference.data) << sc << " " << ss;
    }
}

TEST(BilateralFilter, UnsupportedChannelCountsLeaveDestinationUntouched) {
    for (int ch : {0, 2, 4}) {
        // The buffers have room for four channels at stride 24, so a filter that did process 2 or
        // 4 channels would stay in bounds and be caught by the changed 42s.
        std::vector<float> src(6 * 5 * 4, 1.0f), dst(6 * 5 * 4, 42.0f);
        bilateralFilter(src.data(), 24, dst.data(), 24, 6, 5, 1.0f, 1.0f, ch, 0);
        for (float v : dst) {
            ASSERT_EQ(v, 42.0f) << ch;
        }
        std::vector<unsigned char> s8(6 * 5 * 4, 1), d8(6 * 5 * 4, 42);
        bilateralFilterU8(s8.data(), 24, d8.data(), 24, 6, 5, 1.0f, 1.0f, ch, 0);
        for (unsigned char v : d8) {
            ASSERT_EQ(v, 42) << ch;
        }
    }
}

TEST(BilateralFilter, InPlaceEqualsSeparateDestination) {
    std::mt19937 rng(6);
    for (int ch : {1, 3}) {
        FloatImage in = filter_test::randomImage(19, 13, ch, rng, 0.0f, 1.0f);
        FloatImage separate(19, 13, ch);
        // The separate run has to come first, because the in-place run overwrites its input. In
        // place, later pixels still need the original neighbours, which the padded copy preserves.
        runFloat(in, separate, 0.2f, 1.5f, 5);
        runFloat(in, in, 0.2f, 1.5f, 5);
        EXPECT_EQ(in.data, separate.data) << ch;
        U8Image u = toU8(filter_test::randomImage(19, 13, ch, rng, 0.0f, 255.0f));
        U8Image su(19, 13, ch);
        bilateralFilterU8(u.data.data(), 19 * ch, su.data.data(), 19 * ch, 19, 13, 30.0f, 2.0f, ch,
                          0);
        bilateralFilterU8(u.data.data(), 19 * ch, u.data.data(), 19 * ch, 19, 13, 30.0f, 2.0f, ch,
                          0);
        EXPECT_EQ(u.data, su.data) << ch;
    }
}

TEST(BilateralFilter, RowBlocksWithTheirOwnPaddingEqualInPlaceWholeCopy) {
    // Large enough for the team: a separate destination has each row block pad its own rows,
    // in place the whole padded copy is made first; the same bits either way.
    std::mt19937 rng(16);
    for (int ch : {1, 3}) {
        FloatImage in = filter_test::randomImage(131, 77, ch, rng, 0.0f, 1.0f, 3);
        FloatImage separate(131, 77, ch, 3);
        runFloat(in, separate, 0.2f, 2.5f, 0);
        runFloat(in, in, 0.2f, 2.5f, 0);
        // The comparison spans the whole buffers, row padding included, so a write beyond a row's
        // samples in one run would show up as well.
        EXPECT_EQ(std::memcmp(in.data.data(), separate.data.data(), in.data.size() * sizeof(float)),
                  0)
            << ch;
    }
}

TEST(BilateralFilter, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialBits) {
    // Large enough for eight threads of the library's pool (radius 4 on 150,000 pixels): every
    // thread count, in place or not, and several callers at once give the single-thread bits.
    std::mt19937 rng(41);
    // omp_set_num_threads stays in force on this thread after the call, so the original value is
    // kept for restoring.
    const int threads = omp_get_max_threads();
    for (int ch : {1, 3}) {
        const FloatImage in = filter_test::randomImage(503, 301, ch, rng, 0.0f, 1.0f, 3);
        omp_set_num_threads(1);
        FloatImage serial(in.width, in.height, ch, 3);
        runFloat(in, serial, 0.2f, 2.5f, 0);
        for (int n : {2, 3, 8}) {
            omp_set_num_threads(n);
            FloatImage separate(in.width, in.height, ch, 3);
            runFloat(in, separate, 0.2f, 2.5f, 0);
            FloatImage inPlace = in;
            runFloat(inPlace, inPlace, 0.2f, 2.5f, 0);
            // Restored before the assertions, since a failed ASSERT returns from the test at once
            // and would leave the changed count for later tests.
            omp_set_num_threads(threads);
            ASSERT_EQ(std::memcmp(separate.data.data(), serial.data.data(),
                                  serial.data.size() * sizeof(float)),
                      0)
                << ch << " channels, " << n << " threads";
            ASSERT_EQ(std::memcmp(inPlace.data.data(), serial.data.data(),
                                  serial.data.size() * sizeof(float)),
                      0)
                << ch << " channels, " << n << " threads in place";
        }
        omp_set_num_threads(threads);
        constexpr int kCallers = 4;
        std::vector<FloatImage> results(kCallers, FloatImage(in.width, in.height, ch, 3));
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            // The index is captured by value because the loop goes on changing c while the thread
            // runs. Each caller writes only its own element of results, and the shared input is
            // only read.
            callers.emplace_back([&, c] { runFloat(in, results[size_t(c)], 0.2f, 2.5f, 0); });
        }
        // Joining comes before the assertions: an early return with a joinable std::thread still
        // alive would end the process through std::terminate.
        for (std::thread& t : callers) {
            t.join();
        }
        for (int c = 0; c < kCallers; ++c) {
            ASSERT_EQ(std::memcmp(results[size_t(c)].data.data(), serial.data.data(),
                                  serial.data.size() * sizeof(float)),
                      0)
                << ch << " channels, caller " << c;
        }
    }
}

// Across the step the range weight is exp(-1 / (2 × 0.01²)) = exp(-5000), which underflows to 0.
// Each side then averages only its own equal samples, so exact equality holds even next to the
// step.
TEST(BilateralFilter, SmallColourSigmaKeepsStepsApart) {
    FloatImage in(16, 6, 1);
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            in.at(x, y, 0) = x < 8 ? 0.0f : 1.0f;
        }
    }
    FloatImage out(16, 6, 1);
    runFloat(in, out, 0.01f, 3.0f, 0);
    EXPECT_EQ(out.data, in.data);
}

TEST(BilateralFilter, NonFiniteSamplesGetNoWeightAndStayInsideTheTable) {
    std::mt19937 rng(8);
    FloatImage in = filter_test::randomImage(21, 15, 1, rng, 0.0f, 1.0f);
    in.at(5L, 5L, 0) = NAN;
    in.at(12L, 9L, 0) = std::numeric_limits<float>::infinity();
    in.at(15L, 3L, 0) = -std::numeric_limits<float>::infinity();
    for (bool vector : {false, true}) {
        filter_test::VectorPathsSwitch paths(vector);
        FloatImage out(21, 15, 1);
        runFloat(in, out, 0.3f, 2.0f, 0);
        // Radius 3 matches the filter's own choice for sigmaSpace 2 and diameter 0.
        const FloatImage expected = exactBilateral(in, 0.3f, 2.0f, 3);
        for (size_t y = 0; y < 15; ++y) {
            for (size_t x = 0; x < 21; ++x) {
                const float e = expected.at(x, y, 0), a = out.at(x, y, 0);
                // NaN is expected only at the three altered pixels, as any finite pixel keeps its
                // own tap. It needs its own branch because ASSERT_NEAR fails on NaN.
                if (std::isnan(e)) {
                    EXPECT_TRUE(std::isnan(a)) << x << " " << y;
                } else {
                    ASSERT_NEAR(a, e, 1e-4) << x << " " << y << (vector ? " vector" : " plain");
                }
            }
        }
    }
}

TEST(BilateralFilter, VectorAndPlainLoopsAreBitIdentical) {
    std::mt19937 rng(10);
    const FloatImage in = filter_test::randomImage(37, 11, 1, rng, -2.0f, 2.0f);
    FloatImage plain(37, 11, 1), vector(37, 11, 1);
    {
        // The inner block limits the switch to the plain run, so the second run takes place after
        // it has gone out of scope.
        filter_test::VectorPathsSwitch off(false);
        runFloat(in, plain, 0.5f, 2.5f, 0);
    }
    runFloat(in, vector, 0.5f, 2.5f, 0);
    for (size_t i = 0; i < plain.data.size(); ++i) {
        ASSERT_EQ(plain.data[i], vector.data[i]) << i;
    }
}

TEST(BilateralFilter, AvxSseAndPlainLoopsAreBitIdentical) {
    // Widths leave tails of every length after the 8-wide and the 4-wide loops; a NaN and an
    // infinity exercise the taps that drop out; a large image runs in row blocks on the team.
    std::mt19937 rng(14);
    // Counted from column 0, these widths leave 0, 5, 7 and 3 pixels after the 8-wide loop, and 0,
    // 1, 3 and 3 after a 4-wide one.
    for (size_t w : {size_t(8), size_t(29), size_t(71), size_t(203)}) {
        const size_t h = w == 203 ? 97 : 9;
        FloatImage in = filter_test::randomImage(w, h, 1, rng, -3.0f, 3.0f);
        in.at(size_t(3), size_t(4), 0) = std::numeric_limits<float>::quiet_NaN();
        in.at(w - 2, h - 3, 0) = std::numeric_limits<float>::infinity();
        FloatImage plain(w, h, 1), sse(w, h, 1), avx(w, h, 1);
        {
            filter_test::VectorPathsSwitch off(false);
            runFloat(in, plain, 0.7f, 2.0f, 0);
        }
        runFloat(in, avx, 0.7f, 2.0f, 0);
        setFilterAvxPathsEnabled(false);
        runFloat(in, sse, 0.7f, 2.0f, 0);
        // Turned on again before the comparisons, because a failed ASSERT would otherwise leave
        // AVX off for the tests that follow.
        setFilterAvxPathsEnabled(true);
        for (size_t i = 0; i < plain.data.size(); ++i) {
            // NaN results (the NaN pixel itself) compare by their bits.
            ASSERT_EQ(std::memcmp(&plain.data[i], &sse.data[i], sizeof(float)), 0)
                << "SSE, width " << w << " at " << i;
            ASSERT_EQ(std::memcmp(&plain.data[i], &avx.data[i], sizeof(float)), 0)
                << "AVX, width " << w << " at " << i;
        }
    }
}

TEST(BilateralFilter, EightBitVectorAndPlainLoopsAreBitIdentical) {
    // Odd widths leave tails for the plain loop; a small colour σ makes weights underflow to 0
    // far from the centre value, a large one keeps every tap.
    std::mt19937 rng(12);
    // Draws int values and narrows them, since the standard does not allow character types in
    // uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t w : {size_t(7), size_t(8), size_t(29), size_t(67)}) {
        // For the largest difference, 255, sigma 3 gives exp(-3612.5), which underflows to 0,
        // while sigma 200 gives exp(-0.81), about 0.44.
        for (float sigmaColor : {3.0f, 25.0f, 200.0f}) {
            const size_t h = 13;
            std::vector<unsigned char> in(w * h);
            for (auto& v : in) {
                v = static_cast<unsigned char>(byte(rng));
            }
            std::vector<unsigned char> plain(w * h), vector(w * h);
            {
                filter_test::VectorPathsSwitch off(false);
                bilateralFilterU8(in.data(), w, plain.data(), w, w, h, sigmaColor, 2.0f, 1, 0);
            }
            bilateralFilterU8(in.data(), w, vector.data(), w, w, h, sigmaColor, 2.0f, 1, 0);
            EXPECT_EQ(plain, vector) << "width " << w << " colour sigma " << sigmaColor;
        }
    }
}

TEST(PadReplicate, CopiesTheImageAndRepeatsItsEdges) {
    // A 3 × 2 image of 2-byte pixels into a 6 × 5 frame at (left 2, top 1).
    const uint16_t src[] = {1, 2, 3, 4, 5, 6};
    // Zero does not occur in the source, so a pixel left unwritten fails the comparison.
    std::vector<uint16_t> dst(6 * 5, 0);
    // Strides are in bytes: 3 pixels × 2 = 6 for the source and 6 × 2 = 12 for the destination.
    // The offsets go in as top, then left.
    padReplicate(src, 6, 3, 2, dst.data(), 12, 6, 5, 1, 2, 2);
    // Row 0 takes source row clamp(0 - 1, 0, 1) = 0 and row 4 takes clamp(4 - 1, 0, 1) = 1. Two
    // columns are repeated on the left and 6 - 2 - 3 = 1 on the right.
    const uint16_t expected[] = {1, 1, 1, 2, 3, 3,  //
                                 1, 1, 1, 2, 3, 3,  //
                                 4, 4, 4, 5, 6, 6,  //
                                 4, 4, 4, 5, 6, 6,  //
                                 4, 4, 4, 5, 6, 6};
    for (size_t i = 0; i < dst.size(); ++i) {
        EXPECT_EQ(dst[i], expected[i]) << i;
    }
}

}  // namespace bilateral_test

}  // namespace orb
