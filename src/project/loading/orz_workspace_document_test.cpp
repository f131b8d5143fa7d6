#include "project/loading/orz_workspace_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/testing/orz_test_archive.h"
#include "project/loading/workspace.h"

namespace orb {
namespace orz_workspace_document_test {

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

// Refusals reach the caller as "Can't read project: ", the archive's path and the reason (a file
// that cannot be read: why, in brackets), a reason that names the archive already unchanged; a
// file that is no project leaves the workspace as it was.
TEST(OrzWorkspaceDocument, RefusesNamingTheArchiveAndLeavesTheWorkspaceAloneForNoProject) {
    ScratchDirectory scratch;
    const std::string project = scratch.write("p.orz", orz_test::buildOrz("<document/>"));
    // A caller's own failure during the load that names the archive.
    class Failing : public ProgressCallback {
      public:
        explicit Failing(std::string message) : message_(std::move(message)) {}
        void setProgress(double) const override { throw std::runtime_error(message_); }

      private:
        std::string message_;
    };
    struct Case {
        const char* name;
        std::string file;
        std::string message;
        std::string failure;  // thrown by the progress callback when not empty
    };
    const std::string missing = scratch / "missing.orz";
    const std::string text = scratch.write("text.orz", "plain text");
    const std::string camera = scratch.write(
        "camera.orz", orz_test::buildOrz("<document><chunks><chunk id=\"0\"><frames><frame>"
                                         "<cameras><camera camera_id=\"4\"/></cameras></frame>"
                                         "</frames></chunk></chunks></document>"));
    const std::string folder = scratch / "folder.orz";
    std::filesystem::create_directory(folder);
    const Case kCases[] = {
        {"missing file", missing,
         "Can't read project: " + missing + " (No such file or directory)"},
        {"a folder", folder, "Can't read project: " + folder + " (Is a directory)"},
        {"not a zip", text, "Can't read project: " + text + ": Invalid project file"},
        {"unknown camera", camera, "Can't read project: " + camera + ": Invalid camera id"},
        {"a reason naming the archive", project, "Can't read project: " + project + " (held)",
         "Can't read project: " + project + " (held)"},
        {"the archive named without the words", project,
         "Can't read project: " + project + " is held", project + " is held"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto workspace = std::make_shared<Workspace>();
        workspace->addChunkWithKey(2);
        try {
            if (c.failure.empty()) {
                loadZippedProject(*workspace, c.file, ProgressCallback());
            } else {
                loadZippedProject(*workspace, c.file, Failing(c.failure));
            }
            ADD_FAILURE() << "no error";
        } catch (const disk_io_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(workspace->chunkCount(), c.failure.empty() ? 1u : 0u);
    }
}

// Cancelling through the progress callback is not turned into a read error.
TEST(OrzWorkspaceDocument, LetsCancellingThrough) {
    class Cancel : public ProgressCallback {
      public:
        void setProgress(double) const override { throw aborted(); }
    };
    ScratchDirectory scratch;
    const std::string path =
        scratch.write("p.orz", orz_test::buildOrz("<document><chunks/></document>"));
    auto workspace = std::make_shared<Workspace>();
    EXPECT_THROW(loadZippedProject(*workspace, path, Cancel()), aborted);
}

}  // namespace orz_workspace_document_test

}  // namespace orb
