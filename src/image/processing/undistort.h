#pragma once

// Resampling a photo into an ideal central-projection image. Every output pixel centre
// (j + 0.5, i + 0.5) is carried by the inverse of a caller's 3x3 projective map M into the
// distortion-free pixel grid of the photo's calibration; the camera's own lens model (fisheye
// angle mapping for the fisheye types, then the Brown terms with their squared-radius limit) finds
// where that ray met the sensor, and the photo is sampled there bilinearly (warp.h's rule:
// footprint sampling with edge pixels kept, 0 outside or at non-finite positions). The Brown terms
// are applied whatever the calibration's Brown flag says; the additional-parameter correction is
// not removed. Types 0 and 4 to 7 have no lens terms: the ideal position is sampled directly.
//
// The map is row-major and carries an ideal pixel position of the calibration (homogeneous,
// third coordinate 1) to an output pixel position; callers typically pass K' K^-1 with K =
// cameraMatrix(calibration) (image/processing/camera_projection.h) and K' the camera matrix wanted
// for the output. A singular map (determinant exactly 0) gives an all-zero output of the requested
// size.
//
// Results have the requested width and height, the source's channel count and valid channel roles,
// origin (0, 0); integer elements are truncated toward zero, float rounded to single precision.
// A source without pixel data gives the empty image. Allocation throws std::runtime_error
// "Negative channel count" or std::bad_alloc before any pixel is written; the arguments are never
// changed. The typed forms share the output rows among the library's worker pool (up to the
// OpenMP thread limit, the calling thread taking part).

#include <cstddef>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Untyped undistortion: dispatches on the data type tag (U8, U16, U32, F32, F64); any other tag,
// or a source without data, gives the empty Image.
Image undistortImage(const Image& source, const Matrix3x3& map, const Calibration& calibration,
                     size_t width, size_t height);

typed_image<unsigned char> undistortImageU8(const typed_image<unsigned char>& source,
                                            const Matrix3x3& map, const Calibration& calibration,
                                            size_t width, size_t height);
typed_image<unsigned short> undistortImageU16(const typed_image<unsigned short>& source,
                                              const Matrix3x3& map, const Calibration& calibration,
                                              size_t width, size_t height);
typed_image<unsigned int> undistortImageU32(const typed_image<unsigned int>& source,
                                            const Matrix3x3& map, const Calibration& calibration,
                                            size_t width, size_t height);
typed_image<float> undistortImageFloat(const typed_image<float>& source, const Matrix3x3& map,
                                       const Calibration& calibration, size_t width, size_t height);
typed_image<double> undistortImageDouble(const typed_image<double>& source, const Matrix3x3& map,
                                         const Calibration& calibration, size_t width,
                                         size_t height);

// The sensor positions of every output pixel for one map, calibration and output size, worked out
// once so that many photos of the same camera undistort without recomputing them: undistorting
// with it gives the same result bit for bit as the direct form with the same arguments. The
// positions are kept in the form the sampler reads fastest for a photo of the calibration's
// width and height (the neighbourhood and the centre-snap decision made once); a photo of
// another size is undistorted with positions worked out in the call, as the direct form does.
// Holds 16 bytes per output pixel, plus the map and the calibration.
// Fails: allocation throws std::bad_alloc. Threads: immutable once built; any number of threads
// may undistort with one map at once.
class UndistortionMap {
  public:
    UndistortionMap() = default;
    UndistortionMap(const Matrix3x3& map, const Calibration& calibration, size_t width,
                    size_t height);

    size_t width() const { return width_; }
    size_t height() const { return height_; }

  private:
    template <class T>
    friend typed_image<T> undistortWithMap(const typed_image<T>& source,
                                           const UndistortionMap& map);

    size_t width_ = 0, height_ = 0;
    Matrix3x3 inverse_;  // output pixel -> ideal pixel of the calibration (zero when singular)
    Calibration lens_;   // idealToSensorLens of the calibration
    // Row-major prepared sample points (internal::preparePositions) for a photo of the
    // calibration's size, width() * height() pairs.
    std::vector<double> points_;
};

// undistortImageU8 (or the U16 / float form) with positions made beforehand: the output has the
// map's size; a source without pixel data gives the empty image.
typed_image<unsigned char> undistortImageU8(const typed_image<unsigned char>& source,
                                            const UndistortionMap& map);
typed_image<unsigned short> undistortImageU16(const typed_image<unsigned short>& source,
                                              const UndistortionMap& map);
typed_image<float> undistortImageFloat(const typed_image<float>& source,
                                       const UndistortionMap& map);

// Undistortion from a source reduced by a whole factor: factor 1 is undistortImageU8; otherwise
// the source is first reduced with downscaleByFactor (image/resize.h) and undistorted with
// undistortImageFromReducedU8. The output has the requested size. A factor below 1, or one that
// leaves no pixels, gives the empty image.
typed_image<unsigned char> undistortImageReducedU8(const typed_image<unsigned char>& source,
                                                   const Matrix3x3& map,
                                                   const Calibration& calibration, size_t width,
                                                   size_t height, int factor);

// Undistortion of a source already reduced by `factor`, with the map and the calibration of the
// full-size photo: the map becomes M diag(factor, factor, 1) and a copy of the calibration gets
// the reduced image's size, f, b1 and b2 divided by the factor and the principal point moved to
// the reduced grid (cx' = (W/2 + cx) / factor - W'/2, likewise cy'); distortion terms stay. Factor
// 1 is undistortImageU8; a factor below 1 gives the empty image.
typed_image<unsigned char> undistortImageFromReducedU8(const typed_image<unsigned char>& reduced,
                                                       const Matrix3x3& map,
                                                       const Calibration& calibration, size_t width,
                                                       size_t height, int factor);

}  // namespace orb
