// The reference CSV import dialog: the defaults with no settings, the preview of a file written
// here (splitting, combined delimiters, headers, widening), the captions of the chosen system,
// shared columns and an empty delimiter refused, OK storing and Cancel keeping the settings, an
// altitude column of None, stored columns outside the boxes.

#include "dialogs/import/import_csv_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

#include "dialogs/progress/testing/dialog_steps.h"
#include "formats/cameras/reference_csv.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace import_csv_dialog_test {

using testing::press;
using testing::WarningCatcher;

void freshSettings() {
    testing::ensureApplication();
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings;
    settings.remove(QStringLiteral("main/csv"));
}

// The first eleven lines of a file written here, as the reference pane reads them.
std::vector<std::string> previewOf(const std::string& content) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("ref.csv").toStdString();
    std::ofstream(path, std::ios::binary) << content;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 11 && std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<QStringList> rowsOf(const QTreeWidget* tree) {
    std::vector<QStringList> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList row;
        for (int j = 0; j < tree->columnCount(); ++j) {
            row << tree->topLevelItem(i)->text(j);
        }
        rows.push_back(row);
    }
    return rows;
}

QStringList headerOf(const QTreeWidget* tree) {
    QStringList texts;
    for (int j = 0; j < tree->columnCount(); ++j) {
        texts << tree->headerItem()->text(j);
    }
    return texts;
}

TEST(ImportCSVDialog, OpensOnTheDefaultsWithoutSettings) {
    freshSettings();
    ReferenceImportOptions format;
    ImportCSVDialog dialog(&format);
    dialog.show();
    EXPECT_TRUE(dialog.radioDelimiterTab->isChecked());
    EXPECT_FALSE(dialog.checkGroupDelimiters->isChecked());
    EXPECT_FALSE(dialog.checkImportAccuracy->isChecked());
    EXPECT_TRUE(dialog.checkImportRotation->isChecked());
    const std::pair<QSpinBox*, int> spins[] = {
        {dialog.spinColumnLabel, 1}, {dialog.spinColumnX, 2},        {dialog.spinColumnY, 3},
        {dialog.spinColumnZ, 4},     {dialog.spinColumnYaw, 5},      {dialog.spinColumnPitch, 6},
        {dialog.spinColumnRoll, 7},  {dialog.spinColumnAccuracy, 8}, {dialog.spinSkipRows, 1}};
    for (const auto& [spin, value] : spins) {
        EXPECT_EQ(spin->value(), value);
    }
    EXPECT_FALSE(dialog.spinColumnAccuracy->isEnabled());
    EXPECT_FALSE(dialog.treePreview->isEnabled());  // no lines
    EXPECT_EQ(dialog.labelX->text(), "X:");         // kind none: not projected
}

