/*
 * Turns encoded image bytes into pixels and back by running the image readers and writers over
 * in-memory streams. For display, the bytes are decoded, then brightened, then brought to 8 bits
 * by tone mapping or conversion. The float path reads the header first and lets the stored data
 * type choose between a float read and an 8-bit read made linear. Readers are given no format and
 * find it themselves; the two-byte detection here serves callers only.
 */
#include "document/components/image_codecs.h"

#include <sstream>

#include "foundation/byte_stream.h"
#include "foundation/variant.h"
#include "image/core/channel_layout_of.h"
#include "image/core/convert.h"
#include "image/formats/image_io.h"
#include "image/processing/tone.h"

namespace orb {

namespace {

// The tone-mapping key of display images: the single-precision 0.18 widened, as stored settings
// and earlier renderings used it.
const double kDisplayKey = static_cast<double>(0.18f);

bool isFloat(ImageDataType type) {
    return type == ImageDataType::F32 || type == ImageDataType::F64;
}

}  // namespace

ImageFormat detectImageFormatOfData(const std::string& bytes) {
    if (bytes.size() < 2) {
        return ImageFormat::None;
    }
    // The casts matter where char is signed: byte FF would then compare as -1 and never equal
    // 0xFF.
    const auto a = static_cast<unsigned char>(bytes[0]);
    const auto b = static_cast<unsigned char>(bytes[1]);
    if (a == 0xFF && b == 0xD8) {
        return ImageFormat::JPEG;
    }
    if ((a == 'I' && b == 'I') || (a == 'M' && b == 'M')) {
        return ImageFormat::TIFF;
    }
    if (a == 0x89 && b == 'P') {
        return ImageFormat::PNG;
    }
    if (a == 'B' && b == 'M') {
        return ImageFormat::BMP;
    }
    if (a == 'v' && b == '/') {
        return ImageFormat::EXR;
    }
    if (a == 'P' && (b == '5' || b == '6' || b == 'f')) {
        return ImageFormat::PNM;
    }
    if (a == 0x01 && b == 0xDA) {
        return ImageFormat::SGI;
    }
    if (a == 'B' && b == 'Z') {
        return ImageFormat::BZip2;
    }
    return ImageFormat::None;
}

ImageInfo imageInfoOfData(const std::string& bytes) {
    ImageInfo info;
    if (bytes.empty()) {
        return info;
    }
    internal::ByteInputStream in(bytes);
    // The reader fills a separate record, so whatever a failed read leaves in it does not reach
    // the caller.
    ImageInfo read;
    if (readImageInfo(in, ImageFormat::None, 0, read)) {
        info = std::move(read);
    }
    return info;
}

bool encodeImage(std::string& out, const Image& image, ImageFormat format) {
    if (image.empty()) {
        return false;
    }
    if (format == ImageFormat::None) {
        switch (image.dataType) {
            case ImageDataType::U8:
            case ImageDataType::U16:
                format = ImageFormat::PNG;
                break;
            case ImageDataType::U32:
                format = ImageFormat::TIFF;
                break;
            case ImageDataType::F32:
            case ImageDataType::F64:
                format = ImageFormat::EXR;
                break;
            default:
                return false;
        }
    }
    std::ostringstream stream(std::ios_base::out | std::ios_base::binary);
    if (!writeImage(stream, format, image, TagMap())) {
        return false;
    }
    std::string bytes = std::move(stream).str();
    if (bytes.empty()) {
        return false;
    }
    // Assigned only after writing succeeded and gave bytes, which keeps the caller's old content
    // on every failure path.
    out = std::move(bytes);
    return true;
}

Image decodeImage(const std::string& bytes, const ChannelLayout& layout) {
    if (bytes.empty()) {
        return Image();
    }
    internal::ByteInputStream in(bytes);
    return readImage(in, ImageFormat::None, layout, ImageDataType::None, 0, TagMap());
}

typed_image<unsigned char> decodeImageForDisplay(const std::string& bytes,
                                                 const ChannelLayout& layout, double brightness) {
    return toDisplayImage(decodeImage(bytes, layout), brightness);
}

typed_image<unsigned char> toDisplayImage(Image image, double brightness) {
    if (image.empty()) {
        return {};
    }
    // A factor of 1 skips the step, so U8 pixels pass through unchanged. Brightness comes before
    // the reduction to 8 bits, so it works on the stored precision of float and 16-bit data.
    if (brightness != 1.0) {
        adjustBrightness(image, brightness);
    }
    if (image.dataType == ImageDataType::U8) {
        return typed_image<unsigned char>(image);
    }
    if (isFloat(image.dataType)) {
        return typed_image<unsigned char>(toneMapToU8(image, kDisplayKey));
    }
    return typed_image<unsigned char>(
        convertImage(image, channelLayoutOf(image), ImageDataType::U8));
}

typed_image<float> decodeImageTyped(const std::string& bytes, const ChannelLayout& layout) {
    if (bytes.empty()) {
        return {};
    }
    ImageInfo info;
    {
        // The header is read from a stream of its own, which that read moves forward. The pixels
        // below need a new stream that starts at byte 0 again.
        internal::ByteInputStream in(bytes);
        if (!readImageInfo(in, ImageFormat::None, 0, info)) {
            return {};
        }
    }
    internal::ByteInputStream in(bytes);
    // F64 also takes this path and is narrowed to float. A U16 image goes the other way, through 8
    // bits, so at most 256 levels per channel remain.
    if (isFloat(info.dataType)) {
        return readImageF32(in, ImageFormat::None, layout, 0, TagMap());
    }
    const typed_image<unsigned char> bytes8 =
        readImageU8(in, ImageFormat::None, layout, 0, TagMap());
    if (bytes8.empty()) {
        return {};
    }
    return toLinearFloat(bytes8);
}

}  // namespace orb
