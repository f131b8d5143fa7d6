/*
 * Checks the threaded box downscaler in three ways: against values worked out by hand, against the
 * serial downscaleByFactor family, and against itself under other feature masks and thread limits.
 * Integer results must match exactly, while float results of the two implementations may differ by
 * rounding. The generators have fixed seeds, so inputs repeat from run to run. Tests that change
 * the OpenMP thread limit hold a ThreadCountGuard, since that setting outlives the test.
 */
#include "image/processing/downscale.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/resize.h"
#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace downscale_test {

using resample_test::imageOf;
using resample_test::pixels;
using resample_test::randomImage;

// Restores the OpenMP thread count a test changes.
struct ThreadCountGuard {
    // Read when the guard is constructed, so a test declares it before its first
    // omp_set_num_threads; the destructor restores the limit even when a failed ASSERT returns
    // early.
    int saved = omp_get_max_threads();
    ~ThreadCountGuard() { omp_set_num_threads(saved); }
};

TEST(DownscaleByFactorParallel, AveragesTwoByTwoBlocksLikeTheSerialResampler) {
    // Top left is (1 + 2 + 3 + 4) / 4 = 2.5, stored as 2. Top right 101 / 4 = 25.25 gives 25,
    // bottom left 1 / 4 gives 0, and bottom right 1019 / 4 = 254.75 gives 254, where rounding to
    // nearest would give 255.
    const auto src = imageOf<unsigned char>(
        4, 4, 1, {1, 2, 10, 20, 3, 4, 30, 41, 0, 0, 255, 255, 0, 1, 255, 254});
    const auto out = downscaleByFactorParallel(src, 2);
    EXPECT_EQ(pixels(out), (std::vector<unsigned char>{2, 25, 0, 254}));
    EXPECT_EQ(pixels(out), pixels(downscaleByFactor(src, 2)));
}

TEST(DownscaleByFactorParallel, ReducesAPreviewByItsFactorIgnoringTheLastColumns) {
    std::mt19937 rng(11);
    const auto src = randomImage<unsigned char>(4097, 3000, 1, rng, 0, 255);
    // Rounded-up division: 6144 / 2048 = 3, the smallest factor that brings 4097 columns to 2048
    // or fewer. Two columns are then left over.
    const int factor = (4097 + 2047) / 2048;
    ASSERT_EQ(factor, 3);
    const auto out = downscaleByFactorParallel(src, factor);
    EXPECT_EQ(out.width, 1365u);
    EXPECT_EQ(out.height, 1000u);
    EXPECT_EQ(pixels(out), pixels(downscaleByFactor(src, factor)));
}

TEST(DownscaleByFactorParallel, EqualsTheSerialResamplerForIntegerImages) {
    std::mt19937 rng(12);
    for (int ch = 1; ch <= 4; ++ch) {
        // Factors 2 to 5 divide neither 23 nor 17, so each leaves a remainder. The largest block
        // sum, 25 × 65535 = 1,638,375, is below 2^24, so exact equality can be asked for 16-bit
        // images too.
        for (int f = 1; f <= 5; ++f) {
            const auto u8 = randomImage<unsigned char>(23, 17, ch, rng, 0, 255);
            EXPECT_EQ(pixels(downscaleByFactorParallel(u8, f)), pixels(downscaleByFactor(u8, f)))
                << ch << " channels, factor " << f;
            const auto u16 = randomImage<unsigned short>(23, 17, ch, rng, 0, 65535);
            EXPECT_EQ(pixels(downscaleByFactorParallelU16(u16, f)),
                      pixels(downscaleByFactorU16(u16, f)))
                << ch << " channels, factor " << f;
        }
    }
}

TEST(DownscaleByFactorParallel, AgreesWithTheSerialResamplerForFloatImagesUpToRounding) {
    std::mt19937 rng(13);
    for (int f : {1, 2, 3, 5}) {
        const auto src = randomImage<float>(31, 19, 3, rng, -100, 100);
        const auto a = pixels(downscaleByFactorParallelFloat(src, f));
        const auto b = pixels(downscaleByFactorFloat(src, f));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], b[i], 1e-4f) << "factor " << f << " element " << i;
        }
    }
    // Factor 1 copies floats exactly.
    const auto src = randomImage<float>(5, 4, 2, rng, -1, 1);
    EXPECT_EQ(pixels(downscaleByFactorParallelFloat(src, 1)), pixels(src));
}

