/*
 * Checks the Sobel derivatives and the Canny detector from three sides: against a plain reference
 * correlation or OpenCV, against small images whose answers can be worked out by hand, and against
 * their own single-thread output when threads or callers are added. The reference helpers work on
 * packed buffers, while several tests pass wider strides to see that padding survives. Buffers are
 * often prefilled with a value the code under test cannot produce, so that a skipped pixel shows
 * up. Tests that change the OpenMP thread count save it first and put it back before any fatal
 * assertion, because the setting would otherwise carry over into later tests.
 */
#include "image/processing/edges.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace edges_test {

using filter_test::FloatImage;

// The four 3 × 3 kernels, rows y - 1 … y + 1.
const int kKernelX[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
const int kKernelY[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
const int kKernelUp[3][3] = {{0, 1, 2}, {-1, 0, 1}, {-2, -1, 0}};
const int kKernelDown[3][3] = {{-2, -1, 0}, {-1, 0, 1}, {0, 1, 2}};

using U8Filter = void (*)(const unsigned char*, size_t, int16_t*, size_t, size_t, size_t, int);

// Correlation with a 3 × 3 kernel under the replicate rule.
std::vector<int> correlate(const std::vector<unsigned char>& src, size_t w, size_t h, int ch,
                           const int (&k)[3][3]) {
    // Coordinates are signed so that x - 1 at column 0 becomes -1 and is clamped back to 0 instead
    // of wrapping round. In an image one pixel wide, all three columns clamp to column 0, so the
    // horizontal derivative is 0 everywhere. The result is packed, w * ch values per row, whatever
    // stride the tested filter writes with.
    std::vector<int> out(w * h * ch);
    for (long y = 0; y < long(h); ++y) {
        for (long x = 0; x < long(w); ++x) {
            for (int c = 0; c < ch; ++c) {
                int acc = 0;
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        const long yy = std::clamp(y + j, 0L, long(h) - 1);
                        const long xx = std::clamp(x + i, 0L, long(w) - 1);
                        // The channel offset c is added after the pixel index is scaled by ch, so
                        // clamping moves by whole pixels and never mixes channels.
                        acc += k[j + 1][i + 1] * src[(size_t(yy) * w + size_t(xx)) * ch + c];
                    }
                }
                out[(size_t(y) * w + size_t(x)) * ch + c] = acc;
            }
        }
    }
    return out;
}

// The map starts out as 7, which is neither of the two values a finished map may hold, so a pixel
// left unwritten fails a comparison with 0 or 255. Source and map are both packed, with stride w.
std::vector<unsigned char> cannyU8(const std::vector<unsigned char>& src, size_t w, size_t h,
                                   int t1, int t2) {
    std::vector<unsigned char> out(w * h, 7);
    cannyEdgesU8(src.data(), w, out.data(), w, w, h, t1, t2);
    return out;
}

