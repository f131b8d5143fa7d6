#include "dialogs/reference/coordinate_system_combo.h"

#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/coordinate_system_dialog.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The combo box functions as the combo box widget uses them, and through the widget itself once
// they are installed: items, order, "More..." confirmed and cancelled.

namespace orb {
namespace coordinate_system_combo_test {

using testing::onNextModal;
using testing::ScopedReferenceSettings;

// The item texts joined with "|", readable in a failure message.
std::string texts(const QComboBox& combo) {
    QStringList found;
    for (int i = 0; i < combo.count(); ++i) {
        found << combo.itemText(i);
    }
    return found.join('|').toStdString();
}

// In the chooser that comes up: types the filter, takes its one system, presses OK.
void pickInChooser(const QString& filter, bool* seen) {
    onNextModal(
        [filter](QDialog& modal) {
            QTest::keyClicks(modal.findChild<QLineEdit*>("editFilter"), filter);
            auto* widget = modal.findChild<QTreeWidget*>("treeCoordinates");
            QTreeWidgetItem* item = widget->topLevelItem(0)->child(0);
            if (item->childCount() > 0) {
                item = item->child(0);  // a datum bucket
            }
            widget->setCurrentItem(item);
            testing::press(modal, QDialogButtonBox::Ok);
        },
        seen);
}

void chooseMore(QComboBox& combo) {
    combo.setCurrentIndex(combo.count() - 1);
}

TEST(CoordinateSystemCombo, ListsLocalFirstThenByNameThenMore) {
    ScopedReferenceSettings settings;
    QSettings().setValue("recentCRS", QStringList{"EPSG::32634", "EPSG::4258"});
    QComboBox combo;
    populateCoordinateSystemCombo(&combo, CoordinateSystem("EPSG::32633"), CoordinateSystem(), 0);
    EXPECT_EQ(texts(combo),
              "Local Coordinates (m)|ETRS89 (EPSG::4258)|WGS 84 (EPSG::4326)|"
              "WGS 84 / UTM zone 33N (EPSG::32633)|WGS 84 / UTM zone 34N (EPSG::32634)|More...");
    EXPECT_EQ(combo.currentText(), "WGS 84 / UTM zone 33N (EPSG::32633)");
    EXPECT_FALSE(combo.itemData(combo.count() - 1).isValid());
    EXPECT_EQ(combo.itemData(3).toString().toStdString(), CoordinateSystem("EPSG::32633").wkt());
}

TEST(CoordinateSystemCombo, OffersOnlyEligibleBuiltInsButAlwaysTheCurrent) {
    ScopedReferenceSettings settings;
    QComboBox combo;
    // Projected only: neither WGS 84 nor local coordinates, but the geographic current system.
    populateCoordinateSystemCombo(&combo, CoordinateSystem("EPSG::4258"), CoordinateSystem(),
                                  kProjectedKind);
    EXPECT_EQ(texts(combo), "ETRS89 (EPSG::4258)|More...");
    populateCoordinateSystemCombo(&combo, CoordinateSystem("EPSG::32633"), CoordinateSystem(),
                                  kGeographicKind | kProjectedKind);
    EXPECT_EQ(texts(combo), "WGS 84 (EPSG::4326)|WGS 84 / UTM zone 33N (EPSG::32633)|More...");
    // A current system of kind none still has its (empty) item.
    populateCoordinateSystemCombo(&combo, CoordinateSystem(), CoordinateSystem(), kProjectedKind);
    EXPECT_EQ(texts(combo), "|More...");
}

TEST(CoordinateSystemCombo, MoreConfirmedBecomesRecentAndCurrent) {
    ScopedReferenceSettings settings;
    QComboBox combo;
    const CoordinateSystem wgs84("EPSG::4326");
    populateCoordinateSystemCombo(&combo, wgs84, CoordinateSystem(), 6);
    chooseMore(combo);
    bool seen = false;
    pickInChooser("32633", &seen);
    const CoordinateSystem picked = coordinateSystemFromCombo(&combo, wgs84, CoordinateSystem(), 6);
    EXPECT_TRUE(seen);
    EXPECT_EQ(picked.authority(), "EPSG::32633");
    EXPECT_EQ(QSettings().value("recentCRS").toStringList(),
              QStringList{QString::fromStdString(picked.wkt())});
    EXPECT_EQ(combo.currentText(), "WGS 84 / UTM zone 33N (EPSG::32633)");
    // An ordinary item is read back from its WKT and leaves the recent list alone.
    combo.setCurrentIndex(combo.findText("WGS 84 (EPSG::4326)"));
    EXPECT_EQ(coordinateSystemFromCombo(&combo, picked, CoordinateSystem(), 6).authority(),
              "EPSG::4326");
    EXPECT_EQ(QSettings().value("recentCRS").toStringList().size(), 1);
}

TEST(CoordinateSystemCombo, MoreCancelledKeepsTheCurrent) {
    ScopedReferenceSettings settings;
    QComboBox combo;
    const CoordinateSystem utm("EPSG::32633");
    populateCoordinateSystemCombo(&combo, utm, CoordinateSystem(), 6);
    chooseMore(combo);
    bool seen = false;
    onNextModal([](QDialog& modal) { QTest::keyClick(&modal, Qt::Key_Escape); }, &seen);
    EXPECT_EQ(coordinateSystemFromCombo(&combo, utm, CoordinateSystem(), 6), utm);
    EXPECT_TRUE(seen);
    EXPECT_EQ(combo.currentText(), "WGS 84 / UTM zone 33N (EPSG::32633)");
    EXPECT_TRUE(QSettings().value("recentCRS").toStringList().isEmpty());
}

TEST(CoordinateSystemCombo, DrivesTheComboBoxWidgetOnceInstalled) {
    ScopedReferenceSettings settings;
    const CoordinateSystemComboServices builtIn = installCoordinateSystemComboServices({});
    installCoordinateSystemCombo();
    {
        CoordinateSystemComboBox box;
        box.setCoordinateSystem(CoordinateSystem("EPSG::4326"), CoordinateSystem(), false, true);
        box.show();
        EXPECT_EQ(box.itemText(0), "WGS 84 (EPSG::4326)");  // our text, with the authority
        QSignalSpy changed(&box, &CoordinateSystemComboBox::coordinateSystemChanged);
        bool seen = false;
        pickInChooser("32633", &seen);
        // A person opens the list, goes to "More..." and presses Enter.
        box.setFocus();
        QTest::keyClick(&box, Qt::Key_End);
        EXPECT_TRUE(seen);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(box.coordinateSystem().authority(), "EPSG::32633");
        EXPECT_EQ(box.currentText(), "WGS 84 / UTM zone 33N (EPSG::32633)");
    }
    installCoordinateSystemComboServices(builtIn);
}

}  // namespace coordinate_system_combo_test
}  // namespace orb
