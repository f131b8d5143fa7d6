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
#include "ratio_reporter.h"

#include "opencv_peer.h"

namespace orb {

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like gray picture: shading, blocks with edges and fine texture, as bytes.
const std::vector<unsigned char>& photoBytes() {
    static const std::vector<unsigned char> photo = [] {
        std::vector<unsigned char> p(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const unsigned hash = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u);
                const unsigned block = ((x / 97) + (y / 61)) % 3 * 60;
                p[size_t(y) * kWidth + size_t(x)] =
                    static_cast<unsigned char>((x / 40 + y / 30 + block + (hash >> 27)) & 255);
            }
        }
        return p;
    }();
    return photo;
}

const std::vector<float>& photoFloats() {
    static const std::vector<float> photo = [] {
        const auto& b = photoBytes();
        std::vector<float> f(b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            f[i] = b[i] / 255.0f;
        }
        return f;
    }();
    return photo;
}

// Feature grid of the distance transforms: 0 at about one cell in 500, far elsewhere.
const std::vector<float>& featureGrid() {
    static const std::vector<float> grid = [] {
        std::vector<float> g(size_t(kWidth) * kHeight, 1000000.0f);
        for (size_t i = 0; i < g.size(); ++i) {
            if (((i * 2654435761u) >> 7) % 500 == 0) {
                g[i] = 0.0f;
            }
        }
        return g;
    }();
    return grid;
}

void setThreads(bool multi) {
    const int n = multi ? omp_get_num_procs() : 1;
    omp_set_num_threads(n);
#ifdef ORB_BENCH_WITH_OPENCV
    cv::setNumThreads(n);
#endif
}

const char* mode(bool multi) {
    return multi ? "MT" : "ST";
}

