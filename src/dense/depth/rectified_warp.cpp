/*
 * Builds a rectified image by walking over the result pixels, turning each into a ray, rotating it
 * into the source camera and blending the four pixels around its projection. The untyped entry
 * point picks the sample type and hands over to the template, which does all the work. Rows are
 * computed in parallel; each one writes only its own part of the result and otherwise reads
 * shared, unchanging data.
 */
#include "dense/depth/rectified_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

// A bilinear sample stored as T: integers rounded to nearest within the type's range (an
// interpolated value can leave it only by rounding error, which must not wrap an 8-bit edge),
// floating types as computed.
template <class T>
T storeSample(double v) {
    if constexpr (std::is_integral_v<T>) {
        const double high = double(std::numeric_limits<T>::max());
        // Written as a negation so that NaN also ends up as 0 instead of reaching lround, whose
        // result for NaN is unspecified.
        if (!(v > 0)) {
            return 0;
        }
        // The upper bound is tested before the conversion, so for 8 bits a value of 255.0000001
        // gives 255. Halves round up: 99.5 becomes 100.
        return v >= high ? std::numeric_limits<T>::max() : static_cast<T>(std::lround(v));
    } else {
        return static_cast<T>(v);
    }
}

// Keeps a role only if it indexes an existing channel: with 3 channels, role 2 stays and role 3
// becomes -1, as does any negative role.
int32_t keptRole(int32_t role, int32_t channels) {
    return role >= 0 && role < channels ? role : -1;
}

}  // namespace

template <class T>
typed_image<T> warpToRectified(const typed_image<T>& source, const Matrix4x4& sourceTransform,
                               const Matrix4x4& rectifiedPose, const Calibration& sourceCalibration,
                               const RectifiedCamera& rectified) {
    if (source.empty()) {
        return {};
    }
    const int channels = source.channels;
    const auto width = static_cast<std::size_t>(rectified.calibration.width);
    const auto height = static_cast<std::size_t>(rectified.calibration.height);
    typed_image<T> result(width, height, channels);
    // A calibration with zero width or height ends here, before any row is requested.
    if (result.empty()) {
        return result;
    }
    // Takes directions from the rectified camera through the chunk frame into the source camera:
    // the pose is applied first, then the inverse source transform.
    const Matrix3x3 R = rotationPart(inverse(sourceTransform) * rectifiedPose);
    // Relies on the order of the calibration types: those up to equisolid_fisheye count as
    // frame-like. A type inserted before it would be treated the same way.
    const bool frameLike = sourceCalibration.type <= Calibration::equisolid_fisheye;
    // Sample positions must leave a whole 2 x 2 neighbourhood inside the source.
    const double lastColumn = double(source.width) - 1, lastRow = double(source.height) - 1;
    // One tangent a column for all the rows, where the calibration allows it.
    const std::vector<double> tangents = rectifiedColumnTangents(rectified.calibration, 0.5, width);
    internal::parallelForEach(height, [&](std::size_t y) {
        T* out = result.row(y);
        // The row's share of the unprojection is computed once and used by all its columns. Adding
        // 0.5 addresses the pixel centre.
        const RectifiedRow row = rectifiedRow(rectified.calibration, rectified.warp, y + 0.5);
        for (std::size_t x = 0; x < width; ++x, out += channels) {
            // An empty tangent table means the calibration has no common tangent per column, so
            // the slower form works it out for each pixel.
            const vector3<double> d =
                tangents.empty()
                    ? unprojectRectified(rectified.calibration, row, x + 0.5)
                    : unprojectRectified(rectified.calibration, row, x + 0.5, tangents[x]);
            const vector3<double> p = R * d;
            const vector2<double> uv = sourceCalibration.project(p);
            // Pixel i has its centre at i + 0.5, so the shift makes whole numbers fall on centres.
            // A projection at 10.75 gives 10.25: index 10 with weight 0.25 for pixel 11.
            const double sx = uv.x - 0.5, sy = uv.y - 0.5;
            const double fi = std::trunc(sx), fj = std::trunc(sy);
            // The range test is negated so that a NaN position fails it too. It has to come before
            // the casts below, since converting a NaN or out-of-range value to an unsigned index
            // is undefined. The depth test is needed on its own because a ray from behind the
            // camera may still project to a position inside the image.
            if ((frameLike && !(p.z > 0)) ||
                !(fi >= 0 && fj >= 0 && fi < lastColumn && fj < lastRow)) {
                std::fill(out, out + channels, T(0));
                // The loop header still advances the output pointer, so the next pixel lands in
                // its own place.
                continue;
            }
            const auto i = static_cast<std::size_t>(fi), j = static_cast<std::size_t>(fj);
            // Truncation keeps positions just left of or above the first pixel centre (down to
            // -1); their weights are clamped so that they take the edge pixel rather than
            // extrapolating from it past the value range.
            const double fx = std::clamp(sx - fi, 0.0, 1.0), fy = std::clamp(sy - fj, 0.0, 1.0);
            // Samples are interleaved: the right neighbour lies one channel count further on,
            // while the lower pair is fetched through its own row pointer.
            const T* s00 = source.row(j) + i * std::size_t(channels);
            const T* s10 = s00 + channels;
            const T* s01 = source.row(j + 1) + i * std::size_t(channels);
            const T* s11 = s01 + channels;
            for (int c = 0; c < channels; ++c) {
                // The four weights add up to 1, so the blend stays between the smallest and
                // largest sample apart from rounding. With fx = 0.25 and fy = 0, samples 100 and
                // 200 give 125.
                const double v = (1 - fx) * (1 - fy) * double(s00[c]) +
                                 fx * (1 - fy) * double(s10[c]) + (1 - fx) * fy * double(s01[c]) +
                                 fx * fy * double(s11[c]);
                out[c] = storeSample<T>(v);
            }
        }
    });
    // The result has the same channel order as the source, so valid role indices carry over
    // unchanged.
    result.R = keptRole(source.R, channels);
    result.G = keptRole(source.G, channels);
    result.B = keptRole(source.B, channels);
    result.A = keptRole(source.A, channels);
    result.I = keptRole(source.I, channels);
    result.Z = keptRole(source.Z, channels);
    return result;
}

