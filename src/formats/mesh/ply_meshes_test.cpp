// PLY import and export: round trips checked by content, the exact text of an ascii export,
// independent readers (Assimp, Open3D) on what we write, and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>

#include "crs/coordinate_transform.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/testing/open3d_oracle.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace ply_meshes_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// Compares face by face in order, so a reader that reorders faces or rotates their corners fails
// here. The tolerance covers positions; texture coordinates have a fixed 1e-6. A tolerance of 0
// demands equal values. The size check stops this helper before it could index past the end of
// `b`, but the calling test carries on after it.
void expectSameCorners(const std::vector<FaceCorners>& a, const std::vector<FaceCorners>& b,
                       float tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(a[f].page, b[f].page);
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(a[f].p[k][c], b[f].p[k][c], tolerance);
            }
            for (int c = 0; c < 2; ++c) {
                EXPECT_NEAR(a[f].uv[k][c], b[f].uv[k][c], 1e-6);
            }
        }
    }
}

// One row of the round-trip table; the row shares ownership of its model, which keeps it alive for
// the whole loop.
struct RoundTrip {
    const char* name;
    std::shared_ptr<MeshModel> model;
    bool binary;
    bool udim;
};

// Writes each model to disk, reads it back with a fresh reader and compares corners, pages, vertex
// colours and the texture files. The untextured models run with texture export on as well, which
// must do them no harm.
TEST(PlyMeshes, RoundTripsKeepEveryCornerPagesAndColours) {
    const RoundTrip cases[] = {
        {"one triangle, binary", mesh_format_test::oneTriangle(), true, false},
        {"one triangle, ascii", mesh_format_test::oneTriangle(), false, false},
        {"quads, binary", mesh_format_test::quadGrid(3), true, false},
        {"quads, ascii", mesh_format_test::quadGrid(3), false, false},
        {"three pages, binary", mesh_format_test::texturedGrid(3, {0, 1, 2}), true, false},
        {"three pages, ascii", mesh_format_test::texturedGrid(3, {0, 1, 2}), false, false},
        {"UDIM pages 0, 1 and 12", mesh_format_test::texturedGrid(3, {0, 1, 12}), true, true},
    };
    ScratchDirectory dir;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        MeshWriterPLY writer;
        writer.binary = c.binary;
        writer.exportColors = true;
        writer.exportTexture = true;
        writer.udim = c.udim;
        writer.textureFormat = 3;
        // The cases share one path, so from the second case on each export also has to replace an
        // existing file.
        const std::string path = dir / "model.ply";
        ASSERT_TRUE(writer.write(c.model.get(), path, ProgressCallback())) << writer.error();
        MeshModel back;
        MeshReaderPLY reader;
        ASSERT_TRUE(reader.read(&back, path, ProgressCallback())) << reader.error();
        std::vector<FaceCorners> expected = cornersOf(*c.model->mesh());
        if (c.udim) {
            // Written in the page's tile, read back wrapped: a coordinate above 1 loses its
            // integer part, and one that lands exactly on 1 stays there.
            for (FaceCorners& f : expected) {
                // The tile offset is added per axis, then the reader's wrapping is imitated. With
                // an offset of 1, a coordinate of 0.25 is written as 1.25 and comes back as 0.25,
                // while 0 is written as 1, is not above 1 and comes back as 1. With an offset of
                // 2, 0 is written as 2 and comes back as 0.
                const vector2<double> tile = MeshWriter::udimOffset(f.page);
                for (auto& uv : f.uv) {
                    for (int i = 0; i < 2; ++i) {
                        // Rounded to float before wrapping, because the file holds texture
                        // coordinates as floats: the expected value then loses the same low bits
                        // as the one read back.
                        const float shifted = float(double(uv[i]) + (i == 0 ? tile.x : tile.y));
                        uv[i] = shifted > 1 ? shifted - std::trunc(shifted) : shifted;
                    }
                }
            }
        }
        // Zero tolerance applies to the ascii cases too, which are written with the default
        // precision of 3. The fixtures' positions therefore have to survive three decimals
        // unchanged; a fixture with finer coordinates would fail here without any fault in the
        // codec.
        expectSameCorners(cornersOf(*back.mesh()), expected, 0);
        EXPECT_EQ(back.mesh()->hasVertexColors, true);
        // Colours are compared at the first corner of each face. Going through each mesh's own
        // face indices means the two vertex lists need not be numbered alike, as long as the faces
        // keep their order.
        for (std::size_t f = 0; f < back.mesh()->faces.size(); ++f) {
            const auto& a = back.mesh()->vertices[back.mesh()->faces[f].v[0]].color;
            const auto& b = c.model->mesh()->vertices[c.model->mesh()->faces[f].v[0]].color;
            EXPECT_EQ(a, b);
        }
        // Every page's texture file beside the mesh.
        for (const std::uint64_t id : c.model->textureIds()) {
            // Asks the writer for the name instead of spelling it out, so the check follows the
            // naming rule; the bytes on disk must equal the image data held by the model.
            const std::string file = writer.textureFileName(path, unsigned(id));
            EXPECT_EQ(slurp(file), c.model->textureById(id)->imageData) << file;
        }
    }
}

