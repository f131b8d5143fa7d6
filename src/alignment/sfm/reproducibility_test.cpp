// Reproducibility: the same alignment or bundle adjustment, run twice, gives the same cameras,
// calibrations and points to the last bit, and so does an alignment on another thread count.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/bundle/testing/thread_count.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace reproducibility_test {

// Bit patterns of everything an alignment computes, flags included, in block order.
std::vector<std::uint64_t> snapshot(const CameraBlock& block) {
    std::vector<std::uint64_t> out;
    const auto add = [&out](double v) { out.push_back(std::bit_cast<std::uint64_t>(v)); };
    const auto addAll = [&add](const double* v, int n) {
        for (int k = 0; k < n; ++k) {
            add(v[k]);
        }
    };
    for (const BlockSensor& s : block.sensors) {
        for (std::uint32_t k = 0;; ++k) {
            const double* value = s.calibration.parameter(k);
            if (value == nullptr) {
                break;
            }
            add(*value);
        }
        addAll(s.planeRotation, 9);
        for (const double v : s.covariance) {
            add(v);
        }
        out.push_back(s.initialised ? 1 : 0);
        out.push_back(static_cast<std::uint64_t>(s.fitFlags));
    }
    for (const BlockStation& s : block.stations) {
        addAll(s.position, 3);
        out.push_back(s.hasPosition ? 1 : 0);
    }
    for (const BlockCamera& c : block.cameras) {
        addAll(c.rotation, 9);
        out.push_back(c.aligned ? 1 : 0);
    }
    for (const BlockPoint& p : block.points) {
        addAll(p.position, 3);
        out.push_back(static_cast<std::uint64_t>(p.flags));
        out.push_back(p.infinite ? 1 : 0);
    }
    return out;
}

// The block as loading leaves it for a first alignment: nothing placed, no point, sensor planes
// not yet established and only f to be fitted.
void unalign(CameraBlock& block) {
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
        point.flags = 0;
        std::fill(point.position, point.position + 3, 0.0);
    }
    for (BlockSensor& sensor : block.sensors) {
        sensor.initialised = false;
        sensor.fitFlags = 1;
        sensor.covariance.clear();
    }
}

// Below this many points the trial cost of the adjustment sums its points on the calling thread
// (the bundle adjuster's own threshold); the blocks of the tests that must pass today stay below
// it, while the reduced system, the resection and the point filters run in parallel.
constexpr int kSerialCostPoints = 480;

// A ring of 16 cameras (two sensor types) around a deep point volume, with pixel noise and 2 % of
// the observations moved by 20 to 60 pixels.
testing::SyntheticBlock noisyRing(int points) {
    testing::SyntheticOptions options;
    options.cameras = 16;
    options.points = points;
    options.markers = 0;
    options.noise = 0.5;
    options.outlierFraction = 0.02;
    options.depthRange = 1.0;
    options.sensorTypes = {Calibration::frame, Calibration::ideal};
    options.seed = 31;
    return testing::makeSyntheticBlock(options);
}

// Incremental alignment of the noisy ring from scratch: initial pair, resection passes,
// triangulation, filtering and bundle adjustments.
std::vector<std::uint64_t> alignRing(std::uint64_t seed) {
    testing::SyntheticBlock synthetic = noisyRing(kSerialCostPoints);
    CameraBlock block = synthetic.block;
    unalign(block);
    testing::LogCapture log;
    const bool ok = alignIncremental(block, testing::testBlockSettings(), nullptr, seed);
    const std::string out = log.out();
    EXPECT_TRUE(ok) << out;
    std::size_t aligned = 0;
    for (const BlockCamera& c : block.cameras) {
        aligned += c.aligned ? 1 : 0;
    }
    EXPECT_EQ(aligned, block.cameras.size()) << out;
    return snapshot(block);
}

TEST(Reproducibility, IncrementalAlignmentRepeatsBitForBitWithTheSameThreadCount) {
    for (const int threads : {4, 1}) {
        std::vector<std::uint64_t> first, second;
        testing::withThreads(threads, [&] {
            first = alignRing(7);
            second = alignRing(7);
        });
        ASSERT_FALSE(first.empty());
        // One comparison, not one failure per differing value.
        EXPECT_TRUE(first == second) << threads << " threads";
    }
}

// Users on machines of different core counts get the same cameras: the adjuster sums in parts
// that do not follow the thread count.
TEST(Reproducibility, IncrementalAlignmentIsTheSameOnOneThreadAndOnFour) {
    std::vector<std::uint64_t> one, four;
    testing::withThreads(1, [&] { one = alignRing(7); });
    testing::withThreads(4, [&] { four = alignRing(7); });
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == four);
}

// A perturbed block with gross outliers under a robust loss and the calibration covariance
// requested (a second reduced system is built for it).
std::vector<std::uint64_t> adjustBlock(int points, double& sigma0) {
    testing::SyntheticOptions options;
    options.cameras = 30;
    options.points = points;
    options.markers = 0;
    options.noise = 0.5;
    options.outlierFraction = 0.02;
    options.seed = 11;
    testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
    CameraBlock& block = synthetic.block;
    BundleOptions bundle;
    bundle.verbosity = 0;
    bundle.maxIterations = 8;
    bundle.robustKind = RobustKind::Cauchy;
    bundle.robustScale = 2.0;
    bundle.calibrationCovariance = true;
    const std::vector<std::uint64_t> start = snapshot(block);
    SFM::BlockOptimizer optimizer(block);
    EXPECT_TRUE(optimizer.solve(bundle, nullptr));
    sigma0 = optimizer.sigma0;
    std::vector<std::uint64_t> adjusted = snapshot(block);
    EXPECT_FALSE(adjusted == start) << "the adjustment moved nothing";
    return adjusted;
}

void expectAdjustmentRepeats(int points) {
    for (const int threads : {4, 1}) {
        std::vector<std::uint64_t> first, second;
        double sigmaFirst = 0, sigmaSecond = 0;
        testing::withThreads(threads, [&] {
            first = adjustBlock(points, sigmaFirst);
            second = adjustBlock(points, sigmaSecond);
        });
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(first == second) << threads << " threads";
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sigmaFirst),
                  std::bit_cast<std::uint64_t>(sigmaSecond))
            << threads << " threads";
    }
}

TEST(Reproducibility, BundleAdjustmentRepeatsBitForBitWithTheSameThreadCount) {
    expectAdjustmentRepeats(kSerialCostPoints);
}

// From 512 points on the trial cost is summed on several threads: its chunks must still add up
// in one order.
TEST(Reproducibility, BundleAdjustmentOfALargeBlockRepeatsBitForBit) {
    expectAdjustmentRepeats(3000);
}

}  // namespace reproducibility_test
}  // namespace orb
