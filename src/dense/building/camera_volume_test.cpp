#include "dense/building/camera_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dense/building/testing/synthetic_scene.h"
#include "mesh/kernels/convex_intersection.h"

namespace orb {
namespace camera_volume_test {

using V3 = vector3<double>;

std::vector<V3> cube(V3 min, double side) {
    std::vector<V3> out;
    for (int k = 0; k < 8; ++k) {
        out.push_back(min + V3(k & 1 ? side : 0, k & 2 ? side : 0, k & 4 ? side : 0));
    }
    return out;
}

// The hull test the volumes ask, on the shapes a frustum and a box take: separated just outside,
// meeting just inside (hulls that only touch may be reported either way, so no case touches).
TEST(ConvexSets, SeparationJustOutsideAndOverlapJustInside) {
    struct Case {
        std::vector<V3> a;
        std::vector<V3> b;
        bool meet;
    };
    const std::vector<V3> unit = cube({0, 0, 0}, 1);
    // A tetrahedron whose slanted face x + y + z = 1 faces the cube's far corner region.
    const std::vector<V3> tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Case cases[] = {
        {unit, cube({1.001, 0, 0}, 1), false},
        {unit, cube({0.999, 0, 0}, 1), true},
        {unit, cube({0.5, 0.5, 0.5}, 1), true},
        {unit, cube({0.2, 0.2, 0.2}, 0.1), true},  // inside
        // Only the slanted face separates: the cube's corner (1/3 + e) beyond it.
        {tet, cube({0.34, 0.34, 0.34}, 0.5), false},
        {tet, cube({0.33, 0.33, 0.33}, 0.5), true},
        // Two skew segments: only their cross product separates.
        {{{0, 0, 0}, {1, 0, 1}}, {{0.5, -1, 0.51}, {0.5, 1, 0.51}}, false},
        {{{0, 0, 0}}, {{0, 0, 1e-9}}, false},
        {{}, unit, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(convexSetsIntersect(cases[i].a, cases[i].b), cases[i].meet) << i;
        EXPECT_EQ(convexSetsIntersect(cases[i].b, cases[i].a), cases[i].meet) << i;
    }
}

TEST(CameraVolume, PixelBoxFrustumAndVisibility) {
    const orb::testing::SyntheticScene scene;
    auto depth = orb::testing::renderDepth(scene, V3(0, 0, 15), V3(0, 0, 0), 160, 120, 150);
    std::fill(depth->data, depth->data + depth->pixelCount(), 0.0f);
    depth->at(10, 20) = 15.0f;
    depth->at(30, 5) = 12.0f;
    const CameraVolume v = CameraVolume::of(*depth);
    EXPECT_EQ(v.minX, 10.0f);
    EXPECT_EQ(v.minY, 5.0f);
    EXPECT_EQ(v.maxX, 31.0f);
    EXPECT_EQ(v.maxY, 21.0f);
    EXPECT_EQ(v.maxDepth, 15.0f);
    const auto f = v.frustum();
    EXPECT_NEAR(f[0].z, 15.0, 1e-12);
    // (minX, minY) = (10, 5) at depth 15: x = (10 - 80) / 150 * 15 = -7, y = (5 - 60) / 10 = -5.5
    // in the camera, which looks down with its y axis along -y of the chunk.
    EXPECT_NEAR(f[1].x, -7.0, 1e-9);
    EXPECT_NEAR(f[1].y, 5.5, 1e-9);
    EXPECT_NEAR(f[1].z, 0.0, 1e-9);
    Region box;
    box.size = V3(1, 1, 1);
    box.center = V3(-5.5, 4.5, 0);  // under the base x in [-7, -4.9], y in [3.9, 5.5]
    EXPECT_TRUE(v.seesBox(box));
    box.center = V3(-5.5, 2.5, 0);  // just beside it
    EXPECT_FALSE(v.seesBox(box));
    // No depth: sees nothing.
    std::fill(depth->data, depth->data + depth->pixelCount(), 0.0f);
    EXPECT_FALSE(CameraVolume::of(*depth).seesBox(box));
    EXPECT_FALSE(CameraVolume::of(*depth).overlaps(v));
    EXPECT_TRUE(v.overlaps(v));
}

constexpr double kDegree = 3.141592653589793 / 180;

// A depth image of `size` x `size` (or 2 size x size for the panoramic types), every depth
// `depth`, the camera at `centre` turned by `yaw` about the y axis (its z axis towards
// (sin yaw, 0, cos yaw)).
std::unique_ptr<DepthImage> viewOf(Calibration::Type type, double f, std::uint64_t size,
                                   float depth, V3 centre = {}, double yaw = 0) {
    const std::uint64_t width = type >= Calibration::spherical ? 2 * size : size;
    auto image = std::make_unique<DepthImage>(width, size);
    std::fill(image->data, image->data + image->pixelCount(), depth);
    image->calibration.type = type;
    image->calibration.width = width;
    image->calibration.height = size;
    image->calibration.f = f;
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = std::cos(yaw);
    t(0, 2) = std::sin(yaw);
    t(2, 0) = -std::sin(yaw);
    t(2, 2) = std::cos(yaw);
    t(0, 3) = centre.x;
    t(1, 3) = centre.y;
    t(2, 3) = centre.z;
    image->transform = t;
    return image;
}

Region cubeAt(V3 centre, double side) {
    Region box;
    box.center = centre;
    box.size = V3(side, side, side);
    return box;
}

// A fisheye sees further off its axis than a pinhole of its focal length: 400 px at f = 250 reach
// 64.8 degrees in the corners (a pinhole 48.5). A box just inside or outside the diagonal's reach,
// at depth 5; panoramas see all around within their depth (a distance), and so does a fisheye
// whose corners turn past 90 degrees, within its farthest point.
TEST(CameraVolume, WideLensesSeeWhatTheirDepthsCover) {
    struct Case {
        const char* name;
        Calibration::Type type;
        double f;
        V3 box;
        bool seen;
    };
    const auto diagonal = [](double degrees, double depth) {
        const double side = depth * std::tan(degrees * kDegree) / std::sqrt(2.0);
        return V3(side, side, depth);
    };
    const Case cases[] = {
        {"fisheye, 62 degrees", Calibration::fisheye, 250, diagonal(62, 5), true},
        {"fisheye, 67 degrees", Calibration::fisheye, 250, diagonal(67, 5), false},
        {"equisolid fisheye, 56 degrees", Calibration::equisolid_fisheye, 250, diagonal(56, 5),
         true},
        {"pinhole, 46 degrees", Calibration::frame, 250, diagonal(46, 5), true},
        {"pinhole, 51 degrees", Calibration::frame, 250, diagonal(51, 5), false},
        {"panorama, behind within reach", Calibration::spherical, 64, V3(0, 0, -9.4), true},
        {"panorama, behind out of reach", Calibration::spherical, 64, V3(0, 0, -10.6), false},
        {"panorama, beside", Calibration::cylindrical, 64, V3(9.4, 0, 0), true},
        {"wide fisheye, 87 degrees", Calibration::fisheye, 150, V3(9, 0, 0.5), true},
    };
    for (const Case& c : cases) {
        const auto depth = viewOf(c.type, c.f, 400, 10.0f);
        const CameraVolume v = CameraVolume::of(*depth);
        EXPECT_EQ(v.seesBox(cubeAt(c.box, 0.2)), c.seen) << c.name;
    }
    // A wide fisheye (its corners 108 degrees off the axis) with depths up to 80 degrees: it sees
    // all around within its farthest point, 10 / cos 80 = 57.6 (its outermost pixel centres a
    // third of a degree inside).
    const auto wide = viewOf(Calibration::fisheye, 150, 400, 10.0f);
    for (std::uint64_t y = 0; y < 400; ++y) {
        for (std::uint64_t x = 0; x < 400; ++x) {
            if (std::hypot(x + 0.5 - 200, y + 0.5 - 200) / 150 > 80 * kDegree) {
                wide->at(x, y) = 0;
            }
        }
    }
    const CameraVolume v = CameraVolume::of(*wide);
    ASSERT_TRUE(v.aroundCentre());
    EXPECT_GT(v.maxRange, 54);
    EXPECT_LE(v.maxRange, 57.6);
    EXPECT_TRUE(
        v.seesBox(cubeAt(V3(50 * std::sin(79 * kDegree), 0, 50 * std::cos(79 * kDegree)), 0.2)));
    EXPECT_FALSE(v.seesBox(cubeAt(V3(0, 0, -(v.maxRange + 1)), 0.2)));
}

// A lens with radial distortion sees what its distorted corners see, not what a pinhole of its
// focal length would: 400 px at f = 250 reach 48.5 degrees in the corners as a pinhole, 54.6
// with barrel distortion k1 = -0.1 and 43.7 with pincushion k1 = 0.2. Boxes at depth 5 on the
// diagonal just inside and outside each lens's reach, each on the other side of the pinhole's,
// so a volume that kept no k1 would see every one the other way.
TEST(CameraVolume, ARadiallyDistortedLensSeesWhatItsCornersSee) {
    const auto diagonal = [](double degrees, double depth) {
        const double side = depth * std::tan(degrees * kDegree) / std::sqrt(2.0);
        return V3(side, side, depth);
    };
    const struct {
        const char* name;
        double k1;
        double degrees;
        bool seen;
    } kCases[] = {
        {"barrel, 52 degrees", -0.1, 52, true},
        {"barrel, 57 degrees", -0.1, 57, false},
        {"pincushion, 41 degrees", 0.2, 41, true},
        {"pincushion, 46.5 degrees", 0.2, 46.5, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto depth = viewOf(Calibration::frame, 250, 400, 10.0f);
        depth->calibration.k1 = c.k1;
        const CameraVolume v = CameraVolume::of(*depth);
        ASSERT_FALSE(v.aroundCentre());
        EXPECT_EQ(v.seesBox(cubeAt(diagonal(c.degrees, 5), 0.2)), c.seen);
    }
}

// Two fisheyes 0.4 apart, turned 42 degrees away from each other: their inner edges (45.8
// degrees off their axes) cross 3 in front of them, so both see the point (0, 0, 4); as pinholes
// (38.7 degrees) they would never meet.
TEST(CameraVolume, AFisheyePairOverlapsWhereBothSee) {
    const auto left = viewOf(Calibration::fisheye, 250, 400, 10.0f, V3(-0.2, 0, 0), -42 * kDegree);
    const auto right = viewOf(Calibration::fisheye, 250, 400, 10.0f, V3(0.2, 0, 0), 42 * kDegree);
    for (const auto* view : {left.get(), right.get()}) {
        // The point in the camera's frame: the transform's rotation transposed.
        const Matrix4x4& t = view->transform;
        const V3 d(0 - t(0, 3), 0 - t(1, 3), 4 - t(2, 3));
        const V3 local(t(0, 0) * d.x + t(1, 0) * d.y + t(2, 0) * d.z,
                       t(0, 1) * d.x + t(1, 1) * d.y + t(2, 1) * d.z,
                       t(0, 2) * d.x + t(1, 2) * d.y + t(2, 2) * d.z);
        const auto pixel = view->calibration.project(local);
        ASSERT_GT(pixel.x, 0);
        ASSERT_LT(pixel.x, 400);
        ASSERT_LT(local.z, 10);
    }
    const CameraVolume a = CameraVolume::of(*left);
    const CameraVolume b = CameraVolume::of(*right);
    EXPECT_FALSE(a.aroundCentre());
    EXPECT_TRUE(a.overlaps(b));
    EXPECT_TRUE(a.seesBox(cubeAt(V3(0, 0, 4), 0.1)));
    EXPECT_TRUE(b.seesBox(cubeAt(V3(0, 0, 4), 0.1)));
    // As pinholes of the same focal length they part.
    auto pinholeLeft = viewOf(Calibration::frame, 250, 400, 10.0f, V3(-0.2, 0, 0), -42 * kDegree);
    auto pinholeRight = viewOf(Calibration::frame, 250, 400, 10.0f, V3(0.2, 0, 0), 42 * kDegree);
    EXPECT_FALSE(CameraVolume::of(*pinholeLeft).overlaps(CameraVolume::of(*pinholeRight)));
}

TEST(TilePlan, CountsRoundToTheNearestMultipleOf4096) {
    struct Case {
        V3 size;
        double cell;
        std::array<std::uint64_t, 3> counts;
    };
    const Case cases[] = {
        {{10, 10, 1}, 1.0 / 1024, {3, 3, 1}},  // 10240 x 10240 x 1024 cells
        {{6143, 1, 1}, 1.0, {1, 1, 1}},
        {{6144, 1, 1}, 1.0, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        Region r;
        r.size = c.size;
        const TilePlan plan = planTileBoxes(r, c.cell);
        EXPECT_EQ(plan.counts, c.counts) << c.size.x;
        EXPECT_EQ(plan.tiles.size(), c.counts[0] * c.counts[1] * c.counts[2]);
    }
    Region r;
    r.size = V3(10, 10, 1);
    r.center = V3(100, 0, 0);
    const TilePlan plan = planTileBoxes(r, 1.0 / 1024);
    EXPECT_EQ(plan.cells, (std::array<std::uint64_t, 3>{10240, 10240, 1024}));
    // x fastest: tile 1 is one step along x from tile 0, tile 3 one step along y.
    EXPECT_NEAR(plan.tiles[0].center.x, 100 - 10.0 / 3, 1e-9);
    EXPECT_NEAR(plan.tiles[1].center.x, 100, 1e-9);
    EXPECT_NEAR(plan.tiles[3].center.y, 0, 1e-9);
    EXPECT_NEAR(plan.tiles[0].size.x, 10.0 / 3, 1e-12);
    for (double cell : {0.0, -1.0, double(NAN), 1e-300}) {
        EXPECT_THROW(planTileBoxes(r, cell), std::runtime_error) << cell;
    }
}

}  // namespace camera_volume_test
}  // namespace orb
