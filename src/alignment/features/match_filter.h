#pragma once

// Geometric filtering of descriptor matches: every image pair is tested for two-view epipolar
// consistency with an essential matrix on bearing vectors (so frame, fisheye, spherical and
// cylindrical cameras are handled alike); for two frame cameras the relative pose is refined and
// the inliers re-decided in undistorted pixels. Matches that do not fit are rejected in place by
// complementing both indices. A pair with fewer than 8 matches, or fewer than 8 consistent ones,
// loses all of them.
//
// Threads: filterMatches spreads the pairs over the worker pool; the frame, cameras and keypoint
// sets are only read. RANSAC draws from the process-wide generator, so results vary between runs.

#include <cstddef>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

struct Calibration;
class Frame;

// The pixel threshold of a pair: (wA + hA + wB + hB) x 0.25 x 0.002, in single precision.
float pairPixelThreshold(std::uint64_t widthA, std::uint64_t heightA, std::uint64_t widthB,
                         std::uint64_t heightB);

// Filters every pair record of `matches` against the cameras of `frame` (found by the keypoint
// sets' camera keys and planes). A pair whose camera is missing from the frame loses its
// matches. `params` is not read. Prints "matches filtered in T sec".
// Fails: the first exception of any pair (a cancelled progress callback's `aborted`, out of
// memory) is rethrown with its kind after all threads left the loop; pairs already filtered stay
// filtered, the others keep their matches.
void filterMatches(const MatchingParams& params, const std::shared_ptr<Frame>& frame,
                   const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                   KeypointMatches& matches, const ProgressCallback& progress);

// The inlier count of one pair of point lists (pixels of the two images, pixel centres at +0.5),
// 0 when the pair is rejected (lists of different or zero length, fewer than 8 inliers). `mask`
// is resized to the point count and flags the inliers.
std::size_t verifyPairGeometry(const std::vector<vector2<double>>& pointsA,
                               const std::vector<vector2<double>>& pointsB,
                               const Calibration& calibrationA, const Calibration& calibrationB,
                               std::vector<unsigned char>& mask, double threshold);

// For the pinhole and fisheye types the matrix rows (f + b1, b2, width / 2 + cx), (0, f,
// height / 2 + cy), (0, 0, 1); the identity for the panoramic types.
Matrix3x3 calibrationMatrix(const Calibration& calibration);

}  // namespace orb
