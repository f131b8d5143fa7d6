// OpenCTM import and export: output vertices per texture corner, colours, normals and comments,
// the texture file a mesh names kept inside its folder, ctmconv (openctm-tools) on both sides,
// and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/ctm_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace ctm_meshes_test {

using mesh_format_test::cornersOf;

// Uses EXPECT because an ASSERT cannot return from a function with a value. After a failed write
// the test is marked as failed and carries on with whatever bytes came out.
std::string ctmBytes(MeshWriterCTM& writer, MeshModel& model, const std::string& name = "m.ctm") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, name)) << writer.error();
    return out.str();
}

// Goes through readStream, so no image is opened: `texture` receives the joined name, not proof
// that the file exists. The stated size is the string's own length, which makes a shortened string
// look like a complete, shorter file.
bool readCtm(const std::string& bytes, MeshModel& model, std::string* error = nullptr,
             const std::string& name = "m.ctm", std::string* texture = nullptr) {
    std::istringstream in(bytes);
    MeshReaderCTM reader;
    const bool ok = reader.readStream(&model, in, bytes.size(), name);
    if (error) {
        *error = reader.error();
    }
    if (texture) {
        *texture = reader.textureFile;
    }
    return ok;
}

// Reads the header apart from the reader under test, so a wrong offset in the reader cannot hide
// here. Offset 12 holds the vertex count and 16 the triangle count.
std::int32_t headerInt(const std::string& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A cube of 8 vertices and 12 triangles whose sides each have their own four texture corners.
std::shared_ptr<MeshModel> texturedCube() {
    // Each side a quad (a, b, c, d) as the fan (a, b, c), (a, c, d).
    auto mesh = mesh_test::makeMesh(
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
        {{0, 3, 2},
         {0, 2, 1},
         {4, 5, 6},
         {4, 6, 7},
         {0, 1, 5},
         {0, 5, 4},
         {1, 2, 6},
         {1, 6, 5},
         {2, 3, 7},
         {2, 7, 6},
         {3, 0, 4},
         {3, 4, 7}});
    // Sides are taken in the order of the faces above, two triangles each, because texture faces
    // are matched to faces by position. Side 2 owns texture vertices 8 to 11 and gets (8, 9, 10)
    // and (8, 10, 11), the same fan as its quad.
    for (int side = 0; side < 6; ++side) {
        for (int k = 0; k < 4; ++k) {
            // k / 2 is an integer division, so v is 0, 0, 1/3, 1/3 over the four corners, while u
            // moves by 1/7, less than the 1/6 between sides. Corner 3 of side 1 lies at (1/6 +
            // 1/7, 1/3). A mixed-up corner therefore shows as a different value.
            mesh->texVertices.push_back({float(side) / 6 + float(k % 2) / 7, float(k / 2) / 3});
        }
        const std::uint32_t t = std::uint32_t(4 * side);
        mesh->texFaces.push_back({{t, t + 1, t + 2}, 0});
        mesh->texFaces.push_back({{t, t + 2, t + 3}, 0});
    }
    return mesh_format_test::modelOf(*mesh);
}

TEST(CtmMeshes, OneOutputVertexPerTextureCorner) {
    auto cube = texturedCube();
    for (const bool texture : {true, false}) {
        SCOPED_TRACE(texture);
        MeshWriterCTM writer;
        writer.exportTexture = texture;
        const std::string b = ctmBytes(writer, *cube);
        // Each cube vertex is shared by three sides with their own texture corners, so 8 vertices
        // become 6 * 4 = 24 pairs. With texture off the pairs fall back to the 8 vertices. The
        // triangle count is 12 either way.
        EXPECT_EQ(headerInt(b, 12), texture ? 24 : 8);
        EXPECT_EQ(headerInt(b, 16), 12);
        MeshModel back;
        std::string error;
        ASSERT_TRUE(readCtm(b, back, &error)) << error;
        // The meshes are compared corner by corner, since splitting and renumbering change the
        // vertex indices but not what a face's corners hold.
        const auto a = cornersOf(*back.mesh());
        const auto c = cornersOf(*cube->mesh());
        ASSERT_EQ(a.size(), c.size());
        for (std::size_t f = 0; f < a.size(); ++f) {
            EXPECT_EQ(a[f].p, c[f].p);
            if (texture) {
                EXPECT_EQ(a[f].uv, c[f].uv);
            }
        }
        // With texture off the file has no UV map, and the reader must then leave the texture
        // faces empty.
        EXPECT_EQ(back.mesh()->texFaces.empty(), !texture);
    }
    // An unused vertex is not written; the rest are numbered by first use.
    auto spare = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{3, 1, 2}}));
    MeshWriterCTM writer;
    MeshModel back;
    ASSERT_TRUE(readCtm(ctmBytes(writer, *spare), back));
    ASSERT_EQ(back.mesh()->vertices.size(), 3u);
    // Face {3, 1, 2} meets vertex 3 first, so (0, 1, 0) becomes output vertex 0. Vertex 0 at (9,
    // 9, 9) is in no face and gets no number.
    EXPECT_EQ(back.mesh()->vertices[0].position, vector3<float>(0, 1, 0));
}

