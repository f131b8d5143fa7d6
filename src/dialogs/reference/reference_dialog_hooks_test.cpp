/*
 * Runs the Reference pane's hooks against the real dialogs. The fixture puts a recorder in first
 * and the dialogs over it, so a test can tell a hook answered by a dialog from one passed on
 * below. Where a dialog is expected, its script is queued with onNextModal before the hook is
 * called, because the hook returns only when the dialog has closed. The checks then look at the
 * hook's result and at the value the caller passed in, after OK as well as after Cancel.
 */
#include "dialogs/reference/reference_dialog_hooks.h"

#include "commands/processing/command_choosers.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The Reference pane's hooks once the dialogs are installed: what a person types in the dialog
// that comes up reaches the pane's values, Import's and Export's files come from the program's
// choosers, the delimited-text export's options from the "Export CSV" dialog, and the hooks
// these dialogs do not serve still reach the ones installed before.

namespace orb {
namespace reference_dialog_hooks_test {

using testing::onNextModal;
using testing::ScopedReferenceSettings;

// Stands under the dialogs and overrides just the two hooks that the last test expects to be
// passed on. The counters show that a call arrived here and how often.
class RecordingHooks : public ReferenceHooks {
  public:
    int questions = 0;
    int modified = 0;
    ListAnswer askList(const QString&, QWidget*) override {
        ++questions;
        return ListAnswer::YesToAll;
    }
    void setDocumentModified() override { ++modified; }
};

class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        recording = std::make_shared<RecordingHooks>();
        // The recorder goes in before the dialogs, so that it is what they find already installed.
        // The returned pointer is the set in force before the test, which TearDown needs.
        previous = installReferenceHooks(recording);
        installReferenceDialogs();
    }
    // Putting the earlier set back takes out the dialogs and the recorder together, so nothing
    // carries over into the next test.
    void TearDown() override { installReferenceHooks(previous); }

    // A member of the fixture, so the scratch settings are ready before SetUp installs the dialogs
    // and are cleared only after TearDown has run.
    ScopedReferenceSettings settings;
    std::shared_ptr<RecordingHooks> recording;
    std::shared_ptr<ReferenceHooks> previous;
};

