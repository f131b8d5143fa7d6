// TLS tiles: the exact layout, pages and their images, round trips, and damaged or hostile
// streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "crs/coordinate_transform.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/tls_meshes.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace tls_meshes_test {

using mesh_format_test::cornersOf;

// A failed write is reported with the writer's reason but does not stop the test; whatever reached
// the stream is still returned.
std::string tlsBytes(MeshWriterTLS& writer, MeshModel& model) {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, ProgressCallback())) << writer.error();
    return out.str();
}

bool readTls(const std::string& bytes, MeshModel& model, std::string* error = nullptr) {
    std::istringstream in(bytes);
    MeshReaderTLS reader;
    const bool ok = reader.readStream(&model, in, bytes.size(), ProgressCallback());
    if (error) {
        *error = reader.error();
    }
    return ok;
}

std::uint32_t u32At(const std::string& b, std::size_t at) {
    std::uint32_t v;
    // Copied, since the offset need not be aligned. The value comes out in the host's byte order,
    // so the expectations assume a little-endian host, and the caller keeps at + 4 within the
    // string.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(TlsMeshes, TheLayoutOfOneUntexturedPage) {
    MeshWriterTLS writer;
    MeshModel empty;
    const std::string none = tlsBytes(writer, empty);
    // The length is spelt out because the literal holds zero bytes; without it the string would
    // end after TILE.
    EXPECT_EQ(none, std::string("TILE\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    MeshModel back;
    EXPECT_TRUE(readTls(none, back));

    // No face names vertex 0, so it must not reach the page: four vertices in, three out.
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{3, 1, 2}}));
    model->mesh()->vertices[3].color = {1, 2, 3};
    writer.exportColors = true;
    const std::string b = tlsBytes(writer, *model);
    // Header 16, page header 20, INDX tag 4 and 3 indices of 4, VERT tag 4 and 3 positions of 12,
    // COLR tag 4 and 3 colours of 3: 105 bytes.
    ASSERT_EQ(b.size(), 16u + 20 + 4 + 12 + 4 + 36 + 4 + 9);
    EXPECT_EQ(u32At(b, 8), 1u);
    EXPECT_EQ(b.substr(16, 4), "PAGE");
    EXPECT_EQ(u32At(b, 24), 3u);    // vertices, by first use: 3, 1, 2
    EXPECT_EQ(u32At(b, 28), 1u);    // faces
    EXPECT_EQ(u32At(b, 32), 0x8u);  // colours only
    EXPECT_EQ(b.substr(36, 4), "INDX");
    EXPECT_EQ(u32At(b, 40), 0u);
    EXPECT_EQ(u32At(b, 48), 2u);
    EXPECT_EQ(b.substr(52, 4), "VERT");
    float y = 0;
    std::memcpy(&y, b.data() + 60, 4);
    EXPECT_EQ(y, 1.0f);  // vertex 3 = (0, 1, 0) first
    EXPECT_EQ(b.substr(b.size() - 13), std::string("COLR\1\2\3\0\0\0\0\0\0", 13));
}

TEST(TlsMeshes, PagesAndTheirImagesComeBackNumberedInOrder) {
    auto model = mesh_format_test::texturedGrid(2, {0, 2, 5});
    MeshWriterTLS writer;
    writer.exportTexture = true;
    writer.textureFormat = 1;
    const std::string b = tlsBytes(writer, *model);
    EXPECT_EQ(u32At(b, 8), 3u);
    EXPECT_NE(b.find(std::string("TIMGPNG\0", 8)), std::string::npos);
    MeshModel back;
    // Reading replaces the mesh but keeps the textures, so id 9 has to survive beside the new ids
    // 0 to 2.
    back.setTexture(9, Texture::fromData("kept"));
    std::string error;
    ASSERT_TRUE(readTls(b, back, &error)) << error;
    EXPECT_EQ(back.textureIds(), (std::set<std::uint64_t>{0, 1, 2, 9}));
    EXPECT_EQ(back.textureById(1)->imageData, model->textureById(2)->imageData);
    // Faces come back page by page; each keeps its corners and texture coordinates.
    const auto a = cornersOf(*back.mesh());
    const auto o = cornersOf(*model->mesh());
    ASSERT_EQ(a.size(), o.size());
    const std::map<std::int32_t, std::int32_t> renumbered = {{0, 0}, {2, 1}, {5, 2}};
    // k walks the faces read back while the loops visit the source faces page by page; the two
    // stay in step only if a page keeps its faces in source order.
    std::size_t k = 0;
    for (const std::int32_t page : {0, 2, 5}) {
        for (const auto& f : o) {
            if (f.page == page) {
                EXPECT_EQ(a[k].p, f.p);
                EXPECT_EQ(a[k].uv, f.uv);
                EXPECT_EQ(a[k].page, renumbered.at(page));
                ++k;
            }
        }
    }
    // No texture format: coordinates but no images.
    writer.textureFormat = 0;
    const std::string plain = tlsBytes(writer, *model);
    EXPECT_EQ(plain.find("TIMG"), std::string::npos);
    EXPECT_EQ(u32At(plain, 32), 0x1u);
}

