// DXF export in both styles: the exact records, polyface blocks at their limits, and Assimp
// reading what we write.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/dxf_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dxf_meshes_test {

using mesh_format_test::cornersOf;

// The style is fixed when a writer is constructed, so each call makes a new one.
std::string dxfText(MeshModel& model, bool polyface, int precision = 3) {
    MeshWriterDXF writer(polyface);
    writer.precision = precision;
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, ProgressCallback())) << writer.error();
    return out.str();
}

// Steps one character past each hit, so `what` must not be contained in a longer word that should
// not count.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(DxfMeshes, OneTriangleInEachStyle) {
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{0, 0, 0}, {1.5f, 0, 0}, {0, 2, 0.25f}}, {{0, 1, 2}}));
    // The corners appear as vertices 2, 1, 0 and then 0 again, under the codes ending in 0, 1, 2
    // and 3.
    EXPECT_EQ(dxfText(*model, false),
              "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\n0\n"
              "10\n0.000\n20\n2.000\n30\n0.250\n"
              "11\n1.500\n21\n0.000\n31\n0.000\n"
              "12\n0.000\n22\n0.000\n32\n0.000\n"
              "13\n0.000\n23\n0.000\n33\n0.000\n"
              "0\nENDSEC\n0\nEOF\n");
    // One decimal turns 0.25 into 0.2, because an exact tie rounds to the even digit. Vertex
    // records keep the mesh's order, and only the face record, 3 2 1, is reversed.
    EXPECT_EQ(dxfText(*model, true, 1),
              "  0\nSECTION\n  2\nENTITIES\n"
              "  0\nPOLYLINE\n  8\nModel\n 62\n   151\n 66\n   1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
              " 70\n   64\n 71\n   3\n 72\n   1\n"
              "  0\nVERTEX\n  8\nModel\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   192\n"
              "  0\nVERTEX\n  8\nModel\n 10\n1.5\n 20\n0.0\n 30\n0.0\n 70\n   192\n"
              "  0\nVERTEX\n  8\nModel\n 10\n0.0\n 20\n2.0\n 30\n0.2\n 70\n   192\n"
              "  0\nVERTEX\n  8\nModel\n 62\n   151\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   128\n"
              " 71\n   3\n 72\n   2\n 73\n   1\n"
              "  0\nSEQEND\n  0\nENDSEC\n  0\nEOF\n");
}

