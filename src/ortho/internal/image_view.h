#pragma once

// A rectangle of an image as an image of its own, sharing the pixels (no copy).

#include <cstddef>

#include "foundation/typed_image.h"

namespace orb::internal {

// The view of the rectangle (x, y, w, h) of an image; the caller keeps the rectangle inside it.
template <class T>
typed_image<T> subView(const typed_image<T>& image, std::size_t x, std::size_t y, std::size_t w,
                       std::size_t h) {
    typed_image<T> view = image;
    view.data = image.data + y * image.stride + x * static_cast<std::size_t>(image.channels);
    view.width = w;
    view.height = h;
    return view;
}

}  // namespace orb::internal
