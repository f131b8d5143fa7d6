// The model import command: the given files it keeps or refuses, the frame assignment, the run
// on a small chunk (a hand-written OBJ in, a damaged one keeping the old model) and its network
// records.

#include "commands/import/model_import_command.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <fstream>

#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace model_import_command_test {

using export_test::sceneChunk;

// One square of two triangles, as any modeller writes it.
std::string writeSquare(const ScratchDirectory& dir, const std::string& name) {
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream out(dir / name, std::ios::binary);
    // OBJ counts vertices from 1. The two triangles share the edge from 1 to 3, so an import must
    // give four vertices and two faces.
    out << "# square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
    return dir / name;
}

TEST(CommandImportModel, GivenFilesOfOneFormatOnly) {
    // An empty error means that none may be shown; filter is compared only in the rows that are
    // configured.
    struct Case {
        std::vector<std::string> files;
        std::size_t frames;
        bool configured;
        std::string error;
        QString filter;
    };
    const Case cases[] = {
        {{"/a/x.obj", "/a/photo.jpg", "/a/y.OBJ"}, 2, true, "", "Wavefront OBJ (*.obj)"},
        {{"/a/x.obj", "/a/y.ply"}, 2, false, "Can't import models with different formats", ""},
        {{"/a/x.ply", "/a/y.ply"}, 1, false, "Can't import multiple models to the same frame", ""},
        {{"/a/photo.jpg", "/a/noext"}, 1, false, "", ""},
        {{"/a/x.stl"}, 1, true, "", "STL models (*.stl)"},
        // Only a whole extension names a format: ".st" and ".ob" are no models.
        {{"/a/x.st", "/a/y.STL"}, 1, true, "", "STL models (*.stl)"},
        {{"/a/x.ob", "/a/y.d"}, 1, false, "", ""},
    };
    for (const Case& c : cases) {
        // A new scope for each row, so errors shown for one row are not counted in the next.
        testing::ImportCommandScope scope;
        auto chunk = Chunk::create();
        for (std::size_t i = 0; i < c.frames; ++i) {
            chunk->addFrame();
        }
        // Taken inside the dialog callback, because the preselected filter is what the user would
        // see at that moment.
        QString seen;
        scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
            auto& model = dynamic_cast<CommandImportModel&>(cmd);
            seen = model.selectedFilter;
            // Stands in for the user assigning a file. back() needs a non-empty list, which holds
            // because configureChunk returns before the dialog when no given file is a model.
            model.assignment = {{1, model.modelFiles.back()}};
            return true;
        };
        CommandImportModel command;
        command.givenFiles = c.files;
        EXPECT_EQ(command.configureChunk(chunk), c.configured) << c.files.front();
        // Also checks the silent refusals: "photo.jpg" with "noext" returns false and must show no
        // message.
        EXPECT_EQ(testing::joined(scope.dialogs->errors), c.error.empty() ? "" : c.error + "\n");
        if (c.configured) {
            EXPECT_EQ(seen, c.filter);
            // The fallback -1 is no format of the table, so a misspelt filter in a row fails here
            // instead of matching by chance.
            EXPECT_EQ(QSettings().value("main/import_model_format").toInt(),
                      modelImportFormat(c.filter, -1));
        }
    }
}

// One frame: the file goes to position 0 and its square replaces the model; a damaged file then
// fails with the reader's reason and leaves that square in place.
TEST(CommandImportModel, ImportsIntoTheFrameAndDamageKeepsTheModel) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = testing::inDocument(sceneChunk());
    std::string chosen = writeSquare(dir, "square.obj");
    {
        // The inner block closes the stream, so the file is complete on disk before the import
        // reads it.
        std::ofstream out(dir / "damaged.obj", std::ios::binary);
        // The face names vertex 9 where only two exist, which the reader has to refuse.
        out << "v 0 0 0\nv 1 0 0\nf 1 2 9\n";
    }
    // chosen is captured by reference, so this one callback serves both runs, first with the
    // square and then with the damaged file.
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        auto& model = dynamic_cast<CommandImportModel&>(cmd);
        model.modelFiles = {chosen};
        model.selectedFilter = "Wavefront OBJ (*.obj)";
        return true;
    };
    CommandImportModel command;
    ASSERT_TRUE(command.executeChunk(doc.chunk)) << testing::joined(scope.dialogs->errors);
    // The callback assigned nothing; the single entry is the one configureChunk makes for a chunk
    // of one frame.
    EXPECT_EQ(command.assignment.size(), 1u);
    const auto imported = doc.chunk->frameAt(0)->model();
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->mesh()->faces.size(), 2u);
    EXPECT_EQ(imported->mesh()->vertices.size(), 4u);

    chosen = dir / "damaged.obj";
    // A fresh command, so the assignment of the first run can't help the second.
    CommandImportModel again;
    EXPECT_FALSE(again.executeChunk(doc.chunk));
    ASSERT_EQ(scope.dialogs->errors.size(), 1u);
    EXPECT_NE(scope.dialogs->errors[0].find("Can't import model"), std::string::npos);
    // Compares pointers: the frame must still hold the very same model object, not just an equal
    // mesh.
    EXPECT_EQ(doc.chunk->frameAt(0)->model(), imported);
}

TEST(CommandImportModel, NetworkRecordsForAssignedFramesThatExist) {
    auto workspace = std::make_shared<Workspace>();
    const auto chunk = workspace->addChunk();
    // The new chunk already has a frame, so this one is at position 1.
    chunk->addFrame();
    CommandImportModel command;
    // Positions 0 and 1 exist; 7 has no frame and must give no record, nor stop the other two.
    command.assignment = {{0, "/m/a.obj"}, {1, "/m/b.obj"}, {7, "/m/c.obj"}};
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(command.createChunkTasks(tasks, {chunk}));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].params.at("path").toString(), "/m/a.obj");
    EXPECT_EQ(tasks[1].params.at("path").toString(), "/m/b.obj");
    // A record names its frame by key under the chunk's key, not by the position used in the
    // assignment.
    EXPECT_EQ(tasks[1].frames.at(chunk->key()),
              std::set<int>{static_cast<int>(chunk->frameAt(1)->key)});
}

TEST(CommandImportModel, AnEmptyAssignmentDoesNothing) {
    const auto chunk = sceneChunk();
    const auto model = chunk->frameAt(0)->model();
    CommandImportModel command;
    // configureChunk was not called, so there are no pairs and the loop is not entered.
    command.processChunk(chunk, ProgressCallback());
    EXPECT_EQ(chunk->frameAt(0)->model(), model);
    // The chunk is checked before the loop, so a null one throws even with nothing assigned.
    EXPECT_THROW(command.processChunk(nullptr, ProgressCallback()), std::runtime_error);
    // No filter has format 3, so the first row of the table answers.
    EXPECT_EQ(modelImportFilter(3), "Wavefront OBJ (*.obj)");
}

}  // namespace model_import_command_test
}  // namespace orb
