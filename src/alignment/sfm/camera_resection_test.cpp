/*
 * Exercises addCameras and the resection helpers on synthetic blocks whose true poses are known.
 * The tests follow one pattern: build a block from the truth, spoil or clear the part to be found,
 * call addCameras with a vector of attempt counts, then compare the block with the truth. The
 * block and the counts are changed in place, so later calls go on from what earlier ones left. Log
 * lines are also compared, which ties the wording of those messages to these tests.
 */
#include "alignment/sfm/camera_resection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace camera_resection_test {

// Logging is off by default here; tests that read the log must set verbose to 1 themselves.
AlignmentSettings settingsWith(double filterThreshold) {
    AlignmentSettings s;
    s.filterThreshold = filterThreshold;
    s.verbose = 0;
    return s;
}

// The result is the largest absolute difference between matching elements of two 3 x 3 matrices,
// not an angle. For small errors it is close to the angle in radians, so a bound of 2e-3 is about
// 0.1 degree.
double rotationError(const double* a, const double* b) {
    double e = 0;
    for (int i = 0; i < 9; ++i) {
        e = std::max(e, std::abs(a[i] - b[i]));
    }
    return e;
}

TEST(CameraResection, AcceptanceThresholdFollowsTheBestCount) {
    struct Case {
        std::uint64_t best, threshold;
    };
    // The pairs fit three quarters of the best count below 100 and half from 100 on, rounded down
    // and never under 2: 99 gives 74, 100 gives 50, 301 gives 150, and 2 would give 1 but is
    // raised to 2. The values 99 and 100 pin the switch, where the threshold drops.
    const Case cases[] = {{99, 74}, {100, 50}, {2, 2}, {3, 2}, {4, 3}, {0, 2}, {301, 150}};
    for (const Case& c : cases) {
        EXPECT_EQ(resectionAcceptanceThreshold(c.best), c.threshold) << c.best;
    }
}

// Cameras of a synthetic ring with known truth are removed and added back from the tie points
// (noise 0.5 pixel, 10% outliers), by full pose when their centre is unknown and by rotation when
// their station keeps its position.
TEST(CameraResection, AddsCamerasBackWithinTheNoise) {
    for (const bool centreKnown : {false, true}) {
        testing::SyntheticOptions options;
        options.cameras = 12;
        options.points = 500;
        options.markers = 0;
        options.noise = 0.5;
        options.outlierFraction = 0.1;
        options.sensorTypes = {Calibration::frame, Calibration::fisheye};
        options.seed = 3;
        const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
        const CameraBlock& truth = synthetic.truth;
        CameraBlock block = truth;
        // Poses and points come from the truth, but the observations are the noisy ones, so the
        // error left at the end comes from the resection and not from a bad start.
        block.obs = synthetic.block.obs;
        // Cameras 0 to 3 stay aligned, and the other eight must be found again.
        for (std::size_t c = 4; c < block.cameras.size(); ++c) {
            block.cameras[c].aligned = false;
            // The true rotation is wiped so that a camera merely flagged as aligned cannot pass
            // the comparison below. The position is wiped too when the centre counts as unknown.
            std::fill(block.cameras[c].rotation, block.cameras[c].rotation + 9, 0.0);
            if (!centreKnown) {
                block.stations[block.cameras[c].station].hasPosition = false;
                std::fill(block.stations[c].position, block.stations[c].position + 3, 0.0);
            }
        }
        std::vector<std::int32_t> attempts;
        int passes = 0;
        // A call returns true while it has added something, so the loop runs until nothing more
        // can be added. The limit of 20 keeps a call that wrongly reports success from looping for
        // ever.
        while (passes < 20 && addCameras(block, settingsWith(3.0), attempts)) {
            ++passes;
        }
        EXPECT_GE(passes, 1);
        for (std::size_t c = 0; c < block.cameras.size(); ++c) {
            ASSERT_TRUE(block.cameras[c].aligned) << c << " centre known " << centreKnown;
            EXPECT_LT(rotationError(block.cameras[c].rotation, truth.cameras[c].rotation), 2e-3)
                << c;
            const double* p = block.stations[c].position;
            const double* q = truth.stations[c].position;
            EXPECT_LT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 0.1) << c;
            // The vector started empty, so addCameras has to size it to the cameras. A count of 1
            // shows that a removed camera came back at its first try; those never removed stay at
            // 0.
            EXPECT_EQ(attempts[c], c < 4 ? 0 : 1);
        }
        // Nothing is left to add.
        EXPECT_FALSE(addCameras(block, settingsWith(3.0), attempts));
    }
}

