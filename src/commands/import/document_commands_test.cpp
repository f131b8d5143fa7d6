// The document commands: the project path and its XML-project preparation with the network wait,
// and the merge of chosen chunks.

#include "commands/import/document_commands.h"

#include <gtest/gtest.h>

#include "commands/import/testing/import_test_support.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "tasks/task_params.h"

namespace orb {
namespace document_commands_test {

TEST(CommandLoadProject, BackslashesOnlyFromThePathConstructor) {
    CommandLoadProject command("C:\\data\\p.orx");
    EXPECT_EQ(command.loadTask.path, "C:/data/p.orx");
    const auto list = command.properties();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->filter, "Orbisculp Project (*.orx);;Orbisculp Archive (*.orz)");
    list[0]->setValue(QStringLiteral("D:\\x.orz"));
    command.applyProperties();
    EXPECT_EQ(command.loadTask.path, "D:\\x.orz");
    EXPECT_FALSE(command.supportsNetwork(nullptr));
}

// An XML project (any case) empties the document and waits; a refused wait leaves it empty.
// An archive goes straight to the task, whose failure keeps the chunks and is shown.
TEST(CommandLoadProject, AnXmlProjectEmptiesTheDocumentAndWaits) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    std::shared_ptr<Workspace> waited;
    installProjectNetworkWait([&](const std::shared_ptr<Workspace>& w) {
        waited = w;
        EXPECT_EQ(w->path(), dir / "p.ORX");  // bound before the wait
        return false;
    });
    auto workspace = std::make_shared<Workspace>();
    workspace->addChunk();
    CommandLoadProject xml(dir / "p.ORX");
    EXPECT_FALSE(xml.executeDocument(workspace));
    EXPECT_EQ(waited, workspace);
    EXPECT_EQ(workspace->chunkCount(), 0u);
    EXPECT_TRUE(scope.dialogs->errors.empty());

    waited.reset();
    workspace->addChunk();
    CommandLoadProject archive(dir / "missing.orz");
    EXPECT_FALSE(archive.executeDocument(workspace));
    EXPECT_FALSE(waited);
    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_EQ(scope.dialogs->errors.size(), 1u);
    installProjectNetworkWait(nullptr);
}

// A batch file keeps the project a job opens: the path travels as the job's "path".
TEST(CommandLoadProject, TheJobsPathTravelsWithItsParameters) {
    CommandLoadProject command("/data/p.orx");
    ParamMap params;
    command.parameters(params);
    ASSERT_EQ(params.count("path"), 1u);
    CommandLoadProject loaded;
    loaded.setParameters(params);
    EXPECT_EQ(loaded.loadTask.path, "/data/p.orx");
    params["path"] = Variant(std::int32_t{3});
    EXPECT_THROW(loaded.setParameters(params), task_parameter_error);
    EXPECT_EQ(loaded.loadTask.path, "/data/p.orx");
    ParamMap none;
    CommandLoadProject().parameters(none);
    EXPECT_TRUE(none.empty());
}

TEST(CommandMergeChunks, MergesTheChosenChunksOnly) {
    testing::ImportCommandScope scope;
    auto workspace = std::make_shared<Workspace>();
    const auto a = workspace->addChunk();
    EXPECT_FALSE(CommandMergeChunks().executeDocument(workspace));  // one chunk
    EXPECT_EQ(scope.dialogs->configureCalls, 0);
    const auto b = workspace->addChunk();
    workspace->addChunk();
    KeySet chosen{static_cast<EntityKey>(a->key())};
    scope.dialogs->onDocument = [&](AbstractCommand& cmd, const std::shared_ptr<Workspace>&) {
        auto& merge = dynamic_cast<CommandMergeChunks&>(cmd);
        EXPECT_TRUE(merge.mergeTask.chunks.empty());  // refilled from nothing each run
        merge.mergeTask.chunks = chosen;
        return true;
    };
    CommandMergeChunks command;
    EXPECT_FALSE(command.executeDocument(workspace));
    EXPECT_EQ(testing::joined(scope.dialogs->errors),
              "Please select at least 2 chunks for merging\n");
    EXPECT_EQ(workspace->chunkCount(), 3u);
    chosen.insert(static_cast<EntityKey>(b->key()));
    ASSERT_TRUE(command.executeDocument(workspace)) << testing::joined(scope.dialogs->errors);
    EXPECT_EQ(workspace->chunkCount(), 4u);
}

TEST(CommandMergeChunks, PropertiesAreTheThreeOptions) {
    CommandMergeChunks command;
    const auto list = command.properties();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0]->value.toBool());
    EXPECT_FALSE(list[1]->value.toBool());
    list[1]->setValue(true);
    list[0]->setValue(false);
    command.applyProperties();
    EXPECT_FALSE(command.mergeTask.mergeDenseClouds);
    EXPECT_TRUE(command.mergeTask.mergeModels);
    EXPECT_FALSE(command.mergeTask.mergeMarkers);
}

}  // namespace document_commands_test
}  // namespace orb
