#pragma once

// The image header of a photo as Photo::image would decode it: from the bytes the photo holds
// (image 0) when it holds any, else from its file (its layer).

#include <memory>
#include <sstream>
#include <stdexcept>

#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image.h"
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

// The layout in which a plane's photo is loaded: the channels of its header (as above) without
// alpha, the RGB preset for three channels holding R, G and B. Fails: null_photo; "Can't load
// image: <path>" for a header without channels.
inline ChannelLayout photoChannelLayoutOf(const std::shared_ptr<Photo>& photo) {
    if (!photo) {
        throw null_photo();
    }
    const ImageInfo header = photoHeaderOf(*photo);
    ChannelLayout layout;
    layout.count = header.channels;
    layout.R = header.R;
    layout.G = header.G;
    layout.B = header.B;
    layout.A = header.A;
    layout.I = header.I;
    layout.Z = header.Z;
    layout.removeAlpha();
    if (layout.count < 1) {
        throw std::runtime_error(photo->loadFailureMessage());
    }
    const auto rgb = [](int role) { return role >= 0 && role <= 2; };
    if (layout.count == 3 && rgb(layout.R) && rgb(layout.G) && rgb(layout.B)) {
        layout = ChannelLayout(ChannelLayout::kRGB);
    }
    return layout;
}

}  // namespace orb::internal
