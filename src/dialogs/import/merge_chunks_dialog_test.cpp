// The chunk merge dialog: the chunk list's texts and marks, the preselection of referenced
// chunks, a tick copied to the whole selection, the context menu, fewer than two chunks refused.

#include "dialogs/import/merge_chunks_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "gui/models/testing/gui_test_support.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace merge_chunks_dialog_test {

using testing::press;
using testing::WarningCatcher;

ChunkTransform transformOf(bool translation, bool rotation, bool scale) {
    ChunkTransform t;
    t.hasTranslation = translation;
    t.hasRotation = rotation;
    t.hasScale = scale;
    return t;
}

// Three chunks: "Chunk 1" (12 cameras, referenced), "Chunk 2" (3 markers, 4 frames, scale only),
// "Chunk 3" (referenced but disabled).
struct Document {
    // The members below are initialised before this body runs, so the workspace and its three
    // chunks already exist here. The application has to be up before a test builds its dialog,
    // which is a widget.
    Document() {
        testing::ensureApplication();
        // addChunk gives each chunk its first frame.
        a->setLabel("Chunk 1");
        for (int i = 0; i < 12; ++i) {
            a->addCamera();
        }
        // All three parts present make the row " [R]".
        a->frameBase()->setTransform(transformOf(true, true, true));
        b->setLabel("Chunk 2");
        // One frame from addChunk plus these three gives the "4 frames" of the row text.
        for (int i = 0; i < 3; ++i) {
            b->addFrame();
        }
        for (int i = 0; i < 3; ++i) {
            b->addMarker();
        }
        // Scale with rotation but no translation is not a full reference, so the row gets " [S]"
        // and is not preselected.
        b->frameBase()->setTransform(transformOf(false, true, true));
        c->setLabel("Chunk 3");
        c->addCamera();
        c->frameBase()->setTransform(transformOf(true, true, true));
        // Chunk 3 has the same full transform as Chunk 1, so being disabled is the one reason it
        // starts unchecked.
        c->setEnabled(false);
    }
    // Declared before the chunks because their initialisers call it. The order of a, b and c is
    // also the order of rows 0, 1 and 2 in the tests.
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> a = workspace->addChunk();
    std::shared_ptr<Chunk> b = workspace->addChunk();
    std::shared_ptr<Chunk> c = workspace->addChunk();
};

TEST(MergeChunksDialog, ListsTheChunksAndPreselectsTheEnabledReferencedOnes) {
    Document doc;
    // The chunk set is left empty, which is what makes the dialog preselect by itself.
    TaskMergeChunks task;
    MergeChunksDialog dialog;
    dialog.workspace = doc.workspace.get();
    dialog.task = &task;
    // show() returns at once, unlike exec(), so the test can go on to read and drive the open
    // dialog.
    dialog.show();
    QTreeWidget* tree = dialog.treeChunks;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "Chunk 1 (12 cameras) [R]");
    // The camera count is shown even at 0, while Chunk 1, with no markers and a single frame,
    // shows neither of those counts.
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(),
              "Chunk 2 (0 cameras, 3 markers, 4 frames) [S]");
    EXPECT_EQ(tree->topLevelItem(2)->text(0).toStdString(), "Chunk 3 (1 cameras) [R]");
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(2)->checkState(0), Qt::Unchecked);  // disabled
    EXPECT_TRUE(dialog.checkMergeDenseClouds->isChecked());
    EXPECT_FALSE(dialog.checkMergeModels->isChecked());
    EXPECT_FALSE(dialog.checkMergeMarkers->isChecked());

    // One chunk checked: refused, the task untouched.
    WarningCatcher warnings;
    // Only row 0 is ticked at this point, one short of the two needed.
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(warnings.texts, QStringList{"Please select at least 2 chunks for merging"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(task.chunks.empty());

    // The disabled chunk can still be merged.
    tree->topLevelItem(2)->setCheckState(0, Qt::Checked);
    // The space key toggles the focusless box as a person would, here from off to on.
    QTest::keyClick(dialog.checkMergeMarkers, Qt::Key_Space);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.chunks,
              (KeySet{static_cast<EntityKey>(doc.a->key()), static_cast<EntityKey>(doc.c->key())}));
    // On by default and not touched above, so this checks that an unchanged default reaches the
    // task as well.
    EXPECT_TRUE(task.mergeDenseClouds);
    EXPECT_FALSE(task.mergeModels);
    EXPECT_TRUE(task.mergeMarkers);
}

TEST(MergeChunksDialog, ATickGoesToTheWholeSelection) {
    Document doc;
    TaskMergeChunks task;
    // Chunk 2 is the one the preselection would leave out, so a tick on row 1 can come only from
    // this set.
    task.chunks = {static_cast<EntityKey>(doc.b->key())};
    MergeChunksDialog dialog;
    dialog.workspace = doc.workspace.get();
    dialog.task = &task;
    dialog.show();
    QTreeWidget* tree = dialog.treeChunks;
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);  // the task's set wins
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);
    // Rows 0 and 2 are selected and row 1 is not, so the copy has to skip a row lying between
    // them.
    tree->topLevelItem(0)->setSelected(true);
    tree->topLevelItem(2)->setSelected(true);
    // Setting the state from code sends the same itemChanged signal as a click on the box.
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(2)->checkState(0), Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);
    tree->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
    // An unselected item changes alone.
    tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST(MergeChunksDialog, TheContextMenuChecksTheSelectionAndNeedsOne) {
    Document doc;
    TaskMergeChunks task;
    MergeChunksDialog dialog;
    dialog.workspace = doc.workspace.get();
    dialog.task = &task;
    dialog.show();
    QTreeWidget* tree = dialog.treeChunks;
    // Without a selection no menu opens.
    const QModelIndex first = tree->model()->index(0, 0);
    // The empty handler is enough, as the result alone tells whether a menu came up.
    EXPECT_FALSE(testing::withContextMenu(*tree, first, [](QMenu&) {}));
    for (int i = 0; i < 3; ++i) {
        tree->topLevelItem(i)->setSelected(true);
    }
    ASSERT_TRUE(testing::withContextMenu(*tree, first, [&](QMenu& menu) {
        EXPECT_EQ(testing::menuTexts(menu), (QStringList{"Check", "Uncheck"}));
        if (QAction* check = testing::menuEntry(menu, {"Check"})) {
            check->trigger();
        }
    }));
    // Row 0 was ticked from the start. Rows 1 and 2 were not, so they show that the menu entry
    // worked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tree->topLevelItem(i)->checkState(0), Qt::Checked);
    }
    // The three ticks stay in the list and never reach the task, whose set is still empty.
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(task.chunks.empty());
}

}  // namespace merge_chunks_dialog_test
}  // namespace orb
