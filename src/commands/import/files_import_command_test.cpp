// The dropped files command: models first through the model import, then the photos, into the
// chunk dropped on or a new one; files of neither kind pass without a word.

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

// On the empty area: a new chunk, also for files of neither kind; no model dialog for photos.
TEST(CommandImportFiles, WithoutAChunkANewOneTakesThem) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    std::ofstream(dir / "notes.txt") << "neither";
    auto workspace = std::make_shared<Workspace>();
    CommandImportFiles strange({dir / "notes.txt"}, workspace);
    EXPECT_TRUE(strange.executeDrop(nullptr));
    ASSERT_EQ(workspace->chunkCount(), 1u);
    EXPECT_EQ(workspace->chunkAt(0)->cameraCount(), 0u);
    CommandImportFiles photos({writePhoto(dir, "b.png")}, workspace);
    EXPECT_TRUE(photos.executeDrop(nullptr));
    ASSERT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(workspace->chunkAt(1)->cameraCount(), 1u);
    EXPECT_EQ(scope.dialogs->configureCalls, 0);
    EXPECT_TRUE(scope.dialogs->errors.empty());
}

}  // namespace files_import_command_test
}  // namespace orb
