#include "tasks/marker_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tasks/marker_noncoded.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {
namespace marker_matching_test {

vector3<double> normalised(const vector3<double>& v) {
    return v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

vector3<double> cross(const vector3<double>& a, const vector3<double>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A frame camera of 1000 x 800 pixels at `centre` looking at `target`.
MatchingCamera lookingAt(uint32_t key, const vector3<double>& centre,
                         const vector3<double>& target) {
    MatchingCamera c;
    c.key = key;
    c.aligned = true;
    c.calibration.type = Calibration::frame;
    c.calibration.width = 1000;
    c.calibration.height = 800;
    c.calibration.f = 1000;
    c.centre = centre;
    const vector3<double> z = normalised(target - centre);
    const vector3<double> x = normalised(cross({0, 1, 0.001}, z));
    const vector3<double> y = cross(z, x);
    const vector3<double> rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
        c.pose[4 * r] = rows[r].x;
        c.pose[4 * r + 1] = rows[r].y;
        c.pose[4 * r + 2] = rows[r].z;
        c.pose[4 * r + 3] = -(rows[r].x * centre.x + rows[r].y * centre.y + rows[r].z * centre.z);
    }
    return c;
}

vector2<double> project(const MatchingCamera& c, const vector3<double>& p) {
    const double* P = c.pose;
    const vector3<double> q{P[0] * p.x + P[1] * p.y + P[2] * p.z + P[3],
                            P[4] * p.x + P[5] * p.y + P[6] * p.z + P[7],
                            P[8] * p.x + P[9] * p.y + P[10] * p.z + P[11]};
    return c.calibration.project(q);
}

double distance(const vector3<double>& a, const vector3<double>& b) {
    const vector3<double> d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Four cameras around the origin, targets near it; every target that a camera sees becomes a
// detection (cross: size 0; circle: its radius in pixels), with a little noise.
struct Scene {
    std::vector<MatchingCamera> cameras;
    std::vector<MatchingDetection> detections;
    std::vector<int> target;  // target of each detection, -1 for a stray one
};

Scene ringScene(const std::vector<vector3<double>>& targets, double radius, double noise) {
    Scene s;
    for (uint32_t k = 0; k < 4; ++k) {
        const double a = 0.5 * k + 0.2;
        s.cameras.push_back(lookingAt(10 + k, {8 * std::sin(a), 1.5, -8 * std::cos(a)}, {0, 0, 0}));
    }
    std::mt19937 random(3);
    std::normal_distribution<double> jitter(0, noise);
    for (size_t c = 0; c < s.cameras.size(); ++c) {
        for (size_t t = 0; t < targets.size(); ++t) {
            const vector2<double> p = project(s.cameras[c], targets[t]);
            const double size = radius * 1000 / distance(targets[t], s.cameras[c].centre);
            s.detections.push_back({c, p.x + jitter(random), p.y + jitter(random), size});
            s.target.push_back(static_cast<int>(t));
        }
        // A stray detection seen by this camera only, of a size no other camera's stray shares.
        s.detections.push_back(
            {c, 100.0 + 200 * c, 650.0 - 90 * c, radius > 0 ? 9.0 * (1 << c) : 0.0});
        s.target.push_back(-1);
    }
    return s;
}

const std::vector<vector3<double>> kTargets = {{0, 0, 0},       {1, 0.5, 0.2},     {-1, -0.4, 0.5},
                                               {0.6, -1, -0.3}, {-0.7, 0.9, -0.6}, {0.2, 0.3, 1}};

TEST(NonCodedMatching, GroupsTheDetectionsOfEachTargetIntoOneMarker) {
    for (double radius : {0.0, 0.05}) {
        const Scene s = ringScene(kTargets, radius, 0.3);
        const NonCodedMatches m = matchNonCodedDetections(s.cameras, s.detections, 50);
        std::vector<bool> seen(kTargets.size(), false);
        size_t strayProjections = 0;
        for (const std::vector<size_t>& marker : m.markers) {
            const int t = s.target[marker[0]];
            if (t < 0) {
                // Two strays that happen to lie on each other's epipolar lines: a cross carries
                // nothing else to tell them apart. They never join a true target's marker.
                for (size_t d : marker) {
                    EXPECT_EQ(s.target[d], -1);
                }
                strayProjections += marker.size();
                continue;
            }
            ASSERT_EQ(marker.size(), 4u);
            EXPECT_FALSE(seen[static_cast<size_t>(t)]);
            seen[static_cast<size_t>(t)] = true;
            for (size_t d : marker) {
                EXPECT_EQ(s.target[d], t);
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 6) << radius;
        EXPECT_EQ(m.used, 24u + strayProjections);
        EXPECT_EQ(m.discarded, 4u - strayProjections);
        if (radius > 0) {
            // Circles: the strays' sizes disagree with any point they could share.
            EXPECT_EQ(nonCodedMatchSummary(m),
                      "created 6 markers (24 projections used, 4 projections discarded)");
        }
    }
}

TEST(NonCodedMatching, CirclesMustAgreeInSizeWithinATenth) {
    // Two cameras at equal distance with the target on both optical axes: the pair's size is the
    // mean of the two, and each must lie within 10 % of it, so the two may differ by a factor of
    // up to 1.1 / 0.9 = 1.222.
    struct Case {
        double ratio;
        size_t markers;
    };
    const Case kCases[] = {{1.0, 1}, {1.21, 1}, {1.235, 0}};
    for (const Case& c : kCases) {
        std::vector<MatchingCamera> cameras = {lookingAt(1, {-3, 0, -8}, {0, 0, 0}),
                                               lookingAt(2, {3, 0, -8}, {0, 0, 0})};
        const vector2<double> a = project(cameras[0], {0, 0, 0});
        const vector2<double> b = project(cameras[1], {0, 0, 0});
        const std::vector<MatchingDetection> d = {{0, a.x, a.y, 10.0},
                                                  {1, b.x, b.y, 10.0 * c.ratio}};
        EXPECT_EQ(matchNonCodedDetections(cameras, d, 50).markers.size(), c.markers) << c.ratio;
    }
}

TEST(NonCodedMatching, PairsMustReprojectWithinTheTolerance) {
    // Two mirrored cameras; both detections moved by the same amount off their epipolar lines in
    // mirrored directions, so that each reprojects off by the same distance. The limit is
    // 1 + tolerance * 8 / 100 pixels.
    struct Case {
        double offset;
        int tolerance;
        size_t markers;
    };
    const Case kCases[] = {{0.5, 0, true},   {1.5, 0, false},  {4.5, 50, true},
                           {5.5, 50, false}, {8.5, 100, true}, {9.5, 100, false}};
    for (const Case& c : kCases) {
        std::vector<MatchingCamera> cameras = {lookingAt(1, {-3, 0, -8}, {0, 0, 0}),
                                               lookingAt(2, {3, 0, -8}, {0, 0, 0})};
        const vector2<double> a = project(cameras[0], {0, 0, 0});
        const vector2<double> b = project(cameras[1], {0, 0, 0});
        // The cameras sit side by side: epipolar lines run along the rows.
        const std::vector<MatchingDetection> d = {{0, a.x, a.y + c.offset, 0},
                                                  {1, b.x, b.y - c.offset, 0}};
        EXPECT_EQ(matchNonCodedDetections(cameras, d, c.tolerance).markers.size(), c.markers)
            << c.offset << " at tolerance " << c.tolerance;
    }
}

TEST(NonCodedMatching, DetectionsNearExistingProjectionsAreNotUsedAgain) {
    struct Case {
        double distance;
        size_t markers;
    };
    const Case kCases[] = {{4.9, 0}, {5.1, 1}};
    for (const Case& c : kCases) {
        std::vector<MatchingCamera> cameras = {lookingAt(1, {-3, 0, -8}, {0, 0, 0}),
                                               lookingAt(2, {3, 0, -8}, {0, 0, 0})};
        const vector2<double> a = project(cameras[0], {0, 0, 0});
        const vector2<double> b = project(cameras[1], {0, 0, 0});
        cameras[0].existing.push_back({a.x + c.distance, a.y});
        const std::vector<MatchingDetection> d = {{0, a.x, a.y, 0}, {1, b.x, b.y, 0}};
        const NonCodedMatches m = matchNonCodedDetections(cameras, d, 50);
        EXPECT_EQ(m.markers.size(), c.markers) << c.distance;
        EXPECT_EQ(m.discarded, 2 - 2 * c.markers);
    }
}

TEST(NonCodedMatching, OneProjectionPerCameraAndNoPairsWithinACamera) {
    std::vector<MatchingCamera> cameras = {lookingAt(1, {-3, 0, -8}, {0, 0, 0}),
                                           lookingAt(2, {3, 0, -8}, {0, 0, 0})};
    const vector2<double> a = project(cameras[0], {0, 0, 0});
    const vector2<double> b = project(cameras[1], {0, 0, 0});
    // Two detections of camera 0 a pixel apart: both agree with the target; the lower index is
    // taken and the other is left over.
    const std::vector<MatchingDetection> d = {
        {0, a.x + 1, a.y, 0}, {0, a.x, a.y, 0}, {1, b.x, b.y, 0}};
    const NonCodedMatches m = matchNonCodedDetections(cameras, d, 50);
    ASSERT_EQ(m.markers.size(), 1u);
    EXPECT_EQ(m.markers[0].size(), 2u);
    EXPECT_NE(std::find(m.markers[0].begin(), m.markers[0].end(), 2u), m.markers[0].end());
    EXPECT_EQ(m.discarded, 1u);
    // Detections of one camera alone never make a marker.
    const std::vector<MatchingDetection> alone = {{0, a.x, a.y, 0}, {0, a.x + 40, a.y, 0}};
    EXPECT_TRUE(matchNonCodedDetections(cameras, alone, 50).markers.empty());
}

TEST(NonCodedMatching, StationsMatchThroughTheirViewingDirection) {
    // Two shots of one station (one centre, turned 10 degrees apart) see a distant target.
    const vector3<double> target{2, 0.3, 40};
    std::vector<MatchingCamera> cameras = {lookingAt(1, {0, 0, 0}, {0, 0, 40}),
                                           lookingAt(2, {0, 0, 0}, {7, 0, 40})};
    for (MatchingCamera& c : cameras) {
        c.group = 5;
        c.station = true;
    }
    const vector2<double> a = project(cameras[0], target);
    const vector2<double> b = project(cameras[1], target);
    const std::vector<MatchingDetection> d = {{0, a.x, a.y, 0}, {1, b.x, b.y, 0}};
    const NonCodedMatches m = matchNonCodedDetections(cameras, d, 50);
    ASSERT_EQ(m.markers.size(), 1u);
    EXPECT_EQ(m.markers[0].size(), 2u);
    // Elsewhere in the station's view, no.
    const std::vector<MatchingDetection> apart = {{0, a.x, a.y, 0}, {1, b.x + 30, b.y, 0}};
    EXPECT_TRUE(matchNonCodedDetections(cameras, apart, 50).markers.empty());
}

TEST(NonCodedMatching, UnalignedCamerasAndEmptyListsGiveNothing) {
    Scene s = ringScene(kTargets, 0, 0.2);
    for (size_t c = 1; c < s.cameras.size(); ++c) {
        s.cameras[c].aligned = false;
    }
    const NonCodedMatches m = matchNonCodedDetections(s.cameras, s.detections, 50);
    EXPECT_TRUE(m.markers.empty());
    EXPECT_EQ(m.discarded, s.detections.size());
    EXPECT_EQ(nonCodedMatchSummary(matchNonCodedDetections(s.cameras, {}, 50)),
              "created 0 markers (0 projections used, 0 projections discarded)");
    EXPECT_THROW(matchNonCodedDetections(s.cameras, {{9, 1, 1, 0}}, 50), std::invalid_argument);
}

// Three frame cameras 1000 units above a plane of crosses, turned a few degrees; the photo of
// each is drawn through the homography of the plane, detected, and the detections matched.
TEST(NonCodedMatching, CrossesDetectedInPhotosOfAPlaneBecomeOneMarkerEach) {
    std::vector<vector2<double>> targets;
    for (int i = 0; i < 12; ++i) {
        targets.push_back({-200 + 80.3 * (i % 6), -100 + 120.7 * (i / 6) + 11.1 * (i % 3)});
    }
    std::vector<MatchingCamera> cameras;
    std::vector<MatchingDetection> detections;
    const vector3<double> centres[3] = {{-120, 10, -1000}, {0, 90, -1000}, {140, -40, -1000}};
    const double turns[3][2] = {{0.02, -0.03}, {-0.04, 0.01}, {0.03, 0.05}};
    for (size_t k = 0; k < 3; ++k) {
        MatchingCamera c;
        c.key = static_cast<uint32_t>(k + 1);
        c.aligned = true;
        c.calibration.type = Calibration::frame;
        c.calibration.width = 800;
        c.calibration.height = 600;
        c.calibration.f = 1000;
        c.centre = centres[k];
        // R = Ry(turn 0) Rx(turn 1), chunk to camera.
        const double a = turns[k][0], b = turns[k][1];
        const double R[9] = {std::cos(a),
                             std::sin(a) * std::sin(b),
                             std::sin(a) * std::cos(b),
                             0,
                             std::cos(b),
                             -std::sin(b),
                             -std::sin(a),
                             std::cos(a) * std::sin(b),
                             std::cos(a) * std::cos(b)};
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) {
                c.pose[4 * r + j] = R[3 * r + j];
            }
            c.pose[4 * r + 3] =
                -(R[3 * r] * c.centre.x + R[3 * r + 1] * c.centre.y + R[3 * r + 2] * c.centre.z);
        }
        // Plane point (x, y, 0) -> pixel: K [r1 r2 t] (x, y, 1).
        marker_scenes::PhotoStyle style;
        style.width = 800;
        style.height = 600;
        style.blurSigma = 0.8;
        style.noiseSigma = 3;
        style.seed = static_cast<uint32_t>(k);
        const double K[9] = {1000, 0, 400, 0, 1000, 300, 0, 0, 1};
        const double M[9] = {c.pose[0], c.pose[1], c.pose[3], c.pose[4], c.pose[5],
                             c.pose[7], c.pose[8], c.pose[9], c.pose[11]};
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) {
                style.homography[3 * r + j] =
                    K[3 * r] * M[j] + K[3 * r + 1] * M[3 + j] + K[3 * r + 2] * M[6 + j];
            }
        }
        std::vector<marker_scenes::PlaneTarget> drawn;
        for (size_t t = 0; t < targets.size(); ++t) {
            marker_scenes::PlaneTarget target;
            target.kind = marker_scenes::TargetKind::cross;
            target.centre = targets[t];
            target.radius = 16;
            target.angle = 0.3 * static_cast<double>(t);
            drawn.push_back(target);
        }
        for (const TargetDetection& d :
             detectCrossTargets(marker_scenes::drawTargets(drawn, style))) {
            detections.push_back({k, d.x, d.y, d.size});
        }
        cameras.push_back(c);
    }
    ASSERT_EQ(detections.size(), 3 * targets.size());
    const NonCodedMatches m = matchNonCodedDetections(cameras, detections, 50);
    ASSERT_EQ(m.markers.size(), targets.size());
    EXPECT_EQ(m.discarded, 0u);
    for (const std::vector<size_t>& marker : m.markers) {
        ASSERT_EQ(marker.size(), 3u);
        // All three detections show the same target: the one whose image is nearest the first.
        int target = -1;
        for (size_t d : marker) {
            const MatchingCamera& c = cameras[detections[d].camera];
            int nearest = -1;
            double best = 1e9;
            for (size_t t = 0; t < targets.size(); ++t) {
                const vector2<double> p = project(c, {targets[t].x, targets[t].y, 0});
                const double e = std::hypot(p.x - detections[d].x, p.y - detections[d].y);
                if (e < best) {
                    best = e;
                    nearest = static_cast<int>(t);
                }
            }
            EXPECT_LT(best, 0.3);
            target = target < 0 ? nearest : target;
            EXPECT_EQ(nearest, target);
        }
    }
}

}  // namespace marker_matching_test
}  // namespace orb
