// The camera calibration section of the processing report and its residual grid.

#include <QString>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/internal/report_text.h"
#include "formats/report/processing_report.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"

namespace orb {

using internal::general;
using internal::qtText;
using internal::reportTr;
using internal::unitsTr;

namespace {

// Averages one sensor's reprojection residuals over a grid of image cells, then prints them as a
// vector plot followed by the sensor's calibration values. The grid is filled completely first,
// because the drawing scale comes from the median over its cells. A cell of {0, 0} means no
// residual in both halves: collection leaves it where nothing was measured, and the plot passes
// over it. The size and null checks throw before anything is printed.
constexpr int kResidualRampLightness = 128;
// The median residual is drawn this long, in points.
constexpr double kMedianResidualLength = 5;

QString calibrationTypeName(Calibration::Type type) {
    switch (type) {
        case Calibration::frame:
            return reportTr("Frame");
        case Calibration::fisheye:
            return reportTr("Fisheye");
        case Calibration::spherical:
            return reportTr("Spherical");
        case Calibration::cylindrical:
            return reportTr("Cylindrical");
        // An unlisted type leaves its table cell blank and lets the report carry on.
        default:
            return QString();
    }
}

// Maps a coordinate to its cell and clamps what lies outside to the border cells. With 60 cells
// over 6000 pixels, 250 gives 2, -3 gives 0, and 6000 gives 60, which is pulled back to 59. At
// least one cell is required, as cells - 1 would wrap at zero.
std::size_t gridCell(double at, std::size_t cells, double size) {
    const double c = std::floor(at * double(cells) / size);
    // The negated comparison also catches NaN, which must not reach the integer cast.
    if (!(c > 0)) {
        return 0;
    }
    return c >= double(cells) ? cells - 1 : std::size_t(c);
}

}  // namespace

// Replaces the content of grid with nx * ny mean residuals, stored row by row. A zero grid size or
// a null sensor is not an error and ends with zeros or an empty grid; a null frame or cloud throws
// with grid untouched.
void collectImageResiduals(const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<Sensor>& sensor, int plane, std::size_t nx,
                           std::size_t ny, std::vector<std::array<double, 2>>& grid,
                           const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const auto cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    grid.assign(nx * ny, {0, 0});
    std::vector<double> weight(nx * ny, 0);
    if (nx == 0 || ny == 0 || !sensor) {
        progress.setProgress(100);
        return;
    }
    const double w = double(sensor->width(plane)), h = double(sensor->height(plane));
    KeySet keys;
    for (const auto& camera : frame->cameras()) {
        // Residuals need a camera transform for this plane. Sensors are compared by pointer, so an
        // equal but separate sensor does not match.
        if (camera->base()->hasTransform(plane) && camera->base()->sensor() == sensor) {
            keys.insert(camera->key);
        }
    }
    const auto cameras = frame->camerasByKeys(keys);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        progress.setProgress(100.0 * double(i) / double(cameras.size()));
        const auto projections = cloud->projections(cameras[i]->key, plane);
        if (!projections) {
            continue;
        }
        const auto points = cloud->points();
        if (!points) {
            continue;
        }
        const auto& pts = points->elements;
        const CameraBase& camera = *cameras[i]->base();
        // Both lists are in track order: one forward pass with skips matches them.
        std::size_t cursor = 0;
        for (const PointCloud::Projection& q : projections->elements) {
            // Tests the last point of a 101-point stride: if that track is still below the wanted
            // one, the whole stride can go. With consecutive tracks from 0 and a wanted track of
            // 250, this loop stops at 202, the next at 246 and the last at 250.
            while (cursor + 100 < pts.size() && pts[cursor + 100].track_id < q.track_id) {
                cursor += 101;
            }
            while (cursor + 10 < pts.size() && pts[cursor + 10].track_id < q.track_id) {
                cursor += 11;
            }
            while (cursor < pts.size() && pts[cursor].track_id < q.track_id) {
                ++cursor;
            }
            // The bounds test comes first because the skips may end past the last point. The
            // cursor stays on a match, so a second projection of the same track finds it too.
            if (cursor >= pts.size() || pts[cursor].track_id != q.track_id ||
                !pts[cursor].valid()) {
                continue;
            }
            const double px = q.coord[0], py = q.coord[1];
            if (!std::isfinite(px) || !std::isfinite(py)) {
                continue;  // a damaged measurement has no cell
            }
            const auto& p = pts[cursor].coord;
            const vector2<double> e =
                camera.error({p[0], p[1], p[2], p[3]}, vector2<double>{px, py}, plane);
            if (!std::isfinite(e.x) || !std::isfinite(e.y)) {
                continue;
            }
            const std::size_t cell = gridCell(py, ny, h) * nx + gridCell(px, nx, w);
            // Weights a residual by the inverse of its measurement size. Residuals of 1 at size 2
            // and 4 at size 4 average to (0.5 + 1) / 0.75 = 2. Size 0 takes weight 1 to avoid the
            // division.
            const double g = q.size != 0 ? 1 / double(q.size) : 1;
            grid[cell][0] += g * e.x;
            grid[cell][1] += g * e.y;
            weight[cell] += g;
        }
    }
    for (std::size_t c = 0; c < grid.size(); ++c) {
        if (weight[c] != 0) {
            grid[c][0] /= weight[c];
            grid[c][1] /= weight[c];
        }
    }
    progress.setProgress(100);
}

