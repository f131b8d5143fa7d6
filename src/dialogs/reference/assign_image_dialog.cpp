/*
 * Lets the user choose which cameras supply the image for one shape of an orthomosaic. Showing the
 * dialog reads the shape's stored patch, picks single or multiple mode from it and fills the list
 * from `cameras`, whose order gives the ranks. In single mode the selected row is the choice, in
 * multiple mode the ticked rows are, and OK writes them back as a new patch. Each row carries its
 * camera key, which links the list, the highlight callback and the camera actions. All public
 * fields have to be set before the dialog is shown.
 */
#include "dialogs/reference/assign_image_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include "dialogs/reference/reference_dialog_settings.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "gui/models/icon_set.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Taken from the setting's default, so that the fallback for an unusable stored column is the same
// as the sorting of a first run.
constexpr int kAssignRankColumn = setting::kAssignImageSortColumn.defaultValue();
// Room added to the name column's fitted width, once.
constexpr int kAssignNameExtra = 40;

QString assignText(const char* text) {
    return QCoreApplication::translate("AssignImageDialog", text);
}

QIcon assignPhotoIcon(bool enabled) {
    return modelIcon(enabled ? QStringLiteral("photo_enabled.png")
                             : QStringLiteral("photo_disabled.png"));
}

// Reads the key that updateImageList stored in the row. Sorting moves rows, so a row's position
// says nothing about its camera.
unsigned assignRowKey(const QTreeWidgetItem* item) {
    return item->data(0, Qt::UserRole).toUInt();
}

}  // namespace

AssignImageDialog::AssignImageDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("AssignImageDialog"));
    }
    resize(400, 300);
    setWindowTitle(assignText("Assign Images"));
    auto* layout = new QVBoxLayout(this);
    treeImages_ = new QTreeWidget(this);
    treeImages_->setObjectName(QStringLiteral("treeImages"));
    treeImages_->setColumnCount(2);
    treeImages_->setHeaderLabels({QStringLiteral("Name"), assignText("Rank")});
    treeImages_->setRootIsDecorated(false);
    treeImages_->setSelectionMode(QAbstractItemView::SingleSelection);
    treeImages_->setContextMenuPolicy(Qt::CustomContextMenu);
    checkMultiple_ = new QCheckBox(assignText("Allow multiple selection"), this);
    checkMultiple_->setObjectName(QStringLiteral("checkMultiple"));
    checkExcluded_ = new QCheckBox(assignText("Exclude selected images"), this);
    checkExcluded_->setObjectName(QStringLiteral("checkExcluded"));
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(treeImages_);
    layout->addWidget(checkMultiple_);
    layout->addWidget(checkExcluded_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AssignImageDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const QSettings settings;
    const int column = setting::kAssignImageSortColumn.value(settings);
    const int order = setting::kAssignImageSortOrder.value(settings);
    // A stored column other than 0 or 1, say 5, falls back to the default column. An order of 1 is
    // descending and any other value ascending.
    treeImages_->sortByColumn(column >= 0 && column < 2 ? column : kAssignRankColumn,
                              order == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);

    // The camera and check actions belong to the dialog: they end with it.
    actionEnable_ =
        new QAction(QCoreApplication::translate("CameraActions", "Enable Cameras"), this);
    actionDisable_ =
        new QAction(QCoreApplication::translate("CameraActions", "Disable Cameras"), this);
    actionCheck_ = new QAction(QCoreApplication::translate("Actions", "Check"), this);
    actionUncheck_ = new QAction(QCoreApplication::translate("Actions", "Uncheck"), this);

    // toggled is emitted only when the state really changes, and showEvent relies on that to know
    // whether the list has been rebuilt.
    connect(checkMultiple_, &QCheckBox::toggled, this, &AssignImageDialog::updateImageList);
    connect(treeImages_, &QTreeWidget::itemSelectionChanged, this,
            &AssignImageDialog::onSelectionChanged);
    connect(treeImages_, &QTreeWidget::customContextMenuRequested, this,
            &AssignImageDialog::onContextMenuRequested);
    connect(treeImages_, &QTreeWidget::itemChanged, this, &AssignImageDialog::onItemChanged);
    connect(actionCheck_, &QAction::triggered, this, &AssignImageDialog::onContextCheck);
    connect(actionUncheck_, &QAction::triggered, this, &AssignImageDialog::onContextUncheck);
    connect(actionEnable_, &QAction::triggered, this, &AssignImageDialog::onContextCameraEnable);
    connect(actionDisable_, &QAction::triggered, this, &AssignImageDialog::onContextCameraDisable);
}

