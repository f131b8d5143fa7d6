#include "alignment/sfm/incremental_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/block_accuracy.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace incremental_alignment_test {

// The block as loading leaves it for a first alignment: no pose, no position, no point, sensor
// planes not yet established (their focal length 0.5% off), only f to be fitted.
void unalign(CameraBlock& block, bool keepStalePoints = false) {
    for (BlockCamera& camera : block.cameras) {
        camera.aligned = false;
        std::fill(camera.rotation, camera.rotation + 9, 0.0);
        camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1;
    }
    for (BlockStation& station : block.stations) {
        station.hasPosition = false;
        std::fill(station.position, station.position + 3, 0.0);
    }
    for (BlockPoint& point : block.points) {
        if (!keepStalePoints) {
            point.flags = 0;
            std::fill(point.position, point.position + 3, 0.0);
        }
    }
    for (BlockSensor& sensor : block.sensors) {
        sensor.initialised = false;
        sensor.fitFlags = 1;
        sensor.covariance.clear();
    }
}

// A block loaded from a chunk whose cameras were reset may still hold the valid points of the
// earlier alignment (`keepStalePoints`): they must not count in the new frame.

// Records the progress values.
struct RecordingProgress final : SFM::Progress {
    std::vector<double> values;
    void progress(double percent) override { values.push_back(percent); }
    void status(const char*) override {}
};

// Scene size of the ring: the diameter of the widest camera ring.
constexpr double kRingScene = 2 * 30 * 1.3;

TEST(IncrementalAlignment, AlignsEveryCameraOfANoisyRing) {
    for (const std::uint64_t seed : {31u, 32u}) {
        testing::SyntheticBlock synthetic = testing::noisyRing(seed);
        CameraBlock block = synthetic.block;
        unalign(block, seed == 32);
        RecordingProgress progress;
        testing::LogCapture log;
        const bool ok = alignIncremental(block, testing::testBlockSettings(), &progress, seed);
        const std::string out = log.out();
        ASSERT_TRUE(ok) << out;
        // The first report follows the initial pair: 2 of 24 cameras of the growth's 95 percent.
        ASSERT_FALSE(progress.values.empty());
        EXPECT_DOUBLE_EQ(progress.values.front(), 2 * 95.0 / 24);
        EXPECT_EQ(progress.values.back(), 100.0);
        EXPECT_NE(out.find("processing block: 24 photos\n"), std::string::npos) << out;
        EXPECT_NE(out.find("finished sfm in "), std::string::npos);
        EXPECT_EQ(out.find("not aligned"), std::string::npos) << out;
        const testing::BlockAccuracy accuracy = testing::blockAccuracy(block, synthetic.truth);
        ASSERT_TRUE(accuracy.fitted);
        EXPECT_EQ(accuracy.aligned, block.cameras.size()) << seed;
        EXPECT_LT(accuracy.maxRotationDegrees, 0.1) << seed;
        EXPECT_LT(accuracy.maxPositionError, 0.005 * kRingScene) << seed;
        for (std::size_t s = 0; s < block.sensors.size(); ++s) {
            const double f = synthetic.truth.sensors[s].calibration.f;
            EXPECT_NEAR(block.sensors[s].calibration.f, f, 2e-3 * f) << s;
            const std::int32_t widened = block.sensors[s].calibration.type == Calibration::ideal
                                             ? 0x7
                                             : kGrowthFitFlags | kFinalFitFlags;
            EXPECT_EQ(block.sensors[s].fitFlags, 1 | widened) << s;
        }
    }
}

