// The DEM renderer's orthorectification of one photo beside OpenCV doing the same work: a
// 2000 x 1500 float RGB photo (0.05 m a pixel, decoded from its in-memory TIFF on both sides) of a
// camera 60 m over flat ground, rectified onto a 1600 x 1200 window of 0.04 m pixels. Ours:
// OrthoimageRendererDem::renderPlane (height lookup, the camera model linearised once per window,
// projection and bilinear sampling per pixel). Peer: cv::projectPoints of every pixel's ground
// point and cv::remap (bilinear, replicated border), one thread each.
//
// Agreement: the largest difference of the two orthophotos away from the photo's outer pixel,
// printed before timing; OpenCV's remap places samples to 1/32 pixel, hence the tolerance.

#include <benchmark/benchmark.h>

#include "opencv_peer.h"

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/model/photo.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {

namespace {

constexpr int kPhotoWidth = 2000, kPhotoHeight = 1500;
constexpr std::uint64_t kWidth = 1600, kHeight = 1200;
constexpr double kFocal = 1200;

struct Setup {
    testing::DemScene scene{kPhotoWidth, kPhotoHeight, kFocal};
    std::shared_ptr<Camera> camera = scene.addNadirCamera({0, 0, 60});
    typed_image<float> heights{200, 160, 1};
    typed_image<unsigned char> visibility{200, 160, 1};
    vector2<double> patchFirst{-50, 40}, patchSecond{50, -40};
    vector2<double> first{-32, 24}, second{32, -24};
    OrthoimageRendererDem renderer;

    Setup() {
        typed_image<float> photo(kPhotoWidth, kPhotoHeight, 3);
        for (int r = 0; r < kPhotoHeight; ++r) {
            for (int k = 0; k < kPhotoWidth; ++k) {
                for (int c = 0; c < 3; ++c) {
                    photo.at(k, r, c) =
                        static_cast<float>(0.5 + 0.4 * std::sin(0.05 * k + 0.03 * r + c));
                }
            }
        }
        testing::DemScene::setPhoto(*camera, photo);
        for (std::size_t i = 0; i < 200 * 160; ++i) {
            heights.data[i] = 0;
            visibility.data[i] = 255;
        }
        renderer.setDataType(7);
    }

    void ours(Image& image, typed_image<unsigned char>& mask) {
        renderer.renderPlane(camera, 0, heights, visibility, patchFirst, patchSecond, first, second,
                             kWidth, kHeight, ChannelLayout(ChannelLayout::kRGB), image, mask,
                             ImageColorCorrection());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

#ifdef ORB_BENCH_WITH_OPENCV
// The ground points of the window's pixel centres, and OpenCV's camera of the nadir pose.
struct PeerInput {
    std::vector<cv::Point3f> ground;
    cv::Mat rvec, tvec, k;
    PeerInput() {
        const Setup& s = setup();
        const double dx = (s.second.x - s.first.x) / kWidth,
                     dy = (s.second.y - s.first.y) / kHeight;
        for (std::uint64_t r = 0; r < kHeight; ++r) {
            for (std::uint64_t c = 0; c < kWidth; ++c) {
                ground.emplace_back(static_cast<float>(s.first.x + (c + 0.5) * dx),
                                    static_cast<float>(s.first.y + (r + 0.5) * dy), 0.0f);
            }
        }
        // Chunk to camera: x stays, y and z turn over; the camera 60 m up.
        const cv::Matx33d rotation(1, 0, 0, 0, -1, 0, 0, 0, -1);
        cv::Rodrigues(rotation, rvec);
        tvec = (cv::Mat_<double>(3, 1) << 0, 0, 60);
        k = (cv::Mat_<double>(3, 3) << kFocal, 0, kPhotoWidth / 2.0, 0, kFocal, kPhotoHeight / 2.0,
             0, 0, 1);
    }
};

PeerInput& peerInput() {
    static PeerInput p;
    return p;
}

cv::Mat peer() {
    const Setup& s = setup();
    PeerInput& in = peerInput();
    const Image photo =
        s.camera->photo(0)->image(ChannelLayout(ChannelLayout::kRGB), ImageDataType::F32);
    const cv::Mat source(static_cast<int>(photo.height), static_cast<int>(photo.width), CV_32FC3,
                         photo.data, photo.stride);
    std::vector<cv::Point2f> pixels;
    cv::projectPoints(in.ground, in.rvec, in.tvec, in.k, cv::noArray(), pixels);
    cv::Mat mapX(kHeight, kWidth, CV_32F), mapY(kHeight, kWidth, CV_32F);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        mapX.ptr<float>()[i] = pixels[i].x - 0.5f;  // OpenCV's pixel centres are whole numbers
        mapY.ptr<float>()[i] = pixels[i].y - 0.5f;
    }
    cv::Mat out;
    cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

void checkAgreement() {
    Image image;
    typed_image<unsigned char> mask;
    setup().ours(image, mask);
    const typed_image<float> ours(image);
    const cv::Mat theirs = peer();
    double worst = 0;
    for (std::uint64_t r = 0; r < kHeight; ++r) {
        for (std::uint64_t c = 0; c < kWidth; ++c) {
            if (mask.at(c, r, 0) == 0) {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                worst = std::max(worst, std::abs(double(ours.at(c, r, ch)) -
                                                 double(theirs.ptr<float>(int(r))[c * 3 + ch])));
            }
        }
    }
    bench::recordAgreement("rectify_1600x1200", worst, 0.01, "(samples in [0, 1])");
}
#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    bench::setThreads(1);
#ifdef ORB_BENCH_WITH_OPENCV
    checkAgreement();
#endif
    benchmark::RegisterBenchmark("ours/rectify_1600x1200",
                                 [](benchmark::State& s) {
                                     Image image;
                                     typed_image<unsigned char> mask;
                                     bench::timeCalls(s, [&] {
                                         setup().ours(image, mask);
                                         benchmark::DoNotOptimize(image.data);
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef ORB_BENCH_WITH_OPENCV
    benchmark::RegisterBenchmark("opencv/rectify_1600x1200",
                                 [](benchmark::State& s) {
                                     bench::timeCalls(s, [&] {
                                         const cv::Mat out = peer();
                                         benchmark::DoNotOptimize(out.data);
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
