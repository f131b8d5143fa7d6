#include "alignment/sfm/initial_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace initial_pair_test {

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
    testing::LogCapture capture;
    ASSERT_TRUE(initialPair(block, s));
    const std::string log = capture.out();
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

// A weak pair (base 0.75 against depths of 18 to 26, 0.3-pixel noise, turned about the viewing
// axis) can leave the refinement with the base mirrored and every point behind both photos. The
// pose returned must put the second photo where it was: on +x.
TEST(EstimateRelativePose, WeakPairKeepsItsBaseOnTheSideThePhotosWereTakenFrom) {
    int estimated = 0;
    for (const double rollDegrees : {0.0, 90.0, 180.0}) {
        for (const int type : {int(Calibration::ideal), int(Calibration::frame)}) {
            for (int seed = 1; seed < 6; ++seed) {
                Calibration cal;
                cal.type = static_cast<Calibration::Type>(type);
                cal.width = 400;
                cal.height = 300;
                cal.f = 346;
                std::mt19937_64 rng(seed);
                std::uniform_real_distribution<double> u(-1, 1);
                std::normal_distribution<double> noise(0, 0.3);
                const double a = rollDegrees * M_PI / 180, b = 4.5 * M_PI / 180;
                const Matrix3x3 Rz{
                    {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
                const Matrix3x3 Ry{
                    {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)}};
                const Matrix3x3 R2 = Rz * Ry;
                const vector3<double> c2{0.75, 0, 0};
                std::vector<vector2<double>> p1, p2;
                for (int k = 0; k < 400; ++k) {
                    const vector3<double> X{0.4 + 6 * u(rng), 5 * u(rng), 18 + 8 * u(rng)};
                    const vector2<double> q1 = cal.project(X), q2 = cal.project(R2 * (X - c2));
                    if (q1.x < 0 || q1.x > 400 || q1.y < 0 || q1.y > 300 || q2.x < 0 ||
                        q2.x > 400 || q2.y < 0 || q2.y > 300) {
                        continue;
                    }
                    p1.push_back({q1.x + noise(rng), q1.y + noise(rng)});
                    p2.push_back({q2.x + noise(rng), q2.y + noise(rng)});
                }
                Matrix3x3 R;
                vector3<double> c;
                if (estimateRelativePose(p1, p2, cal, cal, R, c, pairSettings(), 1) < 0) {
                    continue;
                }
                ++estimated;
                EXPECT_GT(c.x / std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), 0.9)
                    << "roll " << rollDegrees << " type " << type << " seed " << seed;
            }
        }
    }
    // Mirrored, the pose would be refused for want of points in front; set right, every pair gives
    // one.
    EXPECT_EQ(estimated, 30);
}

// Pairs are ranked by their sampled start; only a pair whose count would beat the best is
// estimated again from every start. Two pairs with the same geometry: the first (80 shared points,
// 60 near ones at a clear angle, 20 far ones at none) leads with 60 robust; the second sees the
// same 60 near points and 5 of the far ones (the same pixels). With one more near point, just
// inside, 61 beats 60: it is refined from every start and leads; without it, 60 only ties and it
// is not.
TEST(InitialPair, OnlyAPairThatWouldLeadIsRefinedFromEveryStart) {
    for (const bool oneMore : {false, true}) {
        SCOPED_TRACE(oneMore ? "one more near point" : "as many near points");
        testing::SmallBlock small({Calibration::frame});
        const double c0[3] = {0, 0, 0}, c1[3] = {1, 0, 0}, c2[3] = {50, 0, 0}, c3[3] = {51, 0, 0};
        const std::uint32_t a0 = small.addCamera(c0, -1, 0, false);
        const std::uint32_t a1 = small.addCamera(c1, -1, 0, false);
        const std::uint32_t b0 = small.addCamera(c2, -1, 0, false);
        const std::uint32_t b1 = small.addCamera(c3, -1, 0, false);
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        const int near = 61;
        for (int k = 0; k < near; ++k) {
            const double z = 10 + 2 * u(rng);
            const double X[3] = {0.5 + 0.3 * z * u(rng), 0.3 * z * u(rng), z};
            if (k < near - 1) {
                small.addPoint(X, {a0, a1});
            }
            if (k < near - 1 || oneMore) {
                const double Y[3] = {X[0] + 50, X[1], X[2]};
                small.addPoint(Y, {b0, b1});
            }
        }
        for (int k = 0; k < 20; ++k) {
            const double z = 1e5;
            const double X[3] = {0.3 * z * u(rng), 0.3 * z * u(rng), z};
            small.addPoint(X, {a0, a1});
            if (k < 5) {
                const double Y[3] = {X[0] + 50, X[1], X[2]};
                small.addPoint(Y, {b0, b1});
            }
        }
        AlignmentSettings s = pairSettings();
        s.verbose = 1;
        testing::LogCapture capture;
        ASSERT_TRUE(initialPair(small.block, s));
        const std::string log = capture.out();
        EXPECT_NE(log.find("pair 0 and 1 from every start: 60 robust"), std::string::npos) << log;
        if (oneMore) {
            EXPECT_NE(log.find("pair 2 and 3 from every start: 61 robust"), std::string::npos)
                << log;
            EXPECT_NE(log.find("adding photos 2 and 3 (61 robust)"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("pair 2 and 3: 60 robust from 65"), std::string::npos) << log;
            EXPECT_EQ(log.find("pair 2 and 3 from every start"), std::string::npos) << log;
            EXPECT_NE(log.find("adding photos 0 and 1 (60 robust)"), std::string::npos) << log;
        }
    }
}

}  // namespace initial_pair_test

}  // namespace orb
