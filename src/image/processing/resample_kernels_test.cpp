/*
 * Checks the resampling kernels on small buffers against four kinds of reference: results worked
 * out by hand, the formulas the kernels document, a second computation of the same sum, and stored
 * OpenCV output. The helpers run and area hand a kernel tightly packed rows and a destination
 * filled with a marker byte, so bytes left unwritten show up in the comparison. Random images come
 * from generators with a fixed seed per test, so a failure repeats. The fixture tests need their
 * data files and check the file length before comparing pixels.
 */
#include "image/processing/resample_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace resample_kernels_test {

using resample_test::imageOf;
using resample_test::pixels;

using ByteKernel = void (*)(const unsigned char*, uint64_t, uint64_t, uint64_t, unsigned char*,
                            uint64_t, uint64_t, uint64_t, int);

// Strides are width times channels, so rows carry no padding. The 0xEE fill lets a caller see that
// a kernel returned without writing, and a zero dw or dh gives an empty vector.
std::vector<unsigned char> run(ByteKernel kernel, const std::vector<unsigned char>& src, size_t sw,
                               size_t sh, size_t dw, size_t dh, int ch = 1) {
    std::vector<unsigned char> dst(dw * dh * size_t(ch), 0xEE);
    kernel(src.data(), sw * size_t(ch), sw, sh, dst.data(), dw * size_t(ch), dw, dh, ch);
    return dst;
}

// Counterpart of run for resizeAreaU8, whose bool result does not fit ByteKernel. The expectation
// does not stop the test, so after a refusal the returned buffer still holds 0xEE and the caller's
// comparison fails too.
std::vector<unsigned char> area(const std::vector<unsigned char>& src, size_t sw, size_t sh,
                                size_t dw, size_t dh, int ch = 1) {
    std::vector<unsigned char> dst(dw * dh * size_t(ch), 0xEE);
    EXPECT_TRUE(
        resizeAreaU8(src.data(), sw * size_t(ch), sw, sh, dst.data(), dw * size_t(ch), dw, dh, ch));
    return dst;
}

// Largest absolute difference between two byte vectors of the same size.
int maxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int worst = 0;
    // Only the size of a bounds the loop, so b must be at least as long; the fixture tests assert
    // the length of the expected data first.
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

TEST(CubicWeightTable, HoldsTheCubicConvolutionWeights) {
    const CubicWeight<double>* d = cubicWeightTable();
    const CubicWeight<float>* f = cubicWeightTableF();
    struct Case {
        int k;
        double nearWeight, farWeight;
    };
    // For k = 256, t = 0.25 gives near = (0.3125 - 2.25) * 0.0625 + 1 = 0.87890625. These entries
    // are sums of powers of two, which float also holds exactly, so one set of constants serves
    // both tables.
    for (const Case& c : {Case{0, 1, 0}, Case{256, 0.87890625, -0.10546875},
                          Case{512, 0.59375, -0.09375}, Case{1024, 0, 0}}) {
        EXPECT_DOUBLE_EQ(d[c.k].nearWeight, c.nearWeight) << c.k;
        EXPECT_DOUBLE_EQ(d[c.k].farWeight, c.farWeight) << c.k;
        EXPECT_FLOAT_EQ(f[c.k].nearWeight, float(c.nearWeight)) << c.k;
        EXPECT_FLOAT_EQ(f[c.k].farWeight, float(c.farWeight)) << c.k;
    }
    // A position of fraction k / 1024 uses entry k for the taps on its left and entry 1024 - k for
    // those on its right, and these four weights must sum to 1 or flat areas would change
    // brightness. At k = 512 that is 2 * (0.59375 - 0.09375) = 1. The loop includes 1024 because
    // the table has 1025 entries.
    for (int k = 0; k <= 1024; ++k) {
        const double sum =
            d[k].nearWeight + d[k].farWeight + d[1024 - k].nearWeight + d[1024 - k].farWeight;
        EXPECT_NEAR(sum, 1.0, 1e-12) << k;
        const float sumF =
            f[k].nearWeight + f[k].farWeight + f[1024 - k].nearWeight + f[1024 - k].farWeight;
        EXPECT_NEAR(sumF, 1.0f, 1e-6f) << k;
    }
}

