/*
 * Checks how stored angles and classes appear in the dialog, what OK writes back, and which
 * distances and cell sizes are refused. Angle cases set the task before showing; number cases type
 * into one edit and leave the other at the task's value. A new dialog is made for each case
 * because a dialog fills its widgets only at its first show with a task.
 */
#include "dialogs/processing/classify_ground_points_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace classify_ground_points_dialog_test {

using testing::press;

class ClassifyGroundPointsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { chunk = workspace->addChunk(); }
    void show(ClassifyGroundPointsDialog& dialog) {
        // Assigned before show(), as showEvent() fills nothing without a task.
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskClassifyGroundPoints task;
};

TEST_F(ClassifyGroundPointsDialogTest, ShowsTheAngleInHalfDegreesAndTheClassesInOrder) {
    struct Case {
        double stored;
        const char* shown;
        double written;
    };
    // In half degrees: 15.3 is 30.6 steps, cut to 30; 15.5 is exactly 31; 60 and -3 fall outside
    // the slider and end at 45 and 0. The last case also proves that the edit shows "0" when the
    // slider never moves.
    const Case cases[] = {{15.3, "15", 15}, {15.5, "15.5", 15.5}, {60, "45", 45}, {-3, "0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        task.maxAngle = c.stored;
        task.classFrom = 25;  // no such class: "Any class"
        ClassifyGroundPointsDialog dialog(nullptr);
        show(dialog);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("editMaxAngle")->text(), c.shown);
        auto* from = dialog.findChild<QComboBox*>("comboFrom");
        // "Any class" plus the codes 0 to 18. That entry comes first, so index 8 below is code 7.
        ASSERT_EQ(from->count(), 20);
        EXPECT_EQ(from->currentText(), "Any class");
        EXPECT_EQ(from->itemText(8), "Low Point (noise)");
        EXPECT_FALSE(dialog.findChild<QComboBox*>("comboTo")->isEnabled());
        EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
        press(dialog, QDialogButtonBox::Ok);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_DOUBLE_EQ(task.maxAngle, c.written);
        // The unknown class 25 is replaced by the "Any class" code on OK.
        EXPECT_EQ(task.classFrom, -1);
        EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
    }
    ClassifyGroundPointsDialog dialog(nullptr);
    show(dialog);
    auto* slider = dialog.findChild<QSlider*>("sliderMaxAngle");
    slider->setFocus();
    // Home puts the slider at 0 whatever the loop above left in the task, so 31 single steps reach
    // 15.5 degrees.
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < 31; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
    }
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMaxAngle")->text(), "15.5");
    // Index 2 carries code 1, one less than its position because of the leading entry.
    dialog.findChild<QComboBox*>("comboFrom")->setCurrentIndex(2);  // "Unclassified"
    testing::typeInto(dialog, "editCellSize", "25");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_DOUBLE_EQ(task.maxAngle, 15.5);
    EXPECT_EQ(task.classFrom, 1);
    EXPECT_DOUBLE_EQ(task.cellSize, 25);
}

TEST_F(ClassifyGroundPointsDialogTest, RefusesDistancesAndCellSizesThatAreNoneOrOutOfRange) {
    struct Case {
        const char* edit;
        const char* text;
        const char* message;  // empty: accepted
    };
    // Both limits are tried from each side: distance 0 passes and -1 does not; cell size 1e-6
    // passes and 9e-7 does not. "nan" and "inf" parse as numbers and must be caught by the
    // finiteness test.
    const Case cases[] = {
        {"editMaxDistance", "2,5", "Invalid max distance"},
        {"editMaxDistance", "abc", "Invalid max distance"},
        {"editMaxDistance", "-1", "Invalid max distance"},
        {"editMaxDistance", "nan", "Invalid max distance"},
        {"editMaxDistance", "0", ""},
        {"editCellSize", "0", "Invalid cell size"},
        {"editCellSize", "9e-7", "Invalid cell size"},
        {"editCellSize", "inf", "Invalid cell size"},
        {"editCellSize", "1e-6", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        // Serves as the expected value after a refusal and restores the task for the next case.
        const TaskClassifyGroundPoints before = task;
        ClassifyGroundPointsDialog dialog(nullptr);
        show(dialog);
        testing::typeInto(dialog, c.edit, c.text);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (*c.message) {
            // One refusal gives one message, since accept() returns at the first failed check.
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.maxDistance, before.maxDistance);
            EXPECT_EQ(task.cellSize, before.cellSize);
            // Cancel after a refusal must leave the task alone too, though the bad text is still
            // in the edit.
            press(dialog, QDialogButtonBox::Cancel);
            EXPECT_EQ(task.maxDistance, before.maxDistance);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        task = before;
    }
}

}  // namespace classify_ground_points_dialog_test
}  // namespace orb