TEST(CameraResection, MarkersAlonePlaceACameraAndAttemptsAreLimited) {
    // A camera with no earlier attempts is added, while one that already has 3 is passed over. The
    // test does not settle whether 1 or 2 earlier attempts still allow a try.
    for (const int attempts : {0, 3}) {
        testing::SmallBlock b;
        const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0}, c2[3] = {2, 1, -1};
        b.addCamera(c0);
        b.addCamera(c1);
        const std::uint32_t i2 = b.addCamera(c2, -1, 0, false);
        // There are no tie points, so these four markers, which do not lie in one plane, are all
        // that can fix the camera.
        const double markers[4][3] = {{-2, -1, 10}, {3, 2, 12}, {1, -3, 9}, {4, 3, 11}};
        for (const auto& X : markers) {
            BlockMarker m;
            std::copy(X, X + 3, m.position);
            m.hasPosition = true;
            for (std::uint32_t image : {0u, 1u, i2}) {
                float x, y;
                b.project(image, X, x, y);
                m.projections.push_back({image, x, y});
            }
            b.block.markers.push_back(m);
        }
        // The position is declared unknown and its x moved from 2 to 0, so the x checked below has
        // to be computed.
        b.block.stations[2].hasPosition = false;
        b.block.stations[2].position[0] = 0;
        // Only the last camera carries the count under test; the two aligned ones start at 0.
        std::vector<std::int32_t> counts = {0, 0, attempts};
        AlignmentSettings s = settingsWith(2.0);
        s.verbose = 1;
        testing::LogCapture capture;
        const bool added = addCameras(b.block, s, counts);
        const std::string log = capture.out();
        if (attempts == 3) {
            EXPECT_FALSE(added);
            EXPECT_FALSE(b.block.cameras[2].aligned);
            continue;
        }
        ASSERT_TRUE(added);
        EXPECT_EQ(log, "adding camera 2 (3 of 3), 4 of 4 used\n");
        ASSERT_TRUE(b.block.cameras[2].aligned);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.block.stations[2].position[k], c2[k], 1e-5);
        }
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        EXPECT_LT(rotationError(b.block.cameras[2].rotation, identity), 1e-6);  // float pixels
        // A successful attempt is counted as well.
        EXPECT_EQ(counts[2], 1);
    }
}

TEST(CameraResection, DamagedOrEmptyBlocksAddNothing) {
    CameraBlock empty;
    std::vector<std::int32_t> counts;
    EXPECT_FALSE(addCameras(empty, settingsWith(2.0), counts));
    testing::SmallBlock b;
    const double c0[3] = {0, 0, 0};
    b.addCamera(c0, -1, 0, false);
    b.block.images[0].sensor = 99;
    // Sensor index 99 lies outside the block, and the call must return false rather than use it.
    EXPECT_FALSE(addCameras(b.block, settingsWith(2.0), counts));
    // Too few correspondences.
    BlockSensor sensor;
    sensor.calibration = testing::idealCalibration();
    Matrix3x3 R;
    vector3<double> centre;
    Calibration cal;
    // Three correspondences are too few for a full pose and, below, one is too few for a rotation;
    // both calls report this by returning 0.
    EXPECT_EQ(resectCamera(sensor, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{1, 1}, {2, 2}, {3, 3}},
                           true, settingsWith(2.0), R, centre, 1),
              0u);
    EXPECT_EQ(resectRotation(sensor, {{0, 0, 1}}, {{1, 1}}, true, settingsWith(2.0), R, cal, 1),
              0u);
}

