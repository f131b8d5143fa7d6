// The acceptance rules of structure from motion, each at the edge of its threshold: a case just
// inside and one just outside. Hand-built blocks of a few cameras and points with exact
// observations, offsets placed where the rule looks.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alignment/sfm/camera_resection.h"
#include "alignment/sfm/initial_pair.h"
#include "alignment/sfm/point_triangulation.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace acceptance_rules_test {

using testing::SmallBlock;

AlignmentSettings settingsWith(double filterThreshold) {
    AlignmentSettings s;
    s.filterThreshold = filterThreshold;
    s.modelThreshold = filterThreshold;
    s.angleThreshold = 2 * kSfmPi / 180;
    s.confidence = kAlignmentConfidence;
    s.matchLevel = 10;
    s.minImages = 2;
    s.verbose = 0;
    return s;
}

// A new point is kept exactly when its mean squared reprojection error is within the threshold
// (2 pixels here). Two views whose rays miss each other by an offset placed symmetrically: the
// finite point of two stations at (-2, 0, 0) and (2, 0, 0), each ray moved by d pixels in y in
// opposite senses (the pair is symmetric under a half turn about the z axis, so the point lies on
// that axis and each view misses it by d); the direction of one station, seen in two photos moved
// by +d and -d (their mean ray is the axis). The scaled error divides by the key point size.
TEST(AcceptanceRules, TriangulationKeepsAPointExactlyWithinTheThreshold) {
    struct Case {
        bool oneStation;
        float offset;  // pixels, in each view
        float size;
        bool kept;
    };
    const Case cases[] = {
        {false, 1.99f, 1, true}, {false, 2.01f, 1, false}, {true, 1.99f, 1, true},
        {true, 2.01f, 1, false}, {false, 3.98f, 2, true},  {false, 4.02f, 2, false},
        {true, 3.98f, 2, true},  {true, 4.02f, 2, false},
    };
    for (const Case& c : cases) {
        SmallBlock b;
        const double left[3] = {-2, 0, 0}, right[3] = {2, 0, 0};
        const std::uint32_t i0 = b.addCamera(left);
        const std::uint32_t i1 = c.oneStation ? b.addCamera(left, 0) : b.addCamera(right);
        const double X[3] = {0, 0, 10};
        b.addPoint(X, {i0, i1}, 0, c.size);
        b.block.obs[0].y += c.offset;
        b.block.obs[1].y -= c.offset;
        EXPECT_EQ(addPoints(b.block, 2.0), c.kept ? 1u : 0u)
            << (c.oneStation ? "one station" : "two stations") << ", offset " << c.offset
            << ", size " << c.size;
        const BlockPoint& p = b.block.points[0];
        if (c.kept) {
            // On the axis of symmetry: the point itself, or its direction from the left station.
            EXPECT_EQ(p.infinite, c.oneStation);
            EXPECT_NEAR(p.position[0], c.oneStation ? 2 / std::sqrt(104.0) : 0.0, 1e-9);
            EXPECT_NEAR(p.position[1], 0, 1e-9);
        }
    }
}

// Exact correspondences of a camera at `centre` turned by R (ideal pinhole, f = 1000) for
// `inliers` points in front of it, followed by `outliers` points with pixels drawn at random.
void correspondences(const Matrix3x3& R, const vector3<double>& centre, int inliers, int outliers,
                     bool directions, std::vector<vector3<double>>& world,
                     std::vector<vector2<double>>& pixels) {
    const Calibration cal = testing::idealCalibration();
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-3, 3), px(100, 900);
    world.clear();
    pixels.clear();
    for (int k = 0; k < inliers + outliers; ++k) {
        const vector3<double> X{u(rng), u(rng), 12 + u(rng)};
        const vector3<double> d{X.x - centre.x, X.y - centre.y, X.z - centre.z};
        const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        world.push_back(directions ? d * (1.0 / n) : X);
        pixels.push_back(k < inliers ? cal.project(R * d) : vector2<double>{px(rng), px(rng)});
    }
}