TEST(TlsMeshes, AVertexWithTwoTextureCornersIsTwoPageVertices) {
    auto model = mesh_format_test::modelOf(
        *mesh_test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}));
    model->mesh()->texVertices = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0}, {1, 1}};
    model->mesh()->texFaces = {{{0, 1, 2}, 0}, {{3, 4, 2}, 0}};
    MeshWriterTLS writer;
    writer.exportTexture = true;
    const std::string b = tlsBytes(writer, *model);
    // The six corners give the pairs (0,0), (1,1), (2,2), (1,3), (3,4) and (2,2) again: five
    // distinct ones. Without texture the vertex alone counts, which leaves four.
    EXPECT_EQ(u32At(b, 24), 5u);  // vertex 1 twice
    writer.exportTexture = false;
    EXPECT_EQ(u32At(tlsBytes(writer, *model), 24), 4u);
}

TEST(TlsMeshes, TheOutputCoordinateSystemIsAppliedAndUndone) {
    Matrix4x4 m = Matrix4x4::identity();
    // A shift of 100 along z. Writer and reader are given a pointer to the transform, so it has to
    // outlive their use.
    m(2, 3) = 100;
    const CoordinateTransform transform(m);
    auto model = mesh_format_test::quadGrid(2);
    MeshWriterTLS writer;
    writer.transform = &transform;
    writer.exportNormals = true;
    const std::string b = tlsBytes(writer, *model);
    std::istringstream in(b);
    MeshModel back;
    MeshReaderTLS reader;
    reader.transform = &transform;
    ASSERT_TRUE(reader.readStream(&back, in, b.size(), ProgressCallback()));
    const auto a = cornersOf(*back.mesh());
    const auto o = cornersOf(*model->mesh());
    ASSERT_EQ(a.size(), o.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
        EXPECT_EQ(a[f].p, o[f].p);
    }
}

TEST(TlsMeshes, DamagedStreamsFail) {
    auto model = mesh_format_test::texturedGrid(1, {0, 1});
    MeshWriterTLS writer;
    writer.exportTexture = true;
    writer.exportNormals = true;
    writer.exportColors = true;
    writer.textureFormat = 3;
    const std::string whole = tlsBytes(writer, *model);
    // Tries each proper prefix, from no bytes up to one short of the whole, so a cut at any place
    // has to be noticed and leave the mesh empty.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        MeshModel back;
        EXPECT_FALSE(readTls(whole.substr(0, n), back)) << n;
        EXPECT_TRUE(back.mesh()->vertices.empty());
    }
    struct Case {
        const char* name;
        std::size_t at;
        std::string bytes;
        const char* reason;
    };
    // The first page begins at 16, so 20 is its version, 24 its vertex count and 40 its first
    // index; its VERT tag follows the INDX tag and 12 bytes per face. Numbers are little-endian:
    // 00 CA 9A 3B is 1,000,000,000 and 00 28 6B EE is 4,000,000,000.
    const Case cases[] = {
        {"version 1", 4, std::string("\1\0\0\0", 4), "version 0 tile"},
        {"a page of version 1", 20, std::string("\1\0\0\0", 4), "version 0 page"},
        {"VERT misspelt", 36 + 4 + 12 * u32At(whole, 28), "VXRT", "missing or cut short"},
        {"a face past the vertices", 40, std::string("\x63\0\0\0", 4), "names vertex 99"},
        {"a billion vertices", 24, std::string("\0\xCA\x9A\x3B", 4), "bytes, "},
        {"four billion pages", 8, std::string("\0\x28\x6B\xEE", 4), "pages cannot fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = whole;
        // The patch is as long as what it replaces, so nothing after it moves and only the value
        // can cause the failure.
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        MeshModel back;
        std::string error;
        EXPECT_FALSE(readTls(bytes, back, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

#if !ORB_ADDRESS_SANITIZER
// A page stating 300 million vertices and faces over 8 MB, in a child capped 64 MiB above what
// it maps: refused before anything is allocated for them.
TEST(TlsMeshesDeathTest, StatedCountsFarBeyondTheDataAllocateNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string bytes("TILE\0\0\0\0\1\0\0\0\0\0\0\0PAGE\0\0\0\0", 24);
    // As faces this would mean 3.6 GB of indices, against the 8 MiB of zeros that follow.
    const std::uint32_t huge = 300000000;
    bytes.append(reinterpret_cast<const char*>(&huge), 4);
    bytes.append(reinterpret_cast<const char*>(&huge), 4);
    bytes.append(4, '\0');
    bytes += "INDX" + std::string(8 << 20, '\0');
    ScratchDirectory dir;
    // Exit codes tell the outcomes apart: 0 for a refusal with a reason, 1 for a read that
    // succeeded or gave no reason, 2 for an allocation that failed under the cap, 3 when the cap
    // could not be set.
    auto child = [&bytes, &dir] {
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            mesh_format_test::exitChild(dir, 3);
        }
        try {
            MeshModel m;
            std::string error;
            const bool read = readTls(bytes, m, &error);
            mesh_format_test::exitChild(dir, !read && !error.empty() ? 0 : 1);
        } catch (const std::bad_alloc&) {
            mesh_format_test::exitChild(dir, 2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace tls_meshes_test
}  // namespace orb
