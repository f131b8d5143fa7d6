/*
 * Holds the pyramid kernels to independent answers: the definition written out in loops,
 * hand-computed values, stored OpenCV output and the Serial forms. Random images go through
 * referenceReduce and through reduce, which passes an explicit CPU mask, so the plain path (mask
 * 0) and the path for the machine's features must produce the same bytes. referenceReduce takes
 * its source indices from mapBorderIndex, so its answers are only as good as the border rules,
 * which have tests of their own.
 */
#include "image/processing/pyramid_steps.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/testing/resize_test_support.h"

namespace orb {
namespace pyramid_steps_test {

// The binomial reduction written straight from its definition.
std::vector<unsigned char> referenceReduce(const typed_image<unsigned char>& src) {
    const int w[5] = {1, 4, 6, 4, 1};
    const size_t dw = (src.width + 1) / 2, dh = (src.height + 1) / 2;
    const int ch = src.channels;
    std::vector<unsigned char> out(dw * dh * size_t(ch));
    for (size_t y = 0; y < dh; ++y) {
        for (size_t x = 0; x < dw; ++x) {
            for (int c = 0; c < ch; ++c) {
                int sum = 0;
                for (int j = -2; j <= 2; ++j) {
                    // The cast comes before adding j, so y = 0 with j = -2 gives the signed index
                    // -2, which rule 3 (kBorderReflect101) turns into row 2 when the image is tall
                    // enough; in size_t the sum would wrap to a huge value.
                    const int sy = mapBorderIndex(int(2 * y) + j, int(src.height), 3);
                    for (int i = -2; i <= 2; ++i) {
                        const int sx = mapBorderIndex(int(2 * x) + i, int(src.width), 3);
                        sum += w[i + 2] * w[j + 2] * src.at(size_t(sx), size_t(sy), c);
                    }
                }
                // The weights add up to 256, so the shift normalises and the 128 rounds halves up.
                // The largest sum, 256 * 255 + 128 = 65408, shifts to 255 and fits the byte
                // without clamping.
                out[(y * dw + x) * size_t(ch) + size_t(c)] = (unsigned char)((sum + 128) >> 8);
            }
        }
    }
    return out;
}

std::vector<unsigned char> reduce(const typed_image<unsigned char>& src, int mask) {
    const size_t dw = (src.width + 1) / 2, dh = (src.height + 1) / 2;
    // Rows are packed without padding, as in referenceReduce, so the two vectors can be compared
    // whole; the 0xAB fill helps expose bytes the kernel leaves unwritten.
    std::vector<unsigned char> out(dw * dh * size_t(src.channels), 0xAB);
    EXPECT_TRUE(pyramidReduceU8(src.data, src.stride, src.width, src.height, out.data(),
                                dw * size_t(src.channels), dw, dh, src.channels, mask));
    return out;
}

TEST(MapBorderIndex, FollowsEachBorderRule) {
    struct Case {
        int p, n, type, expected;
    };
    // Types 4, 7 and 9 are not defined rules: outside the line they give 0, while index 3 of 5
    // comes back unchanged even under type 7. The far wrap case follows from -1000000007 =
    // -200000002 * 5 + 3, and 2000000000 with n = 3 reflects with period 4, so it lands on 0.
    const Case kCases[] = {
        {-1, 5, 0, 0},         {5, 5, 0, 4},  {-1, 5, 1, -1}, {5, 5, 1, -1}, {-1, 5, 2, 0},
        {5, 5, 2, 4},          {-1, 5, 3, 1}, {5, 5, 3, 3},   {-1, 5, 5, 4}, {5, 5, 5, 0},
        {-1, 5, 4, 0},         {5, 5, 9, 0},  {-6, 5, 5, 4},  {3, 5, 1, 3},  {3, 5, 7, 3},
        {-3, 1, 2, 0},         {4, 1, 2, 0},  {-3, 1, 3, 0},  {7, 1, 3, 0},  {-7, 5, 2, 3},
        {12, 5, 2, 2},         {-7, 5, 3, 1}, {12, 5, 3, 4},  {-2, 2, 3, 0}, {-1000000007, 5, 5, 3},
        {2000000000, 3, 3, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(mapBorderIndex(c.p, c.n, c.type), c.expected)
            << "p " << c.p << " n " << c.n << " type " << c.type;
    }
}

TEST(MapBorderIndex, ReflectsFarIndicesAsRepeatedReflectionsWould) {
    // The rules as stated: reflect until inside.
    auto repeated = [](int p, int n, int type) {
        while (p < 0 || p >= n) {
            if (type == 2) {
                p = p < 0 ? -p - 1 : 2 * n - p - 1;
            } else {
                p = p < 0 ? -p : 2 * n - p - 2;
            }
        }
        return p;
    };
    // Lines of one sample stay out because the loop above would never end for type 3: with n = 1,
    // p = -1 becomes 1, then -1 again.
    for (int n = 2; n <= 6; ++n) {
        for (int p = -40; p < 40; ++p) {
            EXPECT_EQ(mapBorderIndex(p, n, 2), repeated(p, n, 2)) << p << " " << n;
            EXPECT_EQ(mapBorderIndex(p, n, 3), repeated(p, n, 3)) << p << " " << n;
        }
    }
}

TEST(PyramidReduceU8, KeepsAConstantImageAndASinglePixel) {
    // 9 x 7 pixels halve upwards to 5 x 4, with three channels each, hence strides 27 and 15 and
    // 60 output bytes. The rounding must not drift: (256 * 173 + 128) >> 8 is 173.
    std::vector<unsigned char> src(9 * 7 * 3, 173), dst(5 * 4 * 3, 0);
    ASSERT_TRUE(pyramidReduceU8(src.data(), 27, 9, 7, dst.data(), 15, 5, 4, 3));
    EXPECT_EQ(dst, std::vector<unsigned char>(60, 173));
    const unsigned char one[2] = {17, 250};
    unsigned char out[2] = {0, 0};
    ASSERT_TRUE(pyramidReduceU8(one, 2, 1, 1, out, 2, 1, 1, 2));
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(out[1], 250);
}

TEST(PyramidReduceU8, ReflectsTheLastColumnsOfAnOddRow) {
    const unsigned char row[9] = {0, 0, 0, 0, 0, 0, 10, 200, 40};
    unsigned char out[5] = {};
    ASSERT_TRUE(pyramidReduceU8(row, 9, 9, 1, out, 5, 5, 1, 1));
    // Columns 6, 7, 8, 7, 6 and a single row (weights 16 in total vertically).
    const int h = 10 + 4 * 200 + 6 * 40 + 4 * 200 + 10;
    // h is 1860, so the result is (29760 + 128) >> 8 = 116. Repeating column 8 instead of
    // reflecting about it would make h 1410 and the result 88.
    EXPECT_EQ(out[4], (16 * h + 128) >> 8);
}

TEST(PyramidReduceU8, EqualsTheDefinitionOnRandomImages) {
    std::mt19937 rng(21);
    // Sizes below 5 are shorter than the kernel, so both borders can matter for one output sample;
    // a line of 2 even needs two reflections, index -2 going to 2 and then to 0.
    for (size_t w : {1, 2, 3, 4, 5, 8, 17, 40}) {
        for (size_t h : {1, 2, 3, 6, 11}) {
            for (int ch : {1, 2, 3, 4, 5}) {
                const auto src = resample_test::randomImage<unsigned char>(w, h, ch, rng, 0, 255);
                const auto expected = referenceReduce(src);
                EXPECT_EQ(reduce(src, 0), expected) << w << "x" << h << "x" << ch;
                EXPECT_EQ(reduce(src, cpuFeatures()), expected) << w << "x" << h << "x" << ch;
            }
        }
    }
}

// Fixtures: cv2.pyrDown (OpenCV 4.6, python3-opencv; same kernel, BORDER_REFLECT_101 and
// rounding) of the 8-bit test picture of resize_test_support.h at 13 x 9 x 3 and 10 x 7 x 1,
// written with ndarray.tofile as testdata/resample/pyrdown_<w>x<h>x<ch>.u8.
TEST(PyramidReduceU8, MatchesOpenCvPyrDown) {
    struct Case {
        size_t w, h;
        int ch;
        const char* name;
    };
    for (const Case& c :
         {Case{13, 9, 3, "pyrdown_13x9x3.u8"}, Case{10, 7, 1, "pyrdown_10x7x1.u8"}}) {
        const auto expected = resample_test::loadFixture<unsigned char>(c.name);
        const auto src = resample_test::pictureU8(c.w, c.h, c.ch);
        ASSERT_EQ(expected.size(), ((c.w + 1) / 2) * ((c.h + 1) / 2) * size_t(c.ch))
            << "missing or short fixture " << c.name;
        EXPECT_EQ(reduce(src, cpuFeatures()), expected) << c.name;
        EXPECT_EQ(reduce(src, 0), expected) << c.name;
    }
}

TEST(PyramidReduceU8, RefusesUnusableSizesWithoutWriting) {
    std::vector<unsigned char> src(16, 5), dst(16, 99);
    // A 4 x 4 source allows at most 2 x 2 output pixels, so width 3 is refused although the buffer
    // has room for it. The next calls each set one argument to 0: destination width, source width,
    // channels.
    EXPECT_FALSE(pyramidReduceU8(src.data(), 4, 4, 4, dst.data(), 4, 3, 2, 1));  // too wide
    EXPECT_FALSE(pyramidReduceU8(src.data(), 4, 4, 4, dst.data(), 4, 0, 2, 1));
    EXPECT_FALSE(pyramidReduceU8(src.data(), 4, 0, 4, dst.data(), 4, 2, 2, 1));
    EXPECT_FALSE(pyramidReduceU8(src.data(), 4, 4, 4, dst.data(), 4, 2, 2, 0));
    EXPECT_EQ(dst, std::vector<unsigned char>(16, 99));
}

TEST(UpsampleLinear2x, SpreadsSamplesAndAveragesBetweenThem) {
    const float one = 3.5f;
    float out1 = 0;
    upsampleLinear2x(&one, 1, &out1, 1, 1, 1);
    EXPECT_EQ(out1, 3.5f);
    const float pair[2] = {0, 2};
    float out3[3] = {};
    upsampleLinear2x(pair, 2, out3, 3, 2, 1);
    EXPECT_EQ(out3[0], 0.0f);
    EXPECT_EQ(out3[1], 1.0f);
    EXPECT_EQ(out3[2], 2.0f);
    // 2 x 2 -> 3 x 3: the centre is the mean of the four corners' row means.
    const float square[4] = {0, 4, 8, 16};
    float out9[9] = {};
    upsampleLinear2x(square, 2, out9, 3, 2, 2);
    // The middle row averages {0, 2, 4} and {8, 12, 16} into {4, 7, 10}; the centre is also (0 + 4
    // + 8 + 16) / 4 = 7. These values are exact in float, so equality is a fair test.
    const float expected[9] = {0, 2, 4, 4, 7, 10, 8, 12, 16};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out9[i], expected[i]) << i;
    }
}

TEST(UpsampleLinear2x, GivesTheSameResultInParallelAndSerially) {
    std::mt19937 rng(22);
    const auto src = resample_test::randomImage<float>(300, 257, 1, rng, -5, 5);
    const size_t ow = 599, oh = 513;
    // The different fills, 0 and 1, keep an element that both forms skip from comparing equal.
    std::vector<float> a(ow * oh, 0), b(ow * oh, 1);
    upsampleLinear2x(src.data, src.stride, a.data(), ow, 300, 257);
    upsampleLinear2xSerial(src.data, src.stride, b.data(), ow, 300, 257);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[2 * ow * 10 + 2 * 7], src.at(7, 10, 0));
    EXPECT_EQ(a[(2 * 10 + 1) * ow + 2 * 7], (src.at(7, 10, 0) + src.at(7, 11, 0)) * 0.5f);
}

