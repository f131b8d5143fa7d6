// Keypoint detection and descriptor search on a 24-megapixel photo (leuvenA of the opencv-doc
// sample data enlarged to 6000 x 4000, or a synthetic texture when it is missing), ours beside
// OpenCV 4 under the shared rules of fair_comparison.h, both sides on the same thread count:
// - Detect: KeypointDetector (blob detector on the image enlarged 2x, threshold 0, at most 40000
//   keypoints, 128-byte descriptors) against cv::SIFT::detectAndCompute (which enlarges 2x too)
//   with nfeatures 40000 and contrast threshold 0. Agreement: the two keypoint counts within a
//   factor of 2 of each other (the detectors differ by design; the tests check ours).
// - TwoNearest (one thread): the two nearest of 40000 query descriptors among 40000 reference
//   descriptors (ours from the photo and from a warped copy), 8 randomized kd-trees and 64
//   checks on both sides: RandomizedForestIndex against cv::flann::Index (KDTreeIndexParams(8),
//   SearchParams(64)), index build and search timed together. Agreement: our recall of the true
//   nearest (brute force on 500 queries) at most 0.02 below OpenCV's. OpenCV's FLANN builds and
//   searches on one thread whatever cv::setNumThreads says, so both sides run this case on one
//   thread (Detect stays on all cores).
// - Detect4: Detect with 4 threads on both sides; on a machine shared with other work the
//   all-core figure mostly measures contention.
// - MatchPairs (ours only, 8 threads or ORB_FB_MATCH_THREADS): pair matching as the match-photos
// task runs it (8 trees,
//   64 checks, both directions, combined) over all 6 pairs of 4 views: the photo and copies
//   turned by 0.2, 0.1 and -0.15 radians, 40000 keypoints each. Printed with the processor time
//   of the whole process beside the wall time, the cores that kept busy (processor / wall),
//   which should come near the thread count, and the cores wanted (processor time plus the
//   threads' waits for a core, from /proc/self/task/*/schedstat, over wall): on a machine busy
//   with other work the first falls short by the waits, the second does not.
// - MatchSubsets (as MatchPairs): the same over the detector's subsets of the 4 views (at most
//   2048 keypoints each, as pair selection matches them), each standing for 4 images: 16 images,
//   all 120 pairs, so every reference image has 15 partners of small searches.
// features_bench.deps names OpenCV's features2d and flann targets, so the program is built only
// where OpenCV is installed.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment/features/descriptor_index.h"
#include "alignment/features/keypoint_detector.h"
#include "alignment/features/pair_matching.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

#include "opencv_peer.h"

#ifdef ORB_BENCH_WITH_OPENCV
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#endif

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;
constexpr int kLimit = 40000;
constexpr int kTrees = 8;
constexpr int kChecks = 64;
constexpr size_t kRecallQueries = 500;
// Threads of both sides in TwoNearest: OpenCV's FLANN index builds and searches on one.
constexpr int kSearchThreads = 1;

std::string samplePhoto() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg";
}

// Bilinear resampling of `source` onto kWidth x kHeight under a rotation by `turn` radians about
// the centre (0 for a plain enlargement).
typed_image<float> resampled(const typed_image<float>& source, double turn) {
    typed_image<float> out(kWidth, kHeight, 1);
    const double sx = static_cast<double>(source.width) / kWidth;
    const double sy = static_cast<double>(source.height) / kHeight;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
#pragma omp parallel for
    for (long long y = 0; y < static_cast<long long>(kHeight); ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            const double dx = x + 0.5 - kWidth / 2.0;
            const double dy = y + 0.5 - kHeight / 2.0;
            const double u = (c * dx - s * dy + kWidth / 2.0) * sx - 0.5;
            const double v = (s * dx + c * dy + kHeight / 2.0) * sy - 0.5;
            float value = 0.0f;
            if (u >= 0 && v >= 0 && u < source.width - 1.0 && v < source.height - 1.0) {
                const auto x0 = static_cast<size_t>(u);
                const auto y0 = static_cast<size_t>(v);
                const double fx = u - x0;
                const double fy = v - y0;
                const float* r0 = source.data + y0 * source.stride;
                const float* r1 = r0 + source.stride;
                value = static_cast<float>((1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) +
                                           fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]));
            }
            out.data[static_cast<size_t>(y) * out.stride + x] = value;
        }
    }
    return out;
}

