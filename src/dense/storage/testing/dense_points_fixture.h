#pragma once

// Test support: deterministic point blocks and the octrees built from them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dense/storage/dense_points.h"

namespace orb::testing {

// A point at (x, y, z) of class byte `cls`, zero normal and colour.
DensePoints::InputPoint inputPoint(float x, float y, float z, std::uint8_t cls = 1);

// `n` points spread over the cube [0, extent]^3 by a fixed pseudo-random sequence of `seed`;
// classes cycle through 0 to 6.
std::vector<DensePoints::InputPoint> sampleBlock(std::size_t n, double extent, unsigned seed = 1);

// An octree over [0, extent]^3 with quantisation step `step`, built and finalized from
// sampleBlock(n, extent, seed).
DensePoints samplePoints(std::size_t n, double extent, double step, unsigned seed = 1);

}  // namespace orb::testing
