#pragma once

// CheckImagePathsDialog: "Check Image Paths": which cameras and frames the missing-image check
// covers. An "Apply to" group ("All cameras", "Selected cameras", "Entire workspace") above the
// frame range group (dialogs/progress/frame_range_group.h); 352 x 233 at first, then as high as
// its contents need.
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
// the dialog stays open (unless "Entire workspace" is chosen, which ignores the frames):
// accepted, it would hand back an empty set, which the command reads as "the current frame",
// checking another frame than the ones the user typed.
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

class CheckImagePathsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CheckImagePathsDialog(QWidget* parent = nullptr);
    ~CheckImagePathsDialog() override;

    Chunk* chunk = nullptr;           // set by the caller before exec()
    bool hasSelectedCameras = false;  // set by the caller before exec()
    int applyTo = 0;                  // the choice, on acceptance
    std::set<std::uint64_t> frames;   // the chosen frames, on acceptance

    QRadioButton* radioAll() const { return radioCamerasAll_; }
    QRadioButton* radioSelection() const { return radioCamerasSelection_; }
    QRadioButton* radioWorkspace() const { return radioCamerasWorkspace_; }
    const FrameRangeGroup& frameGroup() const { return *frameGroup_; }

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QRadioButton* radioCamerasAll_ = nullptr;
    QRadioButton* radioCamerasSelection_ = nullptr;
    QRadioButton* radioCamerasWorkspace_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