// Covers both halves of the writer's check: a model with no vertices at all, and one with a vertex
// but no faces. Looking at the whole directory, not just at e.ply, also catches a temporary file
// left behind.
TEST(PlyMeshes, AnEmptyModelIsNotExportedAndLeavesNoFile) {
    ScratchDirectory dir;
    MeshModel empty;
    MeshWriterPLY writer;
    EXPECT_FALSE(writer.write(&empty, dir / "e.ply", ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(dir / "e.ply"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    auto noFaces = mesh_format_test::modelOf(*mesh_test::makeMesh({{0, 0, 0}}, {}));
    EXPECT_FALSE(writer.write(noFaces.get(), dir / "e.ply", ProgressCallback()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Pins the header and the body byte for byte, so a change in number format, property order or line
// ends shows up here. The value 0.0625 lies exactly halfway between two three-decimal numbers and
// is printed as 0.062, the even neighbour.
TEST(PlyMeshes, AsciiExportOfOneTriangleWithDefaults) {
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{0, 0, 0}, {1.5f, 0, 0}, {0, -2, 0.0625f}}, {{0, 1, 2}}));
    MeshWriterPLY writer;
    writer.binary = false;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(model.get(), out, "m.ply", ProgressCallback()));
    EXPECT_EQ(out.str(),
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\n"
              "property double z\nelement face 1\nproperty list uchar int vertex_indices\n"
              "end_header\n0.000 0.000 0.000\n1.500 0.000 0.000\n0.000 -2.000 0.062\n3 0 1 2\n");
}

// The model has pages 0 and 2, so id 1 is the gap. Page 0 adds no number to the file name and page
// 2 adds its own.
TEST(PlyMeshes, CommentLinesNameTheTextureFilesAndGaps) {
    auto model = mesh_format_test::texturedGrid(1, {0, 2});
    MeshWriterPLY writer;
    writer.textureFormat = 1;
    writer.exportTexture = true;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(model.get(), out, "/out/m.ply", ProgressCallback()));
    // The searched text starts at the format line and ends at the vertex element, which pins the
    // comments' place and order. It also shows that the /out/ directory of the given name does not
    // reach the header.
    EXPECT_NE(out.str().find("format binary_little_endian 1.0\ncomment TextureFile m.jpg\n"
                             "comment TextureFile\ncomment TextureFile m2.jpg\nelement vertex"),
              std::string::npos);
    EXPECT_NE(out.str().find("texcoord"), std::string::npos);
    // Texture coordinates stay off until asked for, and need one texture face per face; a file
    // without them names no texture (readers would show one they cannot map).
    writer.exportTexture = false;
    // Each export gets its own stream, since a reused one would still contain the names and
    // coordinates of the export before.
    std::ostringstream off;
    ASSERT_TRUE(writer.writeStream(model.get(), off, "/out/m.ply", ProgressCallback()));
    EXPECT_EQ(off.str().find("texcoord"), std::string::npos);
    EXPECT_EQ(off.str().find("TextureFile"), std::string::npos);
    writer.exportTexture = true;
    // One texture face fewer than there are faces, with exportTexture on again: the export still
    // succeeds, but as an untextured file.
    model->mesh()->texFaces.pop_back();
    std::ostringstream partial;
    ASSERT_TRUE(writer.writeStream(model.get(), partial, "/out/m.ply", ProgressCallback()));
    EXPECT_EQ(partial.str().find("texcoord"), std::string::npos);
    EXPECT_EQ(partial.str().find("TextureFile"), std::string::npos);
}

// Exports through a transform, then reads the same bytes twice: without a transform to see what
// the file really holds, and with it to get the model's coordinates back. Testing the round trip
// alone would miss a writer and a reader that both ignore the transform.
TEST(PlyMeshes, TheOutputCoordinateSystemIsAppliedAndUndone) {
    Matrix4x4 m = Matrix4x4::identity();
    // Doubles x and moves it by 1000, leaves y alone and lowers z by 5: the point (1, 1, 0) is
    // written as (1002, 1, -5). Unequal axes expose a swapped row or column.
    m(0, 0) = 2;
    m(0, 3) = 1000;
    m(2, 3) = -5;
    const CoordinateTransform transform(m);
    auto model = mesh_format_test::quadGrid(2);
    MeshWriterPLY writer;
    // The writer keeps a pointer, so `transform` has to live as long as the exports that use it.
    writer.transform = &transform;
    // Normals are switched on so that the export also runs the rotation callback; their values are
    // not checked here.
    writer.exportNormals = true;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(model.get(), out, "m.ply", ProgressCallback()));
    const std::string bytes = out.str();
    MeshModel back;
    MeshReaderPLY plain;
    std::istringstream in(bytes);
    ASSERT_TRUE(plain.readModel(&back, in, bytes.size(), ProgressCallback()));
    const auto& v0 = back.mesh()->vertices[0].position;
    const auto& m0 = model->mesh()->vertices[0].position;
    EXPECT_EQ(v0.x, 2 * m0.x + 1000);
    EXPECT_EQ(v0.z, m0.z - 5);
    MeshModel undone;
    MeshReaderPLY reader;
    reader.transform = &transform;
    // A new stream over the same bytes, because the first one has been read to its end.
    std::istringstream again(bytes);
    ASSERT_TRUE(reader.readModel(&undone, again, bytes.size(), ProgressCallback()));
    // Positions have passed through the matrix and its inverse, so they are compared within 1e-4
    // and not for equality.
    expectSameCorners(cornersOf(*undone.mesh()), cornersOf(*model->mesh()), 1e-4f);
}