// Appends `other` as a part of the block that shares no tie point with it: its records follow the
// block's, its chunk track ids follow the block's.
void appendDisconnected(CameraBlock& block, const CameraBlock& other, std::int32_t keyOffset) {
    const std::uint64_t sensors = block.sensors.size(), antennas = block.antennas.size();
    const std::uint64_t stations = block.stations.size(), cameras = block.cameras.size();
    const std::uint32_t images = static_cast<std::uint32_t>(block.images.size());
    const std::uint32_t tracks = static_cast<std::uint32_t>(block.tracks.size());
    const std::uint32_t firstId = block.tracks.empty() ? 0 : block.tracks.back() + 1;
    for (BlockSensor s : other.sensors) {
        s.key += keyOffset;
        block.sensors.push_back(s);
    }
    for (BlockAntenna a : other.antennas) {
        a.sensorKey += keyOffset;
        block.antennas.push_back(a);
    }
    block.stations.insert(block.stations.end(), other.stations.begin(), other.stations.end());
    for (BlockCamera c : other.cameras) {
        c.antenna += antennas;
        c.station += stations;
        c.key += keyOffset;
        block.cameras.push_back(c);
    }
    for (BlockImage i : other.images) {
        i.camera += cameras;
        i.sensor += sensors;
        i.cameraKey += keyOffset;
        block.images.push_back(i);
    }
    const std::uint64_t obsBase = block.obs.size();
    for (BlockObservation o : other.obs) {
        o.image += images;
        o.track += tracks;
        block.obs.push_back(o);
    }
    for (std::size_t t = 0; t < other.tracks.size(); ++t) {
        block.tracks.push_back(firstId + other.tracks[t]);
        block.ofs.push_back(obsBase + other.ofs[t + 1]);
    }
    for (BlockPoint p : other.points) {
        p.track += tracks;
        block.points.push_back(p);
    }
}

// A second, smaller ring shares no tie point with the first, and one more camera has no tie
// point at all: the first ring is aligned, the rest reported by key and left unaligned.
TEST(IncrementalAlignment, ReportsAndLeavesDisconnectedCamerasUnaligned) {
    testing::SyntheticBlock synthetic = testing::noisyRing(41);
    CameraBlock block = synthetic.block;
    testing::SyntheticOptions options;
    options.cameras = 4;
    options.points = 200;
    options.markers = 0;
    options.sensorTypes = {Calibration::frame};
    options.seed = 42;
    appendDisconnected(block, testing::makeSyntheticBlock(options).block, 100);
    // A camera without any observation.
    BlockStation lonelyStation;
    block.stations.push_back(lonelyStation);
    BlockCamera lonely;
    lonely.key = 500;
    lonely.station = block.stations.size() - 1;
    block.cameras.push_back(lonely);
    BlockImage lonelyImage;
    lonelyImage.camera = block.cameras.size() - 1;
    lonelyImage.cameraKey = 500;
    block.images.push_back(lonelyImage);
    unalign(block);

    testing::LogCapture log;
    const bool ok = alignIncremental(block, testing::testBlockSettings(), nullptr, 3);
    const std::string out = log.out();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("1 cameras without tie points: 500\n"), std::string::npos) << out;
    EXPECT_NE(out.find("4 cameras not aligned: 100, 101, 102, 103\n"), std::string::npos) << out;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        EXPECT_EQ(block.cameras[c].aligned, c < 24) << c;
    }
    const UnalignedCameras unaligned = unalignedCameras(block);
    EXPECT_EQ(unaligned.withoutTiePoints, std::vector<std::int32_t>{500});
    EXPECT_EQ(unaligned.notConnected, (std::vector<std::int32_t>{100, 101, 102, 103}));
    block.cameras.resize(24);
    const testing::BlockAccuracy accuracy = testing::blockAccuracy(block, synthetic.truth);
    EXPECT_LT(accuracy.maxRotationDegrees, 0.1);
}

TEST(IncrementalAlignment, FailsWithoutCamerasOrWithoutAPair) {
    CameraBlock empty;
    testing::LogCapture log;
    EXPECT_FALSE(alignIncremental(empty, testing::testBlockSettings(), nullptr));
    EXPECT_EQ(log.out(), "");

    // Two cameras without a common point: no pair, every camera unaligned, the growth flags kept.
    testing::SyntheticBlock synthetic = testing::noisyRing(5);
    CameraBlock block = synthetic.block;
    unalign(block);
    block.obs.clear();
    std::fill(block.ofs.begin(), block.ofs.end(), 0);
    log.clear();
    EXPECT_FALSE(alignIncremental(block, testing::testBlockSettings(), nullptr));
    const std::string out = log.out();
    EXPECT_NE(out.find("processing block: 24 photos"), std::string::npos);
    EXPECT_NE(out.find("24 cameras without tie points"), std::string::npos) << out;
    for (const BlockCamera& camera : block.cameras) {
        EXPECT_FALSE(camera.aligned);
    }
    for (const BlockSensor& sensor : block.sensors) {
        EXPECT_EQ(sensor.fitFlags,
                  sensor.calibration.type == Calibration::ideal ? 1 : 1 | kGrowthFitFlags);
    }
}

