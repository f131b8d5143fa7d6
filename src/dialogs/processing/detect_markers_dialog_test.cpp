/*
 * Drives a DetectMarkersDialog through its named child widgets and checks what OK writes to the
 * task. The fixture supplies a chunk and a task, and show() hands both to the dialog before a test
 * types, clicks and presses OK. One test follows a single dialog through tolerance and type
 * changes to an accepted result; the other runs a table of stored types and typed tolerances, with
 * a fresh task and a fresh dialog for each row.
 */
#include "dialogs/processing/detect_markers_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace detect_markers_dialog_test {

using testing::press;

// A chunk of three frames, the current one frame 1.
class DetectMarkersDialogTest : public ::testing::Test {
  protected:
    // A new chunk already has one frame, so two addFrame() calls make three. Frame 1 is made
    // current so that "Current frame" gives neither the first nor the last.
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->addFrame();
        chunk->addFrame();
        chunk->setCurrentFrame(1);
    }
    void show(DetectMarkersDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskDetectMarkers task;
};

TEST_F(DetectMarkersDialogTest, TheSliderAndTextAgreeAndTheNonCodedTypesLockTheirOptions) {
    task.noParity = true;
    DetectMarkersDialog dialog(nullptr);
    show(dialog);
    auto* slider = dialog.findChild<QSlider*>("sliderTolerance");
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editTolerance")->text(), "50");
    // 150 is a number but past the range, so the slider stops at 100 while the text stays as
    // typed; -5 below stops it at 0 in the same way. Text and slider can therefore disagree until
    // OK judges the text.
    testing::typeInto(dialog, "editTolerance", "150");
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editTolerance")->text(), "150");  // as typed
    testing::typeInto(dialog, "editTolerance", "-5");
    EXPECT_EQ(slider->value(), 0);
    slider->setValue(70);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editTolerance")->text(), "70");
    auto* type = dialog.findChild<QComboBox*>("comboType");
    auto* inverted = dialog.findChild<QCheckBox*>("checkInverted");
    auto* parity = dialog.findChild<QCheckBox*>("checkNoParity");
    type->setCurrentIndex(type->findText("Cross (non coded)"));
    EXPECT_FALSE(inverted->isEnabled());
    EXPECT_FALSE(parity->isEnabled());
    type->setCurrentIndex(type->findText("Circle (non coded)"));
    EXPECT_TRUE(inverted->isEnabled());
    EXPECT_FALSE(parity->isEnabled());
    // The point (6, 8) is on the button's indicator near its left edge; the default, the widget's
    // centre, may miss the clickable part of a wide button.
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameCurrent"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.targetType, 9);
    EXPECT_EQ(task.tolerance, 70);
    EXPECT_TRUE(task.noParity);                       // checked before it was disabled
    EXPECT_EQ(task.frames, chunk->frameKeysAt({1}));  // the key of frame 1
}

TEST_F(DetectMarkersDialogTest, RefusesAToleranceTheSliderCannotShowAndAMissingType) {
    struct Case {
        int storedType;
        const char* tolerance;  // null: left as shown
        const char* message;    // empty: accepted
    };
    // Type 4 is not one of the offered types, so that row opens with no type chosen. The rows with
    // 100 and 0 prove that both ends of the range are accepted.
    const Case cases[] = {{3, "150", "Invalid tolerance"},
                          {3, "-5", "Invalid tolerance"},
                          {3, "abc", "Invalid tolerance"},
                          {4, nullptr, "Invalid marker type"},
                          {3, "100", ""},
                          {7, "0", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance ? c.tolerance : "type");
        // A fresh task keeps one row's accepted values out of the next; a refused row is compared
        // with its defaults, tolerance 50 and no frames.
        task = TaskDetectMarkers();
        task.targetType = c.storedType;
        DetectMarkersDialog dialog(nullptr);
        show(dialog);
        if (c.tolerance) {
            testing::typeInto(dialog, "editTolerance", c.tolerance);
        }
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (*c.message) {
            // Must be an ASSERT: front() on an empty list would be invalid.
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.tolerance, 50);
            EXPECT_TRUE(task.frames.empty());
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(task.tolerance, QString(c.tolerance).toInt());
            // With "All frames" this task receives the key of every frame, not an empty set.
            EXPECT_EQ(task.frames, chunk->frameKeysAt({0, 1, 2}));
        }
    }
}

}  // namespace detect_markers_dialog_test
}  // namespace orb