TEST(ImportCSVDialog, PreviewsTheFileSplitAtTheDelimiter) {
    freshSettings();
    ReferenceImportOptions format;
    ImportCSVDialog dialog(&format);
    dialog.setLines(previewOf("a,,b\nc,d,\n\n,\nl,1,2,3,4,5,6,7,8\n"));
    dialog.show();
    QTest::mouseClick(dialog.radioDelimiterComma, Qt::LeftButton);
    ASSERT_TRUE(dialog.radioDelimiterComma->isChecked());
    EXPECT_TRUE(dialog.treePreview->isEnabled());
    // Nine fields in the last line widen the preview past the seven assigned columns.
    EXPECT_EQ(headerOf(dialog.treePreview),
              (QStringList{"Label", "X", "Y", "Z", "Yaw", "Pitch", "Roll", "", ""}));
    std::vector<QStringList> rows = rowsOf(dialog.treePreview);
    ASSERT_EQ(rows.size(), 4u);  // the empty line adds no row
    EXPECT_EQ(rows[0].mid(0, 4), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(rows[1].mid(0, 3), (QStringList{"c", "d", ""}));  // no empty last field
    EXPECT_EQ(rows[2].mid(0, 2), (QStringList{"", ""}));        // one empty field
    EXPECT_EQ(rows[3][8], "8");

    QTest::keyClick(dialog.checkGroupDelimiters, Qt::Key_Space);
    rows = rowsOf(dialog.treePreview);
    ASSERT_EQ(rows.size(), 3u);  // the line of one delimiter is gone
    EXPECT_EQ(rows[0].mid(0, 2), (QStringList{"a", "b"}));

    // An Other text of several characters splits at its first character only.
    QTest::mouseClick(dialog.radioDelimiterOther, Qt::LeftButton);
    QTest::keyClicks(dialog.editDelimiter, ",;");
    EXPECT_EQ(rowsOf(dialog.treePreview)[0].mid(0, 2), (QStringList{"a", "b"}));
    // The start row changes nothing in the preview.
    dialog.spinSkipRows->setValue(3);
    EXPECT_EQ(rowsOf(dialog.treePreview).size(), 3u);
    // X on the label's column: the later assignment names it.
    dialog.spinColumnX->setValue(1);
    EXPECT_EQ(headerOf(dialog.treePreview)[0], "X");
}

TEST(ImportCSVDialog, CaptionsFollowTheCoordinateSystem) {
    freshSettings();
    struct Case {
        const char* system;
        QString x, y, z;
    };
    const Case cases[] = {
        {"LOCAL", "X:", "Y:", "Z:"},
        {"EPSG::4326", "Longitude:", "Latitude:", "Altitude:"},
        {"EPSG::32633", "Easting:", "Northing:", "Altitude:"},
        {"EPSG::2065", "Westing:", "Southing:", "Altitude:"},
    };
    for (const Case& c : cases) {
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);
        if (!dialog.crs.init(c.system)) {
            ADD_FAILURE() << "the coordinate system " << c.system << " cannot be read";
            continue;
        }
        dialog.show();
        EXPECT_EQ(dialog.labelX->text(), c.x) << c.system;
        EXPECT_EQ(dialog.labelY->text(), c.y) << c.system;
        EXPECT_EQ(dialog.labelZ->text(), c.z) << c.system;
    }
}

TEST(ImportCSVDialog, SharedColumnsAndAnEmptyDelimiterAreRefused) {
    freshSettings();
    ReferenceImportOptions format;
    ImportCSVDialog dialog(&format);
    dialog.show();
    dialog.spinColumnYaw->setValue(2);  // X's column
    {
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(warnings.texts, QStringList{"Can't read different values from the same column"});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(format.rotationColumns[0], 4);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("main/csv/col_yaw")));
    }
    QTest::keyClick(dialog.checkImportRotation, Qt::Key_Space);  // yaw no longer used
    dialog.spinColumnAccuracy->setValue(1);  // the label's, while accuracy is not loaded
    QTest::mouseClick(dialog.radioDelimiterOther, Qt::LeftButton);
    {
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(warnings.texts, QStringList{"Please enter a delimiter"});
        EXPECT_TRUE(dialog.isVisible());
    }
    QTest::keyClicks(dialog.editDelimiter, "|");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(format.delimiter, "|");
    EXPECT_FALSE(format.hasRotation);
    EXPECT_EQ(format.rotationColumns[0], 1);
    EXPECT_EQ(format.locationAccuracyColumns, (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST(ImportCSVDialog, OkStoresTheChoicesAndCancelKeepsThem) {
    freshSettings();
    {
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);
        dialog.show();
        QTest::mouseClick(dialog.radioDelimiterOther, Qt::LeftButton);
        QTest::keyClicks(dialog.editDelimiter, "|");
        QTest::keyClick(dialog.checkImportAccuracy, Qt::Key_Space);
        dialog.spinColumnAccuracy->setValue(12);
        dialog.spinSkipRows->setValue(3);
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(format.skipRows, 2);
        EXPECT_EQ(format.locationAccuracyColumns, (std::array<std::int32_t, 3>{11, 11, 11}));
    }
    {
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);  // loads what was stored
        EXPECT_EQ(format.delimiter, "|");
        EXPECT_TRUE(format.hasLocationAccuracy);
        EXPECT_EQ(format.skipRows, 2);
        dialog.show();
        EXPECT_TRUE(dialog.radioDelimiterOther->isChecked());
        EXPECT_EQ(dialog.editDelimiter->text(), "|");
        EXPECT_EQ(dialog.spinColumnAccuracy->value(), 12);
        QTest::mouseClick(dialog.radioDelimiterTab, Qt::LeftButton);
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(format.delimiter, "|");
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("main/csv/import_delimiter")).toString(), "|");
    EXPECT_EQ(QSettings().value(QStringLiteral("main/csv/import_accuracy")).toInt(), 1);
}

