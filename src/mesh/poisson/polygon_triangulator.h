#pragma once

// Splits a polygon into triangles of least total area.

#include <array>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// Owns: its cost and split tables (n × n for a polygon of n vertices).
// Threads: one triangulator per polygon and thread.
class PolygonTriangulator {
  public:
    // Replaces `triangles` by n - 2 triples of indices into `points` (n >= 3, in polygon order).
    // Costs are twice the triangle areas; ties keep the first candidate, so collinear points give
    // the fan (0, 1, 2), (0, 2, 3), ...
    void triangulate(const std::vector<vector3<float>>& points,
                     std::vector<std::array<int, 3>>& triangles);

  private:
    float best(int i, int j);
    void emit(int i, int j, std::vector<std::array<int, 3>>& triangles) const;

    const std::vector<vector3<float>>* points_ = nullptr;
    int n_ = 0;
    std::vector<float> cost_;
    std::vector<int> split_;
};

// |(b - a) × (c - a)| in single precision: twice the triangle's area.
float crossLength(const vector3<float>& a, const vector3<float>& b, const vector3<float>& c);

}  // namespace orb
