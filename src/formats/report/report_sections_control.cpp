// The ground control point and scale bar sections of the processing report.

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/internal/report_text.h"
#include "formats/report/processing_report.h"
#include "formats/report/unit_format.h"
#include "foundation/matrix.h"

namespace orb {

using internal::qtText;
using internal::reportTr;
using internal::unitsTr;

namespace {

// Summarises marker and scale bar errors as tables and draws the marker positions over a preview
// image. Each section copies the collected error records and appends two totals, control first and
// check second, so that an index at or past the original count means a total. The enabled flag
// then deals records and totals into a control and a check list. Both lists hold a header and a
// total from the start, so their tables are written just when they have more than two rows.
constexpr std::uint8_t kControlColour[3] = {241, 33, 33};
constexpr std::uint8_t kCheckColour[3] = {255, 198, 0};

// Six significant digits without trailing zeros; very small values switch to exponent form, so
// 0.00001234 gives 1.234e-05.
QString number6(double v) {
    return QString::number(v, 'g', 6);
}

// Appends the control total (enabled) then the check total, each over the valid records of its
// group among the records already in the list.
void appendMarkerTotals(std::vector<MarkerError>& list) {
    // Taken before the loop, because the control total is already in the list when the check group
    // is summed. The reference into the list is gone before each push_back, which may reallocate.
    const std::size_t records = list.size();
    for (const bool enabled : {true, false}) {
        MarkerError total;
        total.label = reportTr("Total").toStdString();
        total.enabled = enabled;
        double sx = 0, sy = 0, sz = 0, sr = 0;
        std::size_t n = 0;
        std::uint64_t projections = 0;
        for (std::size_t i = 0; i < records; ++i) {
            const MarkerError& e = list[i];
            if (!e.valid || e.enabled != enabled) {
                continue;
            }
            sx += e.error[0] * e.error[0];
            sy += e.error[1] * e.error[1];
            sz += e.error[2] * e.error[2];
            // Weighting by projection count makes the total a root mean square over projections,
            // not over markers. An error of 0.5 from 4 projections and 1 from 1 projection give
            // sqrt((1 + 1) / 5) = 0.632.
            sr += e.reprojectionError * e.reprojectionError * e.projectionCount;
            projections += e.projectionCount;
            ++n;
        }
        if (n > 0) {
            const double dn = double(n);
            total.error = {std::sqrt(sx / dn), std::sqrt(sy / dn), std::sqrt(sz / dn)};
        }
        // The stored count is capped at 32 bits, while the division below uses the full sum.
        total.projectionCount = std::uint32_t(std::min<std::uint64_t>(projections, UINT32_MAX));
        total.reprojectionError = projections > 0 ? std::sqrt(sr / double(projections)) : 0;
        // A group without valid records has zero errors and an invalid total, which suppresses its
        // RMSE table.
        total.valid = n > 0;
        list.push_back(std::move(total));
    }
}

// The records argument must be the count from before the totals were appended, or a valid total
// would be counted as a point.
std::size_t groupSize(const std::vector<MarkerError>& list, std::size_t records, bool enabled) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < records; ++i) {
        n += list[i].valid && list[i].enabled == enabled;
    }
    return n;
}