TEST(DownscaleByFactorParallel, GroupsLargeBlocksByFourBeforeAddingThem) {
    // A 17 x 17 block of 16-bit values: the block sum can exceed 2^24, where the sum is formed
    // in groups of four exact integers added to a single-precision total.
    std::mt19937 rng(14);
    // Values from 60000 up put both blocks above 2^24 = 16,777,216, since 289 × 60000 =
    // 17,340,000. There single precision no longer holds every integer, so the grouping of the
    // additions can affect the result.
    const auto src = randomImage<unsigned short>(34, 17, 1, rng, 60000, 65535);
    const auto out = downscaleByFactorParallelU16(src, 17);
    ASSERT_EQ(out.width, 2u);
    for (size_t x = 0; x < 2; ++x) {
        float sum = 0;
        int k = 0;
        uint64_t group = 0;
        for (size_t y = 0; y < 17; ++y) {
            for (size_t i = 0; i < 17; ++i) {
                group += src.at(x * 17 + i, y, 0);
                if (++k % 4 == 0) {
                    sum += float(group);
                    group = 0;
                }
            }
        }
        // The remaining 289 mod 4 = 1 element is added on its own.
        sum += float(group);
        // The expectation multiplies by the single-precision reciprocal, as the kernel does;
        // dividing by 289 could land on the other side of an integer and truncate to a different
        // value.
        EXPECT_EQ(out.at(x, 0, 0), (unsigned short)(sum * (1.0f / 289.0f)));
    }
}

TEST(DownscaleByFactorParallel, GivesTheSameResultOnThePlainAndTheVectorPath) {
    if ((cpuFeatures() & kCpuSse2) == 0) {
        GTEST_SKIP() << "no SSE2 on this processor: only the plain path exists";
    }
    std::mt19937 rng(15);
    // An SSE2 register holds 16 bytes or 8 shorts. With one channel and factor 1, width 7 fills no
    // byte register, 16 fills exactly one and 33 leaves one element over, so row ends are tested
    // as well as row middles.
    for (size_t w : {1, 7, 16, 33, 101, 130}) {
        for (int ch : {1, 2, 3, 4}) {
            for (size_t f : {1, 2, 3}) {
                if (w < f) {
                    continue;
                }
                const auto u8 = randomImage<unsigned char>(w, 9, ch, rng, 0, 255);
                // The calls pass dw × f and dh × f as the source size, so the kernel recovers
                // exactly f: for w = 101 and f = 3, dw is 33 and 99 / 33 = 3. The stride remains
                // that of the whole image.
                const size_t dw = w / f, dh = 9 / f;
                std::vector<unsigned char> a(dw * dh * ch), b(dw * dh * ch);
                boxDownscaleParallel<unsigned char>(u8.data, u8.stride, dw * f, dh * f, a.data(),
                                                    dw * ch, dw, dh, ch, 0);
                boxDownscaleParallel<unsigned char>(u8.data, u8.stride, dw * f, dh * f, b.data(),
                                                    dw * ch, dw, dh, ch, kCpuSse2);
                EXPECT_EQ(a, b) << w << " " << ch << " " << f;
                boxDownscaleParallel<unsigned char>(u8.data, u8.stride, dw * f, dh * f, b.data(),
                                                    dw * ch, dw, dh, ch, cpuFeatures());
                EXPECT_EQ(a, b) << w << " " << ch << " " << f << ", widest vectors";
                const auto u16 = randomImage<unsigned short>(w, 9, ch, rng, 0, 65535);
                std::vector<unsigned short> c(dw * dh * ch), d(dw * dh * ch);
                boxDownscaleParallel<unsigned short>(u16.data, u16.stride, dw * f, dh * f, c.data(),
                                                     dw * ch, dw, dh, ch, 0);
                boxDownscaleParallel<unsigned short>(u16.data, u16.stride, dw * f, dh * f, d.data(),
                                                     dw * ch, dw, dh, ch, kCpuSse2);
                EXPECT_EQ(c, d) << w << " " << ch << " " << f;
                boxDownscaleParallel<unsigned short>(u16.data, u16.stride, dw * f, dh * f, d.data(),
                                                     dw * ch, dw, dh, ch, cpuFeatures());
                EXPECT_EQ(c, d) << w << " " << ch << " " << f << ", widest vectors";
            }
        }
    }
}

