/*
 * Builds synthetic stereo pairs from a known rig and checks that the pair reconstruction finds
 * that rig again, fails cleanly on bad input and gets its single steps right. A rig goes through a
 * projection written separately from the tested code, and the resulting pixels, with jitter,
 * outliers and single-view tracks mixed in, become the tie point cloud of a small chunk. Tests of
 * the full run pass that scene's cameras and cloud to alignImagePair and compare the maps, the
 * cloud's points and the log with the truth kept beside the scene. Tests of single steps fill a
 * model and state by hand and call one function at a time. Geometry is in units of the stereo base
 * until the baseline scales it, so truth points must be multiplied by the baseline before they are
 * compared.
 */
#include "alignment/sfm/pair_reconstruction.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace pair_reconstruction_test {

// The image centre is therefore (500, 400). The same size goes to the sensors and bounds the
// projection, so a change here also moves the principal points 503 and 496 that are expected in
// the log.
constexpr std::uint64_t kWidth = 1000;
constexpr std::uint64_t kHeight = 800;

// The rig a scene is made with: the truth the reconstruction should find.
struct Rig {
    // Passed to the reconstruction as an input and not fitted, whereas the roll has to be found
    // from the matches.
    double convergence = 0.06;  // radians
    double roll = 0.02;         // radians
    // Symmetric about 1000, the mean that both starting calibrations get, so the fit reaches the
    // truth with a single difference of 12. A pair with another mean than the starting one would
    // be out of reach of the model.
    double focal1 = 1012, focal2 = 988;
    // The horizontal principal points are not fitted. The scene hands these offsets over in the
    // starting calibrations, and the results are expected to return them exactly.
    double cxOffset1 = 3, cxOffset2 = -4;  // from the image centre
    // Not given to the starting calibrations, so the fit has to find it. It is applied with
    // opposite signs because the model allows only a symmetric vertical difference.
    double cyShift = 2.5;                  // cy1 = H/2 + shift, cy2 = H/2 - shift
    double k1 = -0.08, k2 = 0.03;
    // Starting calibrations (user calibrations of the two sensors).
    double startK1[2] = {0, 0};
    double startK2[2] = {0, 0};
};

// The rig's projection written out on its own (rotations, distortion, pixel) so that the code under
// test is checked against an independent statement of the model.
struct RigProjection {
    // Indexed by photo, row, column; world-to-camera.
    double R[2][3][3];
    double f[2], cx[2], cy[2], k1, k2;

    // Expands the rig into absolute values per photo. With the default rig cx becomes 503 and 496,
    // and cy becomes 402.5 and 397.5.
    explicit RigProjection(const Rig& rig) {
        const double cr = std::cos(rig.roll), sr = std::sin(rig.roll);
        const double cc = std::cos(rig.convergence), sc = std::sin(rig.convergence);
        const double Rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
        const double Ry[3][3] = {{cc, 0, sc}, {0, 1, 0}, {-sc, 0, cc}};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                R[0][i][j] = Rz[i][j];
                R[1][i][j] = 0;
                for (int k = 0; k < 3; ++k) {
                    // Rz is read as [k][i], which is its transpose: photo 2 rolls the opposite way
                    // to photo 1, after the convergence turn.
                    R[1][i][j] += Rz[k][i] * Ry[k][j];
                }
            }
        }
        f[0] = rig.focal1;
        f[1] = rig.focal2;
        cx[0] = kWidth / 2.0 + rig.cxOffset1;
        cx[1] = kWidth / 2.0 + rig.cxOffset2;
        cy[0] = kHeight / 2.0 + rig.cyShift;
        cy[1] = kHeight / 2.0 - rig.cyShift;
        k1 = rig.k1;
        k2 = rig.k2;
    }

    // Pixel of the world point in photo k (photo 2's centre at (1, 0, 0)); false behind it.
    bool project(int k, const double* X, double& u, double& v) const {
        // Lengths are in units of the stereo base, so moving to photo 2 is a plain shift of x by
        // 1.
        const double q[3] = {X[0] - (k == 1 ? 1.0 : 0.0), X[1], X[2]};
        double c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = R[k][i][0] * q[0] + R[k][i][1] * q[1] + R[k][i][2] * q[2];
        }
        // Rejected before the division: depth 0 has no pixel, and a negative depth would give a
        // mirrored pixel that looks valid.
        if (c[2] <= 0) {
            return false;
        }
        const double a = c[0] / c[2], b = c[1] / c[2];
        const double r2 = a * a + b * b;
        const double d = 1 + k1 * r2 + k2 * r2 * r2;
        u = f[k] * a * d + cx[k];
        v = f[k] * b * d + cy[k];
        // By now u and v are written even when the pixel lies outside the image, so a caller must
        // go by the return value.
        return u > 0 && v > 0 && u < kWidth && v < kHeight;
    }
};

