/*
 * Resamples a photo into an undistorted image by walking the output pixels backwards through the
 * inverse map and the lens model to a sensor position, and sampling the photo there. The direct
 * forms all end in undistortTyped, which works out the positions during the call. UndistortionMap
 * computes the same positions once, and undistortWithMap reads them for photos of the
 * calibration's size. The reduced-source forms rescale the map and the calibration to the smaller
 * pixel grid and then use the direct 8-bit form.
 */
#include "image/processing/undistort.h"

#include "image/processing/camera_projection.h"
#include "image/processing/internal/warp_sampling.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

// Shared body of the direct forms. The map is inverted because the sampler starts from the output
// pixel, so each one gets a value and no holes appear. A singular map becomes the zero matrix,
// whose positions are 0 / 0 and therefore sample as 0, which leaves a black image of the requested
// size.
template <class T>
typed_image<T> undistortTyped(const typed_image<T>& source, const Matrix3x3& map,
                              const Calibration& calibration, size_t width, size_t height) {
    if (source.data == nullptr) {
        return {};
    }
    typed_image<T> output(width, height, source.channels);
    copyChannelRoles(source, output);
    internal::sampleIdealThroughMap(source, internal::inverseOrZero(map),
                                    idealToSensorLens(calibration), output);
    return output;
}

}  // namespace

UndistortionMap::UndistortionMap(const Matrix3x3& map, const Calibration& calibration, size_t width,
                                 size_t height)
    : width_(width),
      height_(height),
      inverse_(internal::inverseOrZero(map)),
      lens_(idealToSensorLens(calibration)),
      points_(2 * width * height) {
    // The positions the direct form computes, run by run, so that both sample the same points.
    const auto positions = internal::idealMapPositions(inverse_, lens_, cpuFeatures());
    // Preparation depends on the photo's size, taken here from the calibration. The stored points
    // therefore fit only photos of exactly that size, which undistortWithMap checks before using
    // them.
    const size_t photoWidth = lens_.width, photoHeight = lens_.height;
    double* xy = points_.data();
    // Each row writes only its own 2 * width doubles of points_, so rows can be worked on in any
    // order or at the same time.
    internal::forEachRow(height, true, [&](size_t i) {
        for (size_t j = 0; j < width; j += internal::kRunLength) {
            // The last run of a row is shorter when the width is not a multiple of the run length:
            // a width of kRunLength + 5 ends with a run of 5.
            const size_t count = std::min(internal::kRunLength, width - j);
            // Two doubles, x and y, per pixel: with width 140, row 2 starts at double 2 * (2 *
            // 140) = 560.
            double* run = xy + 2 * (i * width + j);
            positions(i, j, count, run);
            // Works in place: the raw positions just written to `run` are replaced by their
            // prepared form, so points_ must not be read as plain coordinates afterwards.
            internal::preparePositions(run, count, photoWidth, photoHeight, run);
        }
    });
}

// Shared body of the forms that take a ready map. The output size comes from the map, the channel
// count and roles from the source.
template <class T>
typed_image<T> undistortWithMap(const typed_image<T>& source, const UndistortionMap& map) {
    if (source.data == nullptr) {
        return {};
    }
    typed_image<T> output(map.width_, map.height_, source.channels);
    copyChannelRoles(source, output);
    // Both dimensions must match. With a 160 x 120 calibration, a 160 x 121 photo takes the other
    // branch, which works the positions out again from the stored inverse and lens and so still
    // gives the direct form's result.
    if (source.width == map.lens_.width && source.height == map.lens_.height) {
        internal::sampleAtStoredPositions<true>(source, output, map.points_.data());
    } else {
        internal::sampleIdealThroughMap(source, map.inverse_, map.lens_, output);
    }
    return output;
}

// undistortWithMap is defined only in this source file, so another element type needs a wrapper of
// its own here, like these three.
typed_image<unsigned char> undistortImageU8(const typed_image<unsigned char>& source,
                                            const UndistortionMap& map) {
    return undistortWithMap(source, map);
}

typed_image<unsigned short> undistortImageU16(const typed_image<unsigned short>& source,
                                              const UndistortionMap& map) {
    return undistortWithMap(source, map);
}

typed_image<float> undistortImageFloat(const typed_image<float>& source,
                                       const UndistortionMap& map) {
    return undistortWithMap(source, map);
}

Image undistortImage(const Image& source, const Matrix3x3& map, const Calibration& calibration,
                     size_t width, size_t height) {
    if (source.data == nullptr) {
        return {};
    }
    // The generic lambda is compiled once for each element type that warpAnyType passes to it, and
    // the typed result is returned as an untyped Image.
    return internal::warpAnyType(source, [&](const auto& typed) {
        return undistortTyped(typed, map, calibration, width, height);
    });
}

