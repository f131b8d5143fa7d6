#pragma once

// Test support for the model task's face count presets: points filling most of a region box,
// and a frame holding tie points and dense points inside and outside its chunk's region in
// counts on either side of the presets' thresholds.

#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/region.h"
#include "foundation/vector.h"
#include "mesh/generation/testing/dense_fixtures.h"

namespace orb::testing {

// The i-th point (i below 128^3) of a grid filling the middle 90 % of the box of half extents
// `half` about the origin, in the box's own frame.
inline vector3<double> regionGridPoint(std::uint64_t i, const vector3<double>& half) {
    constexpr std::uint64_t kSide = 128;
    const double u[3] = {double(i % kSide), double(i / kSide % kSide), double(i / kSide / kSide)};
    return {half.x * (1.8 * (u[0] + 0.5) / kSide - 0.9),
            half.y * (1.8 * (u[1] + 0.5) / kSide - 0.9),
            half.z * (1.8 * (u[2] + 0.5) / kSide - 0.9)};
}

// Sets the chunk's region to [-1, 1]^3 and gives the frame 1,350,000 valid tie points inside it
// and 899,999 dense points inside it, each beside 450,000 outside (x from 1.275 to 1.725). The
// tie points' presets are then shares of the points inside (high 270,000; of all the points it
// would be 360,000), the dense cloud's the fixed ones (high 180,000; of all, 269,999). Tie
// points go into the frame's point cloud, made when it has none.
inline void fillPresetPoints(Chunk& chunk, Frame& frame) {
    constexpr std::uint64_t kTieInside = 1350000, kDenseInside = 899999, kOutside = 450000;
    Region region;
    region.size = {2, 2, 2};
    chunk.setRegion(region);
    auto tiePoints = std::make_shared<PointCloud::Points>();
    std::vector<dense_fixtures::Input> densePoints;
    for (std::uint64_t i = 0; i < kTieInside + kOutside; ++i) {
        vector3<double> p = regionGridPoint(i % kTieInside, {1, 1, 1});
        if (i >= kTieInside) {
            p.x = 1.5 + p.x / 4;
        }
        PointCloud::Point point;
        point.coord[0] = float(p.x), point.coord[1] = float(p.y), point.coord[2] = float(p.z);
        point.flags = PointCloud::Point::kValid;
        tiePoints->elements.push_back(point);
        if (i < kDenseInside || i >= kTieInside) {
            densePoints.push_back(dense_fixtures::oriented(p.x, p.y, p.z, 0, 0, 1));
        }
    }
    if (!frame.pointCloud()) {
        frame.setPointCloud(std::make_shared<PointCloud>());
    }
    frame.pointCloud()->setPoints(tiePoints);
    frame.setDenseCloud(dense_fixtures::cloudOf(densePoints, 0.001, 0));
}

}  // namespace orb::testing
