#include "alignment/sfm/initial_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "numeric/rotation.h"

namespace orb {
namespace {

AlignmentSettings pairSettings() {
    AlignmentSettings s;
    s.filterThreshold = 2;
    s.angleThreshold = 2 * kSfmPi / 180;
    s.confidence = kAlignmentConfidence;
    s.matchLevel = 10;
    s.verbose = 0;
    return s;
}

// R_a * R_b^T for row-major arrays.
Matrix3x3 relative(const double* a, const double* b) {
    Matrix3x3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) {
                v += a[3 * r + k] * b[3 * c + k];
            }
            out(r, c) = v;
        }
    }
    return out;
}

// An unaligned synthetic ring (0.5 pixel noise, 10% outliers) starts from a pair whose relative
// pose matches the truth: rotation R_j R_i^T and the unit direction of c_j seen from camera i.
TEST(InitialPair, RecoversTheRelativePoseOfTheBestPair) {
    testing::SyntheticOptions options;
    options.cameras = 8;
    options.points = 400;
    options.markers = 0;
    options.noise = 0.5;
    options.outlierFraction = 0.1;
    options.sensorTypes = {Calibration::frame};
    options.seed = 11;
    const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
    const CameraBlock& truth = synthetic.truth;
    CameraBlock block = truth;
    block.obs = synthetic.block.obs;
    for (BlockCamera& c : block.cameras) {
        c.aligned = false;
    }
    for (BlockStation& s : block.stations) {
        s.hasPosition = false;
    }
    for (BlockSensor& s : block.sensors) {
        s.initialised = false;
    }
    for (BlockPoint& p : block.points) {
        p.flags = 0;
    }
    AlignmentSettings s = pairSettings();
    s.verbose = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(initialPair(block, s));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("adding photos "), std::string::npos);
    std::vector<std::size_t> aligned;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (block.cameras[c].aligned) {
            aligned.push_back(c);
        }
    }
    ASSERT_EQ(aligned.size(), 2u);
    // Which of the two is the first: the one at the origin with the identity rotation.
    std::size_t i = aligned[0], j = aligned[1];
    if (block.stations[i].position[0] != 0 || block.stations[i].position[1] != 0 ||
        block.stations[i].position[2] != 0) {
        std::swap(i, j);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(block.cameras[i].rotation[k], k % 4 == 0 ? 1.0 : 0.0);
    }
    const Matrix3x3 expectR = relative(truth.cameras[j].rotation, truth.cameras[i].rotation);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(block.cameras[j].rotation[k], expectR.m[k], 5e-3) << k;
    }
    const double* ci = truth.stations[i].position;
    const double* cj = truth.stations[j].position;
    const vector3<double> d{cj[0] - ci[0], cj[1] - ci[1], cj[2] - ci[2]};
    Matrix3x3 Ri;
    std::copy(truth.cameras[i].rotation, truth.cameras[i].rotation + 9, Ri.m);
    const vector3<double> local = Ri * d;
    const double n = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(block.stations[j].position[k], local[k] / n, 1e-2) << k;
    }
    EXPECT_TRUE(block.sensors[0].initialised);
}

TEST(InitialPair, PairsWithoutKnownPlaneRotationAreNeverEvaluated) {
    testing::SyntheticOptions options;
    options.cameras = 4;
    options.points = 100;
    options.markers = 0;
    options.noise = 0;
    options.sensorTypes = {Calibration::frame};
    CameraBlock block = testing::makeSyntheticBlock(options).truth;
    for (BlockCamera& c : block.cameras) {
        c.aligned = false;
    }
    block.sensors[0].rotationFixed = false;
    EXPECT_FALSE(initialPair(block, pairSettings()));
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        EXPECT_FALSE(block.cameras[c].aligned);
    }
    CameraBlock empty;
    EXPECT_FALSE(initialPair(empty, pairSettings()));
}

TEST(InitialPair, RelativeRotationOfOneCentreAndTooFewMatches) {
    const Calibration cal = testing::idealCalibration();
    const Matrix3x3 R = rotationY(0.2) * rotationX(0.1);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<vector2<double>> p1, p2;
    while (p1.size() < 40) {
        const vector3<double> d{u(rng), u(rng), 1};
        const vector3<double> e = R * d;
        if (e.z <= 0.5) {
            continue;
        }
        p1.push_back(cal.project(d));
        p2.push_back(cal.project(e));
    }
    Matrix3x3 out;
    EXPECT_EQ(estimateRelativeRotation(p1, p2, cal, cal, out, pairSettings()), 40);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(out.m[k], R.m[k], 1e-6);
    }
    vector3<double> c;
    EXPECT_EQ(estimateRelativePose(p1, {}, cal, cal, out, c, pairSettings()), -1);
    // Seven matches are below the minimum of eight inliers.
    std::vector<vector2<double>> few1(p1.begin(), p1.begin() + 7), few2(p2.begin(), p2.begin() + 7);
    EXPECT_EQ(estimateRelativePose(few1, few2, cal, cal, out, c, pairSettings()), -1);
}

}  // namespace
}  // namespace orb
