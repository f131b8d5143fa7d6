/*
 * Turns a list of cameras into tracks in a point cloud, in stages that share one numbering of
 * images. Camera pairs are first expanded to image pairs; detection then fills two parallel lists
 * of keypoint sets, a full one and a smaller one. With preselection, the small sets are matched to
 * choose pairs, and the full sets are matched over the chosen ones. Image numbers in a pair are
 * positions in these lists, so the order in which detection appends must agree with the pair
 * expansion. Progress is cut into consecutive ranges, one for each stage.
 */
#include "alignment/features/match_photos.h"
#include "foundation/elapsed.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include "alignment/features/image_pairs.h"
#include "alignment/features/match_filter.h"
#include "alignment/features/pair_matching.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/tracks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Applied twice during preselection, in matching the subsets and again in choosing pairs, because
// the filtering in between can lower the count. The final matching passes 0 instead.
constexpr std::size_t kSelectionMinMatches = 20;

using KeypointSets = std::vector<std::shared_ptr<ColorKeypoints>>;

// The number of a camera plane in the log: "N" for a single-plane camera, else "N/P".
std::string photoNumber(std::size_t camera, int plane, int planeCount) {
    // Positions start at 0 and logged numbers at 1: camera 2, plane 1 of a four-plane camera reads
    // "3/2".
    std::string text = std::to_string(camera + 1);
    if (planeCount >= 2) {
        text += "/" + std::to_string(plane + 1);
    }
    return text;
}

// Detects every image into `full` and `subsets` (in image order). An image whose photo cannot be
// read keeps its place (the pair lists number the images) with empty sets, so that matching
// finds nothing in it, as in a photo without keypoints; it is reported and listed in `report`,
// and the first such error is kept in `firstUnreadable`.
void detectAll(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
               KeypointSets& full, KeypointSets& subsets, MatchingReport& report,
               std::exception_ptr& firstUnreadable, const ProgressCallback& progress) {
    progress.setStatus("Detecting points...");
    progress.setProgress(0);
    const auto start = internal::StageClock::now();
    full.reserve(cameras.size());
    subsets.reserve(cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        // Progress advances by camera, not by plane: with three cameras it reads 0, 33.3 and 66.7,
        // and the 100 comes after the loop.
        progress.setProgress(100.0 * static_cast<double>(c) / static_cast<double>(cameras.size()));
        const auto& camera = cameras[c];
        // A null camera, like a plane without a photo below, adds no entry to either list and is
        // not counted in the report.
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
            bool readable = true;
            // Just image_load_error is absorbed here; anything else that detection throws leaves
            // matchPhotos and ends the call.
            try {
                detectKeypoints(params, camera, p, *fullSet, *subset);
            } catch (const image_load_error& e) {
                // Left out like a photo without matches: one bad file must not cost the others.
                readable = false;
                logErr() << "photo " << photoNumber(c, p, planeCount) << ": " << e.what()
                         << "; left out" << std::endl;
                report.unreadable.push_back({camera->base()->key, p, e.path()});
                // Holding the exception itself, not its text, lets matchPhotos rethrow it later
                // with its own type and path.
                if (!firstUnreadable) {
                    firstUnreadable = std::current_exception();
                }
            }
            ++report.images;
            // Set after detection and for unreadable images too, so that each entry can be traced
            // to its camera and plane.
            fullSet->cameraKey = subset->cameraKey = camera->base()->key;
            fullSet->plane = subset->plane = p;
            // Both lists grow together, so index i means the same image in each. Pairs chosen on
            // the subsets can therefore be used on the full sets unchanged.
            full.push_back(fullSet);
            subsets.push_back(subset);
            if (readable) {
                logOut() << "photo " << photoNumber(c, p, planeCount) << ": "
                         << fullSet->keypoints.size() << " points" << std::endl;
            }
        }
    }
    logOut() << "points detected in " << internal::secondsSince(start) << " sec" << std::endl;
    progress.setProgress(100);
}