// The two routes that do not end in a plain file: a zip archive and an in-memory map. Both must
// place the texture files next to the mesh under names derived from the entry's name.
TEST(PlyMeshes, ArchiveEntriesAndFileMapsCarryTheMeshAndItsTextures) {
    auto model = mesh_format_test::texturedGrid(2, {0, 1});
    MeshWriterPLY writer;
    writer.exportTexture = true;
    writer.textureFormat = 3;
    ScratchDirectory dir;
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "a.zip"));
    ASSERT_TRUE(writer.writeToArchive(model.get(), zip, "model.ply", ProgressCallback()));
    // The archive has to be closed before it is opened for reading, because a zip's central
    // directory is written at the end.
    ASSERT_TRUE(zip.close());
    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "a.zip"));
    MeshModel back;
    MeshReaderPLY reader;
    ASSERT_TRUE(reader.readFromArchive(&back, archive, "model.ply", ProgressCallback()))
        << reader.error();
    expectSameCorners(cornersOf(*back.mesh()), cornersOf(*model->mesh()), 0);
    std::string page1;
    ASSERT_TRUE(archive.readEntry("model1.png", page1));
    EXPECT_EQ(page1, model->textureById(1)->imageData);
    // A missing entry is reported by the return value, not by an exception.
    EXPECT_FALSE(reader.readFromArchive(&back, archive, "absent.ply", ProgressCallback()));

    FileMap files;
    ASSERT_TRUE(writer.writeToFiles(model.get(), files, "model.ply", ProgressCallback()));
    // The mesh and one image for each of the two pages.
    EXPECT_EQ(files.size(), 3u);
    // The map already holds these names, and a second export into it is refused instead of
    // overwriting them.
    EXPECT_FALSE(writer.writeToFiles(model.get(), files, "model.ply", ProgressCallback()));
}