typed_image<float> sourcePhoto() {
    if (std::ifstream(samplePhoto()).good()) {
        const Image image =
            readImageFile(samplePhoto(), ImageFormat::None, ChannelLayout(ChannelLayout::kGray),
                          ImageDataType::F32, 0, TagMap());
        if (image.data != nullptr) {
            return typed_image<float>(image);
        }
    }
    std::printf("leuvenA.jpg missing (scripts/fetch-testdata): a synthetic texture instead\n");
    typed_image<float> texture(800, 600, 1);
    for (size_t y = 0; y < 600; ++y) {
        for (size_t x = 0; x < 800; ++x) {
            texture.data[y * texture.stride + x] =
                0.5f + 0.25f * std::sin(x * 0.07f + std::sin(y * 0.05f) * 3.0f) *
                           std::cos(y * 0.11f - x * 0.013f);
        }
    }
    return texture;
}

struct Shared {
    typed_image<float> photo;
    typed_image<float> turned;
    Keypoints reference;
    Keypoints queries;
    Keypoints referenceSubset;  // the detector's subsets of pair selection
    Keypoints queriesSubset;
};

const Shared& shared() {
    static const Shared data = [] {
        Shared s;
        const typed_image<float> source = sourcePhoto();
        s.photo = resampled(source, 0.0);
        s.turned = resampled(source, 0.2);
        KeypointDetectorParams params;
        params.keypointLimit = kLimit;
        KeypointDetector detector;
        detector.detect(s.photo, typed_image<unsigned char>(), s.reference, s.referenceSubset,
                        params);
        detector.detect(s.turned, typed_image<unsigned char>(), s.queries, s.queriesSubset, params);
        std::printf("descriptors: %zu reference, %zu queries\n", s.reference.keypoints.size(),
                    s.queries.keypoints.size());
        return s;
    }();
    return data;
}

// The views of MatchPairs: the two of shared() and two more turned copies; and the images of
// MatchSubsets: the four views' subsets, each standing for kSubsetCopies images.
struct MatchViews {
    std::vector<std::shared_ptr<ColorKeypoints>> images;
    std::vector<ImagePair> pairs;
    std::vector<std::shared_ptr<ColorKeypoints>> subsets;
    std::vector<ImagePair> subsetPairs;
};

constexpr int kSubsetCopies = 4;

// Every pair of `n` images.
std::vector<ImagePair> allPairs(int32_t n) {
    std::vector<ImagePair> pairs;
    for (int32_t a = 0; a < n; ++a) {
        for (int32_t b = a + 1; b < n; ++b) {
            pairs.push_back({a, b});
        }
    }
    return pairs;
}

const MatchViews& matchViews() {
    static const MatchViews views = [] {
        MatchViews v;
        KeypointDetectorParams params;
        params.keypointLimit = kLimit;
        KeypointDetector detector;
        const typed_image<float> source = sourcePhoto();
        std::vector<std::shared_ptr<ColorKeypoints>> subsets;
        for (const auto& [given, subset] :
             {std::pair{&shared().reference, &shared().referenceSubset},
              std::pair{&shared().queries, &shared().queriesSubset}}) {
            auto image = std::make_shared<ColorKeypoints>();
            static_cast<Keypoints&>(*image) = *given;
            v.images.push_back(image);
            auto small = std::make_shared<ColorKeypoints>();
            static_cast<Keypoints&>(*small) = *subset;
            subsets.push_back(small);
        }
        for (const double turn : {0.1, -0.15}) {
            auto image = std::make_shared<ColorKeypoints>();
            auto small = std::make_shared<ColorKeypoints>();
            detector.detect(resampled(source, turn), typed_image<unsigned char>(), *image, *small,
                            params);
            v.images.push_back(image);
            subsets.push_back(small);
        }
        v.pairs = allPairs(static_cast<int32_t>(v.images.size()));
        for (int copy = 0; copy < kSubsetCopies; ++copy) {
            v.subsets.insert(v.subsets.end(), subsets.begin(), subsets.end());
        }
        v.subsetPairs = allPairs(static_cast<int32_t>(v.subsets.size()));
        return v;
    }();
    return views;
}

size_t ourDetection() {
    KeypointDetectorParams params;
    params.keypointLimit = kLimit;
    params.downscale = 0;  // enlarged 2x first, as SIFT does
    Keypoints keypoints;
    Keypoints subset;
    KeypointDetector detector;
    detector.detect(shared().photo, typed_image<unsigned char>(), keypoints, subset, params);
    return keypoints.keypoints.size();
}

// Our two-nearest search: the forest index with the ratio test off, so every nearest counts.
struct OurSearch {
    KeypointSet reference;
    KeypointSet queries;
    RandomizedForestIndex index;
    std::vector<int32_t> results;

