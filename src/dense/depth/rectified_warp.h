#pragma once

// Resampling of a source photo into the geometry of its rectified camera, so that corresponding
// points of a pair's two images lie on one row. Every result pixel is traced back along its
// viewing ray into the source image and sampled there bilinearly; the two cameras share their
// centre, so only the rotation between them enters and the warp does not depend on the scene.
//
// The result has the rectified calibration's width and height, the source's data type and
// channel count (interleaved, packed rows) and the source's channel roles that index an existing
// channel. A result pixel is 0 in every channel when its ray points at or behind the plane of a
// frame-like source camera (types 0 to 3) or when its sample position, truncated toward zero,
// leaves no 2 x 2 neighbourhood inside the source (so the last column and row are never
// sampled); positions between -1 and the first pixel centre take the edge pixel. Integer samples
// are rounded to nearest and held within their type's range.
//
// Threads: any number of warps at once; one warp shares its rows over the worker pool.

#include "dense/depth/depth_map_records.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Warps `source` (U8, U16, U32, F32 or F64), whose calibration is `sourceCalibration` (of the
// image's own size) and whose camera-to-chunk transform is `sourceTransform` (any scale is
// removed), into the rectified camera at `rectifiedPose`. A source without pixels, or of any
// other data type, gives the empty Image.
// Fails: std::bad_alloc when the result cannot be allocated.
Image warpToRectified(const Image& source, const Matrix4x4& sourceTransform,
                      const Matrix4x4& rectifiedPose, const Calibration& sourceCalibration,
                      const RectifiedCamera& rectified);

// The typed form, for the same five sample types; an empty source gives an empty image.
template <class T>
typed_image<T> warpToRectified(const typed_image<T>& source, const Matrix4x4& sourceTransform,
                               const Matrix4x4& rectifiedPose, const Calibration& sourceCalibration,
                               const RectifiedCamera& rectified);

}  // namespace orb
