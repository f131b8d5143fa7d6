#include "formats/report/pdf3d_writer.h"

#include <cmath>
#include <fstream>
#include <list>

#include "formats/mesh/pdf3d.h"
#include "formats/report/internal/hpdf_document.h"
#include "formats/report/internal/pdf3d_view.h"
#include "foundation/product_title.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

constexpr const char* kViewName = "model_view";
constexpr const char* kCaptionFont = "Courier";
constexpr float kCaptionSize = 12;
constexpr float kEdge = 10;             // page edge to annotation, caption and caption baseline
constexpr float kCaptionBand = 30;      // bottom of the annotation when there is a caption
constexpr float kUnderlineWidth = 0.5;  // links: underline width and its gap below the baseline
constexpr float kUnderlineGap = 1;
constexpr float kLinkMargin = 2;  // link annotations reach this far left and right of a run,
constexpr float kLinkBelow = 4;   // this far below the baseline
constexpr float kLinkAbove = 12;  // and this far above it
// tan 15 degrees: the distance rule's stand-in for an orthographic view.
constexpr double kTan15 = 0.2679491924311227;
constexpr double kDegree = 3.14159265358979323846 / 180;
// The default camera without a viewpoint.
constexpr float kDefaultDistance = 100;
constexpr float kDefaultFov = 30;
// libharu writes no real number outside this range (it clamps them as it writes).
constexpr double kLargestPdfReal = HPDF_LIMIT_MAX_REAL;

// A failure of this document: its first libharu error, or `what` when libharu reported none.
bool fail(const internal::HpdfDocument& doc, const std::string& what, std::string& reason) {
    const std::string libharu = doc.errorText();
    reason = libharu.empty() ? what : what + " (" + libharu + ")";
    return false;
}

// The caption at the bottom right, links underlined and annotated.
bool writeCaption(internal::HpdfDocument& doc, HPDF_Page page, HPDF_Font font, float pageWidth,
                  const std::string& caption) {
    LinkedText linked;
    linked.keywords = captionKeywords();
    splitLinks(linked, caption);
    HPDF_Page_SetFontAndSize(page, font, kCaptionSize);
    HPDF_Page_BeginText(page);
    const float w = HPDF_Page_TextWidth(page, caption.c_str());
    HPDF_Page_MoveTextPos(page, pageWidth - w - kEdge, kEdge);
    std::vector<LinkBox> boxes;
    for (const TextPiece& piece : linked.pieces) {
        if (piece.link.empty()) {
            HPDF_Page_SetRGBFill(page, 0, 0, 0);
            HPDF_Page_ShowText(page, piece.text.c_str());
            continue;
        }
        HPDF_Page_SetRGBFill(page, 0, 0, 1);
        const HPDF_Point p0 = HPDF_Page_GetCurrentTextPos(page);
        HPDF_Page_ShowText(page, piece.text.c_str());
        const HPDF_Point p1 = HPDF_Page_GetCurrentTextPos(page);
        boxes.push_back({p0.x, p0.y, p1.x, p0.y + kLinkAbove, piece.link});
    }
    HPDF_Page_EndText(page);
    for (const LinkBox& box : boxes) {
        HPDF_Page_SetRGBStroke(page, 0, 0, 1);
        HPDF_Page_SetLineWidth(page, kUnderlineWidth);
        HPDF_Page_MoveTo(page, box.x0, box.y0 - kUnderlineGap);
        HPDF_Page_LineTo(page, box.x1, box.y0 - kUnderlineGap);
        HPDF_Page_Stroke(page);
        const HPDF_Rect rect = {box.x0 - kLinkMargin, box.y0 - kLinkBelow, box.x1 + kLinkMargin,
                                box.y1};
        const HPDF_Annotation link = HPDF_Page_CreateURILinkAnnot(page, rect, box.link.c_str());
        if (!link) {
            doc.markFailed();
            return false;
        }
        HPDF_LinkAnnot_SetBorderStyle(link, 0, 0, 0);
    }
    return !doc.failed();
}