    OurSearch() {
        unpackKeypoints(shared().reference, reference);
        unpackKeypoints(shared().queries, queries);
        // One group for both sides, as OpenCV's index has no polarity groups.
        for (size_t i = 0; i < reference.count(); ++i) {
            reference.points()[i].polarity = 0;
        }
        for (size_t i = 0; i < queries.count(); ++i) {
            queries.points()[i].polarity = 0;
        }
        index.setTreeCount(kTrees);
        index.setChecks(kChecks);
        index.setRatio(1.0f);
        results.resize(queries.count());
    }
    void build() { index.build(reference); }
    void search() { index.match(queries, results.data()); }
};

size_t bruteNearest(const KeypointSet& reference, const float* query) {
    const size_t L = reference.descriptorLength();
    double best = 1e300;
    size_t bestIndex = 0;
    for (size_t i = 0; i < reference.count(); ++i) {
        double d = 0.0;
        for (size_t j = 0; j < L; ++j) {
            const double e = double(reference.descriptor(i)[j]) - query[j];
            d += e * e;
        }
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return bestIndex;
}

#ifdef ORB_BENCH_WITH_OPENCV
cv::Mat sharedGrey8() {
    cv::Mat grey(int(kHeight), int(kWidth), CV_8UC1);
    const typed_image<float>& photo = shared().photo;
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            const float v = photo.data[y * photo.stride + x] * 255.0f + 0.5f;
            grey.at<unsigned char>(int(y), int(x)) =
                static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return grey;
}

size_t peerDetection(const cv::Mat& grey) {
    // No contrast threshold, as ours runs with threshold 0; both keep their kLimit strongest.
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(kLimit, 3, 0.0);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    sift->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    return keypoints.size();
}

struct PeerSearch {
    cv::Mat reference;
    cv::Mat queries;
    cv::Mat indices;
    cv::Mat distances;
    std::unique_ptr<cv::flann::Index> index;

    explicit PeerSearch(const OurSearch& ours) {
        // The same unit-length float descriptors as ours.
        reference = cv::Mat(int(ours.reference.count()), 128, CV_32F,
                            const_cast<float*>(ours.reference.descriptors()))
                        .clone();
        queries = cv::Mat(int(ours.queries.count()), 128, CV_32F,
                          const_cast<float*>(ours.queries.descriptors()))
                      .clone();
    }
    void build() {
        index = std::make_unique<cv::flann::Index>(reference, cv::flann::KDTreeIndexParams(kTrees));
    }
    void search() {
        index->knnSearch(queries, indices, distances, 2, cv::flann::SearchParams(kChecks));
    }
};
#endif

void checkAgreement() {
#ifdef ORB_BENCH_WITH_OPENCV
    const size_t ours = ourDetection();
    const size_t peer = peerDetection(sharedGrey8());
    std::printf("keypoints: ours %zu, SIFT %zu\n", ours, peer);
    const double factor = ours > peer ? double(ours) / double(peer) : double(peer) / double(ours);
    bench::recordAgreement("Detect", factor, 2.0, "ratio of keypoint counts");
    bench::recordAgreement("Detect4", factor, 2.0, "ratio of keypoint counts (as Detect)");

    bench::setThreads(kSearchThreads);  // checked as timed
    OurSearch ourSearch;
    ourSearch.build();
    ourSearch.search();
    PeerSearch peerSearch(ourSearch);
    peerSearch.build();
    peerSearch.search();
    const size_t n = std::min(kRecallQueries, ourSearch.queries.count());
    size_t oursCorrect = 0;
    size_t peerCorrect = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t truth = bruteNearest(ourSearch.reference, ourSearch.queries.descriptor(k));
        oursCorrect += size_t(ourSearch.results[k]) == truth ? 1 : 0;
        peerCorrect += size_t(peerSearch.indices.at<int>(int(k), 0)) == truth ? 1 : 0;
    }
    const double oursRecall = double(oursCorrect) / n;
    const double peerRecall = double(peerCorrect) / n;
    std::printf("recall of the nearest: ours %.3f, FLANN %.3f\n", oursRecall, peerRecall);
    bench::recordAgreement("TwoNearest", peerRecall - oursRecall, 0.02, "recall below the peer's");
#endif
}

// Threads of both sides in Detect4.
constexpr int kDetectThreads = 4;
// Threads of MatchPairs: ORB_FB_MATCH_THREADS, default 8.
int matchThreads() {
    const char* text = std::getenv("ORB_FB_MATCH_THREADS");
    const int threads = text != nullptr ? std::atoi(text) : 0;
    return threads > 0 ? threads : 8;
}

