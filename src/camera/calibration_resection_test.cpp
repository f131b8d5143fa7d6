// Camera resection run with the real Calibration: the pose of a camera with a distorted lens
// recovered from noise-free matches mixed with gross outliers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "camera/calibration.h"
#include "numeric/resection.h"
#include "numeric/rotation.h"

namespace orb {
namespace calibration_resection_test {

static_assert(ResectionCalibration<Calibration>);

struct Scene {
    std::vector<vector3<double>> world;
    std::vector<vector2<double>> image;
    std::vector<bool> outlier;
};

// World points in front of a camera with rotation R and centre C, projected through the
// calibration; every fifth observation is replaced by a random pixel.
Scene makeScene(const Calibration& c, const Matrix3x3& R, const vector3<double>& C) {
    Scene scene;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 60; ++i) {
        const vector3<double> camera(unit(rng) * 2, unit(rng) * 1.5, 4 + 2 * std::abs(unit(rng)));
        // World point: C + R^T camera.
        const vector3<double> world(
            C.x + R(0, 0) * camera.x + R(1, 0) * camera.y + R(2, 0) * camera.z,
            C.y + R(0, 1) * camera.x + R(1, 1) * camera.y + R(2, 1) * camera.z,
            C.z + R(0, 2) * camera.x + R(1, 2) * camera.y + R(2, 2) * camera.z);
        const bool bad = i % 5 == 0;
        scene.world.push_back(world);
        scene.image.push_back(
            bad ? vector2<double>(3000 + 2500 * unit(rng), 2000 + 1800 * unit(rng))
                : c.project(camera));
        scene.outlier.push_back(bad);
    }
    return scene;
}

TEST(CalibrationResection, RecoversThePoseThroughTheFullLensModel) {
    for (Calibration::Type type : {Calibration::frame, Calibration::fisheye}) {
        Calibration c;
        c.type = type;
        c.width = 6000;
        c.height = 4000;
        c.f = 3000;
        c.cx = 20;
        c.cy = -12;
        c.k1 = -0.05;
        c.k2 = 0.01;
        c.p1 = 3e-4;
        c.hasResidualCorrection = true;
        c.residualBase = 1000;
        c.a1 = 1e-4;
        c.updateRadiusLimit();
        Matrix3x3 R;
        rodriguesToMatrix({0.1, -0.2, 0.05}, R);
        const vector3<double> C(1, -2, 0.5);
        const Scene scene = makeScene(c, R, C);

        double pose[kPoseSize];
        std::vector<std::uint8_t> mask(scene.world.size());
        const std::uint64_t inliers =
            ransacCameraPose(pose, c, scene.world, scene.image, mask.data(), 2.0, 0.999);
        EXPECT_EQ(inliers, 48u) << type;
        for (std::size_t j = 0; j < mask.size(); ++j) {
            EXPECT_EQ(mask[j] != 0, !scene.outlier[j]) << type << " match " << j;
        }
        ASSERT_TRUE(refineCameraPose(pose, c, scene.world, scene.image, mask.data(), 50, 1e-14));
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(pose[4 * i + k], R(i, k), 1e-9) << type;
            }
        }
        const vector3<double> t = R * C;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pose[4 * i + 3], -t[i], 1e-8) << type;
        }
    }
}

}  // namespace calibration_resection_test

}  // namespace orb
