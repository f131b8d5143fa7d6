/*
 * Builds the dialog for each program and looks its widgets up by object name, so renaming one in
 * the constructor breaks these tests. Texts are compared whole, without a translation loaded by
 * the tests themselves.
 */
#include "dialogs/reference/about_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The about box of both programs: its texts, credits that can be copied but not edited, and OK.

namespace orb {
namespace about_dialog_test {

using testing::ensureApplication;

// The expected versions are written out, so they change with the program's version numbers, and
// "64 bit" holds only in a 64-bit build.
TEST(AboutDialog, ShowsEachProgramsNameAndVersion) {
    ensureApplication();
    struct Case {
        AboutDialog::Program program;
        const char* title;
        const char* product;
        const char* version;
    } cases[] = {
        {AboutDialog::Program::Orbisculp, "About Orbisculp", "Kestrin Orbisculp Professional",
         "Version 1.2.6 build 2834 (64 bit)"},
        {AboutDialog::Program::Monitor, "About Monitor", "Kestrin Monitor",
         "Version 0.1.0 build 2834 (64 bit)"},
    };
    for (const auto& c : cases) {
        AboutDialog dialog(c.program);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelProduct")->text(), c.product);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelVersion")->text(), c.version);
    }
}

// Goes through the keyboard and the clipboard rather than the widget's flags, so it checks what
// the user can do: typing leaves the credits alone, while select all and copy gives the whole
// text.
TEST(AboutDialog, CreditsAreCopiedNotEditedAndOkCloses) {
    ensureApplication();
    AboutDialog dialog(AboutDialog::Program::Orbisculp, nullptr, "https://kestrin.test/");
    dialog.show();
    auto* credits = dialog.findChild<QPlainTextEdit*>("editCredits");
    const QString before = credits->toPlainText();
    EXPECT_TRUE(before.contains("Independent JPEG Group"));
    credits->setFocus();
    QTest::keyClicks(credits, "typed");
    EXPECT_EQ(credits->toPlainText(), before);
    QTest::keyClick(credits, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(credits, Qt::Key_C, Qt::ControlModifier);
    // Equality with the full text shows that Ctrl+A reached the read-only field; a partial
    // selection would fail.
    EXPECT_EQ(QApplication::clipboard()->text(), before);
    EXPECT_TRUE(dialog.findChild<QLabel*>("labelSite")->text().contains("https://kestrin.test/"));
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Another scheme is not offered as the site.
    AboutDialog plain(AboutDialog::Program::Monitor, nullptr, "javascript:alert(1)");
    // The URL parses, but its scheme is "javascript", so the label is never created.
    EXPECT_EQ(plain.findChild<QLabel*>("labelSite"), nullptr);
}

}  // namespace about_dialog_test
}  // namespace orb
