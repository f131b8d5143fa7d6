/*
 * Finds the smallest and largest value in one pass, maps each value linearly to a byte in a
 * second, and returns the JPEG writer's result.
 */
#include "alignment/features/dump_plane.h"

#include <algorithm>
#include <cmath>

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {

bool dumpPlane(const float* pixels, size_t stride, size_t width, size_t height,
               const std::string& path) {
    if (pixels == nullptr || width == 0 || height == 0) {
        return false;
    }
    float lowest = pixels[0];
    float highest = pixels[0];
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const float v = pixels[y * stride + x];
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    typed_image<unsigned char> image(width, height, 1);
    // A flat plane has no range to stretch: black rather than a division by zero.
    const double range = static_cast<double>(highest) - lowest;
    // With an infinite or NaN range the factor is 0 too, and the plane comes out black. For values
    // from -2 to 2 it is 63.75, so 0 becomes 127.5 and is stored as 127.
    const double factor = range > 0.0 && std::isfinite(range) ? 255.0 / range : 0.0;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            // NaN fails the comparison with 0 and is stored as 0, so it never reaches the cast;
            // the minimum caps rounding above 255.
            const double v = (static_cast<double>(pixels[y * stride + x]) - lowest) * factor;
            image.data[y * image.stride + x] =
                v > 0.0 ? static_cast<unsigned char>(std::min(255.0, v)) : 0;
        }
    }
    return writeImageFile(path, ImageFormat::JPEG, Image(image), TagMap());
}

}  // namespace orb
