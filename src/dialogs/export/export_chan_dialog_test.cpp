/*
 * Shows the dialog with its default codes, changes the rotation order by keyboard, and checks that
 * the public codes change on OK and stay on Cancel.
 */
#include "dialogs/export/export_chan_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"

namespace orb {
namespace export_chan_dialog_test {

struct ChanShown {
    ChanShown() {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        transform = testing::child<QComboBox>(&dialog, "comboOrderTransform");
        rotate = testing::child<QComboBox>(&dialog, "comboOrderRotate");
    }
    // Constructed before the dialog and destroyed after it, because widgets need an application
    // object; the order of these members matters.
    testing::ApplicationFirst application;
    ExportChanDialog dialog;
    QComboBox* transform = nullptr;
    QComboBox* rotate = nullptr;
};

TEST(ExportChanDialog, ShowsTheFixedTransformOrderAndChoosesTheRotation) {
    ChanShown s;
    EXPECT_EQ(s.transform->currentText(), "SRT");
    EXPECT_FALSE(s.transform->isEnabled());
    EXPECT_EQ(s.rotate->currentText(), "XYZ");
    s.rotate->setFocus();
    // End jumps to the last item, whose code is 5.
    QTest::keyClick(s.rotate, Qt::Key_End);
    EXPECT_EQ(s.rotate->currentText(), "ZYX");
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.dialog.orderRotate, 5);
    EXPECT_EQ(s.dialog.orderTransform, 0);
}

TEST(ExportChanDialog, CancelKeepsTheCodes) {
    ChanShown s;
    s.rotate->setFocus();
    // The box moves on to "XZY", code 1, but the code is copied only in accept, which Cancel does
    // not run, so 0 remains.
    QTest::keyClick(s.rotate, Qt::Key_Down);
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.orderRotate, 0);
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

}  // namespace export_chan_dialog_test
}  // namespace orb
