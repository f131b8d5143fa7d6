/*
 * Checks that a mesh renderer written to bytes and read back behaves like the one that was saved.
 * The first test pins the byte layout by size and offset, and the later ones rely on those offsets
 * to damage chosen fields. The round trips analyse a small scene, save, load against the same
 * frame and compare the results, in planar mode down to the rendered pixels. The last test expects
 * load to return false for cut or altered bytes and for an unusable frame or stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "foundation/progress.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/testing/mesh_ortho_scene.h"

namespace orb {
namespace orthoimage_renderer_mesh_state_test {

using testing::MeshOrthoScene;

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that returns
// a value. After a failed save the test goes on with the bytes written so far.
std::string saved(const OrthoimageRendererMesh& renderer) {
    std::ostringstream out;
    EXPECT_TRUE(renderer.save(out));
    return out.str();
}

// Copies the bytes out, so the offset needs no alignment. There is no bounds check: offset +
// sizeof(T) must lie within the string.
template <class T>
T fieldAt(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A flat model under a camera, with a chunk transform that scales and shifts, so that applying
// it twice would be visible.
struct StateScene {
    MeshOrthoScene scene{160, 120, 160};
    std::shared_ptr<Camera> camera;
    StateScene() {
        scene.addHeightField(-8, -8, 8, 8, 4, 4,
                             [](double x, double y) { return 0.2 * std::sin(0.4 * x + 0.3 * y); });
        scene.installModel(0.05);
        // With the planar test's shift of -300 in x, one application gives 1.5x + 300 - 300 =
        // 1.5x. A second would give 1.5(1.5x + 300) = 2.25x + 450, so the matrix and extent
        // comparisons would fail.
        ChunkTransform t;
        Matrix4x4 m = Matrix4x4::identity();
        m(0, 0) = m(1, 1) = m(2, 2) = 1.5;
        m(0, 3) = 300;
        m(1, 3) = -40;
        m(2, 3) = 7;
        t.setMatrix(m);
        scene.chunk->setTransform(t);
        camera = scene.addCamera({0, 0, 12}, testing::nadirRotation());
        EXPECT_TRUE(MeshOrthoScene::setPhoto(*camera, scene.renderPhoto(*camera)));
    }
};

TEST(OrthoimageRendererMeshState, FieldSizesOfAnEmptyRendererAndOfCorrections) {
    OrthoimageRendererMesh renderer;
    const std::string empty = saved(renderer);
    EXPECT_EQ(empty.size(), 316u);
    // Entries are written in ascending key order; a three-channel entry takes 4 + 4 + 3 x 80.
    ImageColorCorrection three(3), one(1);
    // The last coefficient of the last polynomial, so reading it back at its offset also checks
    // the size of everything before it.
    three[2].coefficients[19] = 2.5f;
    // Key 7 is set before key 3, so the order found in the stream cannot simply be the order of
    // the calls.
    renderer.setCameraCorrection(7, three);
    renderer.setCameraCorrection(3, one);
    const std::string two = saved(renderer);
    EXPECT_EQ(two.size(), 316u + (4 + 4 + 80) + (4 + 4 + 3 * 80));
    // origin 24, matrix 128, empty system 4, rotation 72, mode 4: the count at 232.
    EXPECT_EQ(fieldAt<std::uint32_t>(two, 232), 2u);
    EXPECT_EQ(fieldAt<std::uint32_t>(two, 236), 3u);
    EXPECT_EQ(fieldAt<std::uint32_t>(two, 240), 1u);
    // The entry for key 3 fills bytes 236 to 323, so key 7 stands at 324, its count at 328 and its
    // polynomials from 332. The third of them starts at 492, and its coefficient 19 is at 492 + 76
    // = 568.
    EXPECT_EQ(fieldAt<std::uint32_t>(two, 244 + 80), 7u);
    EXPECT_EQ(fieldAt<std::uint32_t>(two, 248 + 80), 3u);
    EXPECT_EQ(fieldAt<float>(two, 252 + 80 + 2 * 80 + 19 * 4), 2.5f);

    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(renderer.save(bad));
}

TEST(OrthoimageRendererMeshState, APlanarRendererRestoresTheSameMappingAndRendersTheSame) {
    StateScene s;
    Matrix4x4 p = Matrix4x4::identity();
    p(0, 3) = -300;  // brings the scene back near the output origin
    p(1, 3) = 40;
    OrthoimageRendererMesh first;
    first.setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    first.setProjectionMatrix(p);
    first.analyzeMesh(s.scene.frame, ProgressCallback());
    // The correction is set after the analysis, so the stream must pick it up from the renderer's
    // current state.
    ImageColorCorrection c(1);
    c[0].coefficients[0] = 0.01f;
    first.setCameraCorrection(s.camera->key, c);

    std::istringstream in(saved(first));
    OrthoimageRendererMesh restored;
    ASSERT_TRUE(restored.load(in, s.scene.frame));
    EXPECT_FALSE(restored.useCrs);
    EXPECT_EQ(restored.outputMatrix, first.outputMatrix);
    EXPECT_EQ(restored.origin, first.origin);
    EXPECT_EQ(restored.extent, first.extent);
    EXPECT_EQ(restored.outputRotation, first.outputRotation);
    EXPECT_EQ(restored.channelLayout.count, 1);
    ASSERT_EQ(restored.cameraCorrections.count(s.camera->key), 1u);
    EXPECT_EQ(restored.cameraCorrections.at(s.camera->key)[0].coefficients[0], 0.01f);

    // The node that restored the renderer renders exactly what the first one does.
    const vector2<double> a(-4, 4), b(4, -4);
    Image ia, ib;
    typed_image<unsigned char> ma, mb;
    first.renderBlock(s.camera, a, b, 80, 80, ia, ma);
    restored.renderBlock(s.camera, a, b, 80, 80, ib, mb);
    const typed_image<unsigned char> ta(ia), tb(ib);
    std::size_t rendered = 0;
    for (std::size_t r = 0; r < 80; ++r) {
        for (std::size_t col = 0; col < 80; ++col) {
            // ASSERT ends the test at the first differing pixel instead of reporting up to 6400 of
            // them.
            ASSERT_EQ(ma.at(col, r, 0), mb.at(col, r, 0));
            ASSERT_EQ(ta.at(col, r, 0), tb.at(col, r, 0));
            rendered += ma.at(col, r, 0) == 255;
        }
    }
    // Two blank images would also compare equal, so more than 5600 of the 6400 pixels must really
    // have been rendered.
    EXPECT_GT(rendered, 80u * 70u);

    // Saving the restored renderer again gives the same stream.
    EXPECT_EQ(saved(restored), saved(first));
}

// Here the output system travels as text and is parsed again on load, so the comparison is made on
// the text. Equal matrices and extents show that the second analysis started from the same
// settings.
TEST(OrthoimageRendererMeshState, ASystemModeRendererRestoresItsSystem) {
    StateScene s;
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    OrthoimageRendererMesh first;
    first.setCoordinateSystem(local);
    first.analyzeMesh(s.scene.frame, ProgressCallback());
    std::istringstream in(saved(first));
    OrthoimageRendererMesh restored;
    ASSERT_TRUE(restored.load(in, s.scene.frame));
    EXPECT_TRUE(restored.useCrs);
    EXPECT_EQ(restored.outputCrs.wkt(), local.wkt());
    EXPECT_EQ(restored.outputMatrix, first.outputMatrix);
    EXPECT_EQ(restored.extent, first.extent);
}

TEST(OrthoimageRendererMeshState, DamagedStreamsAreRefused) {
    StateScene s;
    OrthoimageRendererMesh first;
    first.setProjectionMatrix(Matrix4x4::identity());
    ImageColorCorrection c(3);
    first.setCameraCorrection(5, c);
    const std::string good = saved(first);
    // Each attempt gets its own renderer and stream, so fields stored by a failed load cannot
    // affect the next one.
    const auto loads = [&](const std::string& bytes) {
        std::istringstream in(bytes);
        OrthoimageRendererMesh r;
        return r.load(in, s.scene.frame);
    };
    // The undamaged bytes must load first; otherwise the failures below could come from the scene
    // and not from the damage.
    EXPECT_TRUE(loads(good));
    // Cut anywhere: inside the matrix, the corrections, the last field.
    for (std::size_t cut : {std::size_t(10), std::size_t(100), std::size_t(260), good.size() - 1}) {
        // With one three-polynomial entry, byte 10 falls in the origin, 100 in the matrix and 260
        // in the first polynomial, which spans 244 to 323. Dropping one byte cuts the last double
        // of the extent.
        EXPECT_FALSE(loads(good.substr(0, cut))) << cut;
    }
    // A system text that does not parse.
    std::string badCrs = good.substr(0, 152);
    const std::string text = "NOT A SYSTEM";
    // The length 12 and the text replace the four-byte length at 152. Everything from 156 on is
    // kept, so only the parsing can fail.
    const auto n = static_cast<std::uint32_t>(text.size());
    badCrs.append(reinterpret_cast<const char*>(&n), 4);
    badCrs += text + good.substr(156);
    EXPECT_FALSE(loads(badCrs));
    // Lengths and counts far beyond the bytes present fail without reserving them.
    std::string hugeText = good;
    const std::uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(hugeText.data() + 152, &huge, 4);
    EXPECT_FALSE(loads(hugeText));
    std::string hugeCount = good;
    std::memcpy(hugeCount.data() + 240, &huge, 4);  // polynomials of the one entry
    // From byte 244 on 320 bytes remain, which is 240 of real coefficients and 80 of later fields.
    // They are read as four polynomials, and the fifth meets the end of the stream.
    EXPECT_FALSE(loads(hugeCount));
    // No frame, no model, a failed stream.
    std::istringstream in(good);
    OrthoimageRendererMesh r;
    EXPECT_FALSE(r.load(in, nullptr));
    MeshOrthoScene bare(10, 10, 10);
    std::istringstream in2(good);
    EXPECT_FALSE(r.load(in2, bare.frame));
    std::istringstream failed(good);
    failed.setstate(std::ios::failbit);
    // The bytes are complete and the frame has a model, so only the stream's state can cause the
    // refusal.
    EXPECT_FALSE(r.load(failed, s.scene.frame));
}

}  // namespace orthoimage_renderer_mesh_state_test
}  // namespace orb
