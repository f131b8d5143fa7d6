/*
 * Two resampling jobs share one pattern: a template does the work for any element type, and thin
 * 8-bit and float functions expose it. Lens removal allocates its own output and supplies sensor
 * positions through a callback. The matrix warp fills the caller's image through a single 3x3 map,
 * and first copies the source if the two images overlap in memory.
 */
#include "image/processing/matrix_warp.h"

#include <cstring>
#include <functional>

#include "image/processing/camera_projection.h"
#include "image/processing/internal/warp_sampling.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

template <class T>
typed_image<T> removeDistortionTyped(const typed_image<T>& source, const Calibration& calibration) {
    // Tested before the allocation, so a source without data costs nothing even if its size fields
    // are set.
    if (source.data == nullptr) {
        return {};
    }
    typed_image<T> output(source.width, source.height, source.channels);
    copyChannelRoles(source, output);
    // The callback serves a run of count pixels in row i starting at column j, and writes x and y
    // interleaved, two doubles per pixel.
    internal::sampleAtPositions(
        source, output, true, [&](size_t i, size_t j, size_t count, double* xy) {
            // Pixel centres lie at half-integers, so row 0 samples y = 0.5. It is constant over
            // the run.
            const double y = static_cast<double>(i) + 0.5;
            for (size_t c = 0; c < count; ++c) {
                const vector2<double> sensor = sensorPositionOfBrownFreePixel(
                    calibration, vector2<double>(static_cast<double>(j + c) + 0.5, y));
                xy[2 * c] = sensor.x;
                xy[2 * c + 1] = sensor.y;
            }
        });
    return output;
}

// One past the last element that the image's pixels occupy.
template <class T>
const T* pixelsEnd(const typed_image<T>& image) {
    // Without rows there is no last row for the formula below to start from.
    if (image.height == 0) {
        return image.data;
    }
    // The last row counts only its pixels, not its padding: 3 rows of stride 8 with 2 pixels of 3
    // channels end at 2 * 8 + 6 = 22, not 24.
    return image.data + (image.height - 1) * image.stride +
           image.width * static_cast<size_t>(image.channels);
}

template <class T>
bool sharePixels(const typed_image<T>& a, const typed_image<T>& b) {
    // std::less gives a total order on pointers into unrelated blocks.
    const std::less<const T*> before;
    // Half-open ranges overlap when each begins before the other ends. Interleaved views of one
    // block also count as sharing, which costs just a copy.
    return before(a.data, pixelsEnd(b)) && before(b.data, pixelsEnd(a));
}

template <class T>
typed_image<T> packedCopy(const typed_image<T>& image) {
    typed_image<T> copy(image.width, image.height, image.channels);
    // Rows are copied singly because the source stride may include padding. Channel roles and
    // origin are not carried over.
    const size_t rowElements = image.width * static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        std::memcpy(copy.row(y), image.row(y), rowElements * sizeof(T));
    }
    return copy;
}

template <class T>
bool warpByMatrixPairTyped(const typed_image<T>& source, typed_image<T>& destination,
                           const Matrix4x4& a, const Matrix4x4& b, const Calibration& calibration) {
    if (source.data == nullptr || destination.data == nullptr ||
        source.channels != destination.channels || source.channels < 0) {
        return false;
    }
    // Writing the destination must not change what is still to be read.
    const typed_image<T> input = sharePixels(source, destination) ? packedCopy(source) : source;
    Matrix3x3 a3, b3;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            a3(r, c) = a(r, c);
            b3(r, c) = b(r, c);
        }
    }
    // Read right to left: a destination pixel passes through the inverse of b3, then a3. A zero
    // inverse makes Z zero, so the division gives no finite position.
    internal::sampleIdealThroughMap(input, a3 * internal::inverseOrZero(b3),
                                    idealToSensorLens(calibration), destination);
    return true;
}

}  // namespace

typed_image<unsigned char> removeDistortionU8(const typed_image<unsigned char>& source,
                                              const Calibration& calibration) {
    return removeDistortionTyped(source, calibration);
}

typed_image<float> removeDistortionFloat(const typed_image<float>& source,
                                         const Calibration& calibration) {
    return removeDistortionTyped(source, calibration);
}

bool warpByMatrixPairU8(const typed_image<unsigned char>& source,
                        typed_image<unsigned char>& destination, const Matrix4x4& a,
                        const Matrix4x4& b, const Calibration& calibration) {
    return warpByMatrixPairTyped(source, destination, a, b, calibration);
}

bool warpByMatrixPairFloat(const typed_image<float>& source, typed_image<float>& destination,
                           const Matrix4x4& a, const Matrix4x4& b, const Calibration& calibration) {
    return warpByMatrixPairTyped(source, destination, a, b, calibration);
}

}  // namespace orb
