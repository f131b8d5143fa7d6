/*
 * Types into the dialog through key events and checks both the shown texts and the public fields
 * afterwards. A fixture struct opens it with fixed values, some with more digits than the dialog
 * shows, so a field that was rewritten can be told from one left alone.
 */
#include "dialogs/reference/distortion_grid_parameters_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The grid parameters dialog as a person uses it: values shown, typed over, OK or Cancel.

namespace orb {
namespace distortion_grid_parameters_dialog_test {

using testing::answerNextMessageBox;
using testing::ApplicationFirst;
using testing::ensureApplication;

// A base class is constructed before the members, so ApplicationFirst comes before the dialog,
// which as a widget needs an application object to exist.
struct GridDialog : ApplicationFirst {
    DistortionGridParametersDialog dialog;
    void open() {
        dialog.focalLength = 24.000000000000004;
        dialog.pixelWidth = 0.0055555555;
        dialog.pixelHeight = 0.006;
        dialog.ppx = 0.06;
        dialog.ppy = 0.12;
        dialog.show();
    }
    QLineEdit* edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    // Selecting all and deleting comes first, so an empty `text` leaves the edit blank. The keys
    // pass through the edit's validator like real typing.
    void type(const char* name, const QString& text) {
        edit(name)->selectAll();
        QTest::keyClick(edit(name), Qt::Key_Delete);
        QTest::keyClicks(edit(name), text);
    }
    void press(QDialogButtonBox::StandardButton which) { testing::press(dialog, which); }
};

TEST(DistortionGridParametersDialog, ShowsSixDigitsAndReadsThemBack) {
    GridDialog grid;
    grid.open();
    EXPECT_EQ(grid.edit("editFocalLength")->text(), "24");
    EXPECT_EQ(grid.edit("editPixelWidth")->text(), "0.00555556");
    grid.type("editPPX", "-1.5e-3");
    grid.press(QDialogButtonBox::Ok);
    EXPECT_EQ(grid.dialog.result(), QDialog::Accepted);
    // Exactly 24, no longer 24.000000000000004: the value was read back from the six-digit text.
    // The typed offset shows that a sign and an exponent are accepted.
    EXPECT_EQ(grid.dialog.focalLength, 24);
    EXPECT_EQ(grid.dialog.pixelWidth, 0.00555556);
    EXPECT_EQ(grid.dialog.ppx, -1.5e-3);
}

// Covers zero, negative, empty and unfinished entries. "-" and "1e" can be typed because the
// validator takes them for the start of a number, but neither converts to one.
TEST(DistortionGridParametersDialog, RefusesWhatTheGridCannotDivideBy) {
    struct Case {
        const char* edit;
        const char* text;
    } cases[] = {{"editFocalLength", "0"}, {"editFocalLength", "-24"},
                 {"editPixelWidth", ""},   {"editPixelHeight", "-"},
                 {"editPPY", ""},          {"editPPX", "1e"}};
    for (const auto& c : cases) {
        // A new dialog for each case, so one bad entry can't cause the refusal expected of the
        // next.
        GridDialog grid;
        grid.open();
        grid.type(c.edit, c.text);
        QString message;
        answerNextMessageBox(QMessageBox::Ok, &message);
        grid.press(QDialogButtonBox::Ok);
        EXPECT_FALSE(message.isEmpty()) << c.edit << " " << c.text;
        EXPECT_TRUE(grid.dialog.isVisible()) << c.edit << " " << c.text;
        // Checked in every case, including those where the focal length itself was valid: one bad
        // entry must keep all the fields from being written.
        EXPECT_EQ(grid.dialog.focalLength, 24.000000000000004);
    }
}

TEST(DistortionGridParametersDialog, CancelKeepsTheFields) {
    GridDialog grid;
    grid.open();
    grid.type("editFocalLength", "35");
    grid.press(QDialogButtonBox::Cancel);
    EXPECT_EQ(grid.dialog.result(), QDialog::Rejected);
    // The unrounded value proves that Cancel did not write the field, not even with its own
    // displayed text.
    EXPECT_EQ(grid.dialog.focalLength, 24.000000000000004);
}

}  // namespace distortion_grid_parameters_dialog_test
}  // namespace orb
