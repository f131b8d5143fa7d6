/*
 * Lays out a report as an A4 PDF with Qt: a cursor moves down the page, and paragraphs, blocks and
 * tables go to a new page when too little room is left. Callers work in points from the top left
 * of the printable area, and the drawing calls multiply by scale to reach the writer's device
 * units. Output passes from the painter through QPdfWriter and CheckedDevice to the file or the
 * caller's device. Fonts, colours, margins and orientation may be set before open, where begin
 * applies them; drawing belongs between open and close, and close tells whether the output was
 * written whole.
 */
#include "formats/report/internal/report_printer.h"

#include "foundation/product_title.h"

#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPen>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace orb {

namespace {

constexpr double kReportPointsPerInch = 72;
constexpr double kReportParagraphGap = 0.343747;  // of the font size, below each paragraph
constexpr double kReportCellPadding = 5;

QFont::Weight qtWeight(int weight) {
    // The report speaks of 50 (normal) and 75 (bold); Qt 6 counts 400 and 700.
    if (weight < 0) {
        return QFont::Normal;
    }
    // The cut lies halfway between 50 and 75: 62 stays normal, 63 becomes bold.
    return weight >= 63 ? QFont::Bold : QFont::Normal;
}

}  // namespace

// The first row appended is the one drawTable treats as the header.
void appendTableRow(std::vector<ReportTableRow>& rows, const std::vector<QString>& cells,
                    bool bold) {
    rows.push_back({cells, bold});
}

// Passes every write on to the target and remembers one the target did not take whole.
class ReportPrinter::CheckedDevice : public QIODevice {
  public:
    explicit CheckedDevice(QIODevice* target) : target_(target) {
        (void)open(QIODevice::WriteOnly);  // a sequential device always opens
    }
    bool isSequential() const override { return true; }
    bool failed() const { return failed_; }
    // The errno of the write that failed (a full disk), 0 when none did or it gave none.
    int failure() const { return failure_; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        qint64 done = 0;
        // The target may take fewer bytes than offered, so the rest is offered again. After one
        // failure nothing more reaches it.
        while (!failed_ && done < size) {
            // Cleared first, so that a failure that sets no errno does not report an older one.
            errno = 0;
            const qint64 n = target_->write(data + done, size - done);
            if (n <= 0) {
                failed_ = true;
                failure_ = errno;
                break;
            }
            done += n;
        }
        // The engine ignores the result; the whole size is taken so that it does not repeat a
        // write, and close() reports the failure.
        return size;
    }

  private:
    QIODevice* target_;
    bool failed_ = false;
    int failure_ = 0;
};

ReportPrinter::ReportPrinter() = default;

ReportPrinter::~ReportPrinter() {
    // Painting has to end while the writer and its device still exist; the members are destroyed
    // only after this body.
    if (painter.isActive()) {
        painter.end();
    }
}

bool ReportPrinter::open(const QString& path) {
    file_ = std::make_unique<QFile>(path);
    // output: the temporary of the report's OutputFile (ProcessingReport::write)
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file_.reset();
        return false;
    }
    return begin(file_.get());
}

// The device stays the caller's and must outlive the painting. With file_ empty, close skips the
// flush and close steps.
bool ReportPrinter::open(QIODevice* device) {
    file_.reset();
    return device != nullptr && device->isWritable() && begin(device);
}

bool ReportPrinter::begin(QIODevice* target) {
    device_ = std::make_unique<CheckedDevice>(target);
    writer_ = std::make_unique<QPdfWriter>(device_.get());
    writer_->setResolution(kReportResolution);
    writer_->setTitle(documentTitle_);
    // A PDF reader's document properties name the program that made the file.
    writer_->setCreator(QString::fromUtf8(kProductTitle));
    // Size, orientation and margins must be set before painter.begin, or the first page would not
    // get them. QMarginsF takes left, top, right, bottom, an order different from that of
    // setMargins.
    writer_->setPageSize(QPageSize(QPageSize::A4));
    if (orientation == 0) {
        writer_->setPageOrientation(QPageLayout::Portrait);
    } else if (orientation == 1) {
        writer_->setPageOrientation(QPageLayout::Landscape);
    }
    writer_->setPageMargins(QMarginsF(marginLeft, marginTop, marginRight, marginBottom),
                            QPageLayout::Point);
    cursorY = 0;
    if (!painter.begin(writer_.get())) {
        return false;
    }
    pages_ = 1;
    // Device units per point: a resolution of 720 would give 10. The writer's width and height
    // leave out its margins, so pageWidth and pageHeight measure the printable area.
    scale = writer_->resolution() / kReportPointsPerInch;
    pageWidth = writer_->width() / scale;
    pageHeight = writer_->height() / scale;
    painter.setFont(font);
    painter.setPen(QPen(QColor(lineColor[0], lineColor[1], lineColor[2]), 0));
    painter.setBrush(QBrush(QColor(fillColor[0], fillColor[1], fillColor[2])));
    return true;
}

