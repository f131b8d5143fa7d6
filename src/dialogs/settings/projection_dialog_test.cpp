/*
 * Checks the static prompt and the filter for local systems. The prompt runs modally, so its test
 * registers a handler that reads the title and presses a button while the call is blocked. The
 * filter test shows a dialog without blocking and searches the combo box's entries.
 */
#include "dialogs/settings/projection_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"

// The coordinate system prompt as a script's user meets it: the modal dialog up, its title read,
// OK or Cancel clicked.

namespace orb {
namespace projection_dialog_test {

// Builds a system from its text. A failed init is reported with that text but does not stop the
// test.
CoordinateSystem system(const char* text) {
    CoordinateSystem s;
    EXPECT_TRUE(s.init(text)) << text;
    return s;
}

TEST(ProjectionDialog, GetCoordinateSystemGivesTheChoiceOrNoneWhenCancelled) {
    testing::ShellScope shell;
    const CoordinateSystem utm = system("EPSG::32633");
    struct Case {
        const char* label;
        QDialogButtonBox::StandardButton button;
        const char* title;
        bool valid;
    };
    // An empty label keeps the dialog's own title, and Cancel must give an invalid system even
    // though the prompt started from a valid one.
    const Case cases[] = {
        {"", QDialogButtonBox::Ok, "Select Projection", true},
        {"Target system", QDialogButtonBox::Ok, "Target system", true},
        {"", QDialogButtonBox::Cancel, "Select Projection", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QString title;
        // Registered before the call, since getCoordinateSystem returns only once the dialog is
        // closed. The title is copied out here because that dialog is local to the function and
        // gone afterwards.
        testing::onNextModal([&](QDialog& dialog) {
            title = dialog.windowTitle();
            testing::press(dialog, c.button);
        });
        const CoordinateSystem got =
            ProjectionDialog::getCoordinateSystem(nullptr, QString::fromLatin1(c.label), utm);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(got.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(got.horizontal.authority, utm.horizontal.authority);
        }
    }
}

TEST(ProjectionDialog, LocalSystemsAreOfferedOnlyWhenAllowed) {
    testing::ShellScope shell;
    for (bool local : {false, true}) {
        SCOPED_TRACE(local);
        ProjectionDialog dialog;
        // Both inputs are set before show(), as showEvent is what fills the list from them.
        dialog.coordinateSystem = system("EPSG::4326");
        dialog.allowLocal = local;
        dialog.show();
        auto* combo = dialog.findChild<QComboBox*>("comboCoordinates");
        bool offersLocal = false;
        for (int i = 0; i < combo->count(); ++i) {
            // A local entry is recognised by the word "Local" in its text; one match is enough.
            offersLocal = offersLocal || combo->itemText(i).contains("Local");
        }
        EXPECT_EQ(offersLocal, local);
    }
}

}  // namespace projection_dialog_test
}  // namespace orb