AssignImageDialog::~AssignImageDialog() = default;

bool AssignImageDialog::multipleMode() const {
    return checkMultiple_->isChecked();
}

void AssignImageDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) {
        return;  // a restore after minimising keeps the user's choice
    }
    // Without an orthomosaic or a shape there is no patch, and the dialog opens in single mode
    // with nothing chosen.
    const std::shared_ptr<Orthomosaic::Patch> patch =
        orthomosaic && shape ? orthomosaic->patch(shape->id) : nullptr;
    const bool several = patch && patch->imageKeys.size() > 1;
    // Must be worked out before setChecked changes the box. A patch with 3 images on an unchecked
    // box makes the two differ, so the signal fills the list. With 1 image no signal comes and the
    // list would stay empty but for the direct call below.
    const bool rebuilt = checkMultiple_->isChecked() != several;
    checkMultiple_->setChecked(several);  // a change rebuilds the list through its signal
    checkExcluded_->setChecked(patch && patch->excluded);
    if (!rebuilt) {
        updateImageList();
    }
}

// Starts from the stored patch each time, and only accept writes that patch. Switching the mode
// therefore drops ticks and selections not yet confirmed and shows the stored ones again.
void AssignImageDialog::updateImageList() {
    const bool multiple = multipleMode();
    std::set<std::uint32_t> stored;
    if (orthomosaic && shape) {
        if (const auto patch = orthomosaic->patch(shape->id)) {
            stored = patch->imageKeys;
        }
    }
    // Sorting is off while rows are added, so that the tree does not put every new row in order
    // separately.
    treeImages_->setSortingEnabled(false);
    treeImages_->clear();
    treeImages_->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection
                                           : QAbstractItemView::SingleSelection);
    bool selectedOne = false;
    // Without a frame the keys cannot be resolved and the list stays empty.
    for (std::size_t i = 0; i < cameras.size() && frame; ++i) {
        const unsigned key = cameras[i];
        const std::shared_ptr<Camera> camera = frame->cameraByKey(static_cast<EntityKey>(key));
        if (!camera) {
            continue;  // the others keep their ranks
        }
        const std::shared_ptr<CameraBase>& base = camera->base();
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromUtf8(base->label().c_str()));
        item->setData(0, Qt::UserRole, key);
        item->setIcon(0, assignPhotoIcon(base->enabled()));
        // The rank is the place in `cameras`, counted from 1: if the second of three cameras is
        // missing, the others show 1 and 3. It is stored as a number, so 10 sorts after 9 and not
        // after 1 as text would.
        item->setData(1, Qt::EditRole, static_cast<unsigned>(i + 1));
        if (multiple) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
        // Added before it is selected or ticked, because the selection belongs to the tree and an
        // item outside one cannot be selected. The itemChanged from the tick below is ignored, as
        // the new row is not selected.
        treeImages_->addTopLevelItem(item);
        const bool chosen = stored.count(key) != 0;
        // A box is drawn only for an item that has a check state, so single mode leaves the state
        // unset and shows no boxes.
        if (multiple) {
            item->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
        } else if (chosen && !selectedOne) {
            // Single mode shows one choice: the best ranked stored camera (Ok takes one).
            item->setSelected(true);
            selectedOne = true;
        }
    }
    // Turning sorting on again sorts the finished list at once by the column and order in the
    // header, so a rebuild keeps the user's sorting.
    treeImages_->setSortingEnabled(true);
    // The width is fitted on the first build only; later rebuilds keep whatever width the user has
    // set.
    if (!property("initialized").toBool()) {
        setProperty("initialized", true);
        treeImages_->resizeColumnToContents(0);
        treeImages_->setColumnWidth(0, treeImages_->columnWidth(0) + kAssignNameExtra);
    }
}

// Also runs when updateImageList preselects the stored camera, so that camera is highlighted as
// soon as the dialog opens. An empty selection, as after clearing the list, calls nothing, and the
// callback itself may be unset.
void AssignImageDialog::onSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = treeImages_->selectedItems();
    if (!selected.isEmpty() && highlightCamera) {
        highlightCamera(static_cast<int>(assignRowKey(selected.front())));
    }
}

