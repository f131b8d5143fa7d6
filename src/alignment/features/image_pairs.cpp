/*
 * Makes, filters and converts the index pairs that tell matching what to compare. Camera pairs are
 * positions in the camera list; expandPairsToPlanes() turns them into image pairs by numbering the
 * images consecutively over that list. addMultiPlanePairs() counts in the same way, so both need
 * the same list with the same photos for their results to go together. selectPairsByMatchCount()
 * works from finished matches instead and leaves its ordering to sortUniquePairs().
 */
#include "alignment/features/image_pairs.h"

#include <algorithm>
#include <ostream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "foundation/elapsed.h"
#include "foundation/log.h"

namespace orb {

namespace {

// A strict ordering, as std::sort requires: equal pairs compare false both ways.
bool pairLess(const ImagePair& a, const ImagePair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

bool pairEqual(const ImagePair& a, const ImagePair& b) {
    return a.first == b.first && a.second == b.second;
}

}  // namespace

std::vector<int> imagePlanes(const Camera* camera) {
    std::vector<int> planes;
    if (camera == nullptr) {
        return planes;
    }
    const int count = camera->base()->planeCount();
    for (int p = 0; p < count; ++p) {
        // Planes are visited in rising order, and the merge in expandPairsToPlanes() depends on
        // that.
        if (camera->photo(p)) {
            planes.push_back(p);
        }
    }
    return planes;
}

void generateAllPairs(const MatchingParams&, const std::vector<std::shared_ptr<Camera>>& cameras,
                      std::vector<ImagePair>& pairs) {
    pairs.clear();
    const auto n = static_cast<std::int32_t>(cameras.size());
    if (n > 1) {
        // Widened before multiplying because the product can exceed 32 bits: 70000 cameras give
        // about 4.9 billion before halving.
        pairs.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2);
    }
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) {
            pairs.push_back({i, j});
        }
    }
}

void filterPairsByFrustum(const MatchingParams&,
                          const std::vector<std::shared_ptr<Camera>>& cameras,
                          std::vector<ImagePair>& pairs) {
    std::vector<ImagePair> kept;
    kept.reserve(pairs.size());
    for (const ImagePair& pair : pairs) {
        const CameraBase& a = *cameras[static_cast<std::size_t>(pair.first)]->base();
        const CameraBase& b = *cameras[static_cast<std::size_t>(pair.second)]->base();
        // The order matters: the overlap test is reached only when both cameras have a transform.
        if (!a.hasTransform() || !b.hasTransform() || a.frustumsOverlap(b)) {
            kept.push_back(pair);
        }
    }
    logOut() << "found " << kept.size() << " frustum intersections" << std::endl;
    pairs = std::move(kept);
}

void expandPairsToPlanes(const MatchingParams&, const std::vector<std::shared_ptr<Camera>>& cameras,
                         const std::vector<ImagePair>& cameraPairs,
                         std::vector<ImagePair>& imagePairs) {
    std::vector<std::vector<int>> planes(cameras.size());
    // Running total of images before each camera: plane counts 2, 0 and 3 give 0, 2 and 2. A
    // camera without images uses up no numbers.
    std::vector<std::int32_t> firstImage(cameras.size());
    std::int32_t next = 0;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        planes[c] = imagePlanes(cameras[c].get());
        firstImage[c] = next;
        next += static_cast<std::int32_t>(planes[c].size());
    }
    for (const ImagePair& pair : cameraPairs) {
        const auto a = static_cast<std::size_t>(pair.first);
        const auto b = static_cast<std::size_t>(pair.second);
        // Merges two ascending lists, so m never moves back. For planes {0, 2} and {0, 1, 2},
        // plane 2 is position 1 in the first list and 2 in the second; these positions, not the
        // plane numbers, are added to the first image numbers.
        std::size_t m = 0;
        for (std::size_t k = 0; k < planes[a].size(); ++k) {
            while (m < planes[b].size() && planes[b][m] < planes[a][k]) {
                ++m;
            }
            if (m < planes[b].size() && planes[b][m] == planes[a][k]) {
                imagePairs.push_back({firstImage[a] + static_cast<std::int32_t>(k),
                                      firstImage[b] + static_cast<std::int32_t>(m)});
            }
        }
    }
}

void addMultiPlanePairs(const MatchingParams&, const std::vector<std::shared_ptr<Camera>>& cameras,
                        std::vector<ImagePair>& imagePairs) {
    std::int32_t base = 0;
    for (const auto& camera : cameras) {
        // A null camera adds nothing to base, which agrees with its empty plane list in
        // expandPairsToPlanes().
        if (!camera) {
            continue;
        }
        const auto m = static_cast<std::int32_t>(imagePlanes(camera.get()).size());
        for (std::int32_t k = 0; k + 1 < m; ++k) {
            for (std::int32_t l = k + 1; l < m; ++l) {
                imagePairs.push_back({base + k, base + l});
            }
        }
        // Advances for single-plane cameras too, although they give no pairs; otherwise the
        // numbers of later cameras would be off.
        base += m;
    }
}

void selectPairsByMatchCount(const MatchingParams&, const KeypointMatches& matches,
                             std::vector<ImagePair>& selectedPairs, std::size_t minCount) {
    const auto start = internal::StageClock::now();
    selectedPairs.clear();
    for (const ImagePairMatches& record : matches.pairs) {
        std::size_t valid = 0;
        // Each record is a window into the one shared match array.
        for (std::size_t i = record.offset; i < record.offset + record.count; ++i) {
            valid += isValidMatch(matches.matches[i]) ? 1 : 0;
        }
        // Each record is judged alone: two records of the same pair with 15 valid matches each do
        // not reach a minCount of 20 together. A minCount of 0 keeps even empty records.
        if (valid >= minCount) {
            const auto a = static_cast<std::int32_t>(record.firstImage);
            const auto b = static_cast<std::int32_t>(record.secondImage);
            // Putting the smaller number first makes (5, 2) and (2, 5) equal, so the call below
            // can merge them.
            selectedPairs.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    sortUniquePairs(selectedPairs);
    logOut() << selectedPairs.size() << " of " << matches.pairs.size() << " pairs selected in "
             << internal::secondsSince(start) << " sec" << std::endl;
}

void sortUniquePairs(std::vector<ImagePair>& pairs) {
    // Sorting has to come first, since std::unique only removes repeats that are adjacent.
    std::sort(pairs.begin(), pairs.end(), pairLess);
    pairs.erase(std::unique(pairs.begin(), pairs.end(), pairEqual), pairs.end());
}

}  // namespace orb
