#pragma once

// Test support: independent readers of the PDF files this library writes, run as child
// processes: qpdf (--check, page count), poppler's pdftotext (text and word boxes) and pdftoppm
// (a page rendered to grey pixels), and pikepdf (the 3D annotation's dictionaries, the U3D stream
// extracted to a file). Each returns what the tool said; a missing tool is reported by
// missingTool() so that a test can skip with that message.

#include <map>
#include <string>
#include <vector>

#include "foundation/typed_image.h"

namespace orb::pdf_test {

// "" when every program is installed, else "<program> is not installed (<package>)".
std::string missingTool(const std::vector<std::string>& programs);
// "" when /usr/bin/python3 imports pikepdf, else why not.
std::string missingPikepdf();

struct ToolRun {
    bool succeeded = false;  // started and exited with status 0
    std::string output;      // standard output and error together
};

// `qpdf --check <pdf>`.
ToolRun qpdfCheck(const std::string& pdf);
// Number of pages by `qpdf --show-npages`; -1 when qpdf fails.
int pageCount(const std::string& pdf);
// The text of the document by `pdftotext -layout`.
std::string pdfText(const std::string& pdf);

// A word of `pdftotext -bbox` (page coordinates from the top-left corner, y downwards, points).
struct PdfWord {
    int page = 0;  // 1-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
};
std::vector<PdfWord> pdfWords(const std::string& pdf);

// Page `page` (1-based) rendered by `pdftoppm -gray -r <dpi>`; empty when that fails.
typed_image<unsigned char> renderPage(const std::string& pdf, int page, int dpi);

// What pikepdf finds on the first page: "key" -> values, from lines such as
// "annot3d 10 30 831.89 585.276"; the U3D stream of the first 3D annotation is written to
// `u3dOut`. Keys: mediabox, annot3d, u3dsubtype, dv, view (XN IN), ms, c2w (12), co, bg (3),
// projection (subtype, then FOV or OS), lighting, link (rect 4, uri, border width), annots.
std::map<std::string, std::vector<std::vector<std::string>>> probe3d(const std::string& pdf,
                                                                     const std::string& u3dOut);

}  // namespace orb::pdf_test
