#pragma once

// The typed image (typed_image<T>): pixels of one element type in a shared ImageBuffer.
//
// Owns: an image shares ownership of its pixel block with its copies. Threads: writers of a shared
// block must not overlap with other users; one image value is assigned by one thread at a time.
// Fails: allocation throws std::runtime_error ("Negative channel count") or std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "foundation/image_buffer.h"

namespace orb {

class Image;           // image/image.h: the untyped image value
struct ChannelLayout;  // image/image.h: channel count and roles

// An image of known element type T: width × height pixels of `channels` interleaved elements each,
// held in a shared ImageBuffer. Element (x, y, c) lies at data[y * stride + x * channels + c];
// stride counts elements of T. Copies share the pixels (no element is duplicated); writers of a
// shared buffer must not overlap. The empty image has all sizes 0, null data, an empty buffer,
// origin (0, 0) and every role -1; operations that find null data treat the image as empty.
//
// Roles R, G, B, A (alpha), I (intensity), Z (depth) are channel indices in [0, channels) or -1.
// The origin says where pixel (0, 0) lies inside a larger raster (a tile, region or pyramid
// level); 0 when unused.
//
// T is normally unsigned char, unsigned short, unsigned int, float or double (the element types
// that have an Image data type tag); allocation and clear() also work for other integer types.
template <class T>
class typed_image {
  public:
    // The empty image.
    typed_image() = default;

    // Allocates a packed image (stride = width * channels) whose elements are not initialised;
    // roles -1, origin (0, 0). When all three sizes are 0 the image stays empty (no block).
    // Throws std::runtime_error "Negative channel count" for channels < 0 and std::bad_alloc when
    // the byte count does not fit in 64 bits or cannot be allocated; nothing is created then.
    typed_image(size_t width, size_t height, int channels) {
        if (width == 0 && height == 0 && channels == 0) {
            return;
        }
        allocate(width, height, channels);
    }

    // The typed view of an untyped Image, sharing its pixel block. An Image without data gives
    // the empty view whatever its tag; otherwise the Image's data type must be T's, else
    // std::bad_cast is thrown. The element stride is the byte stride / sizeof(T) (remainder
    // dropped); roles outside [0, channels) become -1. Defined with the Image type (image module)
    // for the five element types.
    explicit typed_image(const Image& image);

    // Reallocates unless width, height and channels all equal the current ones. A new packed block
    // replaces this image's share of the old one (other holders keep the old pixels); the new
    // elements are not initialised; roles and origin stay. A block is allocated even for 0 × 0 × 0.
    // Same errors as the allocating constructor; on error the image is left exactly as it was.
    void resize(size_t newWidth, size_t newHeight, int newChannels) {
        if (newWidth == width && newHeight == height && newChannels == channels) {
            return;
        }
        allocate(newWidth, newHeight, newChannels);
    }

    // Sets every element of every row to zero (one fill per row); the elements between the end of
    // a row's pixels and the next row (stride > width * channels) are left untouched.
    void clear() {
        if (data == nullptr || height == 0 || channels <= 0) {
            return;
        }
        const size_t rowElements = width * static_cast<size_t>(channels);
        for (size_t y = 0; y < height; ++y) {
            std::memset(static_cast<void*>(data + y * stride), 0, rowElements * sizeof(T));
        }
    }

    // Sets the six roles from the layout's R, G, B, A, I, Z, each kept when it lies in
    // [0, channels) and -1 otherwise; the layout's count and source slots are ignored. Always
    // returns true. Defined with ChannelLayout (image module) for the five element types.
    bool setChannelLayout(const ChannelLayout& layout);

    // True when the image holds no pixel data.
    bool empty() const { return data == nullptr; }
    // First element of row y (no bounds check).
    T* row(size_t y) const { return data + y * stride; }
    // Element c of pixel (x, y) (no bounds check).
    T& at(size_t x, size_t y, int c) const {
        return data[y * stride + x * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }

    size_t width = 0;      // pixels per row
    size_t height = 0;     // rows
    int32_t channels = 0;  // interleaved elements per pixel
    size_t stride = 0;     // elements between the starts of two rows
    T* data = nullptr;     // element 0 of row 0; null for an empty image
    ImageBuffer buffer;    // keeps the pixels alive; shared with copies, views and wraps
    int64_t xOrigin = 0;   // column of pixel (0, 0) in a larger raster
    int64_t yOrigin = 0;   // row of pixel (0, 0) in a larger raster
    int32_t R = -1;        // channel roles, -1 when absent
    int32_t G = -1;
    int32_t B = -1;
    int32_t A = -1;
    int32_t I = -1;
    int32_t Z = -1;

  private:
    // Checks, then allocates and installs a new packed block; fields change only after success.
    void allocate(size_t newWidth, size_t newHeight, int newChannels) {
        if (newChannels < 0) {
            throw std::runtime_error("Negative channel count");
        }
        const size_t bytes =
            imageByteCount(newWidth, newHeight, static_cast<size_t>(newChannels), sizeof(T));
        ImageBuffer fresh(bytes);
        buffer.swap(fresh);
        width = newWidth;
        height = newHeight;
        channels = newChannels;
        stride = newWidth * static_cast<size_t>(newChannels);
        data = reinterpret_cast<T*>(buffer.data());
    }
};

}  // namespace orb
