#pragma once

// Re-rendering a photo for another camera standing at the same place: every pixel of the new view
// is unprojected into a viewing ray of the new camera (calib1), the ray is rotated into the photo's
// camera (calib0) and projected into the photo, and the photo is sampled there bilinearly.
//
// Conventions: trans0 and trans1 are the camera-to-world transforms (row-major 4x4, acting on
// column vectors) of the photo's camera and of the new camera; only their rotations are used,
// with the columns of the 3x3 block normalised, so a uniform scale has no effect and the
// translations are ignored. Pixel centres lie at half-integers (camera/calibration.h). The output
// has calib1's width and height, the source's channel count, the source's channel roles that are
// valid for it, and origin (0, 0).
//
// Sampling: bilinear in double precision over the source's footprint; positions between the
// outermost pixel centres and the image edge take the edge pixel's value, so an identity warp
// reproduces the source in full. Output pixels get 0 in every channel (alpha included) when
// - no ray of calib1 meets them (outside a fisheye's image circle, degenerate calibration),
// - the rotated ray points behind a central (types 0 to 3) photo camera, or at z = 0,
// - the ray's projection falls outside the photo or is not finite.
// Integer elements are truncated toward zero, float rounded to single precision, double kept.
//
// Fails: a source without pixel data gives the empty image. Allocation throws
// std::runtime_error "Negative channel count" for a negative channel count and std::bad_alloc
// when the output cannot be allocated, before any pixel is written; the arguments are never
// changed.
//
// Threads: any number of callers at once. The parallel forms share the output rows among the
// library's worker pool (up to the OpenMP thread limit, the calling thread taking part); the
// calibrations and the source are shared read-only.

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Untyped warp: dispatches on the data type tag (U8, U16, U32, F32, F64) to the typed warp and
// wraps the result with the same tag. Any other tag, or a source without data, gives the empty
// Image (not an error).
Image warpImage(const Image& source, const Matrix4x4& trans0, const Matrix4x4& trans1,
                const Calibration& calib0, const Calibration& calib1);

// Typed warps, parallel over the output rows.
typed_image<unsigned char> warpImageU8(const typed_image<unsigned char>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1);
typed_image<unsigned short> warpImageU16(const typed_image<unsigned short>& source,
                                         const Matrix4x4& trans0, const Matrix4x4& trans1,
                                         const Calibration& calib0, const Calibration& calib1);
typed_image<unsigned int> warpImageU32(const typed_image<unsigned int>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1);
typed_image<float> warpImageFloat(const typed_image<float>& source, const Matrix4x4& trans0,
                                  const Matrix4x4& trans1, const Calibration& calib0,
                                  const Calibration& calib1);
typed_image<double> warpImageDouble(const typed_image<double>& source, const Matrix4x4& trans0,
                                    const Matrix4x4& trans1, const Calibration& calib0,
                                    const Calibration& calib1);

// The 8-bit warp computed on the calling thread only, in row order; the same result as
// warpImageU8. For callers that already run inside their own parallel loops.
typed_image<unsigned char> reprojectImage(const typed_image<unsigned char>& source,
                                          const Matrix4x4& trans0, const Matrix4x4& trans1,
                                          const Calibration& calib0, const Calibration& calib1);

// The float warp computed on the calling thread only; the same result as warpImageFloat.
typed_image<float> warpImageFloatSerial(const typed_image<float>& source, const Matrix4x4& trans0,
                                        const Matrix4x4& trans1, const Calibration& calib0,
                                        const Calibration& calib1);

}  // namespace orb
