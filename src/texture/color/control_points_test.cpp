/*
 * Checks how control points are picked from a mesh, which of them a camera sees, and when a photo
 * is sampled at their pixels. The collection tests vary the grid from very fine to very coarse to
 * show which candidates survive. The visibility tests run one table of points through a frame and
 * a spherical camera, then try the depth rule alone on a constant depth map. The last test takes
 * one camera through the refusals of analyzeImage up to a successful sampling.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "texture/color/internal/visibility.h"
#include "texture/color/radiometric_correction.h"
#include "texture/testing/color_scene.h"

namespace orb {
namespace control_points_test {

using orb::testing::BlendTriangle;
using orb::testing::ColorScene;
using Record = RadiometricCorrection::Projections;

// A right triangle in the plane z = 0 with legs of length 1, moved along x by dx. Its last corner,
// V2, is (dx, 1, 0).
std::vector<BlendTriangle> oneTriangle(float dx = 0) {
    return {BlendTriangle{{{{dx, 0, 0}, {dx + 1, 0, 0}, {dx, 1, 0}}}, {}, 0}};
}

TEST(ControlPoints, MissingFrameOrModelIsRefused) {
    std::vector<vector3<float>> points;
    EXPECT_THROW(RadiometricCorrection::collectControlPoints(nullptr, points), null_frame);
    ColorScene scene(Calibration::frame, 8, 8, 8);
    // The scene has a frame before setModel is called, so this call passes the frame check and
    // stops at the model.
    EXPECT_THROW(RadiometricCorrection::collectControlPoints(scene.frame, points), null_model);
    EXPECT_TRUE(points.empty());
}

// Each triangle offers 60 candidates: six of the 66 on the edge V0-V1 round below zero.
TEST(ControlPoints, FineGridKeepsSixtyCandidatesPerTriangle) {
    ColorScene scene(Calibration::frame, 8, 8, 8);
    // As the resolution, 1e-4 gives a cell edge of 0.0016, well below the 0.1 step between
    // candidates, so no two of them share a cell.
    scene.setModel(oneTriangle(), 1e-4);
    std::vector<vector3<float>> points;
    orb::testing::LogCapture log;
    RadiometricCorrection::collectControlPoints(scene.frame, points);
    EXPECT_EQ(points.size(), 60u);
    // Searching backwards from position 0 makes this a prefix test; the elapsed time that follows
    // differs from run to run.
    EXPECT_EQ(log.out().rfind("collecting control points... collected 60 points in ", 0), 0u)
        << log.out();
}

// One coarse cell holds the first candidate only: j = k = 0, which is V2.
TEST(ControlPoints, CellKeepsFirstCandidateInTriangleOrder) {
    ColorScene scene(Calibration::frame, 8, 8, 8);
    std::vector<BlendTriangle> two = oneTriangle();
    two.push_back(oneTriangle(0.5f)[0]);
    // A resolution of 100 makes cells 1600 wide, so both triangles fall into one cell and V2 of
    // the second, (0.5, 1, 0), is turned away.
    scene.setModel(two, 100);
    // The point already in the list takes up no cell: only candidates from the mesh are entered in
    // the grid.
    std::vector<vector3<float>> points{{9, 9, 9}};
    orb::testing::LogCapture log;
    RadiometricCorrection::collectControlPoints(scene.frame, points);
    ASSERT_EQ(points.size(), 2u);  // appended after what was there
    EXPECT_EQ(points[1].x, 0.0f);
    EXPECT_EQ(points[1].y, 1.0f);
}

TEST(ControlPoints, MeshWithoutTrianglesGivesNoPoints) {
    ColorScene scene(Calibration::frame, 8, 8, 8);
    scene.setModel({}, 0.1);
    std::vector<vector3<float>> points;
    orb::testing::LogCapture log;
    RadiometricCorrection::collectControlPoints(scene.frame, points);
    EXPECT_TRUE(points.empty());
    EXPECT_NE(log.out().find("collected 0 points"), std::string::npos);
}

// A plane at z = 10 and a square occluder at z = 5 over x in [1, 3], y in [-1, 1].
std::vector<BlendTriangle> occludedPlane() {
    // Seen from the origin, the occluder's shadow on the plane is twice its size: x in [2, 6] and
    // y in [-2, 2].
    std::vector<BlendTriangle> t = orb::testing::planeGrid(8, 1, 10);
    for (const BlendTriangle& o : orb::testing::blendSquare(1, -1, 3, 1, 5)) {
        t.push_back(o);
    }
    return t;
}

// Points and whether a camera at the origin looking along +z sees them.
struct VisibilityCase {
    vector3<float> point;
    bool seen;
    const char* what;
};

// The fourth and fifth entries bracket the depth tolerance at a distance of 10. The second lies in
// the occluder's shadow: its ray crosses z = 5 at (2, 0.15).
const VisibilityCase kCases[] = {
    {{0.2f, 0.3f, 10}, true, "on the plane"},
    {{4, 0.3f, 10}, false, "behind the occluder"},
    {{2, 0.3f, 5}, true, "on the occluder"},
    {{-2, 0.3f, 10.0004f}, true, "0.004 % behind the plane"},
    {{-2, 0.3f, 10.002f}, false, "0.02 % behind the plane"},
    {{0.2f, 0.3f, -10}, false, "behind the camera"},
    {{0.2f, 0.3f, 9}, true, "in front of the plane"},
};

void expectCases(const ColorScene& scene) {
    std::vector<vector3<float>> points;
    for (const VisibilityCase& c : kCases) {
        points.push_back(c.point);
    }
    Record r;
    RadiometricCorrection::collectProjections(*scene.cameras[0], points, r, 0);
    ASSERT_EQ(r.points.size(), r.coords.size());
    const Calibration cal = scene.cameras[0]->base()->calibration(0);
    // collectProjections keeps the order of the points, so one index can walk the record. For this
    // table the record should hold 0, 2, 3 and 6; at i = 1 the next entry is 2, which marks point
    // 1 as unseen.
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool seen = k < r.points.size() && r.points[k] == static_cast<std::int32_t>(i);
        EXPECT_EQ(seen, kCases[i].seen) << kCases[i].what;
        if (seen) {
            // The camera sits at the origin, so the point's model coordinates serve as camera
            // coordinates here. The same cast to float allows exact comparison.
            const vector2<double> p = cal.project({points[i].x, points[i].y, points[i].z});
            EXPECT_EQ(r.coords[k].first, static_cast<float>(p.x));
            EXPECT_EQ(r.coords[k].second, static_cast<float>(p.y));
            ++k;
        }
    }
    // Channels and values are filled by analyzeImage, so projecting alone must leave them empty.
    EXPECT_EQ(r.channels, 0u);
    EXPECT_TRUE(r.values.empty());
}

TEST(ControlPoints, FrameCameraSeesUnhiddenPointsInFront) {
    ColorScene scene(Calibration::frame, 200, 200, 100);
    scene.setModel(occludedPlane(), 0.1);
    scene.addCamera(0, 0, 0);
    expectCases(scene);
}

TEST(ControlPoints, SphericalCameraHidesOccludedPointsAndThoseBehindIt) {
    // The focal length is in pixels per radian: 720 / (2 * pi) spreads a full turn over the width,
    // so directions behind the camera have pixels too.
    ColorScene scene(Calibration::spherical, 720, 360, 720 / (2 * std::numbers::pi));
    scene.setModel(occludedPlane(), 0.1);
    scene.addCamera(0, 0, 0);
    expectCases(scene);
}

TEST(ControlPoints, CameraWithoutModelOrFrameIsRefusedAndRecordUntouched) {
    ColorScene scene(Calibration::frame, 20, 20, 10);
    scene.addCamera(0, 0, 0);
    Record r;
    EXPECT_THROW(RadiometricCorrection::collectProjections(*scene.cameras[0], {{0, 0, 10}}, r, 0),
                 null_model);
    EXPECT_TRUE(r.points.empty());
}

// The rule itself on a depth map made by hand: every depth is 5.
typed_image<float> flatDepth(std::size_t w, std::size_t h) {
    typed_image<float> depth(w, h, 1);
    for (std::size_t i = 0; i < w * h; ++i) {
        depth.data[i] = 5;
    }
    return depth;
}

TEST(ControlPointVisibility, PointBehindSphericalCameraIsNeverSeen) {
    Calibration cal;
    cal.type = Calibration::spherical;
    cal.width = 360;
    cal.height = 180;
    cal.f = 360 / (2 * std::numbers::pi);
    const typed_image<float> depth = flatDepth(360, 180);
    // The value -1 lets a later check show that refused points leave the pixel unwritten.
    vector2<double> pixel{-1, -1};
    // Behind: projects inside the panorama onto drawn depths, and its negative z passes any
    // depth comparison, so only the side of the camera can refuse it.
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {1, 0.5, -3}, pixel));
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {1, 0.5, 0}, pixel));
    EXPECT_EQ(pixel.x, -1);
    // Only the sign of z differs from the first call, so the side of the camera decides the
    // result.
    EXPECT_TRUE(internal::seenInDepth(cal, depth, {1, 0.5, 3}, pixel));
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {1, 0.5, 6}, pixel));
    cal.type = Calibration::cylindrical;
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {1, 0.5, -3}, pixel));
}

TEST(ControlPointVisibility, DepthBoundAndImageEdges) {
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = 10;
    cal.height = 10;
    cal.f = 10;
    typed_image<float> depth = flatDepth(10, 10);
    vector2<double> pixel;
    // 5 * 0.9999 is the last depth seen in front of a surface at 5.
    EXPECT_TRUE(internal::seenInDepth(cal, depth, {0, 0, 5.0004}, pixel));
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {0, 0, 5.0006}, pixel));
    // Column 8.9 has column 9 to its right; column 9.1 (the last) has none.
    EXPECT_TRUE(internal::seenInDepth(cal, depth, {3.9 / 10 * 4, 0, 4}, pixel));
    EXPECT_NEAR(pixel.x, 8.9, 1e-9);
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {4.1 / 10 * 4, 0, 4}, pixel));
    // One undrawn depth among the four hides the point.
    depth.data[5 * 10 + 6] = 0;
    // The point lands at 5 + 10 * 0.1 / 4 = 5.25 in both directions, so its four neighbours are
    // columns 5 and 6 of rows 5 and 6. The cleared depth is column 6 of row 5.
    EXPECT_FALSE(internal::seenInDepth(cal, depth, {0.1, 0.1, 4}, pixel));
}

TEST(ControlPoints, AnalyzeImageNeedsProjectionsAndPhoto) {
    ColorScene scene(Calibration::frame, 20, 20, 10);
    scene.setModel(orb::testing::planeGrid(8, 1, 10), 0.1);
    auto camera = scene.addCamera(0, 0, 0);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    EXPECT_FALSE(rc.analyzeImage(scene.frame, camera.get()));  // no projections
    auto list = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
    (*list)[0].points = {0};
    (*list)[0].coords = {{10, 10}};
    // The list is shared with rc, so the checks below see through it what analyzeImage writes.
    rc.setProjections(camera->base()->key, list);
    EXPECT_FALSE(rc.analyzeImage(nullptr, camera.get()));
    EXPECT_FALSE(rc.analyzeImage(scene.frame, camera.get()));  // no photo
    EXPECT_EQ((*list)[0].channels, 0u);

    auto broken = Photo::create();
    broken->setPath("memory/broken.tif");
    broken->setData("not an image");
    camera->setPhoto(broken, 0);
    try {
        (void)rc.analyzeImage(scene.frame, camera.get());
        ADD_FAILURE() << "an undecodable photo was sampled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Can't load image: memory/broken.tif (not an image file of a known format)");
    }
    // Loading fails before the sampling step, so the record still has no channels.
    EXPECT_EQ((*list)[0].channels, 0u);

    scene.setPhoto(*camera, orb::testing::PhotoGain());
    EXPECT_TRUE(rc.analyzeImage(scene.frame, camera.get()));
    EXPECT_EQ((*list)[0].channels, 3u);
    // One point sampled in three channels gives three values.
    EXPECT_EQ((*list)[0].values.size(), 3u);
}

}  // namespace control_points_test
}  // namespace orb