typed_image<unsigned char> undistortImageU8(const typed_image<unsigned char>& source,
                                            const Matrix3x3& map, const Calibration& calibration,
                                            size_t width, size_t height) {
    return undistortTyped(source, map, calibration, width, height);
}

typed_image<unsigned short> undistortImageU16(const typed_image<unsigned short>& source,
                                              const Matrix3x3& map, const Calibration& calibration,
                                              size_t width, size_t height) {
    return undistortTyped(source, map, calibration, width, height);
}

typed_image<unsigned int> undistortImageU32(const typed_image<unsigned int>& source,
                                            const Matrix3x3& map, const Calibration& calibration,
                                            size_t width, size_t height) {
    return undistortTyped(source, map, calibration, width, height);
}

typed_image<float> undistortImageFloat(const typed_image<float>& source, const Matrix3x3& map,
                                       const Calibration& calibration, size_t width,
                                       size_t height) {
    return undistortTyped(source, map, calibration, width, height);
}

typed_image<double> undistortImageDouble(const typed_image<double>& source, const Matrix3x3& map,
                                         const Calibration& calibration, size_t width,
                                         size_t height) {
    return undistortTyped(source, map, calibration, width, height);
}

typed_image<unsigned char> undistortImageReducedU8(const typed_image<unsigned char>& source,
                                                   const Matrix3x3& map,
                                                   const Calibration& calibration, size_t width,
                                                   size_t height, int factor) {
    if (factor == 1) {
        return undistortImageU8(source, map, calibration, width, height);
    }
    // Zero and negative factors stop here, before the factor is used to reduce the source or as a
    // divisor.
    if (factor < 1) {
        return {};
    }
    const typed_image<unsigned char> reduced = downscaleByFactor(source, factor);
    // A factor too large for the source leaves no pixels, as 200 does for a 100 x 80 photo.
    if (reduced.data == nullptr || reduced.width == 0 || reduced.height == 0) {
        return {};
    }
    // The full-size map and calibration are passed on unchanged, because the callee does the
    // rescaling; adapting them here as well would apply the factor twice.
    return undistortImageFromReducedU8(reduced, map, calibration, width, height, factor);
}

typed_image<unsigned char> undistortImageFromReducedU8(const typed_image<unsigned char>& reduced,
                                                       const Matrix3x3& map,
                                                       const Calibration& calibration, size_t width,
                                                       size_t height, int factor) {
    if (factor == 1) {
        return undistortImageU8(reduced, map, calibration, width, height);
    }
    if (factor < 1) {
        return {};
    }
    // Held as double so that the divisions below keep their fractions.
    const double c = factor;
    // Full-size pixel positions are c times reduced ones (both measured from the image corner).
    Matrix3x3 reducedMap = map;
    // Only the first two columns are scaled, since they multiply x and y; the third multiplies the
    // constant 1. With factor 4, the reduced pixel centre (0.5, 0.5) acts as the full-size
    // position (2, 2).
    for (int r = 0; r < 3; ++r) {
        reducedMap(r, 0) *= c;
        reducedMap(r, 1) *= c;
    }
    Calibration reducedCalibration = calibration;
    reducedCalibration.width = reduced.width;
    reducedCalibration.height = reduced.height;
    // Focal length and pixel offsets shrink together, so their ratio, and with it the angle of
    // each ray, stays the same. That is why the distortion coefficients are left alone.
    reducedCalibration.f = calibration.f / c;
    reducedCalibration.b1 = calibration.b1 / c;
    reducedCalibration.b2 = calibration.b2 / c;
    // cx is measured from the image centre, so it is turned into a distance from the corner,
    // scaled, and measured again from the reduced centre. Width 160, cx 3, factor 4 and reduced
    // width 40 give 83 / 4 - 20 = 0.75. Dividing cx alone would be wrong when the reduced width is
    // not exactly width / factor: 10 pixels reduced to 2 by factor 4 with cx 0 give 5 / 4 - 1 =
    // 0.25.
    reducedCalibration.cx = (0.5 * static_cast<double>(calibration.width) + calibration.cx) / c -
                            0.5 * static_cast<double>(reduced.width);
    reducedCalibration.cy = (0.5 * static_cast<double>(calibration.height) + calibration.cy) / c -
                            0.5 * static_cast<double>(reduced.height);
    return undistortImageU8(reduced, reducedMap, reducedCalibration, width, height);
}

}  // namespace orb
