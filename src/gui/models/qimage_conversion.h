#pragma once

// Pixels between the image core's 8-bit image (typed_image<unsigned char>: interleaved bytes,
// channel 0 red, 1 green, 2 blue, 3 alpha) and Qt's QImage (32-bit colour values, alpha in bits
// 24-31, red 16-23, green 8-15, blue 0-7). Colour and alpha bytes pass as they are: nothing is
// premultiplied or un-premultiplied on the way.
//
// Threads: pure functions, any thread. Fails: unsupported channel counts, formats or sizes give
// the empty image or a null QImage; imageFromQImage throws std::bad_alloc when the byte count
// overflows or cannot be allocated.

#include <QImage>

#include "foundation/typed_image.h"

namespace orb {

// The QImage's pixels as a packed image of `channels` (3 or 4; negative: 4 when the QImage has
// an alpha channel, 3 otherwise) with the RGB or RGBA roles. A null QImage or another count gives
// the empty image.
typed_image<unsigned char> imageFromQImage(const QImage& image, int channels);
// A 3-channel colour image and its 1-channel alpha of the same size as an ARGB32 QImage; null
// otherwise (no pixels, wrong channel counts, different sizes).
QImage qimageFromImageWithAlpha(const typed_image<unsigned char>& colour,
                                const typed_image<unsigned char>& alpha);
// A 3- or 4-channel image (alpha 255 without a fourth channel) as a QImage of `format` (RGB32,
// ARGB32 or ARGB32_Premultiplied, the value handed over unchanged); null otherwise.
QImage qimageFromImage(const typed_image<unsigned char>& image, QImage::Format format);

}  // namespace orb
