// The score of a mesh against a scene's true surface: what it counts of the mesh (the working
// box, the cylinder, what two views see) and what distances it gives, on a flat ground seen from
// above, where every distance is known.

#include "mesh/generation/testing/scene_mesh_score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orb {
namespace scene_mesh_score_test {

using surface_distance::Distances;
using testing::RenderedScene;
using testing::RenderedView;

// A ground 2 thick with its top at z = 0, and two views 10 above it looking at the centre.
struct FlatScene {
    RenderedScene scene;
    RenderedView views[2];
    testing::ScoredPart part;

    FlatScene() : scene(testing::flatGroundScene(64, 48, 40, 20, 2)) {
        const double target[3] = {0, 0, 0};
        const double left[3] = {-3, 0, 10}, right[3] = {3, 0, 10};
        testing::rendered_scene_detail::lookAt(views[0], left, target);
        testing::rendered_scene_detail::lookAt(views[1], right, target);
        part.box.center = vector3<double>(0, 0, 0);
        part.box.size = vector3<double>(20, 20, 6);
        part.radius = 4;
        part.hiddenBeyond = 0.5;
        part.views = {&views[0], &views[1]};
    }
};

// A square of side 2 * half about (x, y) at height z, two faces, appended to `mesh`.
void addSquare(Mesh& mesh, double x, double y, double z, double half) {
    const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
    for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        Mesh::Vertex v;
        v.position = {float(x + dx * half), float(y + dy * half), float(z)};
        mesh.vertices.push_back(v);
    }
    mesh.faces.push_back({{first, first + 1, first + 2}, 0});
    mesh.faces.push_back({{first, first + 2, first + 3}, 0});
}

TEST(SceneMeshScore, AFlatMeshAboveTheGroundIsItsHeightAway) {
    const FlatScene flat;
    const auto truth = testing::seenTruthSamples(flat.scene, flat.part, 0.1);
    ASSERT_GT(truth.size(), 4000u);  // the disc of radius 4, about one per 0.01
    for (const double h : {0.0, 0.1, 0.3}) {
        Mesh mesh;
        addSquare(mesh, 0, 0, h, 6);
        const Distances d = testing::meshAgainstScene(mesh, flat.scene, truth, flat.part, 20000);
        EXPECT_NEAR(d.hausdorff, h, 1e-6) << h;
        EXPECT_NEAR(d.chamfer, h, 1e-6) << h;
    }
}

// A small patch beside an exact ground counts or not, just inside and just outside each limit:
// the cylinder's radius, the depth behind the surface that still counts as seen, the box, and the
// edge of the right view's image (with the cylinder widened to the box).
TEST(SceneMeshScore, CountsWhatTwoViewsSeeInsideTheCylinderAndTheBox) {
    struct Case {
        double radius;
        double x, z;
        double hausdorff;  // what the patch adds
    };
    const Case cases[] = {
        {4, 3.9, 1.0, 1.0},   // inside the cylinder
        {4, 4.1, 1.0, 0.0},   // outside it
        {4, 0.0, -0.4, 0.4},  // under the ground by less than the views' tolerance (about 0.48)
        {4, 0.0, -0.6, 0.0},  // deeper: no view sees it
        {4, 0.0, 2.9, 2.9},   // inside the box (up to 3)
        {4, 0.0, 3.1, 0.0},   // above it
        // Along x the views span their 48 rows, 31 degrees each side of their axes, which lean
        // 16.7 degrees inwards.
        {20, 5.0, 1.0, 1.0},  // both views see it (the right one 29 degrees off its axis)
        {20, 6.0, 1.0, 0.0},  // only the left one: 35 degrees off the right one's axis
    };
    for (const Case& c : cases) {
        FlatScene flat;
        flat.part.radius = c.radius;
        const auto truth = testing::seenTruthSamples(flat.scene, flat.part, 0.1);
        Mesh mesh;
        addSquare(mesh, 0, 0, 0, 12);
        addSquare(mesh, c.x, 0, c.z, 0.01);
        const Distances d = testing::meshAgainstScene(mesh, flat.scene, truth, flat.part, 20000);
        EXPECT_NEAR(d.hausdorff, c.hausdorff, 0.011) << c.x << " " << c.z;
    }
}

// True samples count by the same rule; a mesh missing part of the seen ground is far from them.
TEST(SceneMeshScore, MissingSurfaceShowsFromTheTruthSide) {
    const FlatScene flat;
    const auto truth = testing::seenTruthSamples(flat.scene, flat.part, 0.1);
    for (const auto& p : truth) {
        ASSERT_LE(std::hypot(p[0], p[1]), 4.0);
        ASSERT_NEAR(p[2], 0.0, 1e-12);
    }
    Mesh half;  // covers x >= 0 only: the far true samples are up to 4 away
    addSquare(half, 3, 0, 0, 3);
    const Distances d = testing::meshAgainstScene(half, flat.scene, truth, flat.part, 20000);
    EXPECT_NEAR(d.hausdorff, 4.0, 0.1);
    EXPECT_GT(d.chamfer, 0.3);
    Mesh none;
    EXPECT_TRUE(
        std::isinf(testing::meshAgainstScene(none, flat.scene, truth, flat.part, 10).hausdorff));
}

}  // namespace scene_mesh_score_test
}  // namespace orb
