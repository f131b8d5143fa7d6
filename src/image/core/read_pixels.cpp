#include "image/core/read_pixels.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "image/core/convert.h"
#include "image/core/decode_budget.h"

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

// The channel that may stand for alpha in a layout without an alpha role: the one channel left
// once colour and depth are accounted for. The colour is R, G, B and I; without a colour triple
// or an intensity, the first channel that is not R, G or B stands for the intensity (as the pixel
// converter takes it), so it cannot be alpha as well. With no channel left, or with several (a
// CMYK or multi-band layout whose extra channels are not known to be alpha), there is no alpha
// and -1 is returned: the conversion is opaque then.
int32_t spareAlphaChannel(const ChannelLayout& source) {
    const int32_t r = source.valid(source.R);
    const int32_t g = source.valid(source.G);
    const int32_t b = source.valid(source.B);
    const int32_t i = source.valid(source.I);
    const int32_t z = source.valid(source.Z);
    const bool hasColour = i >= 0 || (r >= 0 && g >= 0 && b >= 0);
    bool intensityTaken = hasColour;
    int32_t spare = -1;
    int spares = 0;
    for (int32_t c = 0; c < source.count; ++c) {
        if (c == r || c == g || c == b || c == i) {
            continue;
        }
        if (!intensityTaken) {
            intensityTaken = true;  // the converter reads this channel as the intensity
            continue;
        }
        if (c == z) {
            continue;
        }
        if (spares++ == 0) {
            spare = c;
        }
    }
    return spares == 1 ? spare : -1;
}

template <class T>
typed_image<T> decodePixels(ImageReader* reader, const PixelConverter& converter,
                            const ChannelLayout& target, ImageDataType sourceType, bool direct);

}  // namespace

template <class T>
typed_image<T> readPixels(ImageReader* reader, const ChannelLayout& requested) {
    if (reader == nullptr) {
        return typed_image<T>();
    }
    const ChannelLayout source = reader->layout();
    ChannelLayout target = requested.count >= 1 ? requested : source;

    if (target.A >= 0 && reader->A < 0 && reader->channels > 0) {
        target.alphaSource = spareAlphaChannel(source);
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

    const bool identity = sourceType == ImageDataTypeOf<T>::value && converter.isIdentity();
    const int tw = reader->tileWidth;
    const int th = reader->tileHeight;
    const bool tiled = tw != 0 && th != 0;
    const bool direct = !tiled && identity;
    if (tiled && (tw < 0 || th < 0)) {
        return typed_image<T>();
    }

    uint64_t needed = 0;
    uint64_t declaredWidth = 0;
    uint64_t declaredHeight = 0;
    uint64_t budget = 0;
    if (width != 0 && height != 0 && target.count > 0) {
        // Everything this read will claim, from the header alone, before any of it is allocated.
        needed = budgetProduct(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               budgetProduct(static_cast<uint64_t>(target.count), sizeof(T)));
        // Counted without wrapping: a tile or row whose size overflows can only be refused.
        const uint64_t pixelBytes =
            budgetProduct(static_cast<uint64_t>(reader->channels), elementSize(sourceType));
        const uint64_t buffer =
            tiled ? budgetProduct(static_cast<uint64_t>(tw), static_cast<uint64_t>(th), pixelBytes)
                  : (direct ? 0 : budgetProduct(static_cast<uint64_t>(width), pixelBytes));
        needed = budgetSum(needed, buffer);
        needed = budgetSum(needed, reader->workingBytes(direct));
        reader->declaredSize(declaredWidth, declaredHeight);
        budget = checkDecodeBudget(needed, declaredWidth, declaredHeight);
    }
    // Within the budget memory can still run out (the system, or a limit of the process, has
    // less): that too names the image and what it needs, never a bare std::bad_alloc.
    try {
        return decodePixels<T>(reader, converter, target, sourceType, direct);
    } catch (const DecodeBudgetExceeded&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw DecodeMemoryExhausted(declaredWidth, declaredHeight, needed,
                                    budget != 0 ? budget : decodeBudget());
    }
}

namespace {

// The decode itself, once the budget allowed it (readPixels).
template <class T>
typed_image<T> decodePixels(ImageReader* reader, const PixelConverter& converter,
                            const ChannelLayout& target, ImageDataType sourceType, bool direct) {
    const int width = static_cast<int>(reader->width);
    const int height = static_cast<int>(reader->height);
    const int tw = reader->tileWidth;
    const int th = reader->tileHeight;
    const bool tiled = tw != 0 && th != 0;
    typed_image<T> result(static_cast<size_t>(width), static_cast<size_t>(height), target.count);
    result.setChannelLayout(target);
    if (width == 0 || height == 0) {
        // Nothing to read: a hostile header may claim a huge row of no rows, so no row or tile
        // buffer is sized from it.
        return result;
    }
    const size_t targetChannels = static_cast<size_t>(target.count);

    if (tiled) {
        // readTile() writes whole tiles, so the buffer is not cleared first.
        const size_t tileSize = reader->tileBytes();
        if (tileSize == 0) {
            return typed_image<T>();
        }
        std::unique_ptr<unsigned char[]> tileBuffer(new unsigned char[tileSize]);
        unsigned char* const tile = tileBuffer.get();
        const size_t pixelBytes = static_cast<size_t>(reader->channels) * elementSize(sourceType);
        for (int y0 = 0; y0 < height; y0 += th) {
            const int rows = std::min(th, height - y0);
            for (int x0 = 0; x0 < width; x0 += tw) {
                if (!reader->readTile(x0, y0, tile)) {
                    return typed_image<T>();
                }
                const int cols = std::min(tw, width - x0);
                for (int i = 0; i < rows; ++i) {
                    const unsigned char* src =
                        tile + static_cast<size_t>(i) * static_cast<size_t>(tw) * pixelBytes;
                    T* dst = result.row(static_cast<size_t>(y0 + i)) +
                             static_cast<size_t>(x0) * targetChannels;
                    convertRun(converter, sourceType, src, dst, static_cast<size_t>(cols));
                }
            }
        }
        return result;
    }

    if (direct) {
        // The reader writes straight into the destination; readers that need the whole image at
        // once decode into it instead of into a copy of their own.
        if (!reader->readWhole(result.data, result.stride * sizeof(T))) {
            return typed_image<T>();
        }
        return result;
    }

    // readRow() writes the whole row, so the buffer is not cleared first.
    std::unique_ptr<unsigned char[]> rowBuffer(
        new unsigned char[std::max<size_t>(reader->rowBytes(), 1)]);
    unsigned char* const row = rowBuffer.get();
    for (int y = 0; y < height; ++y) {
        if (!reader->readRow(y, row)) {
            return typed_image<T>();
        }
        convertRun(converter, sourceType, row, result.row(static_cast<size_t>(y)),
                   static_cast<size_t>(width));
    }
    return result;
}

}  // namespace

template typed_image<unsigned char> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<unsigned short> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<unsigned int> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<float> readPixels(ImageReader*, const ChannelLayout&);
template typed_image<double> readPixels(ImageReader*, const ChannelLayout&);

}  // namespace orb
