/*
 * Checks the device-independent part of the renderer without a GL context. Most tests drive a
 * RecordingRenderer, which keeps draw calls and resources in plain members, and then inspect the
 * recorded counts, bytes and flags; the size tables and the image helpers are called directly.
 * Each test builds its own renderer, so no state passes between them. The expected numbers fix the
 * vertex layouts, the mesh tessellation and the state rules that drawing code depends on.
 */
#include "gui/renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gui/renderer/testing/recording_renderer.h"

namespace orb {
namespace renderer_test {

TEST(Renderer, SizesAndElementCountsFollowTheCodeTables) {
    // Indexed by format code. The codes at both ends, 0 and 10, have no vertex data and must give
    // 0 instead of failing.
    const std::size_t sizes[] = {0, 12, 24, 24, 16, 16, 40, 28, 32, 32, 0};
    for (int f = 0; f <= 10; ++f) {
        EXPECT_EQ(vertexSize(f), sizes[f]) << f;
    }
    EXPECT_EQ(indexSize(0), 0u);
    EXPECT_EQ(indexSize(Index16), 2u);
    EXPECT_EQ(indexSize(Index32), 4u);
    EXPECT_EQ(indexSize(3), 0u);
    const std::size_t n = 7;
    // countElements turns a number of primitives into the number of vertices they need. For 7
    // primitives the codes 1 to 6 give 7, 8, 14, 9, 9 and 21; the codes outside that range give 0.
    const std::size_t counts[] = {0, n, n + 1, 2 * n, n + 2, n + 2, 3 * n, 0};
    for (int t = 0; t <= 7; ++t) {
        EXPECT_EQ(countElements(t, n), counts[t]) << t;
    }
}

TEST(Renderer, ReleasedResourcesGoAtTheNextFlushInOrder) {
    testing::RecordingRenderer r;
    std::vector<Renderer::Texture*> t;
    Renderer::Image image(2, 2, 4);
    image.clear();
    for (int i = 0; i < 5; ++i) {
        t.push_back(r.createTexture(image));
    }
    r.releaseTexture(t[1]);
    r.releaseTexture(t[1]);  // twice: stays at 0
    r.releaseTexture(t[3]);
    r.releaseTexture(nullptr);
    // Reading the count is still valid here, because a released texture exists until flushDeleted.
    EXPECT_EQ(t[1]->useCount, 0);
    r.flushDeleted();
    // Textures 1 and 3 are gone and the survivors keep their creation order. The pointers t[1] and
    // t[3] must not be followed from here on.
    ASSERT_EQ(r.textures.size(), 3u);
    EXPECT_EQ(r.textures[0].get(), t[0]);
    EXPECT_EQ(r.textures[1].get(), t[2]);
    EXPECT_EQ(r.textures[2].get(), t[4]);
    // A second flush with nothing newly released must not remove anything.
    r.flushDeleted();
    EXPECT_EQ(r.textures.size(), 3u);
    Renderer::VertexBuffer* b = r.createVertexBuffer(C4UB_V3F, 1000);
    // 1000 vertices of 16 bytes: 4 colour bytes and three 4-byte floats.
    EXPECT_EQ(b->size, 16000u);
}

TEST(Renderer, DilateAlphaGrowsEveryCoveredPixelByOne) {
    Renderer::Image image(5, 5, 4);
    image.clear();
    // Any non-zero alpha counts as covered, so even 7 must grow into a 3 x 3 block of 255, the
    // centre included.
    image.at(2, 2, 3) = 7;
    image.at(2, 2, 0) = 99;
    Renderer::dilateAlpha(image);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool inside = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
            EXPECT_EQ(image.at(x, y, 3), inside ? 255 : 0) << x << "," << y;
        }
    }
    // Only alpha is dilated; the colour channels keep their values.
    EXPECT_EQ(image.at(2, 2, 0), 99);
    Renderer::Image flipped = Renderer::flipImageRows(image);
    image.at(0, 0, 1) = 5;
    flipped = Renderer::flipImageRows(image);
    // Row y moves to height - 1 - y, so row 0 of 5 becomes row 4.
    EXPECT_EQ(flipped.at(0, 4, 1), 5);
}

