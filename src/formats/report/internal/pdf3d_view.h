#pragma once

// The camera entries of a libharu 3D view dictionary, which libharu's own calls cannot set.

#include <hpdf.h>
#include <hpdf_u3d.h>

namespace orb::internal {

// Sets "MS" to the name "M", "C2W" to the 3 x 4 row-major matrix m (written column by column:
// m[0], m[4], m[8], m[1], ... m[11]) and "CO" to |co| (1e-18 when that is 0) on the view.
// Returns HPDF_OK, HPDF_INVALID_U3D_DATA without a view, or the first libharu error code.
HPDF_STATUS setViewCameraMatrix(HPDF_Dict view, const float* m, float co);

}  // namespace orb::internal