TEST_F(Installed, AccuracyTypedReachesTheChoiceAndCancelLeavesIt) {
    // Location and rotation start from different numbers, 1 and 2, so a value written to the wrong
    // one would show.
    AccuracyChoice choice{{1, 1, 1}, {2, 2, 2}, false};
    onNextModal([](QDialog& modal) {
        auto* location = modal.findChild<QLineEdit*>("editLocation");
        // With the old text selected, the typed keys replace it; otherwise they would be added to
        // it.
        location->selectAll();
        // The part before the slash must arrive in x and the part after it in z.
        QTest::keyClicks(location, "0.5/3");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    // An ASSERT, because the later steps build on the 0.5 stored here.
    ASSERT_TRUE(referenceHooks().editAccuracy(choice, true, nullptr));
    EXPECT_EQ(choice.location.x, 0.5);
    EXPECT_EQ(choice.location.z, 3);
    EXPECT_EQ(choice.rotation.x, 2);
    EXPECT_FALSE(choice.reset);

    onNextModal([](QDialog& modal) {
        auto* location = modal.findChild<QLineEdit*>("editLocation");
        location->selectAll();
        QTest::keyClicks(location, "9");
        testing::press(modal, QDialogButtonBox::Cancel);
    });
    // The 9 typed before Cancel must not get through: the hook answers false and x is still the
    // 0.5 of the first round.
    EXPECT_FALSE(referenceHooks().editAccuracy(choice, false, nullptr));
    EXPECT_EQ(choice.location.x, 0.5);

    // Reset closes the dialog as an accepted answer: the hook returns true and sets the flag, but
    // leaves the accuracies as they were.
    onNextModal([](QDialog& modal) { testing::press(modal, QDialogButtonBox::Reset); });
    EXPECT_TRUE(referenceHooks().editAccuracy(choice, false, nullptr));
    EXPECT_TRUE(choice.reset);
    EXPECT_EQ(choice.location.x, 0.5);
}

TEST_F(Installed, ConvertChooserReturnsTheSystemFoundByItsCode) {
    CoordinateSystem crs("EPSG::4326");
    onNextModal([](QDialog& modal) {
        // The filter has to be typed first: the next step takes the first entry two levels down,
        // which is the wanted system only once the others are filtered out.
        QTest::keyClicks(modal.findChild<QLineEdit*>("editFilter"), "32633");
        auto* tree = modal.findChild<QTreeWidget*>("treeCoordinates");
        tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
        testing::press(modal, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(referenceHooks().chooseCoordinateSystem(crs, nullptr));
    EXPECT_EQ(crs.authority(), "EPSG::32633");

    onNextModal([](QDialog& modal) { testing::press(modal, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(referenceHooks().chooseCoordinateSystem(crs, nullptr));
    // Cancel keeps the system chosen in the first round; it does not go back to the EPSG::4326 the
    // test began with.
    EXPECT_EQ(crs.authority(), "EPSG::32633");
}

// Import's and Export's files are the program's open- and save-file choosers: no caption, no
// folder key, the filters joined and the preselected one handed back as the person left it.
TEST_F(Installed, ImportAndExportAskTheirFilesThroughTheProgramsChoosers) {
    // Notes what each chooser was asked and answers with a path that names the chooser, so opening
    // and saving cannot be mistaken for each other.
    struct Recording : CommandChoosers {
        std::vector<std::string> asked;
        std::string answer(const char* kind, const std::string& caption, const std::string& filter,
                           const std::string& key, std::string& selected) {
            // The request is noted before the filter is overwritten, so the last entry is the
            // preselection that came in, "A (*.a)", and not the "B (*.b)" that goes out.
            asked = {kind, caption, filter, key, selected};
            selected = "B (*.b)";
            return std::string("/d/") + kind + ".b";
        }
        std::string openFileChoosingFilter(const std::string& caption, const std::string& filter,
                                           const std::string& key, std::string& selected) override {
            return answer("open", caption, filter, key, selected);
        }
        std::string saveFileChoosingFilter(const std::string& caption, const std::string& filter,
                                           const std::string& key, std::string& selected) override {
            return answer("save", caption, filter, key, selected);
        }
    };
    const auto recording = std::make_shared<Recording>();
    // The choosers are shared by the whole program, so the earlier ones are kept and put back at
    // the end. The loop uses EXPECT, which does not leave the test on a failed check, so that last
    // step is still reached.
    const std::shared_ptr<CommandChoosers> before = installCommandChoosers(recording);
    // The first turn goes through openFileName and the second through saveFileName, each with a
    // fresh preselection.
    for (const bool save : {false, true}) {
        const std::string kind = save ? "save" : "open";
        QString selected = "A (*.a)";
        const QStringList filters = {"A (*.a)", "B (*.b)"};
        EXPECT_EQ(save ? referenceHooks().saveFileName(nullptr, filters, selected)
                       : referenceHooks().openFileName(nullptr, filters, selected),
                  QString::fromStdString("/d/" + kind + ".b"));
        // Two filters become one string joined by ";;", the separator Qt's file dialogs use; the
        // caption and the folder key stay empty.
        EXPECT_EQ(recording->asked,
                  (std::vector<std::string>{kind, "", "A (*.a);;B (*.b)", "", "A (*.a)"}));
        EXPECT_EQ(selected, "B (*.b)");
    }
    (void)installCommandChoosers(before);
}

// The delimited-text export's options: the "Export CSV" dialog shows the record handed in, OK
// hands back what was chosen, Cancel leaves the record as it was.
TEST_F(Installed, CsvExportOptionsComeFromTheExportCsvDialog) {
    ReferenceExportOptions options;
    options.items = ReferenceItems::Markers;
    options.precision = 3;
    QString shownPrecision;
    bool markersShown = false;
    // What the dialog showed is copied into locals while it is open, for the checks after the hook
    // has returned.
    onNextModal([&](QDialog& modal) {
        EXPECT_EQ(modal.windowTitle(), "Export CSV");
        markersShown = modal.findChild<QRadioButton*>("radioMarkers")->isChecked();
        shownPrecision = modal.findChild<QLineEdit*>("editPrecision")->text();
        testing::click(modal, "radioSeparatorComma");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(referenceHooks().editCsvExport(options, nullptr));
    EXPECT_TRUE(markersShown);
    EXPECT_EQ(shownPrecision, "3");
    EXPECT_EQ(options.separator, ",");
    // Only the separator was changed in the dialog, so the items must come back as they went in.
    EXPECT_EQ(options.items, ReferenceItems::Markers);

    onNextModal([](QDialog& modal) {
        // A choice is changed before Cancel, so the checks below would notice if the record were
        // written while the dialog is open.
        testing::click(modal, "radioScalebars");
        testing::press(modal, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(referenceHooks().editCsvExport(options, nullptr));
    EXPECT_EQ(options.items, ReferenceItems::Markers);
    EXPECT_EQ(options.separator, ",");
}

TEST_F(Installed, OtherHooksReachTheOnesInstalledBefore) {
    // YesToAll is the recorder's fixed answer, so getting it back shows that the return value is
    // passed up as well as the call down.
    EXPECT_EQ(referenceHooks().askList("Replace?", nullptr), ReferenceHooks::ListAnswer::YesToAll);
    referenceHooks().setDocumentModified();
    EXPECT_EQ(recording->questions, 1);
    EXPECT_EQ(recording->modified, 1);
}

}  // namespace reference_dialog_hooks_test
}  // namespace orb
