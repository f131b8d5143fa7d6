#pragma once

// Nearest-triangle queries over a uniform grid of cells (TriangleGrid), on triangles prepared for
// distance queries (GridTriangle).
//
// Threads: build on one thread; afterwards queries may run on many threads at once. Fails: nothing;
// an empty grid answers -1.

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// One triangle prepared for distance queries. Corners are kept in double precision, rotated
// cyclically so that G0-G1 is the longest edge (the first of equal longest edges in the order
// P2-P0, P0-P1, P1-P2).
// Threads: immutable after construction; distance2 may run on many threads at once.
struct GridTriangle {
    // Prepares the triangle of corners p0, p1, p2.
    GridTriangle(const vector3<float>& p0, const vector3<float>& p1, const vector3<float>& p2);

    // Squared Euclidean distance from `p` to the closed triangle (interior, edge or corner,
    // whichever is nearest). A degenerate triangle (area 0) counts as its three edges.
    double distance2(const vector3<double>& p) const;

    std::array<vector3<double>, 3> g;  // G0, G1, G2
    // Half the length of the cross product of two edges; 0 when that length or the longest
    // squared edge length is below kTinyLength.
    double area = 0;

    // The smallest length the grid and the area treat as non-zero.
    static constexpr double kTinyLength = 2.2250738585072014e-298;
};

// A uniform grid of cubic cells over a box, listing the triangles that touch each cell: finds the
// triangle nearest to a point by visiting rings of cells outward from the point's cell.
//
// Cells are sized from the mean triangle area (the edge of an equilateral triangle of that area,
// times 0.707) and coarsened so that the grid holds about kTargetCells cells.
//
// Threads: build on one thread; afterwards nearest may run on many threads at once.
// Fails: nothing; an empty grid answers -1.
class TriangleGrid {
  public:
    // Replaces the content by the triangles (three corners each) over the box (minimum x, y, z,
    // maximum x, y, z). The box should hold every triangle; parts outside fall into the border
    // cells.
    void build(const std::vector<std::array<vector3<float>, 3>>& corners,
               const std::array<float, 6>& box);

    // Index of the triangle nearest to `p`, the first met among equally near ones; -1 when the
    // grid holds no triangle.
    int32_t nearest(const vector3<double>& p) const;

    // Cell count the grid aims at.
    static constexpr double kTargetCells = 512000;
    // Cell count no grid exceeds, whatever its triangles: a source of degenerate triangles has a
    // mean area of 0 and would otherwise ask for astronomically many cells.
    static constexpr double kMaxCells = 16 * kTargetCells;

    std::vector<GridTriangle> triangles;
    int32_t nx = 0, ny = 0, nz = 0;
    double cellSize = 0;
    std::array<double, 3> origin{};
    std::array<double, 3> upper{};
    std::vector<std::vector<int32_t>> cells;  // cell (i, j, k) is k * nx * ny + j * nx + i
    std::vector<uint8_t> emptyCell;           // 1 when the cell holds no triangle

  private:
    // Cell coordinate along `axis` of position `v`, truncated and limited to the grid.
    int32_t cellOf(int axis, double v) const;
    // Cell counts for the current cell size, each at least 1, and their product.
    double setCounts();
    void fillCells();
    // Adds triangle t to every cell it meets; c holds its corners' cells.
    void addToMeetingCells(int32_t t, const std::array<std::array<int32_t, 3>, 3>& c);
    void visitCell(int32_t x, int32_t y, int32_t z, const std::array<int32_t, 3>& q,
                   const vector3<double>& p, double& best, int32_t& result) const;
};

}  // namespace orb
