#pragma once

// Tracks: keypoints joined, directly or through other keypoints, by pairwise matches, one per
// physical point. They become the tie points of the frame's point cloud (one projection per
// observing image, the mean colour of the observations), and can be thinned to about a given
// number per image, spread over a 16 x 16 grid of each image.
//
// Threads: single-threaded; the point cloud serialises its own accessors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"

namespace orb {

class Frame;
class PointCloud;

// The keypoint of an image that belongs to a track.
struct TrackObservation {
    std::int32_t track = 0;
    std::int32_t keypoint = 0;
};

// Joins the valid matches of the list (null entries skipped) into tracks by union-find and
// replaces `observations` with one list per image number (1 + the largest image of any record),
// each in ascending keypoint order. Track ids follow the first appearance of each track's
// smallest provisional id. Prints "setting point indices... N done in T sec". Returns the number
// of tracks. Fails: a match index beyond 2^31 or a record range outside its matches throws
// std::out_of_range before anything is changed.
std::size_t buildTracks(const MatchingParams& params,
                        const std::vector<std::shared_ptr<KeypointMatches>>& matches,
                        std::vector<std::vector<TrackObservation>>& observations);

// Writes the tracks of the matches into the point cloud (projections per camera plane, mean
// colours), then lets the cloud clean itself up and sort by track. Prints "generated N tie
// points, M average projections". Fails: std::out_of_range for a match naming no keypoint of its
// image; what the point cloud throws.
void storeTracks(const MatchingParams& params, const std::shared_ptr<Frame>& frame,
                 const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                 const std::vector<std::shared_ptr<KeypointMatches>>& matches,
                 PointCloud& pointCloud);

// A new point cloud holding about `limit` tracks per image at most, chosen per image over a 16 x
// 16 grid, preferring tracks already chosen for earlier images and tracks of high weight (the sum
// of 1 / size over their projections). A limit below the number of occupied cells still selects:
// the best track of each cell competes and the `limit` best of them are taken. Empty when the cloud
// has no tracks. Prints "selected N tracks out of M in T sec". Fails: disk_io_error when the
// cloud's archive cannot be read.
std::shared_ptr<PointCloud> selectTracks(const MatchingParams& params, const Frame& frame,
                                         const PointCloud& pointCloud, int limit);

}  // namespace orb
