/*
 * Moves the choice of components and frames between a duplication task and the widgets. The
 * constructor only builds the widgets; showEvent() fills them from the task and the chunk, so both
 * must be set before the dialog is shown, and accept() writes the choice back. The frame choice is
 * checked before the first flag is written, so a refusal leaves the task as it was. Frames are
 * handled as 0-based indices until the last step, where the chunk turns them into keys.
 */
#include "dialogs/processing/duplicate_chunk_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

QCheckBox* duplicateCheck(const QString& text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// Checks the box from the flag when the chunk holds the component, else clears and disables it.
void offerCopy(QCheckBox* box, bool present, bool flag) {
    // A flag that is true for an absent component shows as unchecked (false && true), and accept()
    // then writes false over it.
    box->setChecked(present && flag);
    box->setEnabled(present);
}

}  // namespace

DuplicateChunkDialog::DuplicateChunkDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("DuplicateChunkDialog");
    setWindowTitle(tr("Duplicate Chunk"));
    resize(311, 256);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Items to copy"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    checkDepthMaps_ = duplicateCheck(tr("Depth Maps"), "checkDepthMaps", group);
    checkElevation_ = duplicateCheck(tr("DEM"), "checkElevation", group);
    checkDenseCloud_ = duplicateCheck(tr("Dense Cloud"), "checkDenseCloud", group);
    checkOrthomosaic_ = duplicateCheck(tr("Orthomosaic"), "checkOrthomosaic", group);
    checkModel_ = duplicateCheck(tr("Model"), "checkModel", group);
    checkTiledModel_ = duplicateCheck(tr("Tiled Model"), "checkTiledModel", group);
    grid->addWidget(checkDepthMaps_, 0, 0);
    grid->addWidget(checkElevation_, 0, 1);
    grid->addWidget(checkDenseCloud_, 1, 0);
    grid->addWidget(checkOrthomosaic_, 1, 1);
    grid->addWidget(checkModel_, 2, 0);
    grid->addWidget(checkTiledModel_, 2, 1);
    layout->addWidget(group);
    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);
}

// Defined here, where FrameRangeGroup is a complete type; the unique_ptr cannot delete it from the
// header's forward declaration.
DuplicateChunkDialog::~DuplicateChunkDialog() = default;

// Runs at each showing, so the boxes are reset from the task and clicks that were not accepted are
// dropped. Without a task the widgets stay as built.
void DuplicateChunkDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task) {
        return;
    }
    const bool any = chunk != nullptr;
    offerCopy(checkDepthMaps_, any && chunk->hasDepthMaps(), task->copyDepthMaps);
    offerCopy(checkDenseCloud_, any && chunk->hasDenseCloud(), task->copyDenseCloud);
    offerCopy(checkModel_, any && chunk->hasModel(), task->copyModel);
    offerCopy(checkElevation_, any && chunk->hasElevation(), task->copyElevation);
    offerCopy(checkOrthomosaic_, any && chunk->hasOrthomosaic(), task->copyOrthomosaic);
    offerCopy(checkTiledModel_, any && chunk->hasTiledModel(), task->copyTiledModel);
    frameGroup_->adaptTo(chunk.get());
    // adaptTo() may change what the frame group shows. Activating the layout first brings
    // minimumSizeHint() up to date, so the height fits the present contents; the width is kept.
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void DuplicateChunkDialog::accept() {
    if (!task) {
        return;
    }
    // Here the empty set means every frame: "All frames" gives it, and so does "Current
    // frame" of a chunk with one frame.
    std::set<std::size_t> indices;
    if (!frameGroup_->radioAll->isChecked() && chunk && chunk->frameCount() > 1) {
        std::set<std::uint64_t> chosen;
        // Returning before QDialog::accept() keeps the dialog open, so the user can correct the
        // range.
        if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
            warnUser(this, why);
            return;
        }
        indices.insert(chosen.begin(), chosen.end());
    }
    task->copyDepthMaps = checkDepthMaps_->isChecked();
    task->copyDenseCloud = checkDenseCloud_->isChecked();
    task->copyModel = checkModel_->isChecked();
    task->copyElevation = checkElevation_->isChecked();
    task->copyOrthomosaic = checkOrthomosaic_->isChecked();
    task->copyTiledModel = checkTiledModel_->isChecked();
    // Replaces whatever frames the task held before; without a chunk there are no keys to look up
    // and the set is empty.
    task->frames = chunk ? chunk->frameKeysAt(indices) : KeySet{};
    QDialog::accept();
}

}  // namespace orb
