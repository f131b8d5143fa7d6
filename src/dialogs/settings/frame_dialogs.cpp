/*
 * Runs three small dialogs that ask which frames, and in two of them which cameras, an operation
 * applies to. The constructors build the widgets, showEvent sets the starting choice from the
 * state known by then, and accept turns the checked buttons into public result members before
 * closing. In the relocate and reset dialogs the caller must therefore fill in the chunk and the
 * selection flags before showing, and read the results after an accepted close. The remove dialog
 * fetches the active chunk from the scene itself.
 */
#include "dialogs/settings/frame_dialogs.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/settings/dialog_shell.h"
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

// The chunk's frame count, 0 without a chunk.
std::size_t chunkFrameCount(const Chunk* chunk) {
    return chunk ? chunk->frameCount() : 0;
}

// The current frame index as a set: empty when it does not name a frame of the chunk.
std::set<std::size_t> currentFrameSet(const Chunk* chunk) {
    // A current index past the frames would name a frame that is not there.
    if (chunk == nullptr || chunk->currentFrameIndex() >= chunk->frameCount()) {
        return {};
    }
    return {chunk->currentFrameIndex()};
}

// Hides the frame box for a chunk of one frame and shrinks the dialog to what is left.
void fitFrameBox(QDialog* dialog, const FrameRangeGroup& frames, const Chunk* chunk) {
    frames.adaptTo(chunk);
    // The layout is brought up to date first, because the minimum height asked for on the next
    // step would otherwise still be that of the old arrangement. The width is kept.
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
    addCentredOkCancel(this, layout);
    if (Scene* scene = Scene::instance()) {
        try {
            active_ = scene->activeChunk();
        } catch (...) {
            active_.reset();  // the pane opens this dialog only over a chunk it could read
        }
    }
    // `chunk` borrows from active_, so it is good for as long as active_ keeps its chunk. It is
    // null when the chunk could not be read, and the helpers above then count 0 frames.
    chunk = active_.get();
    connect(radioFrameRange_, &QRadioButton::toggled, this, &RemoveFramesDialog::updateControls);
}

void RemoveFramesDialog::updateControls() {
    editFrameRange_->setEnabled(radioFrameRange_->isChecked());
}

void RemoveFramesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioFrameCurrent_->setChecked(true);
    // Called directly because the signal is not enough: on the first show the range button was
    // never checked, so checking the other one does not toggle it and the edit field would stay
    // enabled.
    updateControls();
}

void RemoveFramesDialog::accept() {
    // Clears what an earlier accept left, so a reused dialog does not hand out old frames. With
    // five frames and current index 2 the result is {2}; a current index of 5 gives an empty set,
    // and the dialog still closes as accepted.
    frames.clear();
    if (radioFrameCurrent_->isChecked()) {
        frames = currentFrameSet(chunk);
    }
    if (radioFrameRange_->isChecked()) {
        frames = parseIndexList(editFrameRange_->text(), chunkFrameCount(chunk));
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
    frameChoice_ = std::make_unique<FrameRangeGroup>(this, context);
    layout->addWidget(frameChoice_->group);
    addCentredOkCancel(this, layout);
    // Selected cameras is the starting choice and matches cameraScope 0; showEvent moves it to all
    // cameras when nothing is selected.
    radioCamerasSelection_->setChecked(true);
    cameraScope = 0;
}

// Defaulted here, where FrameRangeGroup is a complete type, which destroying it through the smart
// pointer requires.
RelocatePhotosDialog::~RelocatePhotosDialog() = default;

void RelocatePhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // hasSelectedCameras is read at show time, not in the constructor, so it has to be set between
    // the two. Without a selection that button is disabled and the check moves to all cameras, so
    // the dialog does not open on a choice that cannot apply.
    if (hasSelectedCameras) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasSelection_->setEnabled(false);
        radioCamerasAll_->setChecked(true);
    }
    fitFrameBox(this, *frameChoice_, chunk);
}

void RelocatePhotosDialog::accept() {
    // Results go to a local set first. When choose refuses the frames, the function returns before
    // cameraScope and frames are touched, and the dialog stays open for another try.
    const bool workspace = radioCamerasWorkspace_->isChecked();
    std::set<std::size_t> chosen = frameChoice_->chosen(chunk);
    // The relocation reads no frames as every frame: a typed range that names none would move
    // the photos of frames the user did not type. The entire workspace ignores the frames.
    if (QString why; !workspace && !frameChoice_->choose(chunk, chosen, why)) {
        dialogShell().showWarning(this, why);
        return;
    }
    if (radioCamerasAll_->isChecked()) {
        // The codes are 0 for selected cameras, 1 for all cameras and 2 for the entire workspace.
        // ResetMasksDialog numbers its choices differently, so the values of the two dialogs
        // cannot be exchanged.
        cameraScope = 1;
    } else if (radioCamerasSelection_->isChecked()) {
        cameraScope = 0;
    } else if (workspace) {
        cameraScope = 2;
    }
    // Moved after the last use of `chosen`. For the entire workspace the set is still filled from
    // the frame box, though the check above was skipped.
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
    frameChoice_ = std::make_unique<FrameRangeGroup>(this, context);
    layout->addWidget(frameChoice_->group);
    addCentredOkCancel(this, layout);
}

ResetMasksDialog::~ResetMasksDialog() = default;

void ResetMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Both flags are applied again at each show, so a button disabled once can come back. The
    // narrowest choice available is then checked: the current photo, else the selected cameras,
    // else all cameras.
    radioCamerasCurrent_->setEnabled(hasCurrentPhoto);
    radioCamerasSelection_->setEnabled(hasSelection);
    if (hasCurrentPhoto) {
        radioCamerasCurrent_->setChecked(true);
    } else if (hasSelection) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasAll_->setChecked(true);
    }
    fitFrameBox(this, *frameChoice_, chunk);
}

void ResetMasksDialog::accept() {
    if (radioCamerasAll_->isChecked()) {
        // The codes run from narrow to wide, not in the order of the buttons: 0 current photo, 1
        // selected cameras, 2 all cameras, 3 entire workspace. A new choice needs its own code
        // here and in whatever reads applyTo.
        applyTo = 2;
    } else if (radioCamerasSelection_->isChecked()) {
        applyTo = 1;
    } else if (radioCamerasWorkspace_->isChecked()) {
        applyTo = 3;
    } else if (radioCamerasCurrent_->isChecked()) {
        applyTo = 0;
    }
    frames = frameChoice_->chosen(chunk);
    QDialog::accept();
}

}  // namespace orb
