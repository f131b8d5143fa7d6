/*
 * Scales a float map to 0..1 between its smallest and largest valid value, turns each valid pixel
 * into a packed colour and writes the canvas as PNG. falseColor packs red into the lowest byte,
 * and putFalseColor unpacks in the same order into channels 0, 1, 2, so the two must change
 * together. Ordinary images skip the ramp and only have their channel order set.
 */
#include "dense/stereo/disparity_debug_images.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "image/core/image.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

// Each component must lie in 0..255, or its bits would spill into the next one.
std::uint32_t pack(int red, int green, int blue) {
    return static_cast<std::uint32_t>(red) | static_cast<std::uint32_t>(green) << 8 |
           static_cast<std::uint32_t>(blue) << 16;
}

// The two 40-step levels of the ramp: rising from 51 to 217 and falling from 221 to 55.
int rampUp(int p) {
    // Integer fixed point; adding 28800, half the divisor, rounds to nearest. For p = 0: (11456 *
    // 255 + 28800) / 57600 = 51.
    return ((11456 + (38528 * p + 20) / 40) * 255 + 28800) / 57600;
}
int rampDown(int p) {
    return ((49984 + (20 - 38528 * p) / 40) * 255 + 28800) / 57600;
}

}  // namespace

std::uint32_t falseColor(float t) {
    if (t < 0.0f) {
        return pack(51, 51, 221);
    }
    if (!(t <= 1.0f)) {  // above 1, and NaN
        return pack(221, 51, 51);
    }
    // The scale is reversed, s = 0 being red. For t = 0.5, s = 80 gives (51, 221, 51), green; for
    // t = 0.75, s = 40 gives (221, 221, 51), yellow. NaN has already returned, as converting it to
    // int would be undefined.
    const int s = static_cast<int>((1.0f - t) * 160.0f);
    if (s < 40) {
        return pack(221, rampUp(s), 51);
    }
    if (s < 80) {
        return pack(rampDown(s - 40), 221, 51);
    }
    if (s < 120) {
        return pack(51, 221, rampUp(s - 80));
    }
    if (s < 160) {
        return pack(51, rampDown(s - 120), 221);
    }
    // Reached with s = 160, when t is 0 or too close to it to matter in float.
    return pack(51, 51, 221);
}

typed_image<unsigned char> falseColorCanvas(std::size_t width, std::size_t height) {
    // Dividing the limit avoids the overflow that multiplying the sizes could cause; the height
    // test prevents a division by zero.
    if (height != 0 && width > std::numeric_limits<std::size_t>::max() / 3 / height) {
        throw std::bad_alloc();
    }
    typed_image<unsigned char> canvas(width, height, 3);
    canvas.R = 0;
    canvas.G = 1;
    canvas.B = 2;
    canvas.clear();
    return canvas;
}

void putFalseColor(typed_image<unsigned char>& canvas, std::size_t i, std::uint32_t colour) {
    // i counts pixels, not bytes, with rows following each other without gaps.
    unsigned char* p = canvas.data + i * 3;
    p[0] = static_cast<unsigned char>(colour & 0xFF);
    p[1] = static_cast<unsigned char>((colour >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>((colour >> 16) & 0xFF);
}

bool saveImagePng(const Image& image, const std::string& path) {
    // The channel indices are set on a copy because the caller's image is const.
    Image copy = image;
    if (copy.channels == 3) {
        copy.R = 0;
        copy.G = 1;
        copy.B = 2;
    }
    return writeImageFile(path, ImageFormat::PNG, copy, TagMap());
}

bool saveFalseColorPng(const typed_image<float>& map, const std::string& path, float invalid) {
    if (map.empty()) {
        return false;
    }
    float smallest = std::numeric_limits<float>::max();
    // The negated maximum, because numeric_limits<float>::min() is the smallest positive normal
    // value. If no pixel is valid, both start values stay unused and the picture is black.
    float largest = -std::numeric_limits<float>::max();
    for (std::size_t y = 0; y < map.height; ++y) {
        const float* row = map.row(y);
        for (std::size_t x = 0; x < map.width; ++x) {
            // An exact comparison. A NaN pixel passes it but leaves both extremes alone, since
            // std::min and std::max return their first argument when the comparison is false.
            if (row[x] != invalid) {
                smallest = std::min(smallest, row[x]);
                largest = std::max(largest, row[x]);
            }
        }
    }
    typed_image<unsigned char> canvas = falseColorCanvas(map.width, map.height);
    for (std::size_t y = 0; y < map.height; ++y) {
        const float* row = map.row(y);
        for (std::size_t x = 0; x < map.width; ++x) {
            // Skipped pixels keep the canvas black. With extremes 2 and 10, a value of 4 gives t =
            // 0.25, s = 120 and the colour (51, 221, 221), cyan.
            if (row[x] != invalid) {
                // Equal extremes give 0 / 0, NaN, which the ramp draws red.
                putFalseColor(canvas, y * map.width + x,
                              falseColor((row[x] - smallest) / (largest - smallest)));
            }
        }
    }
    return writeImageFile(path, ImageFormat::PNG, Image(canvas), TagMap());
}

bool saveFalseColorPng(const typed_image<float>& map, const std::string& path) {
    return saveFalseColorPng(map, path, std::numeric_limits<float>::max());
}

}  // namespace orb
