// The reader base's helpers: the texture coordinate wrap and texture pages loaded from files and
// archive entries.
#include <gtest/gtest.h>

#include <string>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_format.h"

namespace orb {
namespace mesh_reader_test {

// The three pairs cover both components and each side of the limit: above 1, exactly 1, a whole
// number, and a negative. All values are exact in binary floating point, so comparing with
// equality is sound.
TEST(MeshReader, WrapTakesTheIntegerPartOffCoordinatesAboveOne) {
    auto model = mesh_format_test::oneTriangle();
    model->mesh()->texVertices = {{1.0f, 1.5f}, {-0.25f, 3.0f}, {1.25f, 0.5f}};
    wrapTextureCoordinates(model.get());
    const auto& t = model->mesh()->texVertices;
    EXPECT_EQ(t[0], (Mesh::TexVertex{1.0f, 0.5f}));
    EXPECT_EQ(t[1], (Mesh::TexVertex{-0.25f, 0.0f}));
    EXPECT_EQ(t[2], (Mesh::TexVertex{0.25f, 0.5f}));
    wrapTextureCoordinates(nullptr);
}

// The refusal comes from the base class before any file access, so the path's absence plays no
// part in the result.
TEST(MeshReader, TheBaseReadsNothing) {
    MeshReader reader;
    MeshModel model;
    EXPECT_FALSE(reader.read(&model, "/nonexistent.x", ProgressCallback()));
    EXPECT_FALSE(reader.error().empty());
}

TEST(MeshReader, LoadTexturesTriesEveryPageAndKeepsThoseThatLoad) {
    ScratchDirectory dir;
    // The faces use pages 0 and 2 only, leaving a gap at page 1 that the loader still tries to
    // fill.
    auto model = mesh_format_test::texturedGrid(1, {0, 2});
    MeshModel target;
    // The target gets only the mesh, so a texture found on it later must have come from the files.
    target.setMesh(model->mesh()->copy());
    dir.write("tex.png", mesh_format_test::pngPage(3, 2, 10, 20, 30));
    dir.write("tex2.png", mesh_format_test::pngPage(5, 5, 1, 2, 3));  // no tex1.png
    // The overall result is false because of the missing page 1, yet page 2, which comes after the
    // failure, must still be loaded.
    EXPECT_FALSE(loadTextures(&target, dir / "tex.png"));
    EXPECT_TRUE(target.hasTextureId(0));
    EXPECT_FALSE(target.hasTextureId(1));
    EXPECT_TRUE(target.hasTextureId(2));
    // Stored as a four-channel PNG whatever the file held.
    const std::string stored = target.textureById(0)->imageData;
    EXPECT_EQ(
        detectImageFormat(reinterpret_cast<const unsigned char*>(stored.data()), stored.size()),
        ImageFormat::PNG);
    EXPECT_EQ(decodeImage(stored).channels, 4);

    // Without texture faces only the path itself is tried.
    auto plain = mesh_format_test::quadGrid(1);
    EXPECT_TRUE(loadTextures(plain.get(), dir / "tex.png"));
    EXPECT_EQ(plain->textureIds(), (std::set<std::uint64_t>{0}));
    EXPECT_FALSE(loadTexture(plain.get(), 5, dir / "absent.png"));
    // Unlike the absent file above, this one opens and reads but fails in decoding, which
    // exercises the second way to fail. Id 5 must stay unset after both.
    dir.write("bad.png", "not an image");
    EXPECT_FALSE(loadTexture(plain.get(), 5, dir / "bad.png"));
    EXPECT_FALSE(plain->hasTextureId(5));
}

TEST(MeshReader, ArchiveEntriesBecomeTexturesUnchanged) {
    ScratchDirectory dir;
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "t.zip"));
    // The content is deliberately no image: it can only come back intact if the entry is stored
    // without being decoded.
    zip.beginEntry("page.jpg", true) << "any bytes at all";
    zip.beginEntry("empty.jpg", false);
    ASSERT_TRUE(zip.close());
    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "t.zip"));
    MeshModel model;
    ASSERT_TRUE(loadTextureFromArchive(&model, 3, archive, "page.jpg"));
    EXPECT_EQ(model.textureById(3)->imageData, "any bytes at all");
    // The empty and the absent entry fail alike, and neither may leave a texture under id 4.
    EXPECT_FALSE(loadTextureFromArchive(&model, 4, archive, "empty.jpg"));
    EXPECT_FALSE(loadTextureFromArchive(&model, 4, archive, "absent.jpg"));
    EXPECT_FALSE(model.hasTextureId(4));
}

}  // namespace mesh_reader_test
}  // namespace orb
