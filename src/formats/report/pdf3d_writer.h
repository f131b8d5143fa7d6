#pragma once

// The 3D PDF writer: turns a U3D file into a one-page 3D PDF document, an A4 landscape page whose
// 3D annotation shows the U3D content with a default view taken from a 3D view's Viewpoint and,
// when a caption is given, a one-line caption at the bottom right in which the product names
// "Kestrin Orbisculp" and "Kestrin Binavista" are links to the maker's web address. The mesh and
// point cloud PDF exports reach it through the 3D PDF service of formats/mesh/pdf3d.h, which
// registerPdf3dWriter installs.
//
// Conventions: page positions are PDF points from the bottom-left corner of the page. The 3D
// annotation spans (10, 30) to (W - 10, H - 10) with a caption and (10, 10) to (W - 10, H - 10)
// without one (W x H = 841.89 x 595.276). The caption is Courier 12 ending 10 points from the
// right edge on a baseline 10 points above the bottom; links are blue, underlined, with a
// borderless URI link annotation each. The view is named "model_view" (external and internal
// name), white background, lighting "CAD", the U3D stream's default view.
//
// The view's camera (C2W, a 3 x 4 matrix written column by column) comes from the viewpoint: with
// r = rot and d = viewpointDistance, its x axis is the negated first column of r, its y axis the
// second column, its z axis the negated third column, and its position coo + d x (third column);
// CO (the distance to the centre of orbit) is |d|, 1e-18 when that is 0 (libharu writes reals
// with five decimals, so the file holds 0 then). A field of view of 0 gives an orthographic
// projection of scale 1 / mag, any other a perspective projection of that field of view.
// Without a viewpoint the camera looks at the origin from distance 100 on the +z side with a
// 30 degree perspective.
//
// Threads: every call has its own document and error record (no process-wide recovery point), so
// any number of calls may run at once. Fails: false with a reason; the file at pdfPath is then
// left as it was (the PDF is written under a temporary name beside it and renamed into place).
// libharu's errors also print "ERROR: error_no=<n>, detail_no=<m>" through the log.

#include <array>
#include <string>
#include <vector>

#include "crs/coordinate_transform_records.h"

namespace orb {

// One run of a caption; an empty link means plain text.
struct TextPiece {
    std::string text;
    std::string link;
    bool operator==(const TextPiece&) const = default;
};

// A caption cut into runs, and the keywords to link with their targets.
struct LinkedText {
    std::vector<TextPiece> pieces;
    std::vector<TextPiece> keywords;
};

// The page rectangle of one linked run of the caption.
struct LinkBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string link;
};

// The maker's web address, the target of both product names in captions.
inline constexpr const char* kMakerWebAddress = "https://www.kestrin.example/";

// The keywords of captions in their order: "Kestrin Orbisculp", then "Kestrin Binavista", each
// linked to kMakerWebAddress.
std::vector<TextPiece> captionKeywords();

// Appends the runs of `text` to linked.pieces: every occurrence of every keyword becomes a linked
// run and the runs stay in the text's order; where keywords overlap, the earlier keyword of the
// list wins. An empty text adds nothing. Runs in time linear in the number of runs per keyword.
void splitLinks(LinkedText& linked, const std::string& text);

// Distance of the eye from the centre of orbit: height x mag x 0.5 / tan(fov / 2), fov in
// degrees; with fov 0 (orthographic) the tangent is tan 15 degrees.
double viewpointDistance(const Viewpoint& view);

// The view's camera matrix (3 x 4, row-major: rotation columns then the position column) as the
// writer puts it into C2W, each element converted to float.
std::array<float, 12> viewCameraMatrix(const Viewpoint& view);

// Writes the 3D PDF of the U3D file at u3dPath to pdfPath (both UTF-8; they may be the same file:
// the U3D data is read into the document before the PDF is written). `viewpoint` may be null.
// Fails: false with `reason` set (the U3D file missing or not U3D, any libharu error, the output
// not writable).
[[nodiscard]] bool writePdf3d(const std::string& pdfPath, const std::string& u3dPath,
                              const Viewpoint* viewpoint, const std::string& caption,
                              std::string& reason);

// Installs writePdf3d as the 3D PDF service of formats/mesh/pdf3d.h, which the mesh and point
// cloud PDF exports call. A Viewpoint whose window height is 0 or less (a default-made one)
// carries no view and gets the default camera. Call before exports start; calling it again is
// harmless.
void registerPdf3dWriter();

}  // namespace orb