TEST(SobelDerivative, MatchesReplicateCorrelationAtEverySize) {
    // The kernel member is a reference to one of the arrays above, which keeps the 3 × 3 type that
    // correlate() needs for its parameter.
    struct Filter {
        const char* name;
        U8Filter fn;
        const int (&kernel)[3][3];
    };
    const Filter kFilters[] = {{"x", sobelDerivativeXU8, kKernelX},
                               {"y", sobelDerivativeYU8, kKernelY},
                               {"up", sobelDiagonalUpU8, kKernelUp},
                               {"down", sobelDiagonalDownU8, kKernelDown}};
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> byte(0, 255);
    struct Size {
        size_t w, h;
        int ch;
    };
    // In the 2 × 2, 1 × 1, one-column and one-row images every pixel reads beyond the border,
    // often on both sides at once. The two larger sizes add interior pixels, and the sizes with
    // two and three channels check that neighbours are taken ch elements apart.
    for (const Size& s : {Size{2, 2, 1}, Size{1, 1, 1}, Size{1, 5, 2}, Size{6, 1, 1},
                          Size{37, 19, 1}, Size{13, 8, 3}}) {
        std::vector<unsigned char> src(s.w * s.h * s.ch);
        for (auto& v : src) {
            v = static_cast<unsigned char>(byte(rng));
        }
        for (const Filter& f : kFilters) {
            const std::vector<int> expected = correlate(src, s.w, s.h, s.ch, f.kernel);
            // Destination rows padded by 3 elements, which must stay untouched.
            const size_t stride = s.w * s.ch + 3;
            // The fill value -32000 lies far outside the ±1020 a derivative can reach, so neither
            // a skipped element nor a write into the padding can pass for a result.
            std::vector<int16_t> dst(stride * s.h, -32000);
            f.fn(src.data(), s.w * s.ch, dst.data(), stride, s.w, s.h, s.ch);
            for (size_t y = 0; y < s.h; ++y) {
                for (size_t e = 0; e < s.w * s.ch; ++e) {
                    ASSERT_EQ(dst[y * stride + e], expected[y * s.w * s.ch + e])
                        << f.name << " " << s.w << "x" << s.h << "x" << s.ch << " row " << y
                        << " element " << e;
                }
                for (size_t e = s.w * s.ch; e < stride; ++e) {
                    ASSERT_EQ(dst[y * stride + e], -32000);
                }
            }
        }
    }
}

TEST(SobelDerivative, VerticalStepGivesFourHundredBesideIt) {
    std::vector<unsigned char> src(10 * 6);
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 0; x < 10; ++x) {
            // The step is 100 high and the kernel's column weights add up to 1 + 2 + 1 = 4, giving
            // 400. Column 4 reads 120 - 20 from columns 5 and 3, and column 5 reads the same from
            // columns 6 and 4; elsewhere both sides are equal. All rows are alike, so dy is 0, and
            // the replicate border makes the first and last rows no exception.
            src[y * 10 + x] = x < 5 ? 20 : 120;
        }
    }
    std::vector<int16_t> dx(60), dy(60);
    sobelDerivativeXU8(src.data(), 10, dx.data(), 10, 10, 6, 1);
    sobelDerivativeYU8(src.data(), 10, dy.data(), 10, 10, 6, 1);
    for (size_t y = 0; y < 6; ++y) {
        for (size_t x = 0; x < 10; ++x) {
            EXPECT_EQ(dx[y * 10 + x], (x == 4 || x == 5) ? 400 : 0) << x << " " << y;
            EXPECT_EQ(dy[y * 10 + x], 0);
        }
    }
    // The magnitude of 400 is above the high threshold of 150, so the surviving column needs no
    // stronger neighbour to be kept.
    const std::vector<unsigned char> edges = cannyU8(src, 10, 6, 50, 150);
    for (size_t y = 0; y < 6; ++y) {
        // Both columns beside the step are equal maxima; the left one wins (m > left, m >= right).
        EXPECT_EQ(edges[y * 10 + 4], 255) << y;
        for (size_t x = 0; x < 10; ++x) {
            if (x != 4) {
                EXPECT_EQ(edges[y * 10 + x], 0) << x << " " << y;
            }
        }
    }
}

