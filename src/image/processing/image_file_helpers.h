#pragma once

// Path-based helpers around the image file front end (image/image_io.h). Paths are UTF-8; files
// are opened in binary mode. None of the helpers throws for a missing or unreadable file; the
// ones that decode pixels throw DecodeBudgetExceeded (image/core/decode_budget.h) for a file
// whose declared image needs more memory than the decoding budget, before allocating it.
//
// Threads: every call opens its own file and stream and may run on any thread. Fails: false,
// ImageFormat::None or the empty image.

#include <cstddef>
#include <istream>
#include <string>

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/core/image_format.h"

namespace orb {

// Writes an image of data type U8, U16, U32, F32 or F64 to `path` in the format named by the
// path's ending (only JPEG, TIFF, PNG, BMP, EXR and PNM can be written). The file is written
// under a temporary name in the same folder and renamed into place when complete, so a failure
// leaves any existing file untouched. False for an image without pixels, another data type, an
// ending that names no writable format, or any write failure.
[[nodiscard]] bool saveImage(const std::string& path, const Image& image);

// Reads image `index` of the file (format detected from its first bytes) as 8 bits in the
// requested layout (an empty layout keeps the file's channels); the empty image when the file
// cannot be read.
typed_image<unsigned char> loadImageFile(const std::string& path, const ChannelLayout& layout,
                                         int index);

// Reads image `index` of a JPEG file at one eighth of its width and height (rounded up), with
// the decoder's fast reduced-size path; the empty image when the file is not a readable JPEG.
typed_image<unsigned char> loadJpegFileEighthSize(const std::string& path,
                                                  const ChannelLayout& layout, int index);

// Width and height of the first image of the file from its header; false (outputs untouched)
// when the file cannot be read.
[[nodiscard]] bool readImageFileSize(const std::string& path, size_t& width, size_t& height);

// The format of the file from its first bytes; ImageFormat::None when it cannot be read or
// matches nothing known.
ImageFormat detectImageFileFormat(const std::string& path);

// The first image of the TIFF that `stream` holds from its current position, as one gray float
// channel (colour images give their intensity); the empty image when the stream holds no TIFF
// image or it cannot be read completely. The file's tags are read and dropped.
typed_image<float> readTiffFloatImage(std::istream& stream);

}  // namespace orb