// Ending the painter sends the rest of the PDF through CheckedDevice, so its failure flag is read
// only afterwards. failure_ keeps the errno of the earliest failing step (write, flush or close),
// since a later step sets it only while whole is still true. For a caller's device the result
// covers the writes alone. Returns false when no painting is active.
bool ReportPrinter::close() {
    if (!painter.isActive() || !painter.end()) {
        return false;
    }
    bool whole = device_ && !device_->failed();
    failure_ = device_ ? device_->failure() : 0;
    if (file_) {
        errno = 0;
        const bool flushed = file_->flush();
        if (whole && !flushed) {
            failure_ = errno;  // what the file still buffered could not be written
        }
        whole = flushed && whole;
        errno = 0;
        file_->close();
        if (whole && file_->error() != QFileDevice::NoError) {
            failure_ = errno;
        }
        whole = whole && file_->error() == QFileDevice::NoError;
        file_.reset();
    }
    return whole;
}

// Without an active painter the font is only stored, and begin hands it over later.
void ReportPrinter::applyFont() {
    if (painter.isActive()) {
        painter.setFont(font);
    }
}

// Builds a new font, so a size of 0 or less or a negative weight gives Qt's default, not the
// previous setting. fontSize is read back because paragraphs and tables compute their heights from
// it.
void ReportPrinter::setFont(const QString& family, double pointSize, int weight, bool italic) {
    font = QFont(family);
    if (pointSize > 0) {
        font.setPointSizeF(pointSize);
    }
    if (weight >= 0) {
        font.setWeight(qtWeight(weight));
    }
    font.setItalic(italic);
    fontSize = font.pointSizeF();
    applyFont();
}

void ReportPrinter::setFontSize(double points) {
    font.setPointSizeF(points);
    fontSize = points;
    applyFont();
}

void ReportPrinter::setFontWeight(int weight) {
    font.setWeight(qtWeight(weight));
    applyFont();
}

void ReportPrinter::setFillColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    fillColor[0] = r;
    fillColor[1] = g;
    fillColor[2] = b;
    if (painter.isActive()) {
        painter.setBrush(QBrush(QColor(r, g, b)));
    }
}

// Components must lie within 0 to 1, as the cast does not clamp. It truncates: 0.5 becomes 127.
void ReportPrinter::setFillColor(float r, float g, float b) {
    setFillColor(std::uint8_t(r * 255), std::uint8_t(g * 255), std::uint8_t(b * 255));
}

// Red is the lowest byte and the top byte is ignored: 0x00FF8040 gives red 64, green 128, blue
// 255.
void ReportPrinter::setFillColor(std::uint32_t packed) {
    setFillColor(std::uint8_t(packed & 255), std::uint8_t((packed >> 8) & 255),
                 std::uint8_t((packed >> 16) & 255));
}

void ReportPrinter::setLineColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    lineColor[0] = r;
    lineColor[1] = g;
    lineColor[2] = b;
    if (painter.isActive()) {
        painter.setPen(QPen(QColor(r, g, b), 0));
    }
}

void ReportPrinter::setLineColor(float r, float g, float b) {
    setLineColor(std::uint8_t(r * 255), std::uint8_t(g * 255), std::uint8_t(b * 255));
}

void ReportPrinter::setLineColor(std::uint32_t packed) {
    setLineColor(std::uint8_t(packed & 255), std::uint8_t((packed >> 8) & 255),
                 std::uint8_t((packed >> 16) & 255));
}

// Only stores the values. The writer gets them in begin, so a call after open no longer changes
// the page margins, though placeBlock reads the new ones at once.
void ReportPrinter::setMargins(double left, double right, double top, double bottom) {
    marginLeft = left;
    marginRight = right;
    marginTop = top;
    marginBottom = bottom;
}

