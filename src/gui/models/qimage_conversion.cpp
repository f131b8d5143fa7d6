/*
 * Copies pixels between byte-per-channel images and QImage in both directions, row by row through
 * each side's own row pointers, so padding at the end of a row never enters the result. Qt's
 * 32-bit QRgb value is the common form in the middle: it is taken apart into bytes one way and put
 * together from bytes the other way. The functions share no state, and input they do not support
 * is turned away before a pixel is read.
 */
#include "gui/models/qimage_conversion.h"

#include <cstdint>
#include <limits>
#include <new>

#include "image/core/image.h"

namespace orb {

typed_image<unsigned char> imageFromQImage(const QImage& image, int channels) {
    if (image.isNull()) {
        return {};
    }
    // A negative count leaves the choice to the image, so this must come before the check below,
    // which would refuse it.
    if (channels < 0) {
        channels = image.hasAlphaChannel() ? 4 : 3;
    }
    if (channels != 3 && channels != 4) {
        return {};
    }
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    // Dividing the largest size step by step cannot overflow, while multiplying the dimensions
    // could. If the limit were 255, 4 channels, width 10 and height 7 would give 63, 6 and 0, and
    // 4 * 10 * 7 = 280 is indeed too large.
    std::size_t room = std::numeric_limits<std::size_t>::max() / std::size_t(channels);
    // A zero dimension is skipped, as dividing by it is undefined.
    if (width != 0) {
        room /= width;
    }
    if (height != 0) {
        room /= height;
    }
    if (room == 0) {
        throw std::bad_alloc();
    }
    typed_image<unsigned char> out(width, height, channels);
    (void)out.setChannelLayout(
        ChannelLayout(channels == 4 ? ChannelLayout::kRGBA : ChannelLayout::kRGB));
    // The 32-bit formats are read from their scan lines as stored (what QImage::pixel gives for
    // them); any other format through QImage::pixel.
    const QImage::Format f = image.format();
    const bool raw = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                     f == QImage::Format_ARGB32_Premultiplied;
    for (std::size_t y = 0; y < height; ++y) {
        const auto* line =
            raw ? reinterpret_cast<const QRgb*>(image.constScanLine(int(y))) : nullptr;
        unsigned char* row = out.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            QRgb c = raw ? line[x] : image.pixel(int(x), int(y));
            if (f == QImage::Format_RGB32) {
                c |= 0xff000000u;  // the unused byte of RGB32 is not alpha
            }
            unsigned char* p = row + x * std::size_t(channels);
            p[0] = static_cast<unsigned char>(qRed(c));
            p[1] = static_cast<unsigned char>(qGreen(c));
            p[2] = static_cast<unsigned char>(qBlue(c));
            // With three channels the alpha is dropped and not blended in: (255, 0, 0, 128)
            // becomes 255, 0, 0.
            if (channels == 4) {
                p[3] = static_cast<unsigned char>(qAlpha(c));
            }
        }
    }
    return out;
}

QImage qimageFromImageWithAlpha(const typed_image<unsigned char>& colour,
                                const typed_image<unsigned char>& alpha) {
    if (colour.empty() || alpha.empty() || colour.channels != 3 || alpha.channels != 1 ||
        colour.width != alpha.width || colour.height != alpha.height) {
        return {};
    }
    QImage out(int(colour.width), int(colour.height), QImage::Format_ARGB32);
    // QImage reports a failed allocation as a null image, which has no scan lines to write to.
    if (out.isNull()) {
        return {};
    }
    for (std::size_t y = 0; y < colour.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        const unsigned char* c = colour.row(y);
        const unsigned char* a = alpha.row(y);
        for (std::size_t x = 0; x < colour.width; ++x) {
            line[x] = qRgba(c[3 * x], c[3 * x + 1], c[3 * x + 2], a[x]);
        }
    }
    return out;
}

QImage qimageFromImage(const typed_image<unsigned char>& image, QImage::Format format) {
    if (image.empty() || (image.channels != 3 && image.channels != 4) ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied)) {
        return {};
    }
    QImage out(int(image.width), int(image.height), format);
    if (out.isNull()) {
        return {};
    }
    // Bytes from one pixel to the next: the pixel at x = 2 starts at byte 6 with three channels
    // and at byte 8 with four.
    const std::size_t n = std::size_t(image.channels);
    for (std::size_t y = 0; y < image.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        const unsigned char* row = image.row(y);
        for (std::size_t x = 0; x < image.width; ++x) {
            const unsigned char* p = row + x * n;
            line[x] = qRgba(p[0], p[1], p[2], n == 4 ? p[3] : 255);
        }
    }
    return out;
}

}  // namespace orb
