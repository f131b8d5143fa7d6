/*
 * Builds a block's pixel storage, folds its coverage mask into an alpha channel and encodes the
 * result to a stream. The usual order is allocate, then filling pixels and mask, then
 * appendMaskAlpha, then encodeBlock; encodeBlock does not look at the mask, so coverage that was
 * not folded before is absent from the output. Allocation and folding both assemble a separate
 * image and assign it to the block at the end, so copies of the block that share the old pixels
 * keep them.
 */
#include "formats/raster_export/geo_image.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "formats/raster/geotiff_encoding.h"
#include "foundation/image_buffer.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

// An index outside the image becomes -1, the value for no role: role 3 in a three-channel image
// gives -1, role 2 stays 2.
int32_t roleWithin(int32_t role, int32_t count) {
    return role >= 0 && role < count ? role : -1;
}

void applyLayoutRoles(Image& image, const ChannelLayout& layout) {
    const bool same = layout.count == image.channels;
    image.R = same ? roleWithin(layout.R, image.channels) : -1;
    image.G = same ? roleWithin(layout.G, image.channels) : -1;
    image.B = same ? roleWithin(layout.B, image.channels) : -1;
    image.A = same ? roleWithin(layout.A, image.channels) : -1;
    image.I = same ? roleWithin(layout.I, image.channels) : -1;
    image.Z = same ? roleWithin(layout.Z, image.channels) : -1;
}

// Opaque is 1 for floating types, not their largest value; integers take their maximum, such as
// 65535 for 16 bits.
template <class T>
T fullAlpha() {
    if constexpr (std::is_floating_point_v<T>) {
        return T(1);
    } else {
        return std::numeric_limits<T>::max();
    }
}

// T must match the image's data type, since rows are read and written as T; the switch in
// appendMaskAlpha picks it.
template <class T>
void foldMask(GeoImage& block) {
    const typed_image<T> source(block.image);
    ChannelLayout layout;
    layout.count = source.channels;
    layout.R = source.R;
    layout.G = source.G;
    layout.B = source.B;
    layout.A = source.A;
    layout.I = source.I;
    layout.Z = source.Z;
    layout.addAlpha();
    // An existing alpha channel is overwritten in place of a new one: the copy keeps the count.
    typed_image<T> target(source.width, source.height, layout.count);
    target.setChannelLayout(layout);
    const int32_t alpha = layout.A;
    const size_t n = static_cast<size_t>(source.channels);
    const size_t m = static_cast<size_t>(layout.count);
    // Source and target pixels have different widths when alpha is added: with RGB, n is 3 and m
    // is 4, so pixel 1 is read from elements 3 to 5, written to 4 to 6, and its alpha goes to 7.
    for (size_t y = 0; y < source.height; ++y) {
        const T* in = source.row(y);
        T* out = target.row(y);
        const unsigned char* coverage = block.mask.row(y);
        for (size_t x = 0; x < source.width; ++x) {
            for (size_t c = 0; c < n; ++c) {
                out[x * m + c] = in[x * n + c];
            }
            // This must follow the channel copy: where the source already had alpha, the copy has
            // just put the old value in this element.
            out[x * m + static_cast<size_t>(alpha)] = coverage[x] != 0 ? fullAlpha<T>() : T(0);
        }
    }
    Image result(target);
    // The new image is made from the pixel array alone, so the origin is carried over from the old
    // one before that is replaced.
    result.xOrigin = block.image.xOrigin;
    result.yOrigin = block.image.yOrigin;
    block.image = result;
}

}  // namespace

void GeoImage::allocate(ImageDataType type, size_t width, size_t height,
                        const ChannelLayout& layout, bool withMask) {
    const int channels = layout.count;
    Image fresh;
    // Only the all-zero request skips the checks; type None with any non-zero size or channel
    // count goes on and throws as an invalid type.
    if (!(width == 0 && height == 0 && channels == 0 && type == ImageDataType::None)) {
        if (channels < 0) {
            throw std::runtime_error("Negative channel count");
        }
        // The range is checked before elementSize is asked about the type.
        const int code = static_cast<int>(type);
        if (code < 1 || code > 10) {
            throw std::runtime_error("Invalid data type");
        }
        const size_t element = elementSize(type);
        const size_t bytes = imageByteCount(width, height, static_cast<size_t>(channels), element);
        ImageBuffer buffer(bytes);
        fresh.dataType = type;
        fresh.width = width;
        fresh.height = height;
        fresh.channels = channels;
        fresh.stride = width * static_cast<size_t>(channels) * element;
        // The pointer is read before the next line moves the buffer away.
        fresh.data = buffer.data();
        fresh.buffer = std::move(buffer);
        applyLayoutRoles(fresh, layout);
    }
    image = fresh;
    // Without withMask the block's earlier mask stays as it was.
    if (withMask) {
        mask = typed_image<unsigned char>(width, height, 1);
    }
}

void appendMaskAlpha(GeoImage& block) {
    // An empty image returns before the mask is checked, so a block with neither is accepted. The
    // mask check in turn precedes the type switch, so a mismatched mask throws even for a type
    // that would not be folded.
    if (block.image.empty()) {
        return;
    }
    if (block.mask.empty() || block.mask.width != block.image.width ||
        block.mask.height != block.image.height || block.mask.channels != 1) {
        throw std::runtime_error("Wrong buffer dimensions");
    }
    switch (block.image.dataType) {
        case ImageDataType::U8:
            foldMask<unsigned char>(block);
            break;
        case ImageDataType::U16:
            foldMask<unsigned short>(block);
            break;
        case ImageDataType::U32:
            foldMask<unsigned int>(block);
            break;
        case ImageDataType::F32:
            foldMask<float>(block);
            break;
        case ImageDataType::F64:
            foldMask<double>(block);
            break;
        default:
            break;
    }
}

bool encodeBlock(const GeoImage& block, std::ostream& out, ImageFormat format,
                 const TagMap& options) {
    if (block.image.empty() || block.image.width == 0 || block.image.height == 0) {
        return false;
    }
    if (format == ImageFormat::TIFF) {
        return writeGeoTiff(block.image, out, block.crs, block.topLeft, block.bottomRight);
    }
    // Refused here, before the image front end is called and with nothing written to the stream.
    if (format == ImageFormat::None) {
        return false;
    }
    return writeImage(out, format, block.image, options);
}

}  // namespace orb
