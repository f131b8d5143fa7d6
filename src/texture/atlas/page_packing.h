#pragma once

// Packing of flattened charts into square texture pages: canonical chart pose, minimal-area
// rectangles, and the skyline packer.
//
// Borrows: a PackedChart borrows its chart. Threads: one packing on the caller's thread. Fails:
// `pack` gives false (its reasons are listed below).

#include "foundation/vector.h"
#include "texture/atlas/chart.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace orb::geom {

// Brings a chart into its canonical pose: unless `fixedOrientation` is set, its minimal-area
// rectangle is turned axis-aligned and upright (at least as tall as wide); its texture area becomes
// `factor`^2 times its surface area (unless its texture area is below 1e-10, which leaves the scale
// alone) and its first vertex lands on (0, 0). Single-precision coordinates, double angles.
void orientChart(Chart& chart, double factor);

// A rectangle: corner plus two perpendicular side vectors.
struct Rectangle {
    vector2<float> corner{0.0f, 0.0f};
    vector2<float> side1{0.0f, 0.0f};
    vector2<float> side2{0.0f, 0.0f};
};

// The minimal-area rectangle around a convex polygon (points in cyclic order, either orientation,
// no repeated point) by rotating calipers. An empty polygon gives the zero rectangle.
Rectangle minAreaRectangle(const std::vector<vector2<float>>& polygon);

// Minimum and maximum of the texture coordinates under the 2 x 3 row-major affine `transform`:
// {(min x, min y), (max x, max y)}; FLT_MAX and -FLT_MAX for a chart without vertices.
std::pair<vector2<float>, vector2<float>> transformedBounds(const Chart& chart,
                                                            const float (&transform)[6]);

// The record of one chart during packing.
// Borrows: the chart (the atlas building's finished list holds it).
struct PackedChart {
    Chart* chart = nullptr;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;  // oriented texture bounds
    // Placement from chart texture coordinates to page coordinates (before division by the page
    // size), row-major, last row 0 0 1.
    double transform[9] = {};
    std::int64_t page = 0;
};

// A square page being filled by the horizon (skyline) method.
struct PackPage {
    double size = 0.0;            // side in chart units
    double gutter = 0.0;          // largest margin kept around a chart
    std::int32_t columns = 0;     // horizon columns N
    double columnWidth = 0.0;     // size / N
    std::vector<double> horizon;  // height of the packed material per column, 0 at the bottom

    // An empty page of N columns and side S; the gutter is 4 columns above 512 columns, 2 above
    // 256, else 1.
    void reset(std::int32_t columns, double size);
};

// Packs flattened charts into square pages: each chart is oriented and scaled, the charts are
// placed tallest first at the lowest-cost horizon position over several rotations, and finally
// every texture coordinate is rewritten in page units (0 to 1 across a page) with the chart's
// `page` set. With texelScale > 0 charts keep that scale (shrunk to at most 0.9 of a page) and up
// to 255 pages are used; otherwise `pageCount` pages are filled and the page size is searched.
// Threads: one packing on the caller's thread; the rotations of a large chart are tried on the
// worker pool (foundation's loop threads), with the same result on any number of threads.
// Fails: `pack` gives false, leaving the coordinates oriented and pages unset, when a texture
// coordinate is not finite (nothing changed then), when `columns` is below 1, when a chart fits on
// no page, when automatic sizing is asked with 0 pages or for charts whose coordinates are all
// equal (no page size to start a search from), or when no size is found within a bounded number
// of growths.
class PagePacker {
  public:
    PagePacker() = default;

    [[nodiscard]] bool pack(const ChartList& charts, std::uint64_t pageCount, std::int32_t columns,
                            double texelScale);
    // Places every chart on `pageCount` fresh pages of side `size`; false when one does not fit.
    [[nodiscard]] bool tryFit(std::uint64_t pageCount, std::int32_t columns, double size);
    // Whether tryFit would succeed at that size, found on a copy (this packer is not changed).
    [[nodiscard]] bool fitsAt(std::uint64_t pageCount, std::int32_t columns, double size) const;
    // fitsAt for each size (1 or 0), on the worker pool; with `trials`, also each size's packer
    // as its tryFit left it (charts placed and pages filled where it fit).
    std::vector<char> fitsAtEach(std::uint64_t pageCount, std::int32_t columns,
                                 const std::vector<double>& sizes,
                                 std::vector<PagePacker>* trials = nullptr) const;
    // Places one chart on a page at its best of `rotationCount` rotations; false when it fits in
    // none.
    [[nodiscard]] bool placeChart(PackPage& page, PackedChart& record, std::uint32_t rotationCount);

    std::uint32_t rotations = 16;
    std::vector<PackedChart> charts;
    std::vector<PackPage> pages;
};

}  // namespace orb::geom