// A chunk with one frame, two cameras on two sensors (user calibrations f = mean focal, the rig's
// cx offsets) and a tie point cloud of the rig's view of random points: noisy matches, a share of
// outlier matches (photo 2 at a random pixel) and tracks seen by photo 1 only.
struct StereoScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensors[2];
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::shared_ptr<PointCloud> cloud;
    std::shared_ptr<PointCloud::Points> originalPoints;
    // The index is the track id, so every track added to the projections needs an entry here at
    // the same moment.
    std::vector<std::array<double, 3>> truth;  // per track; NaN for single-view tracks
    std::set<std::uint32_t> outliers;
    std::size_t matchCount = 0;  // tracks seen by both photos

    // pointCount tracks in all (matches and single-view tracks), `noise` pixels of jitter.
    StereoScene(const Rig& rig, int pointCount, double noise, double outlierShare,
                std::uint64_t seed = 7) {
        // Order matters in what follows: sensors and cameras come first because the projections
        // are stored under the cameras' keys, and the cloud is attached to the frame last.
        chunk = Chunk::create();
        frame = chunk->addFrame();
        for (int k = 0; k < 2; ++k) {
            sensors[k] = chunk->addSensor();
            sensors[k]->setSize(kWidth, kHeight, 0);
            Calibration c;
            c.width = kWidth;
            c.height = kHeight;
            // Both photos start from the mean, 1000 for the default rig. Neither the focal
            // difference nor the vertical shift is given away, which is what makes their recovery
            // a real check.
            c.f = (rig.focal1 + rig.focal2) / 2;
            c.cx = k == 0 ? rig.cxOffset1 : rig.cxOffset2;
            c.k1 = rig.startK1[k];
            c.k2 = rig.startK2[k];
            // With a user calibration set, the reconstruction starts from these values and needs
            // no photo or EXIF data in the scene.
            sensors[k]->setUserCalibration(c, 0);
            auto camera = chunk->addCamera();
            camera->setSensor(sensors[k]);
            cameras.push_back(camera);
        }
        const RigProjection projection(rig);
        // A fixed seed gives the same scene on each run, which the comparison of thread counts
        // depends on. The standard leaves the distributions' algorithms open, so another standard
        // library may produce other points.
        std::mt19937_64 rng(seed);
        // x is centred on 0.5, halfway between the photos at 0 and 1, so both see a similar share
        // of the points.
        std::uniform_real_distribution<double> ux(-3.0, 4.0), uy(-2.5, 2.5), uz(4.0, 12.0);
        std::uniform_real_distribution<double> pixelX(0, kWidth), pixelY(0, kHeight), unit(0, 1);
        std::normal_distribution<double> jitter(0, noise);
        auto p1 = std::make_shared<PointCloud::Projections>();
        auto p2 = std::make_shared<PointCloud::Projections>();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The count includes single-view tracks and can end one above pointCount. For 300, the
        // first ten matches bring one single track and each further nine bring another: 271
        // matches plus 30 single tracks make 301.
        while (static_cast<int>(truth.size()) < pointCount) {
            const double X[3] = {ux(rng), uy(rng), uz(rng)};
            double u1, v1, u2, v2;
            // A point must be visible in both photos to become a match. A rejected one leaves no
            // track behind, so ids stay consecutive.
            if (!projection.project(0, X, u1, v1) || !projection.project(1, X, u2, v2)) {
                continue;
            }
            const auto t = static_cast<std::uint32_t>(truth.size());
            PointCloud::Projection a, b;
            a.coord[0] = static_cast<float>(u1 + jitter(rng));
            a.coord[1] = static_cast<float>(v1 + jitter(rng));
            a.track_id = t;
            p1->elements.push_back(a);
            // Drawn from [0, 1), so a share of 0 yields no outliers. An outlier keeps its correct
            // pixel in photo 1 and the id of a true point; only its partner in photo 2 is wrong.
            if (unit(rng) < outlierShare) {
                b.coord[0] = static_cast<float>(pixelX(rng));
                b.coord[1] = static_cast<float>(pixelY(rng));
                outliers.insert(t);
            } else {
                b.coord[0] = static_cast<float>(u2 + jitter(rng));
                b.coord[1] = static_cast<float>(v2 + jitter(rng));
            }
            b.track_id = t;
            p2->elements.push_back(b);
            ++matchCount;
            truth.push_back({X[0], X[1], X[2]});
            // Every tenth point adds a track seen by photo 1 alone: no match.
            if (truth.size() % 10 == 0) {
                PointCloud::Projection single;
                single.coord[0] = static_cast<float>(pixelX(rng));
                single.coord[1] = static_cast<float>(pixelY(rng));
                // Taken before the push below, so the id equals the index of the NaN entry.
                single.track_id = static_cast<std::uint32_t>(truth.size());
                p1->elements.push_back(single);
                // NaN marks a track with no true position. If such a track were reconstructed, the
                // check for NaN would catch it instead of comparing against made-up coordinates.
                truth.push_back({nan, nan, nan});
            }
        }
        cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        // The track count is the upper limit for ids when matches are collected, so it must cover
        // the single-view tracks as well.
        tracks->elements.resize(truth.size());
        cloud->setTracks(tracks);
        cloud->setProjections(cameras[0]->key, p1, 0);
        cloud->setProjections(cameras[1]->key, p2, 0);
        originalPoints = std::make_shared<PointCloud::Points>();
        // One valid placeholder point stands for an earlier result. Without it, a run that wrongly
        // replaced the points could not be told from one that left them alone.
        PointCloud::Point old;
        old.flags = PointCloud::Point::kValid;
        originalPoints->elements.push_back(old);
        cloud->setPoints(originalPoints);
        // Collecting matches needs a cloud that belongs to a frame holding both cameras.
        frame->setPointCloud(cloud);
    }

    // The cloud still holds the points it was made with.
    bool cloudUntouched() const {
        // Compares the identity of the points object and its size, so even a replacement with
        // equal content counts as a change.
        const auto points = cloud->points();
        return points == originalPoints && points->elements.size() == 1;
    }
};

// The state holds floats. Baselines such as 0.5, 1.5 and 2 survive the narrowing exactly, which
// lets tests compare camera positions with EXPECT_EQ; NaN, infinity and negative values also pass
// through to the check under test.
PairReconstruction stateFor(double baseline, double convergence, bool radial) {
    PairReconstruction state;
    state.baseline = static_cast<float>(baseline);
    state.convergenceAngle = static_cast<float>(convergence);
    state.radialDistortion = radial;
    return state;
}

