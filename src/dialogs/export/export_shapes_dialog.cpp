/*
 * Lets the user tick shape groups and pick one kind of item to export, and hands both choices back
 * through public members. Showing the dialog reads the opener's flags, shapes and groups, so these
 * must be set beforehand; accepting overwrites groups and the three export flags. The group's id
 * travels in each list row's user data, which links a ticked row back to its group. Check, Uncheck
 * and a click on a box in the selection end in the same helper, so a multiple selection changes as
 * one.
 */
#include "dialogs/export/export_shapes_dialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/progress/small_widgets.h"
#include "document/components/shapes.h"
#include "gui/models/icon_set.h"
#include "gui/models/shape_group_label.h"

namespace orb {

namespace {

constexpr const char* kShapesContext = "ExportShapesDialog";

QString trShapes(const char* text) {
    return QCoreApplication::translate(kShapesContext, text);
}

// The buttons exclude one another because they share the parent group; a button with another
// parent would fall out of that set.
QRadioButton* kindButton(QGroupBox* group, QVBoxLayout* layout, const char* name,
                         const char* text) {
    auto* button = new QRadioButton(trShapes(text), group);
    button->setObjectName(QString::fromLatin1(name));
    layout->addWidget(button);
    return button;
}

}  // namespace

ExportShapesDialog::ExportShapesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExportShapesDialog"));
    setWindowTitle(trShapes("Export Shapes"));
    resize(367, 268);
    auto* layout = new QVBoxLayout(this);

    groupLayers_ = new QGroupBox(trShapes("Layers"), this);
    groupLayers_->setObjectName(QStringLiteral("groupLayers"));
    groupLayers_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    groupLayers_->setMinimumSize(0, 0);
    auto* layersLayout = new QHBoxLayout(groupLayers_);
    listLayers_ = new QListWidget(groupLayers_);
    listLayers_->setObjectName(QStringLiteral("listLayers"));
    // Several rows can be selected at once, which the Check and Uncheck actions and onItemChanged
    // build on.
    listLayers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layersLayout->addWidget(listLayers_);
    // The stretch of 1 gives spare height to the layer list rather than to the item buttons.
    layout->addWidget(groupLayers_, 1);

    groupItems_ = new QGroupBox(trShapes("Items"), this);
    groupItems_->setObjectName(QStringLiteral("groupItems"));
    auto* itemsLayout = new QVBoxLayout(groupItems_);
    radioPoints_ = kindButton(groupItems_, itemsLayout, "radioPoints", "Points");
    radioPolylines_ = kindButton(groupItems_, itemsLayout, "radioPolylines", "Polylines");
    radioPolygons_ = kindButton(groupItems_, itemsLayout, "radioPolygons", "Polygons");
    layout->addWidget(groupItems_);
    addCentredOkCancel(this, layout);

    // The actions belong to the dialog: they end with it.
    actionCheck_ = new QAction(QCoreApplication::translate("Actions", "Check"), this);
    actionCheck_->setObjectName(QStringLiteral("actionCheck"));
    actionUncheck_ = new QAction(QCoreApplication::translate("Actions", "Uncheck"), this);
    actionUncheck_->setObjectName(QStringLiteral("actionUncheck"));
    listLayers_->addAction(actionCheck_);
    listLayers_->addAction(actionUncheck_);
    // With this policy the list's own actions form its context menu, so adding them to the list
    // above is what makes them appear.
    listLayers_->setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(listLayers_, &QListWidget::itemChanged, this, &ExportShapesDialog::onItemChanged);
    connect(actionCheck_, &QAction::triggered, this, &ExportShapesDialog::onCheck);
    connect(actionUncheck_, &QAction::triggered, this, &ExportShapesDialog::onUncheck);
}

void ExportShapesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    groupItems_->setVisible(showItems);
    // A Shapefile holds one kind: the first offered, polygons first, starts chosen.
    QRadioButton* first = enablePolygons    ? radioPolygons_
                          : enablePolylines ? radioPolylines_
                          : enablePoints    ? radioPoints_
                                            : nullptr;
    if (first != nullptr) {
        first->setChecked(true);
    } else {
        // Exclusive buttons cannot be all unchecked one by one.
        for (QRadioButton* b : {radioPoints_, radioPolylines_, radioPolygons_}) {
            // An auto-exclusive button that is checked refuses to be unchecked, so exclusivity is
            // lifted for the change and restored for later clicks.
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
    }
    // When all three flags are false, the buttons are now both unchecked and disabled, so accept
    // stores false for each kind.
    radioPoints_->setEnabled(enablePoints);
    radioPolylines_->setEnabled(enablePolylines);
    radioPolygons_->setEnabled(enablePolygons);
    fillLayers();
    // Room for up to five layers without scrolling; the list takes what the dialog has to spare.
    const int rows = std::min(listLayers_->count(), 5);
    // An empty list has no row 0 to measure. With 8 layers, rows 20 pixels high and a frame 1
    // pixel wide, the minimum is 5 * 20 + 2 * 1 = 102.
    if (rows > 0) {
        listLayers_->setMinimumHeight(rows * listLayers_->sizeHintForRow(0) +
                                      2 * listLayers_->frameWidth());
    }
    // Brings the layout up to date with the new list height before the size hint is read; the
    // resize then only ever adds height and keeps the width.
    layout()->activate();
    resize(width(), std::max(height(), minimumSizeHint().height()));
}

void ExportShapesDialog::fillLayers() {
    // Keeps itemChanged from reaching onItemChanged while the rows are rebuilt. Only the widget's
    // own signals are held back, so the view still follows its model.
    const QSignalBlocker blocker(listLayers_);
    listLayers_->clear();
    // Without shapes the list stays empty and disabled, and accept then hands back an empty set.
    groupLayers_->setEnabled(shapes != nullptr);
    if (!shapes) {
        return;
    }
    const std::map<std::int32_t, Shapes::Counts> counts = shapes->countsByGroup();
    for (const std::shared_ptr<ShapeGroup>& group : shapes->groups()) {
        if (!group) {
            continue;
        }
        const auto found = counts.find(group->id);
        // A group with no entry in the counts is still listed, labelled with default counts.
        const Shapes::Counts n = found != counts.end() ? found->second : Shapes::Counts{};
        auto* item = new QListWidgetItem(shapeGroupLabel(*group, n));
        item->setIcon(modelIcon(group->enabled() ? QStringLiteral("shapes.png")
                                                 : QStringLiteral("shapes_disabled.png")));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // The counts are looked up by the signed id, the ticks by the unsigned one. An id of -1
        // would be kept as 4294967295, and accept reads the same unsigned value back.
        const auto id = static_cast<std::uint32_t>(group->id);
        item->setData(Qt::UserRole, QVariant::fromValue(id));
        // An empty set on showing means every layer starts ticked; otherwise only the listed ids
        // do. After accept, an empty set means that no box was ticked.
        item->setCheckState(groups.empty() || groups.count(id) != 0 ? Qt::Checked : Qt::Unchecked);
        listLayers_->addItem(item);
    }
}

void ExportShapesDialog::accept() {
    // The kinds are read even when the item group is hidden, so they then reflect the button
    // chosen in showEvent.
    exportPoints = radioPoints_->isChecked();
    exportPolylines = radioPolylines_->isChecked();
    exportPolygons = radioPolygons_->isChecked();
    // Cleared first, so ids from the opener survive only if their rows are still ticked.
    groups.clear();
    for (int i = 0; i < listLayers_->count(); ++i) {
        const QListWidgetItem* item = listLayers_->item(i);
        if (item->checkState() == Qt::Checked) {
            groups.insert(item->data(Qt::UserRole).toUInt());
        }
    }
    QDialog::accept();
}

void ExportShapesDialog::setSelectedCheckState(Qt::CheckState state) {
    // Each real change emits itemChanged and so enters onItemChanged again, while this loop is
    // still running.
    for (QListWidgetItem* item : listLayers_->selectedItems()) {
        item->setCheckState(state);
    }
}

void ExportShapesDialog::onCheck() {
    setSelectedCheckState(Qt::Checked);
}

void ExportShapesDialog::onUncheck() {
    setSelectedCheckState(Qt::Unchecked);
}

// With A, B and C selected and unticked, ticking A sets B, whose signal sets C, whose signal finds
// nothing left to change. A row outside the selection changes alone. The signal also fires for
// other item data, so a new text or icon on a selected row would spread its tick too.
void ExportShapesDialog::onItemChanged(QListWidgetItem* item) {
    // Ticking one box of a selection ticks the whole selection alike; an item that already has
    // the state emits nothing, so this ends after one pass.
    if (item != nullptr && item->listWidget() != nullptr && item->isSelected()) {
        setSelectedCheckState(item->checkState());
    }
}

}  // namespace orb
