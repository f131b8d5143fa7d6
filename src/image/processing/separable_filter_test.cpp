/*
 * Runs the separable filter over random and hand-made images and judges the output in two ways:
 * within an error bound against a double-precision reference or OpenCV, and exactly against
 * another path of the same filter. Most tests draw an image from a seeded generator, take taps
 * from the shared kernel table by position, and call the filter through one helper that turns
 * images into raw pointers and strides. Vector, plain, serial, threaded and in-place runs are then
 * compared with each other. The AVX switch and the OpenMP thread count outlive a single call, so
 * tests that change them set them back before going on.
 */
#include "image/processing/separable_filter.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/internal/vector_paths.h"
#include "image/processing/kernels.h"
#include "image/processing/testing/filter_test_support.h"
#include "image/processing/testing/opencv_oracle.h"

namespace orb {
namespace separable_filter_test {

using filter_test::FloatImage;

// Straightforward correlation with replicate border, in double precision.
FloatImage referenceFilter(const FloatImage& in, const std::vector<float>& rk,
                           const std::vector<float>& ck) {
    // Signed sizes let x + k and y + k go below zero before they are clamped; with size_t they
    // would wrap to huge values.
    const long w = static_cast<long>(in.width), h = static_cast<long>(in.height);
    const int ch = in.channels;
    // Kernels must have odd length: 7 taps give radius 3, so k runs from -3 to 3 and k + rr covers
    // indices 0 to 6.
    const long rr = static_cast<long>(rk.size() / 2), cr = static_cast<long>(ck.size() / 2);
    // Replicates the border by index: with n = 3, position -2 reads sample 0 and position 4 reads
    // sample 2. It needs n >= 1.
    auto clampi = [](long v, long n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    std::vector<double> rows(in.data.size());
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                double acc = 0;
                for (long k = -rr; k <= rr; ++k) {
                    // The taps are not flipped: tap 0 meets the leftmost sample. That makes this a
                    // correlation, and the sign of an antisymmetric kernel's result depends on it.
                    acc += rk[static_cast<size_t>(k + rr)] * double(in.at(clampi(x + k, w), y, c));
                }
                // Intermediate rows are packed by width, without the input's stride, and the
                // column loop below must use the same formula.
                rows[(static_cast<size_t>(y) * in.width + static_cast<size_t>(x)) * ch + c] = acc;
            }
        }
    }
    FloatImage out(in.width, in.height, ch);
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                double acc = 0;
                for (long k = -cr; k <= cr; ++k) {
                    acc += ck[static_cast<size_t>(k + cr)] *
                           rows[(static_cast<size_t>(clampi(y + k, h)) * in.width +
                                 static_cast<size_t>(x)) *
                                    ch +
                                c];
                }
                // The result is rounded to float only here, after both passes, so the reference
                // carries far less rounding error than the code under test.
                out.at(x, y, c) = static_cast<float>(acc);
            }
        }
    }
    return out;
}

constexpr double kFloatEps = std::numeric_limits<float>::epsilon();

// Sum of absolute taps, the largest factor by which one pass can enlarge its input. For {-3, -2,
// -1, 5, 1, 2, 3} it is 17, although the plain sum is only 5. Tolerances use it because cancelling
// terms still leave rounding errors of their full size.
double l1(const std::vector<float>& k) {
    double sum = 0;
    for (float v : k) {
        sum += std::fabs(v);
    }
    return sum;
}

// Returns the filter's own status, 1 when it ran and 0 when it refused the arguments. Passing one
// image as both in and out gives an in-place run, since its buffer and stride are then used on
// both sides.
int filterInto(const FloatImage& in, FloatImage& out, const std::vector<float>& rk,
               const std::vector<float>& ck, int vector, bool serial = false) {
    // The conditional works only while both functions have the same signature, because it must
    // yield one function pointer type.
    auto fn = serial ? separableFilterSerial : separableFilter;
    return fn(in.data.data(), in.stride, out.data.data(), out.stride, in.width, in.height,
              in.channels, rk.data(), static_cast<int>(rk.size()), ck.data(),
              static_cast<int>(ck.size()), vector);
}

