#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dense/depth/depth_map_builder.h"
#include "dense/depth/disparity_range.h"
#include "dense/depth/pair_depth.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "document/components/depth_maps.h"
#include "foundation/exceptions.h"
#include "foundation/opencl.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace depth_reconstruction_test {

using orb::testing::SyntheticStereoScene;

// Three cameras over a tilted plane, photos on disk; every camera a reference with the other
// two as its pairs.
struct ReconstructionScene {
    ScratchDirectory folder;
    SyntheticStereoScene scene{{{0, 0, 0}, {0.8, 0, 0}, {-0.8, 0.1, 0}}, 160, 120, 160, 10, 0.1};
    std::vector<CameraPairs> work;

    ReconstructionScene() {
        EXPECT_TRUE(scene.writePhotos(folder.path()));
        const std::vector<vector3<float>> points = scene.surfacePoints(8);
        for (std::size_t a = 0; a < 3; ++a) {
            CameraPairs entry;
            entry.cameraKey = scene.cameras[a]->key;
            for (std::size_t b = 0; b < 3; ++b) {
                RectifiedPair pair;
                PairScratch scratch;
                if (a != b &&
                    setupRectifiedPair(DepthMapSettings(), pairCamera(scene.cameras[a]),
                                       pairCamera(scene.cameras[b]), points, {}, pair, scratch)) {
                    entry.pairs.push_back(pair);
                }
            }
            EXPECT_EQ(entry.pairs.size(), 2u);
            work.push_back(entry);
        }
    }
};

// Records what the reconstruction reports; from worker threads it may throw `aborted`.
class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override {
        last = percent;
        if (std::this_thread::get_id() == caller) {
            return;
        }
        if (thrown > 0) {
            ++workerCallsAfterThrow;
        } else if (throwFromWorkers && reconstructing && percent > 0) {
            ++thrown;
            throw aborted();
        }
    }
    void setStatus(const char* text) const override {
        reconstructing = std::string(text) == "Reconstructing depth...";
    }
    std::thread::id caller = std::this_thread::get_id();
    mutable std::atomic<bool> reconstructing{true};
    bool throwFromWorkers = false;
    mutable std::atomic<double> last{-1};
    mutable std::atomic<int> thrown{0};
    mutable std::atomic<int> workerCallsAfterThrow{0};
};

// The depth map of every camera of the scene, in camera order; those missing are reported as
// failures and left out.
std::vector<std::shared_ptr<DepthMap>> depthMapsOf(const DepthMapBuilder& builder,
                                                   const ReconstructionScene& s) {
    std::vector<std::shared_ptr<DepthMap>> out;
    if (!builder.depthMaps) {
        ADD_FAILURE() << "no depth maps component";
        return out;
    }
    for (const auto& camera : s.scene.cameras) {
        auto map = builder.depthMaps->depthMap(camera->key);
        if (map) {
            out.push_back(map);
        } else {
            ADD_FAILURE() << "no depth map for camera " << camera->key;
        }
    }
    return out;
}

// A processor worker and a device worker (the test device, or a stand-in that matches on the
// processor when there is none) share three cameras; every camera gets its depth map.
TEST(ReconstructDepth, AllWorkersShareTheCameras) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    DepthMapBuilder builder;
    builder.cpuThreads = 2;
    std::string why;
    const auto device = orb::testing::findOclTestDevice(why);
    if (device) {
        builder.addDevice(device->platform, device->device, "test device");
    } else {
        builder.addDevice(nullptr, nullptr, "test device");
        builder.openDevice = [](DepthWorkerContext&, const OpenCLDeviceRef&) { return true; };
    }
    builder.initDevices();
    ASSERT_EQ(builder.workers.size(), 2u);
    RecordingProgress progress;
    builder.reconstructDepth(s.scene.frame, s.work, progress);
    const std::vector<std::shared_ptr<DepthMap>> maps = depthMapsOf(builder, s);
    ASSERT_EQ(maps.size(), s.scene.cameras.size());
    for (const auto& map : maps) {
        EXPECT_EQ(map->image().width, 160u);
        EXPECT_EQ(map->calibration.f, 160);
    }
    EXPECT_EQ(progress.last.load(), 100.0);
    const std::string out = log.out();
    EXPECT_NE(out.find("loaded photos in "), std::string::npos);
    EXPECT_NE(out.find("finished depth reconstruction in "), std::string::npos);
    EXPECT_NE(out.find("Device 1 performance: "), std::string::npos);
    EXPECT_NE(out.find(" million samples/sec (CPU)\n"), std::string::npos);
    EXPECT_NE(out.find(" million samples/sec (test device)\n"), std::string::npos);
    EXPECT_NE(out.find("Total performance: "), std::string::npos);
}

