#include "image/core/image_reader.h"

namespace orb {

size_t ImageInfo::tileBytes() const {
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
    ChannelLayout layout;
    layout.count = channels;
    layout.R = R;
    layout.G = G;
    layout.B = B;
    layout.A = A;
    layout.I = I;
    layout.Z = Z;
    return layout;
}

ImageReader::~ImageReader() = default;

int ImageReader::currentImage() const {
    return 0;
}

bool ImageReader::seekImage(int index) {
    return index == currentImage();
}

}  // namespace orb
