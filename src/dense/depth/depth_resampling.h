#pragma once

// Redraws a depth image in the geometry of another camera with the same optical centre: a pair
// depth image in camera A's rectified geometry becomes a depth image in camera A's own
// distortion-free geometry, so that the pair depths of one camera can be merged pixel by pixel.
// Each target pixel takes its depth from a triangle of three neighbouring source pixels,
// interpolated barycentrically; a triangle touching a hole, facing away from the camera or seen
// at a grazing angle (cosine below 0.05 between its normal and the ray to its centroid) gives no
// depth.
//
// Threads: one call shares the target rows over the worker pool; the source is only read.

#include "dense/building/depth_image.h"

namespace orb {

// Fills every depth of `target` (which already has its size, calibration, warp terms and
// transform) from `source`, 0 where no depth results. Both frame calibrations (type 1): through
// the two pinhole matrices; otherwise by the viewing ray of each target pixel. Depth types (z or
// range) are converted as the calibrations ask. Throws nothing but std::bad_alloc.
void resampleDepth(const DepthImage& source, DepthImage& target);

}  // namespace orb
