// Resampling a 3000 x 2000 three-channel 8-bit photo through a camera model, ours beside
// OpenCV 4 doing the same work, on one thread ("ST") and on all cores ("MT"), under the shared
// rules of fair_comparison.h (same allocator, warm-up, reused objects, same threads, results
// checked against each other before a ratio is printed):
// - Undistort: undistortImageU8 with the identity map and a frame calibration (k1, k2, p1, p2),
//   against cv::initUndistortRectifyMap + cv::remap (INTER_LINEAR) with the same lens, both
//   working out their positions in every call (OpenCV's maps and result reused between calls);
// - UndistortReused: the positions made once per calibration (UndistortionMap) and every call
//   only sampling, against cv::remap with maps made once (the fixed-point CV_16SC2 form OpenCV
//   recommends for repeated remapping), as when one camera undistorts many photos;
// - Rotate: warpImageU8 between two pinhole views turned by a few degrees, against
//   cv::warpPerspective (INTER_LINEAR) with the homography K R K^-1.
// Ours works in double precision through the full camera model, where OpenCV remaps with
// 1/32-pixel fixed-point weights, so results agree to a few levels except at the image border
// (OpenCV blends with the constant border, ours keeps edge pixels): the check allows 0.5 % of
// samples more than 3 levels apart. Figures: bench/README.md.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/processing/undistort.h"
#include "image/processing/warp.h"

#include "opencv_peer.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr size_t kWidth = 3000;
constexpr size_t kHeight = 2000;
constexpr int kChannels = 3;
constexpr double kTurn = 0.05;  // radians about the vertical axis for the rotation warp

const typed_image<unsigned char>& sharedPhoto() {
    static const typed_image<unsigned char> image = [] {
        typed_image<unsigned char> p(kWidth, kHeight, kChannels);
        for (size_t y = 0; y < kHeight; ++y) {
            for (size_t x = 0; x < kWidth * kChannels; ++x) {
                p.row(y)[x] =
                    static_cast<unsigned char>((x / 7 + y / 5 + ((x * 31 + y) & 15)) & 255);
            }
        }
        return p;
    }();
    return image;
}

Calibration lens(Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = kWidth;
    c.height = kHeight;
    c.f = 2600;
    c.cx = 12;
    c.cy = -7;
    if (type == Calibration::frame) {
        c.k1 = -0.08;
        c.k2 = 0.02;
        c.p1 = 3e-4;
        c.p2 = -2e-4;
    }
    return c;
}

Matrix4x4 turned(double angle) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = m(2, 2) = std::cos(angle);
    m(0, 2) = std::sin(angle);
    m(2, 0) = -std::sin(angle);
    return m;
}

const Calibration& frameLens() {
    static const Calibration c = lens(Calibration::frame);
    return c;
}

const Calibration& idealLens() {
    static const Calibration c = lens(Calibration::ideal);
    return c;
}

// Our call for one operation; `map` holds the positions made beforehand for UndistortReused.
typed_image<unsigned char> runOurs(const std::string& op, const UndistortionMap* map) {
    if (op == "Undistort") {
        return undistortImageU8(sharedPhoto(), Matrix3x3::identity(), frameLens(), kWidth, kHeight);
    }
    if (op == "UndistortReused") {
        return undistortImageU8(sharedPhoto(), *map);
    }
    return warpImageU8(sharedPhoto(), Matrix4x4::identity(), turned(kTurn), idealLens(),
                       idealLens());
}

#ifdef ORB_BENCH_WITH_OPENCV
// OpenCV puts pixel centres on integers; ours on half-integers. Its p1 is our p2 and vice versa.
cv::Mat cameraMatrixCv(const Calibration& c) {
    return (cv::Mat_<double>(3, 3) << c.f + c.b1, c.b2, kWidth / 2.0 + c.cx - 0.5, 0, c.f,
            kHeight / 2.0 + c.cy - 0.5, 0, 0, 1);
}

cv::Mat distortionCv(const Calibration& c) {
    return (cv::Mat_<double>(1, 4) << c.k1, c.k2, c.p2, c.p1);
}

cv::Mat photoCv() {
    const auto& p = sharedPhoto();
    return cv::Mat(int(kHeight), int(kWidth), CV_8UC3, static_cast<void*>(p.data), p.stride);
}

