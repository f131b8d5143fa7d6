/*
 * Drives the dialog through its real controls, found by object name, and then checks `params`.
 * Each test first creates a ShellScope, whose `warnings` list shows what the dialog reported, and
 * then a Sheet, which fills and shows the dialog. Covered are a changed choice, radius texts at
 * and around the limit, and Cancel.
 */
#include "dialogs/settings/print_markers_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"

// The marker sheet options as a person edits them: the combo boxes chosen with keys, the radius
// typed, OK and Cancel; `params` checked afterwards.

namespace orb {
namespace print_markers_dialog_test {

// A shown dialog with its options loaded. `params` must be set before show(), because the dialog
// copies it into the controls in showEvent.
struct Sheet {
    explicit Sheet(const MarkerSheetParams& in) {
        dialog.params = in;
        dialog.show();
    }
    template <class T>
    T* child(const char* name) {
        return dialog.findChild<T*>(QString::fromLatin1(name));
    }
    void typeRadius(const QString& text) { testing::typeInto(dialog, "editRadius", text); }
    void press(QDialogButtonBox::StandardButton b) { testing::press(dialog, b); }
    PrintMarkersDialog dialog;
};

TEST(PrintMarkersDialog, ShowsTheOptionsAndReturnsTheChoice) {
    testing::ShellScope shell;
    MarkerSheetParams in;
    in.path = "/out/sheets.pdf";
    Sheet s(in);
    // These three texts come from the defaults of MarkerSheetParams, as only `path` was set above;
    // changing a default breaks them.
    EXPECT_EQ(s.child<QComboBox>("comboType")->currentText(), "12 bit");
    EXPECT_EQ(s.child<QLineEdit>("editRadius")->text(), "10");
    EXPECT_EQ(s.child<QComboBox>("comboCount")->currentText(), "5");
    // One step down goes from "12 bit" to "16 bit", whose item data is 5, and from 5 targets to 6,
    // the last entry.
    QTest::keyClick(s.child<QComboBox>("comboType"), Qt::Key_Down);
    QTest::keyClick(s.child<QComboBox>("comboCount"), Qt::Key_Down);
    s.typeRadius("2.5");
    s.press(QDialogButtonBox::Ok);
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.dialog.params.targetType, 5);
    EXPECT_EQ(s.dialog.params.targetCount, 6);
    EXPECT_EQ(s.dialog.params.targetRadius, 2.5f);
    EXPECT_EQ(s.dialog.params.path, "/out/sheets.pdf");
}

TEST(PrintMarkersDialog, ARadiusThatIsNoPositiveNumberIsRefused) {
    testing::ShellScope shell;
    struct Case {
        const char* text;
        bool accepted;
    };
    for (const Case& c : {Case{"word", false}, Case{"", false}, Case{"0", false}, Case{"-1", false},
                          Case{"0.001", true}}) {
        SCOPED_TRACE(c.text);
        // The shell outlives the loop's rounds, so warnings of an earlier case would otherwise be
        // counted again.
        shell.shell->warnings.clear();
        Sheet s(MarkerSheetParams{});
        s.typeRadius(c.text);
        s.press(QDialogButtonBox::Ok);
        EXPECT_EQ(s.dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(shell.shell->warnings.size(), c.accepted ? 0u : 1u);
        // A refused text leaves the default radius of 10 in `params`; only "0.001" replaces it.
        EXPECT_EQ(s.dialog.params.targetRadius, c.accepted ? 0.001f : 10.0f);
    }
}

TEST(PrintMarkersDialog, CancelLeavesTheOptions) {
    testing::ShellScope shell;
    MarkerSheetParams in;
    in.targetRadius = 2.5f;
    Sheet s(in);
    EXPECT_EQ(s.child<QLineEdit>("editRadius")->text(), "2.5");
    s.typeRadius("7");
    s.press(QDialogButtonBox::Cancel);
    // Cancel does not pass through accept(), so the typed 7 stays in the field and 2.5 remains.
    EXPECT_EQ(s.dialog.params.targetRadius, 2.5f);
}

}  // namespace print_markers_dialog_test
}  // namespace orb
