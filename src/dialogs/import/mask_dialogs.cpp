/*
 * Runs the dialogs that choose how masks are imported or inverted and for which cameras and
 * frames. Both load their widgets from their members when shown and write the members back in
 * accept, after all checks have passed, so a refused entry leaves them unchanged and the dialog
 * open. The import dialog also reads and fills a task, if one is set, and keeps a tolerance slider
 * and its text box in step. ScopeGroups supplies the camera and frame choice to both.
 */
#include "dialogs/import/mask_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "dialogs/import/internal/warning.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/typed_number.h"
#include "document/model/chunk.h"
#include "tasks/export/mask_import_task.h"

namespace orb {

namespace {

// Shared by the slider's range, the clamping of typed text and the check on OK, which must agree.
constexpr int kToleranceMax = 255;

// A value no entry carries gives index -1 and clears the selection, which currentValue then reads
// as 0.
void selectByValue(QComboBox* combo, int value) {
    combo->setCurrentIndex(combo->findData(value));
}

int currentValue(const QComboBox* combo) {
    return combo->currentIndex() < 0 ? 0 : combo->currentData().toInt();
}

// Activating the layout first brings the size hint up to date after groups were shown or hidden.
// The width is kept.
void fitHeight(QDialog* dialog) {
    dialog->layout()->activate();
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
}

}  // namespace

// --- ImportMasksDialog ---

ImportMasksDialog::ImportMasksDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Import Masks"));
    auto* layout = new QVBoxLayout(this);
    auto* parameters = new QGroupBox(tr("Parameters"), this);
    auto* grid = new QGridLayout(parameters);
    comboSource = new QComboBox(parameters);
    comboOperation = new QComboBox(parameters);
    editTemplate = new QLineEdit(parameters);
    sliderTolerance = new QSlider(Qt::Horizontal, parameters);
    editTolerance = new QLineEdit(parameters);
    editTolerance->setFixedWidth(40);
    grid->addWidget(new QLabel(tr("Method:"), parameters), 0, 0);
    grid->addWidget(comboSource, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Operation:"), parameters), 1, 0);
    grid->addWidget(comboOperation, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Filename template:"), parameters), 2, 0);
    grid->addWidget(editTemplate, 2, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Tolerance:"), parameters), 3, 0);
    grid->addWidget(sliderTolerance, 3, 1);
    grid->addWidget(editTolerance, 3, 2);
    layout->addWidget(parameters);
    scope.build(this, "ImportMasksDialog");
    layout->addWidget(scope.groupApplyTo);
    layout->addWidget(scope.groupFrames);
    addCentredOkCancel(this, layout);

    // The item data, not the position in the list, is the code exchanged with the task, so entries
    // can be reordered without changing it.
    comboSource->addItem(tr("From Alpha"), 0);
    comboSource->addItem(tr("From File"), 1);
    comboSource->addItem(tr("From Background"), 2);
    comboSource->addItem(tr("From Model"), 3);
    comboOperation->addItem(tr("Replacement"), 0);
    comboOperation->addItem(tr("Union"), 1);
    comboOperation->addItem(tr("Intersection"), 2);
    comboOperation->addItem(tr("Difference"), 3);
    sliderTolerance->setRange(0, kToleranceMax);

    // textEdited fires for user input only, not for setText, so updateToleranceText does not
    // trigger the slot that moves the slider.
    connect(editTolerance, &QLineEdit::textEdited, this,
            &ImportMasksDialog::updateTolerancePosition);
    connect(sliderTolerance, &QSlider::valueChanged, this, &ImportMasksDialog::updateToleranceText);
    connect(comboSource, &QComboBox::currentIndexChanged, this, &ImportMasksDialog::updateControls);
    connect(scope.radioCamerasCurrent, &QRadioButton::toggled, this,
            &ImportMasksDialog::updateControls);
}

ImportMasksDialog::~ImportMasksDialog() = default;

// The template applies to methods 1 and 2 unless only the current photo is masked; the tolerance
// applies to method 2 alone.
void ImportMasksDialog::updateControls() {
    const int method = currentValue(comboSource);
    editTemplate->setEnabled(!scope.radioCamerasCurrent->isChecked() &&
                             (method == 1 || method == 2));
    sliderTolerance->setEnabled(method == 2);
    editTolerance->setEnabled(method == 2);
}

void ImportMasksDialog::updateToleranceText() {
    editTolerance->setText(QString::number(sliderTolerance->value()));
}

void ImportMasksDialog::updateTolerancePosition() {
    long long typed = 0;
    // The full integer range is accepted here so that an out-of-range entry still moves the slider
    // to its nearer end: 300 gives 255, -5 gives 0.
    if (QString why;
        !readTypedWhole(editTolerance, QString(), std::numeric_limits<long long>::min(),
                        std::numeric_limits<long long>::max(), typed, why)) {
        return;  // no number yet: the slider stays
    }
    // Without the blocker the slider's signal would rewrite the box while the user is typing,
    // turning "300" into "255".
    const QSignalBlocker blocker(sliderTolerance);
    sliderTolerance->setValue(static_cast<int>(std::clamp<long long>(typed, 0, kToleranceMax)));
}

void ImportMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    scope.show(hasCurrentPhoto, hasSelection, chunk);
    editTemplate->setText(QString::fromStdString(fileTemplate));
    if (task) {
        selectByValue(comboSource, task->method);
        selectByValue(comboOperation, task->operation);
        const QSignalBlocker blocker(sliderTolerance);
        sliderTolerance->setValue(task->tolerance);
    }
    // Needed explicitly, because the slider's signal was blocked above and no text is set at all
    // without a task.
    updateToleranceText();
    fitHeight(this);
    // Called directly, since selecting an entry that is already current emits no signal.
    updateControls();
}

void ImportMasksDialog::accept() {
    const std::set<std::size_t> chosen = scope.frames(chunk);
    if (chosen.empty()) {
        internal::warnRefused(this, tr("The frame choice names no frame of the chunk"));
        return;
    }
    const int method = currentValue(comboSource);
    // A disabled template box is not checked, so an empty template is accepted for the current
    // photo.
    if (editTemplate->isEnabled() && (method == 1 || method == 2) &&
        editTemplate->text().trimmed().isEmpty()) {
        internal::warnRefused(this, tr("Please enter a filename template"));
        return;
    }
    // The box must agree with the slider: "abc" or "300" would import with another tolerance.
    long long tolerance = sliderTolerance->value();
    // When the box is disabled its text is ignored and the slider's value stands. Otherwise the
    // typed number replaces it, and "300" is refused although the slider shows 255.
    if (QString why;
        editTolerance->isEnabled() &&
        !readTypedWhole(editTolerance, tr("Tolerance"), 0, kToleranceMax, tolerance, why)) {
        internal::warnRefused(this, why);
        return;
    }
    if (task) {
        task->method = method;
        task->operation = currentValue(comboOperation);
        task->tolerance = static_cast<int>(tolerance);
    }
    applyTo = scope.scope();
    fileTemplate = editTemplate->text().toStdString();
    frames = chosen;
    QDialog::accept();
}

// --- InvertMasksDialog ---

InvertMasksDialog::InvertMasksDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Invert Masks"));
    auto* layout = new QVBoxLayout(this);
    scope.build(this, "InvertMasksDialog");
    layout->addWidget(scope.groupApplyTo);
    layout->addWidget(scope.groupFrames);
    addCentredOkCancel(this, layout);
}

InvertMasksDialog::~InvertMasksDialog() = default;

// The height is fitted last, after the scope groups have settled which of them are visible.
void InvertMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    scope.show(hasCurrentPhoto, hasSelection, chunk);
    fitHeight(this);
}

// The frame choice is the only entry that can be refused here.
void InvertMasksDialog::accept() {
    const std::set<std::size_t> chosen = scope.frames(chunk);
    if (chosen.empty()) {
        internal::warnRefused(this, tr("The frame choice names no frame of the chunk"));
        return;
    }
    applyTo = scope.scope();
    frames = chosen;
    QDialog::accept();
}

}  // namespace orb