TEST(SobelDerivative, MatchesOpenCvSobelAndFilter2D) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::Sobel (ksize 3) and cv::filter2D with the diagonal kernels, BORDER_REPLICATE; 8-bit to
    // CV_16S, float to float; one and three channels.
    std::mt19937 rng(22);
    for (int ch : {1, 3}) {
        const FloatImage scene = filter_test::shapesImage(ch == 1 ? 40 : 23, 30, ch, 6.0f, rng);
        const std::vector<unsigned char> src = filter_test::toBytes(scene);
        // The rows are packed, so one number serves both as the byte stride of the source and as
        // the element stride of the derivative.
        const size_t row = scene.width * size_t(ch);
        struct Filter {
            const char* name;
            U8Filter fn;
            FloatImage expected;
        };
        for (const Filter& f :
             {Filter{"x", sobelDerivativeXU8, opencv_oracle::sobelBytes(scene, 1, 0)},
              Filter{"y", sobelDerivativeYU8, opencv_oracle::sobelBytes(scene, 0, 1)},
              Filter{"up", sobelDiagonalUpU8, opencv_oracle::filter3x3Bytes(scene, kKernelUp)},
              Filter{"down", sobelDiagonalDownU8,
                     opencv_oracle::filter3x3Bytes(scene, kKernelDown)}}) {
            std::vector<int16_t> dst(row * scene.height);
            f.fn(src.data(), row, dst.data(), row, scene.width, scene.height, ch);
            const FloatImage& expected = f.expected;
            for (size_t i = 0; i < dst.size(); ++i) {
                // Exact equality is possible although the expected values are floats: integers
                // within ±1020 have an exact float representation.
                ASSERT_EQ(dst[i], expected.data[i]) << f.name << " channels " << ch << " at " << i;
            }
        }
    }
    const FloatImage f = filter_test::randomImage(27, 19, 1, rng, -5.0f, 5.0f);
    const FloatImage ex = opencv_oracle::sobel(f, 1, 0), ey = opencv_oracle::sobel(f, 0, 1);
    FloatImage dx(f.width, f.height, 1, 2), dy(f.width, f.height, 1, 2);
    sobelDerivativeX(f.data.data(), f.stride, dx.data.data(), dx.stride, f.width, f.height, 1);
    sobelDerivativeY(f.data.data(), f.stride, dy.data.data(), dy.stride, f.width, f.height, 1);
    // The float results get a tolerance because rounding depends on the order of the additions,
    // which two implementations need not share.
    filter_test::expectNear(dx, ex, 1e-5, "float x");
    filter_test::expectNear(dy, ey, 1e-5, "float y");
    filter_test::expectPaddingUntouched(dx, "float x");
    filter_test::expectPaddingUntouched(dy, "float y");
#endif
}

TEST(SobelDerivative, RowBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialResult) {
    // Large enough (11 million elements) for five threads of the library's pool; every
    // derivative must give the single-thread result bit for bit, whatever the split. Buffers are
    // made once: fresh pages cost more than the filters here.
    const size_t w = 3001, h = 1201;
    const int ch = 3;
    const size_t n = w * h * ch, stride = w * ch;
    std::mt19937 rng(13);
    std::vector<unsigned char> src(n);
    for (unsigned char& v : src) {
        // The generator yields 32-bit values, so the shift by 24 keeps the top byte, 0 to 255.
        v = static_cast<unsigned char>(rng() >> 24);
    }
    std::vector<float> fsrc(n);
    for (size_t i = 0; i < n; ++i) {
        // Maps 0 … 255 to about -11 … 83.35. Most of these values are not exact in binary, so a
        // split that changed the order of the additions could show up as a different rounding.
        fsrc[i] = src[i] * 0.37f - 11.0f;
    }
    struct Case {
        const char* name;
        U8Filter u8;
        // Null for the two diagonals, which exist for 8-bit sources only; each use below tests it
        // first.
        void (*f32)(const float*, size_t, float*, size_t, size_t, size_t, int);
    };
    const Case cases[] = {{"x", sobelDerivativeXU8, sobelDerivativeX},
                          {"y", sobelDerivativeYU8, sobelDerivativeY},
                          {"up", sobelDiagonalUpU8, nullptr},
                          {"down", sobelDiagonalDownU8, nullptr}};
    constexpr int kCallers = 3;
    std::vector<int16_t> serial(n);
    std::vector<std::vector<int16_t>> many(kCallers, std::vector<int16_t>(n));
    std::vector<float> fserial(n), fmany(n);
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        omp_set_num_threads(1);
        c.u8(src.data(), stride, serial.data(), stride, w, h, ch);
        if (c.f32) {
            c.f32(fsrc.data(), stride, fserial.data(), stride, w, h, ch);
        }
        for (int t : {2, 3, 5}) {
            omp_set_num_threads(t);
            // The buffer still holds the correct result of the previous thread count. Without this
            // fill, a block that was never written would go unnoticed.
            std::fill(many[0].begin(), many[0].end(), int16_t(7));
            c.u8(src.data(), stride, many[0].data(), stride, w, h, ch);
            if (c.f32) {
                std::fill(fmany.begin(), fmany.end(), 7.0f);
                c.f32(fsrc.data(), stride, fmany.data(), stride, w, h, ch);
            }
            // The count is restored before the assertions because a failing ASSERT returns from
            // the test at once.
            omp_set_num_threads(threads);
            ASSERT_EQ(many[0], serial) << c.name << ", " << t << " threads";
            if (c.f32) {
                ASSERT_EQ(fmany, fserial) << c.name << " float, " << t << " threads";
            }
        }
        omp_set_num_threads(threads);
        std::vector<std::thread> callers;
        for (int k = 0; k < kCallers; ++k) {
            std::fill(many[size_t(k)].begin(), many[size_t(k)].end(), int16_t(7));
            // k is captured by value since the loop goes on changing it while the thread runs. The
            // callers share the source, which they only read, and each writes to its own buffer.
            callers.emplace_back(
                [&, k] { c.u8(src.data(), stride, many[size_t(k)].data(), stride, w, h, ch); });
        }
        // All callers are joined before anything is asserted: the buffers may be read only once
        // the writers have finished, and leaving the test with a joinable std::thread would
        // terminate the program.
        for (std::thread& t : callers) {
            t.join();
        }
        for (int k = 0; k < kCallers; ++k) {
            ASSERT_EQ(many[size_t(k)], serial) << c.name << ", caller " << k;
        }
    }
}