void ReportPrinter::drawLine(ReportPoint a, ReportPoint b) {
    painter.drawLine(QPointF(a.x * scale, a.y * scale), QPointF(b.x * scale, b.y * scale));
}

void ReportPrinter::drawCircle(ReportPoint centre, double radius) {
    painter.drawEllipse(QPointF(centre.x * scale, centre.y * scale), radius * scale,
                        radius * scale);
}

// The angle is in radians and turns counter-clockwise on the page. QPainter rotates clockwise in
// degrees, hence the sign: pi / 2 becomes -90. Save and restore keep the moved origin and rotation
// from affecting later drawing.
void ReportPrinter::drawEllipse(ReportPoint centre, double rx, double ry, double angle) {
    painter.save();
    painter.translate(centre.x * scale, centre.y * scale);
    painter.rotate(-angle * 180 / M_PI);
    painter.drawEllipse(QPointF(0, 0), rx * scale, ry * scale);
    painter.restore();
}

void ReportPrinter::drawRect(ReportRect r) {
    painter.drawRect(QRectF(r.x * scale, r.y * scale, r.width * scale, r.height * scale));
}

// Only the position is scaled; the painter sizes the glyphs itself from the font's point size and
// the writer's resolution.
void ReportPrinter::drawText(ReportPoint baseline, const QString& text) {
    painter.drawText(QPointF(baseline.x * scale, baseline.y * scale), text);
}

void ReportPrinter::newPage() {
    writer_->newPage();
    ++pages_;
    cursorY = 0;
}

// With a page height of 750 and the cursor at 700, a height of 50 stays and 60 starts a page. At
// the top of a page none is added, so a block taller than the page causes no blank page before it.
void ReportPrinter::ensureSpace(double height) {
    if (cursorY != 0 && cursorY + height > pageHeight) {
        newPage();
    }
}

// A full page fits only at the top, so a second call in a row adds nothing.
void ReportPrinter::pageBreak() {
    ensureSpace(pageHeight);
}

void ReportPrinter::writeParagraph(const QString& text) {
    ensureSpace(fontSize);
    int flags = Qt::TextWordWrap | Qt::TextDontClip | Qt::AlignTop;
    if (alignment == 0) {
        flags |= Qt::AlignHCenter;
    } else if (alignment == 1) {
        flags |= Qt::AlignLeft;
    } else if (alignment == 2) {
        flags |= Qt::AlignRight;
    }
    QRectF covered;
    // The rectangle is one font size high, but TextDontClip lets wrapped lines run below it, and
    // covered receives their real extent. At size 10, text 24 points high moves the cursor by 24 +
    // 3.44.
    painter.drawText(QRectF(0, cursorY * scale, pageWidth * scale, fontSize * scale), flags, text,
                     &covered);
    cursorY += covered.height() / scale + kReportParagraphGap * fontSize;
}

// The cursor moves past the block at once, so the space stays used whether or not the caller draws
// in it.
ReportRect ReportPrinter::placeBlock(double width, double height) {
    ensureSpace(height);
    double x = 0;
    if (alignment == 1) {
        x = marginLeft;
    } else if (alignment == 2) {
        x = pageWidth - marginRight - width;
    } else if (alignment == 0) {
        x = marginLeft + (pageWidth - marginLeft - marginRight - width) / 2;
    }
    const ReportRect r{x, cursorY, width, height};
    cursorY += height;
    return r;
}

// Measures with the painter's current font, so the weight must be set before the call, as
// drawTable does for each row.
double ReportPrinter::textWidth(const QString& text) {
    const QRectF box = painter.boundingRect(QRectF(0, 0, pageWidth * scale, pageHeight * scale),
                                            text, QTextOption());
    return box.width() / scale;
}

