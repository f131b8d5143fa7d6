#pragma once

// The visibility rule of a control point in one camera plane, kept apart so that it can be tested
// against depth maps made by hand.
// Threads: reads only its arguments; any number of callers at once. Fails: nothing.

#include "camera/calibration.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb::internal {

// Whether the camera-space point q is seen in a camera of this calibration whose model depth
// (camera z, 0 where no surface was drawn) is `depth` (one channel, the image's size): q lies in
// front of the camera (z > 0, for every calibration type: the depth render draws no face behind
// the camera, so its depths say nothing about points there); its pixel (Calibration::project) lies
// inside the image with a pixel to its right and below; the four depths around it are all drawn;
// and z * 0.9999 does not exceed their bilinear blend. `pixel` receives the projection when true.
[[nodiscard]] bool seenInDepth(const Calibration& calibration, const typed_image<float>& depth,
                               const vector3<double>& q, vector2<double>& pixel);

}  // namespace orb::internal
