// The dropped files command: models first through the model import, then the photos, into the
// chunk dropped on or a new one; files of neither kind pass without a word beside others, and a
// drop that brings nothing says so and leaves the document as it was.

#include "commands/import/files_import_command.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <fstream>

#include "commands/import/model_import_command.h"
#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {
namespace files_import_command_test {

std::string writePhoto(const ScratchDirectory& dir, const std::string& name) {
    typed_image<unsigned char> image(8, 6, 3);
    image.clear();
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    const std::string path = dir / name;
    if (!writeImageFile(path, ImageFormat::None, Image(image), TagMap())) {
        throw std::runtime_error("photo not written");
    }
    return path;
}

TEST(CommandImportFiles, ModelsThenPhotosIntoTheChunk) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    {
        std::ofstream(dir / "mesh.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        std::ofstream(dir / "notes.txt") << "not a photo";
    }
    const std::string photo = writePhoto(dir, "a.png");
    auto workspace = std::make_shared<Workspace>();
    const auto chunk = workspace->addChunk();
    bool modelDialog = false;
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        modelDialog = true;
        // The photos come after the models, whatever the order of the drop.
        EXPECT_EQ(chunk->cameraCount(), 0u);
        EXPECT_EQ(dynamic_cast<CommandImportModel&>(cmd).modelFiles,
                  std::vector<std::string>{dir / "mesh.obj"});
        return true;
    };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(photo)),
                  QUrl::fromLocalFile(QString::fromStdString(dir / "mesh.obj")),
                  QUrl::fromLocalFile(QString::fromStdString(dir / "notes.txt"))});
    CommandImportFiles command(data, workspace);
    ASSERT_EQ(command.files.size(), 3u);
    EXPECT_TRUE(command.executeDrop(chunk));
    EXPECT_TRUE(modelDialog);
    ASSERT_TRUE(chunk->frameAt(0)->model());
    EXPECT_EQ(chunk->frameAt(0)->model()->mesh()->faces.size(), 1u);
    EXPECT_EQ(chunk->cameraCount(), 1u);
    EXPECT_TRUE(scope.dialogs->errors.empty()) << testing::joined(scope.dialogs->errors);
}

// On the empty area: a new chunk beside the others, the files of neither kind passed over;
// no model dialog for photos.
TEST(CommandImportFiles, WithoutAChunkANewOneTakesThem) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    std::ofstream(dir / "notes.txt") << "neither";
    auto workspace = std::make_shared<Workspace>();
    workspace->addChunk();
    CommandImportFiles photos({dir / "notes.txt", writePhoto(dir, "b.png")}, workspace);
    EXPECT_TRUE(photos.executeDrop(nullptr));
    ASSERT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(workspace->chunkAt(0)->cameraCount(), 0u);
    EXPECT_EQ(workspace->chunkAt(1)->cameraCount(), 1u);
    EXPECT_EQ(scope.dialogs->configureCalls, 0);
    EXPECT_TRUE(scope.dialogs->errors.empty());
}

// A drop that brings nothing leaves the document as it was: with no model and no photo among
// the files one message says so and no chunk is made; files that look like photos but cannot be
// read get the photo adding's message, and the chunk made for them goes again (a chunk dropped
// on stays, unchanged).
TEST(CommandImportFiles, ADropThatBringsNothingSaysSoAndChangesNothing) {
    const std::string nothing = "Nothing to import: ";
    struct Case {
        const char* name;
        std::vector<std::string> files;  // in the scratch folder ("" stays a path of no file)
        bool onChunk;                    // dropped on the chunk (else on no chunk)
        std::string message;             // what the one message starts with
    };
    const Case cases[] = {
        {"a text file",
         {"notes.txt"},
         false,
         nothing + "\"notes.txt\" is neither a model nor a photo"},
        {"a text file on a chunk", {"notes.txt"}, true, nothing + "\"notes.txt\" is neither"},
        {"a remote file", {""}, false, nothing + "a file not on this computer is neither"},
        {"no extension", {"README"}, false, nothing + "\"README\" is neither"},
        {"two files",
         {"notes.txt", "README"},
         false,
         nothing + "\"notes.txt\", \"README\" are neither models nor photos"},
        {"five named, the rest counted",
         {"README", "README", "README", "README", "README", "notes.txt", "notes.txt"},
         false,
         nothing + "\"README\", \"README\", \"README\", \"README\", \"README\" and 2 more are "
                   "neither models nor photos"},
        {"a damaged photo", {"broken.jpg"}, false, "Can't load photos"},
        {"a damaged photo on a chunk", {"broken.jpg"}, true, "Can't load photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ImportCommandScope scope;
        ScratchDirectory dir;
        std::ofstream(dir / "notes.txt") << "not a photo";
        std::ofstream(dir / "README") << "no kind";
        std::ofstream(dir / "broken.jpg") << "\xff\xd8 cut short";
        std::vector<std::string> files;
        for (const std::string& f : c.files) {
            files.push_back(f.empty() ? f : dir / f);
        }
        auto workspace = std::make_shared<Workspace>();
        const auto chunk = workspace->addChunk();
        chunk->setLabel("kept");
        CommandImportFiles command(files, workspace);
        (void)command.executeDrop(c.onChunk ? chunk : nullptr);
        ASSERT_EQ(scope.dialogs->errors.size(), 1u) << testing::joined(scope.dialogs->errors);
        EXPECT_EQ(scope.dialogs->errors[0].rfind(c.message, 0), 0u) << scope.dialogs->errors[0];
        EXPECT_EQ(scope.dialogs->configureCalls, 0);  // no model dialog
        ASSERT_EQ(workspace->chunkCount(), 1u);
        EXPECT_EQ(workspace->chunkAt(0), chunk);
        EXPECT_EQ(chunk->cameraCount(), 0u);
        EXPECT_FALSE(chunk->hasModel());
    }
}

// A model whose import the user cancels, dropped on no chunk: the chunk made for it goes again;
// with a photo beside it, the photo arrives in that chunk all the same.
TEST(CommandImportFiles, ACancelledModelLeavesTheNewChunkOnlyWithThePhotos) {
    for (const bool withPhoto : {false, true}) {
        SCOPED_TRACE(withPhoto ? "with a photo" : "the model alone");
        testing::ImportCommandScope scope;
        ScratchDirectory dir;
        std::ofstream(dir / "mesh.ply") << "ply\nformat ascii 1.0\nend_header\n";
        scope.dialogs->onChunk = [](AbstractCommand&, const std::shared_ptr<Chunk>&) {
            return false;
        };
        std::vector<std::string> files{dir / "mesh.ply"};
        if (withPhoto) {
            files.push_back(writePhoto(dir, "c.png"));
        }
        auto workspace = std::make_shared<Workspace>();
        CommandImportFiles command(files, workspace);
        EXPECT_TRUE(command.executeDrop(nullptr));
        EXPECT_EQ(scope.dialogs->configureCalls, 1);
        EXPECT_TRUE(scope.dialogs->errors.empty()) << testing::joined(scope.dialogs->errors);
        ASSERT_EQ(workspace->chunkCount(), withPhoto ? 1u : 0u);
        if (withPhoto) {
            EXPECT_EQ(workspace->chunkAt(0)->cameraCount(), 1u);
            EXPECT_FALSE(workspace->chunkAt(0)->hasModel());
        }
    }
}

}  // namespace files_import_command_test
}  // namespace orb
