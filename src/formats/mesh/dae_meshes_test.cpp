// COLLADA export: the document's parts, pages without faces, split geometries at their limits,
// cameras, escaped labels checked by an XML parser, Assimp reading what we write, and the bytes
// of a whole document.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/dae_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dae_meshes_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// A failed write is a non-fatal expectation, so the text produced so far is still returned and the
// caller's own checks run on it. `name` matters only where images are referenced, as their file
// names derive from it.
std::string daeText(MeshWriterDAE& writer, MeshModel& model, const std::string& name = "m.dae") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeDocument(&model, out, name, ProgressCallback())) << writer.error();
    return out.str();
}

// The search resumes one character after each hit, not after the whole match, so overlapping
// occurrences would be counted too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(DaeMeshes, AnUntexturedModelHasOnePlainPage) {
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{1, 2, 3}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}));
    MeshWriterDAE writer;
    const std::string text = daeText(writer, *model);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test: nothing may precede the XML declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://"
                         "www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n   <asset>\n",
                         0),
              0u);
    // The date differs on each run, so only its shape is checked: UTC to the second, ending in Z.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("      <created>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</created>")));
    EXPECT_EQ(text.find("library_images"), std::string::npos);
    EXPECT_EQ(count(text, "<effect id="), 1u);
    EXPECT_NE(text.find("                     <color>0.341 0.561 0.878 1</color>\n"),
              std::string::npos);
    // Three vertices of three coordinates give count 9. Each number is followed by a space, the
    // last one included, and the faces' indices below end the same way.
    EXPECT_NE(text.find("count=\"9\">1.000 2.000 3.000 0.000 0.000 0.000 1.000 0.000 0.000 "
                        "</float_array>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<triangles material=\"mat-0\" count=\"1\">"), std::string::npos);
    // Texture coordinates are on by default, but this mesh has none, so the input must be left out
    // altogether.
    EXPECT_EQ(text.find("TEXCOORD"), std::string::npos);
    EXPECT_NE(text.find("               <p>0 1 2 </p>\n"), std::string::npos);
    EXPECT_EQ(text.find("library_cameras"), std::string::npos);
    // The closing tag and its newline are 11 characters, so this also proves that nothing follows
    // them.
    EXPECT_EQ(text.substr(text.size() - 11), "</COLLADA>\n");
}

TEST(DaeMeshes, PagesWithoutFacesKeepTheirElements) {
    // The two faces use pages 0 and 2, which leaves page 1 empty. It must still get an effect, a
    // material and a triangles element, since dropping it would break the match between page
    // number and material number.
    auto model = mesh_format_test::texturedGrid(1, {0, 2});
    MeshWriterDAE writer;
    writer.textureFormat = 1;
    writer.udim = true;
    writer.precision = 6;
    const std::string text = daeText(writer, *model, "/out/a&b.dae");
    EXPECT_EQ(count(text, "<effect id="), 3u);
    EXPECT_EQ(count(text, "<material id="), 3u);
    EXPECT_NE(text.find("<triangles material=\"mat-1\" count=\"0\">"), std::string::npos);
    EXPECT_NE(text.find("<p></p>"), std::string::npos);
    // The directory and the extension are dropped from the name, the ampersand is escaped, and in
    // the UDIM layout page 2 becomes 1001 + 2 = 1003.
    EXPECT_NE(text.find("<init_from>a&amp;b.1003.jpg</init_from>"), std::string::npos);
    // Only pages 0 and 2 have an image to sample. Page 1 falls back to the fixed colour and its
    // material is bound without a texture coordinate set, hence two of each here and the
    // self-closed element below.
    EXPECT_EQ(count(text, "<texture texture=\"atlas-image-sampler\""), 2u);
    EXPECT_EQ(count(text, "<bind_vertex_input"), 2u);
    EXPECT_NE(text.find("<instance_material symbol=\"mat-1\" target=\"#material-1\"/>"),
              std::string::npos);
    // Page 2's coordinates sit in tile 1003: u + 2.
    const auto& mesh = *model->mesh();
    // The first corner of the second face, which lies on page 2. The sum is formed in double and
    // printed with the writer's six decimals so that both sides round alike; the trailing space
    // keeps a longer number from matching.
    const auto& t = mesh.texVertices[mesh.texFaces[1].t[0]];
    std::ostringstream tile;
    tile.setf(std::ios::fixed);
    tile.precision(6);
    tile << double(t.u) + 2 << " " << double(t.v) << " ";
    EXPECT_NE(text.find(tile.str()), std::string::npos) << tile.str();
}

