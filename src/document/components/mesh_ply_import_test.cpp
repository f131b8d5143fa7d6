// The PLY mesh codec beyond the stored form: ascii and big-endian files, polygons, per-vertex
// texture coordinates, index checks and the export options.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_ply.h"
#include "document/components/testing/mesh_fixtures.h"

namespace orb {
namespace mesh_ply_import_test {

// Runs readMeshPly in import mode, since the default options accept only the stored form. The byte
// limit is the exact length of the text, header included. No toMesh is set, so positions arrive as
// the file states them.
bool importPly(const std::string& bytes, Mesh& mesh, std::string* error = nullptr) {
    std::istringstream in(bytes);
    PlyReadOptions options;
    options.storedFormOnly = false;
    return readMeshPly(in, bytes.size(), mesh, ProgressCallback(), options, error);
}

// Stops short of end_header so that a test can append more properties; these then belong to the
// face element, which is declared last. Data that follows must hold four vertices and one face.
const char* kQuadHeader =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n";

TEST(MeshPlyImport, PolygonsBecomeFansAndTheirCornersFollow) {
    const std::string vertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    struct Case {
        const char* name;
        std::string extra;  // face properties after the indices
        std::string face;
        std::size_t faces;
    };
    // A face of n corners needs 2n texcoord values. The quad therefore takes 8, and with 6 it is
    // dropped whole, triangles and all.
    const Case cases[] = {
        {"a quad", "", "4 0 1 2 3\n", 2},
        {"a triangle", "", "3 0 1 2\n", 1},
        {"two corners", "", "2 0 1\n", 0},
        {"a quad with 8 texcoords", "property list uchar float texcoord\n",
         "4 0 1 2 3 8 0 0 .1 0 .1 .1 0 .1\n", 2},
        {"a quad with 6 texcoords", "property list uchar float texcoord\n",
         "4 0 1 2 3 6 0 0 .1 0 .1 .1\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        std::string error;
        // A dropped face is not an error: the two cases that expect no faces must still import
        // successfully.
        ASSERT_TRUE(
            importPly(kQuadHeader + c.extra + "end_header\n" + vertices + c.face, mesh, &error))
            << error;
        ASSERT_EQ(mesh.faces.size(), c.faces);
        if (c.faces == 2) {
            EXPECT_EQ(mesh.faces[0].v, (std::array<std::uint32_t, 3>{0, 1, 2}));
            EXPECT_EQ(mesh.faces[1].v, (std::array<std::uint32_t, 3>{0, 2, 3}));
        }
        if (c.faces == 2 && !c.extra.empty()) {
            ASSERT_EQ(mesh.texFaces.size(), 2u);
            // Looks up a corner through its texture face, without bounds checks, so the size
            // assertion has to come first. The second triangle uses quad corners 0, 2 and 3, hence
            // value pairs 0, 2 and 3 of the list.
            const auto uv = [&](int f, int k) { return mesh.texVertices[mesh.texFaces[f].t[k]]; };
            EXPECT_EQ(uv(1, 0), (Mesh::TexVertex{0, 0}));
            EXPECT_EQ(uv(1, 1), (Mesh::TexVertex{0.1f, 0.1f}));
            EXPECT_EQ(uv(1, 2), (Mesh::TexVertex{0, 0.1f}));
            EXPECT_EQ(mesh.texVertices.size(), 4u);  // the shared corners welded
        }
    }
}

TEST(MeshPlyImport, PerVertexTextureCoordinatesKeepSeams) {
    // Two triangles share the edge (1,0)-(0,1) in space but carry it twice, with different
    // texture coordinates on one copy of (1, 0).
    const std::string file =
        "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n"
        "property float z\nproperty float s\nproperty float t\nproperty int texnumber\n"
        "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0 0 0 2\n1 0 0 .5 0 2\n0 1 0 0 .5 2\n"
        "1 0 0 .75 0 1\n1 1 0 1 .5 1\n0 1 0 0 .5 1\n"
        "3 0 1 2\n3 3 4 5\n";
    Mesh mesh;
    ASSERT_TRUE(importPly(file, mesh));
    // Six records less the two repeated positions leave four vertices.
    EXPECT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.texFaces.size(), 2u);
    // Compares indices, not coordinates: record 1 (first face, second corner) and record 3 (second
    // face, first corner) must have been welded into one.
    EXPECT_EQ(mesh.faces[0].v[1], mesh.faces[1].v[0]);  // the shared position is one vertex
    EXPECT_EQ(mesh.texVertices[mesh.texFaces[0].t[1]], (Mesh::TexVertex{0.5f, 0}));
    EXPECT_EQ(mesh.texVertices[mesh.texFaces[1].t[0]], (Mesh::TexVertex{0.75f, 0}));
    // The page is given per vertex in the file but kept per face in the mesh, so each face takes
    // the page its own three records agree on.
    EXPECT_EQ(mesh.texFaces[0].page, 2);
    EXPECT_EQ(mesh.texFaces[1].page, 1);
}

TEST(MeshPlyImport, FaceIndicesMustNameVertices) {
    const std::string vertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    // With four vertices, 3 is the last valid index and 4 the first one past the end. The list
    // items are signed, so -1 can be written in the file and has to be refused too.
    for (const char* face : {"3 0 1 3\n", "3 0 1 4\n", "3 0 1 -1\n"}) {
        SCOPED_TRACE(face);
        Mesh mesh;
        std::string error;
        const bool ok =
            importPly(kQuadHeader + std::string("end_header\n") + vertices + face, mesh, &error);
        EXPECT_EQ(ok, std::string(face) == "3 0 1 3\n");
        if (!ok) {
            // Matching part of the message shows that the index check refused the file, not a
            // parse failure; rewording that message means changing this test.
            EXPECT_NE(error.find("names vertex"), std::string::npos) << error;
            EXPECT_TRUE(mesh.faces.empty());
        }
    }
}

TEST(MeshPlyImport, TexturePagesMustBeBetween0And65535) {
    // Both ends of the range and their outside neighbours. The largest value still fits a 32-bit
    // int, so it is refused for its range and not for being unreadable.
    for (const char* page : {"0", "65535", "65536", "-1", "2000000000"}) {
        SCOPED_TRACE(page);
        const std::string file = std::string(
                                     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                     "property float y\nproperty float z\nelement face 1\n"
                                     "property list uchar int vertex_indices\n"
                                     "property list uchar float texcoord\nproperty int texnumber\n"
                                     "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1 ") +
                                 page + "\n";
        Mesh mesh;
        std::string error;
        // Wrapped in std::string because == on two char pointers would compare addresses, not
        // text.
        const bool inside = std::string(page) == "0" || std::string(page) == "65535";
        EXPECT_EQ(importPly(file, mesh, &error), inside) << error;
        if (!inside) {
            EXPECT_NE(error.find("outside 0..65535"), std::string::npos) << error;
        }
    }
}

TEST(MeshPlyImport, BigEndianAndEmptyFilesRead) {
    std::string file =
        "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty short x\n"
        "property short y\nproperty short z\nelement face 1\n"
        "property list uchar ushort vertex_index\nend_header\n";
    // The length follows from the header: three vertices of three 2-byte shorts make 18 bytes, and
    // the face adds a 1-byte count and three 2-byte indices, 25 in all.
    const unsigned char body[] = {0, 1, 0, 2, 0, 3, 1, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 2};
    // The explicit length is needed because the body contains zero bytes, at which a C-string
    // append would stop.
    file.append(reinterpret_cast<const char*>(body), sizeof(body));
    Mesh mesh;
    ASSERT_TRUE(importPly(file, mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].position, vector3<float>(1, 2, 3));
    // 256 is 0x0100, which would read as 1 with its bytes swapped, so this value depends on the
    // byte order being honoured.
    EXPECT_EQ(mesh.vertices[1].position, vector3<float>(256, 0, 0));
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].v, (std::array<std::uint32_t, 3>{0, 1, 2}));