TEST(Decimate, KeepsEveryFactorthSample) {
    std::vector<uint32_t> src(25);
    for (uint32_t i = 0; i < 25; ++i) {
        src[i] = i;
    }
    std::vector<uint32_t> dst(9, 0);
    decimate32(src.data(), 5, dst.data(), 3, 5, 5, 2);
    EXPECT_EQ(dst, (std::vector<uint32_t>{0, 2, 4, 10, 12, 14, 20, 22, 24}));
    std::vector<uint32_t> serial(9, 0);
    decimate32Serial(src.data(), 5, serial.data(), 3, 5, 5, 2);
    EXPECT_EQ(serial, dst);

    std::mt19937 rng(23);
    const auto bytes = resample_test::randomImage<unsigned char>(1001, 301, 1, rng, 0, 255);
    // 1001 / 3 and 301 / 3 round up to 334 and 101. The last output sample therefore comes from
    // column 333 * 3 = 999 and row 100 * 3 = 300.
    std::vector<unsigned char> p(334 * 101), s(334 * 101);
    decimate8(bytes.data, bytes.stride, p.data(), 334, 1001, 301, 3);
    decimate8Serial(bytes.data, bytes.stride, s.data(), 334, 1001, 301, 3);
    EXPECT_EQ(p, s);
    EXPECT_EQ(p[100 * 334 + 333], bytes.at(999, 300, 0));
    std::vector<unsigned char> untouched(4, 7);
    decimate8(bytes.data, bytes.stride, untouched.data(), 2, 4, 4, 0);
    EXPECT_EQ(untouched, std::vector<unsigned char>(4, 7));
}

