// FBX export read back by Assimp (an independent reader) and by our own import: polygons kept or
// cut, colours, texture coordinates, one material per page, cameras and hostile labels; and the
// bytes of a whole file.
#include "formats/mesh/fbx_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/fbx_import.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace fbx_export_test {

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in:
// inside a helper it would leave only the helper, and the test would go on without its reader. The
// tests that don't use it run with or without Assimp.
#define ORB_REQUIRE_ASSIMP()                                            \
    if (!assimp_oracle::available()) {                                  \
        GTEST_SKIP() << "Assimp is missing: the FBX oracle cannot run"; \
    }

// Opened as binary so that NUL bytes and line ends arrive unchanged. A file that can't be opened
// gives an empty string, not a failure.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widening float to double is exact, which the textured test relies on when it uses these values
// as map keys. The index isn't checked, so it must name a vertex of the mesh.
std::array<double, 3> positionOf(const Mesh& mesh, std::uint32_t v) {
    const auto& p = mesh.vertices[v].position;
    return {p.x, p.y, p.z};
}

void expectNear3(const std::array<double, 3>& a, const std::array<double, 3>& b, double tol,
                 const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[k], b[k], tol) << what << " axis " << k;
    }
}

TEST(FbxExport, QuadsComeBackAsQuadsWithTheirColoursInBothEncodings) {
    ORB_REQUIRE_ASSIMP();
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        auto model = mesh_format_test::quadGrid(3);
        model->meta()->setValue("model/mesh_face_size", "4");
        const Mesh& mesh = *model->mesh();
        ScratchDirectory dir;
        MeshWriterFBX w;
        w.binary = binary;
        ASSERT_TRUE(w.write(model.get(), dir / "q.fbx", ProgressCallback())) << w.error();
        EXPECT_TRUE(w.faceSizeKept);
        const std::string bytes = fileText(dir / "q.fbx");
        // With a start position of 0, rfind can match only at the first byte, so this is a prefix
        // test. Comparing with the flag also proves that the ASCII file lacks the binary
        // signature.
        EXPECT_EQ(bytes.rfind("Kaydara FBX Binary", 0) == 0, binary);

        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / "q.fbx");
        // The 3 x 3 grid has 18 triangles, two to a square, so 9 quads are expected.
        ASSERT_EQ(scene.polygons.size(), mesh.faces.size() / 2);
        for (std::size_t q = 0; q < scene.polygons.size(); ++q) {
            const assimp_oracle::ScenePolygon& poly = scene.polygons[q];
            const Mesh::Face& a = mesh.faces[2 * q];
            const Mesh::Face& b = mesh.faces[2 * q + 1];
            // Triangle 2q is (v0, v1, v2) and triangle 2q + 1 is (v0, v2, v3), so the quad is the
            // first triangle's corners followed by the second one's last. This needs the polygons
            // to come back in the order of the faces.
            const std::uint32_t corners[4] = {a.v[0], a.v[1], a.v[2], b.v[2]};
            ASSERT_EQ(poly.positions.size(), 4u) << q;
            ASSERT_EQ(poly.colors.size(), 4u) << q;
            EXPECT_TRUE(poly.normals.empty());
            for (int k = 0; k < 4; ++k) {
                expectNear3(poly.positions[k], positionOf(mesh, corners[k]), 1e-6, "corner");
                const auto& c = mesh.vertices[corners[k]].color;
                for (int ch = 0; ch < 3; ++ch) {
                    EXPECT_NEAR(poly.colors[k][ch], c[ch] / 255.0, 1e-6);
                }
                // The mesh stores no opacity to compare with, so every corner must come back fully
                // opaque.
                EXPECT_EQ(poly.colors[k][3], 1.0);
            }
        }
        // No texture: one plain material and no camera; the root holds only the model.
        ASSERT_EQ(scene.materials.size(), 1u);
        EXPECT_EQ(scene.materials[0].name, "material0");
        EXPECT_TRUE(scene.materials[0].texture.empty());
        EXPECT_NEAR(scene.materials[0].diffuse[2], 0.878431, 1e-6);
        EXPECT_TRUE(scene.cameras.empty());
        EXPECT_EQ(scene.rootChildren, std::vector<std::string>{"Model"});

        // Our own import finds the same quads and records their size.
        MeshModel back;
        const auto reader = MeshReader::create(kMeshFormatFBX);
        ASSERT_TRUE(reader->read(&back, dir / "q.fbx", ProgressCallback())) << reader->error();
        // The import records a size only when the scene has a single mesh whose polygons all have
        // the same number of corners, more than three. One stray triangle in the file would leave
        // this value unset.
        EXPECT_EQ(back.meta()->value("model/mesh_face_size"), "4");
        // The counts agree because the import cuts each quad into two triangles again: 9 quads
        // become 18 faces.
        EXPECT_EQ(back.mesh()->faces.size(), mesh.faces.size());
    }
}