    Mesh empty;
    EXPECT_TRUE(importPly("ply\nformat ascii 1.0\nend_header\n", empty));
    EXPECT_TRUE(empty.vertices.empty());
}

TEST(MeshPlyImport, TheStoredFormStillRefusesWhatImportReads) {
    const std::string file =
        std::string(kQuadHeader) + "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n" + "4 0 1 2 3\n";
    // Calls readMeshPly directly because importPly turns the stored form off. The input departs
    // from that form twice, by its ascii body and by its four-corner face.
    std::istringstream in(file);
    Mesh mesh;
    std::string error;
    EXPECT_FALSE(readMeshPly(in, file.size(), mesh, ProgressCallback(), PlyReadOptions(), &error));
    EXPECT_FALSE(error.empty());
}

TEST(MeshPlyImport, AsciiExportReadsBackWithTransformNormalsAndTiles) {
    auto mesh = mesh_test::gridMesh(2);
    // Odd faces go on page 11 and even ones on page 0, so the export has both shifted and
    // unshifted texture coordinates.
    mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 2 ? 11 : 0); });
    PlyWriteOptions options;
    options.binary = false;
    options.precision = 3;
    options.normals = true;
    options.vertexColors = true;
    options.indexType = "int";
    options.textureFiles = {"m.jpg", ""};
    options.toOutput = [](const vector3<double>& p) {
        return vector3<double>(p.x + 1000, p.y, p.z);
    };
    // Integer arithmetic splits the page into a column and a row: 11 gives 11 % 10 = 1 and 11 / 10
    // = 1, a shift of (1, 1). Page 0 stays in place.
    options.pageShift = [](std::int32_t page) {
        return page > 0 ? vector2<double>(page % 10, page / 10) : vector2<double>();
    };
    std::ostringstream out;
    ASSERT_TRUE(writeMeshPly(out, *mesh, options, ProgressCallback()));
    const std::string text = out.str();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("ply\nformat ascii 1.0\ncomment TextureFile m.jpg\ncomment TextureFile\n"
                         "element vertex 9\nproperty double x\n",
                         0),
              0u);
    EXPECT_NE(text.find("property double nz\n"), std::string::npos);
    EXPECT_NE(text.find("property list uchar int vertex_indices\n"), std::string::npos);
    // One whole vertex line, in the order position, normal, colour. Three decimals come from the
    // precision, and x = 1000 is a mesh x of 0 after toOutput.
    EXPECT_NE(text.find("\n1000.000 0.000 0.000 0.000 0.000 1.000 0 0 7\n"), std::string::npos);

    Mesh back;
    PlyReadOptions read;
    read.storedFormOnly = false;
    // Must be the exact inverse of toOutput above, or the vertex comparison below fails.
    read.toMesh = [](const vector3<double>& p) { return vector3<double>(p.x - 1000, p.y, p.z); };
    std::istringstream in(text);
    std::string error;
    ASSERT_TRUE(readMeshPly(in, text.size(), back, ProgressCallback(), read, &error)) << error;
    ASSERT_EQ(back.faces.size(), mesh->faces.size());
    ASSERT_EQ(back.vertices.size(), mesh->vertices.size());
    EXPECT_TRUE(back.hasVertexColors);
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        EXPECT_EQ(back.texFaces[f].page, mesh->texFaces[f].page);
        for (int k = 0; k < 3; ++k) {
            // Vertices are compared through the face corners, so their order in the array may
            // differ, while the order of faces and corners must survive the round trip.
            EXPECT_EQ(back.vertices[back.faces[f].v[k]], mesh->vertices[mesh->faces[f].v[k]]);
            const Mesh::TexVertex a = back.texVertices[back.texFaces[f].t[k]];
            const Mesh::TexVertex b = mesh->texVertices[mesh->texFaces[f].t[k]];
            const float du = f % 2 ? 1.0f : 0.0f;  // page 11 sits in tile 1012: u + 1, v + 1
            // Approximate comparison, because the coordinates have been through a shift and
            // decimal text. The reader has no option that undoes pageShift, so the shift is still
            // in the values read back.
            EXPECT_FLOAT_EQ(a.u, b.u + du);
            EXPECT_FLOAT_EQ(a.v, b.v + du);
        }
    }
}

}  // namespace mesh_ply_import_test
}  // namespace orb
