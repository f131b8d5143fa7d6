/*
 * Checks the dialog from the outside: texts are typed into the named fields, buttons pressed, and
 * the results and QSettings entries read back. The dialog reads its settings when built, so a test
 * of remembered texts must build its next dialog after the earlier OK.
 */
#include "dialogs/settings/run_script_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"

// The run script dialog as a person uses it: typing the path and arguments, the browse button,
// OK and Cancel; the settings and the results checked afterwards.

namespace orb {
namespace run_script_dialog_test {

QLineEdit* edit(RunScriptDialog& d, const char* name) {
    return d.findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Relies on starting without a remembered path; the first check confirms this before OK is pressed
// on the empty field.
TEST(RunScriptDialog, AnEmptyPathIsRefusedAndNothingStored) {
    testing::ShellScope shell;
    RunScriptDialog d;
    d.show();
    EXPECT_TRUE(edit(d, "editPath")->text().isEmpty());
    testing::press(d, QDialogButtonBox::Ok);
    EXPECT_EQ(shell.shell->warnings, std::vector<QString>{"Please select valid script file"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(QSettings().contains("main/script_path"));
}

TEST(RunScriptDialog, OkStoresBothTextsAndTheNextDialogShowsThem) {
    testing::ShellScope shell;
    // The accented letter takes two bytes in UTF-8, which shows the encoding of the result, and
    // the two blanks before the file name show that the path is not trimmed or simplified.
    const QString path = QString::fromUtf8("/home/b\xc3\xa9la/  run.py");
    {
        RunScriptDialog d;
        d.show();
        testing::typeInto(d, "editPath", path);
        testing::press(d, QDialogButtonBox::Ok);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.scriptPath, "/home/b\xc3\xa9la/  run.py");  // UTF-8 bytes
        EXPECT_EQ(d.scriptArgs, "");
    }
    RunScriptDialog next;
    EXPECT_EQ(edit(next, "editPath")->text(), path);
    testing::typeInto(next, "editArgs", "a 'b c'");
    testing::press(next, QDialogButtonBox::Cancel);
    // The empty text is what the first dialog's OK stored; the arguments typed into the cancelled
    // dialog must not replace it.
    EXPECT_EQ(QSettings().value("main/script_args").toString(), "");  // Cancel stores nothing
    // A path of blanks is not empty, so it is accepted and returned as typed.
    RunScriptDialog blanks;
    testing::typeInto(blanks, "editPath", "   ");
    testing::press(blanks, QDialogButtonBox::Ok);
    EXPECT_EQ(blanks.scriptPath, "   ");
}

TEST(RunScriptDialog, BrowseFillsThePathUnlessCancelled) {
    testing::ShellScope shell;
    RunScriptDialog d;
    d.show();
    testing::typeInto(d, "editPath", "/kept.py");
    auto* browse = d.findChild<QToolButton*>("buttonBrowse");
    // No chosen file has been set yet, so this click acts as a cancelled file dialog; the filter
    // is recorded all the same.
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(edit(d, "editPath")->text(), "/kept.py");
    EXPECT_EQ(shell.shell->openFilter, "Python Scripts (*.py);;All Files (*.*)");
    shell.shell->chosenFile = "/scripts/job.py";
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(edit(d, "editPath")->text(), "/scripts/job.py");
}

}  // namespace run_script_dialog_test
}  // namespace orb
