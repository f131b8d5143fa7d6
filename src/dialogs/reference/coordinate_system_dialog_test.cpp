/*
 * Drives the dialog with synthetic key and mouse events, then reads back its tree, its chosen
 * system and the "recentCRS" list in the settings. The helpers find widgets by object name, so
 * renaming one in the dialog turns a lookup into a null pointer. Each test declares its scoped
 * settings before the dialog, so they outlive it. A modal window blocks the call that opens it, so
 * its answer is scripted before the click or call that brings it up.
 */
#include "dialogs/reference/coordinate_system_dialog.h"

#include "commands/processing/command_choosers.h"
#include "crs/crs_tables.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "foundation/testing/processor_time.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The coordinate system chooser as a person uses it: the filter typed, an item clicked, OK or
// Cancel, and projection files loaded and saved through a scripted file chooser.

namespace orb {
namespace coordinate_system_dialog_test {

using testing::answerNextMessageBox;
using testing::onNextModal;
using testing::ScopedReferenceSettings;

// Takes a plain QWidget so that it serves both a dialog owned by the test and one caught while it
// runs modally.
QTreeWidget* tree(QWidget* dialog) {
    return dialog->findChild<QTreeWidget*>("treeCoordinates");
}

QPushButton* okButton(QWidget* dialog) {
    return dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// Sends one key event per character instead of setting the text at once, so the dialog filters on
// every partial text: "32633" passes through "3", "32", "326" and "3263" first.
void typeFilter(QWidget* dialog, const QString& text) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>("editFilter"), text);
}

// The system items of the tree, depth first, as "name|authority".
QStringList systemItems(QTreeWidget* widget) {
    QStringList found;
    // An explicit stack replaces recursion. Items are pushed last to first, so the first is popped
    // first: children A, B go in as B, A and come out as A, B. The result therefore follows the
    // order on screen, which the list comparisons rely on.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = widget->topLevelItemCount() - 1; i >= 0; --i) {
        stack.push_back(widget->topLevelItem(i));
    }
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        // Only items with data under Qt::UserRole count as systems. Groups and datums are walked
        // through for their children but not reported.
        if (item->data(0, Qt::UserRole).isValid()) {
            found << item->text(0) + "|" + item->text(1);
        }
        for (int i = item->childCount() - 1; i >= 0; --i) {
            stack.push_back(item->child(i));
        }
    }
    return found;
}

void clickItem(QTreeWidget* widget, QTreeWidgetItem* item) {
    // The item must be scrolled into view first, because the click goes to a position and not to
    // an item. The rectangle is in viewport coordinates, so the event is sent to the viewport and
    // not to the tree itself. An item under a collapsed parent has no rectangle to click.
    widget->scrollToItem(item);
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {},
                      widget->visualItemRect(item).center());
}

// A projected system of our own: UTM 33N renamed, without authorities.
std::string userDefinedWkt() {
    // Starts from a real definition so that the text stays a valid projected system. The name must
    // occur in it: if find() returned npos, replace() would throw.
    std::string wkt = CoordinateSystem("EPSG::32633").wkt();
    const std::string from = "WGS 84 / UTM zone 33N";
    wkt.replace(wkt.find(from), from.size(), "Site grid");
    // Removes the authority nodes one by one, each from its leading comma through the next closing
    // bracket, so ,AUTHORITY["EPSG","32633"] disappears whole and the brackets around it still
    // balance. The search restarts from the beginning after each erase and ends when none is left.
    // Without authorities the system can't be matched to a table entry by its code.
    for (std::size_t at; (at = wkt.find(",AUTHORITY[")) != std::string::npos;) {
        wkt.erase(at, wkt.find(']', at) - at + 1);
    }
    return wkt;
}

// Load and Save, the program's open- and save-file choosers, answer `path`; the arguments of the
// last one asked are kept.
struct ScriptedFiles {
    // Stands in for the program's choosers without opening a window. Both calls overwrite `asked`,
    // and its first element tells which of the two was used.
    struct Files : CommandChoosers {
        std::string path;
        std::vector<std::string> asked;  // open or save, caption, filters, folder key
        std::string openFile(const std::string& caption, const std::string& filters,
                             const std::string& key) override {
            asked = {"open", caption, filters, key};
            return path;
        }
        std::string saveFile(const std::string& caption, const std::string& filters,
                             const std::string& key) override {
            asked = {"save", caption, filters, key};
            return path;
        }
    };
    // Shared with the installed chooser, so a test can still read `asked` through this member
    // after the click.
    std::shared_ptr<Files> files = std::make_shared<Files>();
    std::shared_ptr<CommandChoosers> previous;
    // Installs the scripted choosers for the lifetime of this object and keeps those that were
    // active. The destructor puts them back, so the tests hold it in a block just around the click
    // that needs it.
    explicit ScriptedFiles(const QString& path) {
        files->path = path.toStdString();
        previous = installCommandChoosers(files);
    }
    ~ScriptedFiles() { (void)installCommandChoosers(previous); }
};

