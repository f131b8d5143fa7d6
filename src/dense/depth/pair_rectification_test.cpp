/*
 * Checks the rectification of camera pairs on small synthetic scenes whose geometry can be worked
 * out by hand. Scene builds unrotated cameras at chosen centres, gridPoints supplies the tie
 * points they see, and rectifyCameraPair turns both into a RectifiedPair. The result is judged by
 * sending the same points through the rectified poses and calibrations and comparing rows, windows
 * and disparities, not by comparing matrices. Pairs that must be refused are recognised by the
 * exact line printed and by a record left as it was. The point visibility test and the disparity
 * interval are also called directly, at values next to their limits.
 */
#include "dense/depth/pair_rectification.h"

#include <gtest/gtest.h>

#include <cmath>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace pair_rectification_test {

// Cameras looking along +z (identity rotation), each with its own sensor of the given type,
// 1000 x 1000 pixels and f = 1000 for frame types (2000 x 1000 for spherical ones).
struct Scene {
    // Must stay declared before frame, whose initialiser calls into the chunk; members are
    // initialised in declaration order.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();

    std::shared_ptr<Camera> add(const vector3<double>& centre,
                                Calibration::Type type = Calibration::frame) {
        // A sensor per camera lets the two cameras of a pair have different calibration types,
        // which the model mismatch cases rely on.
        auto sensor = chunk->addSensor();
        Calibration c;
        c.type = type;
        c.width = type > 3 ? 2000 : 1000;
        c.height = 1000;
        // For spherical types f is in pixels per radian: 2000 columns over a full turn give 2000 /
        // (2 pi), about 318.3.
        c.f = type > 3 ? 2000 / (2 * M_PI) : 1000;
        sensor->setSize(c.width, c.height, 0);
        sensor->setCalibration(c, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        // The transform maps camera to chunk coordinates, so with an identity rotation its last
        // column is simply the camera centre.
        Matrix4x4 t = Matrix4x4::identity();
        t(0, 3) = centre.x;
        t(1, 3) = centre.y;
        t(2, 3) = centre.z;
        base->setTransform(t);
        // Callers get the frame's camera found by the key, not the base camera that carries the
        // sensor and the transform.
        return frame->cameraByKey(base->key);
    }
};

// A grid of points about z = 10 in front of cameras near the origin, with depth relief.
std::vector<vector3<float>> gridPoints(float zBase = 10) {
    std::vector<vector3<float>> points;
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) {
            // x and y run from -2 to 2. The remainder keeps the sign of its left operand, so the
            // relief goes both ways: i = -1, j = 1 gives 4 and a depth of zBase + 0.4, while i =
            // 1, j = -1 gives zBase - 0.4. Depths that differ make the row check meaningful, since
            // a wrong epipolar direction could pass on a plane.
            points.push_back({0.5f * i, 0.5f * j, zBase + 0.1f * float((i * 3 + j * 7) % 5)});
        }
    }
    return points;
}

// The pose maps camera to chunk, so it is inverted to bring the point into the rectified camera's
// frame before the calibration projects it.
vector2<double> rectifiedPixel(const RectifiedCamera& c, const Matrix4x4& pose,
                               const vector3<float>& p) {
    return c.calibration.project(
        toCameraFrame(inverse(pose), {double(p.x), double(p.y), double(p.z)}));
}

// Rectified rows of every point agree to 1e-3 pixels, every point (seen by both cameras) lies in
// both windows, and its disparity falls into the searched range.
void expectAlignedRows(const RectifiedPair& pair, const std::vector<vector3<float>>& points) {
    for (const vector3<float>& p : points) {
        const vector2<double> a = rectifiedPixel(pair.calibA, pair.poseA, p);
        const vector2<double> b = rectifiedPixel(pair.calibB, pair.poseB, p);
        EXPECT_NEAR(a.y, b.y, 1e-3) << p.x << " " << p.y << " " << p.z;
        // Both images are held against one width and height, because the rectified pair shares a
        // single window size.
        for (const vector2<double>& u : {a, b}) {
            EXPECT_TRUE(u.x >= 0 && u.x <= pair.width && u.y >= 0 && u.y <= pair.height)
                << "outside the window: " << u.x << " " << u.y;
        }
        const double d = a.x - b.x;
        // The searched range is half open: disparityStart itself is searched, disparityStart +
        // disparityCount is not.
        EXPECT_GE(d, pair.disparityStart);
        EXPECT_LT(d, pair.disparityStart + pair.disparityCount);
    }
}

// One baseline and the two settings that influence the range and the size of the rectified pair; A
// always sits at the origin.
struct FramePairCase {
    vector3<double> centreB;
    bool optimizeRange;
    int downscale;
};

class FramePair : public ::testing::TestWithParam<FramePairCase> {};

