#include "dialogs/processing/analyze_photos_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "document/model/chunk.h"
#include "gui/models/index_list.h"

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

    groupFrames_ = new QGroupBox(tr("Frames"), this);
    groupFrames_->setObjectName("groupFrames");
    auto* framesGrid = new QGridLayout(groupFrames_);
    radioFrameAll_ = new QRadioButton(tr("All frames"), groupFrames_);
    radioFrameAll_->setObjectName("radioFrameAll");
    radioFrameAll_->setChecked(true);
    radioFrameCurrent_ = new QRadioButton(tr("Current frame"), groupFrames_);
    radioFrameCurrent_->setObjectName("radioFrameCurrent");
    radioFrameRange_ = new QRadioButton(tr("Custom range:"), groupFrames_);
    radioFrameRange_->setObjectName("radioFrameRange");
    editFrameRange_ = new QLineEdit("1", groupFrames_);
    editFrameRange_->setObjectName("editFrameRange");
    editFrameRange_->setEnabled(false);
    framesGrid->addWidget(radioFrameAll_, 0, 0);
    framesGrid->addWidget(radioFrameCurrent_, 1, 0);
    framesGrid->addWidget(radioFrameRange_, 2, 0);
    framesGrid->addWidget(editFrameRange_, 2, 1);
    framesGrid->setColumnStretch(0, 1);
    framesGrid->setColumnStretch(1, 1);
    layout->addWidget(groupFrames_);
    layout->addStretch(1);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(radioFrameRange_, &QRadioButton::toggled, editFrameRange_, &QLineEdit::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, &AnalyzePhotosDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AnalyzePhotosDialog::reject);
}

void AnalyzePhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioCamerasCurrent_->setEnabled(currentPhotoAvailable);
    radioCamerasSelection_->setEnabled(selectionAvailable);
    if (currentPhotoAvailable) {
        radioCamerasCurrent_->setChecked(true);
    } else if (selectionAvailable) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasAll_->setChecked(true);
    }
    groupFrames_->setVisible(!chunk || chunk->frameCount() != 1);
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void AnalyzePhotosDialog::accept() {
    const std::pair<QRadioButton*, int> scopes[] = {{radioCamerasAll_, AllCameras},
                                                    {radioCamerasSelection_, SelectedCameras},
                                                    {radioCamerasWorkspace_, EntireWorkspace},
                                                    {radioCamerasCurrent_, CurrentPhoto}};
    for (const auto& [radio, scope] : scopes) {
        if (radio->isChecked()) {
            applyTo = scope;
        }
    }
    std::set<std::uint64_t> chosen;
    const std::size_t count = chunk ? chunk->frameCount() : 0;
    if (radioFrameCurrent_->isChecked() && chunk) {
        chosen.insert(chunk->currentFrameIndex());
    } else if (radioFrameAll_->isChecked()) {
        for (std::size_t i = 0; i < count; ++i) {
            chosen.insert(i);
        }
    } else if (radioFrameRange_->isChecked()) {
        for (const std::size_t i : parseIndexList(editFrameRange_->text(), count)) {
            chosen.insert(i);
        }
    }
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
