/*
 * Thin wrappers that let callers name an image file by its path. The reading functions open the
 * file in binary mode and pass the stream to the stream-based image functions, while saving hands
 * over the path itself.
 */
#include "image/image_file_helpers.h"

#include <ios>

#include "foundation/utf8_stream.h"
#include "foundation/variant.h"
#include "image/image_io.h"
#include "image/image_tag.h"

namespace {

// Option value of ImageTagJpegScale asking the JPEG reader for one eighth of the size.
constexpr int32_t kJpegEighthScale = 8;

}  // namespace

bool saveImage(const std::string& path, const Image& image) {
    // Rejected before any file is touched: an empty image, or a data type for which
    // hasTypedImage() is false.
    if (image.empty() || !hasTypedImage(image.dataType)) {
        return false;
    }
    // Temporary file in the same folder, renamed into place only when complete.
    return writeImageFile(path, ImageFormat::None, image, TagMap());
}

typed_image<unsigned char> loadImageFile(const std::string& path, const ChannelLayout& layout,
                                         int index) {
    // Passing ImageFormat::None names no format and leaves that choice to the called function.
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return readImageU8(in, ImageFormat::None, layout, index, TagMap());
}

typed_image<unsigned char> loadJpegFileEighthSize(const std::string& path,
                                                  const ChannelLayout& layout, int index) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    // The scale is a JPEG reader option, so the format is fixed to JPEG below.
    TagMap options;
    options[ImageTagJpegScale] = Variant(kJpegEighthScale);
    return readImageU8(in, ImageFormat::JPEG, layout, index, options);
}

bool readImageFileSize(const std::string& path, size_t& width, size_t& height) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return readImageSize(in, ImageFormat::None, width, height);
}

ImageFormat detectImageFileFormat(const std::string& path) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    // A file that cannot be opened gives None without a detection attempt.
    if (!in) {
        return ImageFormat::None;
    }
    return detectImageFormat(in);
}
