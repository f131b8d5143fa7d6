/*
 * Gathers the usable points of a cloud into a plain list and leaves the spacing itself to the
 * point elevation source.
 */
#include "dem/point_spacing.h"

#include <stdexcept>
#include <vector>

#include "document/components/point_cloud.h"
#include "foundation/exceptions.h"
#include "foundation/vector.h"
#include "mesh/generation/elevation_source.h"

namespace orb {

double estimatePointCloudResolution(const std::shared_ptr<PointCloud>& cloud,
                                    const ProgressCallback& progress) {
    if (!cloud) {
        throw null_point_cloud();
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points) {
        throw std::runtime_error("Null points buffer");
    }
    progress.setStatus("Estimating point cloud resolution...");
    std::vector<vector3<float>> valid;
    for (const PointCloud::Point& p : points->elements) {
        // Coordinates are taken as stored, without dividing by w. If nothing passes, the empty
        // list still goes to the estimator, which reports the failure.
        if (p.valid() && p.coord[3] != 0) {
            valid.push_back({p.coord[0], p.coord[1], p.coord[2]});
        }
    }
    return PointElevationSource::estimateSpacing(valid);
}

}  // namespace orb