// The altitude's box goes one step below column 1 to "None": a text without altitudes, read with
// no z column (-1), its preview headed by the label and the coordinates alone, stored and shown
// again on the next opening. A stored column outside the boxes' range shows at its nearest end.
TEST(ImportCSVDialog, AnAltitudeColumnOfNoneReadsATextWithoutAltitudes) {
    freshSettings();
    {
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);
        dialog.setLines(previewOf("P1.JPG;8.5;47.5\nP2.JPG;8.5;47.625\n"));
        dialog.show();
        QTest::mouseClick(dialog.radioDelimiterSemicolon, Qt::LeftButton);
        QTest::keyClick(dialog.checkImportRotation, Qt::Key_Space);
        EXPECT_EQ(headerOf(dialog.treePreview), (QStringList{"Label", "X", "Y", "Z"}));
        dialog.spinColumnZ->setFocus();
        for (int step = 0; step < 4; ++step) {
            QTest::keyClick(dialog.spinColumnZ, Qt::Key_Down);  // column 4 to 1, then none
        }
        EXPECT_EQ(dialog.spinColumnZ->text().toStdString(), "None");
        EXPECT_EQ(headerOf(dialog.treePreview).join('|').toStdString(), "Label|X|Y");
        EXPECT_EQ(rowsOf(dialog.treePreview).back().join('|').toStdString(), "P2.JPG|8.5|47.625");
        QTest::keyClick(dialog.spinColumnZ, Qt::Key_Down);  // no lower
        EXPECT_EQ(dialog.spinColumnZ->value(), 0);
        EXPECT_EQ(testing::pressOk(dialog).toStdString(), "");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(format.zColumn, -1);
        EXPECT_EQ(format.xColumn, 1);
        EXPECT_EQ(format.yColumn, 2);
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("main/csv/col_z")).toInt(), -1);
    {
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);
        EXPECT_EQ(format.zColumn, -1);
        dialog.show();
        EXPECT_EQ(dialog.spinColumnZ->text().toStdString(), "None");
        // One step up is column 1 again, the label's: refused as any shared column.
        QTest::keyClick(dialog.spinColumnZ, Qt::Key_Up);
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(warnings.texts, QStringList{"Can't read different values from the same column"});
        EXPECT_EQ(format.zColumn, -1);
    }
}

// A hand-edited stored column shows at the nearest end of its box: None below 1 for the
// altitude's, 1 for the others, 99 above.
TEST(ImportCSVDialog, StoredColumnsOutsideTheBoxesShowAtTheirEnds) {
    struct Case {
        int stored;  // main/csv/col_z and col_accuracy, 0-based
        const char* z;
        const char* accuracy;
    };
    const Case cases[] = {
        {-7, "None", "1"}, {-1, "None", "1"}, {0, "1", "1"},
        {98, "99", "99"},  {99, "99", "99"},  {2147483647, "99", "99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        freshSettings();
        QSettings().setValue(QStringLiteral("main/csv/col_z"), c.stored);
        QSettings().setValue(QStringLiteral("main/csv/col_accuracy"), c.stored);
        ReferenceImportOptions format;
        ImportCSVDialog dialog(&format);
        dialog.show();
        EXPECT_EQ(dialog.spinColumnZ->text().toStdString(), c.z);
        EXPECT_EQ(dialog.spinColumnAccuracy->text().toStdString(), c.accuracy);
        press(dialog, QDialogButtonBox::Cancel);
    }
}

}  // namespace import_csv_dialog_test
}  // namespace orb
