#include "image/core/read_pixels.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "image/core/convert.h"

namespace orb {

namespace {

// Converts `count` pixels of the reader's data type to T; false when the type has no kernel.
template <class T>
bool convertRun(const PixelConverter& converter, ImageDataType sourceType, const void* src, T* dst,
                size_t count) {
    switch (sourceType) {
        case ImageDataType::U8:
            convertPixels(converter, static_cast<const unsigned char*>(src), dst, count);
            return true;
        case ImageDataType::U16:
            convertPixels(converter, static_cast<const unsigned short*>(src), dst, count);
            return true;
        case ImageDataType::U32:
            convertPixels(converter, static_cast<const unsigned int*>(src), dst, count);
            return true;
        case ImageDataType::F32:
            convertPixels(converter, static_cast<const float*>(src), dst, count);
            return true;
        case ImageDataType::F64:
            convertPixels(converter, static_cast<const double*>(src), dst, count);
            return true;
        default:
            return false;
    }
}

}  // namespace

template <class T>
typed_image<T> readPixels(ImageReader* reader, const ChannelLayout& requested) {
    if (reader == nullptr) {
        return typed_image<T>();
    }
    const ChannelLayout source = reader->layout();
    ChannelLayout target = requested.count >= 1 ? requested : source;

    if (target.A >= 0 && reader->A < 0 && reader->channels > 0) {
        for (int32_t c = 0; c < reader->channels; ++c) {
            if (c != reader->R && c != reader->G && c != reader->B && c != reader->I &&
                c != reader->Z) {
                target.alphaSource = c;
                break;
            }
        }
    }

    PixelConverter converter;
    converter.init(source, target);

    const ImageDataType sourceType = reader->dataType;
    if (!hasTypedImage(sourceType) || reader->channels <= 0) {
        return typed_image<T>();  // no kernel reads these samples
    }
    if (reader->width > static_cast<uint64_t>(INT_MAX) ||
        reader->height > static_cast<uint64_t>(INT_MAX)) {
        return typed_image<T>();
    }
    const int width = static_cast<int>(reader->width);
    const int height = static_cast<int>(reader->height);

    typed_image<T> result(static_cast<size_t>(width), static_cast<size_t>(height), target.count);
    result.setChannelLayout(target);
    if (width == 0 || height == 0) {
        // Nothing to read: a hostile header may claim a huge row of no rows, so no row or tile
        // buffer is sized from it.
        return result;
    }
    const size_t targetChannels = static_cast<size_t>(target.count);

    const bool identity = sourceType == ImageDataTypeOf<T>::value && converter.isIdentity();
    const int tw = reader->tileWidth;
    const int th = reader->tileHeight;

    if (tw != 0 && th != 0) {
        if (tw < 0 || th < 0) {
            return typed_image<T>();
        }
        std::vector<unsigned char> tile(reader->tileBytes(), 0);
        const size_t pixelBytes = static_cast<size_t>(reader->channels) * elementSize(sourceType);
        for (int y0 = 0; y0 < height; y0 += th) {
            const int rows = std::min(th, height - y0);
            for (int x0 = 0; x0 < width; x0 += tw) {
                if (!reader->readTile(x0, y0, tile.data())) {
                    return typed_image<T>();
                }
                const int cols = std::min(tw, width - x0);
                for (int i = 0; i < rows; ++i) {
                    const unsigned char* src =
                        tile.data() + static_cast<size_t>(i) * static_cast<size_t>(tw) * pixelBytes;
                    T* dst = result.row(static_cast<size_t>(y0 + i)) +
                             static_cast<size_t>(x0) * targetChannels;
                    convertRun(converter, sourceType, src, dst, static_cast<size_t>(cols));
                }
            }
        }
        return result;
    }

    if (identity) {
        for (int y = 0; y < height; ++y) {
            if (!reader->readRow(y, result.row(static_cast<size_t>(y)))) {
                return typed_image<T>();
            }
        }
        return result;
    }

    std::vector<unsigned char> row(reader->rowBytes(), 0);
    for (int y = 0; y < height; ++y) {
        if (!reader->readRow(y, row.data())) {
            return typed_image<T>();
        }
        convertRun(converter, sourceType, row.data(), result.row(static_cast<size_t>(y)),
                   static_cast<size_t>(width));
    }
    return result;
}

template typed_image<unsigned char> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<unsigned short> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<unsigned int> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<float> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<double> readPixels(ImageReader*, const ChannelLayout&);

}  // namespace orb