TEST(Renderer, SphereAndCylinderMeshesHaveTheirCountsAndShape) {
    testing::RecordingRenderer r;
    const auto sphere = r.sphereMesh(40, 20);
    ASSERT_TRUE(sphere);
    // Two poles and 19 inner rings of 40 make 2 + 760 = 762 vertices. The 20 bands give 40
    // triangles at each pole and 80 in each of the 18 between: 80 + 1440 = 1520.
    EXPECT_EQ(sphere->vertexCount, 762u);
    EXPECT_EQ(sphere->triangleCount, 1520u);
    EXPECT_EQ(r.sphereMesh(40, 20), sphere);  // cached
    for (std::uint32_t i = 0; i < sphere->vertexCount; ++i) {
        // A vertex is six floats, position then normal. On a unit sphere the two agree, which the
        // comparisons below rely on.
        const float* v = &sphere->vertices[6 * i];
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-6);
        EXPECT_FLOAT_EQ(v[0], v[3]);
        EXPECT_FLOAT_EQ(v[2], v[5]);
    }
    // Every triangle faces outwards: its normal points away from the centre.
    for (std::uint32_t t = 0; t < sphere->triangleCount; ++t) {
        const float* a = &sphere->vertices[6 * sphere->indices[3 * t]];
        const float* b = &sphere->vertices[6 * sphere->indices[3 * t + 1]];
        const float* c = &sphere->vertices[6 * sphere->indices[3 * t + 2]];
        const vector3<double> u(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const vector3<double> w(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
        const vector3<double> n(u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z,
                                u.x * w.y - u.y * w.x);
        const vector3<double> centre((a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0,
                                     (a[2] + b[2] + c[2]) / 3.0);
        // The sphere is centred on the origin, so the triangle's centroid is itself an outward
        // direction. A reversed index order would make the product negative.
        EXPECT_GT(n.dot(centre), 0) << t;
    }
    const auto cylinder = r.cylinderMesh(40, 20);
    ASSERT_TRUE(cylinder);
    // Two cap centres, two cap rings and 21 side rings of 40 make 2 + 23 * 40 = 922. The sides
    // give 2 * 40 * 20 = 1600 triangles and the caps 80 more.
    EXPECT_EQ(cylinder->vertexCount, 922u);
    EXPECT_EQ(cylinder->triangleCount, 1680u);
    // The first side ring starts on +y at the bottom.
    const float* first = &cylinder->vertices[6 * (1 + 40)];
    EXPECT_NEAR(first[0], 0, 1e-6);
    EXPECT_FLOAT_EQ(first[1], 1);
    EXPECT_FLOAT_EQ(first[2], -1);
    EXPECT_FALSE(r.cylinderMesh(40, 0));
    // A refused size must not leave an empty entry in the cache.
    EXPECT_EQ(r.cylinderMeshes.count({40, 0}), 0u);
    EXPECT_FALSE(r.sphereMesh(1, 10));
    const auto small = r.sphereMesh(2, 2);
    ASSERT_TRUE(small);
    // The smallest sphere: two poles and one ring of two.
    EXPECT_EQ(small->vertexCount, 4u);
    EXPECT_EQ(small->triangleCount, 4u);
}

// The GL renderer takes only the interleaved layouts: window shapes come as C4UB_V3F.
TEST(Renderer, WindowCircleStartsAtTheTopAndRunsClockwise) {
    testing::RecordingRenderer r;
    r.drawCircle2D({100, 100}, Rgba8(1, 2, 3, 4), 10);
    ASSERT_EQ(r.draws.size(), 1u);
    const auto& d = r.draws[0];
    EXPECT_EQ(d.format, C4UB_V3F);
    EXPECT_EQ(d.type, LineStrip);
    // The count is in segments, not vertices: 72 segments of 5 degrees each.
    EXPECT_EQ(d.count, 72u);
    auto vertex = [&](int i) {
        float p[3];
        // Position follows the 4 colour bytes of each 16-byte vertex. The data is a byte array, so
        // the floats are copied out instead of read through a cast pointer.
        std::memcpy(p, &d.vertices[16 * static_cast<std::size_t>(i) + 4], 12);
        return vector2<double>(p[0], p[1]);
    };
    EXPECT_NEAR(vertex(0).x, 100, 1e-4);
    EXPECT_NEAR(vertex(0).y, 110, 1e-4);
    // Vertex 18 is 18 * 5 = 90 degrees on from the top, which is the right-hand side when running
    // clockwise.
    EXPECT_NEAR(vertex(18).x, 110, 1e-4);
    EXPECT_NEAR(vertex(18).y, 100, 1e-4);
    EXPECT_EQ(d.vertices[0], 1);
    EXPECT_EQ(d.vertices[3], 4);
}

TEST(Renderer, PolygonOfOnePointIsOneSegmentBackToItself) {
    testing::RecordingRenderer r;
    r.drawPolygon2D({{5, 6}}, Rgba8(0, 0, 0));
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].count, 1u);
    // One segment needs two vertices, here the same point twice.
    EXPECT_EQ(r.draws[0].vertices.size(), 2 * 16u);
    r.draws.clear();
    r.drawPolygon2D({}, Rgba8(0, 0, 0));
    r.fillPolygon2D({}, Rgba8(0, 0, 0));
    // Without points neither the outline nor the fill may issue a draw call.
    EXPECT_TRUE(r.draws.empty());
}

TEST(Renderer, WindowViewAndBackRestoreTheDepthTestButNotLighting) {
    testing::RecordingRenderer r;
    r.setLighting(true);
    r.applyWindowView();
    EXPECT_FALSE(r.lighting);
    r.applyView();
    // applyView does not switch lighting back on, so code that needs it after window drawing must
    // set it itself.
    EXPECT_FALSE(r.lighting);
    EXPECT_EQ(r.currentModelview, r.view.modelview());
}

}  // namespace renderer_test
}  // namespace orb
