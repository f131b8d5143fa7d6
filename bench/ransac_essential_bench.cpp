// ransacEssential on 2,000 synthetic bearing-vector matches with 30 % outliers and half a pixel of
// noise (focal length 1000), threshold 2 pixels: time per call, inlier recall and precision.
// When built with ORB_BENCH_OPENCV defined and OpenCV's headers present (link opencv_core and
// opencv_calib3d), OpenCV's findEssentialMat (RANSAC, same threshold and confidence) runs on the
// same matches as normalized points, and the time ratio ours / OpenCV is printed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numeric/ransac_essential.h"
#include "numeric/rotation.h"

// Before fair_comparison.h, whose setThreads gives OpenCV its count only when OpenCV is seen.
#include "opencv_peer.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kMatches = 2000;
constexpr double kOutlierFraction = 0.3;
constexpr double kFocal = 1000.0;
constexpr double kNoisePixels = 0.5;
constexpr double kThresholdPixels = 2.0;
constexpr double kConfidence = 0.99;

struct Matches {
    std::vector<vector3<double>> first, second;
    std::vector<char> inlier;
};

const Matches& matches() {
    static const Matches m = [] {
        Matches s;
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::normal_distribution<double> noise(0.0, kNoisePixels / kFocal);
        Matrix3x3 R;
        rodriguesToMatrix(vector3<double>(0.05, -0.12, 0.03), R);
        const vector3<double> C(1.0, 0.1, 0.05);
        const vector3<double> t = -(R * C);
        while (static_cast<int>(s.first.size()) < kMatches) {
            const vector3<double> X(2 * u(rng), 2 * u(rng), 6 + 3 * u(rng));
            const vector3<double> Y = R * X + t;
            if (Y.z < 1) {
                continue;
            }
            const bool outlier = s.first.size() < kMatches * kOutlierFraction;
            const vector3<double> a(X.x / X.z + noise(rng), X.y / X.z + noise(rng), 1.0);
            vector3<double> b(Y.x / Y.z + noise(rng), Y.y / Y.z + noise(rng), 1.0);
            if (outlier) {
                b = vector3<double>(0.4 * u(rng), 0.4 * u(rng), 1.0);
            }
            s.first.push_back(a / a.norm());
            s.second.push_back(b / b.norm());
            s.inlier.push_back(outlier ? 0 : 1);
        }
        return s;
    }();
    return m;
}

// Recall and precision of one mask against the known inliers, summed over the calls.
struct Quality {
    double recall = 0, precision = 0;
    int calls = 0;

    void add(const unsigned char* mask) {
        const Matches& m = matches();
        double truePositives = 0, marked = 0, inliers = 0;
        for (int i = 0; i < kMatches; ++i) {
            marked += mask[i] ? 1 : 0;
            inliers += m.inlier[i];
            truePositives += (mask[i] && m.inlier[i]) ? 1 : 0;
        }
        recall += truePositives / inliers;
        precision += marked > 0 ? truePositives / marked : 0.0;
        ++calls;
    }

    void report(benchmark::State& state) const {
        state.counters["recall"] = calls ? recall / calls : 0.0;
        state.counters["precision"] = calls ? precision / calls : 0.0;
    }
};

void BM_RansacEssential(benchmark::State& state) {
    const Matches& m = matches();
    std::vector<unsigned char> mask(kMatches);
    // One generator seeded once, as OpenCV's RNG is: each call draws other samples, so the mean
    // recall and precision average many draws on both sides (a generator seeded anew in every
    // call would repeat one draw).
    SampleGenerator rng(1);
    const double threshold = kThresholdPixels / kFocal;
    Quality quality;
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        Matrix3x3 E;
        benchmark::DoNotOptimize(ransacEssential(E, m.first.data(), m.second.data(), kMatches,
                                                 mask.data(), threshold, threshold, kConfidence,
                                                 rng));
    }
    for (auto _ : state) {
        Matrix3x3 E;
        benchmark::DoNotOptimize(ransacEssential(E, m.first.data(), m.second.data(), kMatches,
                                                 mask.data(), threshold, threshold, kConfidence,
                                                 rng));
        state.PauseTiming();
        quality.add(mask.data());
        state.ResumeTiming();
    }
    quality.report(state);
}
BENCHMARK(BM_RansacEssential)->Unit(benchmark::kMicrosecond);

#ifdef ORB_BENCH_WITH_OPENCV
void BM_OpenCVFindEssentialMat(benchmark::State& state) {
    const Matches& m = matches();
    std::vector<cv::Point2d> a, b;
    for (int i = 0; i < kMatches; ++i) {
        a.emplace_back(m.first[i].x / m.first[i].z, m.first[i].y / m.first[i].z);
        b.emplace_back(m.second[i].x / m.second[i].z, m.second[i].y / m.second[i].z);
    }
    cv::setRNGSeed(1);
    cv::Mat mask;
    Quality quality;
    std::vector<unsigned char> m8(kMatches);
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        benchmark::DoNotOptimize(cv::findEssentialMat(a, b, 1.0, cv::Point2d(0, 0), cv::RANSAC,
                                                      kConfidence, kThresholdPixels / kFocal, mask)
                                     .data);
    }
    for (auto _ : state) {
        cv::Mat E = cv::findEssentialMat(a, b, 1.0, cv::Point2d(0, 0), cv::RANSAC, kConfidence,
                                         kThresholdPixels / kFocal, mask);
        benchmark::DoNotOptimize(E.data);
        state.PauseTiming();
        for (int i = 0; i < kMatches; ++i) {
            m8[i] = mask.at<unsigned char>(i);
        }
        quality.add(m8.data());
        state.ResumeTiming();
    }
    quality.report(state);
}
BENCHMARK(BM_OpenCVFindEssentialMat)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    bench::setThreads(1);  // both estimators on one thread
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    const auto ours = t.find("BM_RansacEssential"), peer = t.find("BM_OpenCVFindEssentialMat");
    if (ours != t.end() && peer != t.end()) {
        // Random sampling gives different inlier sets; they agree when the mean recall and
        // precision against the known inliers are within 0.02 of each other.
        const auto& qo = reporter.counters.at(ours->first);
        const auto& qp = reporter.counters.at(peer->first);
        bench::recordAgreement("essential matrix",
                               std::max(std::fabs(qo.at("recall") - qp.at("recall")),
                                        std::fabs(qo.at("precision") - qp.at("precision"))),
                               0.02, "in mean recall or precision");
        std::printf("\nransacEssential / findEssentialMat, us per call:\n");
        bench::printComparison(reporter, "essential matrix", ours->first, peer->first);
    } else {
        std::printf("\nOpenCV comparison not built (define ORB_BENCH_OPENCV and link OpenCV)\n");
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
