// OBJ import and export with the material library: round trips checked by content, polygons
// rebuilt from fans, the exact lines written, independent readers on what we write, and hostile
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/testing/open3d_oracle.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/output_file.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/processor_time.h"
#include "foundation/testing/rival_writers.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace obj_meshes_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// Reads OBJ text from memory through readStream(), which leaves out the check for binary data that
// read() makes on a file. The error and the material names are copied on success as well as on
// failure.
bool readObj(const std::string& text, MeshModel& model, std::string* error = nullptr,
             std::vector<std::string>* materials = nullptr) {
    std::istringstream in(text);
    MeshReaderOBJ reader;
    const bool ok = reader.readStream(&model, in, text.size(), ProgressCallback());
    if (error) {
        *error = reader.error();
    }
    if (materials) {
        *materials = reader.materialNames;
    }
    return ok;
}

// The name matters even though nothing goes to disk, since the "mtllib" line and the material
// names derive from it. EXPECT_TRUE is used because an ASSERT cannot stand in a function that
// returns a value.
std::string objText(MeshWriterOBJ& writer, MeshModel& model, const std::string& name = "m.obj") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, name, ProgressCallback())) << writer.error();
    return out.str();
}

// A strip of n squares as pentagon-free quads: each quad the fan (a, b, c), (a, c, d).
std::shared_ptr<MeshModel> quadStrip(int n) {
    return mesh_format_test::quadGrid(n);
}

// Each model is written to disk, read back and compared corner by corner. Comparing vertex numbers
// alone would miss corners that point at wrong positions or texture coordinates.
TEST(ObjMeshes, RoundTripsKeepCornersPagesAndTheFaceSize) {
    struct Case {
        const char* name;
        std::shared_ptr<MeshModel> model;
        bool udim;
        const char* faceSize;  // recorded before writing; null for none
    };
    const Case cases[] = {
        {"one triangle", mesh_format_test::oneTriangle(), false, nullptr},
        {"quads as triangles", quadStrip(3), false, nullptr},
        {"quads as quads", quadStrip(3), false, "4"},
        {"three pages", mesh_format_test::texturedGrid(3, {0, 1, 2}), false, nullptr},
        {"UDIM pages", mesh_format_test::texturedGrid(3, {0, 1, 2}), true, nullptr},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faceSize) {
            c.model->meta()->setValue("model/mesh_face_size", c.faceSize);
        }
        MeshWriterOBJ writer;
        // Positions are compared for equality below, so they are written with nine decimals.
        writer.precision = 9;
        writer.udim = c.udim;
        writer.textureFormat = 3;
        ASSERT_TRUE(writer.write(c.model.get(), dir / "m.obj", ProgressCallback()))
            << writer.error();
        // Holds for the cases without a recorded size too: the flag tells that a size had to be
        // given up, not that one was used.
        EXPECT_TRUE(writer.faceSizeKept);
        const std::string text = slurp(dir / "m.obj");
        if (c.faceSize) {
            // The first quad is stored as the fan (0,1,5), (0,5,4), and the writer joins it to the
            // corners 1 2 6 5.
            EXPECT_NE(text.find("\nf 1 2 6 5\n"), std::string::npos) << text.substr(0, 400);
        }
        MeshModel back;
        MeshReaderOBJ reader;
        ASSERT_TRUE(reader.read(&back, dir / "m.obj", ProgressCallback())) << reader.error();
        // Triangles leave no entry, and a missing entry reads as the empty string.
        EXPECT_EQ(back.meta()->value("model/mesh_face_size"), c.faceSize ? c.faceSize : "");
        const auto a = cornersOf(*back.mesh());
        auto b = cornersOf(*c.model->mesh());
        if (!back.mesh()->texFaces.empty() && c.model->mesh()->texFaces.empty()) {
            for (FaceCorners& f : b) {
                f.uv = a[0].uv;  // untextured: no "vt" lines, so nothing to compare
            }
        }
        ASSERT_EQ(a.size(), b.size());
        // Faces come back grouped by page, in page order; within a page in their order.
        std::size_t k = 0;
        // `k` runs through the faces read back, while the two loops visit the faces of the source
        // in the order the writer puts them out. The pages in the cases go from 0 to 2.
        for (std::int32_t page = 0; page < 3; ++page) {
            for (std::size_t f = 0; f < b.size(); ++f) {
                if (b[f].page != page) {
                    continue;
                }
                // Stops the test before a[k] would be read past the end.
                ASSERT_LT(k, a.size());
                EXPECT_EQ(a[k].p, b[f].p) << f;
                EXPECT_EQ(a[k].page, b[f].page);
                for (int j = 0; j < 3; ++j) {
                    for (int i = 0; i < 2; ++i) {
                        const double tile = c.udim ? (i == 0 ? MeshWriter::udimOffset(page).x
                                                             : MeshWriter::udimOffset(page).y)
                                                   : 0;
                        // The reader wraps what the writer shifted, so the expected value follows
                        // the same two steps. On page 1 a u of 1 is written as 2 and wraps to 0,
                        // not back to 1; on page 0 it stays 1, as only values above 1 are wrapped.
                        const double written = b[f].uv[j][i] + tile;
                        const double wrapped =
                            written > 1 ? written - std::trunc(written) : written;
                        EXPECT_NEAR(a[k].uv[j][i], wrapped, 1e-6);
                    }
                }
                ++k;
            }
        }
        for (const std::uint64_t id : c.model->textureIds()) {
            // The texture files hold the image bytes of the model unchanged.
            EXPECT_EQ(slurp(writer.textureFileName(dir / "m.obj", unsigned(id))),
                      c.model->textureById(id)->imageData);
        }
    }
}