// End-to-end run with 271 matches, about a tenth of them outliers. Values the model fits are
// compared within a tolerance, values it holds fixed are compared exactly.
TEST(PairReconstruction, RecoversTheRigFromNoisyMatchesWithOutliers) {
    const Rig rig;
    constexpr double kNoise = 0.25;  // pixels
    constexpr double kBaseline = 0.5;
    StereoScene scene(rig, 300, kNoise, 0.1);
    PairReconstruction state = stateFor(kBaseline, rig.convergence, true);
    testing::LogCapture capture;
    ASSERT_TRUE(alignImagePair(state, scene.cameras, scene.cloud));
    const std::string log = capture.out();
    EXPECT_NE(log.find("radial distortion calibration: enabled"), std::string::npos) << log;
    // Single-view tracks must not be counted here; the scene's matchCount leaves them out.
    EXPECT_NE(log.find(" of " + std::to_string(scene.matchCount) + " matches\n"), std::string::npos)
        << log;
    // Angles in degrees: angle 0 stays 0, angle 1 is the convergence given.
    EXPECT_NE(log.find("\nrotation: 0 3.43775 "), std::string::npos) << log;
    EXPECT_NE(log.find("\nf = "), std::string::npos) << log;
    // 500 + 3, and below 500 - 4. The log prints them as whole numbers because the fit leaves cx
    // alone.
    EXPECT_NE(log.find(" cx = 503 cy = "), std::string::npos) << log;
    EXPECT_NE(log.find(" cx = 496 cy = "), std::string::npos) << log;

    // Tolerances from the noise: a pixel error of sigma over some 300 points at f ~ 1000.
    const double angleTolerance = 4 * kNoise / 1000;  // radians
    // Each tolerance is well below the distance from the starting value, so a fit that did nothing
    // fails: 2 pixels against a focal shift of 12, 0.1 against a cy shift of 2.5, 0.005 against a
    // k1 of -0.08 and 0.01 against a k2 of 0.03.
    const double focalTolerance = 8 * kNoise;         // pixels
    const double cyTolerance = 0.4 * kNoise;          // pixels
    const double k1Tolerance = 0.02 * kNoise;
    const double k2Tolerance = 0.04 * kNoise;

    ASSERT_EQ(state.cameraTransforms.size(), 2u);
    const Matrix4x4& T1 = state.cameraTransforms.at(scene.cameras[0]->key);
    const Matrix4x4& T2 = state.cameraTransforms.at(scene.cameras[1]->key);
    // Photo 1: [Rz(roll)^T | 0], so T1(0, 1) = sin(roll).
    EXPECT_NEAR(std::atan2(T1(0, 1), T1(0, 0)), rig.roll, angleTolerance);
    // The stored matrices are camera-to-world, so element (r, c) is compared with (c, r) of the
    // world-to-camera truth.
    const RigProjection truthRig(rig);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(T1(r, c), truthRig.R[0][c][r], angleTolerance) << r << c;
            EXPECT_NEAR(T2(r, c), truthRig.R[1][c][r], angleTolerance) << r << c;
        }
        EXPECT_EQ(T1(3, r), 0.0);
        EXPECT_EQ(T2(3, r), 0.0);
    }
    EXPECT_EQ(T1(0, 3), 0.0);
    EXPECT_EQ(T1(1, 3), 0.0);
    EXPECT_EQ(T1(2, 3), 0.0);
    // Photo 2 sits at (1, 0, 0) in the rig and moves to (0.5, 0, 0) with the scaling. Exact
    // equality holds because the position is not fitted.
    EXPECT_EQ(T2(0, 3), kBaseline);
    EXPECT_EQ(T2(1, 3), 0.0);
    EXPECT_EQ(T2(2, 3), 0.0);
    EXPECT_EQ(T2(3, 3), 1.0);

    ASSERT_EQ(state.sensorCalibrations.size(), 2u);
    const Calibration& c1 = state.sensorCalibrations.at(scene.sensors[0]->key);
    const Calibration& c2 = state.sensorCalibrations.at(scene.sensors[1]->key);
    EXPECT_NEAR(c1.f, rig.focal1, focalTolerance);
    EXPECT_NEAR(c2.f, rig.focal2, focalTolerance);
    // The symmetric model keeps the mean focal length and the horizontal principal points.
    EXPECT_NEAR(c1.f + c2.f, rig.focal1 + rig.focal2, 1e-3);
    // The pixel 503 is stored as an offset from the image centre, 503 - 500 = 3.
    EXPECT_EQ(c1.cx, rig.cxOffset1);
    EXPECT_EQ(c2.cx, rig.cxOffset2);
    EXPECT_NEAR(c1.cy, rig.cyShift, cyTolerance);
    EXPECT_NEAR(c2.cy, -rig.cyShift, cyTolerance);
    for (const Calibration* c : {&c1, &c2}) {
        EXPECT_NEAR(c->k1, rig.k1, k1Tolerance);
        EXPECT_NEAR(c->k2, rig.k2, k2Tolerance);
        EXPECT_EQ(c->type, Calibration::frame);
        EXPECT_EQ(c->width, 0u);
        EXPECT_EQ(c->height, 0u);
        EXPECT_EQ(c->b1, 0.0);
        EXPECT_EQ(c->b2, 0.0);
        EXPECT_EQ(c->p1, 0.0);
        EXPECT_EQ(c->k3, 0.0);
        EXPECT_EQ(c->radiusLimit, kNoRadiusLimit);
    }
    // Exact, although each is only close to the truth: both photos share one fitted value, so any
    // difference means they were stored from separate sources.
    EXPECT_EQ(c1.k1, c2.k1);

    // Points: scaled by the baseline, track ids of matches, close to the truth; nearly every inlier
    // reconstructed and hardly any outlier.
    const auto points = scene.cloud->points();
    // A successful run must install a new points object; the placeholder one would make the loop
    // below meaningless.
    ASSERT_NE(points, scene.originalPoints);
    std::size_t inliersKept = 0, outliersKept = 0;
    for (const PointCloud::Point& p : points->elements) {
        EXPECT_TRUE(p.valid());
        EXPECT_EQ(p.coord[3], 1.0f);
        // Fatal on failure, because the id is used as an index on the next line.
        ASSERT_LT(p.track_id, scene.truth.size());
        const auto& X = scene.truth[p.track_id];
        ASSERT_FALSE(std::isnan(X[0])) << "a single-view track was reconstructed";
        // An outlier's pixel in photo 2 is random, so the true position says nothing about where
        // its point should land. It is counted but not measured.
        if (scene.outliers.count(p.track_id) != 0) {
            ++outliersKept;
            continue;
        }
        ++inliersKept;
        // Depth error grows with the square of the depth: 1/300 of the depth at most.
        const double tolerance = kBaseline * X[2] * X[2] * 10 * kNoise / 1000;
        // The tolerance grows from 0.02 world units at depth 4 to 0.18 at depth 12, since the same
        // pixel error moves a distant point much further along its ray.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p.coord[i], kBaseline * X[i], tolerance) << "track " << p.track_id;
        }
    }
    const std::size_t inlierMatches = scene.matchCount - scene.outliers.size();
    // Multiplies before dividing, since 95 / 100 alone would be 0 in integers. With 245 inlier
    // matches the limit is 23275 / 100 = 232.
    EXPECT_GE(inliersKept, inlierMatches * 95 / 100) << log;
    // A few outliers may stay: a random pixel can happen to fall close to the epipolar line, and
    // two photos alone cannot tell such a match from a true one.
    EXPECT_LE(outliersKept, 3u);
    EXPECT_EQ(scene.cloud->validPointCount(), static_cast<std::int64_t>(points->elements.size()));
    EXPECT_NE(log.find(std::to_string(points->elements.size()) + " points reconstructed"),
              std::string::npos)
        << log;
}

