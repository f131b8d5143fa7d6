/*
 * Builds the camera scope and frame choice widgets for a dialog and turns the checked buttons into
 * a scope code and a set of frame indices. build must run first, because it creates the widgets
 * the other methods dereference; show then adapts them to the current situation, and scope and
 * frames read them back.
 */
#include "dialogs/import/internal/scope_groups.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "document/model/chunk.h"

namespace orb::internal {

void ScopeGroups::build(QWidget* parent, const char* context) {
    // Looks texts up in the calling dialog's context, so each dialog can have its own
    // translations.
    const auto tr = [context](const char* text) {
        return QCoreApplication::translate(context, text);
    };
    groupApplyTo = new QGroupBox(tr("Apply to"), parent);
    auto* scopeGrid = new QGridLayout(groupApplyTo);
    radioCamerasAll = new QRadioButton(tr("All cameras"), groupApplyTo);
    radioCamerasSelection = new QRadioButton(tr("Selected cameras"), groupApplyTo);
    radioCamerasWorkspace = new QRadioButton(tr("Entire workspace"), groupApplyTo);
    radioCamerasCurrent = new QRadioButton(tr("Current photo"), groupApplyTo);
    scopeGrid->addWidget(radioCamerasAll, 0, 0);
    scopeGrid->addWidget(radioCamerasSelection, 1, 0);
    scopeGrid->addWidget(radioCamerasWorkspace, 0, 1);
    scopeGrid->addWidget(radioCamerasCurrent, 1, 1);
    scopeGrid->setColumnStretch(0, 1);
    scopeGrid->setColumnStretch(1, 1);
    radioCamerasAll->setChecked(true);

    frameChoice.build(parent, context);
    // Copies of the pointers frameChoice holds; they are valid only once its build has run.
    groupFrames = frameChoice.group;
    radioFrameAll = frameChoice.radioAll;
    radioFrameCurrent = frameChoice.radioCurrent;
    radioFrameRange = frameChoice.radioRange;
    editFrameRange = frameChoice.editRange;
}

// Preselects the narrowest available scope: current photo, then selection, then all cameras. An
// earlier choice is replaced on each call.
void ScopeGroups::show(bool hasCurrentPhoto, bool hasSelection, const Chunk* chunk) {
    radioCamerasCurrent->setEnabled(hasCurrentPhoto);
    radioCamerasSelection->setEnabled(hasSelection);
    QRadioButton* checked = hasCurrentPhoto ? radioCamerasCurrent
                            : hasSelection  ? radioCamerasSelection
                                            : radioCamerasAll;
    checked->setChecked(true);
    frameChoice.adaptTo(chunk);
}

int ScopeGroups::scope() const {
    if (radioCamerasCurrent->isChecked()) {
        return 0;
    }
    if (radioCamerasSelection->isChecked()) {
        return 1;
    }
    if (radioCamerasWorkspace->isChecked()) {
        return 3;
    }
    // The remaining case, "All cameras".
    return 2;
}

std::set<std::size_t> ScopeGroups::frames(const Chunk* chunk) const {
    // A current index the chunk no longer has names no frame.
    if (chunk != nullptr && chunk->frameCount() != 1 && radioFrameCurrent->isChecked() &&
        chunk->currentFrameIndex() >= chunk->frameCount()) {
        return {};
    }
    // For example, current index 3 in a chunk of 3 frames was answered above with an empty set;
    // other choices are resolved here.
    return frameChoice.chosen(chunk);
}

}  // namespace orb::internal