// The whole text is compared, so this also shows that no "v", "vt" or "f" line slips in. Reading
// it back succeeds: "mtllib" is skipped, and "usemtl" without a face takes no page.
TEST(ObjMeshes, AModelWithoutFacesWritesOnlyItsMaterialAndReadsBackEmpty) {
    MeshModel empty;
    MeshWriterOBJ writer;
    const std::string text = objText(writer, empty);
    EXPECT_EQ(text, "mtllib m.mtl\nusemtl Solid\n");
    MeshModel back;
    std::string error;
    ASSERT_TRUE(readObj(text, back, &error)) << error;
    EXPECT_TRUE(back.mesh()->vertices.empty());
    EXPECT_TRUE(back.mesh()->faces.empty());
}

// One triangle is written under different settings, and each case looks for one piece of the
// output.
TEST(ObjMeshes, TheLinesWritten) {
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{1, 2.5f, -0.125f}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}));
    Mesh& mesh = *model->mesh();
    mesh.texVertices = {{0.5f, 0.5f}, {0, 0}, {1, 0}};
    // Page 12 lies in column 2 of row 1 of the UDIM tiles, so both coordinates get a shift, and a
    // different one each.
    mesh.texFaces = {{{0, 1, 2}, 12}};
    struct Case {
        bool normals;
        bool texture;
        bool udim;
        int precision;
        const char* expected;
    };
    // A leading "\n" in an expected piece ties it to the start of a line. The numbers -0.125, 2.5
    // and 0.5 have exact decimals, so no rounding enters. The UDIM case turns 0.5 0.5 into 2.5
    // 1.5.
    const Case cases[] = {
        {false, false, false, 3, "v 1.000 2.500 -0.125\n"},
        {false, false, false, 3, "\nf 1 2 3\n"},
        {false, true, false, 3, "\nf 1/1 2/2 3/3\n"},
        {true, false, false, 3, "\nf 1//1 2//2 3//3\n"},
        {true, true, false, 3, "\nf 1/1/1 2/2/2 3/3/3\n"},
        {false, true, true, 6, "\nvt 2.500000 1.500000\n"},
        {false, false, false, 3, "mtllib m.mtl\nusemtl Solid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new writer for each case, so no setting carries over to the next.
        MeshWriterOBJ writer;
        writer.exportNormals = c.normals;
        writer.exportTexture = c.texture;
        writer.udim = c.udim;
        writer.precision = c.precision;
        // The name has a directory, yet the expected line is "mtllib m.mtl": the library is named
        // relative to the OBJ file.
        const std::string text = objText(writer, *model, "/out/m.obj");
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
    // Texture coordinates need one texture face per face.
    mesh.texFaces.clear();
    // The texture vertices are still there, but with 0 texture faces for 1 face the writer treats
    // the mesh as untextured.
    MeshWriterOBJ writer;
    const std::string text = objText(writer, *model);
    EXPECT_EQ(text.find("vt "), std::string::npos);
    EXPECT_NE(text.find("usemtl Solid\n"), std::string::npos);
}

// Without a texture format the library is the "Solid" block and nothing else, compared in full.
TEST(ObjMeshes, TheMaterialLibrary) {
    MeshWriterOBJ writer;
    auto plain = mesh_format_test::quadGrid(1);
    std::ostringstream out;
    ASSERT_TRUE(writer.writeMaterials(plain.get(), "m.obj", out));
    EXPECT_EQ(out.str(),
              "newmtl Solid\nKa  1.0 1.0 1.0\nKd  1.0 1.0 1.0\nKs  0.0 0.0 0.0\nd  1.0\nNs  0.0\n"
              "illum 0\n\n");
    // The pages 0 and 2 leave a gap, so the test tells the page's own number from its place in the
    // list: the second texture is "my model2.jpg".
    auto textured = mesh_format_test::texturedGrid(1, {0, 2});
    writer.textureFormat = 1;
    std::ostringstream lib;
    ASSERT_TRUE(writer.writeMaterials(textured.get(), "/out/my model.obj", lib));
    // The blank in the name becomes "_" in "newmtl" but stays in "map_Kd", which has to match the
    // file on disk. The closing blank line shows that "map_Kd" was put inside the block.
    EXPECT_NE(lib.str().find("\nnewmtl my_model2\nKa  1.0 1.0 1.0\nKd  1.0 1.0 1.0\n"
                             "Ks  0.0 0.0 0.0\nd  1.0\nNs  0.0\nillum 0\nmap_Kd my model2.jpg\n\n"),
              std::string::npos)
        << lib.str();
    EXPECT_EQ(MeshWriterOBJ::materialLibraryPath("/out/m.obj"), "/out/m.mtl");
    EXPECT_EQ(MeshWriterOBJ::materialLibraryPath("model"), "model.mtl");
    // With format 0 there is no texture file to name the material after.
    writer.textureFormat = 0;
    EXPECT_EQ(writer.materialName("m.obj", 0), "Solid");
}

// The size is judged by the first "f" line written, and faceSizeKept by whether a usable recorded
// size had to be dropped.
TEST(ObjMeshes, ARecordedFaceSizeIsKeptOnlyWhenTheFacesAreItsFans) {
    struct Case {
        const char* recorded;
        bool fans;  // the faces are quads' fans
        std::size_t corners;
        bool kept;
    };
    // "2", "0", "-7" and "four" count as 3 and are no loss, so the flag stays true. "4" on faces
    // that are not quads, and "5" on quads, are readable sizes the faces do not bear out, so the
    // flag is cleared.
    const Case cases[] = {
        {"4", true, 4, true},    {"4", false, 3, false}, {"3", true, 3, true},
        {"2", true, 3, true},    {"0", true, 3, true},   {"-7", true, 3, true},
        {"four", true, 3, true}, {"5", true, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        // In the other mesh the second triangle (1,2,3) does not begin with vertex 0 as the first
        // does, so the pair is no fan.
        auto model =
            c.fans ? mesh_format_test::quadGrid(2)
                   : mesh_format_test::modelOf(*mesh_test::makeMesh(
                         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}));
        model->meta()->setValue("model/mesh_face_size", c.recorded);
        MeshWriterOBJ writer;
        const std::string text = objText(writer, *model);
        EXPECT_EQ(writer.faceSizeKept, c.kept);
        const std::size_t f = text.find("\nf ");
        ASSERT_NE(f, std::string::npos);
        // `f` is the newline before the face, so the line begins at f + 1 and runs to the next
        // newline.
        const std::string line = text.substr(f + 1, text.find('\n', f + 1) - f - 1);
        // The writer puts one blank before each corner, which makes the number of blanks the
        // number of corners.
        EXPECT_EQ(std::size_t(std::count(line.begin(), line.end(), ' ')), c.corners) << line;
    }
}

// Small texts checked by their number of triangles and the recorded size, then single results
// checked by their indices and pages.
TEST(ObjMeshes, ReadingPolygonsIndicesAndMaterials) {
    // Five vertices, so that a face can be a pentagon and -1 stands for the fifth.
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\n";
    struct Case {
        const char* name;
        std::string text;
        std::size_t faces;
        const char* faceSize;
    };
    // A pentagon makes 3 triangles, and a triangle with a quad makes 1 + 2 = 3 with no size
    // recorded, as the sizes differ. A face of two corners vanishes without spoiling the count.
    // Plain triangles record nothing either.
    const Case cases[] = {
        {"a pentagon", vertices + "f 1 2 3 4 5\n", 3, "5"},
        {"two pentagons", vertices + "f 1 2 3 4 5\nf 5 4 3 2 1\n", 6, "5"},
        {"triangles and quads", vertices + "f 1 2 3\nf 1 2 3 4\n", 3, ""},
        {"triangles", vertices + "f 1 2 3\nf 3 4 5\n", 2, ""},
        {"negative indices", vertices + "f -3 -2 -1\n", 1, ""},
        {"two corners are dropped", vertices + "f 1 2\nf 1 2 3\n", 1, ""},
        {"comments and other keywords",
         "# v 9 9 9\n" + vertices + "vn 0 0 1\ng part\ns off\n  #x\nf 1//1 2//1 3//1\n", 1, ""},
        {"vertex colours after the position",
         "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\n"
         "f 1 2 3\n",
         1, ""},
        {"CR LF lines", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", 1, ""},
        {"texture indices without vt lines are dropped", vertices + "f 1/1 2/2 3/3\n", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel model;
        std::string error;
        ASSERT_TRUE(readObj(c.text, model, &error)) << error;
        EXPECT_EQ(model.mesh()->faces.size(), c.faces);
        EXPECT_EQ(model.meta()->value("model/mesh_face_size"), c.faceSize);
        // No text in the table has a "vt" line, so the texture faces built along the way have to
        // be gone at the end.
        EXPECT_TRUE(model.mesh()->texFaces.empty());
    }
    MeshModel pentagon;
    ASSERT_TRUE(readObj(vertices + "f 1 2 3 4 5\n", pentagon));
    // The last triangle of the fan still begins with corner 0, which shows that the polygon was
    // not cut into a strip.
    EXPECT_EQ(pentagon.mesh()->faces[2].v, (std::array<std::uint32_t, 3>{0, 3, 4}));
    MeshModel negative;
    ASSERT_TRUE(readObj(vertices + "f -3 -2 -1\n", negative));
    // With five vertices -3 counts back to index 5 - 3 = 2.
    EXPECT_EQ(negative.mesh()->faces[0].v, (std::array<std::uint32_t, 3>{2, 3, 4}));

    // Pages by material name, in the order the names are met; texture coordinates wrapped.
    const std::string textured = vertices +
                                 "vt 1.25 2.0\nvt -0.5 1\nvt 0.5 0.5\n"
                                 "f 1/1 2/2 3/3\nusemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 1/1 2/2 3/3\n"
                                 "usemtl a\nf 1/1 2/2 3/3\n";
    MeshModel model;
    std::vector<std::string> materials;
    ASSERT_TRUE(readObj(textured, model, nullptr, &materials));
    // The first face comes before any "usemtl" and takes the empty name as page 0. The second
    // "usemtl a" adds no name, so its face goes back to page 1.
    EXPECT_EQ(materials, (std::vector<std::string>{"", "a", "b"}));
    const Mesh& mesh = *model.mesh();
    ASSERT_EQ(mesh.texFaces.size(), 4u);
    EXPECT_EQ(mesh.texFaces[0].page, 0);
    EXPECT_EQ(mesh.texFaces[1].page, 1);
    EXPECT_EQ(mesh.texFaces[2].page, 2);
    EXPECT_EQ(mesh.texFaces[3].page, 1);
    // 1.25 wraps to 0.25 and 2.0 to 0.
    EXPECT_EQ(mesh.texVertices[0], (Mesh::TexVertex{0.25f, 0.0f}));
    // Values that are not above 1 stay as they are, including negative ones and 1 itself.
    EXPECT_EQ(mesh.texVertices[1], (Mesh::TexVertex{-0.5f, 1.0f}));
}

// Each text has one line that ends the reading. The message has to give the cause, in some cases
// with the line number, and the model has to be left without vertices even when good lines came
// first.
TEST(ObjMeshes, BadLinesFailWithTheirLine) {
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"an index past the vertices", vertices + "f 1 2 4\n", "line 4: \"4\" names no vertex"},
        {"index 0", vertices + "f 0 1 2\n", "\"0\" names no vertex"},
        {"a negative index before the first", vertices + "f -4 1 2\n", "names no vertex"},
        {"a texture index past the coordinates", vertices + "vt 0 0\nf 1/1 2/2 3/2\n",
         "names no texture coordinate"},
        {"a vertex of two numbers", "v 1 2\n", "line 1: a vertex needs three numbers"},
        {"a vertex with a word", "v 1 two 3\n", "three numbers"},
        {"a texture coordinate of one number", "vt 1\n", "two numbers"},
        {"a line of more than 1 MiB", "# fine\nv " + std::string(1 << 20, '1') + "\n",
         "line 2: longer than 1048576 bytes"},
        // A word is quoted with its stray bytes escaped and cut at 40 bytes.
        {"a face word of stray bytes", vertices + "f \x89PNG\x1a 1 2\n",
         "line 4: \"\\x89PNG\\x1a\" names no vertex"},
        {"a face word of 41 bytes", vertices + "f " + std::string(41, 'x') + " 1 2\n",
         "\"" + std::string(40, 'x') + "...\" names no vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel model;
        std::string error;
        EXPECT_FALSE(readObj(c.text, model, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(model.mesh()->vertices.empty());
    }
    // A line of exactly 1 MiB still reads.
    std::string padded = "v 1 2 3";
    // Filled up to exactly 1,048,576 bytes without the newline, the longest line that is accepted.
    // The blanks at its end are ignored, since a vertex takes three words.
    padded += std::string((1 << 20) - padded.size(), ' ');
    MeshModel model;
    std::string error;
    EXPECT_TRUE(readObj(padded + "\n", model, &error)) << error;
}

// A photo under an ".obj" name is said to be no OBJ text, its bytes never quoted; a text OBJ
// with a word of other letters (UTF-8) still reads.
TEST(ObjMeshes, AFileOfBinaryDataIsRefusedAsNoText) {
    ScratchDirectory dir;
    // The length is given because the bytes hold NULs, at which a plain literal would end: 8 bytes
    // of signature, 4 of chunk length and 4 of chunk type make 16.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "f \xff\xfe 1\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool reads;
    };
    // The NUL case is cut to 9 bytes, which takes in the NUL and the newline after it. The UTF-8
    // name is split into two literals because a hex escape runs on through every hex digit, and
    // the "e" that follows \x9f is one.
    const Case cases[] = {
        {"a PNG's head", png, false},
        {"a NUL in the first line", std::string("v 0 0 0\0\n", 9), false},
        {"a text OBJ with a group named in UTF-8",
         "g Stra\xc3\x9f"
         "e\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "model.obj";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is read.
        std::ofstream(path, std::ios::binary) << c.bytes;
        MeshModel model;
        MeshReaderOBJ reader;
        // Calls read() with a path, because the check for binary data is made there and not in
        // readStream().
        EXPECT_EQ(reader.read(&model, path, ProgressCallback()), c.reads) << reader.error();
        if (!c.reads) {
            EXPECT_EQ(reader.error(),
                      "Can't read OBJ: the file holds binary data, not the text of an OBJ model");
            EXPECT_TRUE(model.mesh()->faces.empty());
        }
    }
}

// Uses the smallest budget that suffices and one byte less, so a limit that is off by one in
// either direction shows.
TEST(ObjMeshes, FacesPastTheDecodingBudgetAreRefused) {
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\n";
    // Four vertices, and two faces with their texture faces.
    const std::uint64_t need =
        4 * sizeof(Mesh::Vertex) + 2 * (sizeof(Mesh::Face) + sizeof(Mesh::TexFace));
    // The quad adds two faces together with their texture faces, which count toward the budget
    // although they are dropped at the end for want of "vt" lines. A sum equal to the budget is
    // accepted.
    for (const std::uint64_t budget : {need - 1, need}) {
        // Has to be in place before the read starts, as readStream() takes the budget once at its
        // beginning.
        ScopedDecodeBudget scope(budget);
        MeshModel model;
        std::string error;
        EXPECT_EQ(readObj(text, model, &error), budget == need) << error;
    }
}

// 200,000 "usemtl" names, each with its face (4 MB): one look-up per name. A scan of the names
// met before takes about a minute here; the bound is twenty times what a look-up needs even
// in a sanitizer build.
TEST(ObjMeshes, ManyMaterialNamesReadInLinearTime) {
    constexpr int kNames = 200000;
    // The single "vt" line keeps the texture faces from being dropped; without it there would be
    // no pages to check.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
    for (int i = 0; i < kNames; ++i) {
        text += "usemtl material_" + std::to_string(i) + "\nf 1/1 2/1 3/1\n";
    }
    text += "usemtl material_7\nf 1/1 2/1 3/1\n";  // a name met before keeps its page
    MeshModel model;
    std::vector<std::string> materials;
    std::string error;
    // Started after the text has been built, so the bound applies to the reading alone. It counts
    // processor time, which waiting for other processes does not add to.
    const testing::ProcessorStopwatch work(testing::ProcessorTimeOf::process);
    ASSERT_TRUE(readObj(text, model, &error, &materials)) << error;
    EXPECT_LT(work.seconds(), 20.0);
    // The repeated material_7 at the end adds a face but no name, hence kNames names and kNames +
    // 1 texture faces.
    ASSERT_EQ(materials.size(), std::size_t(kNames));
    EXPECT_EQ(materials[123456], "material_123456");
    const Mesh& mesh = *model.mesh();
    ASSERT_EQ(mesh.texFaces.size(), std::size_t(kNames + 1));
    EXPECT_EQ(mesh.texFaces[kNames - 1].page, kNames - 1);
    EXPECT_EQ(mesh.texFaces[kNames].page, 7);
}

// Exports one model to an archive and to a file map and expects the same files from both, down to
// the bytes of the OBJ text.
TEST(ObjMeshes, ArchiveEntriesAndFileMaps) {
    auto model = mesh_format_test::texturedGrid(2, {0, 1});
    MeshWriterOBJ writer;
    writer.textureFormat = 1;
    ScratchDirectory dir;
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "a.zip"));
    ASSERT_TRUE(writer.writeToArchive(model.get(), zip, "model.obj", ProgressCallback()));
    // The archive is closed before it is opened for reading.
    ASSERT_TRUE(zip.close());
    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "a.zip"));
    // The expected list is in order of name; the writer adds the OBJ first, then the library and
    // the textures. Page 0 has no number in its file name, page 1 has.
    EXPECT_EQ(archive.entryNames(),
              (std::vector<std::string>{"model.jpg", "model.mtl", "model.obj", "model1.jpg"}));
    FileMap files;
    ASSERT_TRUE(writer.writeToFiles(model.get(), files, "model.obj", ProgressCallback()));
    EXPECT_EQ(files.size(), 4u);
    std::string entry;
    ASSERT_TRUE(archive.readEntry("model.obj", entry));
    EXPECT_EQ(entry, files.bytes("model.obj"));
    // The names are taken by the first export, and a second one is refused instead of replacing
    // them.
    EXPECT_FALSE(writer.writeToFiles(model.get(), files, "model.obj", ProgressCallback()));
}

