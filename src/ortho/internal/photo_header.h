#pragma once

// The image header of a photo as Photo::image would decode it: from the bytes the photo holds
// (image 0) when it holds any, else from its file (its layer).

#include <sstream>

#include "document/model/photo.h"
#include "image/core/image_reader.h"
#include "image/formats/image_io.h"

namespace orb::internal {

// The empty header (no channels) when neither can be read.
inline ImageInfo photoHeaderOf(const Photo& photo) {
    if (photo.data().empty()) {
        return photo.readHeader();
    }
    ImageInfo header;
    std::istringstream bytes(photo.data());
    if (!readImageInfo(bytes, ImageFormat::None, 0, header)) {
        return ImageInfo();
    }
    return header;
}

}  // namespace orb::internal
