#pragma once

// The one rule both orthorectifiers (the DEM kernel and the mesh kernel) read photos with, so
// that the same photo seen at the same position gives the same bytes whichever surface chose
// the position: bilinear, taps clamped to the photo (the outer half pixel repeats the edge), the
// blend in double precision, integers truncated toward zero within their type's range, floating
// types as the blend rounded once to their precision (foundation/bilinear_sampler.h).

#include "foundation/bilinear_sampler.h"

namespace orb::internal {

inline constexpr BilinearSampler kOrthoPhotoSampler{BilinearEdge::clampToEdge,
                                                    BilinearRounding::truncate};

}  // namespace orb::internal