TEST(CannyEdges, MatchesOpenCvCanny) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    // cv::Canny(image, low, high, apertureSize 3, L2gradient false) for several threshold pairs,
    // on a small scene and on one large enough for the row-block path.
    std::mt19937 rng(23);
    for (auto [w, h] : {std::pair{size_t(80), size_t(60)}, std::pair{size_t(320), size_t(240)}}) {
        const FloatImage in = filter_test::shapesImage(w, h, 1, 10.0f, rng);
        const std::vector<unsigned char> src = filter_test::toBytes(in);
        // The pairs cover different balances: 100 and 101 leave almost no weak pixels, while 5 and
        // 300 leave a wide band whose fate depends on hysteresis.
        for (auto [lo, hi] :
             {std::pair{50, 150}, std::pair{20, 60}, std::pair{100, 101}, std::pair{5, 300}}) {
            const std::vector<unsigned char> expected = opencv_oracle::cannyBytes(in, lo, hi);
            EXPECT_EQ(cannyU8(src, w, h, lo, hi), expected) << w << " " << lo << " " << hi;
            EXPECT_EQ(cannyU8(src, w, h, hi, lo), expected) << w << " swapped " << lo;
            // The single-precision detector on the same values: its direction test differs from
            // the integer one only in the last digits of tan 22.5°.
            std::vector<unsigned char> fedges(w * h);
            cannyEdges(in.data.data(), in.stride, fedges.data(), w, w, h, float(lo), float(hi));
            size_t differ = 0;
            for (size_t i = 0; i < fedges.size(); ++i) {
                differ += fedges[i] != expected[i];
            }
            // Integer division allows 4 differing pixels of the 4800 in the small scene and 76 of
            // the 76800 in the large one.
            EXPECT_LE(differ, fedges.size() / 1000) << w << " " << lo << " " << hi;
        }
    }
#endif
}

