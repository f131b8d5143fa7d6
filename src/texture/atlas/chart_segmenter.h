#pragma once

// Topological operations on charts (ChartSegmenter): linking faces, cutting a chart into parts,
// listing and closing border loops.
//
// Threads: stateless; callable from any thread on charts no other thread uses meanwhile. Fails: by
// result only, nothing thrown beyond allocation failure.

#include "texture/atlas/chart.h"

#include <vector>

namespace orb::geom {

// Topological operations on charts: linking faces, cutting a chart into parts, listing and
// closing border loops. Stateless; every operation works only on the charts passed to it.
// Threads: callable from any thread, on charts no other thread uses at the time.
// Fails: by result only (nothing is thrown beyond allocation failure).
class ChartSegmenter {
  public:
    // Orders the faces by non-increasing area (each record moves whole), links every pair of faces
    // that share an edge in opposite directions, and makes the chart edge- and vertex-manifold by
    // appending vertex copies: the smaller of two faces using one directed edge gets copies of both
    // vertices, and every fan but the first around a vertex gets its own copy.
    // Fails: false when a face names a vertex index that is out of range or twice; the chart is
    // then unusable (every face unlinked, faces handled before the bad one already renumbered) and
    // must not be processed further.
    [[nodiscard]] static bool buildTopology(Chart& chart);

    // The edge-connected components as new charts, in the order of their lowest face index, each
    // with pinched vertices split. Expects linked faces.
    static ChartList charts(const Chart& chart);

    // One new chart per label that some face carries (labels[f] for face f; negative labels belong
    // to no part), in label order; edges between parts become borders. Each part's vertices keep
    // their elimination ranks (Chart::vertexRanks) when the chart has them. Fewer labels than
    // faces give no charts.
    static ChartList split(const Chart& chart, const std::vector<int>& labels);

    // The border loops, each starting at its lowest-numbered vertex, in the order of those
    // vertices. Expects linked faces and closed loops (pinched vertices split).
    static std::vector<BorderLoop> borders(const Chart& chart);

    // Closes one border loop by ear clipping (no vertex added; new faces have source -1 and are
    // linked to their neighbours). Fails: false when the loop has fewer than three half-edges,
    // names a face or edge outside the chart, or no ear is valid; faces added before then stay.
    [[nodiscard]] static bool fillHole(Chart& chart, const BorderLoop& loop);
};

// Labels every face with its edge-connected component (through `adj`), numbered 0, 1, ... in the
// face order of first visit, by an explicit-stack flood; returns the number of components.
int labelComponents(const Chart& chart, std::vector<int>& labels);

}  // namespace orb::geom