// The lanes take the cameras in the order of the work and share the photo cache: whatever that
// order (the given one, its reverse, a rotation; the first camera with one pair, the others with
// two), every depth map is the same to the bit.
TEST(ReconstructDepth, DepthMapsAreTheSameInEveryOrderOfTheWork) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    s.work[0].pairs.pop_back();
    std::vector<std::vector<CameraPairs>> orders = {s.work, s.work, s.work};
    std::reverse(orders[1].begin(), orders[1].end());
    std::rotate(orders[2].begin(), orders[2].begin() + 1, orders[2].end());
    std::vector<std::vector<typed_image<float>>> images;
    for (const std::vector<CameraPairs>& work : orders) {
        DepthMapBuilder builder;
        builder.cpuThreads = 2;
        builder.initDevices();
        builder.reconstructDepth(s.scene.frame, work, ProgressCallback());
        std::vector<typed_image<float>>& out = images.emplace_back();
        for (const auto& map : depthMapsOf(builder, s)) {
            out.push_back(map->image());
        }
        ASSERT_EQ(out.size(), 3u);
    }
    for (std::size_t order = 1; order < images.size(); ++order) {
        for (std::size_t k = 0; k < 3; ++k) {
            const typed_image<float>& a = images[0][k];
            const typed_image<float>& b = images[order][k];
            ASSERT_EQ(a.width, b.width) << order << " " << k;
            ASSERT_EQ(a.height, b.height) << order << " " << k;
            std::size_t differ = 0, valid = 0;
            for (std::size_t y = 0; y < a.height; ++y) {
                for (std::size_t x = 0; x < a.width; ++x) {
                    differ += std::memcmp(&a.at(x, y, 0), &b.at(x, y, 0), sizeof(float)) != 0;
                    valid += a.at(x, y, 0) != 0;
                }
            }
            EXPECT_EQ(differ, 0u) << "order " << order << ", camera " << k;
            EXPECT_GT(valid, a.width * a.height / 2) << "camera " << k;
        }
    }
}

// Without an OpenCL runtime the registered device cannot be opened (through the product's own
// opener): the builder says so and the whole run completes on the processor.
TEST(ReconstructDepth, DeviceThatFailsToOpenLeavesTheRunToTheProcessor) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    const ScopedOpenClRuntime noRuntime(nullptr);
    DepthMapBuilder builder;
    builder.addDevice(nullptr, nullptr, "missing device");
    ASSERT_NO_THROW(builder.initDevices());
    ASSERT_EQ(builder.workers.size(), 1u);
    EXPECT_FALSE(builder.workers[0].matcher.hasOpenCL());
    RecordingProgress progress;
    builder.reconstructDepth(s.scene.frame, s.work, progress);
    const std::vector<std::shared_ptr<DepthMap>> maps = depthMapsOf(builder, s);
    ASSERT_EQ(maps.size(), s.scene.cameras.size());
    for (const auto& map : maps) {
        const typed_image<float> image = map->image();
        std::size_t valid = 0;
        for (std::size_t y = 0; y < image.height; ++y) {
            for (std::size_t x = 0; x < image.width; ++x) {
                valid += image.at(x, y, 0) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(valid, image.width * image.height / 4);
    }
    EXPECT_EQ(progress.last.load(), 100.0);
    EXPECT_NE(log.err().find("Can't initialize OpenCL on device missing device"), std::string::npos)
        << log.err();
    EXPECT_NE(log.out().find(" million samples/sec (CPU)\n"), std::string::npos) << log.out();
}

// A progress callback that throws once from a worker stops the run with its `aborted` and leaves
// the progress mutex free; no further camera is handed out.
TEST(ReconstructDepth, ThrowingProgressLeavesNoLockHeld) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    DepthMapBuilder builder;
    builder.cpuThreads = 1;
    builder.addDevice(nullptr, nullptr, "stand-in");
    builder.openDevice = [](DepthWorkerContext&, const OpenCLDeviceRef&) { return true; };
    builder.initDevices();
    RecordingProgress progress;
    progress.throwFromWorkers = true;
    EXPECT_THROW(builder.reconstructDepth(s.scene.frame, s.work, progress), aborted);
    EXPECT_EQ(progress.thrown.load(), 1);
    ASSERT_TRUE(builder.progressMutex.tryLock());
    builder.progressMutex.unlock();
    EXPECT_LE(builder.depthMaps->items().size(), 1u);
}

