/*
 * Asks which cameras and which frames a photo analysis should cover and leaves the answer in two
 * public results. The opener sets the chunk and the availability flags first; showEvent turns them
 * into enabled buttons and a default choice and fits the frame group to the chunk. On OK the frame
 * group works out the frames, and the results are written only if it succeeds, so a refused or
 * cancelled dialog leaves them as they were.
 */
#include "dialogs/processing/analyze_photos_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"

namespace orb {

AnalyzePhotosDialog::AnalyzePhotosDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("AnalyzePhotosDialog");
    }
    setWindowTitle(tr("Analyze Photos"));
    resize(352, 233);
    auto* layout = new QVBoxLayout(this);
    auto* groupApply = new QGroupBox(tr("Apply to"), this);
    groupApply->setObjectName("groupBox_2");
    auto* apply = new QGridLayout(groupApply);
    // The four buttons share one parent, which makes them exclusive: checking one unchecks the
    // others.
    radioCamerasAll_ = new QRadioButton(tr("All cameras"), groupApply);
    radioCamerasAll_->setObjectName("radioCamerasAll");
    radioCamerasWorkspace_ = new QRadioButton(tr("Entire workspace"), groupApply);
    radioCamerasWorkspace_->setObjectName("radioCamerasWorkspace");
    radioCamerasSelection_ = new QRadioButton(tr("Selected cameras"), groupApply);
    radioCamerasSelection_->setObjectName("radioCamerasSelection");
    radioCamerasCurrent_ = new QRadioButton(tr("Current photo"), groupApply);
    radioCamerasCurrent_->setObjectName("radioCamerasCurrent");
    apply->addWidget(radioCamerasAll_, 0, 0);
    apply->addWidget(radioCamerasWorkspace_, 0, 1);
    apply->addWidget(radioCamerasSelection_, 1, 0);
    apply->addWidget(radioCamerasCurrent_, 1, 1);
    layout->addWidget(groupApply);

    frameGroup_.build(this, "AnalyzePhotosDialog");
    layout->addWidget(frameGroup_.group);

    addCentredOkCancel(this, layout);
}

void AnalyzePhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioCamerasCurrent_->setEnabled(currentPhotoAvailable);
    radioCamerasSelection_->setEnabled(selectionAvailable);
    // The narrowest scope available becomes the default: the current photo, then the selection,
    // then all cameras. An earlier choice is not kept when the dialog is shown again.
    if (currentPhotoAvailable) {
        radioCamerasCurrent_->setChecked(true);
    } else if (selectionAvailable) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasAll_->setChecked(true);
    }
    frameGroup_.adaptTo(chunk.get());
    // The height is worked out after adaptTo, which can hide the frame group, as it does for a
    // chunk with a single frame. Activating the layout first brings the size hint up to date.
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void AnalyzePhotosDialog::accept() {
    // An empty set would mean every frame to the command: a range naming none is refused.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_.choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    const std::pair<QRadioButton*, int> scopes[] = {{radioCamerasAll_, AllCameras},
                                                    {radioCamerasSelection_, SelectedCameras},
                                                    {radioCamerasWorkspace_, EntireWorkspace},
                                                    {radioCamerasCurrent_, CurrentPhoto}};
    // The scope comes from the button paired with it in the table, so the order of the rows is
    // free. If no button were checked, applyTo would keep its value.
    for (const auto& [radio, scope] : scopes) {
        if (radio->isChecked()) {
            applyTo = scope;
        }
    }
    // The frames are collected in a local set and moved out only here, past the refusal.
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
