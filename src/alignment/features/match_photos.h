#pragma once

// Image matching, the single entry: detects keypoints in every image of the frame cameras,
// optionally keeps only the camera pairs whose small keypoint subsets match well, matches the
// kept pairs, filters the matches geometrically and leaves their tracks in the point cloud.
// Camera poses are not computed here.
//
// Threads: runs on the caller's thread (the stages use parallel loops inside); the progress
// callback is called from the calling thread only.

#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"
#include "foundation/progress.h"

namespace orb {

class Camera;
class PointCloud;

// Empties the point cloud and fills it with the tracks of the cameras (the frame cameras of one
// frame; the first camera's frame serves the filtering). cameraPairs hold positions in
// `cameras`, each below its size. Prints one line per image and the stage timings.
// Fails: std::runtime_error "Empty camera list" (cloud untouched) and "Not enough cameras" for a
// single camera (cloud emptied); what detection ("Can't load image: <path>", null_photo, ...),
// matching, filtering or the progress callback throws; the cloud is then empty or partial.
void matchPhotos(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
                 const std::vector<ImagePair>& cameraPairs, PointCloud& pointCloud,
                 const ProgressCallback& progress);

// The same over every camera pair.
void matchPhotos(const MatchingParams& params, const std::vector<std::shared_ptr<Camera>>& cameras,
                 PointCloud& pointCloud, const ProgressCallback& progress);

}  // namespace orb
