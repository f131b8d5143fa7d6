#pragma once

// Images held as encoded file bytes in memory (masks, thumbnails, depth images, texture pages),
// turned into pixels and back through the image front end over an in-memory stream. Reads detect
// the format from the bytes, read image 0 and drop the tags the reader returns.
//
// Threads: every function is stateless and may run on any thread. None throws for bad data
// (undecodable bytes give an empty image); exhausted memory and a declared image size past the
// decoding budget (DecodeBudgetExceeded) still leave as exceptions.

#include <string>

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/core/image_reader.h"

namespace orb {

// The format told by the first two bytes: FF D8 JPEG, "II"/"MM" TIFF, 89 "P" PNG, "BM" BMP,
// "v/" OpenEXR, "P5"/"P6"/"Pf" PNM, 01 DA SGI, "BZ" bzip2; None for anything else and for fewer
// than two bytes.
ImageFormat detectImageFormatOfData(const std::string& bytes);

// The header of the encoded image, without decoding pixels. Empty or unreadable bytes give the
// zeroed record (sizes 0, data type None, every role -1, no tags).
ImageInfo imageInfoOfData(const std::string& bytes);

// Encodes `image` in `format` with the writer's default options; format None chooses by data
// type: U8 and U16 PNG, U32 TIFF, F32 and F64 OpenEXR (any other type has no choice and fails).
// The bytes replace `out` only on success.
// Fails: false for an image without pixels or when the writer fails; `out` is then unchanged.
[[nodiscard]] bool encodeImage(std::string& out, const Image& image,
                               ImageFormat format = ImageFormat::None);

// The image in the requested layout (count 0: its own channels) and its stored data type.
// Fails: the empty Image for empty or undecodable bytes.
Image decodeImage(const std::string& bytes, const ChannelLayout& layout = ChannelLayout());

// An 8-bit image for display: colour channels scaled by `brightness` (1 for none; alpha kept),
// then float data tone mapped (key 0.18), 16- and 32-bit integers converted to 8 bits.
// Fails: the empty image for empty or undecodable bytes.
typed_image<unsigned char> decodeImageForDisplay(const std::string& bytes,
                                                 const ChannelLayout& layout = ChannelLayout(),
                                                 double brightness = 1.0);

// The display form of a decoded image: colour channels scaled by `brightness` (1 for none;
// alpha kept), then U8 as it is, F32/F64 tone mapped (key 0.18), other types converted to 8 bits
// with their own channels. The empty image for an image without pixels.
typed_image<unsigned char> toDisplayImage(Image image, double brightness);

// A float image: float data as stored (double narrowed), any other type read as 8 bits and made
// linear ((v / 255)^2.2 for colour, v / 255 for alpha).
// Fails: the empty image for empty or undecodable bytes.
typed_image<float> decodeImageTyped(const std::string& bytes,
                                    const ChannelLayout& layout = ChannelLayout());

}  // namespace orb
