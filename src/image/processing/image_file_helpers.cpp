/*
 * Path-based helpers that open a binary stream on the path and hand it to the image readers;
 * saving passes the path itself to the writer. ImageFormat::None tells a reader to find the format
 * from the data, while the eighth-size and TIFF helpers name theirs. The loading helpers do not
 * test whether the open succeeded, so a missing file reaches the reader as a failed stream and
 * comes back as its failure result.
 */
#include "image/processing/image_file_helpers.h"

#include <ios>
#include <vector>

#include "foundation/utf8_stream.h"
#include "foundation/variant.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

// Option value of ImageTagJpegScale asking the JPEG reader for one eighth of the size.
constexpr int32_t kJpegEighthScale = 8;

}  // namespace

bool saveImage(const std::string& path, const Image& image) {
    // Both tests run before the path is used, so a refused image creates no file and leaves an
    // existing one alone.
    if (image.empty() || !hasTypedImage(image.dataType)) {
        return false;
    }
    // Temporary file in the same folder, renamed into place only when complete.
    return writeImageFile(path, ImageFormat::None, image, TagMap());
}

typed_image<unsigned char> loadImageFile(const std::string& path, const ChannelLayout& layout,
                                         int index) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return readImageU8(in, ImageFormat::None, layout, index, TagMap());
}

typed_image<unsigned char> loadJpegFileEighthSize(const std::string& path,
                                                  const ChannelLayout& layout, int index) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    TagMap options;
    // The scale travels as a tag among the read options. Because the format is fixed to JPEG
    // below, a PNG gives the empty image instead of being read at full size.
    options[ImageTagJpegScale] = Variant(kJpegEighthScale);
    return readImageU8(in, ImageFormat::JPEG, layout, index, options);
}

bool readImageFileSize(const std::string& path, size_t& width, size_t& height) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return readImageSize(in, ImageFormat::None, width, height);
}

ImageFormat detectImageFileFormat(const std::string& path) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in) {
        return ImageFormat::None;
    }
    return detectImageFormat(in);
}

typed_image<float> readTiffFloatImage(std::istream& stream) {
    // The start is remembered because the TIFF may sit in the middle of a larger stream. tellg
    // gives -1 for a stream that has already failed.
    const std::istream::pos_type start = stream.tellg();
    if (start == std::istream::pos_type(-1)) {
        return {};
    }
    std::vector<ImageInfo> list;
    if (!readImageInfoList(stream, ImageFormat::TIFF, list) || list.empty()) {
        return {};
    }
    // Listing read the file; the image is read again from where the TIFF starts.
    stream.clear();
    // The clear has to come first: seekg does nothing while the fail bit is set.
    stream.seekg(start);
    if (!stream) {
        return {};
    }
    return readImageF32(stream, ImageFormat::TIFF, ChannelLayout(ChannelLayout::kGray), 0,
                        TagMap());
}

}  // namespace orb
