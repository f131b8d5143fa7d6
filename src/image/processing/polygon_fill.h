#pragma once

// Moving shapes between vector form and 8-bit masks.
//
// Coordinates are pixels, x to the right and y downwards. Pixel (i, j) covers the square from
// (i, j) to (i + 1, j + 1); its centre is (i + 0.5, j + 0.5). A ring is a closed polygon whose last
// point connects to its first (the first point is not repeated). Masks are caller-owned bytes,
// row-major, with a row stride in bytes that may exceed the width.
//
// Threads: any number of callers at once on different masks; fillPolygons shares a large fill's
// rows over the worker pool, the rest runs on the calling thread. Fails: nothing written for a null
// mask or a non-positive size; combinePolygons returns false when its window is out of range or
// its rasters cannot be allocated.

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// One closed ring of points.
using PolygonRing = std::vector<vector2<float>>;
// A list of rings; holes are further rings (even-odd rule).
using PolygonRings = std::vector<PolygonRing>;

// Step codes of the boundary tracer: one pixel edge in +x, +y, -x, -y.
inline constexpr int kStepPlusX = 0;
inline constexpr int kStepPlusY = 1;
inline constexpr int kStepMinusX = 2;
inline constexpr int kStepMinusY = 3;

// Operations of combinePolygons; any other value keeps the first list alone.
inline constexpr int kCombineUnion = 1;
inline constexpr int kCombineSubtract = 2;

// Rasterises rings into the width × height mask by the even-odd rule sampled at pixel centres.
// Every pixel of the area is written: outside pixels get the low 8 bits of outsideValue, inside
// pixels that value XOR 255 (outsideValue 0: inside 255; 255: inside 0). A crossing of row y's
// centre line at x counts for pixel c when x < c + 0.5. The rings are only read. Nothing happens
// for a null mask or a non-positive size.
// Threads: any number of callers at once; a large fill's rows are shared out over the library's
// worker pool (one thread per share of work, up to OpenMP's thread limit), a small one runs on
// the calling thread. The result does not depend on the split.
void fillPolygons(const PolygonRings& rings, unsigned char* data, size_t stride, int width,
                  int height, int outsideValue);

// Traces the boundaries of the foreground (pixels whose value differs from `background`) into
// closed rings along pixel edges, clearing `contours` first. Ring points are corner-grid vertices
// (whole numbers; vertex (x, y) is the top-left corner of pixel (x, y)); straight runs keep every
// vertex. Outer boundaries run clockwise as displayed (positive shoelace sum
// Σ x_i y_(i+1) - x_(i+1) y_i), holes counter-clockwise; foreground is 4-connected. Rings come in
// the order in which a row-major scan first meets them. The buffer is working storage: on return
// every pixel is 1 (foreground) or 0, with bit 7 set on pixels whose left edge lies on a ring.
void traceContours(unsigned char* data, size_t stride, int width, int height,
                   PolygonRings& contours, int background);

// Follows the one boundary through vertex (x, y) of a mask whose low bits mark the foreground,
// appending step codes (kStep*) to `steps` after clearing it; the foreground lies to the right of
// every step as displayed. Sets bit 7 of every pixel whose left edge a vertical step crosses.
// Returns true when the walk closes at (x, y); false when it meets a vertex without boundary.
// Negative x or y: false at once with `steps` untouched.
[[nodiscard]] bool traceBoundary(unsigned char* data, size_t stride, int width, int height, int x,
                                 int y, std::vector<int>& steps);

// Unites (kCombineUnion) or subtracts (kCombineSubtract, a minus b) two ring lists, or keeps a
// alone (any other operation), by rasterising both into the window of columns lo.x … hi.x - 1 and
// rows lo.y … hi.y - 1, combining the rasters and tracing the result (rings simplified at a
// tolerance of 0.1 pixel, so straight runs lose their intermediate vertices). Passing lo greater
// than hi asks for the bounds of both lists widened by 10 pixels. Everything outside the window is
// lost. `out` may be the same list as a or b. Returns false with `out` cleared when both lists
// have no points; returns false with `out` unchanged when the window lies beyond the 32-bit
// coordinate range, holds 2^31 pixels or more, or its rasters cannot be allocated.
[[nodiscard]] bool combinePolygons(const PolygonRings& a, const PolygonRings& b, PolygonRings& out,
                                   int operation, vector2<int> lo, vector2<int> hi);

// The smallest and largest x and y over every point of every ring. A list without points gives
// min (FLT_MAX, FLT_MAX) and max (-FLT_MAX, -FLT_MAX).
std::pair<vector2<float>, vector2<float>> polygonBounds(const PolygonRings& rings);

// Adds (dx, dy) to every point of every ring.
void translatePolygons(PolygonRings& rings, float dx, float dy);

}  // namespace orb
