#include "mesh/generation/vertex_colorizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace vertex_colorizer_test {

using Rgb = std::array<std::uint8_t, 3>;

std::shared_ptr<DenseCloud> cloudOf(const std::shared_ptr<DensePoints>& points) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

DensePoints::InputPoint inputPoint(double x, double y, double z, Rgb colour,
                                   std::uint8_t classByte = 0) {
    DensePoints::InputPoint p;
    p.position[0] = float(x);
    p.position[1] = float(y);
    p.position[2] = float(z);
    p.normal[2] = 1;
    for (int c = 0; c < 3; ++c) {
        p.colour[c] = colour[std::size_t(c)];
    }
    p.classByte = classByte;
    return p;
}

// A plane z = 0.5 of points over [0, 1]^2 every 1/128: red where x < 0.5, blue elsewhere, each of
// class 2; `removedAt` adds removed green points on a fine grid around that x.
std::shared_ptr<DenseCloud> halvesCloud(double removedAt = -1) {
    std::vector<DensePoints::InputPoint> block;
    const Rgb red{200, 10, 20};
    const Rgb blue{5, 30, 240};
    for (int i = 0; i <= 128; ++i) {
        for (int j = 0; j <= 128; ++j) {
            const double x = i / 128.0;
            block.push_back(inputPoint(x, j / 128.0, 0.5, x < 0.5 ? red : blue, 2));
        }
    }
    for (int i = -8; removedAt >= 0 && i <= 8; ++i) {
        for (int j = -8; j <= 8; ++j) {
            block.push_back(
                inputPoint(removedAt + i / 512.0, 0.5 + j / 512.0, 0.5, {0, 255, 0}, 0x80 | 2));
        }
    }
    auto points = std::make_shared<DensePoints>();
    Box3 box{0, 0, 0, 1, 1, 1};
    points->init(box, 1.0 / 512);
    points->build(block, true);
    return cloudOf(points);
}

std::shared_ptr<MeshModel> modelWith(const std::vector<std::array<float, 3>>& positions) {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& p : positions) {
        Mesh::Vertex v;
        v.position = {p[0], p[1], p[2]};
        mesh->vertices.push_back(v);
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

Rgb colourOf(const MeshModel& model, std::size_t vertex) {
    return model.mesh()->vertices[vertex].color;
}

void expectColourNear(const Rgb& actual, const Rgb& expected) {
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 1) << "channel " << c;
    }
}

