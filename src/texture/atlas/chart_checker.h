#pragma once

// The usability check of a flattened chart (ChartChecker): finite coordinates, nearly uniform
// area scale, enough fill and little overlap.
//
// Threads: one checker serves one thread. Fails: false for an unusable chart.

#include "texture/atlas/chart.h"

namespace orb::geom {

// Decides whether a flattened chart is usable: every texture coordinate finite, the area scale
// from surface to texture nearly uniform, and, rasterised at a fixed resolution, its triangles
// covering enough of their bounding box and few cells twice. Charts of up to ten faces pass once
// their coordinates are finite and no face that has surface area lost its texture area (a
// scaling ratio that is not finite).
// Threads: none of its own; one checker serves one thread.
class ChartChecker {
  public:
    ChartChecker() = default;

    // Fails: false when the chart is not usable under the thresholds below (a threshold reached
    // exactly still passes). Allocates one byte per raster cell, at most resolution^2.
    [[nodiscard]] bool check(const Chart& chart, unsigned resolution);

    // Largest over smallest ratio of texture area to surface area among the faces, skipping faces
    // that are tiny (below a thousandth of the largest) in both; 0 when no face counts. A face with
    // no texture area among normal ones gives infinity, collinear coordinates 0 / 0 (NaN).
    double scalingRatio(const Chart& chart) const;

    // Rasterises the texture triangles over their bounds, the longer side at `resolution` cells,
    // and sets `fill` (cells covered at least once) and `overlap` (at least twice) as fractions of
    // the raster. Bounds of zero width or height give fill 1 and overlap 0; a side that truncates
    // to no cell gives NaN.
    void coverage(const Chart& chart, unsigned resolution);

    double fill = 0.0;
    double overlap = 0.0;
    double maxOverlap = 0.005;   // largest admitted overlap
    double maxScaling = 20.0;    // largest admitted scaling ratio
    double minFillRatio = 0.25;  // smallest admitted fill
};

}  // namespace orb::geom
