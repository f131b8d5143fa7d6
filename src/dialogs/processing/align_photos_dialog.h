#pragma once

// The Align Photos dialog: the accuracy and pair preselection of the matching, its key point and
// tie point limits, the mask constraint and the adaptive camera model fitting of the alignment.
// The opener (CommandAlignPhotos through the dialog seam) has filled both tasks from the settings;
// the dialog shows them when shown and writes them back on OK, and stores nothing itself.
//
// Refusals: reference preselection (2 or 3) for a chunk none of whose cameras has a reference
// location ("Camera coordinates are not available"; the dialog stays open); a limit that does not
// fit a whole number of at most 2^31 - 1 ("Invalid key point limit" / "Invalid tie point limit":
// nothing is written). A list without a current item leaves its parameter as it was.
//
// Borrows: the chunk and the tasks, which outlive the dialog. Threads: the interface thread.

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace orb {

class Chunk;
class TaskAlignCameras;
class TaskMatchPhotos;

class AlignPhotosDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AlignPhotosDialog(QWidget* parent);

    std::shared_ptr<Chunk> chunk;           // the chunk to align; set before exec()
    TaskMatchPhotos* matchTask = nullptr;   // the command's matching; set before exec()
    TaskAlignCameras* alignTask = nullptr;  // the command's alignment; set before exec()
    bool hasMasks = false;                  // some camera of some frame has a plane-0 mask
    bool hasCameraCoordinates = false;      // some camera has a reference location

  public Q_SLOTS:
    void accept() override;
    void resizeToContents();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QGroupBox* groupGeneral_;
    QGroupBox* groupAdvanced_;
    QComboBox* comboAccuracy_;
    QComboBox* comboPreselection_;
    QLineEdit* editKeypointLimit_;
    QLineEdit* editTiepointLimit_;
    QCheckBox* checkFilterMask_;
    QCheckBox* checkAdaptiveFitting_;
};

}  // namespace orb