// A vertex that no face uses is not written, so in the polyface style no empty POLYLINE appears
// either.
TEST(DxfMeshes, AMeshWithoutFacesHasOnlyTheSection) {
    auto model = mesh_format_test::modelOf(*mesh_test::makeMesh({{0, 0, 0}}, {}));
    EXPECT_EQ(dxfText(*model, false), "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    EXPECT_EQ(dxfText(*model, true), "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n");
}

TEST(DxfMeshes, PolyfaceBlocksStopAtTheirLimits) {
    // 40000 faces on 20002 vertices (a strip of 20000 triangles, walked twice): two blocks,
    // the first full of faces.
    Mesh strip;
    for (int i = 0; i < 20002; ++i) {
        Mesh::Vertex v;
        v.position = {float(i / 2), float(i % 2), 0};
        strip.vertices.push_back(v);
    }
    // The second walk reuses the same vertices, so the face limit is reached long before the
    // vertex limit.
    for (std::uint32_t i = 0; i < 40000; ++i) {
        const std::uint32_t j = i % 20000;
        strip.faces.push_back({{j, j + 1, j + 2}, 0});
    }
    auto model = mesh_format_test::modelOf(strip);
    const std::string text = dxfText(*model, true);
    EXPECT_EQ(count(text, "POLYLINE"), 2u);
    // All heights are equal, so the faces stay in mesh order. The first 32767 cover the entire
    // first walk and thus all 20002 vertices.
    EXPECT_NE(text.find(" 71\n   20002\n 72\n   32767\n"), std::string::npos);
    // The remaining 40000 - 32767 = 7233 faces start at vertex 12767 and end at 20001, which makes
    // 7235 vertices, numbered anew from 1.
    EXPECT_NE(text.find(" 71\n   7235\n 72\n   7233\n"), std::string::npos);

    // Faces of three vertices each, none shared: a block ends once it uses 32765 or more.
    Mesh apart;
    apart.vertices.resize(3 * 12000);
    for (std::uint32_t i = 0; i < 12000; ++i) {
        Mesh::Face f;
        f.v = {3 * i, 3 * i + 1, 3 * i + 2};
        apart.faces.push_back(f);
    }
    auto separate = mesh_format_test::modelOf(apart);
    const std::string blocks = dxfText(*separate, true);
    // 10922 faces use 32766 vertices (>= 32765): the first block stops there.
    EXPECT_NE(blocks.find(" 71\n   32766\n 72\n   10922\n"), std::string::npos);
    // The rest is 12000 - 10922 = 1078 faces with 3 * 1078 = 3234 vertices.
    EXPECT_NE(blocks.find(" 71\n   3234\n 72\n   1078\n"), std::string::npos);
}

TEST(DxfMeshes, PolyfacesGoByLowestHeightAndShareVertexRecords) {
    // The first face lies wholly at height 5, while the second reaches down to 1 through vertex 3.
    // The order by lowest z therefore swaps them.
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 1}}, {{0, 1, 2}, {1, 3, 2}}));
    const std::string text = dxfText(*model, true, 0);
    EXPECT_EQ(count(text, "   192\n"), 4u);  // four vertex records for two faces
    // The lower face (1, 3, 2) first: corners 2, 3, 1 reversed, numbered 3, 4, 2.
    const std::size_t first = text.find(" 71\n   3\n 72\n   4\n 73\n   2\n");
    // The higher face, vertices 2, 1, 0 after reversal, is numbered 3, 2, 1 in the same block.
    const std::size_t second = text.find(" 71\n   3\n 72\n   2\n 73\n   1\n");
    // Both must be found before their positions are compared, since npos is the largest value and
    // would make the comparison meaningless.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST(DxfMeshes, AssimpReadsBothStyles) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) is missing: the independent DXF reader";
    }
    auto model = mesh_format_test::quadGrid(3);
    ScratchDirectory dir;
    // Both styles use the same file name, so the second pass also replaces an existing file.
    for (const bool polyface : {false, true}) {
        SCOPED_TRACE(polyface ? "polyface" : "3DFACE");
        MeshWriterDXF writer(polyface);
        ASSERT_TRUE(writer.write(model.get(), dir / "m.dxf", ProgressCallback()));
        const auto read = assimp_oracle::read(dir / "m.dxf");
        const auto ours = cornersOf(*model->mesh());
        ASSERT_EQ(read.positions.size(), 3 * ours.size());
        // Every one of our faces, corners reversed, is among Assimp's (block order may differ).
        std::multiset<std::array<double, 9>> theirs;
        for (std::size_t f = 0; f < ours.size(); ++f) {
            // A face becomes its nine coordinates in corner order, so a face with the right points
            // but another winding or starting corner would not match.
            std::array<double, 9> t{};
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c) {
                    t[3 * k + c] = read.positions[3 * f + k][c];
                }
            }
            theirs.insert(t);
        }
        for (const auto& f : ours) {
            std::array<double, 9> t{};
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c) {
                    // Our corners are taken from last to first, as the writer emits them.
                    t[3 * k + c] = f.p[2 - k][c];
                }
            }
            // Compared exactly, without tolerance, so the grid's coordinates must survive being
            // written with three decimals. Exactly one match also rules out a face written twice,
            // and the equal sizes above leave no room for extra ones.
            EXPECT_EQ(theirs.count(t), 1u);
        }
    }
}

TEST(DxfMeshes, BadFacesAndFilesAreRefused) {
    auto model = mesh_format_test::modelOf(*mesh_test::makeMesh({{0, 0, 0}}, {}));
    // The mesh has a single vertex, so index 7 names none. The face is added to the model's own
    // mesh, which is the one the writer reads.
    model->mesh()->faces.push_back({{0, 0, 7}, 0});
    MeshWriterDXF writer(true);
    std::ostringstream out;
    EXPECT_FALSE(writer.writeStream(model.get(), out, ProgressCallback()));
    // The refusal comes before even the section header is written.
    EXPECT_TRUE(out.str().empty());
    ScratchDirectory dir;
    EXPECT_FALSE(writer.write(model.get(), dir / "m.dxf", ProgressCallback()));
    // Neither a partial m.dxf nor a temporary file may remain after a refused write.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace dxf_meshes_test
}  // namespace orb
