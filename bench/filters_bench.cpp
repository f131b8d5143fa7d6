// The image filters beside OpenCV 4 doing the same work on a 12-megapixel gray photo (4000 x 3000):
// - separableFilter with a 9-tap Gaussian (σ 2) on floats, single-precision column sums, against
//   cv::sepFilter2D with the same kernels;
// - bilateralFilter (float, radius 3) and bilateralFilterU8 (radius 3) against
//   cv::bilateralFilter, on a quarter of the photo (2000 x 1500);
// - cannyEdgesU8 (thresholds 50, 150) against cv::Canny with the L1 gradient;
// - distanceTransform of a sparse feature grid against cv::distanceTransform (DIST_L2, precise);
// - boxSumFloat (5 x 5) against cv::boxFilter without normalisation, and minFilterFloat
//   (25 x 25, as the texture colour correction runs it) against cv::erode with a rectangle.
// "MT" gives both libraries all cores, "ST" one thread (the program sets both thread counts). The
// 8-bit bilateral, box and rank filters run on the calling thread by design and are compared ST.
// The ratio ours / OpenCV of every pair is printed at the end (below 1 means we are faster).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/bilateral.h"
#include "image/processing/box_filter.h"
#include "image/processing/distance_transform.h"
#include "image/processing/edges.h"
#include "image/processing/kernels.h"
#include "image/processing/separable_filter.h"

#include "opencv_peer.h"

#include "fair_comparison.h"

namespace orb {

namespace {

// In the calls below the row stride and the image width are separate arguments. The bilateral
// cases pass stride kWidth with width kWidth / 2 and so work on the top-left 2000 x 1500 samples.
// Both sizes must stay even for the halves to be exact.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like gray picture: shading, blocks with edges and fine texture, as bytes.
const std::vector<unsigned char>& photoBytes() {
    // Built once, on the first call, and alive until the program ends. The cv::Mat headers below
    // point straight into this memory, so the vector must not be resized or replaced.
    static const std::vector<unsigned char> photo = [] {
        std::vector<unsigned char> p(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps, so the products are well defined and the picture is
                // the same on every run. Only the top five bits are used below, a texture of 0 to
                // 31 levels.
                const unsigned hash = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u);
                // The remainder is taken before the multiplication, so a block adds 0, 60 or 120.
                // At x = 100, y = 70 the sum is 1 + 1 = 2, 2 % 3 = 2, and the block adds 120.
                const unsigned block = ((x / 97) + (y / 61)) % 3 * 60;
                // The terms can reach 99 + 99 + 120 + 31 = 349, so the mask wraps bright places
                // round to dark: 260 becomes 4. That adds further hard edges to those of the
                // blocks.
                p[size_t(y) * kWidth + size_t(x)] =
                    static_cast<unsigned char>((x / 40 + y / 30 + block + (hash >> 27)) & 255);
            }
        }
        return p;
    }();
    return photo;
}

const std::vector<float>& photoFloats() {
    // Derived from the bytes, so the float and 8-bit cases see the same picture.
    static const std::vector<float> photo = [] {
        const auto& b = photoBytes();
        std::vector<float> f(b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            // Scales to [0, 1]. The float bilateral's range parameter of 0.1 and the agreement
            // tolerances are in this scale; changing it means changing them too.
            f[i] = b[i] / 255.0f;
        }
        return f;
    }();
    return photo;
}

// Feature grid of the distance transforms: 0 at about one cell in 500, far elsewhere.
const std::vector<float>& featureGrid() {
    static const std::vector<float> grid = [] {
        // The transform's output is read as squared distance (checkAgreement takes its root), and
        // in that unit 1000000 is 1000 pixels. With one feature in about 500 cells, features lie
        // roughly 22 pixels apart, so the start value is far above the real distances.
        std::vector<float> g(size_t(kWidth) * kHeight, 1000000.0f);
        for (size_t i = 0; i < g.size(); ++i) {
            // Depends on the index alone, so the grid is identical on every run. Cell 0 is a
            // feature, since 0 % 500 is 0; the grid is therefore never without one.
            if (((i * 2654435761u) >> 7) % 500 == 0) {
                g[i] = 0.0f;
            }
        }
        return g;
    }();
    return grid;
}

void setThreads(bool multi) {
    // Asks for the number of processors, not OpenMP's current thread limit, which an earlier
    // single-threaded case may have lowered to 1.
    bench::setThreads(multi ? omp_get_num_procs() : 1);
}

const char* mode(bool multi) {
    // Ends the benchmark names and must match the "/ST" and "/MT" that checkAgreement appends, so
    // that timings and agreement figures carry the same case name.
    return multi ? "MT" : "ST";
}

