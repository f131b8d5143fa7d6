/*
 * Turns a criterion and a slider position into a live tie point selection. onCriterionChanged()
 * refills analysis_ and fits the slider to it; from then on the slider's value and analysis_
 * together decide what applySelection() selects. A slider move rewrites the text, while typed text
 * moves the slider quietly, so neither sets off the other.
 */
#include "dialogs/settings/select_points_dialog.h"

#include <QComboBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <exception>

#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/internal/gradual_selection_form.h"
#include "document/model/chunk.h"
#include "gui/models/scene.h"

namespace orb {

SelectPointsDialog::SelectPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      form_(std::make_unique<internal::GradualSelectionForm>()) {
    form_->build(
        this,
        {"Reprojection error", "Reconstruction uncertainty", "Image count", "Projection accuracy"},
        kLevel);
    // Connected after build(), so signals raised while the form is being filled start no analysis.
    connect(form_->comboCriterion, &QComboBox::currentIndexChanged, this,
            &SelectPointsDialog::onCriterionChanged);
    connect(form_->sliderLevel, &QSlider::valueChanged, this, &SelectPointsDialog::onLevelChanged);
    // textEdited is emitted for the user's typing only, so the setText() in updateLevelText() does
    // not come back here.
    connect(form_->editLevel, &QLineEdit::textEdited, this, &SelectPointsDialog::onLevelEdited);
}

// Defined here because the unique_ptr needs the complete GradualSelectionForm to delete it, and
// the header only declares it.
SelectPointsDialog::~SelectPointsDialog() = default;

TiePointCriterion SelectPointsDialog::criterion() const {
    return TiePointCriterion(form_->comboCriterion->currentData().toInt());
}

void SelectPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    onCriterionChanged();
}

std::shared_ptr<Chunk> SelectPointsDialog::activeChunk() {
    try {
        Scene* scene = Scene::instance();
        return scene ? scene->activeChunk() : nullptr;
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
        return nullptr;
    }
}

void SelectPointsDialog::onCriterionChanged() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    const TiePointCriterion c = criterion();
    try {
        dialogShell().runWithProgress(this, [this, chunk, c](const ProgressCallback& progress) {
            analyzeTiePoints(chunk, c, progress, analysis_);
        });
    } catch (...) {
        // The method goes on after an error, so the range, text and selection below match whatever
        // analysis_ now holds.
        dialogShell().showError(this, std::current_exception());
    }
    // setRange() may clamp the value, such as 30 to 3 for counts 2 to 3, and the valueChanged
    // signal would then apply a selection before the labels and text are set.
    const QSignalBlocker block(form_->sliderLevel);
    if (c == TiePointCriterion::ImageCount) {
        form_->sliderLevel->setRange(analysis_.countFrom, analysis_.countTo);
        form_->labelMin->setText(QString::number(analysis_.countFrom));
        form_->labelMax->setText(QString::number(analysis_.countTo));
        form_->editLevel->setValidator(new QIntValidator(form_->editLevel));
    } else {
        // Here the slider holds a position between the two ends, not the value itself: with ends 4
        // and 0, level 50 means a threshold of 2.
        form_->sliderLevel->setRange(0, 100);
        form_->labelMin->setText(QString::number(analysis_.thresholdFrom, 'f', 1));
        form_->labelMax->setText(QString::number(analysis_.thresholdTo, 'f', 1));
        form_->editLevel->setValidator(new QDoubleValidator(form_->editLevel));
    }
    updateLevelText();
    applySelection(chunk);
}

void SelectPointsDialog::updateLevelText() {
    const int level = form_->sliderLevel->value();
    form_->editLevel->setText(criterion() == TiePointCriterion::ImageCount
                                  ? QString::number(level)
                                  : QString::number(thresholdAtLevel(analysis_, level), 'g', 6));
}

void SelectPointsDialog::applySelection(const std::shared_ptr<Chunk>& chunk) {
    try {
        applyTiePointSelection(chunk, analysis_, criterion(), form_->sliderLevel->value());
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
}

void SelectPointsDialog::onLevelChanged() {
    updateLevelText();
    applySelection(activeChunk());
}

void SelectPointsDialog::onLevelEdited() {
    const QString text = form_->editLevel->text();
    int level = 0;
    if (criterion() == TiePointCriterion::ImageCount) {
        // With counts 2 to 3, a typed 0 becomes 2 and a typed 7 becomes 3; text that is no number
        // reads as 0.
        level = std::min(std::max(text.toInt(), analysis_.countFrom), analysis_.countTo);
    } else {
        level = levelOfThreshold(analysis_, text.toDouble());
    }
    // A normal slider move would run onLevelChanged() and overwrite the text being typed, so the
    // selection is applied directly below instead.
    form_->setLevelQuietly(level);
    applySelection(activeChunk());
}

void SelectPointsDialog::accept() {
    form_->storeLevel();
    QDialog::accept();
}

// Closing the window also comes through here. A failure to clear is shown, and the dialog still
// closes.
void SelectPointsDialog::reject() {
    try {
        clearTiePointSelection(activeChunk());
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
    QDialog::reject();
}

}  // namespace orb