TEST(CtmMeshes, ColoursNormalsAndTheComment) {
    auto model = mesh_format_test::oneTriangle();
    // 0 and 255 are the ends of the range. 128 and the small values 1, 2 and 3 would drop by one
    // if the factor in writeStream and the truncation in readStream did not fit together.
    model->mesh()->vertices[0].color = {255, 128, 0};
    model->mesh()->vertices[1].color = {1, 2, 3};
    MeshWriterCTM writer;
    writer.exportColors = true;
    // With normals in the file as well, the reader still has to find the colour map behind them.
    writer.exportNormals = true;
    writer.comment = "made here";
    const std::string b = ctmBytes(writer, *model);
    // The file is RAW, so the comment stands in it as plain text and can be searched for.
    EXPECT_NE(b.find("made here"), std::string::npos);
    MeshModel back;
    ASSERT_TRUE(readCtm(b, back));
    EXPECT_TRUE(back.mesh()->hasVertexColors);
    EXPECT_EQ(back.mesh()->vertices[0].color, (std::array<std::uint8_t, 3>{255, 128, 0}));
    EXPECT_EQ(back.mesh()->vertices[1].color, (std::array<std::uint8_t, 3>{1, 2, 3}));
    // The same writer is used again, so this also shows that its options are read at each write
    // and nothing carries over from the first file.
    writer.exportColors = false;
    writer.comment.clear();
    const std::string plain = ctmBytes(writer, *model);
    EXPECT_EQ(plain.find("made here"), std::string::npos);
    MeshModel noColours;
    ASSERT_TRUE(readCtm(plain, noColours));
    EXPECT_FALSE(noColours.mesh()->hasVertexColors);
}

// A CTM of the model whose first UV map names `named`: written by our writer with a placeholder
// name of the same length, which is then replaced in the bytes (RAW files store it as is).
std::string ctmNaming(MeshModel& model, const std::string& named) {
    // The name must have at least four characters, as the subtraction below is unsigned and would
    // wrap. "../secret.png" has 13, so the placeholder is nine q's and ".png", and the mesh is
    // written under nine q's and ".ctm". Equal length matters because the file stores a string's
    // length ahead of it and the arrays follow at fixed distances.
    MeshWriterCTM writer;
    writer.exportTexture = true;
    // Any format but 0 makes writeStream store a texture name, and 3 gives it the ".png" ending
    // the placeholder expects.
    writer.textureFormat = 3;
    const std::string placeholder = std::string(named.size() - 4, 'q') + ".png";
    std::string bytes =
        ctmBytes(writer, model, placeholder.substr(0, placeholder.size() - 4) + ".ctm");
    // The search confirms that the writer derived the texture name from the mesh name. Without a
    // match, the replace below would throw for a position past the end.
    const std::size_t at = bytes.find(placeholder);
    EXPECT_NE(at, std::string::npos);
    bytes.replace(at, placeholder.size(), named);
    return bytes;
}

TEST(CtmMeshes, TheTextureLoadsOnlyFromInsideTheMeshFolder) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "data/sub");
    auto model = mesh_format_test::texturedGrid(1, {0});
    // The same valid image lies in all three places, so a case that does not load was turned down
    // for its name and not for a missing or unreadable file.
    const std::string png = model->textureById(0)->imageData;
    dir.write("data/tex.png", png);
    dir.write("data/sub/tex.png", png);
    dir.write("secret.png", png);
    struct Case {
        std::string named;
        bool loads;
    };
    // The cases cover both places that refuse a name. The absolute path is dropped in readStream,
    // while the two with ".." are first joined to the "data/" folder and then turned down by the
    // folder test in read(). "sub/../../secret.png" goes down one level before it climbs two, so
    // looking at the first step would not be enough.
    const Case cases[] = {
        {"tex.png", true},           {"sub/tex.png", true},
        {"../secret.png", false},    {"sub/../../secret.png", false},
        {dir / "secret.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        dir.write("data/model.ctm", ctmNaming(*model, c.named));
        // A new capture for each case, so a warning from an earlier one cannot satisfy the check
        // below.
        testing::LogCapture log;
        MeshModel target;
        MeshReaderCTM reader;
        // The read has to succeed in the refused cases too: a bad texture name costs the texture,
        // not the mesh.
        ASSERT_TRUE(reader.read(&target, dir / "data/model.ctm", ProgressCallback()))
            << reader.error();
        EXPECT_EQ(target.hasTextureId(0), c.loads);
        EXPECT_EQ(log.out().find("outside the mesh's folder") != std::string::npos, !c.loads)
            << log.out();
    }
}