// Has a separate implementation read both encodings. A mistake made alike in our writer and our
// reader would pass the round trips but not this.
TEST(PlyMeshes, AssimpReadsWhatWeWrite) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) is missing: the independent PLY reader";
    }
    auto model = mesh_format_test::texturedGrid(3, {0});
    ScratchDirectory dir;
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        MeshWriterPLY writer;
        writer.binary = binary;
        writer.exportColors = true;
        // Six decimals keep the ascii rounding error to at most 5e-7, inside the 1e-6 allowed
        // below. The default of 3 could be off by 5e-4 for coordinates that need more digits.
        writer.precision = 6;
        ASSERT_TRUE(writer.write(model.get(), dir / "m.ply", ProgressCallback()));
        const assimp_oracle::Corners read = assimp_oracle::read(dir / "m.ply");
        const auto ours = cornersOf(*model->mesh());
        // The oracle lists positions per corner, three for each triangle, so the comparison does
        // not depend on how Assimp numbers or splits vertices. Corner k of face f is at 3 * f + k.
        ASSERT_EQ(read.positions.size(), 3 * ours.size());
        for (std::size_t f = 0; f < ours.size(); ++f) {
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(read.positions[3 * f + k][c], ours[f].p[k][c], 1e-6);
                }
            }
        }
        EXPECT_TRUE(read.hasColors);
    }
}

// Compares the triangle count and the sum of the corner coordinates per axis, which do not depend
// on face order or vertex numbering. A wrong byte order, a shifted property or a wrong index would
// normally move the sums.
TEST(PlyMeshes, Open3DReadsWhatWeWrite) {
    if (open3d_oracle::python().empty()) {
        GTEST_SKIP() << "python3-open3d is missing: the independent PLY reader";
    }
    auto model = mesh_format_test::quadGrid(4);
    std::array<double, 3> sum{};
    for (const FaceCorners& f : cornersOf(*model->mesh())) {
        for (const auto& p : f.p) {
            for (int c = 0; c < 3; ++c) {
                // Summed in double, so that adding up many float coordinates does not itself use
                // up the 1e-6 tolerance.
                sum[c] += p[c];
            }
        }
    }
    ScratchDirectory dir;
    for (const bool binary : {true, false}) {
        MeshWriterPLY writer;
        writer.binary = binary;
        writer.exportNormals = true;
        ASSERT_TRUE(
            writer.write(model.get(), dir / (binary ? "b.ply" : "a.ply"), ProgressCallback()));
    }
    // Both files are written first and read in a single call, which gives one result per file;
    // each must match the same model.
    const auto read = open3d_oracle::read({dir / "b.ply", dir / "a.ply"});
    for (const auto& r : read) {
        EXPECT_EQ(r.triangles, (long long)model->mesh()->faces.size());
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(r.sum[c], sum[c], 1e-6);
        }
    }
}

// Tries prefixes of a valid file from zero bytes up, so the end of the data falls in the magic
// word, the header, a vertex, a face list and between them. Each must be reported as a failure,
// not accepted as a smaller mesh.
TEST(PlyMeshes, EveryCutOfAFileFailsWithAReason) {
    auto model = mesh_format_test::texturedGrid(1, {0, 1});
    for (const bool binary : {true, false}) {
        MeshWriterPLY writer;
        writer.binary = binary;
        writer.exportTexture = true;
        writer.exportColors = true;
        std::ostringstream out;
        ASSERT_TRUE(writer.writeStream(model.get(), out, "m.ply", ProgressCallback()));
        const std::string whole = out.str();
        // Ascii: a cut inside the last number still reads as a shorter number; a cut before the
        // last value must fail.
        const std::size_t lastValue = binary ? whole.size() : whole.find_last_of(' ') + 1;
        // The binary loop goes up to one byte short of the whole file. The longest ascii cut ends
        // just before the last space, so the final value is missing altogether.
        for (std::size_t n = 0; n < lastValue; ++n) {
            const std::string cut = whole.substr(0, n);
            std::istringstream in(cut);
            MeshModel back;
            MeshReaderPLY reader;
            // The size passed is that of the cut, so the reader is told the truth about how much
            // data there is and the header's counts are what disagrees.
            EXPECT_FALSE(reader.readModel(&back, in, cut.size(), ProgressCallback()))
                << (binary ? "binary" : "ascii") << " cut at " << n;
            EXPECT_FALSE(reader.error().empty());
            // Vertices read before the cut was noticed must not stay behind in the model.
            EXPECT_TRUE(back.mesh()->vertices.empty());
        }
    }
}

