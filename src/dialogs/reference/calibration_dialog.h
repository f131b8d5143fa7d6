#pragma once

// CalibrationDialog: the camera calibration dialog, where the user reviews and edits the sensors
// of a chunk group by group (ListSensors, list_sensors.h), plane by plane: the projection type,
// the pixel size and nominal focal length, the initial calibration ("Auto", computed from those,
// or "Precalibrated", typed), whether the calibration is fixed, and the adjusted calibration
// found by alignment. Edits go into the list's working copies; only OK writes them into the
// chunk, and then only what was edited. Cancel, Escape or closing discard everything.
//
//   CalibrationDialog dialog(scene.activeChunk(), mainWindow);
//   dialog.exec();  // an accepted dialog has changed the chunk
//
// Number fields show six significant digits; typing into one term changes that term alone, at
// the value typed, and every other term keeps its full precision (so does switching "Auto" to
// "Precalibrated", which takes the computed calibration as it is). Frame and fisheye planes are
// editable; spherical and cylindrical planes show blank, disabled fields and change nothing.
// The "GPS/INS Offset" tab edits the group's antenna: reference offset and angles, the adjusted
// ones (editable only where alignment left values, and typing one changes that value alone,
// never inventing the other half), their accuracies (positive numbers only: a zero or
// unreadable accuracy is refused on OK with a message) and "Fix GPS/INS offset".
// The camera list under the tabs shows the group's photos (label, enabled icon, and from the
// photo of the plane shown: its image size, the EXIF camera model, focal length with six
// significant digits and date; a camera without that photo shows its label only); "Create
// Group" in its context menu moves the selected photos into a new group, which becomes a new
// sensor on OK.
// Load and Save on the Initial and Adjusted tabs exchange the plane's calibration with files
// (calibration_files.h); a loaded calibration goes into the working copy.
// Texts in the context "CalibrationDialog".
//
// Owns: its widgets and the group list. Borrows: the chunk, kept from construction to accept.
// Threads: the interface thread; modal. Fails: shows nothing of its own; unreadable text in a
// number field reads as 0.

#include "camera/calibration.h"

#include <QDialog>

#include "dialogs/reference/list_sensors.h"

#include <array>
#include <memory>
#include <vector>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
class QAction;

namespace orb {

class Chunk;

class CalibrationDialog : public QDialog {
    Q_OBJECT

  public:
    // The thirteen terms shown, in the order of the edits: f, cx, cy, b1, b2, k1..k4, p1..p4.
    static constexpr int kTermCount = 13;

    explicit CalibrationDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    ListSensors* groups() const { return listSensors_; }
    void accept() override;

  protected Q_SLOTS:
    void onInitialImport();
    void onInitialExport();
    void onAdjustedImport();
    void onAdjustedExport();
    void onCameraModelChanged();
    void onInitialTypeChanged();
    void onFixCalibrationChanged();
    void onInitialEdited();
    void onAdjustedEdited();
    void onFocalLengthEdited();
    void onPixelSizeEdited();
    void onRecordChanged();
    void onPlaneChanged();
    void onContextMenu(const QPoint& point);
    void onAntennaReferenceEdited();
    void onAntennaAdjustedEdited();
    void onAntennaAccuracyEdited();
    void onFixAntennaChanged();

  private Q_SLOTS:
    void onContextPhotoCreateGroup();

  private:
    void showRecord();
    void showCameras(const ListSensors::Record* record);
    std::vector<int> selectedCameraKeys() const;
    void showAntenna();
    void showCalibration(const std::array<QLineEdit*, kTermCount>& edits,
                         const Calibration* calibration, bool readOnly);
    void refreshAutomaticCalibration();
    // Which term's edit sent the signal, -1 when none of `edits`.
    int senderTerm(const std::array<QLineEdit*, kTermCount>& edits) const;

    ListSensors* listSensors_ = nullptr;
    QLabel* labelPlane_ = nullptr;
    QComboBox* comboPlane_ = nullptr;
    QComboBox* comboCameraModel_ = nullptr;
    QLineEdit* editPixelWidth_ = nullptr;
    QLineEdit* editPixelHeight_ = nullptr;
    QLineEdit* editFocalLength_ = nullptr;
    QTabWidget* tabWidget_ = nullptr;
    QComboBox* comboInitialType_ = nullptr;
    QCheckBox* checkFixCalibration_ = nullptr;
    std::array<QLineEdit*, kTermCount> initialEdits_{};
    std::array<QLineEdit*, kTermCount> adjustedEdits_{};
    // GPS/INS offset: x, y, z, yaw, pitch, roll of each column.
    std::array<QLineEdit*, 6> antennaReference_{};
    std::array<QLineEdit*, 6> antennaAdjusted_{};
    std::array<QLineEdit*, 6> antennaAccuracy_{};
    QCheckBox* checkFixAntenna_ = nullptr;
    QTreeWidget* treeCameras_ = nullptr;
    QAction* actionCreateGroup_ = nullptr;
};

}  // namespace orb
