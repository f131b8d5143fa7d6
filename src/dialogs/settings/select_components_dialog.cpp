/*
 * Selects mesh faces live while the dialog is open. A change of criterion runs a new analysis of
 * the active model, and a change of level only applies that stored analysis again, which spares
 * the costly step while the slider moves. The selection lives in the mesh's face flags, so OK has
 * only the level to store, while Cancel must clear the flags.
 */
#include "dialogs/settings/select_components_dialog.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <exception>

#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/internal/gradual_selection_form.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/models/scene.h"

namespace orb {

SelectComponentsDialog::SelectComponentsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      form_(std::make_unique<internal::GradualSelectionForm>()) {
    form_->build(this, {"Connected component size", "Polygon size"}, kLevel);
    form_->editLevel->setValidator(new QIntValidator(form_->editLevel));
    connect(form_->comboCriterion, &QComboBox::currentIndexChanged, this,
            &SelectComponentsDialog::onCriterionChanged);
    connect(form_->sliderLevel, &QSlider::valueChanged, this,
            &SelectComponentsDialog::onLevelChanged);
    // textEdited is emitted for typing only, so the setText() calls that copy the slider's value
    // into the field do not come back here.
    connect(form_->editLevel, &QLineEdit::textEdited, this, &SelectComponentsDialog::onLevelEdited);
    // The connections were made after build(), so the first analysis is started by hand.
    onCriterionChanged();
}

// Defined here because the unique_ptr needs the complete form type to delete it, and the header
// only declares that type.
SelectComponentsDialog::~SelectComponentsDialog() = default;

FaceCriterion SelectComponentsDialog::criterion() const {
    return FaceCriterion(form_->comboCriterion->currentData().toInt());
}

void SelectComponentsDialog::onCriterionChanged() {
    // Dropped first, so that a failure below cannot leave values of the former criterion to be
    // applied.
    model_.reset();
    analysis_ = FaceAnalysis();
    try {
        Scene* scene = Scene::instance();
        const std::shared_ptr<Chunk> chunk = scene ? scene->activeChunk() : nullptr;
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        model_ = frame ? frame->model() : nullptr;
        if (model_) {
            const std::shared_ptr<Mesh> mesh = model_->mesh();
            // Read before the run starts, so the worker thread does not touch the combo box. The
            // lambda holds its own share of the mesh for the length of the run.
            const FaceCriterion c = criterion();
            if (mesh) {
                dialogShell().runWithProgress(this,
                                              [this, mesh, c](const ProgressCallback& progress) {
                                                  analyzeFaces(*mesh, c, progress, analysis_);
                                              });
            }
        }
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
    form_->editLevel->setText(QString::number(form_->sliderLevel->value()));
    applySelection();
    form_->labelMin->setText(QStringLiteral("0%"));
    form_->labelMax->setText(QStringLiteral("100%"));
}

void SelectComponentsDialog::applySelection() {
    if (!model_) {
        return;
    }
    try {
        if (const std::shared_ptr<Mesh> mesh = model_->mesh()) {
            applyFaceSelection(*mesh, analysis_, criterion(), form_->sliderLevel->value());
        }
        model_->updateSelection();
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
}

void SelectComponentsDialog::onLevelChanged() {
    form_->editLevel->setText(QString::number(form_->sliderLevel->value()));
    applySelection();
}

void SelectComponentsDialog::onLevelEdited() {
    // Text that is no integer, an empty field included, counts as 0; "150" becomes 100 and "-5"
    // becomes 0.
    const int level = std::clamp(form_->editLevel->text().toInt(), 0, 100);
    form_->setLevelQuietly(level);
    applySelection();
}

void SelectComponentsDialog::accept() {
    form_->storeLevel();
    QDialog::accept();
}

void SelectComponentsDialog::reject() {
    if (model_) {
        try {
            if (const std::shared_ptr<Mesh> mesh = model_->mesh()) {
                for (Mesh::Face& face : mesh->faces) {
                    // Clears the selection bit alone and leaves the face's other flags. Faces
                    // selected before the dialog opened are cleared too.
                    face.flags &= ~Mesh::kSelected;
                }
            }
            model_->updateSelection();
        } catch (...) {
            dialogShell().showError(this, std::current_exception());
        }
    }
    // Outside the try block, so the dialog closes even when clearing failed.
    QDialog::reject();
}

}  // namespace orb
