/*
 * Drives the chunk alignment dialog through real key presses and button clicks and checks what it
 * shows and what it writes into the task. The fixture builds three chunks that differ in how many
 * methods they fit, hands them over and shows the dialog, so that each test starts with the rows
 * filled and the point-based method current. A test then changes the method if it needs to,
 * presses OK and reads the task the dialog borrows.
 */
#include "dialogs/processing/align_chunks_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "tasks/document_tasks.h"

namespace orb {
namespace align_chunks_dialog_test {

using testing::press;

// A chunk with `cameras` cameras of which `aligned` have a pose, and `markers` markers.
std::shared_ptr<Chunk> chunkOf(const std::shared_ptr<Workspace>& w, int cameras, int aligned,
                               int markers) {
    std::shared_ptr<Chunk> chunk = w->addChunk();
    // The first `aligned` cameras get an identity pose, so chunkOf(w, 3, 1, 3) has one aligned
    // camera out of three. The values of the pose play no part in these tests, only its presence
    // does.
    for (int i = 0; i < cameras; ++i) {
        std::shared_ptr<CameraBase> camera = chunk->addCamera();
        if (i < aligned) {
            camera->setTransform(Matrix4x4::identity());
        }
    }
    for (int i = 0; i < markers; ++i) {
        chunk->addMarker();
    }
    return chunk;
}

class AlignChunksDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Chunk a fits each method, b fits the point-based one but has too few markers and cameras
        // for the others, and c fits none because a single camera is aligned.
        a = chunkOf(workspace, 3, 3, 3);
        b = chunkOf(workspace, 2, 2, 2);
        c = chunkOf(workspace, 3, 1, 3);
        workspace->setActiveChunk(b);
        // The workspace and the task have to be in place before show(), since the rows and the
        // reference are expected to be ready right after it.
        dialog.workspace = workspace;
        dialog.task = &task;
        dialog.show();
        tree = dialog.findChild<QTreeWidget*>("treeChunks");
        method = dialog.findChild<QComboBox*>("comboMethod");
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> a, b, c;
    TaskAlignChunks task;
    // Declared after the workspace and the task, so it is destroyed before them and its raw task
    // pointer does not outlive its target.
    AlignChunksDialog dialog{nullptr};
    QTreeWidget* tree = nullptr;
    QComboBox* method = nullptr;
};

TEST_F(AlignChunksDialogTest, RowsFollowTheMethodAndTheReference) {
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0),
              QString::fromStdString(a->label()) + " (3 cameras, 3 markers)");
    EXPECT_EQ(task.reference, static_cast<std::uint32_t>(b->key()));  // the active chunk fits
    EXPECT_TRUE(tree->topLevelItem(1)->font(0).bold());
    EXPECT_FALSE(tree->topLevelItem(2)->flags() & Qt::ItemIsEnabled);  // one aligned camera
    EXPECT_EQ(tree->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("checkFilterMask")->isEnabled());  // no masks
    QTest::keyClick(method, Qt::Key_Down);  // Marker based: b has only 2 markers
    EXPECT_EQ(task.reference, static_cast<std::uint32_t>(a->key()));
    EXPECT_FALSE(tree->topLevelItem(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkFixScale")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QComboBox*>("comboAccuracy")->isEnabled());
}

TEST_F(AlignChunksDialogTest, FewerThanTwoCheckedChunksAreRefused) {
    QTest::keyClick(method, Qt::Key_Down);  // Marker based: only a fits
    testing::WarningCatcher warnings;
    press(dialog, QDialogButtonBox::Ok);
    QTest::qWait(30);
    ASSERT_EQ(warnings.texts.size(), 1);
    EXPECT_EQ(warnings.texts.front(), "Please select at least 2 chunks for alignment");
    // A refusal leaves the dialog open and the task as it was constructed: no chunks, method 0,
    // although the list stands at the marker method.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(task.chunks.empty());
    EXPECT_EQ(task.alignMethod, 0);
}

TEST_F(AlignChunksDialogTest, OkHandsOverTheCheckedChunksAndTheMethod) {
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Chunk c is missing from the set because its row was unchecked when the dialog was shown; a
    // and b go over without a click.
    EXPECT_EQ(task.chunks,
              (KeySet{static_cast<EntityKey>(a->key()), static_cast<EntityKey>(b->key())}));
    EXPECT_EQ(task.alignMethod, 0);
    EXPECT_EQ(task.matchDownscale, 1);
    EXPECT_EQ(task.matchPointLimit, 40000);
    EXPECT_TRUE(task.fitScale);
}

}  // namespace align_chunks_dialog_test
}  // namespace orb
