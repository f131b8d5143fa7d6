#pragma once

// The channel layout an image carries, for the places that convert an image into its own layout
// or hand its roles on. Kept apart from image.h, which nearly every file includes.
//
// Threads: a pure function, safe on any number of threads.

#include "image/core/image.h"

namespace orb {

// The channel count and the six roles (R, G, B, A, I, Z) of an image as a layout, copied as they
// stand (an out-of-range role stays out of range; ChannelLayout::valid reads it as absent); the
// source slots stay unset. Raster is anything with `channels` and the six role fields: Image,
// typed_image<T>, ImageInfo.
template <class Raster>
ChannelLayout channelLayoutOf(const Raster& image) {
    ChannelLayout layout;
    layout.count = image.channels;
    layout.R = image.R;
    layout.G = image.G;
    layout.B = image.B;
    layout.A = image.A;
    layout.I = image.I;
    layout.Z = image.Z;
    return layout;
}

}  // namespace orb
