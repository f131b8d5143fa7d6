#pragma once

// DistortionPlot and DistortionWidget: a grid of displacement vectors drawn over the outline of a
// camera image. The vectors are the lens distortion of a calibration, the difference between two
// calibrations, or the mean reprojection residuals of the tie points in the cameras of one
// sensor. The widget puts the plot beside a logarithmic magnification slider (x1 to x10000), a
// label with the magnification and a Save button that writes the plot as an image file. The
// distortion plot dialog of the calibration dialogs embeds two.
//
//   DistortionGrid grid = sensorResiduals(chunk, key, calibration, plane, progress);  // worker
//   widget->setGrid(std::move(grid));                                                 // interface
//
// Conventions: pixels with the origin at the image's top-left corner. The cell size is
// s = max(1, (width + height) / 100) pixels, the grid ceil(width / s) x ceil(height / s) cells,
// cell (row r, column c) at index r x columns + c with its centre at ((c + 0.5) width / columns,
// (r + 0.5) height / rows). A vector is "where the camera model images the ray" minus the cell
// centre (distortion), or "projected minus measured" (residuals).
//
// Scale: the number of screen pixels a vector is drawn per pixel of displacement, times the fit
// of the image into the plot. 0 means "choose at the next paint": the median non-zero vector is
// then drawn about 5 pixels long, the scale kept within 1 to 10000 (the slider's range) and
// reported through scaleAdjusted(int); the widget moves the slider to match, and the slider's
// magnification becomes the scale. Filling the grid again keeps the scale.
//
// Bad input: an image side of 0 (or beyond kMaxDistortionImageSide) gives an empty grid that
// draws the outline only; vectors that are not finite are neither drawn nor counted for the
// scale; a projection measured outside the image counts in the nearest border cell.
//
// Threads: the grid functions are pure and run on any thread. The widgets belong to the interface
// thread; computeResiduals may run on a worker (the progress runner's): it computes into its own
// grid and hands it to the plot through the plot's event queue, so the worker never writes what
// paintEvent reads. Fails: computeResiduals throws null_chunk without a chunk and null_camera for
// a frame that lacks a selected camera, and the plot then shows the empty grid of the
// calibration's size (never a partly summed one); a file that cannot be written shows "Can't save
// image", and one that would write over a photo or the open project's own files is refused,
// saying so (foundation/output_path_guard.h).

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "foundation/vector.h"

class QLabel;
class QSlider;
class QToolButton;

namespace orb {

class Chunk;
class ProgressCallback;

// Largest image side a grid is made for; larger (damaged) sizes give the empty grid.
constexpr std::uint64_t kMaxDistortionImageSide = std::uint64_t(1) << 31;

// The vectors a plot draws: one per cell, row by row. Plain value.
struct DistortionGrid {
    std::uint64_t width = 0;   // image width, pixels
    std::uint64_t height = 0;  // image height, pixels
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::vector<vector2<double>> cells;  // columns x rows displacements, pixels

    // The grid of an image of this size, every cell (0, 0); empty (no cells) for a side of 0 or
    // beyond kMaxDistortionImageSide, the image size kept.
    static DistortionGrid forImage(std::uint64_t width, std::uint64_t height);
    // The image pixel at the centre of cell (r, c).
    vector2<double> cellCentre(std::uint64_t r, std::uint64_t c) const;
};

// The calibration's distortion: for each cell centre (u, v) the ideal pinhole ray
// ((u - width/2 - cx) / f, (v - height/2 - cy) / f, 1), projected through the calibration, minus
// (u, v). A calibration with f = 0 gives vectors that are not finite (drawn as nothing).
DistortionGrid calibrationDistortion(const Calibration& calibration);
// The difference of two calibrations over the first one's image: each cell centre's ray through
// the first, rotated by R and projected through the second, minus the centre. R is the identity,
// or with alignRotation the rotation that best carries the first's rays onto the second's pixels
// (refineCameraPose2, 10 iterations, tolerance 0.0005; the identity when that fails).
DistortionGrid calibrationDifference(const Calibration& first, const Calibration& second,
                                     bool alignRotation);
// The weighted mean reprojection residual per cell of the tie point projections of the chunk's
// aligned cameras of sensor `sensorKey` (with a transform for `plane`), in every frame with tie
// points, through `calibration` (weight 1 / feature size, 1 for size 0). Status "Analyzing point
// cloud...". Fails: null_chunk, null_camera, aborted (from the progress), disk_io_error.
DistortionGrid sensorResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                               const Calibration& calibration, int plane,
                               const ProgressCallback& progress);

class DistortionPlot : public QWidget {
    Q_OBJECT

  public:
    // The largest scale: the slider's top (x10000).
    static constexpr int kMaxScale = 10000;

    explicit DistortionPlot(QWidget* parent = nullptr);

    // A negative scale is ignored; 0 makes the next paint choose it. Repaints.
    void setScale(int scale);
    int scale() const { return scale_; }

    // The three ways of filling the grid (see the functions above); they do not repaint and do
    // not change the scale.
    void setCalibration(const Calibration& calibration);
    void setCalibrationDifference(const Calibration& first, const Calibration& second,
                                  bool alignRotation);
    // On any thread; see the header comment.
    void computeResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                          const Calibration& calibration, int plane,
                          const ProgressCallback& progress);
    // Replaces the grid (interface thread); shows at the next paint.
    void setGrid(DistortionGrid grid);
    const DistortionGrid& grid() const { return grid_; }

  Q_SIGNALS:
    // The scale a paint chose.
    void scaleAdjusted(int scale);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Sets the grid here or, from another thread, through the event queue.
    void deliverGrid(DistortionGrid grid);

    DistortionGrid grid_;
    int scale_ = 0;
};

class DistortionWidget : public QWidget {
    Q_OBJECT

  public:
    explicit DistortionWidget(QWidget* parent = nullptr);

    // Forwarded to the plot unchanged.
    void setCalibration(const Calibration& calibration);
    void setCalibrationDifference(const Calibration& first, const Calibration& second,
                                  bool alignRotation);
    void computeResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                          const Calibration& calibration, int plane,
                          const ProgressCallback& progress);
    void setGrid(DistortionGrid grid);

    DistortionPlot* plot() const { return plot_; }
    QSlider* slider() const { return slider_; }
    QLabel* scaleLabel() const { return scaleLabel_; }
    QToolButton* saveButton() const { return saveButton_; }

    // Asks for the path of the saved plot: caption empty, folder key "export", the filter
    // "JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)". Empty: cancelled.
    using SavePathChooser = std::function<QString(QWidget* parent, const QString& filter)>;
    // Replaces the chooser of every widget (empty: the file dialog); returns the old one.
    static SavePathChooser setSavePathChooser(SavePathChooser chooser);

  public Q_SLOTS:
    // Moves the slider to int(25 log10(scale)).
    void onPlotScaleAdjusted(int scale);
    // Gives the plot the slider's magnification int(10^(value / 25) + 0.5).
    void onSliderValueChanged(int value);
    // Writes the plot alone, on white, as a JPEG, PNG, TIFF or BMP file named by its extension.
    void onSavePlot();

  private:
    void updateScaleLabel();

    DistortionPlot* plot_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* scaleLabel_ = nullptr;
    QToolButton* saveButton_ = nullptr;
};

// The magnification of a slider value: int(10^(value / 25) + 0.5).
int distortionMagnification(int sliderValue);

}  // namespace orb
