// The magic wand options: the tolerance shown within the slider's range, moved with the keys,
// taken back on OK and kept on Cancel.

#include "dialogs/import/magic_wand_dialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QSlider>
#include <QTest>

#include "dialogs/progress/testing/dialog_steps.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace magic_wand_dialog_test {

using testing::press;

// Pressing OK without touching the slider still stores the clamped value: a tolerance of 100 is
// shown as 99 and comes back as 99.
TEST(MagicWandDialog, ShowsTheToleranceWithinTheSliderAndTakesItBackOnOk) {
    testing::ensureApplication();
    struct Case {
        int given, shown;
    };
    const Case cases[] = {{16, 16}, {0, 0}, {99, 99}, {100, 99}, {-1, 0}};
    for (const Case& c : cases) {
        // A new dialog per case, so no slider position carries over.
        MagicWandDialog dialog;
        dialog.tolerance = c.given;
        dialog.show();
        EXPECT_EQ(dialog.sliderTolerance->value(), c.shown) << c.given;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.tolerance, c.shown);
    }
}

TEST(MagicWandDialog, KeysMoveTheSliderAndCancelKeepsTheTolerance) {
    testing::ensureApplication();
    MagicWandDialog dialog;
    dialog.tolerance = 16;
    dialog.show();
    QTest::keyClick(dialog.sliderTolerance, Qt::Key_Right);
    QTest::keyClick(dialog.sliderTolerance, Qt::Key_Right);
    // Each key press moves the slider by its single step of 1: 16 + 2 = 18.
    EXPECT_EQ(dialog.sliderTolerance->value(), 18);
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.tolerance, 16);
    // Showing the same dialog again reloads 16 into the slider, replacing the cancelled 18.
    dialog.show();
    // End jumps to the slider's maximum, 99.
    QTest::keyClick(dialog.sliderTolerance, Qt::Key_End);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.tolerance, 99);
}

}  // namespace magic_wand_dialog_test
}  // namespace orb