// One named kernel; kind is the class that classifySeparableKernel is expected to return for the
// taps.
struct KernelCase {
    const char* name;
    std::vector<float> taps;
    int kind;
};

// Tests pick entries by position: 4 is the 9-tap gaussian, 5 the 7-tap derivative, 6 the 7-tap
// general kernel. Add new cases at the end, or those tests will quietly run other kernels. The
// derivative has a centre tap of 5, which the reference multiplies in, so a path that dropped the
// centre of an antisymmetric kernel would fail.
const std::vector<KernelCase>& kernelCases() {
    static const std::vector<KernelCase> cases = {
        {"single tap", {2.5f}, kKernelSymmetric},
        {"binomial", {1, 2, 1}, kKernelSymmetric},
        {"central difference", {-0.5f, 0, 0.5f}, kKernelAntisymmetric},
        {"general", {1, 2, 3}, kKernelGeneral},
        {"gaussian 9",
         {0.0276f, 0.0663f, 0.1238f, 0.1802f, 0.2042f, 0.1802f, 0.1238f, 0.0663f, 0.0276f},
         kKernelSymmetric},
        {"derivative 7", {-3, -2, -1, 5, 1, 2, 3}, kKernelAntisymmetric},
        {"general 7", {0.1f, -0.4f, 0.3f, 1.0f, 0.2f, 0.7f, -0.2f}, kKernelGeneral},
    };
    return cases;
}

TEST(SeparableFilter, ClassifiesKernelsByExactTapComparison) {
    for (const KernelCase& c : kernelCases()) {
        EXPECT_EQ(classifySeparableKernel(c.taps.data(), static_cast<int>(c.taps.size())), c.kind)
            << c.name;
    }
    // NaN compares unequal even to itself, so mirrored NaN taps match neither as equal nor as
    // negated, and the kernel has to fall through to the general kind.
    const float nanTaps[] = {NAN, 1, NAN};
    EXPECT_EQ(classifySeparableKernel(nanTaps, 3), kKernelGeneral);
    // The centre tap of an antisymmetric kernel is not examined.
    const float offCentre[] = {-1, 7, 1};
    EXPECT_EQ(classifySeparableKernel(offCentre, 3), kKernelAntisymmetric);
}

TEST(SeparableFilter, MatchesReferenceCorrelationForEveryKernelKindAndPath) {
    std::mt19937 rng(7);
    struct Size {
        size_t w, h;
        int ch;
    };
    // Rows shorter than the kernel, images with fewer rows than the kernel, odd widths that
    // leave vector tails, several channel counts, and one image large enough for the thread team.
    const Size sizes[] = {{37, 23, 1}, {3, 11, 1}, {5, 2, 3},    {29, 19, 3},
                          {17, 9, 2},  {1, 1, 1},  {151, 113, 1}};
    const auto& cases = kernelCases();
    for (const Size& s : sizes) {
        const FloatImage in = filter_test::randomImage(s.w, s.h, s.ch, rng, -10.0f, 10.0f, 3);
        // Every row kernel once, each with a different column kernel, so that every kind meets
        // every other kind across the sizes.
        for (size_t i = 0; i < cases.size(); ++i) {
            const KernelCase& rk = cases[i];
            // s must stay a reference into sizes, because the pointer difference is its index.
            // With 7 sizes and 7 kernels the shift runs from 0 to 6, so all 49 pairs occur exactly
            // once; for size 1, row kernel 6 meets column kernel 0. Changing either count changes
            // that coverage.
            const KernelCase& ck = cases[(i + (&s - sizes)) % cases.size()];
            const FloatImage expected = referenceFilter(in, rk.taps, ck.taps);
            // Cancellation: the error bound scales with the largest partial sums.
            const double scale = 10.0 * l1(rk.taps) * l1(ck.taps);
            for (int vector = 0; vector <= 1; ++vector) {
                for (bool serial : {false, true}) {
                    FloatImage out(s.w, s.h, s.ch, 5);
                    ASSERT_EQ(filterInto(in, out, rk.taps, ck.taps, vector, serial), 1);
                    const std::string what =
                        std::string(rk.name) + " x " + ck.name + " " + std::to_string(s.w) + "x" +
                        std::to_string(s.h) + "x" + std::to_string(s.ch) +
                        (vector ? " vector" : " plain") + (serial ? " serial" : " parallel");
                    // The check is absolute because taps of opposite sign can cancel to nearly
                    // zero, where a relative bound would reject ordinary rounding.
                    filter_test::expectNear(out, expected, 16 * kFloatEps * scale, what,
                                            /*relative=*/false);
                    filter_test::expectPaddingUntouched(out, what);
                }
            }
        }
    }
}

