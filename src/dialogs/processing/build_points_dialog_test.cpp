/*
 * Drives the dialog through its widgets, found by object name, and checks what OK leaves in the
 * task. One test covers values that are kept or written, the other the refusals and a reference
 * preselection that passes. The dialogs of a test share the fixture's `task`, so the second test
 * puts it back after each case.
 */
#include "dialogs/processing/build_points_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace build_points_dialog_test {

using testing::press;

// GoogleTest makes a new fixture for each test, so `task` starts from its default values each
// time.
class BuildPointsDialogTest : public ::testing::Test {
  protected:
    void show(BuildPointsDialog& dialog) {
        // Must come before show(), because showEvent fills nothing without a task.
        dialog.task = &task;
        dialog.show();
        dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);  // the user expands
    }
    testing::DialogSettings settings;
    TaskMatchPhotos task;
};

TEST_F(BuildPointsDialogTest, WritesAccuracyLimitsAndTheMaskOnlyWhereMasksExist) {
    task.downscale = 3;  // no such accuracy: the box opens empty and OK keeps it
    task.filterMask = true;
    BuildPointsDialog dialog(nullptr);
    show(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Build Point Cloud");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboAccuracy")->currentIndex(), -1);
    auto* mask = dialog.findChild<QCheckBox*>("checkFilterMask");
    EXPECT_FALSE(mask->isEnabled());  // no masks
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editKeypointLimit")->text(), "40000");
    testing::typeInto(dialog, "editKeypointLimit", "60000");
    testing::typeInto(dialog, "editTiepointLimit", "");
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The selection stayed at -1, so accept skipped the downscale.
    EXPECT_EQ(task.downscale, 3);
    EXPECT_EQ(task.keypointLimit, 60000);
    EXPECT_EQ(task.tiepointLimit, 0);
    EXPECT_TRUE(task.filterMask);  // the command's value, shown ticked but disabled
}

TEST_F(BuildPointsDialogTest, RefusesBadLimitsAndTheReferencePreselectionWithoutCoordinates) {
    struct Case {
        const char* keypoints;
        const char* tiepoints;
        const char* preselection;
        const char* message;  // empty: accepted
    };
    // The refused limits fail in different ways: "x" and "1.5" are no whole numbers, "-1" parses
    // but is negative, and 9999999999 does not fit an int. 2147483647 is the largest 32-bit int
    // and must still pass.
    const Case cases[] = {
        {"x", "4000", "Generic", "Invalid key point limit"},
        {"-1", "4000", "Generic", "Invalid key point limit"},
        {"40000", "9999999999", "Generic", "Invalid tie point limit"},
        {"40000", "1.5", "Generic", "Invalid tie point limit"},
        {"40000", "4000", "Reference", "Camera coordinates are not available"},
        {"2147483647", "0", "Disabled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keypoints) + " " + c.tiepoints + " " + c.preselection);
        // Put back at the end of the loop, so that limits accepted in one case do not become the
        // starting values of the next.
        const TaskMatchPhotos before = task;
        BuildPointsDialog dialog(nullptr);
        show(dialog);
        testing::typeInto(dialog, "editKeypointLimit", c.keypoints);
        testing::typeInto(dialog, "editTiepointLimit", c.tiepoints);
        testing::choose(dialog, "comboPreselection", c.preselection);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (*c.message) {
            // An ASSERT, since it ends the test before front() could be called on an empty list.
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.keypointLimit, before.keypointLimit);
            EXPECT_EQ(task.preselection, before.preselection);
            press(dialog, QDialogButtonBox::Cancel);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(task.keypointLimit, 2147483647);
        }
        task = before;
    }
    // With coordinates the reference preselection passes.
    BuildPointsDialog dialog(nullptr);
    // Only masksAvailable has to be set before the show, which is when the check box is enabled or
    // disabled. A disabled box would ignore the click below.
    dialog.referenceAvailable = true;
    dialog.masksAvailable = true;
    show(dialog);
    testing::choose(dialog, "comboPreselection", "Reference");
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkFilterMask"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.preselection, 2);
    EXPECT_TRUE(task.filterMask);
}

}  // namespace build_points_dialog_test
}  // namespace orb
