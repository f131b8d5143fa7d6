#pragma once

// The undistorted copy of one photo: the photo resampled onto an ideal pinhole camera of a chosen
// size whose principal point and pixel aspect the settings fix, with the lens distortion of the
// camera's calibration removed. Frame and both fisheye sensor types are supported (and the ideal
// pinhole, which has nothing to remove); spherical and cylindrical cameras have no pinhole image
// of their whole view and are refused.
//
// Output paths are not chosen here: the caller writes the image where its task confines it.
//
// Threads: pure functions; the resampling shares its rows over the library's worker pool.
// Fails: std::runtime_error with a message saying what is wrong (see each function);
// std::bad_alloc when the output cannot be allocated.

#include <cstddef>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "image/core/image.h"

namespace orb {

// How the ideal camera of the undistorted photo is chosen.
struct UndistortSettings {
    bool fixPrincipalPoint = true;  // principal point at the centre of the output image
    bool fixPixelAspect = true;     // square pixels and no skew (focal length f on both axes)
};

// Largest output side the undistortion accepts, pixels.
constexpr size_t kMaxUndistortSide = 1u << 20;

// The 3 x 3 map P = K' K^-1 from the photo's ideal pixel grid (camera matrix K of the
// calibration) to the output's (K': the same, with f on both axes and no skew when the pixel
// aspect is fixed, and its principal point at (width / 2, height / 2) when that is fixed).
// Throws std::runtime_error for a calibration whose camera matrix is singular (f or f + b1 zero
// or not finite), for a sensor type other than ideal, frame and the two fisheye types, and for an
// output size of 0 or beyond kMaxUndistortSide.
Matrix3x3 undistortionMap(const Calibration& calibration, size_t width, size_t height,
                          const UndistortSettings& settings);

// The undistorted photo, width x height pixels with the photo's data type and channels: every
// output pixel centre goes through P^-1 into the photo's ideal grid, then through the lens model,
// and the photo is sampled there bilinearly (0 outside it). Throws what undistortionMap throws,
// and null_image ("Null image") for a photo without pixels or a data type the resampler lacks.
Image undistortPhoto(const Image& photo, const Calibration& calibration, size_t width,
                     size_t height, const UndistortSettings& settings);

}  // namespace orb