TEST(VertexColorizer, VerticesTakeTheNearestPointsColours) {
    testing::LogCapture log;
    auto cloud = halvesCloud(0.25);
    auto model = modelWith(
        {{0.25f, 0.5f, 0.5f}, {0.75f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 50.0f}});
    VertexColorizer colorizer;
    ASSERT_TRUE(colorizer.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
    // The removed green points right at the first vertex take no part.
    expectColourNear(colourOf(*model, 0), {200, 10, 20});
    expectColourNear(colourOf(*model, 1), {5, 30, 240});
    // On the border both halves contribute.
    const Rgb border = colourOf(*model, 2);
    EXPECT_GT(border[0], 20);
    EXPECT_LT(border[0], 190);
    EXPECT_GT(border[2], 30);
    EXPECT_LT(border[2], 230);
    // Far from every point: the mean colour of all accepted points, not black.
    const VertexColorizer::NodeColor& root = colorizer.nodeColors[0];
    expectColourNear(colourOf(*model, 3),
                     {std::uint8_t(root.red), std::uint8_t(root.green), std::uint8_t(root.blue)});
    EXPECT_GT(root.red, 90);
    EXPECT_NE(log.out().find("processing nodes... "), std::string::npos);
    EXPECT_NE(log.out().find("calculating colors...  done in "), std::string::npos);
}

TEST(VertexColorizer, ClassFilterSelectsThePointsOrRefusesWhenNoneIsLeft) {
    testing::LogCapture log;
    auto cloud = halvesCloud();
    auto model = modelWith({{0.25f, 0.5f, 0.5f}});
    VertexColorizer rejecting;
    rejecting.setClasses({0, 3, 63, 258});  // 258 would be class 2 if it were not ignored
    EXPECT_FALSE(rejecting.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
    expectColourNear(colourOf(*model, 0), {0, 0, 0});
    VertexColorizer accepting;
    accepting.setClasses({2});
    EXPECT_TRUE(accepting.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
    expectColourNear(colourOf(*model, 0), {200, 10, 20});
}

TEST(VertexColorizer, NoCloudGivesFalse) {
    testing::LogCapture log;
    auto model = modelWith({{0.25f, 0.5f, 0.5f}});
    VertexColorizer colorizer;
    EXPECT_FALSE(colorizer.colorFromDenseCloud(*model, nullptr, ProgressCallback()));
    expectColourNear(colourOf(*model, 0), {0, 0, 0});
}

struct AbortingProgress : ProgressCallback {
    void setProgress(double percent) const override {
        if (percent < 100) {
            throw aborted();  // inside the loop only: the final 100 passes
        }
    }
};

// Progress is reported once a part has coloured more than 100 000 vertices; an abort there ends
// the call after the loop, and the vertices not yet reached keep their colours.
TEST(VertexColorizer, AbortInsideTheLoopStopsTheRemainingVertices) {
    testing::LogCapture log;
    auto cloud = halvesCloud();
    const std::size_t parts = std::size_t(std::max(1, internal::loopThreads()));
    const std::size_t n = 100002 * parts;  // every part aborts one vertex before its end
    auto mesh = std::make_shared<Mesh>();
    Mesh::Vertex far;
    far.position = {0.5f, 0.5f, 50.0f};
    far.color = {1, 2, 3};
    mesh->vertices.assign(n, far);
    MeshModel model;
    model.setMesh(mesh);
    VertexColorizer colorizer;
    try {
        (void)colorizer.colorFromDenseCloud(model, cloud.get(), AbortingProgress());
        ADD_FAILURE() << "the abort was swallowed";
    } catch (const aborted& e) {
        EXPECT_STREQ(e.what(), "Aborted by user");
    }
    EXPECT_NE(mesh->vertices[0].color, far.color);
    EXPECT_EQ(mesh->vertices[100001].color, far.color);
}

// A singular transform leaves no usable vertex position: every vertex gets the mean colour of
// all accepted points, never black.
TEST(VertexColorizer, SingularTransformGivesTheMeanColour) {
    testing::LogCapture log;
    auto cloud = halvesCloud();
    cloud->setTransform(Matrix4x4{});
    auto model = modelWith({{0.25f, 0.5f, 0.5f}, {0.75f, 0.5f, 0.5f}});
    VertexColorizer colorizer;
    ASSERT_TRUE(colorizer.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
    const VertexColorizer::NodeColor& root = colorizer.nodeColors[0];
    for (std::size_t v = 0; v < 2; ++v) {
        expectColourNear(colourOf(*model, v), {std::uint8_t(root.red), std::uint8_t(root.green),
                                               std::uint8_t(root.blue)});
    }
    EXPECT_GT(root.red, 90);
    EXPECT_GT(root.blue, 90);
}

// Three levels over the root cube [0, 4]^3. Slot 0 ([0, 2]^3) is a leaf at depth 1 holding a red
// block around code 192 in x (x = 1.5 with its spacing 2/256) and a blue block around code 48
// (x = 0.375); slot 7 leads to a deepest leaf [3, 4]^3 with a green block around code 128
// (x = y = z = 3.5). Decoded with the deepest spacing (1/256), the shallow leaf's red points
// would land near x = 0.75 and the vertex at x = 1.5 would get a mix.
std::shared_ptr<DenseCloud> shallowLeafCloud() {
    auto pts = std::make_shared<DensePoints>();
    for (int a = 0; a < 3; ++a) {
        pts->origin[a] = 0;
        pts->size[a] = 4;
    }
    pts->bounds = {0, 0, 0, 4, 4, 4};
    pts->levels = 3;
    pts->hasColours = true;
    pts->nodes.resize(4);
    pts->nodes[0].child[0] = 1;
    pts->nodes[1].parent = 0;
    pts->nodes[0].child[7] = 2;
    pts->nodes[2].parent = 0;
    pts->nodes[2].child[7] = 3;
    pts->nodes[3].parent = 2;
    auto block = [&](int cx, int cy, int cz, Rgb colour) {
        for (int i = -2; i <= 2; ++i) {
            for (int j = -2; j <= 2; ++j) {
                for (int k = -2; k <= 2; ++k) {
                    DenseTree::Point p{};
                    p.position[0] = std::uint8_t(cx + i);
                    p.position[1] = std::uint8_t(cy + j);
                    p.position[2] = std::uint8_t(cz + k);
                    for (int c = 0; c < 3; ++c) {
                        p.colour[c] = colour[std::size_t(c)];
                    }
                    pts->points.push_back(p);
                }
            }
        }
    };
    pts->firstPoint.assign(4, 0);
    pts->pointCount.assign(4, 0);
    block(192, 128, 128, {220, 0, 0});
    block(48, 128, 128, {0, 0, 220});
    pts->firstPoint[1] = 0;
    pts->pointCount[1] = pts->points.size();
    pts->firstPoint[3] = pts->points.size();
    block(128, 128, 128, {0, 220, 0});
    pts->pointCount[3] = pts->points.size() - pts->firstPoint[3];
    pts->firstPoint[2] = pts->points.size();
    return cloudOf(pts);
}

TEST(VertexColorizer, ShallowLeavesDecodeWithTheirOwnSpacing) {
    testing::LogCapture log;
    auto cloud = shallowLeafCloud();
    auto model = modelWith({{1.5f, 1.0f, 1.0f}, {0.375f, 1.0f, 1.0f}, {3.5f, 3.5f, 3.5f}});
    VertexColorizer colorizer;
    ASSERT_TRUE(colorizer.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
    expectColourNear(colourOf(*model, 0), {220, 0, 0});
    expectColourNear(colourOf(*model, 1), {0, 0, 220});
    expectColourNear(colourOf(*model, 2), {0, 220, 0});
}

// One leaf as the whole tree over the cube [0, 256]^3, so that a code step is one unit: a red
// point at (100, 100, 100) and a blue one `offset` units further along x.
std::shared_ptr<DenseCloud> twoPointCloud(int offset) {
    auto pts = std::make_shared<DensePoints>();
    for (int a = 0; a < 3; ++a) {
        pts->origin[a] = 0;
        pts->size[a] = 256;
    }
    pts->bounds = {0, 0, 0, 256, 256, 256};
    pts->levels = 1;
    pts->hasColours = true;
    pts->nodes.resize(1);
    const std::pair<int, Rgb> placed[] = {{100, {255, 0, 0}}, {100 + offset, {0, 0, 255}}};
    for (const auto& [x, colour] : placed) {
        DenseTree::Point p{};
        p.position[0] = std::uint8_t(x);
        p.position[1] = 100;
        p.position[2] = 100;
        for (int c = 0; c < 3; ++c) {
            p.colour[c] = colour[std::size_t(c)];
        }
        pts->points.push_back(p);
    }
    pts->firstPoint.assign(1, 0);
    pts->pointCount.assign(1, pts->points.size());
    return cloudOf(pts);
}

// A vertex on the red point with nothing else near: the point kernels of radii 8, 16, 32 and 64
// never fill the budget, so every radius adds its share, a quarter of the one before, and the
// rest is the mean colour (127.5, 0, 127.5). The kernel values, by hand: the red point sits at
// t = 0 on every axis (3/4 each); the blue one at t = offset / radius along x, where B(1/8) =
// 47/64, B(1/4) = 11/16, B(1/2) = 1/2, B(1) = 1/8, B(2) = 0, and 3/4 on the other two axes.
TEST(VertexColorizer, SparsePointsWeighEachWiderRadiusAQuarterOfTheOneBefore) {
    testing::LogCapture log;
    struct Case {
        int offset;
        std::array<double, 4> blueAlongX;  // radii 8, 16, 32, 64
    };
    const Case cases[] = {
        {16, {0, 1.0 / 8, 1.0 / 2, 11.0 / 16}},
        {8, {1.0 / 8, 1.0 / 2, 11.0 / 16, 47.0 / 64}},
    };
    const double share[4] = {1, 1.0 / 4, 1.0 / 16, 1.0 / 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto cloud = twoPointCloud(c.offset);
        auto model = modelWith({{100, 100, 100}});
        VertexColorizer colorizer;
        ASSERT_TRUE(colorizer.colorFromDenseCloud(*model, cloud.get(), ProgressCallback()));
        double red = 0, blue = 0;
        for (int k = 0; k < 4; ++k) {
            red += share[k] * 0.75 * 0.75 * 0.75;
            blue += share[k] * c.blueAlongX[std::size_t(k)] * 0.75 * 0.75;
        }
        ASSERT_LT(red + blue, 1.0);  // the budget stays open: the case is sparse
        const double rest = 1 - red - blue;
        const Rgb got = colourOf(*model, 0);
        EXPECT_NEAR(got[0], std::trunc(255 * red + 127.5 * rest), 1);
        EXPECT_EQ(got[1], 0);
        EXPECT_NEAR(got[2], std::trunc(255 * blue + 127.5 * rest), 1);
    }
}

// Tie points of a frame on the plane z = 0 over [0, 1]^2 every 1/32, each with its own track:
// red where x < 0.5, blue elsewhere. At (0.25, 0.5) sit an invalid and a w = 0 green point, and
// a point naming a missing track; one aligned camera looks down on the plane.
struct TiePointScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();

    TiePointScene() {
        auto tracks = std::make_shared<PointCloud::Tracks>();
        auto points = std::make_shared<PointCloud::Points>();
        auto add = [&](float x, float y, float w, std::uint32_t flags, Rgb colour) {
            PointCloud::Track track;
            for (int c = 0; c < 3; ++c) {
                track.color[c] = colour[std::size_t(c)];
            }
            PointCloud::Point point;
            point.coord[0] = x;
            point.coord[1] = y;
            point.coord[3] = w;
            point.flags = flags;
            point.track_id = std::uint32_t(tracks->elements.size());
            tracks->elements.push_back(track);
            points->elements.push_back(point);
        };
        for (int i = 0; i <= 32; ++i) {
            for (int j = 0; j <= 32; ++j) {
                const float x = float(i) / 32;
                add(x, float(j) / 32, 1, PointCloud::Point::kValid,
                    x < 0.5f ? Rgb{200, 10, 20} : Rgb{5, 30, 240});
            }
        }
        add(0.25f, 0.5f, 1, 0, {0, 255, 0});
        add(0.25f, 0.5f, 0, PointCloud::Point::kValid, {0, 255, 0});
        PointCloud::Point orphan;
        orphan.coord[0] = 0.25f;
        orphan.coord[1] = 0.5f;
        orphan.flags = PointCloud::Point::kValid;
        orphan.track_id = 1u << 30;
        points->elements.push_back(orphan);
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
        auto camera = frame->addCamera();
        Matrix4x4 pose = Matrix4x4::identity();
        pose(2, 3) = 10;
        camera->base()->setTransform(pose);
    }
};

TEST(VertexColorizer, TiePointsColourTheVertices) {
    testing::LogCapture log;
    TiePointScene scene;
    auto model = modelWith({{0.25f, 0.5f, 0.0f}, {0.75f, 0.5f, 0.0f}, {0, 0, 0}, {1, 1, 0}});
    VertexColorizer colorizer;
    ASSERT_TRUE(colorizer.colorize(*model, scene.cloud, ProgressCallback()));
    const Rgb left = colourOf(*model, 0);
    const Rgb right = colourOf(*model, 1);
    // The tie points are sparse against the kernels, so node means around the vertex mix in.
    EXPECT_GT(left[0], 2 * left[2]) << int(left[0]) << " " << int(left[2]);
    EXPECT_LT(left[1], 40) << "the green points that may not be served take no part";
    EXPECT_GT(right[2], 2 * right[0]) << int(right[0]) << " " << int(right[2]);
    // The invalid, the w = 0 and the orphaned points are not among the accepted ones.
    EXPECT_EQ(colorizer.nodeColors[0].count, 33u * 33u);
}

// Tie points lie far apart against the mesh's extent / 16384: the temporary cloud's step follows
// their spacing, so each vertex takes the colour of the points around it, not their overall mean.
TEST(VertexColorizer, TiePointsGiveEachVertexTheColourOfThePointsAroundIt) {
    testing::LogCapture log;
    TiePointScene scene;
    auto model = modelWith({{0.25f, 0.5f, 0.0f},
                            {0.75f, 0.5f, 0.0f},
                            {0.1f, 0.9f, 0.0f},
                            {0.9f, 0.1f, 0.0f},
                            {0, 0, 0},
                            {1, 1, 0}});
    VertexColorizer colorizer;
    ASSERT_TRUE(colorizer.colorize(*model, scene.cloud, ProgressCallback()));
    for (std::size_t v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        const bool left = model->mesh()->vertices[v].position.x < 0.5f;
        const Rgb expected = left ? Rgb{200, 10, 20} : Rgb{5, 30, 240};
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(colourOf(*model, v)[c], expected[c], 2) << "channel " << c;
        }
    }
}

TEST(VertexColorizer, TiePointsHaveClassZero) {
    testing::LogCapture log;
    TiePointScene scene;
    auto model = modelWith({{0.25f, 0.5f, 0.0f}, {1, 1, 0}});
    VertexColorizer colorizer;
    colorizer.setClasses({1, 2});
    EXPECT_FALSE(colorizer.colorize(*model, scene.cloud, ProgressCallback()));
    colorizer.setClasses({0});
    EXPECT_TRUE(colorizer.colorize(*model, scene.cloud, ProgressCallback()));
}

TEST(VertexColorizer, TiePointsNeedACloudInAFrame) {
    testing::LogCapture log;
    auto model = modelWith({{0.25f, 0.5f, 0.0f}, {1, 1, 0}});
    VertexColorizer colorizer;
    EXPECT_THROW((void)colorizer.colorize(*model, nullptr, ProgressCallback()), null_point_cloud);
    EXPECT_THROW(
        (void)colorizer.colorize(*model, std::make_shared<PointCloud>(), ProgressCallback()),
        null_chunk);
    TiePointScene scene;
    EXPECT_FALSE(colorizer.colorize(*modelWith({}), scene.cloud, ProgressCallback()));
}

}  // namespace vertex_colorizer_test
}  // namespace orb
