#pragma once

// The Build DEM dialog: the output coordinate system and north-up orientation, the source data
// (tie points, dense cloud, mesh), the interpolation, the point classes of a dense cloud source,
// an optional user region, the resolution and the frames. Its defaults come from two estimates:
// the region, the chunk's region box in the chosen system, and the ground resolution of the
// chosen source (metres per pixel), computed once per source through the command job runner
// (the program shows it behind its progress dialog); from both it shows the raster's total size.
// The task's projection and classes change as soon as the user picks them, the rest on OK; the
// chosen frames (0-based indices) are left in `frames` for the command.
//
// Refusals (a message, nothing written, the dialog stays open): a resolution that is not a
// finite number, negative, or that makes a raster wider or higher than kMaxRasterSide pixels
// ("Invalid resolution"; 0 or empty still lets the task choose); a user region bound that is not
// a finite number ("Invalid region"). A failing estimate is shown through the dialog seam's
// showFailure; the resolution field then stays empty.
//
// Borrows: the task and the chunk (may be null: no source is offered, no region estimated).
// Threads: the interface thread; the estimate runs where the command runner puts it.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include "dialogs/progress/frame_range_group.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orb {

class Chunk;
class CoordinateSystem;
class TaskBuildDem;
namespace internal {
class CoordinateSystemChoice;
}

class BuildDemDialog : public QDialog {
    Q_OBJECT
  public:
    // A side of more pixels than this is refused: far beyond any DEM, and below the sizes at
    // which the raster's tile counts overflow.
    static constexpr double kMaxRasterSide = 1.0e7;

    explicit BuildDemDialog(QWidget* parent);

    TaskBuildDem* task = nullptr;    // set before exec()
    std::shared_ptr<Chunk> chunk;    // set before exec(); may be null
    std::set<std::uint64_t> frames;  // after OK: the chosen 0-based frame indices

    // The chunk's region box in `crs` (min x, y, z, max x, y, z); the empty box (min above max)
    // without a chunk or for a region of size 0. Fails: the coordinate transformation's errors.
    std::array<double, 6> estimateRegion(const CoordinateSystem& crs) const;

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();
    void updateControls();
    void updateResolution();
    void updateTotalSize();
    void resetRegion();
    void onRegionModified();
    void onResolutionModified();
    void onSourceDataChanged();
    void onCoordinateSystemChanged();
    void onSelectClasses();

  private:
    double estimateResolution();
    int currentSource() const;

    std::array<double, 3> resolutionCache_{};
    internal::CoordinateSystemChoice* comboCoordinates_;
    QCheckBox* checkNorthUp_;
    QComboBox* comboSourceData_;
    QComboBox* comboInterpolation_;
    QLabel* labelClasses_;
    QPushButton* buttonSelectClasses_;
    QCheckBox* checkUserRegion_;
    QLineEdit* editRegionX0_;
    QLineEdit* editRegionX1_;
    QLineEdit* editRegionY0_;
    QLineEdit* editRegionY1_;
    QPushButton* buttonResetRegion_;
    QLineEdit* editResolution_;
    QLineEdit* editTotalWidth_;
    QLineEdit* editTotalHeight_;
    FrameRangeGroup frameGroup_;
};

}  // namespace orb