// MatchPairs and MatchSubsets: wall and processor seconds of every timed call, summed, and the
// cores kept busy.
void runMatching(benchmark::State& s, bool subsets) {
    const int threads = matchThreads();
    bench::setThreads(threads);
    const MatchViews& views = matchViews();
    const auto& images = subsets ? views.subsets : views.images;
    const auto& pairs = subsets ? views.subsetPairs : views.pairs;
    const char* name = subsets ? "MatchSubsets" : "MatchPairs";
    MatchingParams params;  // the match-photos task's 8 trees and 64 checks
    double wall = 0;
    double cpu = 0;
    double runnable = 0;
    size_t matches = 0;
    auto call = [&] {
        KeypointMatches out;
        const double before = bench::runnableSeconds();
        const bench::CallTime t = bench::timeCall(
            [&] { matchImagePairs(params, images, pairs, out, 0, ProgressCallback()); });
        runnable += bench::runnableSeconds() - before;
        wall += t.wall;
        cpu += t.cpu;
        matches = out.matches.size();
    };
    call();  // warm-up, not counted
    wall = cpu = runnable = 0;
    for (auto _ : s) {
        call();
    }
    const auto calls = static_cast<double>(s.iterations());
    s.counters["processor_s"] = cpu / calls;
    s.counters["cores"] = wall > 0 ? cpu / wall : 0;
    s.counters["runnable"] = wall > 0 ? runnable / wall : 0;
    s.counters["matches"] = static_cast<double>(matches);
    std::printf(
        "%s on %d threads: %.3f s wall, %.3f s processor a call: %.2f cores busy, "
        "%.2f with the waits for a core\n",
        name, threads, wall / calls, cpu / calls, wall > 0 ? cpu / wall : 0.0,
        wall > 0 ? runnable / wall : 0.0);
}

void registerAll() {
    const int cores = omp_get_num_procs();
    for (const auto& [name, threads] :
         {std::pair<const char*, int>{"ours/Detect", cores},
          std::pair<const char*, int>{"ours/Detect4", kDetectThreads}}) {
        benchmark::RegisterBenchmark(name,
                                     [threads](benchmark::State& s) {
                                         bench::setThreads(threads);
                                         bench::timeCalls(
                                             s, [] { benchmark::DoNotOptimize(ourDetection()); });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    // One thread, as the peer's FLANN cannot use more.
    benchmark::RegisterBenchmark("ours/TwoNearest",
                                 [](benchmark::State& s) {
                                     bench::setThreads(kSearchThreads);
                                     OurSearch search;
                                     bench::timeCalls(s, [&] {
                                         search.build();
                                         search.search();
                                         benchmark::DoNotOptimize(search.results.data());
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const bool subsets : {false, true}) {
        benchmark::RegisterBenchmark(subsets ? "ours/MatchSubsets" : "ours/MatchPairs",
                                     [subsets](benchmark::State& s) { runMatching(s, subsets); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->Iterations(subsets ? 10 : 3);
    }
#ifdef ORB_BENCH_WITH_OPENCV
    for (const auto& [name, threads] :
         {std::pair<const char*, int>{"opencv/Detect", cores},
          std::pair<const char*, int>{"opencv/Detect4", kDetectThreads}}) {
        benchmark::RegisterBenchmark(
            name,
            [threads](benchmark::State& s) {
                bench::setThreads(threads);
                const cv::Mat grey = sharedGrey8();
                bench::timeCalls(s, [&] { benchmark::DoNotOptimize(peerDetection(grey)); });
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("opencv/TwoNearest",
                                 [](benchmark::State& s) {
                                     bench::setThreads(kSearchThreads);
                                     OurSearch ours;
                                     PeerSearch peer(ours);
                                     bench::timeCalls(s, [&] {
                                         peer.build();
                                         peer.search();
                                         benchmark::DoNotOptimize(peer.indices.data);
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    shared();  // made once here, so that no timed run pays for it
    checkAgreement();
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_WITH_OPENCV
    std::printf(
        "\nours / OpenCV %s (ms per call; Detect on %d threads both sides, Detect4 on %d, "
        "TwoNearest build and search together on %d thread both sides, as FLANN uses one):\n",
        CV_VERSION, omp_get_num_procs(), kDetectThreads, kSearchThreads);
    for (const char* c : {"Detect", "Detect4", "TwoNearest"}) {
        bench::printComparison(reporter, c, std::string("ours/") + c + "/iterations:1/real_time",
                               std::string("opencv/") + c + "/iterations:1/real_time");
        bench::printComparison(reporter, c, std::string("ours/") + c + "/real_time",
                               std::string("opencv/") + c + "/real_time");
    }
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
