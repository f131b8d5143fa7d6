// The scores the end-to-end test judges the chain by, on cases with known answers: poses carried
// by a known similarity, points at a known height above the ground, and the sampling of a mesh.

#include "mesh/generation/testing/pipeline_scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "mesh/generation/testing/photo_pipeline.h"

namespace orb {
namespace pipeline_scores_test {

using testing::RenderedScene;
using V3 = vector3<double>;

// A scene of one ground disc: its top face is the plane z = 0 within 20 of the origin.
RenderedScene flatScene() {
    RenderedScene scene;
    testing::ScenePrimitive disc;
    disc.kind = testing::ScenePrimitive::Kind::cylinder;
    disc.ground = true;
    disc.base[2] = -0.2;
    disc.height = 0.2;
    disc.radius = 20;
    scene.primitives.push_back(disc);
    return scene;
}

// Points 0.05 apart over [-2, 2] x [-2, 2] at height z.
std::vector<V3> grid(double z) {
    std::vector<V3> out;
    for (int i = -40; i <= 40; ++i) {
        for (int j = -40; j <= 40; ++j) {
            out.emplace_back(0.05 * i, 0.05 * j, z);
        }
    }
    return out;
}

// Points 0.03 above the ground: every distance is 0.03, and a true sample below each is covered
// with a tolerance just above 0.03 and not with one just below. Points outside the box count
// for nothing.
TEST(PipelineScores, PointsAboveTheGroundAgainstTolerancesAroundTheirHeight) {
    const RenderedScene scene = flatScene();
    Region box;
    box.size = V3(4.2, 4.2, 1);
    std::vector<V3> product = grid(0.03);
    const std::size_t inside = product.size();
    product.emplace_back(10, 0, 0.5);  // outside the box, far off the surface
    const std::vector<V3> surface = grid(0);
    struct Case {
        double tolerance;
        double completeness;
    };
    for (const Case& c : {Case{0.0301, 1.0}, Case{0.0299, 0.0}}) {
        const testing::SurfaceScore s =
            testing::scoreSurface(product, scene, surface, box, c.tolerance);
        EXPECT_EQ(s.points, inside);
        EXPECT_NEAR(s.median, 0.03, 1e-6);
        EXPECT_NEAR(s.p90, 0.03, 1e-6);
        EXPECT_DOUBLE_EQ(s.completeness, c.completeness) << c.tolerance;
    }
    // Half the points twice as high: the median stays, the 90th percentile follows them.
    for (std::size_t k = 0; k < inside; k += 2) {
        product[k].z = 0.06;
    }
    const testing::SurfaceScore s = testing::scoreSurface(product, scene, surface, box, 0.0301);
    EXPECT_NEAR(s.p90, 0.06, 1e-6);
    EXPECT_LT(s.completeness, 0.51);
    EXPECT_GT(s.completeness, 0.49);
    const testing::SurfaceScore none = testing::scoreSurface({}, scene, surface, box, 0.1);
    EXPECT_EQ(none.points, 0u);
    EXPECT_EQ(none.completeness, 0);
}

// A face is sampled by the centroids of n x n equal sub-triangles, n from its longest edge: n^2
// points inside it whose mean is its centroid.
TEST(PipelineScores, MeshFacesSampledEvenly) {
    Mesh mesh;
    mesh.vertices.resize(3);
    mesh.vertices[1].position = vector3<float>(1, 0, 0);
    mesh.vertices[2].position = vector3<float>(0, 1, 0);
    mesh.faces.resize(1);
    mesh.faces[0].v = {0, 1, 2};
    const std::vector<V3> points = testing::meshSurfacePoints(mesh, 0.1);
    ASSERT_EQ(points.size(), 15u * 15u);  // longest edge 1.414: 15 steps
    V3 sum;
    for (const V3& p : points) {
        EXPECT_GT(p.x, 0);
        EXPECT_GT(p.y, 0);
        EXPECT_LT(p.x + p.y, 1);
        sum = sum + p;
    }
    EXPECT_NEAR(sum.x / points.size(), 1.0 / 3, 1e-9);
    EXPECT_NEAR(sum.y / points.size(), 1.0 / 3, 1e-9);
}

// Cameras placed in a chunk frame that a known similarity (scale 0.5, turned about z, shifted)
// carries onto the truth: the fitted similarity recovers it and the errors vanish; one camera
// turned by 0.5 degrees more shows as the largest rotation error.
TEST(PipelineScores, PosesThroughAKnownSimilarity) {
    testing::RenderedSceneSpec spec;
    spec.photos = 6;
    const RenderedScene scene = testing::describeScene(spec);
    ASSERT_TRUE(scene.ok());
    const double s = 2, a = 0.3, t[3] = {5, -1, 2};  // world = s G chunk + t
    const double G[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    for (double extra : {0.0, 0.5}) {
        testing::AlignedPhotos photos;
        photos.chunk = Chunk::create();
        photos.frame = photos.chunk->addFrame();
        for (const testing::RenderedView& v : scene.views) {
            // Camera to chunk: rotation G^T R^T, centre G^T (c - t) / s.
            const double turn = &v == &scene.views[2] ? extra * M_PI / 180 : 0;
            Matrix4x4 m = Matrix4x4::identity();
            for (int i = 0; i < 3; ++i) {
                double centre = 0;
                for (int j = 0; j < 3; ++j) {
                    centre += G[3 * j + i] * (v.centre[j] - t[j]) / s;
                    double r = 0;  // (G^T R^T)(i, j) with R turned about the camera's z
                    for (int l = 0; l < 3; ++l) {
                        const double rx = std::cos(turn) * v.rotation[l] -
                                          std::sin(turn) * v.rotation[3 + l];  // row 0 turned
                        const double ry = std::sin(turn) * v.rotation[l] +
                                          std::cos(turn) * v.rotation[3 + l];  // row 1 turned
                        const double row[3] = {rx, ry, v.rotation[6 + l]};
                        r += G[3 * l + i] * row[j];
                    }
                    m(i, j) = r;
                }
                m(i, 3) = centre;
            }
            auto camera = photos.frame->addCamera();
            camera->base()->setTransform(m);
            photos.cameras.push_back(camera);
            photos.views.push_back(&v);
        }
        ASSERT_TRUE(testing::scorePoses(photos));
        EXPECT_EQ(photos.accuracy.aligned, 6u);
        EXPECT_NEAR(photos.toTruth(0, 0), s * G[0], 1e-9);
        EXPECT_NEAR(photos.toTruth(1, 0), s * G[3], 1e-9);
        EXPECT_NEAR(photos.toTruth(2, 3), t[2], 1e-9);
        EXPECT_LT(photos.accuracy.positionMax, 1e-9);
        EXPECT_NEAR(photos.accuracy.rotationMaxDegrees, extra, 1e-6);
        EXPECT_NEAR(photos.accuracy.rotationMeanDegrees, extra / 6, 1e-6);
    }
}

}  // namespace pipeline_scores_test
}  // namespace orb
