#pragma once

// The two dialogs that ask which cameras and frames a photo path operation covers:
// CheckImagePathsDialog ("Check Image Paths", before the missing-image check) and
// RelocatePhotosDialog ("Relocate Photos", before a changed photo location is applied to other
// photos). Both show an "Apply to" group ("All cameras", "Selected cameras", "Entire workspace")
// and the frame range group (dialogs/progress/frame_range_group.h), and are 352 x 233 at first.
//
//   CheckImagePathsDialog dialog(mainWindow);
//   dialog.chunk = chunk.get(); dialog.hasSelectedCameras = !keys.empty();
//   if (dialog.exec() == QDialog::Accepted) use(dialog.applyTo, dialog.frames);
//
// Choices: 0 the selected cameras, 1 all cameras of the chunk, 2 every camera of every chunk
// (the frames then play no part). Without a selection "Selected cameras" is disabled and "All
// cameras" checked. Frames: 0-based indices of the chunk's frames; the group is hidden for a
// chunk of one frame, which gives {0}.
//
// A custom frame range that names no frame is refused with "No frames in the custom range" and
// the dialog stays open (unless "Entire workspace" is chosen, which ignores the frames): accepted,
// it would hand back an empty set, which the commands read as "the current frame", checking or
// relinking frames the user did not type.
//
// Owns: its widgets. Borrows: the chunk (alive while the modal dialog runs). Threads: the
// interface thread. Fails: the refusal above; nothing is stored in the settings.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <set>

#include "dialogs/progress/frame_range_group.h"

class QRadioButton;
class QShowEvent;

namespace orb {

class Chunk;

// What the two dialogs share; not used on its own.
class PhotoScopeDialog : public QDialog {
    Q_OBJECT

  public:
    Chunk* chunk = nullptr;           // set by the caller before exec()
    bool hasSelectedCameras = false;  // set by the caller before exec()
    std::set<std::uint64_t> frames;   // the chosen frames, on acceptance

    QRadioButton* radioAll() const { return radioCamerasAll_; }
    QRadioButton* radioSelection() const { return radioCamerasSelection_; }
    QRadioButton* radioWorkspace() const { return radioCamerasWorkspace_; }
    const FrameRangeGroup& frameGroup() const { return *frameGroup_; }

  protected:
    // `context` names the dialog's translation context and object name.
    PhotoScopeDialog(QWidget* parent, const char* context, const char* title);
    ~PhotoScopeDialog() override;

    void showEvent(QShowEvent* event) override;
    // 0, 1 or 2 as checked.
    int checkedScope() const;
    // Reads the frames into `frames` (empty for a refused range with the entire workspace);
    // false after showing the refusal.
    bool readFrames();

  private:
    const char* context_;
    QRadioButton* radioCamerasAll_ = nullptr;
    QRadioButton* radioCamerasSelection_ = nullptr;
    QRadioButton* radioCamerasWorkspace_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

class CheckImagePathsDialog : public PhotoScopeDialog {
    Q_OBJECT

  public:
    explicit CheckImagePathsDialog(QWidget* parent = nullptr);

    int applyTo = 0;  // the choice, on acceptance

    void accept() override;
};

class RelocatePhotosDialog : public PhotoScopeDialog {
    Q_OBJECT

  public:
    explicit RelocatePhotosDialog(QWidget* parent = nullptr);

    int cameraScope = 0;  // the choice, on acceptance

    void accept() override;
};

}  // namespace orb