// A PNG signature and header declaring `width` x `height` RGBA pixels, then one tiny image
// data chunk: a bomb that states gigabytes in a few dozen bytes.
std::string pngBomb(std::uint32_t width, std::uint32_t height) {
    // A plain bitwise CRC-32. 0 - (c & 1) is all ones when the low bit is set and zero otherwise,
    // so the polynomial is applied without a branch. The checksums have to be right, or a decoder
    // could reject the chunk as damaged and the declared size would go untested.
    const auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
        }
        return ~c;
    };
    // PNG stores its integers with the high byte first: 8192 becomes 00 00 20 00.
    const auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        // The length counts the data alone, whereas the checksum runs over the type and the data.
        return be(std::uint32_t(data.size())) + type + data + be(crc(type + data));
    };
    const std::string header = be(width) + be(height) + std::string{8, 6, 0, 0, 0};
    const std::string idat{0x78, 0x01, 0x01, 0x00, 0x00, char(0xFF), char(0xFF)};
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

// A mesh whose texture file declares 8192 x 8192 RGBA pixels (256 MiB) under a decoding budget
// of 64 MiB: the read fails with the texture's reason, nothing thrown, the mesh empty. A missing
// texture still only warns.
TEST(CtmMeshes, ATextureBombFailsTheReadAndAMissingTextureWarns) {
    ScratchDirectory dir;
    auto model = mesh_format_test::texturedGrid(1, {0});
    dir.write("bomb.png", pngBomb(8192, 8192));
    dir.write("bomb.ctm", ctmNaming(*model, "bomb.png"));
    dir.write("missing.ctm", ctmNaming(*model, "none.png"));
    // Set after the files are written, so it limits the reads alone. It stays in force to the end
    // of the test, the archive part included.
    ScopedDecodeBudget budget(std::uint64_t{64} << 20);
    MeshModel back;
    MeshReaderCTM reader;
    // Starts as true so that a read that throws, and so assigns nothing, fails the next check as
    // well.
    bool read = true;
    EXPECT_NO_THROW(read = reader.read(&back, dir / "bomb.ctm", ProgressCallback()));
    EXPECT_FALSE(read);
    // Both the file name and the budget must appear, which shows that the refusal came through
    // loadTextureOrFail and not from the mesh's own size check.
    EXPECT_NE(reader.error().find("bomb.png"), std::string::npos) << reader.error();
    EXPECT_NE(reader.error().find("decoding budget"), std::string::npos) << reader.error();
    EXPECT_TRUE(back.mesh()->vertices.empty());
    EXPECT_FALSE(back.hasTextureId(0));
    testing::LogCapture log;
    MeshModel other;
    // The reader that has just failed is used again, so its old error and texture name must not
    // affect this read.
    ASSERT_TRUE(reader.read(&other, dir / "missing.ctm", ProgressCallback())) << reader.error();
    EXPECT_FALSE(other.mesh()->vertices.empty());
    EXPECT_NE(log.out().find("failed to load texture"), std::string::npos) << log.out();
    // In an archive: a deflated texture entry stating 80 MiB past the budget is refused before
    // it inflates, with the warning.
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "a.zip"));
    zip.beginEntry("m.ctm", true) << ctmNaming(*model, "bomb.png");
    // The image is small, 64 x 64 at four bytes a pixel or 16 KiB, so its declared dimensions fit
    // the budget. It is the entry's 80 MiB of trailing zeros that go past the 64 MiB.
    zip.beginEntry("bomb.png", true) << pngBomb(64, 64) << std::string(80u << 20, '\0');
    ASSERT_TRUE(zip.close());
    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "a.zip"));
    MeshModel inArchive;
    // Unlike the bomb on disk, this one costs only the texture, and the mesh still reads.
    ASSERT_TRUE(reader.readFromArchive(&inArchive, archive, "m.ctm", ProgressCallback()))
        << reader.error();
    EXPECT_FALSE(inArchive.hasTextureId(0));
    // The capture still holds the earlier warning about none.png, so the check spells out
    // bomb.png.
    EXPECT_NE(log.out().find("failed to load texture bomb.png"), std::string::npos) << log.out();
}