// Every magnitude is 0, which is not above even the low threshold. It also guards the border rule:
// if pixels outside the image read as 0, the value 99 would produce a frame of edges.
TEST(CannyEdges, ConstantImageHasNoEdges) {
    std::vector<unsigned char> src(12 * 9, 99);
    const std::vector<unsigned char> edges = cannyU8(src, 12, 9, 1, 2);
    EXPECT_TRUE(std::all_of(edges.begin(), edges.end(), [](unsigned char v) { return v == 0; }));
    std::vector<float> fsrc(12 * 9, 0.5f);
    std::vector<unsigned char> fedges(12 * 9, 7);
    cannyEdges(fsrc.data(), 12, fedges.data(), 12, 12, 9, 0.01f, 0.02f);
    EXPECT_TRUE(std::all_of(fedges.begin(), fedges.end(), [](unsigned char v) { return v == 0; }));
}

TEST(CannyEdges, WeakSegmentSurvivesOnlyWhereItTouchesAStrongOne) {
    // Two bars on a background of 50. Bar A (columns 5..9, rows 2..13) is 150 in rows 2..5 and
    // 70 below: its outline is strong at the top (magnitude 400) and weak below (80). Bar B
    // (columns 15..19) is 70 throughout: weak everywhere and touching nothing strong.
    const size_t w = 24, h = 16;
    std::vector<unsigned char> src(w * h, 50);
    for (size_t y = 2; y <= 13; ++y) {
        for (size_t x = 5; x <= 9; ++x) {
            src[y * w + x] = y <= 5 ? 150 : 70;
        }
        for (size_t x = 15; x <= 19; ++x) {
            src[y * w + x] = 70;
        }
    }
    const std::vector<unsigned char> edges = cannyU8(src, w, h, 50, 300);
    for (size_t y = 3; y <= 12; ++y) {
        // Either column is accepted, as the maximum does not stay in one place. Along a straight
        // part both have the same magnitude, but in row 5, just above the change to 70, column 5
        // reaches 320 + 240 = 560 and column 4 only 320 + 80 = 400.
        EXPECT_TRUE(edges[y * w + 4] == 255 || edges[y * w + 5] == 255) << "bar A row " << y;
    }
    for (size_t y = 0; y < h; ++y) {
        // Columns 11 to 13 are flat and have magnitude 0, so the strong outline of bar A cannot
        // reach bar B through 8-connectivity. Starting at 13 takes in the whole outline of bar B,
        // which begins at column 14.
        for (size_t x = 13; x < w; ++x) {
            EXPECT_EQ(edges[y * w + x], 0) << "bar B " << x << " " << y;
        }
    }
    // Without any strong pixel nothing survives.
    const std::vector<unsigned char> none = cannyU8(src, w, h, 50, 1000);
    // The largest magnitude here is 600, at the top corners of bar A (300 in each direction), so
    // no pixel exceeds 1000.
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](unsigned char v) { return v == 0; }));
}

