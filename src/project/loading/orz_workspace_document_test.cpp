#include "project/loading/orz_workspace_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "document/model/chunk.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/testing/orz_test_archive.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// A zipped project file on disk loaded into a workspace: the current-form chunks keep their keys,
// the older-form chunks follow under the next keys, the active chunk and metadata are set.
TEST(OrzWorkspaceDocument, LoadsAZippedProjectFileIntoAWorkspace) {
    const char* xml = R"xml(<document version="1.2.0">
      <chunks next_id="4" active_id="3">
        <chunk id="3" label="kept"><cameras><camera id="0" label="c"/></cameras></chunk>
      </chunks>
      <chunk label="older"/>
      <meta><property name="Info/Note" value="n"/></meta>
    </document>)xml";
    ScratchDirectory scratch;
    const std::string path = scratch.write("project.orz", orz_test::buildOrz(xml));
    auto workspace = std::make_shared<Workspace>();
    workspace->addChunkWithKey(9);
    loadZippedProject(*workspace, path, ProgressCallback());
    ASSERT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(workspace->chunkAt(0)->key(), 3);
    EXPECT_EQ(workspace->chunkAt(0)->label(), "kept");
    EXPECT_EQ(workspace->chunkAt(0)->cameraCount(), 1u);
    EXPECT_EQ(workspace->chunkAt(1)->key(), 4);
    EXPECT_EQ(workspace->chunkAt(1)->label(), "older");
    EXPECT_EQ(workspace->activeChunkKey(), 3);
    EXPECT_EQ(workspace->meta()->value("Info/Note"), "n");
    EXPECT_FALSE(workspace->notificationsBlocked());
}

TEST(OrzWorkspaceDocument, LeavesTheWorkspaceAloneWhenTheFileIsNoProject) {
    ScratchDirectory scratch;
    auto workspace = std::make_shared<Workspace>();
    workspace->addChunkWithKey(2);
    try {
        loadZippedProject(*workspace, scratch / "missing.orz", ProgressCallback());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid project file");
    }
    ASSERT_EQ(workspace->chunkCount(), 1u);
    EXPECT_EQ(workspace->chunkAt(0)->key(), 2);
}

}  // namespace

}  // namespace orb
