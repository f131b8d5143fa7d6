/*
 * Edits a detection task's marker type, tolerance and two flags, and picks the frames to run on.
 * The slider and the text field show one tolerance: moving the slider rewrites the text, while
 * typing moves the slider and leaves the text alone. The chosen type decides which check boxes are
 * enabled. showEvent loads the task into the controls; accept checks type, tolerance and frames in
 * that order and writes to the task only when all three pass.
 */
#include "dialogs/processing/detect_markers_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

constexpr int kMaxTolerance = 100;
constexpr int kCrossType = 8;
constexpr int kCircleType = 9;

// Gives 0 when nothing is selected, a value that none of the combo box items carries.
int markerTypeValue(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

}  // namespace

DetectMarkersDialog::DetectMarkersDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("DetectMarkersDialog");
    setWindowTitle(tr("Detect Markers"));
    resize(352, 285);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    group->setObjectName("groupBox");
    auto* grid = new QGridLayout(group);
    comboType_ = new QComboBox(group);
    comboType_->setObjectName("comboType");
    sliderTolerance_ = new QSlider(Qt::Horizontal, group);
    sliderTolerance_->setObjectName("sliderTolerance");
    sliderTolerance_->setRange(0, kMaxTolerance);
    editTolerance_ = new QLineEdit(group);
    editTolerance_->setObjectName("editTolerance");
    editTolerance_->setFixedWidth(40);
    checkInverted_ = new QCheckBox(tr("Inverted (white on black)"), group);
    checkInverted_->setObjectName("checkInverted");
    checkNoParity_ = new QCheckBox(tr("Disable parity"), group);
    checkNoParity_->setObjectName("checkNoParity");
    grid->addWidget(new QLabel(tr("Marker type:"), group), 0, 0);
    grid->addWidget(comboType_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Tolerance:"), group), 1, 0);
    grid->addWidget(sliderTolerance_, 1, 1);
    grid->addWidget(editTolerance_, 1, 2);
    grid->addWidget(checkInverted_, 2, 0, 1, 3);
    grid->addWidget(checkNoParity_, 3, 0);
    layout->addWidget(group);
    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    // The number beside each name is what the task stores as its target type. The items are added
    // before the signals are connected, so the selection of the first one does not call
    // updateControls.
    comboType_->addItem(tr("Circular 12 bit"), 3);
    comboType_->addItem(tr("Circular 16 bit"), 5);
    comboType_->addItem(tr("Circular 20 bit"), 7);
    comboType_->addItem(tr("Cross (non coded)"), kCrossType);
    comboType_->addItem(tr("Circle (non coded)"), kCircleType);
    connect(comboType_, &QComboBox::currentIndexChanged, this,
            &DetectMarkersDialog::updateControls);
    // textEdited fires for the user's typing but not for setText, so updateToleranceText does not
    // call back into the slider.
    connect(editTolerance_, &QLineEdit::textEdited, this,
            &DetectMarkersDialog::updateTolerancePosition);
    connect(sliderTolerance_, &QSlider::valueChanged, this,
            &DetectMarkersDialog::updateToleranceText);
}

DetectMarkersDialog::~DetectMarkersDialog() = default;

void DetectMarkersDialog::updateToleranceText() {
    editTolerance_->setText(QString::number(sliderTolerance_->value()));
}

void DetectMarkersDialog::updateTolerancePosition() {
    // Typing "150" puts the slider at 100 and "abc" puts it at 0, while the text stays as typed
    // until accept judges it.
    const int typed = editTolerance_->text().trimmed().toInt();  // 0 for no number
    const QSignalBlocker quiet(sliderTolerance_);  // keeps the text the user is typing
    sliderTolerance_->setValue(std::clamp(typed, 0, kMaxTolerance));
}

// A cross disables both boxes, a non coded circle only the parity box, and the coded types
// neither. A disabled box keeps its check mark.
void DetectMarkersDialog::updateControls() {
    const int type = markerTypeValue(comboType_);
    checkInverted_->setEnabled(type != kCrossType);
    checkNoParity_->setEnabled(type != kCrossType && type != kCircleType);
}

void DetectMarkersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task) {
        return;
    }
    // findData gives -1 for a type that is not in the list, which clears the selection; accept
    // then refuses until the user picks one.
    comboType_->setCurrentIndex(comboType_->findData(task->targetType));
    sliderTolerance_->setValue(task->tolerance);
    // Called directly because valueChanged fires only on a change: a new slider stands at 0, so a
    // task tolerance of 0 would leave the text empty. A stored value outside the range is shown as
    // the slider bounds it, 250 as 100.
    updateToleranceText();
    checkInverted_->setChecked(task->inverted);
    checkNoParity_->setChecked(task->noParity);
    frameGroup_->adaptTo(chunk.get());
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
    // Also called directly, since selecting the index that is already current sends no signal.
    updateControls();
}

void DetectMarkersDialog::accept() {
    if (!task) {
        return;
    }
    if (comboType_->currentIndex() < 0) {
        warnUser(this, tr("Invalid marker type"));
        return;
    }
    // The text and the slider must agree: "150" or "abc" would run with 100 or 0 unseen.
    bool ok = false;
    const int typed = editTolerance_->text().trimmed().toInt(&ok);
    if (!ok || typed < 0 || typed > kMaxTolerance) {
        warnUser(this, tr("Invalid tolerance"));
        return;
    }
    // Holds positions within the chunk's frames, which frameKeysAt turns into the keys the task
    // stores; with no chunk the task gets an empty set.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    task->targetType = markerTypeValue(comboType_);
    // The slider can be read here because the text has passed the range check and each edit of it
    // has already moved the slider to the same number.
    task->tolerance = sliderTolerance_->value();
    // Both flags are stored as checked even when the chosen type has their box disabled.
    task->inverted = checkInverted_->isChecked();
    task->noParity = checkNoParity_->isChecked();
    task->frames =
        chunk ? chunk->frameKeysAt(std::set<std::size_t>(chosen.begin(), chosen.end())) : KeySet{};
    QDialog::accept();
}

}  // namespace orb