TEST(PairReconstruction, WithoutRadialDistortionKeepsTheStartingMean) {
    // The two sensors start with different distortion, while the model has one shared pair of
    // terms. The means, -0.035 and 0.008, are what it must use, and the rig is made with them so
    // that the matches agree.
    Rig rig;
    rig.startK1[0] = -0.02;
    rig.startK1[1] = -0.05;
    rig.startK2[0] = 0.004;
    rig.startK2[1] = 0.012;
    rig.k1 = (rig.startK1[0] + rig.startK1[1]) * 0.5;
    rig.k2 = (rig.startK2[0] + rig.startK2[1]) * 0.5;
    StereoScene scene(rig, 150, 0.2, 0.1);
    PairReconstruction state = stateFor(2.0, rig.convergence, false);
    testing::LogCapture capture;
    ASSERT_TRUE(alignImagePair(state, scene.cameras, scene.cloud));
    const std::string log = capture.out();
    EXPECT_NE(log.find("radial distortion calibration: disabled"), std::string::npos) << log;
    for (const auto& [key, c] : state.sensorCalibrations) {
        // Bit-exact, so it shows that the terms were averaged and then left alone. The expression
        // has the same form as the one that made the rig; reordering it could change the last bit.
        EXPECT_EQ(c.k1, (rig.startK1[0] + rig.startK1[1]) * 0.5) << key;
        EXPECT_EQ(c.k2, (rig.startK2[0] + rig.startK2[1]) * 0.5) << key;
    }
    // The focal length is still fitted with distortion switched off: the start is 1000, the truth
    // 1012.
    EXPECT_NEAR(state.sensorCalibrations.at(scene.sensors[0]->key).f, rig.focal1, 2.0);
    EXPECT_EQ(state.cameraTransforms.at(scene.cameras[1]->key)(0, 3), 2.0);
}

// Pairs large enough to run the loops on a team give the same bits as on one thread.
TEST(PairReconstruction, TeamAndSingleThreadGiveTheSameResult) {
    const Rig rig;
    PairReconstruction states[2];
    // Copied out of the cloud because each scene ends with its loop pass.
    PointCloudElements<PointCloud::Point> points[2];
    const int teams[2] = {1, 3};
    const int saved = omp_get_max_threads();
    for (int run = 0; run < 2; ++run) {
        // Built anew for each pass, since a run replaces the cloud's points. The equal seed gives
        // equal pixels, and the lookups by key below need both scenes to give their cameras and
        // sensors equal keys.
        StereoScene scene(rig, 700, 0.3, 0.1);
        states[run] = stateFor(1.5, rig.convergence, true);
        omp_set_num_threads(teams[run]);
        testing::LogCapture capture;
        const bool ok = alignImagePair(states[run], scene.cameras, scene.cloud);
        // Restored before the assertion: a failing ASSERT leaves the function at once and would
        // hand the changed thread count to later tests.
        omp_set_num_threads(saved);
        ASSERT_TRUE(ok);
        // Guards the test's own purpose. 700 tracks hold 631 matches, of which roughly a tenth are
        // outliers, so enough valid ones remain; a smaller scene could pass without a team ever
        // running.
        ASSERT_GE(std::count(states[run].valid.begin(), states[run].valid.end(), 1), 512)
            << "too small to take the parallel path";
        points[run] = scene.cloud->points()->elements;
    }
    // Exact comparisons from here on: a tolerance would hide results that depend on how the loop
    // is split among threads.
    EXPECT_EQ(states[0].valid, states[1].valid);
    ASSERT_EQ(states[0].pairPoints.size(), states[1].pairPoints.size());
    for (std::size_t i = 0; i < states[0].pairPoints.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(states[0].pairPoints[i][c], states[1].pairPoints[i][c]) << i;
        }
    }
    for (const auto& [key, c] : states[0].sensorCalibrations) {
        const Calibration& other = states[1].sensorCalibrations.at(key);
        EXPECT_EQ(c.f, other.f);
        EXPECT_EQ(c.cy, other.cy);
        EXPECT_EQ(c.k1, other.k1);
        EXPECT_EQ(c.k2, other.k2);
    }
    for (const auto& [key, T] : states[0].cameraTransforms) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(T.m[i], states[1].cameraTransforms.at(key).m[i]);
        }
    }
    ASSERT_EQ(points[0].size(), points[1].size());
    for (std::size_t i = 0; i < points[0].size(); ++i) {
        EXPECT_EQ(points[0][i].track_id, points[1][i].track_id);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(points[0][i].coord[c], points[1][i].coord[c]);
        }
    }
}

