#pragma once

// Fixed-border parameterisation of disc-like charts (Tutte embedding) into the unit square or disc.
//
// Threads: works on one chart on the caller's thread. Fails: false, as noted on each function; a
// failed parameterisation may leave the coordinates it had reached.

#include "texture/atlas/chart.h"

#include <cstdint>
#include <vector>

namespace orb::geom {

// Settings of the fixed-border parameterisation.
struct ChartOptions {
    // 2 selects Floater's mean-value weights; every other value uniform weights.
    std::int32_t weighting = 0;
    // Number of solve passes; between passes the weights are adjusted to spread the chart's centre.
    std::int32_t iterations = 5;

    ChartOptions() = default;
};

// Maps a disc-like chart into the unit square or unit disc with its border held fixed, every other
// vertex solved as a weighted average of its neighbours (a Tutte embedding).
// Threads: none of its own; works on one chart on the caller's thread.
class ChartParameterizer {
  public:
    // `border` lists vertex indices in order around the chart's border, `corners` positions in that
    // list. With a non-empty border list the chart first grows a skirt (a ring of faces with source
    // -1 whose outer vertices become the fixed border; the chart's own border is then solved like
    // its interior). With an empty one the single border loop of the linked chart is used. Four
    // corners place the border on the unit square, otherwise it lies on the unit circle.
    // Prints "error: no single border found" when the chart has no or several border loops, and
    // "warning: unexpected border edges found" when an interior vertex has a fan edge without
    // neighbour (the result is still computed).
    // Corner positions that are not exactly four or lie outside the list give the circle.
    // Fails: false, leaving the chart with its skirt and the coordinates it had reached, when the
    // chart has fewer than 4 vertices or 2 faces, has no single border, the border list names a
    // vertex outside the chart (nothing changed then), the chart cannot be linked once the skirt
    // is added (printed as "error: invalid chart topology"), or a sparse solve fails.
    [[nodiscard]] static bool parameterize(const ChartOptions& options, Chart& chart,
                                           const std::vector<std::uint32_t>& border,
                                           const std::vector<int>& corners);
};

// Places the border vertices on the unit square by arc length, the four corners at (0, 0), (1, 0),
// (1, 1) and (0, 1) in border order, starting at the first corner position.
// Fails: false, writing nothing, unless there are exactly four corner positions within the list and
// every border vertex lies within the chart.
[[nodiscard]] bool mapBorderToSquare(Chart& chart, const std::vector<std::uint32_t>& border,
                                     const std::vector<int>& corners);

// Places border vertex i of n at (sin(2 pi i / n), cos(2 pi i / n)): the first at (0, 1), the list
// running towards positive u. Border vertices must lie within the chart.
void mapBorderToCircle(Chart& chart, const std::vector<std::uint32_t>& border);

}  // namespace orb::geom
