#include "dialogs/progress/coordinate_system_combo_box.h"

#include "dialogs/progress/testing/progress_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The combo box as a person uses it: entries picked with the keys.

namespace orb {
namespace coordinate_system_combo_box_test {

CoordinateSystem system(const char* text) {
    CoordinateSystem s;
    EXPECT_TRUE(s.init(text)) << text;
    return s;
}

struct ComboFirst {
    ComboFirst() { testing::ensureApplication(); }
};

TEST(CoordinateSystemComboBox, OffersTheAllowedSystemsAndMore) {
    ComboFirst application;
    CoordinateSystemComboBox combo;
    combo.show();
    const CoordinateSystem utm = system("EPSG::32633");
    combo.setCoordinateSystem(utm, {}, true, true);
    EXPECT_EQ(combo.filterFlags(), 7);
    ASSERT_EQ(combo.count(), 4);  // UTM, WGS 84, local, More...
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.itemText(3).toStdString(), "More...");
    EXPECT_FALSE(combo.itemData(3).isValid());

    combo.setCoordinateSystem(utm, {}, false, false);  // neither local nor geographic offered
    EXPECT_EQ(combo.count(), 2);
    const CoordinateSystem local = system("LOCAL");
    combo.setCoordinateSystem(local, {}, false, false);  // the current one always is
    EXPECT_EQ(combo.count(), 2);
    EXPECT_TRUE(combo.coordinateSystem().isLocal());
}

TEST(CoordinateSystemComboBox, PickingEmitsAndMoreKeepsTheSystem) {
    ComboFirst application;
    CoordinateSystemComboBox combo;
    combo.show();
    combo.setCoordinateSystem(system("EPSG::32633"), {}, false, true);
    QSignalSpy changed(&combo, &CoordinateSystemComboBox::coordinateSystemChanged);
    QTest::keyClick(&combo, Qt::Key_Down);  // WGS 84
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(combo.coordinateSystem().isGeographic());
    QTest::keyClick(&combo, Qt::Key_Down);  // More..., no chooser: the system stays
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(combo.coordinateSystem().isGeographic());
    EXPECT_NE(combo.currentText().toStdString(), "More...");  // never stays selected

    // The reference dialogs' services, once installed, fill the list and answer the pick.
    CoordinateSystemComboServices services;
    int fills = 0;
    services.populate = [&](QComboBox* c, const CoordinateSystem&, const CoordinateSystem&, int) {
        ++fills;
        c->clear();
        c->addItem("Only", QString());
        c->addItem("More...");
    };
    services.fromCombo = [&](QComboBox*, const CoordinateSystem&, const CoordinateSystem&, int) {
        return system("LOCAL");
    };
    const auto old = installCoordinateSystemComboServices(services);
    combo.setCoordinateSystem(system("EPSG::32633"), {}, true, true);
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(fills, 2);
    EXPECT_TRUE(combo.coordinateSystem().isLocal());
    installCoordinateSystemComboServices(old);
}

}  // namespace coordinate_system_combo_box_test
}  // namespace orb