TEST(DaeMeshes, SplitGeometriesStopAtTheirLimits) {
    // 100000 faces that share no vertex: runs of 21845 faces (65535 vertices).
    Mesh apart;
    apart.vertices.resize(300000);
    for (std::uint32_t i = 0; i < 100000; ++i) {
        for (int k = 0; k < 3; ++k) {
            // The height falls as the face number rises: face 0 lies at z 99999 and face 99999 at
            // z 0. Sorting by lowest z therefore reverses the mesh's order, which makes the sort
            // visible in the output.
            apart.vertices[3 * i + k].position = {float(k), float(k == 2), float(99999 - i)};
        }
        apart.faces.push_back({{3 * i, 3 * i + 1, 3 * i + 2}, 0});
    }
    auto model = mesh_format_test::modelOf(apart);
    MeshWriterDAE writer;
    writer.splitGeometries = true;
    // All coordinates are whole numbers, so no decimals are needed and the text stays short.
    writer.precision = 0;
    const std::string text = daeText(writer, *model);
    // A geometry with 65532 vertices still takes a face and ends at 65535, which is 21845 faces.
    // Four of these hold 87380 faces and the fifth holds the remaining 12620.
    EXPECT_EQ(count(text, "<geometry id="), 5u);
    EXPECT_EQ(count(text, "<triangles material=\"mat-0\" count=\"21845\">"), 4u);
    EXPECT_EQ(count(text, "<triangles material=\"mat-0\" count=\"12620\">"), 1u);
    EXPECT_EQ(count(text, "accessor source=\"#mesh1-geometry-position-array\" count=\"65535\""),
              1u);
    // By increasing lowest z: the first geometry holds the last 21845 faces (z 0 to 21844),
    // their vertices in mesh order, so it starts with the highest of them.
    const std::size_t first = text.find("mesh1-geometry-position-array\" count=\"196605\">");
    ASSERT_NE(first, std::string::npos);
    // The array has 3 * 65535 = 196605 numbers. Faces 78155 to 99999 are in this geometry, and the
    // first vertex of face 78155 is at (0, 0, 99999 - 78155 = 21844).
    EXPECT_EQ(text.substr(text.find('>', first) + 1, 10), "0 0 21844 ");
    // Without splitting: one geometry.
    writer.splitGeometries = false;
    EXPECT_EQ(count(daeText(writer, *model), "<geometry id="), 1u);
}

