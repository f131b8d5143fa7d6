#include "texture/blend/face_projector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/exceptions.h"
#include "texture/testing/blend_scene.h"

namespace orb {
namespace face_projector_test {

using testing::blendCalibration;
using testing::blendModel;
using testing::blendPose;
using testing::BlendTriangle;

// 100 × 80 pixels, f = 100: the photo spans x/z in [-0.5, 0.5] and y/z in [-0.4, 0.4]; the
// clipping frustum reaches 0.1 further on every side.
Calibration clipTestCalibration() {
    return blendCalibration(100, 80, 100);
}

BlendTriangle clipTestTriangle(std::array<float, 3> a, std::array<float, 3> b,
                               std::array<float, 3> c, std::int32_t page = 0) {
    return BlendTriangle{{a, b, c}, {{{0, 0}, {1, 0}, {0, 1}}}, page};
}

ClippedFace clipTestRun(const BlendTriangle& t, double subdivision = 1000, bool cull = false) {
    auto model = blendModel({t});
    FaceProjector projector(model.get(), blendPose(0, 0, 0), clipTestCalibration());
    projector.setSubdivisionLength(subdivision);
    projector.setBackFaceCulling(cull);
    ClippedFace out;
    projector.clipFace(0, out);
    return out;
}

TEST(FaceProjectorTest, SelectsFacesInFrontAndDropsThoseBehindOrOutside) {
    auto model = blendModel({
        clipTestTriangle({0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1}),        // in view
        clipTestTriangle({0, 0, -1}, {0.1f, 0, -1}, {0, 0.1f, -1}),     // behind
        clipTestTriangle({-1, 0, 1}, {1, 0, 1}, {0, 0.1f, 1}),          // straddles the border
        clipTestTriangle({0.6f, 0, 1}, {0.9f, 0, 1}, {0.7f, 0.1f, 1}),  // right of the photo
        clipTestTriangle({0, 0, 1}, {0.1f, 0, -1}, {0, 0.1f, 1}),       // one corner behind
    });
    std::vector<std::int32_t> faces{99};
    selectFaces(model.get(), blendPose(0, 0, 0), clipTestCalibration(), {1}, faces);
    EXPECT_EQ(faces, (std::vector<std::int32_t>{0, 2, 4}));
}

TEST(FaceProjectorTest, SelectionUsesTheCameraPose) {
    // Moving the camera behind the plane z = 5 and the triangle is in front again.
    auto model = blendModel({clipTestTriangle({0, 0, -1}, {0.1f, 0, -1}, {0, 0.1f, -1})});
    std::vector<std::int32_t> faces;
    selectFaces(model.get(), blendPose(0, 0, -5), clipTestCalibration(), {1}, faces);
    EXPECT_EQ(faces, (std::vector<std::int32_t>{0}));
    selectFaces(model.get(), blendPose(0, 0, 5), clipTestCalibration(), {1}, faces);
    EXPECT_TRUE(faces.empty());
}

TEST(FaceProjectorTest, ViewWithoutAFlaggedPageHasNoCandidates) {
    auto model = blendModel({clipTestTriangle({0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1}, 1),
                             clipTestTriangle({0, 0, 2}, {0.1f, 0, 2}, {0, 0.1f, 2}, 3)});
    std::vector<std::int32_t> faces;
    selectFaces(model.get(), blendPose(0, 0, 0), clipTestCalibration(), {1, 0}, faces);
    EXPECT_TRUE(faces.empty());  // page 1 unflagged, page 3 beyond the flags
    selectFaces(model.get(), blendPose(0, 0, 0), clipTestCalibration(), {0, 1}, faces);
    EXPECT_EQ(faces, (std::vector<std::int32_t>{0, 1}));  // one useful face keeps them all
}

TEST(FaceProjectorTest, SelectionRefusesMissingModelOrUv) {
    std::vector<std::int32_t> faces;
    EXPECT_THROW(selectFaces(nullptr, blendPose(0, 0, 0), clipTestCalibration(), {1}, faces),
                 null_model);
    auto model = blendModel({clipTestTriangle({0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1})});
    model->mesh()->texFaces.clear();
    try {
        selectFaces(model.get(), blendPose(0, 0, 0), clipTestCalibration(), {1}, faces);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing uv coordinates");
    }
}

TEST(FaceProjectorTest, FaceInsideKeepsCornersTextureAndProjection) {
    const ClippedFace out = clipTestRun(clipTestTriangle({0, 0, 1}, {0.2f, 0, 1}, {0, 0.1f, 2}));
    ASSERT_EQ(out.triangles.size(), 1u);
    ASSERT_EQ(out.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(out.vertices[1].x, 0.2f);
    EXPECT_FLOAT_EQ(out.vertices[2].z, 2.f);
    // Texture (u, v) = (1, 0) and (0, 1): s = u, t = 1 - v.
    EXPECT_FLOAT_EQ(out.vertices[1].s, 1.f);
    EXPECT_FLOAT_EQ(out.vertices[1].t, 1.f);
    EXPECT_FLOAT_EQ(out.vertices[2].t, 0.f);
    EXPECT_FLOAT_EQ(out.vertices[1].px, 70.f);  // 50 + 100 * 0.2
    EXPECT_FLOAT_EQ(out.vertices[2].py, 45.f);  // 40 + 100 * 0.05
}

TEST(FaceProjectorTest, TextureRectangleMapsOntoThePage) {
    auto model = blendModel({clipTestTriangle({0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1})});
    FaceProjector projector(model.get(), blendPose(0, 0, 0), clipTestCalibration());
    projector.setSubdivisionLength(1000);
    projector.setTextureRect({0.5f, 0.f, 1.f, 0.5f});
    ClippedFace out;
    projector.clipFace(0, out);
    ASSERT_EQ(out.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(out.vertices[0].s, -1.f);  // u = 0
    EXPECT_FLOAT_EQ(out.vertices[1].s, 1.f);   // u = 1
    EXPECT_FLOAT_EQ(out.vertices[0].t, 1.f);   // v = 0
    EXPECT_FLOAT_EQ(out.vertices[2].t, -1.f);  // v = 1
}

TEST(FaceProjectorTest, FacePartlyOutsideIsClippedToTheEnlargedFrustum) {
    // Reaches from x = -2 to 0.2 at z = 1: cut at x = -0.6 (photo edge -0.5 plus 0.1).
    const ClippedFace out =
        clipTestRun(clipTestTriangle({-2, 0, 1}, {0.2f, 0, 1}, {0.2f, 0.1f, 1}));
    ASSERT_EQ(out.vertices.size(), 5u);  // four polygon corners and the centroid
    ASSERT_EQ(out.triangles.size(), 4u);
    float smallest = 1;
    for (const ClipVertex& v : out.vertices) {
        smallest = std::min(smallest, v.x / v.z);
        EXPECT_GE(v.x / v.z, -0.6f - 1e-6f);
    }
    EXPECT_NEAR(smallest, -0.6f, 1e-6f);
    // The cut interpolates the texture: u runs from 0 at x = -2 to 1 at x = 0.2.
    for (const ClipVertex& v : out.vertices) {
        if (std::abs(v.x + 0.6f) < 1e-6f && v.y == 0) {
            EXPECT_NEAR(v.s, 1.4f / 2.2f, 1e-6f);
        }
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(out.triangles[k], (std::array<std::uint32_t, 3>{k, (k + 1) % 4, 4}));
    }
}

TEST(FaceProjectorTest, OnPlaneToleranceDecidesWhetherAVertexIsCut) {
    // The left clipping plane has the unit normal (1, 0, 0.6) / |..|; a corner at signed distance
    // -delta from it, at z = 1, sits at x = -0.6 - delta * |(1, 0, 0.6)|.
    const float scale = std::sqrt(1.36f);
    struct Case {
        float delta;
        std::size_t vertices;
    };
    for (const Case c : {Case{0.9e-5f, 3}, Case{1.1e-5f, 5}}) {
        const float x = -0.6f - c.delta * scale;
        const ClippedFace out =
            clipTestRun(clipTestTriangle({x, 0, 1}, {0.2f, 0, 1}, {0.2f, 0.1f, 1}));
        EXPECT_EQ(out.vertices.size(), c.vertices) << "delta " << c.delta;
    }
}

TEST(FaceProjectorTest, FaceOutsideTheEnlargedFrustumVanishes) {
    const ClippedFace out =
        clipTestRun(clipTestTriangle({0.65f, 0, 1}, {0.9f, 0, 1}, {0.7f, 0.1f, 1}));
    EXPECT_TRUE(out.triangles.empty());
}

TEST(FaceProjectorTest, BackFaceCullingRejectsFacesTurnedAway) {
    // Normal (a→b) × (a→c) = (0, 0, 0.02) points away from the camera at the origin.
    const BlendTriangle away = clipTestTriangle({0, 0, 1}, {0.2f, 0, 1}, {0, 0.1f, 1});
    const BlendTriangle towards = clipTestTriangle({0, 0, 1}, {0, 0.1f, 1}, {0.2f, 0, 1});
    EXPECT_EQ(clipTestRun(away, 1000, false).triangles.size(), 1u);
    EXPECT_TRUE(clipTestRun(away, 1000, true).triangles.empty());
    EXPECT_EQ(clipTestRun(towards, 1000, true).triangles.size(), 1u);
}

TEST(FaceProjectorTest, SubdividesJustAboveTheLengthAndNotJustBelow) {
    // Right isosceles triangle whose hypotenuse RP is 20 pixels long (legs of 0.1414 at f = 100).
    const float leg = 0.2f / std::sqrt(2.f);
    const BlendTriangle t = clipTestTriangle({0, 0, 1}, {leg, 0, 1}, {leg, leg, 1});
    const float hypotenuse = 100 * std::sqrt(2.f) * leg;
    EXPECT_EQ(clipTestRun(t, hypotenuse * 1.001).triangles.size(), 1u);
    const ClippedFace split = clipTestRun(t, hypotenuse * 0.999);
    ASSERT_EQ(split.triangles.size(), 2u);
    ASSERT_EQ(split.vertices.size(), 4u);
    // RP split: (P, Q, M) and (R, M, Q).
    EXPECT_EQ(split.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 3}));
    EXPECT_EQ(split.triangles[1], (std::array<std::uint32_t, 3>{2, 3, 1}));
    const ClipVertex& m = split.vertices[3];
    EXPECT_FLOAT_EQ(m.x, leg / 2);
    EXPECT_FLOAT_EQ(m.s, 0.f);   // mean of u = 0 and u = 0
    EXPECT_FLOAT_EQ(m.t, 0.5f);  // mean of t = 1 and t = 0
    EXPECT_FLOAT_EQ(m.px, 50 + 100 * leg / 2);
}

TEST(FaceProjectorTest, SplitOrderFollowsTheLongestEdgeRule) {
    // Equilateral-ish: PQ and QR equally long and longer than RP: QR wins over PQ only when
    // strictly longer, so PQ is split: (M, Q, R) and (P, M, R).
    const BlendTriangle t = clipTestTriangle({0, 0, 1}, {0.1f, 0.1f, 1}, {0.2f, 0, 1});
    const ClippedFace out = clipTestRun(t, 19);  // PQ = 14.1 px, RP = 20 px: RP first
    ASSERT_GE(out.triangles.size(), 2u);
    EXPECT_EQ(out.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 3}));
    const BlendTriangle iso = clipTestTriangle({0, 0, 1}, {0.1f, 0, 1}, {0.1f, 0.1f, 1});
    // Edges: PQ 10, QR 10, RP 14.1 px; after the RP split both halves have legs 10 and 7.07.
    const ClippedFace four = clipTestRun(iso, 9.9);
    ASSERT_GE(four.triangles.size(), 3u);
    // Second examination of triangle 0 = (P, Q, M): PQ 10 px, QM 7.07, MP 7.07: PQ split.
    EXPECT_EQ(four.triangles[0], (std::array<std::uint32_t, 3>{4, 1, 3}));
    EXPECT_EQ(four.triangles[2], (std::array<std::uint32_t, 3>{0, 4, 3}));
}

