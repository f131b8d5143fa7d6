// The renders of a real scanned mesh (the Stanford bunny of opencv-doc, fetched by
// scripts/fetch-testdata) against brute-force ray casting through every pixel centre or grid
// point: an independent answer to which faces cover a sample and at what depth or height.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/components/mesh_model.h"
#include "mesh/kernels/mesh_height_renderer.h"
#include "mesh/kernels/mesh_partition.h"
#include "mesh/kernels/model_render.h"
#include "mesh/kernels/render_mesh.h"
#include "mesh/kernels/testing/render_test_data.h"

namespace orb {
namespace bunny_render_test {

// The direction need not have unit length; hits are measured in multiples of it.
struct BunnyRay {
    vector3<double> origin, direction;
};

// The ray parameters of every face the ray meets (closed triangles, either side).
std::vector<double> bunnyRayHits(const Mesh& mesh, const BunnyRay& ray) {
    // Hits follow face order, not distance, and a ray through a shared edge can list the same one
    // twice, so callers take the minimum.
    std::vector<double> hits;
    for (const auto& f : mesh.faces) {
        const vector3<double> a(mesh.vertices[f.v[0]].position);
        const vector3<double> b(mesh.vertices[f.v[1]].position);
        const vector3<double> c(mesh.vertices[f.v[2]].position);
        const vector3<double> e1 = b - a, e2 = c - a;
        const vector3<double>& d = ray.direction;
        // This is the Möller-Trumbore test: p is d x e2, and its dot product with e1 is the
        // determinant that scales u, v and the ray parameter.
        const vector3<double> p(d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z,
                                d.x * e2.y - d.y * e2.x);
        const double det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
        // Zero means the ray runs parallel to the face or the face has no area. The sign only
        // tells the side, and dividing by it lets both sides count.
        if (det == 0) {
            continue;
        }
        const vector3<double> s = ray.origin - a;
        const double u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
        const vector3<double> q(s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z,
                                s.x * e1.y - s.y * e1.x);
        const double v = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
        // u and v are the weights of b and c, and 1 - u - v that of a. Values of exactly 0 or 1
        // pass, which makes the triangle closed.
        if (u < 0 || v < 0 || u + v > 1) {
            continue;
        }
        // Negative parameters are kept too, so a ray has to start clear of the mesh for the
        // minimum to be its first hit.
        hits.push_back((e2.x * q.x + e2.y * q.y + e2.z * q.z) / det);
    }
    return hits;
}

class BunnyRender : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string path;
        mesh_ = render_test::loadBunny(path);
        if (!mesh_) {
            // The skip returns from SetUp and googletest then leaves out the test body, so the
            // tests use mesh_ and model_ without null checks.
            GTEST_SKIP() << "the bunny is missing (" << path << "): run scripts/fetch-testdata";
        }
        model_ = std::make_shared<MeshModel>();
        model_->setMesh(mesh_);
    }
    std::shared_ptr<Mesh> mesh_;
    std::shared_ptr<MeshModel> model_;
};

TEST_F(BunnyRender, DepthAndMaskAgreeWithRaysThroughPixelCentres) {
    // An ideal 96 x 96 camera 0.4 in front of the bunny, looking along +z.
    Calibration cal;
    cal.type = Calibration::ideal;
    cal.width = cal.height = 96;
    // At distance 0.4 the view is 96 / 200 * 0.4 = 0.192 wide.
    cal.f = 200;
    const vector3<double> centre(-0.02, 0.11, -0.4);
    // With no rotation the camera's axes are the mesh's, and the last column holds the camera
    // centre, so rays can be built directly in mesh coordinates.
    Matrix4x4 pose = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        pose(i, 3) = centre[i];
    }
    typed_image<float> depth(96, 96, 1);
    typed_image<unsigned char> mask(96, 96, 1);
    renderModelDepth(model_.get(), depth, pose, cal);
    renderModelMask(model_.get(), mask, pose, cal);
    int hitPixels = 0, maskMismatches = 0, depthMismatches = 0;
    double worst = 0;
    for (int r = 0; r < 96; ++r) {
        for (int k = 0; k < 96; ++k) {
            // With z = 1 the ray parameter is the depth along the viewing axis, not the distance
            // along the ray. Column 0 gives x = (0.5 - 48) / 200 = -0.2375.
            const BunnyRay ray{centre, {(k + 0.5 - 48) / cal.f, (r + 0.5 - 48) / cal.f, 1}};
            const std::vector<double> hits = bunnyRayHits(*mesh_, ray);
            const bool hit = !hits.empty();
            hitPixels += hit ? 1 : 0;
            maskMismatches += (mask.at(k, r, 0) == 255) != hit ? 1 : 0;
            const float d = depth.at(k, r, 0);
            // Depth 0 stands for no surface. A pixel where coverage differs is counted here and
            // left out of the depth comparison.
            if ((d != 0) != hit) {
                ++depthMismatches;
            } else if (hit) {
                worst = std::max(worst, std::abs(d - *std::min_element(hits.begin(), hits.end())));
            }
        }
    }
    // Without this floor, an empty render and rays that all miss would agree and pass.
    ASSERT_GT(hitPixels, 2000);
    // Only samples within rounding of an edge may differ between the two coverage tests.
    EXPECT_LE(maskMismatches, 3);
    EXPECT_LE(depthMismatches, 3);
    // Depth is interpolated affinely in the image, not along the ray: across faces about 0.005
    // long that costs up to (0.005)^2 / 0.4, within 0.025 % of the distance.
    EXPECT_LT(worst, 1e-4);
}