TEST(FbxExport, FacesThatAreNotFansOfTheRecordedSizeAreWrittenAsTriangles) {
    ORB_REQUIRE_ASSIMP();
    struct Case {
        const char* size;
        bool dropLastFace;
        std::size_t polygons;  // of the 3 x 3 grid's 18 faces
        std::size_t corners;
        bool kept;
    };
    const Case cases[] = {
        {"4", false, 9, 4, true},    // fans of two: quads
        {"4", true, 17, 3, false},   // an odd count: triangles, size not kept
        {"3", false, 18, 3, true},   // triangles as recorded
        {"5", false, 18, 3, false},  // fans of three do not pair up the squares
        {"x", false, 18, 3, true},   // not a size: triangles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + (c.dropLastFace ? " minus one face" : ""));
        auto model = mesh_format_test::quadGrid(3);
        if (c.dropLastFace) {
            // Removes the second half of the last square, leaving 17 faces. The fallback covers
            // the whole mesh: the file gets 17 triangles, not 8 quads and a leftover triangle.
            model->mesh()->faces.pop_back();
        }
        model->meta()->setValue("model/mesh_face_size", c.size);
        ScratchDirectory dir;
        MeshWriterFBX w;
        ASSERT_TRUE(w.write(model.get(), dir / "m.fbx", ProgressCallback())) << w.error();
        // The flag is cleared only when a size above 3 could not be honoured. With "3" or "x"
        // there is no larger polygon to lose, so it stays true although triangles are written.
        EXPECT_EQ(w.faceSizeKept, c.kept);
        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / "m.fbx");
        ASSERT_EQ(scene.polygons.size(), c.polygons);
        for (const auto& poly : scene.polygons) {
            EXPECT_EQ(poly.positions.size(), c.corners);
        }
    }
}

TEST(FbxExport, EachPageHasItsMaterialAndAMissingTextureGivesThePlainColour) {
    ORB_REQUIRE_ASSIMP();
    // Pages 0 and 2 have textures; page 1 none.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    const Mesh& mesh = *model->mesh();
    // With format 3 PNG files are written beside the mesh; with 0 no image is written and the
    // materials name no texture. The same model thus covers both kinds of material.
    for (const int format : {3, 0}) {
        SCOPED_TRACE("texture format " + std::to_string(format));
        ScratchDirectory dir;
        MeshWriterFBX w;
        w.textureFormat = format;
        ASSERT_TRUE(w.write(model.get(), dir / "t.fbx", ProgressCallback())) << w.error();
        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / "t.fbx");
        std::map<std::string, assimp_oracle::SceneMaterial> byName;
        for (const auto& m : scene.materials) {
            byName[m.name] = m;
        }
        // Assimp keeps the materials that polygons use: pages 0 and 2.
        ASSERT_EQ(byName.count("material0"), 1u);
        ASSERT_EQ(byName.count("material2"), 1u);
        // Page 0 takes the file's own stem and later pages add their number, so "t.fbx" gives
        // "t.png" and "t2.png". Indexing the map would insert an empty entry for a missing name,
        // hence the count checks beforehand.
        EXPECT_EQ(byName["material0"].texture, format ? "t.png" : "");
        EXPECT_EQ(byName["material2"].texture, format ? "t2.png" : "");
        EXPECT_EQ(std::filesystem::exists(dir / "t.png"), format != 0);
        EXPECT_EQ(std::filesystem::exists(dir / "t2.png"), format != 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "t1.png"));
        // Assimp splits the mesh by material: polygons are found by their corners.
        ASSERT_EQ(scene.polygons.size(), mesh.faces.size());
        // The key is the nine coordinates of a triangle in corner order, compared exactly. A
        // coordinate that changed in the file, or a triangle that began at another corner, would
        // not be found. The pointers refer into the scene, which must outlive the map.
        std::map<std::vector<double>, const assimp_oracle::ScenePolygon*> byCorners;
        for (const auto& poly : scene.polygons) {
            std::vector<double> key;
            for (const auto& p : poly.positions) {
                key.insert(key.end(), p.begin(), p.end());
            }
            byCorners[key] = &poly;
        }
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            std::vector<double> key;
            for (int k = 0; k < 3; ++k) {
                const auto p = positionOf(mesh, mesh.faces[f].v[k]);
                key.insert(key.end(), p.begin(), p.end());
            }
            ASSERT_EQ(byCorners.count(key), 1u) << f;
            const auto& poly = *byCorners[key];
            EXPECT_EQ(poly.material, "material" + std::to_string(mesh.texFaces[f].page));
            ASSERT_EQ(poly.uv.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                // Texture faces run parallel to the faces, but their indices go into the texture
                // vertices, not into the positions.
                const auto& t = mesh.texVertices[mesh.texFaces[f].t[k]];
                EXPECT_NEAR(poly.uv[k][0], t.u, 1e-6);
                EXPECT_NEAR(poly.uv[k][1], t.v, 1e-6);
            }
        }
        // The unused page's material is in the file with the plain colour.
        const std::string bytes = fileText(dir / "t.fbx");
        // The length must be given, since the literal holds a NUL: 9 bytes of name, the two
        // separator bytes and 8 bytes of class make 19. Without it the search would be for
        // "material1" alone.
        EXPECT_NE(bytes.find(std::string("material1\0\1Material", 19)), std::string::npos);
    }
}

