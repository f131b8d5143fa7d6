// The writer base: texture file names, UDIM offsets, the polygon test, texture files on the
// three routes, and files that a failed or stopped export must not leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_format.h"

namespace orb {
namespace mesh_writer_test {

// Counts the direct entries of a folder, temporary files and subfolders included, so a test can
// show that a failed write left nothing behind without knowing the temporary's name.
std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

// One writer serves every row, so a name must depend on the row's own settings and not on the row
// before. Page 3 gives mesh3.jpg in the plain layout but 1001 + 3 = 1004 in the UDIM one, where
// page 0 is numbered too (model.1001.png). Formats 0, 6 and -1 have no extension and must give an
// empty name.
TEST(MeshWriter, TextureFileNamesFollowFormatPageAndLayout) {
    MeshWriter w;
    const struct {
        int format;
        bool udim;
        const char* name;
        unsigned page;
        const char* expected;
    } cases[] = {
        {1, false, "/out/mesh.obj", 0, "/out/mesh.jpg"},
        {1, false, "/out/mesh.obj", 3, "/out/mesh3.jpg"},
        {1, true, "/out/mesh.obj", 3, "/out/mesh.1004.jpg"},
        {3, true, "model.obj", 0, "model.1001.png"},
        {2, false, "m.ply", 1, "m1.tif"},
        {4, false, "m.ply", 0, "m.bmp"},
        {5, false, "m.ply", 0, "m.exr"},
        {3, false, "mesh", 2, "mesh2.png"},
        {3, false, "/out/run.2/mesh", 0, "/out/run.png"},
        {0, false, "/out/mesh.obj", 0, ""},
        {6, false, "/out/mesh.obj", 0, ""},
        {-1, false, "/out/mesh.obj", 0, ""},
    };
    for (const auto& c : cases) {
        w.textureFormat = c.format;
        w.udim = c.udim;
        EXPECT_EQ(w.textureFileName(c.name, c.page), c.expected) << c.name << " " << c.page;
    }
    EXPECT_EQ(MeshWriter::fileName("C:\\out\\mesh.jpg"), "mesh.jpg");
    EXPECT_EQ(MeshWriter::fileName("/out/mesh.jpg"), "mesh.jpg");
    EXPECT_EQ(MeshWriter::fileName("mesh.jpg"), "mesh.jpg");
}

// Tiles run ten to a row: page 25 lies 25 mod 10 = 5 across and 25 div 10 = 2 up. Page 10 pins the
// step to the next row, and page -1 the fallback to (0, 0).
TEST(MeshWriter, UdimOffsetsPlacePagesInTiles) {
    const struct {
        int page;
        double u, v;
    } cases[] = {{0, 0, 0}, {-1, 0, 0}, {1, 1, 0}, {9, 9, 0}, {10, 0, 1}, {25, 5, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(MeshWriter::udimOffset(c.page).x, c.u) << c.page;
        EXPECT_EQ(MeshWriter::udimOffset(c.page).y, c.v) << c.page;
    }
}

TEST(MeshWriter, FacesFormPolygonsOnlyForWholeFans) {
    const auto model = [](std::vector<std::array<std::uint32_t, 3>> faces) {
        return mesh_format_test::modelOf(
            *mesh_test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}}, faces));
    };
    // For n = 4 a run is two triangles: 0,1,2 and 0,2,3 share vertex 0 and the edge 0-2.
    EXPECT_TRUE(facesFormPolygons(model({{0, 1, 2}, {0, 2, 3}}).get(), 4));
    // The second triangle starts at vertex 1 instead of the run's first vertex.
    EXPECT_FALSE(facesFormPolygons(model({{0, 1, 2}, {1, 2, 3}}).get(), 4));
    // Three faces are no multiple of 4 - 2 = 2, although the first two do form a quad.
    EXPECT_FALSE(facesFormPolygons(model({{0, 1, 2}, {0, 2, 3}, {0, 1, 2}}).get(), 4));
    EXPECT_TRUE(facesFormPolygons(model({{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}).get(), 5));
    // The last triangle has the right vertices in the wrong order: after 0,2,3 the fan must go on
    // with 0,3 and then the new corner.
    EXPECT_FALSE(facesFormPolygons(model({{0, 1, 2}, {0, 2, 3}, {0, 4, 3}}).get(), 5));
    EXPECT_TRUE(facesFormPolygons(model({{0, 1, 2}}).get(), 3));
    // For n = 2 a run would be n - 2 = 0 triangles long, so such sizes have to be refused before
    // the face count is divided by it.
    for (const int n : {2, 0, -4}) {
        EXPECT_FALSE(facesFormPolygons(model({{0, 1, 2}}).get(), n)) << n;
    }
    EXPECT_FALSE(facesFormPolygons(model({}).get(), 4));
    EXPECT_FALSE(facesFormPolygons(nullptr, 4));
}

TEST(MeshWriter, TexturesAreCopiedWhenTheFormatMatchesAndConvertedOtherwise) {
    // The ids leave a gap at 1. File names follow the id and not the position, so the second
    // texture becomes m2 and there is no m1.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    ScratchDirectory dir;
    MeshWriter w;
    w.textureFormat = 3;  // PNG, as stored
    ASSERT_TRUE(w.writeTextureFiles(model.get(), dir / "m.obj", ProgressCallback()));
    // Equal bytes show a plain copy; decoding and encoding again could give a different file.
    EXPECT_EQ(slurp(dir / "m.png"), model->textureById(0)->imageData);
    EXPECT_EQ(slurp(dir / "m2.png"), model->textureById(2)->imageData);
    EXPECT_FALSE(std::filesystem::exists(dir / "m1.png"));  // no page 1

    w.textureFormat = 1;  // JPEG: decoded and encoded again
    ASSERT_TRUE(w.writeTextureFiles(model.get(), dir / "m.obj", ProgressCallback()));
    const std::string jpeg = slurp(dir / "m2.jpg");
    // The format is read from the bytes, because the extension would look right even if the PNG
    // had been copied unconverted.
    EXPECT_EQ(detectImageFormat(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size()),
              ImageFormat::JPEG);
    const Image back = decodeImage(jpeg);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.width, 4u);

