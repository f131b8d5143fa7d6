/*
 * Lets the user tick the chunks to merge and choose what is merged with them. Each show rebuilds
 * the list from the workspace and presets the boxes from the task; only accept writes the choices
 * back, so cancelling leaves the task as it was. A tick on a selected row is copied to the other
 * selected rows, and the context menu does the same for the whole selection. Both ways share the
 * propagating_ flag, which stops the resulting itemChanged signals from starting another round.
 */
#include "dialogs/import/merge_chunks_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/import/internal/warning.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

constexpr int kInitialWidth = 419;
constexpr int kInitialHeight = 269;

// Builds a row's text: label A with 12 cameras, 3 markers and one frame reads "A (12 cameras, 3
// markers)". Markers are named only when there are some, frames whenever their number is not 1,
// zero included.
QString chunkText(const Chunk& chunk) {
    QString text =
        QString::fromStdString(chunk.label()) + QStringLiteral(" (") +
        MergeChunksDialog::tr("%n cameras", nullptr, static_cast<int>(chunk.cameraCount()));
    if (chunk.markerCount() > 0) {
        text += QStringLiteral(", ") +
                MergeChunksDialog::tr("%n markers", nullptr, static_cast<int>(chunk.markerCount()));
    }
    if (chunk.frameCount() != 1) {
        text += QStringLiteral(", ") +
                MergeChunksDialog::tr("%n frames", nullptr, static_cast<int>(chunk.frameCount()));
    }
    text += QStringLiteral(")");
    // A chunk without a frame base is treated as having a default transform. [R] marks a complete
    // transform, [S] a scale that lacks translation, rotation or both.
    const ChunkTransform t = chunk.frameBase() ? chunk.frameBase()->transform() : ChunkTransform{};
    if (t.isComplete()) {
        text += QStringLiteral(" [R]");
    } else if (t.hasScale && !(t.hasTranslation && t.hasRotation)) {
        text += QStringLiteral(" [S]");
    }
    return text;
}

}  // namespace

MergeChunksDialog::MergeChunksDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Merge Chunks"));
    resize(kInitialWidth, kInitialHeight);
    auto* layout = new QVBoxLayout(this);
    treeChunks = new QTreeWidget(this);
    treeChunks->setColumnCount(1);
    treeChunks->header()->hide();
    treeChunks->setRootIsDecorated(false);
    // Extended selection lets several rows be selected at once, which the copying of ticks and the
    // context menu depend on.
    treeChunks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeChunks->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeChunks);
    checkMergeDenseClouds = new QCheckBox(tr("Merge dense clouds"), this);
    checkMergeModels = new QCheckBox(tr("Merge models"), this);
    checkMergeMarkers = new QCheckBox(tr("Merge markers"), this);
    layout->addWidget(checkMergeDenseClouds);
    layout->addWidget(checkMergeModels);
    layout->addWidget(checkMergeMarkers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(treeChunks, &QTreeWidget::itemChanged, this, &MergeChunksDialog::onItemChanged);
    connect(treeChunks, &QTreeWidget::customContextMenuRequested, this,
            &MergeChunksDialog::onCustomContextMenu);
    connect(buttons, &QDialogButtonBox::accepted, this, &MergeChunksDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MergeChunksDialog::reject);
}

MergeChunksDialog::~MergeChunksDialog() = default;

void MergeChunksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task) {
        checkMergeDenseClouds->setChecked(task->mergeDenseClouds);
        checkMergeModels->setChecked(task->mergeModels);
        checkMergeMarkers->setChecked(task->mergeMarkers);
    }
    // Filling a row changes its text, data and check state, and each change would emit
    // itemChanged. The blocker silences the tree until this method returns.
    const QSignalBlocker blocker(treeChunks);
    // Without clearing, a second show would append the chunks again.
    treeChunks->clear();
    if (!workspace) {
        return;
    }
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        if (!chunk) {
            continue;
        }
        auto* item = new QTreeWidgetItem(treeChunks);
        item->setData(0, Qt::UserRole, static_cast<uint>(chunk->key()));
        item->setText(0, chunkText(*chunk));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setIcon(
            0, QIcon(chunk->enabled() ? QStringLiteral(":/images/icon16_chunk_enabled.png")
                                      : QStringLiteral(":/images/icon16_chunk_disabled.png")));
        bool checked = false;
        // A task that already names chunks decides the ticks alone: with only key 3 in it, only
        // that chunk is ticked, whatever the state of the others. Otherwise enabled chunks with a
        // complete transform are preselected.
        if (task && !task->chunks.empty()) {
            checked = task->chunks.count(static_cast<EntityKey>(chunk->key())) > 0;
        } else {
            checked = chunk->enabled() && hasCompleteTransform(chunk.get());
        }
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void MergeChunksDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    // Ticking a row outside the selection affects that row only. The flag check ends the nested
    // calls caused by setCheckState below.
    if (propagating_ || column != 0 || !item || !item->isSelected()) {
        return;
    }
    // With three rows selected and one ticked by the user, the loop sets the other two; each of
    // those emits itemChanged again and returns at the check above.
    propagating_ = true;
    const Qt::CheckState state = item->checkState(0);
    for (QTreeWidgetItem* selected : treeChunks->selectedItems()) {
        if (!selected->parent()) {
            selected->setCheckState(0, state);
        }
    }
    propagating_ = false;
}

void MergeChunksDialog::onCustomContextMenu(const QPoint& pos) {
    if (treeChunks->selectedItems().isEmpty()) {
        return;
    }
    QMenu menu(this);
    QAction* check = menu.addAction(tr("Check"));
    check->setStatusTip(tr("Check selected entries"));
    connect(check, &QAction::triggered, this, &MergeChunksDialog::onContextCheck);
    QAction* uncheck = menu.addAction(tr("Uncheck"));
    uncheck->setStatusTip(tr("Uncheck selected entries"));
    connect(uncheck, &QAction::triggered, this, &MergeChunksDialog::onContextUncheck);
    // exec() blocks until the menu closes, so the menu can live on the stack. The position arrives
    // in viewport coordinates, hence the mapping through the viewport.
    menu.exec(treeChunks->viewport()->mapToGlobal(pos));
}

void MergeChunksDialog::onContextCheck() {
    checkSelected(true);
}
void MergeChunksDialog::onContextUncheck() {
    checkSelected(false);
}

void MergeChunksDialog::checkSelected(bool checked) {
    // Without the flag, the first changed row would make onItemChanged set the whole selection
    // from inside this loop.
    propagating_ = true;
    for (QTreeWidgetItem* item : treeChunks->selectedItems()) {
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    propagating_ = false;
}

void MergeChunksDialog::accept() {
    KeySet keys;
    for (int i = 0; i < treeChunks->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = treeChunks->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            keys.insert(item->data(0, Qt::UserRole).toUInt());
        }
    }
    // With fewer than two ticks the dialog warns and stays open, and the task has not been touched
    // yet.
    if (keys.size() < 2) {
        internal::warnRefused(this, tr("Please select at least 2 chunks for merging"));
        return;
    }
    // The list is read in full before this point, so the task receives all the choices together.
    // Without a task the dialog still closes as accepted.
    if (task) {
        task->chunks = keys;
        task->mergeDenseClouds = checkMergeDenseClouds->isChecked();
        task->mergeModels = checkMergeModels->isChecked();
        task->mergeMarkers = checkMergeMarkers->isChecked();
    }
    QDialog::accept();
}

}  // namespace orb