TEST(SeparableFilter, AntisymmetricKernelGivesCentralDifference) {
    // A ramp rising by 3 per pixel: (-1, 0, 1) gives 6 inside and 3 at the replicated ends.
    FloatImage in(6, 1, 1);
    for (size_t x = 0; x < 6; ++x) {
        in.at(x, 0, 0) = 3.0f * x;
    }
    FloatImage out(6, 1, 1);
    // The one-tap column kernel {1} passes rows through unchanged, so the output shows the row
    // pass alone.
    const std::vector<float> d = {-1, 0, 1}, one = {1};
    ASSERT_EQ(filterInto(in, out, d, one, 0), 1);
    // The ramp is 0, 3, 6, 9, 12, 15. At the left end the missing neighbour is 0 again, giving 3 -
    // 0 = 3; at the right end it is 15 again, giving 15 - 12 = 3. These small integers are exact
    // in float, so equality can be demanded.
    const float expected[] = {3, 6, 6, 6, 6, 3};
    for (size_t x = 0; x < 6; ++x) {
        EXPECT_EQ(out.at(x, 0, 0), expected[x]) << x;
    }
}

TEST(SeparableFilter, DoubleAndSingleColumnSumsAgreeToSinglePrecisionRounding) {
    std::mt19937 rng(11);
    const FloatImage in = filter_test::randomImage(203, 61, 1, rng, 0.0f, 255.0f);
    // These taps add up to 1, so outputs stay within the input range of 0 to 255 and the tolerance
    // below can be scaled by 255.
    const std::vector<float> g = kernelCases()[4].taps;
    FloatImage a(203, 61, 1), b(203, 61, 1);
    // Flag 0 sums columns in double precision and flag 1 in single, so the two images may differ
    // by rounding: up to 4 epsilons at 255, about 0.00012.
    ASSERT_EQ(filterInto(in, a, g, g, 0), 1);
    ASSERT_EQ(filterInto(in, b, g, g, 1), 1);
    for (size_t i = 0; i < a.data.size(); ++i) {
        ASSERT_NEAR(a.data[i], b.data[i], 4 * std::numeric_limits<float>::epsilon() * 255) << i;
    }
}

TEST(SeparableFilter, RowPassVectorAndPlainLoopsAreBitIdentical) {
    std::mt19937 rng(3);
    for (int ch : {1, 2, 3, 4}) {
        // A width of 97 leaves one pixel over after groups of four or eight, so the loops for the
        // row's tail are exercised as well as the wide ones.
        const FloatImage in = filter_test::randomImage(97, 1, ch, rng, -100.0f, 100.0f);
        for (const KernelCase& k : kernelCases()) {
            std::vector<float> plain(in.data.size()), vector(in.data.size());
            std::vector<float> sse(in.data.size());
            separableFilterRow(in.data.data(), plain.data(), 97, ch, k.taps.data(),
                               static_cast<int>(k.taps.size()), k.kind, false);
            separableFilterRow(in.data.data(), vector.data(), 97, ch, k.taps.data(),
                               static_cast<int>(k.taps.size()), k.kind, true);
            setFilterAvxPathsEnabled(false);
            separableFilterRow(in.data.data(), sse.data(), 97, ch, k.taps.data(),
                               static_cast<int>(k.taps.size()), k.kind, true);
            // AVX is switched on again before the comparisons, because a failing ASSERT leaves the
            // test at once and would otherwise keep AVX off for the tests that follow.
            setFilterAvxPathsEnabled(true);
            for (size_t i = 0; i < plain.size(); ++i) {
                ASSERT_EQ(plain[i], vector[i]) << k.name << " channels " << ch << " at " << i;
                ASSERT_EQ(plain[i], sse[i])
                    << "SSE " << k.name << " channels " << ch << " at " << i;
            }
        }
    }
}

