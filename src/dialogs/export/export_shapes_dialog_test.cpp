#include "dialogs/export/export_shapes_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionViewItem>
#include <QTest>

#include <functional>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/shapes.h"
#include "gui/models/icon_set.h"

namespace orb {
namespace export_shapes_dialog_test {

// Layers "Roads" (two points, one polygon), "Empty" (none, hidden) and "Wells" (one polyline),
// after the default layer holding one point.
std::shared_ptr<Shapes> layeredShapes() {
    auto shapes = std::make_shared<Shapes>();
    const auto add = [&](Shape::Type type) {
        auto shape = shapes->addShape();
        shape->type = type;
        shape->vertexList = {{1, 2, 0}};
    };
    add(Shape::Point);
    auto roads = shapes->addGroup();
    roads->setLabel("Roads");
    shapes->setActiveGroup(roads);
    add(Shape::Point);
    add(Shape::Point);
    add(Shape::Polygon);
    auto empty = shapes->addGroup();
    empty->setLabel("Empty");
    empty->setEnabled(false);
    auto wells = shapes->addGroup();
    wells->setLabel("Wells");
    shapes->setActiveGroup(wells);
    add(Shape::Polyline);
    return shapes;
}

std::uint32_t idOf(const Shapes& shapes, const char* label) {
    return static_cast<std::uint32_t>(shapes.findGroup(label)->id);
}

struct Shown {
    // The flags as the commands set them: shown for a Shapefile, and the kinds offered.
    Shown(std::shared_ptr<Shapes> layers, bool items, std::array<bool, 3> offered,
          std::set<std::uint32_t> ticked = {}) {
        dialog.showItems = items;
        dialog.enablePoints = offered[0];
        dialog.enablePolylines = offered[1];
        dialog.enablePolygons = offered[2];
        dialog.shapes = std::move(layers);
        dialog.groups = std::move(ticked);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QListWidget* list() { return testing::child<QListWidget>(&dialog, "listLayers"); }
    QRadioButton* radio(const char* name) { return testing::child<QRadioButton>(&dialog, name); }
    // Clicks the button's round box (its centre may lie past its text, out of its reach).
    void clickRadio(const char* name) {
        QRadioButton* button = radio(name);
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect box =
            button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, box.center());
    }
    QListWidgetItem* item(const char* label) {
        for (int i = 0; i < list()->count(); ++i) {
            if (list()->item(i)->text().startsWith(QString::fromLatin1(label))) {
                return list()->item(i);
            }
        }
        ADD_FAILURE() << "no layer " << label;
        return nullptr;
    }
    // Selects the rows with Ctrl held, as a person picks several.
    void select(const std::vector<const char*>& labels) {
        list()->clearSelection();
        for (const char* label : labels) {
            const QPoint at = list()->visualItemRect(item(label)).center();
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        }
    }
    // Clicks the check box of the row.
    void clickBox(const char* label) {
        QStyleOptionViewItem option;
        option.initFrom(list()->viewport());
        option.rect = list()->visualItemRect(item(label));
        option.features = QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        const QRect box =
            list()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, box.center());
    }
    // Right-clicks the row and chooses the entry of the menu that comes up.
    bool chooseFromMenu(const char* label, const char* entry) {
        bool chosen = false;
        const QModelIndex row = list()->model()->index(list()->row(item(label)), 0);
        testing::withContextMenu(*list(), row, [&](QMenu& menu) {
            if (QAction* a = testing::menuEntry(menu, {QString::fromLatin1(entry)})) {
                chosen = true;
                menu.close();
                a->trigger();
            }
        });
        return chosen;
    }
    Qt::CheckState state(const char* label) { return item(label)->checkState(); }

