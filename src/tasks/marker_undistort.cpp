/*
 * Builds the map between the photo's and the output's ideal pixel grids and resamples a photo
 * through it. The map function holds the checks on sensor type, camera terms and output size, and
 * the photo function calls it first, so a bad calibration is reported before an empty photo.
 */
#include "tasks/marker_undistort.h"

#include <cmath>
#include <stdexcept>

#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "image/processing/camera_projection.h"
#include "image/processing/undistort.h"

namespace orb {

Matrix3x3 undistortionMap(const Calibration& calibration, size_t width, size_t height,
                          const UndistortSettings& settings) {
    switch (calibration.type) {
        case Calibration::ideal:
        case Calibration::frame:
        case Calibration::fisheye:
        case Calibration::equisolid_fisheye:
            break;
        default:
            // A panorama has no pinhole image of its whole view; its pixels would only be
            // shifted, and a result written as if undistorted.
            throw std::runtime_error("Can't undistort photos of spherical or cylindrical cameras");
    }
    const double f = calibration.f, fx = calibration.f + calibration.b1;
    // NaN passes a comparison with zero, so finiteness is tested too. Both f and f + b1 end up as
    // divisors in the inverse below.
    if (!(std::isfinite(f) && std::isfinite(fx) && f != 0 && fx != 0 &&
          std::isfinite(calibration.b2) && std::isfinite(calibration.cx) &&
          std::isfinite(calibration.cy))) {
        throw std::runtime_error("Can't undistort photos of a camera without a focal length");
    }
    if (width == 0 || height == 0 || width > kMaxUndistortSide || height > kMaxUndistortSide) {
        throw std::runtime_error("Undistorted image size out of range");
    }
    const Matrix3x3 k = cameraMatrix(calibration);
    Matrix3x3 target = k;
    if (settings.fixPixelAspect) {
        target(0, 0) = k(1, 1);
        target(0, 1) = 0;
    }
    if (settings.fixPrincipalPoint) {
        // Half the output's size, not the photo's: a 100 x 80 output gets (50, 40).
        target(0, 2) = static_cast<double>(width) / 2;
        target(1, 2) = static_cast<double>(height) / 2;
    }
    // K is upper triangular: its inverse in closed form.
    Matrix3x3 inverse;
    inverse(0, 0) = 1 / k(0, 0);
    inverse(0, 1) = -k(0, 1) / (k(0, 0) * k(1, 1));
    // Without skew this reduces to -k(0, 2) / k(0, 0), the plain shift back to the principal
    // point.
    inverse(0, 2) = (k(0, 1) * k(1, 2) - k(1, 1) * k(0, 2)) / (k(0, 0) * k(1, 1));
    inverse(1, 1) = 1 / k(1, 1);
    inverse(1, 2) = -k(1, 2) / k(1, 1);
    inverse(2, 2) = 1;
    // The inverse acts first, taking a photo pixel to a ray. With both settings off, target is K
    // and the product is the identity up to rounding.
    return target * inverse;
}

Image undistortPhoto(const Image& photo, const Calibration& calibration, size_t width,
                     size_t height, const UndistortSettings& settings) {
    const Matrix3x3 map = undistortionMap(calibration, width, height, settings);
    if (photo.empty()) {
        throw null_image();
    }
    Image out = undistortImage(photo, map, calibration, width, height);
    if (out.empty()) {
        throw null_image();
    }
    return out;
}

}  // namespace orb
