/*
 * Lets a person pick the chunks to align, the reference chunk and the matching settings, and
 * writes them to a TaskAlignChunks. Showing the dialog loads the controls from the task and builds
 * one row per chunk; a change of method then goes through updateControls, which picks a reference
 * that suits the method and afterwards redraws the rows against it. The reference lives in the
 * task itself and changes while the dialog is open, whereas the other settings are written in
 * accept. The flag propagating_ keeps check changes made by the code from being copied to the
 * selection.
 */
#include "dialogs/processing/align_chunks_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/document_tasks.h"

namespace orb {

namespace {

// Tells whether a chunk can take part under a method: two aligned cameras for all of them, plus
// three markers for method 1 or three cameras for method 2. A chunk with 5 aligned cameras and 2
// markers fits methods 0 and 2 but not 1. Null gives false, so callers can pass the result of a
// lookup straight in.
bool chunkFitsMethod(const std::shared_ptr<Chunk>& chunk, int method) {
    if (!chunk || chunk->alignedCameraCount() < 2) {
        return false;
    }
    if (method == 1) {
        return chunk->markerCount() >= 3;
    }
    if (method == 2) {
        return chunk->cameraCount() >= 3;
    }
    return true;
}

}  // namespace

AlignChunksDialog::AlignChunksDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("AlignChunksDialog");
    }
    setWindowTitle(tr("Align Chunks"));
    resize(419, 422);
    auto* layout = new QVBoxLayout(this);
    treeChunks_ = new QTreeWidget(this);
    treeChunks_->setObjectName("treeChunks");
    treeChunks_->setHeaderLabel("1");
    treeChunks_->setHeaderHidden(true);
    treeChunks_->setRootIsDecorated(false);
    treeChunks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeChunks_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeChunks_);

    auto* general = new QGroupBox(tr("General"), this);
    general->setObjectName("groupBox");
    auto* generalGrid = new QGridLayout(general);
    auto* label3 = new QLabel(tr("Method:"), general);
    label3->setObjectName("label_3");
    comboMethod_ = new QComboBox(general);
    comboMethod_->setObjectName("comboMethod");
    checkFixScale_ = new QCheckBox(tr("Fix scale"), general);
    checkFixScale_->setObjectName("checkFixScale");
    generalGrid->addWidget(label3, 0, 0);
    generalGrid->addWidget(comboMethod_, 0, 1);
    generalGrid->addWidget(checkFixScale_, 1, 0, 1, 2);
    generalGrid->setColumnStretch(0, 1);
    generalGrid->setColumnStretch(1, 1);
    layout->addWidget(general);

    auto* matching = new QGroupBox(tr("Image Matching"), this);
    matching->setObjectName("groupBox_2");
    auto* matchingGrid = new QGridLayout(matching);
    auto* label = new QLabel(tr("Accuracy:"), matching);
    label->setObjectName("label");
    comboAccuracy_ = new QComboBox(matching);
    comboAccuracy_->setObjectName("comboAccuracy");
    auto* label2 = new QLabel(tr("Point limit:"), matching);
    label2->setObjectName("label_2");
    editPointLimit_ = new QLineEdit(matching);
    editPointLimit_->setObjectName("editPointLimit");
    checkSelectPairs_ = new QCheckBox(tr("Preselect image pairs"), matching);
    checkSelectPairs_->setObjectName("checkSelectPairs");
    checkFilterMask_ = new QCheckBox(tr("Constrain features by mask"), matching);
    checkFilterMask_->setObjectName("checkFilterMask");
    matchingGrid->addWidget(label, 0, 0);
    matchingGrid->addWidget(comboAccuracy_, 0, 1);
    matchingGrid->addWidget(label2, 1, 0);
    matchingGrid->addWidget(editPointLimit_, 1, 1);
    matchingGrid->addWidget(checkSelectPairs_, 2, 0, 1, 2);
    matchingGrid->addWidget(checkFilterMask_, 3, 0, 1, 2);
    matchingGrid->setColumnStretch(0, 1);
    matchingGrid->setColumnStretch(1, 1);
    layout->addWidget(matching);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);

    // The number beside each text is the item's data, and that is what the task stores. For the
    // accuracy it differs from the row: "Low" is row 3 but stores 4, so code must go through
    // findData and currentData, not the index.
    comboMethod_->addItem(tr("Point based"), 0);
    comboMethod_->addItem(tr("Marker based"), 1);
    comboMethod_->addItem(tr("Camera based"), 2);
    comboAccuracy_->addItem(tr("Highest"), 0);
    comboAccuracy_->addItem(tr("High"), 1);
    comboAccuracy_->addItem(tr("Medium"), 2);
    comboAccuracy_->addItem(tr("Low"), 4);
    comboAccuracy_->addItem(tr("Lowest"), 8);
    editPointLimit_->setValidator(new IntValidator(false, this));

    connect(buttons, &QDialogButtonBox::accepted, this, &AlignChunksDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlignChunksDialog::reject);
    // Connected after the boxes are filled, because adding the first item moves the index from -1
    // to 0 and would already call updateControls.
    connect(comboMethod_, &QComboBox::currentIndexChanged, this,
            &AlignChunksDialog::updateControls);
    connect(treeChunks_, &QTreeWidget::itemDoubleClicked, this,
            &AlignChunksDialog::onItemDoubleClicked);
    connect(treeChunks_, &QTreeWidget::itemChanged, this, &AlignChunksDialog::onItemChanged);
    connect(treeChunks_, &QTreeWidget::customContextMenuRequested, this,
            &AlignChunksDialog::onCustomContextMenu);
}