void registerOurs(bool multi) {
    const std::string m = mode(multi);
    benchmark::RegisterBenchmark(("ours/separable_gauss9/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     const gaussian_kernel g(9, 2.0f);
                                     std::vector<float> out(photoFloats().size());
                                     const int vector = cpuFeatures() & kCpuSse;
                                     for (auto _ : s) {
                                         separableFilter(photoFloats().data(), kWidth, out.data(),
                                                         kWidth, kWidth, kHeight, 1, g.taps(),
                                                         g.size(), g.taps(), g.size(), vector);
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ours/bilateral_float/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     std::vector<float> out(size_t(kWidth / 2) * (kHeight / 2));
                                     for (auto _ : s) {
                                         bilateralFilter(photoFloats().data(), kWidth, out.data(),
                                                         kWidth / 2, kWidth / 2, kHeight / 2, 0.1f,
                                                         2.0f, 1, 0);
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!multi) {
        // The 8-bit filter runs on the calling thread by design.
        benchmark::RegisterBenchmark(
            "ours/bilateral_u8/ST",
            [](benchmark::State& s) {
                setThreads(false);
                std::vector<unsigned char> out(size_t(kWidth / 2) * (kHeight / 2));
                for (auto _ : s) {
                    bilateralFilterU8(photoBytes().data(), kWidth, out.data(), kWidth / 2,
                                      kWidth / 2, kHeight / 2, 25.0f, 2.0f, 1, 0);
                    benchmark::DoNotOptimize(out.data());
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ours/box_sum_5x5/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         std::vector<float> out(photoFloats().size());
                                         for (auto _ : s) {
                                             boxSumFloat(photoFloats().data(), kWidth, out.data(),
                                                         kWidth, kWidth, kHeight, 1, 5, 5);
                                             benchmark::DoNotOptimize(out.data());
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ours/min_25x25/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         std::vector<float> out(photoFloats().size());
                                         for (auto _ : s) {
                                             minFilterFloat(photoFloats().data(), kWidth,
                                                            out.data(), kWidth, kWidth, kHeight, 1,
                                                            25, 25);
                                             benchmark::DoNotOptimize(out.data());
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("ours/canny_u8/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     std::vector<unsigned char> out(photoBytes().size());
                                     for (auto _ : s) {
                                         cannyEdgesU8(photoBytes().data(), kWidth, out.data(),
                                                      kWidth, kWidth, kHeight, 50, 150);
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ours/distance_l2/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     std::vector<float> grid;
                                     for (auto _ : s) {
                                         s.PauseTiming();
                                         grid = featureGrid();
                                         s.ResumeTiming();
                                         distanceTransform(grid.data(), kWidth * sizeof(float),
                                                           kWidth, kHeight);
                                         benchmark::DoNotOptimize(grid.data());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

#ifdef ORB_BENCH_WITH_OPENCV
void registerOpenCv(bool multi) {
    const std::string m = mode(multi);
    static const cv::Mat floats(kHeight, kWidth, CV_32F, const_cast<float*>(photoFloats().data()));
    static const cv::Mat bytes(kHeight, kWidth, CV_8U,
                               const_cast<unsigned char*>(photoBytes().data()));
    benchmark::RegisterBenchmark(
        ("opencv/separable_gauss9/" + m).c_str(),
        [multi](benchmark::State& s) {
            setThreads(multi);
            const gaussian_kernel g(9, 2.0f);
            const cv::Mat k(1, g.size(), CV_32F, const_cast<float*>(g.taps()));
            cv::Mat out;
            for (auto _ : s) {
                cv::sepFilter2D(floats, out, CV_32F, k, k, cv::Point(-1, -1), 0.0,
                                cv::BORDER_REPLICATE);
                benchmark::DoNotOptimize(out.data);
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("opencv/bilateral_float/" + m).c_str(),
        [multi](benchmark::State& s) {
            setThreads(multi);
            const cv::Mat quarter = floats(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
            cv::Mat out;
            for (auto _ : s) {
                cv::bilateralFilter(quarter, out, 7, 0.1, 2.0, cv::BORDER_REPLICATE);
                benchmark::DoNotOptimize(out.data);
            }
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
                for (auto _ : s) {
                    cv::bilateralFilter(quarter, out, 7, 25.0, 2.0, cv::BORDER_REPLICATE);
                    benchmark::DoNotOptimize(out.data);
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("opencv/box_sum_5x5/ST",
                                     [](benchmark::State& s) {
                                         setThreads(false);
                                         cv::Mat out;
                                         for (auto _ : s) {
                                             cv::boxFilter(floats, out, -1, cv::Size(5, 5),
                                                           cv::Point(-1, -1), false,
                                                           cv::BORDER_REPLICATE);
                                             benchmark::DoNotOptimize(out.data);
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            "opencv/min_25x25/ST",
            [](benchmark::State& s) {
                setThreads(false);
                const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25));
                cv::Mat out;
                for (auto _ : s) {
                    cv::erode(floats, out, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                    benchmark::DoNotOptimize(out.data);
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("opencv/canny_u8/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     cv::Mat out;
                                     for (auto _ : s) {
                                         cv::Canny(bytes, out, 50, 150, 3, false);
                                         benchmark::DoNotOptimize(out.data);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("opencv/distance_l2/" + m).c_str(),
                                 [multi](benchmark::State& s) {
                                     setThreads(multi);
                                     cv::Mat mask(kHeight, kWidth, CV_8U);
                                     const auto& grid = featureGrid();
                                     for (size_t i = 0; i < grid.size(); ++i) {
                                         mask.data[i] = grid[i] == 0.0f ? 0 : 1;
                                     }
                                     cv::Mat out;
                                     for (auto _ : s) {
                                         cv::distanceTransform(mask, out, cv::DIST_L2,
                                                               cv::DIST_MASK_PRECISE, CV_32F);
                                         benchmark::DoNotOptimize(out.data);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The separable filter allocates its full intermediate image per call (48 MB here); on this
    // kind of VM first-touch page faults of a fresh block would dominate, so freed blocks are
    // kept for reuse, as in a long-running process (ORB_BENCH_COLD_ALLOCATOR=1 turns that off).
    if (std::getenv("ORB_BENCH_COLD_ALLOCATOR") == nullptr) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    for (bool multi : {false, true}) {
        registerOurs(multi);
#ifdef ORB_BENCH_WITH_OPENCV
        registerOpenCv(multi);
#endif
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    std::printf("\nours / OpenCV %s (time per call):\n", CV_VERSION);
    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("ours/", 0) == 0) {
            const std::string peer = "opencv/" + name.substr(5);
            reporter.printRatio(name.substr(5).c_str(), name, peer);
        }
    }
#else
    std::printf("\nOpenCV not available: no ratios\n");
#endif
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
