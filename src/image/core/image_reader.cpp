/*
 * Computes byte sizes from the header fields and supplies the behaviour a reader inherits when it
 * holds a single image and needs no large working memory, with whole-image reading built on the
 * virtual readRow().
 */
#include "image/core/image_reader.h"

#include <climits>

#include "image/core/channel_layout_of.h"

namespace orb {

size_t ImageInfo::tileBytes() const {
    // Negative sizes are caught before the casts, which would turn -1 into a huge size_t.
    const size_t pixels = tileWidth < 0 || tileHeight < 0
                              ? 0
                              : static_cast<size_t>(tileWidth) * static_cast<size_t>(tileHeight);
    const size_t pixelBytes =
        channels < 0 ? 0 : static_cast<size_t>(channels) * elementSize(dataType);
    return pixels * pixelBytes;
}

size_t ImageInfo::rowBytes() const {
    if (channels < 0) {
        return 0;
    }
    return static_cast<size_t>(width) * static_cast<size_t>(channels) * elementSize(dataType);
}

ChannelLayout ImageInfo::layout() const {
    return channelLayoutOf(*this);
}

ImageReader::~ImageReader() = default;

int ImageReader::currentImage() const {
    return 0;
}

bool ImageReader::seekImage(int index) {
    return index == currentImage();
}

bool ImageReader::readWhole(void* dst, size_t stride) {
    // Capping height at INT_MAX keeps the cast of y below exact, as readRow() takes an int row.
    if (tiled() || dst == nullptr || stride < rowBytes() ||
        height > static_cast<uint64_t>(INT_MAX)) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(dst);
    // An image of height 0 succeeds without any readRow() call.
    for (uint64_t y = 0; y < height; ++y) {
        if (!readRow(static_cast<int>(y), out + y * stride)) {
            return false;
        }
    }
    return true;
}

uint64_t ImageReader::workingBytes(bool /*whole*/) const {
    return 0;
}

void ImageReader::declaredSize(uint64_t& declaredWidth, uint64_t& declaredHeight) const {
    declaredWidth = width;
    declaredHeight = height;
}

}  // namespace orb
