// Coded target detection on a large synthetic photo (6000 x 4000 pixels, 24 MP) of 12-bit coded
// targets with blur and noise: our whole detector, and its blob stage (local-mean threshold over
// 75 x 75 pixels, 4-connected regions and their moments) beside OpenCV doing the same stage
// (cv::adaptiveThreshold with ADAPTIVE_THRESH_MEAN_C, cv::connectedComponentsWithStats and the
// centroids). Both run on one thread. Before timing, the centroids of the target discs of the two
// blob stages are compared.
//
// The ratio ours / OpenCV of the blob stage is printed at the end (below 1 means we are faster).

#include "opencv_peer.h"
// opencv_peer.h first: fair_comparison.h gives OpenCV the thread count only then.
#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tasks/marker_coded.h"
#include "tasks/marker_regions.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;
constexpr double kRadius = 12;

const std::vector<int>& codes() {
    static const std::vector<int> c = codedTargetCodes(12, false, false);
    return c;
}

const typed_image<unsigned char>& photo() {
    static const typed_image<unsigned char> image = [] {
        marker_scenes::PhotoStyle style;
        style.width = kWidth;
        style.height = kHeight;
        style.blurSigma = 0.8;
        style.noiseSigma = 4;
        style.supersample = 2;
        std::vector<marker_scenes::PlaneTarget> targets;
        const double step = 40 * kRadius;
        int k = 0;
        for (double y = step / 2; y + step / 2 <= kHeight; y += step) {
            for (double x = step / 2; x + step / 2 <= kWidth; x += step) {
                marker_scenes::PlaneTarget t;
                t.kind = marker_scenes::TargetKind::coded;
                t.bits = 12;
                t.radius = kRadius;
                // Distinct numbers (11 is prime to the 161 codes).
                t.code =
                    static_cast<uint32_t>(codes()[static_cast<size_t>(k * 11) % codes().size()]);
                t.centre = {x + 0.3, y + 0.6};
                t.angle = 0.3 * k;
                targets.push_back(t);
                ++k;
            }
        }
        return marker_scenes::drawTargets(targets, style);
    }();
    return image;
}

// Centres of the dark regions that pass the disc tests, in pixel index coordinates.
std::vector<vector2<double>> ourDiscs() {
    std::vector<vector2<double>> out;
    for (const MarkerRegion& r : findDarkBlobs(photo(), kCodedBlobWindow, false)) {
        if (r.keep) {
            out.push_back({r.meanX, r.meanY});
        }
    }
    return out;
}

void registerOurs() {
    benchmark::RegisterBenchmark(
        "ours/blob_stage",
        [](benchmark::State& s) {
            bench::setThreads(1);
            bench::timeCalls(s, [] {
                benchmark::DoNotOptimize(findDarkBlobs(photo(), kCodedBlobWindow, false));
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "ours/coded_targets",
        [](benchmark::State& s) {
            bench::setThreads(1);
            CodedTargetSettings settings;
            bench::timeCalls(s, [&] {
                benchmark::DoNotOptimize(detectCodedTargets(photo(), codes(), settings));
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

#ifdef ORB_BENCH_WITH_OPENCV

// OpenCV's blob stage: the dark pixels of the local-mean threshold, their 4-connected components
// with statistics and centroids.
int openCvBlobStage(const cv::Mat& grey, cv::Mat& binary, cv::Mat& labels, cv::Mat& stats,
                    cv::Mat& centroids) {
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          kCodedBlobWindow, kBlobDarkOffset);
    return cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
}

cv::Mat photoMat() {
    return cv::Mat(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8U, photo().data,
                   photo().stride);
}

void registerOpenCv() {
    benchmark::RegisterBenchmark(
        "opencv/blob_stage",
        [](benchmark::State& s) {
            bench::setThreads(1);
            const cv::Mat grey = photoMat();
            cv::Mat binary, labels, stats, centroids;
            bench::timeCalls(s, [&] {
                benchmark::DoNotOptimize(openCvBlobStage(grey, binary, labels, stats, centroids));
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Both thresholds mark a pixel dark when it lies at least 10 levels below the rounded mean of its
// window.
void checkAgreement() {
    bench::setThreads(1);
    const std::vector<vector2<double>> ours = ourDiscs();
    cv::Mat binary, labels, stats, centroids;
    const int n = openCvBlobStage(photoMat(), binary, labels, stats, centroids);
    double worst = ours.empty() ? std::nan("") : 0;
    for (const vector2<double>& d : ours) {
        double nearest = 1e9;
        for (int i = 1; i < n; ++i) {
            nearest = std::min(nearest, std::hypot(centroids.at<double>(i, 0) - d.x,
                                                   centroids.at<double>(i, 1) - d.y));
        }
        worst = std::max(worst, nearest);
    }
    std::printf("%zu target discs\n", ours.size());
    bench::recordAgreement("blob_stage", worst, 1e-9, "pixels between disc centroids");
}

#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    CodedTargetSettings settings;
    std::printf("%zu coded targets read in the photo\n",
                detectCodedTargets(photo(), codes(), settings).size());
#ifdef ORB_BENCH_WITH_OPENCV
    checkAgreement();
#endif
    registerOurs();
#ifdef ORB_BENCH_WITH_OPENCV
    registerOpenCv();
#endif
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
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