TEST(SeparableFilter, InPlaceGivesTheSameResultAsSeparateDestination) {
    std::mt19937 rng(5);
    const std::vector<float> g = kernelCases()[4].taps, d = kernelCases()[5].taps;
    for (int vector = 0; vector <= 1; ++vector) {
        FloatImage in = filter_test::randomImage(41, 33, 3, rng, 0.0f, 1.0f, 2);
        FloatImage separate(41, 33, 3, 2);
        // This run has to come first: the in-place call below overwrites the input it reads.
        ASSERT_EQ(filterInto(in, separate, g, d, vector), 1);
        // The literal lengths 9 and 7 belong to kernel cases 4 and 5 and must change together with
        // them.
        ASSERT_EQ(separableFilter(in.data.data(), in.stride, in.data.data(), in.stride, 41, 33, 3,
                                  g.data(), 9, d.data(), 7, vector),
                  1);
        for (size_t i = 0; i < in.data.size(); ++i) {
            ASSERT_EQ(in.data[i], separate.data[i]) << i;
        }
    }
}

TEST(SeparableFilter, RowBlocksOnManyThreadsGiveTheSingleThreadAndInPlaceBits) {
    // A separate destination is filtered in row blocks, each with its own ring of intermediate
    // rows; in place the whole intermediate image is made first. Every way must give the same
    // bits, on sizes with several blocks, odd widths and blocks that end at the image edges.
    std::mt19937 rng(23);
    struct Size {
        size_t w, h;
        int ch;
    };
    const Size sizes[] = {{157, 241, 1}, {61, 203, 3}, {203, 37, 2}};
    // Remembered so that the thread count can be put back after each run with 7 threads; the
    // setting would otherwise carry over into later work on this thread.
    const int threads = omp_get_max_threads();
    for (const Size& s : sizes) {
        const FloatImage in = filter_test::randomImage(s.w, s.h, s.ch, rng, -5.0f, 5.0f, 3);
        for (size_t i = 0; i < kernelCases().size(); ++i) {
            const KernelCase& rk = kernelCases()[i];
            // A fixed shift of 3 pairs kernels of different lengths: the 3-tap binomial row kernel
            // (1) meets the 9-tap gaussian (4) as column kernel.
            const KernelCase& ck = kernelCases()[(i + 3) % kernelCases().size()];
            for (int vector = 0; vector <= 1; ++vector) {
                FloatImage serial(s.w, s.h, s.ch, 2), blocks(s.w, s.h, s.ch, 2);
                ASSERT_EQ(filterInto(in, serial, rk.taps, ck.taps, vector, true), 1);
                omp_set_num_threads(7);
                ASSERT_EQ(filterInto(in, blocks, rk.taps, ck.taps, vector), 1);
                // A fresh copy per run keeps the original input for the next kernel. It also keeps
                // the input's stride, which is why the comparison below indexes each buffer with
                // its own stride and stops at the end of the row's samples.
                FloatImage inPlace = in;
                ASSERT_EQ(filterInto(inPlace, inPlace, rk.taps, ck.taps, vector), 1);
                omp_set_num_threads(threads);
                const std::string what = std::string(rk.name) + " x " + ck.name + " " +
                                         std::to_string(s.w) + "x" + std::to_string(s.h);
                ASSERT_EQ(blocks.data, serial.data) << what;
                filter_test::expectPaddingUntouched(blocks, what);
                for (size_t y = 0; y < s.h; ++y) {
                    for (size_t e = 0; e < s.w * size_t(s.ch); ++e) {
                        ASSERT_EQ(inPlace.data[y * in.stride + e],
                                  serial.data[y * serial.stride + e])
                            << what << " in place, row " << y;
                    }
                }
            }
        }
    }
}