// Checks the file with readers that share no code with ours, so a mistake made alike in our writer
// and our reader would still show.
TEST(ObjMeshes, IndependentReadersReadWhatWeWrite) {
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    ScratchDirectory dir;
    MeshWriterOBJ writer;
    writer.textureFormat = 3;
    writer.exportNormals = true;
    ASSERT_TRUE(writer.write(model.get(), dir / "m.obj", ProgressCallback()));
    const auto ours = cornersOf(*model->mesh());
    // The sum of all corner coordinates. It does not depend on the order of the faces, so it suits
    // a reader whose order is not compared.
    std::array<double, 3> sum{};
    for (const FaceCorners& f : ours) {
        for (const auto& p : f.p) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += p[c];
            }
        }
    }
    bool checked = false;
    if (assimp_oracle::available()) {
        checked = true;
        const auto read = assimp_oracle::read(dir / "m.obj");
        // Three entries per triangle: corners are compared one by one, not through shared
        // vertices.
        ASSERT_EQ(read.positions.size(), 3 * ours.size());
        ASSERT_EQ(read.uv.size(), 3 * ours.size());
        // Assimp splits the faces by material, page 0 first.
        std::size_t k = 0;
        for (std::int32_t page = 0; page < 2; ++page) {
            for (const FaceCorners& f : ours) {
                if (f.page != page) {
                    continue;
                }
                // `k` moves on by one for each corner and keeps running across faces and pages, in
                // step with the order of Assimp's arrays.
                for (int j = 0; j < 3; ++j, ++k) {
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_NEAR(read.positions[k][c], f.p[j][c], 1e-5);
                    }
                    EXPECT_NEAR(read.uv[k][0], f.uv[j][0], 1e-5);
                    EXPECT_NEAR(read.uv[k][1], f.uv[j][1], 1e-5);
                }
            }
        }
        EXPECT_TRUE(read.hasNormals);
        // The texture of page 1 is found only if the library was read along with the OBJ and its
        // "map_Kd" line was understood.
        EXPECT_NE(std::find(read.textureFiles.begin(), read.textureFiles.end(), "m1.png"),
                  read.textureFiles.end());
    }
    if (!open3d_oracle::python().empty()) {
        checked = true;
        const auto read = open3d_oracle::read({dir / "m.obj"});
        EXPECT_EQ(read[0].triangles, (long long)ours.size());
        // The tolerance is wider than for single corners because the error of each one adds up in
        // the sum.
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(read[0].sum[c], sum[c], 1e-3);
        }
    }
    // With neither reader at hand nothing was compared, so the test reports itself as skipped and
    // not as passed.
    if (!checked) {
        GTEST_SKIP() << "neither Assimp (libassimp-dev) nor python3-open3d is installed";
    }
}