TEST(PyramidSteps, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialResult) {
    // Outputs of eight million elements or more, enough for eight threads of the library's pool:
    // every thread count and several callers at once must give the Serial result.
    std::mt19937 rng(31);
    const auto floats = resample_test::randomImage<float>(1501, 1401, 1, rng, -5, 5);
    const size_t uw = 3001, uh = 2801;
    std::vector<float> upSerial(uw * uh, 1);
    upsampleLinear2xSerial(floats.data, floats.stride, upSerial.data(), uw, 1501, 1401);
    const auto bytes = resample_test::randomImage<unsigned char>(5801, 5801, 1, rng, 0, 255);
    const size_t dw = 2901, dh = 2901;
    std::vector<unsigned char> d8Serial(dw * dh);
    decimate8Serial(bytes.data, bytes.stride, d8Serial.data(), dw, 5801, 5801, 2);
    // Factor 1 copies every element: the largest output for the source's size.
    const auto words = resample_test::randomImage<float>(3001, 2901, 1, rng, -5, 5);
    std::vector<float> d32Serial(3001 * 2901);
    decimate32Serial(words.data, words.stride, d32Serial.data(), 3001, 3001, 2901, 1);
    const auto runAll = [&](std::vector<float>& up, std::vector<unsigned char>& d8,
                            std::vector<float>& d32) {
        upsampleLinear2x(floats.data, floats.stride, up.data(), uw, 1501, 1401);
        decimate8(bytes.data, bytes.stride, d8.data(), dw, 5801, 5801, 2);
        decimate32(words.data, words.stride, d32.data(), 3001, 3001, 2901, 1);
    };
    const int threads = omp_get_max_threads();
    std::vector<float> up(upSerial.size()), d32(d32Serial.size());
    std::vector<unsigned char> d8(d8Serial.size());
    for (int n : {2, 3, 8}) {
        // Refilling wipes the previous round's correct result, which would otherwise hide rows
        // that the split over n threads leaves out.
        std::fill(up.begin(), up.end(), 7.0f);
        std::fill(d8.begin(), d8.end(), 7);
        std::fill(d32.begin(), d32.end(), 7.0f);
        omp_set_num_threads(n);
        runAll(up, d8, d32);
        // Restored before the assertions because a failing ASSERT leaves the function at once and
        // would carry the thread count n into later tests on this thread.
        omp_set_num_threads(threads);
        ASSERT_EQ(up, upSerial) << n << " threads";
        ASSERT_EQ(d8, d8Serial) << n << " threads";
        ASSERT_EQ(d32, d32Serial) << n << " threads";
    }
    constexpr int kCallers = 3;
    std::vector<std::vector<float>> ups(kCallers, up), d32s(kCallers, d32);
    std::vector<std::vector<unsigned char>> d8s(kCallers, d8);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        std::fill(ups[size_t(c)].begin(), ups[size_t(c)].end(), 7.0f);
        std::fill(d8s[size_t(c)].begin(), d8s[size_t(c)].end(), 7);
        std::fill(d32s[size_t(c)].begin(), d32s[size_t(c)].end(), 7.0f);
        // c is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference: the sources are only read, and each caller writes to its own three
        // vectors.
        callers.emplace_back([&, c] { runAll(ups[size_t(c)], d8s[size_t(c)], d32s[size_t(c)]); });
    }
    // Joining has to precede the assertions: an early return would destroy joinable std::thread
    // objects, which calls std::terminate. It also guarantees that the callers' writes are
    // complete before they are compared.
    for (std::thread& t : callers) {
        t.join();
    }
    for (int c = 0; c < kCallers; ++c) {
        ASSERT_EQ(ups[size_t(c)], upSerial) << "caller " << c;
        ASSERT_EQ(d8s[size_t(c)], d8Serial) << "caller " << c;
        ASSERT_EQ(d32s[size_t(c)], d32Serial) << "caller " << c;
    }
}

TEST(MultiplyImages, MultipliesPixelwiseEvenInPlace) {
    std::vector<float> a = {1, 2, 3, 99, 4, 5, 6, 99};  // stride 4, width 3
    const std::vector<float> b = {2, 2, 2, 0.5f, 0.5f, 0.5f};
    // Stride 4 at width 3 leaves one padding element per row of a; the 99s there must survive
    // while the output overwrites its own first operand. b is packed, so its stride is 3.
    EXPECT_EQ(multiplyImages(a.data(), 4, b.data(), 3, a.data(), 4, 3, 2), 1);
    EXPECT_EQ(a, (std::vector<float>{2, 4, 6, 99, 2, 2.5f, 3, 99}));
}

}  // namespace pyramid_steps_test

}  // namespace orb
