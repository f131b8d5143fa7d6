#pragma once

// The Build Orthomosaic dialog: the projection (geographic in an output system, or planar on the
// screen plane of the current 3D view, on a plane of the chunk's local axes turned by 0, 90, 180
// or 270 degrees, or on two pairs of markers), the surface (0 DEM, 1 mesh), the blending (3 mosaic,
// 0 average, 4 disabled) and colour correction, the output size (pixel sizes in output units, or
// the longer side in pixels), an optional region and the frames. The pixel size shown is the
// estimate of the chosen surface (computed once per surface through the command job runner),
// with 6 digits; left as shown, OK writes the estimate with every digit (ShownPixelSize);
// "Estimate" fills the region with the extent of the surface in the output system. "Metres..." (a
// geographic output system) takes the pixel size in metres and shows it in the system's angular
// units at the chunk's origin.
//
// OK writes the task (projection type and planar matrix, size type, pixel sizes, dimension,
// surface, blending, colour correction, north-up, region) and leaves the chosen 0-based frame
// indices in `frames`; the output system changes as the surface or the system box changes.
//
// Refusals (a message, nothing written, the dialog stays open): a pixel size that is no finite
// number or negative ("Invalid pixel size"; 0 lets the task estimate); a maximum dimension
// outside 1..TaskBuildOrthomosaic::kMaxDimension ("Invalid dimension"); a region bound that is
// no finite number ("Invalid region"); a region whose total size exceeds kMaxDimension pixels
// on a side ("Invalid pixel size"); markers missing, equal on one axis or without a position;
// a custom frame range that selects nothing; "Current View" without a 3D view (the workspace
// hooks' currentViewpoint) or with a view whose axes give no plane; a size in metres that is no
// positive finite number, or a system without a scale at the chunk's origin ("Metres...": the
// pixel sizes then stay as they were).
//
// Borrows: the task and the chunk (may be null). Threads: the interface thread.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include "dialogs/widgets/raster_size_fields.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace orb {

class Chunk;
class TaskBuildOrthomosaic;
struct FrameRangeGroup;
namespace internal {
class CoordinateSystemChoice;
}  // namespace internal

class BuildOrthomosaicDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BuildOrthomosaicDialog(QWidget* parent);
    ~BuildOrthomosaicDialog() override;

    // Without a georeferenced chunk only the planar projection is offered.
    void setGeographicEnabled(bool enabled);
    void setResolutionEnabled(bool enabled);

    TaskBuildOrthomosaic* task = nullptr;  // set before exec()
    std::shared_ptr<Chunk> chunk;          // set before exec(); may be null
    std::set<std::uint64_t> frames;        // after OK: the chosen 0-based frame indices
    double resolutionEstimateDem = 0;      // metres per pixel; 0: not estimated yet
    double resolutionEstimateMesh = 0;

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();
    void updateControls();
    void updatePixelSize();
    void updateTotalSize();
    void onRegionEstimate();
    void onProjectionChanged();
    void onOrthoSurfaceChanged();
    void onCoordinateSystemChanged();
    void onResolutionMetres();

  private:
    void updateSurface();
    double resolutionEstimate();
    // The planar projection's matrix; false (after a warning) when its markers do not define it.
    [[nodiscard]] bool planarMatrix(std::array<double, 16>& matrix);
    // Checks the entries and writes them into the task; false (after a warning) for a refusal.
    [[nodiscard]] bool storeParameters();

    bool shown_ = false;
    QRadioButton* radioPlanar_;
    QRadioButton* radioGeographic_;
    QStackedWidget* stackProjection_;
    internal::CoordinateSystemChoice* comboCoordinates_;
    QCheckBox* checkNorthUp_;
    QComboBox* comboPlane_;
    QComboBox* comboRotation_;
    QRadioButton* radioPrimaryX_;
    QRadioButton* radioPrimaryY_;
    std::array<QComboBox*, 4> comboPoints_{};  // X0, X1, Y0, Y1
    QComboBox* comboOrthoSurface_;
    QComboBox* comboBlendingMode_;
    QCheckBox* checkColorCorrection_;
    QRadioButton* radioResolution_;
    QRadioButton* radioDimension_;
    QLineEdit* editPixelSizeX_;
    QLineEdit* editPixelSizeY_;
    ShownPixelSize pixelSize_;  // the two pixel-size edits and the estimate they show
    QPushButton* buttonMetres_;
    QLineEdit* editDimension_;
    QCheckBox* checkUserRegion_;
    std::array<QLineEdit*, 4> editRegion_{};  // X0, Y0, X1, Y1
    QPushButton* buttonEstimateRegion_;
    QLineEdit* editTotalWidth_;
    QLineEdit* editTotalHeight_;
    std::unique_ptr<FrameRangeGroup> frameGroup_;
};

}  // namespace orb