// A camera is resected from exactly its minimum of inliers among outliers and refused with one
// fewer: five for a pose with an unknown centre, three for a rotation about a known one.
TEST(AcceptanceRules, ResectionNeedsItsMinimumOfInliersAmongOutliers) {
    struct Case {
        bool rotationOnly;
        int inliers;
        std::uint64_t count;
    };
    const Case cases[] = {{false, 5, 5}, {false, 4, 0}, {true, 3, 3}, {true, 2, 0}};
    const Matrix3x3 R = rotationY(0.1) * rotationX(-0.05);
    const vector3<double> centre{0.5, -0.3, -1};
    BlockSensor sensor;
    sensor.calibration = testing::idealCalibration();
    sensor.initialised = true;
    sensor.rotationFixed = true;
    for (const Case& c : cases) {
        std::vector<vector3<double>> world;
        std::vector<vector2<double>> pixels;
        correspondences(R, centre, c.inliers, 6, c.rotationOnly, world, pixels);
        Matrix3x3 rotation;
        vector3<double> position{0, 0, 0};
        Calibration calibration;
        const std::uint64_t count =
            c.rotationOnly ? resectRotation(sensor, world, pixels, true, settingsWith(2.0),
                                            rotation, calibration, 3)
                           : resectCamera(sensor, world, pixels, true, settingsWith(2.0), rotation,
                                          position, 3);
        EXPECT_EQ(count, c.count) << (c.rotationOnly ? "rotation" : "pose") << " from " << c.inliers
                                  << " inliers";
        if (count == 0) {
            continue;
        }
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(rotation.m[k], R.m[k], 1e-6) << k;
        }
        if (!c.rotationOnly) {
            EXPECT_NEAR(position.x, centre.x, 1e-5);
            EXPECT_NEAR(position.y, centre.y, 1e-5);
            EXPECT_NEAR(position.z, centre.z, 1e-5);
        }
    }
}

// One round of resection accepts, strongest first, every camera whose inlier count reaches
// floor(3 best / 4): two cameras tied at the best count of 8 and two tied at the threshold of 6
// are all added in the one round (ties in descending image order); one with 5 inliers, enough
// for a pose but below the threshold, waits for the next round.
TEST(AcceptanceRules, ResectionRoundAddsEveryCameraTiedAtTheBestCountAndAtTheThreshold) {
    SmallBlock b;
    const int counts[] = {6, 8, 5, 8, 6};
    const double centres[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};
    std::vector<std::uint32_t> images;
    for (const auto& centre : centres) {
        images.push_back(b.addCamera(centre, -1, 0, false));
        b.block.stations.back().hasPosition = false;
    }
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int k = 0; k < 8; ++k) {
        const double X[3] = {u(rng), u(rng), 12 + u(rng)};
        std::vector<std::uint32_t> seenBy;
        for (std::size_t c = 0; c < images.size(); ++c) {
            if (k < counts[c]) {
                seenBy.push_back(images[c]);
            }
        }
        // Observed from the true centres (which the stations keep, unpositioned), and known.
        const std::size_t p = b.addPoint(X, seenBy, 0, 1, kPointValid);
        std::copy(X, X + 3, b.block.points[p].position);
    }
    AlignmentSettings s = settingsWith(2.0);
    s.verbose = 1;
    std::vector<std::int32_t> attempts;
    testing::LogCapture capture;
    const bool added = addCameras(b.block, s, attempts);
    const std::string log = capture.out();
    ASSERT_TRUE(added);
    EXPECT_EQ(log,
              "adding camera 3 (1 of 5), 8 of 8 used\n"
              "adding camera 1 (2 of 5), 8 of 8 used\n"
              "adding camera 4 (3 of 5), 6 of 6 used\n"
              "adding camera 0 (4 of 5), 6 of 6 used\n");
    for (std::size_t c = 0; c < images.size(); ++c) {
        EXPECT_EQ(b.block.cameras[c].aligned, counts[c] >= 6) << "camera " << c;
        if (counts[c] < 6) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.block.stations[c].position[k], centres[c][k], 1e-5) << "camera " << c;
        }
    }
    EXPECT_EQ(attempts, (std::vector<std::int32_t>{1, 1, 0, 1, 1}));
}