// Measures all rows first, so columns keep one width across pages, then draws a page at a time
// with rows[0] repeated as the header. Rows may have fewer cells than the widest one; the missing
// ones stay blank. A header without further rows draws nothing, yet returns true.
bool ReportPrinter::drawTable(const std::vector<ReportTableRow>& rows) {
    const std::size_t count = rows.size();
    if (count == 0) {
        return false;
    }
    std::size_t columns = 0;
    for (const auto& row : rows) {
        columns = std::max(columns, row.cells.size());
    }
    std::vector<double> width(columns, 0);
    for (const auto& row : rows) {
        setFontWeight(row.bold ? kWeightBold : kWeightNormal);
        for (std::size_t j = 0; j < row.cells.size(); ++j) {
            if (!row.cells[j].isEmpty()) {
                width[j] = std::max(width[j], textWidth(row.cells[j]));
            }
        }
    }
    double total = 0;
    for (double& w : width) {
        w += 2 * kReportCellPadding;
        total += w;
    }
    ensureSpace(0);
    // At font size 10 a row is 20 high and its baseline lies 15 below its top, leaving 5 for
    // descenders.
    const double h = fontSize + 2 * kReportCellPadding;
    double x0 = 0;
    if (alignment == 2) {
        x0 = pageWidth - total;
    } else if (alignment == 0) {
        x0 = (pageWidth - total) / 2;
    }
    // Keeps the header together with at least one row below it.
    ensureSpace(2 * h);

    std::size_t start = 0;
    while (start + 1 < count) {
        // Rows that fit below the cursor, header included. At least the header and one row are
        // drawn on every page, running past the bottom when the page is shorter than that: with
        // fewer, the table would never advance and pages would be added without end.
        const double room = std::floor((pageHeight - cursorY) / h);
        // Comparing as doubles first means only a number below the remaining row count is cast,
        // and the clamp to 0 keeps a negative one out of the unsigned type.
        std::size_t n =
            room >= double(count - start) ? count - start : std::size_t(std::max(room, 0.0));
        n = std::max<std::size_t>(n, 2);
        n = std::min(n, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            const ReportTableRow& row = i == 0 ? rows[0] : rows[start + i];
            setFontWeight(row.bold ? kWeightBold : kWeightNormal);
            const double baseline = cursorY + kReportCellPadding + fontSize + double(i) * h;
            double x = x0 + kReportCellPadding;
            for (std::size_t j = 0; j < columns; ++j) {
                if (j < row.cells.size() && !row.cells[j].isEmpty()) {
                    drawText({x, baseline}, row.cells[j]);
                }
                x += width[j];
            }
        }
        for (std::size_t k = 0; k <= n; ++k) {
            const double y = cursorY + double(k) * h;
            drawLine({x0, y}, {x0 + total, y});
        }
        double x = x0;
        for (std::size_t j = 0; j <= columns; ++j) {
            drawLine({x, cursorY}, {x, cursorY + double(n) * h});
            if (j < columns) {
                x += width[j];
            }
        }
        // One of the n rows was the header, so start ends on the last row drawn. With 10 rows and
        // room for 4 a page, start goes 0, 3, 6, 9 and the pages hold rows 1-3, 4-6 and 7-9.
        start += n - 1;
        cursorY += double(n) * h;
        if (start + 1 < count) {
            newPage();
        }
    }
    // The weight is left normal, whatever it was before the table.
    setFontWeight(kWeightNormal);
    return true;
}

// Takes grey or RGB images and returns false, drawing nothing, for other channel counts or empty
// ones. The picture is stretched to fill rect, so the caller must choose a rect that keeps its
// proportions.
bool ReportPrinter::drawImage(ReportRect rect, const typed_image<unsigned char>& image) {
    if (image.empty() || image.width == 0 || image.height == 0 ||
        (image.channels != 1 && image.channels != 3)) {
        return false;
    }
    QImage q(int(image.width), int(image.height), QImage::Format_RGB32);
    // QImage is null when its pixels could not be allocated.
    if (q.isNull()) {
        return false;
    }
    for (std::size_t y = 0; y < image.height; ++y) {
        const unsigned char* src = image.row(y);
        auto* dst = reinterpret_cast<QRgb*>(q.scanLine(int(y)));
        for (std::size_t x = 0; x < image.width; ++x) {
            if (image.channels == 1) {
                const unsigned char v = src[x];
                dst[x] = qRgb(v, v, v);
            } else {
                dst[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
            }
        }
    }
    painter.drawImage(
        QRectF(rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale), q,
        QRectF(0, 0, q.width(), q.height()));
    return true;
}

void ReportPrinter::drawImageBlock(const typed_image<unsigned char>& image, double width,
                                   double height) {
    (void)drawImage(placeBlock(width, height), image);  // an empty preview leaves the block blank
}

}  // namespace orb