// Matches `sets` over `pairs` into `matches`, then filters them when asked; the stage's
// progress splits 80 / 20 between the two with filtering.
void matchAndFilter(const MatchingParams& params, const std::shared_ptr<Frame>& frame,
                    const KeypointSets& sets, const std::vector<ImagePair>& pairs,
                    KeypointMatches& matches, std::size_t minMatches,
                    const ProgressCallback& progress) {
    {
        // Ranges nest: for pair selection at 30 to 60, matching covers 30 to 54 and filtering 54
        // to 60.
        ProgressAdaptor matching(progress, 0, params.filterMatches ? 80 : 100);
        matchImagePairs(params, sets, pairs, matches, minMatches, matching);
    }
    if (params.filterMatches) {
        ProgressAdaptor filtering(progress, 80, 100);
        filterMatches(params, frame, sets, matches, filtering);
    }
}

}  // namespace

MatchingReport matchPhotos(const MatchingParams& params,
                           const std::vector<std::shared_ptr<Camera>>& cameras,
                           const std::vector<ImagePair>& cameraPairs, PointCloud& pointCloud,
                           const ProgressCallback& progress) {
    // Must come first, as front() on an empty vector is undefined.
    if (cameras.empty()) {
        throw std::runtime_error("Empty camera list");
    }
    const std::shared_ptr<Frame> frame = cameras.front() ? cameras.front()->frame() : nullptr;
    // Sits between the two size checks on purpose of the contract: moving it changes which failure
    // leaves the old tracks in place.
    pointCloud.clear();
    if (cameras.size() < 2) {
        logErr() << "At least two images are required for matching" << std::endl;
        throw std::runtime_error("Not enough cameras");
    }
    const auto start = internal::StageClock::now();
    const bool select = params.genericPreselection;
    const double detectionEnd = select ? 30 : 40;
    // Matching follows the pair selection (30 to 60) when there is one.
    const double matchingStart = select ? 60 : detectionEnd;

    std::vector<ImagePair> imagePairs;
    // From here on pairs number images, not cameras: two cameras with two photographed planes each
    // give images 0 and 1, then 2 and 3.
    expandPairsToPlanes(params, cameras, cameraPairs, imagePairs);

    KeypointSets full;
    KeypointSets subsets;
    MatchingReport report;
    {
        ProgressAdaptor detection(progress, 0, detectionEnd, true);
        std::exception_ptr firstUnreadable;
        detectAll(params, cameras, full, subsets, report, firstUnreadable, detection);
        // Unreadable photos count in images as well, so equality means that none could be read.
        // The pointer test also covers the case of no photos, where 0 equals 0 and there is no
        // exception to rethrow.
        if (firstUnreadable && report.unreadable.size() == report.images) {
            std::rethrow_exception(firstUnreadable);  // nothing left to go on with
        }
    }

    std::vector<ImagePair> selected;
    if (select) {
        ProgressAdaptor selection(progress, 30, 60, true);
        selection.setStatus("Selecting pairs...");
        selection.setProgress(0);
        // These matches index keypoints of the subsets, so they cannot be stored as tracks; what
        // survives this block is the list of pairs.
        KeypointMatches selectionMatches;
        matchAndFilter(params, frame, subsets, imagePairs, selectionMatches, kSelectionMinMatches,
                       selection);
        selectPairsByMatchCount(params, selectionMatches, selected, kSelectionMinMatches);
        selection.setProgress(100);
    } else {
        selected = imagePairs;
    }
    // Runs after the selection and on both branches, so pairs added here do not have to pass the
    // match count threshold.
    addMultiPlanePairs(params, cameras, selected);

    auto matches = std::make_shared<KeypointMatches>();
    {
        ProgressAdaptor matching(progress, matchingStart, 100, true);
        matching.setStatus("Matching points...");
        matching.setProgress(0);
        matchAndFilter(params, frame, full, selected, *matches, 0, matching);
    }
    // Takes the same full sets that were matched, since a match holds keypoint positions within
    // them.
    storeTracks(params, frame, full, {matches}, pointCloud);
    logOut() << "finished matching in " << internal::secondsSince(start) << " sec" << std::endl;
    return report;
}

MatchingReport matchPhotos(const MatchingParams& params,
                           const std::vector<std::shared_ptr<Camera>>& cameras,
                           PointCloud& pointCloud, const ProgressCallback& progress) {
    // An empty camera list is not checked here; the overload called below reports it.
    std::vector<ImagePair> pairs;
    generateAllPairs(params, cameras, pairs);
    return matchPhotos(params, cameras, pairs, pointCloud, progress);
}

}  // namespace orb
