#pragma once

// Sheets of circular coded targets as a PDF document for printing: every valid code of one target
// type, one target per position, 1 to 6 targets on each A4 portrait page (margins 45), each
// labelled with its number. A target is a black central disc of radius r with a small white dot
// at its centre, a white ring around it, and an outer code ring of n equal sectors, black where
// the code's bit is set. The codes and their numbering are the marker detector's
// (document/model/coded_target_codes.h), so a printed target is detected with the number printed
// beside it.
//
// Conventions: positions are PDF points from the bottom-left corner of the page; the target
// radius is given in millimetres and drawn as r = 72 x radius / 25.4 points. Bit k covers the
// directions from k x 360 / n to (k + 1) x 360 / n degrees counter-clockwise from the page's
// rightward direction, the direction in which the detector counts bits in an upright photo of the
// sheet (a ring drawn the other way round would be read as its mirror image, another number). A
// run of set bits is one sector, a run through bit n - 1 and bit 0 two sectors meeting at the
// rightward direction; a run over all n bits is a full disc. Code ring radii by type:
//
//   type 1 (8 bits)              2 r to 3.5 r
//   types 2 to 7 (10 to 20 bits) 2.25 r to 3.5 r
//   any other type               12 bits, 2 r to 3 r
//
// The label (the 1-based position of the code in the list, plain digits) is drawn in
// Helvetica-Bold 9 with its baseline starting at (cx - outer - 20, cy - outer - 10). Targets keep
// their size whatever the layout: nothing checks that a large target fits its share of the page.
//
// Threads: every call has its own canvas; any number of calls at once. Fails: see each function.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class PdfCanvas;

// What to print.
struct MarkerSheetParams {
    int targetType = 3;          // 1 to 7 (8, 10, ... 20 code bits); any other value: 12 bits
    float targetRadius = 10.0f;  // radius of the central disc, millimetres
    int targetCount = 5;         // targets per page, 1 to 5; any other value means 6
    std::string path;            // output PDF (UTF-8)

    // Throws std::invalid_argument naming what is wrong: a target radius that is not positive
    // and finite, or an empty path.
    void check() const;
};

// The valid codes of the sheet's target type in numbering order (label = position + 1).
std::vector<int> codedTargetCodes(const MarkerSheetParams& params);

// Draws one target with centre (cx, cy) and central radius r (points) and its label on the
// current page of the canvas (adding the first page when there is none). Returns true; libharu
// errors set the canvas's failed flag.
bool drawCodedTarget(const MarkerSheetParams& params, PdfCanvas& canvas, int code, int label,
                     float cx, float cy, float r);

// Writes the PDF of all targets of the type to params.path (under a temporary name renamed into
// place). Progress: the status "Printing markers...", then i x 100 / count after target i;
// checkAborted is polled once per target and its exception passes through (no file written).
// Fails: std::invalid_argument from check(); std::runtime_error "Can't save document: <path>"
// when the document cannot be drawn or written (the file at the path is left as it was).
void printMarkerSheets(const MarkerSheetParams& params, const ProgressCallback& progress);

}  // namespace orb
