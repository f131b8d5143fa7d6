/*
 * Builds new images by walking the output pixels in row order and fetching the source of each.
 * Rotation goes through one template that works out source coordinates per output pixel, and the
 * three public rotate functions just fix its element type. Halving averages four source samples
 * per output sample, while the ramp strip computes one colour per row and repeats it across.
 * Missing data, an angle that isn't accepted or a strip size of zero or less returns before an
 * image is allocated.
 */
#include "image/processing/rotate_reduce.h"

#include <cstdint>
#include <cstring>

#include "foundation/colour_ramp.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

// Lightness of the plain colour ramp on its 0 … 240 scale.
constexpr int kRampLightness = 128;

template <class T>
typed_image<T> rotateTyped(const typed_image<T>& image, int angle) {
    if (image.data == nullptr || (angle != 90 && angle != 180 && angle != 270)) {
        return {};
    }
    const size_t W = image.width;
    const size_t H = image.height;
    const size_t ch = image.channels > 0 ? size_t(image.channels) : 0;
    const size_t outW = angle == 180 ? W : H;
    const size_t outH = angle == 180 ? H : W;
    typed_image<T> result(outW, outH, image.channels);
    const size_t pixelBytes = ch * sizeof(T);
    for (size_t y = 0; y < outH; ++y) {
        T* out = result.row(y);
        for (size_t x = 0; x < outW; ++x) {
            size_t sx, sy;
            if (angle == 180) {
                sx = W - 1 - x;
                sy = H - 1 - y;
            } else if (angle == 90) {
                // For a 4 x 2 input, output pixel (1, 3) reads sx = 3 and sy = 2 - 1 - 1 = 0: the
                // top-right input pixel ends up at the bottom right.
                sx = y;
                sy = H - 1 - x;
            } else {
                sx = W - 1 - y;
                sy = x;
            }
            // Bytes, not values: a float pattern is copied as the word it is.
            std::memcpy(out + x * ch, image.data + sy * image.stride + sx * ch, pixelBytes);
        }
    }
    copyChannelRoles(image, result);
    return result;
}

}  // namespace

typed_image<unsigned char> halveImage(const typed_image<unsigned char>& image) {
    if (image.data == nullptr) {
        return {};
    }
    const size_t W = image.width;
    const size_t H = image.height;
    const size_t ch = image.channels > 0 ? size_t(image.channels) : 0;
    typed_image<unsigned char> result((W + 1) / 2, (H + 1) / 2, image.channels);
    for (size_t y = 0; y < result.height; ++y) {
        const size_t r0 = 2 * y;
        // With an odd height the last r0 is H - 1 and has no partner, so it counts twice: H = 5
        // gives r0 = r1 = 4 for y = 2.
        const size_t r1 = r0 + 1 < H ? r0 + 1 : r0;
        const unsigned char* s0 = image.row(r0);
        const unsigned char* s1 = image.row(r1);
        unsigned char* out = result.row(y);
        for (size_t x = 0; x < result.width; ++x) {
            const size_t c0 = 2 * x * ch;
            const size_t c1 = 2 * x + 1 < W ? c0 + ch : c0;
            for (size_t k = 0; k < ch; ++k) {
                // Four samples can reach 1020, too much for a byte; 1022 >> 2 is 255, so the cast
                // back loses nothing.
                const unsigned sum = unsigned(s0[c0 + k]) + s0[c1 + k] + s1[c0 + k] + s1[c1 + k];
                out[x * ch + k] = static_cast<unsigned char>((sum + 2) >> 2);
            }
        }
    }
    copyChannelRoles(image, result);
    return result;
}

typed_image<unsigned char> rotateImage(const typed_image<unsigned char>& image, int angle) {
    return rotateTyped(image, angle);
}

typed_image<unsigned short> rotateImageU16(const typed_image<unsigned short>& image, int angle) {
    return rotateTyped(image, angle);
}

typed_image<float> rotateImageFloat(const typed_image<float>& image, int angle) {
    return rotateTyped(image, angle);
}

typed_image<unsigned char> makeColorRampImage(int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    typed_image<unsigned char> result(size_t(width), size_t(height), 3);
    result.R = 0;
    result.G = 1;
    result.B = 2;
    // A single row would divide 0 by 0; with d = 1 it gets value 1, the colour of the top row.
    const double d = height == 1 ? 1.0 : double(height - 1);
    for (int y = 0; y < height; ++y) {
        const float value = 1.0f - static_cast<float>(double(y) / d);
        const uint32_t colour = colorRamp(kRampLightness, value);
        // Red sits in the lowest byte of colour, then green, then blue; shifting them out makes
        // the result independent of the machine's byte order.
        const unsigned char rgb[3] = {static_cast<unsigned char>(colour & 0xff),
                                      static_cast<unsigned char>((colour >> 8) & 0xff),
                                      static_cast<unsigned char>((colour >> 16) & 0xff)};
        unsigned char* out = result.row(size_t(y));
        for (int x = 0; x < width; ++x) {
            std::memcpy(out + size_t(x) * 3, rgb, 3);
        }
    }
    return result;
}

}  // namespace orb
