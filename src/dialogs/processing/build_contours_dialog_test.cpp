/*
 * Drives the dialog through its widgets, found by object name, and compares the task's fields
 * after OK, Cancel and refused input. Each test sets the task before show(), because the dialog
 * reads its starting values when shown. No chunk is set, so the tests cover the numbers and the
 * simplify box, not the choice of a source.
 */
#include "dialogs/processing/build_contours_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "tasks/elevation_tasks.h"

namespace orb {
namespace build_contours_dialog_test {

using testing::press;

TEST(BuildContoursDialog, ShowsTheTaskAndOkWritesTheTypedValues) {
    const testing::DialogSettings settings;
    TaskBuildContours task;
    // Both values are exact in a float and fit in 6 significant digits, so the text comparisons
    // below need no tolerance.
    task.minValue = 102.5f;
    task.maxValue = 245.25f;
    BuildContoursDialog dialog(nullptr);
    dialog.task = &task;
    dialog.show();
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMinValue")->text(), "102.5");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMaxValue")->text(), "245.25");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editInterval")->text(), "1");
    EXPECT_FALSE(dialog.findChild<QComboBox*>("comboSourceData")->isEnabled());  // no sources
    testing::typeInto(dialog, "editInterval", "2.5");
    testing::typeInto(dialog, "editMinValue", "-10");
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkSimplifyContours"), Qt::LeftButton);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(task.interval, 2.5f);
    EXPECT_FLOAT_EQ(task.minValue, -10.0f);
    // This field was not retyped: 245.25 has gone from the task to text and back.
    EXPECT_FLOAT_EQ(task.maxValue, 245.25f);
    EXPECT_TRUE(task.simplify);
}

TEST(BuildContoursDialog, CancelChangesNothing) {
    const testing::DialogSettings settings;
    TaskBuildContours task;
    BuildContoursDialog dialog(nullptr);
    dialog.task = &task;
    dialog.show();
    testing::typeInto(dialog, "editInterval", "7");
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FLOAT_EQ(task.interval, 1.0f);
}

TEST(BuildContoursDialog, RefusesAnIntervalOrRangeThatIsNoFiniteNumber) {
    const testing::DialogSettings settings;
    struct Case {
        const char* edit;
        const char* text;
        const char* message;  // empty: accepted
    };
    // The largest float is about 3.4e38, so 3e38 and 1e39 lie on either side of it; 1e39 is still
    // finite as a double and is refused only for not fitting the task's float.
    const Case cases[] = {
        {"editInterval", "nan", "Interval must be a number above 0"},
        {"editInterval", "-1", "Interval must be a number above 0"},
        {"editInterval", "0", "Interval must be a number above 0"},
        {"editInterval", "inf", "Interval must be a number above 0"},
        {"editInterval", "abc", "Interval must be a number above 0"},
        {"editInterval", "0.001", ""},  // just above 0
        {"editMinValue", "nan", "Invalid value range"},
        {"editMaxValue", "1e39", "Invalid value range"},  // beyond a float
        {"editMaxValue", "3e38", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        // A new task for each case keeps an accepted value, such as the interval 0.001, out of the
        // next case's default checks.
        TaskBuildContours task;
        BuildContoursDialog dialog(nullptr);
        dialog.task = &task;
        dialog.show();
        testing::typeInto(dialog, c.edit, c.text);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (*c.message) {
            // ASSERT, not EXPECT: front() on an empty list would be undefined.
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            // All three fields still hold their defaults, so one bad field also keeps the valid
            // ones from being written.
            EXPECT_FLOAT_EQ(task.interval, 1.0f);
            EXPECT_FLOAT_EQ(task.minValue, -1.0e10f);
            EXPECT_FLOAT_EQ(task.maxValue, 1.0e10f);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

}  // namespace build_contours_dialog_test
}  // namespace orb
