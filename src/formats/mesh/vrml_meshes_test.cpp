// VRML export: the exact text of a small world, list layout, pages, tiles, cameras, escaped
// strings, every corner read back from the text by value, and the bytes of a whole world.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/vrml_meshes.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace vrml_meshes_test {

using mesh_format_test::cornersOf;

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions only compile in
// functions returning void. A failed write therefore still returns whatever text was produced, and
// the caller's own checks run on it.
std::string vrmlText(MeshWriterVRML& writer, MeshModel& model, const std::string& name = "m.wrl") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, name, ProgressCallback())) << writer.error();
    return out.str();
}

TEST(VrmlMeshes, OneTriangleWithTheDefaults) {
    // The fourth vertex, (9, 9, 9), belongs to no face. The expected point list ends after three
    // points, which shows that unused vertices are left out.
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{0, 0, 0}, {1.5f, 0, 0}, {0, 2, 0.25f}, {9, 9, 9}}, {{0, 1, 2}}));
    MeshWriterVRML writer;
    // Vertex values follow the default precision of 3 (1.5 becomes 1.500), while scale,
    // creaseAngle and the material numbers are fixed text that precision does not touch. The -1
    // after 0, 1, 2 closes the face.
    EXPECT_EQ(vrmlText(writer, *model),
              "#VRML V2.0 utf8\n\nNavigationInfo {\n\ttype [ \"EXAMINE\", \"ANY\" ]\n}\n"
              "Transform {\n  scale 1.0 1.0 1.0\n  translation 0.0 0.0 0.0\n  children\n  [\n"
              "    Shape\n    {\n      geometry IndexedFaceSet {\n        creaseAngle .5\n"
              "        solid FALSE\n        coord Coordinate {\n          point\n          [\n"
              "            0.000 0.000 0.000, 1.500 0.000 0.000, 0.000 2.000 0.250\n"
              "          ]\n        }\n        coordIndex\n        [\n          0, 1, 2, -1\n"
              "        ]\n      }\n      appearance Appearance\n      {\n"
              "        material Material\n        {\n\t       ambientIntensity 0.2\n"
              "\t       diffuseColor 0.341 0.561 0.878\n\t       specularColor .1 .1 .1\n"
              "\t       shininess .5\n        }\n      }\n    }\n  ]\n}\n");
}

TEST(VrmlMeshes, ListsBreakAfterTheirItemsPerLine) {
    auto model = mesh_format_test::quadGrid(2);  // 9 vertices, 8 faces
    MeshWriterVRML writer;
    const std::string text = vrmlText(writer, *model);
    // Points 5 to 8 on a second line after a ", " line end; the seventh index entry too.
    EXPECT_NE(text.find(", \n            1.250 -1.500"), std::string::npos) << text;
    // The last item of a list has no comma after it, as the one-triangle text shows, so "-1, "
    // before a line end can only come from a break between two faces. With six faces to a line,
    // the eight faces here split 6 and 2.
    EXPECT_NE(text.find("-1, \n          "), std::string::npos);
}