int AlignChunksDialog::currentMethod() const {
    // The index is -1 when the task held a method that findData did not find; method 0 then stands
    // in.
    return comboMethod_->currentIndex() >= 0 ? comboMethod_->currentData().toInt() : 0;
}

std::shared_ptr<Chunk> AlignChunksDialog::chunkOf(const QTreeWidgetItem* item) const {
    if (!workspace || !item) {
        return nullptr;
    }
    // The row keeps the key as an unsigned number, as the task does, while the workspace looks
    // chunks up by a signed one.
    return workspace->chunkByKey(static_cast<std::int32_t>(item->data(0, Qt::UserRole).toUInt()));
}

// The controls are filled here and not in the constructor, since `workspace` and `task` are set
// from outside after construction. Both must be in place before the dialog is shown.
void AlignChunksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task) {
        return;
    }
    {
        // Without the blocker a changed index would run updateControls now, before the rows and
        // hasMasks are ready. The call at the end of this method does that work once.
        const QSignalBlocker quiet(comboMethod_);
        comboMethod_->setCurrentIndex(comboMethod_->findData(task->alignMethod));
    }
    comboAccuracy_->setCurrentIndex(comboAccuracy_->findData(task->matchDownscale));
    editPointLimit_->setText(localeToString(task->matchPointLimit));
    // The box means the opposite of the task's field: fitScale true shows as unticked. accept
    // turns it round again.
    checkFixScale_->setChecked(!task->fitScale);
    checkFilterMask_->setChecked(task->matchFilterMask);
    checkSelectPairs_->setChecked(task->matchSelectPairs);
    hasMasks = false;
    treeChunks_->clear();
    if (workspace) {
        // Each set call on a row would otherwise send itemChanged. The blocker ends with this
        // block, before updateControls runs.
        const QSignalBlocker quiet(treeChunks_);
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
            auto* item = new QTreeWidgetItem(treeChunks_);
            item->setData(0, Qt::UserRole, static_cast<uint>(chunk->key()));
            item->setText(0, internal::chunkRowText(*chunk, "AlignChunksDialog"));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The first ticks follow the chunk's enabled state, not the task's chunk set.
            // updateControls then unticks the rows that do not fit the method.
            item->setCheckState(0, chunk->enabled() ? Qt::Checked : Qt::Unchecked);
            item->setIcon(0, internal::chunkIcon(chunk->enabled()));
            for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
                for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
                    // One camera with a mask in any chunk is enough to offer the mask option.
                    hasMasks = hasMasks || camera->mask(0) != nullptr;
                }
            }
        }
    }
    updateControls();
}