// The view's camera and projection; false with `reason` when the viewpoint cannot be written.
bool setViewCamera(HPDF_Dict view, const Viewpoint* viewpoint, std::string& reason) {
    if (!viewpoint) {
        (void)HPDF_3DView_SetCamera(view, 0, 0, 0, 0, 0, 1, kDefaultDistance, 0);
        (void)HPDF_3DView_SetPerspectiveProjection(view, kDefaultFov);
        return true;
    }
    const double d = viewpointDistance(*viewpoint);
    const std::array<float, 12> m = viewCameraMatrix(*viewpoint);
    const float co = static_cast<float>(d);
    bool finite = std::isfinite(co), inRange = std::fabs(co) <= kLargestPdfReal;
    for (float v : m) {
        finite = finite && std::isfinite(v);
        inRange = inRange && std::fabs(v) <= kLargestPdfReal;
    }
    if (!finite) {
        reason = "the view is not finite";
        return false;
    }
    if (!inRange) {
        // libharu would clamp such a number silently, moving the camera.
        reason =
            "the view's camera lies outside the range of PDF numbers (+-32767): "
            "shift the model nearer to its origin";
        return false;
    }
    (void)internal::setViewCameraMatrix(view, m.data(), co);  // errors reach the record
    // A projection libharu refuses (a field of view outside 0 to 180, a scale not positive)
    // leaves the view without one; viewers then use their own.
    if (viewpoint->fov != 0) {
        (void)HPDF_3DView_SetPerspectiveProjection(view, static_cast<float>(viewpoint->fov));
    } else {
        const float scale = 1 / static_cast<float>(viewpoint->mag);
        if (std::isfinite(scale) && std::fabs(scale) <= kLargestPdfReal) {
            (void)HPDF_3DView_SetOrthogonalProjection(view, scale);
        }
    }
    return true;
}

// Whether the file starts with the first block type of a U3D file, 0x00443355 stored little-endian.
bool startsAsU3d(const std::string& path) {
    std::ifstream in(utf8::encodeName(path), std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() == 4 && magic[0] == 'U' && magic[1] == '3' && magic[2] == 'D' &&
           magic[3] == '\0';
}

}  // namespace