TEST_F(BunnyRender, HeightGridAgreesWithVerticalRaysAndTilesMatchTheWhole) {
    std::shared_ptr<RenderMesh> rm;
    buildRenderMesh(rm, model_.get());
    // The height renderer works in u, v and w: x and z become the plan position and y the height,
    // so the grid looks down the y axis.
    for (auto& v : rm->vertices) {
        v.u = v.x;
        v.v = v.z;
        v.w = v.y;
    }
    const Box3f box = renderMeshBounds(*rm);
    // The order is low u, low v, high u, high v, with the box's three low coordinates before its
    // three high ones.
    const std::array<float, 4> area = {box[0], box[2], box[3], box[5]};
    MeshHeightRenderer renderer;
    renderer.boundMesh = rm;
    renderer.nodataValue = -1;
    const std::size_t W = 80, H = 60;
    const typed_image<float> grid = renderer.render(area, W, H);
    int covered = 0, coverageMismatches = 0;
    double worst = 0;
    for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t k = 0; k < W; ++k) {
            // Samples sit on grid points, not cell centres: column 0 lies on the low u edge, and
            // column 79 is one step short of the high one. Row 0 is at the high v edge.
            const double u = area[0] + double(k) * (area[2] - area[0]) / W;
            const double v = area[3] - double(r) * (area[3] - area[1]) / H;
            const BunnyRay ray{{u, 1.0, v}, {0, -1, 0}};
            const std::vector<double> hits = bunnyRayHits(*mesh_, ray);
            const float h = grid.at(k, r, 0);
            if ((h != -1) != !hits.empty()) {
                ++coverageMismatches;
            } else if (!hits.empty()) {
                ++covered;
                // The ray drops from y = 1 by 1 per unit, so a first hit at 0.85 means a height of
                // 0.15. The smallest parameter is the topmost surface.
                const double top = 1.0 - *std::min_element(hits.begin(), hits.end());
                worst = std::max(worst, std::abs(h - top));
            }
        }
    }
    ASSERT_GT(covered, 1500);
    EXPECT_LE(coverageMismatches, 3);
    // Height is linear in u and v across a flat face, so unlike the depth above, only rounding
    // separates the two answers.
    EXPECT_LT(worst, 1e-6);

    // DEM tiles: the leaves overlapping each quarter give the same cells as the whole mesh.
    MeshPartition root;
    root.mesh = rm;
    MeshPartition::build(root, Matrix3x3::identity(), 0);
    // With only a few leaves a quarter could select the whole mesh, and the comparison below would
    // prove nothing.
    ASSERT_GT(MeshPartition::leaves(root).size(), 100u);
    const float midU = (area[0] + area[2]) / 2, midV = (area[1] + area[3]) / 2;
    const std::array<float, 4> quarters[4] = {{area[0], midV, midU, area[3]},
                                              {midU, midV, area[2], area[3]},
                                              {area[0], area[1], midU, midV},
                                              {midU, area[1], area[2], midV}};
    for (const auto& q : quarters) {
        MeshHeightRenderer whole;
        whole.boundMesh = rm;
        whole.nodataValue = -1;
        MeshHeightRenderer tile;
        tile.boundMesh = MeshPartition::leavesInBox(root, q);
        tile.nodataValue = -1;
        // The tile must really be rendered from fewer faces than the whole.
        ASSERT_LT(tile.boundMesh->faces.size(), rm->faces.size());
        const typed_image<float> expected = whole.render(q, 40, 30);
        const typed_image<float> got = tile.render(q, 40, 30);
        for (std::size_t i = 0; i < 40 * 30; ++i) {
            // The comparison has no tolerance and includes the cells without data, so leaving out
            // distant faces may not change a single bit.
            ASSERT_EQ(got.data[i], expected.data[i]) << i;
        }
    }
}

}  // namespace bunny_render_test

}  // namespace orb