// Every failure before any geometry is computed: false, the cloud and the maps untouched.
TEST(PairReconstruction, FailuresLeaveTheCloudAndTheMapsUntouched) {
    // One scene and one spoiled precondition per case. spoil is a plain function pointer, so the
    // lambdas in the table cannot capture anything and reach the scene only through their
    // parameters.
    struct Case {
        const char* name;
        double baseline;
        // Changes the scene and the camera list handed over.
        void (*spoil)(StereoScene& scene, std::vector<std::shared_ptr<CameraBase>>& cameras);
        // True for the baseline cases alone. The others must fail without this line, so a wrong
        // reason for failing is noticed too.
        bool printsBaselineLine;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto keep = [](StereoScene&, std::vector<std::shared_ptr<CameraBase>>&) {};
    const Case cases[] = {
        {"baseline zero", 0.0, keep, true},
        {"baseline negative", -0.5, keep, true},
        {"baseline not a number", nan, keep, true},
        {"baseline infinite", inf, keep, true},
        {"one camera", 1.0,
         [](StereoScene&, std::vector<std::shared_ptr<CameraBase>>& c) { c.pop_back(); }, false},
        {"three cameras", 1.0,
         [](StereoScene& s, std::vector<std::shared_ptr<CameraBase>>& c) {
             c.push_back(s.chunk->addCamera());
         },
         false},
        {"null camera", 1.0,
         [](StereoScene&, std::vector<std::shared_ptr<CameraBase>>& c) { c[1] = nullptr; }, false},
        {"cloud without frame", 1.0,
         [](StereoScene& s, std::vector<std::shared_ptr<CameraBase>>&) {
             // The expected points are replaced along with the cloud, otherwise the later check
             // would compare the copy with the points of the first cloud.
             s.cloud = s.cloud->copyCloud();  // a copy belongs to no frame
             s.originalPoints = s.cloud->points();
         },
         false},
        {"camera not in the frame", 1.0,
         [](StereoScene&, std::vector<std::shared_ptr<CameraBase>>& c) {
             // Static, so the foreign chunk still exists when the camera is used after the lambda
             // has returned.
             static const std::shared_ptr<Chunk> other = [] {
                 auto chunk = Chunk::create();
                 chunk->addFrame();
                 // Five cameras are added so that key 4 exists. A low key could also belong to one
                 // of the scene's own two cameras, and a lookup by key would then succeed.
                 for (int i = 0; i < 5; ++i) {
                     chunk->addCamera();
                 }
                 return chunk;
             }();
             c[1] = other->cameraByKey(4);
         },
         false},
        {"no tracks", 1.0,
         [](StereoScene& s, std::vector<std::shared_ptr<CameraBase>>&) {
             // An empty track table makes the track count 0, so no projection's id is below it.
             s.cloud->setTracks(std::make_shared<PointCloud::Tracks>());
         },
         false},
        {"camera without projections", 1.0,
         [](StereoScene& s, std::vector<std::shared_ptr<CameraBase>>& c) {
             s.cloud->removeProjections(c[1]->key, 0);
         },
         false},
        {"camera without sensor", 1.0,
         [](StereoScene&, std::vector<std::shared_ptr<CameraBase>>& c) {
             // Fails later than the cases above: the matches can be collected, and the missing
             // sensor is met when the starting calibration is needed.
             c[0]->setSensor(nullptr);
         },
         false},
    };
    const Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene per case, because spoil may change the chunk or the cloud. 40 tracks without
        // outliers are a pair that has no other reason to fail.
        StereoScene scene(rig, 40, 0.2, 0.0);
        // The list is copied so that a case can shorten or extend it without touching the scene's
        // own. The cameras themselves are shared, so a change to a camera reaches the scene.
        std::vector<std::shared_ptr<CameraBase>> cameras = scene.cameras;
        c.spoil(scene, cameras);
        PairReconstruction state = stateFor(c.baseline, rig.convergence, true);
        testing::LogCapture capture;
        EXPECT_FALSE(alignImagePair(state, cameras, scene.cloud));
        const std::string log = capture.out();
        // Compares presence with the expectation in both directions, so a missing line and an
        // unwanted line both fail.
        EXPECT_EQ(log.find(kMissingBaselineMessage) != std::string::npos, c.printsBaselineLine)
            << log;
        EXPECT_TRUE(scene.cloudUntouched());
        EXPECT_TRUE(state.cameraTransforms.empty());
        EXPECT_TRUE(state.sensorCalibrations.empty());
    }
}

TEST(PairReconstruction, NoValidMatchLeftFailsWithoutWriting) {
    // Seven matches (too few for the fundamental matrix) that no rig explains: the second photo
    // sees every point 60 pixels lower.
    const Rig rig;
    StereoScene scene(rig, 7, 0.0, 0.0);
    // Works on a copy, since photo 1 keeps using the stored projections. The track ids are copied
    // along, so all seven tracks still match.
    auto shifted = PointCloud::copyProjections(*scene.cloud->projections(scene.cameras[0]->key, 0));
    for (auto& p : shifted->elements) {
        p.coord[1] += 60;
    }
    scene.cloud->setProjections(scene.cameras[1]->key, shifted, 0);
    PairReconstruction state = stateFor(1.0, 0.0, true);
    testing::LogCapture capture;
    EXPECT_FALSE(alignImagePair(state, scene.cameras, scene.cloud));
    const std::string log = capture.out();
    // The failure comes at the end of the sequence, after the steps have run and printed, not from
    // an early check of the input.
    EXPECT_NE(log.find("\n0 points reconstructed\n"), std::string::npos) << log;
    EXPECT_TRUE(scene.cloudUntouched());
    EXPECT_TRUE(state.cameraTransforms.empty());
    EXPECT_TRUE(state.sensorCalibrations.empty());
    // The match vectors stay filled after a failure; only the maps and the cloud are promised to
    // be untouched.
    EXPECT_EQ(state.matchCount, 7u);
}