TEST(SeparableFilter, PoolBlocksOnEveryThreadCountAndConcurrentCallersGiveTheSerialBits) {
    // Rows wide enough that the in-place passes cut the image into many blocks, filtered on
    // several thread counts and by several callers at once sharing the worker pool: every result
    // must be the serial one, bit for bit.
    std::mt19937 rng(29);
    const FloatImage in = filter_test::randomImage(1031, 173, 1, rng, -5.0f, 5.0f, 3);
    const std::vector<float>& rk = kernelCases()[4].taps;
    const std::vector<float>& ck = kernelCases()[6].taps;
    const int threads = omp_get_max_threads();
    for (int vector = 0; vector <= 1; ++vector) {
        FloatImage serial(in.width, in.height, 1, 3);
        ASSERT_EQ(filterInto(in, serial, rk, ck, vector, true), 1);
        for (int n : {1, 2, 3, 8}) {
            omp_set_num_threads(n);
            FloatImage separate(in.width, in.height, 1, 3);
            // Status values are kept and asserted only after the thread count is restored, so a
            // failing ASSERT cannot leave the test with a changed count.
            const int separateDone = filterInto(in, separate, rk, ck, vector);
            FloatImage inPlace = in;
            const int inPlaceDone = filterInto(inPlace, inPlace, rk, ck, vector);
            omp_set_num_threads(threads);
            ASSERT_EQ(separateDone, 1);
            ASSERT_EQ(inPlaceDone, 1);
            ASSERT_EQ(separate.data, serial.data) << n << " threads, vector " << vector;
            for (size_t y = 0; y < in.height; ++y) {
                for (size_t x = 0; x < in.width; ++x) {
                    ASSERT_EQ(inPlace.data[y * in.stride + x], serial.data[y * serial.stride + x])
                        << n << " threads in place, vector " << vector << ", row " << y;
                }
            }
        }
        constexpr int kCallers = 4;
        // All images exist before the first thread starts. The vectors are not resized afterwards,
        // so the elements the callers write to stay where they are.
        std::vector<FloatImage> separate(kCallers, FloatImage(in.width, in.height, 1, 3));
        std::vector<FloatImage> inPlace(kCallers, in);
        // Two slots per caller: caller 3 writes 6 and 7. Distinct int elements may be written from
        // different threads without a lock.
        std::vector<int> done(2 * kCallers, 0);
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            // c is captured by value because the loop goes on changing it while threads run. The
            // input and the taps are shared by reference and only read.
            callers.emplace_back([&, c] {
                done[2 * c] = filterInto(in, separate[c], rk, ck, vector);
                done[2 * c + 1] = filterInto(inPlace[c], inPlace[c], rk, ck, vector);
            });
        }
        // Joining comes before any result is read, which makes the callers' writes visible here.
        // Destroying a thread that is still joinable would end the program.
        for (std::thread& t : callers) {
            t.join();
        }
        for (int c = 0; c < kCallers; ++c) {
            ASSERT_EQ(done[2 * c], 1);
            ASSERT_EQ(done[2 * c + 1], 1);
            ASSERT_EQ(separate[c].data, serial.data) << "caller " << c;
            for (size_t y = 0; y < in.height; ++y) {
                for (size_t x = 0; x < in.width; ++x) {
                    ASSERT_EQ(inPlace[c].data[y * in.stride + x],
                              serial.data[y * serial.stride + x])
                        << "caller " << c << " in place, row " << y;
                }
            }
        }
    }
}

