/*
 * Turns a calibration, a pair of calibrations or a chunk's tie points into a grid of displacement
 * vectors, then draws that grid over the outline of the image. The grid functions build and return
 * their own DistortionGrid, and the plot takes it over through deliverGrid, which queues it when
 * the caller is on another thread. Painting reads the stored grid and, while the scale is 0, picks
 * a scale and announces it; the widget answers by moving its slider, and a moved slider sets the
 * plot's scale again. Filling the grid neither repaints nor resets the scale, so a caller that
 * wants an automatic scale must fill the grid before the paint that chooses it. Saving renders the
 * plot widget into a pixmap and passes its pixels to the image writer.
 */
#include "dialogs/progress/distortion_widget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "dialogs/progress/small_widgets.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/output_path_guard.h"
#include "foundation/progress.h"
#include "gui/models/icon_set.h"
#include "image/core/image.h"
#include "image/processing/image_file_helpers.h"
#include "numeric/resection.h"

namespace orb {

namespace {

// Room the plot keeps around the image outline: 10 pixels each side, 52 in height (the scale
// bar and its label sit in 32 of them, below the outline).
constexpr int kPlotSideRoom = 20;
// The 52 are 10 pixels above, 10 below and the 32 of kPlotBarRoom, so the two constants have to
// change together.
constexpr int kPlotHeightRoom = 52;
constexpr int kPlotBarRoom = 32;
// The automatic scale draws the median vector this many screen pixels long.
constexpr double kMedianVectorPixels = 5;
// A vector this many screen pixels long is drawn red.
constexpr double kRedVectorPixels = 10;
// The scale bar's nominal length in screen pixels.
constexpr double kScaleBarPixels = 50;
// Drawn vectors are cut at this length: anything longer leaves the plot anyway, and the painter
// is kept away from coordinates it cannot represent.
constexpr double kLongestDrawnVector = 1e5;
// The slider's ticks: magnification 10^(value / 25).
constexpr double kSliderStepsPerDecade = 25;
// Has to agree with kSliderStepsPerDecade and DistortionPlot::kMaxScale: 10^(100 / 25) = 10000.
constexpr int kSliderMaximum = 100;
// Rotation fit of two calibrations.
constexpr int kAlignIterations = 10;
constexpr double kAlignTolerance = 0.0005;
// The residual merge skips ahead in these steps while the point that far ahead is still smaller.
constexpr std::size_t kMergeLongStep = 101;
// With i = 0 the long step tests point 100 and jumps to 101, the short one tests point 10 past i
// and jumps 11. The point tested is the last one skipped, so a point with the wanted track is
// never jumped over.
constexpr std::size_t kMergeShortStep = 11;

bool finiteVector(const vector2<double>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Truncates a cell coordinate and clamps it to [0, count - 1] (count > 0); NaN counts as 0.
std::uint64_t clampedResidualCell(double value, std::uint64_t count) {
    // Written as a negated comparison because every comparison with NaN is false; NaN, negative
    // values and fractions below 1 all end here.
    if (!(value >= 1)) {
        return 0;
    }
    // Compared before the cast, since converting infinity or a value too large for the integer
    // type is undefined. With count = 58, both 57.9 and 1e30 give 57.
    if (value >= static_cast<double>(count - 1)) {
        return count - 1;
    }
    return static_cast<std::uint64_t>(value);
}

// The cameras whose residuals are gathered: aligned, with a transform for the plane, of the
// sensor; in ascending key order.
std::vector<EntityKey> residualCameraKeys(const Chunk& chunk, unsigned sensorKey, int plane) {
    std::vector<EntityKey> keys;
    for (const std::shared_ptr<CameraBase>& camera :
         chunk.camerasByKeys(chunk.alignedCameraKeys())) {
        // The transform is checked for this plane here because sensorResiduals inverts it later
        // without asking again.
        if (!camera || !camera->hasTransform(plane)) {
            continue;
        }
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        if (sensor && sensor->key == static_cast<EntityKey>(sensorKey)) {
            keys.push_back(camera->key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Adds one camera's projections to the sums: a forward merge of the projections and the points,
// both ordered by track id.
void addCameraResiduals(DistortionGrid& grid, std::vector<double>& weights,
                        const PointCloud::Points& points,
                        const PointCloud::Projections& projections, const Matrix4x4& toCamera,
                        const Calibration& calibration) {
    // i only moves forward through the points, which makes the whole camera one pass. Points or
    // projections out of track order would lose matches without any error.
    const auto& pts = points.elements;
    const std::size_t n = pts.size();
    std::size_t i = 0;
    for (const PointCloud::Projection& projection : projections.elements) {
        const std::uint32_t track = projection.track_id;
        while (i + kMergeLongStep - 1 < n && pts[i + kMergeLongStep - 1].track_id < track) {
            i += kMergeLongStep;
        }
        while (i + kMergeShortStep - 1 < n && pts[i + kMergeShortStep - 1].track_id < track) {
            i += kMergeShortStep;
        }
        // After the two skipping loops at most ten points are left to step over here.
        while (i < n && pts[i].track_id < track) {
            ++i;
        }
        // Later projections have track ids at least as large, so none of them can find a point
        // either.
        if (i >= n) {
            break;
        }
        const PointCloud::Point& point = pts[i];
        // i stays where it is, on a match as well as on a miss, so a second projection with the
        // same track still meets the same point.
        if (point.track_id != track || !point.valid()) {
            continue;
        }
        const double x = point.coord[0];
        const double y = point.coord[1];
        const double z = point.coord[2];
        const double w = point.coord[3];
        // Takes the homogeneous point through the upper three rows of toCamera; the result is not
        // divided by a fourth coordinate.
        const vector3<double> local(
            toCamera(0, 0) * x + toCamera(0, 1) * y + toCamera(0, 2) * z + toCamera(0, 3) * w,
            toCamera(1, 0) * x + toCamera(1, 1) * y + toCamera(1, 2) * z + toCamera(1, 3) * w,
            toCamera(2, 0) * x + toCamera(2, 1) * y + toCamera(2, 2) * z + toCamera(2, 3) * w);
        const vector2<double> measured(projection.coord[0], projection.coord[1]);
        // projectBounded already yields projected minus measured, so nothing is subtracted here,
        // unlike in calibrationDifference, which calls project.
        const vector2<double> residual = calibration.projectBounded(local, measured);
        if (!finiteVector(residual) || !finiteVector(measured)) {
            continue;  // a degenerate point would poison the cell's mean
        }
        const double size = projection.size;
        // A projection of size 4 counts a quarter as much as one of size 1. Zero, negative and
        // non-finite sizes weigh 1, which keeps the division defined and the weight above zero.
        const double weight = size > 0 && std::isfinite(size) ? 1.0 / size : 1.0;
        // The column is measured.x x columns / width, the inverse of cellCentre. In an image 4000
        // wide with 58 columns, x = 2000 gives 29 and x = 4100 gives 59.45, clamped to 57. The
        // caller makes sure the grid has cells, so neither divisor is zero.
        const std::uint64_t c = clampedResidualCell(
            measured.x * static_cast<double>(grid.columns) / static_cast<double>(grid.width),
            grid.columns);
        const std::uint64_t r = clampedResidualCell(
            measured.y * static_cast<double>(grid.rows) / static_cast<double>(grid.height),
            grid.rows);
        const std::size_t cell = r * grid.columns + c;
        // Only sums are kept here; sensorResiduals divides them by the weights once all frames are
        // through.
        grid.cells[cell].x += residual.x * weight;
        grid.cells[cell].y += residual.y * weight;
        weights[cell] += weight;
    }
}

QString distortionPlotFilter() {
    return QStringLiteral("JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)");
}

// Tests the extension alone, in any letter case: "plot.JPG" passes, while a name without an
// extension fails and onSavePlot then reports that the image can't be saved.
bool savableDistortionPlotPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* known : {"jpg", "jpeg", "png", "tif", "tiff", "bmp"}) {
        if (suffix == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

// The pixels of a rendered plot as a packed 8-bit image (RGB, or RGBA when it has alpha).
typed_image<unsigned char> distortionPlotPixels(const QImage& rendered) {
    const bool alpha = rendered.hasAlphaChannel();
    // Both target formats store their bytes in the order red, green, blue (then alpha) on any
    // platform, which the channel layout set below relies on.
    const QImage image =
        rendered.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int channels = alpha ? 4 : 3;
    typed_image<unsigned char> pixels(static_cast<size_t>(image.width()),
                                      static_cast<size_t>(image.height()), channels);
    const size_t rowBytes = static_cast<size_t>(image.width()) * static_cast<size_t>(channels);
    // Copied row by row because QImage pads its scan lines to multiples of 4 bytes: 101 RGB pixels
    // take 303 bytes but a line occupies 304.
    for (int y = 0; y < image.height(); ++y) {
        std::copy_n(image.constScanLine(y), rowBytes, pixels.row(static_cast<size_t>(y)));
    }
    // Without their roles the writers take the channels for grey and drop the plot's colours.
    (void)pixels.setChannelLayout(
        ChannelLayout(alpha ? ChannelLayout::kRGBA : ChannelLayout::kRGB));  // always true
    return pixels;
}

// One chooser shared by all widgets, created on first use. The reference lets setSavePathChooser
// replace it in place.
DistortionWidget::SavePathChooser& distortionSaveChooser() {
    static DistortionWidget::SavePathChooser chooser;
    return chooser;
}

}  // namespace

// --- Grids ---

DistortionGrid DistortionGrid::forImage(std::uint64_t width, std::uint64_t height) {
    DistortionGrid grid;
    grid.width = width;
    grid.height = height;
    // Returns before any cell exists, with columns and rows still 0, so loops over the grid do
    // nothing. The upper limit also keeps width + height far from overflowing.
    if (width == 0 || height == 0 || width > kMaxDistortionImageSide ||
        height > kMaxDistortionImageSide) {
        return grid;
    }
    // A 4000 x 3000 image gives s = 70 and, rounding up, 58 x 43 cells. A 40 x 30 image would get
    // s = 0, so the minimum of 1 gives it one cell per pixel. Scaling s with the image keeps the
    // grid below ten thousand cells at any size.
    const std::uint64_t s = std::max<std::uint64_t>(1, (width + height) / 100);
    grid.columns = (width + s - 1) / s;
    grid.rows = (height + s - 1) / s;
    grid.cells.assign(grid.columns * grid.rows, vector2<double>(0, 0));
    return grid;
}

// Spreads the cells evenly over the image instead of using s: 58 columns over 4000 pixels are
// 68.97 wide each, so column 0 is centred at 34.48. Needs a grid with cells, as it divides by
// columns and rows.
vector2<double> DistortionGrid::cellCentre(std::uint64_t r, std::uint64_t c) const {
    return {
        (static_cast<double>(c) + 0.5) * static_cast<double>(width) / static_cast<double>(columns),
        (static_cast<double>(r) + 0.5) * static_cast<double>(height) / static_cast<double>(rows)};
}

DistortionGrid calibrationDistortion(const Calibration& calibration) {
    DistortionGrid grid = DistortionGrid::forImage(calibration.width, calibration.height);
    const double halfWidth = static_cast<double>(calibration.width) / 2;
    const double halfHeight = static_cast<double>(calibration.height) / 2;
    for (std::uint64_t r = 0; r < grid.rows; ++r) {
        for (std::uint64_t c = 0; c < grid.columns; ++c) {
            const vector2<double> centre = grid.cellCentre(r, c);
            // The inverse of an undistorted pinhole camera, using f, cx and cy alone. With a width
            // of 4000 and cx = 10, a centre at x = 2010 gives a ray x of 0. What projectBounded
            // returns is then the displacement the rest of the model adds.
            const vector3<double> ray((centre.x - halfWidth - calibration.cx) / calibration.f,
                                      (centre.y - halfHeight - calibration.cy) / calibration.f,
                                      1.0);
            grid.cells[r * grid.columns + c] = calibration.projectBounded(ray, centre);
        }
    }
    return grid;
}

DistortionGrid calibrationDifference(const Calibration& first, const Calibration& second,
                                     bool alignRotation) {
    // The first calibration's size alone shapes the grid; the second's size is not looked at here.
    DistortionGrid grid = DistortionGrid::forImage(first.width, first.height);
    std::vector<vector3<double>> rays;
    std::vector<vector2<double>> pixels;
    rays.reserve(grid.cells.size());
    pixels.reserve(grid.cells.size());
    // Rays and pixels are pushed in the order of the cells, row by row, so one index serves all
    // three in the last loop.
    for (std::uint64_t r = 0; r < grid.rows; ++r) {
        for (std::uint64_t c = 0; c < grid.columns; ++c) {
            pixels.push_back(grid.cellCentre(r, c));
            rays.push_back(first.unproject(pixels.back()));
        }
    }
    Matrix3x3 rotation = Matrix3x3::identity();
    if (alignRotation) {
        // The fit works on a copy, so a failed one that has already changed its argument leaves
        // the identity in place.
        Matrix3x3 refined = rotation;
        if (refineCameraPose2(refined, second, std::span<const vector3<double>>(rays),
                              std::span<const vector2<double>>(pixels), nullptr, kAlignIterations,
                              kAlignTolerance)) {
            rotation = refined;
        }
    }
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const vector2<double> projected = second.project(rotation * rays[i]);
        grid.cells[i] = {projected.x - pixels[i].x, projected.y - pixels[i].y};
    }
    return grid;
}

DistortionGrid sensorResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                               const Calibration& calibration, int plane,
                               const ProgressCallback& progress) {
    DistortionGrid grid = DistortionGrid::forImage(calibration.width, calibration.height);
    // Runs parallel to grid.cells: the sum of the weights that went into each cell.
    std::vector<double> weights(grid.cells.size(), 0.0);
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<EntityKey> keys = residualCameraKeys(*chunk, sensorKey, plane);
    progress.setStatus("Analyzing point cloud...");
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const double frameCount = static_cast<double>(frames.size());
    // An empty grid skips all frames, which also protects addCameraResiduals from dividing by a
    // zero width or indexing a missing cell.
    for (std::size_t f = 0; f < frames.size() && !grid.cells.empty(); ++f) {
        const std::shared_ptr<Frame>& frame = frames[f];
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        const std::shared_ptr<PointCloud::Points> points = cloud ? cloud->points() : nullptr;
        if (!points || points->elements.empty()) {
            continue;
        }
        // Each frame gets an equal share of the bar, and its cameras divide that share: with 4
        // frames and 10 cameras, camera 5 of frame 1 reports 25 + 50% of 25 = 37.5.
        const double from = 100.0 * static_cast<double>(f) / frameCount;
        const double to = 100.0 * static_cast<double>(f + 1) / frameCount;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            progress.setProgress(
                from + (100.0 * static_cast<double>(k) / static_cast<double>(keys.size())) *
                           (to - from) / 100.0);
            const std::shared_ptr<Camera> camera = frame->cameraByKey(keys[k]);
            // The keys come from the chunk, not from this frame, so a frame may lack one; that
            // ends the whole computation.
            if (!camera) {
                throw null_camera();
            }
            // The camera's transform is inverted because the points have to be brought into the
            // camera's own coordinates before projecting.
            const Matrix4x4 toCamera = inverse(camera->base()->transform(plane));
            const std::shared_ptr<PointCloud::Projections> projections =
                cloud->projections(keys[k], plane);
            if (projections) {
                addCameraResiduals(grid, weights, *points, *projections, toCamera, calibration);
            }
        }
    }
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        // A cell no projection fell into stays (0, 0), which the plot skips. Example of a mean:
        // residuals 2 and 5 with sizes 1 and 2 sum to 2 + 2.5 = 4.5 over a weight of 1.5, giving
        // 3.
        if (weights[i] != 0) {
            grid.cells[i] = {grid.cells[i].x / weights[i], grid.cells[i].y / weights[i]};
        }
    }
    progress.setProgress(100);
    return grid;
}

// --- DistortionPlot ---

DistortionPlot::DistortionPlot(QWidget* parent) : QWidget(parent) {}

void DistortionPlot::setScale(int scale) {
    if (scale < 0) {
        return;
    }
    scale_ = scale;
    // Only schedules a paint. This matters because setScale can be reached from inside paintEvent,
    // through scaleAdjusted and the slider.
    update();
}

void DistortionPlot::setCalibration(const Calibration& calibration) {
    deliverGrid(calibrationDistortion(calibration));
}

void DistortionPlot::setCalibrationDifference(const Calibration& first, const Calibration& second,
                                              bool alignRotation) {
    deliverGrid(calibrationDifference(first, second, alignRotation));
}

void DistortionPlot::computeResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                                      const Calibration& calibration, int plane,
                                      const ProgressCallback& progress) {
    DistortionGrid grid;
    try {
        grid = sensorResiduals(chunk, sensorKey, calibration, plane, progress);
    } catch (...) {
        // Replaces whatever was shown before with zero vectors at the right image proportions; the
        // bare throw then passes on the original exception with its type.
        deliverGrid(DistortionGrid::forImage(calibration.width, calibration.height));
        throw;
    }
    deliverGrid(std::move(grid));
}

void DistortionPlot::setGrid(DistortionGrid grid) {
    grid_ = std::move(grid);
}

void DistortionPlot::deliverGrid(DistortionGrid grid) {
    // On the plot's own thread the grid is in place when the call returns; from a worker it
    // arrives only when that thread's event loop gets to it.
    if (QThread::currentThread() == thread()) {
        setGrid(std::move(grid));
        return;
    }
    // Queued to the plot's own thread; dropped with the plot when it is gone by then.
    QMetaObject::invokeMethod(
        this, [this, g = std::move(grid)]() mutable { setGrid(std::move(g)); },
        Qt::QueuedConnection);
}

void DistortionPlot::paintEvent(QPaintEvent*) {
    const qint64 W = width();
    const qint64 H = height();
    const qint64 availableWidth = W - kPlotSideRoom;
    const qint64 availableHeight = H - kPlotHeightRoom;
    // Too small a widget leaves before a scale is chosen, so a scale of 0 waits for a paint that
    // has room.
    if (availableWidth <= 0 || availableHeight <= 0) {
        return;
    }
    // Fit the image's proportions into the available area, in whole pixels.
    qint64 outlineWidth = availableWidth;
    qint64 outlineHeight = availableHeight;
    double fit = 1;
    const auto imageWidth = static_cast<qint64>(grid_.width);
    const auto imageHeight = static_cast<qint64>(grid_.height);
    // The size limit keeps the products below within 64 bits. Without a usable size the outline
    // fills the whole available area and fit stays 1.
    if (imageWidth != 0 && imageHeight != 0 && grid_.width <= kMaxDistortionImageSide &&
        grid_.height <= kMaxDistortionImageSide) {
        // Cross-multiplied to compare the proportions without division. With 600 x 400 available
        // and a 4000 x 3000 image, 1800000 > 1600000, so height is the limit: the width becomes
        // 533, the height 399 and fit 533 / 4000 = 0.13325.
        if (availableWidth * imageHeight > availableHeight * imageWidth) {
            outlineWidth = availableHeight * imageWidth / imageHeight;
            outlineHeight = outlineWidth * imageHeight / imageWidth;
        } else {
            outlineHeight = availableWidth * imageHeight / imageWidth;
            outlineWidth = outlineHeight * imageWidth / imageHeight;
        }
        fit = static_cast<double>(outlineWidth) / static_cast<double>(imageWidth);
    }

    // Collects the lengths in a list of their own, as nth_element reorders it. Zero vectors are
    // left out, or cells without data would pull the median down.
    if (scale_ <= 0) {
        std::vector<double> lengths;
        for (const vector2<double>& cell : grid_.cells) {
            const double length = std::hypot(cell.x, cell.y);
            if (length != 0 && std::isfinite(length)) {
                lengths.push_back(length);
            }
        }
        if (!lengths.empty()) {
            // For an even number of lengths this is the upper of the two middle ones.
            const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
            std::nth_element(lengths.begin(), middle, lengths.end());
            const double median = *middle;
            if (median != 0 && fit != 0) {
                // Tiny vectors would ask for more than an int holds; the slider ends at 10000.
                const double chosen = kMedianVectorPixels / (median * fit);
                // A median of 0.5 pixels at a fit of 0.13325 gives 5 / 0.0666 = 75. The comparison
                // comes before the cast, so a huge or infinite quotient becomes kMaxScale.
                scale_ = chosen < kMaxScale ? static_cast<int>(chosen) : kMaxScale;
            }
        }
        // Covers a quotient below 1, truncated to 0, and a grid without any usable vector. An
        // empty plot therefore settles on 1 at its first paint, and a grid set later is drawn at
        // that scale until setScale(0) asks for a new choice.
        scale_ = std::max(scale_, 1);
        // Connected directly, the widget's slot runs before this returns and may change scale_: 75
        // moves the slider to 46, whose magnification is 69. That is why scale_ is read for
        // drawing only afterwards.
        Q_EMIT scaleAdjusted(scale_);
    }

    QPainter painter(this);
    const qint64 left = (W - outlineWidth) / 2;
    // Centres the outline in the height left above the bar's room: (452 - 32 - 399) / 2 = 10.
    const qint64 top = (H - kPlotBarRoom - outlineHeight) / 2;
    const QRect outline(static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(outlineWidth), static_cast<int>(outlineHeight));
    painter.fillRect(outline, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(outline);

    // Screen pixels per image pixel of displacement, used for the bar and the vectors alike. It is
    // 0 when a very narrow image rounds the outline's width down to 0, hence the tests for 0
    // below.
    const double m = scale_ * fit;

    // The scale bar, right-aligned under the outline.
    double barPixels = m == 0 ? 1 : std::max(1.0, std::floor(kScaleBarPixels / m));
    const double barEnd = static_cast<double>(outlineWidth) - 5;
    double barStart = barEnd - barPixels * m;
    // A bar wider than the outline is cut to leave 5 pixels on each side and its value recomputed:
    // at m = 1000 and an outline 533 wide it stands for 523 / 1000 = 0.523 pixels, which the label
    // shows as a fraction.
    if (barStart < 5) {
        barStart = 5;
        barPixels = m == 0 ? 0 : (static_cast<double>(outlineWidth) - 10) / m;
    }
    const double barY = static_cast<double>(top + outlineHeight + 15);
    const double tickY = static_cast<double>(top + outlineHeight + 18);
    const double x0 = static_cast<double>(left) + barStart;
    const double x1 = static_cast<double>(left) + barEnd;
    painter.drawLine(QPointF(x0, barY), QPointF(x1, barY));
    painter.drawLine(QPointF(x0, barY), QPointF(x0, tickY));
    painter.drawLine(QPointF(x1, barY), QPointF(x1, tickY));
    const QString number = barPixels >= 1 ? QString::number(static_cast<qint64>(barPixels))
                                          : QString::number(barPixels, 'g', 3);
    const QString label = number + QLatin1Char(' ') + QCoreApplication::translate("Units", "pix");
    const double labelWidth = painter.fontMetrics().horizontalAdvance(label);
    painter.drawText(
        QPointF((x0 + x1) / 2 - labelWidth / 2, static_cast<double>(top + outlineHeight + 28)),
        label);

    // The vectors, without arrow heads.
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::uint64_t r = 0; r < grid_.rows; ++r) {
        for (std::uint64_t c = 0; c < grid_.columns; ++c) {
            const vector2<double>& cell = grid_.cells[r * grid_.columns + c];
            const double length = std::hypot(cell.x, cell.y);
            if (length == 0 || !std::isfinite(length)) {
                continue;
            }
            // The same cell centre as cellCentre gives, expressed in the outline's pixels instead
            // of the image's.
            const QPointF from(static_cast<double>(left) + (static_cast<double>(c) + 0.5) *
                                                               static_cast<double>(outlineWidth) /
                                                               static_cast<double>(grid_.columns),
                               static_cast<double>(top) + (static_cast<double>(r) + 0.5) *
                                                              static_cast<double>(outlineHeight) /
                                                              static_cast<double>(grid_.rows));
            double reach = m;
            // Shortens the vector without turning it: a length of 1000 at m = 1000 would reach
            // 1000000 pixels, so reach becomes 100 and the line ends at 100000.
            if (length * m > kLongestDrawnVector) {
                reach = kLongestDrawnVector / length;
            }
            const QPointF to = from + QPointF(cell.x * reach, cell.y * reach);
            // The ramp position is the drawn length over 10, capped at 1: a vector drawn 5 pixels
            // long sits at 0.5. The packed colour holds red in its lowest byte, then green, then
            // blue.
            const std::uint32_t packed =
                colorRamp(128, std::min(1.0, length * m / kRedVectorPixels));
            painter.setPen(QColor(static_cast<int>(packed & 0xff),
                                  static_cast<int>((packed >> 8) & 0xff),
                                  static_cast<int>((packed >> 16) & 0xff)));
            painter.drawLine(from, to);
        }
    }
}

// --- DistortionWidget ---

int distortionMagnification(int sliderValue) {
    // Adding 0.5 before truncating rounds to the nearest whole number: 0 gives 1, 10 gives 3 (from
    // 2.51), 25 gives 10 and 100 gives 10000.
    return static_cast<int>(std::pow(10.0, sliderValue / kSliderStepsPerDecade) + 0.5);
}

DistortionWidget::DistortionWidget(QWidget* parent) : QWidget(parent) {
    plot_ = new DistortionPlot(this);
    plot_->setObjectName(QStringLiteral("plot"));
    plot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    slider_ = new QSlider(Qt::Vertical, this);
    slider_->setObjectName(QStringLiteral("slider"));
    slider_->setRange(0, kSliderMaximum);
    slider_->setValue(0);
    slider_->setTickPosition(QSlider::TicksLeft);
    // One tick per power of ten, in step with the five labels beside the slider.
    slider_->setTickInterval(static_cast<int>(kSliderStepsPerDecade));

    scaleLabel_ = new QLabel(this);
    scaleLabel_->setObjectName(QStringLiteral("scaleLabel"));
    scaleLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scaleLabel_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Room for the widest magnification, so that a new one never waits for a new layout.
    scaleLabel_->setMinimumWidth(scaleLabel_->fontMetrics().horizontalAdvance(
        QStringLiteral("x%1").arg(DistortionPlot::kMaxScale)));

    saveButton_ = new QToolButton(this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    QIcon icon = modelIcon(QStringLiteral("save.png"));
    // Falls back to the style's own save icon, so the button is not left blank when the named one
    // can't be loaded.
    if (icon.isNull()) {
        icon = style()->standardIcon(QStyle::SP_DialogSaveButton);
    }
    saveButton_->setIcon(icon);
    saveButton_->setToolTip(QCoreApplication::translate("DistortionWidget", "Save"));

    auto* ticks = new QGridLayout;
    // The slider spans eight rows. The inner labels span two rows each, which centres them at 1/4,
    // 1/2 and 3/4 of the height, where the values 75, 50 and 25 lie; the end labels are pushed to
    // the top and bottom edges.
    ticks->addWidget(slider_, 0, 1, 8, 1);
    auto tick = [this, ticks](const char* text, int row, int span, Qt::Alignment vertical) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        ticks->addWidget(label, row, 0, span, 1, Qt::AlignRight | vertical);
    };
    tick("x10000", 0, 1, Qt::AlignTop);
    tick("x1000", 1, 2, Qt::AlignVCenter);
    tick("x100", 3, 2, Qt::AlignVCenter);
    tick("x10", 5, 2, Qt::AlignVCenter);
    tick("x1", 7, 1, Qt::AlignBottom);

    auto* column = new QVBoxLayout;
    column->addWidget(saveButton_, 0, Qt::AlignRight);
    column->addLayout(ticks);
    column->setAlignment(ticks, Qt::AlignRight);
    column->addWidget(scaleLabel_, 0, Qt::AlignRight);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    layout->addLayout(column);

    // Connected after the slider has its range and value, so the set-up itself never calls
    // setScale and the plot keeps scale 0, to be chosen by its first paint.
    connect(plot_, &DistortionPlot::scaleAdjusted, this, &DistortionWidget::onPlotScaleAdjusted);
    connect(slider_, &QSlider::valueChanged, this, &DistortionWidget::onSliderValueChanged);
    connect(saveButton_, &QToolButton::clicked, this, &DistortionWidget::onSavePlot);
    // Connecting sends no signal, so the label needs this first text, "x1".
    updateScaleLabel();
}

void DistortionWidget::setCalibration(const Calibration& calibration) {
    plot_->setCalibration(calibration);
}

void DistortionWidget::setCalibrationDifference(const Calibration& first, const Calibration& second,
                                                bool alignRotation) {
    plot_->setCalibrationDifference(first, second, alignRotation);
}

void DistortionWidget::computeResiduals(const std::shared_ptr<Chunk>& chunk, unsigned sensorKey,
                                        const Calibration& calibration, int plane,
                                        const ProgressCallback& progress) {
    plot_->computeResiduals(chunk, sensorKey, calibration, plane, progress);
}

void DistortionWidget::setGrid(DistortionGrid grid) {
    plot_->setGrid(std::move(grid));
}

void DistortionWidget::onPlotScaleAdjusted(int scale) {
    // The lower bound of 1 keeps log10 away from 0 and negative numbers. The result is truncated,
    // so the slider lands at or just below the scale: 75 gives 46.87, hence 46.
    const int value = static_cast<int>(kSliderStepsPerDecade * std::log10(std::max(scale, 1)));
    slider_->setValue(value);
}

void DistortionWidget::onSliderValueChanged(int value) {
    plot_->setScale(distortionMagnification(value));
    updateScaleLabel();
}

void DistortionWidget::updateScaleLabel() {
    // Reads the slider, not the plot, so the label shows the slider's rounded magnification.
    scaleLabel_->setText(QStringLiteral("x%1").arg(distortionMagnification(slider_->value())));
}

DistortionWidget::SavePathChooser DistortionWidget::setSavePathChooser(SavePathChooser chooser) {
    // Handing back the old chooser lets a caller put it back when done.
    return std::exchange(distortionSaveChooser(), std::move(chooser));
}

void DistortionWidget::onSavePlot() {
    QWidget* parent = window();
    const QString filter = distortionPlotFilter();
    QString path;
    // An empty std::function tests false and leads to the file dialog. A chooser that is set
    // bypasses the remembered folder altogether.
    if (const SavePathChooser& chooser = distortionSaveChooser()) {
        path = chooser(parent, filter);
    } else {
        const QString folderKey = QStringLiteral("folders/export");
        path = QFileDialog::getSaveFileName(parent, QString(),
                                            QSettings().value(folderKey).toString(), filter);
        // A cancelled dialog leaves the remembered folder alone. It is stored before the refusal
        // check, so the folder of a refused path is remembered too.
        if (!path.isEmpty()) {
            QSettings().setValue(folderKey, QFileInfo(path).absolutePath());
        }
    }
    if (path.isEmpty()) {
        return;
    }
    // Never over a photo or the open project's own files.
    if (const std::string refusal = outputRefusal({path.toUtf8().toStdString()});
        !refusal.empty()) {
        QMessageBox::warning(parent, messageBoxTitle(), QString::fromUtf8(refusal.c_str()),
                             QMessageBox::Ok);
        return;
    }
    QPixmap pixmap(plot_->size());
    // The render flags below leave out the window background, so without this fill the area around
    // the outline would hold undefined pixels.
    pixmap.fill(QColor(255, 255, 255));
    // Runs the plot's own painting at its current size on screen, so the file shows the same scale
    // and proportions as the widget.
    plot_->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    bool saved = false;
    if (savableDistortionPlotPath(path)) {
        try {
            saved = saveImage(path.toUtf8().toStdString(),
                              Image(distortionPlotPixels(pixmap.toImage())));
        } catch (const std::exception&) {
            saved = false;  // no memory for the pixels: reported as any other failure
        }
    }
    // An unknown extension, a writer that returns false and a caught exception all end in this one
    // message.
    if (!saved) {
        QMessageBox::warning(parent, messageBoxTitle(),
                             QCoreApplication::translate("Errors", "Can't save image"),
                             QMessageBox::Ok);
    }
}

}  // namespace orb