// The merged report: a callback that throws leaves the progress mutex free, so the next report
// (from another worker thread) gets through; the sum counts finished pairs plus the percentages.
TEST(ReconstructDepth, ReportAfterAThrowingCallback) {
    DepthMapBuilder builder;
    builder.workerProgress.resize(2);
    builder.totalPairs = 4;
    RecordingProgress throwing;
    throwing.throwFromWorkers = true;
    builder.progress = &throwing;
    std::thread first([&] { EXPECT_THROW(builder.reportWorkerProgress(0, 1, 50), aborted); });
    first.join();
    ASSERT_TRUE(builder.progressMutex.tryLock());
    builder.progressMutex.unlock();
    RecordingProgress quiet;
    builder.progress = &quiet;
    std::thread second([&] { builder.reportWorkerProgress(1, 2, 0); });
    second.join();
    // (1 + 0.5 + 2 + 0) of 4 pairs.
    EXPECT_NEAR(quiet.last.load(), 87.5, 1e-5);
}

// The whole road from tie points: pair selection and reconstruction of every camera, each stored
// depth map (decoded from the component) checked against the true depths: completeness and
// median relative error per camera.
TEST(BuildDepthMaps, EveryCameraAgainstTheTruth) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    s.scene.addTiePoints(s.scene.surfacePoints(8));
    DepthMapBuilder builder;
    builder.settings.pointThreshold = 10;
    builder.initDevices();
    RecordingProgress progress;
    builder.buildAllDepthMaps(s.scene.frame, progress);
    EXPECT_EQ(progress.last.load(), 100.0);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto map = builder.depthMaps->depthMap(s.scene.cameras[k]->key);
        ASSERT_TRUE(map) << k;
        const typed_image<float> image = map->image();
        ASSERT_EQ(image.width, 160u);
        std::vector<double> errors;
        for (std::size_t y = 0; y < image.height; ++y) {
            for (std::size_t x = 0; x < image.width; ++x) {
                const float d = image.at(x, y, 0);
                if (d != 0) {
                    const double truth = s.scene.trueDepth(k, x + 0.5, y + 0.5);
                    errors.push_back(std::fabs(d - truth) / truth);
                }
            }
        }
        EXPECT_GT(errors.size(), 160u * 120u * 6 / 10) << k;
        ASSERT_FALSE(errors.empty());
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.005) << k;
    }
}

