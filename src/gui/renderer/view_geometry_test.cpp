#include "gui/renderer/view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/renderer/internal/octree_lod.h"

namespace orb {
namespace view_geometry_test {

// A 400 x 400 window, 60° vertical field of view, camera at `eye` looking along -z.
RenderView lookingDown(double nearPlane = 0.1, vector3<double> eye = {0, 0, 0}) {
    RenderView v;
    v.width = v.height = 400;
    v.pose = Matrix4x4::identity();
    v.pose(0, 3) = eye.x;
    v.pose(1, 3) = eye.y;
    v.pose(2, 3) = eye.z;
    v.nearPlane = nearPlane;
    v.farPlane = 1000;
    v.top = nearPlane * std::tan(std::numbers::pi / 6);
    v.bottom = -v.top;
    v.right = v.top;
    v.left = -v.top;
    v.perspective = true;
    return v;
}

// Pixels per unit of lateral length at unit depth.
constexpr double kFocal = 200 / 0.57735026918962573;

TEST(ViewGeometry, UnprojectInvertsProjectInBothModes) {
    for (const bool perspective : {true, false}) {
        RenderView v = lookingDown(0.5);
        v.perspective = perspective;
        if (!perspective) {
            v.left = -3;
            v.right = 5;
            v.bottom = -2;
            v.top = 4;
        }
        v.pose(0, 3) = 1.5;
        const vector3<double> p(0.7, -0.4, -12);
        const vector3<double> w = v.project(p);
        const vector3<double> back = unproject(v, w);
        EXPECT_NEAR((back - p).norm(), 0, 1e-9) << perspective;
        const vector3<double> m = transformProjective(modelviewProjection(v), p);
        EXPECT_NEAR(m.x, w.x, 1e-9);
        EXPECT_NEAR(m.y, w.y, 1e-9);
    }
}

TEST(ViewGeometry, PixelSizeScalesWithDepthAndPoseScale) {
    RenderView v = lookingDown(0.1);
    const vector3<double> p(0, 0, -10);
    EXPECT_NEAR(pixelSize(v, p), 10 / kFocal, 1e-12);
    RenderView scaled = v;
    for (int i = 0; i < 3; ++i) {
        scaled.pose(i, i) = 2.5;
    }
    // The same camera-space point lies 2.5 times as far in world units.
    EXPECT_NEAR(pixelSize(scaled, p * 2.5), 2.5 * pixelSize(v, p), 1e-12);
    RenderView zero = v;
    zero.pose = Matrix4x4();
    EXPECT_EQ(zero.modelview(), Matrix4x4());
}

TEST(ViewGeometry, VisibilityBoundsAreInclusive) {
    RenderView v = lookingDown(1);
    // The right edge of the window at depth 10: x = 10 * tan 30°.
    const double edge = 10 * std::tan(std::numbers::pi / 6);
    EXPECT_TRUE(isVisible(v, {edge * (1 - 1e-12), 0, -10}));
    EXPECT_FALSE(isVisible(v, {edge * 1.001, 0, -10}));
    EXPECT_FALSE(isVisible(v, {0, 0, 1}));  // behind the eye
    std::vector<std::array<double, 4>> planes(10);
    frustumPlanes(v, planes);
    EXPECT_EQ(planes.size(), 6u);
    EXPECT_FALSE(v.intersectsFrustum({}));
    EXPECT_FALSE(v.intersectsFrustum({{0, 0, -1}}));  // on the near plane
    double lo[3] = {-2, -2, -2}, hi[3] = {2, 2, 2};
    EXPECT_TRUE(isBoxVisible(v, Matrix4x4::identity(), lo, hi));  // a box around the eye
}

double cube(double lower[3], double upper[3], vector3<double> centre, double side) {
    for (int a = 0; a < 3; ++a) {
        lower[a] = centre[a] - side / 2;
        upper[a] = centre[a] + side / 2;
    }
    return side;
}

// A cube straight ahead shows its near face: (side * focal / near-face depth)^2 square pixels.
TEST(ViewGeometry, BoxAreaOfACubeAheadIsItsNearFace) {
    const RenderView v = lookingDown();
    const Matrix4x4 w = Matrix4x4::identity();
    for (const double d : {3.0, 10.0, 47.0, 300.0}) {
        double lo[3], hi[3];
        cube(lo, hi, {0, 0, -d}, 2);
        const double expected = std::pow(2 * kFocal / (d - 1), 2);
        EXPECT_NEAR(projectedBoxArea(v, w, lo, hi) / expected, 1, 1e-9) << d;
    }
}

// Corners behind the eye used to be projected through it, mirrored: a box around the camera
// came out a few pixels large and was drawn at its coarsest level.
TEST(ViewGeometry, BoxAroundOrBehindTheEyeIsClippedAtTheNearPlane) {
    const RenderView v = lookingDown(0.1);
    const Matrix4x4 w = Matrix4x4::identity();
    double lo[3] = {-1, -1.5, -3}, hi[3] = {2, 1, 0.5};
    EXPECT_GE(projectedBoxArea(v, w, lo, hi), 400.0 * 400.0);
    // Beside the eye, reaching behind it: at least what its part in front covers.
    double lo2[3] = {0.5, -0.5, -4}, hi2[3] = {1.5, 0.5, 3};
    double front[3] = {1.5, 0.5, -0.1};
    EXPECT_GE(projectedBoxArea(v, w, lo2, hi2), projectedBoxArea(v, w, lo2, front) * (1 - 1e-9));
    double lo3[3] = {-1, -1, 1}, hi3[3] = {1, 1, 3};
    EXPECT_EQ(projectedBoxArea(v, w, lo3, hi3), 0);
    // A corner that is not a number (a damaged index) measures nothing rather than reaching the
    // hull's sort.
    double lo4[3] = {-1, -1, -3}, hi4[3] = {std::nan(""), 1, 0.5};
    EXPECT_EQ(projectedBoxArea(v, w, lo4, hi4), 0);
}

// The full octree of depth 2 over a cube of side 8 centred `d` ahead of the camera.
internal::LodTree fullOctree(double d, double side = 8) {
    internal::LodTree t;
    t.nodeCount = 1 + 8 + 64;
    for (int a = 0; a < 3; ++a) {
        t.rootLower[a] = -side / 2;
        t.rootUpper[a] = side / 2;
    }
    t.rootLower[2] -= d;
    t.rootUpper[2] -= d;
    t.child = [](std::int32_t node, int slot) -> std::int32_t {
        if (node == 0) {
            return 1 + slot;
        }
        if (node <= 8) {
            return 9 + 8 * (node - 1) + slot;
        }
        return -1;
    };
    t.loaded = [](std::int32_t) { return true; };
    return t;
}

int depthOf(std::int32_t node) {
    return node == 0 ? 0 : node <= 8 ? 1 : 2;
}

// The node drawn for each part of the model matches its screen size: refined exactly while it
// covers more than 4096 square pixels, on a table of distances that runs from far away to the
// camera standing inside the model.
TEST(LevelOfDetail, PicksTheNodeWhoseScreenSizeFits) {
    struct Case {
        double distance;
        int shallowest;  // depth of the coarsest node drawn
        int deepest;     // depth of the finest node drawn
        std::size_t drawn;
    };
    // A cube ahead shows its near face: the root (side 8) covers 4096 px² with its near face
    // 8 * focal / 64 = 43.3 units away (centre at 47.3), its children (side 4) at 21.7, so at
    // 20 even the far children (near face at 20) are refined. At 3 and 0 the eye stands inside
    // the model: everything around it is refined to the leaves, and what lies outside the field
    // of view or behind the eye is left out.
    const Case cases[] = {{100, 0, 0, 1}, {48, 0, 0, 1}, {47, 1, 1, 8}, {30, 1, 1, 8},
                          {20, 2, 2, 64}, {6, 2, 2, 64}, {3, 2, 2, 40}, {0, 2, 2, 20}};
    const RenderView v = lookingDown(0.1);
    for (const Case& c : cases) {
        const internal::LodTree tree = fullOctree(c.distance);
        const internal::LodSelection s =
            internal::selectLevelOfDetail(tree, v, Matrix4x4::identity(), 4096.0);
        ASSERT_FALSE(s.drawn.empty()) << c.distance;
        int shallowest = 9, deepest = -1;
        for (const internal::LodNode& n : s.drawn) {
            const int depth = depthOf(n.node);
            shallowest = std::min(shallowest, depth);
            deepest = std::max(deepest, depth);
            EXPECT_TRUE(depth == 2 || n.area <= 4096.0) << c.distance << " node " << n.node;
            EXPECT_TRUE(s.wanted.count(n.node)) << c.distance;
            EXPECT_EQ(n.path.size(), static_cast<std::size_t>(depth));
        }
        EXPECT_EQ(shallowest, c.shallowest) << c.distance;
        EXPECT_EQ(deepest, c.deepest) << c.distance;
        EXPECT_EQ(s.drawn.size(), c.drawn) << c.distance;
        // With the eye at the model's centre the upper children (slot bit 2) lie wholly behind
        // it: never drawn, and nothing below them is wanted.
        if (c.distance == 0) {
            for (const internal::LodNode& n : s.drawn) {
                const std::int32_t child = n.node <= 8 ? n.node : 1 + (n.node - 9) / 8;
                EXPECT_FALSE((child - 1) & 4) << "node " << n.node << " lies behind the eye";
            }
            for (const std::int32_t n : s.wanted) {
                EXPECT_FALSE(n > 8 && ((n - 9) / 8) & 4) << "node " << n << " lies behind the eye";
            }
        }
    }
}

TEST(LevelOfDetail, ExactlyTheRefineAreaIsDrawnNotRefined) {
    const RenderView v = lookingDown(0.1);
    internal::LodTree tree = fullOctree(30);
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = tree.rootLower[a];
        hi[a] = tree.rootUpper[a];
    }
    const double area = projectedBoxArea(v, Matrix4x4::identity(), lo, hi);
    const auto at = internal::selectLevelOfDetail(tree, v, Matrix4x4::identity(), area);
    ASSERT_EQ(at.drawn.size(), 1u);
    EXPECT_EQ(at.wanted.size(), 1u);
    const auto below = internal::selectLevelOfDetail(tree, v, Matrix4x4::identity(), area * 0.999);
    EXPECT_EQ(below.drawn.size(), 8u);
}

TEST(LevelOfDetail, MissingChildrenKeepTheParentAndAreAllWanted) {
    const RenderView v = lookingDown(0.1);
    internal::LodTree tree = fullOctree(20);
    tree.loaded = [](std::int32_t n) { return n != 3; };  // one child of the root missing
    const auto s = internal::selectLevelOfDetail(tree, v, Matrix4x4::identity(), 4096.0);
    ASSERT_EQ(s.drawn.size(), 1u);
    EXPECT_EQ(s.drawn[0].node, 0);
    for (std::int32_t c = 1; c <= 8; ++c) {
        EXPECT_TRUE(s.wanted.count(c)) << c;
    }
    // A damaged table whose child points back at the root cannot loop.
    internal::LodTree loop = fullOctree(3);
    loop.child = [](std::int32_t, int) { return 0; };
    const auto l = internal::selectLevelOfDetail(loop, v, Matrix4x4::identity(), 4096.0);
    EXPECT_EQ(l.drawn.size(), 1u);
}

}  // namespace view_geometry_test
}  // namespace orb