TEST(SeparableFilter, RejectsEvenKernelsAndLeavesDestinationUnchanged) {
    std::mt19937 rng(1);
    const FloatImage in = filter_test::randomImage(8, 8, 1, rng, 0.0f, 1.0f);
    const std::vector<float> even = {1, 1}, odd = {1, 2, 1}, none;
    // Covers an even row kernel, an even column kernel and an empty kernel, so each pass has to
    // have its length checked before anything is written.
    for (auto [rk, ck] : {std::pair{even, odd}, std::pair{odd, even}, std::pair{none, odd}}) {
        FloatImage out(8, 8, 1);
        // No valid run could produce 42: inputs stay below 1 and these taps enlarge them at most 4
        // * 2 = 8 times. An element that was written therefore shows.
        std::fill(out.data.begin(), out.data.end(), 42.0f);
        EXPECT_EQ(filterInto(in, out, rk, ck, 1), 0);
        EXPECT_EQ(filterInto(in, out, rk, ck, 0, true), 0);
        for (float v : out.data) {
            ASSERT_EQ(v, 42.0f);
        }
    }
}

TEST(SeparableFilter, EmptyImageSucceedsWithoutWriting) {
    const float k[] = {1, 2, 1};
    float sentinel = 42.0f;
    EXPECT_EQ(separableFilter(&sentinel, 1, &sentinel, 1, 0, 5, 1, k, 3, k, 3, 1), 1);
    // Here the stride of 1 is shorter than the width of 5, yet the call must succeed: with no
    // rows, emptiness counts before the stride rule tested below.
    EXPECT_EQ(separableFilter(&sentinel, 1, &sentinel, 1, 5, 0, 1, k, 3, k, 3, 0), 1);
    EXPECT_EQ(sentinel, 42.0f);
    // A stride shorter than a row cannot be filtered.
    float row[4] = {};
    EXPECT_EQ(separableFilter(row, 1, row, 4, 4, 1, 1, k, 3, k, 3, 0), 0);
}

TEST(SeparableFilter, MatchesOpenCvSepFilter2DAndGaussianBlur) {
    ORB_REQUIRE_OPENCV_IMGPROC();
#ifdef ORB_HAVE_OPENCV_IMGPROC
    std::mt19937 rng(17);
    // A general 7-tap row kernel with a symmetric 5-tap column kernel, and an antisymmetric
    // row kernel with a general column kernel, over one and three channels.
    const std::vector<float> general = kernelCases()[6].taps, derivative = kernelCases()[5].taps;
    const std::vector<float> binomial = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
    struct Case {
        std::vector<float> rk, ck;
        int channels;
    };
    const Case kCases[] = {
        {general, binomial, 3}, {derivative, general, 1}, {binomial, derivative, 2}};
    for (const Case& c : kCases) {
        const FloatImage in = filter_test::randomImage(31, 21, c.channels, rng, 0.0f, 1.0f, 2);
        const FloatImage expected = opencv_oracle::sepFilter2D(in, c.rk, c.ck);
        // Inputs lie between 0 and 1, so the tap sums alone set the scale. General with binomial
        // gives 2.9 * 1, a tolerance of 0.000029; derivative with general gives 17 * 2.9 = 49.3, a
        // tolerance of about 0.0005.
        const double scale = l1(c.rk) * l1(c.ck);
        for (int vector = 0; vector <= 1; ++vector) {
            FloatImage out(in.width, in.height, in.channels, 1);
            ASSERT_EQ(filterInto(in, out, c.rk, c.ck, vector), 1);
            filter_test::expectNear(out, expected, 1e-5 * scale,
                                    "cv::sepFilter2D, channels " + std::to_string(c.channels),
                                    /*relative=*/false);
        }
    }
    // Gaussian smoothing as the quality estimator and the feature detector use it.
    const FloatImage photo = filter_test::randomImage(64, 48, 1, rng, 0.0f, 255.0f);
    const gaussian_kernel g(9, 2.0f);
    const std::vector<float> taps(g.taps(), g.taps() + g.size());
    const FloatImage blurred = opencv_oracle::gaussianBlur(photo, 9, 2.0);
    FloatImage out(64, 48, 1);
    // The flag follows the processor, so without SSE this runs with double-precision column sums.
    // The same tolerance has to hold in both cases.
    ASSERT_EQ(filterInto(photo, out, taps, taps, cpuFeatures() & kCpuSse), 1);
    filter_test::expectNear(out, blurred, 1e-5, "cv::GaussianBlur");
#endif
}

