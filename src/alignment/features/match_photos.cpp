#include "alignment/features/match_photos.h"
#include "alignment/features/internal/elapsed.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "alignment/features/image_pairs.h"
#include "alignment/features/match_filter.h"
#include "alignment/features/pair_matching.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/tracks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"

namespace orb {

namespace {

constexpr std::size_t kSelectionMinMatches = 20;

using KeypointSets = std::vector<std::shared_ptr<ColorKeypoints>>;

void detectAll(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
               KeypointSets& full, KeypointSets& subsets, const ProgressCallback& progress) {
    progress.setStatus("Detecting points...");
    progress.setProgress(0);
    const auto start = internal::StageClock::now();
    full.reserve(cameras.size());
    subsets.reserve(cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        progress.setProgress(100.0 * static_cast<double>(c) / static_cast<double>(cameras.size()));
        const auto& camera = cameras[c];
        if (!camera) {
            continue;
        }
        const int planeCount = camera->base()->planeCount();
        for (int p = 0; p < planeCount; ++p) {
            if (!camera->photo(p)) {
                continue;
            }
            auto fullSet = std::make_shared<ColorKeypoints>();
            auto subset = std::make_shared<ColorKeypoints>();
            detectKeypoints(params, camera, p, *fullSet, *subset);
            fullSet->cameraKey = subset->cameraKey = camera->base()->key;
            fullSet->plane = subset->plane = p;
            full.push_back(fullSet);
            subsets.push_back(subset);
            std::cout << "photo " << c + 1;
            if (planeCount >= 2) {
                std::cout << "/" << p + 1;
            }
            std::cout << ": " << fullSet->keypoints.size() << " points" << std::endl;
        }
    }
    std::cout << "points detected in " << internal::secondsSince(start) << " sec" << std::endl;
    progress.setProgress(100);
}

// Matches `sets` over `pairs` into `matches`, then filters them when asked; the stage's
// progress splits 80 / 20 between the two with filtering.
void matchAndFilter(const MatchingParams& params, const std::shared_ptr<Frame>& frame,
                    const KeypointSets& sets, const std::vector<ImagePair>& pairs,
                    KeypointMatches& matches, std::size_t minMatches,
                    const ProgressCallback& progress) {
    {
        ProgressAdaptor matching(progress, 0, params.filterMatches ? 80 : 100);
        matchImagePairs(params, sets, pairs, matches, minMatches, matching);
    }
    if (params.filterMatches) {
        ProgressAdaptor filtering(progress, 80, 100);
        filterMatches(params, frame, sets, matches, filtering);
    }
}

}  // namespace

void matchPhotos(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
                 const std::vector<ImagePair>& cameraPairs, PointCloud& pointCloud,
                 const ProgressCallback& progress) {
    if (cameras.empty()) {
        throw std::runtime_error("Empty camera list");
    }
    const std::shared_ptr<Frame> frame = cameras.front() ? cameras.front()->frame() : nullptr;
    pointCloud.clear();
    if (cameras.size() < 2) {
        std::cerr << "At least two images are required for matching" << std::endl;
        throw std::runtime_error("Not enough cameras");
    }
    const auto start = internal::StageClock::now();
    const bool select = params.genericPreselection;
    const double detectionEnd = select ? 30 : 40;

    std::vector<ImagePair> imagePairs;
    expandPairsToPlanes(params, cameras, cameraPairs, imagePairs);

    KeypointSets full;
    KeypointSets subsets;
    {
        ProgressAdaptor detection(progress, 0, detectionEnd, true);
        detectAll(params, cameras, full, subsets, detection);
    }

    std::vector<ImagePair> selected;
    if (select) {
        ProgressAdaptor selection(progress, 30, 60, true);
        selection.setStatus("Selecting pairs...");
        selection.setProgress(0);
        KeypointMatches selectionMatches;
        matchAndFilter(params, frame, subsets, imagePairs, selectionMatches, kSelectionMinMatches,
                       selection);
        selectPairsByMatchCount(params, selectionMatches, selected, kSelectionMinMatches);
        selection.setProgress(100);
    } else {
        selected = imagePairs;
    }
    addMultiPlanePairs(params, cameras, selected);

    auto matches = std::make_shared<KeypointMatches>();
    {
        ProgressAdaptor matching(progress, detectionEnd, 100, true);
        matching.setStatus("Matching points...");
        matching.setProgress(0);
        matchAndFilter(params, frame, full, selected, *matches, 0, matching);
    }
    storeTracks(params, frame, full, {matches}, pointCloud);
    std::cout << "finished matching in " << internal::secondsSince(start) << " sec" << std::endl;
}

void matchPhotos(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
                 PointCloud& pointCloud, const ProgressCallback& progress) {
    std::vector<ImagePair> pairs;
    generateAllPairs(params, cameras, pairs);
    matchPhotos(params, cameras, pairs, pointCloud, progress);
}

}  // namespace orb
