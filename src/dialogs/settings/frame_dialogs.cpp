#include "dialogs/settings/frame_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/internal/frame_choice.h"
#include "document/model/chunk.h"
#include "gui/models/index_list.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QRadioButton* radio(const char* context, const char* text, const char* name, QWidget* parent) {
    auto* r = new QRadioButton(QCoreApplication::translate(context, text), parent);
    r->setObjectName(QString::fromLatin1(name));
    return r;
}

void addButtons(QDialog* dialog, QVBoxLayout* layout) {
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// Hides the frame box for a chunk of one frame and shrinks the dialog to what is left.
void fitFrameBox(QDialog* dialog, QGroupBox* group, const Chunk* chunk) {
    if (internal::frameCountOf(chunk) == 1) {
        group->hide();
    }
    dialog->layout()->activate();
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
}

}  // namespace

// --- RemoveFramesDialog ---

RemoveFramesDialog::RemoveFramesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "RemoveFramesDialog";
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(QCoreApplication::translate(context, "Remove Frames"));
    resize(352, 100);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    radioFrameCurrent_ = radio(context, "Current frame", "radioFrameCurrent", this);
    radioFrameRange_ = radio(context, "Custom range:", "radioFrameRange", this);
    editFrameRange_ = new QLineEdit(QStringLiteral("1"), this);
    editFrameRange_->setObjectName(QStringLiteral("editFrameRange"));
    grid->addWidget(radioFrameCurrent_, 0, 0);
    grid->addWidget(radioFrameRange_, 1, 0);
    grid->addWidget(editFrameRange_, 1, 1);
    layout->addLayout(grid);
    addButtons(this, layout);
    if (Scene* scene = Scene::instance()) {
        try {
            active_ = scene->activeChunk();
        } catch (...) {
            active_.reset();  // the pane opens this dialog only over a chunk it could read
        }
    }
    chunk = active_.get();
    connect(radioFrameRange_, &QRadioButton::toggled, this, &RemoveFramesDialog::updateControls);
}

void RemoveFramesDialog::updateControls() {
    editFrameRange_->setEnabled(radioFrameRange_->isChecked());
}

void RemoveFramesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioFrameCurrent_->setChecked(true);
    updateControls();
}

void RemoveFramesDialog::accept() {
    frames.clear();
    if (radioFrameCurrent_->isChecked()) {
        frames = internal::currentFrameOf(chunk);
    }
    if (radioFrameRange_->isChecked()) {
        frames = parseIndexList(editFrameRange_->text(), internal::frameCountOf(chunk));
    }
    QDialog::accept();
}

// --- RelocatePhotosDialog ---

RelocatePhotosDialog::RelocatePhotosDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "RelocatePhotosDialog";
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(QCoreApplication::translate(context, "Relocate Photos"));
    resize(352, 233);
    auto* layout = new QVBoxLayout(this);
    auto* apply = new QGroupBox(QCoreApplication::translate(context, "Apply to"), this);
    auto* applyLayout = new QVBoxLayout(apply);
    radioCamerasAll_ = radio(context, "All cameras", "radioCamerasAll", apply);
    radioCamerasSelection_ = radio(context, "Selected cameras", "radioCamerasSelection", apply);
    radioCamerasWorkspace_ = radio(context, "Entire workspace", "radioCamerasWorkspace", apply);
    applyLayout->addWidget(radioCamerasAll_);
    applyLayout->addWidget(radioCamerasSelection_);
    applyLayout->addWidget(radioCamerasWorkspace_);
    layout->addWidget(apply);
    frameChoice_ =
        std::make_unique<internal::FrameChoice>(internal::makeFrameChoice(this, context));
    layout->addWidget(frameChoice_->group);
    addButtons(this, layout);
    radioCamerasSelection_->setChecked(true);
    cameraScope = 0;
}

RelocatePhotosDialog::~RelocatePhotosDialog() = default;

void RelocatePhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (hasSelectedCameras) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasSelection_->setEnabled(false);
        radioCamerasAll_->setChecked(true);
    }
    fitFrameBox(this, frameChoice_->group, chunk);
}

void RelocatePhotosDialog::accept() {
    const bool workspace = radioCamerasWorkspace_->isChecked();
    std::set<std::size_t> chosen = internal::chosenFrames(*frameChoice_, chunk);
    // The relocation reads no frames as every frame: a typed range that names none would move
    // the photos of frames the user did not type. The entire workspace ignores the frames.
    if (chosen.empty() && !workspace && frameChoice_->range->isChecked() &&
        frameChoice_->group->isVisible()) {
        dialogShell().showWarning(
            this,
            QCoreApplication::translate("RelocatePhotosDialog", "No frames in the custom range"));
        return;
    }
    if (radioCamerasAll_->isChecked()) {
        cameraScope = 1;
    } else if (radioCamerasSelection_->isChecked()) {
        cameraScope = 0;
    } else if (workspace) {
        cameraScope = 2;
    }
    frames = std::move(chosen);
    QDialog::accept();
}

// --- ResetMasksDialog ---

ResetMasksDialog::ResetMasksDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "ResetMasksDialog";
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(QCoreApplication::translate(context, "Reset Masks"));
    auto* layout = new QVBoxLayout(this);
    auto* apply = new QGroupBox(QCoreApplication::translate(context, "Apply to"), this);
    auto* grid = new QGridLayout(apply);
    radioCamerasAll_ = radio(context, "All cameras", "radioCamerasAll", apply);
    radioCamerasSelection_ = radio(context, "Selected cameras", "radioCamerasSelection", apply);
    radioCamerasWorkspace_ = radio(context, "Entire workspace", "radioCamerasWorkspace", apply);
    radioCamerasCurrent_ = radio(context, "Current photo", "radioCamerasCurrent", apply);
    grid->addWidget(radioCamerasAll_, 0, 0);
    grid->addWidget(radioCamerasSelection_, 1, 0);
    grid->addWidget(radioCamerasWorkspace_, 0, 1);
    grid->addWidget(radioCamerasCurrent_, 1, 1);
    layout->addWidget(apply);
    frameChoice_ =
        std::make_unique<internal::FrameChoice>(internal::makeFrameChoice(this, context));
    layout->addWidget(frameChoice_->group);
    addButtons(this, layout);
}

ResetMasksDialog::~ResetMasksDialog() = default;

void ResetMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioCamerasCurrent_->setEnabled(hasCurrentPhoto);
    radioCamerasSelection_->setEnabled(hasSelection);
    if (hasCurrentPhoto) {
        radioCamerasCurrent_->setChecked(true);
    } else if (hasSelection) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasAll_->setChecked(true);
    }
    fitFrameBox(this, frameChoice_->group, chunk);
}

void ResetMasksDialog::accept() {
    if (radioCamerasAll_->isChecked()) {
        applyTo = 2;
    } else if (radioCamerasSelection_->isChecked()) {
        applyTo = 1;
    } else if (radioCamerasWorkspace_->isChecked()) {
        applyTo = 3;
    } else if (radioCamerasCurrent_->isChecked()) {
        applyTo = 0;
    }
    frames = internal::chosenFrames(*frameChoice_, chunk);
    QDialog::accept();
}

}  // namespace orb
