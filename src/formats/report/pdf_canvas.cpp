/*
 * Lays out a PDF report on top of libharu: a canvas puts lines of text, blocks, images and tables
 * down the page, and areas draw shapes and text at offsets from their own lower left corner.
 * PdfCanvas keeps cursorY_, a distance downward from the top margin, and turns it into PDF
 * coordinates, which grow upward from the bottom of the page. Content goes through ensureSpace,
 * which starts the first page or a new one before anything is measured or drawn. Failures gather
 * on the shared document, and guarded() then turns later content calls away. Fonts, margins and
 * alignment are stored settings that take effect when something is placed.
 */
#include "formats/report/pdf_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "formats/report/internal/hpdf_document.h"

namespace orb {

namespace {

HPDF_Page pageOf(void* handle) {
    return static_cast<HPDF_Page>(handle);
}

// libharu takes non-const handles even where it only reads the font, hence the const_cast.
HPDF_Font fontOf(const void* handle) {
    return static_cast<HPDF_Font>(const_cast<void*>(handle));
}

// Whether every value is a finite number: libharu writes numbers by converting them to integers,
// so a NaN or an infinity must never reach it.
template <class... T>
bool finite(T... values) {
    return (std::isfinite(values) && ...);
}

bool finiteColor(PdfColor c) {
    return finite(c.r, c.g, c.b);
}

// Cell padding and the gap between a row's top and its text, points.
constexpr float kCellPadding = 10;
// Half of kCellPadding, so the text has the same gap at both sides of the widest cell in a column.
constexpr float kCellInset = 5;
// Line advance of writeLine, in font sizes.
constexpr float kLineAdvance = 1.5f;

}  // namespace

// ---------------------------------------------------------------------------------------------
// PdfImage

unsigned PdfImage::width() const {
    return handle_ ? HPDF_Image_GetWidth(static_cast<HPDF_Image>(handle_)) : 0;
}

unsigned PdfImage::height() const {
    return handle_ ? HPDF_Image_GetHeight(static_cast<HPDF_Image>(handle_)) : 0;
}

// ---------------------------------------------------------------------------------------------
// PdfArea

PdfArea::PdfArea(void* page, float x, float y, float width, float height)
    : page_(page), x_(x), y_(y), width_(width), height_(height) {}

// Only records the font; drawText hands it to the page. A rejected size leaves the former font and
// size in place, and the colour setters keep their old value in the same way.
bool PdfArea::setFont(const PdfFont& font, float size) {
    if (!finite(size)) {
        return false;
    }
    font_ = font;
    fontSize_ = size;
    return true;
}

bool PdfArea::setTextColor(PdfColor rgb) {
    if (!finiteColor(rgb)) {
        return false;
    }
    textColor_ = rgb;
    return true;
}

bool PdfArea::setFillColor(PdfColor rgb) {
    if (!finiteColor(rgb)) {
        return false;
    }
    fillColor_ = rgb;
    return true;
}

bool PdfArea::setStrokeColor(PdfColor rgb) {
    if (!finiteColor(rgb)) {
        return false;
    }
    strokeColor_ = rgb;
    return true;
}

// A negative component marks a colour as not set, so one below zero is enough to switch off
// filling or stroking in the shapes that ask here.
bool PdfArea::isColorSet(PdfColor rgb) {
    return rgb.r >= 0 && rgb.g >= 0 && rgb.b >= 0;
}

// The check is made on the sums, because two finite offsets can still add up to infinity. Without
// a page the arguments are still judged, but nothing is drawn and the result is true; the other
// draw methods follow the same rule.
bool PdfArea::drawImage(const PdfImage& image, float x, float y, float w, float h) {
    if (image.empty() || !finite(x_ + x, y_ + y, w, h)) {
        return false;
    }
    if (page_) {
        (void)HPDF_Page_DrawImage(pageOf(page_), static_cast<HPDF_Image>(image.handle_), x_ + x,
                                  y_ + y, w, h);  // errors are recorded on the document
    }
    return true;
}

bool PdfArea::drawText(const std::string& text, float x, float y) {
    if (!finite(x_ + x, y_ + y)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    const HPDF_Page page = pageOf(page_);
    // Font and colour are set again for each text, since another area or the canvas may have
    // changed them on the same page in between.
    HPDF_Page_SetFontAndSize(page, fontOf(font_.handle_), fontSize_);
    HPDF_Page_SetRGBFill(page, textColor_.r, textColor_.g, textColor_.b);
    HPDF_Page_BeginText(page);
    HPDF_Page_TextOut(page, x_ + x, y_ + y, text.c_str());
    HPDF_Page_EndText(page);
    return true;
}

bool PdfArea::drawLine(float x1, float y1, float x2, float y2) {
    if (!finite(x_ + x1, y_ + y1, x_ + x2, y_ + y2)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    const HPDF_Page page = pageOf(page_);
    HPDF_Page_SetRGBFill(page, fillColor_.r, fillColor_.g, fillColor_.b);
    HPDF_Page_SetRGBStroke(page, strokeColor_.r, strokeColor_.g, strokeColor_.b);
    HPDF_Page_MoveTo(page, x_ + x1, y_ + y1);
    HPDF_Page_LineTo(page, x_ + x2, y_ + y2);
    HPDF_Page_FillStroke(page);
    return true;
}

// Must run before a path is begun: libharu accepts colour changes only outside path mode. An unset
// colour is left out here, and paintPath then leaves out the matching fill or stroke. Needs a
// page.
void PdfArea::setPaintColors() {
    const HPDF_Page page = pageOf(page_);
    if (isColorSet(fillColor_)) {
        HPDF_Page_SetRGBFill(page, fillColor_.r, fillColor_.g, fillColor_.b);
    }
    if (isColorSet(strokeColor_)) {
        HPDF_Page_SetRGBStroke(page, strokeColor_.r, strokeColor_.g, strokeColor_.b);
    }
}

// Ends the path begun by the caller, using the same two colour tests as setPaintColors. With a
// fill of (1, 0, 0) and a stroke of (-1, -1, -1), for example, the shape is filled but gets no
// outline.
void PdfArea::paintPath() {
    const HPDF_Page page = pageOf(page_);
    const bool fill = isColorSet(fillColor_), stroke = isColorSet(strokeColor_);
    if (fill && stroke) {
        HPDF_Page_FillStroke(page);
    } else if (fill) {
        HPDF_Page_Fill(page);
    } else if (stroke) {
        HPDF_Page_Stroke(page);
    } else {
        // An unpainted path left open would put the page in path mode, where libharu refuses
        // the next colour or text operation.
        HPDF_Page_EndPath(page);
    }
}

bool PdfArea::drawCircle(float cx, float cy, float r) {
    if (!finite(x_ + cx, y_ + cy, r)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    setPaintColors();
    HPDF_Page_Circle(pageOf(page_), x_ + cx, y_ + cy, r);
    paintPath();
    return true;
}

// The outline runs from the centre to the arc and back to the centre, which makes a closed wedge.
// The angles go straight to libharu, which takes degrees, unlike the radians of drawEllipse.
bool PdfArea::drawPie(float cx, float cy, float r, float angle1, float angle2) {
    if (!finite(x_ + cx, y_ + cy, r, angle1, angle2)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    const HPDF_Page page = pageOf(page_);
    setPaintColors();
    HPDF_Page_MoveTo(page, x_ + cx, y_ + cy);
    HPDF_Page_Arc(page, x_ + cx, y_ + cy, r, angle1, angle2);
    HPDF_Page_LineTo(page, x_ + cx, y_ + cy);
    paintPath();
    return true;
}

bool PdfArea::drawRect(float x, float y, float w, float h) {
    if (!finite(x_ + x, y_ + y, w, h)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    const HPDF_Page page = pageOf(page_);
    HPDF_Page_SetRGBFill(page, fillColor_.r, fillColor_.g, fillColor_.b);
    HPDF_Page_SetRGBStroke(page, strokeColor_.r, strokeColor_.g, strokeColor_.b);
    HPDF_Page_Rectangle(page, x_ + x, y_ + y, w, h);
    HPDF_Page_FillStroke(page);
    return true;
}

bool PdfArea::drawEllipse(float cx, float cy, float rx, float ry, float angle) {
    if (!finite(x_ + cx, y_ + cy, rx, ry, angle)) {
        return false;
    }
    if (!page_) {
        return true;
    }
    const HPDF_Page page = pageOf(page_);
    HPDF_Page_SetRGBFill(page, fillColor_.r, fillColor_.g, fillColor_.b);
    HPDF_Page_SetRGBStroke(page, strokeColor_.r, strokeColor_.g, strokeColor_.b);
    // The matrix set below would otherwise stay in force and shift everything drawn later on this
    // page.
    HPDF_Page_GSave(page);
    const float c = std::cos(angle), s = std::sin(angle);
    // Moves the origin to the centre and turns the axes counterclockwise by angle, in radians. The
    // ellipse is therefore drawn around 0, 0; adding the centre to it again would shift it twice.
    HPDF_Page_Concat(page, c, s, -s, c, x_ + cx, y_ + cy);
    HPDF_Page_Ellipse(page, 0, 0, rx, ry);
    HPDF_Page_FillStroke(page);
    HPDF_Page_GRestore(page);
    return true;
}

// ---------------------------------------------------------------------------------------------
// PdfCanvas: document and settings

PdfCanvas::PdfCanvas() : doc_(std::make_unique<internal::HpdfDocument>()) {
    if (doc_->get()) {
        HPDF_SetCompressionMode(doc_->get(), HPDF_COMP_ALL);
    }
}

// Defined here, where HpdfDocument is a complete type, as the deleter of unique_ptr requires.
PdfCanvas::~PdfCanvas() = default;

bool PdfCanvas::failed() const {
    return doc_->failed();
}

// An error from the last save comes first, then libharu's own text. The fixed sentence covers a
// document marked as failed without a libharu error, as newPage does when it gets no page.
std::string PdfCanvas::errorText() const {
    if (!saveError_.empty()) {
        return saveError_;
    }
    const std::string libharu = doc_->errorText();
    return libharu.empty() && doc_->failed() ? "a libharu call gave no result" : libharu;
}

// The gate for content and saving: once a failure is recorded, these calls return false or an
// empty area instead of adding to a broken document.
bool PdfCanvas::guarded() const {
    return doc_->get() != nullptr && !doc_->failed();
}

PdfFont PdfCanvas::font(const std::string& name) {
    if (!doc_->get()) {
        return {};
    }
    return PdfFont(HPDF_GetFont(doc_->get(), name.c_str(), nullptr));
}

// Accepts only three-channel images with a nonzero size; anything else gives an empty PdfImage.
// Rows are copied one by one because stride may be larger than the pixel data in a row, and
// libharu expects no gap between rows.
PdfImage PdfCanvas::loadImage(const typed_image<unsigned char>& image) {
    if (!doc_->get() || image.empty() || image.channels != 3 || image.width == 0 ||
        image.height == 0) {
        return {};
    }
    // libharu takes packed rows and 32-bit sizes.
    constexpr size_t kLargest = size_t{1} << 30;
    // Divides instead of multiplying, so the test itself can't overflow. At a height of 1000 the
    // largest width is 2^30 / 1000 / 3 = 357913, which keeps the packed size within 2^30 bytes and
    // both casts below within 32 bits.
    if (image.width > kLargest / image.height / 3) {
        return {};
    }
    const size_t rowBytes = image.width * 3;
    std::vector<unsigned char> packed(rowBytes * image.height);
    for (size_t y = 0; y < image.height; ++y) {
        const unsigned char* row = image.data + y * image.stride;
        std::copy(row, row + rowBytes, packed.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
    }
    const HPDF_Image handle =
        HPDF_LoadRawImageFromMem(doc_->get(), packed.data(), static_cast<HPDF_UINT>(image.width),
                                 static_cast<HPDF_UINT>(image.height), HPDF_CS_DEVICE_RGB, 8);
    return PdfImage(handle);
}

// Needs no page, only the font. libharu reports widths in thousandths of the font size: a width of
// 2500 at size 12 gives 2500 * 12 / 1000 = 30 points.
float PdfCanvas::textWidth(const PdfFont& font, float size, const std::string& text) const {
    if (font.empty() || text.empty()) {
        return 0;
    }
    const HPDF_TextWidth tw =
        HPDF_Font_TextWidth(fontOf(font.handle_), reinterpret_cast<const HPDF_BYTE*>(text.data()),
                            static_cast<HPDF_UINT>(text.size()));
    return static_cast<float>(tw.width) * size / 1000;
}

// Read by newPage only, so a change leaves the current page as it is and shows from the next one
// on.
bool PdfCanvas::setLandscape(int flag) {
    landscape_ = flag;
    return true;
}

bool PdfCanvas::setTextFont(const PdfFont& font, float size) {
    if (!finite(size)) {
        return false;
    }
    textFont_ = font;
    textFontSize_ = size;
    return true;
}

bool PdfCanvas::setTableFont(const PdfFont& font, float size) {
    if (!finite(size)) {
        return false;
    }
    tableFont_ = font;
    tableFontSize_ = size;
    return true;
}

bool PdfCanvas::setTableBoldFont(const PdfFont& font, float size) {
    if (!finite(size)) {
        return false;
    }
    tableBoldFont_ = font;
    tableBoldFontSize_ = size;
    return true;
}

bool PdfCanvas::setAlignment(int value) {
    alignment_ = value;
    return true;
}

// Applies at once to the current page too: positions are worked out from the margins at each
// placement, so a new top margin also shifts what follows at the same cursorY_.
bool PdfCanvas::setMargins(float left, float right, float top, float bottom) {
    if (!finite(left, right, top, bottom)) {
        return false;
    }
    marginLeft_ = left;
    marginRight_ = right;
    marginTop_ = top;
    marginBottom_ = bottom;
    return true;
}

bool PdfCanvas::save(const std::string& path) {
    if (!guarded()) {
        return false;
    }
    // Forgets the error of an earlier attempt, which errorText would otherwise go on reporting
    // after a successful save.
    saveError_.clear();
    return doc_->saveAs(path, saveError_);
}

// ---------------------------------------------------------------------------------------------
// PdfCanvas: pages and the cursor

float PdfCanvas::alignedX(float width) const {
    switch (alignment_) {
        case kPdfAlignLeft:
            return marginLeft_;
        case kPdfAlignRight:
            return pageWidth_ - marginRight_ - width;
        case kPdfAlignCenter:
            return marginLeft_ + (pageWidth_ - marginLeft_ - marginRight_ - width) * 0.5f;
        default:
            return 0;
    }
}

// Moves the cursor without checking for room; the next ensureSpace decides whether a page break is
// due. A negative dy moves back up.
bool PdfCanvas::skip(float dy) {
    if (!guarded() || !finite(dy)) {
        return false;
    }
    cursorY_ += dy;
    return true;
}

bool PdfCanvas::newPage() {
    if (!guarded()) {
        return false;
    }
    const HPDF_Page page = HPDF_AddPage(doc_->get());
    // Stored even when null, so that page_ never goes on pointing at the previous page after a
    // failure.
    page_ = page;
    if (!page) {
        doc_->markFailed();
        return false;
    }
    ++pageCount_;
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4,
                      landscape_ != 0 ? HPDF_PAGE_LANDSCAPE : HPDF_PAGE_PORTRAIT);
    // Asked from libharu after the size is set, since orientation swaps the two. Until the first
    // page exists there is no real size to lay out against.
    pageWidth_ = HPDF_Page_GetWidth(page);
    pageHeight_ = HPDF_Page_GetHeight(page);
    cursorY_ = marginTop_;
    return !doc_->failed();
}

// Makes sure there is a page with this much height left, and may add one. On a page 842 high with
// margins of 50 and the cursor at 700, a height of 60 needs 50 + 700 + 60 + 50 = 860, so a new
// page starts. Callers must read cursorY_, page_ and the page size only afterwards, as all of them
// may have changed.
bool PdfCanvas::ensureSpace(float height) {
    if (!guarded() || !finite(height)) {
        return false;
    }
    if (!page_) {
        (void)newPage();  // judged by the page and the flag below
        if (!page_ || doc_->failed()) {
            return false;
        }
    }
    if (cursorY_ == marginTop_) {
        return true;  // a fresh page takes a block of any height
    }
    if (marginTop_ + cursorY_ + height + marginBottom_ > pageHeight_) {
        (void)newPage();
        // Replaces the start value from newPage, so content after an automatic break begins right
        // at the top margin.
        cursorY_ = 0;
        return page_ && !doc_->failed();
    }
    return true;
}

bool PdfCanvas::pageBreak() {
    if (!guarded()) {
        return false;
    }
    // pageHeight_ is needed for the request below, and it is only known once a page exists.
    if (!page_ && !ensureSpace(0)) {
        return false;
    }
    // Asking for a whole page height forces a break on a page in use, while a page whose cursor
    // still stands where newPage put it is kept, so no blank page is added there.
    return ensureSpace(pageHeight_);
}

// Not a plain getter: it starts the first page if there is none, and also a new one when the
// cursor has already passed the bottom margin.
float PdfCanvas::currentPageWidth() {
    (void)ensureSpace(0);  // the size of the page there is, 0 without one
    return pageWidth_;
}

float PdfCanvas::currentPageHeight() {
    (void)ensureSpace(0);
    return pageHeight_;
}

// ---------------------------------------------------------------------------------------------
// PdfCanvas: content

bool PdfCanvas::writeLine(const std::string& text) {
    if (!guarded() || !ensureSpace(textFontSize_)) {
        return false;
    }
    const HPDF_Page page = pageOf(page_);
    // Comes before the measurement, because HPDF_Page_TextWidth uses the page's current font. A
    // refused font ends the call before the cursor moves.
    if (HPDF_Page_SetFontAndSize(page, fontOf(textFont_.handle_), textFontSize_) != HPDF_OK) {
        return false;
    }
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
    const float w = HPDF_Page_TextWidth(page, text.c_str());
    const float x = alignedX(w);
    HPDF_Page_BeginText(page);
    // TextOut places the baseline, which lies one font size below the cursor. With a page height
    // of 842, a margin of 50, the cursor at 100 and size 10 it is at 842 - 160 = 682, and the
    // cursor then goes to 115.
    HPDF_Page_TextOut(page, x, pageHeight_ - (marginTop_ + cursorY_ + textFontSize_), text.c_str());
    HPDF_Page_EndText(page);
    cursorY_ += kLineAdvance * textFontSize_;
    return !doc_->failed();
}

// Covers the whole sheet, margins included, and leaves the cursor alone, so drawings here can
// overlap the flowing content.
PdfArea PdfCanvas::pageArea() {
    if (!guarded() || !ensureSpace(0)) {
        return {};
    }
    return PdfArea(page_, 0, 0, pageWidth_, pageHeight_);
}

// Reserves a strip at the cursor and returns it as an area whose y is the bottom edge. With a page
// height of 842, a margin of 50, the cursor at 100 and a height of 200, top is 692 and y is 492,
// and the cursor goes to 300. The area refers to a page of this document, so it must not be used
// after the canvas is gone.
PdfArea PdfCanvas::placeBlock(float width, float height) {
    if (!guarded() || !finite(width) || !ensureSpace(height)) {
        return {};
    }
    const float x = alignedX(width);
    const float top = pageHeight_ - (marginTop_ + cursorY_);
    const float y = top - height;
    // Width and height are taken from the rounded edges, so they agree with the stored x and y
    // rather than with the exact arguments.
    PdfArea area(page_, x, y, (x + width) - x, top - y);
    cursorY_ += height;
    return area;
}

bool PdfCanvas::drawImageBlock(const PdfImage& image, float width, float height) {
    if (!guarded()) {
        return false;
    }
    PdfArea area = placeBlock(width, height);
    if (area.empty()) {
        return false;
    }
    return area.drawImage(image, 0, 0, width, height);
}

// Used for measuring as well as drawing, which keeps the column widths in step with the text that
// goes into them.
void PdfCanvas::selectRowFont(const PdfTableRow& row) {
    const PdfFont& font = row.bold ? tableBoldFont_ : tableFont_;
    HPDF_Page_SetFontAndSize(pageOf(page_), fontOf(font.handle_),
                             row.bold ? tableBoldFontSize_ : tableFontSize_);
}

// Draws k rows on the current page: the header rows[0] first, then k - 1 rows after the done data
// rows already drawn. With done 4 and k 3 these are rows 0, 5 and 6. The caller must keep done + k
// within rows.size() and have set black as fill and stroke colour.
bool PdfCanvas::drawTableSegment(const std::vector<PdfTableRow>& rows, size_t done, size_t k,
                                 const std::vector<float>& widths, float x0, float rowHeight) {
    const HPDF_Page page = pageOf(page_);
    const float top = pageHeight_ - (marginTop_ + cursorY_);
    HPDF_Page_BeginText(page);
    for (size_t i = 0; i < k; ++i) {
        const PdfTableRow& row = i == 0 ? rows[0] : rows[done + i];
        selectRowFont(row);
        const float y = top - (kCellInset + textFontSize_ + static_cast<float>(i) * rowHeight);
        float x = x0 + kCellInset;
        for (size_t j = 0; j < widths.size(); ++j) {
            // Rows may have fewer cells than there are columns; the missing ones stay blank, but x
            // still advances and the grid is drawn in full.
            if (j < row.cells.size() && !row.cells[j].empty()) {
                HPDF_Page_TextOut(page, x, y, row.cells[j].c_str());
            }
            x += widths[j];
        }
    }
    HPDF_Page_EndText(page);
    // Projecting ends reach half a line width past each end point, which closes the outer corners
    // of the grid.
    HPDF_Page_SetLineCap(page, HPDF_PROJECTING_SCUARE_END);
    float tableWidth = 0;
    for (float w : widths) {
        tableWidth += w;
    }
    // k rows need k + 1 horizontal lines; the vertical lines below likewise number one more than
    // the columns.
    for (size_t j = 0; j <= k; ++j) {
        const float y = top - static_cast<float>(j) * rowHeight;
        HPDF_Page_MoveTo(page, x0, y);
        HPDF_Page_LineTo(page, x0 + tableWidth, y);
        HPDF_Page_Stroke(page);
    }
    const float segmentHeight = static_cast<float>(k) * rowHeight;
    float x = x0;
    for (size_t j = 0; j <= widths.size(); ++j) {
        HPDF_Page_MoveTo(page, x, top);
        HPDF_Page_LineTo(page, x, top - segmentHeight);
        HPDF_Page_Stroke(page);
        if (j < widths.size()) {
            x += widths[j];
        }
    }
    cursorY_ += segmentHeight;
    return !doc_->failed();
}

// Measures the columns over the whole table, so they stay equal from page to page, then draws it
// in segments that each repeat the header. An empty table returns false; one with the header row
// alone draws nothing.
bool PdfCanvas::drawTable(const std::vector<PdfTableRow>& rows) {
    if (rows.empty()) {
        return false;
    }
    size_t columns = 0;
    for (const PdfTableRow& row : rows) {
        columns = std::max(columns, row.cells.size());
    }
    if (!ensureSpace(0)) {
        return false;
    }
    // Text takes the fill colour and the grid the stroke colour, and earlier drawing on this page
    // may have changed both.
    HPDF_Page_SetRGBFill(pageOf(page_), 0, 0, 0);
    HPDF_Page_SetRGBStroke(pageOf(page_), 0, 0, 0);
    std::vector<float> widths(columns, 0.0f);
    for (const PdfTableRow& row : rows) {
        selectRowFont(row);
        for (size_t j = 0; j < row.cells.size(); ++j) {
            if (!row.cells[j].empty()) {
                widths[j] =
                    std::max(widths[j], HPDF_Page_TextWidth(pageOf(page_), row.cells[j].c_str()));
            }
        }
    }
    float tableWidth = 0;
    for (float& w : widths) {
        w += kCellPadding;
        tableWidth += w;
    }
    const float x0 = alignedX(tableWidth);
    // drawTableSegment places its baselines by the same textFontSize_, so the two must change
    // together. At size 10 a row is 20 high with the baseline 15 below its top.
    const float rowHeight = textFontSize_ + kCellPadding;
    const int pagesBefore = pageCount_;
    if (!ensureSpace(rowHeight) || doc_->failed()) {
        return false;
    }
    // Rows too tall to go two to a page: a fresh page must then take one besides the header, or
    // the table would add pages without end.
    const bool rowsNeverPair = !(pageHeight_ - marginTop_ - marginBottom_ >= 2 * rowHeight);
    bool freshPage = pageCount_ != pagesBefore || cursorY_ == marginTop_;
    const size_t last = rows.size() - 1;
    size_t done = 0;
    while (done < last) {
        // Counts the rows that fit below the cursor, header included. At 842 high with margins of
        // 50 and rows of 20, a page with the cursor at 0 has room for 742 / 20 = 37.1, so 37 rows:
        // the header and 36 data rows.
        const float room = (pageHeight_ - marginTop_ - marginBottom_ - cursorY_) / rowHeight;
        // Compared before the conversion: a negative or not-a-number room is no room.
        size_t k = room >= static_cast<float>(rows.size()) ? rows.size()
                   : room > 0                              ? static_cast<size_t>(room)
                                                           : 0;
        // What is left to draw is the header plus last - done data rows, which is rows.size() -
        // done.
        k = std::min(k, rows.size() - done);
        k = std::max<size_t>(k, freshPage && rowsNeverPair ? 2 : 1);
        if (!drawTableSegment(rows, done, k, widths, x0, rowHeight)) {
            return false;
        }
        // The header doesn't count as progress. 100 rows at 37 to a page take done through 36, 72
        // and 99, the last segment having 28 rows. At k 1 only the header is drawn and done stays
        // put until the next page.
        done += k - 1;
        if (done < last) {
            (void)newPage();
            // Gives the segment the full height between the margins, the same height rowsNeverPair
            // was judged by, so each further page takes at least one data row.
            cursorY_ = 0;
            if (!page_ || doc_->failed()) {
                return false;
            }
            // A new page starts with its own graphics state, so colours set on the previous one
            // don't carry over.
            HPDF_Page_SetRGBFill(pageOf(page_), 0, 0, 0);
            HPDF_Page_SetRGBStroke(pageOf(page_), 0, 0, 0);
            freshPage = true;
        }
    }
    return !doc_->failed();
}

}  // namespace orb