// Picks the reference in a fixed order: the one already in the task if it fits the method, then
// the active chunk, then the first fitting chunk of the workspace, and kNoChunk if none fits. The
// result goes straight into the task, where refreshRows reads it.
void AlignChunksDialog::chooseReference(int method) {
    if (!workspace || !task) {
        return;
    }
    if (task->reference != TaskAlignChunks::kNoChunk &&
        chunkFitsMethod(workspace->chunkByKey(static_cast<std::int32_t>(task->reference)),
                        method)) {
        return;
    }
    const std::shared_ptr<Chunk> active = workspace->activeChunk();
    if (chunkFitsMethod(active, method)) {
        task->reference = static_cast<std::uint32_t>(active->key());
        return;
    }
    task->reference = TaskAlignChunks::kNoChunk;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        if (chunkFitsMethod(chunk, method)) {
            task->reference = static_cast<std::uint32_t>(chunk->key());
            return;
        }
    }
}

// Brings ticks, bold type and flags in line with the method and the reference. A fitting row that
// is not the reference keeps its tick as it is. So a chunk with 2 markers is unticked on a switch
// to method 1 and stays unticked on the way back to method 0, unless it becomes the reference.
void AlignChunksDialog::refreshRows(int method) {
    if (!task) {
        return;
    }
    propagating_ = true;  // the dialog's own changes are not copied to the selection
    for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeChunks_->topLevelItem(i);
        const bool fits = chunkFitsMethod(chunkOf(item), method);
        const bool isReference = item->data(0, Qt::UserRole).toUInt() == task->reference;
        if (!fits) {
            item->setCheckState(0, Qt::Unchecked);
        } else if (isReference) {
            item->setCheckState(0, Qt::Checked);
        }
        QFont font = item->font(0);
        font.setBold(fits && isReference);
        item->setFont(0, font);
        if (fits && isReference) {
            // Leaving out ItemIsUserCheckable means a click cannot untick the reference.
            // setCheckState from code still works, which is why onContextUncheck has to skip this
            // row itself.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        } else if (fits) {
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        } else {
            // Without ItemIsEnabled the row is greyed out, and onItemDoubleClicked refuses it as a
            // reference.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
    }
    propagating_ = false;
}

void AlignChunksDialog::updateControls() {
    const int method = currentMethod();
    // Must come before refreshRows, which marks the row whose key equals task->reference.
    chooseReference(method);
    refreshRows(method);
    const bool points = method == 0;
    comboAccuracy_->setEnabled(points);
    editPointLimit_->setEnabled(points);
    checkSelectPairs_->setEnabled(points);
    checkFixScale_->setEnabled(!points);
    if (points) {
        // Masks count only for point matching, and only if some camera has one. For the other
        // methods the box is disabled with its tick left alone, and accept still writes that tick.
        checkFilterMask_->setEnabled(hasMasks);
        if (!hasMasks) {
            checkFilterMask_->setChecked(false);
        }
        // Point based alignment cannot fix the scale here, so a task that came in with fitScale
        // false leaves with true after OK.
        checkFixScale_->setChecked(false);
    } else {
        checkFilterMask_->setEnabled(false);
    }
}

void AlignChunksDialog::onItemDoubleClicked(QTreeWidgetItem* item, int) {
    // refreshRows takes the enabled flag from rows that do not fit, so this test keeps an
    // unsuitable chunk from becoming the reference.
    if (!item || !task || !(item->flags() & Qt::ItemIsEnabled)) {
        return;
    }
    task->reference = item->data(0, Qt::UserRole).toUInt();
    // The method has not changed, so the rows alone need redrawing. The former reference keeps its
    // tick and gets its clickable box back.
    refreshRows(currentMethod());
}

void AlignChunksDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    // itemChanged also fires for fonts, flags and other data, not just ticks. The flag stops the
    // signals caused by refreshRows and by the loop below from starting another copy, and a change
    // to an unselected row stays with that row.
    if (propagating_ || column != 0 || !item || !item->treeWidget() || !item->isSelected()) {
        return;
    }
    propagating_ = true;
    const Qt::CheckState state = item->checkState(0);
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems()) {
        selected->setCheckState(0, state);
    }
    propagating_ = false;
}

void AlignChunksDialog::onCustomContextMenu(const QPoint& pos) {
    if (treeChunks_->selectedItems().isEmpty()) {
        return;
    }
    QMenu menu(this);
    QAction* check = menu.addAction(tr("Check"));
    check->setStatusTip(tr("Check selected entries"));
    QAction* uncheck = menu.addAction(tr("Uncheck"));
    uncheck->setStatusTip(tr("Uncheck selected entries"));
    connect(check, &QAction::triggered, this, &AlignChunksDialog::onContextCheck);
    connect(uncheck, &QAction::triggered, this, &AlignChunksDialog::onContextUncheck);
    // The position arrives in the viewport's coordinates, so the viewport maps it. exec() returns
    // after the menu closes, which lets the menu live on the stack.
    menu.exec(treeChunks_->viewport()->mapToGlobal(pos));
}

void AlignChunksDialog::onContextCheck() {
    propagating_ = true;
    for (QTreeWidgetItem* item : treeChunks_->selectedItems()) {
        item->setCheckState(0, Qt::Checked);
    }
    propagating_ = false;
}

void AlignChunksDialog::onContextUncheck() {
    // Needed for the reference's sake: without the flag, unticking the first selected row would
    // make onItemChanged copy that state to the whole selection, including the reference the loop
    // skips.
    propagating_ = true;
    for (QTreeWidgetItem* item : treeChunks_->selectedItems()) {
        if (!task || item->data(0, Qt::UserRole).toUInt() != task->reference) {
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    propagating_ = false;
}

// Both checks come before the first write, so a refused OK leaves the dialog open and the task's
// settings as they were.
void AlignChunksDialog::accept() {
    if (!task) {
        return;
    }
    KeySet checked;
    for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = treeChunks_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            checked.insert(item->data(0, Qt::UserRole).toUInt());
        }
    }
    if (checked.size() < 2) {
        warnUser(this, tr("Please select at least 2 chunks for alignment"));
        return;
    }
    QString digits = editPointLimit_->text().trimmed();
    // The text may carry the locale's digit grouping, which toInt does not take. With a comma as
    // separator "40,000" becomes "40000" and gives 40000.
    digits.remove(QLocale().groupSeparator());
    // Starts true only for an empty field, which counts as 0. Otherwise toInt sets it, so "12x"
    // fails here, while "-5" parses and is refused by the sign test.
    bool ok = digits.isEmpty();
    const int limit = digits.isEmpty() ? 0 : digits.toInt(&ok);
    if (!ok || limit < 0) {
        warnUser(this, tr("Invalid point limit"));
        return;
    }
    task->chunks = checked;
    task->alignMethod = comboMethod_->currentIndex() >= 0 ? comboMethod_->currentData().toInt() : 0;
    // With no accuracy selected the value falls back to 0, the data of "Highest".
    task->matchDownscale =
        comboAccuracy_->currentIndex() >= 0 ? comboAccuracy_->currentData().toInt() : 0;
    task->matchPointLimit = limit;
    task->matchFilterMask = checkFilterMask_->isChecked();
    task->fitScale = !checkFixScale_->isChecked();
    task->matchSelectPairs = checkSelectPairs_->isChecked();
    QDialog::accept();
}

}  // namespace orb