// Copies the changed row's state to the selection without a guard flag. With A, B and C selected
// and A ticked, setting B re-enters here and sets C; the calls after that find equal states, so
// the recursion ends.
void AssignImageDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (item == nullptr || item->treeWidget() != treeImages_ || !item->isSelected()) {
        return;
    }
    const Qt::CheckState state = item->checkState(column);
    for (QTreeWidgetItem* other : treeImages_->selectedItems()) {
        other->setCheckState(0, state);  // an unchanged state signals nothing more
    }
}

// The first changed row spreads its state through onItemChanged, and the loop then finds the other
// rows already set.
void AssignImageDialog::setSelectedChecked(bool checked) {
    for (QTreeWidgetItem* item : treeImages_->selectedItems()) {
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void AssignImageDialog::onContextCheck() {
    setSelectedChecked(true);
}

void AssignImageDialog::onContextUncheck() {
    setSelectedChecked(false);
}

// Changes the cameras at once, not on OK, so Cancel does not bring the earlier state back. The
// icon is set by hand because rows otherwise get theirs only when the list is rebuilt. Keys that
// no longer lead to a camera are skipped.
void AssignImageDialog::setSelectedEnabled(bool enabled) {
    if (!frame) {
        return;
    }
    for (QTreeWidgetItem* item : treeImages_->selectedItems()) {
        const std::shared_ptr<Camera> camera =
            frame->cameraByKey(static_cast<EntityKey>(assignRowKey(item)));
        if (camera) {
            camera->base()->setEnabled(enabled);
            item->setIcon(0, assignPhotoIcon(enabled));
        }
    }
}

void AssignImageDialog::onContextCameraEnable() {
    setSelectedEnabled(true);
}

void AssignImageDialog::onContextCameraDisable() {
    setSelectedEnabled(false);
}

// Returns null in single mode, where rows have no boxes. Otherwise the caller owns the menu; the
// actions stay the dialog's, so deleting the menu does not delete them.
QMenu* AssignImageDialog::buildContextMenu() {
    if (!multipleMode()) {
        return nullptr;
    }
    auto* menu = new QMenu;
    menu->addAction(actionEnable_);
    menu->addAction(actionDisable_);
    menu->addSeparator();
    menu->addAction(actionCheck_);
    menu->addAction(actionUncheck_);
    return menu;
}

void AssignImageDialog::onContextMenuRequested(const QPoint& pos) {
    QMenu* menu = buildContextMenu();
    if (menu == nullptr) {
        return;
    }
    menu->exec(treeImages_->viewport()->mapToGlobal(pos));
    // exec has returned, so the chosen action has already run and the menu is no longer in use.
    delete menu;
}

void AssignImageDialog::accept() {
    std::set<std::uint32_t> chosen;
    // Multiple mode counts the ticks and ignores the selection, while single mode takes the
    // selected row. With nothing ticked or selected the set is empty, and a patch without images
    // is still stored.
    if (multipleMode()) {
        for (int i = 0; i < treeImages_->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = treeImages_->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked) {
                chosen.insert(assignRowKey(item));
            }
        }
    } else if (const QList<QTreeWidgetItem*> selected = treeImages_->selectedItems();
               !selected.isEmpty()) {
        chosen.insert(assignRowKey(selected.front()));
    }
    if (orthomosaic && shape) {
        // A new patch is built and handed over instead of changing the stored one in place.
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = std::move(chosen);
        patch->excluded = checkExcluded_->isChecked();
        orthomosaic->setPatch(shape->id, patch);
    }
    QSettings settings;
    // Only OK saves the sorting, since Cancel goes straight to QDialog::reject. The order is
    // written as 1 for descending and 0 for ascending, the form the constructor reads.
    setting::kAssignImageSortColumn.setValue(settings,
                                             treeImages_->header()->sortIndicatorSection());
    setting::kAssignImageSortOrder.setValue(
        settings, treeImages_->header()->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
    QDialog::accept();
}

// The fields are filled before exec because showEvent reads them to build the list. On true,
// accept has already stored the patch if both orthomosaic and shape were given, so the caller has
// nothing to copy back.
bool runAssignImageDialog(QWidget* parent, std::function<void(int)> highlightCamera,
                          std::shared_ptr<Frame> frame, std::shared_ptr<Orthomosaic> orthomosaic,
                          std::shared_ptr<Shape> shape, std::vector<unsigned> cameras) {
    AssignImageDialog dialog(parent);
    dialog.highlightCamera = std::move(highlightCamera);
    dialog.frame = std::move(frame);
    dialog.orthomosaic = std::move(orthomosaic);
    dialog.shape = std::move(shape);
    dialog.cameras = std::move(cameras);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace orb
