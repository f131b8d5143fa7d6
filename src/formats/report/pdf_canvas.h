#pragma once

// The PDF canvas: a small page writer over libharu for documents made without Qt (the coded
// target sheets). A4 pages, text in the standard PDF Type 1 fonts ("Helvetica",
// "Helvetica-Bold", "Courier", ...), circles, circular sectors, ellipses, rectangles and lines
// with fill and stroke colours, 8-bit RGB images, a flowing vertical cursor with margins and
// horizontal alignment for documents written line by line, and grid tables that continue over
// several pages with their first row repeated on each.
//
// Conventions: lengths are PDF points (1/72 inch). Page coordinates have their origin at the
// bottom-left corner of the page, y upwards. The cursor (`cursorY`) is measured downwards from
// the top margin: a block of height h placed at cursor c has its bottom edge at
// y = pageHeight - (marginTop + c + h). Colours are r, g, b in 0..1; a negative component means
// "not set" where an operation tests it. Text bytes reach the PDF unchanged: with the standard
// fonts each byte is one character of the PDF StandardEncoding.
//
// The first page is added lazily by the first operation that needs one (writeLine, placeBlock,
// drawImageBlock, pageArea, drawTable, currentPageWidth/Height, pageBreak) or by newPage. The
// first page starts with the cursor at marginTop (its content begins 2 x marginTop below the top
// edge); a page added by a break in ensureSpace or drawTable starts with the cursor at 0.
//
// Owns: the libharu document; fonts, images and pages belong to it and live as long as the
// canvas. PdfFont, PdfImage and PdfArea are plain values that borrow from it and must not
// outlive it. libharu's own types stay out of this header: the handles are opaque.
//
// Threads: one canvas is used by one thread from creation to destruction; separate canvases
// share nothing and may be used on different threads at once.
//
// Fails: a libharu error prints "ERROR: error_no=<n>, detail_no=<m>" through the log's output
// stream and sets the canvas's sticky `failed` flag; from then on every guarded operation does
// nothing and returns false (or an empty area), and save returns false without writing a file.
// Fonts missing, a font size outside libharu's range (above 0, at most 600) and colour components
// above 1 are such errors. Nothing throws except std::bad_alloc.

#include <memory>
#include <string>
#include <vector>

#include "foundation/typed_image.h"

namespace orb {

namespace internal {
class HpdfDocument;
}  // namespace internal

// A font of the canvas's document (an opaque libharu handle); empty when libharu refused it.
class PdfFont {
  public:
    PdfFont() = default;
    bool empty() const { return handle_ == nullptr; }

  private:
    friend class PdfCanvas;
    friend class PdfArea;
    explicit PdfFont(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // HPDF_Font
};

// An image loaded into the canvas's document, drawn any number of times by handle.
class PdfImage {
  public:
    PdfImage() = default;
    bool empty() const { return handle_ == nullptr; }
    // Pixel size; 0 for an empty image.
    unsigned width() const;
    unsigned height() const;

  private:
    friend class PdfCanvas;
    friend class PdfArea;
    explicit PdfImage(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // HPDF_Image
};

// One table row: its cells (missing cells are left empty) and whether it uses the bold font.
struct PdfTableRow {
    std::vector<std::string> cells;
    bool bold = false;
};

// An RGB colour, components in 0..1; a negative component means "not set".
struct PdfColor {
    float r = 0, g = 0, b = 0;
};

// A rectangle on one page with its own colours and font. Every drawing operation takes
// coordinates relative to the area's origin (its bottom-left corner) and returns true, except
// drawImage for an empty image; an operation or setting given a number that is not finite (NaN,
// an infinity) does nothing and returns false. An empty area (from a failed canvas) has a null
// page and draws nothing. Operations do not look at the canvas's `failed` flag; libharu errors
// they cause still set it.
// Threads: as its canvas.
class PdfArea {
  public:
    // The empty area.
    PdfArea() = default;

    bool empty() const { return page_ == nullptr; }
    float x() const { return x_; }
    float y() const { return y_; }
    float width() const { return width_; }
    float height() const { return height_; }

    bool setFont(const PdfFont& font, float size);
    bool setTextColor(PdfColor rgb);
    bool setFillColor(PdfColor rgb);
    bool setStrokeColor(PdfColor rgb);
    // True when all three components are >= 0.
    static bool isColorSet(PdfColor rgb);

    // The image stretched to w x h with its bottom-left corner at (x, y). False for an empty
    // image; true otherwise whatever libharu says.
    bool drawImage(const PdfImage& image, float x, float y, float w, float h);
    // One line of text whose baseline starts at (x, y), in the area's font and text colour.
    bool drawText(const std::string& text, float x, float y);
    // A line, filled and stroked with the area's colours (neither is tested).
    bool drawLine(float x1, float y1, float x2, float y2);
    // A circle: filled when the fill colour is set, stroked when the stroke colour is set; with
    // neither the path is ended unpainted.
    bool drawCircle(float cx, float cy, float r);
    // A circular sector from angle1 to angle2 in degrees, 0 pointing up the page (+y) and
    // increasing clockwise; painted as drawCircle.
    bool drawPie(float cx, float cy, float r, float angle1, float angle2);
    // A rectangle with its bottom-left corner at (x, y), filled and stroked.
    bool drawRect(float x, float y, float w, float h);
    // An ellipse of semi-axes rx, ry whose rx axis is turned counter-clockwise by `angle`
    // (radians), filled and stroked.
    bool drawEllipse(float cx, float cy, float rx, float ry, float angle);

  private:
    friend class PdfCanvas;
    PdfArea(void* page, float x, float y, float width, float height);
    // Sets the fill and stroke colours that are set; the painting rule of circles and sectors.
    void setPaintColors();
    void paintPath();

