#pragma once

#include <cstdint>
#include <vector>

#include "alignment/features/keypoint_set.h"
#include "alignment/features/matching_types.h"

namespace orb::testing {

// n random unit-length descriptors of `dimension` floats (seeded), in a KeypointSet so that rows
// are 64-byte aligned; all polarity 0.
KeypointSet randomDescriptors(size_t n, size_t dimension, unsigned seed);

// Keypoint records with the given polarities and 8-bit descriptors drawn from a seeded
// generator (each descriptor has at least one non-zero byte).
Keypoints randomKeypoints(const std::vector<int>& polarities, size_t length, unsigned seed);

// Brute-force two nearest rows of `data` (n x dimension) to `query`, in double precision.
void bruteForceTwoNearest(const float* data, size_t n, size_t dimension, const float* query,
                          int32_t indices[2], double distances[2]);

}  // namespace orb::testing