// The peer's work for one operation, with every object it can reuse kept between calls.
struct OpenCvCase {
    explicit OpenCvCase(const std::string& operation) : op(operation), in(photoCv()) {
        k = cameraMatrixCv(frameLens());
        d = distortionCv(frameLens());
        if (op == "UndistortReused") {
            cv::initUndistortRectifyMap(k, d, cv::Mat(), k, in.size(), CV_16SC2, mapA, mapB);
        }
        const cv::Mat r = (cv::Mat_<double>(3, 3) << std::cos(kTurn), 0, std::sin(kTurn), 0, 1, 0,
                           -std::sin(kTurn), 0, std::cos(kTurn));
        const cv::Mat ki = cameraMatrixCv(idealLens());
        h = ki * r * ki.inv();  // destination to source, applied as the inverse map
    }
    void run() {
        if (op == "Undistort") {
            cv::initUndistortRectifyMap(k, d, cv::Mat(), k, in.size(), CV_32FC1, mapA, mapB);
            cv::remap(in, out, mapA, mapB, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        } else if (op == "UndistortReused") {
            cv::remap(in, out, mapA, mapB, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        } else {
            cv::warpPerspective(in, out, h, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        }
    }
    std::string op;
    cv::Mat in, k, d, h, mapA, mapB, out;
};

// Share of samples more than 3 levels apart between ours and OpenCV's result.
double shareApart(const typed_image<unsigned char>& ours, const cv::Mat& peer) {
    if (peer.rows != int(ours.height) || peer.cols != int(ours.width) || peer.type() != CV_8UC3) {
        return std::nan("");
    }
    size_t apart = 0;
    for (size_t y = 0; y < ours.height; ++y) {
        const unsigned char* a = ours.row(y);
        const unsigned char* b = peer.ptr<unsigned char>(int(y));
        for (size_t x = 0; x < ours.width * kChannels; ++x) {
            apart += std::abs(int(a[x]) - int(b[x])) > 3 ? 1 : 0;
        }
    }
    return double(apart) / double(ours.width * ours.height * kChannels);
}
#endif

const char* const kOperations[] = {"Undistort", "UndistortReused", "Rotate"};

void registerAll() {
    const int cores = omp_get_num_procs();
    for (const char* op : kOperations) {
        for (bool multi : {false, true}) {
            const int threads = multi ? cores : 1;
            const std::string suffix = std::string(op) + (multi ? "/MT" : "/ST");
            benchmark::RegisterBenchmark(("ours/" + suffix).c_str(),
                                         [op = std::string(op), threads](benchmark::State& s) {
                                             bench::setThreads(threads);
                                             // Made in the run, as OpenCV's maps are, so that
                                             // both sides' memory figures hold them.
                                             std::unique_ptr<UndistortionMap> map;
                                             if (op == "UndistortReused") {
                                                 map = std::make_unique<UndistortionMap>(
                                                     Matrix3x3::identity(), frameLens(), kWidth,
                                                     kHeight);
                                             }
                                             bench::timeCalls(s, [&] {
                                                 auto out = runOurs(op, map.get());
                                                 benchmark::DoNotOptimize(out.data);
                                             });
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#ifdef ORB_BENCH_WITH_OPENCV
            benchmark::RegisterBenchmark(("opencv/" + suffix).c_str(),
                                         [op = std::string(op), threads](benchmark::State& s) {
                                             bench::setThreads(threads);
                                             OpenCvCase peer(op);
                                             bench::timeCalls(s, [&] {
                                                 peer.run();
                                                 benchmark::DoNotOptimize(peer.out.data);
                                             });
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#endif
        }
    }
}

void checkAgreement() {
#ifdef ORB_BENCH_WITH_OPENCV
    for (const char* op : kOperations) {
        OpenCvCase peer(op);
        peer.run();
        const UndistortionMap map(Matrix3x3::identity(), frameLens(), kWidth, kHeight);
        const double share = shareApart(runOurs(op, &map), peer.out);
        for (const char* m : {"/ST", "/MT"}) {
            // Along the edge of the photo's footprint in the result (some 10,000 pixels here)
            // OpenCV blends with the constant border where ours keeps the edge pixel.
            bench::recordAgreement(std::string(op) + m, share, 5e-3,
                                   "share of samples more than 3 levels apart");
        }
    }
#endif
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    sharedPhoto();  // made once here, so that no timed run pays for it
    checkAgreement();
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    std::printf("\nours / OpenCV %s (ms per call):\n", CV_VERSION);
    bench::printComparisons(reporter, "opencv/");
#else
    std::printf("\nOpenCV not available: no ratios\n");
#endif
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