TEST(CtmMeshes, ArchivesKeepTheTextureBesideTheEntry) {
    ScratchDirectory dir;
    auto model = mesh_format_test::texturedGrid(1, {0});
    MeshWriterCTM writer;
    writer.exportTexture = true;
    writer.textureFormat = 3;
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "a.zip"));
    ASSERT_TRUE(writer.writeToArchive(model.get(), zip, "model.ctm", ProgressCallback()));
    // model.png does exist in this archive, so the entry's texture is left out because of the ".."
    // in its name and not because it cannot be found.
    zip.beginEntry("up.ctm", true) << ctmNaming(*model, "../model.png");
    ASSERT_TRUE(zip.close());
    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "a.zip"));
    MeshModel back;
    MeshReaderCTM reader;
    ASSERT_TRUE(reader.readFromArchive(&back, archive, "model.ctm", ProgressCallback()))
        << reader.error();
    // The entry lies at the archive's root, so there is no folder to put in front and the name
    // stays bare.
    EXPECT_EQ(reader.textureFile, "model.png");
    ASSERT_TRUE(back.hasTextureId(0));
    // The encoded image is compared byte for byte, so it must travel through the archive without
    // being encoded again.
    EXPECT_EQ(back.textureById(0)->imageData, model->textureById(0)->imageData);
    testing::LogCapture log;
    MeshModel up;
    ASSERT_TRUE(reader.readFromArchive(&up, archive, "up.ctm", ProgressCallback()));
    EXPECT_FALSE(up.hasTextureId(0));
    EXPECT_NE(log.out().find("outside the mesh's folder"), std::string::npos);
}

TEST(CtmMeshes, CtmconvReadsOursAndWeReadItsOwn) {
    // Run through the shell, where "command -v" returns non-zero for a program that is not
    // installed. The test is then skipped, as it has nothing to compare against.
    if (std::system("command -v ctmconv > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ctmconv (openctm-tools) is missing: the independent CTM tool";
    }
    auto model = mesh_format_test::quadGrid(3);
    ScratchDirectory dir;
    MeshWriterCTM writer;
    ASSERT_TRUE(writer.write(model.get(), dir / "ours.ctm", ProgressCallback()));
    // First direction: the tool reads our file and converts it to PLY, which is then read without
    // any CTM code of ours. An error that our reader and writer share would show here, though it
    // would cancel out in a round trip.
    ASSERT_EQ(std::system(
                  ("ctmconv " + (dir / "ours.ctm") + " " + (dir / "ours.ply") + " > /dev/null 2>&1")
                      .c_str()),
              0);
    MeshModel viaTool;
    MeshReaderPLY ply;
    ASSERT_TRUE(ply.read(&viaTool, dir / "ours.ply", ProgressCallback())) << ply.error();
    const auto a = cornersOf(*viaTool.mesh());
    const auto b = cornersOf(*model->mesh());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
        EXPECT_EQ(a[f].p, b[f].p);
    }
    // The tool's own compressed file (MG1, lossless) read by us.
    MeshWriterPLY plyWriter;
    ASSERT_TRUE(plyWriter.write(model.get(), dir / "in.ply", ProgressCallback()));
    // Second direction, and the one place in these tests where the reader meets a compressed file:
    // MeshWriterCTM writes RAW. Since MG1 loses nothing, positions are compared for equality with
    // no tolerance.
    ASSERT_EQ(std::system(("ctmconv " + (dir / "in.ply") + " " + (dir / "theirs.ctm") +
                           " --method MG1 > /dev/null 2>&1")
                              .c_str()),
              0);
    MeshModel theirs;
    MeshReaderCTM reader;
    ASSERT_TRUE(reader.read(&theirs, dir / "theirs.ctm", ProgressCallback())) << reader.error();
    const auto c = cornersOf(*theirs.mesh());
    ASSERT_EQ(c.size(), b.size());
    for (std::size_t f = 0; f < c.size(); ++f) {
        EXPECT_EQ(c[f].p, b[f].p);
    }
}

