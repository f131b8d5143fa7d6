/*
 * Checks how a render mesh is built from a model, how long edges are split and how bounds are
 * taken, on meshes small enough to work out by hand. Some tests go through a model and
 * buildRenderMesh; the others fill a RenderMesh directly, which lets them choose the target
 * coordinates and the exact edge lengths. Where output is checked, the log capture is made before
 * the call under test, since the progress line is compared as a whole.
 */
#include "mesh/kernels/render_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace render_mesh_test {

using mesh_test::makeMesh;

std::shared_ptr<MeshModel> renderMeshModel(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Sums half the length of each face's cross product, in double so that many small faces add up
// with little error. Indices are used unchecked, so each must name a vertex.
double renderMeshArea(const RenderMesh& mesh) {
    double area = 0;
    for (const auto& f : mesh.faces) {
        const auto& a = mesh.vertices[f.idx[0]];
        const auto& b = mesh.vertices[f.idx[1]];
        const auto& c = mesh.vertices[f.idx[2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    }
    return area;
}

TEST(RenderMesh, NullModelGivesAFreshEmptyMeshAndPrintsNothing) {
    testing::LogCapture log;
    auto holder = std::make_shared<RenderMesh>();
    holder->vertices.resize(3);
    // A weak pointer does not keep the old mesh alive, so it expires only if the holder's
    // reference was the last and was released.
    std::weak_ptr<RenderMesh> old = holder;
    buildRenderMesh(holder, nullptr);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(old.expired());
    EXPECT_TRUE(holder->vertices.empty());
    EXPECT_TRUE(holder->faces.empty());
    EXPECT_EQ(log.all(), "");
}

TEST(RenderMesh, ShortEdgesAreCopiedUnchangedAndUnusedVerticesDropped) {
    // Vertex 1 is unused; the box (0..100 on x and y) makes every edge of the two small faces
    // short.
    auto mesh = makeMesh(
        {{0, 0, 0}, {50, 50, 5}, {1, 0, 0}, {0, 1, 0}, {100, 100, 0}, {99, 100, 0}, {100, 99, 0}},
        {{0, 2, 3}, {4, 5, 6}});
    auto model = renderMeshModel(mesh);
    testing::LogCapture log;
    std::shared_ptr<RenderMesh> rm;
    buildRenderMesh(rm, model.get());
    ASSERT_EQ(rm->vertices.size(), 6u);
    // The threshold is about 200 / 3 * 0.05 = 3.3 and the longest edge is sqrt(2), so no face is
    // split.
    ASSERT_EQ(rm->faces.size(), 2u);
    EXPECT_EQ(rm->faces[0].idx, (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(rm->faces[1].idx, (std::array<std::uint32_t, 3>{3, 4, 5}));
    // Position in the result to position in the source; the gap at 1 is the dropped vertex.
    const int kept[6] = {0, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
        const auto& v = rm->vertices[i];
        const auto& p = mesh->vertices[kept[i]].position;
        EXPECT_EQ(v.x, p.x);
        EXPECT_EQ(v.y, p.y);
        EXPECT_EQ(v.z, p.z);
        EXPECT_EQ(v.u, 0.f);
        EXPECT_EQ(v.v, 0.f);
        EXPECT_EQ(v.w, 0.f);
    }
    EXPECT_EQ(log.out(), "tessellating mesh... done (2 -> 2 faces)\n");
}

TEST(RenderMesh, FacesNamingMissingVerticesAreLeftOut) {
    auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}, {0, 1, 2}});
    auto model = renderMeshModel(mesh);
    testing::LogCapture log;
    std::shared_ptr<RenderMesh> rm;
    buildRenderMesh(rm, model.get());
    // The remaining face has legs of 1 against a threshold of about 0.033, so it is split many
    // times. The area is therefore checked, not the face count.
    ASSERT_GE(rm->faces.size(), 1u);
    for (const auto& f : rm->faces) {
        for (auto i : f.idx) {
            EXPECT_LT(i, rm->vertices.size());
        }
    }
    EXPECT_NEAR(renderMeshArea(*rm), 0.5, 1e-6);
}

TEST(RenderMesh, TessellationLeavesEveryEdgeShorterThanTheThreshold) {
    RenderMesh rm;
    // u repeats x, v repeats y and w is 0.1 x + 0.2 y. Being linear, these relations survive
    // taking the mean of two ends.
    rm.vertices = {{0, 0, 0, 0, 0, 0}, {10, 0, 0, 10, 0, 1}, {0, 10, 0, 0, 10, 2}};
    rm.faces = {{{0, 1, 2}}};
    testing::LogCapture log;
    tessellateRenderMesh(rm);
    // The box is 10 x 10 x 0, giving an edge limit of 0.333; the arithmetic stays in float to
    // match the kernel's threshold.
    const float e = (20.f / 3) * 0.05f;
    const float threshold = e * e;
    EXPECT_NEAR(threshold, 0.111, 1e-3);
    ASSERT_GT(rm.faces.size(), 100u);
    for (const auto& f : rm.faces) {
        for (int k = 0; k < 3; ++k) {
            const auto& a = rm.vertices[f.idx[k]];
            const auto& b = rm.vertices[f.idx[(k + 1) % 3]];
            // z is 0 at all corners and so at every midpoint, and can be left out.
            const float d2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
            EXPECT_LT(d2, threshold);
        }
    }
    // Splits neither lose nor add area, and the target coordinates follow the positions.
    EXPECT_NEAR(renderMeshArea(rm), 50, 1e-3);
    for (const auto& v : rm.vertices) {
        EXPECT_FLOAT_EQ(v.u, v.x);
        EXPECT_NEAR(v.w, 0.1 * v.x + 0.2 * v.y, 1e-5);
    }
    EXPECT_EQ(log.out(),
              "tessellating mesh... done (1 -> " + std::to_string(rm.faces.size()) + " faces)\n");
}

TEST(RenderMesh, EdgeOfExactlyThresholdLengthIsSplitOneJustShorterIsNot) {
    // The large face spans 60 x 60 x 0, so T = (120 / 3 * 0.05)^2 = 4: face 0's edge from corner 0
    // to 1 has squared length 4, or just below it.
    struct Case {
        float x1;
        bool split;
    };
    // nextafter gives the largest float below 2, whose square stays below 4.
    const Case cases[] = {{2.f, true}, {std::nextafter(2.f, 0.f), false}};
    for (const auto& c : cases) {
        RenderMesh rm;
        rm.vertices = {{0, 0, 0}, {c.x1, 0, 0}, {1, 0.5f, 0}, {0, 0, 0}, {60, 0, 0}, {0, 60, 0}};
        rm.faces = {{{0, 1, 2}}, {{3, 4, 5}}};
        testing::LogCapture log;
        tessellateRenderMesh(rm);
        // The large face is split in both cases, so the face count would not tell them apart; the
        // indices in slot 0 do.
        const bool wasSplit = rm.faces[0].idx != std::array<std::uint32_t, 3>{0, 1, 2};
        EXPECT_EQ(wasSplit, c.split) << c.x1;
    }
}

TEST(RenderMesh, TiesGoToTheEarlierEdge) {
    struct Case {
        MeshRenderer::UVMeshVertex a, b, c;
        float mx, my, mz;  // the first vertex appended: the middle of the edge split first
    };
    // In the second case the squared lengths are 4, 10 and 10. Splitting edge 2-0 first would give
    // x = 0.5 instead of 1.5.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f, 0.5f, 0.f},  // all equal: edge 0-1
        {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}, 1.5f, 1.5f, 0.f},  // 1-2 and 2-0 equal: edge 1-2
    };
    for (const auto& c : cases) {
        RenderMesh rm;
        rm.vertices = {c.a, c.b, c.c};
        rm.faces = {{{0, 1, 2}}};
        testing::LogCapture log;
        tessellateRenderMesh(rm);
        ASSERT_GT(rm.vertices.size(), 3u);
        EXPECT_EQ(rm.vertices[3].x, c.mx);
        EXPECT_EQ(rm.vertices[3].y, c.my);
        EXPECT_EQ(rm.vertices[3].z, c.mz);
    }
}