    testing::ApplicationFirst application;
    ExportShapesDialog dialog;
};

// Every layer in the component's order, its counts after its label (a layer without shapes bare),
// its id as user data, the hidden layer's icon apart; with no layers given all start ticked.
TEST(ExportShapesDialog, ListsEveryLayerWithItsCountsAllTickedByDefault) {
    testing::ensureApplication();
    QPixmap shown(16, 16);
    shown.fill(Qt::green);
    QPixmap hidden(16, 16);
    hidden.fill(Qt::red);
    setModelIcon("shapes.png", QIcon(shown));
    setModelIcon("shapes_disabled.png", QIcon(hidden));
    const std::shared_ptr<Shapes> shapes = layeredShapes();
    Shown s(shapes, true, {true, true, true});
    QStringList texts;
    for (int i = 0; i < s.list()->count(); ++i) {
        texts << s.list()->item(i)->text();
        EXPECT_EQ(s.list()->item(i)->checkState(), Qt::Checked);
        EXPECT_EQ(s.list()->item(i)->flags(),
                  Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
    EXPECT_EQ(texts, (QStringList{"No Layer (1 points)", "Roads (2 points, 1 polygons)", "Empty",
                                  "Wells (1 polylines)"}));
    EXPECT_EQ(s.item("Wells")->data(Qt::UserRole).toUInt(), idOf(*shapes, "Wells"));
    const auto colour = [&](const char* label) {
        return s.item(label)->icon().pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    EXPECT_EQ(colour("Roads"), QColor(Qt::green));
    EXPECT_EQ(colour("Empty"), QColor(Qt::red));
    EXPECT_TRUE(testing::child<QGroupBox>(&s.dialog, "groupLayers")->isEnabled());
    // Four layers show whole, without scrolling, under the kinds of a Shapefile.
    EXPECT_TRUE(s.list()->viewport()->rect().contains(s.list()->visualItemRect(s.item("Wells"))));
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.groups.size(), 4u);
    EXPECT_TRUE(s.dialog.exportPolygons);
}

// Layers given beforehand (a workspace selection) start ticked alone; unticking every layer and
// pressing OK hands back none (the command refuses that, not the dialog).
TEST(ExportShapesDialog, TheLayersGivenStartTickedAndOkHandsBackThoseTicked) {
    const std::shared_ptr<Shapes> shapes = layeredShapes();
    Shown s(shapes, false, {false, false, false}, {idOf(*shapes, "Roads"), idOf(*shapes, "Wells")});
    EXPECT_EQ(s.state("No Layer"), Qt::Unchecked);
    EXPECT_EQ(s.state("Roads"), Qt::Checked);
    EXPECT_EQ(s.state("Empty"), Qt::Unchecked);
    EXPECT_EQ(s.state("Wells"), Qt::Checked);
    s.select({"Roads"});
    s.clickBox("Roads");
    EXPECT_EQ(s.state("Roads"), Qt::Unchecked);
    EXPECT_EQ(s.state("Wells"), Qt::Checked);  // an unselected row keeps its own state
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.groups, std::set<std::uint32_t>{idOf(*shapes, "Wells")});

    Shown none(shapes, false, {false, false, false});
    none.select({"No Layer", "Roads", "Empty", "Wells"});
    ASSERT_TRUE(none.chooseFromMenu("Empty", "Uncheck"));
    EXPECT_EQ(testing::pressOk(none.dialog), QString());
    EXPECT_TRUE(none.dialog.groups.empty());
}

// Ticking or unticking one box of a selection does it to the whole selection; "Check" and
// "Uncheck" of the context menu act on the selected rows alone.
TEST(ExportShapesDialog, BoxesAndTheContextMenuActOnTheWholeSelection) {
    const std::shared_ptr<Shapes> shapes = layeredShapes();
    Shown s(shapes, true, {true, true, true});
    s.select({"No Layer", "Roads", "Wells"});
    s.clickBox("Roads");
    EXPECT_EQ(s.state("No Layer"), Qt::Unchecked);
    EXPECT_EQ(s.state("Roads"), Qt::Unchecked);
    EXPECT_EQ(s.state("Wells"), Qt::Unchecked);
    EXPECT_EQ(s.state("Empty"), Qt::Checked);
    s.select({"Roads", "Empty"});
    ASSERT_TRUE(s.chooseFromMenu("Roads", "Uncheck"));
    EXPECT_EQ(s.state("Empty"), Qt::Unchecked);
    s.select({"No Layer", "Wells"});
    ASSERT_TRUE(s.chooseFromMenu("Wells", "Check"));
    EXPECT_EQ(s.state("No Layer"), Qt::Checked);
    EXPECT_EQ(s.state("Roads"), Qt::Unchecked);
    EXPECT_EQ(s.state("Empty"), Qt::Unchecked);
    EXPECT_EQ(s.state("Wells"), Qt::Checked);
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.groups,
              (std::set<std::uint32_t>{idOf(*shapes, "No Layer"), idOf(*shapes, "Wells")}));
}

// For a Shapefile the kinds present are offered, polygons first, and the one chosen comes back
// alone; for KML and DXF the kinds are hidden and all come back false.
TEST(ExportShapesDialog, AShapefileOffersTheKindsPresentPolygonsFirst) {
    struct Case {
        bool items;
        std::array<bool, 3> offered;  // points, polylines, polygons
        const char* starts;           // the button checked when shown, "" none
        const char* picked;           // the button the person then clicks, "" none
        std::array<bool, 3> out;
    };
    const Case cases[] = {
        {true, {true, true, true}, "radioPolygons", "", {false, false, true}},
        {true, {true, true, false}, "radioPolylines", "", {false, true, false}},
        {true, {true, false, false}, "radioPoints", "", {true, false, false}},
        {true, {false, false, false}, "", "", {false, false, false}},
        {true, {true, true, true}, "radioPolygons", "radioPoints", {true, false, false}},
        {true, {false, true, true}, "radioPolygons", "radioPoints", {false, false, true}},
        {false, {false, false, false}, "", "", {false, false, false}},
    };
    const char* const names[] = {"radioPoints", "radioPolylines", "radioPolygons"};
    for (const Case& c : cases) {
        Shown s(layeredShapes(), c.items, c.offered);
        const std::string at = std::string(c.starts) + " / " + c.picked;
        EXPECT_EQ(testing::child<QGroupBox>(&s.dialog, "groupItems")->isVisible(), c.items) << at;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.radio(names[k])->isEnabled(), c.offered[k]) << at << " " << names[k];
            EXPECT_EQ(s.radio(names[k])->isChecked(), std::string(c.starts) == names[k]) << at;
        }
        if (*c.picked != 0) {
            s.clickRadio(c.picked);  // a disabled button takes no click
        }
        EXPECT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ((std::array<bool, 3>{s.dialog.exportPoints, s.dialog.exportPolylines,
                                       s.dialog.exportPolygons}),
                  c.out)
            << at;
    }
}

