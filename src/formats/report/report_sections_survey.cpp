// The survey data and camera locations sections of the processing report.

#include <QString>
#include <algorithm>
#include <cmath>
#include <set>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/internal/report_text.h"
#include "formats/report/processing_report.h"
#include "formats/report/unit_format.h"
#include "foundation/colour_ramp.h"
#include "foundation/matrix.h"

namespace orb {

using internal::count;
using internal::general;
using internal::qtText;
using internal::reportTr;
using internal::unitsTr;

namespace {

// The block is larger than the map square: 50 points to its right hold the colour legend and 20
// below it hold the scale bar. The literal offsets in the drawing methods (390, 405, 420, 430)
// rely on these three sizes, so they have to change together.
constexpr double kFigureWidth = 450;
constexpr double kFigureHeight = 420;
constexpr double kMapSize = 400;
constexpr int kSurveyRampLightness = 128;
// The root mean square XY error is drawn about this long, in points.
constexpr double kErrorDrawLength = 8;

// Keeps a plain pointer to the images, which have to outlive it; place reads through that pointer,
// so it must be set first, as placeFigure does.
struct FigurePlacement {
    ReportRect block;
    double sx = 0, sy = 0;
    const ReportImages* data = nullptr;

    // World point (through m, perspective divide) to the figure.
    ReportPoint place(const Matrix4x4& m, double x, double y, double z) const {
        // Elements 12 to 15 are the bottom row, so the matrix is read row by row and multiplied by
        // a column vector. A zero divisor is replaced by 1 to keep the division finite.
        const double w0 = m[12] * x + m[13] * y + m[14] * z + m[15];
        const double w = w0 != 0 ? w0 : 1;
        const double u = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
        const double v = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
        // With left 0 and right 140, sx is 400 / 140, so u = 35 lands 100 points into the map.
        // With top 140 and bottom 0, sy is negative and v = 35 lands 300 points down, which puts
        // larger v higher on the page.
        return {block.x + sx * (u - data->left), block.y + sy * (v - data->top)};
    }
};

// Extent scales; an extent of no width gives 0 rather than infinity (nothing is then spread
// over the map, and the scale bar is left out).
double extentScale(double from, double to) {
    // The sign is kept on purpose: an extent that runs from high to low gives a negative scale,
    // and place needs it to flip the axis.
    const double d = to - from;
    return d != 0 && std::isfinite(d) ? kMapSize / d : 0;
}

// Reserves the block before drawing, since the image goes to the position that placeBlock returns.
// The result points at data, so don't pass a temporary.
FigurePlacement placeFigure(ReportPrinter& printer, const ReportImages& data,
                            const typed_image<unsigned char>& preview) {
    FigurePlacement f;
    f.data = &data;
    f.block = printer.placeBlock(kFigureWidth, kFigureHeight);
    (void)printer.drawImage({f.block.x, f.block.y, kMapSize, kMapSize},
                            preview);  // an empty preview leaves its square blank
    f.sx = extentScale(data.left, data.right);
    f.sy = extentScale(data.top, data.bottom);
    return f;
}

// Copies the sixteen values in order without transposing, so the stored projection must already
// have the row layout that FigurePlacement::place reads.
Matrix4x4 surveyMatrix(const std::array<double, 16>& a) {
    Matrix4x4 m;
    std::copy(a.begin(), a.end(), m.m);
    return m;
}

// The one test for which errors count: the averages, the drawing scales and the ellipses all use
// it, so the table and the figure describe the same cameras.
bool usable(const CameraLocationError& e) {
    return e.valid && e.enabled;
}

void black(ReportPrinter& printer) {
    printer.setFillColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
    printer.setLineColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
}

}  // namespace

void ProcessingReport::writeSurveyData(const std::shared_ptr<Frame>& frame,
                                       ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    // Altitude, resolution and area are printed with metric units, which mean something only when
    // the chunk has a scale.
    const bool scaled = chunk->frameBase()->transform().hasScale;

    printer.setFontSize(24);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Survey Data"));
    printer.alignment = 0;
    printer.cursorY += 15;
    drawSurveyFigure(frame, images, printer);
    printer.cursorY += 5;
    printer.setFontSize(12);
    // The figure leaves the font small and bold, so size and weight are both set again before the
    // caption.
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(figureCaption(reportTr("Camera locations and image overlap.")));

    printer.cursorY += 25;
    const ReportRect b = printer.placeBlock(500, 100);
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    // Offsets are relative to the block, with each value 125 points right of its label: "Tie
    // points:" starts at 250 and its count at 375. Rows sit at fixed heights, so leaving out the
    // metric rows moves nothing else.
    const auto pair = [&](double dx, double dy, const QString& label, const QString& value) {
        printer.drawText({b.x + dx, b.y + dy}, label);
        printer.drawText({b.x + dx + 125, b.y + dy}, value);
    };
    pair(0, 10, reportTr("Number of images:"), count(images.cameraCount));
    if (scaled) {
        pair(0, 30, reportTr("Flying altitude:"),
             QString::fromStdString(formatLength('g', 3, kAutomaticPower, images.flyingAltitude)));
        pair(0, 50, reportTr("Ground resolution:"),
             QString::fromStdString(
                 formatResolution('g', 3, kAutomaticPower, images.groundResolution)));
        pair(0, 70, reportTr("Coverage area:"),
             QString::fromStdString(formatArea('g', 3, kAutomaticPower, images.coverageArea)));
    }
    pair(250, 10, reportTr("Camera stations:"), count(images.alignedCameraCount));
    pair(250, 30, reportTr("Tie points:"), count(images.tiePointCount));
    pair(250, 50, reportTr("Projections:"), count(images.projectionCount));
    pair(250, 70, reportTr("Reprojection error:"),
         general(images.reprojectionError, 3) + " " + unitsTr("pix"));

    // Collects the sensors of cameras that have a transform. The set gives one row to a sensor
    // shared by many cameras and sorts the rows by key, whatever the camera order; a sensor used
    // only by cameras without a transform gets no row.
    std::set<EntityKey> keys;
    for (const auto& camera : chunk->cameras()) {
        if (camera->hasTransform(0)) {
            if (const auto sensor = camera->sensor()) {
                keys.insert(sensor->key);
            }
        }
    }
    std::vector<ReportTableRow> rows;
    appendTableRow(rows,
                   {reportTr("Camera Model"), reportTr("Resolution"), reportTr("Focal Length"),
                    reportTr("Pixel Size"), reportTr("Precalibrated")},
                   true);
    for (const EntityKey key : keys) {
        const auto sensor = chunk->sensorByKey(key);
        if (!sensor) {
            continue;
        }
        // Zero stands for an unknown focal length, and a zero in either pixel dimension makes the
        // whole pixel size unknown. Pixel sizes are held in millimetres and shown in micrometres,
        // so 0.0024 prints as 2.4.
        const double f = sensor->focalLength(0);
        const auto [pw, ph] = sensor->pixelSize(0);
        const QString focal = f == 0 ? reportTr("unknown") : general(f, 6) + " " + unitsTr("mm");
        const QString pixel = pw != 0 && ph != 0 ? general(1000 * pw, 3) + " x " +
                                                       general(1000 * ph, 3) + " " + unitsTr("um")
                                                 : reportTr("unknown");
        appendTableRow(
            rows,
            {qtText(sensor->label()),
             QString::number(sensor->width(0)) + " x " + QString::number(sensor->height(0)), focal,
             pixel, sensor->hasUserCalibration(0) ? reportTr("Yes") : reportTr("No")},
            false);
    }
    writeTable(printer, rows, reportTr("Cameras."));
}

void ProcessingReport::drawSurveyFigure(const std::shared_ptr<Frame>& frame,
                                        const ReportImages& data, ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const ChunkTransform transform = chunk->frameBase()->transform();
    const FigurePlacement f = placeFigure(printer, data, data.overlap);
    const double bx = f.block.x, by = f.block.y;
    if (transform.hasScale) {
        // Ground units per point of the map: an extent of 140 over 400 points gives 0.35. The
        // absolute value is needed because right may be less than left.
        drawMapScale(printer, {bx + 390, by + 405}, std::fabs(data.right - data.left) / kMapSize);
    }
    printer.setFontSize(9);
    printer.setFontWeight(kWeightBold);
    // The legend is built upwards: n = 1 is the lowest square at by + 380 with ramp value 1, and n
    // = 10 the highest at by + 245 with ramp value 0.
    for (int n = 1; n <= 10; ++n) {
        const std::uint32_t c = colorRamp(kSurveyRampLightness, double(10 - n) / 9);
        printer.setFillColor(c);
        printer.setLineColor(c);
        printer.drawRect({bx + 420, by + 395 - 15 * n, 5, 5});
    }
    // The loop above leaves the last swatch's colour set, so it is reset before the labels and
    // camera dots are drawn.
    black(printer);
    for (int n = 1; n <= 10; ++n) {
        printer.drawText({bx + 430, by + 400.5 - 15 * n},
                         n < 10 ? QString::number(n) : QString("> 9"));
    }
    // The chunk transform acts on the camera centre first and the projection second, so the order
    // of the product matters.
    const Matrix4x4 m = surveyMatrix(data.projection) * transform.matrix();
    for (const auto& camera : chunk->cameras()) {
        // Stricter than the test for the camera table, which asks for a transform alone: a dot
        // also needs a plane.
        if (!camera->hasTransform(0) || !camera->hasPlane(0)) {
            continue;
        }
        const vector3<double> c = camera->center(0);
        printer.drawCircle(f.place(m, c.x, c.y, c.z), 1);
    }
}

void ProcessingReport::writeCameraLocations(const std::shared_ptr<Frame>& frame,
                                            ReportPrinter& printer) {
    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Camera Locations"));
    printer.alignment = 0;
    printer.cursorY += 15;
    drawCameraLocationsFigure(frame, printer);
    printer.cursorY += 5;
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(figureCaption(reportTr("Camera locations and error estimates.")));
    printer.writeParagraph(reportTr(
        "Z error is represented by ellipse color. X,Y errors are represented by ellipse shape."));
    printer.writeParagraph(reportTr("Estimated camera locations are marked with a black dot."));

    double sx = 0, sy = 0, sz = 0;
    std::size_t n = 0;
    for (const auto& e : images.cameraErrors) {
        if (usable(e)) {
            sx += e.error[0] * e.error[0];
            sy += e.error[1] * e.error[1];
            sz += e.error[2] * e.error[2];
            ++n;
        }
    }
    // Dividing by 1 instead of 0 keeps the table free of NaN when nothing is usable.
    const double dn = n > 0 ? double(n) : 1;  // no usable entry: zero averages
    // These are root mean squares, although the caption says average: X errors of 0.03 and 0.04
    // give sqrt(0.0025 / 2), about 0.0354.
    const double x = std::sqrt(sx / dn), y = std::sqrt(sy / dn), z = std::sqrt(sz / dn);
    // Combining the axis values gives the same result as averaging whole error lengths, because
    // all sums share one divisor. For 0.03, 0.04 and 0.12 the XY error is 0.05 and the total 0.13.
    const double xy = std::sqrt(x * x + y * y);
    const double total = std::sqrt(x * x + y * y + z * z);
    // The total is never smaller than the other four values, so its size picks one unit for the
    // whole row. With a power of -2, an error of 0.05 prints as 5.
    const int p = metricPower(total);
    const QString suffix = " (" + unitsTr(metricUnitName(p).c_str()) + ")";
    const double unit = std::pow(10.0, p);
    std::vector<ReportTableRow> rows;
    appendTableRow(
        rows,
        {reportTr("X error") + suffix, reportTr("Y error") + suffix, reportTr("Z error") + suffix,
         reportTr("XY error") + suffix, reportTr("Total error") + suffix},
        true);
    appendTableRow(rows,
                   {general(x / unit, 6), general(y / unit, 6), general(z / unit, 6),
                    general(xy / unit, 6), general(total / unit, 6)},
                   false);
    writeTable(printer, rows, reportTr("Average camera location error."));
}

// Works in two passes over the errors: the first finds the largest Z error and the typical XY
// length, from which the colour scale zs and the exaggeration k follow; the second draws with
// them. Neither can be known before all errors are seen.
void ProcessingReport::drawCameraLocationsFigure(const std::shared_ptr<Frame>& frame,
                                                 ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const bool scaled = chunk->frameBase()->transform().hasScale;
    const FigurePlacement f = placeFigure(printer, images, images.colors);
    const double bx = f.block.x, by = f.block.y;
    if (scaled) {
        drawMapScale(printer, {bx + 390, by + 405},
                     std::fabs(images.right - images.left) / kMapSize);
    }
    printer.setFontSize(9);
    printer.setFontWeight(kWeightBold);

    double s = 0, zmax = 0;
    std::size_t n = 0;
    for (const auto& e : images.cameraErrors) {
        if (usable(e)) {
            // Measured in page points rather than ground units, so that the result can be compared
            // with kErrorDrawLength. A negative sy does no harm here because the values are
            // squared.
            const double ex = e.error[0] * f.sx, ey = e.error[1] * f.sy;
            s += ex * ex + ey * ey;
            zmax = std::max(zmax, std::fabs(e.error[2]));
            ++n;
        }
    }
    const double rms = n > 0 ? std::sqrt(s / double(n)) : 0;
    // With no Z error (zmax 0) or no XY error (rms 0) the colour scale or the exaggeration has
    // no finite value: every ellipse is then green and as wide as a zero error draws it, and
    // errors are drawn at their true length.
    const double zs = std::isfinite(zmax) ? niceStepAlt(zmax, 0.2) : 0;
    // An rms of 0.5 points asks for 8 / 0.5 = 16 before rounding. The lower bound of 1 means that
    // long errors are never drawn shortened.
    const double k =
        rms > 0 && std::isfinite(rms) ? std::max(1.0, niceStep(kErrorDrawLength / rms, 0.2)) : 1;
    const auto zRatio = [&](double ez) { return zs > 0 ? ez / zs : 0.0; };

    // The chunk transform is left out here, unlike in drawSurveyFigure: the error positions go
    // straight into the projection.
    const Matrix4x4 m = surveyMatrix(images.projection);
    for (const auto& e : images.cameraErrors) {
        const ReportPoint at = f.place(m, e.position[0], e.position[1], e.position[2]);
        if (usable(e)) {
            // Moves the signed ratio from -1..1 to the ramp's 0..1. With zs = 0.1, a Z error of
            // -0.05 has ratio -0.5, ramp value 0.25 and a radius r of 3.
            printer.setFillColor(colorRamp(kSurveyRampLightness, 0.5 * zRatio(e.error[2]) + 0.5));
            const double dx = k * e.error[0] * f.sx, dy = k * e.error[1] * f.sy;
            const double length = std::sqrt(dx * dx + dy * dy);
            const double r = 2 + 2 * std::fabs(zRatio(e.error[2]));
            // The centre is half an error back from the dot, so the ellipse reaches from the
            // estimated position to that position minus the enlarged error. For dx = 6, dy = 8 and
            // r = 2 the half axes are 7 and 2; with no error at all it is a circle of radius 2.
            printer.drawEllipse({at.x - dx / 2, at.y - dy / 2}, length / 2 + r, r,
                                -std::atan2(dy, dx));
        }
        // Outside the test on purpose: entries without a usable error still get their dot. It is
        // drawn after the ellipse, which would otherwise cover it.
        printer.setFillColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
        printer.drawCircle(at, 0.5);
    }

    // One power for the whole legend, so that the labels share a unit.
    const int p = metricPower(zs);
    for (int d = 0; d <= 10; ++d) {
        // Runs from -1 at the bottom to 1 at the top in steps of 0.2; d = 7 stands for 0.4 of zs.
        // Colour and radius use the same formulas as the ellipses and must be kept in step with
        // them.
        const double fz = (d - 5) / 5.0;
        if (zs == 0 && d != 5) {
            continue;  // no Z error to scale: the legend shows zero alone
        }
        printer.setFillColor(colorRamp(kSurveyRampLightness, 0.5 * fz + 0.5));
        printer.drawCircle({bx + 420, by + 320 - 15 * d}, 2 + 2 * std::fabs(fz));
        printer.drawText({bx + 430, by + 323 - 15 * d},
                         QString::fromStdString(formatLength('g', 3, p, fz * zs)));
    }
    printer.setFontWeight(kWeightNormal);
    // The middle of the ramp is the colour of a zero Z error, so this sample speaks only for XY.
    // The number under it is k, and "x 1" means errors at true length.
    printer.setFillColor(colorRamp(kSurveyRampLightness, 0.5));
    printer.drawEllipse({bx + 440, by + 370}, 24, 4, -M_PI);
    printer.drawText({bx + 430, by + 385}, "x " + general(k, 6));
}

}  // namespace orb
