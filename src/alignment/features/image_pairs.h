#pragma once

// The pair lists of image matching: camera pairs (positions in the camera list given to matching)
// and image pairs (image numbers: each camera plane with a photo, counted from 0 over the camera
// list in plane order). These operations make, widen and prune them.
//
// Threads: stateless; the cameras are read through their own locks.

#include <cstddef>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"

namespace orb {

class Camera;

// The planes of a camera that are images (0 .. planeCount - 1 with a photo), ascending; none for
// a null camera or one without a sensor.
std::vector<int> imagePlanes(const Camera* camera);

// Replaces `pairs` with every (i, j), 0 <= i < j < cameras.size(), in lexicographic order.
void generateAllPairs(const MatchingParams& params,
                      const std::vector<std::shared_ptr<Camera>>& cameras,
                      std::vector<ImagePair>& pairs);

// Keeps the camera pairs whose viewing volumes may overlap (a camera without a transform keeps
// every pair it is in) and prints "found K frustum intersections". Fails: pair positions must
// lie in the camera list and name cameras (the caller's lists do).
void filterPairsByFrustum(const MatchingParams& params,
                          const std::vector<std::shared_ptr<Camera>>& cameras,
                          std::vector<ImagePair>& pairs);

// Appends to `imagePairs` the image pairs of each camera pair: plane p of the first camera with
// plane p of the second, for the planes both have as images; the first camera's image first.
void expandPairsToPlanes(const MatchingParams& params,
                         const std::vector<std::shared_ptr<Camera>>& cameras,
                         const std::vector<ImagePair>& cameraPairs,
                         std::vector<ImagePair>& imagePairs);

// Appends every pair among the images of each multi-plane camera.
void addMultiPlanePairs(const MatchingParams& params,
                        const std::vector<std::shared_ptr<Camera>>& cameras,
                        std::vector<ImagePair>& imagePairs);

// Replaces `selectedPairs` with the (smaller, larger) image pairs of the pair records that hold at
// least `minCount` valid matches, sorted and without repeats; prints "K of M pairs selected in T
// sec". Fails: each record's range must lie within `matches.matches`.
void selectPairsByMatchCount(const MatchingParams& params, const KeypointMatches& matches,
                             std::vector<ImagePair>& selectedPairs, std::size_t minCount);

// Sorts pairs by first, then second, and drops repeats.
void sortUniquePairs(std::vector<ImagePair>& pairs);

}  // namespace orb
