// The texture import command: an image into the model of the assigned frame, an unreadable file
// ending the job with the model's texture as it was.

#include "commands/import/texture_import_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "image/formats/image_io.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace texture_import_command_test {

// Writes a 4 by 4 RGB image as texture.png into the scratch folder and returns its path. A failed
// write throws, so the test ends there instead of failing later on a file that does not exist.
std::string writeTexture(const ScratchDirectory& dir) {
    typed_image<unsigned char> image(4, 4, 3);
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The largest value is 40 * 2 + 3 = 83, so the cast to unsigned char loses
                // nothing.
                image.at(x, y, c) = static_cast<unsigned char>(40 * c + x);
            }
        }
    }
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    const std::string path = dir / "texture.png";
    if (!writeImageFile(path, ImageFormat::None, Image(image), TagMap())) {
        throw std::runtime_error("texture not written");
    }
    return path;
}

TEST(CommandImportTexture, LoadsTheImageAndAFailureKeepsTheTexture) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = testing::inDocument(export_test::sceneChunk());
    std::string chosen = writeTexture(dir);
    {
        // The inner block closes the stream, so the bytes are in the file before the command reads
        // it.
        std::ofstream out(dir / "broken.png", std::ios::binary);
        // A PNG signature followed by plain text: the file starts like an image but cannot be
        // decoded.
        out << "\x89PNG\r\n\x1a\n not an image";
    }
    // Captures `chosen` by reference, so assigning it below changes the file the next run gets.
    // Only textureFiles is filled in; configureChunk makes assignment[0] from it for a chunk of
    // one frame.
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandImportTexture&>(cmd).textureFiles = {chosen};
        return true;
    };
    const auto model = doc.chunk->frameAt(0)->model();
    ASSERT_TRUE(CommandImportTexture().executeChunk(doc.chunk))
        << testing::joined(scope.dialogs->errors);
    ASSERT_EQ(model->textureCount(), 1u);
    const auto texture = model->textureById(0);
    ASSERT_TRUE(texture);

    chosen = dir / "broken.png";
    EXPECT_FALSE(CommandImportTexture().executeChunk(doc.chunk));
    EXPECT_EQ(testing::joined(scope.dialogs->errors),
              "Can't import textures: " + chosen + " (damaged or unsupported image data)\n");
    // Compared with the texture held from before the failed run, so a replaced page would show.
    EXPECT_EQ(model->textureById(0), texture);
}

// A model of two pages whose second file is missing: the first page is not left replaced, and
// its frame is not marked changed.
TEST(CommandImportTexture, AMissingPageKeepsEveryOldPage) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = testing::inDocument(export_test::sceneChunk());
    const auto model = doc.chunk->frameAt(0)->model();
    const auto mesh = model->mesh();
    mesh->texVertices = {{0, 0}, {1, 0}, {0, 1}};
    // The faces start on page 0 and the last one moves to page 1, so the mesh needs two image
    // files.
    mesh->texFaces.assign(mesh->faces.size(), Mesh::TexFace{{0, 1, 2}, 0});
    mesh->texFaces.back().page = 1;
    const auto old0 = Texture::fromData("old page 0");
    const auto old1 = Texture::fromData("old page 1");
    model->setTexture(0, old0);
    model->setTexture(1, old1);
    const std::string file = writeTexture(dir);  // texture.png; texture1.png is missing
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandImportTexture&>(cmd).textureFiles = {file};
        return true;
    };
    const std::shared_ptr<Frame> frame = doc.chunk->frameAt(0);
    // Cleared after the mesh and pages are set up, so a flag found set at the end comes from the
    // command's run.
    frame->setModifiedFlag(false, 0);  // as saved
    // Page 0 has a readable file, but loadTexturesWhole loads into a staged model and returns on
    // the missing page 1 before it hands anything to this one.
    EXPECT_FALSE(CommandImportTexture().executeChunk(doc.chunk));
    EXPECT_EQ(testing::joined(scope.dialogs->errors),
              "Can't import textures: " + file + " (texture1.png: No such file or directory)\n");
    EXPECT_EQ(model->textureHandle(0), old0);
    EXPECT_EQ(model->textureHandle(1), old1);
    EXPECT_EQ(model->textureCount(), 2u);
    EXPECT_FALSE(frame->modifiedFlag());  // a save writes nothing new
}

// The chunk has a frame but no model, and is in no document, so the methods are called directly
// and not through executeChunk.
TEST(CommandImportTexture, NothingToDoWithoutAModelOrAssignment) {
    testing::ImportCommandScope scope;
    auto chunk = Chunk::create();
    chunk->addFrame();
    EXPECT_FALSE(CommandImportTexture::isApplicable(chunk));
    EXPECT_FALSE(CommandImportTexture().configureChunk(chunk));
    // configureChunk returns at its model check, before the dialog seam is called.
    EXPECT_EQ(scope.dialogs->configureCalls, 0);
    try {
        // A new command has an empty assignment, which processChunk rejects before it looks at the
        // chunk.
        CommandImportTexture().processChunk(chunk, ProgressCallback());
        // Reached only when processChunk returns normally; without it the test would pass although
        // nothing was thrown.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty frames list");
    }
}

}  // namespace texture_import_command_test
}  // namespace orb