TEST(FbxExport, CamerasKeepTheirFilmFocalLengthAndPose) {
    ORB_REQUIRE_ASSIMP();
    auto model = mesh_format_test::oneTriangle();
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        MeshWriterFBX w;
        w.binary = binary;
        // No pixel size, 6000 x 4000, K00 = K11 = 4000: a 1.5 x 1 inch film, f = 25.4 mm.
        // The pose turns the camera's z (its viewing direction) onto the world's x.
        const std::array<double, 16> pose = {0, 0, 1, 1.5,   //
                                             1, 0, 0, -2,    //
                                             0, 1, 0, 3.25,  //
                                             0, 0, 0, 1};
        // The figures amount to 4000 pixels to the inch: 6000 / 4000 = 1.5 and 4000 / 4000 = 1
        // inch of film, and a focal length of 4000 pixels is one inch, 25.4 mm. The principal
        // point (3000, 2000) is the image's centre.
        w.addCamera({4000, 0, 3000, 0, 4000, 2000, 0, 0, 1}, pose, 6000, 4000, "front", {0, 0});
        ScratchDirectory dir;
        ASSERT_TRUE(w.write(model.get(), dir / "c.fbx", ProgressCallback())) << w.error();
        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / "c.fbx");
        ASSERT_EQ(scene.cameras.size(), 1u);
        const assimp_oracle::SceneCamera& c = scene.cameras[0];
        EXPECT_EQ(c.name, "front");
        EXPECT_NEAR(c.aspect, 1.5, 1e-6);
        // Assimp gives the file's full horizontal angle (some versions derive half of it from
        // the film and focal length): both come from a 1.5 inch film at 25.4 mm.
        const double half = std::atan2(1.5 * 25.4 * 0.5, 25.4);
        EXPECT_TRUE(std::abs(c.horizontalFov - 2 * half) < 1e-5 ||
                    std::abs(c.horizontalFov - half) < 1e-5)
            << c.horizontalFov;
        // The expected vectors are columns of the row-major pose: the fourth is the position, the
        // third the viewing direction, and the second, negated, the up vector.
        expectNear3(c.position, {1.5, -2, 3.25}, 1e-5, "position");
        expectNear3(c.forward, {1, 0, 0}, 1e-5, "viewing direction");
        expectNear3(c.up, {0, 0, -1}, 1e-5, "up");  // the image's y runs down
        // Cameras come before the mesh under the root.
        ASSERT_EQ(scene.rootChildren.size(), 2u);
        EXPECT_EQ(scene.rootChildren.back(), "Model");
    }
}

