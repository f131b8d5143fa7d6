// The reference import and export choices through the settings: defaults kept by an empty store,
// the one accuracy column, long delimiters, booleans stored as 0 and 1.

#include <gtest/gtest.h>

#include <QSettings>

#include "app/csv_settings.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace csv_settings_test {

class CsvSettings : public ::testing::Test {
  protected:
    ScratchDirectory dir;
    QSettings settings{QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat};
};

TEST_F(CsvSettings, AnEmptyStoreKeepsThePaneDefaults) {
    ReferenceImportOptions o;
    loadImportCsvSettings(settings, o);
    const ReferenceImportOptions d;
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
    o.locationAccuracyColumns = {7, 8, 9};
    o.delimiter = ";;";
    o.skipEmptyFields = true;
    o.skipRows = 2;
    saveImportCsvSettings(settings, o);
    EXPECT_EQ(settings.value("main/csv/col_accuracy").toInt(), 7);
    EXPECT_EQ(settings.value("main/csv/group_delimiters").toString(), "1");
    ReferenceImportOptions back;
    back.locationAccuracyColumns = {1, 2, 3};
    loadImportCsvSettings(settings, back);
    EXPECT_EQ(back.locationAccuracyColumns, (std::array<std::int32_t, 3>{7, 7, 7}));
    EXPECT_EQ(back.delimiter, ";;");
    EXPECT_TRUE(back.skipEmptyFields);
    EXPECT_EQ(back.skipRows, 2);
}

TEST_F(CsvSettings, ExportChoicesComeBack) {
    ReferenceExportOptions o;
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
    EXPECT_TRUE(back.exportRotation);
    EXPECT_EQ(back.precision, 6);
}

}  // namespace csv_settings_test
}  // namespace orb