TEST(PairReconstruction, CollectsOneMatchPerTrackSharedBelowTheTrackCount) {
    const Rig rig;
    StereoScene scene(rig, 8, 0.0, 0.0);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // Six tracks allow the ids 0 to 5, so id 7 is refused below although both photos contain it.
    tracks->elements.resize(6);
    scene.cloud->setTracks(tracks);
    auto make = [](std::vector<std::uint32_t> ids) {
        auto p = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t id : ids) {
            PointCloud::Projection e;
            // Encodes id and list position in x, so the checks can tell which of several entries
            // was taken: id 3 at position 2 gives 30.75 + 2 = 32.75. These values are exact in
            // float, hence the equality checks.
            e.coord[0] = 10.25f * static_cast<float>(id) + static_cast<float>(p->elements.size());
            e.coord[1] = 0.5f;
            e.track_id = id;
            p->elements.push_back(e);
        }
        return p;
    };
    // Ids 0 and 5 occur only in photo 1 and id 2 only in photo 2; 1, 3 and 7 are shared, and 7 is
    // beyond the track count. That leaves 1 and 3.
    scene.cloud->setProjections(scene.cameras[0]->key, make({0, 1, 3, 5, 7}), 0);
    scene.cloud->setProjections(scene.cameras[1]->key, make({3, 1, 2, 3, 7}),
                                0);  // unordered
    PairReconstruction state;
    // Stale flags of a different length must be cleared, not extended: the result is expected to
    // hold two zeros.
    state.valid.assign(3, 1);
    ASSERT_TRUE(collectPairMatches(state, scene.cameras, scene.cloud));
    ASSERT_EQ(state.matchCount, 2u);
    // Ascending track order, although photo 2 lists 3 before 1.
    EXPECT_EQ(state.trackIds, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(state.points1[0].x, 10.25 + 1);
    EXPECT_EQ(state.points1[1].x, 30.75 + 2);
    EXPECT_EQ(state.points2[0].x,
              10.25 + 1);                      // track 1 was second in the unordered list
    // The repeated entry at position 3 would give 33.75 instead.
    EXPECT_EQ(state.points2[1].x, 30.75 + 0);  // the first of the repeated track 3
    EXPECT_EQ(state.points2[1].y, 0.5);
    EXPECT_EQ(state.valid, (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(state.pairPoints.size(), 2u);
}

// The FinePix formulas written out from their definition (single-precision EXIF values).
double finePixFocal(bool w1, float FL, float XR, float YR) {
    // The resolutions are added in single precision and only then widened by the factor 0.5, so
    // the order of operations affects the last digits. Both are pixels per millimetre by this
    // point.
    return w1 ? (1.59 * FL - 2.9) * ((XR + YR) * 0.5) : (1.3559 * FL - 1.25067) * ((XR + YR) * 0.5);
}

TEST(PairReconstruction, StartingCalibrationOfTheStereoModels) {
    struct Case {
        const char* model;
        const char* focalLength;
        const char* xResolution;
        const char* yResolution;
        // 2 means per inch and 3 per centimetre; with 0 the resolution is used as it is.
        int unit;
        const char* convergence;
        int layer;
    };
    const Case cases[] = {
        {"FinePix REAL 3D W1", "63/10", "4000", "4100", 2, "23/10", 0},
        {"FinePix REAL 3D W1", "63/10", "4000", "4100", 2, "23/10", 1},
        {"FinePix REAL 3D W1", "12", "160", "160", 3, "1.5", 1},
        {"FinePix REAL 3D W3", "63/10", "157.5", "158", 0, "2.3", 0},
        {"FinePix REAL 3D W3", "189/10", "4000", "4000", 2, "7/2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " layer " + std::to_string(c.layer) + " FL " +
                     c.focalLength);
        const Rig rig;
        StereoScene scene(rig, 4, 0.0, 0.0);
        // A user calibration would take precedence and the EXIF values would never be read.
        scene.sensors[0]->resetUserCalibration(0);
        auto photo = Photo::create();
        photo->layer = c.layer;
        auto meta = photo->meta();
        meta->setValue("Exif/Model", c.model);
        meta->setValue("Exif/FocalLength", c.focalLength);
        meta->setValue("Exif/FocalPlaneXResolution", c.xResolution);
        meta->setValue("Exif/FocalPlaneYResolution", c.yResolution);
        meta->setValue("Exif/FocalPlaneResolutionUnit", std::to_string(c.unit));
        meta->setValue("MPF/ConvergenceAngle", c.convergence);
        // The photo hangs on the frame's camera, not on the chunk camera, and plane 0 is the one
        // whose metadata is used.
        auto frameCamera = scene.frame->cameraByKey(scene.cameras[0]->key);
        frameCamera->setPhoto(photo, 0);

        // The focal length may be a rational such as 63/10, for which std::stod would stop at the
        // slash and return 63. The resolutions in the table are plain decimals.
        const float FL = static_cast<float>(stringToDouble(c.focalLength));
        float XR = static_cast<float>(std::stod(c.xResolution));
        float YR = static_cast<float>(std::stod(c.yResolution));
        // Converts to pixels per millimetre while still in float, to match values read in single
        // precision; 4000 per inch becomes about 157.48.
        if (c.unit == 2) {
            XR /= 25.4f;
            YR /= 25.4f;
        } else if (c.unit == 3) {
            XR /= 10.0f;
            YR /= 10.0f;
        }
        const double CA = stringToDouble(c.convergence) * std::numbers::pi / 180;
        const bool w1 = std::string(c.model) == "FinePix REAL 3D W1";
        // First case: (1.59 * 6.3 - 2.9) * 159.449 = 7.117 * 159.449, about 1134.8 pixels.
        const double f = finePixFocal(w1, FL, XR, YR);
        // Linear in the focal length: about 2 at 6.3 and about 6.5 at 18.9, the two ends used in
        // the table.
        const double zoom = (FL - 6.3) * 4.5 / 12.599999999999998 + 2.0;
        double cx;
        if (w1) {
            // At 6.3 this gives about 16.92. The second view adds (0.03848 - 0.04014) * 1134.8,
            // about -1.89, and ends near 15.03; the first view does not depend on the convergence
            // angle.
            cx = FL * 12.01 - 58.747;
            if (c.layer != 0) {
                cx += (std::atan(0.077 / zoom) - CA) * f;
            }
        } else {
            // Here the shift is split evenly between the views with opposite signs. In the fourth
            // case m is about -3.06, so the first view gets about +1.53.
            const double m = std::tan(std::atan(0.075 / zoom) - CA) * f;
            cx = c.layer != 0 ? 0.5 * m : -0.5 * m;
        }

        Calibration out;
        // A leftover value that must be gone afterwards, which shows that out is reset and not
        // merely filled in.
        out.k1 = 5;
        ASSERT_TRUE(pairInitialCalibration(frameCamera, out));
        EXPECT_EQ(out.type, Calibration::frame);
        EXPECT_EQ(out.width, kWidth);
        EXPECT_EQ(out.height, kHeight);
        EXPECT_NEAR(out.f, f, 1e-9 * f);
        // The tolerance is scaled by f, not by cx, because cx contains an angle multiplied by f
        // and can itself be close to zero.
        EXPECT_NEAR(out.cx, cx, 1e-9 * f);
        EXPECT_EQ(out.cy, 0.0);
        EXPECT_EQ(out.b1, 0.0);
        EXPECT_EQ(out.k1, 0.0);
        EXPECT_EQ(out.k2, 0.0);
        EXPECT_EQ(out.radiusLimit, kNoRadiusLimit);
    }
}

TEST(PairReconstruction, StartingCalibrationPrefersTheUserCalibrationElseTheSensor) {
    const Rig rig;
    StereoScene scene(rig, 4, 0.0, 0.0);
    auto photo = Photo::create();
    // The photo names one of the two stereo models, yet the user calibration is expected to win.
    photo->meta()->setValue("Exif/Model", kFinePixReal3DW1);
    photo->meta()->setValue("Exif/FocalLength", "6.3");
    auto frameCamera = scene.frame->cameraByKey(scene.cameras[0]->key);
    frameCamera->setPhoto(photo, 0);

    Calibration out;
    ASSERT_TRUE(pairInitialCalibration(frameCamera, out));
    EXPECT_EQ(out.f, scene.sensors[0]->userCalibration(0).f);
    EXPECT_EQ(out.cx, rig.cxOffset1);

    // Another camera model without a user calibration: the sensor's initial calibration.
    scene.sensors[0]->resetUserCalibration(0);
    photo->meta()->setValue("Exif/Model", "FinePix S5Pro");
    ASSERT_TRUE(pairInitialCalibration(frameCamera, out));
    const Calibration initial = scene.sensors[0]->initialCalibration(0);
    EXPECT_EQ(out.f, initial.f);
    EXPECT_EQ(out.cx, initial.cx);
    EXPECT_EQ(out.width, initial.width);

    EXPECT_FALSE(pairInitialCalibration(nullptr, out));
    // The sensor is removed from the chunk camera, while the call is made with the frame camera:
    // the sensor is looked up through the chunk.
    scene.cameras[0]->setSensor(nullptr);
    EXPECT_FALSE(pairInitialCalibration(frameCamera, out));
}

// A homogeneous point (x, y, z, w) with its dehomogenised position given, scaled by s.
vector4<double> homogeneous(double x, double y, double z, double s) {
    // Scaling by a negative s flips every sign without moving the point. With s = 0 all four
    // values become 0, so the position is 0 / 0 and not a direction at infinity.
    return {x * s, y * s, z * s, s};
}

TEST(PairReconstruction, RemovesPointsNotInFrontOfBothPhotos) {
    PairModel model;
    // Depth in photo 2 is -sin(1.2) (x - 1) + cos(1.2) z. For (10, 0, 1) that is about -8.39 +
    // 0.36, behind it, while (0.5, 0, 5) gets about 0.47 + 1.81.
    model.angles = {0, 1.2, 0};  // a wide convergence puts points off to the right behind photo 2
    PairReconstruction state;
    state.pairPoints = {
        homogeneous(0.5, 0, 5, 1),    // in front of both
        homogeneous(0.5, 0, -5, 1),   // behind both
        homogeneous(10, 0, 1, 1),     // in front of photo 1, behind photo 2
        homogeneous(0.5, 0, 5, -2),   // in front of both, negative w
        homogeneous(0.5, 0, -5, 1),   // behind, but already invalid
        homogeneous(0.5, 0.3, 5, 0),  // no finite position
    };
    // Entry 4 starts invalid, so it must be neither counted nor changed. Entry 3 is stored as (-1,
    // 0, -10, -2): its raw z is negative, and only z / w = 5 shows that it lies in front.
    state.valid = {1, 1, 1, 1, 0, 1};
    // Sized to keep the rule that the per-match vectors are matchCount long, though the depths
    // come from the points alone.
    state.matchCount = state.pairPoints.size();
    state.points1.resize(state.matchCount);
    state.points2.resize(state.matchCount);
    testing::LogCapture capture;
    EXPECT_EQ(removeNonvisiblePairPoints(state, model, true), 3u);
    EXPECT_EQ(capture.out(), "3 nonvisible points removed\n");
    EXPECT_EQ(state.valid, (std::vector<unsigned char>{1, 0, 0, 1, 0, 0}));
    // A second pass finds nothing more to remove, and without print it stays silent.
    capture.clear();
    EXPECT_EQ(removeNonvisiblePairPoints(state, model, false), 0u);
    EXPECT_EQ(capture.out(), "");
}

// The analytic derivatives of the model pixels against central differences, for the parameter
// layouts the stages use and for all angles free.
TEST(PairReconstruction, JacobianMatchesCentralDifferences) {
    struct Case {
        std::array<std::int32_t, 3> freeAngle;
        std::int32_t distortionTerms;
    };
    const Case cases[] = {{{0, 0, 1}, 0}, {{0, 0, 1}, 1}, {{0, 0, 1}, 2}, {{1, 1, 1}, 2}};
    // Includes a negative w and a point at infinity (w = 0), where both photos see the same
    // direction. The formulas must not divide by w.
    const double points[][4] = {
        {0.3, -0.2, 4.0, 1.0}, {-1.5, 0.7, 6.0, 0.8}, {0.1, 0.05, 0.9, -0.1}, {2, 1, 8, 0}};
    for (const Case& c : cases) {
        PairModel model;
        // Non-zero angles, so that no term of the derivatives vanishes by chance. Angle 0 affects
        // no rotation, and its row in the last layout must be zero.
        model.angles = {0.01, 0.07, -0.03};
        model.focal = {1010, 990};
        model.principalPoint = {503, 402, 496, 398};
        model.k1 = -0.07;
        model.k2 = 0.02;
        model.freeAngle = c.freeAngle;
        model.distortionTerms = c.distortionTerms;
        // 3 for the first layout (one angle, df, dcy) and 7 for the last.
        const int na = pairParameterCount(model);
        ASSERT_EQ(na, c.freeAngle[0] + c.freeAngle[1] + c.freeAngle[2] + 2 + c.distortionTerms);
        // The parameters at the model itself.
        std::vector<double> p0;
        for (int j = 0; j < 3; ++j) {
            if (c.freeAngle[j] != 0) {
                p0.push_back(model.angles[j]);
            }
        }
        // df and dcy are increments and start at 0, whereas angles and distortion terms are passed
        // as full values. Mixing the two up would make the differences below run about another
        // model.
        p0.push_back(0);
        p0.push_back(0);
        if (c.distortionTerms >= 1) {
            p0.push_back(model.k1);
        }
        if (c.distortionTerms >= 2) {
            p0.push_back(model.k2);
        }
        for (const auto& X : points) {
            SCOPED_TRACE(::testing::Message() << "na " << na << " point " << X[0]);
            double pixels[4];
            // One row of four pixel derivatives per parameter, then four rows for x, y, z and w.
            std::vector<double> J((na + 4) * 4);
            pairProjectionJacobian(model, X, pixels, J.data());
            for (int k = 0; k < 2; ++k) {
                const vector2<double> p = projectPairPoint(model, X, k);
                // Exact equality ties both functions to the same projection; a tolerance would let
                // them drift apart.
                EXPECT_EQ(pixels[2 * k], p.x);
                EXPECT_EQ(pixels[2 * k + 1], p.y);
            }
            auto pixelsAt = [&](const std::vector<double>& p, const double* Y, double* out) {
                const PairModel m = applyPairParameters(model, p.data());
                for (int k = 0; k < 2; ++k) {
                    const vector2<double> q = projectPairPoint(m, Y, k);
                    out[2 * k] = q.x;
                    out[2 * k + 1] = q.y;
                }
            };
            for (int r = 0; r < na + 4; ++r) {
                const double h = 1e-6;
                double plus[4], minus[4];
                std::vector<double> pp = p0, pm = p0;
                double Yp[4] = {X[0], X[1], X[2], X[3]}, Ym[4] = {X[0], X[1], X[2], X[3]};
                if (r < na) {
                    // Rows below na move a parameter, the remaining rows move coordinate r - na of
                    // the point. The other input stays at its base value.
                    pp[r] += h;
                    pm[r] -= h;
                } else {
                    Yp[r - na] += h;
                    Ym[r - na] -= h;
                }
                pixelsAt(pp, Yp, plus);
                pixelsAt(pm, Ym, minus);
                for (int i = 0; i < 4; ++i) {
                    const double numeric = (plus[i] - minus[i]) / (2 * h);
                    // Relative for large derivatives and absolute near zero: a value of 1000 may
                    // differ by about 0.01, a zero row by 0.00001.
                    EXPECT_NEAR(J[4 * r + i], numeric, 1e-5 * (1 + std::abs(numeric)))
                        << "row " << r << " value " << i;
                }
            }
        }
    }
}

TEST(PairReconstruction, AdjustmentRecoversTheModelFromExactMatches) {
    PairModel truth;
    truth.angles = {0, 0.05, 0.015};
    // Focal lengths and cy lie symmetrically around 1000 and 400, the starting values set further
    // down, so df = 8 and dcy = 1.5 reach the truth exactly.
    truth.focal = {1008, 992};
    truth.principalPoint = {500, 401.5, 500, 398.5};
    truth.k1 = -0.05;
    // Angle 2 and k1 are the fitted ones here, besides df and dcy. Angle 1, cx and k2 are held and
    // therefore start at their true values.
    truth.freeAngle = {0, 0, 1};
    truth.distortionTerms = 1;
    PairReconstruction state;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> ux(-2, 3), uy(-2, 2), uz(4, 10);
    for (int i = 0; i < 60; ++i) {
        const double X[4] = {ux(rng), uy(rng), uz(rng), 1};
        state.points1.push_back(projectPairPoint(truth, X, 0));
        state.points2.push_back(projectPairPoint(truth, X, 1));
        // The points start off their true positions, so the adjustment must move points and model
        // together.
        state.pairPoints.push_back({X[0] + 0.05, X[1] - 0.03, X[2] * 1.02, 1});
    }
    state.matchCount = state.points1.size();
    state.valid.assign(state.matchCount, 1);
    PairModel model = truth;
    model.angles[2] = 0;
    model.focal = {1000, 1000};
    model.principalPoint[1] = 400;
    model.principalPoint[3] = 400;
    model.k1 = 0;
    ASSERT_TRUE(adjustPairModel(state, model, 0));
    EXPECT_NEAR(model.angles[2], truth.angles[2], 1e-7);
    // Exact, because a parameter that is not free must come back without any change.
    EXPECT_EQ(model.angles[1], truth.angles[1]);
    EXPECT_NEAR(model.focal[0], 1008, 1e-4);
    EXPECT_NEAR(model.focal[1], 992, 1e-4);
    EXPECT_NEAR(model.principalPoint[1], 401.5, 1e-5);
    EXPECT_NEAR(model.principalPoint[3], 398.5, 1e-5);
    EXPECT_EQ(model.principalPoint[0], 500);
    EXPECT_NEAR(model.k1, -0.05, 1e-7);
    // After the fit no projection misses its pixel by more than 0.01, so the points were corrected
    // as well as the model.
    EXPECT_EQ(removeFarPairMatches(state, model, false, 0.01), 0u);

    // Nothing valid: refused, the model unchanged.
    state.valid.assign(state.matchCount, 0);
    // The fitted model is kept to show that the refused call does not alter it.
    const PairModel before = model;
    EXPECT_FALSE(adjustPairModel(state, model, 0));
    EXPECT_EQ(model.focal, before.focal);
    // addPairPoints re-admits every exact match; removeFarPairMatches drops those moved away.
    EXPECT_EQ(addPairPoints(state, model, false, kPairPixelThreshold), state.matchCount);
    // A vertical shift runs mostly across the epipolar lines, so no point can explain both pixels.
    // Match 4 now misses by about 30 pixels in photo 2.
    state.points2[4].y += 30;
    testing::LogCapture capture;
    EXPECT_EQ(removeFarPairMatches(state, model, true, kPairPixelThreshold), 1u);
    EXPECT_EQ(capture.out(), "1 far matches removed\n");
    EXPECT_EQ(state.valid[4], 0);
    capture.clear();
    // Match 4 is the one candidate. Even if a new point splits the error into about 15 pixels per
    // photo, half the squared sum is about 225, far above 2 * 2 = 4.
    EXPECT_EQ(addPairPoints(state, model, true, kPairPixelThreshold), 0u);
    EXPECT_EQ(capture.out(), "0 new points added\n");
}

TEST(PairReconstruction, StoresCameraAndCalibrationOverwritingEarlierEntries) {
    const Rig rig;
    StereoScene scene(rig, 4, 0.0, 0.0);
    PairReconstruction state;
    // One entry under the key about to be written and one under an unrelated key: the first must
    // be replaced, the second must survive.
    state.sensorCalibrations[scene.sensors[0]->key].f = 1;
    state.cameraTransforms[99] = Matrix4x4::identity();
    // Distinct values, so that a swapped element shows: f = 1000, b1 = 1002 - 1000 = 2, cx = 510 -
    // 500 = 10, cy = 390 - 400 = -10.
    Matrix3x3 K;
    K(0, 0) = 1002;
    K(0, 1) = 0.5;
    K(0, 2) = 510;
    K(1, 1) = 1000;
    K(1, 2) = 390;
    K(2, 2) = 1;
    Matrix3x3 R;
    // A quarter turn about z, chosen unsymmetric so that storing R in place of its transpose would
    // flip the signs checked below.
    R(0, 1) = 1;
    R(1, 0) = -1;
    R(2, 2) = 1;
    storePairCamera(state, *scene.cameras[0], K, R, vector3<double>(3, 4, 5), -0.1, 0.2);
    const Matrix4x4& T = state.cameraTransforms.at(scene.cameras[0]->key);
    EXPECT_EQ(T(0, 1), -1.0);  // R^T
    EXPECT_EQ(T(1, 0), 1.0);
    EXPECT_EQ(T(2, 2), 1.0);
    EXPECT_EQ(T(0, 3), 3.0);
    EXPECT_EQ(T(1, 3), 4.0);
    EXPECT_EQ(T(2, 3), 5.0);
    EXPECT_EQ(T(3, 3), 1.0);
    // The entry under key 99 plus the new one.
    EXPECT_EQ(state.cameraTransforms.size(), 2u);
    const Calibration& c = state.sensorCalibrations.at(scene.sensors[0]->key);
    EXPECT_EQ(c.f, 1000.0);
    EXPECT_EQ(c.cx, 10.0);
    EXPECT_EQ(c.cy, -10.0);
    EXPECT_EQ(c.b1, 2.0);
    EXPECT_EQ(c.b2, 0.5);
    EXPECT_EQ(c.k1, -0.1);
    EXPECT_EQ(c.k2, 0.2);
    EXPECT_EQ(c.width, 0u);
}

}  // namespace pair_reconstruction_test

}  // namespace orb