TEST(VrmlMeshes, PagesTilesColoursNormalsAndTextures) {
    // One quad gives two faces, the first on page 0 and the second on page 11. Page 11 is beyond
    // the ten tiles of a UDIM row, so both tile directions are exercised: 11 = 1 + 10 * 1, hence
    // tile 1001 + 1 + 10 = 1012.
    auto model = mesh_format_test::texturedGrid(1, {0, 11});
    MeshWriterVRML writer;
    writer.exportTexture = true;
    writer.exportColors = true;
    writer.exportNormals = true;
    writer.udim = true;
    writer.textureFormat = 1;
    writer.precision = 6;
    // The texture names below keep only "my "model"" of this path: directory and extension go, and
    // the quotes come out escaped.
    const std::string text = vrmlText(writer, *model, "/out/my \"model\".wrl");
    // The page count is the largest page plus one: pages 1 to 10 hold no faces and give empty
    // shapes. Page 11's coordinates lie in tile 1012 (u + 1, v + 1).
    const auto& mesh = *model->mesh();
    // texFaces[1] is the face on page 11. The shift is added in double, since a float sum near 1
    // could round differently in the sixth decimal and miss the text.
    const auto& t = mesh.texVertices[mesh.texFaces[1].t[0]];
    std::ostringstream tile;
    tile.setf(std::ios::fixed);
    tile.precision(6);
    tile << double(t.u) + 1 << " " << double(t.v) + 1;
    EXPECT_NE(text.find(tile.str()), std::string::npos) << tile.str();
    EXPECT_NE(text.find("url \"my \\\"model\\\".1001.jpg\" }"), std::string::npos);
    EXPECT_NE(text.find("url \"my \\\"model\\\".1012.jpg\" }"), std::string::npos);
    EXPECT_NE(text.find("color Color {"), std::string::npos);
    EXPECT_NE(text.find("normal Normal {"), std::string::npos);
    std::size_t shapes = 0;
    // Counts the shapes by their opening line. Each search restarts one character after the last
    // hit, so no shape is counted twice.
    for (std::size_t at = text.find("    Shape\n"); at != std::string::npos;
         at = text.find("    Shape\n", at + 1)) {
        ++shapes;
    }
    EXPECT_EQ(shapes, 12u);
    // Without a texture format: no image textures, the bluish material everywhere.
    writer.textureFormat = 0;
    // exportTexture is still on here, so the texture format alone decides whether images are
    // referenced.
    const std::string plain = vrmlText(writer, *model);
    EXPECT_EQ(plain.find("ImageTexture"), std::string::npos);
}

TEST(VrmlMeshes, CamerasBecomeViewpointsWithEscapedLabels) {
    auto model = mesh_format_test::oneTriangle();
    MeshWriterVRML writer;
    writer.precision = 6;
    // Focal length 4000 with the centre at (3000, 2000) of a 6000 by 4000 image. The expected
    // field of view comes from the shorter side: 2 * atan(2000 / 4000) = 0.927295. The longer side
    // would give 2 * atan(3000 / 4000) = 1.287.
    std::array<double, 9> K{4000, 0, 3000, 0, 4000, 2000, 0, 0, 1};
    // Row-major 4 by 4 matrix: entries 3, 7 and 11 hold the translation, which appears unchanged
    // as the viewpoint's position.
    std::array<double, 16> pose{1, 0, 0, 10, 0, -1, 0, 20, 0, 0, -1, 30, 0, 0, 0, 1};
    // The label tries to close its string and open a node of its own. Its final backslash matters
    // too: unescaped, it would swallow the closing quote.
    writer.addCamera(K, pose, 6000, 4000, "IMG \"1\" } Shape { \\", {0.004, 0.004});
    const std::string text = vrmlText(writer, *model);
    EXPECT_NE(text.find("      position 10.000000 20.000000 30.000000\n"), std::string::npos);
    // diag(1, -1, -1) times diag(1, -1, -1) is no rotation.
    EXPECT_NE(text.find("      orientation 0.000000 0.000000 1.000000 0.000000\n"),
              std::string::npos);
    EXPECT_NE(text.find("      fieldOfView 0.927295\n"), std::string::npos);
    EXPECT_NE(text.find("      description \"IMG \\\"1\\\" } Shape { \\\\\"\n"), std::string::npos)
        << text;
    // A quarter turn about z (x to y once the view's y and z are flipped).
    std::array<double, 16> turned{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    // Without this the world would hold the first viewpoint as well as the new one.
    writer.cameras.clear();
    // Negating the second and third columns of the turned pose gives rows (0, -1, 0), (1, 0, 0),
    // (0, 0, 1), a rotation of +90 degrees about z, so the angle expected below is pi / 2 =
    // 1.570796.
    writer.addCamera(K, turned, 6000, 4000, "b", {0, 0});
    const std::string quarter = vrmlText(writer, *model);
    EXPECT_NE(quarter.find("orientation 0.000000 0.000000 1.000000 1.570796"), std::string::npos)
        << quarter;
}

TEST(VrmlMeshes, EveryCornerReadsBackFromTheText) {
    auto model = mesh_format_test::quadGrid(3);
    MeshWriterVRML writer;
    // Four decimals round by at most 0.00005, which stays inside the 1e-4 tolerance used below.
    writer.precision = 4;
    const std::string text = vrmlText(writer, *model);
    // The search strings are 17 and 20 characters long, the numbers added to p0 and i0 below to
    // step past the opening bracket. A change in the writer's indentation must be followed in both
    // places.
    const std::size_t p0 = text.find("point\n          [");
    const std::size_t p1 = text.find("]", p0);
    const std::size_t i0 = text.find("coordIndex\n        [");
    const std::size_t i1 = text.find("]", i0);
    std::vector<double> points;
    // Commas become spaces because stream extraction would stop at the first one.
    std::istringstream pin(
        std::regex_replace(text.substr(p0 + 17, p1 - p0 - 17), std::regex(","), " "));
    for (double v; pin >> v;) {
        points.push_back(v);
    }
    std::vector<long> indices;
    std::istringstream iin(
        std::regex_replace(text.substr(i0 + 20, i1 - i0 - 20), std::regex(","), " "));
    for (long v; iin >> v;) {
        indices.push_back(v);
    }
    // Corners are compared by position, not by index, because the writer lists only used vertices
    // and may number them differently from the mesh.
    const auto ours = cornersOf(*model->mesh());
    // Four numbers per triangle: three indices and the closing -1. This is fatal on mismatch
    // because the loop indexes by it.
    ASSERT_EQ(indices.size(), 4 * ours.size());
    for (std::size_t f = 0; f < ours.size(); ++f) {
        EXPECT_EQ(indices[4 * f + 3], -1);
        for (int k = 0; k < 3; ++k) {
            const std::size_t v = std::size_t(indices[4 * f + k]);
            // Also catches a stray -1 in a corner's place: converted to an unsigned value it
            // wraps, and 3 * v + 2 is then still far beyond the list.
            ASSERT_LT(3 * v + 2, points.size());
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(points[3 * v + c], ours[f].p[k][c], 1e-4);
            }
        }
    }
}