// Only registers the cases; their bodies run later, inside RunSpecifiedBenchmarks. The lambdas
// therefore capture multi by value, as this call has long returned by then.
void registerOurs(bool multi) {
    const std::string m = mode(multi);
    // Real time is what counts for this and the other cases: with several threads the processor
    // time of the calling thread would leave out the work done by the others.
    benchmark::RegisterBenchmark(("ours/separable_gauss9/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     // Set inside the body, not at registration: the ST and MT
                                     // cases are all registered before the first one runs, so a
                                     // count set there would be the last one for all of them.
                                     setThreads(multi);
                                     const gaussian_kernel g(9, 2.0f);
                                     // Allocated before timing. Asking for the size also builds
                                     // the photo if no earlier case has, which keeps that cost out
                                     // of the loop.
                                     std::vector<float> out(photoFloats().size());
                                     // Nonzero when the SSE bit is set in the processor's
                                     // features. checkAgreement passes the same expression, so the
                                     // code path it checks is the one timed here.
                                     const int vector = cpuFeatures() & kCpuSse;
                                     // Turns the filter's result into a success flag, zero meaning
                                     // failure. The same taps serve for rows and columns, which
                                     // makes the blur symmetric.
                                     const auto call = [&] {
                                         return separableFilter(photoFloats().data(), kWidth,
                                                                out.data(), kWidth, kWidth, kHeight,
                                                                1, g.taps(), g.size(), g.taps(),
                                                                g.size(), vector) != 0;
                                     };
                                     // Warm-up and timing are written out here because a call can
                                     // fail and the failure has to reach the benchmark state.
                                     for (int i = 0; i < bench::kWarmUpCalls; ++i) {
                                         (void)call();  // a failure shows in the timed loop
                                     }
                                     for (auto _ : s) {
                                         if (!call()) {
                                             // SkipWithError only marks the run as failed; in a
                                             // range-based loop over the state, the body has to
                                             // leave by itself, hence the break.
                                             s.SkipWithError("separableFilter failed");
                                             break;
                                         }
                                         // Makes the output count as used, so the compiler cannot
                                         // drop the work that fills it.
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ours/bilateral_float/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     // Holds 2000 x 1500 = 3,000,000 samples, packed: its stride
                                     // is kWidth / 2, while the source keeps stride kWidth.
                                     std::vector<float> out(size_t(kWidth / 2) * (kHeight / 2));
                                     bench::timeCalls(s, [&] {
                                         // The values 0.1 and 2.0 are the ones cv::bilateralFilter
                                         // gets below. They must change together, and in
                                         // checkAgreement as well.
                                         bilateralFilter(photoFloats().data(), kWidth, out.data(),
                                                         kWidth / 2, kWidth / 2, kHeight / 2, 0.1f,
                                                         2.0f, 1, 0);
                                         benchmark::DoNotOptimize(out.data());
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Skipped in the multi-threaded pass, so these cases are registered once and only under ST
    // names.
    if (!multi) {
        // The 8-bit filter runs on the calling thread by design.
        benchmark::RegisterBenchmark(
            "ours/bilateral_u8/ST",
            [](benchmark::State& s) {
                setThreads(false);
                std::vector<unsigned char> out(size_t(kWidth / 2) * (kHeight / 2));
                bench::timeCalls(s, [&] {
                    // The range parameter is in byte levels here: 25 / 255 is about 0.098, close
                    // to the 0.1 of the float case.
                    bilateralFilterU8(photoBytes().data(), kWidth, out.data(), kWidth / 2,
                                      kWidth / 2, kHeight / 2, 25.0f, 2.0f, 1, 0);
                    benchmark::DoNotOptimize(out.data());
                });
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ours/box_sum_5x5/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         std::vector<float> out(photoFloats().size());
                                         bench::timeCalls(s, [&] {
                                             // Gives plain sums, not means: with samples in [0, 1]
                                             // and a 5 x 5 window, values go up to 25.
                                             boxSumFloat(photoFloats().data(), kWidth, out.data(),
                                                         kWidth, kWidth, kHeight, 1, 5, 5);
                                             benchmark::DoNotOptimize(out.data());
                                         });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ours/min_25x25/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         std::vector<float> out(photoFloats().size());
                                         bench::timeCalls(s, [&] {
                                             minFilterFloat(photoFloats().data(), kWidth,
                                                            out.data(), kWidth, kWidth, kHeight, 1,
                                                            25, 25);
                                             benchmark::DoNotOptimize(out.data());
                                         });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("ours/canny_u8/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     std::vector<unsigned char> out(photoBytes().size());
                                     bench::timeCalls(s, [&] {
                                         cannyEdgesU8(photoBytes().data(), kWidth, out.data(),
                                                      kWidth, kWidth, kHeight, 50, 150);
                                         benchmark::DoNotOptimize(out.data());
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("ours/distance_l2/" + m).c_str(),
        [multi](benchmark::State& s) {
            setThreads(multi);
            // The transform works in place: each call gets a fresh
            // copy of the grid, made outside the timed part.
            std::vector<float> grid;
            // Each warm-up call also starts from a fresh copy. The first assignment allocates the
            // vector's storage; later ones, here and in the timed loop, reuse it because the size
            // stays the same.
            for (int i = 0; i < bench::kWarmUpCalls; ++i) {
                grid = featureGrid();
                (void)distanceTransform(grid.data(), kWidth * sizeof(float), kWidth,
                                        kHeight);  // checked below
            }
            for (auto _ : s) {
                // The copy moves 12,000,000 floats (48 MB), which would otherwise be added to the
                // transform's time.
                s.PauseTiming();
                grid = featureGrid();
                s.ResumeTiming();
                // The stride is in bytes here, 4000 x 4 = 16000, whereas the other filters are
                // given theirs in samples. A result of 0 means failure.
                if (distanceTransform(grid.data(), kWidth * sizeof(float), kWidth, kHeight) == 0) {
                    s.SkipWithError("distanceTransform failed");
                    break;
                }
                benchmark::DoNotOptimize(grid.data());
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

#ifdef ORB_BENCH_WITH_OPENCV
// Registers the OpenCV half under the same case names as registerOurs, with "opencv/" in place of
// "ours/". A case added to one function needs its partner in the other, with the same parameters.
void registerOpenCv(bool multi) {
    const std::string m = mode(multi);
    // These headers borrow the photo's memory without copying. They are static because the
    // benchmark bodies use them after this function has returned, and static locals need no
    // capture. The const_cast is there because the constructor takes a non-const pointer; the data
    // is only read.
    static const cv::Mat floats(kHeight, kWidth, CV_32F, const_cast<float*>(photoFloats().data()));
    static const cv::Mat bytes(kHeight, kWidth, CV_8U,
                               const_cast<unsigned char*>(photoBytes().data()));
    benchmark::RegisterBenchmark(
        ("opencv/separable_gauss9/" + m).c_str(),
        [multi](benchmark::State& s) {
            setThreads(multi);
            const gaussian_kernel g(9, 2.0f);
            // A 1 x 9 header over the taps held by g, so g has to outlive k.
            const cv::Mat k(1, g.size(), CV_32F, const_cast<float*>(g.taps()));
            // Starts empty: the first call allocates it, and later calls reuse the memory since
            // size and type do not change.
            cv::Mat out;
            bench::timeCalls(s, [&] {
                // Replicated borders are requested explicitly, as OpenCV's default reflects
                // instead. The point (-1, -1) puts the anchor at the kernel's centre.
                cv::sepFilter2D(floats, out, CV_32F, k, k, cv::Point(-1, -1), 0.0,
                                cv::BORDER_REPLICATE);
                benchmark::DoNotOptimize(out.data);
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("opencv/bilateral_float/" + m).c_str(),
        [multi](benchmark::State& s) {
            setThreads(multi);
            // A view into the large image, not a copy: its rows stay 4000 samples apart, the same
            // memory layout our filter reads.
            const cv::Mat quarter = floats(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
            cv::Mat out;
            bench::timeCalls(s, [&] {
                // OpenCV takes the window's diameter: radius 3 gives 2 * 3 + 1 = 7.
                cv::bilateralFilter(quarter, out, 7, 0.1, 2.0, cv::BORDER_REPLICATE);
                benchmark::DoNotOptimize(out.data);
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!multi) {
        benchmark::RegisterBenchmark(
            "opencv/bilateral_u8/ST",
            [](benchmark::State& s) {
                setThreads(false);
                const cv::Mat quarter = bytes(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
                cv::Mat out;
                bench::timeCalls(s, [&] {
                    cv::bilateralFilter(quarter, out, 7, 25.0, 2.0, cv::BORDER_REPLICATE);
                    benchmark::DoNotOptimize(out.data);
                });
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("opencv/box_sum_5x5/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         cv::Mat out;
                                         bench::timeCalls(s, [&] {
                                             // Depth -1 keeps the source's float type, and false
                                             // turns normalisation off, so the result is the sum
                                             // of the 25 samples.
                                             cv::boxFilter(floats, out, -1, cv::Size(5, 5),
                                                           cv::Point(-1, -1), false,
                                                           cv::BORDER_REPLICATE);
                                             benchmark::DoNotOptimize(out.data);
                                         });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            "opencv/min_25x25/ST",
            [](benchmark::State& s) {
                setThreads(false);
                // Built before timing, so only the erosion is measured. Erosion with a full
                // rectangle is the minimum over the window.
                const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25));
                cv::Mat out;
                bench::timeCalls(s, [&] {
                    cv::erode(floats, out, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                    benchmark::DoNotOptimize(out.data);
                });
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("opencv/canny_u8/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     cv::Mat out;
                                     bench::timeCalls(s, [&] {
                                         // The 3 is the Sobel aperture, and false selects |dx| +
                                         // |dy| as the gradient magnitude, the scale the two
                                         // thresholds are in.
                                         cv::Canny(bytes, out, 50, 150, 3, false);
                                         benchmark::DoNotOptimize(out.data);
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("opencv/distance_l2/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     cv::Mat mask(kHeight, kWidth, CV_8U);
                                     const auto& grid = featureGrid();
                                     for (size_t i = 0; i < grid.size(); ++i) {
                                         // cv::distanceTransform measures the distance to the
                                         // nearest zero pixel, so features become 0 and other
                                         // cells 1. The flat index works because a matrix that
                                         // allocates its own memory is stored without gaps between
                                         // rows.
                                         mask.data[i] = grid[i] == 0.0f ? 0 : 1;
                                     }
                                     cv::Mat out;
                                     bench::timeCalls(s, [&] {
                                         // Reads the mask and writes elsewhere, so unlike our
                                         // in-place case it needs no fresh input per call.
                                         cv::distanceTransform(mask, out, cv::DIST_L2,
                                                               cv::DIST_MASK_PRECISE, CV_32F);
                                         benchmark::DoNotOptimize(out.data);
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
#endif

#ifdef ORB_BENCH_WITH_OPENCV
// Compares each case's result with OpenCV's once, before any timing. The tolerances allow for
// single-precision sums in another order (separable filter, box sum, bilateral float), one level
// of rounding (bilateral 8-bit), edge chains where a magnitude ties with its neighbour (Canny),
// and the square root of our squared distances.
void checkAgreement() {
    // The comparisons run on one thread.
    setThreads(false);
    const cv::Mat floats(kHeight, kWidth, CV_32F, const_cast<float*>(photoFloats().data()));
    const cv::Mat bytes(kHeight, kWidth, CV_8U, const_cast<unsigned char*>(photoBytes().data()));
    const size_t all = size_t(kWidth) * kHeight;
    // With both set, the one difference measured here is filed under the ST and the MT name; cases
    // that exist only as ST pass false.
    const auto record = [](const std::string& name, bool both, double d, double tolerance,
                           const std::string& what) {
        bench::recordAgreement(name + "/ST", d, tolerance, what);
        if (both) {
            bench::recordAgreement(name + "/MT", d, tolerance, what);
        }
    };
    {
        const gaussian_kernel g(9, 2.0f);
        std::vector<float> ours(all);
        const bool ok =
            separableFilter(photoFloats().data(), kWidth, ours.data(), kWidth, kWidth, kHeight, 1,
                            g.taps(), g.size(), g.taps(), g.size(), cpuFeatures() & kCpuSse) != 0;
        const cv::Mat k(1, g.size(), CV_32F, const_cast<float*>(g.taps()));
        cv::Mat peer;
        cv::sepFilter2D(floats, peer, CV_32F, k, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        // If our filter failed, its output is not compared; NaN is recorded as the difference
        // instead.
        record(
            "separable_gauss9", true,
            ok ? bench::largestDifference(ours.data(), all, peer.ptr<float>(), all) : std::nan(""),
            1e-5, "(samples in [0, 1])");
    }
    {
        // The clone matters: on a view into a larger image, OpenCV may take real pixels beyond the
        // view's edge to form the border instead of replicating. As an image of its own, the
        // quarter gets replicated borders on all four sides.
        const cv::Mat quarter = floats(cv::Rect(0, 0, kWidth / 2, kHeight / 2)).clone();
        std::vector<float> ours(size_t(kWidth / 2) * (kHeight / 2));
        bilateralFilter(photoFloats().data(), kWidth, ours.data(), kWidth / 2, kWidth / 2,
                        kHeight / 2, 0.1f, 2.0f, 1, 0);
        cv::Mat peer;
        cv::bilateralFilter(quarter, peer, 7, 0.1, 2.0, cv::BORDER_REPLICATE);
        record("bilateral_float", true,
               bench::largestDifference(ours.data(), ours.size(), peer.ptr<float>(), ours.size()),
               1e-5, "(samples in [0, 1])");
    }
    {
        // Cloned for the same reason as the float quarter.
        const cv::Mat quarter = bytes(cv::Rect(0, 0, kWidth / 2, kHeight / 2)).clone();
        std::vector<unsigned char> ours(size_t(kWidth / 2) * (kHeight / 2));
        bilateralFilterU8(photoBytes().data(), kWidth, ours.data(), kWidth / 2, kWidth / 2,
                          kHeight / 2, 25.0f, 2.0f, 1, 0);
        cv::Mat peer;
        cv::bilateralFilter(quarter, peer, 7, 25.0, 2.0, cv::BORDER_REPLICATE);
        record("bilateral_u8", false,
               bench::largestDifference(ours.data(), ours.size(), peer.ptr<unsigned char>(),
                                        ours.size()),
               1, "levels");
    }
    {
        std::vector<float> ours(all);
        boxSumFloat(photoFloats().data(), kWidth, ours.data(), kWidth, kWidth, kHeight, 1, 5, 5);
        cv::Mat peer;
        cv::boxFilter(floats, peer, -1, cv::Size(5, 5), cv::Point(-1, -1), false,
                      cv::BORDER_REPLICATE);
        // The tolerance is wider than the 1e-5 of the other float cases because the sums reach 25,
        // not 1.
        record("box_sum_5x5", false,
               bench::largestDifference(ours.data(), all, peer.ptr<float>(), all), 1e-4,
               "(sums of 25 samples in [0, 1])");
        // Reuses ours and peer from the box sum; both are overwritten in full before they are
        // compared.
        minFilterFloat(photoFloats().data(), kWidth, ours.data(), kWidth, kWidth, kHeight, 1, 25,
                       25);
        cv::erode(floats, peer, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)),
                  cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // Tolerance 0: a minimum picks one of the input samples and does no arithmetic, so the
        // results must be equal exactly.
        record("min_25x25", false,
               bench::largestDifference(ours.data(), all, peer.ptr<float>(), all), 0, "");
    }
    {
        std::vector<unsigned char> ours(all);
        cannyEdgesU8(photoBytes().data(), kWidth, ours.data(), kWidth, kWidth, kHeight, 50, 150);
        cv::Mat peer;
        cv::Canny(bytes, peer, 50, 150, 3, false);
        size_t differing = 0;
        for (size_t i = 0; i < all; ++i) {
            // Compares only marked against unmarked, whatever nonzero value stands for an edge.
            differing += (ours[i] != 0) != (peer.data[i] != 0) ? 1 : 0;
        }
        // A share of 1e-4 of 12,000,000 pixels allows 1200 of them to differ.
        record("canny_u8", true, double(differing) / double(all), 1e-4,
               "share of pixels marked differently");
    }
    {
        // A copy, because the transform overwrites its input and the shared grid must stay intact
        // for the timed cases.
        std::vector<float> ours = featureGrid();
        const bool ok = distanceTransform(ours.data(), kWidth * sizeof(float), kWidth, kHeight);
        cv::Mat mask(kHeight, kWidth, CV_8U), peer;
        for (size_t i = 0; i < all; ++i) {
            mask.data[i] = featureGrid()[i] == 0.0f ? 0 : 1;
        }
        cv::distanceTransform(mask, peer, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        // On failure the difference is NaN and the loop below does not run, since ok is part of
        // its condition.
        double d = ok ? 0 : std::nan("");
        for (size_t i = 0; ok && i < all; ++i) {
            // Our value is squared and OpenCV's is not: 25 on our side is compared as 5. The root
            // is taken in double so that it adds next to no error of its own.
            d = std::max(d, std::fabs(std::sqrt(double(ours[i])) - peer.ptr<float>()[i]));
        }
        record("distance_l2", true, d, 1e-3, "pixels");
    }
}

#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
#ifdef ORB_BENCH_WITH_OPENCV
    // Also builds the photos and the feature grid as a side effect, before the first benchmark
    // starts.
    checkAgreement();
#endif
    // Registration order: the single-threaded cases come first, then the multi-threaded ones.
    for (bool multi : {false, true}) {
        registerOurs(multi);
#ifdef ORB_BENCH_WITH_OPENCV
        registerOpenCv(multi);
#endif
    }
    // Passed to the run and then read by printComparisons, so it has to live past both.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    // CV_VERSION is fixed at compile time by the OpenCV headers.
    std::printf("\nours / OpenCV %s (time per call):\n", CV_VERSION);
    bench::printComparisons(reporter, "opencv/");
#else
    std::printf("\nOpenCV not available: no ratios\n");
#endif
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
