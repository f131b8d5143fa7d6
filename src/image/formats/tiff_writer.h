#pragma once

// TIFF writing through libtiff (ImageWriterTIFF).
//
// Borrows: the caller's seekable stream. Owns: the libtiff handle. Threads: one writer is used by
// one thread at a time. Fails: false results.

#include <ostream>

#include "image/core/image_writer.h"
#include "image/formats/tiff_tags.h"

namespace orb {

// Writes one image as a classic TIFF file through libtiff to a caller-owned, seekable output
// stream. Samples are stored contiguously as described by the data type (S8, U8, S16, U16, S32,
// U32, F32, F64; other types are refused). Strips of 32 rows unless the tags ask for tiles (keys
// 20 and 21, both non-zero); LZW compression unless key 5 names another TIFF compression code.
// PhotometricInterpretation is RGB when the R, G and B roles are exactly 0, 1, 2 and black-is-zero
// otherwise. An alpha role is written as an unassociated extra sample, the last one, the samples
// between the colours and it listed as unspecified extra ones: an alpha on another channel is
// reported by info() on the last, the channels after it one lower, and the rows are expected in
// that order (the image front end converts them so). The baseline and
// GeoTIFF tags of the tag map are written (image/formats/tiff_tags.h); no EXIF or GPS directory.
// Rows are given in order from 0; every 16th row checkpoints the directory so that a file cut
// short still holds a readable directory.
class ImageWriterTIFF : public ImageWriter {
  public:
    ~ImageWriterTIFF() override;

    // False for a zero or (for classic TIFF) too large width or height, a refused data type, a
    // channel count outside 1..65535, a compression this libtiff cannot encode, tile sizes libtiff
    // refuses (not multiples of 16) or a stream that cannot be opened.
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    // Writes the remaining data and the final directory. False when libtiff or the stream failed
    // while doing so; true when nothing is open.
    [[nodiscard]] bool close() override;
    // Writes row y (0-based) of width * channels samples; false when libtiff refuses it.
    [[nodiscard]] bool writeRow(int y, const void* src) override;
    // Writes the whole tile with top-left pixel (x, y); false when libtiff refuses it.
    [[nodiscard]] bool writeTile(int x, int y, const void* src) override;

  private:
    TiffHandle tif_;
    std::ostream* stream_ = nullptr;
};

}  // namespace orb
