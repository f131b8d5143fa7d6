#pragma once

// Test support: dense clouds built in memory for the point writers.

#include <memory>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"

namespace orb::testing {

// A cloud of one in-memory tile holding the points (quantisation step `step` over the box of
// the points), its statistics counted. An empty list gives a cloud of one empty tile.
std::shared_ptr<DenseCloud> denseCloudOf(const std::vector<DensePoints::InputPoint>& points,
                                         double step);

// n x n x n points at (i, j, k) x spacing + origin; class (i + j + k) % classCount; colour
// (10 i, 20 j, 30 k) modulo 256; normal +z.
std::vector<DensePoints::InputPoint> gridPoints(int n, double spacing, int classCount,
                                                double origin = 0.5);

}  // namespace orb::testing