TEST(FbxExport, HostileLabelsAndCommentsStayInsideTheirStrings) {
    ORB_REQUIRE_ASSIMP();
    auto model = mesh_format_test::quadGrid(1);
    // The explicit length of 15 carries the inner NUL into the label, where a plain C string would
    // end at the comma. It also takes in the literal's own terminator, so a NUL stands at the end
    // as well.
    const std::string label = std::string("a\"b\nc},\0\1Model", 15);
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        MeshWriterFBX w;
        w.binary = binary;
        // Written unescaped in an ASCII file, the quote would end the comment's string and the
        // rest would be read as syntax opening another "Objects" section.
        w.comment = "x\" } ; Objects: {";
        w.addCamera({100, 0, 50, 0, 100, 50, 0, 0, 1},
                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 100, 100, label, {0, 0});
        ScratchDirectory dir;
        ASSERT_TRUE(w.write(model.get(), dir / "h.fbx", ProgressCallback())) << w.error();
        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / "h.fbx");
        ASSERT_EQ(scene.cameras.size(), 1u);
        // No polygon size is recorded on this model, so its one square stays two triangles.
        ASSERT_EQ(scene.polygons.size(), 2u);
        // Binary strings are length-prefixed and keep the label (without FBX's separator bytes).
        if (binary) {
            EXPECT_EQ(scene.cameras[0].name, "a\"b\nc},Model");
        } else {
            EXPECT_EQ(scene.cameras[0].name.find('"'), std::string::npos);
        }
    }
}

TEST(FbxExport, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    ScratchDirectory dir;
    dir.write("old.fbx", "previous");
    auto model = mesh_format_test::oneTriangle();
    // The index is checked before any output is produced, so this write fails without touching the
    // file already there.
    model->mesh()->faces[0].v[2] = 99;  // names no vertex
    MeshWriterFBX w;
    EXPECT_FALSE(w.write(model.get(), dir / "old.fbx", ProgressCallback()));
    EXPECT_EQ(fileText(dir / "old.fbx"), "previous");
    // The directory may hold only "old.fbx"; a temporary left behind by the failed write would
    // make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(w.write(nullptr, dir / "none.fbx", ProgressCallback()));
    EXPECT_FALSE(w.write(mesh_format_test::oneTriangle().get(), dir / "no/such/folder/x.fbx",
                         ProgressCallback()));
}

TEST(FbxExport, TheFactoryMakesItWithItsCapabilities) {
    const auto w = MeshWriter::create(kMeshFormatFBX);
    // A cast of a null pointer gives null, so this also catches a factory that returns nothing.
    ASSERT_NE(dynamic_cast<MeshWriterFBX*>(w.get()), nullptr);
    // 127 has its seven lowest bits set, as many as the capabilities the header lists.
    EXPECT_EQ(w->capabilities(), 127);
    EXPECT_TRUE(w->binary);
    EXPECT_TRUE(w->exportColors);
    EXPECT_FALSE(w->exportNormals);
}

TEST(FbxExport, TheWholeFileKeepsItsBytesInBothEncodings) {
    // Every part at once: a camera, normals, colours, two textured pages and a plain one.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    // Any change in the output, even an intended one, alters these sizes and hashes, and both
    // encodings then need new values. They can hold only while the writer puts in nothing that
    // varies between runs, such as the time.
    const struct {
        bool binary;
        std::size_t size;
        std::uint64_t hash;
    } cases[] = {{true, 9004u, 9572307041537539888u}, {false, 7193u, 9195641278478912390u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary ? "binary" : "ascii");
        MeshWriterFBX w;
        w.binary = c.binary;
        w.exportNormals = true;
        w.textureFormat = 1;
        w.comment = "golden";
        // The pose is a true rotation with exact short decimals (0.8² + 0.6² = 1), so the camera's
        // numbers are neither all zeros and ones nor rounded inputs.
        w.addCamera({4000, 0, 3000, 0, 4000, 2000, 0, 0, 1},
                    {0.8, 0.6, 0, 1.5, -0.6, 0.8, 0, -2, 0, 0, 1, 3.25, 0, 0, 0, 1}, 6000, 4000,
                    "front", {0, 0});
        std::ostringstream out;
        ASSERT_TRUE(w.writeDocument(model.get(), out, "m.fbx")) << w.error();
        // The size is compared before the hash because a difference in length says something about
        // the change, while a differing hash says only that there is one.
        EXPECT_EQ(out.str().size(), c.size);
        EXPECT_EQ(mesh_format_test::fnv1a(out.str()), c.hash);
    }
}

}  // namespace fbx_export_test
}  // namespace orb