    FileMap files;
    ASSERT_TRUE(w.writeTexturesToFiles(model.get(), files, "m.obj", ProgressCallback()));
    EXPECT_TRUE(files.contains("m.jpg"));
    EXPECT_TRUE(files.contains("m2.jpg"));
    // A name already in the map is refused, its bytes kept.
    FileMap taken;
    // The name of page 0 is taken, so the call fails at its first texture.
    ASSERT_TRUE(taken.insert("m.jpg", "mine"));
    EXPECT_FALSE(w.writeTexturesToFiles(model.get(), taken, "m.obj", ProgressCallback()));
    EXPECT_EQ(taken.bytes("m.jpg"), "mine");

    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "t.zip"));
    ASSERT_TRUE(w.writeTexturesToArchive(model.get(), zip, "m.obj", ProgressCallback()));
    ASSERT_TRUE(zip.close());
    ZipReader reader;
    ASSERT_TRUE(reader.open(dir / "t.zip"));
    std::string entry;
    ASSERT_TRUE(reader.readEntry("m2.jpg", entry));
    // The archive entry has to equal the file written earlier: the route must not change the
    // conversion's result.
    EXPECT_EQ(entry, jpeg);
}

TEST(MeshWriter, TextureFailuresAreReported) {
    auto model = mesh_format_test::texturedGrid(1, {0});
    ScratchDirectory dir;
    MeshWriter w;
    w.textureFormat = 3;
    // The folder does not exist and must not be created either: the count at the end would include
    // it. The error has to name the texture file that failed.
    EXPECT_FALSE(w.writeTextureFiles(model.get(), dir / "missing/m.obj", ProgressCallback()));
    EXPECT_NE(w.error().find("m.png"), std::string::npos) << w.error();
    EXPECT_FALSE(writeTextureFile(model.get(), 7, dir / "x.png"));  // no such texture
    EXPECT_FALSE(writeTextureFile(model.get(), 0, dir / "x.txt"));  // no image format
    // These bytes match no image format, so a JPEG target needs a decode, and that fails.
    model->setTexture(1, Texture::fromData("not an image"));
    EXPECT_FALSE(writeTextureFile(model.get(), 1, dir / "x.jpg"));  // cannot convert
    EXPECT_EQ(filesIn(dir.path()), 0u);                             // and nothing left behind
}

TEST(MeshWriter, SaveTexturesNamesPagesAfterThePath) {
    ScratchDirectory dir;
    auto plain = mesh_format_test::quadGrid(1);
    // A model without textures is a failure here, whereas writeTextureFiles returns true when
    // there is nothing to write.
    EXPECT_FALSE(saveTextures(plain.get(), dir / "t.png"));
    auto model = mesh_format_test::texturedGrid(1, {0, 3});
    ASSERT_TRUE(saveTextures(model.get(), dir / "t.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "t.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "t3.png"));
    // With the separator page 3 becomes f2_3.png; without it the name would be f23.png, which
    // reads like page 23 of f.
    ASSERT_TRUE(saveTextures(model.get(), dir / "f2.png", "_"));
    EXPECT_TRUE(std::filesystem::exists(dir / "f2.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "f2_3.png"));
    EXPECT_FALSE(saveTextures(model.get(), dir / "t.unknown"));
}

// A model's texture pages are one output: a page that cannot be written leaves every earlier
// page file as it was (the first page used to be replaced already, beside the old others), and
// no temporary.
TEST(MeshWriter, SaveTexturesReplacesThePagesTogetherOrNone) {
    ScratchDirectory dir;
    const std::string first = dir.write("t.png", "old page 0");
    const std::string second = dir.write("t3.png", "old page 3");
    auto model = mesh_format_test::texturedGrid(1, {0, 3});
    // The bad page is the later id, so page 0 has already been converted when the failure comes;
    // that is the moment when replacing files one by one would show.
    model->setTexture(3, Texture::fromData("not an image"));
    EXPECT_FALSE(saveTextures(model.get(), dir / "t.png"));
    EXPECT_EQ(slurp(first), "old page 0");
    EXPECT_EQ(slurp(second), "old page 3");
    // Just the two old files remain, so the staged copy of page 0 is gone as well.
    EXPECT_EQ(filesIn(dir.path()), 2u);
}

}  // namespace mesh_writer_test
}  // namespace orb
