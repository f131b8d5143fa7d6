#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>

#include "foundation/typed_image.h"

namespace orb {

// Small builders shared by the tests of the pyramid, blending and filling kernels.

// A packed image of the given size and origin with every element set to `value`.
template <class T>
typed_image<T> filledImage(size_t width, size_t height, int channels, T value, int64_t x0 = 0,
                           int64_t y0 = 0) {
    typed_image<T> image(width, height, channels);
    for (size_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < width * static_cast<size_t>(channels); ++i) {
            image.row(y)[i] = value;
        }
    }
    image.xOrigin = x0;
    image.yOrigin = y0;
    return image;
}

// Fills every element with a uniform random value in [lo, hi].
template <class T>
void fillRandom(typed_image<T>& image, std::mt19937& rng, T lo, T hi) {
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t i = 0; i < image.width * static_cast<size_t>(image.channels); ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                image.row(y)[i] = std::uniform_real_distribution<T>(lo, hi)(rng);
            } else {
                image.row(y)[i] =
                    static_cast<T>(std::uniform_int_distribution<long long>(lo, hi)(rng));
            }
        }
    }
}

// A deep copy (own block) of an image, keeping origin and roles.
template <class T>
typed_image<T> deepCopy(const typed_image<T>& image) {
    typed_image<T> copy(image.width, image.height, image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t i = 0; i < image.width * static_cast<size_t>(image.channels); ++i) {
            copy.row(y)[i] = image.row(y)[i];
        }
    }
    copy.xOrigin = image.xOrigin;
    copy.yOrigin = image.yOrigin;
    copy.R = image.R;
    copy.G = image.G;
    copy.B = image.B;
    copy.A = image.A;
    copy.I = image.I;
    copy.Z = image.Z;
    return copy;
}

// True when both images have the same geometry, origin and elements (bitwise for floats, so NaN
// equals NaN and -0 differs from +0).
template <class T>
bool sameImage(const typed_image<T>& a, const typed_image<T>& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.xOrigin != b.xOrigin || a.yOrigin != b.yOrigin) {
        return false;
    }
    for (size_t y = 0; y < a.height; ++y) {
        for (size_t i = 0; i < a.width * static_cast<size_t>(a.channels); ++i) {
            const T va = a.row(y)[i];
            const T vb = b.row(y)[i];
            if (std::memcmp(&va, &vb, sizeof(T)) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace orb
