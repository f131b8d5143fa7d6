#pragma once

// Resamplers built on the lens step of a calibration: a photo resampled into the same camera
// without its Brown terms, and warps through the projective map of a pair of 4x4 matrices
// followed by the camera's lens model. Sampling follows warp.h (bilinear in double precision over
// the source's footprint, edge pixels kept, 0 in every channel outside or at non-finite
// positions; truncation toward zero for 8-bit, rounding to single precision for float).
//
// Threads: any number of callers at once; each call shares its output rows among the worker pool
// (the calling thread taking part) and leaves its inputs unchanged. Fails: empty image or false
// for unusable inputs; allocation errors are thrown before any pixel is written.

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

// The photo as the same camera would see it with its Brown coefficients zero: output pixel
// (j + 0.5, i + 0.5) samples the photo at sensorPositionOfBrownFreePixel (camera_projection.h).
// For fisheye types the result is still a fisheye image (the angle mapping is part of the
// camera, not of its Brown terms), so it lines up with images rendered from a copy of the
// calibration whose Brown terms are zero. Types 0 and 4 to 7 copy the photo. The Brown flag is
// not consulted. The output has the source's size, channel count and valid channel roles, origin
// (0, 0); a source without data gives the empty image. Allocation throws std::bad_alloc (or
// "Negative channel count") before any pixel is written.
typed_image<unsigned char> removeDistortionU8(const typed_image<unsigned char>& source,
                                              const Calibration& calibration);
typed_image<float> removeDistortionFloat(const typed_image<float>& source,
                                         const Calibration& calibration);

// Fills every channel of every pixel of `destination` (its own size and stride kept) from
// `source` through M = A3 B3^-1, A3 and B3 the upper-left 3x3 blocks of the row-major matrices a
// and b: destination pixel (j + 0.5, i + 0.5) goes to (X/Z, Y/Z) with (X, Y, Z) = M (j + 0.5,
// i + 0.5, 1), an ideal pixel of the calibration, which the camera's own lens model
// (sensorPositionOfIdealPixel, camera_projection.h) carries to the sensor position sampled. A
// singular B3 (determinant exactly 0) makes every destination pixel 0. Returns false, writing
// nothing, when either image has no data or their channel counts differ; true otherwise. Source
// and destination may share pixels: the source is then read from a private copy.
[[nodiscard]] bool warpByMatrixPairU8(const typed_image<unsigned char>& source,
                                      typed_image<unsigned char>& destination, const Matrix4x4& a,
                                      const Matrix4x4& b, const Calibration& calibration);
[[nodiscard]] bool warpByMatrixPairFloat(const typed_image<float>& source,
                                         typed_image<float>& destination, const Matrix4x4& a,
                                         const Matrix4x4& b, const Calibration& calibration);

}  // namespace orb
