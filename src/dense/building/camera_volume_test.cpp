#include "dense/building/camera_volume.h"

#include <gtest/gtest.h>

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
