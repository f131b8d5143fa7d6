#pragma once

// Image matching, the single entry: detects keypoints in every image of the frame cameras,
// optionally keeps only the camera pairs whose small keypoint subsets match well, matches the
// kept pairs, filters the matches geometrically and leaves their tracks in the point cloud.
// Camera poses are not computed here.
//
// Threads: runs on the caller's thread (the stages use parallel loops inside); the progress
// callback is called from the calling thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alignment/features/matching_types.h"
#include "foundation/progress.h"

namespace orb {

class Camera;
class PointCloud;

// A photo left out of matching because its pixels could not be read.
struct UnreadablePhoto {
    std::int64_t cameraKey = 0;  // its camera's CameraBase key
    int plane = 0;
    std::string path;  // as the photo holds it
};

// What a matching call did with the photos.
struct MatchingReport {
    // Images given: camera planes with a photo.
    std::size_t images = 0;
    // Photos left out, in image order: they take part in no pair, get no projections in the
    // cloud, and so no alignment from it can place them.
    std::vector<UnreadablePhoto> unreadable;
};

// Empties the point cloud and fills it with the tracks of the cameras (the frame cameras of one
// frame; the first camera's frame serves the filtering). cameraPairs hold positions in
// `cameras`, each below its size. Prints one line per image and the stage timings.
// A photo whose pixels cannot be read is left out and the others go on, as a photo without
// matches would: the log's error stream gets "photo N: Can't load image: <path> (<why>); left
// out", and the returned report lists it. Only when no photo at all can be read does its error
// end the call. Fails: std::runtime_error "Empty camera list" (cloud untouched) and "Not enough
// cameras" for a single camera (cloud emptied); image_load_error "Can't load image: <path>
// (<why>)" of the first image when none can be read; what detection (null_photo, "Image size
// mismatch: <path>" for a photo of another size than its sensor's, ...), matching, filtering or
// the progress callback throws; the cloud is then empty or partial.
MatchingReport matchPhotos(const MatchingParams& params,
                           const std::vector<std::shared_ptr<Camera>>& cameras,
                           const std::vector<ImagePair>& cameraPairs, PointCloud& pointCloud,
                           const ProgressCallback& progress);

// The same over every camera pair.
MatchingReport matchPhotos(const MatchingParams& params,
                           const std::vector<std::shared_ptr<Camera>>& cameras,
                           PointCloud& pointCloud, const ProgressCallback& progress);

}  // namespace orb
