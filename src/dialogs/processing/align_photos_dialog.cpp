/*
 * Lets the user edit the parameters of photo matching and camera alignment held in two borrowed
 * task objects. The constructor only builds the widgets; the values arrive in showEvent, which
 * also scans the chunk for masks and camera locations, so the chunk and the tasks must be set
 * before the dialog is shown. On OK the limits are parsed first, then the widgets are written back
 * to the tasks, and a refusal returns without closing. The flags found by the scan decide whether
 * the mask box can be used and whether reference preselection is accepted.
 */
#include "dialogs/processing/align_photos_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/editing_tasks.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

namespace {

// Selects the item whose data equals `value`; none when no item has it.
void selectAlignPhotosItem(QComboBox* combo, int value) {
    // findData gives -1 for an unknown value, and setCurrentIndex(-1) then leaves the list without
    // a current item. A downscale of 3, for example, selects nothing, and accept() skips the list
    // so that the 3 survives.
    combo->setCurrentIndex(combo->findData(value));
}

// A limit field's number; false when the text holds digits that do not fit an int.
bool readAlignPhotosLimit(const QLineEdit* edit, std::int32_t& value) {
    QString digits = edit->text().trimmed();
    // The field shows grouped digits, so the separator of the default locale has to go before
    // parsing: "40,000" becomes "40000" in US English. toInt would reject the grouped text.
    digits.remove(QLocale().groupSeparator());
    // An emptied field counts as 0 and not as an error.
    if (digits.isEmpty()) {
        value = 0;
        return true;
    }
    bool ok = false;
    // toInt clears `ok` on overflow: 2147483647 passes and 2147483648 does not. `value` is written
    // only on success.
    const int v = digits.toInt(&ok);
    if (!ok || v < 0) {
        return false;
    }
    value = v;
    return true;
}

}  // namespace

AlignPhotosDialog::AlignPhotosDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("AlignPhotosDialog");
    }
    setWindowTitle(tr("Align Photos"));
    resize(352, 265);
    auto* layout = new QVBoxLayout(this);

    groupGeneral_ = new QGroupBox(tr("General"), this);
    groupGeneral_->setObjectName("groupGeneral");
    auto* general = new QGridLayout(groupGeneral_);
    auto* label = new QLabel(tr("Accuracy:"), groupGeneral_);
    label->setObjectName("label");
    comboAccuracy_ = new QComboBox(groupGeneral_);
    comboAccuracy_->setObjectName("comboAccuracy");
    auto* label2 = new QLabel(tr("Pair preselection:"), groupGeneral_);
    label2->setObjectName("label_2");
    comboPreselection_ = new QComboBox(groupGeneral_);
    comboPreselection_->setObjectName("comboPreselection");
    general->addWidget(label, 0, 0);
    general->addWidget(comboAccuracy_, 0, 1);
    general->addWidget(label2, 1, 0);
    general->addWidget(comboPreselection_, 1, 1);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    layout->addWidget(groupGeneral_);

    groupAdvanced_ = new QGroupBox(tr("Advanced"), this);
    groupAdvanced_->setObjectName("groupAdvanced");
    auto* advanced = new QGridLayout(groupAdvanced_);
    auto* label3 = new QLabel(tr("Key point limit:"), groupAdvanced_);
    label3->setObjectName("label_3");
    editKeypointLimit_ = new QLineEdit(groupAdvanced_);
    editKeypointLimit_->setObjectName("editKeypointLimit");
    auto* label4 = new QLabel(tr("Tie point limit:"), groupAdvanced_);
    label4->setObjectName("label_4");
    editTiepointLimit_ = new QLineEdit(groupAdvanced_);
    editTiepointLimit_->setObjectName("editTiepointLimit");
    checkFilterMask_ = new QCheckBox(tr("Constrain features by mask"), groupAdvanced_);
    checkFilterMask_->setObjectName("checkFilterMask");
    checkAdaptiveFitting_ = new QCheckBox(tr("Adaptive camera model fitting"), groupAdvanced_);
    checkAdaptiveFitting_->setObjectName("checkAdaptiveFitting");
    advanced->addWidget(label3, 0, 0);
    advanced->addWidget(editKeypointLimit_, 0, 1);
    advanced->addWidget(label4, 1, 0);
    advanced->addWidget(editTiepointLimit_, 1, 1);
    advanced->addWidget(checkFilterMask_, 2, 0, 1, 2);
    advanced->addWidget(checkAdaptiveFitting_, 3, 0, 1, 2);
    advanced->setColumnStretch(0, 1);
    advanced->setColumnStretch(1, 1);
    layout->addWidget(groupAdvanced_);

    addCentredOkCancel(this, layout);

    // The item data is the number stored in the task, and the text is only its translated label.
    // Downscale goes 0, 1, 2, 4, 8, so a list index cannot stand in for it: "Low" has index 3 but
    // data 4.
    comboAccuracy_->addItem(tr("Highest"), 0);
    comboAccuracy_->addItem(tr("High"), 1);
    comboAccuracy_->addItem(tr("Medium"), 2);
    comboAccuracy_->addItem(tr("Low"), 4);
    comboAccuracy_->addItem(tr("Lowest"), 8);
    comboPreselection_->addItem(tr("Disabled"), 0);
    comboPreselection_->addItem(tr("Generic"), 1);
    comboPreselection_->addItem(tr("Reference"), 2);

    // Both limit fields share one validator, which the dialog owns as its parent.
    auto* validator = new IntValidator(false, this);
    editKeypointLimit_->setValidator(validator);
    editTiepointLimit_->setValidator(validator);

    internal::makeCollapsible(groupGeneral_);
    internal::makeCollapsible(groupAdvanced_);
    // The starting state is set before the toggled signals are connected, so building the dialog
    // causes no resizing; showEvent does the first one. Later toggles fit the height again.
    groupGeneral_->setChecked(true);
    groupAdvanced_->setChecked(false);
    connect(groupGeneral_, &QGroupBox::toggled, this, &AlignPhotosDialog::resizeToContents);
    connect(groupAdvanced_, &QGroupBox::toggled, this, &AlignPhotosDialog::resizeToContents);
}

void AlignPhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Both flags are computed anew at each show, so values left from another chunk, or set by the
    // opener, do not last. Without a chunk they stay false.
    hasMasks = false;
    hasCameraCoordinates = false;
    if (chunk) {
        // Masks are looked up in the cameras of each frame, so a mask in a frame other than the
        // current one is enough to enable the box.
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
                if (camera->mask(0)) {
                    hasMasks = true;
                }
            }
        }
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            if (camera->reference().hasLocation) {
                hasCameraCoordinates = true;
            }
        }
    }
    if (matchTask) {
        selectAlignPhotosItem(comboAccuracy_, matchTask->downscale);
        selectAlignPhotosItem(comboPreselection_, matchTask->preselection);
        // The box is ticked only if there are masks to use. In a chunk without masks it stays
        // unticked and disabled, and OK then writes false to filterMask.
        checkFilterMask_->setChecked(hasMasks && matchTask->filterMask);
        editKeypointLimit_->setText(localeToString(matchTask->keypointLimit));
        editTiepointLimit_->setText(localeToString(matchTask->tiepointLimit));
    }
    checkFilterMask_->setEnabled(hasMasks);
    if (alignTask) {
        checkAdaptiveFitting_->setChecked(alignTask->adaptiveFitting);
    }
    resizeToContents();
}

void AlignPhotosDialog::accept() {
    // With either task missing there is nowhere to write, so OK does nothing and the dialog stays
    // open.
    if (!matchTask || !alignTask) {
        return;
    }
    // Both limits are parsed into locals before either task is touched, so a bad tie point limit
    // cannot leave a new key point limit behind.
    std::int32_t keypoints = 0;
    std::int32_t tiepoints = 0;
    if (!readAlignPhotosLimit(editKeypointLimit_, keypoints)) {
        warnUser(this, tr("Invalid key point limit"));
        return;
    }
    if (!readAlignPhotosLimit(editTiepointLimit_, tiepoints)) {
        warnUser(this, tr("Invalid tie point limit"));
        return;
    }
    matchTask->filterMask = checkFilterMask_->isChecked();
    matchTask->keypointLimit = keypoints;
    matchTask->tiepointLimit = tiepoints;
    alignTask->adaptiveFitting = checkAdaptiveFitting_->isChecked();
    // Index -1 means that the task's value was not in the list; it is kept instead of being
    // replaced by the 0 that an empty QVariant converts to.
    if (comboAccuracy_->currentIndex() >= 0) {
        matchTask->downscale = comboAccuracy_->currentData().toInt();
    }
    if (comboPreselection_->currentIndex() >= 0) {
        matchTask->preselection = comboPreselection_->currentData().toInt();
    }
    // The check reads the task and not the list, because the list offers no 3: a task that came
    // with 3 keeps it and still needs camera locations. It runs after the values have been
    // written, so they remain in the tasks when this message appears.
    if ((matchTask->preselection == 2 || matchTask->preselection == 3) && !hasCameraCoordinates) {
        informUser(this, tr("Camera coordinates are not available"));
        return;
    }
    QDialog::accept();
}

void AlignPhotosDialog::resizeToContents() {
    // Activating the layout makes it take in groups that were just folded or unfolded; otherwise
    // minimumSizeHint() could still give the previous height. The width the user chose is kept.
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

}  // namespace orb