namespace internal {

HPDF_STATUS setViewCameraMatrix(HPDF_Dict view, const float* m, float co) {
    if (!view) {
        return HPDF_INVALID_U3D_DATA;
    }
    co = std::fabs(co);
    if (co == 0) {
        co = 1e-18f;
    }
    const HPDF_Array array = HPDF_Array_New(view->mmgr);
    if (!array) {
        return HPDF_Error_GetCode(view->error);
    }
    // Column by column: the three axes, then the position.
    constexpr int kOrder[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    HPDF_STATUS status = HPDF_OK;
    for (int i : kOrder) {
        if (status == HPDF_OK) {
            status = HPDF_Array_AddReal(array, m[i]);
        }
    }
    if (status != HPDF_OK) {
        HPDF_Array_Free(array);
        return status;
    }
    if ((status = HPDF_Dict_AddName(view, "MS", "M")) != HPDF_OK) {
        HPDF_Array_Free(array);
        return status;
    }
    if ((status = HPDF_Dict_Add(view, "C2W", array)) != HPDF_OK) {
        return status;  // the dictionary has freed the array
    }
    return HPDF_Dict_AddReal(view, "CO", co);
}

}  // namespace internal

std::vector<TextPiece> captionKeywords() {
    return {{kProductTitle, kMakerWebAddress}, {"Kestrin Binavista", kMakerWebAddress}};
}

void splitLinks(LinkedText& linked, const std::string& text) {
    // Each keyword in list order splits every plain run at its occurrences, leftmost first: the
    // runs of splitting the whole text at the first keyword's first occurrence and each side
    // again, without recursion.
    std::list<TextPiece> runs;
    if (text.empty()) {
        return;
    }
    runs.push_back({text, ""});
    for (const TextPiece& keyword : linked.keywords) {
        if (keyword.text.empty()) {
            continue;
        }
        for (auto run = runs.begin(); run != runs.end(); ++run) {
            if (!run->link.empty() || run->text.size() < keyword.text.size()) {
                continue;
            }
            const std::string plain = run->text;
            size_t from = 0, at = plain.find(keyword.text);
            if (at == std::string::npos) {
                continue;
            }
            auto next = runs.erase(run);
            while (at != std::string::npos) {
                if (at > from) {
                    runs.insert(next, {plain.substr(from, at - from), ""});
                }
                runs.insert(next, keyword);
                from = at + keyword.text.size();
                at = plain.find(keyword.text, from);
            }
            if (from < plain.size()) {
                runs.insert(next, {plain.substr(from), ""});
            }
            run = std::prev(next);
        }
    }
    linked.pieces.insert(linked.pieces.end(), runs.begin(), runs.end());
}

double viewpointDistance(const Viewpoint& view) {
    const double t = view.fov == 0 ? kTan15 : std::tan(view.fov * kDegree / 2);
    return view.height * view.mag * 0.5 / t;
}

std::array<float, 12> viewCameraMatrix(const Viewpoint& view) {
    const double d = viewpointDistance(view);
    const Matrix3x3& r = view.rot;
    const double coo[3] = {view.coo.x, view.coo.y, view.coo.z};
    std::array<float, 12> m{};
    for (int i = 0; i < 3; ++i) {
        m[4 * i + 0] = -static_cast<float>(r(i, 0));
        m[4 * i + 1] = static_cast<float>(r(i, 1));
        m[4 * i + 2] = -static_cast<float>(r(i, 2));
        m[4 * i + 3] = static_cast<float>(coo[i] + d * r(i, 2));
    }
    return m;
}

bool writePdf3d(const std::string& pdfPath, const std::string& u3dPath, const Viewpoint* viewpoint,
                const std::string& caption, std::string& reason) {
    internal::HpdfDocument doc;
    if (!doc.get()) {
        reason = "libharu gives no document";
        return false;
    }
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
    const HPDF_Font font = HPDF_GetFont(doc.get(), kCaptionFont, nullptr);
    const HPDF_Page page = font ? HPDF_AddPage(doc.get()) : nullptr;
    if (!page) {
        return fail(doc, "can't start the page", reason);
    }
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
    const float w = HPDF_Page_GetWidth(page), h = HPDF_Page_GetHeight(page);
    if (doc.failed()) {
        return fail(doc, "can't start the page", reason);
    }
    if (!caption.empty() && !writeCaption(doc, page, font, w, caption)) {
        return fail(doc, "can't write the caption", reason);
    }
    // libharu frees the stream of a file that is not U3D twice, so it only sees U3D files.
    if (!startsAsU3d(u3dPath)) {
        return fail(doc, "can't read U3D data from " + u3dPath, reason);
    }
    // The whole U3D file is read into the document here, so the PDF may replace it.
    const HPDF_U3D u3d = HPDF_LoadU3DFromFile(doc.get(), utf8::encodeName(u3dPath).c_str());
    if (!u3d) {
        return fail(doc, "can't read U3D data from " + u3dPath, reason);
    }
    const HPDF_Rect rect = {kEdge, caption.empty() ? kEdge : kCaptionBand, w - kEdge, h - kEdge};
    const HPDF_Dict view = HPDF_Create3DView(doc.get()->mmgr, kViewName);
    if (!view) {
        return fail(doc, "can't create the 3D view", reason);
    }
    HPDF_3DView_SetBackgroundColor(view, 1, 1, 1);
    HPDF_U3D_Add3DView(u3d, view);
    HPDF_U3D_SetDefault3DView(u3d, kViewName);
    HPDF_3DView_SetLighting(view, "CAD");
    if (!setViewCamera(view, viewpoint, reason)) {
        return false;
    }
    if (!HPDF_Page_Create3DAnnot(page, rect, u3d) || doc.failed()) {
        return fail(doc, "can't create the 3D annotation", reason);
    }
    if (!doc.saveAs(pdfPath, reason)) {
        reason = "can't write " + pdfPath + ": " + reason;
        return false;
    }
    return true;
}

void registerPdf3dWriter() {
    setPdf3dWriter([](const std::string& pdfPath, const std::string& u3dPath, const Viewpoint& view,
                      const std::string& text, std::string& reason) {
        return writePdf3d(pdfPath, u3dPath, view.height > 0 ? &view : nullptr, text, reason);
    });
}

}  // namespace orb