TEST(SeparableFilter, SseLoopsAndTheirPlainTwinsGiveIdenticalImages) {
    // With the flag set the column pass sums in single precision: by SSE, or by its plain twin
    // when the vector loops are switched off. The row pass has twins as well. The whole filter
    // must give the same bits both ways, for every kernel kind and for tails of every length.
    std::mt19937 rng(19);
    for (int ch : {1, 3}) {
        // Times one or three channels, these widths leave remainders of 1, 2 and 3 samples after
        // groups of four.
        for (size_t w : {size_t(5), size_t(23), size_t(70), size_t(101)}) {
            const FloatImage in = filter_test::randomImage(w, 13, ch, rng, -50.0f, 50.0f, 1);
            for (const KernelCase& rk : kernelCases()) {
                for (const KernelCase& ck : kernelCases()) {
                    FloatImage sse(w, 13, ch, 2), avx(w, 13, ch, 2), plain(w, 13, ch, 2);
                    {
                        // The braces bound the life of this switch, so it is gone before the
                        // opposite one is created.
                        filter_test::VectorPathsSwitch on(true);
                        // AVX where the processor has it, else SSE again.
                        ASSERT_EQ(filterInto(in, avx, rk.taps, ck.taps, 1), 1);
                        setFilterAvxPathsEnabled(false);
                        const int done = filterInto(in, sse, rk.taps, ck.taps, 1);
                        setFilterAvxPathsEnabled(true);
                        ASSERT_EQ(done, 1);
                    }
                    {
                        filter_test::VectorPathsSwitch off(false);
                        // The flag stays 1 although vector loops are off: 0 would select
                        // double-precision column sums, which need not match bit for bit.
                        ASSERT_EQ(filterInto(in, plain, rk.taps, ck.taps, 1), 1);
                    }
                    for (size_t i = 0; i < sse.data.size(); ++i) {
                        ASSERT_EQ(sse.data[i], plain.data[i])
                            << rk.name << " x " << ck.name << " width " << w << " channels " << ch
                            << " at " << i;
                        ASSERT_EQ(avx.data[i], plain.data[i])
                            << "AVX " << rk.name << " x " << ck.name << " width " << w
                            << " channels " << ch << " at " << i;
                    }
                }
            }
        }
    }
}

TEST(ConvolveRow, InPlaceEqualsSeparateOutput) {
    std::mt19937 rng(9);
    const std::vector<float> k = kernelCases()[6].taps;
    // Covers a row exactly as long as the kernel, one sample longer, a multiple of eight, and one
    // that leaves a tail.
    for (size_t n : {7u, 8u, 64u, 101u}) {
        const FloatImage row = filter_test::randomImage(n, 1, 1, rng, -1.0f, 1.0f);
        std::vector<float> separate(n), inplace = row.data;
        convolveRow(row.data.data(), separate.data(), n, k.data(), 7);
        convolveRow(inplace.data(), inplace.data(), n, k.data(), 7);
        // The column kernel {1} reduces the two-pass reference to its row pass, so it can check a
        // single row.
        const FloatImage expected = referenceFilter(row, k, {1.0f});
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(inplace[i], separate[i]) << n << " " << i;
            EXPECT_NEAR(separate[i], expected.data[i], 1e-5) << n << " " << i;
        }
    }
}

TEST(ConvolveRow, RowShorterThanKernelUsesReplicatedEnds) {
    // 3 samples and a 7-tap box: each output sums 7 clamped reads.
    const float row[] = {1, 10, 100};
    const float box[] = {1, 1, 1, 1, 1, 1, 1};
    float out[3] = {};
    convolveRow(row, out, 3, box, 7);
    // Position 0 reads indices -3 to 3, clamped to 0, 0, 0, 0, 1, 2, 2. That is four times 1, once
    // 10 and twice 100, or 214.
    EXPECT_EQ(out[0], 4 * 1 + 10 + 2 * 100);
    EXPECT_EQ(out[1], 3 * 1 + 10 + 3 * 100);
    EXPECT_EQ(out[2], 2 * 1 + 10 + 4 * 100);
}

}  // namespace separable_filter_test

}  // namespace orb
