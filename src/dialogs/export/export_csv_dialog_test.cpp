/*
 * Drives the CSV options dialog through its widgets, found by object name, and compares three
 * things after a run: the record in csvSettings, the state of the controls and the stored
 * settings. Each test makes a CsvSettingsFolder first, so that the dialog after it loads from
 * emptied settings. Since the dialog loads its settings when shown, a second dialog in the same
 * test reads what the first one stored, and this is how persistence is checked. The text pressOk
 * returns is the refusal's message, empty when the dialog accepted.
 */
#include "dialogs/export/export_csv_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace export_csv_dialog_test {

// The settings of the test in the process's scratch folder, cleared.
struct CsvSettingsFolder {
    // Must run before the dialog is shown and before a default-constructed QSettings is made,
    // because such an object takes the organization name and the default format at its
    // construction. Both are process-wide and stay set after the test.
    CsvSettingsFolder() {
        QCoreApplication::setOrganizationName("orb-export-csv-dialog-test");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
    }
};

// A dialog already on screen with its settings loaded. The members are built in the order
// declared, so `application` exists before the dialog, as a QWidget needs, and is destroyed after
// it. The record cannot be changed before the dialog is shown here; a test that needs that builds
// the dialog by hand.
struct CsvShown {
    CsvShown() {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QRadioButton* radio(const char* name) { return testing::child<QRadioButton>(&dialog, name); }
    QCheckBox* check(const char* name) { return testing::child<QCheckBox>(&dialog, name); }
    QLineEdit* edit(const char* name) { return testing::child<QLineEdit>(&dialog, name); }

    testing::ApplicationFirst application;
    ExportCSVDialog dialog;
};

TEST(ExportCSVDialog, StoresTheDelimiterAndFlagsButNotItemsOrPrecision) {
    CsvSettingsFolder settings;
    {
        // The block destroys the first dialog before the next one is made, so only the stored
        // settings can carry a value from one to the other.
        CsvShown s;
        EXPECT_TRUE(s.radio("radioSeparatorTab")->isChecked());
        EXPECT_TRUE(s.radio("radioCameras")->isChecked());
        testing::click(s.radio("radioSeparatorOther"));
        testing::typeInto(s.edit("editSeparator"), ";");
        testing::click(s.check("checkExportAccuracy"));
        testing::click(s.radio("radioMarkers"));
        // Choosing markers greys the orientation box but leaves its tick, so the flag keeps its
        // default of true in the record below.
        EXPECT_FALSE(s.check("checkExportRotation")->isEnabled());
        testing::typeInto(s.edit("editPrecision"), "3");
        EXPECT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ(s.dialog.csvSettings.separator, ";");
        EXPECT_EQ(s.dialog.csvSettings.items, ReferenceItems::Markers);
        EXPECT_TRUE(s.dialog.csvSettings.exportAccuracy);
        EXPECT_TRUE(s.dialog.csvSettings.exportRotation);  // disabled, still handed on
        EXPECT_EQ(s.dialog.csvSettings.precision, 3);
    }
    EXPECT_EQ(QSettings().value("main/csv/export_separator").toString(), ";");
    EXPECT_EQ(QSettings().value("main/csv/export_accuracy").toInt(), 1);
    CsvShown again;  // the next export
    // The ";" was typed into "Other:", but only the text is stored, not the button. On loading it
    // matches a preset, so Semicolon comes up checked and the "Other:" field stays empty.
    EXPECT_TRUE(again.radio("radioSeparatorSemicolon")->isChecked());
    EXPECT_EQ(again.edit("editSeparator")->text(), "");
    EXPECT_TRUE(again.check("checkExportAccuracy")->isChecked());
    // The first dialog ended on markers and 3 places; cameras and 6 show that neither was carried
    // over.
    EXPECT_TRUE(again.radio("radioCameras")->isChecked());
    EXPECT_EQ(again.edit("editPrecision")->text(), "6");
    EXPECT_EQ(testing::layoutFaults(&again.dialog), QString());
}

// A click on a button's mark (its circle or square), where a person aims: a button stretched
// over a wide cell takes clicks only on its mark and its text.
void clickMark(QAbstractButton* button) {
    // The x of 8 is counted from the button's left edge and the y is its middle: in a button 24
    // pixels high the click lands at (8, 12).
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// First shown with nothing stored: cameras, tab, the source values always (checked, greyed),
// orientation, errors and estimated values, no accuracy, 6 places; "Other:" takes text only
// while chosen. The columns a person switches off reach the record; a record handed in with
// scale bars comes up with them and orientation greyed.
TEST(ExportCSVDialog, OpensOnItsDefaultsAndHandsOnTheColumnsChosen) {
    CsvSettingsFolder settings;
    {
        CsvShown s;
        EXPECT_EQ(s.dialog.windowTitle(), "Export CSV");
        EXPECT_TRUE(s.radio("radioCameras")->isChecked());
        EXPECT_TRUE(s.radio("radioSeparatorTab")->isChecked());
        EXPECT_TRUE(s.check("checkExportSource")->isChecked());
        EXPECT_FALSE(s.check("checkExportSource")->isEnabled());
        EXPECT_TRUE(s.check("checkExportRotation")->isChecked());
        EXPECT_TRUE(s.check("checkExportErrors")->isChecked());
        EXPECT_TRUE(s.check("checkExportEstimated")->isChecked());
        EXPECT_FALSE(s.check("checkExportAccuracy")->isChecked());
        EXPECT_EQ(s.edit("editPrecision")->text(), "6");
        EXPECT_FALSE(s.edit("editSeparator")->isEnabled());
        clickMark(s.radio("radioSeparatorOther"));
        EXPECT_TRUE(s.edit("editSeparator")->isEnabled());
        // Radio buttons exclude each other, so choosing Space unchecks "Other:", and its field has
        // to follow without a click of its own.
        clickMark(s.radio("radioSeparatorSpace"));
        EXPECT_FALSE(s.edit("editSeparator")->isEnabled());
        // Both boxes start checked, so one click each switches them off; orientation and accuracy
        // are left alone to show that the flags do not affect each other.
        clickMark(s.check("checkExportErrors"));
        clickMark(s.check("checkExportEstimated"));
        EXPECT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ(s.dialog.csvSettings.separator, " ");
        EXPECT_FALSE(s.dialog.csvSettings.exportErrors);
        EXPECT_FALSE(s.dialog.csvSettings.exportEstimated);
        EXPECT_TRUE(s.dialog.csvSettings.exportRotation);
        EXPECT_FALSE(s.dialog.csvSettings.exportAccuracy);
    }
    EXPECT_EQ(QSettings().value("main/csv/export_errors").toInt(), 0);
    EXPECT_EQ(QSettings().value("main/csv/export_estimated").toInt(), 0);
    // Built by hand because the record must hold scale bars before show(), while CsvShown shows
    // its dialog in its constructor.
    testing::ApplicationFirst application;
    ExportCSVDialog dialog;
    dialog.csvSettings.items = ReferenceItems::Scalebars;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(testing::child<QRadioButton>(&dialog, "radioScalebars")->isChecked());
    EXPECT_FALSE(testing::child<QCheckBox>(&dialog, "checkExportRotation")->isEnabled());
    // This record still holds the default tab and errors on. The space and the cleared box come
    // from the settings the first dialog stored, so stored values win over the record's, while the
    // items come from the record.
    EXPECT_TRUE(testing::child<QRadioButton>(&dialog, "radioSeparatorSpace")->isChecked());
    EXPECT_FALSE(testing::child<QCheckBox>(&dialog, "checkExportErrors")->isChecked());
}

// The spaces around the bar belong to the delimiter: all three characters must survive the field,
// the record and the settings file untrimmed. As the text matches no preset, it comes back under
// "Other:".
TEST(ExportCSVDialog, KeepsALongDelimiterExactly) {
    CsvSettingsFolder settings;
    CsvShown s;
    testing::click(s.radio("radioSeparatorOther"));
    testing::typeInto(s.edit("editSeparator"), " | ");
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.csvSettings.separator, " | ");
    CsvShown again;
    EXPECT_TRUE(again.radio("radioSeparatorOther")->isChecked());
    EXPECT_EQ(again.edit("editSeparator")->text(), " | ");
}

TEST(ExportCSVDialog, RefusesAnEmptyDelimiterAndPrecisionsThatAreNoNumber) {
    struct Case {
        const char* separator;  // typed into "Other:"; null: Tab stays
        const char* precision;
        bool refused;
    };
    // The accepted range is tested at both ends: 0 and 17 pass, -1 and 18 do not. Text that is no
    // number and an empty field are refused as well.
    const Case kCases[] = {
        {"", "6", true},       {nullptr, "abc", true}, {nullptr, "", true},   {nullptr, "-1", true},
        {nullptr, "18", true}, {nullptr, "17", false}, {nullptr, "0", false}, {"|", "12", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.separator ? c.separator : "(tab)") + " / " + c.precision);
        // Emptied again for each case, otherwise a delimiter stored by an accepted case would be
        // loaded by the next one and break the checks for a tab and for an absent key.
        CsvSettingsFolder settings;
        CsvShown s;
        if (c.separator != nullptr) {
            testing::click(s.radio("radioSeparatorOther"));
            testing::typeInto(s.edit("editSeparator"), c.separator);
        }
        testing::typeInto(s.edit("editPrecision"), c.precision);
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        // In the cases with a bad precision the delimiter is valid, yet it must not be stored
        // either: everything is checked before anything is written.
        if (c.refused) {
            EXPECT_EQ(s.dialog.csvSettings.separator, "\t");
            EXPECT_EQ(s.dialog.csvSettings.precision, 6);
            EXPECT_FALSE(QSettings().contains("main/csv/export_separator"));
        }
    }
}

TEST(ExportCSVDialog, CancelStoresNothing) {
    CsvSettingsFolder settings;
    CsvShown s;
    // The click changes only the control. The record keeps its tab because the choice is copied
    // into it on acceptance.
    testing::click(s.radio("radioSeparatorComma"));
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.csvSettings.separator, "\t");
    EXPECT_FALSE(QSettings().contains("main/csv/export_separator"));
}

}  // namespace export_csv_dialog_test
}  // namespace orb