TEST(FaceProjectorTest, UnsetSubdivisionLengthSplitsNothingInsteadOfForever) {
    const BlendTriangle t = clipTestTriangle({0, 0, 1}, {0.2f, 0, 1}, {0, 0.1f, 1});
    EXPECT_EQ(clipTestRun(t, 0).triangles.size(), 1u);
    EXPECT_EQ(clipTestRun(t, -3).triangles.size(), 1u);
}

TEST(FaceProjectorTest, TriangleBeyondThePhotoIsNotSubdivided) {
    // In the 0.1 margin right of the photo (px from 102 to 108) and long in y.
    const BlendTriangle outside =
        clipTestTriangle({0.52f, -0.3f, 1}, {0.58f, 0, 1}, {0.52f, 0.3f, 1});
    EXPECT_EQ(clipTestRun(outside, 5).triangles.size(), 1u);
    const BlendTriangle inside =
        clipTestTriangle({0.32f, -0.3f, 1}, {0.38f, 0, 1}, {0.32f, 0.3f, 1});
    EXPECT_GT(clipTestRun(inside, 5).triangles.size(), 1u);
}

TEST(FaceProjectorTest, SubdividedTrianglesStayBelowTheLength) {
    const ClippedFace out = clipTestRun(clipTestTriangle({-3, -3, 1}, {3, -3, 1}, {0, 3, 1}), 9);
    ASSERT_GT(out.triangles.size(), 10u);
    for (const auto& tri : out.triangles) {
        const ClipVertex& p = out.vertices[tri[0]];
        const ClipVertex& q = out.vertices[tri[1]];
        const ClipVertex& r = out.vertices[tri[2]];
        if (std::min({p.px, q.px, r.px}) > 100 || std::min({p.py, q.py, r.py}) > 80 ||
            std::max({p.px, q.px, r.px}) < 0 || std::max({p.py, q.py, r.py}) < 0) {
            continue;  // wholly in the margin beyond the photo: left as it is
        }
        for (int e = 0; e < 3; ++e) {
            const ClipVertex& a = out.vertices[tri[e]];
            const ClipVertex& b = out.vertices[tri[(e + 1) % 3]];
            EXPECT_LT(std::hypot(a.px - b.px, a.py - b.py), 9.0f);
        }
    }
}

}  // namespace face_projector_test

}  // namespace orb