TEST(CannyEdges, RowBlocksOnManyThreadsGiveTheSingleThreadMap) {
    // Large enough for seven threads of the row-block path (a million pixels); noise makes
    // edges cross every block boundary.
    const size_t w = 1331, h = 747;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    std::vector<unsigned char> src(w * h);
    std::vector<float> fsrc(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const float dx = float(x) - 660.0f, dy = float(y) - 370.0f;
            const float base = (dx * dx + dy * dy < 300.0f * 300.0f ? 170.0f : 60.0f) + noise(rng);
            // The noise can push a value outside 0 … 255, and converting such a float to unsigned
            // char is undefined, hence the clamp before the cast.
            src[y * w + x] = static_cast<unsigned char>(std::clamp(base, 0.0f, 255.0f));
            // The float source is the same picture scaled to 0 … 1. Its thresholds of 0.1 and 0.3
            // are not exactly 30 / 255 and 90 / 255, so float maps are compared only with float
            // maps.
            fsrc[y * w + x] = src[y * w + x] / 255.0f;
        }
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<unsigned char> single = cannyU8(src, w, h, 30, 90);
    std::vector<unsigned char> fsingle(w * h);
    cannyEdges(fsrc.data(), w, fsingle.data(), w, w, h, 0.1f, 0.3f);
    for (int n : {2, 3, 7}) {
        omp_set_num_threads(n);
        const std::vector<unsigned char> many = cannyU8(src, w, h, 30, 90);
        std::vector<unsigned char> fmany(w * h);
        cannyEdges(fsrc.data(), w, fmany.data(), w, w, h, 0.1f, 0.3f);
        omp_set_num_threads(threads);
        EXPECT_EQ(single, many) << n << " threads";
        EXPECT_EQ(fsingle, fmany) << n << " threads";
    }
    // Equal maps would prove little if they were empty; this makes sure there are plenty of edges
    // to disagree about.
    EXPECT_GT(std::count(single.begin(), single.end(), 255), 5000);

    // With the map written over the source (blocks then write their rows only at the end), and
    // into a destination with a wider stride, the edges are the same.
    omp_set_num_threads(7);
    // A copy is used because the call overwrites its source, and src is needed again for the wide
    // map.
    std::vector<unsigned char> inPlace = src;
    cannyEdgesU8(inPlace.data(), w, inPlace.data(), w, w, h, 30, 90);
    std::vector<unsigned char> wide((w + 5) * h, 7);
    cannyEdgesU8(src.data(), w, wide.data(), w + 5, w, h, 30, 90);
    omp_set_num_threads(threads);
    EXPECT_EQ(inPlace, single);
    for (size_t y = 0; y < h; ++y) {
        // The strides differ, w against w + 5, so the maps can only be compared row by row. The
        // five bytes after each row must still hold the 7 they were filled with.
        ASSERT_TRUE(std::equal(single.begin() + long(y * w), single.begin() + long((y + 1) * w),
                               wide.begin() + long(y * (w + 5))))
            << "row " << y;
        ASSERT_TRUE(std::all_of(wide.begin() + long(y * (w + 5) + w),
                                wide.begin() + long((y + 1) * (w + 5)),
                                [](unsigned char v) { return v == 7; }))
            << "padding of row " << y;
    }
}

TEST(CannyEdges, ConcurrentCallersSharingTheWorkerPoolGiveTheSingleThreadMap) {
    // Several callers at once hand their ordered tasks to the same worker pool; the second stage
    // of a block waits for its neighbours' first, which must still finish for every caller.
    // A million pixels, enough for several threads per caller.
    const size_t w = 1409, h = 711;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 14.0f);
    std::vector<unsigned char> src(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const float dx = float(x) - 700.0f, dy = float(y) - 350.0f;
            // A bright disc of radius 310 on a darker ground gives one long outline, and the noise
            // scatters further weak and strong pixels over all rows.
            const float base = (dx * dx + dy * dy < 310.0f * 310.0f ? 160.0f : 70.0f) + noise(rng);
            src[y * w + x] = static_cast<unsigned char>(std::clamp(base, 0.0f, 255.0f));
        }
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<unsigned char> single = cannyU8(src, w, h, 30, 90);
    omp_set_num_threads(threads);
    EXPECT_GT(std::count(single.begin(), single.end(), 255), 500);
    constexpr int kCallers = 4;
    constexpr int kRounds = 3;
    // All 12 slots exist before the threads start, so the outer vector never reallocates and each
    // call assigns to an element of its own. Caller 2 in round 1, for example, writes slot 2 * 3 +
    // 1 = 7.
    std::vector<std::vector<unsigned char>> results(kCallers * kRounds);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                // Repeating the call lets the callers drift apart, so that different stages of
                // different images can meet in the pool.
                results[size_t(c * kRounds + r)] = cannyU8(src, w, h, 30, 90);
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        // The comparison waits until after the joins and runs on the test's own thread. The
        // printed index gives the caller as i / 3 and the round as i % 3.
        EXPECT_EQ(results[i], single) << "call " << i;
    }
}

}  // namespace edges_test

}  // namespace orb
