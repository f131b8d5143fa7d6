// A camera added by rotation alone, on a station whose centre another camera already fixed: the
// focal length fitted together with that rotation stays with the camera's sensor when the sensor
// had no calibration established yet.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alignment/sfm/camera_resection.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace camera_resection_station_test {

constexpr double kTrueFocal = 1000;

// Camera 0 (sensor 0, aligned) and camera 1 (sensor 1, not aligned, truly turned by `turn`) on
// one station at the origin; 80 points in front, observed exactly by both.
struct StationPair {
    testing::SmallBlock b{{Calibration::ideal, Calibration::frame}};
    Matrix3x3 turn = rotationY(0.15) * rotationX(-0.1);

    explicit StationPair(const BlockSensor& second) {
        b.block.sensors[1] = second;
        b.block.sensors[1].key = 1;
        const double origin[3] = {0, 0, 0};
        b.addCamera(origin);
        b.addCamera(origin, 0, 1, false);
        const Calibration truth = testing::idealCalibration(Calibration::frame);
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(-4, 4);
        for (int k = 0; k < 80; ++k) {
            const vector3<double> X{u(rng), u(rng), 12 + u(rng)};
            const auto track = static_cast<std::uint32_t>(b.block.tracks.size());
            b.block.tracks.push_back(track);
            const vector2<double> p0 = b.block.sensors[0].calibration.project(X);
            const vector2<double> p1 = truth.project(turn * X);
            b.block.obs.push_back({0, track, float(p0.x), float(p0.y), 1});
            b.block.obs.push_back({1, track, float(p1.x), float(p1.y), 1});
            b.block.ofs.push_back(b.block.obs.size());
            BlockPoint p;
            p.position[0] = X.x;
            p.position[1] = X.y;
            p.position[2] = X.z;
            p.track = track;
            p.flags = kPointValid;
            b.block.points.push_back(p);
        }
    }

    // Largest pixel distance between camera 1's observations and the projections of their points
    // through its stored rotation and its sensor's stored calibration.
    double largestResidual() const {
        const CameraBlock& block = b.block;
        Matrix3x3 R;
        std::copy(block.cameras[1].rotation, block.cameras[1].rotation + 9, R.m);
        double worst = 0;
        for (const BlockObservation& o : block.obs) {
            if (o.image != 1) {
                continue;
            }
            const double* X = block.points[o.track].position;
            const vector2<double> p =
                block.sensors[1].calibration.project(R * vector3<double>{X[0], X[1], X[2]});
            worst = std::max(worst, std::hypot(p.x - o.x, p.y - o.y));
        }
        return worst;
    }
};

// Only a sensor without an established calibration takes the focal length found with the
// rotation; an initialised or fixed one keeps its own. In every case the camera's rotation is
// the true one, and when the focal length could be fitted the stored pose and calibration
// reproduce the observations that placed the camera (with the focal length left 30 % off they
// miss them by some 200 pixels).
TEST(CameraResection, AddingCameraOnAKnownStationKeepsTheFittedFocalLength) {
    struct Case {
        const char* name;
        bool initialised;
        bool calibrationFixed;
        double startF;
        double threshold;  // pixels: wide where the focal length stays wrong
        double expectedF;
    };
    const Case kCases[] = {
        {"new sensor", false, false, 700, 2.0, kTrueFocal},
        {"fixed calibration", false, true, 990, 30.0, 990},
        {"initialised sensor", true, false, 990, 30.0, 990},
    };
    for (const Case& c : kCases) {
        BlockSensor second;
        second.calibration = testing::idealCalibration(Calibration::frame);
        second.calibration.f = c.startF;
        second.rotationFixed = true;
        second.initialised = c.initialised;
        second.calibrationFixed = c.calibrationFixed;
        StationPair scene(second);
        AlignmentSettings settings;
        settings.filterThreshold = c.threshold;
        settings.verbose = 1;
        std::vector<std::int32_t> counts;
        testing::LogCapture capture;
        const bool added = addCameras(scene.b.block, settings, counts);
        const std::string log = capture.out();
        ASSERT_TRUE(added) << c.name;
        EXPECT_EQ(log.rfind("adding camera 1 (2 of 2), ", 0), 0u) << c.name << ": " << log;
        const BlockSensor& sensor = scene.b.block.sensors[1];
        ASSERT_TRUE(scene.b.block.cameras[1].aligned) << c.name;
        EXPECT_TRUE(sensor.initialised) << c.name;
        EXPECT_NEAR(sensor.calibration.f, c.expectedF, 0.5) << c.name;
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(scene.b.block.cameras[1].rotation[k], scene.turn.m[k], 2e-3)
                << c.name << " " << k;
        }
        if (c.expectedF == kTrueFocal) {
            EXPECT_LT(scene.largestResidual(), 0.5) << c.name;
        }
        EXPECT_EQ(counts, (std::vector<std::int32_t>{0, 1})) << c.name;
    }
}

}  // namespace camera_resection_station_test

}  // namespace orb
