/*
 * Builds the PDF report of one frame and puts it in place of the file at the given path once it is
 * complete. exportReport fills a ProcessingReport and calls write, which first collects the data
 * and previews into `images`, then lets the section writers draw from them through one
 * ReportPrinter. That order matters: the sections, and the choice of which optional ones appear,
 * read what the collection left behind. The printer's cursor carries the page position from one
 * section to the next, and the two counters carry the caption numbers. Progress runs from 0 to 80
 * for collecting, to 90 for calibrations and to 100 for the parameters.
 */
#include "formats/report/processing_report.h"

#include <QDate>
#include <QLocale>
#include <cmath>
#include <set>
#include <stdexcept>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/internal/report_text.h"
#include "formats/report/report_application.h"
#include "formats/report/unit_format.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/product_title.h"
#include "foundation/staged_file.h"

namespace orb {

using internal::qtText;
using internal::reportTr;

namespace {

// In points, used on all four sides. A4 is 595 points wide, so 505 remain, and the 500-point title
// image and tree rows just fit; a wider margin would need them narrowed.
constexpr double kReportMargin = 45;

}  // namespace

namespace internal {

QString general(double value, int digits) {
    return QString::fromStdString(formatNumber('g', digits, value));
}

// Uses the default QLocale, so digit grouping follows the process's locale rather than the
// report's language.
QString count(std::size_t value) {
    return QLocale().toString(qulonglong(value));
}

}  // namespace internal

bool exportReport(const std::shared_ptr<Frame>& frame, const std::string& path,
                  const std::string& title, const std::string& description,
                  const double viewTransform[16], const ProgressCallback& progress) {
    // Qt aborts the process when text is laid out without a QGuiApplication (a plain
    // QCoreApplication made by the caller): refuse instead.
    if (!ensureGuiApplication()) {
        throw std::runtime_error("Can't write report: no graphical application object (fonts)");
    }
    ProcessingReport report;
    report.title = title;
    report.description = description;
    // The caller's array must hold 16 values; nothing here checks its length.
    std::copy(viewTransform, viewTransform + 16, report.viewTransform.begin());
    report.write(frame, path, progress);
    return true;
}

void ProcessingReport::write(const std::shared_ptr<Frame>& frame, const std::string& path,
                             const ProgressCallback& progress) {
    // Captions count up from these, so a second write on the same object starts again at "Fig. 1."
    // and "Table 1.".
    figureCount = 0;
    tableCount = 0;
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);

    // The document is written under a temporary name beside the destination and renamed into
    // place when complete: a report that fails half-way leaves the old file as it was.
    OutputFile file(path);
    // Checked before the collection, so a path that can't be written fails at once instead of
    // after most of the work.
    if (!file.isOpen()) {
        throw std::runtime_error(file.error());
    }
    const std::string& temporary = file.temporaryPath();
    // Declared after the file: the painter ends before the temporary file is removed.
    ReportPrinter printer;
    printer.setMargins(kReportMargin, kReportMargin, kReportMargin, kReportMargin);
    printer.setOrientation(0);
    printer.setDocumentTitle(documentTitle());
    if (!printer.open(qtText(temporary))) {
        throw std::runtime_error("Can't create file: " + path);
    }
    // Must precede the collection, which needs the view: a chunk without a reference keeps it as
    // its projection.
    images.setViewTransform(viewTransform.data());
    images.collectReportData(frame, ProgressAdaptor(progress, 0, 80));
    printer.setFont("Helvetica");

    writeTitlePage(printer);
    printer.pageBreak();
    writeSurveyData(frame, printer);

    // A set, because many cameras share a sensor: each sensor gets its calibration pages once, in
    // key order. Cameras without a transform don't contribute, so a sensor used only by unaligned
    // cameras is left out.
    std::set<EntityKey> sensorKeys;
    for (const auto& camera : chunk->cameras()) {
        if (camera->hasTransform(0)) {
            if (const auto sensor = camera->sensor()) {
                sensorKeys.insert(sensor->key);
            }
        }
    }
    std::size_t k = 0;
    for (const EntityKey key : sensorKeys) {
        const auto sensor = chunk->sensorByKey(key);
        const double n = double(sensorKeys.size());
        // Each sensor gets an equal share of 80 to 90. With two sensors the second has 85 to 90,
        // and if it has two planes, its second plane reports within 87.5 to 90.
        const ProgressAdaptor sensorProgress(progress, 80 + 10 * double(k) / n,
                                             80 + 10 * double(k + 1) / n);
        // Advanced before the skip below, so a key without a sensor still uses up its share of the
        // progress.
        ++k;
        if (!sensor) {
            continue;
        }
        const int planes = sensor->planeCount();
        for (int t = 0; t < planes; ++t) {
            const ProgressAdaptor planeProgress(sensorProgress, 100.0 * t / planes,
                                                100.0 * (t + 1) / planes);
            // writeCameraCalibration throws for a plane without width or height, which would
            // abandon the whole report.
            if (sensor->width(t) != 0 && sensor->height(t) != 0) {
                printer.pageBreak();
                writeCameraCalibration(frame, sensor, t, printer, planeProgress);
            }
        }
    }
    // Reached here even when no sensor had a page to write.
    progress.setProgress(90);

