#pragma once

// The spacing of a frame's tie points, from which the DEM dialog proposes a resolution: the
// median over the points of their spacing to their 16 nearest neighbours
// (PointElevationSource::estimateSpacing of mesh/generation), in chunk-internal units, over the
// valid points as stored (directions, w = 0, left out).

#include <memory>

#include "foundation/progress.h"

namespace orb {

class PointCloud;

// Sets the status "Estimating point cloud resolution..." and returns the spacing.
// Fails: null_point_cloud for a null cloud; "Null points buffer" when it holds no point records;
// "Empty point cloud" when no point is valid.
double estimatePointCloudResolution(const std::shared_ptr<PointCloud>& cloud,
                                    const ProgressCallback& progress);

}  // namespace orb