#if !ORB_ADDRESS_SANITIZER
// Face lines of thousands of corners each, 8 MB of them, in a child capped 64 MiB above what it
// maps with a decoding budget of 16 MiB: the arrays stop at the budget with a reason.
TEST(ObjMeshesDeathTest, LongPolygonsStopAtTheBudget) {
    // In this style the child runs the test again from its start up to the death statement, so it
    // does not carry on with the memory of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory dir;
    std::string line = "f";
    // Each corner is " -1", the one vertex there is. A line comes to 300,001 bytes, well under the
    // limit for a line, and would make 99,998 triangles.
    for (int i = 0; i < 100000; ++i) {
        line += " -1";
    }
    std::string text = "v 0 0 0\n";
    // 28 such lines pass 8 MiB and stand for about 2.8 million triangles, so the budget has to
    // stop the reading and not the line length.
    while (text.size() < (8u << 20)) {
        text += line + "\n";
    }
    const std::string path = dir.write("bomb.obj", text);
    auto child = [&path, &dir] {
        // The exit codes tell the outcomes apart: 3 when the cap could not be set, 2 when memory
        // ran out, 1 when the read succeeded or failed for another reason, and 0 when it stopped
        // at the budget.
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            mesh_format_test::exitChild(dir, 3);
        }
        try {
            ScopedDecodeBudget budget(16u << 20);
            MeshModel model;
            MeshReaderOBJ reader;
            const bool read = reader.read(&model, path, ProgressCallback());
            mesh_format_test::exitChild(
                dir, !read && reader.error().find("decoding budget") != std::string::npos ? 0 : 1);
        } catch (const std::bad_alloc&) {
            mesh_format_test::exitChild(dir, 2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

// A textured model exported again with its texture changed from JPEG to PNG, killed at each
// rename of its files (a forked child ends at the K-th): the files an OBJ and its material
// library name are always there (the texture before the library, the library before the model),
// and the next export to the path leaves no temporary behind.
TEST(ObjMeshes, AKillAtAnyRenameLeavesEveryNamedFileAndTheNextExportSweeps) {
    ScratchDirectory dir;
    const std::string path = dir / "model.obj";
    const auto model = mesh_format_test::texturedGrid(1, {0});
    // Returns the writer's result so that the same function serves the parent and, as an exit
    // status, the child.
    const auto write = [&](int textureFormat) {
        MeshWriterOBJ writer;
        writer.textureFormat = textureFormat;
        return writer.write(model.get(), path, ProgressCallback());
    };
    // Whether every file a file of the export names is there: the OBJ's "mtllib", the library's
    // "map_Kd".
    const auto namedFilesThere = [&dir](const std::string& file, const char* key) {
        std::istringstream lines(slurp(dir / file));
        for (std::string line; std::getline(lines, line);) {
            // Takes whatever follows the key on the line as a file name, blanks included, and
            // looks for it in the scratch directory. A file without such a line passes.
            if (line.rfind(key, 0) == 0 &&
                !std::filesystem::exists(dir / line.substr(strlen(key)))) {
                return false;
            }
        }
        return true;
    };
    const auto entries = [&dir] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    // The rename to stop at moves on by one each round, until the child gets through without being
    // stopped; that round ends the loop.
    for (std::uint64_t k = 1;; ++k) {
        // Each round starts from an empty directory, so a file left by the round before cannot
        // stand in for a missing one.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove(entry.path());
        }
        ASSERT_TRUE(write(1));  // model.obj, model.mtl, model.jpg
        // A rename puts another file in place of the old one, so a changed inode number shows that
        // the new model has arrived. It gives 0 when there is no file.
        const auto inode = [&path] {
            struct stat info {};
            return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
        };
        const auto oldObj = inode();
        const int status = testing::runInChild([&] {
            testing::stopAtOutputRename(k);
            return write(3) ? 0 : 1;  // model.png instead
        });
        // Any other status means the export itself failed in the child, and the checks below would
        // say nothing about renames.
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << k;
        EXPECT_TRUE(namedFilesThere("model.obj", "mtllib ")) << k;
        EXPECT_TRUE(namedFilesThere("model.mtl", "map_Kd ")) << k;
        // The model is new exactly when the child finished: a stop at any of the renames, the last
        // included, leaves the old one at the path.
        EXPECT_EQ(inode() != oldObj, status == 0) << k << ": the model goes last";
        // A complete export in the parent has to clear away what the stopped child left.
        ASSERT_TRUE(write(3));
        for (const std::string& name : entries()) {
            EXPECT_FALSE(isOutputTemporaryName(name)) << k << ": " << name;
        }
        if (status == 0) {
            // The model, its library and its texture are three renames, so the fourth is the first
            // that is never reached. A different count would mean that a stop had gone untested or
            // an extra file had been renamed.
            EXPECT_EQ(k, 4u) << "three renames";
            break;
        }
    }
}

// Two processes export a textured model to one path at once, round after round, on one
// processor: one writer's model is a grid of 10 with a JPEG texture, the other's a grid of 12 with
// a PNG one, so its OBJ and its material library tell the writer. What stands after each round is
// one writer's model with its own library, naming its own texture; the model of one used to end
// up beside the library of the other now and then.
TEST(ObjMeshes, TwoProcessesExportingToOnePathLeaveOneWritersWholeSet) {
    ScratchDirectory out;
    const std::shared_ptr<MeshModel> models[2] = {mesh_format_test::texturedGrid(10, {0}),
                                                  mesh_format_test::texturedGrid(12, {0})};
    const int formats[2] = {1, 3};  // JPEG, PNG
    // Returns an empty string on success and the writer's error otherwise, the same convention as
    // `check` below.
    const auto exportOf = [&](int writer, const std::string& path) {
        MeshWriterOBJ w;
        w.textureFormat = formats[writer];
        return w.write(models[writer].get(), path, ProgressCallback()) ? std::string() : w.error();
    };
    std::map<std::string, std::string> alone[2];  // each writer's files as it writes them alone
    for (int w = 0; w < 2; ++w) {
        ScratchDirectory own;
        // Written to a directory of its own, with the same file name as in the contest, because
        // the names inside the OBJ and its library derive from it.
        ASSERT_EQ(exportOf(w, own / "model.obj"), "");
        for (const auto& entry : std::filesystem::directory_iterator(own.path())) {
            const std::string name = entry.path().filename().string();
            alone[w][name] = slurp(own / name);
        }
        ASSERT_EQ(alone[w].size(), 3u) << w;  // the model, its library and its texture
    }
    // If both libraries were alike, a mixed set could not be told from a whole one and the test
    // would prove nothing.
    ASSERT_NE(alone[0].at("model.mtl"), alone[1].at("model.mtl"));
    const auto write = [&](int writer, int) { return exportOf(writer, out / "model.obj"); };
    const auto check = [&](int) -> std::string {
        const std::string obj = slurp(out / "model.obj");
        const std::string mtl = slurp(out / "model.mtl");
        // The OBJ decides whose set this should be, and every other file of that writer must then
        // match byte for byte. The library comes first to give its own message; the loop after it
        // covers the texture.
        for (int w = 0; w < 2; ++w) {
            if (obj == alone[w].at("model.obj")) {
                if (mtl != alone[w].at("model.mtl")) {
                    return "the model of writer " + std::to_string(w) +
                           " beside the other's library";
                }
                for (const auto& [name, bytes] : alone[w]) {
                    if (slurp(out / name) != bytes) {
                        return "the model of writer " + std::to_string(w) + " beside the other's " +
                               name;
                    }
                }
                return std::string();
            }
        }
        // Also reached when the OBJ is incomplete or missing, as its bytes then match neither
        // writer's.
        return "a model of neither writer";
    };
    // 80 rounds, with `check` looking at the directory for a mixed set. An empty result means that
    // no complaint came back.
    EXPECT_EQ(testing::runRivalWriters(80, write, check), "");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        names.insert(entry.path().filename().string());
    }
    // Both textures, each named by its writer's library; no temporary, no lock.
    EXPECT_EQ(names, (std::set<std::string>{"model.obj", "model.mtl", "model.jpg", "model.png"}));
}

}  // namespace obj_meshes_test
}  // namespace orb
