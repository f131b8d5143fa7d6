#pragma once

// Tracing one contour level over a raster (marching squares) and joining the traced pieces into
// open lines and closed rings. Raster coordinates: the centre of the pixel in column i, row j is
// the point (i, j), y growing downwards. A cell is named by its top-left pixel (a, b); its
// corners are c0 (a, b), c1 (a + 1, b), c2 (a, b + 1), c3 (a + 1, b + 1), its edges 0 top,
// 1 bottom, 2 left, 3 right. A corner is above the level when the level is strictly below its
// value; every traced segment keeps the corners above the level on its right-hand side.
// Crossings are shared between neighbouring cells through an exact key per raster row, so the
// joined lines have no duplicate vertices.
//
// Threads: a level belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dem/contours.h"
#include "foundation/vector.h"

namespace orb {

// The four corner values of a cell and whether each holds data.
struct ContourCell {
    float value[4] = {0, 0, 0, 0};
    bool valid[4] = {false, false, false, false};
};

// One level's crossings and directed segments while a raster is traced.
class ContourLevel {
  public:
    explicit ContourLevel(float value) : value(value) {}

    // Records the segments of the cell (a, b) for this level (nothing when a corner has no data):
    // the marching-squares cases, saddles joined when the mean of the corners (summed in single
    // precision, c0 to c3) is strictly above the level.
    void traceCell(std::int64_t a, std::int64_t b, const ContourCell& cell);
    // The crossing of the level on an edge of cell (a, b): the corner values interpolated
    // linearly in single precision (the middle of the edge when they are equal).
    static vector2<double> edgePoint(int edge, const ContourCell& cell, float level, std::int64_t a,
                                     std::int64_t b);
    // The index of the level's vertex at the crossing of `edge`, made when new.
    std::size_t edgeVertex(int edge, const ContourCell& cell, std::int64_t a, std::int64_t b);
    // Forgets the keys of rows above `row`: cells of later rows never look them up, so a whole
    // raster is traced with the keys of two rows in memory.
    void forgetRowsBefore(std::int64_t row);
    // Appends the level's lines to `out`: first the open lines in the order of their first
    // vertex, then the closed rings (polygon set, first point not repeated) in the order of
    // their smallest vertex, starting there; a ring over two distinct vertices becomes an open
    // line of two points. A vertex keeps its first outgoing and first incoming segment.
    void joinChains(std::vector<std::shared_ptr<contours::Segment>>& out) const;

    const std::vector<vector2<double>>& vertices() const { return vertices_; }
    const std::vector<std::pair<std::size_t, std::size_t>>& segments() const { return segments_; }

    const float value;

  private:
    std::map<std::int64_t, std::map<std::int64_t, std::size_t>> rowVertices_;
    std::vector<vector2<double>> vertices_;
    std::vector<std::pair<std::size_t, std::size_t>> segments_;
};

}  // namespace orb
