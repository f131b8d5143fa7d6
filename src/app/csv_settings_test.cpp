// The reference import and export choices through the settings: defaults kept by an empty store,
// the one accuracy column, long delimiters, booleans stored as 0 and 1.

#include <gtest/gtest.h>

#include <QSettings>

#include "dialogs/export/export_csv_dialog.h"
#include "dialogs/export/export_dialog_settings.h"
#include "dialogs/import/import_csv_dialog.h"
#include "dialogs/import/import_dialog_settings.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace csv_settings_test {

class CsvSettings : public ::testing::Test {
  protected:
    // Declared before the settings, whose initialiser needs the path. Members are destroyed in
    // reverse order, so QSettings writes its pending changes while this object still exists.
    ScratchDirectory dir;
    QSettings settings{QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat};
};

TEST_F(CsvSettings, AnEmptyStoreKeepsThePaneDefaults) {
    ReferenceImportOptions o;
    loadImportCsvSettings(settings, o);
    // A second record that never meets the loader, to compare the arrays against.
    const ReferenceImportOptions d;
    // Literals pin the defaults themselves; a comparison with a fresh record would still pass if a
    // default were changed.
    EXPECT_EQ(o.delimiter, "\t");
    EXPECT_EQ(o.labelColumn, 0);
    EXPECT_EQ(o.xColumn, 1);
    EXPECT_EQ(o.zColumn, 3);
    EXPECT_EQ(o.rotationColumns, d.rotationColumns);
    EXPECT_EQ(o.locationAccuracyColumns, d.locationAccuracyColumns);
    EXPECT_TRUE(o.hasRotation);
    EXPECT_FALSE(o.hasLocationAccuracy);
    EXPECT_EQ(o.skipRows, 0);
}

TEST_F(CsvSettings, OneAccuracyColumnServesAllThreeAxes) {
    ReferenceImportOptions o;
    // Three different numbers, so the stored value shows which of them was saved.
    o.locationAccuracyColumns = {7, 8, 9};
    o.delimiter = ";;";
    o.skipEmptyFields = true;
    o.skipRows = 2;
    saveImportCsvSettings(settings, o);
    EXPECT_EQ(settings.value("main/csv/col_accuracy").toInt(), 7);
    // Read as text to check the stored form: a stored bool would give "true" here, not "1".
    EXPECT_EQ(settings.value("main/csv/group_delimiters").toString(), "1");
    ReferenceImportOptions back;
    // None of these is 7, so each axis must have been overwritten by the load for the check below
    // to hold.
    back.locationAccuracyColumns = {1, 2, 3};
    loadImportCsvSettings(settings, back);
    // The outer parentheses keep the commas of the template arguments and the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(back.locationAccuracyColumns, (std::array<std::int32_t, 3>{7, 7, 7}));
    EXPECT_EQ(back.delimiter, ";;");
    EXPECT_TRUE(back.skipEmptyFields);
    EXPECT_EQ(back.skipRows, 2);
}

TEST_F(CsvSettings, ExportChoicesComeBack) {
    ReferenceExportOptions o;
    // Two characters with a comma and a trailing space: the separator must come back whole,
    // neither trimmed nor split into a list.
    o.separator = ", ";
    o.exportAccuracy = true;
    o.exportErrors = false;
    o.precision = 3;  // not kept
    saveExportCsvSettings(settings, o);
    EXPECT_EQ(settings.value("main/csv/export_accuracy").toString(), "1");
    ReferenceExportOptions back;
    loadExportCsvSettings(settings, back);
    EXPECT_EQ(back.separator, ", ");
    EXPECT_TRUE(back.exportAccuracy);
    EXPECT_FALSE(back.exportErrors);
    // Not set above, so this is the record's default after a trip through the store.
    EXPECT_TRUE(back.exportRotation);
    // No key carries the precision, so the 3 set above is lost and the new record keeps its own 6.
    EXPECT_EQ(back.precision, 6);
}

