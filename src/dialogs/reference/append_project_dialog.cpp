/*
 * Lists the chunks of another project with check boxes and returns the keys of the checked ones.
 * Showing the dialog reads `workspace` and builds one row per chunk, with the chunk's key stored
 * in the row; OK collects the keys of the checked rows into `chunkKeys`. Between the two, a change
 * to one selected row is copied to the whole selection, whether it comes from a click or from the
 * context menu. The workspace has to be set before the dialog is shown.
 */
#include "dialogs/reference/append_project_dialog.h"

#include "document/model/chunk.h"
#include "document/model/document_root.h"
#include "document/model/frame_base.h"
#include "foundation/product_title.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace orb {

namespace {

// A negative n means no count: translate then leaves the text without any number replaced.
QString trAppend(const char* text, int n = -1) {
    return QCoreApplication::translate("AppendProjectDialog", text, nullptr, n);
}

// A chunk "placed" with 5 cameras, 3 markers, 2 frames and a full transform gives "placed (5
// cameras, 3 markers, 2 frames) [R]". With 12 cameras, no markers, one frame and no transform,
// only "(12 cameras)" follows the label.
QString chunkSummary(const Chunk& chunk) {
    QString text = QString::fromUtf8(chunk.label()) + " (" +
                   trAppend("%n cameras", static_cast<int>(chunk.cameraCount()));
    if (chunk.markerCount() > 0) {
        text += ", " + trAppend("%n markers", static_cast<int>(chunk.markerCount()));
    }
    if (chunk.frameCount() != 1) {
        text += ", " + trAppend("%n frames", static_cast<int>(chunk.frameCount()));
    }
    text += ")";
    const ChunkTransform transform = chunk.frameBase()->transform();
    // Rotation and translation count only as a pair. A scale with just one of them is marked [S],
    // and the pair without a scale gets no mark.
    const bool placed = transform.hasRotation && transform.hasTranslation;
    if (placed && transform.hasScale) {
        text += " [R]";
    } else if (!placed && transform.hasScale) {
        text += " [S]";
    }
    return text;
}

}  // namespace

AppendProjectDialog::AppendProjectDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(trAppend("Append Project"));
    resize(419, 269);
    auto* layout = new QVBoxLayout(this);
    treeChunks_ = new QTreeWidget(this);
    treeChunks_->setObjectName("treeChunks");
    treeChunks_->setHeaderHidden(true);
    treeChunks_->setRootIsDecorated(false);
    treeChunks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With this policy the tree emits customContextMenuRequested, on which onCustomContextMenu
    // depends.
    treeChunks_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeChunks_);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &AppendProjectDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &AppendProjectDialog::reject);
    connect(treeChunks_, &QTreeWidget::itemChanged, this, &AppendProjectDialog::onItemChanged);
    connect(treeChunks_, &QTreeWidget::customContextMenuRequested, this,
            &AppendProjectDialog::onCustomContextMenu);
}

void AppendProjectDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a workspace the list stays empty, and OK then ends in the warning of accept.
    if (workspace == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Chunk>> chunks;
    // All chunks are read before the first row is added, so a failure leaves no partial list. The
    // exception is caught here because Qt does not support exceptions passing out of event
    // handlers.
    try {
        chunks = workspace->chunks();  // loads each chunk: an unreadable archive throws
    } catch (const std::exception& error) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             QString::fromUtf8(error.what()), QMessageBox::Ok);
        return;
    }
    // Keeps the tree's signals off until the end of the function, so that filling the list does
    // not run onItemChanged.
    const QSignalBlocker quiet(treeChunks_);
    for (const auto& chunk : chunks) {
        auto* item = new QTreeWidgetItem(QStringList{chunkSummary(*chunk)});
        item->setIcon(0, QIcon(chunk->enabled() ? ":/images/icon16_chunk_enabled.png"
                                                : ":/images/icon16_chunk_disabled.png"));
        const auto key = static_cast<std::uint32_t>(chunk->key());
        // The key travels with the row, so accept needs neither the chunk list nor the row's
        // position.
        item->setData(0, Qt::UserRole, key);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Keys that are given replace the enabled flags altogether: with {7}, an enabled chunk 3
        // starts unchecked.
        const bool checked = chunkKeys.empty() ? chunk->enabled() : chunkKeys.count(key) > 0;
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        treeChunks_->addTopLevelItem(item);
    }
}

// With rows 0, 1 and 2 selected, ticking row 1 also ticks 0 and 2. Ticking a row outside the
// selection changes that row alone.
void AppendProjectDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (spreading_ || column != 0 || item == nullptr || item->treeWidget() == nullptr ||
        !item->isSelected()) {
        return;
    }
    // Each setCheckState below emits itemChanged at once and re-enters this slot; the flag makes
    // those inner calls return immediately.
    spreading_ = true;
    const Qt::CheckState state = item->checkState(0);
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems()) {
        selected->setCheckState(0, state);
    }
    spreading_ = false;
}

void AppendProjectDialog::onCustomContextMenu(const QPoint& point) {
    if (treeChunks_->selectedItems().isEmpty()) {
        return;
    }
    // The menu can live on the stack because exec blocks until it closes, and the slots run before
    // it returns.
    QMenu menu(this);
    QAction* check = menu.addAction(trAppend("Check"));
    check->setStatusTip(trAppend("Check selected entries"));
    connect(check, &QAction::triggered, this, &AppendProjectDialog::onContextCheck);
    QAction* uncheck = menu.addAction(trAppend("Uncheck"));
    uncheck->setStatusTip(trAppend("Uncheck selected entries"));
    connect(uncheck, &QAction::triggered, this, &AppendProjectDialog::onContextUncheck);
    menu.exec(treeChunks_->viewport()->mapToGlobal(point));
}

// The first changed row already spreads its state through onItemChanged. The remaining calls then
// set a state the rows have, which emits nothing.
void AppendProjectDialog::setSelectedChecked(bool checked) {
    for (QTreeWidgetItem* item : treeChunks_->selectedItems()) {
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void AppendProjectDialog::onContextCheck() {
    setSelectedChecked(true);
}

void AppendProjectDialog::onContextUncheck() {
    setSelectedChecked(false);
}

void AppendProjectDialog::accept() {
    std::set<std::uint32_t> keys;
    for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = treeChunks_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            keys.insert(item->data(0, Qt::UserRole).toUInt());
        }
    }
    // The keys are gathered in a local set, so a refused OK leaves `chunkKeys` untouched.
    // Returning without QDialog::accept is what keeps the dialog open.
    if (keys.empty()) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             trAppend("Please select at least 1 chunk to append"), QMessageBox::Ok);
        return;
    }
    chunkKeys = std::move(keys);
    QDialog::accept();
}

}  // namespace orb
