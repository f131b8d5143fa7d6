#pragma once

// The processing report: a PDF document (A4 portrait, 45-point margins, Helvetica, no header,
// footer or page number) that summarises one frame of a chunk, titled in its information
// dictionary as its title page is ("<title> – <description>"). A title page with the colour
// preview, then the survey data with the cameras table, one camera calibration section per
// plane of each sensor of an aligned camera, the camera locations with their error
// ellipses and average errors (when some camera has a usable reference), the ground control
// points (when some marker has a valid error) and the scale bars (likewise), the elevation model
// and the processing parameters. Figures and tables are numbered
// through the document, each series on its own ("Fig. 1.", "Table 1.").
//
// Previews: colours from the orthomosaic and heights from the elevation model of a referenced
// chunk, else from the model, the dense cloud or the tie points, and the camera overlap over
// the heights (report_data.h).
//
// Conventions: texts are UTF-8; page positions are points from the top-left corner of the
// printable area, y downwards. Lengths carry a metric unit chosen from their magnitude
// (unit_format.h). Qt draws the document: the process needs a QGuiApplication, which
// exportReport makes on the offscreen platform when none exists (report_application.h).
//
// Threads: a report is written entirely on the calling thread; the object is not shared.
// Fails: every failure is an exception that abandons the report: null_frame, null_chunk,
// null_point_cloud, "No aligned cameras" (a referenced chunk without aligned cameras), "Can't
// write report: no graphical application object (fonts)" when the process made a plain
// QCoreApplication (Qt would abort laying text out),
// "Can't create file: <path>" when the file cannot be opened, "Can't close file: <path> (<the
// system's reason>)" when any part of the document did not reach the disk (a full disk, a file
// size limit: the printer's close says so), "Can't rename file: <path>", and what the document, the
// statistics or the progress callback throw. The document is written under a temporary name beside
// `path` and renamed into place only when complete, so a failed report leaves the file that was
// there before and no temporary.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "formats/report/chunk_info.h"
#include "formats/report/report_data.h"
#include "foundation/progress.h"

class QString;

namespace orb {

class Frame;
class Sensor;
class ReportPrinter;
struct ReportTableRow;
struct ReportPoint;

// Writes the report of `frame` to `path` (UTF-8) with the caller's view transform (row-major
// 4 x 4). Returns true; failures throw (see the header comment).
bool exportReport(const std::shared_ptr<Frame>& frame, const std::string& path,
                  const std::string& title, const std::string& description,
                  const double viewTransform[16], const ProgressCallback& progress);

// Drives one report document: used for one write, then destroyed. Texts go through the
// translation context "ProcessingReport".
class ProcessingReport {
  public:
    std::string title;        // first line of the title page; empty: "Kestrin Orbisculp"
    std::string description;  // second line; empty: "Processing Report"
    std::array<double, 16> viewTransform{};
    ReportImages images;
    int figureCount = 0;
    int tableCount = 0;

    // The whole document (see the header comment for its order and failures).
    void write(const std::shared_ptr<Frame>& frame, const std::string& path,
               const ProgressCallback& progress);

    // The title page's two lines (title, else the product line; description, else "Processing
    // Report"), and the document's title made of them, joined by an en dash.
    QString titleLine() const;
    QString descriptionLine() const;
    QString documentTitle() const;

    // --- Layout operations the sections share ---
    void writeTitlePage(ReportPrinter& printer);
    // 12-point normal font, centred; 25 points down, the table, 5 down, its numbered caption.
    void writeTable(ReportPrinter& printer, const std::vector<ReportTableRow>& rows,
                    const QString& caption);
    QString tableCaption(const QString& text);
    QString figureCaption(const QString& text);
    // Scale bar ending at `point`; `unitsPerPoint` ground units per map point; nothing for 0
    // (or a value that is not finite).
    void drawMapScale(ReportPrinter& printer, ReportPoint point, double unitsPerPoint);
    void writeItemTree(const std::vector<ChunkInfoItem>& items, ReportPrinter& printer, int depth);

    // --- Sections ---
    void writeSurveyData(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void drawSurveyFigure(const std::shared_ptr<Frame>& frame, const ReportImages& data,
                          ReportPrinter& printer);
    void writeCameraLocations(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void drawCameraLocationsFigure(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    // Fails: "Zero image size" for a plane without width or height; as collectImageResiduals.
    void writeCameraCalibration(const std::shared_ptr<Frame>& frame,
                                const std::shared_ptr<Sensor>& sensor, int plane,
                                ReportPrinter& printer, const ProgressCallback& progress);
    void writeGroundControlPoints(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void drawMarkerLocations(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void writeScaleBars(ReportPrinter& printer);
    // Fails: null_image when the elevation preview holds no pixels.
    void writeElevationModel(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void drawElevationMap(const std::shared_ptr<Frame>& frame, ReportPrinter& printer);
    void writeProcessingParameters(const std::shared_ptr<Frame>& frame, ReportPrinter& printer,
                                   const ProgressCallback& progress);
};

}  // namespace orb