// One default per setting: the declarations' are the fresh records'.
TEST_F(CsvSettings, TheDeclaredDefaultsAreTheFreshRecords) {
    // The loaders fall back on the record's values and do not consult the declarations, so the
    // defaults live in two places. A default changed in one must be changed in the other, and
    // these comparisons catch a mismatch.
    const ReferenceImportOptions i;
    EXPECT_EQ(setting::kCsvImportDelimiter.defaultValue().toStdString(), i.delimiter);
    EXPECT_EQ(setting::kCsvGroupDelimiters.defaultValue(), i.skipEmptyFields);
    EXPECT_EQ(setting::kCsvSkipRows.defaultValue(), i.skipRows);
    EXPECT_EQ(setting::kCsvImportRotation.defaultValue(), i.hasRotation);
    EXPECT_EQ(setting::kCsvImportAccuracy.defaultValue(), i.hasLocationAccuracy);
    EXPECT_EQ(setting::kCsvColumnLabel.defaultValue(), i.labelColumn);
    EXPECT_EQ(setting::kCsvColumnX.defaultValue(), i.xColumn);
    EXPECT_EQ(setting::kCsvColumnY.defaultValue(), i.yColumn);
    EXPECT_EQ(setting::kCsvColumnZ.defaultValue(), i.zColumn);
    // The single declared default is held against the first column, the one that the saver writes.
    EXPECT_EQ(setting::kCsvColumnAccuracy.defaultValue(), i.locationAccuracyColumns[0]);
    EXPECT_EQ(setting::kCsvColumnYaw.defaultValue(), i.rotationColumns[0]);
    EXPECT_EQ(setting::kCsvColumnPitch.defaultValue(), i.rotationColumns[1]);
    EXPECT_EQ(setting::kCsvColumnRoll.defaultValue(), i.rotationColumns[2]);
    const ReferenceExportOptions e;
    EXPECT_EQ(setting::kCsvExportSeparator.defaultValue().toStdString(), e.separator);
    EXPECT_EQ(setting::kCsvExportAccuracy.defaultValue(), e.exportAccuracy);
    EXPECT_EQ(setting::kCsvExportRotation.defaultValue(), e.exportRotation);
    EXPECT_EQ(setting::kCsvExportErrors.defaultValue(), e.exportErrors);
    EXPECT_EQ(setting::kCsvExportEstimated.defaultValue(), e.exportEstimated);
}

// A store as a user's file holds it (all text): truth values in either form, a column that is
// no number keeps the record's.
TEST_F(CsvSettings, StoredTextsAreReadInTheirKeysForm) {
    // In QSettings' INI format a backslash separates subgroups, so csv\import_rotation under
    // [main] is the key main/csv/import_rotation. The backslash is doubled here for the C++
    // literal.
    const std::string path = dir.write("typed.ini",
                                       "[main]\ncsv\\import_rotation=false\n"
                                       "csv\\group_delimiters=true\ncsv\\col_x=abc\n"
                                       "csv\\col_y=5\ncsv\\export_errors=0\n"
                                       "csv\\export_accuracy=true\n");
    // A store of its own on the written file, so the values arrive as parsed text and not as the
    // typed values that setValue leaves in memory.
    QSettings typed(QString::fromStdString(path), QSettings::IniFormat);
    ReferenceImportOptions i;
    loadImportCsvSettings(typed, i);
    // The word "false" has to read as false; a plain test for non-empty text would make it true.
    EXPECT_FALSE(i.hasRotation);
    EXPECT_TRUE(i.skipEmptyFields);
    EXPECT_EQ(i.xColumn, 1);
    EXPECT_EQ(i.yColumn, 5);
    ReferenceExportOptions e;
    loadExportCsvSettings(typed, e);
    // Here the false value is the digit form, as writeFlag stores it, while the accuracy flag
    // beside it uses the word.
    EXPECT_FALSE(e.exportErrors);
    EXPECT_TRUE(e.exportAccuracy);
}

}  // namespace csv_settings_test
}  // namespace orb
