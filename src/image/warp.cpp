/*
 * Resamples a photo into the view of a camera with another orientation and calibration. It works
 * backwards from the output: each new pixel becomes a ray through calib1, is rotated into the
 * photo camera's frame, projected through calib0 and sampled there. Only the rotation between the
 * two poses counts; their translation is dropped, so parallax is not modelled. The public
 * functions all end in one template and differ in element type and in whether rows run in
 * parallel.
 */
#include "image/warp.h"

#include "image/camera_projection.h"
#include "image/resize.h"
#include "image/warp_sampling.h"

namespace {

template <class T>
typed_image<T> warpTyped(const typed_image<T>& source, const Matrix4x4& trans0,
                         const Matrix4x4& trans1, const Calibration& calib0,
                         const Calibration& calib1, bool parallel) {
    if (source.data == nullptr) {
        return {};
    }
    // The new calibration sets the size, while the channel count follows the source.
    typed_image<T> output(calib1.width, calib1.height, source.channels);
    copyChannelRoles(source, output);
    // Carries a direction of the new camera's frame into the photo camera's frame.
    const Matrix3x3 rotation = rotationPart(inverse(trans0) * trans1);
    const int channels = output.channels;
    // Rows may run on several threads, so the body keeps its ray and sensor position local and
    // writes only its own pixel.
    warp_detail::forEachPixel(output, parallel, [&](const vector2<double>& position, T* pixel) {
        vector3<double> ray;
        vector2<double> sensor;
        // The order matters: the projection needs the ray that the first call fills in, and &&
        // skips it when there is none.
        if (unprojectVisiblePixel(calib1, position, ray) &&
            projectVisibleRay(calib0, rotation * ray, sensor)) {
            // A visible ray can still land outside the photo; the sampler then writes zeros too.
            // Integer blends truncate: halfway between 10 and 11 gives 10.
            warp_detail::sampleBilinear(source, sensor, pixel);
        } else {
            warp_detail::fillZero(pixel, channels);
        }
    });
    return output;
}

}  // namespace

// Picks the element type at run time; a null source or an unsupported type gives an empty Image.
Image warpImage(const Image& source, const Matrix4x4& trans0, const Matrix4x4& trans1,
                const Calibration& calib0, const Calibration& calib1) {
    if (source.data == nullptr) {
        return {};
    }
    return warp_detail::warpAnyType(source, [&](const auto& typed) {
        return warpTyped(typed, trans0, trans1, calib0, calib1, true);
    });
}

typed_image<unsigned char> warpImageU8(const typed_image<unsigned char>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned short> warpImageU16(const typed_image<unsigned short>& source,
                                         const Matrix4x4& trans0, const Matrix4x4& trans1,
                                         const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned int> warpImageU32(const typed_image<unsigned int>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<float> warpImageFloat(const typed_image<float>& source, const Matrix4x4& trans0,
                                  const Matrix4x4& trans1, const Calibration& calib0,
                                  const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<double> warpImageDouble(const typed_image<double>& source, const Matrix4x4& trans0,
                                    const Matrix4x4& trans1, const Calibration& calib0,
                                    const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned char> reprojectImage(const typed_image<unsigned char>& source,
                                          const Matrix4x4& trans0, const Matrix4x4& trans1,
                                          const Calibration& calib0, const Calibration& calib1) {
    // Runs the rows in order on the calling thread, with the same per-pixel computation as
    // warpImageU8.
    return warpTyped(source, trans0, trans1, calib0, calib1, false);
}

typed_image<float> warpImageFloatSerial(const typed_image<float>& source, const Matrix4x4& trans0,
                                        const Matrix4x4& trans1, const Calibration& calib0,
                                        const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, false);
}