TEST_P(FramePair, RowsOfCorrespondingPointsAgree) {
    Scene scene;
    auto a = scene.add({0, 0, 0});
    auto b = scene.add(GetParam().centreB);
    DepthMapSettings settings;
    settings.optimizeRange = GetParam().optimizeRange;
    settings.downscale = GetParam().downscale;
    const auto points = gridPoints();
    RectifiedPair pair;
    // A marker value: the angle is not an output of rectifyCameraPair, so it has to come back
    // unchanged below.
    pair.angle = 0.25;
    orb::testing::LogCapture log;
    ASSERT_TRUE(rectifyCameraPair(settings, a, b, points, {}, pair)) << log.out();
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(pair.referenceKey, a->key);
    EXPECT_EQ(pair.neighbourKey, b->key);
    EXPECT_EQ(pair.angle, 0.25);
    EXPECT_GT(pair.width, 0);
    EXPECT_GT(pair.height, 0);
    EXPECT_EQ(pair.calibA.calibration.type, Calibration::frame);
    EXPECT_EQ(pair.calibA.calibration.width, std::uint64_t(pair.width));
    // The number of searched disparities comes in whole blocks of 32.
    EXPECT_EQ(pair.disparityCount % 32, 0);
    // Rectifying only turns a camera about its own centre, so the translations of the poses must
    // still be the original centres.
    EXPECT_NEAR(pair.poseA(0, 3), 0, 1e-9);
    EXPECT_NEAR(pair.poseB(0, 3), GetParam().centreB.x, 1e-9);
    expectAlignedRows(pair, points);
}

// The baselines are purely sideways, then with a vertical and a forward part, then with B on A's
// other side, which reverses the direction of the rectified x axis, and last at half resolution.
INSTANTIATE_TEST_SUITE_P(Cases, FramePair,
                         ::testing::Values(FramePairCase{{1, 0, 0}, false, 1},
                                           FramePairCase{{1, 0.2, 0.3}, false, 1},
                                           FramePairCase{{-1, 0.1, 0}, true, 1},
                                           FramePairCase{{1, 0, 0.2}, true, 2}));

TEST(PairRectification, SphericalPairSharesOrientationAndRows) {
    Scene scene;
    auto a = scene.add({0, 0, 0}, Calibration::spherical);
    auto b = scene.add({1, 0.1, 0}, Calibration::spherical);
    const auto points = gridPoints();
    RectifiedPair pair;
    ASSERT_TRUE(rectifyCameraPair(DepthMapSettings{}, a, b, points, {}, pair));
    EXPECT_EQ(pair.calibA.calibration.type, Calibration::transverse_cylindrical);
    // The cylinder's full turn about the baseline runs down the rows, so the 2000 pixels that span
    // a turn in the source columns become the height.
    EXPECT_EQ(pair.width, 1000);
    EXPECT_EQ(pair.height, 2000);
    // Elements 0, 4 and 8 must be equal exactly, not nearly, because the two cameras share one
    // orientation. The translations are not compared, as the centres differ.
    for (int k = 0; k < 12; k += 4) {
        EXPECT_EQ(pair.poseA[k], pair.poseB[k]);
    }
    expectAlignedRows(pair, points);
}

TEST(PairRectification, NullCameraThrows) {
    Scene scene;
    auto a = scene.add({0, 0, 0});
    RectifiedPair pair;
    // The cast to void discards the [[nodiscard]] result, which is never produced when the call
    // throws.
    EXPECT_THROW((void)rectifyCameraPair(DepthMapSettings{}, a, nullptr, gridPoints(), {}, pair),
                 null_camera);
    EXPECT_THROW((void)rectifyCameraPair(DepthMapSettings{}, nullptr, a, gridPoints(), {}, pair),
                 null_camera);
}

// Squared distance of the centres just below 1e-20: refused silently; just above: handled.
TEST(PairRectification, CoincidentCentresAreRefusedSilently) {
    // Squared, the two distances are 0.81e-20 and 1.21e-20, one on each side of the 1e-20 limit.
    for (double dx : {0.9e-10, 1.1e-10}) {
        Scene scene;
        auto a = scene.add({0, 0, 0});
        auto b = scene.add({dx, 0, 0});
        RectifiedPair pair;
        orb::testing::LogCapture log;
        const bool ok = rectifyCameraPair(DepthMapSettings{}, a, b, gridPoints(), {}, pair);
        if (dx < 1e-10) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.out(), "");
        } else {
            // So short a baseline may still be skipped for another reason; what matters is that
            // such a skip is no longer silent.
            EXPECT_TRUE(ok || !log.out().empty());
        }
    }
}

// A pair of camera types and a position for B, with the outcome expected; leaving out the tie
// points takes away the basis of the disparity range.
struct SkipCase {
    Calibration::Type typeA, typeB;
    vector3<double> centreB;
    bool withPoints;
    const char* message;  // empty: the pair is rectified
};

class Skip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skip, PrintsTheReasonAndLeavesTheRecord) {
    const SkipCase& c = GetParam();
    Scene scene;
    auto a = scene.add({0, 0, 0}, c.typeA);
    auto b = scene.add(c.centreB, c.typeB);
    RectifiedPair pair;
    // A marker value that shows whether a skipped pair has written to the record.
    pair.width = 7;
    orb::testing::LogCapture log;
    const bool ok =
        rectifyCameraPair(DepthMapSettings{}, a, b,
                          c.withPoints ? gridPoints() : std::vector<vector3<float>>{}, {}, pair);
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(ok) << log.out();
        EXPECT_EQ(log.out(), "");
    } else {
        EXPECT_FALSE(ok);
        // The whole captured output is compared, so a second message for the same pair would fail
        // as well.
        EXPECT_EQ(log.out(), std::string("skipping pair: ") + c.message + "\n");
        EXPECT_EQ(pair.width, 7);
    }
}

