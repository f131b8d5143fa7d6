#pragma once

// The small dialogs that ask which cameras and frames an edit applies to. Each is built on the
// caller's stack, given its inputs, run with exec() and, after Accepted, read through its result
// members. None reads or writes settings. RemoveFramesDialog and ResetMasksDialog do not check
// the choice (an empty frame set is accepted and changes nothing); RelocatePhotosDialog refuses
// a custom range that names no frame ("No frames in the custom range", through the dialog
// shell's warning) unless the entire workspace is chosen, since the relocation reads an empty
// set as every frame.
//
//   RemoveFramesDialog     frames of the Scene's active chunk to remove: the current frame or a
//                          typed range ("2,4-5", one-based; numbers outside the chunk dropped)
//   RelocatePhotosDialog   cameras (cameraScope: 0 selected, 1 all, 2 entire workspace) and
//                          frames to which a change of photo location applies
//   ResetMasksDialog       cameras (applyTo: 0 current photo, 1 selected, 2 all cameras, 3
//                          entire workspace) and frames whose masks are removed
//
// Frame sets hold zero-based indices below the chunk's frame count; "Current frame" gives the
// chunk's current index only when it names a frame. A chunk of one frame hides the "Frames" box.
//
// Owns: its controls. Borrows: `chunk`, which must outlive the dialog (RemoveFramesDialog takes
// the Scene's active chunk once, when built). Threads: interface thread only. Fails: never.

#include <QDialog>

#include <cstddef>
#include <memory>
#include <set>

class QLineEdit;
class QRadioButton;

namespace orb {

class Chunk;
struct FrameRangeGroup;

class RemoveFramesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit RemoveFramesDialog(QWidget* parent = nullptr);

    std::set<std::size_t> frames;  // result
    Chunk* chunk = nullptr;        // the active chunk when built; not owned

    void accept() override;

  public Q_SLOTS:
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::shared_ptr<Chunk> active_;  // keeps `chunk` alive while the dialog runs
    QRadioButton* radioFrameCurrent_ = nullptr;
    QRadioButton* radioFrameRange_ = nullptr;
    QLineEdit* editFrameRange_ = nullptr;
};

class RelocatePhotosDialog : public QDialog {
    Q_OBJECT

  public:
    explicit RelocatePhotosDialog(QWidget* parent = nullptr);
    ~RelocatePhotosDialog() override;

    Chunk* chunk = nullptr;           // input, required; not owned
    bool hasSelectedCameras = false;  // input
    std::set<std::size_t> frames;     // result
    int cameraScope = 0;              // result: 0 selected, 1 all, 2 entire workspace

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QRadioButton* radioCamerasAll_ = nullptr;
    QRadioButton* radioCamerasSelection_ = nullptr;
    QRadioButton* radioCamerasWorkspace_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameChoice_;
};

class ResetMasksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ResetMasksDialog(QWidget* parent = nullptr);
    ~ResetMasksDialog() override;

    Chunk* chunk = nullptr;        // input, required; not owned
    bool hasCurrentPhoto = false;  // input: a current camera is known
    bool hasSelection = false;     // input: a camera selection is known
    int applyTo = 2;               // result: 0 current photo, 1 selected, 2 all, 3 workspace
    std::set<std::size_t> frames;  // result

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QRadioButton* radioCamerasAll_ = nullptr;
    QRadioButton* radioCamerasSelection_ = nullptr;
    QRadioButton* radioCamerasWorkspace_ = nullptr;
    QRadioButton* radioCamerasCurrent_ = nullptr;
    std::unique_ptr<FrameRangeGroup> frameChoice_;
};

}  // namespace orb