// Two photos taken from almost one point (a base of 0.02 against a scene 50 to 100 away) that
// also see a small object moving along the base between the shots. Every match fits one
// essential matrix, but the only "robust" points are the object's: such a pair has no real base
// and is refused while those points are fewer than one in five inliers, and accepted when they
// are at least that (cases of 12 robust points with 60 and with 61 inliers).
void movingObjectPair(int staticPoints, int objectPoints, std::vector<vector2<double>>& p1,
                      std::vector<vector2<double>>& p2) {
    const Calibration cal = testing::idealCalibration();
    const Matrix3x3 R2 = rotationY(0.03) * rotationZ(0.01);
    const vector3<double> c2{0.02, 0, 0}, objectShift{-1, 0, 0};
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(-1, 1);
    p1.clear();
    p2.clear();
    for (int k = 0; k < staticPoints + objectPoints; ++k) {
        const bool object = k >= staticPoints;
        const double depth = object ? 10 + u(rng) : 75 + 25 * u(rng);
        const vector3<double> X{object ? 0.5 * u(rng) : 0.35 * depth * u(rng),
                                object ? 0.5 * u(rng) : 0.35 * depth * u(rng), depth};
        const vector3<double> later = object ? X + objectShift : X;
        p1.push_back(cal.project(X));
        p2.push_back(cal.project(R2 * (later - c2)));
    }
}

TEST(AcceptanceRules, PairWhoseRobustPointsAreAMovingObjectIsRefused) {
    struct Case {
        int staticPoints;
        std::int32_t robust;
    };
    const Case cases[] = {{48, 12}, {49, -1}, {400, -1}};
    const Calibration cal = testing::idealCalibration();
    for (const Case& c : cases) {
        std::vector<vector2<double>> p1, p2;
        movingObjectPair(c.staticPoints, 12, p1, p2);
        Matrix3x3 R;
        vector3<double> centre;
        EXPECT_EQ(estimateRelativePose(p1, p2, cal, cal, R, centre, settingsWith(2.0), 1), c.robust)
            << c.staticPoints << " points of the scene";
    }
}

// The same in a block: the moving-object pair shares the most points, but the pair chosen is one
// with a real base, though it has fewer robust points than the object gives.
TEST(AcceptanceRules, InitialPairPassesOverAMovingObjectForARealBase) {
    std::vector<vector2<double>> p1, p2;
    const int staticPoints = 100, objectPoints = 20, seenFromAfar = 16;
    movingObjectPair(staticPoints, objectPoints, p1, p2);
    SmallBlock b;
    const double origin[3] = {0, 0, 0}, far[3] = {3, 0, 0};
    b.addCamera(origin, -1, 0, false);
    b.addCamera(origin, -1, 0, false);  // its own station: the pose comes from the matches
    const std::uint32_t third = b.addCamera(far, -1, 0, false);
    for (int k = 0; k < staticPoints + objectPoints; ++k) {
        const auto track = static_cast<std::uint32_t>(b.block.tracks.size());
        b.block.tracks.push_back(track);
        b.block.obs.push_back({0, track, float(p1[k].x), float(p1[k].y), 1});
        b.block.obs.push_back({1, track, float(p2[k].x), float(p2[k].y), 1});
        if (k < seenFromAfar) {
            // The scene point behind p1: depth from the generator is not kept, so rebuild it
            // from the ray at a depth the third photo sees with a clear angle.
            const vector3<double> ray = testing::idealCalibration().unproject(p1[k]);
            const double depth = 20 + k;
            const vector3<double> X = ray * (depth / ray.z);
            const double point[3] = {X.x, X.y, X.z};
            float x, y;
            b.project(third, point, x, y);
            b.block.obs.push_back({third, track, x, y, 1});
            // Its second view must agree with the same point: replace it.
            const vector3<double> v =
                rotationY(0.03) * rotationZ(0.01) * vector3<double>{X.x - 0.02, X.y, X.z};
            const vector2<double> q = testing::idealCalibration().project(v);
            b.block.obs[b.block.obs.size() - 2].x = float(q.x);
            b.block.obs[b.block.obs.size() - 2].y = float(q.y);
        }
        b.block.ofs.push_back(b.block.obs.size());
        BlockPoint point;
        point.track = track;
        b.block.points.push_back(point);
    }
    AlignmentSettings s = settingsWith(2.0);
    s.verbose = 1;
    testing::LogCapture capture;
    const bool ok = initialPair(b.block, s, 1);
    const std::string log = capture.out();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(log.find("pair 0 and 1"), std::string::npos) << log;
    EXPECT_FALSE(b.block.cameras[0].aligned) << log;
    EXPECT_TRUE(b.block.cameras[1].aligned) << log;
    EXPECT_TRUE(b.block.cameras[2].aligned) << log;
}

}  // namespace acceptance_rules_test

}  // namespace orb