TEST(DownscaleByFactorParallel, SumsTallBlocksAlikeOnThePlainAndTheVectorPath) {
    if ((cpuFeatures() & kCpuSse2) == 0) {
        GTEST_SKIP() << "no SSE2 on this processor: only the plain path exists";
    }
    // Blocks of one column and 300 rows: more rows than 16-bit column sums of 8-bit elements can
    // hold (257), so the vector path must widen its sums on the way.
    std::mt19937 rng(16);
    // The last two ranges force sums past the 16-bit limit of 65,535: 300 rows of at least 250
    // give 75,000 or more, and 300 rows of 255 give 76,500.
    for (double lo : {0.0, 250.0, 255.0}) {
        const auto u8 = randomImage<unsigned char>(37, 600, 3, rng, lo, 255);
        std::vector<unsigned char> a(37 * 2 * 3), b(a.size());
        boxDownscaleParallel<unsigned char>(u8.data, u8.stride, 37, 600, a.data(), 37 * 3, 37, 2, 3,
                                            0);
        boxDownscaleParallel<unsigned char>(u8.data, u8.stride, 37, 600, b.data(), 37 * 3, 37, 2, 3,
                                            kCpuSse2);
        EXPECT_EQ(a, b) << lo;
        // The factor 257 carries the 8-bit bounds over to 16 bits, as 255 × 257 = 65,535. At that
        // bound a block sums to 19,660,500, above 2^24, so both paths must also group their
        // additions alike.
        const auto u16 = randomImage<unsigned short>(37, 600, 3, rng, lo * 257, 65535);
        std::vector<unsigned short> c(37 * 2 * 3), d(c.size());
        boxDownscaleParallel<unsigned short>(u16.data, u16.stride, 37, 600, c.data(), 37 * 3, 37, 2,
                                             3, 0);
        boxDownscaleParallel<unsigned short>(u16.data, u16.stride, 37, 600, d.data(), 37 * 3, 37, 2,
                                             3, kCpuSse2);
        EXPECT_EQ(c, d) << lo;
    }
}

TEST(DownscaleByFactorParallel, GivesTheSameResultWithMoreThreadsThanRows) {
    ThreadCountGuard guard;
    std::mt19937 rng(16);
    // Wide enough to be split over threads, with only three output rows.
    const auto src = randomImage<unsigned char>(40000, 6, 3, rng, 0, 255);
    omp_set_num_threads(1);
    const auto one = pixels(downscaleByFactorParallel(src, 2));
    omp_set_num_threads(16);
    EXPECT_EQ(pixels(downscaleByFactorParallel(src, 2)), one);
    EXPECT_EQ(
        pixels(downscaleByFactorParallelFloat(randomImage<float>(4, 4, 1, rng, 0, 1), 4)).size(),
        1u);
}

TEST(DownscaleByFactorParallel, LargeImagesGiveTheSingleThreadResultOnEveryPath) {
    ThreadCountGuard guard;
    std::mt19937 rng(17);
    // Some 25 million source elements: enough for four threads of the worker pool.
    const auto u8 = randomImage<unsigned char>(4096, 2048, 3, rng, 0, 255);
    const auto u16 = randomImage<unsigned short>(4096, 2048, 3, rng, 0, 65535);
    // Factor 16 keeps 16-bit block sums just under 2^24: 256 × 65,535 = 16,776,960. Factor 3 is
    // the one that leaves a remainder, one column and two rows.
    for (const int factor : {2, 3, 4, 16}) {
        omp_set_num_threads(1);
        const auto oneU8 = pixels(downscaleByFactorParallel(u8, factor));
        const auto oneU16 = pixels(downscaleByFactorParallelU16(u16, factor));
        for (const int threads : {2, 8, 64}) {
            omp_set_num_threads(threads);
            EXPECT_EQ(pixels(downscaleByFactorParallel(u8, factor)), oneU8)
                << "factor " << factor << ", " << threads << " threads";
            EXPECT_EQ(pixels(downscaleByFactorParallelU16(u16, factor)), oneU16)
                << "factor " << factor << ", " << threads << " threads";
        }
    }
}