// All cameras aligned at the start: the growth loop reports nothing, the final refinement reports
// from 95 to 100, and nothing is added.
TEST(IncrementalAlignment, AStartWithEveryCameraAlignedOnlyRefines) {
    testing::SyntheticBlock synthetic = testing::noisyRing(6);
    CameraBlock block = synthetic.truth;
    block.obs = synthetic.block.obs;
    RecordingProgress progress;
    testing::LogCapture log;
    AlignmentSettings settings = testing::testBlockSettings();
    settings.adaptiveFitting = true;
    const std::int32_t flags = block.sensors[0].fitFlags;
    ASSERT_TRUE(alignIncremental(block, settings, &progress));
    ASSERT_FALSE(progress.values.empty());
    for (const double v : progress.values) {
        EXPECT_GE(v, 95.0);
    }
    EXPECT_EQ(progress.values.back(), 100.0);
    EXPECT_EQ(block.sensors[0].fitFlags, flags);  // adaptive fitting leaves the flags alone
    const testing::BlockAccuracy accuracy = testing::blockAccuracy(block, synthetic.truth);
    EXPECT_EQ(accuracy.aligned, block.cameras.size());
    EXPECT_LT(accuracy.maxRotationDegrees, 0.1);
}

// Two cameras 0.75 apart looking at points 18 to 26 away, seen through 0.3-pixel noise: a pair this
// weak can come out of the relative pose with its baseline reversed, every point behind it, and
// is removed again by the first refinement. The run must then fail, never report success with no
// camera aligned. (Seeds 4, 7, 9 and 11 gave such pairs when this was written.)
TEST(IncrementalAlignment, NeverReportsSuccessWithNoCameraAligned) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testing::SmallBlock small({Calibration::frame});
        Calibration& calibration = small.block.sensors[0].calibration;
        calibration.width = 400;
        calibration.height = 300;
        calibration.f = 346;
        const double c0[3] = {0, 0, 0}, c1[3] = {0.75, 0, 0};
        (void)small.addCamera(c0, -1, 0, false);  // image indices 0 and 1
        (void)small.addCamera(c1, -1, 0, false);
        // splitmix64 and Box-Muller: the same points and noise with every standard library.
        std::uint64_t state = seed;
        auto unit = [&state] {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
        };
        auto noise = [&] {
            return 0.3 * std::sqrt(-2 * std::log(1 - unit())) * std::cos(2 * M_PI * unit());
        };
        for (int k = 0; k < 400; ++k) {
            const double X[3] = {0.4 + 6 * (2 * unit() - 1), 5 * (2 * unit() - 1),
                                 18 + 8 * (2 * unit() - 1)};
            (void)small.addPoint(X, {0, 1});
        }
        for (BlockObservation& o : small.block.obs) {
            o.x += static_cast<float>(noise());
            o.y += static_cast<float>(noise());
        }
        AlignmentSettings settings;
        toAlignmentSettings(testing::testAlignmentParams(AlignmentMethod::Sequential), settings);
        testing::LogCapture log;
        const bool ok = alignIncremental(small.block, settings, nullptr, 0);
        std::size_t aligned = 0;
        for (const BlockCamera& camera : small.block.cameras) {
            aligned += camera.aligned ? 1 : 0;
        }
        if (ok) {
            EXPECT_EQ(aligned, 2u);
        } else {
            EXPECT_EQ(aligned, 0u);
            for (const BlockStation& station : small.block.stations) {
                EXPECT_FALSE(station.hasPosition);
            }
        }
    }
}

}  // namespace incremental_alignment_test
}  // namespace orb
