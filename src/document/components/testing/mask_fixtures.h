#pragma once

// Masks for tests that save and reopen projects: small enough to cost nothing, distinct enough by
// their one value to tell which version of a project was read back.

#include <cstddef>
#include <memory>

#include "document/components/masks.h"
#include "foundation/typed_image.h"

namespace orb::mask_test {

// A 3 x 2 mask whose every pixel is `value`.
inline std::shared_ptr<Mask> uniformMask(unsigned char value) {
    typed_image<unsigned char> image(3, 2, 1);
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 3; ++x) {
            image.at(x, y, 0) = value;
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(image);
    return mask;
}

}  // namespace orb::mask_test