// Small files whose contents contradict themselves. The vertex count case provides 36 bytes,
// enough for three vertices of 12 bytes against the billion announced. In the index case the valid
// indices are 0 to 2, so 3 is the first one out of range.
TEST(PlyMeshes, HostileFilesFailWithAReason) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
    const struct {
        const char* name;
        std::string bytes;
        // A piece of the expected message. Requiring it proves that the file was refused for the
        // intended cause and not by some earlier check.
        const char* reason;
    } cases[] = {
        {"a billion vertices in 36 bytes",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\n" + xyz +
             "end_header\n" + std::string(36, '\0'),
         "more than the"},
        {"an index past the vertices",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + xyz + faces +
             "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "names vertex 3 of 3"},
        {"a list of four billion items",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + xyz +
             "element face 1\nproperty list uint int vertex_indices\nend_header\n0 0 0\n1 0 0\n"
             "0 1 0\n4000000000 0 1 2\n",
         "more items than"},
        {"a word for a number",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n0 zero 0\n",
         "not a number"},
        {"not PLY", "solid x\n", "not a readable PLY header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        MeshModel model;
        MeshReaderPLY reader;
        EXPECT_FALSE(reader.readModel(&model, in, c.bytes.size(), ProgressCallback()));
        EXPECT_NE(reader.error().find(c.reason), std::string::npos) << reader.error();
    }
}

#if !ORB_ADDRESS_SANITIZER
// Files whose counts claim far more than they hold, and a real body of 8 MB under a header that
// asks for many times more: read in a child whose address space is capped 64 MiB above what it
// maps, each fails with a reason, never by running out of memory.
TEST(PlyMeshesDeathTest, StatedSizesFarBeyondTheDataCostOnlyTheData) {
    // In this style the child process starts the test binary afresh and runs this test up to its
    // own EXPECT_EXIT, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // At 12 bytes a vertex these 8388608 bytes hold fewer than 700000 vertices, far below the two
    // billion claimed. In the face case a zero byte is a list with no items, so they could stand
    // for some eight million faces at most, not four billion.
    const std::string body(8 << 20, '\0');
    const struct {
        const char* name;
        std::string header;
    } cases[] = {
        {"two billion vertices",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n" + xyz},
        {"four billion faces",
         "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + xyz +
             "element face 4000000000\nproperty list uchar int vertex_indices\n"},
        {"an ascii body of 2^60 vertices",
         "ply\nformat ascii 1.0\nelement vertex 1152921504606846976\n" + xyz},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("hostile.ply", c.header + "end_header\n" + body);
        // Runs in the child and reports through its exit code: 0 for a refusal with a reason, 1
        // for a read that succeeded or gave no reason, 2 for running out of memory and 3 when the
        // cap could not be set. Only 0 passes.
        auto child = [&path, &dir] {
            // Capped before the model and the reader exist, so that whatever they allocate counts
            // against the 64 MiB.
            if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                mesh_format_test::exitChild(dir, 3);
            }
            try {
                MeshModel model;
                MeshReaderPLY reader;
                const bool read = reader.read(&model, path, ProgressCallback());
                mesh_format_test::exitChild(dir, !read && !reader.error().empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                mesh_format_test::exitChild(dir, 2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

// Interrupts an export over an existing file by throwing from the progress callback. The exception
// must reach the caller, and the earlier file must be untouched.
TEST(PlyMeshes, AStoppedExportLeavesTheOldFile) {
    struct StopHalfway : ProgressCallback {
        void setProgress(double percent) const override {
            // Throws at the first report of 50 percent or more. An export that never reported such
            // a value would run to its end, and the EXPECT_THROW below would fail.
            if (percent >= 50) {
                throw aborted();
            }
        }
    };
    auto model = mesh_format_test::quadGrid(40);
    ScratchDirectory dir;
    const std::string path = dir.write("m.ply", "the old export");
    MeshWriterPLY writer;
    EXPECT_THROW((void)writer.write(model.get(), path, StopHalfway()), aborted);
    EXPECT_EQ(slurp(path), "the old export");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // One file means that just the old export is there, with no half-written temporary beside it.
    EXPECT_EQ(files, 1u);
}

}  // namespace ply_meshes_test
}  // namespace orb