TEST(DaeMeshes, CamerasAndEscapedLabelsFormWellFormedXml) {
    auto model = mesh_format_test::oneTriangle();
    MeshWriterDAE writer;
    writer.precision = 2;
    // Row by row: focal lengths of 3000 pixels and the centre at (2000, 1500), the middle of the
    // 4000 x 3000 image. The pose is also given row by row, with the position in its fourth
    // column.
    std::array<double, 9> K{3000, 0, 2000, 0, 3000, 1500, 0, 0, 1};
    std::array<double, 16> pose{1, 0, 0, 10, 0, -1, 0, 20, 0, 0, -1, 30, 0, 0, 0, 1};
    // The label holds the five characters XML escapes and a control character that XML 1.0 does
    // not allow even when escaped. The apostrophe after \x01 is not a hex digit, so it ends the
    // escape there.
    writer.addCamera(K, pose, 4000, 3000, "a<b>&\"c\"\x01'd'", {0, 0});
    const std::string text = daeText(writer, *model);
    // The angles are 2 * atan(2000 / 3000) = 67.38 and 2 * atan(1500 / 3000) = 53.13 degrees. The
    // ratio below is the quotient of these two angles, 1.27, not that of the image sides, 1.33.
    EXPECT_NE(text.find("<xfov>67.38</xfov>"), std::string::npos);
    EXPECT_NE(text.find("<yfov>53.13</yfov>"), std::string::npos);
    EXPECT_NE(text.find("<aspect_ratio>1.27</aspect_ratio>"), std::string::npos);
    // The control character is gone from the name, while the other five are escaped.
    EXPECT_NE(text.find("<node id=\"camera1\" name=\"a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;\">"),
              std::string::npos);
    EXPECT_NE(text.find("<translate>10.00 20.00 30.00</translate>"), std::string::npos);
    EXPECT_NE(text.find("<rotate>0.00 0.00 1.00 0.00</rotate>"), std::string::npos);
    // The string checks above have already run, so a machine without xmllint skips only the part
    // that needs a real parser.
    if (std::system("command -v xmllint > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is missing: the XML check";
    }
    ScratchDirectory dir;
    dir.write("m.dae", text);
    // xmllint exits with a nonzero status when the document is not well formed; its messages go to
    // a file so that a failure can show them.
    EXPECT_EQ(std::system(("xmllint --noout " + (dir / "m.dae") + " 2> " + (dir / "err")).c_str()),
              0)
        << slurp(dir / "err");
    // The document declares a default namespace, so a plain `//node` would select nothing;
    // local-name() compares the bare element name instead.
    EXPECT_EQ(std::system(("xmllint --xpath 'string(//*[local-name()=\"node\"][@id=\"camera1\"]/"
                           "@name)' " +
                           (dir / "m.dae") + " > " + (dir / "name"))
                              .c_str()),
              0);
    std::string name = slurp(dir / "name");
    // The tool may end its output with a newline that is not part of the name; at most one is
    // removed.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    // After the parser has undone the escapes, the label is back as given, less the control
    // character.
    EXPECT_EQ(name, "a<b>&\"c\"'d'");
}

TEST(DaeMeshes, AssimpReadsWhatWeWrite) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) is missing: the independent COLLADA reader";
    }
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    ScratchDirectory dir;
    MeshWriterDAE writer;
    writer.textureFormat = 3;
    writer.exportNormals = true;
    writer.exportColors = true;
    writer.precision = 6;
    ASSERT_TRUE(writer.write(model.get(), dir / "m.dae", ProgressCallback())) << writer.error();
    // The image bytes stored in the model must reach the file unchanged. Page 1 is written as
    // m1.png, whereas page 0 has no number in its name.
    EXPECT_EQ(slurp(dir / "m1.png"), model->textureById(1)->imageData);
    const auto read = assimp_oracle::read(dir / "m.dae");
    const auto ours = cornersOf(*model->mesh());
    // Assimp's corners come as one flat list, three per face. These sizes are asserted because the
    // loops below index both lists without further checks.
    ASSERT_EQ(read.positions.size(), 3 * ours.size());
    ASSERT_EQ(read.uv.size(), 3 * ours.size());
    std::size_t k = 0;
    // Faces are written page by page, in mesh order within a page, so `k` runs on through the flat
    // list while our faces are scanned once per page.
    for (std::int32_t page = 0; page < 2; ++page) {
        for (const FaceCorners& f : ours) {
            if (f.page != page) {
                continue;
            }
            for (int j = 0; j < 3; ++j, ++k) {
                for (int c = 0; c < 3; ++c) {
                    // Six decimals move a value by at most 0.0000005, which is inside the
                    // tolerance.
                    EXPECT_NEAR(read.positions[k][c], f.p[j][c], 1e-6);
                }
                EXPECT_NEAR(read.uv[k][0], f.uv[j][0], 1e-6);
                EXPECT_NEAR(read.uv[k][1], f.uv[j][1], 1e-6);
            }
        }
    }
    EXPECT_TRUE(read.hasNormals);
    EXPECT_TRUE(read.hasColors);
    // A set ignores order and repeats, so only which files are referenced counts.
    EXPECT_EQ(std::set<std::string>(read.textureFiles.begin(), read.textureFiles.end()),
              (std::set<std::string>{"m.png", "m1.png"}));
}

TEST(DaeMeshes, TheWholeDocumentKeepsItsBytes) {
    // Every part at once: images, pages, normals, colours, udim tiles, split geometries, a
    // camera. The two dates are the only bytes that change from run to run.
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    MeshWriterDAE writer;
    writer.textureFormat = 1;
    writer.udim = true;
    writer.exportNormals = true;
    writer.exportColors = true;
    writer.splitGeometries = true;
    writer.precision = 5;
    std::array<double, 9> K{3000, 0, 2000, 0, 3000, 1500, 0, 0, 1};
    // The rotation is a turn about Z, built from 0.8 and 0.6 so that its rows have unit length.
    std::array<double, 16> pose{0.8, 0.6, 0, 10, -0.6, 0.8, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    writer.addCamera(K, pose, 4000, 3000, "cam", {0, 0});
    // The pattern stops at the `<` of the closing tag and puts it back, so only the date between
    // the tags is removed and the rest stays in the comparison.
    const std::string text = std::regex_replace(daeText(writer, *model),
                                                std::regex("<(created|modified)>[^<]*<"), "<$1><");
    // The length is compared first because it tells more than a differing hash. An intended change
    // of the output needs both numbers renewed, and so does a change of the fixture or the default
    // name, which goes into the image references.
    EXPECT_EQ(text.size(), 10162u);
    EXPECT_EQ(mesh_format_test::fnv1a(text), 2607697508438254358u);
}

}  // namespace dae_meshes_test
}  // namespace orb