// B ahead of A at z = 5 projects to column 500 + 200 x; strictly inside the image (with the half
// pixel) below x = 2.5025. Side by side, the fields of view (+-5 at the points' depth of 10)
// still share a window at a baseline of 10.5 and no longer at 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Skip,
    ::testing::Values(
        SkipCase{Calibration::equisolid_fisheye,
                 Calibration::spherical,
                 {1, 0, 0},
                 true,
                 "camera model mismatch"},
        SkipCase{
            Calibration::spherical, Calibration::frame, {1, 0, 0}, true, "camera model mismatch"},
        SkipCase{Calibration::transverse_cylindrical, Calibration::spherical, {1, 0, 0}, true, ""},
        SkipCase{
            Calibration::frame, Calibration::frame, {2.49, 0, 5}, true, "camera visibility test"},
        SkipCase{Calibration::frame, Calibration::frame, {2.51, 0, 5}, true, ""},
        SkipCase{Calibration::frame,
                 Calibration::frame,
                 {1, 0, 0},
                 false,
                 "unable to estimate disparity range"},
        SkipCase{Calibration::spherical,
                 Calibration::spherical,
                 {1, 0, 0},
                 false,
                 "unable to estimate disparity range"},
        SkipCase{Calibration::frame, Calibration::frame, {10.5, 0, 0}, true, ""},
        SkipCase{Calibration::frame, Calibration::frame, {11, 0, 0}, true, "empty intersection"}));

TEST(PairRectification, PointInImageHonoursTheHalfPixelAndTheFront) {
    Scene scene;
    auto a = scene.add({0, 0, 0});
    // Column 500 + 100 x at z = 10: inside strictly below 1000.5, i.e. x < 5.005.
    EXPECT_TRUE(isPointInImage(*a, {5.0, 0, 10}));
    EXPECT_FALSE(isPointInImage(*a, {5.01, 0, 10}));
    // The lower limit is half a pixel too: x = -4.99 projects to column 1, above 0.5, while x = -5
    // projects to column 0 and is outside.
    EXPECT_TRUE(isPointInImage(*a, {-4.99, 0, 10}));
    EXPECT_FALSE(isPointInImage(*a, {-5.0, 0, 10}));
    // Dividing by the negative depth would still give the image centre, so only the depth test can
    // reject this point.
    EXPECT_FALSE(isPointInImage(*a, {0, 0, -10}));
}

TEST(PairRectification, DisparityIntervalWidensByAQuarterAtLeast32) {
    Matrix4x4 poseA = Matrix4x4::identity(), poseB = Matrix4x4::identity();
    // With equal K, no rotation and a unit baseline along x, the disparity is f times baseline
    // over depth.
    poseB(0, 3) = 1;
    Matrix3x3 K = Matrix3x3::identity();
    K(0, 0) = K(1, 1) = 1000;
    double lo = 0, hi = 0;
    // Disparity 1000 / z: 100 at z = 10, 50 at z = 20.
    ASSERT_TRUE(pinholeDisparityInterval({{0, 0, 10}}, {}, poseA, poseB, K, K, lo, hi));
    // A single point gives an interval of width 0, whose quarter is below the minimum, so the
    // margin of 32 applies.
    EXPECT_NEAR(lo, 100 - 32, 1e-4);
    EXPECT_NEAR(hi, 100 + 32, 1e-4);
    // The marker at z = 2 has disparity 500 and stretches the interval to 100..500; a quarter of
    // that width is 100, which now exceeds 32.
    ASSERT_TRUE(pinholeDisparityInterval({{0, 0, 10}}, {{0, 0, 2}}, poseA, poseB, K, K, lo, hi));
    EXPECT_NEAR(lo, 100 - 100, 1e-3);
    EXPECT_NEAR(hi, 500 + 100, 1e-3);
    // Markers can only widen an interval that the points have established, so they are not enough
    // on their own.
    EXPECT_FALSE(pinholeDisparityInterval({}, {{0, 0, 2}}, poseA, poseB, K, K, lo, hi));
    // A point at A's centre has no disparity: left out, not ranked as NaN.
    ASSERT_TRUE(
        pinholeDisparityInterval({{0, 0, 10}, {0, 0, 0}}, {{0, 0, 0}}, poseA, poseB, K, K, lo, hi));
    EXPECT_NEAR(lo, 100 - 32, 1e-4);
    EXPECT_NEAR(hi, 100 + 32, 1e-4);
    // Once its only point is left out, the list counts as empty.
    EXPECT_FALSE(pinholeDisparityInterval({{0, 0, 0}}, {}, poseA, poseB, K, K, lo, hi));
}

}  // namespace pair_rectification_test
}  // namespace orb
