#include "image/processing/image_resize_wrappers.h"

#include <climits>
#include <cstdint>

#include "image/processing/resample_kernels.h"
#include "image/processing/subpixel.h"

namespace orb {

namespace {

using ResizeKernel = void (*)(const unsigned char*, uint64_t, uint64_t, uint64_t, unsigned char*,
                              uint64_t, uint64_t, uint64_t, int);

typed_image<unsigned char> resizeWith(ResizeKernel kernel, const typed_image<unsigned char>& source,
                                      size_t width, size_t height) {
    if (source.data == nullptr || source.channels <= 0 || source.width == 0 || source.height == 0) {
        return {};
    }
    // The allocating constructor checks the byte count (std::bad_alloc beyond 64 bits).
    typed_image<unsigned char> result(width, height, source.channels);
    kernel(source.data, source.stride, source.width, source.height, result.data, result.stride,
           width, height, source.channels);
    return result;
}

bool fitsInt(size_t v) {
    return v <= size_t(INT_MAX);
}

}  // namespace

typed_image<unsigned char> resizeNearest(const typed_image<unsigned char>& source, size_t width,
                                         size_t height) {
    return resizeWith(resizeNearestKernel, source, width, height);
}

typed_image<unsigned char> resizeBilinear(const typed_image<unsigned char>& source, size_t width,
                                          size_t height) {
    return resizeWith(resizeBilinearKernel, source, width, height);
}

typed_image<unsigned char> resizeBicubic(const typed_image<unsigned char>& source, size_t width,
                                         size_t height) {
    return resizeWith(resizeBicubicKernel, source, width, height);
}

void warpAffine(typed_image<unsigned char>* destination, const typed_image<unsigned char>* source,
                const double transform[6]) {
    if (destination == nullptr || source == nullptr || transform == nullptr ||
        destination->data == nullptr || source->data == nullptr ||
        destination->channels != source->channels) {
        return;
    }
    if (!fitsInt(source->width) || !fitsInt(source->height) || !fitsInt(source->stride) ||
        !fitsInt(destination->width) || !fitsInt(destination->height) ||
        !fitsInt(destination->stride)) {
        return;
    }
    warpAffineBilinearU8(source->data, int(source->stride), int(source->width), int(source->height),
                         destination->data, int(destination->stride), int(destination->width),
                         int(destination->height), source->channels, transform);
}

}  // namespace orb
