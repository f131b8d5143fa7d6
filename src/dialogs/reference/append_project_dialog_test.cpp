/*
 * Fills an in-memory workspace with chunks, shows the dialog on it and works the tree and buttons
 * as a user would. The tests check the row texts and initial ticks, the spreading of a tick with
 * the keys returned by OK, and the report of a project whose reading throws. Answers to message
 * boxes are arranged before the step that opens them, because a message box blocks its caller.
 */
#include "dialogs/reference/append_project_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

// Choosing the chunks of another project as a person does: rows read, boxes ticked (alone and
// across a selection), OK with and without a choice, and a project that cannot be read.

namespace orb {
namespace append_project_dialog_test {

using testing::answerNextMessageBox;
using testing::ensureApplication;

// Owns the workspace. The dialog gets only a raw pointer to it, so each test declares its Project
// before the dialog and the workspace outlives it.
struct Project {
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> add(const char* label, int cameras, int markers, int frames,
                               bool enabled = true) {
        auto chunk = workspace->addChunk();
        chunk->setLabel(label);
        for (int i = 0; i < cameras; ++i) {
            chunk->addCamera();
        }
        for (int i = 0; i < markers; ++i) {
            chunk->addMarker();
        }
        // Tops the chunk up to the wanted number instead of adding that many, so frames a new
        // chunk already has are counted in.
        while (chunk->frameCount() < static_cast<std::size_t>(frames)) {
            chunk->addFrame();
        }
        chunk->setEnabled(enabled);
        return chunk;
    }
};

using testing::ApplicationFirst;

// Does not show the dialog itself: rows are built on showing, and the test has to set `workspace`
// before that.
struct Opened : ApplicationFirst {
    AppendProjectDialog dialog;
    QTreeWidget* tree() { return dialog.findChild<QTreeWidget*>("treeChunks"); }
    void press(QDialogButtonBox::StandardButton which) { testing::press(dialog, which); }
};

TEST(AppendProjectDialog, ListsEachChunkWithItsCountsAndState) {
    Project project;
    project.add("plain", 12, 0, 1);
    auto placed = project.add("placed", 5, 3, 2);
    ChunkTransform full;
    full.hasRotation = full.hasTranslation = full.hasScale = true;
    placed->frameBase()->setTransform(full);
    // Disabled and only scaled, so one chunk covers both the [S] mark and the box that starts
    // unchecked.
    auto scaled = project.add("scaled", 1, 0, 1, false);
    ChunkTransform scale;
    scale.hasScale = true;
    scaled->frameBase()->setTransform(scale);
    Opened opened;
    opened.dialog.workspace = project.workspace.get();
    opened.dialog.show();
    // Stops the test on a wrong count, since topLevelItem returns null for a missing row and the
    // lines below dereference it.
    ASSERT_EQ(opened.tree()->topLevelItemCount(), 3);
    EXPECT_EQ(opened.tree()->topLevelItem(0)->text(0), "plain (12 cameras)");
    EXPECT_EQ(opened.tree()->topLevelItem(1)->text(0),
              "placed (5 cameras, 3 markers, 2 frames) [R]");
    EXPECT_EQ(opened.tree()->topLevelItem(2)->text(0), "scaled (1 cameras) [S]");
    EXPECT_EQ(opened.tree()->topLevelItem(2)->checkState(0), Qt::Unchecked);  // disabled
    EXPECT_EQ(opened.tree()->topLevelItem(0)->checkState(0), Qt::Checked);
}

// All four chunks are added disabled, so nothing is checked at the start and the first OK has to
// be refused.
TEST(AppendProjectDialog, ATickInASelectionTicksAllAndOkHandsBackTheKeys) {
    Project project;
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (const char* label : {"a", "b", "c", "d"}) {
        chunks.push_back(project.add(label, 1, 0, 1, false));
    }
    Opened opened;
    opened.dialog.workspace = project.workspace.get();
    opened.dialog.show();
    QTreeWidget* tree = opened.tree();
    // OK with nothing ticked is refused.
    QString message;
    // Must come before the press: the warning opens inside accept, and press does not return until
    // it is answered.
    answerNextMessageBox(QMessageBox::Ok, &message);
    opened.press(QDialogButtonBox::Ok);
    EXPECT_EQ(message, "Please select at least 1 chunk to append");
    EXPECT_TRUE(opened.dialog.isVisible());
    for (int row : {0, 1, 2}) {
        tree->topLevelItem(row)->setSelected(true);
    }
    // Setting the state in code emits the same itemChanged as a click, so rows 0 and 2 follow
    // through the dialog's own slot.
    tree->topLevelItem(1)->setCheckState(0, Qt::Checked);  // the box of one selected row
    tree->topLevelItem(3)->setSelected(false);
    opened.press(QDialogButtonBox::Ok);
    EXPECT_EQ(opened.dialog.result(), QDialog::Accepted);
    // The keys of a, b and c only: d was outside the selection when the tick spread, so its key
    // must be absent.
    const std::set<std::uint32_t> want{static_cast<std::uint32_t>(chunks[0]->key()),
                                       static_cast<std::uint32_t>(chunks[1]->key()),
                                       static_cast<std::uint32_t>(chunks[2]->key())};
    EXPECT_EQ(opened.dialog.chunkKeys, want);
}

// Throws from chunks(), the one call the dialog makes to read the project, so no damaged file is
// needed on disk.
class UnreadableProject : public Workspace {
  public:
    std::vector<std::shared_ptr<Chunk>> chunks() const override {
        throw disk_io_error("Can't read project: /nowhere/chunk.zip");
    }
};

TEST(AppendProjectDialog, AProjectThatCannotBeReadIsReportedNotFatal) {
    auto workspace = std::make_shared<UnreadableProject>();
    Opened opened;
    opened.dialog.workspace = workspace.get();
    QString message;
    answerNextMessageBox(QMessageBox::Ok, &message);
    opened.dialog.show();
    // Lets the event loop run briefly, so that events still pending after the show are handled
    // before the checks.
    QTest::qWait(100);
    // The exception's own text has to reach the user unchanged.
    EXPECT_EQ(message, "Can't read project: /nowhere/chunk.zip");
    EXPECT_EQ(opened.tree()->topLevelItemCount(), 0);
}

}  // namespace append_project_dialog_test
}  // namespace orb