TEST(VrmlMeshes, FilesAndBadModels) {
    ScratchDirectory dir;
    auto model = mesh_format_test::texturedGrid(1, {0});
    MeshWriterVRML writer;
    writer.exportTexture = true;
    writer.textureFormat = 3;
    ASSERT_TRUE(writer.write(model.get(), dir / "m.wrl", ProgressCallback()));
    // Format 3 writes a .png beside the world, with the page's stored image bytes unchanged. With
    // udim off the name carries no tile number.
    EXPECT_EQ(slurp(dir / "m.png"), model->textureById(0)->imageData);
    // rfind with position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(slurp(dir / "m.wrl").rfind("#VRML V2.0 utf8\n", 0), 0u);
    // An index beyond the texture coordinates must make the export fail before a file appears
    // under the requested name.
    model->mesh()->texFaces[0].t[0] = 999;
    EXPECT_FALSE(writer.write(model.get(), dir / "bad.wrl", ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.wrl"));
    EXPECT_EQ(vrmlString("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(VrmlMeshes, TheWholeWorldKeepsItsBytes) {
    // Every part at once: a camera, pages with and without a texture, tiles, colours, normals.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    MeshWriterVRML writer;
    writer.exportTexture = true;
    writer.exportColors = true;
    writer.exportNormals = true;
    writer.udim = true;
    writer.textureFormat = 1;
    writer.precision = 5;
    // The rotation uses 0.8 and 0.6, whose squares add up to 1, so the pose is a true rotation
    // with an angle that is not a round figure.
    writer.addCamera({3000, 0, 2000, 0, 3000, 1500, 0, 0, 1},
                     {0.8, 0.6, 0, 10, -0.6, 0.8, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}, 4000, 3000,
                     "cam \"1\"", {0, 0});
    const std::string text = vrmlText(writer, *model);
    // Length and hash pin the same text, including the texture names derived from vrmlText's
    // default "m.wrl". An intended change of the output needs both numbers renewed; the length
    // alone tells whether text was added or lost.
    EXPECT_EQ(text.size(), 4613u);
    EXPECT_EQ(mesh_format_test::fnv1a(text), 8732892281945005491u);
}

}  // namespace vrml_meshes_test
}  // namespace orb
