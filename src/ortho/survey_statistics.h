#pragma once

// Quality and scale of an aligned survey from its tie points: reprojection error statistics of
// one camera plane or of a whole tie point cloud, and the mean camera distance and ground
// resolution of a frame (for reports, the chunk information, the error cache and the
// orthomosaic build when no other resolution is known).
//
// Conventions: errors are in pixels, normalised errors divided by the key point size (a size of
// 0 leaves the error as it is). A projection counts only when the point of its track is valid;
// points and projections are held sorted by track id and matched in one forward pass. Distances
// are the median camera-to-point distance of a camera (the upper middle value for an even
// count), in chunk units times the chunk transform's scale (metres in a scaled chunk); a
// resolution is that distance times the calibration's angular resolution (1 / f).
//
// Threads: read the frame, its cameras and tie points; callers keep them from changing.
// Fails: as each function says; errors of loading the tie points pass through.

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/progress.h"

namespace orb {

class Camera;
class Frame;
class PointCloud;

// Reprojection statistics; every field 0 when nothing was measured.
struct ReprojectionStats {
    double rmsError = 0;            // root mean square error, pixels
    double maxError = 0;            // largest error, pixels
    double rmsNormalizedError = 0;  // root mean square of error / key point size
    double maxNormalizedError = 0;  // largest error / key point size
    double meanKeyPointSize = 0;    // pixels
    std::uint64_t count = 0;        // projections measured
};

// The statistics of the camera's projections in `plane`: a point at infinity (w = 0) is
// measured as a direction. All 0 for a missing camera, a plane without transform, or missing
// points or projections.
void computeReprojectionErrors(const std::shared_ptr<PointCloud>& cloud,
                               const std::shared_ptr<Camera>& camera, ReprojectionStats& stats,
                               int plane);

// The statistics over every (camera, plane) with projections whose camera the cloud's frame
// has, combined by projection counts. Fails: null_point_cloud for no cloud, null_frame when the
// cloud belongs to no live frame.
void computePointCloudStatistics(const std::shared_ptr<PointCloud>& cloud, ReprojectionStats& stats,
                                 const ProgressCallback& progress);

// (mean camera distance, mean ground resolution) over the aligned camera planes with
// projections; (0, 0) when none. Points at infinity are ignored.
// Fails: null_frame, null_chunk, null_point_cloud; std::runtime_error "Null points buffer" for
// a cloud without points.
void estimateSurveyFigures(const std::shared_ptr<Frame>& frame, std::pair<double, double>& figures,
                           const ProgressCallback& progress);

// The mean ground resolution over the frame's aligned cameras (plane 0) with projections; 0
// when none. Fails: as estimateSurveyFigures.
double estimateGroundResolution(const std::shared_ptr<Frame>& frame,
                                const ProgressCallback& progress);

}  // namespace orb