TEST(CoordinateSystemDialog, TypingTheCodeFindsUtmZone33North) {
    ScopedReferenceSettings settings;
    CoordinateSystemDialog dialog;
    dialog.show();
    // The keystrokes' work, on this thread's processor clock: other processes on a busy
    // machine stretch the wall time of the same work many times over.
    const testing::ProcessorStopwatch work;
    typeFilter(&dialog, "32633");
    // The stopwatch is read before any checks, so only the typing is measured. The limit of 2500
    // ms for five keys allows 500 ms a key on average.
    const double typingMs = 1000 * work.seconds();
    EXPECT_EQ(systemItems(tree(&dialog)), QStringList{"WGS 84 / UTM zone 33N|EPSG::32633"});
    EXPECT_LT(typingMs, 2500) << "five keystrokes must not rebuild the list from the tables";
    // The group and the datum above it are expanded, so the item can be clicked.
    QTreeWidgetItem* group = tree(&dialog)->topLevelItem(0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(0), "Projected Coordinate Systems");
    // The levels are group, datum, system, hence two child(0) steps. The filter left a single
    // system, so the first child is the right one at each level.
    QTreeWidgetItem* item = group->child(0)->child(0);
    clickItem(tree(&dialog), item);
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>("editCoordinates")
                    ->toPlainText()
                    .contains("UTM zone 33N"));
    // Clicks the real button, so the test also covers the path from OK through accept() to the
    // result and the chosen system.
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.coordinateSystem.authority(), "EPSG::32633");
}

TEST(CoordinateSystemDialog, FilterIsCaseSensitiveAndGroupsOrOkNeverAccept) {
    ScopedReferenceSettings settings;
    CoordinateSystemDialog dialog;
    dialog.show();
    // The current system (WGS 84) starts as the current item.
    ASSERT_NE(tree(&dialog)->currentItem(), nullptr);
    EXPECT_EQ(tree(&dialog)->currentItem()->text(1), "EPSG::4326");
    // The same words in capitals and small letters as in "UTM zone 33N" would match. In small
    // letters nothing does, and the groups vanish along with their systems.
    typeFilter(&dialog, "utm zone 33n");
    EXPECT_TRUE(systemItems(tree(&dialog)).isEmpty());
    EXPECT_EQ(tree(&dialog)->topLevelItemCount(), 0);
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    // Called directly because a disabled button ignores clicks. accept() has to refuse by itself
    // when no system is current, and the dialog staying visible shows that it did.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    // Clearing brings the list back with the current system current again.
    QTest::mouseClick(dialog.findChild<QToolButton*>("buttonClear"), Qt::LeftButton);
    EXPECT_EQ(tree(&dialog)->currentItem()->text(1), "EPSG::4326");
    // A group can become the current item, but it holds no system, so OK must be disabled again
    // and accept() must refuse it as it did the empty tree.
    tree(&dialog)->setCurrentItem(tree(&dialog)->topLevelItem(0));  // a group
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
}

TEST(CoordinateSystemDialog, GroupsFollowTheKindMask) {
    ScopedReferenceSettings settings;
    CoordinateSystemDialog dialog;
    // The mask and the system are set before show(), as a caller would do. The mask has no
    // geographic bit, so that group must be absent, and the current system is of an allowed kind,
    // so it can be selected.
    dialog.allowedKinds = kLocalKind | kProjectedKind;
    dialog.coordinateSystem = CoordinateSystem("EPSG::32633");
    dialog.show();
    QStringList groups;
    for (int i = 0; i < tree(&dialog)->topLevelItemCount(); ++i) {
        groups << tree(&dialog)->topLevelItem(i)->text(0);
    }
    EXPECT_EQ(groups, (QStringList{"Local Coordinate Systems", "Projected Coordinate Systems"}));
    EXPECT_EQ(tree(&dialog)->currentItem()->text(1), "EPSG::32633");
}

TEST(CoordinateSystemDialog, SelectReturnsNoneWhenCancelled) {
    ScopedReferenceSettings settings;
    bool seen = false;
    // Registered before the call below, which returns only once the modal dialog has closed.
    // `seen` proves that the steps ran, as an invalid result alone could also come from a dialog
    // that never opened.
    onNextModal(
        [](QDialog& modal) {
            typeFilter(&modal, "32633");
            QTest::keyClick(&modal, Qt::Key_Escape);
        },
        &seen);
    const CoordinateSystem picked = CoordinateSystemDialog::selectCoordinateSystem(
        nullptr, CoordinateSystem("EPSG::4326"), CoordinateSystem(), 6);
    EXPECT_TRUE(seen);
    // Cancelling yields an invalid system and not the initial EPSG::4326, so callers can tell a
    // cancel from a choice. The recent list stays empty as well.
    EXPECT_FALSE(picked.isValid());
    EXPECT_TRUE(QSettings().value("recentCRS").toStringList().isEmpty());
}

