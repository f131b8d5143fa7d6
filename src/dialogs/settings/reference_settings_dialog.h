#pragma once

// ReferenceSettingsDialog: edits the georeferencing settings of one chunk: its coordinate system,
// the accuracies of the reference measurements (camera positions and angles, markers, scale
// bars) and of the image measurements (marker projections, tie points), and the ground altitude
// of its metadata ("ground_altitude"). OK stores them and recomputes the chunk transform from the
// references (updateTransform); Cancel changes nothing.
//
//   ReferenceSettingsDialog dialog(pane);
//   dialog.chunk = chunk;
//   dialog.exec();   // the chunk is changed; nothing to read back
//
// Text forms: numbers in the shortest of fixed and exponent notation, 6 significant digits. A
// position triple (x, y, z) shows "x" when all are equal, "x/z" when x equals y, else "x/y/z";
// an angle triple (yaw, pitch, roll) shows "yaw", "yaw/roll" when pitch equals roll, or all
// three. Parts beyond the third are ignored ("1/2/3/4" stores 1, 2, 3).
//
// Every accuracy must be a finite number above 0 (0 would weight a measurement infinitely, and
// the transform would be fitted to it at once); the ground altitude must be a number or empty
// (empty removes the key). An entry that is none of these is refused with a warning naming the
// field, nothing is stored and the dialog stays open.
//
// Owns: its controls. Borrows: the program's coordinate system services through the combo box.
// Threads: interface thread only. Fails: a failed transform update is shown through
// dialogShell().showError; the values stored before it stay, and the dialog closes.

#include <QDialog>

#include <memory>

class QLineEdit;

namespace orb {

class Chunk;
class CoordinateSystemComboBox;

class ReferenceSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ReferenceSettingsDialog(QWidget* parent = nullptr);

    // The chunk edited; set before exec().
    std::shared_ptr<Chunk> chunk;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    CoordinateSystemComboBox* comboCoordinates_ = nullptr;
    QLineEdit* editAccuracyCameras_ = nullptr;
    QLineEdit* editAccuracyCamerasYpr_ = nullptr;
    QLineEdit* editAccuracyMarkers_ = nullptr;
    QLineEdit* editAccuracyScalebars_ = nullptr;
    QLineEdit* editAccuracyProjections_ = nullptr;
    QLineEdit* editAccuracyTiepoints_ = nullptr;
    QLineEdit* editGroundAltitude_ = nullptr;
};

}  // namespace orb
