#pragma once

// The processing report's page writer over QPdfWriter and QPainter. Positions and sizes are
// points (1/72 inch) from the top-left corner of the printable area, y downwards; every drawing
// call multiplies them by `scale` (device pixels per point). Sections read and write `cursorY`
// and `alignment` directly. The writer's resolution is fixed (kReportResolution) so that the
// layout does not depend on the screen the process finds.
//
// Every byte of the document goes through the printer's own device, which notes a write that
// the file (or the caller's device) did not take whole: Qt's PDF engine ignores such failures, so
// close() is the only place a full disk, a file size limit or a failing device shows, and it says
// false then.
//
// Threads: one printer on one thread. Owns: its writer, painter and the file it opened (the
// painter ends when the printer is destroyed, so pages written so far stay in the file).
// Borrows: the device given to open(QIODevice*). Fails: open and close by result; drawing never
// fails.

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/typed_image.h"

namespace orb {

// One table row: the cells and whether the row is bold.
struct ReportTableRow {
    std::vector<QString> cells;
    bool bold = false;
};
void appendTableRow(std::vector<ReportTableRow>& rows, const std::vector<QString>& cells,
                    bool bold);

struct ReportPoint {
    double x = 0;
    double y = 0;
};
struct ReportRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Device resolution of the report, dots per inch.
constexpr int kReportResolution = 300;
// Font weights on the report's scale (the printer maps them to Qt's).
constexpr int kWeightNormal = 50;
constexpr int kWeightBold = 75;

class ReportPrinter {
  public:
    ReportPrinter();
    ~ReportPrinter();
    ReportPrinter(const ReportPrinter&) = delete;
    ReportPrinter& operator=(const ReportPrinter&) = delete;

    // Begins the document in a new file at `path` (truncated when it exists).
    // Fails: false when the file cannot be created or the painter cannot begin.
    [[nodiscard]] bool open(const QString& path);
    // Begins the document on `device`, which must be open for writing and outlive the printer's
    // close. Fails: false when the painter cannot begin.
    [[nodiscard]] bool open(QIODevice* device);
    // Ends the document: the painter's end, then the device's flush and the file's close.
    // Fails: false when the painter was not active or did not end, or when any byte of the
    // document was not taken (a short or failed write, a flush or close that failed): the file
    // is then incomplete.
    [[nodiscard]] bool close();
    // The errno of the first write, flush or close of the document that failed (a full disk),
    // for the message of a failed close; 0 when none failed or the system gave no reason.
    int failure() const { return failure_; }

    void setFont(const QString& family, double pointSize = -1, int weight = -1,
                 bool italic = false);
    void setFontSize(double points);
    void setFontWeight(int weight);
    void setFillColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void setFillColor(float r, float g, float b);
    void setLineColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void setLineColor(float r, float g, float b);
    // Packed colour of colorRamp (red in bits 0-7).
    void setFillColor(std::uint32_t packed);
    void setLineColor(std::uint32_t packed);
    void setOrientation(int o) { orientation = o; }
    void setAlignment(int a) { alignment = a; }
    void setMargins(double left, double right, double top, double bottom);
    // The document's title in its information dictionary (what a PDF viewer shows as the
    // window's title); takes effect at the next open. Empty: no title.
    void setDocumentTitle(const QString& title) { documentTitle_ = title; }

    void drawLine(ReportPoint a, ReportPoint b);
    void drawCircle(ReportPoint centre, double radius);
    // Ellipse with semi-axes rx, ry turned by -angle (radians) about its centre.
    void drawEllipse(ReportPoint centre, double rx, double ry, double angle);
    void drawRect(ReportRect rect);
    void drawText(ReportPoint baseline, const QString& text);
    void newPage();
    void ensureSpace(double height);
    void pageBreak();
    void writeParagraph(const QString& text);
    ReportRect placeBlock(double width, double height);
    double textWidth(const QString& text);
    // A grid table at the cursor, the header row repeated on every page it continues on.
    // False for no rows.
    bool drawTable(const std::vector<ReportTableRow>& rows);
    // 8-bit images of 1 (grey) or 3 (RGB) channels scaled into rect; false without pixels or
    // with another channel count.
    bool drawImage(ReportRect rect, const typed_image<unsigned char>& image);
    void drawImageBlock(const typed_image<unsigned char>& image, double width, double height);

    // Pages begun so far (1 after open).
    int pageCount() const { return pages_; }

    int orientation = 0;
    double pageWidth = 0;
    double pageHeight = 0;
    double cursorY = 0;
    double fontSize = 12;
    int alignment = 1;
    double marginLeft = 30, marginRight = 30, marginTop = 30, marginBottom = 30;
    std::uint8_t fillColor[3] = {0, 0, 0};
    std::uint8_t lineColor[3] = {0, 0, 0};
    QPainter painter;
    QFont font;
    double scale = 1;

  private:
    class CheckedDevice;
    void applyFont();
    [[nodiscard]] bool begin(QIODevice* target);

    std::unique_ptr<QFile> file_;            // the file open(path) made
    std::unique_ptr<CheckedDevice> device_;  // what the writer writes to
    std::unique_ptr<QPdfWriter> writer_;
    QString documentTitle_;
    int pages_ = 0;
    int failure_ = 0;
};

}  // namespace orb