TEST(CubicWeightTable, FillsOnceWhenManyThreadsAskAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own slot, so the vector needs no
    // lock and must not reallocate meanwhile.
    std::vector<const CubicWeight<float>*> seen(8);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([&, t] { seen[size_t(t)] = cubicWeightTableF(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Read only after the joins. Equal pointers show one shared table, and the middle entry shows
    // it was filled before it was handed out.
    for (const auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p[512].nearWeight, 0.59375f);
    }
}

TEST(ResizeNearestKernel, PicksTheSourcePixelOfEachDestinationPosition) {
    struct Case {
        size_t sw, dw;
        std::vector<unsigned char> expected;
    };
    // Each sample equals its own column index, so the expected rows below read directly as the
    // source columns chosen.
    const std::vector<unsigned char> src = {0, 1, 2, 3, 4, 5, 6, 7};
    // For 8 to 4, column 1 takes (2 * 8 + 4 - 1) / 8 = 2. For 3 to 2, column 1 lies at 1.5 and the
    // tie goes down: (2 * 3 + 2 - 1) / 4 = 1.
    const Case kCases[] = {{4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
                           {8, 4, {0, 2, 4, 6}},
                           {3, 2, {0, 1}},
                           {5, 5, {0, 1, 2, 3, 4}}};
    for (const Case& c : kCases) {
        const std::vector<unsigned char> row(src.begin(), src.begin() + c.sw);
        EXPECT_EQ(run(resizeNearestKernel, row, c.sw, 1, c.dw, 1), c.expected)
            << c.sw << "->" << c.dw;
        std::vector<uint32_t> rowInt(row.begin(), row.end()), out(c.dw, 99);
        resizeNearestKernelInt(rowInt.data(), int32_t(c.sw), int32_t(c.sw), 1, out.data(),
                               int32_t(c.dw), int32_t(c.dw), 1);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), c.expected);
    }
    // Rows follow the same rule; channels move together.
    const std::vector<unsigned char> column = {10, 11, 20, 21, 30, 31};  // 1 x 3, 2 channels
    EXPECT_EQ(run(resizeNearestKernel, column, 1, 3, 1, 6, 2),
              (std::vector<unsigned char>{10, 11, 10, 11, 20, 21, 20, 21, 30, 31, 30, 31}));
    // A source width of 0 must leave the marker bytes untouched.
    EXPECT_EQ(run(resizeNearestKernel, column, 0, 3, 1, 6, 2),
              std::vector<unsigned char>(12, 0xEE));
}

TEST(ResizeBilinearKernel, InterpolatesBetweenPixelCentres) {
    // The four centres fall at -0.25, 0.25, 0.75 and 1.25: the outer two repeat the edge pixels,
    // the inner two blend 3:1 and 1:3.
    EXPECT_EQ(run(resizeBilinearKernel, {100, 0}, 2, 1, 4, 1),
              (std::vector<unsigned char>{100, 75, 25, 0}));
    EXPECT_EQ(run(resizeBilinearKernel, {0, 100}, 2, 1, 4, 1),
              (std::vector<unsigned char>{0, 25, 75, 100}));
    std::mt19937 rng(41);
    const auto img = resample_test::randomImage<unsigned char>(9, 7, 3, rng, 0, 255);
    const auto flat = pixels(img);
    // With equal sizes (i + 0.5) - 0.5 is i itself, so no blending takes place and the copy must
    // be exact.
    EXPECT_EQ(run(resizeBilinearKernel, flat, 9, 7, 9, 7, 3), flat);
    EXPECT_EQ(run(resizeBilinearKernel, flat, 9, 7, 4, 0, 3).size(), 0u);
}

// Fixtures: cv2.resize(picture, (w, h), interpolation=cv2.INTER_LINEAR) of the 8-bit test
// picture of resize_test_support.h (37 x 23 x 3), OpenCV 4.6 (python3-opencv), written with
// ndarray.tofile as testdata/resample/linear_37x23x3_to_<w>x<h>.u8. OpenCV rounds its 11-bit
// fixed-point result where this kernel truncates a double, so they agree within one level.
TEST(ResizeBilinearKernel, AgreesWithOpenCvLinearResizeWithinOneLevel) {
    const auto src = pixels(resample_test::pictureU8(37, 23, 3));
    for (auto [w, h] : {std::pair<size_t, size_t>{15, 11}, {50, 40}}) {
        const std::string name =
            "linear_37x23x3_to_" + std::to_string(w) + "x" + std::to_string(h) + ".u8";
        const auto expected = resample_test::loadFixture<unsigned char>(name);
        // Fatal on purpose: maxDifference would read past the end of a shorter vector.
        ASSERT_EQ(expected.size(), w * h * 3) << "missing or short fixture " << name;
        EXPECT_LE(maxDifference(run(resizeBilinearKernel, src, 37, 23, w, h, 3), expected), 1)
            << name;
    }
}

TEST(ResizeBicubicKernel, KeepsConstantsCopiesEqualSizesAndClamps) {
    std::mt19937 rng(42);
    const auto img = resample_test::randomImage<unsigned char>(8, 6, 2, rng, 0, 255);
    const auto flat = pixels(img);
    EXPECT_EQ(run(resizeBicubicKernel, flat, 8, 6, 8, 6, 2), flat);
    const std::vector<unsigned char> grey(30, 77);
    // A constant can come out one level lower: the weights sum to 1 only up to rounding and the
    // result is truncated.
    for (unsigned char v : run(resizeBicubicKernel, grey, 6, 5, 13, 4)) {
        EXPECT_GE(v, 76);
        EXPECT_LE(v, 77);
    }
    // A hard step overshoots; the overshoot is clamped into the byte range.
    const std::vector<unsigned char> step = {0, 0, 0, 255, 255, 255};
    // The positions run from -0.375 to 5.375, so the first and last outputs read only the flat
    // ends of the step, through clamped taps.
    const auto up = run(resizeBicubicKernel, step, 6, 1, 24, 1);
    EXPECT_EQ(up.front(), 0);
    EXPECT_EQ(up.back(), 255);
    // A linear ramp is reproduced (a = -0.5 reproduces straight lines), within truncation.
    std::vector<unsigned char> ramp(10);
    for (int i = 0; i < 10; ++i) {
        ramp[size_t(i)] = (unsigned char)(20 * i + 10);
    }
    const auto twice = run(resizeBicubicKernel, ramp, 10, 1, 20, 1);
    // The two outputs at each end are skipped because clamped taps bend the ramp there. At x = 1
    // (position 0.25) the clamped tap shifts the result by about 1.4, beyond the tolerance. At x =
    // 2 (position 0.75) it shifts by about 0.47, so 25 becomes 24.53 and truncates to 24, just
    // within it.
    for (size_t x = 2; x < 18; ++x) {
        const double pos = (double(x) + 0.5) * 0.5 - 0.5;
        EXPECT_NEAR(twice[x], 20 * pos + 10, 1.0) << x;
    }
}

TEST(ResizeBicubicFloat, CopiesEqualSizesAndKeepsConstants) {
    std::mt19937 rng(43);
    const auto img = resample_test::randomImage<float>(9, 5, 1, rng, -3, 3);
    std::vector<float> out(45, 0);
    resizeBicubicFloat(img.data, 9, 5, out.data(), 9, 5);
    // Exact equality is possible because every fraction is 0: entry 0 is (1, 0) and entry 1024 is
    // (0, 0), which leaves the centre tap alone with weight 1.
    EXPECT_EQ(out, pixels(img));
    const std::vector<float> flat(30, 2.5f);
    std::vector<float> big(17 * 11, 0);
    resizeBicubicFloat(flat.data(), 6, 5, big.data(), 17, 11);
    for (float v : big) {
        EXPECT_NEAR(v, 2.5f, 1e-5f);
    }
    std::vector<float> untouched(4, -1);
    resizeBicubicFloat(flat.data(), 6, 5, untouched.data(), 0, 4);
    EXPECT_EQ(untouched, std::vector<float>(4, -1));
}

TEST(ResizeBicubicFloat, SamplesCornerAlignedPositionsWithTheTableWeights) {
    std::mt19937 rng(44);
    // Enlarges across and shrinks down, so one call covers both directions.
    const int sw = 11, sh = 7, dw = 17, dh = 5;
    const auto img = resample_test::randomImage<float>(sw, sh, 1, rng, 0, 1);
    std::vector<float> out(size_t(dw * dh), 0);
    resizeBicubicFloat(img.data, sw, sh, out.data(), dw, dh);
    const CubicWeight<float>* t = cubicWeightTableF();
    // Rebuilds the documented tap rule independently of the kernel: indices clamped to the image,
    // weights from the table.
    auto taps = [&](float p, int n, int idx[4], float w[4]) {
        const int i = int(p);
        // Rounds to the nearest step; for x = 1, p = 11 / 17 = 0.647 gives k = 663. A fraction
        // close to 1 may give k = 1024, which is still a valid entry and moves the whole weight to
        // tap i + 1.
        const int k = int((p - float(i)) * 1024 + 0.5f);
        for (int q = 0; q < 4; ++q) {
            idx[q] = std::min(std::max(i + q - 1, 0), n - 1);
        }
        w[0] = t[k].farWeight;
        w[1] = t[k].nearWeight;
        w[2] = t[1024 - k].nearWeight;
        w[3] = t[1024 - k].farWeight;
    };
    for (int y = 0; y < dh; ++y) {
        int ry[4];
        float wy[4];
        // Kept in single precision, since a tiny difference near a half step would select the
        // neighbouring table entry.
        taps(float(y) * (float(sh) / float(dh)), sh, ry, wy);
        for (int x = 0; x < dw; ++x) {
            int rx[4];
            float wx[4];
            taps(float(x) * (float(sw) / float(dw)), sw, rx, wx);
            // Summed in double so that the reference adds hardly any rounding of its own to the
            // 1e-5 allowance.
            double v = 0;
            for (int r = 0; r < 4; ++r) {
                for (int q = 0; q < 4; ++q) {
                    v += double(wy[r]) * wx[q] * img.at(size_t(rx[q]), size_t(ry[r]), 0);
                }
            }
            EXPECT_NEAR(out[size_t(y * dw + x)], v, 1e-5) << x << "," << y;
        }
    }
}

TEST(ResizeAreaU8, BlendsAndReplicatesWhenEnlarging) {
    // The middle column covers half of each source pixel: 127.5, rounded up to 128. At the whole
    // factor below, pixels repeat without blending.
    EXPECT_EQ(area({0, 255}, 2, 1, 3, 1), (std::vector<unsigned char>{0, 128, 255}));
    EXPECT_EQ(area({0, 255}, 2, 1, 4, 1), (std::vector<unsigned char>{0, 0, 255, 255}));
    EXPECT_EQ(area({10, 20, 30, 40}, 2, 2, 4, 4),
              (std::vector<unsigned char>{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30,
                                          40, 40}));
}

TEST(ResizeAreaU8, AveragesBlocksRoundingHalvesUpWhenShrinking) {
    // The top left block sums to 6, and 6 / 4 = 1.5 rounds up to 2; the bottom left sums to 1, and
    // 0.25 rounds to 0.
    EXPECT_EQ(area({1, 2, 5, 5, 1, 2, 5, 5, 0, 0, 9, 9, 0, 1, 9, 9}, 4, 4, 2, 2),
              (std::vector<unsigned char>{2, 5, 0, 9}));
    // Three columns to two: (2 s0 + s1) / 3 and (s1 + 2 s2) / 3, rounded.
    const auto two = area({10, 40, 100}, 3, 1, 2, 1);
    // Each output spans 1.5 source columns, one whole and one half, hence weights 2/3 and 1/3: 60
    // / 3 = 20 here and 240 / 3 = 80 next.
    EXPECT_EQ(two[0], (unsigned char)((2 * 10 + 40) / 3.0 + 0.5));
    EXPECT_EQ(two[1], (unsigned char)((40 + 2 * 100) / 3.0 + 0.5));
    std::mt19937 rng(45);
    const auto flat = pixels(resample_test::randomImage<unsigned char>(7, 5, 4, rng, 0, 255));
    EXPECT_EQ(area(flat, 7, 5, 7, 5, 4), flat);
}

TEST(ResizeAreaU8, ReportsAnEmptyDestinationWithoutWriting) {
    std::vector<unsigned char> src(4, 1), dst(4, 9);
    EXPECT_FALSE(resizeAreaU8(src.data(), 2, 2, 2, dst.data(), 2, 0, 2, 1));
    EXPECT_FALSE(resizeAreaU8(src.data(), 2, 2, 2, dst.data(), 2, 2, 0, 1));
    EXPECT_EQ(dst, std::vector<unsigned char>(4, 9));
}

// Fixtures: cv2.resize(picture, (w, h), interpolation=cv2.INTER_AREA) of the 8-bit test picture
// of resize_test_support.h (37 x 23 x 3), OpenCV 4.6 (python3-opencv), written with
// ndarray.tofile as testdata/resample/area_37x23x3_to_<w>x<h>.u8. OpenCV rounds to even and
// blends enlargements with 11-bit weights, so results agree within one level.
TEST(ResizeAreaU8, AgreesWithOpenCvAreaResizeWithinOneLevel) {
    const auto src = pixels(resample_test::pictureU8(37, 23, 3));
    // Fractional shrinking both ways, enlarging both ways, and fractional shrinking across with
    // the height unchanged.
    for (auto [w, h] : {std::pair<size_t, size_t>{15, 11}, {50, 40}, {18, 23}}) {
        const std::string name =
            "area_37x23x3_to_" + std::to_string(w) + "x" + std::to_string(h) + ".u8";
        const auto expected = resample_test::loadFixture<unsigned char>(name);
        ASSERT_EQ(expected.size(), w * h * 3) << "missing or short fixture " << name;
        EXPECT_LE(maxDifference(area(src, 37, 23, w, h, 3), expected), 1) << name;
    }
}

TEST(ResizeToFitAreaU8, MakesThumbnailsInsideTheBox) {
    std::mt19937 rng(46);
    auto src = resample_test::randomImage<unsigned char>(400, 300, 3, rng, 0, 255);
    src.R = 0;
    src.B = 2;
    // Index 3 does not exist in a three-channel image, so the result must report this role as -1
    // while R and B carry over.
    src.A = 3;
    const auto thumb = resizeToFitAreaU8(src, 192, 192);
    // The width limits the fit: 300 * 192 / 400 = 144.
    EXPECT_EQ(thumb.width, 192u);
    EXPECT_EQ(thumb.height, 144u);
    EXPECT_EQ(thumb.R, 0);
    EXPECT_EQ(thumb.B, 2);
    EXPECT_EQ(thumb.A, -1);
    std::vector<unsigned char> direct(192 * 144 * 3);
    // The source is passed with its own stride, the destination packed, so the thumbnail must
    // match a direct resize byte for byte.
    ASSERT_TRUE(resizeAreaU8(src.data, src.stride, 400, 300, direct.data(), 192 * 3, 192, 144, 3));
    EXPECT_EQ(pixels(thumb), direct);
    EXPECT_TRUE(resizeToFitAreaU8(typed_image<unsigned char>(), 10, 10).empty());
    EXPECT_TRUE(resizeToFitAreaU8(src, 0, 10).empty());
    // The image is smaller than the box and must come back at its own size.
    const auto same = resizeToFitAreaU8(imageOf<unsigned char>(2, 1, 1, {3, 4}), 9, 9);
    EXPECT_EQ(pixels(same), (std::vector<unsigned char>{3, 4}));
}

}  // namespace resample_kernels_test

}  // namespace orb
