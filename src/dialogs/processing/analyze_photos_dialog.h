#pragma once

// The Analyze Photos dialog: which cameras the image quality estimate covers (the current photo,
// the selected cameras, all cameras of the chunk, or every chunk of the workspace) and which
// frames (all, the current one, or a custom range of 1-based numbers and ranges such as "1-3,5").
// The opener sets the chunk and whether a current photo and a selection exist, and after OK
// reads `applyTo` and `frames` (0-based frame indices).
//
// Borrows: the chunk. Threads: the interface thread. Fails: OK refuses a custom range that names
// no frame of the chunk (a warning box, "No frames in the custom range"; the dialog stays open
// and `frames` and `applyTo` keep their values), since an empty set would mean every frame.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>
#include "dialogs/progress/frame_range_group.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace orb {

class Chunk;

class AnalyzePhotosDialog : public QDialog {
    Q_OBJECT
  public:
    // The camera scope of `applyTo`.
    enum Scope : int { CurrentPhoto = 0, SelectedCameras = 1, AllCameras = 2, EntireWorkspace = 3 };

    explicit AnalyzePhotosDialog(QWidget* parent);

    std::shared_ptr<Chunk> chunk;        // the chunk analysed; set before exec()
    bool currentPhotoAvailable = false;  // a current photo exists
    bool selectionAvailable = false;     // a camera selection exists
    std::set<std::uint64_t> frames;      // the result: 0-based frame indices
    int applyTo = AllCameras;            // the result: a Scope

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QRadioButton* radioCamerasAll_;
    QRadioButton* radioCamerasWorkspace_;
    QRadioButton* radioCamerasSelection_;
    QRadioButton* radioCamerasCurrent_;
    FrameRangeGroup frameGroup_;
};

}  // namespace orb