TEST(CoordinateSystemDialog, LoadedUserSystemIsListedSavedAndRemoved) {
    ScopedReferenceSettings settings;
    const QString prj = settings.path() + "/site.prj";
    {
        QFile file(prj);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(userDefinedWkt()));
    }
    CoordinateSystemDialog dialog;
    dialog.show();
    {
        ScriptedFiles files(prj);
        QTest::mouseClick(dialog.findChild<QToolButton*>("buttonLoad"), Qt::LeftButton);
        // The caption and the folder key are passed empty. Only the mode and the filter text carry
        // anything.
        EXPECT_EQ(files.files->asked,
                  (std::vector<std::string>{"open", "", "Projection files (*.prj);;All Files (*.*)",
                                            ""}));
    }
    ASSERT_NE(tree(&dialog)->currentItem(), nullptr);
    EXPECT_EQ(tree(&dialog)->currentItem()->text(0), "Site grid");
    EXPECT_EQ(tree(&dialog)->currentItem()->parent()->text(0), "User-Defined Coordinate Systems");
    // Loading alone records the system in the settings. OK has not been pressed at this point.
    EXPECT_EQ(QSettings().value("recentCRS").toStringList().size(), 1);
    EXPECT_TRUE(dialog.findChild<QToolButton*>("buttonRemove")->isEnabled());

    const QString saved = settings.path() + "/saved.prj";
    {
        ScriptedFiles files(saved);
        QTest::mouseClick(dialog.findChild<QToolButton*>("buttonSave"), Qt::LeftButton);
        EXPECT_EQ(files.files->asked,
                  (std::vector<std::string>{"save", "", "Projection files (*.prj);;All Files (*.*)",
                                            ""}));
    }
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compares every byte, so a trailing newline or reformatted text in the saved file would fail.
    EXPECT_EQ(written.readAll().toStdString(), dialog.coordinateSystem.wkt());  // no line end

    QTest::mouseClick(dialog.findChild<QToolButton*>("buttonRemove"), Qt::LeftButton);
    // Remove works on the stored list, while the tree also shows the dialog's current system. The
    // two are therefore checked separately.
    EXPECT_TRUE(QSettings().value("recentCRS").toStringList().isEmpty());
    // Still listed: it is the dialog's current system.
    EXPECT_EQ(tree(&dialog)->currentItem()->text(0), "Site grid");
}

TEST(CoordinateSystemDialog, ReportsFilesItCannotReadOrWrite) {
    ScopedReferenceSettings settings;
    const QString junk = settings.path() + "/junk.prj";
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An unclosed node that can't be parsed. The file itself opens, so the failure comes from
        // its content.
        file.write("PROJCS[broken");
    }
    CoordinateSystemDialog dialog;
    dialog.show();
    QString message;
    {
        ScriptedFiles files(junk);
        // Must come before the click: the message box holds up the click until it is answered.
        answerNextMessageBox(QMessageBox::Ok, &message);
        QTest::mouseClick(dialog.findChild<QToolButton*>("buttonLoad"), Qt::LeftButton);
    }
    EXPECT_EQ(message, "Can't load coordinate system");
    // A failed load leaves the earlier system in place and records nothing in the recent list.
    EXPECT_EQ(dialog.coordinateSystem.authority(), "EPSG::4326");
    EXPECT_TRUE(QSettings().value("recentCRS").toStringList().isEmpty());

    // Emptied so that the text of the first box can't be taken for an answer from the second.
    message.clear();
    {
        // The folder does not exist, so the file can't be created there and the save has to fail.
        ScriptedFiles files(settings.path() + "/no such folder/out.prj");
        answerNextMessageBox(QMessageBox::Ok, &message);
        QTest::mouseClick(dialog.findChild<QToolButton*>("buttonSave"), Qt::LeftButton);
    }
    EXPECT_EQ(message, "Can't save coordinate system");
}

TEST(CoordinateSystemDialog, RefusesAUserDefinedSystemTheCallerCannotUse) {
    ScopedReferenceSettings settings;
    CoordinateSystemDialog dialog;
    // Set against a projected system below, so the current system is of a kind that the mask
    // excludes.
    dialog.allowedKinds = kGeographicKind;  // the caller takes geographic systems only
    dialog.coordinateSystem = CoordinateSystem(userDefinedWkt());
    // These two are preconditions: the case needs a system that is usable in itself yet not known,
    // or the refusal would have another cause.
    ASSERT_TRUE(dialog.coordinateSystem.isValid());
    ASSERT_FALSE(dialog.coordinateSystem.isKnown());
    dialog.show();
    ASSERT_NE(tree(&dialog)->currentItem(), nullptr);
    EXPECT_EQ(tree(&dialog)->currentItem()->text(0), "Site grid");
    QString message;
    answerNextMessageBox(QMessageBox::Ok, &message);
    // The system stays listed and selected in spite of the mask, so the kind is checked only on
    // OK. The refusal shows a message and keeps the dialog open for another choice.
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
    EXPECT_EQ(message, "This coordinate system can't be used here.");
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace coordinate_system_dialog_test
}  // namespace orb