// How many cameras the processor worker matches at once: each bound just met and just missed.
TEST(ProcessorLanes, EachBoundJustInsideAndOutside) {
    constexpr std::uint64_t kMiB = 1048576;
    struct Case {
        std::int32_t threads;
        std::size_t cameras;
        std::uint64_t photoBytes, photoLimit, matcherBytes, memoryBytes;
        std::int32_t lanes;
    };
    const Case cases[] = {
        {4, 28, 0, 0, 0, 0, 4},                        // one per thread
        {8, 3, 0, 0, 0, 0, 3},                         // one per camera
        {8, 0, 0, 0, 0, 0, 1},                         // no camera: still one lane
        {0, 5, 0, 0, 0, 0, 1},                         // no thread: one lane
        {8, 28, 10 * kMiB, 40 * kMiB, 0, 0, 4},        // four cameras' photos fit exactly
        {8, 28, 10 * kMiB, 40 * kMiB - 1, 0, 0, 3},    // a byte short of the fourth
        {8, 28, 10 * kMiB, 0, 0, 0, 8},                // photos preloaded: no photo bound
        {8, 28, 10 * kMiB, 5 * kMiB, 0, 0, 1},         // not even one camera's photos fit
        {8, 28, 0, 0, 100 * kMiB, 300 * kMiB, 3},      // three cameras' buffers fit exactly
        {8, 28, 0, 0, 100 * kMiB, 300 * kMiB - 1, 2},  // a byte short of the third
        {8, 28, 10 * kMiB, 60 * kMiB, 100 * kMiB, 500 * kMiB, 5},  // the tighter bound holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(processorLanes(c.threads, c.cameras, c.photoBytes, c.photoLimit, c.matcherBytes,
                                 c.memoryBytes),
                  c.lanes)
            << c.threads << " threads, " << c.cameras << " cameras, photos " << c.photoBytes
            << " of " << c.photoLimit << ", buffers " << c.matcherBytes << " of " << c.memoryBytes;
    }
    // The threads of the lanes that have a camera: an even share and the remainder one each.
    struct Share {
        std::int32_t threads, busy, lane, expected;
    };
    const Share shares[] = {
        {8, 3, 0, 3}, {8, 3, 1, 3}, {8, 3, 2, 2},  // 3 + 3 + 2 = 8
        {4, 4, 3, 1}, {8, 1, 5, 8},                // one lane left takes them all
        {2, 4, 1, 1}, {2, 4, 2, 1},                // more lanes than threads: still 1 each
        {8, 0, 0, 8},                              // none counted busy: as one
    };
    for (const Share& s : shares) {
        EXPECT_EQ(laneThreads(s.threads, s.busy, s.lane), s.expected)
            << s.threads << " threads, " << s.busy << " busy, lane " << s.lane;
    }
    for (const std::int32_t busy : {1, 2, 3, 5, 7, 8}) {
        std::int32_t sum = 0;
        for (std::int32_t lane = 0; lane < busy; ++lane) {
            sum += laneThreads(8, busy, lane);
        }
        EXPECT_EQ(sum, 8) << busy << " busy lanes";
    }
    RectifiedPair pair;
    pair.width = 320;
    pair.height = 240;
    pair.disparityCount = 96;
    EXPECT_EQ(pairMatcherBytes(pair), 2u * 320 * 240 * 96 * 2);
    pair.disparityCount = 512;  // matched in chunks of 256
    EXPECT_EQ(pairMatcherBytes(pair), 2u * 320 * 240 * 256 * 2);
    // A pair that sees beyond the region is searched past its range, and matched again widened
    // to its far matches.
    pair.disparityCount = 96;
    pair.beyondRegion = true;
    const std::int32_t searched = pairMatcherParams(DepthMapSettings(), pair).disp_num;
    ASSERT_GT(searched, 96);
    const std::int32_t widened = farMatchWidth(pair);
    ASSERT_GT(widened, 320);
    EXPECT_EQ(pairMatcherBytes(pair),
              2u * std::uint64_t(widened) * 240 * std::uint64_t(std::min(searched, 256)) * 2);
    // A large pair is matched a tile at a time: 4000 x 3000 in tiles of 1000 x 1000 with margins
    // of 32 on every side.
    pair.beyondRegion = false;
    pair.width = 4000;
    pair.height = 3000;
    EXPECT_EQ(pairMatcherBytes(pair), 2u * 1064 * 1064 * 96 * 2);
}

// With no work nothing runs: an empty component, progress 0 to 100, performance 0 per worker
// and no total line.
TEST(ReconstructDepth, EmptyWork) {
    orb::testing::LogCapture log;
    ReconstructionScene s;
    DepthMapBuilder builder;
    builder.initDevices();
    RecordingProgress progress;
    builder.reconstructDepth(s.scene.frame, {}, progress);
    EXPECT_TRUE(builder.depthMaps->items().empty());
    EXPECT_EQ(progress.last.load(), 100.0);
    EXPECT_NE(log.out().find("Device 1 performance: 0 million samples/sec (CPU)"),
              std::string::npos);
    EXPECT_EQ(log.out().find("Total performance"), std::string::npos);
}

}  // namespace depth_reconstruction_test
}  // namespace orb