TEST(RenderMesh, CoincidentOrNonFiniteVerticesAreNotSplit) {
    const float inf = std::numeric_limits<float>::infinity();
    // With x = 1 the box has no extent, so the threshold is 0 and a zero length reaches it; with
    // infinity both are infinite. Halving shortens neither edge, so splitting them would never
    // end.
    for (const float x : {1.f, inf}) {
        RenderMesh rm;
        rm.vertices = {{1, 1, 1}, {x, 1, 1}, {1, 1, 1}};
        rm.faces = {{{0, 1, 2}}};
        testing::LogCapture log;
        tessellateRenderMesh(rm);
        EXPECT_EQ(rm.faces.size(), 1u) << x;
        EXPECT_EQ(log.out(), "tessellating mesh... done (1 -> 1 faces)\n");
    }
}

TEST(RenderMesh, BoundsOfAnEmptyMeshAreTheStartBox) {
    const float big = std::numeric_limits<float>::max();
    // The start box is inside out, so the first vertex replaces both ends on every axis.
    EXPECT_EQ(renderMeshBounds(RenderMesh{}), (Box3f{big, big, big, -big, -big, -big}));
    RenderMesh rm;
    rm.vertices = {{1, -2, 3}, {-1, 5, 0}};
    EXPECT_EQ(renderMeshBounds(rm), (Box3f{-1, -2, 0, 1, 5, 3}));
}

}  // namespace render_mesh_test

}  // namespace orb