// As the contours export opens it: no shapes, so the layer list is empty and disabled and no
// layer comes back; points are never offered.
TEST(ExportShapesDialog, WithoutShapesTheLayersAreDisabledAndNoneComesBack) {
    Shown s(nullptr, true, {false, true, false});
    EXPECT_FALSE(testing::child<QGroupBox>(&s.dialog, "groupLayers")->isEnabled());
    EXPECT_EQ(s.list()->count(), 0);
    EXPECT_FALSE(s.radio("radioPoints")->isEnabled());
    EXPECT_TRUE(s.radio("radioPolylines")->isChecked());
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_TRUE(s.dialog.groups.empty());
    EXPECT_TRUE(s.dialog.exportPolylines);
}

// Cancel hands back nothing: the flags and the layers given stay as they were.
TEST(ExportShapesDialog, CancelLeavesTheResultsAsTheyWere) {
    const std::shared_ptr<Shapes> shapes = layeredShapes();
    Shown s(shapes, true, {true, true, true}, {idOf(*shapes, "Roads")});
    s.clickRadio("radioPoints");
    s.select({"Wells"});
    s.clickBox("Wells");
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(s.dialog.exportPoints || s.dialog.exportPolylines || s.dialog.exportPolygons);
    EXPECT_EQ(s.dialog.groups, std::set<std::uint32_t>{idOf(*shapes, "Roads")});
}

}  // namespace export_shapes_dialog_test
}  // namespace orb
