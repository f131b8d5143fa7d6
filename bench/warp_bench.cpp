// Resampling a 3000 x 2000 three-channel 8-bit photo through a camera model, ours beside
// OpenCV 4 doing the same work on all cores:
// - Undistort: undistortImageU8 with the identity map and a frame calibration (k1, k2, p1, p2),
//   against cv::initUndistortRectifyMap + cv::remap (INTER_LINEAR) with the same lens, the map
//   rebuilt in every call since ours computes its positions per call;
// - Rotate: warpImageU8 between two pinhole views turned by a few degrees, against
//   cv::warpPerspective (INTER_LINEAR) with the homography K R K^-1.
// The ratio ours / OpenCV of each pair is printed at the end (below 1 means we are faster).
// Ours works in double precision through the full camera model per pixel, where OpenCV remaps
// with a single-precision map and fixed-point weights, and warpPerspective needs no camera model
// at all. OpenCV gets as many threads as OpenMP (OMP_NUM_THREADS=1 compares single-threaded).
// Figures: bench/README.md.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/processing/undistort.h"
#include "image/processing/warp.h"

#include "opencv_peer.h"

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

void oursUndistort(benchmark::State& state) {
    const Calibration c = lens(Calibration::frame);
    for (auto _ : state) {
        auto out = undistortImageU8(sharedPhoto(), Matrix3x3::identity(), c, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data);
    }
}

void oursRotate(benchmark::State& state) {
    const Calibration c = lens(Calibration::ideal);
    const Matrix4x4 t0 = Matrix4x4::identity(), t1 = turned(kTurn);
    for (auto _ : state) {
        auto out = warpImageU8(sharedPhoto(), t0, t1, c, c);
        benchmark::DoNotOptimize(out.data);
    }
}

#ifdef ORB_BENCH_WITH_OPENCV
// OpenCV puts pixel centres on integers; ours on half-integers. Its p1 is our p2 and vice versa.
cv::Mat cameraMatrixCv(const Calibration& c) {
    return (cv::Mat_<double>(3, 3) << c.f + c.b1, c.b2, kWidth / 2.0 + c.cx - 0.5, 0, c.f,
            kHeight / 2.0 + c.cy - 0.5, 0, 0, 1);
}

cv::Mat photoCv() {
    const auto& p = sharedPhoto();
    return cv::Mat(int(kHeight), int(kWidth), CV_8UC3, static_cast<void*>(p.data), p.stride);
}

void opencvUndistort(benchmark::State& state) {
    const Calibration c = lens(Calibration::frame);
    const cv::Mat k = cameraMatrixCv(c);
    const cv::Mat d = (cv::Mat_<double>(1, 4) << c.k1, c.k2, c.p2, c.p1);
    const cv::Mat in = photoCv();
    cv::setNumThreads(omp_get_max_threads());
    for (auto _ : state) {
        cv::Mat mapX, mapY, out;
        cv::initUndistortRectifyMap(k, d, cv::Mat(), k, in.size(), CV_32FC1, mapX, mapY);
        cv::remap(in, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
}

void opencvRotate(benchmark::State& state) {
    const Calibration c = lens(Calibration::ideal);
    const cv::Mat k = cameraMatrixCv(c);
    const cv::Mat r = (cv::Mat_<double>(3, 3) << std::cos(kTurn), 0, std::sin(kTurn), 0, 1, 0,
                       -std::sin(kTurn), 0, std::cos(kTurn));
    // Destination to source: K R K^-1, applied as the inverse map.
    const cv::Mat h = k * r * k.inv();
    const cv::Mat in = photoCv();
    cv::setNumThreads(omp_get_max_threads());
    for (auto _ : state) {
        cv::Mat out;
        cv::warpPerspective(in, out, h, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

// Collects the mean real time per benchmark name to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // "Ours/Undistort/real_time" is kept as "Ours/Undistort".
            const std::string name = run.benchmark_name();
            times_[name.substr(0, name.find("/", name.find('/') + 1))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* op : {"Undistort", "Rotate"}) {
            const std::string mine = std::string("Ours/") + op;
            const std::string peer = std::string("OpenCV/") + op;
            if (times_.count(mine) && times_.count(peer)) {
                std::printf("%s: ours / OpenCV = %.2f\n", op, times_[mine] / times_[peer]);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
    auto setup = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    setup(benchmark::RegisterBenchmark("Ours/Undistort", oursUndistort));
    setup(benchmark::RegisterBenchmark("Ours/Rotate", oursRotate));
#ifdef ORB_BENCH_WITH_OPENCV
    setup(benchmark::RegisterBenchmark("OpenCV/Undistort", opencvUndistort));
    setup(benchmark::RegisterBenchmark("OpenCV/Rotate", opencvRotate));
#endif
    benchmark::Initialize(&argc, argv);
    sharedPhoto();  // made once here, so that no timed run pays for it
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
