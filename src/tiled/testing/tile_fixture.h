#pragma once

// Small tile pages for the tests: a quad of two triangles with a JPEG texture made here.

#include <sstream>
#include <stdexcept>
#include <string>

#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "tiled/tile_record.h"

namespace orb::testing {

// A `w` x `h` RGB image whose pixel (x, y) is (10 x, 10 y, 128), encoded in `format`.
inline std::string encodedTexture(int w, int h, ImageFormat format = ImageFormat::JPEG) {
    typed_image<unsigned char> image(static_cast<std::size_t>(w), static_cast<std::size_t>(h), 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.at(x, y, 0) = static_cast<unsigned char>(10 * x);
            image.at(x, y, 1) = static_cast<unsigned char>(10 * y);
            image.at(x, y, 2) = 128;
        }
    }
    (void)image.setChannelLayout(
        ChannelLayout(ChannelLayout::kRGB));  // the roles of a colour image
    std::ostringstream out;
    if (!writeImageU8(out, format, image, TagMap())) {
        throw std::runtime_error("cannot encode the test texture");
    }
    return out.str();
}

// Two triangles over the unit square at height z.
inline TileMeshPage quadPage(float z, const std::string& texture) {
    TileMeshPage page;
    page.vertices = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
    page.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    page.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    page.jpeg = texture;
    return page;
}

}  // namespace orb::testing