TEST(CtmMeshes, DamagedAndHostileFilesFail) {
    auto model = mesh_format_test::quadGrid(1);
    MeshWriterCTM writer;
    const std::string whole = ctmBytes(writer, *model);
    // Tries every length short of the whole file. Each piece is passed with its own length as the
    // size, so the comparison of size and bytes read finds nothing wrong. The cut has to be caught
    // by the 36-byte minimum, by the library, or by the stream that ran out during the load.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        MeshModel back;
        std::string error;
        EXPECT_FALSE(readCtm(whole.substr(0, n), back, &error)) << n;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(back.mesh()->vertices.empty());
    }
    struct Case {
        const char* name;
        std::size_t at;  // header field
        std::int32_t value;
        const char* reason;
    };
    // "reason" tells the two refusals apart. -5 and 99 fall outside the allowed ranges and stop at
    // the first test. The two large counts are valid int32 values that pass it, and they are
    // stopped by the estimate: about 176 GB for the triangles and 96 GB for the vertices.
    const Case cases[] = {
        {"negative vertices", 12, -5, "counts"},
        {"two billion triangles", 16, 2000000000, "decoding budget"},
        {"a billion vertices", 12, 1000000000, "decoding budget"},
        {"99 UV maps", 20, 99, "counts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so exactly one field is wrong at a time.
        std::string bytes = whole;
        std::memcpy(bytes.data() + c.at, &c.value, 4);
        MeshModel back;
        std::string error;
        EXPECT_FALSE(readCtm(bytes, back, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A triangle count within the budget but beyond the data: the library's own check.
    std::string more = whole;
    // The file holds 2 triangles. Stating 3 raises the estimate from 560 to 2 * (4 * 48 + 3 * 44)
    // = 648 bytes, so the budget lets it pass.
    const std::int32_t three = 3;
    std::memcpy(more.data() + 16, &three, 4);
    MeshModel back;
    EXPECT_FALSE(readCtm(more, back));
    // The budget: the header's arrays just inside and just outside.
    const std::uint64_t need = 2 * (4 * (12 + 12 + 16 + 8) + 2 * (12 + 16 + 16));
    // Worked out by hand instead of calling the reader's estimate: 2 * (4 * 48 + 2 * 44) = 560. A
    // budget of 559 must refuse the file and 560 must accept it, since the reader turns down only
    // what exceeds the budget.
    for (const std::uint64_t budget : {need - 1, need}) {
        ScopedDecodeBudget scope(budget);
        MeshModel m;
        std::string error;
        EXPECT_EQ(readCtm(whole, m, &error), budget == need) << error;
    }
}

#if !ORB_ADDRESS_SANITIZER
// A header claiming 500 million vertices and triangles over a few bytes, in a child capped
// 64 MiB above what it maps: refused before the library allocates.
TEST(CtmMeshesDeathTest, StatedCountsFarBeyondTheDataAllocateNothing) {
    // In this style the child is a fresh run of the test program that repeats this test up to
    // EXPECT_EXIT, so the address space cap applies to the child and the parent goes on without
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto model = mesh_format_test::quadGrid(1);
    MeshWriterCTM writer;
    std::string bytes = ctmBytes(writer, *model);
    // Positive and within int32, so the range test passes it. The estimate is 2 * 500000000 * (48
    // + 44) bytes, or 92 GB, far above the 64 MiB the child has left.
    const std::int32_t huge = 500000000;
    std::memcpy(bytes.data() + 12, &huge, 4);
    std::memcpy(bytes.data() + 16, &huge, 4);
    ScratchDirectory dir;
    // The exit code tells the outcomes apart: 0 for a refusal that names the budget, 1 for a read
    // that succeeded or failed for another reason, 2 for memory that ran out, 3 when the cap could
    // not be set.
    auto child = [&bytes, &dir] {
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            mesh_format_test::exitChild(dir, 3);
        }
        // A failed allocation inside readStream's own try block comes back as false with a
        // different message and ends as code 1. One thrown outside that block arrives here and
        // ends as code 2. Neither can pass for the wanted refusal.
        try {
            MeshModel m;
            std::string error;
            const bool read = readCtm(bytes, m, &error);
            mesh_format_test::exitChild(
                dir, !read && error.find("decoding budget") != std::string::npos ? 0 : 1);
        } catch (const std::bad_alloc&) {
            mesh_format_test::exitChild(dir, 2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace ctm_meshes_test
}  // namespace orb