// The template body is defined in this source file, so other translation units can link only
// against the types instantiated here. A further sample type needs an instantiation here and a
// case in the switch below.
template typed_image<unsigned char> warpToRectified(const typed_image<unsigned char>&,
                                                    const Matrix4x4&, const Matrix4x4&,
                                                    const Calibration&, const RectifiedCamera&);
template typed_image<unsigned short> warpToRectified(const typed_image<unsigned short>&,
                                                     const Matrix4x4&, const Matrix4x4&,
                                                     const Calibration&, const RectifiedCamera&);
template typed_image<unsigned int> warpToRectified(const typed_image<unsigned int>&,
                                                   const Matrix4x4&, const Matrix4x4&,
                                                   const Calibration&, const RectifiedCamera&);
template typed_image<float> warpToRectified(const typed_image<float>&, const Matrix4x4&,
                                            const Matrix4x4&, const Calibration&,
                                            const RectifiedCamera&);
template typed_image<double> warpToRectified(const typed_image<double>&, const Matrix4x4&,
                                             const Matrix4x4&, const Calibration&,
                                             const RectifiedCamera&);

namespace {

// Wraps the typed warp for the untyped entry point: views the source as T, warps it and turns the
// result back into an Image.
template <class T>
Image warpTyped(const Image& source, const Matrix4x4& sourceTransform,
                const Matrix4x4& rectifiedPose, const Calibration& sourceCalibration,
                const RectifiedCamera& rectified) {
    return Image(warpToRectified(typed_image<T>(source), sourceTransform, rectifiedPose,
                                 sourceCalibration, rectified));
}

}  // namespace

Image warpToRectified(const Image& source, const Matrix4x4& sourceTransform,
                      const Matrix4x4& rectifiedPose, const Calibration& sourceCalibration,
                      const RectifiedCamera& rectified) {
    if (source.empty()) {
        return Image();
    }
    // The type argument must match the stored sample type, since it decides how the pixels are
    // read and how results are rounded.
    switch (source.dataType) {
        case ImageDataType::U8:
            return warpTyped<unsigned char>(source, sourceTransform, rectifiedPose,
                                            sourceCalibration, rectified);
        case ImageDataType::U16:
            return warpTyped<unsigned short>(source, sourceTransform, rectifiedPose,
                                             sourceCalibration, rectified);
        case ImageDataType::U32:
            return warpTyped<unsigned int>(source, sourceTransform, rectifiedPose,
                                           sourceCalibration, rectified);
        case ImageDataType::F32:
            return warpTyped<float>(source, sourceTransform, rectifiedPose, sourceCalibration,
                                    rectified);
        case ImageDataType::F64:
            return warpTyped<double>(source, sourceTransform, rectifiedPose, sourceCalibration,
                                     rectified);
        default:
            return Image();
    }
}

}  // namespace orb
