#pragma once

// The layout of a photo's header as Photo::image would decode it (Photo::loadedHeader: from the
// bytes the photo holds when it holds any, else from its file, read as every photo is).

#include <memory>
#include <stdexcept>

#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "image/core/image.h"
#include "image/core/image_reader.h"

namespace orb::internal {

// The layout in which a plane's photo is loaded: the channels of its loaded header without
// alpha, the RGB preset for three channels holding R, G and B. Fails: null_photo; "Can't load
// image: <path>" for a header without channels.
inline ChannelLayout photoChannelLayoutOf(const std::shared_ptr<Photo>& photo) {
    if (!photo) {
        throw null_photo();
    }
    const ImageInfo header = photo->loadedHeader();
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
