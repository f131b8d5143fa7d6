/*
 * Checks how DuplicateChunkDialog offers components, how it turns a frame choice into keys, and
 * how the duplicate command opens it. The first two tests show the dialog directly on the
 * fixture's chunk and task and work its widgets by simulated input. The last one goes through
 * CommandDuplicateChunk, with the installed command dialogs swapped for the length of the test and
 * a handler that presses OK in the modal dialog.
 */
#include "dialogs/processing/duplicate_chunk_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/chunk_commands.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace duplicate_chunk_dialog_test {

using testing::press;

// A chunk of three frames, the current one the last; only frame 0 holds a model.
class DuplicateChunkDialogTest : public ::testing::Test {
  protected:
    // The model sits in frame 0 while frame 2 is current, so an enabled model box proves that the
    // offer looks beyond the current frame.
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->addFrame();
        chunk->addFrame();
        chunk->setCurrentFrame(2);
        chunk->frameAt(0)->setModel(std::make_shared<MeshModel>());
    }
    // The task and the chunk go in first because showEvent() reads them. show() returns at once,
    // unlike exec(), and leaves the test free to work the widgets.
    void show(DuplicateChunkDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    // Selects the custom range, then deletes the old text by key before typing, so that an empty
    // `text` really leaves the edit empty.
    void typeRange(DuplicateChunkDialog& dialog, const char* text) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton,
                          Qt::NoModifier, QPoint(6, 8));
        auto* edit = dialog.findChild<QLineEdit*>("editFrameRange");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskDuplicateChunk task;
};

TEST_F(DuplicateChunkDialogTest, OffersOnlyWhatTheChunkHoldsAndWritesFrameKeys) {
    DuplicateChunkDialog dialog(nullptr);
    show(dialog);
    auto* dense = dialog.findChild<QCheckBox*>("checkDenseCloud");
    auto* model = dialog.findChild<QCheckBox*>("checkModel");
    EXPECT_FALSE(dense->isEnabled());  // the stored flag is true, but there is no dense cloud
    EXPECT_FALSE(dense->isChecked());
    EXPECT_TRUE(model->isEnabled());
    EXPECT_TRUE(model->isChecked());
    QTest::mouseClick(model, Qt::LeftButton, Qt::NoModifier, QPoint(6, 8));
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameCurrent"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The user never touched this box: the stored true becomes false because the absent
    // component's box was cleared on showing. The model's flag below is false because of the
    // click.
    EXPECT_FALSE(task.copyDenseCloud);
    EXPECT_FALSE(task.copyModel);
    EXPECT_EQ(task.frames, chunk->frameKeysAt({2}));  // the key of frame 2, not the index
    EXPECT_EQ(task.frames.size(), 1u);
}

TEST_F(DuplicateChunkDialogTest, AllFramesIsEmptyAndAnEmptyCustomRangeIsRefused) {
    struct Case {
        const char* range;  // null: "All frames"
        std::set<std::size_t> indices;
        bool refused;
    };
    // Typed numbers count from 1, so "1,3" gives the indices 0 and 2. With three frames, "0" and
    // "7-9" lie outside 1 to 3 and select nothing.
    const Case cases[] = {{nullptr, {}, false},
                          {"0", {}, true},
                          {"", {}, true},
                          {"7-9", {}, true},
                          {"1,3", {0, 2}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "all");
        task = TaskDuplicateChunk();
        // Key 99 shows whether the task was written: it must survive a refusal and the Cancel
        // after it, and must be gone after OK, even when the new set is empty.
        task.frames = {99};
        DuplicateChunkDialog dialog(nullptr);
        show(dialog);
        if (c.range) {
            typeRange(dialog, c.range);
        }
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (c.refused) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), "No frames in the custom range");
            EXPECT_EQ(task.frames, KeySet{99});
            press(dialog, QDialogButtonBox::Cancel);
            EXPECT_EQ(task.frames, KeySet{99});
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(task.frames, chunk->frameKeysAt(c.indices));
        }
    }
}

TEST_F(DuplicateChunkDialogTest, TheCommandNeedsItsChunkAndOpensTheDialogForIt) {
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    CommandDuplicateChunk command;
    // The command names its chunk by key, so configureDocument() is given the workspace that holds
    // it.
    command.duplicate().chunk = static_cast<std::uint32_t>(chunk->key());
    // Registered before configureDocument(), since the modal dialog blocks that call until
    // something closes it.
    testing::onNextModal("DuplicateChunkDialog",
                         [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    EXPECT_TRUE(command.configureDocument(workspace));
    EXPECT_TRUE(command.duplicate().frames.empty());
    // Puts the earlier dialogs back for later tests. The checks above are EXPECTs, which do not
    // leave the test, so a failed one still reaches this line.
    installCommandDialogs(previous);
}

}  // namespace duplicate_chunk_dialog_test
}  // namespace orb