double norm(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// Uses one unit for the errors in all its tables, chosen from the larger of the two total errors,
// so that columns can be compared directly. The totals go into a local copy and leave the
// collected errors unchanged.
void ProcessingReport::writeGroundControlPoints(const std::shared_ptr<Frame>& frame,
                                                ReportPrinter& printer) {
    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Ground Control Points"));
    printer.alignment = 0;
    printer.cursorY += 15;
    drawMarkerLocations(frame, printer);
    printer.cursorY += 5;
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(figureCaption(reportTr("GCP locations.")));

    std::vector<MarkerError> list = images.markerErrors;
    const std::size_t records = list.size();
    appendMarkerTotals(list);
    // These positions depend on the order in which appendMarkerTotals pushes its totals. The
    // references stay valid because the list does not grow after this.
    const MarkerError& control = list[records];
    const MarkerError& check = list[records + 1];
    const int p = metricPower(std::max(norm(control.error), norm(check.error)));
    const QString unit = " (" + unitsTr(metricUnitName(p).c_str()) + ")";
    const QString pix = " (" + unitsTr("pix") + ")";
    // With p = -2 the factor is 100, so an error of 0.034 is printed as 3.4 with the unit name of
    // that power.
    const double k = 1 / std::pow(10.0, p);

    const std::vector<QString> rmseHeader = {
        reportTr("Count"),          reportTr("X error") + unit,  reportTr("Y error") + unit,
        reportTr("Z error") + unit, reportTr("XY error") + unit, reportTr("Total") + unit,
        reportTr("Image") + pix};
    const auto rmseTable = [&](const MarkerError& total, bool enabled, const QString& caption) {
        if (!total.valid) {
            return;
        }
        const auto& e = total.error;
        std::vector<ReportTableRow> rows;
        appendTableRow(rows, rmseHeader, true);
        // The XY value joins the two axis errors: 0.03 and 0.04 give 0.05 before scaling. The
        // image cell stays empty without projections, where the stored 0 would read as a perfect
        // fit.
        appendTableRow(rows,
                       {QString::number(groupSize(list, records, enabled)), number6(e[0] * k),
                        number6(e[1] * k), number6(e[2] * k),
                        number6(std::sqrt(e[0] * e[0] + e[1] * e[1]) * k), number6(norm(e) * k),
                        total.projectionCount > 0 ? QString::number(total.reprojectionError, 'f', 3)
                                                  : QString()},
                       false);
        writeTable(printer, rows, caption);
    };
    rmseTable(control, true, reportTr("Control points RMSE."));
    rmseTable(check, false, reportTr("Check points RMSE."));

    const std::vector<QString> pointHeader = {
        reportTr("Label"),          reportTr("X error") + unit, reportTr("Y error") + unit,
        reportTr("Z error") + unit, reportTr("Total") + unit,   reportTr("Image") + pix};
    std::vector<ReportTableRow> controlRows, checkRows;
    appendTableRow(controlRows, pointHeader, true);
    appendTableRow(checkRows, pointHeader, true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MarkerError& e = list[i];
        const bool isTotal = i >= records;
        std::vector<QString> cells(6);
        cells[0] = qtText(e.label);
        if (e.valid) {
            cells[1] = number6(e.error[0] * k);
            cells[2] = number6(e.error[1] * k);
            cells[3] = number6(e.error[2] * k);
            cells[4] = number6(norm(e.error) * k);
        }
        if (e.projectionCount != 0) {
            cells[5] = QString::number(e.reprojectionError, 'f', 3);
        }
        // A record shows its projection count behind the image error, as in 0.512 (7). With no
        // projections just the (0) remains, and totals show no count.
        if (!isTotal) {
            cells[5] += " (" + QString::number(e.projectionCount) + ")";
        }
        // A total carries the flag of its group, so the same test sends it to the right list. As
        // totals come last, each ends up as the bottom row.
        appendTableRow(e.enabled ? controlRows : checkRows, cells, isTotal);
    }
    if (controlRows.size() > 2 || checkRows.size() > 2) {
        printer.pageBreak();
    }
    if (controlRows.size() > 2) {
        writeTable(printer, controlRows, reportTr("Control points."));
    }
    if (checkRows.size() > 2) {
        writeTable(printer, checkRows, reportTr("Check points."));
    }
}

// Draws the preview in a 400-point square and projects the markers that have a position into it.
// The 20 points below the square are reserved for the map scale and the legend.
void ProcessingReport::drawMarkerLocations(const std::shared_ptr<Frame>& frame,
                                           ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const ChunkTransform transform = chunk->frameBase()->transform();
    const ReportRect b = printer.placeBlock(400, 420);
    (void)printer.drawImage({b.x, b.y, 400, 400}, images.colors);  // blank without a preview
    if (transform.hasScale) {
        drawMapScale(printer, {b.x + 390, b.y + 405}, std::fabs(images.right - images.left) / 400);
    }
    printer.setFontSize(9);
    printer.setFontWeight(kWeightBold);
    Matrix4x4 projection;
    std::copy(images.projection.begin(), images.projection.end(), projection.m);
    // The matrix is applied by rows to a column vector, so the transform acts on the marker first
    // and the projection second. The order of the factors matters.
    const Matrix4x4 m = projection * transform.matrix();
    const double width = images.right - images.left, height = images.bottom - images.top;
    for (const auto& marker : frame->markers()) {
        if (!marker->hasPosition()) {
            continue;
        }
        const MarkerReference reference = marker->base()->reference();
        // Both a reference location and the enabled flag are needed. Other markers, including
        // those with no location, get the check colour and the smaller circle.
        const bool control = reference.hasLocation && reference.enabled;
        const std::uint8_t* c = control ? kControlColour : kCheckColour;
        printer.setFillColor(c[0], c[1], c[2]);
        const vector4<double> h = marker->position();
        // Divides out the homogeneous coordinate, with 1 in place of zero to keep the result
        // finite; w0 below is treated alike.
        const double d = h.w != 0 ? h.w : 1;
        const double x = h.x / d, y = h.y / d, z = h.z / d;
        const double w0 = m[12] * x + m[13] * y + m[14] * z + m[15];
        const double w = w0 != 0 ? w0 : 1;
        const double u = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
        const double v = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
        // The extent is never empty (the data collection widens it), but a zero span must not
        // put a marker at infinity.
        const double fx = width != 0 ? 400 * (u - images.left) / width : 200;
        // Top maps to 0 and bottom to 400 even when the extent runs downwards, since both
        // differences change sign together. With top 30 and bottom 10, v = 25 gives 400 * -5 / -20
        // = 100.
        const double fy = height != 0 ? 400 * (v - images.top) / height : 200;
        printer.drawCircle({b.x + fx, b.y + fy}, control ? 3 : 2);
        printer.drawText({b.x + fx + 2, b.y + fy - 2}, qtText(marker->base()->label()));
    }
    printer.setFontWeight(kWeightNormal);
    printer.setFillColor(kControlColour[0], kControlColour[1], kControlColour[2]);
    printer.drawCircle({b.x + 10, b.y + 411}, 3);
    printer.drawText({b.x + 18, b.y + 415}, reportTr("Control points"));
    printer.setFillColor(kCheckColour[0], kCheckColour[1], kCheckColour[2]);
    printer.drawCircle({b.x + 150, b.y + 411}, 2);
    printer.drawText({b.x + 158, b.y + 415}, reportTr("Check points"));
}

// Follows the scheme of the marker tables, but stays in metres and has a single error per bar
// instead of three axes.
void ProcessingReport::writeScaleBars(ReportPrinter& printer) {
    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Scale Bars"));
    printer.cursorY += 15;

    std::vector<ScalebarError> list = images.scalebarErrors;
    const std::size_t records = list.size();
    for (const bool enabled : {true, false}) {
        ScalebarError total;
        total.label = reportTr("Total").toStdString();
        total.enabled = enabled;
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < records; ++i) {
            if (list[i].valid && list[i].enabled == enabled) {
                sum += list[i].error * list[i].error;
                ++n;
            }
        }
        // Squaring keeps errors of opposite sign from cancelling: -0.02 and 0.01 give sqrt(0.0005
        // / 2) = 0.0158.
        total.error = n > 0 ? std::sqrt(sum / double(n)) : 0;
        total.valid = n > 0;
        list.push_back(std::move(total));
    }
    const QString metres = " (" + unitsTr("m") + ")";
    const std::vector<QString> header = {reportTr("Label"), reportTr("Distance") + metres,
                                         reportTr("Error") + metres};
    std::vector<ReportTableRow> controlRows, checkRows;
    appendTableRow(controlRows, header, true);
    appendTableRow(checkRows, header, true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ScalebarError& e = list[i];
        const bool isTotal = i >= records;
        std::vector<QString> cells(3);
        cells[0] = qtText(e.label);
        // A total has no distance of its own, so that cell stays empty. An invalid bar keeps its
        // distance and has a blank error.
        if (!isTotal) {
            cells[1] = number6(e.distance);
        }
        if (e.valid) {
            cells[2] = number6(e.error);
        }
        appendTableRow(e.enabled ? controlRows : checkRows, cells, isTotal);
    }
    if (controlRows.size() > 2) {
        writeTable(printer, controlRows, reportTr("Control scale bars."));
    }
    if (checkRows.size() > 2) {
        writeTable(printer, checkRows, reportTr("Check scale bars."));
    }
}

}  // namespace orb
