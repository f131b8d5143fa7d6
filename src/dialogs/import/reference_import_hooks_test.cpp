// The Reference pane's delimited-text import once these hooks are installed: the dialog comes up
// with the pane's preview lines on the system handed in, what a person chooses reaches the
// record and the system on OK and nothing of it on Cancel, the question handed in answers for
// unmatched rows, and every other hook reaches the hooks installed before.

#include "dialogs/import/reference_import_hooks.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/import/import_csv_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "formats/cameras/reference_csv.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace reference_import_hooks_test {

using testing::onNextModal;
using testing::press;

struct RecordingHooks : ReferenceHooks {
    int files = 0;
    int modified = 0;
    QString openFileName(QWidget*, const QStringList&, QString& selected) override {
        ++files;
        selected = "B (*.b)";
        return "/d/ref.txt";
    }
    ListAnswer askList(const QString&, QWidget*) override { return ListAnswer::YesToAll; }
    void setDocumentModified() override { ++modified; }
};

class ReferenceImportHooksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        QStandardPaths::setTestModeEnabled(true);
        QSettings().remove(QStringLiteral("main/csv"));
        previous = installReferenceHooks(recording);
        below = installReferenceImportHooks({});
        EXPECT_EQ(below, recording);
    }
    void TearDown() override { (void)installReferenceHooks(previous); }

    std::shared_ptr<RecordingHooks> recording = std::make_shared<RecordingHooks>();
    std::shared_ptr<ReferenceHooks> previous, below;
};

TEST_F(ReferenceImportHooksTest, TheDialogShowsThePreviewAndOkFillsTheRecordAndSystem) {
    ReferenceImportOptions options;
    CoordinateSystem crs("EPSG::32633");
    int previewRows = -1;
    std::string shownSystem;
    onNextModal<ImportCSVDialog>([&](ImportCSVDialog& d) {
        previewRows = d.treePreview->topLevelItemCount();
        shownSystem = d.crs.authority();
        QTest::mouseClick(d.radioDelimiterComma, Qt::LeftButton);
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(
        referenceHooks().editCsvImport(options, {"IMG_1,1,2,3", "IMG_2,4,5,6"}, crs, nullptr));
    EXPECT_EQ(previewRows, 2);
    EXPECT_EQ(shownSystem, "EPSG::32633");
    EXPECT_EQ(options.delimiter, ",");
    EXPECT_EQ(crs.authority(), "EPSG::32633");
}

// Cancel keeps the caller's record even where the dialog loaded stored choices into its own.
TEST_F(ReferenceImportHooksTest, CancelLeavesTheRecordAndSystem) {
    QSettings().setValue(QStringLiteral("main/csv/import_delimiter"), ";");
    ReferenceImportOptions options;
    const std::string delimiter = options.delimiter;
    CoordinateSystem crs("EPSG::4326");
    onNextModal<ImportCSVDialog>([](ImportCSVDialog& d) {
        QTest::mouseClick(d.radioDelimiterSpace, Qt::LeftButton);
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(referenceHooks().editCsvImport(options, {}, crs, nullptr));
    EXPECT_EQ(options.delimiter, delimiter);
    EXPECT_EQ(crs.authority(), "EPSG::4326");
}

// The program's question box, where one is handed in, answers for the rows that matched nothing.
TEST_F(ReferenceImportHooksTest, TheQuestionHandedInAnswersForUnmatchedRows) {
    QStringList asked;
    (void)installReferenceImportHooks([&asked](const QString& question, QWidget*) {
        asked << question;
        return ReferenceHooks::ListAnswer::No;
    });
    EXPECT_EQ(referenceHooks().askList("Create?", nullptr), ReferenceHooks::ListAnswer::No);
    EXPECT_EQ(asked, QStringList{"Create?"});
}

TEST_F(ReferenceImportHooksTest, OtherHooksReachTheOnesInstalledBefore) {
    QString selected = "A (*.a)";
    EXPECT_EQ(referenceHooks().openFileName(nullptr, {"A (*.a)", "B (*.b)"}, selected),
              "/d/ref.txt");
    EXPECT_EQ(selected, "B (*.b)");
    EXPECT_EQ(referenceHooks().askList("Create?", nullptr), ReferenceHooks::ListAnswer::YesToAll);
    referenceHooks().setDocumentModified();
    EXPECT_EQ(recording->files, 1);
    EXPECT_EQ(recording->modified, 1);
}

}  // namespace reference_import_hooks_test
}  // namespace orb
