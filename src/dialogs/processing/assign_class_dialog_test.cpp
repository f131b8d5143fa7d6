/*
 * Drives the dialog without a dense cloud: each test sets a target class, shows the dialog so that
 * showEvent applies it, presses OK and checks the fields handed back.
 */
#include "dialogs/processing/assign_class_dialog.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"

namespace orb {
namespace assign_class_dialog_test {

using testing::press;

TEST(AssignClassDialog, OffersAllNamedTargetsAndHandsBackTheChoice) {
    const testing::DialogSettings settings;
    AssignClassDialog dialog(nullptr);
    dialog.toClass = 2;
    dialog.show();
    auto* from = dialog.findChild<QComboBox*>("comboFrom");
    auto* to = dialog.findChild<QComboBox*>("comboTo");
    ASSERT_EQ(to->count(), 19);
    EXPECT_EQ(to->itemText(18), "High Noise");
    EXPECT_EQ(to->currentText(), "Ground");
    ASSERT_EQ(from->count(), 1);  // no cloud: only "Any class"
    EXPECT_EQ(from->currentText(), "Any class");
    // All 19 classes have names, so item index and class number agree: one step down from 2 gives
    // 3.
    QTest::keyClick(to, Qt::Key_Down);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.fromClass, -1);
    EXPECT_EQ(dialog.toClass, 3);
}

TEST(AssignClassDialog, AStoredTargetWithoutANameGivesClassZero) {
    const testing::DialogSettings settings;
    AssignClassDialog dialog(nullptr);
    // The list ends at class 18, so 19 is the first number above it that findData cannot match.
    dialog.toClass = 19;
    dialog.show();
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboTo")->currentIndex(), -1);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.toClass, 0);
}

}  // namespace assign_class_dialog_test
}  // namespace orb