    void* page_ = nullptr;  // HPDF_Page
    float x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    PdfColor fillColor_{0, 0, 0};
    PdfColor strokeColor_{0, 0, 0};
    PdfColor textColor_{0, 0, 0};
    PdfFont font_;
    float fontSize_ = 0;
};

// Horizontal alignment of lines, blocks and tables; any other value places them at x = 0.
inline constexpr int kPdfAlignCenter = 0;
inline constexpr int kPdfAlignLeft = 1;
inline constexpr int kPdfAlignRight = 2;

// The document with its layout state. Guarded operations return false (or an empty area) when
// there is no document or `failed` is set. Settings, skips and sizes that are not finite are
// refused (false, nothing changed) and do not fail the canvas.
class PdfCanvas {
  public:
    // A new document with every stream compressed and no page yet; failed when libharu gives no
    // document. Defaults: portrait, cursor 0, left alignment, text font unset at size 12, all
    // margins 30. The table fonts must be set before drawTable.
    PdfCanvas();
    ~PdfCanvas();
    PdfCanvas(const PdfCanvas&) = delete;
    PdfCanvas& operator=(const PdfCanvas&) = delete;

    // A standard font by name ("Helvetica", "Helvetica-Bold", "Courier", ...) in libharu's
    // default encoding (StandardEncoding); empty when libharu refuses the name (failed is set).
    PdfFont font(const std::string& name);
    // An 8-bit RGB image (three channels; rows may have any stride), first row at the top of the
    // picture. Empty for an image that is not 3-channel or has no pixels, or when libharu
    // refuses it (failed is set then).
    PdfImage loadImage(const typed_image<unsigned char>& image);

    // Width in points of `text` set in `font` at `size` (no page needed); 0 for an empty font.
    float textWidth(const PdfFont& font, float size, const std::string& text) const;

    // 0 portrait, anything else landscape; for pages added after the call.
    bool setLandscape(int flag);
    bool setTextFont(const PdfFont& font, float size);
    bool setTableFont(const PdfFont& font, float size);
    bool setTableBoldFont(const PdfFont& font, float size);
    // kPdfAlignCenter, kPdfAlignLeft or kPdfAlignRight (any other value: x = 0).
    bool setAlignment(int value);
    bool setMargins(float left, float right, float top, float bottom);

    // Moves the cursor down by dy; needs no page (a skip before the first page is overwritten
    // when that page is added).
    bool skip(float dy);
    // Adds an A4 page in the current direction; the cursor goes to marginTop.
    bool newPage();
    // Makes room for a block of `height` below the cursor: adds the first page when there is
    // none; a page whose cursor is exactly marginTop counts as fresh and takes any height;
    // otherwise a block that would pass the bottom margin starts a new page with the cursor at 0.
    bool ensureSpace(float height);
    // ensureSpace(pageHeight): a new page unless the current one is fresh.
    bool pageBreak();
    // Size of the current page (adds the first page when there is none).
    float currentPageWidth();
    float currentPageHeight();
    // Cursor, points below the top margin.
    float cursor() const { return cursorY_; }
    // Pages added so far.
    int pageCount() const { return pageCount_; }

    // One line at the cursor in the text font, aligned, black; the cursor then moves down by
    // 1.5 x the font size. Not wrapped: a line wider than the page runs past the margin.
    bool writeLine(const std::string& text);
    // The whole current page as an area.
    PdfArea pageArea();
    // Reserves an aligned block of width x height at the cursor (a new page when it does not
    // fit) and returns its area, black colours; the cursor moves down by `height`.
    PdfArea placeBlock(float width, float height);
    // placeBlock, then the image stretched over the block.
    bool drawImageBlock(const PdfImage& image, float width, float height);
    // A grid table at the cursor: columns as wide as their widest cell plus 10, rows of
    // (text font size + 10); the first row is the header, repeated at the top of every page the
    // table continues on. A page whose room holds only one row gets the header alone. Rows too
    // tall to go two to a page (more than half of the page between the margins) go one to a
    // fresh page with the header, running past its bottom margin, so every table ends. False
    // for no rows; a table of the header alone draws nothing and returns true.
    bool drawTable(const std::vector<PdfTableRow>& rows);

    // Writes the document to `path` (UTF-8) under a temporary name renamed into place. False
    // (failed set, the old file kept) when the canvas has failed or the file cannot be written.
    [[nodiscard]] bool save(const std::string& path);

    // True once a libharu error or a refused operation occurred; never cleared.
    bool failed() const;
    // Why the canvas failed ("libharu error 0x1017, detail 0", or why save failed); "" if not.
    std::string errorText() const;

  private:
    bool guarded() const;
    float alignedX(float width) const;
    // Selects a row's table font on the current page.
    void selectRowFont(const PdfTableRow& row);
    bool drawTableSegment(const std::vector<PdfTableRow>& rows, size_t done, size_t k,
                          const std::vector<float>& widths, float x0, float rowHeight);

    std::unique_ptr<internal::HpdfDocument> doc_;
    void* page_ = nullptr;  // HPDF_Page of the current page
    PdfFont textFont_, tableFont_, tableBoldFont_;
    int landscape_ = 0;
    int pageCount_ = 0;
    float pageWidth_ = 0, pageHeight_ = 0;
    float cursorY_ = 0;
    float textFontSize_ = 12;
    float tableFontSize_ = 10;
    float tableBoldFontSize_ = 10;
    int alignment_ = kPdfAlignLeft;
    float marginLeft_ = 30, marginRight_ = 30, marginTop_ = 30, marginBottom_ = 30;
    std::string saveError_;
};

}  // namespace orb