void ProcessingReport::writeCameraCalibration(const std::shared_ptr<Frame>& frame,
                                              const std::shared_ptr<Sensor>& sensor, int plane,
                                              ReportPrinter& printer,
                                              const ProgressCallback& progress) {
    const std::uint64_t w = sensor ? sensor->width(plane) : 0;
    const std::uint64_t h = sensor ? sensor->height(plane) : 0;
    // A null sensor has become a zero size above, so this test covers it and the code below can
    // dereference sensor.
    if (w == 0 || h == 0) {
        throw std::runtime_error("Zero image size");
    }
    // Aims at about 100 cells for width and height together, with a side of at least one pixel.
    // The counts round up: 4000 x 3000 gives a side of 70, nx = 58 and ny = 43.
    const std::uint64_t c = std::max<std::uint64_t>(1, (w + h) / 100);
    const std::size_t nx = std::size_t((w + c - 1) / c), ny = std::size_t((h + c - 1) / c);
    std::vector<std::array<double, 2>> grid;
    collectImageResiduals(frame, sensor, plane, nx, ny, grid, progress);

    std::vector<double> squares;
    for (const auto& v : grid) {
        const double sq = v[0] * v[0] + v[1] * v[1];
        if (sq > 0) {
            squares.push_back(sq);
        }
    }
    double s = 1;
    if (!squares.empty()) {
        // The root of the median square is the median length, or the upper of the two middle ones
        // for an even count. A median of 0.25 pixels gives s = 20 points per pixel. Zero squares
        // were left out above, so the divisor is positive.
        const auto middle = squares.begin() + std::ptrdiff_t(squares.size() / 2);
        std::nth_element(squares.begin(), middle, squares.end());
        s = kMedianResidualLength / std::sqrt(*middle);
    }
    const double wd = double(w), hd = double(h);
    // Fits the image into 450 x 380 points with its proportions kept. 6000 x 4000 becomes 450 x
    // 300, and 3000 x 4000 becomes 285 x 380.
    const double bw = 380 * wd > 450 * hd ? 450 : 380 * wd / hd;
    const double bh = 380 * wd > 450 * hd ? 450 * hd / wd : 380;

    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Camera Calibration"));
    printer.alignment = 0;
    printer.cursorY += 15;
    const ReportRect box = printer.placeBlock(bw, bh);
    printer.setFillColor(std::uint8_t(255), std::uint8_t(255), std::uint8_t(255));
    printer.setLineColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
    printer.drawRect(box);
    for (std::size_t r = 0; r < ny; ++r) {
        for (std::size_t k = 0; k < nx; ++k) {
            const auto& v = grid[r * nx + k];
            if (v[0] == 0 && v[1] == 0) {
                continue;
            }
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
            // A median residual has s * length = 5 and lands at 0.5 on the ramp; from twice the
            // median onwards the colour stays at the end.
            printer.setLineColor(
                colorRamp(kResidualRampLightness, std::min(1.0, 0.1 * s * length)));
            const ReportPoint centre{box.x + (double(k) + 0.5) * bw / double(nx),
                                     box.y + (double(r) + 0.5) * bh / double(ny)};
            printer.drawLine(centre, {centre.x + s * v[0], centre.y + s * v[1]});
        }
    }
    // Finds how many whole pixels fit in 20 points. With s = 3 that is 6, an 18-point bar; with s
    // = 50 none fits, so one pixel is drawn 50 points long. The upper limit keeps the cast within
    // int.
    const double units = s > 0 ? std::trunc(20 / s) : 0;
    const int u = units >= 1 && units < 1e9 ? int(units) : 1;
    printer.setLineColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
    const double barY = box.y + bh + 15;
    const double x1 = box.x + bw - 5, x0 = x1 - s * u;
    printer.drawLine({x0, barY}, {x1, barY});
    printer.drawLine({x0, barY}, {x0, barY + 3});
    printer.drawLine({x1, barY}, {x1, barY + 3});
    printer.setFontSize(9);
    printer.setFontWeight(kWeightNormal);
    printer.drawText({(x0 + x1) / 2 - 10, box.y + bh + 28},
                     QString::number(u) + " " + unitsTr("pix"));

    printer.cursorY += 30;
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(
        figureCaption(reportTr("Image residuals for %1.").arg(qtText(sensor->label()))));
    printer.cursorY += 25;
    printer.alignment = 1;
    printer.setFontWeight(kWeightBold);
    QString name = qtText(sensor->label());
    if (sensor->planeCount() > 1) {
        name += QString(" (%1/%2)").arg(plane + 1).arg(sensor->planeCount());
    }
    printer.writeParagraph(name);
    std::size_t images = 0;
    for (const auto& camera : frame->cameras()) {
        // Adds 0 or 1 per camera. Cameras without a transform count as well, so the number can
        // exceed the images behind the plot.
        images += camera->base()->sensor() == sensor;
    }
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(reportTr("%1 images").arg(images));

    printer.alignment = 0;
    const ReportRect b = printer.placeBlock(500, 190);
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    const QString headings[4] = {reportTr("Resolution"), reportTr("Focal Length"),
                                 reportTr("Pixel Size"), reportTr("Precalibrated")};
    for (int i = 0; i < 4; ++i) {
        printer.drawText({b.x + 125 * i, b.y + 30}, headings[i]);
    }
    printer.setFontWeight(kWeightBold);
    const double f = sensor->focalLength(plane);
    const auto [pw, ph] = sensor->pixelSize(plane);
    const QString values[4] = {
        QString::number(w) + " x " + QString::number(h),
        f == 0 ? reportTr("unknown") : general(f, 6) + " " + unitsTr("mm"),
        pw != 0 && ph != 0
            ? general(1000 * pw, 3) + " x " + general(1000 * ph, 3) + " " + unitsTr("um")
            : reportTr("unknown"),
        sensor->hasUserCalibration(plane) ? reportTr("Yes") : reportTr("No")};
    for (int i = 0; i < 4; ++i) {
        printer.drawText({b.x + 125 * i, b.y + 45}, values[i]);
    }
    printer.setFontWeight(kWeightNormal);
    const Calibration cal = sensor->calibration(plane);
    struct Line {
        const char* left;
        QString leftValue;
        const char* right;
        double rightValue;
    };
    // The left values are text because the first is a name; the right ones are numbers formatted
    // in the loop. That loop counts to 7, so a new row needs its bound changed too.
    const Line lines[] = {{"Type:", calibrationTypeName(cal.type), "F:", cal.f},
                          {"Cx:", general(cal.cx, 6), "B1:", cal.b1},
                          {"Cy:", general(cal.cy, 6), "B2:", cal.b2},
                          {"K1:", general(cal.k1, 6), "P1:", cal.p1},
                          {"K2:", general(cal.k2, 6), "P2:", cal.p2},
                          {"K3:", general(cal.k3, 6), "P3:", cal.p3},
                          {"K4:", general(cal.k4, 6), "P4:", cal.p4}};
    for (int i = 0; i < 7; ++i) {
        const double y = b.y + 80 + 20 * i;
        printer.drawText({b.x, y}, reportTr(lines[i].left));
        printer.drawText({b.x + 125, y}, lines[i].leftValue);
        printer.drawText({b.x + 250, y}, reportTr(lines[i].right));
        printer.drawText({b.x + 375, y}, general(lines[i].rightValue, 6));
    }
}

}  // namespace orb