TEST(DownscaleByFactorParallel, CallsFromManyThreadsAtOnceGiveTheirOwnResults) {
    ThreadCountGuard guard;
    omp_set_num_threads(8);
    std::mt19937 rng(18);
    const auto src = randomImage<unsigned char>(4096, 1600, 3, rng, 0, 255);
    const auto expected = pixels(downscaleByFactorParallel(src, 2));
    // Sized before the threads start, because each caller writes its own element through a
    // reference to the vector: no element moves and no two callers share one, so no lock is
    // needed.
    std::vector<std::vector<unsigned char>> got(4);
    std::vector<std::thread> callers;
    for (size_t t = 0; t < got.size(); ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                got[t] = pixels(downscaleByFactorParallel(src, 2));
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    for (const auto& g : got) {
        EXPECT_EQ(g, expected);
    }
}

TEST(DownscaleByFactorParallel, GivesTheEmptyImageForAnUnusableFactor) {
    const auto src = imageOf<unsigned char>(4, 3, 1, std::vector<unsigned char>(12, 9));
    EXPECT_EQ(pixels(downscaleByFactorParallel(src, 1)), pixels(src));
    // Factor 4 fits the width of 4 but not the height of 3, so one side that is too short is
    // enough for the empty image.
    for (int factor : {0, -1, 4}) {
        EXPECT_TRUE(downscaleByFactorParallel(src, factor).empty()) << factor;
    }
    EXPECT_TRUE(downscaleByFactorParallelU16(typed_image<unsigned short>(), 2).empty());
}

TEST(ResizeParallel, AveragesWholeBlocksAndIgnoresTheLastColumnAndRow) {
    std::vector<unsigned char> values(100);
    for (size_t i = 0; i < 100; ++i) {
        values[i] = static_cast<unsigned char>(i);
    }
    auto src = imageOf<unsigned char>(10, 10, 1, values);
    src.I = 0;
    // 10 / 3 = 3, so the blocks are 3 × 3 and cover columns and rows 0 to 8. The first averages 0,
    // 1, 2, 10, 11, 12, 20, 21 and 22: 99 / 9 = 11.
    const auto out = resizeParallelU8(src, 3, 3);
    ASSERT_EQ(out.width, 3u);
    EXPECT_EQ(out.I, 0);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            unsigned sum = 0;
            for (size_t j = 0; j < 3; ++j) {
                for (size_t i = 0; i < 3; ++i) {
                    sum += values[(y * 3 + j) * 10 + x * 3 + i];
                }
            }
            // Every block sum here is nine times its centre value, so the quotient is whole. A
            // product with 1 / 9 that came out slightly low would truncate to one less and fail
            // this comparison.
            EXPECT_EQ(out.at(x, y, 0), sum / 9) << x << "," << y;
        }
    }
    const auto f = resizeParallelF32(imageOf<float>(3, 2, 1, {1, 2, 4, 8, 16, 32}), 1, 1);
    EXPECT_EQ(pixels(f), (std::vector<float>{(1 + 2 + 4 + 8 + 16 + 32) / 6.0f}));
    const auto u16 = resizeParallelU16(imageOf<unsigned short>(2, 1, 1, {3, 8}), 1, 1);
    EXPECT_EQ(pixels(u16), (std::vector<unsigned short>{5}));
}

TEST(ResizeParallel, RefusesATargetLargerThanTheSource) {
    const auto src = imageOf<unsigned char>(4, 4, 1, std::vector<unsigned char>(16, 200));
    EXPECT_TRUE(resizeParallelU8(src, 5, 2).empty());
    EXPECT_TRUE(resizeParallelU8(src, 2, 8).empty());
    EXPECT_TRUE(resizeParallelU8(src, 0, 2).empty());
    EXPECT_TRUE(resizeParallelF32(typed_image<float>(), 1, 1).empty());
    // The kernel itself writes nothing rather than divide by a zero block.
    std::vector<float> dst(12, -7.0f);
    const std::vector<float> pixel(2, 1.0f);
    // Two source columns for six destination columns make fx = 2 / 6 = 0. The fill value -7 cannot
    // be a mean of pixels that are all 1, so a write would show.
    boxDownscaleParallel<float>(pixel.data(), 2, 2, 1, dst.data(), 6, 6, 2, 1);
    EXPECT_EQ(dst, std::vector<float>(12, -7.0f));
}

}  // namespace downscale_test

}  // namespace orb