// An aligned camera whose second plane has neither calibration nor rotation gets "adding sensor":
// the plane rotation is found, and the focal length too unless the calibration is fixed.
TEST(CameraResection, AddingSensorFindsThePlaneRotationAndFocalLength) {
    struct Case {
        bool calibrationFixed;
        double startF;
        double threshold;
    };
    // With the calibration free, the focal length must go from 900 to the true 1000. With it fixed
    // at 990, pixels stay off by about 1 % of their distance from the centre, some 10 pixels at a
    // distance of 1000, hence the threshold of 30 instead of 2.
    const Case cases[] = {{false, 900, 2.0}, {true, 990, 30.0}};
    for (const Case& c : cases) {
        testing::SmallBlock b({Calibration::ideal, Calibration::frame});
        // This reference is read again after addCameras, so the sensors must not be reallocated in
        // between.
        BlockSensor& plane1 = b.block.sensors[1];
        plane1.initialised = false;
        plane1.rotationFixed = false;
        plane1.calibrationFixed = c.calibrationFixed;
        std::fill(plane1.planeRotation, plane1.planeRotation + 9, 0.0);
        Calibration truth = testing::idealCalibration(Calibration::frame);
        plane1.calibration = truth;
        plane1.calibration.f = c.startF;
        const Matrix3x3 P = rotationY(0.1) * rotationX(-0.05);
        const double centres[3][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
        std::vector<std::uint32_t> second;
        for (const auto& centre : centres) {
            b.addCamera(centre);
            // The second plane's image is a copy of the one just added, so it belongs to the same
            // camera; only sensor and plane differ.
            BlockImage image = b.block.images.back();
            image.sensor = 1;
            image.plane = 1;
            b.block.images.push_back(image);
            second.push_back(static_cast<std::uint32_t>(b.block.images.size() - 1));
        }
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-4, 4);
        for (int k = 0; k < 60; ++k) {
            // Depths run from 8 to 16, which keeps the points in front of the three cameras.
            const double X[3] = {u(rng), u(rng), 12 + u(rng)};
            const auto track = static_cast<std::uint32_t>(b.block.tracks.size());
            b.block.tracks.push_back(track);
            for (std::size_t cam = 0; cam < 3; ++cam) {
                const double* ctr = centres[cam];
                // The cameras themselves are not rotated, so the plane rotation P alone turns the
                // offset from the centre into the plane's frame.
                const vector3<double> v =
                    P * vector3<double>{X[0] - ctr[0], X[1] - ctr[1], X[2] - ctr[2]};
                const vector2<double> px = truth.project(v);
                b.block.obs.push_back({second[cam], track, float(px.x), float(px.y), 1});
            }
            // The entry marks where this track's observations end, so its three observations must
            // be pushed together and before it.
            b.block.ofs.push_back(b.block.obs.size());
            BlockPoint p;
            std::copy(X, X + 3, p.position);
            p.track = track;
            p.flags = kPointValid;
            b.block.points.push_back(p);
        }
        std::vector<std::int32_t> counts;
        AlignmentSettings s = settingsWith(c.threshold);
        s.verbose = 1;
        testing::LogCapture capture;
        ASSERT_TRUE(addCameras(b.block, s, counts));
        const std::string log = capture.out();
        // Only the start of the line is compared; what follows the prefix is left free.
        EXPECT_EQ(log.rfind("adding sensor 1.0 (2 of 2), ", 0), 0u) << log;
        ASSERT_TRUE(plane1.initialised);
        if (c.calibrationFixed) {
            // A fixed focal length must come back exactly as given. The plane rotation is not
            // compared here, because it was fitted with a focal length that is 1 % short.
            EXPECT_EQ(plane1.calibration.f, c.startF);
            continue;
        }
        EXPECT_NEAR(plane1.calibration.f, 1000, 0.5);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(plane1.planeRotation[k], P.m[k], 1e-4) << k;
        }
        EXPECT_EQ(counts, (std::vector<std::int32_t>{0, 0, 0}));  // no camera was added
    }
}

}  // namespace camera_resection_test
}  // namespace orb