    bool usableCamera = false;
    for (const auto& e : images.cameraErrors) {
        // Cameras must be enabled as well as valid. Markers and scale bars below need only be
        // valid, since disabled ones are still listed as check points and check scale bars.
        usableCamera = usableCamera || (e.valid && e.enabled);
    }
    if (usableCamera) {
        printer.pageBreak();
        writeCameraLocations(frame, printer);
    }
    bool validMarker = false;
    for (const auto& e : images.markerErrors) {
        validMarker = validMarker || e.valid;
    }
    if (validMarker) {
        printer.pageBreak();
        writeGroundControlPoints(frame, printer);
    }
    bool validScalebar = false;
    for (const auto& e : images.scalebarErrors) {
        validScalebar = validScalebar || e.valid;
    }
    if (validScalebar) {
        printer.pageBreak();
        writeScaleBars(printer);
    }
    printer.pageBreak();
    writeElevationModel(frame, printer);
    printer.pageBreak();
    writeProcessingParameters(frame, printer, ProgressAdaptor(progress, 90, 100));

    // Only a whole document replaces the old one: a byte the disk refused (full, over a size
    // limit) makes the close fail, and the temporary goes.
    if (!printer.close()) {
        throw std::runtime_error("Can't close file: " + path +
                                 writeFailureReason(printer.failure()));
    }
    if (!file.commit()) {
        throw std::runtime_error(file.error());
    }
}

QString ProcessingReport::titleLine() const {
    return title.empty() ? QString(kProductTitle) : qtText(title);
}

QString ProcessingReport::descriptionLine() const {
    return description.empty() ? reportTr("Processing Report") : qtText(description);
}

QString ProcessingReport::documentTitle() const {
    return titleLine() + QString::fromUtf8(" \u2013 ") + descriptionLine();
}

void ProcessingReport::writeTitlePage(ReportPrinter& printer) {
    printer.alignment = 0;
    printer.cursorY += 45;
    printer.setFontWeight(kWeightBold);
    const QString line1 = titleLine();
    const QString line2 = descriptionLine();
    printer.setFontSize(24);
    printer.writeParagraph(line1);
    printer.setFontSize(12);
    printer.writeParagraph(line2);
    // The locale's name is itself a translated text, so a translation can switch the month names
    // to its own language.
    const QLocale locale(reportTr("en"));
    printer.writeParagraph(locale.toString(QDate::currentDate(), "dd MMMM yyyy"));
    printer.cursorY += 50;
    printer.drawImageBlock(images.colors, 500, 500);
}

void ProcessingReport::writeTable(ReportPrinter& printer, const std::vector<ReportTableRow>& rows,
                                  const QString& caption) {
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    printer.alignment = 0;
    printer.cursorY += 25;
    (void)printer.drawTable(rows);  // a table without rows still gets its number and caption
    printer.cursorY += 5;
    printer.writeParagraph(tableCaption(caption));
}

// Takes the next number on every call, so call it once per table and in the order the tables
// appear.
QString ProcessingReport::tableCaption(const QString& text) {
    ++tableCount;
    return reportTr("Table %1.").arg(tableCount) + " " + text;
}

QString ProcessingReport::figureCaption(const QString& text) {
    ++figureCount;
    // The text is added after arg has run, so a "%1" inside it, say in a sensor's name, is printed
    // as it stands.
    return reportTr("Fig. %1.").arg(figureCount) + " " + text;
}

void ProcessingReport::drawMapScale(ReportPrinter& printer, ReportPoint point, double u) {
    // Written as a negation so that NaN is caught too; log10 and the division below need a
    // positive, finite value.
    if (!(u > 0) || !std::isfinite(u)) {
        return;  // no ground scale to show
    }
    const double t = 100 * u;
    // The bar stands for 1, 2 or 5 times a power of ten, the largest such step below about 100
    // points of map. For u = 0.3, t is 30 and a is 10; 30 is over 20 but not over 50, so length is
    // 20 and the bar is 66.7 points long. Bars come out between 40 and 100 points.
    const double a = std::pow(10.0, std::floor(std::log10(t)));
    double length = a;
    if (t > 5 * a) {
        length = 5 * a;
    } else if (2 * a < t) {
        length = 2 * a;
    }
    // The right end stays at `point` and the bar grows to the left, so the caller can anchor it to
    // a map's right edge.
    const double x0 = point.x - length / u;
    printer.setLineColor(std::uint8_t(0), std::uint8_t(0), std::uint8_t(0));
    printer.drawLine({x0, point.y}, {point.x, point.y});
    printer.drawLine({x0, point.y}, {x0, point.y + 3});
    printer.drawLine({point.x, point.y}, {point.x, point.y + 3});
    printer.setFontSize(9);
    printer.setFontWeight(kWeightNormal);
    printer.drawText({(x0 + point.x) / 2 - 10, point.y + 13},
                     QString::fromStdString(formatLength('g', 3, kAutomaticPower, length)));
}

void ProcessingReport::writeItemTree(const std::vector<ChunkInfoItem>& items,
                                     ReportPrinter& printer, int depth) {
    for (const ChunkInfoItem& item : items) {
        // Set for each item, because the recursion for the previous item's children may have left
        // another weight. The font size is the caller's.
        printer.setFontWeight(item.children.empty() ? kWeightNormal : kWeightBold);
        const ReportRect block = printer.placeBlock(500, 12);
        // Only the name moves right, 10 points per level; values stay in one column at 250. A name
        // at depth 2 starts at 20 and has 230 points before it meets its value.
        printer.drawText({block.x + 10 * float(depth), block.y}, qtText(item.name));
        printer.drawText({block.x + 250, block.y}, qtText(item.value));
        writeItemTree(item.children, printer, depth + 1);
    }
}

}  // namespace orb
